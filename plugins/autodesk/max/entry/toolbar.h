#pragma once
// The handler behind the host's "Kavrilon" toolbar: its two check buttons run the surface-lock
// commands, and their check states follow the selection.

#include "platform/max/customui/sceneevents.h"
#include "platform/max/customui/toolbar.h"

struct NotifyInfo;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class ToolbarMessageHandler : public CUIFrameMsgHandler, public INodeEventCallback {
public:
    int ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void SelectionChanged(NodeKeyTab& nodes) override;
};

ToolbarMessageHandler& GetToolbarMessageHandler();
// Registers the toolbar set-up notification with the handler as its parameter; never unregistered.
void RegisterToolbarNotification(ToolbarMessageHandler* handler);
void OnToolbarNotification(void* handler, NotifyInfo* info);
// The toolbar of the "Kavrilon" frame, or null; the caller releases it.
ICustToolbar* GetKavrilonToolbar();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
