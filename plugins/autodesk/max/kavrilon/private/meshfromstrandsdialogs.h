/*
 * Lays out four rollout dialogs as constant tables. A control row holds id, window class, text,
 * style, x, y, width and height, and a dialog record points at its table and takes the row count
 * from std::size, so added rows are counted by themselves. The dialog ids 109, 189, 152 and 110
 * are those the modifier's block description names for its maps 0 to 3, and parameters are tied to
 * controls by row id, so an id changed here must change there too. Rows with id -1 are labels and
 * group frames, which no parameter refers to.
 */
#pragma once
// The four rollouts of Mesh from Strands, in dialog units.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The block description binds edit 1493, check boxes 1190 and 1191 and combo box 1684 on map 0.
// Toolbar 1496 and button 1153 have no parameter there; the map is registered with a dialog
// procedure.
inline const Win32::ControlTemplate kMeshGenerationControls[] = {
    {-1, L"STATIC", L"Group:", 0, 8, 6, 30, 8},
    {1493, CUSTEDITWINDOWCLASS, L"", 0, 40, 4, 60, 10},
    {-1, L"BUTTON", L"Mesh Generation", BS_GROUPBOX, 4, 18, 100, 74},
    {1496, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 28, 92, 28},
    {1190, L"BUTTON", L"Tangent Normals", BS_AUTOCHECKBOX, 8, 60, 90, 10},
    {1191, L"BUTTON", L"Camera Facing Billboards", BS_AUTOCHECKBOX, 8, 74, 90, 10},
    {-1, L"BUTTON", L"Conform to Surface", BS_GROUPBOX, 4, 96, 100, 26},
    {1684, L"COMBOBOX", L"", 0, 8, 106, 92, 60},
    {1153, CUSTBUTTONWINDOWCLASS, L"", 0, 88, 126, 16, 12},
};

// A number field is an edit and a spinner on the same y: the edit covers x 60 to 92 and the
// spinner starts at 93. The block binds the channel count through 1191 and 1194, but not the
// fields of a single channel such as 1200 with 1372, because those values sit in tables.
inline const Win32::ControlTemplate kMappingOptionsControls[] = {
    {-1, L"BUTTON", L"Guide Mesh Mode", BS_GROUPBOX, 4, 4, 100, 24},
    {1193, L"BUTTON", L"Export Guide Mesh Data", BS_AUTOCHECKBOX, 8, 14, 90, 10},
    {-1, L"BUTTON", L"Mapping Channel Parameters", BS_GROUPBOX, 4, 32, 100, 132},
    {-1, L"STATIC", L"Num. Channels:", 0, 8, 44, 50, 8},
    {1191, CUSTEDITWINDOWCLASS, L"", 0, 60, 42, 32, 10},
    {1194, SPINNERWINDOWCLASS, L"", 0, 93, 42, 7, 10},
    {-1, L"STATIC", L"Current Channel:", 0, 8, 58, 50, 8},
    {1192, CUSTEDITWINDOWCLASS, L"", 0, 60, 56, 32, 10},
    {1195, SPINNERWINDOWCLASS, L"", 0, 93, 56, 7, 10},
    {1368, CUSTTOOLBARWINDOWCLASS, L"", 0, 8, 70, 92, 20},
    {1189, L"BUTTON", L"Per-Strand UV Coords.", BS_AUTOCHECKBOX, 8, 94, 90, 10},
    {-1, L"STATIC", L"Base Channel:", 0, 8, 108, 50, 8},
    {1200, CUSTEDITWINDOWCLASS, L"", 0, 60, 106, 32, 10},
    {1372, SPINNERWINDOWCLASS, L"", 0, 93, 106, 7, 10},
    {-1, L"STATIC", L"Coord. Stretch:", 0, 8, 122, 50, 8},
    {1190, CUSTEDITWINDOWCLASS, L"", 0, 60, 120, 32, 10},
    {1369, SPINNERWINDOWCLASS, L"", 0, 93, 120, 7, 10},
    {1201, L"BUTTON", L"Create Texture Atlas", BS_AUTOCHECKBOX, 8, 136, 90, 10},
    {1202, L"BUTTON", L"Str. Group Tex. Islands", BS_AUTOCHECKBOX, 8, 150, 90, 10},
    {-1, L"BUTTON", L"Material IDs", BS_GROUPBOX, 4, 168, 100, 76},
    {-1, L"STATIC", L"Num. Mat. IDs:", 0, 8, 180, 50, 8},
    {1196, CUSTEDITWINDOWCLASS, L"", 0, 60, 178, 32, 10},
    {1197, SPINNERWINDOWCLASS, L"", 0, 93, 178, 7, 10},
    {1199, L"BUTTON", L"Based On Strand Group", BS_AUTOCHECKBOX, 8, 194, 90, 10},
    {1198, L"BUTTON", L"Scatter Randomly", BS_AUTOCHECKBOX, 8, 208, 90, 10},
    {-1, L"STATIC", L"Scattering Map:", 0, 8, 224, 50, 8},
    {1370, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 232, 74, 10},
    {1371, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 232, 12, 10},
};

// Ids need to be unique within one dialog only: 1191 is an edit here and a check box in the mesh
// generation dialog, and the map number tells them apart. The diagram row names a custom window
// class, which must be registered before the dialog is created.
inline const Win32::ControlTemplate kCrossSectionControls[] = {
    {-1, L"BUTTON", L"Options", BS_GROUPBOX, 4, 4, 100, 96},
    {-1, L"STATIC", L"Num. Sides:", 0, 8, 16, 50, 8},
    {1191, CUSTEDITWINDOWCLASS, L"", 0, 60, 14, 32, 10},
    {1192, SPINNERWINDOWCLASS, L"", 0, 93, 14, 7, 10},
    {-1, L"STATIC", L"Cross-Section Shape:", 0, 8, 30, 90, 8},
    {1489, L"KavrCombDiagram", L"", 0, 8, 40, 92, 56},
};

// List box 1053 and buttons 1052 and 1032 work as one control for the proxy node table and are
// bound to it together.
inline const Win32::ControlTemplate kProxySettingsControls[] = {
    {-1, L"BUTTON", L"Proxy Meshes", BS_GROUPBOX, 4, 4, 100, 100},
    {1052, CUSTBUTTONWINDOWCLASS, L"Add Object", 0, 8, 14, 44, 12},
    {1032, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 14, 44, 12},
    {1053, L"LISTBOX", L"", 0, 8, 30, 92, 40},
    {-1, L"STATIC", L"Seed:", 0, 8, 76, 50, 8},
    {1100, CUSTEDITWINDOWCLASS, L"", 0, 60, 74, 32, 10},
    {1101, SPINNERWINDOWCLASS, L"", 0, 93, 74, 7, 10},
    {-1, L"STATIC", L"Distribution Map:", 0, 8, 90, 50, 8},
    {1424, CUSTBUTTONWINDOWCLASS, L"None", 0, 8, 90, 74, 10},
    {1425, CUSTBUTTONWINDOWCLASS, L"", 0, 86, 90, 12, 10},
    {-1, L"BUTTON", L"Initial Properties", BS_GROUPBOX, 4, 108, 100, 24},
    {1102, L"BUTTON", L"Uniform Scale", BS_AUTOCHECKBOX, 8, 118, 90, 10},
    {-1, L"BUTTON", L"Inherited Properties", BS_GROUPBOX, 4, 136, 100, 64},
    {1096, L"BUTTON", L"Rotation", BS_AUTOCHECKBOX, 8, 146, 90, 10},
    {1097, L"BUTTON", L"Shape", BS_AUTOCHECKBOX, 8, 158, 90, 10},
    {1098, L"BUTTON", L"Width/Radius", BS_AUTOCHECKBOX, 8, 170, 90, 10},
    {1099, L"BUTTON", L"UV Coordinates", BS_AUTOCHECKBOX, 8, 182, 90, 10},
};

// The height must cover the lowest row: button 1153 ends at 126 + 12 = 138, within 140. A row
// added below needs a larger value here.
inline const Win32::DialogTemplate kMeshGenerationDialog = {109, L"Mesh Generation", 108, 140, kMeshGenerationControls,
                                                            static_cast<int>(std::size(kMeshGenerationControls))};
inline const Win32::DialogTemplate kMappingOptionsDialog = {189, L"Mapping Options", 108, 248, kMappingOptionsControls,
                                                            static_cast<int>(std::size(kMappingOptionsControls))};
inline const Win32::DialogTemplate kCrossSectionDialog = {152, L"Cross-Section Settings", 108, 104, kCrossSectionControls,
                                                          static_cast<int>(std::size(kCrossSectionControls))};
inline const Win32::DialogTemplate kProxySettingsDialog = {110, L"Proxy Settings", 108, 204, kProxySettingsControls,
                                                           static_cast<int>(std::size(kProxySettingsControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
