/*
 * Lays out the rollout as plain data: a table of controls and the dialog record that points to it.
 * The numeric ids are the link to the behaviour, because the oscillator's parameter block names
 * the same numbers when it binds edits, spinners and map buttons to parameters.
 */
#pragma once
// The oscillator's rollout (516), 108 by 378 dialog units: the scaled properties with their map
// and channel buttons, the simulation settings and the forces.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Each row holds id, window class, text, style, then x, y, width and height in dialog units.
// Labels and group boxes carry -1 because nothing addresses them by id. An id changed here must
// also change in the parameter block: 1551 and 1552, for example, are the edit and spinner of the
// amount. The property rows are 16 units apart, and the Forces box starts at 150 and is 224 high,
// so it ends at 374 and leaves a margin of 4 in the dialog's 378.
inline const Win32::ControlTemplate kOscillatorControls[] = {
    {-1, L"BUTTON", L"Properties", BS_GROUPBOX, 4, 4, 100, 96},
    {-1, L"STATIC", L"Group:", 0, 8, 16, 30, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 40, 14, 60, 10},
    {-1, L"STATIC", L"Amount:", 0, 8, 32, 30, 8},
    {1551, CUSTEDITWINDOWCLASS, L"", 0, 40, 30, 28, 10},
    {1552, SPINNERWINDOWCLASS, L"", 0, 69, 30, 7, 10},
    {1553, CUSTBUTTONWINDOWCLASS, L"", 0, 78, 30, 12, 10},
    {1554, CUSTBUTTONWINDOWCLASS, L"", 0, 91, 30, 10, 10},
    {-1, L"STATIC", L"Damping:", 0, 8, 48, 30, 8},
    {1555, CUSTEDITWINDOWCLASS, L"", 0, 40, 46, 28, 10},
    {1556, SPINNERWINDOWCLASS, L"", 0, 69, 46, 7, 10},
    {1557, CUSTBUTTONWINDOWCLASS, L"", 0, 78, 46, 12, 10},
    {1558, CUSTBUTTONWINDOWCLASS, L"", 0, 91, 46, 10, 10},
    {-1, L"STATIC", L"Stiffness:", 0, 8, 64, 30, 8},
    {1559, CUSTEDITWINDOWCLASS, L"", 0, 40, 62, 28, 10},
    {1560, SPINNERWINDOWCLASS, L"", 0, 69, 62, 7, 10},
    {1561, CUSTBUTTONWINDOWCLASS, L"", 0, 78, 62, 12, 10},
    {1562, CUSTBUTTONWINDOWCLASS, L"", 0, 91, 62, 10, 10},
    {-1, L"STATIC", L"Inertia:", 0, 8, 80, 30, 8},
    {1563, CUSTEDITWINDOWCLASS, L"", 0, 40, 78, 28, 10},
    {1564, SPINNERWINDOWCLASS, L"", 0, 69, 78, 7, 10},
    {1565, CUSTBUTTONWINDOWCLASS, L"", 0, 78, 78, 12, 10},
    {1566, CUSTBUTTONWINDOWCLASS, L"", 0, 91, 78, 10, 10},
    {-1, L"BUTTON", L"Simulation", BS_GROUPBOX, 4, 104, 100, 42},
    {-1, L"STATIC", L"Num. Iterations:", 0, 8, 116, 54, 8},
    {1569, CUSTEDITWINDOWCLASS, L"", 0, 64, 114, 28, 10},
    {1570, SPINNERWINDOWCLASS, L"", 0, 93, 114, 7, 10},
    {-1, L"STATIC", L"Time Scale:", 0, 8, 132, 54, 8},
    {1361, CUSTEDITWINDOWCLASS, L"", 0, 64, 130, 28, 10},
    {1362, SPINNERWINDOWCLASS, L"", 0, 93, 130, 7, 10},
    {-1, L"BUTTON", L"Forces", BS_GROUPBOX, 4, 150, 100, 224},
    {-1, L"STATIC", L"Gravity (XYZ):", 0, 8, 162, 90, 8},
    {1573, CUSTEDITWINDOWCLASS, L"", 0, 8, 174, 22, 10},
    {1574, SPINNERWINDOWCLASS, L"", 0, 31, 174, 7, 10},
    {1577, CUSTEDITWINDOWCLASS, L"", 0, 40, 174, 22, 10},
    {1578, SPINNERWINDOWCLASS, L"", 0, 63, 174, 7, 10},
    {1579, CUSTEDITWINDOWCLASS, L"", 0, 72, 174, 22, 10},
    {1580, SPINNERWINDOWCLASS, L"", 0, 95, 174, 7, 10},
    {-1, L"STATIC", L"External Forces:", 0, 8, 192, 90, 8},
    {1639, L"LISTBOX", L"", 0, 8, 204, 92, 120},
    {1640, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 328, 44, 14},
    {1641, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 328, 44, 14},
    {1642, L"BUTTON", L"Add Multiple...", BS_PUSHBUTTON, 8, 346, 92, 14},
};

// The count is taken from the array, so a row added above is included without another edit; the
// array has to be defined first for its size to be known.
inline const Win32::DialogTemplate kOscillatorDialog = {516, L"Oscillator", 108, 378, kOscillatorControls,
                                                        static_cast<int>(std::size(kOscillatorControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
