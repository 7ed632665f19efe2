#pragma once
// The shared "Add Multiple" select-by-name callback of node tables: set up with the block, the
// table and an optional filter before each dialog, it offers the nodes that may join the table
// and appends the picked ones in one go.

#include <functional>

#include "platform/max/core/hitbyname.h"
#include "platform/max/pblock/paramtypes.h"

class IParamBlock2;

namespace Tavrin::Plugins::Autodesk::Max {

class AddMultipleHitCallback : public HitByNameDlgCallback {
public:
    using NodeFilter = std::function<bool(INode*)>;

    static AddMultipleHitCallback& Instance();
    void Setup(IParamBlock2* block, ParamID nodeTable, NodeFilter filter);

    const MCHAR* dialogTitle() override { return "Add Multiple Object(s)"; }
    const MCHAR* buttonText() override { return "Add Objects"; }
    BOOL singleSelect() override { return FALSE; }
    BOOL useFilter() override { return TRUE; }
    // Not the owner's own node, nor one already in the table; then the filter, when there is one.
    int filter(INode* node) override;
    BOOL useProc() override { return TRUE; }
    void proc(Tab<INode*>& nodes) override;

private:
    IParamBlock2* block_ = nullptr;
    ParamID table_ = -1;
    NodeFilter filter_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max
