#pragma once
// The deep shadow maps' own rollout, in dialog units: "Kv Deep Shadow Options" (dialog 173); they
// share "Kv Shadow Settings" (129) and "Kv Shadow Map Settings" (174) with the hair shadow types.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kDeepShadowOptionsControls[] = {
    {-1, L"BUTTON", L"Compression Settings", BS_GROUPBOX, 4, 4, 100, 26},
    {-1, L"STATIC", L"Error Tolerance:", 0, 8, 16, 50, 8},
    {1284, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1285, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {1153, CUSTBUTTONWINDOWCLASS, L"", 0, 72, 34, 32, 12},
};

inline const Win32::DialogTemplate kDeepShadowOptionsDialog = {173, L"Kv Deep Shadow Options", 108, 50,
                                                               kDeepShadowOptionsControls,
                                                               static_cast<int>(std::size(kDeepShadowOptionsControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
