#pragma once
// Keeps strands out of collision meshes: every segment is tested with a ray against the meshes, and a
// strand that passes through one is turned (Stiff: rigidly about its root, Bend: more towards the
// tip) or bent joint by joint (Soft) a small angle step at a time until it is free. The angles can be
// kept between calls so that pushed strands stay aside and recover gradually.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/hairhelpers.h"
#include "hair/ihair.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/span.h"
#include "operators/shaping/signeddistance.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::HairSelectionStatus;
using Tavrin::Kavrilon::IFunction;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandGroupApplicationTester;

// v + sin(a) (v x u) + (1 - cos(a)) (u x (u x v)): for a unit axis u, v turned by a about -u.
Vector3 RotateAroundAxis(const Vector3& v, const Vector3& axis, float angle);
// q[0] = p[0]; every later segment turned about the axis by the angle and scaled. q is sized like p.
void RotateStrandStiff(const std::vector<Vector3>& p, const Vector3& axis, float angle, float scale,
                       std::vector<Vector3>& q);
// As stiff, segment i turning by angle * i / point count.
void RotateStrandBend(const std::vector<Vector3>& p, const Vector3& axis, float angle, float scale,
                      std::vector<Vector3>& q);

class ResolveCollisions : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        StrandGroup = 0,
        ResolveMode,
        AngleStep,
        AngleMax,
        AngleMaxBackward,
        AngleSegmentMax,
        Plasticity,
        RecoveryRate,
        AffectedSegmentCount,
        AffectedFalloff,
        ScaleMinimum,
        ScaleAngle,
        PreserveRotations,
        StrandGroupPattern,
    };
    enum Mode : int32_t { Stiff = 0, Bend = 1, Soft = 2 };

    struct StrandCollisionState {
        Vector3 axis = Vector3(0.0f);
        float angle = 0.0f;
        float peakAngle = 0.0f;
        float recoveryProgress = 0.0f;
        float settledAngle = 0.0f;
        Matrix34 strandTransform = Matrix34::Identity();
        std::vector<Vector3> deformedShape;
        std::vector<Vector3> currentShape;
        bool relaxed = true;
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    ResolveCollisions();
    ~ResolveCollisions() override;

    // False, with nothing changed, when the hair lacks surface dependencies or per-strand transforms,
    // the angle step is not positive, the ray scene cannot be made, or a collision mesh is not live or
    // has no triangles.
    bool Apply(IHair& hair, Span<const HostMeshWithTransform> collisionObjects);

    float GetLengthScale(float angle) const;

    IHair* hair = nullptr;
    int32_t lastResolveMode = 0;
    StrandGroupApplicationTester strandGroupTester;
    std::unique_ptr<HairSelectionStatus> selectionStatus;
    std::vector<StrandCollisionState> strandStates;
    const IFunction<float, float>* recoveryCurve = nullptr;

private:
    struct Settings;
    class CollisionScene;

    void ResolveRigid(const CollisionScene& scene, const Settings& settings, const std::vector<Vector3>& p,
                      const Vector3& normal, bool testCoveredRoot, StrandCollisionState& state,
                      std::vector<Vector3>& q) const;
    void ResolveSoft(const CollisionScene& scene, const Settings& settings, const std::vector<Vector3>& p,
                     const Matrix34& transform, const Vector3& normal, bool testCoveredRoot,
                     StrandCollisionState& state, std::vector<Vector3>& q) const;
};

}  // namespace Tavrin::Plugins::Kavrilon
