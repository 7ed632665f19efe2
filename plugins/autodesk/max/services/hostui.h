#pragma once
// Talking to the user inside the host: message boxes that respect quiet mode, the remembered
// dialog position, and resource strings of a module.

#include <string>

#include "platform/win32/windef.h"

namespace Tavrin {
struct AssertFailure;
}

namespace Tavrin::Plugins {

// Start-up reads its settings keys from the settings file and prints listener lines to the
// listener; installed when the plug-in loads, again by whoever replaced them.
void InstallHostHooks();

// An OK box titled "Kavrilon" over the main window; nothing in quiet mode.
void ShowMessage(const std::string& text);
// A Yes/No box; true for Yes, and true without asking in quiet mode.
bool AskYesNo(const std::string& text);

// The assertion callback start-up installs: the host's assertion dialog on a failure's first
// hit; nothing in test mode or quiet mode.
void OnAssertFailed(const AssertFailure& failure, const char* text);

// One slot shared by every dialog, empty when the plug-in loads.
void RememberDialogPosition(HWND window);
// Moves the window to the remembered corner, or centres it on the main window before any.
void PositionDialog(HWND window);
void ForgetDialogPosition();

// The text of a string-table entry (UTF-8); empty when missing or for a null module.
std::string LoadResourceString(HINSTANCE module, int id);

}  // namespace Tavrin::Plugins
