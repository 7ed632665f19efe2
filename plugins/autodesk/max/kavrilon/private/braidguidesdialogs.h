#pragma once
// The two rollouts of Braid Guides, in dialog units: "Braid Guides" (dialog 523, the braid's
// preset and values) and "Braid Curves" (dialog 524, the scale and phase curves with their
// "Float" buttons).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kBraidOptionsControls[] = {
    {-1, L"BUTTON", L"Braid Options", BS_GROUPBOX, 4, 4, 100, 106},
    {-1, L"STATIC", L"Preset:", 0, 8, 16, 40, 8},
    {1619, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 48, 14, 52, 60},
    {-1, L"STATIC", L"Point Count:", 0, 8, 32, 50, 8},
    {1495, CUSTEDITWINDOWCLASS, L"", 0, 60, 30, 32, 10},
    {1496, SPINNERWINDOWCLASS, L"", 0, 93, 30, 7, 10},
    {-1, L"STATIC", L"Length:", 0, 8, 46, 50, 8},
    {1497, CUSTEDITWINDOWCLASS, L"", 0, 60, 44, 32, 10},
    {1498, SPINNERWINDOWCLASS, L"", 0, 93, 44, 7, 10},
    {-1, L"STATIC", L"Frequency:", 0, 8, 60, 50, 8},
    {1620, CUSTEDITWINDOWCLASS, L"", 0, 60, 58, 32, 10},
    {1621, SPINNERWINDOWCLASS, L"", 0, 93, 58, 7, 10},
    {-1, L"STATIC", L"Scale:", 0, 8, 74, 50, 8},
    {1622, CUSTEDITWINDOWCLASS, L"", 0, 60, 72, 32, 10},
    {1623, SPINNERWINDOWCLASS, L"", 0, 93, 72, 7, 10},
    {-1, L"STATIC", L"Vertical Scale:", 0, 8, 88, 50, 8},
    {1624, CUSTEDITWINDOWCLASS, L"", 0, 60, 86, 32, 10},
    {1625, SPINNERWINDOWCLASS, L"", 0, 93, 86, 7, 10},
    {-1, L"STATIC", L"Phase:", 0, 8, 102, 50, 8},
    {1626, CUSTEDITWINDOWCLASS, L"", 0, 60, 100, 32, 10},
    {1627, SPINNERWINDOWCLASS, L"", 0, 93, 100, 7, 10},
};

inline const Win32::ControlTemplate kBraidCurvesControls[] = {
    {-1, L"BUTTON", L"Braid Curves", BS_GROUPBOX, 2, 4, 104, 136},
    {-1, L"STATIC", L"Scale:", 0, 5, 16, 40, 8},
    {1421, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 26, 98, 13},
    {1623, L"KavrCombDiagram", L"", 0, 5, 39, 98, 30},
    {-1, L"STATIC", L"Phase:", 0, 5, 74, 40, 8},
    {1624, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 84, 98, 13},
    {1625, L"KavrCombDiagram", L"", 0, 5, 97, 98, 30},
};

inline const Win32::DialogTemplate kBraidOptionsDialog = {523, L"Braid Guides", 108, 114, kBraidOptionsControls,
                                                          static_cast<int>(std::size(kBraidOptionsControls))};
inline const Win32::DialogTemplate kBraidCurvesDialog = {524, L"Braid Curves", 108, 144, kBraidCurvesControls,
                                                         static_cast<int>(std::size(kBraidCurvesControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
