/*
 * Gives solver scripts access to hair strands and keeps solver meshes in step with the animated
 * collision objects. Each frame the object transform and the wrappers are updated first, which
 * shifts the current state to previous; SetSubstepCount then blends the two into substeps, and
 * SelectSubstep poses and sends one of them. Strand calls go to the hair in strand or object
 * space, with world space converted here through objectToWorld and its inverse. Scale is taken out
 * of the pose and multiplied into the vertices sent, because position and rotation alone cannot
 * carry it.
 */
#include "python/simulation/zelkhairsimulator.h"

#include <cmath>
#include <stdexcept>

#include "geometry/native/polygonmesh.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

namespace zelkhairsimulator_detail {

using Space = IHair::CoordinateSpace;

Space HairSpace(ZelkHairSimulator::CoordinateSpace space)
{
    // World maps to Object as well, so the caller must apply the object transform itself.
    return space == ZelkHairSimulator::CoordinateSpace::Strand ? Space::Strand : Space::Object;
}

// The rotation of a transform's axes each divided by its length.
Quaternion RotationOf(const Matrix34& transform, Vector3& scale)
{
    float lengths[3];
    Geometry::GetScale(transform, lengths);
    scale = Vector3(lengths[0], lengths[1], lengths[2]);
    Geometry::Matrix33 rotation(transform);
    for (int axis = 0; axis < 3; ++axis)
        rotation.Column(axis) = transform.Column(axis) * (1.0f / lengths[axis]);
    return Geometry::ToQuaternion(rotation);
}

Zelk::Vector<float, 3> ToZelk(const Vector3& v) { return Zelk::Vector<float, 3>{{v.x(), v.y(), v.z()}}; }

}  // namespace zelkhairsimulator_detail

// ---- PolygonMeshWrapper ----

PolygonMeshWrapper::PolygonMeshWrapper() = default;

// Splits the transform into position, rotation and scale. Only the members change here; vertices
// already sent keep the scale they were sent with until SendScaled runs again.
void PolygonMeshWrapper::SetPose(const Matrix34& transform)
{
    position = zelkhairsimulator_detail::ToZelk(transform.GetTranslation());
    const Quaternion rotation = zelkhairsimulator_detail::RotationOf(transform, scale);
    rotationQImag = Zelk::Vector<float, 3>{{rotation[0], rotation[1], rotation[2]}};
    // The quaternion is ordered x, y, z, w, so the real part comes last.
    rotationQReal = rotation[3];
}

void PolygonMeshWrapper::SetTransform(const Matrix34& transform, bool resetPrevious)
{
    // Must come before currentTransform is overwritten. With resetPrevious both ends are equal and
    // the substeps show no motion.
    previousTransform = resetPrevious ? transform : currentTransform;
    currentTransform = transform;
    SetPose(transform);
}

void PolygonMeshWrapper::SendScaled(const std::vector<Vector3>& points, const Vector3& by)
{
    sendBuffer.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        for (int c = 0; c < 3; ++c)
            sendBuffer[i][c] = points[i][c] * by[c];
    handle.SetVertices(sendBuffer.data(), static_cast<int32_t>(sendBuffer.size()));
}

void PolygonMeshWrapper::SetVertices(const std::vector<Vector3>& points)
{
    // The swap hands the last vertices to previousVertices without a copy; what lands in
    // currentVertices is overwritten at once.
    std::swap(currentVertices, previousVertices);
    currentVertices = points;
    SendScaled(currentVertices, scale);
    // Blending pairs vertices by index, so after a change of count, or on the first send, the
    // previous list becomes a copy of the current one and the mesh does not move across substeps.
    if (previousVertices.size() != currentVertices.size())
        previousVertices = currentVertices;
}

void PolygonMeshWrapper::SetMesh(const Geometry::PolygonMesh& mesh)
{
    std::vector<int32_t> indices;
    // Compared before SetVertices sends the new vertices, while the handle still has the old mesh
    // to compare with.
    const bool newTopology = handle.GetVertexCount() != static_cast<int32_t>(mesh.GetVertexCount());
    if (newTopology) {
        std::vector<Geometry::Triangle> triangles;
        mesh.GetTriangles(triangles);
        indices.reserve(3 * triangles.size());
        for (const Geometry::Triangle& triangle : triangles)
            indices.insert(indices.end(), triangle.begin(), triangle.end());
    }
    const Vector3* vertices = mesh.GetVertices();
    SetVertices(std::vector<Vector3>(vertices, vertices + mesh.GetVertexCount()));
    // Triangles follow the vertices they index. The call takes a triangle count, so 6 indices are
    // passed as 2.
    if (!indices.empty())
        Zelk::Checked(Zelk::LibraryInstance.Zelk_Mesh_SetTriangles)(handle.Get(), static_cast<int32_t>(indices.size() / 3),
                                                     indices.data());
}

void PolygonMeshWrapper::Initialize(IAnimatedPolygonMesh& mesh)
{
    SetSubstepCount(0);
    previousVertices.clear();
    // The transform goes first because SetMesh multiplies by the scale it sets; a new wrapper's
    // scale is 0, which would collapse every vertex to the origin.
    SetTransform(mesh.GetTransform(), true);
    Geometry::PolygonMesh polygons;
    if (mesh.GetPolygonMesh(polygons))
        SetMesh(polygons);
}

// Moves the wrapper on to the mesh's present state, keeping the last transform as the start of the
// blend. Kinds other than Moving and Deforming are left untouched. Existing substeps are not
// rebuilt, so SetSubstepCount has to follow.
void PolygonMeshWrapper::Update(IAnimatedPolygonMesh& mesh)
{
    switch (mesh.GetKind()) {
    case IAnimatedPolygonMesh::Moving:
        SetTransform(mesh.GetTransform(), false);
        break;
    case IAnimatedPolygonMesh::Deforming: {
        Geometry::PolygonMesh polygons;
        (void)mesh.GetPolygonMesh(polygons);
        SetMesh(polygons);
        SetTransform(mesh.GetTransform(), false);
        break;
    }
    default:
        break;
    }
}

void PolygonMeshWrapper::SetSubstepCount(int32_t count)
{
    substepCount = std::max(count, 0);
    const size_t n = static_cast<size_t>(substepCount);
    substepTransforms.resize(n);
    for (size_t k = 0; k < n; ++k) {
        // Substeps run from just after the previous state to exactly the current one: with n = 4,
        // t is 0.25, 0.5, 0.75 and 1, and a single substep is the current state.
        const float t = static_cast<float>(k + 1) / static_cast<float>(n);
        // All 12 matrix elements are blended linearly, so axes can shorten between two rotations:
        // halfway through a quarter turn, (1, 0, 0) and (0, 1, 0) give (0.5, 0.5, 0), of length
        // about 0.71. SetPose moves that length into scale and keeps the rotation normalised.
        for (int e = 0; e < 12; ++e)
            substepTransforms[k][e] = previousTransform[e] + t * (currentTransform[e] - previousTransform[e]);
    }
    substepVertices.assign(n, {});
    // Without vertices that pair up, the substeps keep empty lists, though their transforms are
    // filled.
    if (n == 0 || previousVertices.size() != currentVertices.size())
        return;
    for (size_t k = 0; k < n; ++k) {
        const float t = static_cast<float>(k + 1) / static_cast<float>(n);
        std::vector<Vector3>& list = substepVertices[k];
        list.resize(currentVertices.size());
        for (size_t i = 0; i < list.size(); ++i)
            list[i] = previousVertices[i] + t * (currentVertices[i] - previousVertices[i]);
    }
}

void PolygonMeshWrapper::SelectSubstep(int32_t index)
{
    if (index < 0 || index >= substepCount)
        return;
    // The pose comes first, since it sets the scale this substep's vertices are multiplied by.
    SetPose(substepTransforms[static_cast<size_t>(index)]);
    SendScaled(substepVertices[static_cast<size_t>(index)], scale);
}

// ---- ZelkHairSimulator ----

ZelkHairSimulator::ZelkHairSimulator(const ZelkHairSimulator& other)
    : HairSimulatorBase(other),
      objectToWorld(other.objectToWorld),
      previousObjectToWorld(other.previousObjectToWorld),
      worldToObject(other.worldToObject),
      substepCount(other.substepCount),
      selectedSubstep(other.selectedSubstep)
{
    // Copying the pointers alone would let one simulator's pose and substep changes show up in the
    // other.
    wrappers.reserve(other.wrappers.size());
    for (const std::shared_ptr<PolygonMeshWrapper>& wrapper : other.wrappers)
        wrappers.push_back(std::make_shared<PolygonMeshWrapper>(*wrapper));
}

ZelkHairSimulator& ZelkHairSimulator::operator=(const ZelkHairSimulator& other)
{
    if (this != &other) {
        // The copy is finished before this object changes, so an exception while copying leaves it
        // as it was.
        ZelkHairSimulator copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZelkHairSimulator::~ZelkHairSimulator() = default;

// In each operation itself, so the report names the operation.
#define ZELKSIM_REQUIRE_HAIR TAVRIN_CHECK_LOGIC(GetHair() != nullptr)

int32_t ZelkHairSimulator::GetStrandCount() const
{
    ZELKSIM_REQUIRE_HAIR;
    return GetHair()->GetStrandCount();
}

int32_t ZelkHairSimulator::GetStrandPointCount(int32_t strand) const
{
    ZELKSIM_REQUIRE_HAIR;
    int32_t count = 0;
    // -1 tells a strand the hair could not answer for from one with 0 points.
    return GetHair()->GetStrandPointCounts(strand, 1, &count) ? count : -1;
}

int32_t ZelkHairSimulator::GetFirstVertexIndex(int32_t strand) const
{
    ZELKSIM_REQUIRE_HAIR;
    int32_t first = 0;
    return GetHair()->GetStrandFirstVertexIndices(strand, 1, &first) ? first : -1;
}

// Unlike its neighbours, this returns 0 without a hair instead of throwing.
int32_t ZelkHairSimulator::GetVertexCount() const { return GetHair() ? GetHair()->GetVertexCount() : 0; }

Vector3 ZelkHairSimulator::GetStrandPoint(int32_t strand, int32_t point, CoordinateSpace space) const
{
    ZELKSIM_REQUIRE_HAIR;
    IHair& hair = *GetHair();
    Vector3 value(0.0f);
    hair.GetStrandPoints(strand, point, 1, &value, zelkhairsimulator_detail::HairSpace(space));
    if (space == CoordinateSpace::World)
        value = Geometry::TransformPoint(objectToWorld, value);
    return value;
}

void ZelkHairSimulator::SetStrandPoint(int32_t strand, int32_t point, const Vector3& value, CoordinateSpace space)
{
    ZELKSIM_REQUIRE_HAIR;
    IHair& hair = *GetHair();
    // Strand frames and the bounding box depend on the points, so the hair is told that they no
    // longer hold.
    hair.InvalidateStrandTransformsAndBoundingBox();
    const Vector3 stored = space == CoordinateSpace::World ? Geometry::TransformPoint(worldToObject, value) : value;
    hair.SetStrandPoints(strand, point, 1, &stored, zelkhairsimulator_detail::HairSpace(space));
}

bool ZelkHairSimulator::IsUsingPerStrandRotationAngles() const
{
    ZELKSIM_REQUIRE_HAIR;
    return GetHair()->HasStrandRotations();
}

float ZelkHairSimulator::GetPerStrandRotationAngle(int32_t strand) const
{
    ZELKSIM_REQUIRE_HAIR;
    float angle = 0.0f;
    return GetHair()->GetStrandRotations(strand, 1, &angle) ? angle : 0.0f;
}

namespace zelkhairsimulator_detail {

Matrix34 StrandToWorld(const IHair& hair, int32_t strand, const Matrix34& objectToWorld)
{
    Matrix34 strandToObject = Matrix34::Identity();
    // Identity is set again in case the failed call wrote part of the result; the strand frame is
    // then simply the object's.
    if (!hair.GetStrandToObjectTransforms(strand, 1, &strandToObject))
        strandToObject = Matrix34::Identity();
    return objectToWorld * strandToObject;
}

bool IsUsableDirection(const Vector3& d)
{
    // NaN fails the first test and infinity the second. A component of 1e20 is finite, but its
    // square overflows a float and is rejected too.
    const float lengthSquared = d.LengthSquared();
    return lengthSquared > 0.0f && std::isfinite(lengthSquared);
}

}  // namespace zelkhairsimulator_detail

Vector3 ZelkHairSimulator::GetStrandLatticeOffset(int32_t strand) const
{
    ZELKSIM_REQUIRE_HAIR;
    const IHair& hair = *GetHair();
    return zelkhairsimulator_detail::StrandToWorld(hair, strand, objectToWorld).GetTranslation();
}

Quaternion ZelkHairSimulator::GetStrandOrientationQuaternion(int32_t strand) const
{
    const IHair* hair = GetHair();
    TAVRIN_CHECK_LOGIC(hair != nullptr);
    int32_t count = 0;
    if (hair->GetStrandPointCounts(strand, 1, &count) && count >= 2) {
        Vector3 points[2] = {Vector3(0.0f), Vector3(0.0f)};
        hair->GetStrandPoints(strand, 0, 2, points, IHair::CoordinateSpace::Object);
        // Transformed as a vector, so the object's translation does not enter the direction.
        const Vector3 d = Geometry::TransformVector(objectToWorld, points[1] - points[0]);
        // A first segment of no length (or an overflowing one) has no direction: the frame decides.
        if (zelkhairsimulator_detail::IsUsableDirection(d)) {
            const float length = d.Length();
            const float c = d.z() / length;
            // Pointing along -Z, the general formula below shrinks towards zero and fixes no axis,
            // so a half turn about Y is chosen.
            if (std::fabs(c + 1.0f) < 1e-7f)
                return Quaternion{0.0f, 1.0f, 0.0f, 0.0f};
            if (std::fabs(c - 1.0f) < 1e-7f)
                return Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
            // The cross product of +Z and d, with length plus dot product as the real part, gives
            // the half-angle rotation once normalised: d = (2, 0, 0) yields (0, 2, 0, 2), a
            // quarter turn about Y.
            Quaternion q{-d.y(), d.x(), 0.0f, length + d.z()};
            return q.Normalize();
        }
    }
    Vector3 scale;
    return zelkhairsimulator_detail::RotationOf(zelkhairsimulator_detail::StrandToWorld(*hair, strand, objectToWorld),
                                                scale);
}

bool ZelkHairSimulator::HasStrandGroups() const
{
    ZELKSIM_REQUIRE_HAIR;
    return GetHair()->HasStrandGroups();
}

int32_t ZelkHairSimulator::GetStrandGroup(int32_t strand) const
{
    ZELKSIM_REQUIRE_HAIR;
    int32_t group = 0;
    return GetHair()->GetStrandGroups(strand, 1, &group) ? group : 0;
}

bool ZelkHairSimulator::KeepsSurfaceDependency() const
{
    ZELKSIM_REQUIRE_HAIR;
    return GetHair()->HasSurfaceDependency();
}

MeshSurfacePosition ZelkHairSimulator::GetSurfaceDependency(int32_t strand) const
{
    ZELKSIM_REQUIRE_HAIR;
    MeshSurfacePosition position;
    if (!GetHair()->GetSurfaceDependencies(strand, 1, &position))
        position = MeshSurfacePosition();
    return position;
}

std::vector<Vector3> ZelkHairSimulator::GetExternalForces(const std::vector<Vector3>& positions,
                                                          const std::vector<Vector3>& velocities, float step,
                                                          float seconds) const
{
    // Fields add to one shared list in order. With no fields it stays empty, not zero-filled to
    // the number of positions.
    std::vector<Vector3> forces;
    for (const std::shared_ptr<IForceField>& field : forceFields)
        if (field)
            field->AddForces(forces, positions, velocities, step, seconds);
    return forces;
}

std::vector<Vector3> ZelkHairSimulator::GetExternalForces(const std::vector<Vector3>& positions,
                                                          const std::vector<Vector3>& velocities,
                                                          const std::vector<float>& masses, float step,
                                                          float seconds) const
{
    std::vector<Vector3> forces;
    for (const std::shared_ptr<IForceField>& field : forceFields)
        if (field)
            field->AddForcesWeighted(forces, positions, velocities, masses, step, seconds);
    return forces;
}

void ZelkHairSimulator::SetSubstepCount(int32_t count)
{
    selectedSubstep = 0;
    // A count of 0 is kept for the state before the first call and after Reset, where
    // SelectSubstep does nothing.
    substepCount = count <= 0 ? 1 : count;
    for (const std::shared_ptr<PolygonMeshWrapper>& wrapper : wrappers)
        wrapper->SetSubstepCount(substepCount);
}

void ZelkHairSimulator::SelectSubstep(int32_t index)
{
    if (substepCount <= 0)
        return;
    // Clamped here because wrappers ignore an index out of range: with 4 substeps, 9 selects 3 and
    // -2 selects 0. Wrappers made after SetSubstepCount have no substeps of their own until it is
    // called again.
    selectedSubstep = index < 0 ? 0 : (index >= substepCount ? substepCount - 1 : index);
    for (const std::shared_ptr<PolygonMeshWrapper>& wrapper : wrappers)
        wrapper->SelectSubstep(selectedSubstep);
}

void ZelkHairSimulator::Reset()
{
    wrappers.clear();
    objectToWorld = previousObjectToWorld = worldToObject = Matrix34::Identity();
    substepCount = 0;
    selectedSubstep = 0;
    SetHair(nullptr);
}

void ZelkHairSimulator::SetObjectToWorldTransform(const Matrix34& transform, bool resetPrevious)
{
    previousObjectToWorld = resetPrevious ? transform : objectToWorld;
    objectToWorld = transform;
    // Kept in step here so world-space writes need no inversion per point.
    worldToObject = Geometry::Inverse(transform);
}

int32_t ZelkHairSimulator::InitializeCollisionMeshes()
{
    // Cleared first and filled from a local list at the end: if creating or initialising a wrapper
    // throws, the list stays empty and UpdateCollisionMeshes returns false.
    wrappers.clear();
    std::vector<std::shared_ptr<PolygonMeshWrapper>> made;
    made.reserve(collisionMeshes.size() + 1);
    // Runs one past the collision meshes to make room for the surface: 3 meshes give 4 wrappers,
    // while the returned count is still 3. Null meshes keep an uninitialised wrapper so later
    // indices do not shift.
    for (size_t i = 0; i <= collisionMeshes.size(); ++i)
        made.push_back(std::make_shared<PolygonMeshWrapper>());
    if (surfaceMesh)
        made[0]->Initialize(*surfaceMesh);
    for (size_t i = 0; i < collisionMeshes.size(); ++i)
        if (collisionMeshes[i])
            made[i + 1]->Initialize(*collisionMeshes[i]);
    wrappers = std::move(made);
    return static_cast<int32_t>(collisionMeshes.size());
}

bool ZelkHairSimulator::UpdateCollisionMeshes()
{
    // An empty list can never match, so this also fails before InitializeCollisionMeshes has run.
    if (wrappers.size() != collisionMeshes.size() + 1)
        return false;
    if (surfaceMesh)
        wrappers[0]->Update(*surfaceMesh);
    for (size_t i = 0; i < collisionMeshes.size(); ++i)
        if (collisionMeshes[i])
            wrappers[i + 1]->Update(*collisionMeshes[i]);
    return true;
}

#undef ZELKSIM_REQUIRE_HAIR

}  // namespace Tavrin::Plugins::Kavrilon
