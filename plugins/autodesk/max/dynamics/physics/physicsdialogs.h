#pragma once
// The physics modifier's one rollout template (528): both of its automatic rollouts show it.

#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kZelkSettingsControls[] = {
    {-1, L"STATIC", L"Zelk GUI not implemented", 0, 8, 8, 92, 8},
};

inline const Win32::DialogTemplate kZelkSettingsDialog = {528, L"Zelk Settings", 108, 24, kZelkSettingsControls, 1};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
