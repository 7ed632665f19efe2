/*
 * Ties strands to the nearest places on a triangle mesh and later moves them to where those places
 * are bound. GroundHair records a face, coordinate, direction, offset, flip flag and id per strand
 * in the parameter arrays, all sharing one record index. SetHairSurfaceDependencies gives the
 * recorded faces to a hair, one strand per record. Apply then finds the record of each strand with
 * at least two points, by id or by index, and reads its face from the reference hair at that same
 * index rather than from the arrays. Grounding must therefore come first; with no records Apply
 * changes nothing.
 */
#include "operators/shaping/groundstrands.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/operatorguard.h"
#include "operators/shaping/signeddistance.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

namespace {

// Drops the translation and nothing else, so any scale in m remains in the result.
Matrix34 RotationPart(const Matrix34& m)
{
    Matrix34 r = m;
    r.SetTranslation(Vector3(0.0f));
    return r;
}

Vector3 ToFloat(const Vector3d& v)
{
    return Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

}  // namespace

const Core::OperatorDefinition& HairGrounder::GetOperatorDefinition() { return GetGroundStrandsOperatorDefinition(); }

HairGrounder::HairGrounder() : Core::ParameterContainer(GetOperatorDefinition()) {}
HairGrounder::~HairGrounder() = default;

void HairGrounder::ClearGroundingData()
{
    // Relies on the grounding arrays being consecutive in the parameter enumeration; a parameter
    // placed between these two would be emptied as well.
    for (int32_t index = StrandFaceIndices; index <= StrandIds; ++index)
        ResizeParameterArray(index, 0);
    // The map is derived from StrandIds and is rebuilt only when empty, so it has to go whenever
    // the ids change.
    strandIdIndexMap.clear();
}

void HairGrounder::BuildStrandIdIndexMap()
{
    // A filled map counts as current. Code that replaces the ids must clear it, or lookups would
    // lead to old records.
    if (!strandIdIndexMap.empty())
        return;
    const std::vector<int32_t>& ids = values[StrandIds].intValues;
    // The first record wins for a repeated id: ids 7, 3, 7 give 7 -> 0 and 3 -> 1.
    for (size_t k = 0; k < ids.size(); ++k)
        strandIdIndexMap.emplace(ids[k], static_cast<int32_t>(k));
}

// Makes the hair have exactly one strand per record, so that strand k carries the face of record
// k, the index Apply uses on its reference hair. Returns false with the hair untouched when
// nothing is grounded.
bool HairGrounder::SetHairSurfaceDependencies(IHair& hair) const
{
    const std::vector<int32_t>& faces = values[StrandFaceIndices].intValues;
    const std::vector<Vector3>& coordinates = values[StrandFaceBarycentricCoordinates].vector3Values;
    if (faces.empty())
        return false;
    hair.SetUsesSurfaceDependency(true);
    const int32_t count = static_cast<int32_t>(faces.size());
    hair.SetStrandCount(count);
    std::vector<MeshSurfacePosition> positions(faces.size());
    for (size_t k = 0; k < faces.size(); ++k) {
        positions[k].faceIndex = faces[k];
        // A record without a coordinate gets zero instead of a read past the end of the array.
        positions[k].barycentricCoordinate = k < coordinates.size() ? coordinates[k] : Vector3(0.0f);
    }
    hair.SetSurfaceDependencies(0, count, positions.data());
    return true;
}

// Records where each strand meets the surface, without changing the hair. If the mesh is not open
// for editing, has no faces, or the work fails, the earlier records stay. With groundClosestEnd
// the tip may serve as the root when it lies nearer.
void HairGrounder::GroundHair(const IHair& hair, const Matrix34& hairTransform, const TriangleMeshAccessHandle& mesh,
                              const Matrix34& surfaceTransform, bool groundClosestEnd)
{
    if (!IsBeingEdited(mesh) || mesh->GetFaceCount() <= 0)
        return;
    const auto start = std::chrono::steady_clock::now();
    // The finder has the surface transform applied, so query points must first go through
    // hairTransform to be in the same space.
    const TriangleMeshQuery finder(mesh, surfaceTransform);
    const int32_t n = std::max(hair.GetStrandCount(), 0);
    const Matrix34 surfaceInverse = Geometry::Inverse(surfaceTransform);
    // Read right to left: hair object space to the common space, then into the mesh's own space,
    // where the surface frames below are built.
    const Matrix34 toMesh = surfaceInverse * hairTransform;

    // Worked out into local arrays (flags as bytes, so that workers never share a word) and stored at the end.
    std::vector<int32_t> faces(static_cast<size_t>(n), 0), ids(static_cast<size_t>(n), 0);
    std::vector<Vector3> coordinates(static_cast<size_t>(n), Vector3(0.0f)), offsets(static_cast<size_t>(n), Vector3(0.0f));
    std::vector<Vector3> directions(static_cast<size_t>(n) * 2, Vector3(0.0f));
    std::vector<uint8_t> flips(static_cast<size_t>(n), 0);

    const bool succeeded = RunGuarded("GroundStrands", [&] {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t last) {
            const int32_t count = static_cast<int32_t>(last - first);
            // Ids are filled for the whole range before any strand can be skipped, so a strand
            // without readable points still has its id beside otherwise zero data.
            Tavrin::Kavrilon::GetStrandIdsOrIndices(hair, static_cast<int32_t>(first), count, ids.data() + first);
            std::vector<Vector3> points;
            for (uint32_t index = first; index < last; ++index) {
                const int32_t c = Tavrin::Kavrilon::GetStrandPointCount(hair, static_cast<int32_t>(index));
                // A strand without points has nothing to remember but its id.
                if (c < 1)
                    continue;
                points.resize(static_cast<size_t>(c));
                if (!hair.GetStrandPoints(static_cast<int32_t>(index), 0, c, points.data(), IHair::CoordinateSpace::Object))
                    continue;
                const Vector3 root = points.front(), tip = points.back();
                const auto nearest = [&](const Vector3& p, int32_t& face, Vector3& coordinate, double& distance) {
                    const Vector3 q = hairTransform * p;
                    ClosestPoint closest;
                    if (finder.FindClosestPoint(Vector3d(q.x(), q.y(), q.z()), closest)) {
                        face = closest.face;
                        coordinate = ToFloat(closest.barycentricCoordinate);
                        // Squared distances are enough here, as they are only compared with each
                        // other.
                        distance = closest.squaredDistance;
                    } else {
                        face = 0;
                        coordinate = Vector3(0.0f);
                        distance = 0.0;
                    }
                };
                int32_t face = 0;
                Vector3 coordinate(0.0f);
                double distance = 0.0;
                nearest(root, face, coordinate, distance);
                bool flipped = false;
                if (groundClosestEnd) {
                    int32_t tipFace = 0;
                    Vector3 tipCoordinate(0.0f);
                    double tipDistance = 0.0;
                    nearest(tip, tipFace, tipCoordinate, tipDistance);
                    // The comparison is strict, so a tie keeps the root. Squared distances of 4 at
                    // the root and 1 at the tip flip the strand. A single point is both root and
                    // tip, so it does not flip.
                    if (distance > tipDistance) {
                        face = tipFace;
                        coordinate = tipCoordinate;
                        flipped = true;
                    }
                }
                Vector3 normal(0.0f, 0.0f, 1.0f);
                // The frame at the chosen surface point; its inverse expresses things relative to
                // the face, so that they can follow the face when it moves. The call also receives
                // the normal to fill.
                const Matrix34 s = GetSurfaceTransform(mesh, face, coordinate, &normal);
                const Matrix34 sInverse = Geometry::Inverse(s);
                const Vector3 end = flipped ? tip : root;
                // A single point has no first segment: it stands along the surface normal.
                Vector3 direction(0.0f, 0.0f, 1.0f);
                if (c > 1) {
                    // The neighbour of the grounded end, so the direction runs from the surface
                    // into the strand whichever end was chosen. For five points that is index 3
                    // when flipped and index 1 otherwise.
                    const Vector3 next = flipped ? points[static_cast<size_t>(c) - 2] : points[1];
                    direction = Geometry::Normalized(Geometry::TransformVector(sInverse, next - end));
                }
                // Two entries per strand, direction then normal: strand 3 uses entries 6 and 7.
                // Apply reads them with the same indexing.
                directions[2 * index] = direction;
                directions[2 * index + 1] = normal;
                faces[index] = face;
                coordinates[index] = coordinate;
                flips[index] = flipped ? 1 : 0;
                // Where the grounded end stands relative to the surface frame; zero means exactly
                // on the surface point. Apply can add this gap back, faded along the strand.
                offsets[index] = (sInverse * toMesh) * end;
            }
        });
        return true;
    });
    // The members are replaced only after all workers have succeeded, so the arrays cannot end up
    // describing different groundings.
    if (!succeeded)
        return;
    values[StrandFaceIndices].intValues = std::move(faces);
    values[StrandFaceBarycentricCoordinates].vector3Values = std::move(coordinates);
    values[FirstSegmentDirections].vector3Values = std::move(directions);
    values[InitialRootOffsetsInFaceSpace].vector3Values = std::move(offsets);
    values[FlipStrands].boolValues.assign(flips.begin(), flips.end());
    values[StrandIds].intValues = std::move(ids);
    // The ids have just been replaced, so the next Apply must build the map again.
    strandIdIndexMap.clear();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    TAVRIN_LOG_VERBOSE("Grounded {} strands in {} ms", n, elapsed.count() / 1000000);
}

// Works in phases: save the old state, bind the strands to their new faces, compute the points
// into a separate buffer, then write them back. The new points are relative to the new strand
// frames, so binding has to come before computing.
bool HairGrounder::Apply(const IHair& referenceHair, IHair& hair, const Matrix34& hairTransform,
                         const TriangleMeshAccessHandle& mesh)
{
    const std::vector<int32_t>& faces = values[StrandFaceIndices].intValues;
    const std::vector<Vector3>& coordinates = values[StrandFaceBarycentricCoordinates].vector3Values;
    const std::vector<bool>& flips = values[FlipStrands].boolValues;
    const std::vector<Vector3>& directions = values[FirstSegmentDirections].vector3Values;
    const std::vector<Vector3>& offsets = values[InitialRootOffsetsInFaceSpace].vector3Values;
    if (flips.empty() || faces.empty() || coordinates.empty())
        return true;
    bool setPositions = true, setRotations = true, setTextureCoordinates = true;
    GetValue(SetPositions, setPositions);
    GetValue(SetRotations, setRotations);
    GetValue(SetTextureCoordinates, setTextureCoordinates);

    const int32_t n = std::max(hair.GetStrandCount(), 0);
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
    // Must be read before the surface bindings change below, because the points have to be lifted
    // to object space with the frames they were stored in. Identity stands in if the hair cannot
    // supply them.
    std::vector<Matrix34> oldTransforms(static_cast<size_t>(n), Matrix34::Identity());
    if (n > 0 && !hair.GetStrandToObjectTransforms(0, n, oldTransforms.data()))
        std::fill(oldTransforms.begin(), oldTransforms.end(), Matrix34::Identity());

    // What the pass changes besides the points, kept so that a failure can put it back.
    const bool hadSurfaceDependency = hair.HasSurfaceDependency();
    std::vector<MeshSurfacePosition> oldPositions(static_cast<size_t>(n));
    if (n > 0 && hadSurfaceDependency)
        hair.GetSurfaceDependencies(0, n, oldPositions.data());

    hair.SetUsesSurfaceDependency(true);
    hair.SetStrandCount(n);
    auto* base = dynamic_cast<HairBase*>(&hair);
    if (base != nullptr) {
        base->SetFixedVertexFrameAxis(true);
        base->SetDistributionMesh(mesh);
    }
    // Zero when the mesh is not open, so the range check in the rotation branch turns strands away
    // before GetSurfaceTransform is asked about the mesh.
    const int32_t faceCount = IsBeingEdited(mesh) ? mesh->GetFaceCount() : 0;
    BuildStrandIdIndexMap();

    std::vector<int32_t> pointCounts(static_cast<size_t>(n), 0), ids(static_cast<size_t>(n), 0);
    if (n > 0) {
        hair.GetStrandPointCounts(0, n, pointCounts.data());
        Tavrin::Kavrilon::GetStrandIdsOrIndices(hair, 0, n, ids.data());
    }
    const int32_t referenceCount = referenceHair.GetStrandCount();
    // Record index for each strand, -1 where there is none. It is kept because the workers need it
    // again for flips, directions and offsets.
    std::vector<int32_t> remembered(static_cast<size_t>(n), -1);
    // Starts from the old bindings so that strands with fewer than two points, skipped in the
    // loop, keep theirs.
    std::vector<MeshSurfacePosition> positions = oldPositions;
    for (int32_t i = 0; i < n; ++i) {
        if (pointCounts[static_cast<size_t>(i)] < 2)
            continue;
        int32_t k = -1;
        // Ids let records survive reordering: with recorded ids 10, 20, 30, a strand with id 30
        // now at index 0 still gets record 2. Without ids the strand's index is the record index,
        // as long as the reference hair has that many strands.
        if (!strandIdIndexMap.empty()) {
            const auto found = strandIdIndexMap.find(ids[static_cast<size_t>(i)]);
            k = found != strandIdIndexMap.end() ? found->second : -1;
        } else if (i < referenceCount) {
            k = i;
        }
        MeshSurfacePosition position;
        // Marks the position as unbound in case the reference hair supplies nothing. A strand with
        // no record is bound to face 0 instead.
        position.faceIndex = -1;
        if (k >= 0)
            referenceHair.GetSurfaceDependencies(k, 1, &position);
        else
            position = MeshSurfacePosition{0, Vector3(0.0f)};
        remembered[static_cast<size_t>(i)] = k;
        positions[static_cast<size_t>(i)] = position;
    }
    if (n > 0) {
        hair.SetSurfaceDependencies(0, n, positions.data());
        // The frames must follow the new bindings before they are read into transforms below.
        if (base != nullptr)
            base->UpdateStrandTransformations(0, n);
    }
    std::vector<Matrix34> transforms(static_cast<size_t>(n), Matrix34::Identity());
    if (n > 0 && !hair.GetStrandToObjectTransforms(0, n, transforms.data()))
        std::fill(transforms.begin(), transforms.end(), Matrix34::Identity());

    // Running sum of the point counts, so each strand owns a separate stretch of output and
    // workers need no lock. Counts 3, 0, 2 give starts 0, 3, 3, 5, the last being the total.
    std::vector<size_t> firsts(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i)
        firsts[static_cast<size_t>(i) + 1] = firsts[static_cast<size_t>(i)] + static_cast<size_t>(std::max(pointCounts[static_cast<size_t>(i)], 0));
    std::vector<Vector3> output(firsts.back());
    std::vector<uint8_t> processed(static_cast<size_t>(n), 0);
    // Needs two directions for each strand the hair has now. If 100 strands were grounded there
    // are 200 entries, and a hair of 90 strands is placed without rotation.
    const bool rotate = setRotations && directions.size() == 2 * static_cast<size_t>(n);
    const Matrix34 hairRotation = RotationPart(hairTransform);

    // Workers read from the hair and write into output only, so the hair's points are still the
    // old ones if this fails.
    const bool succeeded = RunGuarded("GroundStrands", [&] {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t last) {
            for (uint32_t i = first; i < last; ++i) {
                const int32_t p = pointCounts[i];
                // No segment to place: the strand stays as it is.
                if (p < 2)
                    continue;
                Vector3* points = output.data() + firsts[i];
                if (!hair.GetStrandPoints(static_cast<int32_t>(i), 0, p, points, IHair::CoordinateSpace::Strand))
                    continue;
                processed[i] = 1;
                const int32_t k = remembered[i];
                // Puts the grounded end at index 0; everything after this treats points[0] as the
                // root.
                if (k >= 0 && static_cast<size_t>(k) < flips.size() && flips[static_cast<size_t>(k)])
                    std::reverse(points, points + p);
                // The points are still relative to the old frame, so the old transform lifts them
                // to object space. transforms[i] already describes the new place and serves only
                // for the way back.
                for (int32_t j = 0; j < p; ++j)
                    points[j] = oldTransforms[i] * points[j];

                const MeshSurfacePosition& position = positions[i];
                const Matrix34 tInverse = Geometry::Inverse(transforms[i]);
                const Vector3 p0 = points[0];
                const Vector3 offset =
                    k >= 0 && static_cast<size_t>(k) < offsets.size() ? offsets[static_cast<size_t>(k)] : Vector3(0.0f);
                // Share of the remembered offset that point j receives. With five points, j = 1 is
                // at 0.25, and a curve value of 0.25 there gives a weight of 0.75. Without a curve
                // the weight is 0 and the offset is ignored. At least two points are guaranteed
                // here, so p - 1 is not zero.
                const auto weight = [&](int32_t j) {
                    return positionBlendCurve != nullptr
                               ? 1.0f - positionBlendCurve->Evaluate(static_cast<float>(j) / static_cast<float>(p - 1))
                               : 0.0f;
                };
                // Rotation also carries the root to the surface, so setPositions is consulted only
                // where this branch does not apply.
                if (rotate && k >= 0 && 2 * static_cast<size_t>(k) + 1 < directions.size()) {
                    if (position.faceIndex == -1)
                        continue;
                    if (position.faceIndex < 0 || position.faceIndex >= faceCount) {
                        TAVRIN_LOG_ERROR("Face {} from surface dependency is bigger than {} faces in the mesh, cannot ground.",
                                         position.faceIndex, faceCount);
                        continue;
                    }
                    const Vector3 dir = directions[2 * static_cast<size_t>(k)];
                    const Vector3 up0 = directions[2 * static_cast<size_t>(k) + 1];
                    const Vector3 p1 = points[1];
                    Vector3 nrm(0.0f, 0.0f, 1.0f);
                    const Matrix34 s = GetSurfaceTransform(mesh, position.faceIndex, position.barycentricCoordinate, &nrm);
                    // A frame at the root built from the current first segment and the remembered
                    // normal. Its counterpart l2 is built the same way from the remembered
                    // direction, relative to the face; both use the reversed segment, so the signs
                    // match.
                    const Matrix34 l = Matrix34::LookAt(p0, Geometry::Normalized(p0 - p1), up0);
                    const Matrix34 sInverse = Geometry::Inverse(s);
                    const Vector3 up1 = Geometry::TransformVector(sInverse, nrm);
                    const Matrix34 l2 = Matrix34::LookAt(Vector3(0.0f), -dir, up1);
                    // Read right to left: out of the current first-segment frame, into the
                    // remembered pose on the face, through the surface frame, then into the new
                    // strand space. The root lands on the surface point and the strand turns
                    // rigidly with its first segment.
                    const Matrix34 x = tInverse * s * l2 * Geometry::Inverse(l);
                    for (int32_t j = 0; j < p; ++j) {
                        // Turns the strand about its root by the hair transform, so p0 itself
                        // stays put and still matches the origin of l.
                        const Vector3 q = p0 + Geometry::TransformVector(hairRotation, points[j] - p0);
                        points[j] = x * q + offset * weight(j);
                    }
                } else if (setPositions) {
                    // Subtracting the root moves it to the origin of strand space while the shape
                    // is kept: a root at (2,0,0) and a next point at (3,0,0) become (0,0,0) and
                    // (1,0,0) before the offset.
                    const Vector3 r0 = tInverse * p0;
                    for (int32_t j = 0; j < p; ++j)
                        points[j] = tInverse * points[j] - r0 + offset * weight(j);
                } else {
                    // With neither rotation nor positioning, the points are only re-expressed in
                    // the new frame, so the strand stays where it was in object space.
                    for (int32_t j = 0; j < p; ++j)
                        points[j] = tInverse * points[j];
                }
            }
        });
        return true;
    });
    // Puts back the bindings, the dependency flag and then the saved transforms. The computed
    // points are dropped with output.
    if (!succeeded) {
        hair.SetSurfaceDependencies(0, n, oldPositions.data());
        hair.SetUsesSurfaceDependency(hadSurfaceDependency);
        if (n > 0)
            hair.SetStrandToObjectTransforms(0, n, oldTransforms.data());
        return true;
    }
    // Runs only once every strand has been computed. Strands that were too short or could not be
    // read are not marked as processed and are left out.
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t last) {
        for (uint32_t i = first; i < last; ++i)
            if (processed[i] != 0)
                hair.SetStrandPoints(static_cast<int32_t>(i), 0, pointCounts[i], output.data() + firsts[i],
                                     IHair::CoordinateSpace::Strand);
    });
    if (setTextureCoordinates && base != nullptr)
        SetRootTextureCoordinatesFromMesh(*base, mesh);
    // The points have changed, so transforms and bounds worked out from the old ones no longer
    // hold.
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
