/*
 * Lays out two rollouts as constant data: a table with one row per control, and a template that
 * wraps the table with the dialog's id, title, size and row count. The ids tie the rows to the
 * modifier, whose parameter descriptor and rollout procedure name the same numbers, so an id
 * changed here has to be changed there too. Labels and frames, which are not looked up by id,
 * carry -1. The constants are inline, so several source files can include them and share one copy.
 */
#pragma once
// The rollouts of the surface comb modifier, in dialog units: "Surface Comb Settings" (118) and
// "Sink Management" (166).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// A row reads id, window class, text, style, x, y, width, height. A number field is an edit box
// with a spinner right beside it: the Min. Bend box starts at 60 and is 32 wide, so it ends at 92,
// and its spinner takes 93 to 100. Buttons 1229 to 1231 are bound to no parameter; the rollout's
// procedure sets them up on WM_INITDIALOG.
inline const Win32::ControlTemplate kSurfaceCombControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Modified Components", BS_GROUPBOX, 4, 18, 100, 36},
    {1179, L"BUTTON", L"Bend Strands", BS_AUTOCHECKBOX, 8, 28, 92, 10},
    {1180, L"BUTTON", L"Change Strand Directions", BS_AUTOCHECKBOX, 8, 40, 92, 10},
    {-1, L"BUTTON", L"Longitudal Combing", BS_GROUPBOX, 4, 58, 100, 50},
    {-1, L"STATIC", L"Slope Map:", 0, 8, 70, 40, 8},
    {1173, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 68, 32, 12},
    {1229, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 68, 18, 12},
    {-1, L"STATIC", L"Min. Bend:", 0, 8, 84, 48, 8},
    {1182, CUSTEDITWINDOWCLASS, L"", 0, 60, 82, 32, 10},
    {1183, SPINNERWINDOWCLASS, L"", 0, 93, 82, 7, 10},
    {-1, L"STATIC", L"Max. Bend:", 0, 8, 96, 48, 8},
    {1184, CUSTEDITWINDOWCLASS, L"", 0, 60, 94, 32, 10},
    {1185, SPINNERWINDOWCLASS, L"", 0, 93, 94, 7, 10},
    {-1, L"BUTTON", L"Azimuthal Deviation", BS_GROUPBOX, 4, 112, 100, 50},
    {-1, L"STATIC", L"Chaos:", 0, 8, 124, 48, 8},
    {1174, CUSTEDITWINDOWCLASS, L"", 0, 60, 122, 32, 10},
    {1175, SPINNERWINDOWCLASS, L"", 0, 93, 122, 7, 10},
    {-1, L"STATIC", L"Seed:", 0, 8, 136, 48, 8},
    {1083, CUSTEDITWINDOWCLASS, L"", 0, 60, 134, 32, 10},
    {1084, SPINNERWINDOWCLASS, L"", 0, 93, 134, 7, 10},
    {-1, L"STATIC", L"Chaos Map:", 0, 8, 148, 40, 8},
    {1040, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 146, 32, 12},
    {1230, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 146, 18, 12},
    {-1, L"BUTTON", L"Surface Orientation", BS_GROUPBOX, 4, 166, 100, 76},
    {-1, L"STATIC", L"Orientation Type:", 0, 8, 178, 92, 8},
    {1177, CUSTBUTTONWINDOWCLASS, L"Absolute", 0, 8, 188, 44, 12},
    {1178, CUSTBUTTONWINDOWCLASS, L"Relative", 0, 56, 188, 44, 12},
    {-1, L"STATIC", L"Orientation Map:", 0, 8, 206, 40, 8},
    {1041, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 204, 32, 12},
    {1231, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 204, 18, 12},
    {1187, L"BUTTON", L"Vector Map", BS_AUTOCHECKBOX, 8, 218, 92, 10},
    {1176, L"BUTTON", L"Affect Whole Strand", BS_AUTOCHECKBOX, 8, 230, 92, 10},
    {-1, L"BUTTON", L"Sink Caching", BS_GROUPBOX, 4, 246, 100, 26},
    {1181, CUSTBUTTONWINDOWCLASS, L"Detach Sinks", 0, 8, 256, 92, 12},
};

// The row count comes from std::size, so adding or removing a row needs no second edit here.
inline const Win32::DialogTemplate kSurfaceCombDialog = {118, L"Surface Comb Settings", 108, 373, kSurfaceCombControls,
                                                         static_cast<int>(std::size(kSurfaceCombControls))};

// The X, Y and Z radio buttons need consecutive ids, because the descriptor reaches the middle one
// as the X id plus one.
inline const Win32::ControlTemplate kSinkManagementControls[] = {
    {-1, L"BUTTON", L"Operations", BS_GROUPBOX, 4, 4, 100, 48},
    {1252, CUSTBUTTONWINDOWCLASS, L"Create", 0, 8, 14, 44, 12},
    {1253, CUSTBUTTONWINDOWCLASS, L"Delete", 0, 56, 14, 44, 12},
    {-1, L"STATIC", L"-Hold ALT for attract sink", 0, 8, 30, 92, 8},
    {-1, L"STATIC", L"-Drag for directional sink", 0, 8, 40, 92, 8},
    {-1, L"BUTTON", L"Sink Properties", BS_GROUPBOX, 4, 56, 100, 58},
    {1255, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 66, 92, 20},
    {-1, L"STATIC", L"Sink Weight:", 0, 8, 90, 48, 8},
    {1257, CUSTEDITWINDOWCLASS, L"", 0, 60, 88, 32, 10},
    {1258, SPINNERWINDOWCLASS, L"", 0, 93, 88, 7, 10},
    {-1, L"STATIC", L"Sink Length:", 0, 8, 102, 48, 8},
    {1259, CUSTEDITWINDOWCLASS, L"", 0, 60, 100, 32, 10},
    {1260, SPINNERWINDOWCLASS, L"", 0, 93, 100, 7, 10},
    {-1, L"BUTTON", L"Mirroring", BS_GROUPBOX, 4, 118, 100, 38},
    {1514, L"BUTTON", L"Create symmetrical", BS_AUTOCHECKBOX, 8, 128, 92, 10},
    {1515, L"BUTTON", L"X", BS_AUTORADIOBUTTON, 8, 142, 18, 10},
    {1516, L"BUTTON", L"Y", BS_AUTORADIOBUTTON, 28, 142, 18, 10},
    {1517, L"BUTTON", L"Z", BS_AUTORADIOBUTTON, 48, 142, 18, 10},
};

// The height follows from the last frame: it starts at 118 and is 38 high, so it ends at 156, and
// 160 leaves the same margin of 4 as at the top.
inline const Win32::DialogTemplate kSinkManagementDialog = {166, L"Sink Management", 108, 160, kSinkManagementControls,
                                                            static_cast<int>(std::size(kSinkManagementControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
