#pragma once
// Whether the scripts an opened scene runs (simulation scripts, the preset scripts it names) may run.
// Opening a scene is no consent to run the code it carries: the user is asked once per scene file; in
// quiet mode they run only when the environment variable "KAVRILON_RUN_SCENE_SCRIPTS" is "1" (kvmax
// sets it for the scenes it builds from JSON and with --allow-scripts).

#include <string>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// False with why (when given) set to the reason; the caller tells the user, naming what did not run.
bool MaySceneScriptsRun(const std::string& scenePath, std::string* why = nullptr);
// Every scene asks again.
void ForgetSceneScriptDecisions();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
