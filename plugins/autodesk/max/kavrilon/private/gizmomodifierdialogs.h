/*
 * Describes two rollouts as constant tables. A control row gives an id, a window class, a text, a
 * style, then left, top, width and height; the id -1 marks captions and group frames, which are
 * not addressed one by one. A dialog template joins a control array to its dialog id, title, size
 * and row count.
 */
#pragma once
// The rollouts of the gizmo modifiers, in dialog units: "Gravity Settings" (143) and "Strand
// Symmetry Options" (165).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The ids tie rows to the gravity modifier's block description and dialog procedure: 1156 and 1157
// edit the force, 1163 picks the map, 1544 the channel, and 1493 holds the group pattern.
inline const Win32::ControlTemplate kGravityControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Gravity Vector", BS_GROUPBOX, 4, 18, 100, 26},
    {-1, L"STATIC", L"Force:", 0, 8, 30, 48, 8},
    {1156, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1157, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"BUTTON", L"Strand Deformation", BS_GROUPBOX, 4, 48, 100, 26},
    {-1, L"STATIC", L"Force Map:", 0, 8, 60, 40, 8},
    {1163, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 58, 32, 12},
    {1544, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 58, 18, 12},
};

// The last frame ends at 48 + 26 = 74, so a height of 80 leaves 6 units below it.
inline const Win32::DialogTemplate kGravityDialog = {143, L"Gravity Settings", 108, 80, kGravityControls,
                                                     static_cast<int>(std::size(kGravityControls))};

// X, Y and Z are automatic radio buttons, while Flip is a check box and toggles on its own.
inline const Win32::ControlTemplate kSymmetryControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Symmetry Axis", BS_GROUPBOX, 4, 18, 100, 26},
    {1850, L"BUTTON", L"X", BS_AUTORADIOBUTTON, 8, 30, 18, 10},
    {1851, L"BUTTON", L"Y", BS_AUTORADIOBUTTON, 28, 30, 18, 10},
    {1852, L"BUTTON", L"Z", BS_AUTORADIOBUTTON, 48, 30, 18, 10},
    {1856, L"BUTTON", L"Flip", BS_AUTOCHECKBOX, 72, 30, 28, 10},
    {-1, L"BUTTON", L"Ignore Settings", BS_GROUPBOX, 4, 48, 100, 38},
    {1853, L"BUTTON", L"Use Ignore Distance", BS_AUTOCHECKBOX, 8, 58, 92, 10},
    {-1, L"STATIC", L"Distance:", 0, 8, 72, 48, 8},
    {1854, CUSTEDITWINDOWCLASS, L"", 0, 60, 70, 32, 10},
    {1855, SPINNERWINDOWCLASS, L"", 0, 93, 70, 7, 10},
    {-1, L"BUTTON", L"General Settings", BS_GROUPBOX, 4, 90, 100, 26},
    {1849, L"BUTTON", L"Ground Mirrored Strands", BS_AUTOCHECKBOX, 8, 102, 92, 10},
};

// The last frame ends at 90 + 26 = 116, again 6 units short of the height.
inline const Win32::DialogTemplate kSymmetryDialog = {165, L"Strand Symmetry Options", 108, 122, kSymmetryControls,
                                                      static_cast<int>(std::size(kSymmetryControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
