#pragma once
// Pictures of what a viewport drew: the recording rendered with the window's camera and size, as
// wireframe (every primitive as lines, no hiding) or flat-shaded (filled polygons lit from the eye,
// depth-tested lines on top, both shaded by depth so that layers read: the nearest pixels drawn
// keep their colour, the farthest keep 30 % of it).

#include <string>

#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/pngfile.h"

class ViewExp;

enum class ViewportStyle { Wireframe, FlatShaded };

RasterImage RenderRecording(const GraphicsWindow& gw, ViewportStyle style);
// Renders what was drawn into the viewport's graphics window to a PNG file.
bool RenderViewportToPng(const ViewExp& view, const std::string& path, ViewportStyle style,
                         std::string* error = nullptr);
