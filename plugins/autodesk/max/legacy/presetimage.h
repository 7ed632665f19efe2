#pragma once
// The hair preset's image control: the window class "KavrHPresetImageDiagram" shows the bitmap of
// the preset its user data names.

#include "platform/win32/windef.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

LRESULT CALLBACK KavrHPresetImageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
