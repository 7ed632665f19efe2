#pragma once
// The draw-hair effect's rollouts, in dialog units: "Kavrilon Rendering Settings" (dialog 113),
// "Volumetric Hair Shadows" (116) and "Rasterizer Settings" (117).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kDrawHairSettingsControls[] = {
    {-1, L"BUTTON", L"Kavrilon Hair Objects", BS_GROUPBOX, 4, 4, 100, 92},
    {1031, CUSTBUTTONWINDOWCLASS, L"Add Hair", 0, 8, 14, 44, 12},
    {1032, CUSTBUTTONWINDOWCLASS, L"Remove Hair", 0, 56, 14, 44, 12},
    {1030, L"LISTBOX", L"", 0, 8, 28, 92, 50},
    {1033, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 8, 80, 92, 12},
    {-1, L"BUTTON", L"Hair Settings", BS_GROUPBOX, 4, 100, 100, 100},
    {-1, L"STATIC", L"Global Radius:", 0, 8, 112, 50, 8},
    {1040, CUSTEDITWINDOWCLASS, L"", 0, 60, 110, 32, 10},
    {1041, SPINNERWINDOWCLASS, L"", 0, 93, 110, 7, 10},
    {-1, L"STATIC", L"Thickness Map:", 0, 8, 126, 50, 8},
    {1039, CUSTBUTTONWINDOWCLASS, L"None", 0, 60, 124, 40, 12},
    {1038, L"KavrThickDiagram", L"", 0, 8, 140, 92, 56},
    {-1, L"BUTTON", L"Exclude Scene Lights", BS_GROUPBOX, 4, 204, 100, 92},
    {1035, CUSTBUTTONWINDOWCLASS, L"Add Light", 0, 8, 214, 44, 12},
    {1036, CUSTBUTTONWINDOWCLASS, L"Remove Light", 0, 56, 214, 44, 12},
    {1034, L"LISTBOX", L"", 0, 8, 228, 92, 50},
    {1037, CUSTBUTTONWINDOWCLASS, L"Add From Scene", 0, 8, 280, 92, 12},
    {-1, L"BUTTON", L"Back-Facing Hair Occlusion", BS_GROUPBOX, 4, 300, 100, 52},
    {1178, L"BUTTON", L"Enable", BS_AUTOCHECKBOX, 8, 312, 60, 10},
    {-1, L"STATIC", L"Start:", 0, 8, 326, 50, 8},
    {1042, CUSTEDITWINDOWCLASS, L"", 0, 60, 324, 32, 10},
    {1043, SPINNERWINDOWCLASS, L"", 0, 93, 324, 7, 10},
    {-1, L"STATIC", L"End:", 0, 8, 340, 50, 8},
    {1044, CUSTEDITWINDOWCLASS, L"", 0, 60, 338, 32, 10},
    {1045, SPINNERWINDOWCLASS, L"", 0, 93, 338, 7, 10},
};

inline const Win32::ControlTemplate kDrawHairShadowControls[] = {
    {-1, L"BUTTON", L"Self-Shadowing", BS_GROUPBOX, 4, 4, 100, 64},
    {1054, L"BUTTON", L"Enable", BS_AUTOCHECKBOX, 8, 16, 60, 10},
    {-1, L"STATIC", L"Map Size:", 0, 8, 30, 50, 8},
    {1055, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1056, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Filter Kernel:", 0, 8, 42, 50, 8},
    {1057, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1058, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {-1, L"STATIC", L"Coefficient:", 0, 8, 54, 50, 8},
    {1061, CUSTEDITWINDOWCLASS, L"", 0, 60, 52, 32, 10},
    {1062, SPINNERWINDOWCLASS, L"", 0, 93, 52, 7, 10},
};

// The block binds 1058, 1060, 1063, 1064 and 1065 here too; they are not on this rollout.
inline const Win32::ControlTemplate kDrawHairRasterizerControls[] = {
    {-1, L"BUTTON", L"General Settings", BS_GROUPBOX, 4, 4, 100, 36},
    {1054, L"BUTTON", L"Receive Shadows", BS_AUTOCHECKBOX, 8, 16, 90, 10},
    {1055, L"BUTTON", L"Anti-Aliased Lines", BS_AUTOCHECKBOX, 8, 28, 90, 10},
    {-1, L"BUTTON", L"Export Channels", BS_GROUPBOX, 4, 44, 100, 60},
    {1056, L"BUTTON", L"Image (RGBA)", BS_AUTOCHECKBOX, 8, 56, 90, 10},
    {1057, L"BUTTON", L"Z-Buffer", BS_AUTOCHECKBOX, 8, 68, 90, 10},
    {1061, L"BUTTON", L"Normal (Hair tangent)", BS_AUTOCHECKBOX, 8, 80, 90, 10},
    {1066, L"BUTTON", L"Hair Velocity", BS_AUTOCHECKBOX, 8, 92, 90, 10},
};

inline const Win32::DialogTemplate kDrawHairSettingsDialog = {113, L"Kavrilon Rendering Settings", 108, 356,
                                                              kDrawHairSettingsControls,
                                                              static_cast<int>(std::size(kDrawHairSettingsControls))};
inline const Win32::DialogTemplate kDrawHairShadowDialog = {116, L"Volumetric Hair Shadows", 108, 72,
                                                            kDrawHairShadowControls,
                                                            static_cast<int>(std::size(kDrawHairShadowControls))};
inline const Win32::DialogTemplate kDrawHairRasterizerDialog = {117, L"Rasterizer Settings", 108, 108,
                                                                kDrawHairRasterizerControls,
                                                                static_cast<int>(std::size(kDrawHairRasterizerControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
