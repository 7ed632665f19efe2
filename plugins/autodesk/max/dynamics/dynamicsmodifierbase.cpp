#include "plugins/autodesk/max/dynamics/dynamicsmodifierbase.h"

#include <vector>

#include "nativetools/assert.h"
#include "platform/max/core/inode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/dynamics/inputs/animatedpolygonmesh.h"
#include "plugins/autodesk/max/dynamics/inputs/maxforcefield.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodeskmaxtypes.h"

namespace {

using Tavrin::Plugins::Kavrilon::AnimatedPolygonMesh;
using Tavrin::Plugins::Kavrilon::IAnimatedPolygonMesh;

std::shared_ptr<AnimatedPolygonMesh> CopyOfMesh(const Tavrin::Plugins::MaxTriangleMeshAccess& access,
                                                const Tavrin::Geometry::Matrix34& transform)
{
    auto made = std::make_shared<AnimatedPolygonMesh>(transform, IAnimatedPolygonMesh::Deforming);
    if (access.IsValid())
        made->mesh.SetFromTri(*access);
    return made;
}

}  // namespace

IParamBlock2* DynamicsModifierBase::GetNodeListBlock() { return dynamic_cast<IParamBlock2*>(GetReference(0)); }

RefResult DynamicsModifierBase::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, bool)
{
    IParamBlock2* block = GetNodeListBlock();
    if (block && target == block) {
        const ParamID changed = block->LastNotifyParamID();
        if (changed != -1 && changed == collisionMeshesParamId_)
            collisionMeshesOutOfDate_ = true;
        else if (changed != -1 && changed == forceFieldsParamId_)
            forceFieldsOutOfDate_ = true;
    }
    return REF_SUCCEED;
}

Tavrin::Geometry::Matrix34 DynamicsModifierBase::GetObjectToWorldTransform(TimeValue t)
{
    INode* sceneNode = Tavrin::Plugins::Autodesk::Max::FindDependentNode(this);
    TAVRIN_CHECK_LOGIC(sceneNode != nullptr, "sceneNode != nullptr");
    return Tavrin::Plugins::ToMatrix34(sceneNode->GetObjectTM(t));
}

void DynamicsModifierBase::UpdateCollisionMeshes(TimeValue t, Interval& valid)
{
    Tavrin::Plugins::Kavrilon::HairSimulatorBase* simulator = GetSimulator();
    if (!simulator)
        return;
    if (collisionMeshesParamId_ != -1) {
        const Tavrin::Plugins::MaxTriangleMeshAccess* surface = GetDistributionMesh();
        if (surface && surface->IsValid())
            simulator->surfaceMesh = CopyOfMesh(*surface, GetObjectToWorldTransform(t));
        else
            simulator->surfaceMesh =
                std::make_shared<AnimatedPolygonMesh>(Tavrin::Geometry::Matrix34::Identity(), IAnimatedPolygonMesh::Static);
    }
    forceFieldsOutOfDate_ = true;
    UpdateForceFields(t, valid);
    if (collisionMeshesParamId_ != -1) {
        collisionMeshesOutOfDate_ = true;
        UpdateNodeCollisionMeshes(t, valid);
    }
}

void DynamicsModifierBase::UpdateNodeCollisionMeshes(TimeValue t, Interval& valid)
{
    Tavrin::Plugins::Kavrilon::HairSimulatorBase* simulator = GetSimulator();
    if (!simulator || !(collisionMeshesOutOfDate_ || inputsChanged_))
        return;
    const size_t before = simulator->collisionMeshes.size();
    Tavrin::Plugins::Autodesk::Max::NodeTabMeshes meshes;
    if (collisionMeshesParamId_ != -1)
        Tavrin::Plugins::Autodesk::Max::GetNodeTabMeshes(t, valid, GetNodeListBlock(), collisionMeshesParamId_,
                                                         Tavrin::Geometry::Matrix34::Identity(), meshes);
    std::vector<std::shared_ptr<IAnimatedPolygonMesh>> made;
    made.reserve(meshes.meshes.size());
    for (const auto& [access, transform] : meshes.meshes)
        made.push_back(CopyOfMesh(access, transform));
    inputsChanged_ = inputsChanged_ || made.size() != before;
    simulator->collisionMeshes = std::move(made);
    collisionMeshesOutOfDate_ = false;
}

std::shared_ptr<Tavrin::Plugins::Kavrilon::IForceField> DynamicsModifierBase::CreateForceField(ForceField* field,
                                                                                               Class_ID warpClass)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    const float forceScale = GetForceScale();
    return std::make_shared<Kv::MaxForceField>(field, Kv::FieldForceScale(forceScale),
                                               Kv::FieldVelocityScale(GetVelocityScale(), forceScale),
                                               Kv::IsWeightedForceFieldClass(warpClass));
}

void DynamicsModifierBase::UpdateForceFields(TimeValue t, Interval& valid)
{
    Tavrin::Plugins::Kavrilon::HairSimulatorBase* simulator = GetSimulator();
    if (!simulator || !(forceFieldsOutOfDate_ || inputsChanged_))
        return;
    std::vector<std::shared_ptr<Tavrin::Plugins::Kavrilon::IForceField>> made;
    IParamBlock2* block = GetNodeListBlock();
    if (block && forceFieldsParamId_ != -1) {
        for (int i = 0; i < block->Count(forceFieldsParamId_); ++i) {
            INode* node = nullptr;
            block->GetValue(forceFieldsParamId_, t, node, valid, i);
            if (!node)
                continue;
            Object* object = node->EvalWorldState(t).obj;
            if (!object || object->SuperClassID() != WSM_OBJECT_CLASS_ID)
                continue;
            auto* warp = dynamic_cast<WSMObject*>(object);
            ForceField* field = warp ? warp->GetForceField(node) : nullptr;
            if (!field)
                continue;
            made.push_back(CreateForceField(field, object->ClassID()));
        }
    }
    inputsChanged_ = inputsChanged_ || made.size() != simulator->forceFields.size();
    simulator->forceFields = std::move(made);
    forceFieldsOutOfDate_ = false;
}

void DynamicsModifierBase::UpdateTransforms(TimeValue t, Interval& valid)
{
    Tavrin::Plugins::Kavrilon::HairSimulatorBase* simulator = GetSimulator();
    if (!simulator)
        return;
    if (simulator->surfaceMesh && simulator->surfaceMesh->GetKind() != IAnimatedPolygonMesh::Static)
        if (auto* surface = dynamic_cast<AnimatedPolygonMesh*>(simulator->surfaceMesh.get()))
            surface->transform = GetObjectToWorldTransform(t);
    if (collisionMeshesParamId_ == -1)
        return;
    Tavrin::Plugins::Autodesk::Max::NodeTabMeshes meshes;
    Tavrin::Plugins::Autodesk::Max::GetNodeTabMeshes(t, valid, GetNodeListBlock(), collisionMeshesParamId_,
                                                     Tavrin::Geometry::Matrix34::Identity(), meshes);
    if (meshes.meshes.size() != simulator->collisionMeshes.size()) {
        // A node left the list (removed, or deleted from the scene) since the last rebuild.
        collisionMeshesOutOfDate_ = true;
        UpdateNodeCollisionMeshes(t, valid);
        return;
    }
    for (size_t i = 0; i < meshes.meshes.size(); ++i) {
        auto* target = dynamic_cast<AnimatedPolygonMesh*>(simulator->collisionMeshes[i].get());
        if (!target)
            continue;
        target->transform = meshes.meshes[i].second;
        // Assigning into the kept mesh reuses its buffers frame after frame.
        if (meshes.meshes[i].first.IsValid())
            target->mesh.SetFromTri(*meshes.meshes[i].first);
        else
            target->mesh = ::MNMesh();
    }
}
