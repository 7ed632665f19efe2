/*
 * Backs a by-name node picker with one process-wide instance, whose block, table and filter stay
 * as the last Setup left them. The filter decides which nodes are listed, and proc writes the
 * picks to that same table.
 */
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"

#include "platform/max/core/inode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"

namespace Tavrin::Plugins::Autodesk::Max {

AddMultipleHitCallback& AddMultipleHitCallback::Instance()
{
    static AddMultipleHitCallback instance;
    return instance;
}

void AddMultipleHitCallback::Setup(IParamBlock2* block, ParamID nodeTable, NodeFilter filter)
{
    block_ = block;
    table_ = nodeTable;
    filter_ = std::move(filter);
}

int AddMultipleHitCallback::filter(INode* node)
{
    if (!node || !block_)
        return FALSE;
    if (node == GetNode(block_->GetOwner()))
        return FALSE;
    for (int i = 0; i < block_->Count(table_); ++i)
        if (block_->GetINode(table_, 0, i) == node)
            return FALSE;
    // Calling an empty std::function throws, so a missing filter accepts the node here.
    return !filter_ || filter_(node) ? TRUE : FALSE;
}

void AddMultipleHitCallback::proc(Tab<INode*>& nodes)
{
    // Addr(0) needs a first element, so an empty pick stops here.
    if (block_ && nodes.Count() > 0)
        block_->Append(table_, nodes.Count(), nodes.Addr(0));
}

}  // namespace Tavrin::Plugins::Autodesk::Max
