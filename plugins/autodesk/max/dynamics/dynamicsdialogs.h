#pragma once
// The seven rollouts of Kv Dynamics, in dialog units: presets (191), simulation control (202),
// physical properties (208), internal forces (177), external forces (461), mutual forces (179) and
// collision surfaces (180).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kDynamicsPresetsControls[] = {
    {-1, L"BUTTON", L"Please Choose a Preset", BS_GROUPBOX, 4, 4, 100, 30},
    {1385, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 16, 92, 80},
};

inline const Win32::ControlTemplate kDynamicsOpsControls[] = {
    {1064, CUSTBUTTONWINDOWCLASS, L"Capture State", 0, 4, 4, 100, 14},
    {1063, CUSTBUTTONWINDOWCLASS, L"Reset", 0, 4, 20, 100, 14},
    {1351, L"BUTTON", L"Auto-Detect Distr. Object", BS_AUTOCHECKBOX, 4, 38, 100, 10},
    {-1, L"STATIC", L"Key Step (Frame):", 0, 4, 54, 56, 8},
    {1069, CUSTEDITWINDOWCLASS, L"", 0, 62, 52, 32, 10},
    {1070, SPINNERWINDOWCLASS, L"", 0, 95, 52, 7, 10},
    {-1, L"BUTTON", L"Global Settings", BS_GROUPBOX, 4, 66, 100, 42},
    {-1, L"STATIC", L"Start Segment:", 0, 8, 78, 50, 8},
    {1085, CUSTEDITWINDOWCLASS, L"", 0, 60, 76, 32, 10},
    {1086, SPINNERWINDOWCLASS, L"", 0, 93, 76, 7, 10},
    {-1, L"STATIC", L"Start Segment Map:", 0, 8, 92, 50, 8},
    {1373, CUSTBUTTONWINDOWCLASS, L"None", 0, 60, 90, 28, 10},
    {1374, CUSTBUTTONWINDOWCLASS, L"None", 0, 89, 90, 12, 10},
};

inline const Win32::ControlTemplate kDynamicsPhysicalControls[] = {
    {-1, L"BUTTON", L"Settings", BS_GROUPBOX, 4, 4, 100, 96},
    {-1, L"STATIC", L"Global Scale:", 0, 8, 16, 50, 8},
    {1300, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1301, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Density Along Strand:", 0, 8, 30, 90, 8},
    {1315, L"KavrDynDiagram", L"", 0, 8, 40, 92, 30},
    {-1, L"STATIC", L"root", 0, 8, 72, 20, 8},
    {-1, L"STATIC", L"tip", 0, 86, 72, 14, 8},
    {-1, L"STATIC", L"Hair Density:", 0, 8, 86, 40, 8},
    {1313, CUSTEDITWINDOWCLASS, L"", 0, 50, 84, 24, 10},
    {1314, SPINNERWINDOWCLASS, L"", 0, 75, 84, 7, 10},
    {1331, CUSTBUTTONWINDOWCLASS, L"None", 0, 83, 84, 10, 10},
    {1332, CUSTBUTTONWINDOWCLASS, L"None", 0, 94, 84, 8, 10},
};

inline const Win32::ControlTemplate kDynamicsInternalControls[] = {
    {-1, L"BUTTON", L"Forces", BS_GROUPBOX, 4, 4, 100, 150},
    {-1, L"STATIC", L" Damping (Drag):", 0, 8, 14, 90, 8},
    {1335, L"KavrDynDiagram", L"", 0, 8, 24, 92, 30},
    {-1, L"STATIC", L"Global Damping:", 0, 8, 60, 40, 8},
    {1298, CUSTEDITWINDOWCLASS, L"", 0, 50, 58, 24, 10},
    {1299, SPINNERWINDOWCLASS, L"", 0, 75, 58, 7, 10},
    {1336, CUSTBUTTONWINDOWCLASS, L"None", 0, 83, 58, 10, 10},
    {1337, CUSTBUTTONWINDOWCLASS, L"None", 0, 94, 58, 8, 10},
    {-1, L"STATIC", L" Spring (Flexibility):", 0, 8, 74, 90, 8},
    {1316, L"KavrDynDiagram", L"", 0, 8, 84, 92, 30},
    {-1, L"STATIC", L"Global Spring:", 0, 8, 120, 40, 8},
    {1311, CUSTEDITWINDOWCLASS, L"", 0, 50, 118, 24, 10},
    {1312, SPINNERWINDOWCLASS, L"", 0, 75, 118, 7, 10},
    {1333, CUSTBUTTONWINDOWCLASS, L"None", 0, 83, 118, 10, 10},
    {1334, CUSTBUTTONWINDOWCLASS, L"None", 0, 94, 118, 8, 10},
    {-1, L"STATIC", L" Swing Limit (Bendiness):", 0, 8, 132, 90, 8},
    {-1, L"STATIC", L"Global Limit:", 0, 8, 142, 40, 8},
    {1313, CUSTEDITWINDOWCLASS, L"", 0, 50, 140, 24, 10},
    {1314, SPINNERWINDOWCLASS, L"", 0, 75, 140, 7, 10},
};

inline const Win32::ControlTemplate kDynamicsExternalControls[] = {
    {-1, L"BUTTON", L"Active Forces", BS_GROUPBOX, 4, 4, 100, 110},
    {1089, L"LISTBOX", L"", 0, 8, 14, 92, 60},
    {1302, CUSTBUTTONWINDOWCLASS, L"Add Force", 0, 8, 78, 44, 14},
    {1303, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 78, 44, 14},
    {-1, L"STATIC", L"Multiplier:", 0, 8, 98, 40, 8},
    {1305, CUSTEDITWINDOWCLASS, L"", 0, 50, 96, 40, 10},
    {1307, SPINNERWINDOWCLASS, L"", 0, 91, 96, 7, 10},
};

inline const Win32::ControlTemplate kDynamicsMutualControls[] = {
    {-1, L"BUTTON", L"Wisps", BS_GROUPBOX, 4, 4, 100, 94},
    {1316, L"BUTTON", L"Auto-Generate", BS_AUTOCHECKBOX, 8, 14, 92, 10},
    {-1, L"STATIC", L"Global Radius:", 0, 8, 28, 40, 8},
    {1317, CUSTEDITWINDOWCLASS, L"", 0, 50, 26, 40, 10},
    {1318, SPINNERWINDOWCLASS, L"", 0, 91, 26, 7, 10},
    {-1, L"STATIC", L" Wisp Scale (Multiplier):", 0, 8, 40, 90, 8},
    {1341, L"KavrDynDiagram", L"", 0, 8, 50, 92, 30},
    {-1, L"STATIC", L"Global Value:", 0, 8, 84, 40, 8},
    {1314, CUSTEDITWINDOWCLASS, L"", 0, 50, 82, 24, 10},
    {1315, SPINNERWINDOWCLASS, L"", 0, 75, 82, 7, 10},
    {1342, CUSTBUTTONWINDOWCLASS, L"None", 0, 83, 82, 10, 10},
    {1343, CUSTBUTTONWINDOWCLASS, L"None", 0, 94, 82, 8, 10},
    {-1, L"BUTTON", L"Strand Collisions", BS_GROUPBOX, 4, 102, 100, 72},
    {1319, L"BUTTON", L"Use Strand Self-Collision", BS_AUTOCHECKBOX, 8, 112, 92, 10},
    {-1, L"STATIC", L"Seg. Skip Step:", 0, 8, 126, 40, 8},
    {1305, CUSTEDITWINDOWCLASS, L"", 0, 50, 124, 40, 10},
    {1307, SPINNERWINDOWCLASS, L"", 0, 91, 124, 7, 10},
    {1211, L"BUTTON", L"Use Mutual Collisions", BS_AUTOCHECKBOX, 8, 138, 92, 10},
    {-1, L"STATIC", L"Bounce:", 0, 8, 152, 40, 8},
    {1310, CUSTEDITWINDOWCLASS, L"", 0, 50, 150, 40, 10},
    {1311, SPINNERWINDOWCLASS, L"", 0, 91, 150, 7, 10},
    {-1, L"STATIC", L"Friction:", 0, 8, 164, 40, 8},
    {1312, CUSTEDITWINDOWCLASS, L"", 0, 50, 162, 40, 10},
    {1313, SPINNERWINDOWCLASS, L"", 0, 91, 162, 7, 10},
};

inline const Win32::ControlTemplate kDynamicsSurfacesControls[] = {
    {-1, L"BUTTON", L"Approximation settings", BS_GROUPBOX, 4, 4, 100, 38},
    {-1, L"STATIC", L"Size, %:", 0, 8, 16, 40, 8},
    {1320, CUSTEDITWINDOWCLASS, L"", 0, 50, 14, 40, 10},
    {1321, SPINNERWINDOWCLASS, L"", 0, 91, 14, 7, 10},
    {-1, L"STATIC", L"Density, %", 0, 8, 28, 40, 8},
    {1093, CUSTEDITWINDOWCLASS, L"", 0, 50, 26, 40, 10},
    {1096, SPINNERWINDOWCLASS, L"", 0, 91, 26, 7, 10},
    {-1, L"BUTTON", L"Active Deformable Collision Surfaces", BS_GROUPBOX, 4, 46, 100, 96},
    {1308, L"LISTBOX", L"", 0, 8, 58, 92, 60},
    {1309, CUSTBUTTONWINDOWCLASS, L"Add Object", 0, 8, 122, 44, 14},
    {1310, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 122, 44, 14},
};

inline const Win32::DialogTemplate kDynamicsPresetsDialog = {191, L"Presets", 108, 38, kDynamicsPresetsControls,
                                                             static_cast<int>(std::size(kDynamicsPresetsControls))};
inline const Win32::DialogTemplate kDynamicsOpsDialog = {202, L"Simulation Control", 108, 112, kDynamicsOpsControls,
                                                         static_cast<int>(std::size(kDynamicsOpsControls))};
inline const Win32::DialogTemplate kDynamicsPhysicalDialog = {208, L"Physical Properties", 108, 104,
                                                              kDynamicsPhysicalControls,
                                                              static_cast<int>(std::size(kDynamicsPhysicalControls))};
inline const Win32::DialogTemplate kDynamicsInternalDialog = {177, L"Internal Forces", 108, 158,
                                                              kDynamicsInternalControls,
                                                              static_cast<int>(std::size(kDynamicsInternalControls))};
inline const Win32::DialogTemplate kDynamicsExternalDialog = {461, L"External Forces", 108, 118,
                                                              kDynamicsExternalControls,
                                                              static_cast<int>(std::size(kDynamicsExternalControls))};
inline const Win32::DialogTemplate kDynamicsMutualDialog = {179, L"Mutual Forces", 108, 178, kDynamicsMutualControls,
                                                            static_cast<int>(std::size(kDynamicsMutualControls))};
inline const Win32::DialogTemplate kDynamicsSurfacesDialog = {180, L"Collision Surfaces", 108, 146,
                                                              kDynamicsSurfacesControls,
                                                              static_cast<int>(std::size(kDynamicsSurfacesControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
