/*
 * Keeps guide strands rooted on a mesh across evaluations, choosing each time between fresh roots,
 * roots restored from the owner's parameter block and roots held loose in object space. Apply is
 * the entry: it derives a state from two flags and the detached table, places or keeps the roots,
 * lets the generator update the strands and writes the tables back. The tables carry roots from
 * one evaluation to the next, while the last face and vertex counts decide whether existing
 * strands can stay. The free functions fill generator and displacement settings from an owner's
 * block and upgrade old blocks after a scene load.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshbase.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/native/interpolation.h"
#include "nativetools/assert.h"
#include "hair/strandhelpers.h"
#include "nativetools/log.h"
#include "platform/max/maps/texmap.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "operators/generators/guidesfrommesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/scenefile/iload.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesfrommeshbase_detail {

using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

// Reads into a throwaway interval, so the flag's own animation range does not narrow the caller's
// validity.
bool ReadFlag(IParamBlock2* block, ParamID id, TimeValue t)
{
    int value = 0;
    Interval ignored = FOREVER;
    block->GetValue(id, t, value, ignored);
    return value != 0;
}

bool IsFiniteVector(const Vector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// A barycentric coordinate that sums to 1 with no negative weight; false when none can be made.
bool RepairBarycentric(Vector3& b, bool& repaired)
{
    // NaN or infinite weights cannot be clamped into a point of the face. On either false return b
    // stays as it came in.
    if (!IsFiniteVector(b))
        return false;
    // Differences up to this size count as rounding: b is still normalised, but repaired stays as
    // it was, so the caller does not rewrite its tables for them.
    constexpr float kTolerance = 1e-4f;
    // For example (0.6, 0.5, -0.1) clamps to (0.6, 0.5, 0), which sums to 1.1 and becomes about
    // (0.545, 0.455, 0). The first weight moved by 0.055, so repaired is set.
    Vector3 fixed(std::max(b.x(), 0.0f), std::max(b.y(), 0.0f), std::max(b.z(), 0.0f));
    const float sum = fixed.x() + fixed.y() + fixed.z();
    // Three weights at or below zero leave nothing to scale, and very large finite ones can
    // overflow the sum to infinity.
    if (!(sum > 0.0f) || !std::isfinite(sum))
        return false;
    fixed = fixed / sum;
    // The flag is set but not cleared here, so one variable can gather the result over a whole
    // loop of roots.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(fixed[k] - b[k]) > kTolerance)
            repaired = true;
    b = fixed;
    return true;
}

// One-shot callback that deletes itself after running, so it must be created with new and not be
// used by its creator once registered.
class UpgradeAfterLoad final : public PostLoadCallback {
public:
    explicit UpgradeAfterLoad(std::function<void()> run) : run_(std::move(run)) {}
    void proc(ILoad*) override
    {
        run_();
        delete this;
    }

private:
    std::function<void()> run_;
};

}  // namespace guidesfrommeshbase_detail

using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

// A real count is never -1, so the next Apply that reaches the generator makes new roots, unless
// it can restore remembered ones.
void GuidesFromMeshBase::InvalidateRoots()
{
    lastFaceCount = -1;
    lastVertexCount = -1;
}

// Works in a fixed order: settle the state, refill the cache tables if roots are being
// re-attached, set up the generator, restore or generate roots, then store, rotate or capture
// them. Later steps read tables that earlier ones wrote. The return value says whether the guides
// may be used, and a detached evaluation counts as success.
bool GuidesFromMeshBase::Apply(TimeValue t, Guides& guides, Mesh& mesh, std::shared_ptr<Mesh> sharedMesh, Interval& validity)
{
    if (mesh.getNumVerts() < 3 || mesh.getNumFaces() < 1)
        return false;
    IParamBlock2* block = GetOwnerParamBlock();
    const RootCacheParameterIds& ids = GetParameterIds();
    if (!block)
        return false;
    bool detach = guidesfrommeshbase_detail::ReadFlag(block, ids.detachRoots, t);
    const bool hasDetached = block->Count(ids.detachedPositions) > 0;
    bool remember = guidesfrommeshbase_detail::ReadFlag(block, ids.rememberRoots, t);
    enum class State { Normal, Reattach, Capture, Detached };
    // The detach flag says what is wanted and the detached table says what is held. Flag on with
    // an empty table captures, flag on with 50 held points stays detached, flag off with 50 held
    // points re-attaches, and flag off with an empty table is the normal case.
    State state = detach ? (hasDetached ? State::Detached : State::Capture) : (hasDetached ? State::Reattach : State::Normal);

    // Turning remembering off gives up the held roots. The flag and both tables are cleared
    // together, since a leftover position table would put the next evaluation into Reattach.
    if (rememberRootsChanged && !remember && hasDetached) {
        block->SetValue(ids.detachRoots, t, 0);
        block->ZeroCount(ids.detachedPositions);
        block->ZeroCount(ids.detachedDirections);
        state = State::Normal;
        detach = false;
    }
    rememberRootsChanged = false;

    switch (state) {
    case State::Reattach:
    case State::Capture:
        // Re-attached roots become remembered roots; without remembering them the tables just
        // filled would be emptied below and fresh roots would take the held directions.
        if (!remember) {
            block->SetValue(ids.rememberRoots, t, 1);
            remember = true;
        }
        // Fills the cached face and barycentric tables, which the restore step below then treats
        // like any other remembered roots.
        if (state == State::Reattach)
            ReattachDetachedRoots(block, ids, mesh);
        break;
    // The strands were emptied when the roots were captured, so nothing is generated or restored
    // until the detach flag is turned off.
    case State::Detached:
        sharedMesh.reset();
        return true;
    case State::Normal:
        break;
    }

    // Must be read after the switch, because re-attaching has just filled this table.
    const int32_t cachedCount = block->Count(ids.cachedFaces);
    if (sharedMesh)
        guides.SetDistributionMesh(sharedMesh);
    else
        guides.SetDistributionMesh(&mesh);

    bool restored = false;
    {
        Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator generator(&guides);
        // Runs even when the roots are kept, since it also narrows validity to the range over
        // which the parameters hold.
        SetGeneratorParameters(t, generator, guides, validity);
        // A NaN or infinite setting ends the evaluation before roots are restored or generated
        // from it.
        if (!generator.AreMembersFinite())
            return false;
        generator.forceSequentialIds = guidesfrommeshbase_detail::ReadFlag(block, ids.forceSequentialIds, t);

        if (cachedCount > 0) {
            if (remember) {
                restored = RestoreRememberedRoots(block, ids, t, guides, mesh);
            } else {
                // Remembering is off but roots are still stored: the tables and the strands built
                // from them go together, and the invalidation below then forces a fresh
                // generation.
                block->ZeroCount(ids.cachedFaces);
                block->ZeroCount(ids.cachedBarycentrics);
                block->ZeroCount(ids.cachedRotations);
                block->ZeroCount(ids.cachedStrandIds);
                guides.FreeStrandData();
            }
            // After a successful restore this has no effect on generation, as restored roots skip
            // it and the counts are set again below. After a failed one it makes the generator run
            // even on an unchanged mesh.
            InvalidateRoots();
        }
        const int32_t faces = mesh.getNumFaces();
        const int32_t vertices = mesh.getNumVerts();
        // Only the counts are compared. A mesh of 200 faces whose vertices merely move keeps its
        // roots on the same faces, while one that goes from 200 to 201 faces gets new roots.
        if (!restored && (lastFaceCount == -1 || lastFaceCount != faces || lastVertexCount == -1 || lastVertexCount != vertices)) {
            ++rootGenerationCount;
            generator.GenRoots();
        }
        generator.UpdateState();
        lastFaceCount = faces;
        lastVertexCount = vertices;
        // A restore that kept no root has already rewritten the face table as empty, so the newly
        // generated roots take its place. A filled table is left alone.
        if (remember && !restored && block->Count(ids.cachedFaces) == 0)
            StoreRememberedRoots(block, ids, t, guides);

        // Needs the restored strands in place, because the rotation is measured against each
        // root's new frame.
        if (state == State::Reattach)
            ComputeReattachedRotations(block, ids, guides);
        else if (state == State::Capture) {
            // Capture switched remembering on above, so the strand ids are in the block before the
            // strands are emptied.
            TAVRIN_CHECK(remember, "hasCachedRoots");
            CaptureDetachedRoots(block, ids, guides);
        }
    }
    sharedMesh.reset();
    return true;
}

// Reads the four tables as parallel arrays, filters them into kept copies that stay parallel, and
// hands those to the guides. Ids and rotations are optional, faces and barycentrics are not.
bool GuidesFromMeshBase::RestoreRememberedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, TimeValue,
                                                Guides& guides, const Mesh& mesh)
{
    std::vector<int32_t> faces, strandIds;
    std::vector<Vector3> barycentrics;
    std::vector<float> rotations;
    GetIntTab(block, ids.cachedFaces, faces);
    GetPoint3Tab(block, ids.cachedBarycentrics, barycentrics);
    GetFloatTab(block, ids.cachedRotations, rotations);
    GetIntTab(block, ids.cachedStrandIds, strandIds);

    // Remembered roots come from the scene: a face past the current mesh, coordinates that are not
    // a point of the face, or a root missing from a parallel table would be read past the mesh.
    const int32_t faceCount = mesh.getNumFaces();
    // An empty id table means ids were not stored, and each root then takes its index. A table
    // that is present but too short drops the roots it does not cover.
    const bool useIds = !strandIds.empty();
    const bool useRotations = !rotations.empty();
    std::vector<MeshSurfacePosition> positions;
    std::vector<int32_t> keptIds, keptFaces;
    std::vector<Vector3> keptBarycentrics;
    std::vector<float> keptRotations;
    positions.reserve(faces.size());
    size_t dropped = 0;
    bool repaired = false;
    for (size_t i = 0; i < faces.size(); ++i) {
        Vector3 b = i < barycentrics.size() ? barycentrics[i] : Vector3(0.0f);
        const bool fits = faces[i] >= 0 && faces[i] < faceCount && i < barycentrics.size() &&
                          (!useIds || i < strandIds.size()) && guidesfrommeshbase_detail::RepairBarycentric(b, repaired);
        if (!fits) {
            ++dropped;
            continue;
        }
        positions.push_back({faces[i], b});
        keptFaces.push_back(faces[i]);
        keptBarycentrics.push_back(b);
        keptIds.push_back(useIds ? strandIds[i] : static_cast<int32_t>(i));
        // A missing rotation is no reason to drop a root: it becomes 0, which keeps this array as
        // long as the positions.
        if (useRotations)
            keptRotations.push_back(i < rotations.size() ? rotations[i] : 0.0f);
    }
    // With 10 faces and 8 barycentrics, roots 8 and 9 are dropped and the tables are rewritten
    // with 8 entries, so the next evaluation finds them consistent. A repaired weight triggers the
    // rewrite too, even with nothing dropped.
    if (dropped > 0 || repaired || (useIds && strandIds.size() != faces.size()) ||
        barycentrics.size() != faces.size()) {
        TAVRIN_LOG_WARNING("{} of {} remembered roots did not fit the distribution mesh and were dropped; {} kept",
                           dropped, faces.size(), positions.size());
        SetIntTab(block, ids.cachedFaces, keptFaces);
        SetPoint3Tab(block, ids.cachedBarycentrics, keptBarycentrics);
        if (useIds)
            SetIntTab(block, ids.cachedStrandIds, keptIds);
        if (useRotations)
            SetFloatTab(block, ids.cachedRotations, keptRotations);
    }
    const int32_t n = static_cast<int32_t>(positions.size());
    // Old strands are released so that none stay on faces that no longer fit. False sends Apply on
    // to generate new roots.
    if (n == 0) {
        guides.FreeStrandData();
        return false;
    }
    guides.SetUsesSurfaceDependency(true);
    guides.SetUsesStrandIds(true);
    // The count is set before the arrays, each of which is written for strands 0 to n - 1.
    guides.SetStrandCount(n);
    if (useRotations) {
        guides.SetUsesStrandRotations(true);
        guides.SetStrandRotations(0, n, keptRotations.data());
    }
    guides.SetSurfaceDependencies(0, n, positions.data());
    guides.SetStrandIds(0, n, keptIds.data());
    guides.UpdateStrandTransformations(0, -1);
    return true;
}

// Writes faces, barycentrics and ids, but no rotations, so a later restore of these roots leaves
// strand rotations unset.
void GuidesFromMeshBase::StoreRememberedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, TimeValue,
                                              Guides& guides)
{
    const int32_t n = guides.GetStrandCount();
    std::vector<int32_t> strandIds(static_cast<size_t>(n));
    // If the ids are absent or cannot be read, the whole array is overwritten with the strand
    // indices, the same numbering a restore uses when it finds no ids.
    if (!guides.HasStrandIds() || !guides.GetStrandIds(0, n, strandIds.data()))
        for (int32_t i = 0; i < n; ++i)
            strandIds[static_cast<size_t>(i)] = i;
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(n));
    // Leaves before any table is written. The face table is then still empty, so the next
    // evaluation with remembering on tries again.
    if (n > 0 && !guides.GetSurfaceDependencies(0, n, positions.data()))
        return;
    std::vector<int32_t> faces(static_cast<size_t>(n));
    std::vector<Vector3> barycentrics(static_cast<size_t>(n));
    for (size_t i = 0; i < positions.size(); ++i) {
        faces[i] = positions[i].faceIndex;
        barycentrics[i] = positions[i].barycentricCoordinate;
    }
    SetIntTab(block, ids.cachedFaces, faces);
    SetPoint3Tab(block, ids.cachedBarycentrics, barycentrics);
    SetIntTab(block, ids.cachedStrandIds, strandIds);
}

// Projects the held points onto the current mesh. The id table is left as it was, so
// RestoreRememberedRoots can give the roots their earlier strand ids.
void GuidesFromMeshBase::ReattachDetachedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, Mesh& mesh)
{
    std::vector<Vector3> points;
    GetPoint3Tab(block, ids.detachedPositions, points);
    std::vector<MeshSurfacePosition> closest;
    GetClosestFaceBarycentricCoordinates(MaxTriangleMeshAccess(&mesh, true, 0), points, closest);
    std::vector<int32_t> faces(closest.size());
    std::vector<Vector3> barycentrics(closest.size());
    for (size_t i = 0; i < closest.size(); ++i) {
        faces[i] = closest[i].faceIndex;
        barycentrics[i] = closest[i].barycentricCoordinate;
    }
    SetIntTab(block, ids.cachedFaces, faces);
    SetPoint3Tab(block, ids.cachedBarycentrics, barycentrics);
}

// Turns each held direction into a rotation about the new root's own axis, so a strand faces the
// way it did before detaching. CaptureDetachedRoots emptied the cached rotations, so restoring
// from them added none to the frames measured here.
void GuidesFromMeshBase::ComputeReattachedRotations(IParamBlock2* block, const RootCacheParameterIds& ids, Guides& guides)
{
    std::vector<Vector3> directions;
    GetPoint3Tab(block, ids.detachedDirections, directions);
    // The shorter of the two lengths bounds the loop, as both arrays are indexed by the same
    // strand number.
    const int32_t n = std::min<int32_t>(guides.GetStrandCount(), static_cast<int32_t>(directions.size()));
    guides.SetUsesStrandRotations(true);
    std::vector<float> angles;
    angles.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) {
        Matrix34 m;
        guides.GetStrandToObjectTransforms(i, 1, &m);
        const Vector3 z = m.Column(2);
        const Vector3 y = m.Column(1);
        const Vector3& d = directions[static_cast<size_t>(i)];
        // Removes the part of d along z, leaving its direction within the plane in which the
        // strand can turn.
        const Vector3 p = Tavrin::Geometry::Normalized(Vector3(d - z * Tavrin::Geometry::Dot(d, z)));
        float angle = Tavrin::Geometry::GetAngle(y, p);
        // GetAngle is given its sign here. With z = (0, 0, 1) and y = (0, 1, 0), p = (1, 0, 0)
        // gives a cross product along -z and stays positive, while p = (-1, 0, 0) gives +z and is
        // negated.
        if (Tavrin::Geometry::Dot(z, Tavrin::Geometry::Cross(y, p)) > 0.0f)
            angle = -angle;
        guides.SetStrandRotations(i, 1, &angle);
        angles.push_back(angle);
    }
    SetFloatTab(block, ids.cachedRotations, angles);
    // Emptying these tables ends the detached phase; otherwise the next evaluation would re-attach
    // the same points again.
    block->ZeroCount(ids.detachedPositions);
    block->ZeroCount(ids.detachedDirections);
    // The transforms were read before the new rotations were set, so they have to be rebuilt.
    guides.InvalidateStrandTransformsAndBoundingBox();
}

// Saves each strand's first point and the second column of its frame, the same axis
// ComputeReattachedRotations later measures from. With no strands the tables stay empty, so while
// the flag is on the next Apply captures again.
void GuidesFromMeshBase::CaptureDetachedRoots(IParamBlock2* block, const RootCacheParameterIds& ids, Guides& guides)
{
    const int32_t n = guides.GetStrandCount();
    std::vector<Vector3> positions(static_cast<size_t>(n)), directions(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        guides.GetStrandPoints(i, 0, 1, &positions[static_cast<size_t>(i)], Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        Matrix34 m;
        if (guides.GetStrandToObjectTransforms(i, 1, &m))
            directions[static_cast<size_t>(i)] = m.Column(1);
    }
    SetPoint3Tab(block, ids.detachedPositions, positions);
    SetPoint3Tab(block, ids.detachedDirections, directions);
    // Faces and weights refer to the mesh being left behind, so they are emptied. The strand ids
    // do not depend on it and are kept for re-attaching.
    block->ZeroCount(ids.cachedFaces);
    block->ZeroCount(ids.cachedBarycentrics);
    block->ZeroCount(ids.cachedRotations);
    guides.SetStrandCount(0);
    guides.SetVertexCount(0);
}

void ReadGeneratorParameters(IParamBlock2* block, const GeneratorParameterIds& ids, TimeValue t,
                             Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator, Guides& guides,
                             Interval& validity, std::unique_ptr<HostTextureMap>& mapHolder)
{
    // Without a block the generator and guides keep the values they had.
    if (!block)
        return;
    // An id of -1 yields 0 without touching the block or validity.
    auto readInt = [&](ParamID id) {
        int value = 0;
        if (id >= 0)
            block->GetValue(id, t, value, validity);
        return value;
    };
    auto readFloat = [&](ParamID id) {
        float value = 0.0f;
        if (id >= 0)
            block->GetValue(id, t, value, validity);
        return value;
    };
    auto readMap = [&](ParamID id) {
        ReferenceTarget* value = nullptr;
        block->GetValue(id, t, value, validity);
        return dynamic_cast<Texmap*>(value);
    };
    const float guideLength = readFloat(ids.guideLength);
    const int count = readInt(ids.count);
    const int uvChannel = readInt(ids.uvChannel);
    const int seed = readInt(ids.randSeed);
    const float uniformRandomness = readFloat(ids.uniformRandomness);
    const int points = readInt(ids.numSegs);
    const int useMatId = readInt(ids.useMatId);
    const int matId = readInt(ids.matId);
    int method = readInt(ids.method);
    // The generator indexes by the method: a value outside 0 to 7 (a damaged scene, a plug-in's
    // own SetValue) is replaced by the block's default.
    if (method < 0 || method > 7) {
        // A method of 9, for instance, becomes the default in the block's descriptor, or 2 when no
        // definition is found.
        const ParamDef* def = ids.method >= 0 ? block->GetDesc()->GetParamDefByID(ids.method) : nullptr;
        const int fallback = def ? def->def.i : 2;
        TAVRIN_LOG_WARNING("Guides from Surface: distribution method {} is not one of 0 to 7; {} is used", method, fallback);
        method = fallback;
    }
    const float randomness = readFloat(ids.randomness);
    const int useSubSel = readInt(ids.useSubSel);
    Texmap* distrMap = readMap(ids.distrMap);
    const int distrChan = readInt(ids.distrChan);
    const int distrMapInvert = readInt(ids.distrMapInvert);
    Texmap* displacementMap = readMap(ids.displacementMap);
    // The value is dropped, but the read narrows validity to the offset's animation.
    // StoreDisplacementSettings, which does use the value, leaves validity alone.
    readFloat(ids.displacementOffset);
    readInt(ids.displacementMapInvert);
    UpdateTexmaps(validity, t, distrMap, displacementMap);

    generator.distributionChannel = Tavrin::Kavrilon::UnpackStrandChannel(distrChan);
    // Clamped before the cast, as -5 would otherwise turn into a count of over four billion.
    generator.count = static_cast<uint32_t>(std::max(count, 0));
    generator.mappingChannel = static_cast<uint16_t>(uvChannel);
    generator.distributionMethod = method;
    generator.length = guideLength;
    generator.lengthRandomness = randomness;
    generator.SetRandomSeed(seed);
    generator.pointCount = points;
    generator.useFaceIdFilter = useMatId == 1;
    generator.faceId = static_cast<int16_t>(matId);
    generator.useFaceSelection = useSubSel == 1;
    // An owner without this parameter keeps the jitter the generator came with, rather than the 0
    // that readFloat returned.
    if (ids.uniformRandomness >= 0)
        generator.jitter = uniformRandomness;
    // The generator's input gets just the raw pointer, so the holder must live as long as the
    // generator may sample the map. Assigning it also releases the adapter of the previous
    // evaluation.
    mapHolder = distrMap ? std::make_unique<HostTextureMap>(distrMap, -1) : nullptr;
    generator.distributionMap = Tavrin::Plugins::Kavrilon::TextureMapInput(mapHolder.get(), false);
    generator.invertDistributionMap = distrMapInvert == 1;
    guides.SetTopologyOrientationFlag(readInt(ids.topoOrient) == 1);
    guides.globalSegmentOrientation = readInt(ids.globalSegmentOrientations) == 1;
    guides.SetUsesPerStrandTransformations(true);
}

// The channel is stored one lower than the map's own number, so map channel 1 becomes 0; without a
// map it is 0.
void StoreDisplacementSettings(IParamBlock2* block, const GeneratorParameterIds& ids, TimeValue t, Guides& guides)
{
    if (!block)
        return;
    Interval ignored = FOREVER;
    ReferenceTarget* target = nullptr;
    block->GetValue(ids.displacementMap, t, target, ignored);
    auto* map = dynamic_cast<Texmap*>(target);
    guides.displacement.map = map;
    guides.displacement.mapChannel = map ? map->GetMapChannel() - 1 : 0;
    float offset = 0.0f;
    block->GetValue(ids.displacementOffset, t, offset, ignored);
    guides.displacement.offset = offset;
    guides.displacement.inverted = block->GetInt(ids.displacementMapInvert, t) == 1;
}

void UpgradeGuidesFromMeshVersion(IParamBlock2* block, ParamID version, ParamID forceSequentialIds)
{
    // Version 2 and later pass through untouched, so a block that was upgraded and saved is not
    // changed or warned about again.
    if (!block || block->GetInt(version, 0) > 1)
        return;
    block->SetValue(forceSequentialIds, 0, 1);
    TAVRIN_LOG_WARNING(
        "This scene was saved in Kavrilon V5 and root generation is not fully compatible with V6. Please resave in V5 "
        "with \"Remember Roots\" option on. \"Force Sequential Strand Ids\" option was enabled in Guides From Mesh node, "
        "you can disable it manually to gain benefits of V6 improvements.");
    block->SetValue(version, 0, 2);
}

void RegisterGuidesFromMeshUpgrade(ILoad* load, std::function<IParamBlock2*()> block, ParamID version,
                                   ParamID forceSequentialIds)
{
    if (!load)
        return;
    // The block is asked for when the callback runs, not now, because loading may still put
    // another block in place. The callback frees itself, hence the bare new.
    load->RegisterPostLoadCallback(new guidesfrommeshbase_detail::UpgradeAfterLoad([block = std::move(block), version, forceSequentialIds] {
        RunHostEntry("Scene load", [&] { UpgradeGuidesFromMeshVersion(block(), version, forceSequentialIds); });
    }));
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
