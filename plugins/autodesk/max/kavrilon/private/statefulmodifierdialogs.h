#pragma once
// The rollouts, in dialog units, of the modifiers that read other nodes or keep state across time:
// "Resolve Collisions" (517), "Adopt External Guides" (519), "Clustering Settings" (134),
// "Strand Animation Settings" (187) and "Legacy Parameters" (526).

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kResolveCollisionsControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Properties", BS_GROUPBOX, 4, 18, 100, 176},
    {-1, L"STATIC", L"Resolve Mode:", 0, 8, 30, 48, 8},
    {1567, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 56, 28, 44, 40},
    {-1, L"STATIC", L"Angle Step:", 0, 8, 44, 48, 8},
    {1568, CUSTEDITWINDOWCLASS, L"", 0, 60, 42, 32, 10},
    {1571, SPINNERWINDOWCLASS, L"", 0, 93, 42, 7, 10},
    {-1, L"STATIC", L"Angle Max:", 0, 8, 56, 48, 8},
    {1572, CUSTEDITWINDOWCLASS, L"", 0, 60, 54, 32, 10},
    {1575, SPINNERWINDOWCLASS, L"", 0, 93, 54, 7, 10},
    {-1, L"STATIC", L"Angle Max Back:", 0, 8, 68, 48, 8},
    {1576, CUSTEDITWINDOWCLASS, L"", 0, 60, 66, 32, 10},
    {1581, SPINNERWINDOWCLASS, L"", 0, 93, 66, 7, 10},
    {-1, L"STATIC", L"Angle Seg. Max:", 0, 8, 80, 48, 8},
    {1582, CUSTEDITWINDOWCLASS, L"", 0, 60, 78, 32, 10},
    {1583, SPINNERWINDOWCLASS, L"", 0, 93, 78, 7, 10},
    {-1, L"STATIC", L"Plasticity:", 0, 8, 92, 48, 8},
    {1584, CUSTEDITWINDOWCLASS, L"", 0, 60, 90, 32, 10},
    {1585, SPINNERWINDOWCLASS, L"", 0, 93, 90, 7, 10},
    {-1, L"STATIC", L"Recovery Rate:", 0, 8, 104, 48, 8},
    {1586, CUSTEDITWINDOWCLASS, L"", 0, 60, 102, 32, 10},
    {1587, SPINNERWINDOWCLASS, L"", 0, 93, 102, 7, 10},
    {-1, L"STATIC", L"Num. Aff. Segs.:", 0, 8, 116, 48, 8},
    {1588, CUSTEDITWINDOWCLASS, L"", 0, 60, 114, 32, 10},
    {1589, SPINNERWINDOWCLASS, L"", 0, 93, 114, 7, 10},
    {-1, L"STATIC", L"Affected Falloff:", 0, 8, 128, 48, 8},
    {1590, CUSTEDITWINDOWCLASS, L"", 0, 60, 126, 32, 10},
    {1591, SPINNERWINDOWCLASS, L"", 0, 93, 126, 7, 10},
    {-1, L"STATIC", L"Scale Min.:", 0, 8, 140, 48, 8},
    {1592, CUSTEDITWINDOWCLASS, L"", 0, 60, 138, 32, 10},
    {1593, SPINNERWINDOWCLASS, L"", 0, 93, 138, 7, 10},
    {-1, L"STATIC", L"Scale Angle:", 0, 8, 152, 48, 8},
    {1594, CUSTEDITWINDOWCLASS, L"", 0, 60, 150, 32, 10},
    {1595, SPINNERWINDOWCLASS, L"", 0, 93, 150, 7, 10},
    {1596, L"BUTTON", L"Preserve Rotations", BS_AUTOCHECKBOX, 8, 166, 92, 10},
    {-1, L"BUTTON", L"Collision Objects", BS_GROUPBOX, 4, 198, 100, 98},
    {1541, L"BUTTON", L"Collide With Distr. Mesh", BS_AUTOCHECKBOX, 8, 210, 92, 10},
    {1497, CUSTBUTTONWINDOWCLASS, L"Add Object", 0, 8, 224, 44, 12},
    {1498, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 224, 44, 12},
    {1598, L"LISTBOX", L"", 0, 8, 238, 92, 40},
    {1599, CUSTBUTTONWINDOWCLASS, L"Add Multiple", 0, 8, 280, 92, 12},
};

inline const Win32::DialogTemplate kResolveCollisionsDialog = {517, L"Resolve Collisions", 108, 300, kResolveCollisionsControls,
                                                               static_cast<int>(std::size(kResolveCollisionsControls))};

inline const Win32::ControlTemplate kAdoptExternalGuidesControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"BUTTON", L"Properties", BS_GROUPBOX, 4, 18, 100, 40},
    {-1, L"STATIC", L"Amount:", 0, 8, 30, 48, 8},
    {1551, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1552, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Control Point:", 0, 8, 42, 48, 8},
    {1553, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1554, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {-1, L"BUTTON", L"Control Guides", BS_GROUPBOX, 4, 62, 100, 44},
    {1602, CUSTBUTTONWINDOWCLASS, L"Add", 0, 8, 74, 44, 12},
    {1532, CUSTBUTTONWINDOWCLASS, L"Clear", 0, 56, 74, 44, 12},
    {1669, L"BUTTON", L"Match Strands by Dist.", BS_AUTOCHECKBOX, 8, 90, 92, 10},
};

inline const Win32::DialogTemplate kAdoptExternalGuidesDialog = {519, L"Adopt External Guides", 108, 110,
                                                                 kAdoptExternalGuidesControls,
                                                                 static_cast<int>(std::size(kAdoptExternalGuidesControls))};

inline const Win32::ControlTemplate kHairClusteringControls[] = {
    {-1, L"STATIC", L"Strand Group:", 0, 8, 6, 48, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 60, 4, 32, 10},
    {1494, SPINNERWINDOWCLASS, L"", 0, 93, 4, 7, 10},
    {-1, L"BUTTON", L"Clusters", BS_GROUPBOX, 4, 18, 100, 56},
    {-1, L"STATIC", L"Num. Clumps:", 0, 8, 30, 48, 8},
    {1109, CUSTEDITWINDOWCLASS, L"", 0, 60, 28, 32, 10},
    {1110, SPINNERWINDOWCLASS, L"", 0, 93, 28, 7, 10},
    {-1, L"STATIC", L"Seed:", 0, 8, 42, 48, 8},
    {1030, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1031, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {1118, CUSTBUTTONWINDOWCLASS, L"Remember Clusters", 0, 8, 56, 92, 12},
    {-1, L"BUTTON", L"Shape", BS_GROUPBOX, 4, 78, 100, 118},
    {1111, L"KavrClustDiagram", L"", 0, 8, 90, 92, 60},
    {1112, L"BUTTON", L"Dynamic Update", BS_AUTOCHECKBOX, 8, 154, 92, 10},
    {1117, L"BUTTON", L"Use UV Coordinates", BS_AUTOCHECKBOX, 8, 166, 92, 10},
    {-1, L"STATIC", L"Theshold:", 0, 8, 180, 48, 8},
    {1114, CUSTEDITWINDOWCLASS, L"", 0, 60, 178, 32, 10},
    {1115, SPINNERWINDOWCLASS, L"", 0, 93, 178, 7, 10},
    {-1, L"BUTTON", L"Maps", BS_GROUPBOX, 4, 200, 100, 44},
    {-1, L"STATIC", L"Clustering:", 0, 8, 212, 48, 8},
    {1113, CUSTBUTTONWINDOWCLASS, L"None", 0, 48, 210, 32, 12},
    {1545, CUSTBUTTONWINDOWCLASS, L"", 0, 82, 210, 18, 12},
    {-1, L"STATIC", L"Cluster Threshold:", 0, 8, 228, 48, 8},
    {1116, CUSTBUTTONWINDOWCLASS, L"None", 0, 60, 226, 40, 12},
};

inline const Win32::DialogTemplate kHairClusteringDialog = {134, L"Clustering Settings", 108, 248, kHairClusteringControls,
                                                            static_cast<int>(std::size(kHairClusteringControls))};

inline const Win32::ControlTemplate kStrandAnimationControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 40, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 50, 4, 50, 10},
    {-1, L"STATIC", L"Apply Amount:", 0, 8, 20, 48, 8},
    {1507, CUSTEDITWINDOWCLASS, L"", 0, 60, 18, 32, 10},
    {1508, SPINNERWINDOWCLASS, L"", 0, 93, 18, 7, 10},
    {1683, L"BUTTON", L"Overwrite Input", BS_AUTOCHECKBOX, 8, 32, 92, 10},
    {-1, L"BUTTON", L"Animation Parameters", BS_GROUPBOX, 4, 46, 100, 78},
    {-1, L"STATIC", L"File Location:", 0, 8, 58, 92, 8},
    {1325, CUSTEDITWINDOWCLASS, L"", 0, 8, 68, 92, 10},
    {1352, CUSTBUTTONWINDOWCLASS, L"Open...", 0, 8, 82, 44, 12},
    {1363, CUSTBUTTONWINDOWCLASS, L"Save...", 0, 56, 82, 44, 12},
    {-1, L"STATIC", L"Time Offset:", 0, 8, 98, 48, 8},
    {1357, CUSTEDITWINDOWCLASS, L"", 0, 60, 96, 32, 10},
    {1358, SPINNERWINDOWCLASS, L"", 0, 93, 96, 7, 10},
    {-1, L"STATIC", L"Time Scale:", 0, 8, 110, 48, 8},
    {1361, CUSTEDITWINDOWCLASS, L"", 0, 60, 108, 32, 10},
    {1362, SPINNERWINDOWCLASS, L"", 0, 93, 108, 7, 10},
    {-1, L"BUTTON", L"Loaded Data Info", BS_GROUPBOX, 4, 128, 100, 46},
    {-1, L"STATIC", L"Num. Samples:", 0, 8, 140, 52, 8},
    {1642, L"STATIC", L"N/A", 0, 62, 140, 38, 8},
    {-1, L"STATIC", L"Start Frame:", 0, 8, 150, 52, 8},
    {1643, L"STATIC", L"N/A", 0, 62, 150, 38, 8},
    {-1, L"STATIC", L"Num. Strands:", 0, 8, 160, 52, 8},
    {1644, L"STATIC", L"N/A", 0, 62, 160, 38, 8},
    {-1, L"BUTTON", L"Recording", BS_GROUPBOX, 4, 178, 100, 26},
    {1364, CUSTBUTTONWINDOWCLASS, L"Record Active Time Range", 0, 8, 188, 92, 12},
};

inline const Win32::DialogTemplate kStrandAnimationDialog = {187, L"Strand Animation Settings", 108, 208,
                                                             kStrandAnimationControls,
                                                             static_cast<int>(std::size(kStrandAnimationControls))};

inline const Win32::ControlTemplate kStrandAnimationLegacyControls[] = {
    {-1, L"STATIC", L"Cache Operations:", 0, 8, 6, 92, 8},
    {1353, CUSTBUTTONWINDOWCLASS, L"Update", 0, 8, 16, 44, 12},
    {1354, CUSTBUTTONWINDOWCLASS, L"Clear", 0, 56, 16, 44, 12},
    {-1, L"STATIC", L"Memory Operations:", 0, 8, 32, 92, 8},
    {1355, CUSTBUTTONWINDOWCLASS, L"Put To Memory", 0, 8, 42, 44, 12},
    {1356, CUSTBUTTONWINDOWCLASS, L"Free", 0, 56, 42, 44, 12},
    {-1, L"STATIC", L"Time Step:", 0, 8, 60, 48, 8},
    {1182, CUSTEDITWINDOWCLASS, L"", 0, 60, 58, 32, 10},
    {1183, SPINNERWINDOWCLASS, L"", 0, 93, 58, 7, 10},
    {-1, L"STATIC", L"End Frame:", 0, 8, 72, 48, 8},
    {1359, CUSTEDITWINDOWCLASS, L"", 0, 60, 70, 32, 10},
    {1360, SPINNERWINDOWCLASS, L"", 0, 93, 70, 7, 10},
};

inline const Win32::DialogTemplate kStrandAnimationLegacyDialog = {526, L"Legacy Parameters", 108, 86,
                                                                   kStrandAnimationLegacyControls,
                                                                   static_cast<int>(std::size(kStrandAnimationLegacyControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
