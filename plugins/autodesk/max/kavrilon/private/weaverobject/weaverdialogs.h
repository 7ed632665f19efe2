/*
 * Lays out four rollouts as constant tables of controls, each wrapped in a dialog template that
 * carries its id, title, size and control count. The dialog code finds controls by number, so an
 * id changed here must change there too. Ids are unique within one dialog but not across them:
 * 1528 is a check box in the first table and an edit field in the second. Labels and group boxes
 * use -1 because nothing looks them up.
 */
#pragma once
// The rollouts of the weave classes, in dialog units: "Weaver" (509), "Weave Pattern" (510),
// "Face Settings" (511) and "Edge Settings" (512).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Each numeric field is an edit box followed by its spinner, whose id is one higher, such as 1524
// and 1525. The edit box spans 60 to 92 and the spinner starts at 93, so the pair ends at 100,
// inside the group box that ends at 104.
inline const Win32::ControlTemplate kWeaverControls[] = {
    {-1, L"BUTTON", L"Target Geometry", BS_GROUPBOX, 4, 4, 100, 32},
    {1518, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 14, 92, 12},
    {1523, L"BUTTON", L"Put Into Target's Space", BS_AUTOCHECKBOX, 8, 28, 92, 8},
    {-1, L"BUTTON", L"Reference (Optional)", BS_GROUPBOX, 4, 40, 100, 22},
    {1531, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 48, 92, 12},
    {-1, L"BUTTON", L"Source Curves", BS_GROUPBOX, 4, 66, 100, 92},
    {1519, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 76, 44, 12},
    {1520, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 76, 44, 12},
    {1521, L"LISTBOX", L"", 0, 8, 90, 92, 36},
    {1522, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 8, 128, 92, 12},
    {-1, L"STATIC", L"Num. Samples:", 0, 8, 144, 50, 8},
    {1524, CUSTEDITWINDOWCLASS, L"", 0, 60, 142, 32, 10},
    {1525, SPINNERWINDOWCLASS, L"", 0, 93, 142, 7, 10},
    {-1, L"BUTTON", L"UV Space", BS_GROUPBOX, 4, 162, 100, 22},
    {-1, L"STATIC", L"Scale:", 0, 8, 172, 50, 8},
    {1526, CUSTEDITWINDOWCLASS, L"", 0, 60, 170, 32, 10},
    {1527, SPINNERWINDOWCLASS, L"", 0, 93, 170, 7, 10},
    {-1, L"BUTTON", L"Display", BS_GROUPBOX, 4, 188, 100, 42},
    {1528, L"BUTTON", L"Show UV Mesh", BS_AUTOCHECKBOX, 8, 198, 92, 8},
    {1529, L"BUTTON", L"Show UV Curves", BS_AUTOCHECKBOX, 8, 208, 92, 8},
    {1530, L"BUTTON", L"Gen. Target Guides", BS_AUTOCHECKBOX, 8, 218, 92, 8},
    {-1, L"BUTTON", L"Transition Smoothing", BS_GROUPBOX, 4, 234, 100, 20},
    {1532, L"BUTTON", L"Pattern Smoothing", BS_AUTOCHECKBOX, 8, 244, 92, 8},
    {-1, L"BUTTON", L"Boundary Connections", BS_GROUPBOX, 4, 258, 100, 44},
    {1533, L"BUTTON", L"Connect Close Bounds.", BS_AUTOCHECKBOX, 8, 268, 92, 8},
    {-1, L"STATIC", L"Edge Samples:", 0, 8, 280, 50, 8},
    {1534, CUSTEDITWINDOWCLASS, L"", 0, 60, 278, 32, 10},
    {1535, SPINNERWINDOWCLASS, L"", 0, 93, 278, 7, 10},
    {-1, L"STATIC", L"Dist. Thresh.:", 0, 8, 292, 50, 8},
    {1350, CUSTEDITWINDOWCLASS, L"", 0, 60, 290, 32, 10},
    {1351, SPINNERWINDOWCLASS, L"", 0, 93, 290, 7, 10},
};

// The source curve controls keep the ids they have in the weaver's table (1519 to 1522, 1524 and
// 1525), while 1528 to 1531 are the width and height fields here.
inline const Win32::ControlTemplate kWeavePatternControls[] = {
    {-1, L"BUTTON", L"Reference Shape", BS_GROUPBOX, 4, 4, 100, 34},
    {-1, L"STATIC", L"Width:", 0, 8, 14, 50, 8},
    {1528, CUSTEDITWINDOWCLASS, L"", 0, 60, 12, 32, 10},
    {1529, SPINNERWINDOWCLASS, L"", 0, 93, 12, 7, 10},
    {-1, L"STATIC", L"Height:", 0, 8, 26, 50, 8},
    {1530, CUSTEDITWINDOWCLASS, L"", 0, 60, 24, 32, 10},
    {1531, SPINNERWINDOWCLASS, L"", 0, 93, 24, 7, 10},
    {-1, L"BUTTON", L"Source Curves", BS_GROUPBOX, 4, 42, 100, 92},
    {1519, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 52, 44, 12},
    {1520, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 52, 44, 12},
    {1521, L"LISTBOX", L"", 0, 8, 66, 92, 36},
    {1522, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 8, 104, 92, 12},
    {-1, L"STATIC", L"Num. Samples:", 0, 8, 120, 50, 8},
    {1524, CUSTEDITWINDOWCLASS, L"", 0, 60, 118, 32, 10},
    {1525, SPINNERWINDOWCLASS, L"", 0, 93, 118, 7, 10},
};

// List 1535 offers the names of the available patterns and list 1533 shows those given to the
// selected faces. Button 1538 adds from the first and 1539 removes from the second, so swapping
// the two list ids would break both buttons.
inline const Win32::ControlTemplate kWeaverFaceControls[] = {
    {-1, L"BUTTON", L"Properties", BS_GROUPBOX, 4, 4, 100, 22},
    {-1, L"STATIC", L"Pattern Rotation:", 0, 8, 14, 50, 8},
    {1536, CUSTEDITWINDOWCLASS, L"", 0, 60, 12, 32, 10},
    {1537, SPINNERWINDOWCLASS, L"", 0, 93, 12, 7, 10},
    {-1, L"BUTTON", L"Patterns", BS_GROUPBOX, 4, 30, 100, 110},
    {1535, L"LISTBOX", L"", 0, 8, 40, 92, 36},
    {1538, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 80, 44, 12},
    {1539, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 80, 44, 12},
    {1533, L"LISTBOX", L"", 0, 8, 96, 92, 40},
};

// The combo box is 60 units high although the dialog has only 56, because a drop-down combo's
// height includes its opened list. The closed field takes a single row.
inline const Win32::ControlTemplate kWeaverEdgeControls[] = {
    {-1, L"BUTTON", L"Properties", BS_GROUPBOX, 4, 4, 100, 48},
    {-1, L"STATIC", L"Pattern Division:", 0, 8, 14, 50, 8},
    {1540, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 60, 12, 40, 60},
    {-1, L"STATIC", L"Length:", 0, 8, 28, 50, 8},
    {1542, CUSTEDITWINDOWCLASS, L"", 0, 60, 26, 32, 10},
    {1543, SPINNERWINDOWCLASS, L"", 0, 93, 26, 7, 10},
    {-1, L"STATIC", L"Count:", 0, 8, 40, 50, 8},
    {1544, CUSTEDITWINDOWCLASS, L"", 0, 60, 38, 32, 10},
    {1545, SPINNERWINDOWCLASS, L"", 0, 93, 38, 7, 10},
};

// The heights follow from the tables: the last group box starts at 258 and is 44 high, and a
// margin of 4 gives 306. A control added at the bottom needs a larger height here, while std::size
// keeps the count right by itself.
inline const Win32::DialogTemplate kWeaverDialog = {509, L"Weaver", 108, 306, kWeaverControls,
                                                    static_cast<int>(std::size(kWeaverControls))};
inline const Win32::DialogTemplate kWeavePatternDialog = {510, L"Weave Pattern", 108, 138, kWeavePatternControls,
                                                          static_cast<int>(std::size(kWeavePatternControls))};
inline const Win32::DialogTemplate kWeaverFaceDialog = {511, L"Face Settings", 108, 144, kWeaverFaceControls,
                                                        static_cast<int>(std::size(kWeaverFaceControls))};
inline const Win32::DialogTemplate kWeaverEdgeDialog = {512, L"Edge Settings", 108, 56, kWeaverEdgeControls,
                                                        static_cast<int>(std::size(kWeaverEdgeControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
