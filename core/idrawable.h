#pragma once
// A surface that host-neutral code (brush cursors, solver pictures, curve previews) draws on: lines
// in window pixels (y measured from the top) or in the current transform's frame, and text.

#include <string>

#include "geometry/native/matrix.h"

namespace Tavrin::Core {

class IDrawable {
public:
    virtual ~IDrawable() = default;
    virtual void SetTransform(const Geometry::Matrix34& transform) = 0;
    virtual void SetColor(const Geometry::Vector3& rgb) = 0;
    virtual void DrawScreenPolyline(const Geometry::Vector2* points, int count, bool closed) = 0;
    virtual void DrawWorldPolyline(const Geometry::Vector3* points, int count, bool closed) = 0;
    virtual void DrawScreenText(const Geometry::Vector2& position, const std::wstring& text) = 0;
    // Window width and height in pixels.
    virtual Geometry::Vector2 GetScreenSize() const = 0;
};

}  // namespace Tavrin::Core
