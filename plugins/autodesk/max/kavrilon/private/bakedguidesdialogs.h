#pragma once
// The baked guides object's "Guides Settings" rollout (dialog 119), in dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kBakedGuidesSettingsControls[] = {
    {-1, L"STATIC", L"Distribution Object:", 0, 8, 6, 90, 8},
    {1057, CUSTBUTTONWINDOWCLASS, L"Dist Obj", 0, 8, 16, 92, 12},
    {1278, L"BUTTON", L"Topology-Based", BS_AUTOCHECKBOX, 8, 32, 90, 10},
    {-1, L"STATIC", L"Convert Time:", 0, 8, 48, 50, 8},
    {1279, CUSTEDITWINDOWCLASS, L"", 0, 60, 46, 32, 10},
    {1280, SPINNERWINDOWCLASS, L"", 0, 93, 46, 7, 10},
};

inline const Win32::DialogTemplate kBakedGuidesSettingsDialog = {119, L"Guides Settings", 108, 62, kBakedGuidesSettingsControls,
                                                                 static_cast<int>(std::size(kBakedGuidesSettingsControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
