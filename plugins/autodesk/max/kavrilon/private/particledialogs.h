/*
 * Static layout tables for two rollouts, each control given by id, window class, text, style,
 * position and size. The guides dialog holds the hair parameter group alone, while the hair dialog
 * puts an object list above it and an Update button below. Both use the same ids for the shared
 * edit boxes and spinners.
 */
#pragma once
// The rollouts of the particle-path classes: "Hair from Particles Options" (dialog 501) and
// "Guides From Particles Main" (dialog 502), in dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The group box spans 4 to 68 vertically, so the dialog height of 72 leaves a margin of 4. Id -1
// marks frames and labels that no code needs to address. Rows are 12 units apart, with edit boxes
// 2 units above their labels.
inline const Win32::ControlTemplate kParticleHairParameterControls[] = {
    {-1, L"BUTTON", L"Hair Parameters", BS_GROUPBOX, 4, 4, 100, 64},
    {-1, L"STATIC", L"Hair Count %:", 0, 8, 16, 50, 8},
    {1442, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1443, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Pts Per Strand:", 0, 8, 28, 50, 8},
    {1445, CUSTEDITWINDOWCLASS, L"", 0, 60, 26, 32, 10},
    {1446, SPINNERWINDOWCLASS, L"", 0, 93, 26, 7, 10},
    {-1, L"STATIC", L"StartTime:", 0, 8, 40, 50, 8},
    {1449, CUSTEDITWINDOWCLASS, L"", 0, 60, 38, 32, 10},
    {1450, SPINNERWINDOWCLASS, L"", 0, 93, 38, 7, 10},
    {-1, L"STATIC", L"End Time:", 0, 8, 52, 50, 8},
    {1451, CUSTEDITWINDOWCLASS, L"", 0, 60, 50, 32, 10},
    {1452, SPINNERWINDOWCLASS, L"", 0, 93, 50, 7, 10},
};

// The hair parameter rows repeat the table above shifted down by 96: the Hair Count label moves
// from 16 to 112. A row changed in one table must be changed in the other to keep them alike. The
// group is 16 units taller to make room for the Update button.
inline const Win32::ControlTemplate kHairFromParticlesControls[] = {
    {-1, L"BUTTON", L"Hair Particles Objects", BS_GROUPBOX, 4, 4, 100, 92},
    {1437, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 14, 44, 12},
    {1438, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 14, 44, 12},
    {1439, L"LISTBOX", L"", 0, 8, 28, 92, 50},
    {1440, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 8, 80, 92, 12},
    {-1, L"BUTTON", L"Hair Parameters", BS_GROUPBOX, 4, 100, 100, 80},
    {-1, L"STATIC", L"Hair Count %:", 0, 8, 112, 50, 8},
    {1442, CUSTEDITWINDOWCLASS, L"", 0, 60, 110, 32, 10},
    {1443, SPINNERWINDOWCLASS, L"", 0, 93, 110, 7, 10},
    {-1, L"STATIC", L"Pts Per Strand:", 0, 8, 124, 50, 8},
    {1445, CUSTEDITWINDOWCLASS, L"", 0, 60, 122, 32, 10},
    {1446, SPINNERWINDOWCLASS, L"", 0, 93, 122, 7, 10},
    {-1, L"STATIC", L"StartTime:", 0, 8, 136, 50, 8},
    {1449, CUSTEDITWINDOWCLASS, L"", 0, 60, 134, 32, 10},
    {1450, SPINNERWINDOWCLASS, L"", 0, 93, 134, 7, 10},
    {-1, L"STATIC", L"End Time:", 0, 8, 148, 50, 8},
    {1451, CUSTEDITWINDOWCLASS, L"", 0, 60, 146, 32, 10},
    {1452, SPINNERWINDOWCLASS, L"", 0, 93, 146, 7, 10},
    {1441, CUSTBUTTONWINDOWCLASS, L"Update", 0, 8, 162, 92, 12},
};

// The count comes from std::size, so adding a row to the table needs no second edit, but a taller
// layout still needs a new height here.
inline const Win32::DialogTemplate kGuidesFromParticlesDialog = {
    502, L"Guides From Particles Main", 108, 72, kParticleHairParameterControls,
    static_cast<int>(std::size(kParticleHairParameterControls))};
inline const Win32::DialogTemplate kHairFromParticlesDialog = {501, L"Hair from Particles Options", 108, 184,
                                                               kHairFromParticlesControls,
                                                               static_cast<int>(std::size(kHairFromParticlesControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
