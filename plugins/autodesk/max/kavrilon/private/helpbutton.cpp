#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"

#include <mutex>

#include "nativetools/log.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr const char* kHelpTopicPages[kHelpTopicCount] = {
    "Curling",          "Clustering",        "Length",   "Guide_Clustering", "Shadow_Maps",  "Rasterizer",
    "Raytracer",        "Guides_From_Surface", "Hair_From_Guides", "Mesh_From_Strands", "Dynamics", "Shells",
    "Render_Settings",  "Detail",            "Surface_Comb", "Guide_Channels", "Ground",   "Presets"};

// The host's help directory id.
constexpr int kHelpDirectory = 4;
constexpr int kHelpImageList = 13;

std::mutex& HelpTopicMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<HelpTopicPage>& LastHelpTopic()
{
    static std::optional<HelpTopicPage> last;
    return last;
}

}  // namespace

void SetupHelpButton(HWND dialog)
{
    HWND control = dialog ? GetDlgItem(dialog, kHelpButtonControl) : nullptr;
    ICustButton* button = control ? GetICustButton(control) : nullptr;
    if (!button)
        return;
    auto& lists = Tavrin::Plugins::GetButtonImageLists();
    button->SetImage(Tavrin::Plugins::GetButtonImageList(lists, kHelpImageList), 0, 0, 0, 0, 32, 16);
    button->SetTooltip(TRUE, "Click for help");
    ReleaseICustButton(button);
}

const char* HelpTopicPageName(int topic)
{
    if (topic < 0 || topic >= kHelpTopicCount)
        return nullptr;
    return kHelpTopicPages[topic];
}

std::optional<HelpTopicPage> ComposeHelpTopicPath(int topic)
{
    const char* page = HelpTopicPageName(topic);
    if (!page)
        return std::nullopt;
    HelpTopicPage composed{page, std::string(IPathConfigMgr::GetPathConfigMgr()->GetDir(kHelpDirectory)) + "\\KvHelp.chm"};
    TAVRIN_LOG_DEBUG("Help: page \"{}\" of \"{}\"", composed.page, composed.helpFile);
    std::lock_guard lock(HelpTopicMutex());
    LastHelpTopic() = composed;
    return composed;
}

std::optional<HelpTopicPage> LastComposedHelpTopic()
{
    std::lock_guard lock(HelpTopicMutex());
    return LastHelpTopic();
}

void ForgetComposedHelpTopic()
{
    std::lock_guard lock(HelpTopicMutex());
    LastHelpTopic().reset();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
