#pragma once
// The simulator that solver scripts drive: strand reads and writes in strand, object or world space,
// strand frames and orientations, and the collision objects as solver meshes posed as rigid bodies
// with sub-frame interpolation.

#include <cstdint>
#include <memory>
#include <vector>

#include "hair/ihair.h"
#include "python/simulation/hairsimulatorbase.h"
#include "python/zelkclient.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Quaternion;
using Tavrin::Kavrilon::MeshSurfacePosition;

// One collision object as a solver mesh. The vertex lists are kept in the object's own coordinates;
// the solver mesh receives them multiplied by the pose's scale, so a scale of 0 or one that changes
// across substeps never needs dividing out.
class PolygonMeshWrapper {
public:
    // Creates the solver mesh: throws the client's texts without a usable library.
    PolygonMeshWrapper();

    void Initialize(IAnimatedPolygonMesh& mesh);
    void Update(IAnimatedPolygonMesh& mesh);
    void SetTransform(const Matrix34& transform, bool resetPrevious);
    // Re-sends triangles only when the solver mesh's vertex count changes.
    void SetMesh(const Geometry::PolygonMesh& mesh);
    void SetVertices(const std::vector<Vector3>& points);
    void SetSubstepCount(int32_t count);
    // An index outside the substeps is ignored.
    void SelectSubstep(int32_t index);

    Zelk::PolygonMeshHandle handle;
    Zelk::Vector<float, 3> position{};
    Vector3 scale = Vector3(0.0f);
    Zelk::Vector<float, 3> rotationQImag{};
    float rotationQReal = 0.0f;

    const std::vector<Vector3>& GetCurrentVertices() const { return currentVertices; }
    const std::vector<Vector3>& GetPreviousVertices() const { return previousVertices; }
    int32_t GetSubstepCount() const { return substepCount; }
    const std::vector<std::vector<Vector3>>& GetSubstepVertices() const { return substepVertices; }
    const Matrix34& GetCurrentTransform() const { return currentTransform; }
    const Matrix34& GetPreviousTransform() const { return previousTransform; }
    const std::vector<Matrix34>& GetSubstepTransforms() const { return substepTransforms; }

private:
    void SetPose(const Matrix34& transform);
    void SendScaled(const std::vector<Vector3>& points, const Vector3& by);

    std::vector<Vector3> currentVertices;
    std::vector<Vector3> previousVertices;
    int32_t substepCount = 0;
    std::vector<std::vector<Vector3>> substepVertices;
    Matrix34 currentTransform = Matrix34::Identity();
    Matrix34 previousTransform = Matrix34::Identity();
    std::vector<Matrix34> substepTransforms;
    std::vector<Zelk_Vector3> sendBuffer;
};

class ZelkHairSimulator : public HairSimulatorBase {
public:
    enum class CoordinateSpace : int32_t { Strand = 0, Object = 1, World = 2 };

    ZelkHairSimulator() = default;
    // Copies get wrappers of their own that share the solver meshes.
    ZelkHairSimulator(const ZelkHairSimulator& other);
    ZelkHairSimulator& operator=(const ZelkHairSimulator& other);
    ZelkHairSimulator(ZelkHairSimulator&&) = default;
    ZelkHairSimulator& operator=(ZelkHairSimulator&&) = default;
    ~ZelkHairSimulator() override;

    // Operations that need the hair throw std::logic_error "GetHair() != nullptr" without one.
    int32_t GetStrandCount() const;
    int32_t GetStrandPointCount(int32_t strand) const;
    int32_t GetFirstVertexIndex(int32_t strand) const;
    int32_t GetVertexCount() const;
    Vector3 GetStrandPoint(int32_t strand, int32_t point, CoordinateSpace space) const;
    void SetStrandPoint(int32_t strand, int32_t point, const Vector3& value, CoordinateSpace space);
    bool IsUsingPerStrandRotationAngles() const;
    float GetPerStrandRotationAngle(int32_t strand) const;
    Vector3 GetStrandLatticeOffset(int32_t strand) const;
    // x, y, z, w: the shortest turn of +Z onto the first segment in world space, or the strand frame's
    // rotation when there is no usable first segment.
    Quaternion GetStrandOrientationQuaternion(int32_t strand) const;
    bool HasStrandGroups() const;
    int32_t GetStrandGroup(int32_t strand) const;
    bool KeepsSurfaceDependency() const;
    MeshSurfacePosition GetSurfaceDependency(int32_t strand) const;

    bool HasExternalForces() const { return !forceFields.empty(); }
    std::vector<Vector3> GetExternalForces(const std::vector<Vector3>& positions,
                                           const std::vector<Vector3>& velocities, float step, float seconds) const;
    std::vector<Vector3> GetExternalForces(const std::vector<Vector3>& positions,
                                           const std::vector<Vector3>& velocities,
                                           const std::vector<float>& masses, float step, float seconds) const;

    // At least 1 substep; the selection returns to 0.
    void SetSubstepCount(int32_t count);
    // Clamped to the substeps; selects nothing while there are none.
    void SelectSubstep(int32_t index);
    int32_t GetSubstepCount() const { return substepCount; }
    int32_t GetSelectedSubstep() const { return selectedSubstep; }

    void Reset();
    void SetObjectToWorldTransform(const Matrix34& transform, bool resetPrevious);
    Matrix34 GetObjectToWorldTransform() const { return objectToWorld; }
    Matrix34 GetPreviousObjectToWorldTransform() const { return previousObjectToWorld; }
    Matrix34 GetWorldToObjectTransform() const { return worldToObject; }

    // Wrapper 0 follows the surface (left empty without one), wrapper i + 1 collision mesh i.
    int32_t InitializeCollisionMeshes();
    // False, changing nothing, when the wrappers do not match the collision objects.
    bool UpdateCollisionMeshes();
    const std::vector<std::shared_ptr<PolygonMeshWrapper>>& GetPolygonMeshes() const { return wrappers; }

private:
    std::vector<std::shared_ptr<PolygonMeshWrapper>> wrappers;
    Matrix34 objectToWorld = Matrix34::Identity();
    Matrix34 previousObjectToWorld = Matrix34::Identity();
    Matrix34 worldToObject = Matrix34::Identity();
    int32_t substepCount = 0;
    int32_t selectedSubstep = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon
