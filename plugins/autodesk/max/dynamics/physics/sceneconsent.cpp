/*
 * Answers from one process-wide map keyed by scene path; on a miss it reads the environment in
 * quiet mode or asks the user, then stores the answer until the map is cleared.
 */
#include "plugins/autodesk/max/dynamics/physics/sceneconsent.h"

#include <map>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/services/hostui.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace sceneconsent_detail {

std::map<std::string, bool>& Decisions()
{
    static std::map<std::string, bool> decisions;
    return decisions;
}

}  // namespace sceneconsent_detail

bool MaySceneScriptsRun(const std::string& scenePath)
{
    auto& decisions = sceneconsent_detail::Decisions();
    // A stored refusal counts as an answer too, so a refused scene isn't asked about again.
    if (const auto found = decisions.find(scenePath); found != decisions.end())
        return found->second;
    Interface* core = GetCOREInterface();
    bool allowed = false;
    // Quiet mode must not open a dialog, as nobody may be there to answer it. Without a core
    // interface the question is asked.
    if (core && core->GetQuietMode()) {
        allowed = Tavrin::GetEnvironmentVariable("KAVRILON_RUN_SCENE_SCRIPTS") == "1";
        if (!allowed)
            TAVRIN_LOG_WARNING("The simulation scripts of scene '{}' were not run: quiet mode, and KAVRILON_RUN_SCENE_SCRIPTS "
                               "is not 1",
                               scenePath);
    } else {
        allowed = Tavrin::Plugins::AskYesNo("The scene '" + scenePath +
                                            "' holds Kv Zelk Physics simulation scripts, which run Python code. Run them?");
        if (!allowed)
            TAVRIN_LOG_WARNING("The simulation scripts of scene '{}' were not run: refused", scenePath);
    }
    decisions[scenePath] = allowed;
    return allowed;
}

// Call this when earlier answers must no longer hold, since entries don't expire by themselves.
void ForgetSceneScriptDecisions() { sceneconsent_detail::Decisions().clear(); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
