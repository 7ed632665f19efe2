#pragma once
// Start-up of the plug-in: feature flags, the localized resource module, the loggers and the
// settings that tune them, and the hooks through which the host services of other parts plug in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/max/classes/hinstance.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

bool IsFeatureEnabled(const char* name);
// Idempotent: loads the localized module for the host language, unless that is "en-US".
void LoadLocalizedResources();
std::string GetModuleFilePath();
bool RegisterDiagramWindowClasses();
bool TestMode();

// The plug-in module and the module resources come from (the localized one when loaded).
HINSTANCE ModuleHandle();
HINSTANCE ResourceModuleHandle();
// The text of id in the localized module; empty when none is loaded or it lacks the id.
std::string LocalizedString(int id);

// The start-up sequence and its undoing; the exports call these.
int Initialize();
int Shutdown();

// Hooks filled by the parts that provide these services; until then the defaults below hold.
struct StartupHooks {
    // A settings key's trimmed value from "Kavrilon.ini"; none when absent (default: none).
    std::function<std::optional<std::string>(const char* key)> setting;
    // Registers one window class; false when it cannot (default: accepts every class).
    std::function<bool(const char* className)> registerWindowClass;
    // Prints a line to the MAXScript listener; false when there is no listener (default: none).
    std::function<bool(const std::string& line)> listener;
};
StartupHooks& Hooks();

// The window classes of the diagram controls, in registration order.
extern const char* const kDiagramWindowClasses[12];

// The maximum levels of the file and script loggers (as the settings left them).
int32_t FileLogLevel();
int32_t ScriptLogLevel();
// 0 gives the logger's default level.
void SetFileLogLevel(int32_t level);
void SetScriptLogLevel(int32_t level);

// The log file's path: the host's plug-in configuration folder (created at start-up) joined with
// "Kavrilon3dsMax.log".
std::string LogFilePath();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
