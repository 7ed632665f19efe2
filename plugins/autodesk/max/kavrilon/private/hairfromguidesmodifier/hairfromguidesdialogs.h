/*
 * Describes four rollouts purely as constant data: each control table lists its rows as id, window
 * class, caption, style, then x, y, width and height, and each dialog record ties one table to a
 * resource number, a title and a size. The tables come first because the dialog records at the end
 * refer to them and take their row counts from them. Nothing here handles messages. Code that
 * drives a rollout reaches a control by its id, so an id must stay the same when a row is moved.
 */
#pragma once
// The rollouts of Hair from Guides besides the shared "Root Distribution" (dialog 101): additional
// root data (163), dense hair settings (112), parting settings (142) and isolation (527), in
// dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Frames and captions that no code needs to address carry the id -1. The six check boxes sit 12
// units apart, from y 14 to y 74, and the last ends at 84, inside the frame that ends at 90.
inline const Win32::ControlTemplate kAdditionalRootDataControls[] = {
    {-1, L"BUTTON", L"Root Data", BS_GROUPBOX, 4, 4, 100, 86},
    {1010, L"BUTTON", L"Use Per-Root Topology", BS_AUTOCHECKBOX, 8, 14, 90, 10},
    {1011, L"BUTTON", L"Use Strand Transforms", BS_AUTOCHECKBOX, 8, 26, 90, 10},
    {1012, L"BUTTON", L"Keep Surf. Dependency", BS_AUTOCHECKBOX, 8, 38, 90, 10},
    {1013, L"BUTTON", L"Keep Guide Dependency", BS_AUTOCHECKBOX, 8, 50, 90, 10},
    {1014, L"BUTTON", L"Keep Per-Strand Data", BS_AUTOCHECKBOX, 8, 62, 90, 10},
    {1015, L"BUTTON", L"Keep Per-Vertex Data", BS_AUTOCHECKBOX, 8, 74, 90, 10},
};

// A number field is a pair of rows: the edit box, then its spinner with the next id, as in 1839
// and 1840. The edit box spans x 60 to 92 and the spinner x 93 to 100, so the two look like one
// control. "Percentage:" has an id of its own, unlike the other captions. Positions are absolute,
// so a row added in the middle means moving every row below it and raising the dialog height.
inline const Win32::ControlTemplate kDenseHairControls[] = {
    {-1, L"BUTTON", L"Counts", BS_GROUPBOX, 4, 4, 100, 54},
    {1838, L"BUTTON", L"View Count from Render", BS_AUTOCHECKBOX, 8, 14, 90, 10},
    {1841, L"STATIC", L"Percentage:", 0, 8, 28, 50, 8},
    {1839, CUSTEDITWINDOWCLASS, L"", 0, 60, 26, 32, 10},
    {1840, SPINNERWINDOWCLASS, L"", 0, 93, 26, 7, 10},
    {-1, L"STATIC", L"Render Count:", 0, 8, 42, 50, 8},
    {1020, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1021, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {1022, L"BUTTON", L"Instanced Strands", BS_AUTOCHECKBOX, 8, 62, 90, 10},
    {-1, L"BUTTON", L"Interpolation", BS_GROUPBOX, 4, 76, 100, 150},
    {1041, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 86, 92, 20},
    {1026, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 108, 92, 20},
    {1005, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 130, 92, 20},
    {1045, L"BUTTON", L"Through nearest", BS_AUTOCHECKBOX, 8, 154, 90, 10},
    {-1, L"STATIC", L"Radius:", 0, 8, 168, 50, 8},
    {1046, CUSTEDITWINDOWCLASS, L"", 0, 60, 166, 32, 10},
    {1047, SPINNERWINDOWCLASS, L"", 0, 93, 166, 7, 10},
    {1030, L"BUTTON", L"Use UV Coords", BS_AUTOCHECKBOX, 8, 180, 90, 10},
    {1040, L"BUTTON", L"Interpolate Length", BS_AUTOCHECKBOX, 8, 192, 90, 10},
    {-1, L"STATIC", L"Guide Weights:", 0, 8, 206, 60, 8},
    {1228, CUSTBUTTONWINDOWCLASS, L"", 0, 70, 204, 30, 12},
    {-1, L"BUTTON", L"Distribution", BS_GROUPBOX, 4, 230, 100, 38},
    {1023, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 240, 56, 12},
    {1227, CUSTBUTTONWINDOWCLASS, L"", 0, 66, 240, 12, 12},
    {1468, CUSTBUTTONWINDOWCLASS, L"Invert", 0, 80, 240, 20, 12},
    {-1, L"BUTTON", L"Guide Proximity", BS_GROUPBOX, 4, 272, 100, 50},
    {1024, L"BUTTON", L"Guide Proximity", BS_AUTOCHECKBOX, 8, 282, 90, 10},
    {-1, L"STATIC", L"Distance:", 0, 8, 296, 50, 8},
    {1028, CUSTEDITWINDOWCLASS, L"", 0, 60, 294, 32, 10},
    {1029, SPINNERWINDOWCLASS, L"", 0, 93, 294, 7, 10},
    {1034, L"BUTTON", L"Use Guide Faces", BS_AUTOCHECKBOX, 8, 308, 90, 10},
    {-1, L"STATIC", L"Iterations:", 0, 8, 326, 50, 8},
    {1035, CUSTEDITWINDOWCLASS, L"", 0, 60, 324, 32, 10},
    {1036, SPINNERWINDOWCLASS, L"", 0, 93, 324, 7, 10},
    {-1, L"BUTTON", L"Parting", BS_GROUPBOX, 4, 340, 100, 76},
    {1031, L"BUTTON", L"Auto-Part Hair", BS_AUTOCHECKBOX, 8, 350, 90, 10},
    {-1, L"STATIC", L"Angle Threshold:", 0, 8, 364, 50, 8},
    {1032, CUSTEDITWINDOWCLASS, L"", 0, 60, 362, 32, 10},
    {1033, SPINNERWINDOWCLASS, L"", 0, 93, 362, 7, 10},
    {-1, L"STATIC", L"Dist. Threshold:", 0, 8, 378, 50, 8},
    {1037, CUSTEDITWINDOWCLASS, L"", 0, 60, 376, 32, 10},
    {1038, SPINNERWINDOWCLASS, L"", 0, 93, 376, 7, 10},
    {1039, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 392, 56, 12},
    {1226, CUSTBUTTONWINDOWCLASS, L"", 0, 66, 392, 34, 12},
    {-1, L"BUTTON", L"Export", BS_GROUPBOX, 4, 420, 100, 26},
    {1042, L"BUTTON", L"Hair", BS_AUTORADIOBUTTON, 8, 430, 40, 10},
    {1043, L"BUTTON", L"Guides", BS_AUTORADIOBUTTON, 52, 430, 40, 10},
};

// The two buttons share one line: the first ends at x 52, the second starts at 56 and ends at 100,
// which leaves 4 units to the frame's right edge.
inline const Win32::ControlTemplate kPartingSettingsControls[] = {
    {-1, L"BUTTON", L"Partings", BS_GROUPBOX, 4, 4, 100, 28},
    {1151, CUSTBUTTONWINDOWCLASS, L"Create", 0, 8, 14, 44, 12},
    {1107, CUSTBUTTONWINDOWCLASS, L"Delete", 0, 56, 14, 44, 12},
};

// The captions here are longer, so the edit boxes start at x 68 and are 24 wide instead of 32.
// They still end at 92, which keeps the spinners at x 93 as in the dense hair rollout.
inline const Win32::ControlTemplate kIsolateHairControls[] = {
    {-1, L"BUTTON", L"Isolation", BS_GROUPBOX, 4, 4, 100, 56},
    {-1, L"STATIC", L"Isolated Visibility:", 0, 8, 16, 60, 8},
    {1645, CUSTEDITWINDOWCLASS, L"", 0, 68, 14, 24, 10},
    {1646, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Culled Visibility:", 0, 8, 30, 60, 8},
    {1647, CUSTEDITWINDOWCLASS, L"", 0, 68, 28, 24, 10},
    {1648, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {1644, CUSTBUTTONWINDOWCLASS, L"Unhide All", 0, 8, 44, 92, 12},
};

// The row count is taken from the table itself, so a control added there is picked up without a
// second edit. The height is the frame's bottom edge plus a margin: 4 + 86 + 4 = 94.
inline const Win32::DialogTemplate kAdditionalRootDataDialog = {163, L"Additional Root Data", 108, 94,
                                                                kAdditionalRootDataControls,
                                                                static_cast<int>(std::size(kAdditionalRootDataControls))};
// The height has to follow the last frame: "Export" starts at 420 and is 26 high, so it ends at
// 446, and a margin of 4 gives 450. Rows placed lower than that would be cut off.
inline const Win32::DialogTemplate kDenseHairDialog = {112, L"Dense Hair Settings", 108, 450, kDenseHairControls,
                                                       static_cast<int>(std::size(kDenseHairControls))};
// Height 36 is the single frame's 4 + 28 with 4 units below it.
inline const Win32::DialogTemplate kPartingSettingsDialog = {142, L"Parting Settings", 108, 36, kPartingSettingsControls,
                                                             static_cast<int>(std::size(kPartingSettingsControls))};
// The frame ends at 60, so this rollout keeps a margin of 2 units below it.
inline const Win32::DialogTemplate kIsolateHairDialog = {527, L"Isolate Hair Settings", 108, 62, kIsolateHairControls,
                                                         static_cast<int>(std::size(kIsolateHairControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
