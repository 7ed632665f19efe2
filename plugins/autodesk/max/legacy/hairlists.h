#pragma once
// The node lists of the legacy render effects and shadow types: the hair nodes they render and the
// lights they leave out, kept as node tables in the owner's parameter block.

#include "platform/max/core/hitbyname.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/pblock/validator.h"

class INode;
class IParamBlock2;
class ReferenceMaker;

// A node holds hair when its world-state object at the host's current time converts to strands.
bool HoldsHair(INode* node);

// Accepts hair nodes; with an owner, only those not listed yet in its hair list.
class KavrHairValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override;
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
};

// Appends the node, unchecked; a null node is ignored.
void AddListNode(IParamBlock2* block, ParamID id, INode* node);
// Deletes every entry that holds the node; a null node is ignored.
void RemoveListNode(IParamBlock2* block, ParamID id, INode* node);
bool ListHolds(IParamBlock2* block, ParamID id, INode* node);

// The ray-trace effects' gizmo slots over their hair list: the entry's node (null outside the
// list); deleting an entry (false outside the list); setting an entry in place.
INode* HairGizmo(IParamBlock2* block, ParamID id, int i);
bool DeleteHairGizmo(IParamBlock2* block, ParamID id, int i);
void SetHairGizmo(IParamBlock2* block, ParamID id, int i, INode* node);
// Walks the list as RemoveListNode does, deleting each entry that holds the deleted target
// through the owner's own DeleteGizmo.
template <class Owner>
void DeleteTargetGizmos(IParamBlock2* block, ParamID id, RefTargetHandle target, Owner& owner)
{
    for (int i = 0; block != nullptr && i < block->Count(id);) {
        if (HairGizmo(block, id, i) == target)
            owner.DeleteGizmo(i);
        else
            ++i;
    }
}

// The ray-trace effects' gizmo check: a node not listed yet whose world-state object at the
// host's current time is of one of three foreign classes, known only by their ids.
BOOL OKHairGizmo(IParamBlock2* block, ParamID id, INode* node);

// The select-by-name picking of "Add Multiple": offers the hair nodes not yet in the list and
// appends the chosen ones in one step.
class KavrRenderHitCallback : public HitByNameDlgCallback {
public:
    const MCHAR* dialogTitle() override { return "Add Render Hair Object(s)"; }
    const MCHAR* buttonText() override { return "Add Hair"; }
    BOOL singleSelect() override { return FALSE; }
    BOOL useFilter() override { return TRUE; }
    int filter(INode* node) override;
    BOOL useProc() override { return TRUE; }
    void proc(Tab<INode*>& nodes) override;

    // The picking effect's block and hair list; null outside a pick.
    IParamBlock2* block = nullptr;
    ParamID list = 0;
};

// The main rollout of a ray-trace effect: "Add Multiple" (1033) opens the host's select-by-name
// dialog over the hair list (parameter 0) of the rollout's block.
class KavrRenderHairDlgProc : public ParamMap2UserDlgProc {
public:
    explicit KavrRenderHairDlgProc(KavrRenderHitCallback& callback) : callback_(callback) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT msg, UINT_PTR wParam, INT_PTR lParam) override;
    void DeleteThis() override {}

private:
    KavrRenderHitCallback& callback_;
};
