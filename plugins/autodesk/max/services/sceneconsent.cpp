#include "plugins/autodesk/max/services/sceneconsent.h"

#include <map>
#include <string>

#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/services/hostui.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace sceneconsent_detail {

struct Decision {
    bool allowed = false;
    std::string why;
};

std::map<std::string, Decision>& Decisions()
{
    static std::map<std::string, Decision> decisions;
    return decisions;
}

}  // namespace sceneconsent_detail

bool MaySceneScriptsRun(const std::string& scenePath, std::string* why)
{
    auto& decisions = sceneconsent_detail::Decisions();
    auto found = decisions.find(scenePath);
    if (found == decisions.end()) {
        Interface* core = GetCOREInterface();
        sceneconsent_detail::Decision decision;
        if (core && core->GetQuietMode()) {
            decision.allowed = Tavrin::GetEnvironmentVariable("KAVRILON_RUN_SCENE_SCRIPTS") == "1";
            decision.why = "the scripts of an opened scene run in quiet mode only when KAVRILON_RUN_SCENE_SCRIPTS is 1";
        } else {
            decision.allowed = Tavrin::Plugins::AskYesNo("The scene '" + scenePath +
                                                         "' holds scripts (Kv Zelk Physics simulation scripts, Hair Preset scripts), which run code. Run them?");
            decision.why = "running the scene's scripts was refused";
        }
        found = decisions.emplace(scenePath, std::move(decision)).first;
    }
    if (why && !found->second.allowed)
        *why = found->second.why;
    return found->second.allowed;
}

void ForgetSceneScriptDecisions() { sceneconsent_detail::Decisions().clear(); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
