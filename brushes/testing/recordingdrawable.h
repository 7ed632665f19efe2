/*
 * Stands in for a real screen in tests. The draw overrides build a Call through Begin, fill in
 * what its kind needs and append it to the calls list, while SetTransform and SetColor only change
 * the state that later draws copy. A test runs drawing code against it and then reads the list.
 */
#pragma once
// A drawing surface that records every call in order with the transform and colour in effect.

#include <string>
#include <vector>

#include "core/idrawable.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

class RecordingDrawable final : public Core::IDrawable {
public:
    enum class Kind { ScreenPolyline, WorldPolyline, Text };
    struct Call {
        Kind kind;
        Geometry::Matrix34 transform;
        Geometry::Vector3 color;
        std::vector<Geometry::Vector2> screenPoints;
        std::vector<Geometry::Vector3> worldPoints;
        bool closed = false;
        Geometry::Vector2 position{0.0f, 0.0f};
        std::wstring text;
    };

    void SetTransform(const Geometry::Matrix34& t) override { transform = t; }
    void SetColor(const Geometry::Vector3& rgb) override { color = rgb; }
    void DrawScreenPolyline(const Geometry::Vector2* points, int count, bool closed) override
    {
        Call call = Begin(Kind::ScreenPolyline);
        // The points are copied, so the caller's buffer may go away after the call; a count of 0
        // leaves the list empty. The closed flag is stored as given, without repeating the first
        // point.
        call.screenPoints.assign(points, points + count);
        call.closed = closed;
        calls.push_back(std::move(call));
    }
    void DrawWorldPolyline(const Geometry::Vector3* points, int count, bool closed) override
    {
        Call call = Begin(Kind::WorldPolyline);
        call.worldPoints.assign(points, points + count);
        call.closed = closed;
        calls.push_back(std::move(call));
    }
    void DrawScreenText(const Geometry::Vector2& at, const std::wstring& text) override
    {
        Call call = Begin(Kind::Text);
        call.position = at;
        call.text = text;
        calls.push_back(std::move(call));
    }
    Geometry::Vector2 GetScreenSize() const override { return screenSize; }

    Geometry::Matrix34 transform = Geometry::Matrix34::Identity();
    Geometry::Vector3 color{0.0f, 0.0f, 0.0f};
    Geometry::Vector2 screenSize{640.0f, 480.0f};
    std::vector<Call> calls;

private:
    // Initialises by position, so these values must follow the field order of Call.
    Call Begin(Kind kind) const { return Call{kind, transform, color, {}, {}, false, {0.0f, 0.0f}, {}}; }
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing
