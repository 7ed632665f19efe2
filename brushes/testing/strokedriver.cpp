/*
 * Turns scripted points into the calls a brush gets during a stroke: BrushStarted on press,
 * BrushMoved on drag, PostCompute at the end. The members down_ and accepted_ gate drags and
 * endings, so a refused press turns them into no-ops, and last_ carries the previous point from
 * one event to the next.
 */
#include "brushes/testing/strokedriver.h"

#include "nativetools/dynamiclibrary.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

bool StrokeDriver::OpenTablet(const std::wstring& directory, void* window)
{
    // The context was created from the library, so it goes first. A failed load then leaves both
    // null, and ReadPressure falls back to 1.
    tablet_.reset();
    library_.reset();
    std::string error;
    DynamicLibrary module = DynamicLibrary::Load(L"Wintab32", directory, &error);
    if (!module)
        return false;
    library_ = std::make_unique<WintabLibrary>(module);
    tablet_ = TabletContext::Create(*library_, window, true);
    return tablet_ != nullptr;
}

void StrokeDriver::ReadPressure()
{
    const float pressure = tablet_ ? tablet_->GetPressure() : 1.0f;
    parameters_.SetPenPressure(pressure);
    pressures.push_back(pressure);
}

void StrokeDriver::Hover(const Vector2& point, int32_t keys)
{
    parameters_.cursorPosition = point;
    if (Brush())
        Brush()->BrushHovered(last_, point, keys);
    last_ = point;
}

bool StrokeDriver::Press(const Vector2& point, int32_t)
{
    parameters_.cursorPosition = point;
    ReadPressure();
    last_ = point;
    down_ = true;
    accepted_ = Brush() && Brush()->BrushStarted(point);
    return accepted_;
}

void StrokeDriver::Drag(const Vector2& point, int32_t keys)
{
    if (!down_ || !accepted_ || !Brush())
        return;
    // A frozen brush keeps the cursor of the press, while last_ still advances so that BrushMoved
    // gets consecutive segments.
    if (!Brush()->freezeBrushPosition)
        parameters_.cursorPosition = point;
    ReadPressure();
    Brush()->BrushMoved(last_, point, keys);
    last_ = point;
}

std::wstring StrokeDriver::Release()
{
    // Read before the flags are cleared, or an accepted stroke would look refused.
    const bool accepted = down_ && accepted_ && Brush();
    down_ = accepted_ = false;
    if (!accepted)
        return {};
    ReadPressure();
    Brush()->PostCompute();
    undoLabels.push_back(Brush()->GetUndoLabel());
    return undoLabels.back();
}

void StrokeDriver::Abort()
{
    const bool accepted = down_ && accepted_ && Brush();
    down_ = accepted_ = false;
    if (accepted)
        Brush()->PostCompute();
}

std::wstring StrokeDriver::Stroke(const std::vector<Vector2>& points, int32_t keys)
{
    if (points.empty())
        return {};
    Hover(points.front(), keys);
    // Release still runs after a refused press, to clear down_.
    if (!Press(points.front(), keys))
        return Release();
    for (size_t i = 1; i < points.size(); ++i)
        Drag(points[i], keys);
    return Release();
}

std::vector<Geometry::Vector2> StrokeLine(const Geometry::Vector2& a, const Geometry::Vector2& b, int32_t count)
{
    std::vector<Geometry::Vector2> points;
    for (int32_t i = 0; i < count; ++i) {
        // With count 6, t runs 0, 0.2 and so on up to 1; a single point would otherwise divide 0
        // by 0.
        const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
        points.push_back(a + t * (b - a));
    }
    return points;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing
