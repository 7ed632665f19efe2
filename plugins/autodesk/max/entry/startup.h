#pragma once
// Start-up of the plug-in: it loads the localized resource module, gives the loggers their writers
// and the settings that tune them, and registers the diagram window classes.

#include <string>

#include "plugins/autodesk/max/services/pluginmodule.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

bool RegisterDiagramWindowClasses();

// The start-up sequence and its undoing; the exports call these.
int Initialize();
int Shutdown();

// The window classes of the diagram controls, in registration order.
extern const char* const kDiagramWindowClasses[12];

// The log file's path: the host's plug-in configuration folder (created at start-up) joined with
// "Kavrilon3dsMax.log".
std::string LogFilePath();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
