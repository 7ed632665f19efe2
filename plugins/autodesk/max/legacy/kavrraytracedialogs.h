#pragma once
// The fast ray-trace effect's own rollouts, in dialog units: "Binary Space Partitioning Settings"
// (dialog 114) and "Raytracing Options" (115); it shares 113 and 116 with the draw-hair effect.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kRayTraceTreeControls[] = {
    {-1, L"BUTTON", L"BSP Tree Settings", BS_GROUPBOX, 4, 4, 100, 96},
    {-1, L"STATIC", L"Leaf Segments:", 0, 8, 16, 50, 8},
    {1044, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1045, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Leaf Size:", 0, 8, 30, 50, 8},
    {1026, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1027, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Max. Depth:", 0, 8, 44, 50, 8},
    {1028, CUSTEDITWINDOWCLASS, L"", 0, 60, 42, 32, 10},
    {1029, SPINNERWINDOWCLASS, L"", 0, 93, 42, 7, 10},
    {-1, L"STATIC", L"Alloc. Nodes:", 0, 8, 58, 50, 8},
    {1030, CUSTEDITWINDOWCLASS, L"", 0, 60, 56, 32, 10},
    {1031, SPINNERWINDOWCLASS, L"", 0, 93, 56, 7, 10},
    {1042, L"BUTTON", L"Round Segment Corners", BS_AUTOCHECKBOX, 8, 72, 90, 10},
    {1043, L"BUTTON", L"Hair Radius Hit Testing", BS_AUTOCHECKBOX, 8, 84, 90, 10},
};

inline const Win32::ControlTemplate kRayTraceOptionsControls[] = {
    {-1, L"BUTTON", L"Atmospheric Options", BS_GROUPBOX, 4, 4, 100, 48},
    {1046, L"BUTTON", L"Use Clipping Planes", BS_AUTOCHECKBOX, 8, 16, 90, 10},
    {1047, L"BUTTON", L"Per-Pixel Sampling", BS_AUTOCHECKBOX, 8, 28, 90, 10},
    {1053, L"BUTTON", L"Receive Shadows", BS_AUTOCHECKBOX, 8, 40, 90, 10},
};

inline const Win32::DialogTemplate kRayTraceTreeDialog = {114, L"Binary Space Partitioning Settings", 108, 104,
                                                          kRayTraceTreeControls,
                                                          static_cast<int>(std::size(kRayTraceTreeControls))};
inline const Win32::DialogTemplate kRayTraceOptionsDialog = {115, L"Raytracing Options", 108, 56,
                                                             kRayTraceOptionsControls,
                                                             static_cast<int>(std::size(kRayTraceOptionsControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
