#pragma once
// Plays brush strokes the way the host's brush mode does: hover, press, drag, release and abort
// events with key flags, the cursor written before each event except drags of a frozen brush, pen
// pressure read per event from a tablet context, and the undo label of each accepted stroke.

#include <memory>
#include <string>
#include <vector>

#include "brushes/brushesbase.h"
#include "nativetools/tablet.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

class StrokeDriver {
public:
    using Vector2 = Geometry::Vector2;

    explicit StrokeDriver(Brushes::Parameters& parameters) : parameters_(parameters) {}

    // Loads "Wintab32" from the folder and opens a context on window; false without the library or
    // a context, and strokes then run at pressure 1.
    bool OpenTablet(const std::wstring& directory, void* window = reinterpret_cast<void*>(1));
    TabletContext* GetTablet() const { return tablet_.get(); }

    void Hover(const Vector2& point, int32_t keys = 0);
    bool Press(const Vector2& point, int32_t keys = 0);
    void Drag(const Vector2& point, int32_t keys = 0);
    // The undo label when the stroke was accepted, else empty.
    std::wstring Release();
    void Abort();
    // Hover at the first point, press, drag through the rest, release.
    std::wstring Stroke(const std::vector<Vector2>& points, int32_t keys = 0);

    std::vector<std::wstring> undoLabels;
    std::vector<float> pressures;

private:
    Brushes::Base* Brush() const { return parameters_.GetBrush(); }
    void ReadPressure();

    Brushes::Parameters& parameters_;
    std::unique_ptr<WintabLibrary> library_;
    std::shared_ptr<TabletContext> tablet_;
    Vector2 last_{0.0f, 0.0f};
    bool accepted_ = false;
    bool down_ = false;
};

// Points from a to b in count steps, a first.
std::vector<Geometry::Vector2> StrokeLine(const Geometry::Vector2& a, const Geometry::Vector2& b, int32_t count);

}  // namespace Tavrin::Plugins::Kavrilon::Testing
