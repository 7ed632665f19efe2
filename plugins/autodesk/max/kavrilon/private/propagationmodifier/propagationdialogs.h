/*
 * Lays out two rollouts as plain data: a table with one row per control, then a dialog template
 * that pairs the table with its row count. Nothing runs here. The numeric ids are the link to the
 * modifier, so 200, 514 and the toolbar's 1388 must stay equal to IDD_PROPAGATION_SETTINGS,
 * IDD_PROPAGATION_CURVES and IDC_PROPAGATION_TOOLBAR in PropagationModifier. Positions are
 * absolute, so a row added in the middle means moving what lies below it and raising the dialog's
 * height.
 */
#pragma once
// The two rollouts of Strand Propagation, in dialog units: "Propagation Settings" (200) with the
// distribution toolbar and the scalar parameters, "Propagation Curves" (514) with the three curves.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// A row reads id, window class, text, style, x, y, width, height. Labels and group boxes share id
// -1 and so cannot be looked up by id; the other ids are unique within the table. A numeric field
// and its spinner form a pair: x 60 plus width 32 ends at 92, the spinner runs from 93 to 100. The
// Group field has no spinner and is 40 wide to reach the same edge. The combo box's height of 60
// includes its dropped list, hence more than its group box's 26.
inline const Win32::ControlTemplate kPropagationSettingsControls[] = {
    {1388, CUSTTOOLBARWINDOWCLASS, L"", 0, 4, 4, 100, 28},
    {-1, L"STATIC", L"Group:", 0, 8, 38, 50, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 60, 36, 40, 10},
    {-1, L"STATIC", L"Assign Group ID:", 0, 8, 52, 50, 8},
    {1414, CUSTEDITWINDOWCLASS, L"", 0, 60, 50, 32, 10},
    {1415, SPINNERWINDOWCLASS, L"", 0, 93, 50, 7, 10},
    {-1, L"BUTTON", L"Distribution Parameters", BS_GROUPBOX, 4, 64, 100, 70},
    {1393, L"BUTTON", L"Per-Strand Count", BS_AUTOCHECKBOX, 8, 74, 92, 10},
    {-1, L"STATIC", L"Viewport Count:", 0, 8, 88, 50, 8},
    {1389, CUSTEDITWINDOWCLASS, L"", 0, 60, 86, 32, 10},
    {1390, SPINNERWINDOWCLASS, L"", 0, 93, 86, 7, 10},
    {-1, L"STATIC", L"Render Count:", 0, 8, 100, 50, 8},
    {1173, CUSTEDITWINDOWCLASS, L"", 0, 60, 98, 32, 10},
    {1175, SPINNERWINDOWCLASS, L"", 0, 93, 98, 7, 10},
    {-1, L"STATIC", L"Random Seed:", 0, 8, 112, 50, 8},
    {1391, CUSTEDITWINDOWCLASS, L"", 0, 60, 110, 32, 10},
    {1392, SPINNERWINDOWCLASS, L"", 0, 93, 110, 7, 10},
    {-1, L"STATIC", L"Segment Count:", 0, 8, 124, 50, 8},
    {1394, CUSTEDITWINDOWCLASS, L"", 0, 60, 122, 32, 10},
    {1395, SPINNERWINDOWCLASS, L"", 0, 93, 122, 7, 10},
    {-1, L"BUTTON", L"Texture Mapping Method", BS_GROUPBOX, 4, 138, 100, 26},
    {1672, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 148, 92, 60},
    {-1, L"BUTTON", L"Distribution Range", BS_GROUPBOX, 4, 168, 100, 36},
    {-1, L"STATIC", L"Low Range:", 0, 8, 178, 50, 8},
    {1400, CUSTEDITWINDOWCLASS, L"", 0, 60, 176, 32, 10},
    {1401, SPINNERWINDOWCLASS, L"", 0, 93, 176, 7, 10},
    {-1, L"STATIC", L"High Range:", 0, 8, 190, 50, 8},
    {1402, CUSTEDITWINDOWCLASS, L"", 0, 60, 188, 32, 10},
    {1403, SPINNERWINDOWCLASS, L"", 0, 93, 188, 7, 10},
    {-1, L"BUTTON", L"Length Control", BS_GROUPBOX, 4, 208, 100, 48},
    {-1, L"STATIC", L"Global Length:", 0, 8, 218, 50, 8},
    {1396, CUSTEDITWINDOWCLASS, L"", 0, 60, 216, 32, 10},
    {1397, SPINNERWINDOWCLASS, L"", 0, 93, 216, 7, 10},
    {-1, L"STATIC", L"Randomness:", 0, 8, 230, 50, 8},
    {1398, CUSTEDITWINDOWCLASS, L"", 0, 60, 228, 32, 10},
    {1399, SPINNERWINDOWCLASS, L"", 0, 93, 228, 7, 10},
    {1421, L"BUTTON", L"Relative to Base Strand", BS_AUTOCHECKBOX, 8, 242, 92, 10},
    {-1, L"BUTTON", L"Twist Control", BS_GROUPBOX, 4, 260, 100, 60},
    {1420, L"BUTTON", L"Face Surface", BS_AUTOCHECKBOX, 8, 270, 92, 10},
    {-1, L"STATIC", L"Num. Of Sides:", 0, 8, 284, 50, 8},
    {1404, CUSTEDITWINDOWCLASS, L"", 0, 60, 282, 32, 10},
    {1405, SPINNERWINDOWCLASS, L"", 0, 93, 282, 7, 10},
    {-1, L"STATIC", L"Global Twist:", 0, 8, 296, 50, 8},
    {1406, CUSTEDITWINDOWCLASS, L"", 0, 60, 294, 32, 10},
    {1407, SPINNERWINDOWCLASS, L"", 0, 93, 294, 7, 10},
    {-1, L"STATIC", L"Randomness:", 0, 8, 308, 50, 8},
    {1408, CUSTEDITWINDOWCLASS, L"", 0, 60, 306, 32, 10},
    {1409, SPINNERWINDOWCLASS, L"", 0, 93, 306, 7, 10},
    {-1, L"BUTTON", L"Fanning Control", BS_GROUPBOX, 4, 324, 100, 36},
    {-1, L"STATIC", L"Global Direction:", 0, 8, 334, 50, 8},
    {1410, CUSTEDITWINDOWCLASS, L"", 0, 60, 332, 32, 10},
    {1411, SPINNERWINDOWCLASS, L"", 0, 93, 332, 7, 10},
    {-1, L"STATIC", L"Randomness:", 0, 8, 346, 50, 8},
    {1412, CUSTEDITWINDOWCLASS, L"", 0, 60, 344, 32, 10},
    {1413, SPINNERWINDOWCLASS, L"", 0, 93, 344, 7, 10},
};

// The group boxes are 44 high with a gap of 4, so they start at 4, 52 and 100; a fourth would
// start at 148 and take the dialog's height from 148 to 196. The diagram window classes must be
// registered before the dialog is created, since Windows by default fails a dialog that names an
// unknown control class.
inline const Win32::ControlTemplate kPropagationCurvesControls[] = {
    {-1, L"BUTTON", L"Length Along Strand", BS_GROUPBOX, 4, 4, 100, 44},
    {1418, L"KavrCGGDiagram", L"", 0, 8, 14, 92, 30},
    {-1, L"BUTTON", L"Twist Along Strand", BS_GROUPBOX, 4, 52, 100, 44},
    {1419, L"KavrDynDiagram", L"", 0, 8, 62, 92, 30},
    {-1, L"BUTTON", L"Fanning Along Strand", BS_GROUPBOX, 4, 100, 100, 44},
    {1502, L"KavrDynDiagram", L"", 0, 8, 110, 92, 30},
};

// The height is the bottom of the last group box plus a margin of 4: 324 + 36 + 4 = 364. The count
// follows the array, but the height has to be kept in step by hand.
inline const Win32::DialogTemplate kPropagationSettingsDialog = {
    200, L"Propagation Settings", 108, 364, kPropagationSettingsControls,
    static_cast<int>(std::size(kPropagationSettingsControls))};
inline const Win32::DialogTemplate kPropagationCurvesDialog = {514, L"Propagation Curves", 108, 148,
                                                               kPropagationCurvesControls,
                                                               static_cast<int>(std::size(kPropagationCurvesControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
