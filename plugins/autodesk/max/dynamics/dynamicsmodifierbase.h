#pragma once
// The base of the simulation modifiers: which node lists of the block hold collision meshes and
// force fields, whether either has to be rebuilt before the next step, and the rebuilding and
// per-frame refreshing of what the simulator gets besides the strands (the distribution surface,
// the picked meshes and the space warps' force fields).

#include <memory>

#include "geometry/native/matrix.h"
#include "platform/max/pblock/paramtypes.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class ForceField;

namespace Tavrin::Plugins {
class MaxTriangleMeshAccess;
}

namespace Tavrin::Plugins::Kavrilon {
class HairSimulatorBase;
class IForceField;
}  // namespace Tavrin::Plugins::Kavrilon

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
    void SetInputsChanged(bool changed) { inputsChanged_ = changed; }
    bool CollisionMeshesOutOfDate() const { return collisionMeshesOutOfDate_; }
    bool ForceFieldsOutOfDate() const { return forceFieldsOutOfDate_; }

    // Rebuilds every input of the simulator, whatever the flags say.
    virtual void UpdateCollisionMeshes(TimeValue t, Interval& valid);
    // Null: nothing receives the inputs.
    virtual Tavrin::Plugins::Kavrilon::HairSimulatorBase* GetSimulator() { return nullptr; }
    virtual float GetForceScale() { return 1.0f; }
    virtual float GetVelocityScale() { return 1.0f; }
    // The surface the hair grows from, or null (an empty placeholder stands in for it).
    virtual const Tavrin::Plugins::MaxTriangleMeshAccess* GetDistributionMesh() { return nullptr; }

    // The object transform at t of the scene node the modifier is applied to; no node throws.
    Tavrin::Geometry::Matrix34 GetObjectToWorldTransform(TimeValue t);
    // Each rebuilds its list when it is out of date or the inputs changed.
    void UpdateForceFields(TimeValue t, Interval& valid);
    void UpdateNodeCollisionMeshes(TimeValue t, Interval& valid);
    // The frame's transforms and deforming meshes; a node list whose length no longer matches the
    // simulator's meshes (a node removed or deleted) is rebuilt first.
    void UpdateTransforms(TimeValue t, Interval& valid);
    std::shared_ptr<Tavrin::Plugins::Kavrilon::IForceField> CreateForceField(ForceField* field, Class_ID warpClass);

protected:
    // Reference 0 as a parameter block, or null.
    IParamBlock2* GetNodeListBlock();

    bool inputsChanged_ = true;
    bool collisionMeshesOutOfDate_ = true;
    bool forceFieldsOutOfDate_ = true;
    // -1: no such list (no collision meshes are built then).
    ParamID collisionMeshesParamId_ = -1;
    ParamID forceFieldsParamId_ = -1;
};
