#pragma once
// The strands of one hair as rigid bodies of the host's physics: each simulated segment a dynamic
// capsule, jointed to the one before by a D6 joint whose only free motions are two soft-limited
// swings, the first to a kinematic sphere at the root (or to a body of the distribution surface).
// Before every step the roots follow the animated hair and forces, drag, masses and limits are set
// from the parameters; after it the strand points are rebuilt from the bodies, each segment at its
// rest length.

#include <memory>
#include <vector>

#include "platform/max/values/matrix3.h"

namespace Tavrin::Plugins::Kavrilon {
class CurveDiagramData;
}
class ForceField;
class INode;
class NxActor;
class NxJoint;
class NxPhysicsSDK;
class NxScene;
class Texmap;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class CollisionAproximation;
class IHair3Max__deprecated;

// A parameter scaled along the strand: value x curve(f) x map x channel, each when set.
struct SimulatorFactor {
    float value = 1.0f;
    const Tavrin::Plugins::Kavrilon::CurveDiagramData* curve = nullptr;
    Texmap* map = nullptr;
    int channelType = -1;  // -1: none
    int channelIndex = 0;
};

// What the modifier's parameters say, read before the set-up and before every step.
struct SimulatorParameters {
    TimeValue time = 0;
    bool previewCol = false;
    int startSeg = 0;
    Texmap* startSegMap = nullptr;
    int startSegChanType = -1;
    int startSegChanIndex = 0;
    SimulatorFactor mass, damping, flex;
    float swingLimit = 0.3490659f;
    float forceMult = 1.0f;
    std::vector<INode*> forces;
    int autoWisp = 0;
    float wispRad = 1.0f;
    // value is wispScale.
    SimulatorFactor wispScale;
    bool selfCol = false;
    float surfFrict = 0.0f;
    float surfBounce = 0.0f;
};

class Simulator {
public:
    Simulator(NxPhysicsSDK* sdk, NxScene* scene);
    // Releases every body and joint it made, approximations first.
    ~Simulator();
    // The engine objects belong to one simulator: a copy would release them twice.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Initialize(IHair3Max__deprecated& hair);
    // False without a scene or a hair.
    bool UpdateSimulator(IHair3Max__deprecated* hair, TimeValue t);
    void UpdateForces(TimeValue t);
    void UpdateHair(IHair3Max__deprecated& hair);
    void ComputeRelWispSizes(IHair3Max__deprecated& hair, std::vector<float>& out);
    Matrix3 ComputeRootPose(IHair3Max__deprecated& hair, int strand, const Matrix3& nodeTransform);
    // Marks the force fields stale, as every parameter read does.
    void ForcesChanged() { forcesUpdated_ = false; }

    void ClearCollisionApproximations();
    void AddCollisionObject(INode* node);
    void InitCollisionApproximations(TimeValue t);
    void UpdateCollisionApproximations(TimeValue t);

    SimulatorParameters parameters;
    // Oldest, previous, current object transform of the hair's node; only the current one is used.
    Matrix3 nodeTransforms[3];

    const std::vector<int>& GetStartSegments() const { return startSegments_; }
    const std::vector<NxActor*>& GetRoots() const { return nxRoots_; }
    const std::vector<NxActor*>& GetSegmentActors() const { return segmentActors_; }
    const std::vector<NxJoint*>& GetJoints() const { return joints_; }
    const std::vector<float>& GetSegmentLengths() const { return segmentLengths_; }
    NxActor* GetDistributionActor() const { return distributionActor_; }
    float GetMaxWispRadius() const { return maxWispRadius_; }
    float GetMaxSegmentLength() const { return maxSegmentLength_; }
    const std::vector<std::unique_ptr<CollisionAproximation>>& GetApproximations() const { return approximations_; }

private:
    float Factor(const SimulatorFactor& factor, IHair3Max__deprecated& hair, int strand, int point, float f,
                 bool alongStrand) const;
    bool IsSimulated(int strand) const;

    NxPhysicsSDK* physicsSdk_;
    NxScene* scene_;
    std::vector<int> startSegments_;
    NxActor* distributionActor_ = nullptr;
    std::vector<float> strandLengths_;
    float maxStrandLength_ = 0.0f;
    std::vector<NxActor*> nxRoots_;
    std::vector<NxActor*> segmentActors_;
    std::vector<NxJoint*> joints_;
    std::vector<float> segmentLengths_;
    std::vector<ForceField*> forceFields_;
    bool forcesUpdated_ = false;
    std::vector<std::unique_ptr<CollisionAproximation>> approximations_;
    float maxWispRadius_ = 999.0f;
    float maxSegmentLength_ = 999.0f;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
