#pragma once
// The node lists of the legacy render effects and shadow types: the hair nodes they render and the
// lights they leave out, kept as node tables in the owner's parameter block.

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
