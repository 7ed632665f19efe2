#pragma once
// The plug-in's resources as the Win32 stand-in serves them: its string table, its dialog
// templates, bitmaps and cursors, published from the library under the resource-table symbol.

#include <span>

#include "platform/win32/resources.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

enum : int {
    IDD_SETTINGS = 186,
    IDC_VIEWPORT_HAIR_MODE = 1435,
    IDC_USE_FUR_SHADING = 1859,
    IDC_FACE_CAMERA_EDIT = 1483,
    IDC_FACE_CAMERA_SPINNER = 1484,
    IDB_KAVRILON = 504,
};

// The dialogs of the plug-in's classes, handed over by the entry (the one place that knows every
// class) when the plug-in's code is loaded, before the table is first built.
void SetClassDialogs(std::span<const Win32::DialogTemplate> dialogs);

// The table, registered for the plug-in module on first use so that a program that links the
// plug-in's code directly (a test) finds it as the loaded library does.
const Win32::ResourceTable& GetResourceTable();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
