#pragma once
// A space warp's force as the strand simulators read it: the host's force field, scaled into the
// simulators' units. The field is released when the last simulator lets go of it.

#include <vector>

#include "platform/max/classes/classid.h"
#include "platform/max/values/interval.h"
#include "python/simulation/hairsimulatorbase.h"

class ForceField;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::Vector3;

// The host tick a simulator's time asks the field for: the seconds as a float, times 4800,
// truncated toward zero.
TimeValue ForceFieldTicks(double seconds);
// What a modifier's force scale becomes in the fields it makes.
float FieldForceScale(float modifierForceScale);
float FieldVelocityScale(float modifierVelocityScale, float modifierForceScale);
// The two space warps whose forces take per-point weights.
bool IsWeightedForceFieldClass(const Class_ID& id);

class MaxForceField : public Tavrin::Plugins::Kavrilon::IForceField {
public:
    // Takes the field over: it is released (DeleteThis) with this object.
    MaxForceField(ForceField* field, float forceScale, float velocityScale, bool weighted);
    ~MaxForceField() override;
    MaxForceField(const MaxForceField&) = delete;
    MaxForceField& operator=(const MaxForceField&) = delete;

    Vector3 GetForce(double seconds, const Vector3& position, const Vector3& velocity) override;
    // Weights count only for a weighted space warp and only when there is one per point.
    void AddForcesWeighted(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                           const std::vector<Vector3>& velocities, const std::vector<float>& weights, float step,
                           float seconds) override;
    // Velocities of another length than the positions are all taken as zero.
    void AddForces(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                   const std::vector<Vector3>& velocities, float step, float seconds) override;

    float GetForceScale() const { return forceScale_; }
    float GetVelocityScale() const { return velocityScale_; }
    bool IsWeighted() const { return isWeighted_; }

private:
    Vector3 HostForce(TimeValue t, const Vector3& position, const Vector3& velocity, int index) const;
    void Add(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
             const std::vector<Vector3>& velocities, const std::vector<float>* weights, float seconds);

    ForceField* forceField_;
    float forceScale_;
    float velocityScale_;
    bool isWeighted_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
