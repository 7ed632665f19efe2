#include "plugins/autodesk/max/legacy/hairlists.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace {

INode* EntryAt(IParamBlock2* block, ParamID id, int index)
{
    INode* node = nullptr;
    Interval valid;
    block->GetValue(id, 0, node, valid, index);
    return node;
}

}  // namespace

bool HoldsHair(INode* node)
{
    if (node == nullptr)
        return false;
    Object* object = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
    return object != nullptr &&
           object->CanConvertToType(Tavrin::Plugins::Autodesk::Max::Kavrilon::StrandsInputTypeClassId) != 0;
}

BOOL KavrHairValidator::Validate(PB2Value& v) { return HoldsHair(static_cast<INode*>(v.r)) ? TRUE : FALSE; }

BOOL KavrHairValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int)
{
    IParamBlock2* block = owner != nullptr ? owner->GetParamBlock(0) : nullptr;
    if (block != nullptr && ListHolds(block, id, static_cast<INode*>(v.r)))
        return FALSE;
    return Validate(v);
}

bool ListHolds(IParamBlock2* block, ParamID id, INode* node)
{
    for (int i = 0, n = block->Count(id); i < n; ++i)
        if (EntryAt(block, id, i) == node)
            return true;
    return false;
}

void AddListNode(IParamBlock2* block, ParamID id, INode* node)
{
    if (node == nullptr || block == nullptr)
        return;
    block->Append(id, 1, &node);
}

void RemoveListNode(IParamBlock2* block, ParamID id, INode* node)
{
    if (node == nullptr || block == nullptr)
        return;
    // The entry after a deleted one moves into its index: stepping on would keep a second listing.
    for (int i = 0; i < block->Count(id);) {
        if (EntryAt(block, id, i) == node)
            block->Delete(id, i, 1);
        else
            ++i;
    }
}

INode* HairGizmo(IParamBlock2* block, ParamID id, int i)
{
    return block != nullptr && i >= 0 && i < block->Count(id) ? EntryAt(block, id, i) : nullptr;
}

bool DeleteHairGizmo(IParamBlock2* block, ParamID id, int i)
{
    if (block == nullptr || i < 0 || i >= block->Count(id))
        return false;
    block->Delete(id, i, 1);
    return true;
}

void SetHairGizmo(IParamBlock2* block, ParamID id, int i, INode* node)
{
    if (block != nullptr && i >= 0 && i < block->Count(id))
        block->SetValue(id, 0, node, i);
}

BOOL OKHairGizmo(IParamBlock2* block, ParamID id, INode* node)
{
    if (node == nullptr || block == nullptr || ListHolds(block, id, node))
        return FALSE;
    Object* object = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
    if (object == nullptr)
        return FALSE;
    const Class_ID klass = object->ClassID();
    return klass == Class_ID(0x3BC31904, 0x67D74EC7) || klass == Class_ID(0x3BC31904, 0x67D74EC8) ||
                   klass == Class_ID(0x3BC31904, 0x67D74EC9)
               ? TRUE
               : FALSE;
}

int KavrRenderHitCallback::filter(INode* node)
{
    if (node == nullptr || block == nullptr || ListHolds(block, list, node))
        return FALSE;
    return HoldsHair(node) ? TRUE : FALSE;
}

void KavrRenderHitCallback::proc(Tab<INode*>& nodes)
{
    if (block != nullptr && nodes.Count() > 0)
        block->Append(list, nodes.Count(), nodes.Addr(0));
}

INT_PTR KavrRenderHairDlgProc::DlgProc(TimeValue, IParamMap2* map, ParamMapHWND, UINT msg, UINT_PTR wParam, INT_PTR)
{
    if (msg != WM_COMMAND || LOWORD(wParam) != 1033 || map == nullptr || map->GetParamBlock() == nullptr)
        return FALSE;
    callback_.block = map->GetParamBlock();
    callback_.list = 0;
    if (Interface* core = GetCOREInterface())
        core->DoHitByNameDialog(&callback_);
    callback_.block = nullptr;
    return TRUE;
}
