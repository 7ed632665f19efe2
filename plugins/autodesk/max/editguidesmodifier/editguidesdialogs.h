#pragma once
// The dialog templates of the Edit Guides modifier: its fifteen rollouts and the two modeless dialogs
// ("Add Guide Channel" and "Braiding Controls"), in dialog units. Toolbars are empty windows that the
// rollouts fill with their buttons.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

inline const Win32::ControlTemplate kEditGuidesSettingsDialogControls[] = {
    {1011, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 4, 92, 18},
    {1487, L"STATIC", L"guides", 0, 8, 25, 92, 8},
    {-1, L"STATIC", L"Apply Amount:", 0, 8, 37, 50, 8},
    {1507, CUSTEDITWINDOWCLASS, L"", 0, 60, 36, 32, 10},
    {1508, SPINNERWINDOWCLASS, L"", 0, 93, 36, 7, 10},
    {1542, L"BUTTON", L"Retarget Changes", BS_PUSHBUTTON, 8, 50, 92, 13},
    {1157, L"BUTTON", L"Optimize Strand Geometry", BS_AUTOCHECKBOX, 8, 66, 92, 10},
    {1158, L"BUTTON", L"Resample Strands", BS_AUTOCHECKBOX, 8, 79, 92, 10},
    {1010, L"BUTTON", L"Ignore Back-Facing Guides", BS_AUTOCHECKBOX, 8, 92, 92, 10},
    {1012, L"BUTTON", L"Hide Back-Facing Guides", BS_AUTOCHECKBOX, 8, 105, 92, 10},
    {1013, L"BUTTON", L"Show Vertex Ticks", BS_AUTOCHECKBOX, 8, 118, 92, 10},
    {1014, L"BUTTON", L"Hide Guides Gizmo", BS_AUTOCHECKBOX, 8, 131, 92, 10},
    {1015, L"BUTTON", L"Color Guide Groups", BS_AUTOCHECKBOX, 8, 144, 92, 10},
};
inline const Win32::DialogTemplate kEditGuidesSettingsDialog = {103, L"Guide Settings", 108, 161, kEditGuidesSettingsDialogControls,
    static_cast<int>(std::size(kEditGuidesSettingsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesElasticDialogControls[] = {
    {1648, L"BUTTON", L"Elastic Mode", BS_AUTOCHECKBOX, 8, 4, 92, 10},
    {-1, L"STATIC", L"Poisson Ratio:", 0, 8, 18, 50, 8},
    {1651, CUSTEDITWINDOWCLASS, L"", 0, 60, 17, 32, 10},
    {1652, SPINNERWINDOWCLASS, L"", 0, 93, 17, 7, 10},
    {1650, L"BUTTON", L"Multiscale", BS_AUTOCHECKBOX, 8, 31, 92, 10},
    {1653, L"BUTTON", L"Moving Center", BS_AUTOCHECKBOX, 8, 44, 92, 10},
    {1656, L"BUTTON", L"2D Brush", BS_AUTOCHECKBOX, 8, 57, 92, 10},
    {1649, L"BUTTON", L"RK4 Integration", BS_AUTOCHECKBOX, 8, 70, 92, 10},
    {1657, L"BUTTON", L"Reverse Sign", BS_AUTOCHECKBOX, 8, 83, 92, 10},
    {1659, L"BUTTON", L"Pinch", BS_AUTOCHECKBOX, 8, 96, 92, 10},
};
inline const Win32::DialogTemplate kEditGuidesElasticDialog = {504, L"Elastic Options", 108, 113, kEditGuidesElasticDialogControls,
    static_cast<int>(std::size(kEditGuidesElasticDialogControls))};

inline const Win32::ControlTemplate kEditGuidesImportCurvesDialogControls[] = {
    {1014, CUSTBUTTONWINDOWCLASS, L"Import Spline", 0, 8, 4, 92, 13},
    {1015, L"BUTTON", L"Import Multiple...", BS_PUSHBUTTON, 8, 20, 92, 13},
    {1506, L"BUTTON", L"Custom Point Count", BS_AUTOCHECKBOX, 8, 36, 92, 10},
    {-1, L"STATIC", L"Num Points:", 0, 8, 50, 50, 8},
    {1344, CUSTEDITWINDOWCLASS, L"", 0, 60, 49, 32, 10},
    {1345, SPINNERWINDOWCLASS, L"", 0, 93, 49, 7, 10},
    {-1, L"STATIC", L"Distance:", 0, 8, 64, 50, 8},
    {1350, CUSTEDITWINDOWCLASS, L"", 0, 60, 63, 32, 10},
    {1351, SPINNERWINDOWCLASS, L"", 0, 93, 63, 7, 10},
};
inline const Win32::DialogTemplate kEditGuidesImportCurvesDialog = {505, L"Import Curves", 108, 81, kEditGuidesImportCurvesDialogControls,
    static_cast<int>(std::size(kEditGuidesImportCurvesDialogControls))};

inline const Win32::ControlTemplate kEditGuidesChannelsDialogControls[] = {
    {1185, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 4, 92, 60},
    {1187, L"BUTTON", L"Add...", BS_PUSHBUTTON, 8, 19, 45, 13},
    {1188, L"BUTTON", L"Remove", BS_PUSHBUTTON, 55, 19, 45, 13},
    {-1, L"STATIC", L"Value:", 0, 8, 36, 50, 8},
    {1510, CUSTEDITWINDOWCLASS, L"", 0, 60, 35, 32, 10},
    {1511, SPINNERWINDOWCLASS, L"", 0, 93, 35, 7, 10},
    {1226, L"BUTTON", L"Assign to Selection", BS_PUSHBUTTON, 8, 49, 92, 13},
};
inline const Win32::DialogTemplate kEditGuidesChannelsDialog = {150, L"Guide Channels", 108, 69, kEditGuidesChannelsDialogControls,
    static_cast<int>(std::size(kEditGuidesChannelsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesRootOperationsDialogControls[] = {
    {1013, CUSTBUTTONWINDOWCLASS, L"Plant", 0, 8, 4, 45, 13},
    {1014, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 55, 4, 45, 13},
    {1015, CUSTBUTTONWINDOWCLASS, L"Rotate Strands", 0, 8, 20, 92, 13},
    {-1, L"STATIC", L"Num Segs.:", 0, 8, 37, 50, 8},
    {1063, CUSTEDITWINDOWCLASS, L"", 0, 60, 36, 32, 10},
    {1064, SPINNERWINDOWCLASS, L"", 0, 93, 36, 7, 10},
    {1062, L"BUTTON", L"Interpolate Strands", BS_AUTOCHECKBOX, 8, 50, 92, 10},
    {1065, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 63, 92, 20},
};
inline const Win32::DialogTemplate kEditGuidesRootOperationsDialog = {104, L"Root Operations", 108, 90, kEditGuidesRootOperationsDialogControls,
    static_cast<int>(std::size(kEditGuidesRootOperationsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesGroupsDialogControls[] = {
    {1509, L"BUTTON", L"Use Guide Groups", BS_AUTOCHECKBOX, 8, 4, 92, 10},
    {1510, L"BUTTON", L"Select by Group", BS_AUTOCHECKBOX, 8, 17, 92, 10},
    {-1, L"STATIC", L"Group:", 0, 8, 31, 50, 8},
    {1224, CUSTEDITWINDOWCLASS, L"", 0, 60, 30, 32, 10},
    {1225, SPINNERWINDOWCLASS, L"", 0, 93, 30, 7, 10},
    {1226, L"BUTTON", L"Assign", BS_PUSHBUTTON, 8, 44, 45, 13},
    {1230, L"BUTTON", L"Assign Unique", BS_PUSHBUTTON, 55, 44, 45, 13},
    {1227, L"BUTTON", L"Select", BS_PUSHBUTTON, 8, 60, 92, 13},
    {1228, L"BUTTON", L"< Previous", BS_PUSHBUTTON, 8, 76, 45, 13},
    {1229, L"BUTTON", L"Next >", BS_PUSHBUTTON, 55, 76, 45, 13},
};
inline const Win32::DialogTemplate kEditGuidesGroupsDialog = {157, L"Guide Groups", 108, 96, kEditGuidesGroupsDialogControls,
    static_cast<int>(std::size(kEditGuidesGroupsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesOperationsDialogControls[] = {
    {1006, L"BUTTON", L"Hide", BS_PUSHBUTTON, 8, 4, 45, 13},
    {1007, L"BUTTON", L"Unhide All", BS_PUSHBUTTON, 55, 4, 45, 13},
    {1008, L"BUTTON", L"Freeze", BS_PUSHBUTTON, 8, 20, 45, 13},
    {1009, L"BUTTON", L"Unfreeze All", BS_PUSHBUTTON, 55, 20, 45, 13},
    {1202, L"BUTTON", L"Push Away From Mesh", BS_PUSHBUTTON, 8, 36, 92, 13},
    {1376, CUSTBUTTONWINDOWCLASS, L"Auto", 0, 8, 52, 92, 13},
    {-1, L"STATIC", L"Distance:", 0, 8, 69, 50, 8},
    {1346, CUSTEDITWINDOWCLASS, L"", 0, 60, 68, 32, 10},
    {1347, SPINNERWINDOWCLASS, L"", 0, 93, 68, 7, 10},
    {-1, L"STATIC", L"Angle Threshold:", 0, 8, 83, 50, 8},
    {1348, CUSTEDITWINDOWCLASS, L"", 0, 60, 82, 32, 10},
    {1349, SPINNERWINDOWCLASS, L"", 0, 93, 82, 7, 10},
    {1203, L"BUTTON", L"Adopt From Stack", BS_PUSHBUTTON, 8, 96, 92, 13},
};
inline const Win32::DialogTemplate kEditGuidesOperationsDialog = {105, L"Guide Operations", 108, 116, kEditGuidesOperationsDialogControls,
    static_cast<int>(std::size(kEditGuidesOperationsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesIKDialogControls[] = {
    {1020, L"BUTTON", L"Preserve Strand Length", BS_AUTOCHECKBOX, 8, 4, 92, 10},
    {1066, L"BUTTON", L"History Dependent", BS_AUTOCHECKBOX, 8, 17, 92, 10},
    {-1, L"STATIC", L"Iterations:", 0, 8, 31, 50, 8},
    {1067, CUSTEDITWINDOWCLASS, L"", 0, 60, 30, 32, 10},
    {1068, SPINNERWINDOWCLASS, L"", 0, 93, 30, 7, 10},
    {1654, L"BUTTON", L"Smooth", BS_AUTOCHECKBOX, 8, 44, 92, 10},
};
inline const Win32::DialogTemplate kEditGuidesIKDialog = {128, L"Strand IK Solver", 108, 61, kEditGuidesIKDialogControls,
    static_cast<int>(std::size(kEditGuidesIKDialogControls))};

inline const Win32::ControlTemplate kEditGuidesSoftSelectionDialogControls[] = {
    {1019, L"BUTTON", L"Use Soft Selection", BS_AUTOCHECKBOX, 8, 4, 92, 10},
    {-1, L"STATIC", L"Neighbors:", 0, 8, 18, 50, 8},
    {1020, CUSTEDITWINDOWCLASS, L"", 0, 60, 17, 32, 10},
    {1021, SPINNERWINDOWCLASS, L"", 0, 93, 17, 7, 10},
    {-1, L"STATIC", L"Distance:", 0, 8, 32, 50, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 60, 31, 32, 10},
    {1499, SPINNERWINDOWCLASS, L"", 0, 93, 31, 7, 10},
};
inline const Win32::DialogTemplate kEditGuidesSoftSelectionDialog = {106, L"Soft Selection", 108, 49, kEditGuidesSoftSelectionDialogControls,
    static_cast<int>(std::size(kEditGuidesSoftSelectionDialogControls))};

inline const Win32::ControlTemplate kEditGuidesControlPointsDialogControls[] = {
    {-1, L"STATIC", L"Position:", 0, 8, 5, 40, 8},
    {1014, SLIDERWINDOWCLASS, L"", 0, 8, 14, 60, 10},
    {1015, CUSTEDITWINDOWCLASS, L"", 0, 70, 14, 30, 10},
    {-1, L"STATIC", L"Range:", 0, 8, 29, 40, 8},
    {1020, SLIDERWINDOWCLASS, L"", 0, 8, 38, 60, 10},
    {1017, CUSTEDITWINDOWCLASS, L"", 0, 70, 38, 30, 10},
    {-1, L"STATIC", L"Count:", 0, 8, 53, 50, 8},
    {1660, CUSTEDITWINDOWCLASS, L"", 0, 60, 52, 32, 10},
    {1661, SPINNERWINDOWCLASS, L"", 0, 93, 52, 7, 10},
    {1201, CUSTBUTTONWINDOWCLASS, L"Change Control Points", 0, 8, 66, 92, 13},
    {1200, L"BUTTON", L"Cut", BS_PUSHBUTTON, 8, 82, 45, 13},
    {1018, L"BUTTON", L"Braid", BS_PUSHBUTTON, 55, 82, 45, 13},
    {1019, CUSTBUTTONWINDOWCLASS, L"", 0, 8, 98, 8, 8},
};
inline const Win32::DialogTemplate kEditGuidesControlPointsDialog = {107, L"Control Points", 108, 114, kEditGuidesControlPointsDialogControls,
    static_cast<int>(std::size(kEditGuidesControlPointsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesBrushOptionsDialogControls[] = {
    {1102, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 4, 92, 20},
    {1153, L"BUTTON", L"Use Surface Brush", BS_AUTOCHECKBOX, 8, 27, 92, 10},
    {-1, L"STATIC", L"Size:", 0, 8, 41, 50, 8},
    {1103, CUSTEDITWINDOWCLASS, L"", 0, 60, 40, 32, 10},
    {1104, SPINNERWINDOWCLASS, L"", 0, 93, 40, 7, 10},
    {-1, L"STATIC", L"Strength:", 0, 8, 55, 50, 8},
    {1066, CUSTEDITWINDOWCLASS, L"", 0, 60, 54, 32, 10},
    {1067, SPINNERWINDOWCLASS, L"", 0, 93, 54, 7, 10},
    {1155, L"BUTTON", L"Use Tablet Pressure", BS_AUTOCHECKBOX, 8, 68, 92, 10},
    {-1, L"STATIC", L"Max:", 0, 8, 82, 50, 8},
    {1348, CUSTEDITWINDOWCLASS, L"", 0, 60, 81, 32, 10},
    {1349, SPINNERWINDOWCLASS, L"", 0, 93, 81, 7, 10},
    {-1, L"STATIC", L"Min:", 0, 8, 96, 50, 8},
    {1350, CUSTEDITWINDOWCLASS, L"", 0, 60, 95, 32, 10},
    {1351, SPINNERWINDOWCLASS, L"", 0, 93, 95, 7, 10},
    {1152, L"BUTTON", L"Affect Selected Only", BS_AUTOCHECKBOX, 8, 109, 92, 10},
    {1200, L"BUTTON", L"Affect by Roots Only", BS_AUTOCHECKBOX, 8, 122, 92, 10},
    {1199, L"BUTTON", L"Respect Vertex Weights", BS_AUTOCHECKBOX, 8, 135, 92, 10},
    {1201, L"BUTTON", L"Preserve Strand Length", BS_AUTOCHECKBOX, 8, 148, 92, 10},
    {1685, L"BUTTON", L"Smooth", BS_AUTOCHECKBOX, 8, 161, 92, 10},
    {1154, L"BUTTON", L"Mirror Brush Changes", BS_AUTOCHECKBOX, 8, 174, 92, 10},
    {-1, L"STATIC", L"Axis:", 0, 8, 188, 30, 8},
    {1512, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 40, 187, 60, 60},
    {1156, L"BUTTON", L"Mirror in World Space", BS_AUTOCHECKBOX, 8, 202, 92, 10},
};
inline const Win32::DialogTemplate kEditGuidesBrushOptionsDialog = {132, L"Brush Options", 108, 219, kEditGuidesBrushOptionsDialogControls,
    static_cast<int>(std::size(kEditGuidesBrushOptionsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesBrushesDialogControls[] = {
    {1105, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 4, 92, 20},
    {1106, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 27, 92, 20},
    {1107, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 50, 92, 20},
};
inline const Win32::DialogTemplate kEditGuidesBrushesDialog = {133, L"Brushes", 108, 77, kEditGuidesBrushesDialogControls,
    static_cast<int>(std::size(kEditGuidesBrushesDialogControls))};

inline const Win32::ControlTemplate kEditGuidesPaintOptionsDialogControls[] = {
    {1198, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 8, 4, 92, 60},
    {1197, L"BUTTON", L"Drag-Pull Editing", BS_AUTOCHECKBOX, 8, 19, 92, 10},
    {1214, CUSTBUTTONWINDOWCLASS, L"Channel Mode", 0, 8, 32, 45, 13},
    {1220, CUSTBUTTONWINDOWCLASS, L"Group Mode", 0, 55, 32, 45, 13},
    {-1, L"STATIC", L"Channels:", 0, 8, 49, 50, 8},
    {1211, CUSTEDITWINDOWCLASS, L"", 0, 60, 48, 32, 10},
    {1212, SPINNERWINDOWCLASS, L"", 0, 93, 48, 7, 10},
    {-1, L"STATIC", L"Color:", 0, 8, 63, 40, 8},
    {1210, COLORSWATCHWINDOWCLASS, L"", 0, 60, 62, 40, 10},
};
inline const Win32::DialogTemplate kEditGuidesPaintOptionsDialog = {154, L"Brush Options", 108, 80, kEditGuidesPaintOptionsDialogControls,
    static_cast<int>(std::size(kEditGuidesPaintOptionsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesGrowShrinkOptionsDialogControls[] = {
    {1251, L"BUTTON", L"Additive Mode", BS_AUTOCHECKBOX, 8, 4, 92, 10},
    {1252, L"BUTTON", L"Scale Mode", BS_AUTOCHECKBOX, 8, 17, 92, 10},
};
inline const Win32::DialogTemplate kEditGuidesGrowShrinkOptionsDialog = {164, L"Brush Options", 108, 34, kEditGuidesGrowShrinkOptionsDialogControls,
    static_cast<int>(std::size(kEditGuidesGrowShrinkOptionsDialogControls))};

inline const Win32::ControlTemplate kEditGuidesBrushCurvesDialogControls[] = {
    {-1, L"STATIC", L"Brush Strength:", 0, 5, 4, 60, 8},
    {1421, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 14, 98, 13},
    {1485, L"KavrCombDiagram", L"", 0, 5, 27, 98, 30},
    {-1, L"STATIC", L"Strand Strength:", 0, 5, 61, 60, 8},
    {1624, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 71, 98, 13},
    {1488, L"KavrCombDiagram", L"", 0, 5, 84, 98, 30},
};
inline const Win32::DialogTemplate kEditGuidesBrushCurvesDialog = {513, L"Brush Curves", 108, 122, kEditGuidesBrushCurvesDialogControls,
    static_cast<int>(std::size(kEditGuidesBrushCurvesDialogControls))};

inline const Win32::ControlTemplate kEditGuidesAddChannelDialogControls[] = {
    {1195, L"BUTTON", L"Per-Root", BS_AUTORADIOBUTTON, 8, 4, 92, 10},
    {1194, L"BUTTON", L"Per-Vertex", BS_AUTORADIOBUTTON, 8, 17, 92, 10},
    {-1, L"STATIC", L"Name:", 0, 8, 31, 30, 8},
    {1196, L"EDIT", L"", 0, 40, 30, 60, 12},
    {1, L"BUTTON", L"Add Channel", BS_PUSHBUTTON, 8, 45, 45, 13},
    {2, L"BUTTON", L"Cancel", BS_PUSHBUTTON, 55, 45, 45, 13},
};
inline const Win32::DialogTemplate kEditGuidesAddChannelDialog = {153, L"Add Guide Channel", 108, 65, kEditGuidesAddChannelDialogControls,
    static_cast<int>(std::size(kEditGuidesAddChannelDialogControls))};

inline const Win32::ControlTemplate kEditGuidesBraidingDialogControls[] = {
    {-1, L"STATIC", L"Presets:", 0, 8, 5, 30, 8},
    {1201, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 40, 4, 60, 60},
    {-1, L"STATIC", L"Num Clumps:", 0, 8, 20, 50, 8},
    {1202, CUSTEDITWINDOWCLASS, L"", 0, 60, 19, 32, 10},
    {1203, SPINNERWINDOWCLASS, L"", 0, 93, 19, 7, 10},
    {-1, L"STATIC", L"Current Clump:", 0, 8, 34, 50, 8},
    {1065, CUSTEDITWINDOWCLASS, L"", 0, 60, 33, 32, 10},
    {1066, SPINNERWINDOWCLASS, L"", 0, 93, 33, 7, 10},
    {-1, L"STATIC", L"Zenith Phase:", 0, 8, 48, 50, 8},
    {1067, CUSTEDITWINDOWCLASS, L"", 0, 60, 47, 32, 10},
    {1068, SPINNERWINDOWCLASS, L"", 0, 93, 47, 7, 10},
    {-1, L"STATIC", L"Frequency:", 0, 8, 62, 50, 8},
    {1069, CUSTEDITWINDOWCLASS, L"", 0, 60, 61, 32, 10},
    {1070, SPINNERWINDOWCLASS, L"", 0, 93, 61, 7, 10},
    {-1, L"STATIC", L"Azimuth Phase:", 0, 8, 76, 50, 8},
    {1071, CUSTEDITWINDOWCLASS, L"", 0, 60, 75, 32, 10},
    {1072, SPINNERWINDOWCLASS, L"", 0, 93, 75, 7, 10},
    {-1, L"STATIC", L"Freq. Multiplier:", 0, 8, 90, 50, 8},
    {1077, CUSTEDITWINDOWCLASS, L"", 0, 60, 89, 32, 10},
    {1078, SPINNERWINDOWCLASS, L"", 0, 93, 89, 7, 10},
    {-1, L"STATIC", L"Braid Size:", 0, 5, 103, 60, 8},
    {1199, L"KavrBraidDiagram", L"", 0, 5, 113, 98, 30},
    {-1, L"STATIC", L"Braid Clumping:", 0, 5, 147, 60, 8},
    {1200, L"KavrBraidStrDiagram", L"", 0, 5, 157, 98, 30},
    {1208, CUSTBUTTONWINDOWCLASS, L"Fishtail", 0, 8, 191, 45, 13},
    {1209, CUSTBUTTONWINDOWCLASS, L"Twist", 0, 55, 191, 45, 13},
    {1210, CUSTBUTTONWINDOWCLASS, L"Custom", 0, 8, 207, 92, 13},
    {-1, L"STATIC", L"Output Clumps:", 0, 8, 224, 50, 8},
    {1204, CUSTEDITWINDOWCLASS, L"", 0, 60, 223, 32, 10},
    {1205, SPINNERWINDOWCLASS, L"", 0, 93, 223, 7, 10},
    {-1, L"STATIC", L"Output Freqency:", 0, 8, 238, 50, 8},
    {1206, CUSTEDITWINDOWCLASS, L"", 0, 60, 237, 32, 10},
    {1207, SPINNERWINDOWCLASS, L"", 0, 93, 237, 7, 10},
    {-1, L"STATIC", L"Custom Coef.:", 0, 8, 252, 50, 8},
    {1211, CUSTEDITWINDOWCLASS, L"", 0, 60, 251, 32, 10},
    {1212, SPINNERWINDOWCLASS, L"", 0, 93, 251, 7, 10},
    {3, L"BUTTON", L"Generate", BS_PUSHBUTTON, 8, 265, 92, 13},
    {-1, L"STATIC", L"Global Clumping:", 0, 8, 282, 50, 8},
    {1073, CUSTEDITWINDOWCLASS, L"", 0, 60, 281, 32, 10},
    {1074, SPINNERWINDOWCLASS, L"", 0, 93, 281, 7, 10},
    {-1, L"STATIC", L"Global Size:", 0, 8, 296, 50, 8},
    {1075, CUSTEDITWINDOWCLASS, L"", 0, 60, 295, 32, 10},
    {1076, SPINNERWINDOWCLASS, L"", 0, 93, 295, 7, 10},
    {-1, L"STATIC", L"Azimuth Scale:", 0, 8, 310, 50, 8},
    {1079, CUSTEDITWINDOWCLASS, L"", 0, 60, 309, 32, 10},
    {1080, SPINNERWINDOWCLASS, L"", 0, 93, 309, 7, 10},
    {-1, L"STATIC", L"Axis Rotation:", 0, 8, 324, 50, 8},
    {1081, CUSTEDITWINDOWCLASS, L"", 0, 60, 323, 32, 10},
    {1082, SPINNERWINDOWCLASS, L"", 0, 93, 323, 7, 10},
    {1, L"BUTTON", L"OK", BS_PUSHBUTTON, 8, 337, 45, 13},
    {2, L"BUTTON", L"Cancel", BS_PUSHBUTTON, 55, 337, 45, 13},
};
inline const Win32::DialogTemplate kEditGuidesBraidingDialog = {155, L"Braiding Controls", 108, 357, kEditGuidesBraidingDialogControls,
    static_cast<int>(std::size(kEditGuidesBraidingDialogControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
