/*
 * Lays out two rollouts as constant tables: an array of controls for each, and a dialog template
 * that points to its array and carries the size. Control IDs are the link to the parameter blocks,
 * so an ID changed here must change there too.
 */
#pragma once
// The rollouts of the guides-from-shape object (499) and modifier (102), in dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Each row gives ID, window class, text, style, then x, y, width and height. Rows with -1 are
// labels and frames that no parameter binds to. The edit field ends at 60 + 32 = 92 and its
// spinner starts at 93.
inline const Win32::ControlTemplate kShapeObjectControls[] = {
    {-1, L"BUTTON", L"Options", BS_GROUPBOX, 4, 4, 100, 34},
    {-1, L"STATIC", L"Pts. per Strand:", 0, 8, 14, 50, 8},
    {1495, CUSTEDITWINDOWCLASS, L"", 0, 60, 12, 32, 10},
    {1496, SPINNERWINDOWCLASS, L"", 0, 93, 12, 7, 10},
    {1488, L"BUTTON", L"Normalized Coordinates", BS_AUTOCHECKBOX, 8, 26, 90, 10},
    {-1, L"BUTTON", L"Shapes", BS_GROUPBOX, 4, 42, 100, 90},
    {1497, CUSTBUTTONWINDOWCLASS, L"Add Object", 0, 8, 52, 44, 12},
    {1498, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 52, 44, 12},
    {1499, L"LISTBOX", L"", 0, 8, 68, 92, 60},
};

// IDs 1004, 1005 and 1488 are the ones the modifier's parameter block binds to its point count and
// checkbox.
inline const Win32::ControlTemplate kShapeModifierControls[] = {
    {-1, L"BUTTON", L"Guide Parameters", BS_GROUPBOX, 4, 4, 100, 34},
    {-1, L"STATIC", L"Num Points:", 0, 8, 14, 50, 8},
    {1004, CUSTEDITWINDOWCLASS, L"", 0, 60, 12, 32, 10},
    {1005, SPINNERWINDOWCLASS, L"", 0, 93, 12, 7, 10},
    {1488, L"BUTTON", L"Normalized coordinates", BS_AUTOCHECKBOX, 8, 26, 90, 10},
};

// The height of 136 leaves 4 units below the lower frame, which ends at 42 + 90 = 132. The count
// is taken from the array, so added rows are picked up by themselves.
inline const Win32::DialogTemplate kShapeObjectDialog = {499, L"Guides from Shape Object", 108, 136, kShapeObjectControls,
                                                         static_cast<int>(std::size(kShapeObjectControls))};
inline const Win32::DialogTemplate kShapeModifierDialog = {102, L"Guide Generation", 108, 42, kShapeModifierControls,
                                                           static_cast<int>(std::size(kShapeModifierControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
