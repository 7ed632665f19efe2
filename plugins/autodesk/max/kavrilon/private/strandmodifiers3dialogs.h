/*
 * Constant layout data for a second set of rollouts, with each control array followed by the
 * dialog template that takes it and its length. Control ids have meaning only together with the
 * dialog they sit in, since several numbers return in other tables for other kinds of control.
 * Positions are absolute, so a new row shifts every y below it and usually the dialog height as
 * well. One table builds its repeated map rows with a local macro, which is removed again right
 * after use because macros ignore the namespace and would reach every file that includes the
 * header.
 */
#pragma once
// The rollouts of the detail, multiplier, scatter, rotate, cache and generate guide data modifiers,
// in dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Rows are 14 units apart here. Each edit is followed by its spinner with the next id, such as
// 1147 and 1148 for the viewport and 1149 and 1150 for the render value; the check box 1184 sits
// between these two pairs and breaks neither. Id 1185 is a check box here but an edit in the
// multiplier rollout, and 1151 is the smoothing amount here but a minimum in the guide data
// rollout. The boxes run from 18 to 70, 74 to 114 and 118 to 240.
inline const Win32::ControlTemplate kDetailControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Number Of Segments", BS_GROUPBOX, 4, 18, 100, 52},
    {-1, L"STATIC", L"Viewport:", 0, 8, 30, 48, 8},
    {1147, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1148, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {1184, L"BUTTON", L"Use Render Value", BS_AUTOCHECKBOX, 8, 42, 92, 10},
    {-1, L"STATIC", L"Render:", 0, 8, 56, 48, 8},
    {1149, CUSTEDITWINDOWCLASS, L"", 0, 60, 54, 32, 10},
    {1150, SPINNERWINDOWCLASS, L"", 0, 93, 54, 7, 10},
    {-1, L"BUTTON", L"Smoothing", BS_GROUPBOX, 4, 74, 100, 40},
    {-1, L"STATIC", L"Points:", 0, 8, 86, 48, 8},
    {1631, CUSTEDITWINDOWCLASS, L"", 0, 60, 84, 32, 10},
    {1632, SPINNERWINDOWCLASS, L"", 0, 93, 84, 7, 10},
    {-1, L"STATIC", L"Amount:", 0, 8, 100, 48, 8},
    {1151, CUSTEDITWINDOWCLASS, L"", 0, 60, 98, 32, 10},
    {1152, SPINNERWINDOWCLASS, L"", 0, 93, 98, 7, 10},
    {-1, L"BUTTON", L"Adaptive Sampling", BS_GROUPBOX, 4, 118, 100, 122},
    {1185, L"BUTTON", L"Sample by Threshold", BS_AUTOCHECKBOX, 8, 130, 92, 10},
    {-1, L"STATIC", L"Sample Size:", 0, 8, 146, 48, 8},
    {1153, CUSTEDITWINDOWCLASS, L"", 0, 60, 144, 32, 10},
    {1154, SPINNERWINDOWCLASS, L"", 0, 93, 144, 7, 10},
    {-1, L"STATIC", L"Angle Thresh.:", 0, 8, 160, 48, 8},
    {1155, CUSTEDITWINDOWCLASS, L"", 0, 60, 158, 32, 10},
    {1156, SPINNERWINDOWCLASS, L"", 0, 93, 158, 7, 10},
    {1662, L"BUTTON", L"Sample by Length", BS_AUTOCHECKBOX, 8, 174, 92, 10},
    {-1, L"STATIC", L"Distance:", 0, 8, 190, 48, 8},
    {1663, CUSTEDITWINDOWCLASS, L"", 0, 60, 188, 32, 10},
    {1664, SPINNERWINDOWCLASS, L"", 0, 93, 188, 7, 10},
    {-1, L"STATIC", L"Min Points:", 0, 8, 204, 48, 8},
    {1665, CUSTEDITWINDOWCLASS, L"", 0, 60, 202, 32, 10},
    {1666, SPINNERWINDOWCLASS, L"", 0, 93, 202, 7, 10},
    {-1, L"STATIC", L"Max Points:", 0, 8, 218, 48, 8},
    {1667, CUSTEDITWINDOWCLASS, L"", 0, 60, 216, 32, 10},
    {1668, SPINNERWINDOWCLASS, L"", 0, 93, 216, 7, 10},
};

// The last box ends at 118 + 122 = 240, and the height of 245 leaves 5 units below it.
inline const Win32::DialogTemplate kDetailDialog = {141, L"Strand Detail Approximation", 108, 245, kDetailControls,
                                                    static_cast<int>(std::size(kDetailControls))};

// One row of a map: the map button, its invert button and its channel button.
#define KV_MULTIPLIER_MAP_ROW(y, mapId, invertId, channelId)                  \
    {mapId, CUSTBUTTONWINDOWCLASS, L"Map", 0, 8, y, 46, 12},                   \
        {invertId, CUSTBUTTONWINDOWCLASS, L"", 0, 56, y, 16, 12},              \
        {channelId, CUSTBUTTONWINDOWCLASS, L"Clear All", 0, 74, y, 26, 12}

// A map row macro stands for three table entries and ends without a comma, so each use supplies
// its own. Its ids go in as map, invert, channel, which isn't numeric order: 1480, 1482, 1481
// makes 1482 the invert button. Spread, Fluff and Shift share one layout, 132 units apart at 202,
// 334 and 466, with the root edit 10, the tip edit 24, the diagram 52 and the map row 112 below
// the top of the box; a change to one should be repeated in the others. KavrSimpleDiagram isn't a
// Windows class and must be registered before a window of it can be created.
inline const Win32::ControlTemplate kMultiplierControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Global", BS_GROUPBOX, 4, 18, 100, 78},
    {-1, L"STATIC", L"Seed:", 0, 8, 30, 48, 8},
    {1147, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1148, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {1647, L"BUTTON", L"Preserve Strand Lengths", BS_AUTOCHECKBOX, 8, 42, 92, 10},
    {1648, L"BUTTON", L"Preserve Orig. Strand", BS_AUTOCHECKBOX, 8, 54, 92, 10},
    {1649, L"BUTTON", L"Ground Gen. Strands", BS_AUTOCHECKBOX, 8, 66, 92, 10},
    {-1, L"STATIC", L"Target Group:", 0, 8, 80, 48, 8},
    {1205, CUSTEDITWINDOWCLASS, L"", 0, 60, 78, 32, 10},
    {1206, SPINNERWINDOWCLASS, L"", 0, 93, 78, 7, 10},
    {-1, L"BUTTON", L"Probability", BS_GROUPBOX, 4, 100, 100, 40},
    {-1, L"STATIC", L"Amount:", 0, 8, 112, 48, 8},
    {1197, CUSTEDITWINDOWCLASS, L"", 0, 60, 110, 32, 10},
    {1198, SPINNERWINDOWCLASS, L"", 0, 93, 110, 7, 10},
    KV_MULTIPLIER_MAP_ROW(124, 1480, 1482, 1481),
    {-1, L"BUTTON", L"Copies", BS_GROUPBOX, 4, 144, 100, 54},
    {-1, L"STATIC", L"Count:", 0, 8, 156, 48, 8},
    {1199, CUSTEDITWINDOWCLASS, L"", 0, 60, 154, 32, 10},
    {1200, SPINNERWINDOWCLASS, L"", 0, 93, 154, 7, 10},
    {-1, L"STATIC", L"View Percent:", 0, 8, 170, 48, 8},
    {1203, CUSTEDITWINDOWCLASS, L"", 0, 60, 168, 32, 10},
    {1204, SPINNERWINDOWCLASS, L"", 0, 93, 168, 7, 10},
    KV_MULTIPLIER_MAP_ROW(182, 1487, 1494, 1500),
    {-1, L"BUTTON", L"Spread", BS_GROUPBOX, 4, 202, 100, 128},
    {-1, L"STATIC", L"Root:", 0, 8, 214, 48, 8},
    {1187, CUSTEDITWINDOWCLASS, L"", 0, 60, 212, 32, 10},
    {1188, SPINNERWINDOWCLASS, L"", 0, 93, 212, 7, 10},
    {-1, L"STATIC", L"Tip:", 0, 8, 228, 48, 8},
    {1185, CUSTEDITWINDOWCLASS, L"", 0, 60, 226, 32, 10},
    {1186, SPINNERWINDOWCLASS, L"", 0, 93, 226, 7, 10},
    {1475, CUSTBUTTONWINDOWCLASS, L"Float", 0, 8, 240, 24, 12},
    {1478, L"KavrSimpleDiagram", L"", 0, 8, 254, 92, 56},
    KV_MULTIPLIER_MAP_ROW(314, 1473, 1476, 1474),
    {-1, L"BUTTON", L"Fluff", BS_GROUPBOX, 4, 334, 100, 128},
    {-1, L"STATIC", L"Root:", 0, 8, 346, 48, 8},
    {1193, CUSTEDITWINDOWCLASS, L"", 0, 60, 344, 32, 10},
    {1194, SPINNERWINDOWCLASS, L"", 0, 93, 344, 7, 10},
    {-1, L"STATIC", L"Tip:", 0, 8, 360, 48, 8},
    {1195, CUSTEDITWINDOWCLASS, L"", 0, 60, 358, 32, 10},
    {1196, SPINNERWINDOWCLASS, L"", 0, 93, 358, 7, 10},
    {1485, CUSTBUTTONWINDOWCLASS, L"Float", 0, 8, 372, 24, 12},
    {1472, L"KavrSimpleDiagram", L"", 0, 8, 386, 92, 56},
    KV_MULTIPLIER_MAP_ROW(446, 1483, 1486, 1484),
    {-1, L"BUTTON", L"Shift", BS_GROUPBOX, 4, 466, 100, 128},
    {-1, L"STATIC", L"Root:", 0, 8, 478, 48, 8},
    {1191, CUSTEDITWINDOWCLASS, L"", 0, 60, 476, 32, 10},
    {1192, SPINNERWINDOWCLASS, L"", 0, 93, 476, 7, 10},
    {-1, L"STATIC", L"Tip:", 0, 8, 492, 48, 8},
    {1201, CUSTEDITWINDOWCLASS, L"", 0, 60, 490, 32, 10},
    {1202, SPINNERWINDOWCLASS, L"", 0, 93, 490, 7, 10},
    {1490, CUSTBUTTONWINDOWCLASS, L"Float", 0, 8, 504, 24, 12},
    {1492, L"KavrSimpleDiagram", L"", 0, 8, 518, 92, 56},
    KV_MULTIPLIER_MAP_ROW(578, 1488, 1491, 1489),
    {-1, L"STATIC", L"Twist:", 0, 8, 602, 48, 8},
    {1189, CUSTEDITWINDOWCLASS, L"", 0, 60, 600, 32, 10},
    {1190, SPINNERWINDOWCLASS, L"", 0, 93, 600, 7, 10},
};

#undef KV_MULTIPLIER_MAP_ROW

// The macro rows count as three entries each in std::size, because they are expanded before the
// array is formed. The twist row stands below the last box, which ends at 594, and itself ends at
// 600 + 10 = 610, so the height of 640 leaves 30 units free. This is by far the tallest rollout of
// the header.
inline const Win32::DialogTemplate kMultiplierDialog = {463, L"Multiplier controls", 108, 640, kMultiplierControls,
                                                        static_cast<int>(std::size(kMultiplierControls))};

// For a combo box the last number is the height with the list dropped down, not that of the closed
// field. That is why 1677 may start at 128 with a height of 60 and reach 188 on paper, across the
// rows from 146 on, without covering them while closed. Reducing the 60 to the height of a row
// would leave hardly any room for the list. CBS_DROPDOWNLIST allows a choice from the list but no
// typing, and the choices themselves aren't in the table, so they have to be added once the window
// exists.
inline const Win32::ControlTemplate kScatterControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Reference Objects", BS_GROUPBOX, 4, 18, 100, 94},
    {1678, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 30, 44, 12},
    {1679, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 30, 44, 12},
    {1680, L"LISTBOX", L"", 0, 8, 44, 92, 48},
    {1681, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 8, 96, 92, 12},
    {-1, L"BUTTON", L"Distribution", BS_GROUPBOX, 4, 116, 100, 60},
    {-1, L"STATIC", L"Method:", 0, 8, 130, 40, 8},
    {1677, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 48, 128, 52, 60},
    {-1, L"STATIC", L"Surface Variance:", 0, 8, 146, 92, 8},
    {1673, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 158, 62, 12},
    {1674, CUSTBUTTONWINDOWCLASS, L"", 0, 72, 158, 28, 12},
    {-1, L"BUTTON", L"Scattering", BS_GROUPBOX, 4, 180, 100, 60},
    {-1, L"STATIC", L"Target Width Method:", 0, 8, 192, 92, 8},
    {1003, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 204, 92, 60},
    {1675, L"BUTTON", L"Use Base Strand Shape", BS_AUTOCHECKBOX, 8, 222, 92, 10},
};

// The last box ends at 180 + 60 = 240, and 8 units remain below it. The dropped list of combo 1003
// would reach 204 + 60 = 264, past this height, which does no harm because Windows shows it as a
// separate popup that the dialog doesn't clip.
inline const Win32::DialogTemplate kScatterDialog = {529, L"Scatter", 108, 248, kScatterControls,
                                                     static_cast<int>(std::size(kScatterControls))};

// Both map rows put the highest id in the middle: 1462, 1464, 1463 for the angle and 1465, 1467,
// 1466 for the chaos, at x 48, 74 and 88. Anyone wiring these buttons by counting upwards from the
// map id would swap the last two. The random seed stands at y 172, below the options box that ends
// at 168, so it isn't framed with the other values. Ids 1453 to 1456 return in the guide data
// rollout as edits and spinners, whereas here 1453 and 1455 are check boxes.
inline const Win32::ControlTemplate kRotateControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Options", BS_GROUPBOX, 4, 18, 100, 150},
    {1453, L"BUTTON", L"Face Camera", BS_AUTOCHECKBOX, 8, 30, 92, 10},
    {-1, L"STATIC", L"Camera (Optional):", 0, 8, 44, 92, 8},
    {1454, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 54, 92, 12},
    {1455, L"BUTTON", L"Orient Based On Strand", BS_AUTOCHECKBOX, 8, 70, 92, 10},
    {1468, L"BUTTON", L"Use Last Point", BS_AUTOCHECKBOX, 8, 82, 92, 10},
    {-1, L"STATIC", L"Point Index:", 0, 8, 96, 48, 8},
    {1469, CUSTEDITWINDOWCLASS, L"", 0, 60, 94, 32, 10},
    {1470, SPINNERWINDOWCLASS, L"", 0, 93, 94, 7, 10},
    {-1, L"STATIC", L"Angle:", 0, 8, 110, 48, 8},
    {1456, CUSTEDITWINDOWCLASS, L"", 0, 60, 108, 32, 10},
    {1457, SPINNERWINDOWCLASS, L"", 0, 93, 108, 7, 10},
    {-1, L"STATIC", L"Angle Map:", 0, 8, 122, 40, 8},
    {1462, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 120, 24, 12},
    {1464, CUSTBUTTONWINDOWCLASS, L"", 0, 74, 120, 12, 12},
    {1463, CUSTBUTTONWINDOWCLASS, L"", 0, 88, 120, 12, 12},
    {-1, L"STATIC", L"Chaos:", 0, 8, 136, 48, 8},
    {1458, CUSTEDITWINDOWCLASS, L"", 0, 60, 134, 32, 10},
    {1459, SPINNERWINDOWCLASS, L"", 0, 93, 134, 7, 10},
    {-1, L"STATIC", L"Chaos Map:", 0, 8, 148, 40, 8},
    {1465, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 146, 24, 12},
    {1467, CUSTBUTTONWINDOWCLASS, L"", 0, 74, 146, 12, 12},
    {1466, CUSTBUTTONWINDOWCLASS, L"", 0, 88, 146, 12, 12},
    {-1, L"STATIC", L"Random Seed:", 0, 8, 174, 48, 8},
    {1460, CUSTEDITWINDOWCLASS, L"", 0, 60, 172, 32, 10},
    {1461, SPINNERWINDOWCLASS, L"", 0, 93, 172, 7, 10},
};

// The height comes from the seed row and not from a box: 172 + 10 = 182, plus 6 gives 188. The
// title is a general one, so the id 462 is what tells this dialog apart.
inline const Win32::DialogTemplate kRotateDialog = {462, L"Parameters", 108, 188, kRotateControls,
                                                    static_cast<int>(std::size(kRotateControls))};

// One label keeps the array from being empty: standard C++ has no arrays of length zero, and
// std::size gives 1 here. With the id -1 it is plain text, so this rollout has no control whose
// value could be read or stored.
inline const Win32::ControlTemplate kCacheControls[] = {
    {-1, L"STATIC", L"No Parameters", 0, 8, 6, 92, 8},
};

// The label runs from 6 to 14, and a height of 20 leaves the same 6 units below it as above.
inline const Win32::DialogTemplate kCacheDialog = {500, L"Cache Modifier", 108, 20, kCacheControls,
                                                   static_cast<int>(std::size(kCacheControls))};

// The two value ranges are twins 54 units apart, with the same captions, so only the ids separate
// them. The target range has check box 1504 with edits 1151 and 1153; the source range has 1503
// with 1155 and 1157. The check box ids thus run against the order on screen, while the edits
// follow it. The name 1325 and the expression 1326 are edits without a spinner, like the group.
// The combos 1003, 1002 and 1001 give their dropped height of 60, so their rectangles overlap the
// rows below only on paper.
inline const Win32::ControlTemplate kGenerateGuideDataControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Target Data", BS_GROUPBOX, 4, 18, 100, 48},
    {1003, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 28, 92, 60},
    {-1, L"STATIC", L"Channel Type:", 0, 8, 42, 48, 8},
    {1002, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 56, 40, 44, 60},
    {-1, L"STATIC", L"Chan. Index:", 0, 8, 54, 48, 8},
    {1455, CUSTEDITWINDOWCLASS, L"", 0, 60, 52, 32, 10},
    {1456, SPINNERWINDOWCLASS, L"", 0, 93, 52, 7, 10},
    {-1, L"BUTTON", L"Source Channel", BS_GROUPBOX, 4, 70, 100, 24},
    {-1, L"STATIC", L"Existing Channel:", 0, 8, 80, 56, 8},
    {1501, CUSTBUTTONWINDOWCLASS, L"", 0, 64, 78, 36, 12},
    {-1, L"BUTTON", L"New Strand Channel", BS_GROUPBOX, 4, 98, 100, 38},
    {-1, L"STATIC", L"Name:", 0, 8, 110, 30, 8},
    {1325, CUSTEDITWINDOWCLASS, L"", 0, 40, 108, 60, 10},
    {-1, L"STATIC", L"Num. Channels:", 0, 8, 124, 48, 8},
    {1453, CUSTEDITWINDOWCLASS, L"", 0, 60, 122, 32, 10},
    {1454, SPINNERWINDOWCLASS, L"", 0, 93, 122, 7, 10},
    {-1, L"BUTTON", L"Data Generation", BS_GROUPBOX, 4, 140, 100, 50},
    {-1, L"STATIC", L"Method:", 0, 8, 152, 30, 8},
    {1001, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 40, 150, 60, 60},
    {-1, L"STATIC", L"Random Seed:", 0, 8, 166, 48, 8},
    {1449, CUSTEDITWINDOWCLASS, L"", 0, 60, 164, 32, 10},
    {1450, SPINNERWINDOWCLASS, L"", 0, 93, 164, 7, 10},
    {1506, L"BUTTON", L"Store Values", BS_AUTOCHECKBOX, 8, 178, 92, 10},
    {-1, L"BUTTON", L"Target Value Range", BS_GROUPBOX, 4, 194, 100, 50},
    {1504, L"BUTTON", L"Use Value Range", BS_AUTOCHECKBOX, 8, 204, 92, 10},
    {-1, L"STATIC", L"Minimum:", 0, 8, 218, 48, 8},
    {1151, CUSTEDITWINDOWCLASS, L"", 0, 60, 216, 32, 10},
    {1152, SPINNERWINDOWCLASS, L"", 0, 93, 216, 7, 10},
    {-1, L"STATIC", L"Maximum:", 0, 8, 232, 48, 8},
    {1153, CUSTEDITWINDOWCLASS, L"", 0, 60, 230, 32, 10},
    {1154, SPINNERWINDOWCLASS, L"", 0, 93, 230, 7, 10},
    {-1, L"BUTTON", L"Source Value Range", BS_GROUPBOX, 4, 248, 100, 50},
    {1503, L"BUTTON", L"Use Value Range", BS_AUTOCHECKBOX, 8, 258, 92, 10},
    {-1, L"STATIC", L"Minimum:", 0, 8, 272, 48, 8},
    {1155, CUSTEDITWINDOWCLASS, L"", 0, 60, 270, 32, 10},
    {1156, SPINNERWINDOWCLASS, L"", 0, 93, 270, 7, 10},
    {-1, L"STATIC", L"Maximum:", 0, 8, 286, 48, 8},
    {1157, CUSTEDITWINDOWCLASS, L"", 0, 60, 284, 32, 10},
    {1158, SPINNERWINDOWCLASS, L"", 0, 93, 284, 7, 10},
    {-1, L"BUTTON", L"Strand Distance Parameters", BS_GROUPBOX, 4, 302, 100, 24},
    {-1, L"STATIC", L"Target Object:", 0, 8, 312, 48, 8},
    {1505, CUSTBUTTONWINDOWCLASS, L"None", 0, 56, 310, 44, 12},
    {-1, L"BUTTON", L"Expression", BS_GROUPBOX, 4, 330, 100, 40},
    {1326, CUSTEDITWINDOWCLASS, L"", 0, 8, 340, 92, 10},
    {1507, CUSTBUTTONWINDOWCLASS, L"Expression Editor...", 0, 8, 354, 92, 12},
};

// Eight boxes follow each other with gaps of 4, and the last one ends at 330 + 40 = 370, which
// makes 374. If a box grows by 12, the y of everything under it and this height must grow by 12
// too.
inline const Win32::DialogTemplate kGenerateGuideDataDialog = {503, L"Generate Guide Data", 108, 374, kGenerateGuideDataControls,
                                                               static_cast<int>(std::size(kGenerateGuideDataControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
