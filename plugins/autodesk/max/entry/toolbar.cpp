#include "plugins/autodesk/max/entry/toolbar.h"

#include "platform/max/core/notify.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/maxscript/executescript.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

constexpr int kLockButton = 1000;
constexpr int kDetachButton = 1001;

struct ButtonRow {
    int id;
    const char* tooltip;
    const char* command;
    const char* query;
};

constexpr ButtonRow kButtons[] = {
    {kLockButton, "Lock selected hair to surface", "KvLockToSurface $selection (not (KvIsLockedToSurface $selection))",
     "KvIsLockedToSurface $selection"},
    {kDetachButton, "Detach selected hair from surface",
     "KvDetachFromSurface $selection (not (KvIsDetachedFromSurface $selection))", "KvIsDetachedFromSurface $selection"},
};

// A query answers true, or an integer that is not zero; a failed query leaves the value zero.
bool QueryHolds(const char* query)
{
    FPValue result;
    result.i = 0;
    ExecuteMAXScriptScript(query, FALSE, &result);
    return (result.type == TYPE_INT || result.type == TYPE_BOOL) && result.i != 0;
}

}  // namespace

ToolbarMessageHandler& GetToolbarMessageHandler()
{
    static ToolbarMessageHandler handler;
    return handler;
}

ICustToolbar* GetKavrilonToolbar()
{
    ICUIFrame* frame = GetCUIFrameMgr()->GetICUIFrame("Kavrilon");
    return frame ? GetICustToolbar(frame->GetContentHandle()) : nullptr;
}

void RegisterToolbarNotification(ToolbarMessageHandler* handler)
{
    RegisterNotification(OnToolbarNotification, handler, NOTIFY_CUI_MENUS_POST_LOAD);
}

void OnToolbarNotification(void* param, NotifyInfo*)
{
    auto* handler = static_cast<ToolbarMessageHandler*>(param);
    ICustToolbar* toolbar = GetKavrilonToolbar();
    if (!toolbar)
        return;
    GetCUIFrameMgr()->GetICUIFrame("Kavrilon")->InstallMsgHandler(handler);
    GetISceneEventManager()->RegisterCallback(handler, FALSE, 0, FALSE);
    for (const ButtonRow& row : kButtons) {
        if (ICustButton* button = toolbar->GetICustButton(row.id)) {
            button->SetTooltip(TRUE, row.tooltip);
            ReleaseICustButton(button);
        }
    }
    ReleaseICustToolbar(toolbar);
}

int ToolbarMessageHandler::ProcessMessage(UINT message, WPARAM wParam, LPARAM)
{
    ICustToolbar* toolbar = GetKavrilonToolbar();
    if (!toolbar)
        return 0;
    ICustButton* lock = toolbar->GetICustButton(kLockButton);
    if (lock && message == WM_COMMAND) {
        for (const ButtonRow& row : kButtons)
            if (LOWORD(wParam) == row.id)
                ExecuteMAXScriptScript(row.command, FALSE, nullptr);
    }
    if (lock)
        ReleaseICustButton(lock);
    ReleaseICustToolbar(toolbar);
    return 0;
}

void ToolbarMessageHandler::SelectionChanged(NodeKeyTab&)
{
    ICustToolbar* toolbar = GetKavrilonToolbar();
    if (!toolbar)
        return;
    for (const ButtonRow& row : kButtons) {
        if (ICustButton* button = toolbar->GetICustButton(row.id)) {
            button->SetCheck(QueryHolds(row.query) ? TRUE : FALSE);
            ReleaseICustButton(button);
        }
    }
    ReleaseICustToolbar(toolbar);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
