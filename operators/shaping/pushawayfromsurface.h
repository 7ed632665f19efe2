#pragma once
// Moves strand points out of, and to a minimum distance from, a set of collision meshes merged into
// one triangle soup in the hair's object space. A plain operator: the driver sets the fields, then
// calls SetTargetCollisionObjects and Apply.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/operatordefinition.h"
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

class PushAwayFromSurface {
public:
    struct CollisionMeshData {
        std::unique_ptr<TriangleMeshQuery> query;
    };

    struct StrandState {
        std::vector<Vector3> points;
        std::vector<Vector3> relaxStart;
        std::vector<Vector3> relaxTarget;
        Matrix34 strandTransform = Matrix34::Identity();
        float inputLength = 0.0f;
        float relaxProgress = 1.0f;
        float maxDisplacement = 0.0f;
        bool collided = false;
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    PushAwayFromSurface();
    ~PushAwayFromSurface();

    // The guide editor's one pass: no states, one iteration, no smoothing and no relaxation.
    void SetSinglePassSettings();
    // targetIndex is the index of the target object or -1. A mesh that is not live stops the set-up
    // with no collision data.
    void SetTargetCollisionObjects(Span<const HostMeshWithTransform> objects, int32_t targetIndex);
    // False, with the hair unchanged, without collision data.
    bool Apply(IHair& hair);

    // The point on the plane through pushed perpendicular to dir at |c - prev| from prev.
    static Vector3 KeepSegmentLength(const Vector3& c, const Vector3& prev, const Vector3& pushed, const Vector3& dir);

    IHair* hair = nullptr;
    bool selectedStrandsOnly = false;
    float distance = 0.1f;
    bool preserveStrandStates = false;
    int32_t iterationCount = 3;
    float smoothing = 0.4f;
    float minimumLengthRatio = 1e-5f;
    bool preserveSegmentLength = true;
    float relaxationSpeed = 0.02f;
    float retainedPushFraction = 0.0f;
    int32_t targetFaceBegin = 0;
    int32_t targetFaceEnd = 0;
    bool ignoreTargetObject = false;
    std::string strandGroupPattern;
    StrandGroupApplicationTester strandGroupTester;
    std::unique_ptr<HairSelectionStatus> selectionStatus;
    std::unique_ptr<CollisionMeshData> collisionData;
    std::vector<StrandState> strandStates;
    const IFunction<float, float>* distanceCurve = nullptr;

private:
    // False when the strand is to be left as it is.
    bool ProcessStrand(int32_t strandIndex, const Matrix34& transform, std::vector<Vector3>& input,
                       StrandState& state) const;
};

}  // namespace Tavrin::Plugins::Kavrilon
