/*
 * Describes the rollouts of the guides classes as constant tables, one row to a control: id,
 * window class, text, style, then left, top, width and height. A dialog template names its table
 * and takes the row count from it. The dialog ids 172, 101 and 108 tie these layouts to parameter
 * maps, while the control ids tie rows to block parameters and to the dialog procedures. A control
 * id has meaning only inside its own dialog: 1498 is the UV channel spinner in 101 and the guide
 * length spinner in 108.
 */
#pragma once
// The two rollouts of the guides-from-surface classes: "Root Distribution" (dialog 101) and
// "Guide Generation" (dialog 108), in dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The ids must match those used by the parameter descriptions and the dialog procedures, or a
// control loses its parameter. Labels and group boxes that are not looked up carry -1. A number
// takes two rows, an edit box and its spinner: the box starts at 60 and is 32 wide, so it ends at
// 92, and the spinner fills 93 to 100. Positions are absolute, so a row inserted in the middle
// means moving the rows below it and stretching its group box.
inline const Win32::ControlTemplate kRootDistributionControls[] = {
    {1002, CUSTTOOLBARWINDOWCLASS, L"", 0, 4, 4, 100, 28},
    {1004, CUSTTOOLBARWINDOWCLASS, L"", 0, 4, 34, 100, 28},
    {1006, CUSTTOOLBARWINDOWCLASS, L"", 0, 4, 64, 100, 28},
    {-1, L"STATIC", L"UV Channel:", 0, 8, 96, 50, 8},
    {1492, CUSTEDITWINDOWCLASS, L"", 0, 60, 94, 32, 10},
    {1498, SPINNERWINDOWCLASS, L"", 0, 93, 94, 7, 10},
    {-1, L"BUTTON", L"Distribution Parameters", BS_GROUPBOX, 4, 108, 100, 92},
    {1027, L"STATIC", L"Root Count:", 0, 8, 120, 50, 8},
    {1490, CUSTEDITWINDOWCLASS, L"", 0, 60, 118, 32, 10},
    {1496, SPINNERWINDOWCLASS, L"", 0, 93, 118, 7, 10},
    {1000, L"BUTTON", L"Use Material ID", BS_AUTOCHECKBOX, 8, 132, 90, 10},
    {-1, L"STATIC", L"Material ID:", 0, 8, 146, 50, 8},
    {1491, CUSTEDITWINDOWCLASS, L"", 0, 60, 144, 32, 10},
    {1497, SPINNERWINDOWCLASS, L"", 0, 93, 144, 7, 10},
    {1001, L"BUTTON", L"Use Sub-Selection", BS_AUTOCHECKBOX, 8, 158, 90, 10},
    {-1, L"STATIC", L"Uniform Rand.:", 0, 8, 172, 50, 8},
    {1494, CUSTEDITWINDOWCLASS, L"", 0, 60, 170, 32, 10},
    {1500, SPINNERWINDOWCLASS, L"", 0, 93, 170, 7, 10},
    {-1, L"STATIC", L"Seed:", 0, 8, 186, 50, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 60, 184, 32, 10},
    {1499, SPINNERWINDOWCLASS, L"", 0, 93, 184, 7, 10},
    {-1, L"BUTTON", L"Root Orientation", BS_GROUPBOX, 4, 204, 100, 34},
    {1003, L"BUTTON", L"Topology-Based", BS_AUTOCHECKBOX, 8, 214, 90, 10},
    {1007, L"BUTTON", L"Global Seg. Orient.", BS_AUTOCHECKBOX, 8, 226, 90, 10},
    {-1, L"BUTTON", L"Surface Displacement", BS_GROUPBOX, 4, 242, 100, 62},
    {1844, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 252, 70, 12},
    {1467, CUSTBUTTONWINDOWCLASS, L"Invert", 0, 80, 252, 20, 12},
    {-1, L"STATIC", L"Offset:", 0, 8, 270, 50, 8},
    {1845, CUSTEDITWINDOWCLASS, L"", 0, 60, 268, 32, 10},
    {1846, SPINNERWINDOWCLASS, L"", 0, 93, 268, 7, 10},
    {-1, L"STATIC", L"Min. Value:", 0, 8, 286, 50, 8},
    {1847, CUSTEDITWINDOWCLASS, L"", 0, 60, 284, 32, 10},
    {1848, SPINNERWINDOWCLASS, L"", 0, 93, 284, 7, 10},
    {-1, L"BUTTON", L"Root Caching", BS_GROUPBOX, 4, 308, 100, 60},
    {1420, CUSTBUTTONWINDOWCLASS, L"Remember Roots", 0, 8, 318, 92, 12},
    {1682, CUSTEDITWINDOWCLASS, L"", 0, 8, 334, 60, 10},
    {1363, CUSTBUTTONWINDOWCLASS, L"Browse...", 0, 70, 334, 30, 10},
    {1005, CUSTBUTTONWINDOWCLASS, L"Detach Roots", 0, 8, 350, 92, 12},
};

// Several ids repeat those of the root dialog with another meaning: 1493 and 1499 are the
// randomness here and the seed there, and 1003 is an edit box here and a check box there. A
// message handler must know which dialog it serves before it acts on an id.
inline const Win32::ControlTemplate kGuideGenerationControls[] = {
    {-1, L"BUTTON", L"Sparse Distribution Settings", BS_GROUPBOX, 4, 4, 100, 44},
    {-1, L"STATIC", L"Distribution Map:", 0, 8, 14, 70, 8},
    {1164, CUSTBUTTONWINDOWCLASS, L"Dist Obj", 0, 8, 26, 56, 12},
    {1375, CUSTBUTTONWINDOWCLASS, L"", 0, 66, 26, 12, 12},
    {1469, CUSTBUTTONWINDOWCLASS, L"Invert", 0, 80, 26, 20, 12},
    {-1, L"BUTTON", L"Guide Parameters", BS_GROUPBOX, 4, 52, 100, 52},
    {-1, L"STATIC", L"Guide Length:", 0, 8, 62, 50, 8},
    {1492, CUSTEDITWINDOWCLASS, L"", 0, 60, 60, 32, 10},
    {1498, SPINNERWINDOWCLASS, L"", 0, 93, 60, 7, 10},
    {-1, L"STATIC", L"Randomness:", 0, 8, 76, 50, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 60, 74, 32, 10},
    {1499, SPINNERWINDOWCLASS, L"", 0, 93, 74, 7, 10},
    {-1, L"STATIC", L"Num Points:", 0, 8, 90, 50, 8},
    {1003, CUSTEDITWINDOWCLASS, L"", 0, 60, 88, 32, 10},
    {1500, SPINNERWINDOWCLASS, L"", 0, 93, 88, 7, 10},
    {-1, L"BUTTON", L"Legacy Support", BS_GROUPBOX, 4, 108, 100, 26},
    {1603, L"BUTTON", L"Force Seq. Strand Ids", BS_AUTOCHECKBOX, 8, 118, 90, 10},
    {1153, CUSTBUTTONWINDOWCLASS, L"", 0, 88, 136, 16, 12},
};

// The guides-from-mesh object's surface rollout.
inline const Win32::ControlTemplate kSurfaceOptionsControls[] = {
    {-1, L"BUTTON", L"Settings", BS_GROUPBOX, 4, 4, 100, 44},
    {-1, L"STATIC", L"Distribution Surface:", 0, 8, 14, 90, 8},
    {1277, CUSTBUTTONWINDOWCLASS, L"Dist obj", 0, 8, 24, 92, 12},
    {-1, L"STATIC", L"Convert Time:", 0, 8, 38, 50, 8},
    {1494, CUSTEDITWINDOWCLASS, L"", 0, 60, 36, 32, 10},
    {1501, SPINNERWINDOWCLASS, L"", 0, 93, 36, 7, 10},
};

// std::size needs the array itself, so the table has to be declared in full above; a row added
// there is counted without another edit. The width of 108 leaves a margin of 4 on both sides of
// the 100-wide group boxes.
inline const Win32::DialogTemplate kSurfaceOptionsDialog = {172, L"Surface Options", 108, 52, kSurfaceOptionsControls,
                                                            static_cast<int>(std::size(kSurfaceOptionsControls))};
inline const Win32::DialogTemplate kRootDistributionDialog = {101, L"Root Distribution", 108, 426, kRootDistributionControls,
                                                              static_cast<int>(std::size(kRootDistributionControls))};
inline const Win32::DialogTemplate kGuideGenerationDialog = {108, L"Guide Generation", 108, 150, kGuideGenerationControls,
                                                             static_cast<int>(std::size(kGuideGenerationControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
