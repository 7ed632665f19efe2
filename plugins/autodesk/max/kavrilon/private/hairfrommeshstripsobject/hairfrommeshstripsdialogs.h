#pragma once
// The options rollout of Hair Strips (dialog 211, in dialog units), its procedure, the pick-by-name
// callback of "Add Multiple" and the select mode kept while the rollouts are open.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"

class Interface;
using IObjParam = Interface;
class SelectModBoxCMode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HairFromMeshStripsObject;

constexpr int kHairStripsOptionsDialogId = 211;

enum HairStripsControl : int {
    IDC_STRIPS_ADD = 1437,
    IDC_STRIPS_REMOVE = 1438,
    IDC_STRIPS_LIST = 1439,
    IDC_STRIPS_ADD_MULTIPLE = 1440,
    IDC_STRIPS_DISTRIBUTION = 1441,
    IDC_STRIPS_ROTATE = 1444,
    IDC_STRIPS_ROTATION_METHOD = 1452,
    IDC_STRIPS_NEXT = 1464,
    IDC_STRIPS_PREVIOUS = 1465,
    IDC_STRIPS_PER_VERTEX = 17248,
    IDC_STRIPS_UNIFORM = 17249,
    IDC_STRIPS_RANDOM = 17250,
};

inline const Win32::ControlTemplate kHairStripsOptionsControls[] = {
    {-1, L"BUTTON", L"Hair Strip Objects", BS_GROUPBOX, 2, 2, 104, 96},
    {IDC_STRIPS_LIST, L"LISTBOX", L"", 0, 6, 30, 96, 48},
    {IDC_STRIPS_ADD, CUSTBUTTONWINDOWCLASS, L"Add", 0, 5, 14, 57, 14},
    {IDC_STRIPS_REMOVE, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 64, 14, 37, 14},
    {IDC_STRIPS_ADD_MULTIPLE, L"BUTTON", L"Add Multiple", BS_PUSHBUTTON, 5, 80, 97, 14},
    {-1, L"BUTTON", L"Distribution", BS_GROUPBOX, 2, 128, 104, 126},
    {IDC_STRIPS_DISTRIBUTION, CUSTTOOLBARWINDOWCLASS, L"", 0, 3, 152, 101, 35},
    {-1, L"STATIC", L"Hairs Per Strip", 0, 6, 193, 54, 8},
    {1442, CUSTEDITWINDOWCLASS, L"", 0, 62, 192, 30, 10},
    {1443, SPINNERWINDOWCLASS, L"", 0, 93, 192, 7, 10},
    {IDC_STRIPS_ROTATE, L"BUTTON", L"Rotate Strip Directions", BS_PUSHBUTTON, 5, 233, 95, 14},
    {-1, L"BUTTON", L"Hair Parameters", BS_GROUPBOX, 2, 257, 104, 44},
    {-1, L"STATIC", L"Pts Per Strand:", 0, 6, 269, 54, 8},
    {1445, CUSTEDITWINDOWCLASS, L"", 0, 63, 268, 30, 10},
    {1446, SPINNERWINDOWCLASS, L"", 0, 94, 268, 7, 10},
    {-1, L"STATIC", L"View Hairs %", 0, 6, 205, 54, 8},
    {1447, CUSTEDITWINDOWCLASS, L"", 0, 62, 204, 30, 10},
    {1448, SPINNERWINDOWCLASS, L"", 0, 93, 204, 7, 10},
    {-1, L"STATIC", L"Random Seed:", 0, 6, 140, 60, 8},
    {1449, CUSTEDITWINDOWCLASS, L"", 0, 69, 139, 24, 10},
    {1450, SPINNERWINDOWCLASS, L"", 0, 94, 139, 7, 10},
    {-1, L"BUTTON", L"Texturing", BS_GROUPBOX, 2, 306, 104, 31},
    {1451, L"BUTTON", L"Inherit UVs from strips", BS_AUTOCHECKBOX, 10, 319, 84, 10},
    {IDC_STRIPS_ROTATION_METHOD, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 5, 218, 95, 58},
    {-1, L"BUTTON", L"Volume", BS_GROUPBOX, 2, 340, 104, 38},
    {-1, L"STATIC", L"Global value:", 0, 6, 353, 60, 8},
    {1453, CUSTEDITWINDOWCLASS, L"", 0, 68, 352, 24, 10},
    {1454, SPINNERWINDOWCLASS, L"", 0, 93, 352, 7, 10},
    {1455, L"BUTTON", L"Mat. Id as Str. Groups", BS_AUTOCHECKBOX, 9, 284, 92, 10},
    {-1, L"BUTTON", L"Selection", BS_GROUPBOX, 2, 98, 104, 28},
    {IDC_STRIPS_NEXT, L"BUTTON", L"Next", BS_PUSHBUTTON, 6, 109, 47, 14},
    {IDC_STRIPS_PREVIOUS, L"BUTTON", L"Previous", BS_PUSHBUTTON, 56, 109, 47, 14},
    {-1, L"STATIC", L"Normal Bias:", 0, 6, 364, 60, 8},
    {1456, CUSTEDITWINDOWCLASS, L"", 0, 68, 363, 24, 10},
    {1457, SPINNERWINDOWCLASS, L"", 0, 93, 363, 7, 10},
};

inline const Win32::DialogTemplate kHairStripsOptionsDialog = {
    kHairStripsOptionsDialogId, L"Hair from Mesh Strips Options", 109, 382, kHairStripsOptionsControls,
    static_cast<int>(std::size(kHairStripsOptionsControls))};

// The rollout's procedure, shared by every instance (it finds its object through the map's block).
ParamMap2UserDlgProc& HairStripsOpsDlgProc();
// The twelve orientation method names of the drop-down, built once.
const wchar_t* const* HairStripsRotationMethodNames();
// Opens the select-by-name dialog for "Add Multiple" of the object.
void AddMultipleStripObjects(HairFromMeshStripsObject* object);
// The select mode and host interface kept while an object's rollouts are open.
void BeginStripsEditing(HairFromMeshStripsObject* object, IObjParam* ip);
void EndStripsEditing(HairFromMeshStripsObject* object, IObjParam* ip);
SelectModBoxCMode* StripsSelectMode();
IObjParam* StripsEditInterface();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
