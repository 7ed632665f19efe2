#pragma once
// Guides grown on a distribution mesh with roots that stay put between evaluations: roots are made
// only when the mesh's face or vertex count changed or the owner declared them stale; remembered
// roots live in the owner's parameter block (and so in the scene); detached roots are held in
// object space while the mesh topology changes and are re-attached to the closest points after.

#include <cstdint>
#include <memory>

#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"

class IParamBlock2;

namespace Tavrin::Plugins::Kavrilon {
class GuidesFromMeshGenerator;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Guides;

// The owner's parameter ids of the root cache.
struct RootCacheParameterIds {
    ParamID rememberRoots;
    ParamID cachedFaces;
    ParamID cachedBarycentrics;
    ParamID cachedRotations;
    ParamID cachedStrandIds;
    ParamID detachRoots;
    ParamID detachedPositions;
    ParamID detachedDirections;
    ParamID forceSequentialIds;
};

class GuidesFromMeshBase {
public:
    virtual ~GuidesFromMeshBase() = default;

    virtual IParamBlock2* GetOwnerParamBlock() = 0;
    virtual const RootCacheParameterIds& GetParameterIds() = 0;
    // Reads the owner's distribution and strand parameters at t (narrowing validity) into the
    // generator and the guides.
    virtual void SetGeneratorParameters(TimeValue t, Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator,
                                        Guides& guides, Interval& validity) = 0;

    // False, with the guides untouched, when the mesh has fewer than 3 vertices or no face.
    // sharedMesh (an owner of mesh, or empty) is released before returning.
    bool Apply(TimeValue t, Guides& guides, Mesh& mesh, std::shared_ptr<Mesh> sharedMesh, Interval& validity);
    void InvalidateRoots();

    bool rememberRootsChanged = false;
    int32_t lastFaceCount = -1;
    int32_t lastVertexCount = -1;
    // Root generation passes run so far (each one moves the roots).
    int32_t rootGenerationCount = 0;

private:
    // Restores the remembered roots into the guides; entries that do not fit the mesh are dropped
    // (with a Warning) and the tables rewritten without them. False when none was left.
    bool RestoreRememberedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, TimeValue t, Guides& guides,
                                const Mesh& mesh);
    void StoreRememberedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, TimeValue t, Guides& guides);
    void ReattachDetachedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, Mesh& mesh);
    void ComputeReattachedRotations(IParamBlock2* block, const RootCacheParameterIds& ids, Guides& guides);
    void CaptureDetachedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, Guides& guides);
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
