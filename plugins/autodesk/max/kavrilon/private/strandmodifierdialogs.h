/*
 * Constant tables that describe rollout windows, built in pairs: an array of controls, then a
 * dialog template that takes the array together with its length. A control row gives id, window
 * class, text, style, then x, y, width and height; a dialog row gives id, title, width, height,
 * array and count. Labels and group boxes share the id -1, so they can't be told apart by id,
 * while the other ids need to be unique only inside their own dialog. Nothing here creates a
 * window or reads a value. The tables are inline, so several source files can include them and
 * share one object.
 */
#pragma once
// The rollouts of the strand modifiers, in dialog units: "Hair Length Control" (140), "Frizz
// Controls" (148), "Change Width" (515),
// "Curling Options" (139), "Normalize Strands" (518), "Main Options" (506) and "Volumetric
// Shadows" (145) of the render settings, "Strand Clustering" (160), "Push Away from Surface" (498).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Value rows follow a fixed grid: label at x 8, edit from 60 to 92, spinner from 93 to 100, inside
// a group box that spans 4 to 104. The spinner's id is the edit's id plus one, as in 1147 and
// 1148, but nothing in the table links the two; only the ids and the shared row show that they
// belong together. The map row fills the same width with gaps of 2: 8 to 64, 66 to 80 and 82 to
// 100.
inline const Win32::ControlTemplate kLengthControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Length Parameters", BS_GROUPBOX, 4, 18, 100, 132},
    {-1, L"STATIC", L"Length:", 0, 8, 30, 48, 8},
    {1147, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1148, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {1638, L"BUTTON", L"Use Scaling", BS_AUTOCHECKBOX, 8, 42, 92, 10},
    {1639, L"BUTTON", L"Set Absolute Length", BS_AUTOCHECKBOX, 8, 54, 92, 10},
    {-1, L"STATIC", L"Min. Length:", 0, 8, 68, 48, 8},
    {1151, CUSTEDITWINDOWCLASS, L"", 0, 60, 66, 32, 10},
    {1152, SPINNERWINDOWCLASS, L"", 0, 93, 66, 7, 10},
    {-1, L"STATIC", L"Max. Length:", 0, 8, 80, 48, 8},
    {1153, CUSTEDITWINDOWCLASS, L"", 0, 60, 78, 32, 10},
    {1154, SPINNERWINDOWCLASS, L"", 0, 93, 78, 7, 10},
    {-1, L"STATIC", L"Randomize:", 0, 8, 92, 48, 8},
    {1145, CUSTEDITWINDOWCLASS, L"", 0, 60, 90, 32, 10},
    {1146, SPINNERWINDOWCLASS, L"", 0, 93, 90, 7, 10},
    {-1, L"STATIC", L"Seed:", 0, 8, 104, 48, 8},
    {1117, CUSTEDITWINDOWCLASS, L"", 0, 60, 102, 32, 10},
    {1118, SPINNERWINDOWCLASS, L"", 0, 93, 102, 7, 10},
    {-1, L"STATIC", L"Length Map:", 0, 8, 118, 48, 8},
    {1144, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 128, 56, 12},
    {1465, CUSTBUTTONWINDOWCLASS, L"", 0, 66, 128, 14, 12},
    {1225, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 128, 18, 12},
};

// The height follows from the lowest group box: 18 + 132 = 150, plus a margin of 4, gives 154. A
// row added to the array changes the count by itself through std::size, but the box height and
// this height have to be raised by hand.
inline const Win32::DialogTemplate kLengthDialog = {140, L"Hair Length Control", 108, 154, kLengthControls,
                                                    static_cast<int>(std::size(kLengthControls))};

// Ids are reused with other meanings, so a handler must know which dialog it serves: 1147 and 1148
// are the seed here but the length in the length rollout, and 1144 is a spinner here but a map
// button there. The three boxes are stacked with gaps of 4: 18 to 102, 106 to 156, 160 to 184. A
// row added to an upper box means shifting the y of everything below it.
inline const Win32::ControlTemplate kFrizzControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Global Frizz", BS_GROUPBOX, 4, 18, 100, 84},
    {-1, L"STATIC", L"Amount:", 0, 8, 30, 48, 8},
    {1180, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1181, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Scale:", 0, 8, 42, 48, 8},
    {1141, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1142, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {-1, L"STATIC", L"Seed:", 0, 8, 54, 48, 8},
    {1147, CUSTEDITWINDOWCLASS, L"", 0, 60, 52, 32, 10},
    {1148, SPINNERWINDOWCLASS, L"", 0, 93, 52, 7, 10},
    {-1, L"STATIC", L"Amount Map:", 0, 8, 66, 48, 8},
    {1182, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 76, 56, 12},
    {1470, CUSTBUTTONWINDOWCLASS, L"", 0, 66, 76, 14, 12},
    {1228, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 76, 18, 12},
    {1604, L"BUTTON", L"Length Dependent", BS_AUTOCHECKBOX, 8, 90, 92, 10},
    {-1, L"BUTTON", L"Outliers", BS_GROUPBOX, 4, 106, 100, 50},
    {-1, L"STATIC", L"Percentage:", 0, 8, 118, 48, 8},
    {1143, CUSTEDITWINDOWCLASS, L"", 0, 60, 116, 32, 10},
    {1144, SPINNERWINDOWCLASS, L"", 0, 93, 116, 7, 10},
    {-1, L"STATIC", L"Frizz Amount:", 0, 8, 130, 48, 8},
    {1145, CUSTEDITWINDOWCLASS, L"", 0, 60, 128, 32, 10},
    {1146, SPINNERWINDOWCLASS, L"", 0, 93, 128, 7, 10},
    {1605, L"BUTTON", L"Add Outlier Channel", BS_AUTOCHECKBOX, 8, 142, 92, 10},
    {-1, L"BUTTON", L"Grouping", BS_GROUPBOX, 4, 160, 100, 24},
    {-1, L"STATIC", L"Group Channel:", 0, 8, 170, 60, 8},
    {1229, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 168, 18, 12},
};

// The last box ends at 160 + 24 = 184, and the margin of 4 makes 188.
inline const Win32::DialogTemplate kFrizzDialog = {148, L"Frizz Controls", 108, 188, kFrizzControls,
                                                   static_cast<int>(std::size(kFrizzControls))};

// The width map puts its label and three buttons on one line, which is why the buttons are
// narrower than in the length rollout: 48 to 68, 70 to 82, 84 to 100. Their ids don't run from
// left to right, since the middle button is 1550 and the right one 1549, so don't renumber them by
// position. The last row of the second box has only two buttons and no label.
inline const Win32::ControlTemplate kChangeWidthControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Width Parameters", BS_GROUPBOX, 4, 18, 100, 42},
    {-1, L"STATIC", L"Width:", 0, 8, 30, 48, 8},
    {1546, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1547, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Width Map:", 0, 8, 44, 40, 8},
    {1548, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 42, 20, 12},
    {1550, CUSTBUTTONWINDOWCLASS, L"", 0, 70, 42, 12, 12},
    {1549, CUSTBUTTONWINDOWCLASS, L"", 0, 84, 42, 16, 12},
    {-1, L"BUTTON", L"Randomize Width", BS_GROUPBOX, 4, 64, 100, 54},
    {-1, L"STATIC", L"Randomize %:", 0, 8, 76, 48, 8},
    {1551, CUSTEDITWINDOWCLASS, L"", 0, 60, 74, 32, 10},
    {1552, SPINNERWINDOWCLASS, L"", 0, 93, 74, 7, 10},
    {-1, L"STATIC", L"Random Seed:", 0, 8, 88, 48, 8},
    {1449, CUSTEDITWINDOWCLASS, L"", 0, 60, 86, 32, 10},
    {1450, SPINNERWINDOWCLASS, L"", 0, 93, 86, 7, 10},
    {1555, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 102, 74, 12},
    {1556, CUSTBUTTONWINDOWCLASS, L"", 0, 84, 102, 16, 12},
};

// The array must stay defined above its template, because std::size needs the complete array type.
// The second box ends at 64 + 54 = 118, which gives the height of 122.
inline const Win32::DialogTemplate kChangeWidthDialog = {515, L"Change Width", 108, 122, kChangeWidthControls,
                                                         static_cast<int>(std::size(kChangeWidthControls))};

// The edit and spinner pairs don't keep to odd and even ids: 1148 is the edit of the phase offset
// here, with spinner 1149, while in the length rollout 1148 is itself a spinner. Captions repeat
// too, as "Magnitude:" labels both the value 1139 and the map 1142, so controls must be told apart
// by id. The row of toolbar 1143 only reserves an area of 92 by 56 and names no tools. Of the
// three map rows only the magnitude has a middle button, 1471; the other two widen the map button
// from 24 to 38 to fill that space.
inline const Win32::ControlTemplate kCurlingControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Curl Form", BS_GROUPBOX, 4, 18, 100, 70},
    {1143, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 28, 92, 56},
    {-1, L"BUTTON", L"Global Parameters", BS_GROUPBOX, 4, 92, 100, 66},
    {1348, L"BUTTON", L"Hair Length Dependent", BS_AUTOCHECKBOX, 8, 102, 92, 10},
    {-1, L"STATIC", L"Magnitude:", 0, 8, 116, 48, 8},
    {1139, CUSTEDITWINDOWCLASS, L"", 0, 60, 114, 32, 10},
    {1140, SPINNERWINDOWCLASS, L"", 0, 93, 114, 7, 10},
    {-1, L"STATIC", L"Phase:", 0, 8, 128, 48, 8},
    {1137, CUSTEDITWINDOWCLASS, L"", 0, 60, 126, 32, 10},
    {1138, SPINNERWINDOWCLASS, L"", 0, 93, 126, 7, 10},
    {-1, L"STATIC", L"Phase Offset:", 0, 8, 140, 48, 8},
    {1148, CUSTEDITWINDOWCLASS, L"", 0, 60, 138, 32, 10},
    {1149, SPINNERWINDOWCLASS, L"", 0, 93, 138, 7, 10},
    {-1, L"STATIC", L"Stretch:", 0, 8, 152, 48, 8},
    {1111, CUSTEDITWINDOWCLASS, L"", 0, 60, 150, 32, 10},
    {1112, SPINNERWINDOWCLASS, L"", 0, 93, 150, 7, 10},
    {-1, L"BUTTON", L"Standard Deviation", BS_GROUPBOX, 4, 162, 100, 32},
    {-1, L"STATIC", L"Amount:", 0, 8, 172, 48, 8},
    {1144, CUSTEDITWINDOWCLASS, L"", 0, 60, 170, 32, 10},
    {1145, SPINNERWINDOWCLASS, L"", 0, 93, 170, 7, 10},
    {-1, L"STATIC", L"Scale:", 0, 8, 184, 48, 8},
    {1146, CUSTEDITWINDOWCLASS, L"", 0, 60, 182, 32, 10},
    {1147, SPINNERWINDOWCLASS, L"", 0, 93, 182, 7, 10},
    {-1, L"BUTTON", L"Maps", BS_GROUPBOX, 4, 198, 100, 50},
    {-1, L"STATIC", L"Magnitude:", 0, 8, 210, 36, 8},
    {1142, CUSTBUTTONWINDOWCLASS, L"None", 0, 44, 208, 24, 12},
    {1471, CUSTBUTTONWINDOWCLASS, L"", 0, 70, 208, 12, 12},
    {1150, CUSTBUTTONWINDOWCLASS, L"", 0, 84, 208, 16, 12},
    {-1, L"STATIC", L"Phase:", 0, 8, 222, 36, 8},
    {1114, CUSTBUTTONWINDOWCLASS, L"None", 0, 44, 220, 38, 12},
    {1151, CUSTBUTTONWINDOWCLASS, L"", 0, 84, 220, 16, 12},
    {-1, L"STATIC", L"Stretch:", 0, 8, 234, 36, 8},
    {1115, CUSTBUTTONWINDOWCLASS, L"None", 0, 44, 232, 38, 12},
    {1152, CUSTBUTTONWINDOWCLASS, L"", 0, 84, 232, 16, 12},
};

// The tallest rollout of this group: the maps box ends at 198 + 50 = 248, plus 4 gives 252.
inline const Win32::DialogTemplate kCurlingDialog = {139, L"Curling Options", 108, 252, kCurlingControls,
                                                     static_cast<int>(std::size(kCurlingControls))};

// The amount uses 1551 and 1552, the same pair as the random percentage of the width rollout, so
// code shared by both would read a different setting in each. The two buttons under the amount
// have no label of their own and take the whole row, 8 to 82 and 84 to 100. Value rows are 12
// units apart; the button row, 12 high instead of 10, needs a step of 14 to the next one.
inline const Win32::ControlTemplate kNormalizeControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Properties", BS_GROUPBOX, 4, 18, 100, 90},
    {-1, L"STATIC", L"Resolution:", 0, 8, 30, 48, 8},
    {1567, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1568, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Smooth Iter.:", 0, 8, 42, 48, 8},
    {1569, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1570, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {-1, L"STATIC", L"Smooth Radius:", 0, 8, 54, 48, 8},
    {1571, CUSTEDITWINDOWCLASS, L"", 0, 60, 52, 32, 10},
    {1572, SPINNERWINDOWCLASS, L"", 0, 93, 52, 7, 10},
    {-1, L"STATIC", L"Amount:", 0, 8, 66, 48, 8},
    {1551, CUSTEDITWINDOWCLASS, L"", 0, 60, 64, 32, 10},
    {1552, SPINNERWINDOWCLASS, L"", 0, 93, 64, 7, 10},
    {1553, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 78, 74, 12},
    {1554, CUSTBUTTONWINDOWCLASS, L"", 0, 84, 78, 16, 12},
    {-1, L"STATIC", L"Grid Size:", 0, 8, 94, 48, 8},
    {1600, CUSTEDITWINDOWCLASS, L"", 0, 60, 92, 32, 10},
    {1601, SPINNERWINDOWCLASS, L"", 0, 93, 92, 7, 10},
};

// A single box from 18 to 108 sets the height of 112. The dialog ids follow no order in this
// header, so a new one has to be checked against the existing ones.
inline const Win32::DialogTemplate kNormalizeDialog = {518, L"Normalize Strands", 108, 112, kNormalizeControls,
                                                       static_cast<int>(std::size(kNormalizeControls))};

// The group is entered here through an edit with a spinner, 1042 and 1043, and not through the
// wide edit 1493 of the modifier rollouts. Its caption takes 60 units instead of 48, so the edit
// starts at 68 and is only 24 wide; it still ends at 92, which keeps the spinner in the common
// column at 93.
inline const Win32::ControlTemplate kRenderMainOptionsControls[] = {
    {-1, L"STATIC", L"Applies To Group:", 0, 8, 6, 60, 8},
    {1042, CUSTEDITWINDOWCLASS, L"", 0, 68, 4, 24, 10},
    {1043, SPINNERWINDOWCLASS, L"", 0, 93, 4, 7, 10},
    {-1, L"BUTTON", L"Hair Radius", BS_GROUPBOX, 4, 18, 100, 46},
    {-1, L"STATIC", L"Global Radius:", 0, 8, 30, 48, 8},
    {1040, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1041, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Thickness Map:", 0, 8, 42, 60, 8},
    {1039, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 50, 72, 12},
    {1227, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 50, 18, 12},
};

// The radius box ends at 18 + 46 = 64, and 4 more make 68.
inline const Win32::DialogTemplate kRenderMainOptionsDialog = {506, L"Main Options", 108, 68, kRenderMainOptionsControls,
                                                               static_cast<int>(std::size(kRenderMainOptionsControls))};

// There is no group row above the box, so it starts at y 4 instead of 18. The check box 1054 is a
// BS_AUTOCHECKBOX, which flips its own mark on a click; code only has to read the state.
inline const Win32::ControlTemplate kRenderShadowsControls[] = {
    {-1, L"BUTTON", L"Self-Shadowing", BS_GROUPBOX, 4, 4, 100, 36},
    {1054, L"BUTTON", L"Enable", BS_AUTOCHECKBOX, 8, 14, 92, 10},
    {-1, L"STATIC", L"Coefficient:", 0, 8, 28, 48, 8},
    {1061, CUSTEDITWINDOWCLASS, L"", 0, 60, 26, 32, 10},
    {1062, SPINNERWINDOWCLASS, L"", 0, 93, 26, 7, 10},
};

// The box from 4 to 40 plus the lower margin gives 44.
inline const Win32::DialogTemplate kRenderShadowsDialog = {145, L"Volumetric Shadows", 108, 44, kRenderShadowsControls,
                                                           static_cast<int>(std::size(kRenderShadowsControls))};

// Edit 1493 has a spinner here, 1494, and the normal width of 32; in the other rollouts of this
// header that use 1493 it is 50 wide and stands alone. Code that handles 1493 for several rollouts
// can't count on finding 1494 beside it. "Amount:" occurs twice, as 1233 for the cluster and 1237
// for the twist.
inline const Win32::ControlTemplate kGuideClusteringControls[] = {
    {-1, L"BUTTON", L"Target Strands", BS_GROUPBOX, 4, 2, 100, 22},
    {-1, L"STATIC", L"Strand Group:", 0, 8, 12, 48, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 60, 10, 32, 10},
    {1494, SPINNERWINDOWCLASS, L"", 0, 93, 10, 7, 10},
    {-1, L"BUTTON", L"Cluster Control", BS_GROUPBOX, 4, 28, 100, 36},
    {-1, L"STATIC", L"Amount:", 0, 8, 38, 48, 8},
    {1233, CUSTEDITWINDOWCLASS, L"", 0, 60, 36, 32, 10},
    {1234, SPINNERWINDOWCLASS, L"", 0, 93, 36, 7, 10},
    {-1, L"STATIC", L"Cluster Map:", 0, 8, 50, 40, 8},
    {1231, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 48, 32, 12},
    {1232, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 48, 18, 12},
    {-1, L"BUTTON", L"Wisps", BS_GROUPBOX, 4, 68, 100, 60},
    {1245, L"BUTTON", L"Wisp-Based Clusters", BS_AUTOCHECKBOX, 8, 78, 92, 10},
    {-1, L"STATIC", L"Global Size:", 0, 8, 92, 48, 8},
    {1239, CUSTEDITWINDOWCLASS, L"", 0, 60, 90, 32, 10},
    {1240, SPINNERWINDOWCLASS, L"", 0, 93, 90, 7, 10},
    {-1, L"STATIC", L"Offset Chaos:", 0, 8, 104, 48, 8},
    {1241, CUSTEDITWINDOWCLASS, L"", 0, 60, 102, 32, 10},
    {1242, SPINNERWINDOWCLASS, L"", 0, 93, 102, 7, 10},
    {-1, L"STATIC", L"Size Variation Map:", 0, 8, 116, 40, 8},
    {1243, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 114, 32, 12},
    {1244, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 114, 18, 12},
    {-1, L"BUTTON", L"Twisting", BS_GROUPBOX, 4, 132, 100, 36},
    {-1, L"STATIC", L"Amount:", 0, 8, 142, 48, 8},
    {1237, CUSTEDITWINDOWCLASS, L"", 0, 60, 140, 32, 10},
    {1238, SPINNERWINDOWCLASS, L"", 0, 93, 140, 7, 10},
    {-1, L"STATIC", L"Twist Map:", 0, 8, 154, 40, 8},
    {1235, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 152, 32, 12},
    {1236, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 152, 18, 12},
};

// The four boxes end at 24, 64, 128 and 168 with gaps of 4 between them, so the height is 168 + 4
// = 172.
inline const Win32::DialogTemplate kGuideClusteringDialog = {160, L"Strand Clustering", 108, 172, kGuideClusteringControls,
                                                             static_cast<int>(std::size(kGuideClusteringControls))};

// The two buttons split the row evenly, 8 to 52 and 56 to 100, above the list box 1161, which
// starts with no entries in this table. A list box without LBS_NOINTEGRALHEIGHT is shrunk by
// Windows to a whole number of lines, so with the style 0 given here the 42 units are an upper
// limit.
inline const Win32::ControlTemplate kPushAwayControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Options", BS_GROUPBOX, 4, 18, 100, 36},
    {-1, L"STATIC", L"Distance:", 0, 8, 30, 48, 8},
    {1491, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1492, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {1541, L"BUTTON", L"Collide With Distr. Mesh", BS_AUTOCHECKBOX, 8, 40, 92, 10},
    {-1, L"BUTTON", L"External Object Interaction", BS_GROUPBOX, 4, 58, 100, 70},
    {1159, CUSTBUTTONWINDOWCLASS, L"Add Object", 0, 8, 68, 44, 12},
    {1160, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 68, 44, 12},
    {1161, L"LISTBOX", L"", 0, 8, 82, 92, 42},
};

// The lower box ends at 58 + 70 = 128, which leaves the usual 4 units in a height of 132.
inline const Win32::DialogTemplate kPushAwayDialog = {498, L"Push Away from Surface", 108, 132, kPushAwayControls,
                                                      static_cast<int>(std::size(kPushAwayControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
