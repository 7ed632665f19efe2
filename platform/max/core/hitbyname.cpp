#include "platform/max/core/hitbyname.h"

#include <algorithm>
#include <functional>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"

namespace {

IHitByNameUser*& InstalledHitByNameUser()
{
    static IHitByNameUser* user = nullptr;
    return user;
}

void CollectHitByNameNodes(INode* node, const std::function<void(INode*)>& visit)
{
    VisitNodesBelow(node, NodeOrder::ParentsFirst, [&](INode* below) {
        visit(below);
        return true;
    });
}

}  // namespace

IHitByNameUser* SetHitByNameUser(IHitByNameUser* user)
{
    IHitByNameUser* previous = InstalledHitByNameUser();
    InstalledHitByNameUser() = user;
    return previous;
}

IHitByNameUser* GetHitByNameUser() { return InstalledHitByNameUser(); }

BOOL Interface::DoHitByNameDialog(HitByNameDlgCallback* callback)
{
    HitByNameDlgCallback plain;
    HitByNameDlgCallback& dialog = callback ? *callback : plain;
    IHitByNameUser* user = GetHitByNameUser();
    if (!user || GetQuietMode())
        return FALSE;
    HitByNameRequest request;
    request.title = dialog.dialogTitle() ? dialog.dialogTitle() : "";
    request.buttonText = dialog.buttonText() ? dialog.buttonText() : "";
    request.singleSelect = dialog.singleSelect() != FALSE;
    const bool useFilter = dialog.useFilter() != FALSE;
    const bool showAll = dialog.showHiddenAndFrozen() != FALSE;
    CollectHitByNameNodes(GetRootNode(), [&](INode* node) {
        if (!showAll && (node->IsHidden() || node->IsFrozen()))
            return;
        if (useFilter && !dialog.filter(node))
            return;
        request.offered.push_back(node);
    });
    std::vector<INode*> answer;
    if (!user->ChooseNodes(request, answer))
        return FALSE;
    // Only what the list showed can be picked, each node once.
    Tab<INode*> picked;
    for (INode* node : answer) {
        const bool listed = std::find(request.offered.begin(), request.offered.end(), node) != request.offered.end();
        bool seen = false;
        for (int i = 0; i < picked.Count(); ++i)
            seen = seen || picked[i] == node;
        if (listed && !seen && !(request.singleSelect && picked.Count() == 1))
            picked.Append(1, &node);
    }
    if (dialog.useProc()) {
        dialog.proc(picked);
    } else {
        ClearNodeSelection(FALSE);
        for (int i = 0; i < picked.Count(); ++i)
            SelectNode(picked[i], 0);
    }
    return TRUE;
}
