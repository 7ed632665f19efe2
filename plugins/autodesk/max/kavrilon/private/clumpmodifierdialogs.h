/*
 * Lays out the three rollouts as plain data: each has an array of control rows and a dialog record
 * that points at the array and carries its length. A row gives the control id, window class,
 * caption and style, then x, y, width and height. The modifier's code finds a control by asking a
 * rollout's window for its id, so an id must be unique within one array but may recur in another:
 * 1608 is a check box in 520 and the spinner beside "Count:" in 521. The constants are inline, so
 * the files that include them share one copy.
 */
#pragma once
// The rollouts of the clump modifier, in dialog units: "Parameters" (520), "Clump Management"
// (521) and "Clump Curves" (522).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Rows that no code has to find carry the id -1, which is why it can repeat. A number field is an
// edit box with its spinner one unit to the right: an edit at x 60 and 32 wide ends at 92, and its
// spinner starts at 93. Positions are absolute, so a row inserted in the middle means moving the y
// of each row beneath it.
inline const Win32::ControlTemplate kClumpControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"STATIC", L"Random Seed:", 0, 8, 18, 48, 8},
    {1449, CUSTEDITWINDOWCLASS, L"", 0, 60, 16, 32, 10},
    {1450, SPINNERWINDOWCLASS, L"", 0, 93, 16, 7, 10},
    {-1, L"STATIC", L"Amount:", 0, 8, 30, 40, 8},
    {1551, CUSTEDITWINDOWCLASS, L"", 0, 48, 28, 26, 10},
    {1552, SPINNERWINDOWCLASS, L"", 0, 75, 28, 7, 10},
    {1553, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 40, 50, 12},
    {1605, CUSTBUTTONWINDOWCLASS, L"", 0, 60, 40, 12, 12},
    {1554, CUSTBUTTONWINDOWCLASS, L"", 0, 74, 40, 26, 12},
    {-1, L"STATIC", L"Twist:", 0, 8, 56, 40, 8},
    {1557, CUSTEDITWINDOWCLASS, L"", 0, 48, 54, 26, 10},
    {1558, SPINNERWINDOWCLASS, L"", 0, 75, 54, 7, 10},
    {1555, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 66, 50, 12},
    {1607, CUSTBUTTONWINDOWCLASS, L"", 0, 60, 66, 12, 12},
    {1556, CUSTBUTTONWINDOWCLASS, L"", 0, 74, 66, 26, 12},
    {1201, L"BUTTON", L"Preserve Strand Lengths", BS_AUTOCHECKBOX, 8, 82, 92, 10},
    {1606, L"BUTTON", L"Attract to Closest Stem Point", BS_AUTOCHECKBOX, 8, 94, 92, 10},
    {-1, L"STATIC", L"Flyaway Fraction:", 0, 8, 108, 48, 8},
    {1559, CUSTEDITWINDOWCLASS, L"", 0, 60, 106, 32, 10},
    {1560, SPINNERWINDOWCLASS, L"", 0, 93, 106, 7, 10},
    {-1, L"STATIC", L"Flyaway Amount:", 0, 8, 120, 48, 8},
    {1561, CUSTEDITWINDOWCLASS, L"", 0, 60, 118, 32, 10},
    {1562, SPINNERWINDOWCLASS, L"", 0, 93, 118, 7, 10},
    {1202, L"BUTTON", L"Set Clump Size", BS_AUTOCHECKBOX, 8, 132, 60, 10},
    {1565, CUSTEDITWINDOWCLASS, L"", 0, 68, 132, 24, 10},
    {1566, SPINNERWINDOWCLASS, L"", 0, 93, 132, 7, 10},
    {-1, L"STATIC", L"Region:", 0, 8, 146, 30, 8},
    {1563, CUSTBUTTONWINDOWCLASS, L"None", 0, 40, 144, 32, 12},
    {1564, CUSTBUTTONWINDOWCLASS, L"", 0, 74, 144, 26, 12},
    {1203, L"BUTTON", L"Add Clump Index Channel", BS_AUTOCHECKBOX, 8, 160, 92, 10},
    {1608, L"BUTTON", L"Set Guide Clump Shapes", BS_AUTOCHECKBOX, 8, 172, 92, 10},
    {-1, L"STATIC", L"Max. Candidates:", 0, 8, 186, 48, 8},
    {1567, CUSTEDITWINDOWCLASS, L"", 0, 60, 184, 32, 10},
    {1568, SPINNERWINDOWCLASS, L"", 0, 93, 184, 7, 10},
    {1204, L"BUTTON", L"Respect Hair Parts", BS_AUTOCHECKBOX, 8, 198, 92, 10},
    {-1, L"BUTTON", L"Patterns", BS_GROUPBOX, 4, 212, 100, 150},
    {1533, L"LISTBOX", L"", 0, 8, 224, 92, 40},
    {1626, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 266, 28, 12},
    {1627, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 38, 266, 30, 12},
    {1628, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 70, 266, 30, 12},
    {-1, L"STATIC", L"Used Patterns:", 0, 8, 282, 60, 8},
    {1534, L"LISTBOX", L"", 0, 8, 292, 92, 30},
    {1629, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 324, 44, 12},
    {1630, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 324, 44, 12},
    {-1, L"STATIC", L"Rotation:", 0, 8, 340, 40, 8},
    {1670, CUSTEDITWINDOWCLASS, L"", 0, 60, 338, 32, 10},
    {1671, SPINNERWINDOWCLASS, L"", 0, 93, 338, 7, 10},
    {1609, L"BUTTON", L"Use UV Space", BS_AUTOCHECKBOX, 8, 366, 60, 10},
    {1569, CUSTEDITWINDOWCLASS, L"", 0, 68, 366, 24, 10},
    {1570, SPINNERWINDOWCLASS, L"", 0, 93, 366, 7, 10},
};

// The height of 380 leaves a small margin under the last row, which ends at 366 + 10 = 376, so a
// row added at the bottom needs a taller dialog too. std::size takes the count from the array
// itself and it follows when rows are added or removed.
inline const Win32::DialogTemplate kClumpDialog = {520, L"Parameters", 108, 380, kClumpControls,
                                                   static_cast<int>(std::size(kClumpControls))};

// The ids 1567, 1607, 1608 and 1609 also occur in the "Parameters" rollout on different controls,
// so look them up only through this rollout's window. The combo box's height of 60 includes its
// dropped list, which is why the next row can start at y 32.
inline const Win32::ControlTemplate kClumpManagementControls[] = {
    {-1, L"STATIC", L"Generate Method:", 0, 8, 6, 60, 8},
    {1609, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 16, 92, 60},
    {-1, L"STATIC", L"Count:", 0, 8, 32, 40, 8},
    {1607, CUSTEDITWINDOWCLASS, L"", 0, 60, 30, 32, 10},
    {1608, SPINNERWINDOWCLASS, L"", 0, 93, 30, 7, 10},
    {-1, L"STATIC", L"External Clump Strands:", 0, 8, 44, 92, 8},
    {1610, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 54, 92, 12},
    {1612, CUSTBUTTONWINDOWCLASS, L"Create", 0, 8, 70, 44, 12},
    {1613, CUSTBUTTONWINDOWCLASS, L"Delete", 0, 56, 70, 44, 12},
    {1567, CUSTBUTTONWINDOWCLASS, L"Reset Selected Clump(s)", 0, 8, 86, 92, 12},
};

inline const Win32::DialogTemplate kClumpManagementDialog = {521, L"Clump Management", 108, 102, kClumpManagementControls,
                                                             static_cast<int>(std::size(kClumpManagementControls))};

// Three blocks of the same shape, 62 units apart: group boxes at y 4, 66 and 128, with the button
// 10 and the diagram 24 units below the top of the box.
inline const Win32::ControlTemplate kClumpCurvesControls[] = {
    {-1, L"BUTTON", L"Amount", BS_GROUPBOX, 2, 4, 104, 60},
    {1421, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 14, 98, 12},
    {1614, L"KavrCombDiagram", L"", 0, 5, 28, 98, 34},
    {-1, L"BUTTON", L"Twist", BS_GROUPBOX, 2, 66, 104, 60},
    {1624, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 76, 98, 12},
    {1617, L"KavrCombDiagram", L"", 0, 5, 90, 98, 34},
    {-1, L"BUTTON", L"Clump Size", BS_GROUPBOX, 2, 128, 104, 60},
    {1620, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 138, 98, 12},
    {1618, L"KavrCombDiagram", L"", 0, 5, 152, 98, 34},
};

inline const Win32::DialogTemplate kClumpCurvesDialog = {522, L"Clump Curves", 108, 190, kClumpCurvesControls,
                                                         static_cast<int>(std::size(kClumpCurvesControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
