/*
 * Decides which nodes may enter a force-field list: the value is turned into a node, tested for
 * the space warp superclass, then looked up in the owner's existing list.
 */
#include "plugins/autodesk/max/parameters/forcefieldvalidator.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"

namespace Tavrin::Plugins::Autodesk::Max {

bool IsSpaceWarpNode(INode* node)
{
    return IsNodeOfSuperClass(node, WSM_OBJECT_CLASS_ID);
}

bool IsNewForceField(PB2Value& value, ReferenceMaker* owner)
{
    INode* node = ValueAsNode(value);
    if (!IsSpaceWarpNode(node))
        return false;
    return owner == nullptr || !IsInNodeList(owner, 0, kForceFieldsParamId, node);
}

GenericValidator* GetForceFieldValidator()
{
    // Built on the first call and shared afterwards; callers borrow the pointer.
    static GenericValidator validator(IsNewForceField);
    return &validator;
}

}  // namespace Tavrin::Plugins::Autodesk::Max
