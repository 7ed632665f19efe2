#pragma once
// Whether the simulation scripts that came with an opened scene may run. Opening a scene is no
// consent to run the code it carries: the user is asked once per scene file; in quiet mode they run
// only when the environment variable "KAVRILON_RUN_SCENE_SCRIPTS" is "1" (kvmax's scenes set it).

#include <string>

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

bool MaySceneScriptsRun(const std::string& scenePath);
// Every scene asks again.
void ForgetSceneScriptDecisions();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
