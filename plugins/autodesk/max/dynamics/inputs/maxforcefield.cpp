/*
 * Turns a host force field into forces on simulated points: seconds become host ticks, velocities
 * are scaled before the host is asked, and its answer is scaled afterwards. The single-point and
 * array entry points share one host call, and the array ones add to the forces already gathered.
 */
#include "plugins/autodesk/max/dynamics/inputs/maxforcefield.h"

#include "platform/max/pipeline/object.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Half a second gives tick 2400, while 0.0001 s gives 0.48 and so tick 0.
TimeValue ForceFieldTicks(double seconds) { return static_cast<TimeValue>(static_cast<float>(seconds) * 4800.0f); }

float FieldForceScale(float modifierForceScale) { return modifierForceScale * 16000.0f; }

// A velocity scale of 2 with a force scale of 4 gives 0.5.
float FieldVelocityScale(float modifierVelocityScale, float modifierForceScale)
{
    return modifierVelocityScale / modifierForceScale;
}

bool IsWeightedForceFieldClass(const Class_ID& id)
{
    return id == Class_ID(0x45F47BC1, 0x283B4E1A) || id == Class_ID(0x000E523C, 0x00000000);
}

MaxForceField::MaxForceField(ForceField* field, float forceScale, float velocityScale, bool weighted)
    : forceField_(field), forceScale_(forceScale), velocityScale_(velocityScale), isWeighted_(weighted)
{
}

MaxForceField::~MaxForceField()
{
    if (forceField_)
        forceField_->DeleteThis();
}

Vector3 MaxForceField::HostForce(TimeValue t, const Vector3& position, const Vector3& velocity, int index) const
{
    // A null field is allowed and contributes nothing.
    if (!forceField_)
        return Vector3(0.0f);
    const Vector3 v = velocity * velocityScale_;
    const Point3 force = forceField_->Force(t, Point3(position.x(), position.y(), position.z()),
                                            Point3(v.x(), v.y(), v.z()), index);
    return Vector3(force.x, force.y, force.z);
}

Vector3 MaxForceField::GetForce(double seconds, const Vector3& position, const Vector3& velocity)
{
    return forceScale_ * HostForce(ForceFieldTicks(seconds), position, velocity, 0);
}

void MaxForceField::Add(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                        const std::vector<Vector3>& velocities, const std::vector<float>* weights, float seconds)
{
    const size_t n = positions.size();
    if (n == 0)
        return;
    // A list of the right length keeps its contents, so several fields can be summed into it; one
    // of another length is discarded and restarted from zeros.
    if (forces.size() != n)
        forces.assign(n, Vector3(0.0f));
    const bool withVelocities = velocities.size() == n;
    const bool weighted = weights && isWeighted_ && weights->size() == n;
    const TimeValue t = ForceFieldTicks(seconds);
    for (size_t i = 0; i < n; ++i) {
        const Vector3 velocity = withVelocities ? velocities[i] : Vector3(0.0f);
        // A weight of 0.5 with a force scale of 16000 multiplies the host's force by 8000; without
        // usable weights the full 16000 applies.
        const float factor = weighted ? (*weights)[i] * forceScale_ : forceScale_;
        forces[i] = forces[i] + factor * HostForce(t, positions[i], velocity, static_cast<int>(i));
    }
}

void MaxForceField::AddForcesWeighted(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                                      const std::vector<Vector3>& velocities, const std::vector<float>& weights,
                                      float, float seconds)
{
    Add(forces, positions, velocities, &weights, seconds);
}

void MaxForceField::AddForces(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                              const std::vector<Vector3>& velocities, float, float seconds)
{
    Add(forces, positions, velocities, nullptr, seconds);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
