#pragma once
// The help button of the plug-in's rollouts and the help pages its topics name.

#include <optional>
#include <string>

#include "platform/win32/handles.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr int kHelpButtonControl = 1153;
constexpr int kHelpTopicCount = 18;

// Control 1153, when it is a custom button, gets image 0 of the 32 by 16 help list (13) for all
// four states and the tooltip "Click for help"; a dialog without one is left alone.
void SetupHelpButton(HWND dialog);

// The page of a topic inside the help file and the file's path (the host's help directory).
struct HelpTopicPage {
    std::string page;
    std::string helpFile;
};

// Null for a topic outside 0..17.
const char* HelpTopicPageName(int topic);
// The click handler: forms the topic's page and the help file path and logs them; nothing is
// opened. A topic outside 0..17 does nothing (and is not remembered).
std::optional<HelpTopicPage> ComposeHelpTopicPath(int topic);
// The last page a click formed, for the rollouts' checks.
std::optional<HelpTopicPage> LastComposedHelpTopic();
void ForgetComposedHelpTopic();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
