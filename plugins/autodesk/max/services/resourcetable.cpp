#include "plugins/autodesk/max/services/resourcetable.h"

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

// The settings dialog, 261 by 152 dialog units.
const Win32::ControlTemplate kSettingsControls[] = {
    {-1, L"BUTTON", L"Information", BS_GROUPBOX, 7, 7, 247, 62},
    {-1, L"STATIC", L"", 0, 14, 18, 40, 40},  // the plug-in's bitmap
    {-1, L"STATIC", L"Version:", 0, 60, 18, 40, 8},
    {-1, L"STATIC", L"6.2.0.19732", 0, 104, 18, 60, 8},
    {-1, L"STATIC", L"For inquiries please visit www.tavrin.example", 0, 60, 32, 180, 8},
    {-1, L"STATIC", L"Copyright Tavrin. All rights reserved.", 0, 60, 46, 180, 8},
    {-1, L"BUTTON", L"Settings", BS_GROUPBOX, 7, 74, 247, 50},
    {-1, L"STATIC", L"Viewport hair rendering mode:", 0, 14, 86, 110, 8},
    {IDC_VIEWPORT_HAIR_MODE, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 130, 84, 60, 40},
    {IDC_USE_FUR_SHADING, L"BUTTON", L"Use fur shading", BS_AUTOCHECKBOX, 196, 85, 56, 10},
    {-1, L"STATIC", L"Max. num viewport hair facing camera:", 0, 14, 104, 130, 8},
    {IDC_FACE_CAMERA_EDIT, CUSTEDITWINDOWCLASS, L"", 0, 150, 102, 40, 10},
    {IDC_FACE_CAMERA_SPINNER, SPINNERWINDOWCLASS, L"", 0, 191, 102, 7, 10},
    {1, L"BUTTON", L"OK", BS_DEFPUSHBUTTON, 150, 131, 50, 14},
    {2, L"BUTTON", L"Cancel", BS_PUSHBUTTON, 204, 131, 50, 14},
};

// The floating curve editors, 249 by 69 dialog units, each one diagram control.
const Win32::ControlTemplate kCurveEditorControls[] = {{1141, L"KavrCombDiagram", L"", 0, 0, 0, 249, 68}};
const Win32::ControlTemplate kCurlEditorControls[] = {{1038, L"KavrCurlDiagram", L"", 0, 0, 0, 249, 68}};
const Win32::ControlTemplate kGuideLengthEditorControls[] = {{1038, L"KavrCGGDiagram", L"", 0, 0, 0, 249, 68}};

// The channel assignment dialog, 173 by 109 dialog units.
const Win32::ControlTemplate kAssignChannelControls[] = {
    {-1, L"BUTTON", L"Active Guide Channels", BS_GROUPBOX, 7, 7, 159, 52},
    {-1, L"STATIC", L"Channel:", 0, 14, 21, 30, 8},
    {1224, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 46, 19, 113, 80},
    {1, L"BUTTON", L"Assign", BS_DEFPUSHBUTTON, 14, 38, 46, 14},
    {2, L"BUTTON", L"Cancel", BS_PUSHBUTTON, 63, 38, 46, 14},
    {3, L"BUTTON", L"Unassign", BS_PUSHBUTTON, 112, 38, 46, 14},
    {-1, L"BUTTON", L"Create New Channel", BS_GROUPBOX, 7, 63, 159, 38},
    {1513, CUSTBUTTONWINDOWCLASS, L"Paint Vertices", 0, 14, 77, 60, 14},
    {1204, CUSTBUTTONWINDOWCLASS, L"Paint Guides", 0, 78, 77, 60, 14},
    {1153, CUSTBUTTONWINDOWCLASS, L"", 0, 142, 77, 16, 14},
};

// The generation modifiers' rollouts: the shells list and the two that hold only a label or a pick.
const Win32::ControlTemplate kHairShellsControls[] = {
    {-1, L"BUTTON", L"Shell Objects", BS_GROUPBOX, 4, 4, 100, 120},
    {1165, CUSTBUTTONWINDOWCLASS, L"Add Shell", 0, 8, 14, 44, 12},
    {1166, CUSTBUTTONWINDOWCLASS, L"Remove", 0, 56, 14, 44, 12},
    {1169, L"LISTBOX", L"", 0, 8, 30, 92, 60},
    {1167, L"BUTTON", L"Up", 0, 8, 94, 44, 12},
    {1168, L"BUTTON", L"Down", 0, 56, 94, 44, 12},
    {1183, L"BUTTON", L"Cut Penetrating Strands", BS_AUTOCHECKBOX, 8, 110, 92, 10},
};
const Win32::ControlTemplate kNoParametersControls[] = {{-1, L"STATIC", L"No Parameters Available", 0, 8, 8, 92, 8}};
const Win32::ControlTemplate kGuideMeshGroundingControls[] = {
    {-1, L"BUTTON", L"Grounding Parameters", BS_GROUPBOX, 4, 4, 100, 34},
    {-1, L"STATIC", L"Base Surface:", 0, 8, 18, 44, 8},
    {1386, CUSTBUTTONWINDOWCLASS, L"None", 0, 54, 16, 46, 12},
};

// The dialogs of the table itself; the classes' own come from the entry.
const Win32::DialogTemplate kDialogs[] = {
    {IDD_SETTINGS, L"Kavrilon Settings", 261, 152, kSettingsControls,
     static_cast<int>(std::size(kSettingsControls))},
    {497, L"Kavrilon Curve Editor", 249, 69, kCurveEditorControls, 1},
    {207, L"Strand Curl Editor", 249, 69, kCurlEditorControls, 1},
    {210, L"Guide Length Editor", 249, 69, kGuideLengthEditorControls, 1},
    {159, L"Assign Guide Channel", 173, 109, kAssignChannelControls,
     static_cast<int>(std::size(kAssignChannelControls))},
    {146, L"Shelling Volume", 108, 128, kHairShellsControls, static_cast<int>(std::size(kHairShellsControls))},
    {149, L"Guide Generation", 108, 24, kNoParametersControls, 1},
    {192, L"Guide Generation", 108, 42, kGuideMeshGroundingControls,
     static_cast<int>(std::size(kGuideMeshGroundingControls))},
};

// Bitmaps: the image lists' strips (width = image width times image count) and the logo.
const Win32::BitmapResource kBitmaps[] = {
    {101, 600, 50, nullptr, 0xFF505050u}, {122, 300, 50, nullptr, 0xFF505050u}, {114, 300, 50, nullptr, 0xFF505050u},
    {188, 256, 32, nullptr, 0xFF505050u}, {505, 192, 32, nullptr, 0xFF505050u}, {115, 192, 32, nullptr, 0xFF505050u},
    {116, 192, 32, nullptr, 0xFF505050u}, {112, 156, 26, nullptr, 0xFF505050u}, {119, 128, 32, nullptr, 0xFF505050u},
    {120, 512, 32, nullptr, 0xFF505050u}, {121, 200, 50, nullptr, 0xFF505050u}, {156, 84, 12, nullptr, 0xFF505050u},
    {157, 84, 12, nullptr, 0xFFFFFFFFu},  {158, 64, 16, nullptr, 0xFF505050u}, {159, 64, 16, nullptr, 0xFFFFFFFFu},
    {161, 32, 16, nullptr, 0xFF505050u},  {162, 32, 16, nullptr, 0xFFFFFFFFu}, {160, 192, 32, nullptr, 0xFF505050u},
    {203, 300, 50, nullptr, 0xFF505050u}, {503, 16, 16, nullptr, 0xFF505050u}, {202, 64, 64, nullptr, 0xFF505050u},
    {IDB_KAVRILON, 64, 64, nullptr, 0xFF202020u},
};

const Win32::CursorResource kCursors[] = {
    {113, 32, 32, 0, 0},   {114, 32, 32, 16, 16}, {115, 32, 32, 16, 16}, {116, 32, 32, 16, 16},
    {117, 32, 32, 16, 16}, {118, 32, 32, 16, 16}, {119, 32, 32, 16, 16}, {120, 32, 32, 16, 16},
};

std::span<const Win32::DialogTemplate> classDialogs;

// The table's own dialogs, then the classes'.
const std::vector<Win32::DialogTemplate>& GetDialogs()
{
    static const std::vector<Win32::DialogTemplate> dialogs = [] {
        std::vector<Win32::DialogTemplate> all(std::begin(kDialogs), std::end(kDialogs));
        all.insert(all.end(), classDialogs.begin(), classDialogs.end());
        return all;
    }();
    return dialogs;
}

// The string rows as wide texts, built once.
const std::vector<Win32::StringResource>& GetStrings()
{
    static const std::vector<Win32::StringResource> strings = [] {
        static std::vector<std::wstring> texts;
        const std::span<const BuiltInStringRow> builtIn = BuiltInStrings();
        texts.reserve(builtIn.size());
        std::vector<Win32::StringResource> rows;
        for (const BuiltInStringRow& row : builtIn) {
            texts.push_back(Tavrin::Utf8ToUtf16(row.text));
            rows.push_back(Win32::StringResource{row.id, texts.back().c_str()});
        }
        return rows;
    }();
    return strings;
}

}  // namespace

void SetClassDialogs(std::span<const Win32::DialogTemplate> dialogs) { classDialogs = dialogs; }

const Win32::ResourceTable& GetResourceTable()
{
    static const Win32::ResourceTable table = [] {
        const auto& strings = GetStrings();
        const auto& dialogs = GetDialogs();
        return Win32::ResourceTable{strings.data(),
                                    static_cast<int>(strings.size()),
                                    dialogs.data(),
                                    static_cast<int>(dialogs.size()),
                                    kBitmaps,
                                    static_cast<int>(std::size(kBitmaps)),
                                    kCursors,
                                    static_cast<int>(std::size(kCursors))};
    }();
    static std::once_flag registered;
    std::call_once(registered, [] {
        Win32::RegisterResourceTable(ModuleHandle(), &table);
        RegisterCustomControlClasses();
    });
    return table;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
