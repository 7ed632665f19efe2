#pragma once
// The settings dialog (dialog 186), modal over the given window or the main window.

#include "platform/win32/windef.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

void ShowSettingsDialog(HWND parent = nullptr);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
