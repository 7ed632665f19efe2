/*
 * Holds constant tables that describe dialog controls, one row per control: id, window class,
 * caption, style, then x, y, width and height. The dialog records at the end join each table to a
 * dialog id, a title, an overall size and a row count taken with std::size. Nothing runs here;
 * code that works on such a page has to find its controls by the ids in these rows. Group boxes
 * and labels carry -1, so they cannot be told apart by id.
 */
#pragma once
// The rollouts of the accurate ray-trace effect and the hair shadow types, in dialog units:
// "Accurate Raytracer BSP Options" (dialog 175), "Kv Shadow Settings" (129) and "Kv Shadow Map
// Settings" (174). The effect's main rollout is the draw-hair effect's dialog 113.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Every value field is an edit box followed by its spinner, whose id is the edit's plus one, such
// as 1286 and 1287. The edit spans x 60 to 92 and the spinner 93 to 100, which keeps both inside
// the group box ending at 104. The label sits two units lower than the edit and has to move with
// it.
inline const Win32::ControlTemplate kAccurateBspControls[] = {
    {-1, L"BUTTON", L"BSP Tree Settings", BS_GROUPBOX, 4, 4, 100, 52},
    {-1, L"STATIC", L"Leaf Segments:", 0, 8, 16, 50, 8},
    {1286, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1287, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Min. Leaf Vol.:", 0, 8, 28, 50, 8},
    {1288, CUSTEDITWINDOWCLASS, L"", 0, 60, 26, 32, 10},
    {1289, SPINNERWINDOWCLASS, L"", 0, 93, 26, 7, 10},
    {-1, L"STATIC", L"Max. Depth:", 0, 8, 40, 50, 8},
    {1290, CUSTEDITWINDOWCLASS, L"", 0, 60, 38, 32, 10},
    {1291, SPINNERWINDOWCLASS, L"", 0, 93, 38, 7, 10},
    {-1, L"BUTTON", L"Auto-Collapse Nodes (Conserve Memory)", BS_GROUPBOX, 4, 60, 100, 52},
    {1296, L"BUTTON", L"Enable", BS_AUTOCHECKBOX, 8, 72, 60, 10},
    {-1, L"STATIC", L"Collapse Interval:", 0, 8, 86, 50, 8},
    {1292, CUSTEDITWINDOWCLASS, L"", 0, 60, 84, 32, 10},
    {1293, SPINNERWINDOWCLASS, L"", 0, 93, 84, 7, 10},
    {-1, L"STATIC", L"Node Timeout:", 0, 8, 98, 50, 8},
    {1294, CUSTEDITWINDOWCLASS, L"", 0, 60, 96, 32, 10},
    {1295, SPINNERWINDOWCLASS, L"", 0, 93, 96, 7, 10},
};

// The include list nests a second group box inside the first. Its buttons end at y 64 and the list
// box runs from 66 to 108, so a taller list needs both boxes and the dialog height enlarged, and
// the occlusion box moved down.
inline const Win32::ControlTemplate kHairShadowSettingsControls[] = {
    {-1, L"BUTTON", L"General Options", BS_GROUPBOX, 4, 4, 100, 112},
    {1069, L"BUTTON", L"Object-Object Shadows", BS_AUTOCHECKBOX, 8, 16, 92, 10},
    {1070, L"BUTTON", L"Include All Scene Hair", BS_AUTOCHECKBOX, 8, 28, 92, 10},
    {-1, L"BUTTON", L"Hair Include List", BS_GROUPBOX, 8, 42, 92, 70},
    {1074, CUSTBUTTONWINDOWCLASS, L"Add Hair", 0, 12, 52, 40, 12},
    {1075, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 52, 40, 12},
    {1073, L"LISTBOX", L"", 0, 12, 66, 84, 42},
    {-1, L"BUTTON", L"Occlusion Settings", BS_GROUPBOX, 4, 120, 100, 40},
    {-1, L"STATIC", L"Coefficient:", 0, 8, 132, 50, 8},
    {1071, CUSTEDITWINDOWCLASS, L"", 0, 60, 130, 32, 10},
    {1072, SPINNERWINDOWCLASS, L"", 0, 93, 130, 7, 10},
    {-1, L"STATIC", L"Ray Bias:", 0, 8, 146, 50, 8},
    {1065, CUSTEDITWINDOWCLASS, L"", 0, 60, 144, 32, 10},
    {1066, SPINNERWINDOWCLASS, L"", 0, 93, 144, 7, 10},
};

inline const Win32::ControlTemplate kHairShadowMapControls[] = {
    {-1, L"BUTTON", L"Shadow Map Settings", BS_GROUPBOX, 4, 4, 100, 40},
    {-1, L"STATIC", L"Map Size:", 0, 8, 16, 50, 8},
    {1076, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1077, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Filter Size:", 0, 8, 30, 50, 8},
    {1067, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1068, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
};

// The height is the bottom of the last group box plus a margin of 4: 60 + 52 + 4 = 116 here, and
// likewise 164 and 48 below. The row count follows the table by itself; the height has to be
// changed by hand.
inline const Win32::DialogTemplate kAccurateBspDialog = {175, L"Accurate Raytracer BSP Options", 108, 116, kAccurateBspControls,
                                                         static_cast<int>(std::size(kAccurateBspControls))};
inline const Win32::DialogTemplate kHairShadowSettingsDialog = {129, L"Kv Shadow Settings", 108, 164,
                                                                kHairShadowSettingsControls,
                                                                static_cast<int>(std::size(kHairShadowSettingsControls))};
inline const Win32::DialogTemplate kHairShadowMapDialog = {174, L"Kv Shadow Map Settings", 108, 48, kHairShadowMapControls,
                                                           static_cast<int>(std::size(kHairShadowMapControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
