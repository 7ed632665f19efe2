/*
 * Gives the solver tests short ways to fill a model and to check what it computes. Plain and
 * Elaston add a particle and return its slot, which ConstraintAt's counterpart slots for
 * constraints mirror. AxisAngle, RotateBy and Multiply work out expected rotations without calling
 * the solver, and the two macros compare results component by component.
 */
#pragma once
// Small PBD models built in code for the model, controller and constraint tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "solver/pbdConstraints.h"
#include "solver/pbdParticleModel.h"

namespace Tavrin::Zelk::Testing {

using PBD::ParticleSimulationModel;
using PBD::Quaternion;
using PBD::Vector3;

inline uint32_t Plain(ParticleSimulationModel& model, Vector3 x, float mass = 1.0f)
{
    return model.AddParticle(x, {0, 0, 0}, mass, {0, 0, 0}, 0);
}

inline uint32_t Elaston(ParticleSimulationModel& model, Vector3 x, Quaternion q = PBD::kIdentityRotation,
                        float mass = 1.0f, Vector3 inertia = {1, 1, 1})
{
    return model.AddOrientedParticle(x, {0, 0, 0}, mass, {0, 0, 0}, 0, q, {0, 0, 0}, inertia, false);
}

// The slot must hold a live constraint, since the pointer is followed unchecked.
inline PBD::Constraint& ConstraintAt(ParticleSimulationModel& model, uint32_t slot)
{
    return *model.GetConstraints()[slot];
}

inline float Distance(const Vector3& a, const Vector3& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Rotation by angle about a unit axis, stored x, y, z, w.
inline Quaternion AxisAngle(float angle, Vector3 axis)
{
    const float s = std::sin(angle / 2);
    return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2)};
}

// Uses t = 2(u x v) and v + w t + u x t, with u the vector part. This is a rotation for unit q
// only.
inline Vector3 RotateBy(const Quaternion& q, const Vector3& v)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
    return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)};
}

// Hamilton product: the result turns by b first and then by a.
inline Quaternion Multiply(const Quaternion& a, const Quaternion& b)
{
    return {a[3] * b[0] + b[3] * a[0] + (a[1] * b[2] - a[2] * b[1]),
            a[3] * b[1] + b[3] * a[1] + (a[2] * b[0] - a[0] * b[2]),
            a[3] * b[2] + b[3] * a[2] + (a[0] * b[1] - a[1] * b[0]),
            a[3] * b[3] - (a[0] * b[0] + a[1] * b[1] + a[2] * b[2])};
}

// The arguments are evaluated again for each component, so they should have no side effects.
#define EXPECT_VEC_NEAR(a, b, tolerance)                  \
    do {                                                  \
        for (int k_ = 0; k_ < 3; ++k_)                    \
            EXPECT_NEAR((a)[k_], (b)[k_], tolerance) << k_; \
    } while (0)

// Signs count: q and -q are the same rotation but do not compare as near.
#define EXPECT_QUAT_NEAR(a, b, tolerance)                 \
    do {                                                  \
        for (int k_ = 0; k_ < 4; ++k_)                    \
            EXPECT_NEAR((a)[k_], (b)[k_], tolerance) << k_; \
    } while (0)

}  // namespace Tavrin::Zelk::Testing
