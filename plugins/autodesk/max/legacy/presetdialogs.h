#pragma once
// The preset classes' rollouts, in dialog units: "Hair Preset Settings" (167), "Gizmo Settings"
// (168, both classes), "Preset Options" (169) and "Preset Source Hair" (170).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kHairPresetControls[] = {
    {-1, L"BUTTON", L"Preset Image", BS_GROUPBOX, 4, 4, 102, 96},
    {1192, L"KavrHPresetImageDiagram", L"", 0, 8, 14, 94, 82},
    {-1, L"STATIC", L"Category:", 0, 4, 106, 40, 8},
    {1262, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 4, 116, 102, 60},
    {-1, L"STATIC", L"Preset:", 0, 4, 132, 40, 8},
    {1199, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 4, 142, 102, 60},
    {-1, L"STATIC", L"Distribution Object:", 0, 4, 158, 70, 8},
    {1263, CUSTBUTTONWINDOWCLASS, L"None", 0, 4, 168, 102, 12},
    {1264, L"BUTTON", L"Pre-Collapse Guides", BS_AUTOCHECKBOX, 4, 184, 102, 10},
    {1191, L"BUTTON", L"Bake Preset", BS_PUSHBUTTON, 4, 198, 102, 14},
};

inline const Win32::DialogTemplate kHairPresetDialog = {167, L"Hair Preset Settings", 110, 216, kHairPresetControls,
                                                        static_cast<int>(std::size(kHairPresetControls))};

inline const Win32::ControlTemplate kGizmoSettingsControls[] = {
    {-1, L"BUTTON", L"Dimensions", BS_GROUPBOX, 4, 4, 102, 52},
    {-1, L"STATIC", L"Width:", 0, 10, 16, 36, 8},
    {1265, CUSTEDITWINDOWCLASS, L"", 0, 50, 14, 40, 10},
    {1266, SPINNERWINDOWCLASS, L"", 0, 91, 14, 7, 10},
    {-1, L"STATIC", L"Length:", 0, 10, 28, 36, 8},
    {1267, CUSTEDITWINDOWCLASS, L"", 0, 50, 26, 40, 10},
    {1268, SPINNERWINDOWCLASS, L"", 0, 91, 26, 7, 10},
    {-1, L"STATIC", L"Height:", 0, 10, 40, 36, 8},
    {1119, CUSTEDITWINDOWCLASS, L"", 0, 50, 38, 40, 10},
    {1120, SPINNERWINDOWCLASS, L"", 0, 91, 38, 7, 10},
};

inline const Win32::DialogTemplate kGizmoSettingsDialog = {168, L"Gizmo Settings", 110, 60, kGizmoSettingsControls,
                                                           static_cast<int>(std::size(kGizmoSettingsControls))};

inline const Win32::ControlTemplate kPresetOptionsControls[] = {
    {-1, L"BUTTON", L"Gizmo Type", BS_GROUPBOX, 4, 4, 102, 28},
    {1272, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 10, 14, 90, 40},
    {-1, L"STATIC", L"Name:", 0, 4, 38, 30, 8},
    {1271, L"EDIT", L"", 0, 36, 36, 70, 10},
    {-1, L"STATIC", L"Image:", 0, 4, 52, 30, 8},
    {1269, L"EDIT", L"", 0, 36, 50, 56, 10},
    {1192, L"BUTTON", L"...", BS_PUSHBUTTON, 94, 50, 12, 10},
    {-1, L"STATIC", L"Output Directory:", 0, 4, 64, 70, 8},
    {1270, L"EDIT", L"", 0, 4, 74, 88, 10},
    {1193, L"BUTTON", L"...", BS_PUSHBUTTON, 94, 74, 12, 10},
    {1273, L"BUTTON", L"Create Preset", BS_PUSHBUTTON, 4, 90, 102, 14},
};

inline const Win32::DialogTemplate kPresetOptionsDialog = {169, L"Preset Options", 110, 108, kPresetOptionsControls,
                                                           static_cast<int>(std::size(kPresetOptionsControls))};

inline const Win32::ControlTemplate kPresetSourceControls[] = {
    {-1, L"BUTTON", L"Source Hair", BS_GROUPBOX, 4, 4, 102, 54},
    {-1, L"STATIC", L"Hair Object:", 0, 10, 16, 50, 8},
    {1274, CUSTBUTTONWINDOWCLASS, L"None", 0, 10, 26, 90, 12},
    {1209, L"BUTTON", L"Save Hair State Data", BS_AUTOCHECKBOX, 10, 40, 90, 10},
    {1210, L"BUTTON", L"Do Not Save Defaults", BS_AUTOCHECKBOX, 10, 50, 90, 10},
};

inline const Win32::DialogTemplate kPresetSourceDialog = {170, L"Preset Source Hair", 110, 62, kPresetSourceControls,
                                                          static_cast<int>(std::size(kPresetSourceControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
