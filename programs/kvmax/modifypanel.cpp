#include "programs/kvmax/modifypanel.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"

namespace kvmax {

bool ModifyPanel::Open(const std::string& nodeName, const std::string& modifierName, std::string& where, std::string& error)
{
    Close();
    Interface* core = GetCOREInterface();
    INode* node = core->GetINodeByName(nodeName.c_str());
    if (!node) {
        where = "node";
        error = "expected the name of a node of the scene";
        return false;
    }
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    std::string known;
    for (int i = 0; derived && i < derived->NumModifiers(); ++i) {
        Modifier* modifier = derived->GetModifier(i);
        MSTR className;
        modifier->GetClassName(className, false);
        const std::string name = modifier->GetName(false).str();
        if (modifierName == name || modifierName == className.str()) {
            core->SelectNode(node);
            // The panel begins the modifier's edit.
            core->SetCurEditObject(modifier);
            // Edited, its result holds for no time: the stack runs it again now, not only once
            // something else changes, so a saved scene opened again evaluates as often as this one.
            modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
            edited = modifier;
            return true;
        }
        known += (known.empty() ? "" : ", ") + name;
    }
    where = "modifier";
    error = "no modifier '" + modifierName + "' on '" + nodeName + "' (on it: " + (known.empty() ? "none" : known) + ")";
    return false;
}

void ModifyPanel::Close()
{
    if (!edited)
        return;
    Interface* core = GetCOREInterface();
    if (core->GetCurEditObject() == edited)
        core->SetCurEditObject(nullptr);
    edited = nullptr;
}

}  // namespace kvmax
