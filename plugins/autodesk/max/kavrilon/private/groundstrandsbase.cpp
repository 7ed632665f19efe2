/*
 * Binds hair strands to the mesh of a surface node and replays that binding at evaluation. The
 * binding lives in two places: in the grounder, which computes with it, and in tables of the
 * owner's parameter block, which are saved with the scene. Grounding fills the grounder and copies
 * it to the block; after a scene load the data goes the other way, once. An empty face index table
 * is the sign that nothing is grounded yet. ApplyGrounding joins the steps and depends on their
 * order: settle the grounding, fetch the mesh, load the tables, set the dependencies, then move
 * the strands.
 */
#include "plugins/autodesk/max/kavrilon/private/groundstrandsbase.h"

#include <vector>

#include "nativetools/assert.h"
#include "nativetools/span.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace groundstrandsbase_detail {

using Tavrin::Kavrilon::IHair;

// Messages about the surface parameter that make the kept surface mesh stale; OnParameterChanged
// lets other messages pass without dropping the mesh.
constexpr RefMessage GroundingSurfaceMessages[] = {REFMSG_CHANGE, 0x162, 0x234};

// Reads at time 0, so an animated value counts with its value there. An id of NoGroundingParameter
// is not passed to the block; the fallback comes back instead, which lets callers ask for
// parameters their owner lacks.
int GroundingIntAt0(IParamBlock2* block, ParamID id, int fallback)
{
    int value = fallback;
    Interval ignored = FOREVER;
    if (id != NoGroundingParameter)
        block->GetValue(id, 0, value, ignored);
    return value;
}

// Also serves the flip table, whose entries come back as integers and are turned into bools by the
// caller.
std::vector<int32_t> ReadGroundingInts(IParamBlock2* block, ParamID id)
{
    std::vector<int32_t> values(static_cast<size_t>(block->Count(id)));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = block->GetInt(id, 0, static_cast<int>(i));
    return values;
}

std::vector<Vector3> ReadGroundingPoints(IParamBlock2* block, ParamID id)
{
    std::vector<Vector3> values(static_cast<size_t>(block->Count(id)));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Tavrin::Plugins::ToVector3(block->GetPoint3(id, 0, static_cast<int>(i)));
    return values;
}

// Empties the table first, because Append adds to what is there: without ZeroCount a second
// grounding of 100 strands would leave 200 entries. An empty vector leaves an empty table.
void WriteGroundingInts(IParamBlock2* block, ParamID id, const std::vector<int32_t>& values)
{
    block->ZeroCount(id);
    if (!values.empty())
        block->Append(id, static_cast<int>(values.size()), values.data());
}

void WriteGroundingPoints(IParamBlock2* block, ParamID id, const std::vector<Point3>& values)
{
    block->ZeroCount(id);
    if (!values.empty())
        block->Append(id, static_cast<int>(values.size()), values.data());
}

std::vector<Point3> ToGroundingPoints(const std::vector<Vector3>& values)
{
    std::vector<Point3> points(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        points[i] = Tavrin::Plugins::ToPoint3(values[i]);
    return points;
}

}  // namespace groundstrandsbase_detail

using namespace groundstrandsbase_detail;

// The cast to unsigned keeps the shift free of sign bits. Id 196613 is 0x00030005 and becomes (5,
// 3, 0); id -1 becomes (65535, 65535, 0).
Point3 GroundingPointOfId(int32_t id)
{
    const uint32_t bits = static_cast<uint32_t>(id);
    return Point3(static_cast<float>(bits & 0xFFFFu), static_cast<float>(bits >> 16), 0.0f);
}

// Inverse of GroundingPointOfId: (5, 3, 0) gives 5 | (3 << 16) = 196613, and (65535, 65535, 0)
// gives -1 again. Expects whole numbers from 0 to 65535 in x and y; z is ignored.
int32_t GroundingIdOfPoint(const Tavrin::Geometry::Vector3& p)
{
    const uint32_t low = static_cast<uint32_t>(p.x()) & 0xFFFFu;
    const uint32_t high = static_cast<uint32_t>(p.y()) & 0xFFFFu;
    return static_cast<int32_t>(low | (high << 16));
}

// The four flags are set before AllocateStrandData, so the allocation runs with the final choice
// of strand data.
void SurfaceGrounding::PrepareGroundedHair(Hair& hair)
{
    hair.SetUsesStrandTopology(false);
    hair.SetUsesGuideDependency(false);
    hair.SetUsesPerStrandTransformations(true);
    hair.SetUsesSurfaceDependency(true);
    hair.AllocateStrandData();
}

// On failure the earlier mesh and its flag stay as they were, so callers must go by the result and
// not by surfaceMesh.
bool SurfaceGrounding::UpdateSurfaceMesh(IParamBlock2* block, TimeValue t)
{
    // While rendering, the mesh is fetched again at each call, even when the kept one is marked
    // valid.
    if (surfaceMeshValid && !rendering)
        return true;
    INode* node = block ? block->GetINode(parameterIds.surface, 0) : nullptr;
    if (!node)
        return false;
    const ObjectState os = node->EvalWorldState(t, TRUE);
    ConvertObjectGuard tri(os.obj, t, triObjectClassID);
    if (!tri.Get())
        return false;
    // surfaceMesh is a value of its own and not a pointer into the converted object, so it can
    // still be used after the guard goes out of scope.
    surfaceMesh = static_cast<TriObject*>(tri.Get())->GetMesh();
    // Taken from the object the node evaluated to, not from its triangle conversion. This function
    // does not test the interval itself: the modifier compares it with the evaluation time and
    // clears surfaceMeshValid outside it.
    surfaceMeshValidity = os.obj->ObjectValidity(t);
    surfaceMeshValid = true;
    return true;
}

void SurfaceGrounding::LoadGroundingData(IParamBlock2* block)
{
    // The temporary vector behind the span lives until the end of the whole statement, so it is
    // still there during the SetValue call. The same holds for the calls below.
    grounder.SetValue(HairGrounder::StrandFaceIndices, Span<const int32_t>(ReadGroundingInts(block, parameterIds.faceIndices)));
    const std::vector<Vector3> idPoints = ReadGroundingPoints(block, parameterIds.strandIds);
    std::vector<int32_t> ids(idPoints.size());
    for (size_t i = 0; i < idPoints.size(); ++i)
        ids[i] = GroundingIdOfPoint(idPoints[i]);
    grounder.SetValue(HairGrounder::StrandIds, Span<const int32_t>(ids));
    grounder.SetValue(HairGrounder::StrandFaceBarycentricCoordinates,
                      Span<const Vector3>(ReadGroundingPoints(block, parameterIds.barycentricCoordinates)));
    grounder.SetValue(HairGrounder::FirstSegmentDirections,
                      Span<const Vector3>(ReadGroundingPoints(block, parameterIds.firstSegmentDirections)));
    if (parameterIds.initialRootOffsets != NoGroundingParameter)
        grounder.SetValue(HairGrounder::InitialRootOffsetsInFaceSpace,
                          Span<const Vector3>(ReadGroundingPoints(block, parameterIds.initialRootOffsets)));
    const std::vector<int32_t> flips = ReadGroundingInts(block, parameterIds.flippedStrands);
    grounder.SetFlipStrands(std::vector<bool>(flips.begin(), flips.end()));
    // Comes after the new ids are set, so that no lookup built from earlier ids stays in use.
    grounder.ClearStrandIdIndexMap();
}

// Mirror of LoadGroundingData: a table added to one must be added to the other, or it is lost on
// saving and loading. The two buffers are reused, so each must be written out before the next
// GetValue fills it.
void SurfaceGrounding::StoreGroundingData(IParamBlock2* block)
{
    std::vector<int32_t> ints;
    std::vector<Vector3> vectors;
    grounder.GetValue(HairGrounder::StrandFaceIndices, ints);
    WriteGroundingInts(block, parameterIds.faceIndices, ints);
    grounder.GetValue(HairGrounder::StrandIds, ints);
    std::vector<Point3> idPoints(ints.size());
    for (size_t i = 0; i < ints.size(); ++i)
        idPoints[i] = GroundingPointOfId(ints[i]);
    WriteGroundingPoints(block, parameterIds.strandIds, idPoints);
    grounder.GetValue(HairGrounder::StrandFaceBarycentricCoordinates, vectors);
    WriteGroundingPoints(block, parameterIds.barycentricCoordinates, ToGroundingPoints(vectors));
    grounder.GetValue(HairGrounder::FirstSegmentDirections, vectors);
    WriteGroundingPoints(block, parameterIds.firstSegmentDirections, ToGroundingPoints(vectors));
    if (parameterIds.initialRootOffsets != NoGroundingParameter) {
        grounder.GetValue(HairGrounder::InitialRootOffsetsInFaceSpace, vectors);
        WriteGroundingPoints(block, parameterIds.initialRootOffsets, ToGroundingPoints(vectors));
    }
    const std::vector<bool>& flips = grounder.GetFlipStrands();
    WriteGroundingInts(block, parameterIds.flippedStrands, std::vector<int32_t>(flips.begin(), flips.end()));
}

// Runs once per grounding: GroundStrands clears the flag, since new face positions call for new
// dependencies.
void SurfaceGrounding::ApplySurfaceDependencies(IHair& hair)
{
    if (surfaceDependenciesApplied)
        return;
    grounder.SetHairSurfaceDependencies(hair);
    surfaceDependenciesApplied = true;
}

// Works at the current scene time, not at the time of an evaluation in progress. The strands'
// transform is the one SetSurfaceNodeTransform stored before it moved the node; the node's present
// transform would already be that of the surface.
bool SurfaceGrounding::GroundStrands(IParamBlock2* block, ReferenceTarget* owner, const IHair& source)
{
    const TimeValue now = GetCOREInterface()->GetTime();
    if (!UpdateSurfaceMesh(block, now))
        return false;
    INode* surface = block->GetINode(parameterIds.surface, 0);
    if (!surface)
        return false;
    INode* strandsNode = FindDependentNode(owner);
    TAVRIN_CHECK_LOGIC(strandsNode != nullptr, "Assert failed");
    const Matrix3 surfaceToWorld = surface->GetObjectTM(now);
    const Matrix3 strandsToWorld = block->GetMatrix3(parameterIds.originalStrandsToWorld, 0);
    const bool closestEnd = GroundingIntAt0(block, parameterIds.groundClosestEnd, 1) != 0;
    surfaceMesh.checkNormals(TRUE);
    grounder.GroundHair(source, ToMatrix34(strandsToWorld), BorrowedMeshHandle(&surfaceMesh), ToMatrix34(surfaceToWorld),
                        closestEnd);
    StoreGroundingData(block);
    surfaceDependenciesApplied = false;
    return true;
}

// The fallback of 1 makes an owner without the detached parameter count as detached, so it does
// not ask for grounding. Detached 0 with an empty face table gives true; detached 0 with 500 faces
// gives false.
bool SurfaceGrounding::NeedsGrounding(IParamBlock2* block) const
{
    return block && GroundingIntAt0(block, parameterIds.detached, 1) != 1 && block->Count(parameterIds.faceIndices) == 0;
}

void SurfaceGrounding::ApplyGrounding(IParamBlock2* block, ReferenceTarget* owner, const Tavrin::Kavrilon::IFunction<float, float>* curve,
                                      const IHair& groundingSource, IHair& surfaceSource, IHair& target, TimeValue t,
                                      bool mayGround)
{
    if (!block)
        return;
    if (mayGround) {
        const int version = GroundingIntAt0(block, parameterIds.version, 1);
        const bool detached = GroundingIntAt0(block, parameterIds.detached, 1) == 1;
        const int count = block->Count(parameterIds.faceIndices);
        if (detached) {
            // Tables of version 1 are kept while detached; from version 2 on, detaching clears
            // them, so that attaching again grounds afresh.
            if (count > 0 && version >= 2) {
                grounder.ClearGroundingData();
                StoreGroundingData(block);
            }
        } else if (count == 0) {
            GroundStrands(block, owner, groundingSource);
        }
    }
    // Without a surface mesh the target keeps its strands as they came in.
    if (!UpdateSurfaceMesh(block, t))
        return;
    // Follows the grounding step, so a first load reads the tables that step may just have
    // written.
    if (!groundingDataLoaded) {
        LoadGroundingData(block);
        groundingDataLoaded = true;
    }
    ApplySurfaceDependencies(surfaceSource);
    if (surfaceSource.GetStrandCount() == 0)
        return;
    INode* nodeStrands = FindDependentNode(owner);
    if (!TAVRIN_CHECK(nodeStrands != nullptr))
        return;
    surfaceMesh.checkNormals(TRUE);
    const Matrix3 strandsToWorld = block->GetMatrix3(parameterIds.originalStrandsToWorld, 0);
    // Read at t, unlike the integers above. A parameter that is missing or cannot be read leaves
    // the grounder's setting alone.
    const auto switchOf = [&](ParamID id, int parameter) {
        int value = 1;
        Interval ignored = FOREVER;
        if (id != NoGroundingParameter && block->GetValue(id, t, value, ignored))
            grounder.SetValue(parameter, value == 1);
    };
    switchOf(parameterIds.setPositions, HairGrounder::SetPositions);
    switchOf(parameterIds.setRotations, HairGrounder::SetRotations);
    switchOf(parameterIds.setTextureCoordinates, HairGrounder::SetTextureCoordinates);
    // A plain pointer to the owner's curve, set anew at each call; the curve must live at least
    // until Apply returns.
    grounder.positionBlendCurve = curve;
    grounder.Apply(surfaceSource, target, ToMatrix34(strandsToWorld), BorrowedMeshHandle(&surfaceMesh));
}

// The old object transform must be stored before the offsets are reset, as GetObjectTM includes
// them. With an identity offset the object transform equals the node transform, so afterwards the
// strands share the surface's object space. AttachChild's second argument keeps that world
// placement when the node becomes a child.
void SurfaceGrounding::SetSurfaceNodeTransform(IParamBlock2* block, ReferenceTarget* owner)
{
    INode* strandsNode = FindDependentNode(owner);
    if (!TAVRIN_CHECK(strandsNode != nullptr) || !block)
        return;
    INode* surface = block->GetINode(parameterIds.surface, 0);
    if (!surface)
        return;
    const TimeValue now = GetCOREInterface()->GetTime();
    block->SetValue(parameterIds.originalStrandsToWorld, 0, strandsNode->GetObjectTM(now));
    strandsNode->SetObjOffsetPos(Point3(0.0f, 0.0f, 0.0f));
    strandsNode->SetObjOffsetRot(Quat(0.0f, 0.0f, 0.0f, 1.0f));
    strandsNode->SetObjOffsetScale(ScaleValue(Point3(1.0f, 1.0f, 1.0f)));
    strandsNode->SetNodeTM(now, surface->GetObjectTM(now));
    surface->AttachChild(strandsNode, 1);
}

void SurfaceGrounding::OnParameterChanged(IParamBlock2* block, ReferenceTarget* owner, ParamID changed, RefMessage message)
{
    if (changed == parameterIds.surface) {
        if (block->GetINode(parameterIds.surface, 0))
            for (RefMessage surfaceMessage : GroundingSurfaceMessages)
                if (message == surfaceMessage)
                    surfaceMeshValid = false;
        return;
    }
    if (changed != parameterIds.detached || message != REFMSG_CHANGE)
        return;
    if (GroundingIntAt0(block, parameterIds.detached, 1) == 0) {
        // A redo replays the recorded node changes itself; moving the node again would store the
        // already moved transform as the original one.
        if (!theHold.Redoing())
            SetSurfaceNodeTransform(block, owner);
    } else if (theHold.Restoring()) {
        // When undo brings back the detached state, the dependents are told to evaluate the object
        // again.
        const TimeValue now = GetCOREInterface()->GetTime();
        owner->NotifyDependents(Interval(now, now), PART_OBJ, REFMSG_MOD_EVAL, NOTIFY_ALL, true);
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
