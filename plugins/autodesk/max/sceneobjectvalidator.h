#pragma once
// A validator of node parameters that accepts scene nodes by what their objects are: a node whose
// world state at time 0 is, or converts to, an accepted class, or is of an accepted super class.
// Picked into a node list, a node already in the list is refused.

#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/animatable.h"

class INode;

namespace Tavrin::Plugins::Autodesk::Max {

class SceneObjectValidator : public PBValidator {
public:
    // (-1, -1) accepts no class and -1 no super class.
    SceneObjectValidator(ParamID parameterId, Class_ID classId, SClass_ID superClassId);

    BOOL Validate(PB2Value& v) override;
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;

private:
    bool Accepts(INode* node) const;

    BlockID blockId_ = 0;
    ParamID parameterId_;
    std::vector<Class_ID> classIds_;
    std::vector<SClass_ID> superClassIds_;
};

// The value as a scene node; null when it holds something else.
INode* ValueAsNode(const PB2Value& v);
// Whether the node's object, evaluated at the current time, is or converts to a triangle mesh: what
// a surface pick accepts.
bool EvaluatesToMesh(INode* node);
// Whether the node's world-state object at the interface's current time has the super class: the
// node filter of every select-by-name pick. False for no node or no object.
bool IsNodeOfSuperClass(INode* node, SClass_ID superClassId);
// Whether the node is an entry of a node list of the owner's parameter block (entries read at 0).
bool IsInNodeList(ReferenceMaker* owner, BlockID blockId, ParamID parameterId, const INode* node);

}  // namespace Tavrin::Plugins::Autodesk::Max
