#pragma once
// The plug-in module as its classes and services see it: feature flags and test mode, the module
// handles and the localized resource module, the two loggers' levels, and the hooks through which
// the host services of other parts plug in. Start-up fills these; everything below reads them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/max/classes/hinstance.h"

namespace Tavrin::Log {
class Logger;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

bool IsFeatureEnabled(const char* name);
// Idempotent: loads the localized module for the host language, unless that is "en-US".
void LoadLocalizedResources();
std::string GetModuleFilePath();
bool TestMode();
void SetTestMode(bool enabled);

// The plug-in module and the module resources come from (the localized one when loaded).
HINSTANCE ModuleHandle();
HINSTANCE ResourceModuleHandle();
// The text of id in the localized module; empty when none is loaded or it lacks the id.
std::string LocalizedString(int id);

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

// The file and script loggers; start-up gives them their writers.
Log::Logger& FileLogger();
Log::Logger& ScriptLogger();
// The maximum levels of the file and script loggers (as the settings left them).
int32_t FileLogLevel();
int32_t ScriptLogLevel();
// 0 gives the logger's default level.
void SetFileLogLevel(int32_t level);
void SetScriptLogLevel(int32_t level);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
