/*
 * Holds the layouts of three rollouts as constant tables: control arrays first, then the dialog
 * templates that pair each array with an id, a title, a size and a row count. Control ids have
 * meaning only within their dialog. For example, 1281 is "Set Tex. Coordinates" in dialog 171 but
 * "Topology-Based" in dialog 120, so a handler must know which dialog a message belongs to.
 */
#pragma once
// The rollouts of the grounded strand classes: the ground strands modifier's "Grounding Options"
// (dialog 171), and the baked hair object's "Hair Settings" (120) and "Source Files" (525); in
// dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The frames are stacked 4 units apart: the second ends at 38 + 48 = 86 and the third starts at
// 90. A taller frame means moving the rows below it.
inline const Win32::ControlTemplate kGroundingOptionsControls[] = {
    {-1, L"BUTTON", L"Grounding Parameters", BS_GROUPBOX, 4, 4, 100, 30},
    {-1, L"STATIC", L"Base Surface:", 0, 8, 14, 90, 8},
    {1145, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 22, 92, 10},
    {-1, L"BUTTON", L"Grounding Operations", BS_GROUPBOX, 4, 38, 100, 48},
    {1278, L"BUTTON", L"Ground closest end", BS_AUTOCHECKBOX, 8, 48, 90, 10},
    {1277, L"BUTTON", L"Topology-Based", BS_AUTOCHECKBOX, 8, 60, 90, 10},
    {1005, CUSTBUTTONWINDOWCLASS, L"Roots Detached", 0, 8, 72, 92, 12},
    {-1, L"BUTTON", L"Affected Components", BS_GROUPBOX, 4, 90, 100, 48},
    {1279, L"BUTTON", L"Strand Positions", BS_AUTOCHECKBOX, 8, 100, 90, 10},
    {1280, L"BUTTON", L"Strand Rotations", BS_AUTOCHECKBOX, 8, 112, 90, 10},
    {1281, L"BUTTON", L"Set Tex. Coordinates", BS_AUTOCHECKBOX, 8, 124, 90, 10},
};

// An edit box spans 60 to 92 and its spinner starts at 93, one unit further right. The two
// counters, 1059 and 1060, are static texts with real ids, unlike the captions, so their initial
// "0" can be addressed and replaced.
inline const Win32::ControlTemplate kBakedHairSettingsControls[] = {
    {-1, L"STATIC", L"Distribution Object:", 0, 8, 6, 90, 8},
    {1058, CUSTBUTTONWINDOWCLASS, L"Dist obj", 0, 8, 16, 92, 12},
    {1281, L"BUTTON", L"Topology-Based", BS_AUTOCHECKBOX, 8, 32, 90, 10},
    {-1, L"STATIC", L"Convert Time:", 0, 8, 48, 50, 8},
    {1282, CUSTEDITWINDOWCLASS, L"", 0, 60, 46, 32, 10},
    {1283, SPINNERWINDOWCLASS, L"", 0, 93, 46, 7, 10},
    {-1, L"STATIC", L"Viewport %:", 0, 8, 62, 50, 8},
    {1284, CUSTEDITWINDOWCLASS, L"", 0, 60, 60, 32, 10},
    {1285, SPINNERWINDOWCLASS, L"", 0, 93, 60, 7, 10},
    {1278, L"BUTTON", L"Ground closest end", BS_AUTOCHECKBOX, 8, 76, 90, 10},
    {1279, L"BUTTON", L"Set Strand Positions", BS_AUTOCHECKBOX, 8, 88, 90, 10},
    {1280, L"BUTTON", L"Set Strand Rotations", BS_AUTOCHECKBOX, 8, 100, 90, 10},
    {1005, CUSTBUTTONWINDOWCLASS, L"Roots Detached", 0, 8, 114, 92, 12},
    {-1, L"STATIC", L"Viewport Count:", 0, 8, 132, 56, 8},
    {1059, L"STATIC", L"0", 0, 66, 132, 34, 8},
    {-1, L"STATIC", L"Render Count:", 0, 8, 144, 56, 8},
    {1060, L"STATIC", L"0", 0, 66, 144, 34, 8},
};

// Five rows pair an edit box with a browse button whose id is one higher. The row's ids cannot be
// computed from its index: 1633 + 2 * 2 gives 1637, which is the reload button, and the third row
// starts at 1638.
inline const Win32::ControlTemplate kSourceFilesControls[] = {
    {1633, CUSTEDITWINDOWCLASS, L"", 0, 8, 6, 70, 10},
    {1634, CUSTBUTTONWINDOWCLASS, L"...", 0, 80, 6, 20, 10},
    {1635, CUSTEDITWINDOWCLASS, L"", 0, 8, 20, 70, 10},
    {1636, CUSTBUTTONWINDOWCLASS, L"...", 0, 80, 20, 20, 10},
    {1638, CUSTEDITWINDOWCLASS, L"", 0, 8, 34, 70, 10},
    {1639, CUSTBUTTONWINDOWCLASS, L"...", 0, 80, 34, 20, 10},
    {1640, CUSTEDITWINDOWCLASS, L"", 0, 8, 48, 70, 10},
    {1641, CUSTBUTTONWINDOWCLASS, L"...", 0, 80, 48, 20, 10},
    {1642, CUSTEDITWINDOWCLASS, L"", 0, 8, 62, 70, 10},
    {1643, CUSTBUTTONWINDOWCLASS, L"...", 0, 80, 62, 20, 10},
    {1637, CUSTBUTTONWINDOWCLASS, L"Reload From File(s)", 0, 8, 78, 92, 12},
};

// The row count follows the array, but the height does not: the last frame ends at 138, so a
// further row needs more than 142.
inline const Win32::DialogTemplate kGroundingOptionsDialog = {171, L"Grounding Options", 108, 142, kGroundingOptionsControls,
                                                              static_cast<int>(std::size(kGroundingOptionsControls))};
// The last counter ends at 144 + 8 = 152, 4 units above the lower edge.
inline const Win32::DialogTemplate kBakedHairSettingsDialog = {120, L"Hair Settings", 108, 156, kBakedHairSettingsControls,
                                                               static_cast<int>(std::size(kBakedHairSettingsControls))};
// The reload button ends at 78 + 12 = 90, which leaves the same 4 units.
inline const Win32::DialogTemplate kSourceFilesDialog = {525, L"Source Files", 108, 94, kSourceFilesControls,
                                                         static_cast<int>(std::size(kSourceFilesControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
