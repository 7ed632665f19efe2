#pragma once
// The hair shadow rollouts the deep shadow maps open, in dialog units: "Kv Shadow Settings"
// (dialog 129), "Kv Shadow Map Settings" (174) and "Kv Deep Shadow Options" (173).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kHairShadowSettingsControls[] = {
    {-1, L"BUTTON", L"General Options", BS_GROUPBOX, 4, 4, 100, 108},
    {1069, L"BUTTON", L"Object-Object Shadows", BS_AUTOCHECKBOX, 8, 16, 90, 10},
    {1070, L"BUTTON", L"Include All Scene Hair", BS_AUTOCHECKBOX, 8, 28, 90, 10},
    {-1, L"BUTTON", L"Hair Include List", BS_GROUPBOX, 8, 40, 92, 68},
    {1074, CUSTBUTTONWINDOWCLASS, L"Add Hair", 0, 12, 50, 40, 12},
    {1075, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 50, 40, 12},
    {1073, L"LISTBOX", L"", 0, 12, 64, 84, 40},
    {-1, L"BUTTON", L"Occlusion Settings", BS_GROUPBOX, 4, 116, 100, 38},
    {-1, L"STATIC", L"Coefficient:", 0, 8, 128, 50, 8},
    {1071, CUSTEDITWINDOWCLASS, L"", 0, 60, 126, 32, 10},
    {1072, SPINNERWINDOWCLASS, L"", 0, 93, 126, 7, 10},
    {-1, L"STATIC", L"Ray Bias:", 0, 8, 142, 50, 8},
    {1065, CUSTEDITWINDOWCLASS, L"", 0, 60, 140, 32, 10},
    {1066, SPINNERWINDOWCLASS, L"", 0, 93, 140, 7, 10},
    {1153, CUSTBUTTONWINDOWCLASS, L"", 0, 72, 158, 32, 12},
};

inline const Win32::ControlTemplate kHairShadowMapControls[] = {
    {-1, L"BUTTON", L"Shadow Map Settings", BS_GROUPBOX, 4, 4, 100, 38},
    {-1, L"STATIC", L"Map Size:", 0, 8, 16, 50, 8},
    {1076, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1077, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Filter Size:", 0, 8, 30, 50, 8},
    {1067, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1068, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
};

inline const Win32::ControlTemplate kDeepShadowOptionsControls[] = {
    {-1, L"BUTTON", L"Compression Settings", BS_GROUPBOX, 4, 4, 100, 26},
    {-1, L"STATIC", L"Error Tolerance:", 0, 8, 16, 50, 8},
    {1284, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1285, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {1153, CUSTBUTTONWINDOWCLASS, L"", 0, 72, 34, 32, 12},
};

inline const Win32::DialogTemplate kHairShadowSettingsDialog = {129, L"Kv Shadow Settings", 108, 174,
                                                                kHairShadowSettingsControls,
                                                                static_cast<int>(std::size(kHairShadowSettingsControls))};
inline const Win32::DialogTemplate kHairShadowMapDialog = {174, L"Kv Shadow Map Settings", 108, 46, kHairShadowMapControls,
                                                           static_cast<int>(std::size(kHairShadowMapControls))};
inline const Win32::DialogTemplate kDeepShadowOptionsDialog = {173, L"Kv Deep Shadow Options", 108, 50,
                                                               kDeepShadowOptionsControls,
                                                               static_cast<int>(std::size(kDeepShadowOptionsControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
