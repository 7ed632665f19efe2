#include "plugins/autodesk/max/legacy/hairlists.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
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
