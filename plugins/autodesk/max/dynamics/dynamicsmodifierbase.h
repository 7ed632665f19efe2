#pragma once
// The base of the simulation modifiers: which node lists of the block hold collision meshes and
// force fields, and whether either has to be rebuilt before the next step.

#include "platform/max/pblock/paramtypes.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class DynamicsModifierBase : public DefaultModifier {
public:
    DynamicsModifierBase() = default;
    DynamicsModifierBase(ParamID collisionMeshes, ParamID forceFields)
        : collisionMeshesParamId_(collisionMeshes), forceFieldsParamId_(forceFields)
    {
    }

    void SetNodeListParamIds(ParamID collisionMeshes, ParamID forceFields)
    {
        collisionMeshesParamId_ = collisionMeshes;
        forceFieldsParamId_ = forceFields;
    }
    ParamID GetCollisionMeshesParamId() const { return collisionMeshesParamId_; }
    ParamID GetForceFieldsParamId() const { return forceFieldsParamId_; }

    // Marks the list that last changed in the first parameter block out of date.
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& partID,
                               RefMessage message, bool propagate) override;

    bool InputsChanged() const { return inputsChanged_; }
    bool CollisionMeshesOutOfDate() const { return collisionMeshesOutOfDate_; }
    bool ForceFieldsOutOfDate() const { return forceFieldsOutOfDate_; }

protected:
    bool inputsChanged_ = true;
    bool collisionMeshesOutOfDate_ = true;
    bool forceFieldsOutOfDate_ = true;
    // -1: no such list (no collision meshes are built then).
    ParamID collisionMeshesParamId_ = -1;
    ParamID forceFieldsParamId_ = -1;
};
