/*
 * Edits hair guides through a begin, change, commit cycle. BeginEdit stores which kinds of data
 * are tracked and resets the vertex weights. An operation such as PushAwayFromSurface opens an
 * edit when the flag it needs is not set, writes to the editable guides and ends in CommitChanges,
 * which turns the result into a delta against the guides that are current after EndEdit.
 * RotateSelectedRootsToDirection and MoveRootToSurfacePosition write without committing, so the
 * commit is left to their caller. ComputeSoftSelection stands outside the cycle and changes the
 * hair it is given directly.
 */
#include "brushes/guideseditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <unordered_set>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/shaping/groundstrands.h"
#include "operators/shaping/pushawayfromsurface.h"
#include "operators/shaping/rotatestrands.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::GetStrandIdOrIndex;
using Tavrin::Kavrilon::GetStrandPointCount;
using Tavrin::Kavrilon::GetStrandToObjectTransform;
using Space = IHair::CoordinateSpace;
using DataType = IHair::StrandDataType;

namespace {

// Returns the selected ids in ascending order. The sort matters because an unordered set has no
// defined iteration order, and callers should get the same list for the same selection.
std::vector<int32_t> SelectedIds(const IHair& hair)
{
    std::unordered_set<int32_t> set;
    Tavrin::Kavrilon::LoadSelectedStrandIdSet(hair, set);
    std::vector<int32_t> ids(set.begin(), set.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Gives null both for a null pointer and for hair that is not a HairBase, so callers need a single
// check.
HairBase* AsBase(IHair* hair) { return dynamic_cast<HairBase*>(hair); }

// The mesh is reachable only through the deprecated interface. Hair without that interface yields
// an empty handle, which callers have to test before they use the mesh.
TriangleMeshAccessHandle DistributionMesh(IHair& hair)
{
    if (auto* deprecated = dynamic_cast<IHair__deprecated*>(&hair))
        return deprecated->GetDistributionMesh();
    return {};
}

// Marks the frames as stale; callers follow with ValidateStrandTransformations before they read a
// frame. Hair with the deprecated interface needs its surface transforms invalidated as well as
// its strand transforms.
void InvalidateEditedSurfaceFrames(IHair& hair)
{
    if (auto* deprecated = dynamic_cast<IHair__deprecated*>(&hair))
        deprecated->InvalidateSurfaceTransformsAndBoundingBox();
    hair.InvalidateStrandTransformsAndBoundingBox();
}

// Recomputes the frame of one strand from its surface position, which is cheaper than invalidating
// the whole hair inside a loop. Hair that is not a HairBase is left as it is.
void UpdateStrandTransform(IHair& hair, int32_t strand)
{
    if (auto* base = dynamic_cast<HairBase*>(&hair))
        base->UpdateStrandTransformationsFromDistributionMesh(strand, 1, true, true);
}

}  // namespace

const Core::OperatorDefinition& GuidesEditor::GetOperatorDefinition() { return GetEditGuidesOperatorDefinition(); }

// ---- the edit cycle ----

bool GuidesEditor::BeginEdit(const EditContext& context)
{
    // The context is stored first and the weights are sized from the current guides afterwards, so
    // weights set during an earlier edit are lost here.
    editContext = context;
    return InitializeVertexWeights();
}

// Closes the edit and hands the difference to ApplyDelta. Without an open context it does nothing,
// so a surplus call is harmless.
void GuidesEditor::CommitChanges()
{
    if (!editContext.IsOpen())
        return;
    // A full copy is needed, so guides that are not a HairBase cannot be committed. The context is
    // still cleared, otherwise the next operation would take the failed edit for an open one.
    HairBase* current = AsBase(GetCurrentGuides());
    if (!current) {
        TAVRIN_LOG_ERROR("I can't retrieve guides!");
        ClearEditContext();
        return;
    }
    // The copy must be made before EndEdit, because GetCurrentGuides is asked again after it and
    // the delta compares that answer with this copy of the edited state.
    std::unique_ptr<HairBase> edited = current->Clone(true, true, true, true);
    EndEdit();
    GuidesDelta delta(*GetCurrentGuides(), *edited, editContext);
    ApplyDelta(delta);
}

// Does not use the delta and only clears the context. CommitChanges relies on this call to end the
// cycle on its successful path, so a replacement has to clear the context too.
void GuidesEditor::ApplyDelta(GuidesDelta&) { ClearEditContext(); }

// Gives each vertex of the current guides a weight of zero. With no guides, or a negative vertex
// count, the array becomes empty and WeightRange then refuses every request.
bool GuidesEditor::InitializeVertexWeights()
{
    const IHair* current = GetCurrentGuides();
    // Assigning rather than resizing also zeroes the entries that were there before.
    vertexWeights.assign(static_cast<size_t>(current ? std::max(current->GetVertexCount(), 0) : 0), 0.0f);
    return true;
}

// The whole range must lie within the weights: a range running past the end is refused.
bool GuidesEditor::WeightRange(int strandIndex, int firstPoint, int count, size_t& start)
{
    if (vertexWeights.empty() || count < 0)
        return false;
    const IHair* current = GetCurrentGuides();
    int32_t first = -1;
    if (!current || !current->GetStrandFirstVertexIndices(strandIndex, 1, &first))
        first = -1;
    // The sum is done in 64 bits so that large indices cannot overflow and slip past the range
    // check.
    const int64_t begin = static_cast<int64_t>(first) + firstPoint;
    if (begin < 0 || begin + count > static_cast<int64_t>(vertexWeights.size()))
        return false;
    start = static_cast<size_t>(begin);
    return true;
}

// Copies count floats to out, which must have room for them. When the range is refused, out stays
// untouched.
bool GuidesEditor::GetVertexWeights(int strandIndex, int firstPoint, int count, float* out)
{
    size_t start = 0;
    if (!WeightRange(strandIndex, firstPoint, count, start))
        return false;
    std::copy_n(vertexWeights.begin() + static_cast<std::ptrdiff_t>(start), count, out);
    return true;
}

// Counterpart of GetVertexWeights: the range is checked before the first write, so a refused call
// changes no weight. The weights last until the next BeginEdit.
bool GuidesEditor::SetVertexWeights(int strandIndex, int firstPoint, int count, const float* in)
{
    size_t start = 0;
    if (!WeightRange(strandIndex, firstPoint, count, start))
        return false;
    std::copy_n(in, count, vertexWeights.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

// Turns root frames about their normal so that their Y axis points along the direction. It works
// on the selected strands, or on the whole hair when nothing is selected.
void GuidesEditor::RotateSelectedRootsToDirection(const Vector3& direction)
{
    IHair* h = GetEditableGuides();
    if (!h)
        return;
    // Frames have to be valid before the loop, since the angle of each strand is measured against
    // its current frame.
    h->ValidateStrandTransformations(true);
    h->SetCoordinateSpace(Space::Object);
    h->SetUsesStrandRotations(true);
    const Tavrin::Kavrilon::HairSelectionStatus selection(*h, false, false);
    // Read once before the loop: an empty selection means that no strand is filtered out.
    const bool all = h->GetSelectedStrandIdCount() == 0;
    const int32_t count = h->GetStrandCount();
    for (int32_t i = 0; i < count; ++i) {
        if (!all && !selection.IsStrandSelected(i))
            continue;
        // A rotation that cannot be read counts as zero, so the measured angle then becomes the
        // whole rotation.
        float r = 0.0f;
        if (!h->GetStrandRotations(i, 1, &r))
            r = 0.0f;
        // The angle is measured clockwise while frames turn counter-clockwise with their rotation:
        // subtracting it is what brings the frame's Y axis onto the direction.
        const float a = -GetStrandRotationAngle(*h, i, direction);
        // The correction is added to the stored rotation, not put in its place, because the angle
        // was measured from the frame that already includes it. A stored 0.5 with a measured 0.2
        // becomes 0.3.
        const float rotated = r + a;
        if (std::fabs(rotated - r) > 1e-5f)
            h->SetStrandRotations(i, 1, &rotated);
    }
    // Frames are rebuilt from the surface with the new angles; re-validating the stored frames would
    // turn them by the whole angle again.
    InvalidateEditedSurfaceFrames(*h);
    h->ValidateStrandTransformations(false);
}

// ---- operations ----

bool GuidesEditor::CreateRoot(int faceIndex, const Vector3& barycentricCoordinate, float length, int pointCount)
{
    IHair* h = GetEditableGuides();
    if (!h)
        return false;
    // The face index is checked before anything is written, because the corner lookup below reads
    // the mesh with it.
    const TriangleMeshAccessHandle mesh = DistributionMesh(*h);
    if (!IsBeingEdited(mesh) || faceIndex < 0 || faceIndex >= mesh->GetFaceCount()) {
        TAVRIN_LOG_WARNING("Cannot plant a root on face {}: the guides have no such surface face", faceIndex);
        return false;
    }
    h->ValidateStrandTransformations(true);
    Vector3 surfacePoint(0.0f);
    // The root position is the sum of the three corners weighted by the barycentric coordinate;
    // (0.5, 0.5, 0) gives the middle of the edge between corners 0 and 1.
    for (int corner = 0; corner < 3; ++corner)
        surfacePoint += mesh->GetVertex(mesh->GetFaceVertexIndex(faceIndex, corner)) * barycentricCoordinate[corner];

    const int32_t strandCount = h->GetStrandCount();
    std::vector<int32_t> selected = SelectedIds(*h);
    // A selection that covers all strands restricts nothing, so it is dropped and the search gets
    // a null list, just as with no selection.
    if (static_cast<int32_t>(selected.size()) >= strandCount)
        selected.clear();
    int32_t c = -1;
    FindClosestStrandRoot(*h, surfacePoint, &c, selected.empty() ? nullptr : &selected);
    int32_t n = pointCount;
    if (c >= 0) {
        // An unreadable neighbour keeps the requested count rather than shrinking the vertices.
        const int32_t neighbour = GetStrandPointCount(*h, c);
        if (neighbour >= 1)
            n = neighbour;
    }
    // Hair without per-strand topology has one point count for all strands, so this overrides both
    // the neighbour and the request. With a request of 8, a neighbour of 12 and a global count of
    // 10, n goes from 8 to 12 to 10.
    if (!h->UsesStrandTopology())
        n = h->GetGlobalStrandPointCount();
    if (n < 1) {
        TAVRIN_LOG_WARNING("Cannot plant a root with {} points", n);
        return false;
    }
    // Opened only after the checks above have passed, so a refused root leaves no edit open that
    // this call began.
    if (!editContext.trackGeometry && !editContext.trackTopology)
        BeginEdit(EditContext::All());
    // Fetched again because the pointer above was obtained before BeginEdit; the writes below must
    // reach the guides of the open edit.
    h = GetEditableGuides();

    // The old strand count is the index of the new strand. Appending at the end keeps the
    // neighbour index c valid.
    const int32_t s = h->GetStrandCount();
    h->SetStrandCount(s + 1);
    const MeshSurfacePosition position{faceIndex, barycentricCoordinate};
    h->SetSurfaceDependencies(s, 1, &position);
    if (h->HasStrandIds()) {
        const int32_t fresh = -1;
        h->SetStrandIds(s, 1, &fresh);
    }
    // The old vertex count is where the new strand's points begin. It has to be read before
    // SetVertexCount grows the array.
    const int32_t v = h->GetVertexCount();
    if (h->UsesStrandTopology()) {
        const Tavrin::Kavrilon::StrandTopology topology{v, n};
        h->SetStrandTopologies(s, 1, &topology);
    }
    h->SetVertexCount(v + n);
    // The new strand has no usable frame until the frames are rebuilt from the surface, and both
    // ways of placing its points below start from that frame.
    InvalidateEditedSurfaceFrames(*h);
    h->ValidateStrandTransformations(true);
    const Matrix34 frame = GetStrandToObjectTransform(*h, s);

    std::vector<Vector3> points(static_cast<size_t>(n));
    const int32_t neighbourCount = c >= 0 ? GetStrandPointCount(*h, c) : -1;
    // Copying needs equal counts, since points and per-vertex channels are taken over one to one.
    // If the counts differ or the points cannot be read, the straight strand is used.
    if (c >= 0 && neighbourCount == n && h->GetStrandPoints(c, 0, n, points.data(), Space::Object)) {
        // The neighbour is moved as a whole, without turning it. With its root at (1, 0, 0) and
        // the new root at (4, 0, 0), each point moves by (3, 0, 0).
        const Vector3 shift = frame.GetTranslation() - points[0];
        for (Vector3& p : points)
            p += shift;
        int32_t from = -1, to = -1;
        // Per-vertex channels are addressed by vertex index, not by strand, so both first vertices
        // must be known. If either lookup fails, these channels are not copied, but the strand is
        // still created.
        if (h->GetStrandFirstVertexIndices(c, 1, &from) && h->GetStrandFirstVertexIndices(s, 1, &to)) {
            std::vector<float> values(static_cast<size_t>(n));
            for (int32_t channel = 0; channel < h->GetStrandChannelCount(DataType::PerVertex); ++channel)
                if (h->GetStrandChannelData(DataType::PerVertex, channel, from, n, values.data()))
                    h->SetStrandChannelData(DataType::PerVertex, channel, to, n, values.data());
        }
        for (int32_t channel = 0; channel < h->GetStrandChannelCount(DataType::PerStrand); ++channel) {
            float value = 0.0f;
            if (!h->GetStrandChannelData(DataType::PerStrand, channel, c, 1, &value))
                value = 0.0f;
            h->SetStrandChannelData(DataType::PerStrand, channel, s, 1, &value);
        }
        int32_t group = 0;
        if (h->HasStrandGroups() && h->GetStrandGroups(c, 1, &group))
            h->SetStrandGroups(s, 1, &group);
    } else {
        // One point stands at the root; more run straight along the root frame's Z axis.
        const float step = n > 1 ? length / static_cast<float>(n - 1) : 0.0f;
        for (int32_t k = 0; k < n; ++k)
            points[k] = frame.GetTranslation() + frame.ZAxis() * (static_cast<float>(k) * step);
    }
    h->SetStrandPoints(s, 0, n, points.data(), Space::Object);
    // The id is read back from the hair after the strand exists, because selection works with ids
    // while s is an index.
    const int32_t id = GetStrandIdOrIndex(*h, s);
    h->SetSelectedStrandIds(&id, 1);
    CommitChanges();
    return true;
}

// Samples the curves into the scratch hair, attaches that to the surface where it can, then merges
// it strand by strand. A curve whose root is near enough to an existing root reshapes that guide;
// the others are appended. The contents of scratchHair are overwritten.
bool GuidesEditor::ImportCurves(IHair& scratchHair, const std::vector<CurveWithTransform>& curves,
                                const Matrix34& targetTransform, float distanceThreshold, int pointCount)
{
    if (pointCount != -1 && pointCount < 2) {
        TAVRIN_LOG_WARNING("Cannot import curves with {} points per strand, at least 2 are needed", pointCount);
        return false;
    }
    if (!editContext.trackSelection)
        BeginEdit(EditContext{true, true, false, false, false});
    IHair* e = GetEditableGuides();
    if (!e)
        return false;
    const TriangleMeshAccessHandle mesh = DistributionMesh(*e);
    // With -1 the count follows the first existing guide but is at least 3: a first guide of 12
    // points gives 12, while one of 2 points, or no guide, gives 3.
    if (pointCount == -1) {
        const int32_t first = e->GetStrandCount() > 0 ? GetStrandPointCount(*e, 0) : -1;
        pointCount = first >= 3 ? first : 3;
    }
    // Curve points go through their own transform first and then into the space of the guides, so
    // roots and curves can be compared directly later.
    const Matrix34 toGuides = Geometry::Inverse(targetTransform);
    std::vector<Vector3> samples;
    // Null curves are skipped, so strand numbers and curve numbers can drift apart. With the
    // second of three curves null, this holds 0 and 2. curveTransforms is filled in step with it.
    std::vector<int32_t> curveOfStrand;
    std::vector<Matrix34> curveTransforms;
    for (size_t ci = 0; ci < curves.size(); ++ci) {
        if (!curves[ci].curve)
            continue;
        const Matrix34 m = toGuides * curves[ci].transform;
        for (int32_t j = 0; j < pointCount; ++j) {
            // Spreads the samples evenly over the parameter from 0 to 1, both ends included; 5
            // points give 0, 0.25, 0.5, 0.75 and 1. The minimum of 2 points keeps the divisor
            // above zero.
            const float t = static_cast<float>(j) / static_cast<float>(pointCount - 1);
            samples.push_back(m * curves[ci].curve->Evaluate(t, true));
        }
        curveOfStrand.push_back(static_cast<int32_t>(ci));
        curveTransforms.push_back(m);
    }
    HairBase* scratchBase = dynamic_cast<HairBase*>(&scratchHair);
    std::unique_ptr<HairBase> kept = scratchBase ? scratchBase->Clone(true, true, true, true) : nullptr;

    // Exact, because each curve that is not null added pointCount samples.
    const int32_t strands = static_cast<int32_t>(samples.size()) / pointCount;
    scratchHair.SetUsesPerStrandTransformations(true);
    scratchHair.SetUsesStrandTopology(false);
    scratchHair.SetUsesSurfaceDependency(true);
    scratchHair.SetGlobalStrandPointCount(pointCount);
    scratchHair.SetStrandCount(strands);
    scratchHair.SetVertexCount(static_cast<int32_t>(samples.size()));
    const std::vector<MeshSurfacePosition> origins(static_cast<size_t>(strands), MeshSurfacePosition{0, Vector3(0.0f)});
    if (strands > 0)
        scratchHair.SetSurfaceDependencies(0, strands, origins.data());
    scratchHair.ValidateStrandTransformations(true);
    // Identity frames make strand space and object space the same while the samples are stored.
    const std::vector<Matrix34> identities(static_cast<size_t>(strands), Matrix34::Identity());
    if (strands > 0)
        scratchHair.SetStrandToObjectTransforms(0, strands, identities.data());
    if (auto* deprecated = dynamic_cast<IHair__deprecated*>(&scratchHair))
        deprecated->SetDistributionMesh(mesh);
    if (!samples.empty())
        scratchHair.SetVertices(0, static_cast<int32_t>(samples.size()), samples.data(), scratchHair.GetCoordinateSpace());

    if (IsBeingEdited(mesh) && kept) {
        HairGrounder grounder;
        grounder.GroundHair(scratchHair, Matrix34::Identity(), mesh, Matrix34::Identity(), false);
        if (grounder.SetHairSurfaceDependencies(*kept))
            grounder.Apply(*kept, scratchHair, Matrix34::Identity(), mesh);
    }

    const int32_t existing = e->GetStrandCount();
    // The position in this array is the strand index, so a root that cannot be read keeps its slot
    // with a zero position instead of shifting those after it.
    std::vector<Vector3> roots(static_cast<size_t>(existing));
    for (int32_t i = 0; i < existing; ++i)
        if (!e->GetStrandPoints(i, 0, 1, &roots[static_cast<size_t>(i)], Space::Object))
            roots[static_cast<size_t>(i)] = Vector3(0.0f);
    // The adaptor points at roots, so the array must neither be resized nor destroyed while the
    // tree is in use.
    Geometry::PointCloudAdaptor cloud{&roots};
    std::unique_ptr<Geometry::PointCloudTree> tree;
    // The tree covers only guides that existed before the import. Imported curves therefore never
    // match one another, and two curves close to each other are both appended. With no guides
    // there is no tree and each curve is appended.
    if (existing > 0) {
        tree = std::make_unique<Geometry::PointCloudTree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree->buildIndex();
    }
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(strands));
    if (strands > 0 && !scratchHair.GetSurfaceDependencies(0, strands, positions.data()))
        std::fill(positions.begin(), positions.end(), MeshSurfacePosition{});

    std::vector<Vector3> points;
    for (int32_t i = 0; i < strands; ++i) {
        Vector3 root(0.0f);
        scratchHair.GetStrandPoints(i, 0, 1, &root, Space::Object);
        uint32_t nearest = 0;
        float d = 1e10f;
        bool found = false;
        if (tree) {
            tree->knnSearch(root.data(), 1, &nearest, &d);
            found = true;
        }
        int32_t t = -1;
        if (found && distanceThreshold > d) {
            t = static_cast<int32_t>(nearest);
            const int32_t count = GetStrandPointCount(*e, t);
            if (count >= 1) {
                const Matrix34 toStrand = Geometry::Inverse(GetStrandToObjectTransform(*e, t));
                const IHostCurve* curve = curves[static_cast<size_t>(curveOfStrand[static_cast<size_t>(i)])].curve;
                const Matrix34& m = curveTransforms[static_cast<size_t>(i)];
                points.resize(static_cast<size_t>(count));
                // The curve is sampled anew with the point count of the guide it reshapes, so that
                // guide's topology stays as it was. A guide of 5 points is read at steps of 0.25.
                const float step = count > 1 ? 1.0f / static_cast<float>(count - 1) : 0.0f;
                float parameter = 0.0f;
                for (int32_t k = 0; k < count; ++k, parameter += step)
                    points[k] = toStrand * (m * curve->Evaluate(parameter, true));
                // Copied by value, because the first pass of the loop sets points[0] to zero.
                // Afterwards the root sits at the strand's origin and the rest is relative to it.
                const Vector3 origin = points[0];
                for (Vector3& p : points)
                    p -= origin;
                e->SetStrandPoints(t, 0, count, points.data(), Space::Strand);
            }
        } else {
            t = e->GetStrandCount();
            e->SetStrandCount(t + 1);
            const int32_t v = e->GetVertexCount();
            const int32_t k = GetStrandPointCount(scratchHair, i);
            if (k < 1)
                continue;
            e->SetVertexCount(v + k);
            const Tavrin::Kavrilon::StrandTopology topology{v, k};
            e->SetStrandTopologies(t, 1, &topology);
            e->SetSurfaceDependencies(t, 1, &positions[static_cast<size_t>(i)]);
            // The frame comes from the surface position just set, and it must be current before
            // the strand-space points are written against it.
            UpdateStrandTransform(*e, t);
            points.resize(static_cast<size_t>(k));
            if (scratchHair.GetStrandPoints(i, 0, k, points.data(), Space::Strand))
                e->SetStrandPoints(t, 0, k, points.data(), Space::Strand);
        }
        e->SetSurfaceDependencies(t, 1, &positions[static_cast<size_t>(i)]);
    }
    CommitChanges();
    return true;
}

// Runs a single pass of the push operator against the mesh the guides grow on, then commits.
// Without editable guides the push is skipped, but CommitChanges still runs.
void GuidesEditor::PushAwayFromSurface(bool selectedGuidesOnly, float distance)
{
    if (!editContext.trackGeometry)
        BeginEdit(EditContext{true, false, false, false, false});
    IHair* h = GetEditableGuides();
    if (h) {
        const HostMeshWithTransform target{DistributionMesh(*h), Matrix34::Identity()};
        Kavrilon::PushAwayFromSurface push;
        push.SetSinglePassSettings();
        push.distance = distance;
        // The span refers to the local target, which has to stay alive until Apply has returned.
        push.SetTargetCollisionObjects(Span<const HostMeshWithTransform>(&target, 1), -1);
        push.selectedStrandsOnly = selectedGuidesOnly;
        push.smoothing = 1.0f;
        push.Apply(*h);
    }
    CommitChanges();
}

// Takes shapes over from other guides. With nothing selected the whole hair is copied; with a
// selection only the points of the selected strands change, and their point counts stay.
void GuidesEditor::AdoptFromStack(const IHair& stackGuides)
{
    if (!editContext.trackGeometry)
        BeginEdit(EditContext::All());
    IHair* e = GetEditableGuides();
    if (!e)
        return;
    const Tavrin::Kavrilon::HairSelectionStatus selection(*e, false, false);
    if (e->GetSelectedStrandIdCount() == 0) {
        e->CopyFrom(stackGuides, true, true, true, true, true);
        CommitChanges();
        return;
    }
    // Strands are paired by index, which means nothing when the counts differ. The context is then
    // cleared and no strand is written.
    if (e->GetStrandCount() != stackGuides.GetStrandCount()) {
        ClearEditContext();
        return;
    }
    std::vector<Vector3> source, target;
    for (int32_t i = 0; i < e->GetStrandCount(); ++i) {
        if (!selection.IsStrandSelected(i))
            continue;
        const int32_t c = GetStrandPointCount(*e, i);
        const int32_t f = GetStrandPointCount(stackGuides, i);
        if (c < 1 || f < 1)
            continue;
        source.resize(static_cast<size_t>(f));
        if (!stackGuides.GetStrandPoints(i, 0, f, source.data(), Space::Object))
            continue;
        if (f == c) {
            e->SetStrandPoints(i, 0, c, source.data(), Space::Object);
            continue;
        }
        target.resize(static_cast<size_t>(c));
        for (int32_t k = 0; k < c; ++k) {
            // A one-point target takes the stack strand's first point.
            const float x = c > 1 ? static_cast<float>(f - 1) * (static_cast<float>(k) / static_cast<float>(c - 1)) : 0.0f;
            // The limit keeps j on the last source point should rounding push x too far, and the j
            // + 1 test below keeps the blend from reading past the end.
            const int32_t j = std::min(static_cast<int32_t>(std::floor(x)), f - 1);
            const float phi = x - static_cast<float>(j);
            target[k] = phi <= 1e-5f || j + 1 >= f ? source[static_cast<size_t>(j)]
                                                   : source[static_cast<size_t>(j)] * (1.0f - phi) +
                                                         source[static_cast<size_t>(j + 1)] * phi;
        }
        e->SetStrandPoints(i, 0, c, target.data(), Space::Object);
    }
    CommitChanges();
}

// Moves a root and picks the rotation that keeps the frame's Y axis as close as it can to its old
// direction, so the strand does not spin as the surface frame changes.
void GuidesEditor::MoveRootToSurfacePosition(int strandIndex, const MeshSurfacePosition& position)
{
    IHair* o = GetOriginalGuides();
    IHair* e = GetEditableGuides();
    if (!e || strandIndex < 0 || strandIndex >= e->GetStrandCount())
        return;
    // Taken from the original guides, since the editable frame is about to be replaced. Repeated
    // moves within one edit thus measure from the same start and do not add up errors.
    const Vector3 oldY = (o ? GetStrandToObjectTransform(*o, strandIndex) : Matrix34::Identity()).YAxis();
    e->SetSurfaceDependencies(strandIndex, 1, &position);
    if (e->HasStrandRotations()) {
        const float zero = 0.0f;
        // Zeroed first so that the frame computed next is the unrotated one; the angle found below
        // is then the complete rotation, not a correction.
        e->SetStrandRotations(strandIndex, 1, &zero);
    }
    UpdateStrandTransform(*e, strandIndex);
    const Matrix34 frame = GetStrandToObjectTransform(*e, strandIndex);
    Vector3 v = Geometry::TransformVector(Geometry::Inverse(frame), oldY);
    // A rotation can only turn the axes within the surface plane, so the part along the normal is
    // removed before the angle is measured.
    v.z() = 0.0f;
    v = Geometry::Normalized(v);
    e->SetUsesStrandRotations(true);
    // Rounding can put the dot product slightly outside -1 to 1, where acos returns NaN. An old Y
    // axis at (1, 0, 0) gives cosine 0, alpha of a quarter turn and a rotation of minus a quarter
    // turn.
    const float cosine = std::clamp(Geometry::Dot(Vector3(0.0f, 1.0f, 0.0f), v), -1.0f, 1.0f);
    const float alpha = std::acos(cosine);
    // Frames turn counter-clockwise: the old Y axis at (-sin t, cos t) in the new frame needs t = -alpha
    // when it lies on the +X side.
    const float rotation = v.x() > 0.0f ? -alpha : alpha;
    e->SetStrandRotations(strandIndex, 1, &rotation);
    UpdateStrandTransform(*e, strandIndex);
}

// Writes the group to the selected strands and commits. With an empty selection no strand gets the
// group, although strand groups are still switched on.
void GuidesEditor::SetSelectedGuidesGroupIndex(int groupIndex)
{
    if (!editContext.trackChannelData)
        BeginEdit(EditContext{false, false, false, true, false});
    if (IHair* e = GetEditableGuides()) {
        e->SetUsesStrandGroups(true);
        const std::vector<int32_t> ids = SelectedIds(*e);
        // Selection holds ids but groups are stored by index. Entries start at -1 so that an id
        // without a strand is left out by the range check below.
        std::vector<int32_t> indices(ids.size(), -1);
        if (!ids.empty())
            Tavrin::Kavrilon::GetStrandIndicesFromIds(*e, ids.data(), static_cast<int32_t>(ids.size()), indices.data());
        const int32_t group = groupIndex;
        for (int32_t index : indices)
            if (index >= 0 && index < e->GetStrandCount())
                e->SetStrandGroups(index, 1, &group);
    }
    CommitChanges();
}

namespace {

// Returns one entry per strand, with 0 for a strand whose group cannot be read. If reading them in
// one go fails, it tries strand by strand, so one bad strand does not cost the others their group.
std::vector<int32_t> ReadGroups(const IHair& hair)
{
    const int32_t count = hair.GetStrandCount();
    std::vector<int32_t> groups(static_cast<size_t>(std::max(count, 0)), 0);
    if (count > 0 && !hair.GetStrandGroups(0, count, groups.data()))
        for (int32_t i = 0; i < count; ++i)
            if (!hair.GetStrandGroups(i, 1, &groups[static_cast<size_t>(i)]))
                groups[static_cast<size_t>(i)] = 0;
    return groups;
}

}  // namespace

// Finds the lowest free index from 1 upwards; groups 0, 1, 2 and 4 give 3. Index 0 is never
// offered, as ReadGroups also uses it for strands without a readable group.
int GuidesEditor::GetUnusedGroupIndex()
{
    const IHair* h = GetCurrentGuides();
    if (!h)
        return 1;
    const std::vector<int32_t> groups = ReadGroups(*h);
    const std::set<int32_t> used(groups.begin(), groups.end());
    int32_t g = 1;
    while (used.count(g))
        ++g;
    return g;
}

void GuidesEditor::SelectGuidesByGroup(int groupIndex)
{
    if (!editContext.trackSelection)
        BeginEdit(EditContext{false, false, true, true, false});
    if (IHair* e = GetEditableGuides()) {
        const std::vector<int32_t> groups = ReadGroups(*e);
        std::vector<int32_t> ids;
        const float one = 1.0f;
        for (int32_t i = 0; i < static_cast<int32_t>(groups.size()); ++i) {
            if (groups[static_cast<size_t>(i)] != groupIndex)
                continue;
            ids.push_back(GetStrandIdOrIndex(*e, i));
            // Per-strand channel 0 holds the selection weight, the same channel that
            // ComputeSoftSelection writes; 1 is full weight.
            e->SetStrandChannelData(DataType::PerStrand, 0, i, 1, &one);
        }
        // A group without strands sends no ids, so the call leaves the selected ids alone.
        if (!ids.empty())
            e->SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
    }
    CommitChanges();
}

// Steps from the selected group to the next or previous one in use, wrapping at the ends. Gaps in
// the numbering are skipped because the step is taken in the sorted list of existing groups.
void GuidesEditor::SelectAdjacentGroup(bool next)
{
    IHair* h = GetCurrentGuides();
    if (!h || h->GetStrandCount() == 0)
        return;
    const std::vector<int32_t> groups = ReadGroups(*h);
    const Tavrin::Kavrilon::HairSelectionStatus selection(*h, false, false);
    // When several groups are selected, the step starts from the highest going forward and the
    // lowest going back. With groups 1, 3 and 5 and a selection in 1 and 3, next gives 5, and
    // previous starts at 1 and wraps to 5.
    int32_t b = next ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    std::set<int32_t> distinct;
    for (int32_t i = 0; i < static_cast<int32_t>(groups.size()); ++i) {
        const int32_t g = groups[static_cast<size_t>(i)];
        distinct.insert(g);
        if (selection.IsStrandSelected(i))
            b = next ? std::max(b, g) : std::min(b, g);
    }
    const std::vector<int32_t> sorted(distinct.begin(), distinct.end());
    const auto found = std::find(sorted.begin(), sorted.end(), b);
    // With nothing selected the start value matches no group and position 0 is used, so next picks
    // the second group, if there is one, and previous picks the last.
    const size_t c = found == sorted.end() ? 0 : static_cast<size_t>(found - sorted.begin());
    int32_t target = 0;
    if (next)
        target = c + 1 >= sorted.size() ? sorted.front() : sorted[c + 1];
    else
        target = c == 0 ? sorted.back() : sorted[c - 1];
    SelectGuidesByGroup(target);
}

// Grows the selection in rings, one per round up to neighborCount, with weights that fall from
// ring to ring. If sources is given, it maps each added strand to the strand that reached it,
// which may itself belong to an earlier ring.
void ComputeSoftSelection(IHair& hair, int neighborCount, float distance, std::map<int32_t, int32_t>* sources)
{
    std::unordered_set<int32_t> selected;
    Tavrin::Kavrilon::LoadSelectedStrandIdSet(hair, selected);
    const int32_t count = hair.GetStrandCount();
    std::vector<int32_t> ids;
    Tavrin::Kavrilon::GetAllStrandIds(hair, ids);
    ids.resize(static_cast<size_t>(std::max(count, 0)), 0);
    std::vector<int32_t> seeds;
    for (int32_t i = 0; i < count; ++i)
        if (selected.count(ids[static_cast<size_t>(i)]))
            seeds.push_back(i);

    std::vector<Vector3> positions(static_cast<size_t>(std::max(count, 0)), Vector3(0.0f));
    // Texture coordinates are preferred as positions when the hair has them, so the distance
    // argument is then measured in that space and otherwise between roots in object space.
    if (hair.GetTextureCoordinateChannelCount() > 0) {
        Tavrin::Kavrilon::GetPerStrandTextureCoordinates(hair, positions, 0);
        positions.resize(static_cast<size_t>(std::max(count, 0)), Vector3(0.0f));
    } else {
        for (int32_t i = 0; i < count; ++i)
            if (!hair.GetStrandPoints(i, 0, 1, &positions[static_cast<size_t>(i)], Space::Object))
                positions[static_cast<size_t>(i)] = Vector3(0.0f);
    }

    std::vector<bool> visited(static_cast<size_t>(std::max(count, 0)), false);
    std::vector<Vector3> candidatePositions;
    std::vector<int32_t> candidates;
    for (int32_t r = 0; r < neighborCount; ++r) {
        // Marking the seeds before candidates are gathered keeps the search moving outwards: a
        // strand from an earlier ring cannot be reached again and have its weight lowered.
        for (int32_t seed : seeds)
            visited[static_cast<size_t>(seed)] = true;
        candidates.clear();
        candidatePositions.clear();
        for (int32_t i = 0; i < count; ++i)
            if (!visited[static_cast<size_t>(i)]) {
                candidates.push_back(i);
                candidatePositions.push_back(positions[static_cast<size_t>(i)]);
            }
        if (candidates.empty())
            break;
        // A tree cannot return more neighbours than it holds points, and the result arrays below
        // have room for 3.
        const size_t k = std::min<size_t>(3, candidates.size());
        Geometry::PointCloudAdaptor cloud{&candidatePositions};
        Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree.buildIndex();
        // With neighborCount 4 the rings get 0.75, 0.5, 0.25 and 0. The last ring is therefore
        // selected with weight zero.
        const float weight = 1.0f - static_cast<float>(r + 1) / static_cast<float>(neighborCount);
        std::vector<int32_t> nextSeeds;
        uint32_t found[3];
        float distances[3];
        for (int32_t seed : seeds) {
            const size_t hits = tree.knnSearch(positions[static_cast<size_t>(seed)].data(), k, found, distances);
            for (size_t h = 0; h < hits; ++h) {
                if (!(distances[h] < distance))
                    continue;
                // The tree numbers its own points, so the hit has to be translated back into a
                // strand index.
                const int32_t candidate = candidates[found[h]];
                nextSeeds.push_back(candidate);
                hair.SetStrandChannelData(DataType::PerStrand, 0, candidate, 1, &weight);
                selected.insert(ids[static_cast<size_t>(candidate)]);
                if (sources)
                    sources->emplace(candidate, seed);
            }
        }
        seeds = std::move(nextSeeds);
    }
    // Contains the original selection as well as the added rings, sorted for a stable order. With
    // neighborCount 0 it is just the original selection.
    std::vector<int32_t> result(selected.begin(), selected.end());
    std::sort(result.begin(), result.end());
    hair.SetSelectedStrandIds(result.data(), static_cast<int32_t>(result.size()));
}

}  // namespace Tavrin::Plugins::Kavrilon
