#pragma once
// Guides grown on a distribution mesh with roots that stay put between evaluations: roots are made
// only when the mesh's face or vertex count changed or the owner declared them stale; remembered
// roots live in the owner's parameter block (and so in the scene); detached roots are held in
// object space while the mesh topology changes and are re-attached to the closest points after.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"

class ILoad;
class IParamBlock2;

namespace Tavrin::Plugins::Kavrilon {
class GuidesFromMeshGenerator;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Guides;
class HostTextureMap;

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

// The parameters both owners hand to the generator; -1 for one the owner lacks.
struct GeneratorParameterIds {
    ParamID guideLength, count, uvChannel, randSeed, uniformRandomness, numSegs, useMatId, matId, method, randomness,
        useSubSel, distrMap, distrChan, distrMapInvert, displacementMap, displacementOffset, displacementMapInvert,
        topoOrient, globalSegmentOrientations;
};

// Reads them at t (narrowing validity) into the generator and the guides' orientation flags; the
// distribution map's adapter is kept in mapHolder while the generator runs.
void ReadGeneratorParameters(IParamBlock2* block, const GeneratorParameterIds& ids, TimeValue t,
                             Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator, Guides& guides,
                             Interval& validity, std::unique_ptr<HostTextureMap>& mapHolder);
// The displacement map, its channel, offset and inversion into the guides.
void StoreDisplacementSettings(IParamBlock2* block, const GeneratorParameterIds& ids, TimeValue t, Guides& guides);

// After a scene load: blocks saved by the first versions (version 0 or 1) get sequential ids, one
// Warning and version 2.
void UpgradeGuidesFromMeshVersion(IParamBlock2* block, ParamID version, ParamID forceSequentialIds);
// The same, run once the scene is loaded, on the block the owner then holds.
void RegisterGuidesFromMeshUpgrade(ILoad* load, std::function<IParamBlock2*()> block, ParamID version,
                                   ParamID forceSequentialIds);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
