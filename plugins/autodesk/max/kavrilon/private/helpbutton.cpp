#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace helpbutton_detail {
std::string lastHelpPath;
}

void SetupHelpButton(HWND dialog)
{
    HWND control = dialog ? GetDlgItem(dialog, kHelpButtonControl) : nullptr;
    if (!control)
        return;
    Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, kHelpButtonControl);
    if (ICustButton* button = GetICustButton(control)) {
        button->SetTooltip(TRUE, "Click for help");
        ReleaseICustButton(button);
    }
}

std::string ComposeHelpTopicPath(int topic)
{
    helpbutton_detail::lastHelpPath = "help/topic" + std::to_string(topic) + ".html";
    return helpbutton_detail::lastHelpPath;
}

const std::string& LastComposedHelpTopicPath() { return helpbutton_detail::lastHelpPath; }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
