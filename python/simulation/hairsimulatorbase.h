#pragma once
// What every strand simulator shares: the hair it moves, the surface and collision objects and the
// force fields the dynamics modifiers hand it, and whether the hair changed since it was last seen.

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/ihair.h"

namespace Tavrin::Geometry {
class PolygonMesh;
}

namespace Tavrin::Core {
class OperatorDefinition;
}

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

// A collision object of the host.
class IAnimatedPolygonMesh {
public:
    enum Kind : int32_t { Static = 0, Moving = 1, Deforming = 2 };

    virtual ~IAnimatedPolygonMesh() = default;
    // In the object's own coordinates; false when nothing was filled.
    virtual bool GetPolygonMesh(Geometry::PolygonMesh& mesh) = 0;
    virtual Matrix34 GetTransform() = 0;
    virtual int32_t GetKind() = 0;
};

// A force field of the host. The adders resize a list of another size to the point count, zeroed,
// and add into it; a field may ignore the step.
class IForceField {
public:
    virtual ~IForceField() = default;
    virtual Vector3 GetForce(double seconds, const Vector3& position, const Vector3& velocity) = 0;
    virtual void AddForcesWeighted(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                                   const std::vector<Vector3>& velocities, const std::vector<float>& weights,
                                   float step, float seconds) = 0;
    virtual void AddForces(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                           const std::vector<Vector3>& velocities, float step, float seconds) = 0;
};

class HairSimulatorBase {
public:
    HairSimulatorBase() = default;
    HairSimulatorBase(const HairSimulatorBase&) = default;
    HairSimulatorBase& operator=(const HairSimulatorBase&) = default;
    HairSimulatorBase(HairSimulatorBase&&) = default;
    HairSimulatorBase& operator=(HairSimulatorBase&&) = default;
    virtual ~HairSimulatorBase() = default;

    // The changed flag is raised when either count differs from the last hair's; never lowered here.
    virtual void SetHair(IHair* hair);
    // Queries and steps only the run-time-loaded library's simulator answers otherwise.
    virtual bool IsSimulating() const { return false; }
    virtual bool IsHostFlagSet() const { return false; }
    virtual bool Advance(int32_t argument)
    {
        (void)argument;
        return true;
    }
    virtual bool IsReady() { return true; }

    IHair* GetHair() const { return hair; }
    bool IsHairChanged() const { return hairChanged; }
    void SetHairChanged(bool changed) { hairChanged = changed; }
    int32_t GetRecordedStrandCount() const { return strandCount; }
    int32_t GetRecordedVertexCount() const { return vertexCount; }

    // The definition of the strand-dynamics operator of the run-time-loaded library.
    static const Core::OperatorDefinition& GetOperatorDefinition();

    // Written directly by the dynamics modifiers.
    std::shared_ptr<IAnimatedPolygonMesh> surfaceMesh;
    std::vector<std::shared_ptr<IAnimatedPolygonMesh>> collisionMeshes;
    std::vector<std::shared_ptr<IForceField>> forceFields;

private:
    IHair* hair = nullptr;
    bool hairChanged = true;
    int32_t strandCount = 0;
    int32_t vertexCount = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon
