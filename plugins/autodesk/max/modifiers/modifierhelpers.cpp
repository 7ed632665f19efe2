/*
 * Walks the host's modifier contexts, dependents, node tables and hit lists and hands the results
 * back as plain vectors or counts. Collecting meshes is the part with lifetime rules: each node's
 * object is converted under a guard, and the guards travel with the mesh handles in one result.
 * Functions that take an Interval only narrow it, so one interval can be passed through several of
 * them.
 */
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"

namespace Tavrin::Plugins::Autodesk::Max {

ConvertObjectGuard::ConvertObjectGuard(Object* object, TimeValue t, Class_ID classId)
{
    // When the object is null or cannot be converted, Get() stays null and the destructor has
    // nothing to delete.
    if (!object || !object->CanConvertToType(classId))
        return;
    object_ = object->ConvertToType(t, classId);
    // ConvertToType may hand back the given object itself, which belongs to its pipeline; only a
    // different object is ours to delete.
    owned_ = object_ && object_ != object;
}

ConvertObjectGuard::~ConvertObjectGuard()
{
    if (owned_)
        object_->DeleteThis();
}

SaveChunkGuard::~SaveChunkGuard()
{
    // The guard does not begin a chunk, so the caller must have begun one. Guards in nested scopes
    // close the inner chunk first.
    if (save_)
        save_->EndChunk();
}

std::vector<LocalModData*> GetLocalModDataList(std::vector<INode*>* nodes)
{
    ModContextList contexts;
    INodeTab contextNodes;
    GetCOREInterface()->GetModContexts(contexts, contextNodes);
    std::vector<LocalModData*> list;
    for (int i = 0; i < contexts.Count(); ++i) {
        // A context without data adds to neither vector, so entry k of the list and entry k of
        // nodes belong together, provided nodes came in empty.
        if (!contexts[i]->localData)
            continue;
        list.push_back(contexts[i]->localData);
        if (nodes)
            nodes->push_back(contextNodes[i]);
    }
    for (int i = 0; i < contextNodes.Count(); ++i)
        contextNodes[i]->DisposeTemporary();
    return list;
}

int CountApplications(Modifier* modifier)
{
    // Every stack that holds the modifier is a dependent derived object.
    int count = 0;
    // One stack may hold the modifier more than once, so each slot is compared: a stack holding it
    // twice and another holding it once give 3.
    DependentIterator dependents(modifier);
    while (ReferenceMaker* maker = dependents.Next())
        if (auto* stack = dynamic_cast<IDerivedObject*>(maker))
            for (int i = 0; i < stack->NumModifiers(); ++i)
                count += stack->GetModifier(i) == modifier ? 1 : 0;
    return count;
}

void GetNodeTabMeshes(TimeValue t, Interval& valid, IParamBlock2* block, ParamID nodeTab, const Geometry::Matrix34& transform,
                      NodeTabMeshes& out, INode* owner)
{
    if (!block)
        return;
    // Mesh points go from object space to world by the node's object matrix, then by this inverse
    // into the space of transform.
    const Geometry::Matrix34 inverse = Geometry::Inverse(transform);
    for (int i = 0; i < block->Count(nodeTab); ++i) {
        INode* node = block->GetINode(nodeTab, 0, i);
        // The owner's own node would collide with itself.
        if (!node || node == owner)
            continue;
        const ObjectState os = node->EvalWorldState(t);
        // The handle made below points into this object's mesh, so the guard must outlive it;
        // sharing it through out.guards keeps a converted object alive after the loop.
        auto guard = std::make_shared<ConvertObjectGuard>(os.obj, t, triObjectClassID);
        auto* tri = static_cast<TriObject*>(guard->Get());
        // A node without a mesh is no collider, rather than an empty one.
        if (!tri)
            continue;
        // A deforming collider holds only as long as its geometry, not just its transform.
        valid &= os.Validity(t);
        auto holder = std::make_shared<MaxTriangleMeshAccessHolder>(MaxTriangleMeshAccess(&tri->mesh, 0u));
        const Geometry::Matrix34 tm = inverse * ToMatrix34(node->GetObjectTM(t, &valid));
        out.holders.push_back(holder);
        out.guards.push_back(guard);
        out.meshes.emplace_back(holder->access, tm);
    }
}

void UpdateTexmaps(Interval& valid, TimeValue t, Texmap* first, Texmap* second, Texmap* third, Texmap* fourth)
{
    for (Texmap* map : {first, second, third, fourth}) {
        if (map == nullptr)
            continue;
        map->Update(t, valid);
        LoadMapFilesTree(map, t);
    }
}

std::vector<std::pair<int32_t, int32_t>> GetSubObjectHits(SubObjHitList& hits)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    out.reserve(static_cast<size_t>(hits.Count()));
    for (MeshSubHitRec* hit = hits.First(); hit; hit = hit->Next())
        out.emplace_back(static_cast<int32_t>(hit->dist), static_cast<int32_t>(hit->index));
    return out;
}

// For example 0x11 passes, while 0x18 and 0x1010 fail because a bit that must be clear is set.
bool IsSelectionOnlyChange(PartID part) { return (part & 0x10) != 0 && (part & 0x8) == 0 && (part & 0x1000) == 0; }

}  // namespace Tavrin::Plugins::Autodesk::Max
