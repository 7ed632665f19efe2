#pragma once
// A damped spring per strand without a solver: the tip's offset from its rest position, kept
// perpendicular to the strand, is integrated with stiffness, damping, inertia, gravity and the force
// fields, and the strand is bent progressively so that its tip follows the offset.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "brushes/guidesdelta.h"
#include "core/parametercontainer.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"
#include "python/simulation/hairsimulatorbase.h"

namespace Tavrin::Plugins::Kavrilon {

class Oscillator : public HairSimulatorBase, public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        StrandGroupPattern = 0,
        Amount = 1,
        Damping = 2,
        TimeScale = 3,
        Stiffness = 4,
        Inertia = 5,
        Gravity = 6,
        IterationCount = 7,
    };

    // World space.
    struct StrandState {
        Vector3 tipPosition = Vector3(0.0f);
        Vector3 velocity = Vector3(0.0f);
        Vector3 offset = Vector3(0.0f);
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    Oscillator();
    ~Oscillator() override;

    // False, changing no strand, for a negative step. Steps and time in seconds.
    bool Simulate(IHair& hair, const Matrix34& objectToWorld, float timeStep, float time);
    void SimulateStrands(IHair& hair, int32_t first, int32_t last, float timeStep, float time);
    // The value times the map at the coordinate and the strand's channel value; a channel counts only
    // on a hair that keeps channels (a HairBase).
    static float GetStrandParameterValue(const IHair& hair, float value,
                                         const Tavrin::Kavrilon::TextureChannelSampler& sampler,
                                         const Tavrin::Kavrilon::StrandChannel& channel, const Vector3& uvw,
                                         int32_t strandIndex);

    // Set by the owner; kept until set again.
    Tavrin::Kavrilon::TextureChannelSampler amountMap, dampingMap, stiffnessMap, inertiaMap;
    Tavrin::Kavrilon::StrandChannel amountChannel, dampingChannel, stiffnessChannel, inertiaChannel;

    const std::vector<StrandState>& GetStrandStates() const { return states_; }

private:
    float amount_ = 1.0f;
    float damping_ = 0.3f;
    float timeScale_ = 1.0f;
    float stiffness_ = 1.0f;
    float inertia_ = 0.1f;
    Vector3 gravity_ = Vector3(0.0f);
    int32_t iterationCount_ = 4;

    Matrix34 objectToWorld_ = Matrix34::Identity();
    Matrix34 worldToObject_ = Matrix34::Identity();
    std::vector<StrandState> states_;
    std::vector<Vector3> textureCoordinates_;
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester_;
    std::unordered_set<int32_t> hiddenIds_;
    std::unordered_set<int32_t> frozenIds_;
    std::vector<Vector3> points_;
    std::vector<int32_t> ids_;
    std::vector<int32_t> counts_;
};

}  // namespace Tavrin::Plugins::Kavrilon
