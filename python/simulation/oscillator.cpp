/*
 * Swings strands by treating each tip as a spring and turning the strand's segments to match.
 * Simulate copies the parameters into members, sizes the per-strand states and texture
 * coordinates, loads the hidden and frozen ids, then hands the whole range to SimulateStrands.
 * That method relies on those members, so Simulate has to run first for the same hair. The spring
 * works in world space while points are read and written in object space, with the two matrices
 * linking them. States are kept by strand index and carry velocity and offset from one call to the
 * next.
 */
#include "python/simulation/oscillator.h"

#include <cmath>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {

namespace oscillator_detail {

// The square root in double precision of the float sum of squares, back to float.
float LengthOf(const Vector3& v)
{
    const float squared = v.x() * v.x() + v.y() * v.y() + v.z() * v.z();
    return static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

// Takes away the part of v along u; this holds only for a u of length 1.
Vector3 Perpendicular(const Vector3& v, const Vector3& u) { return v - Geometry::Dot(v, u) * u; }

// Perpendicular to u, keeping the length where the perpendicular part is long enough to scale.
Vector3 TurnPerpendicular(const Vector3& v, const Vector3& u)
{
    const Vector3 p = Perpendicular(v, u);
    const float length = LengthOf(p);
    // For v = (3, 4, 0) and u = (1, 0, 0), p is (0, 4, 0) and is scaled by 5/4 to (0, 5, 0). A
    // very short p is returned unscaled, which avoids dividing by almost zero.
    return length > 1e-4f ? p * (LengthOf(v) / length) : p;
}

// Right-handed rotation of v by angle about a unit axis (Rodrigues).
Vector3 Rotate(const Vector3& v, const Vector3& axis, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // A quarter turn about z takes (1, 0, 0) to (0, 1, 0): c is 0, s is 1, and the cross product
    // gives y.
    return v * c + Geometry::Cross(axis, v) * s + axis * (Geometry::Dot(axis, v) * (1.0f - c));
}

}  // namespace oscillator_detail

const Core::OperatorDefinition& Oscillator::GetOperatorDefinition() { return GetOscillatorOperatorDefinition(); }

// The definition comes from a static function, so it can be had before this object's members
// exist.
Oscillator::Oscillator() : ParameterContainer(GetOperatorDefinition()) {}

Oscillator::~Oscillator() = default;

float Oscillator::GetStrandParameterValue(const IHair& hair, float value,
                                          const Tavrin::Kavrilon::TextureChannelSampler& sampler,
                                          const Tavrin::Kavrilon::StrandChannel& channel, const Vector3& uvw,
                                          int32_t strandIndex)
{
    // The factors multiply: a value of 0.8 with a map reading of 0.5 and a channel value of 0.5
    // gives 0.2.
    if (sampler.HasMap())
        value *= sampler.Evaluate(uvw);
    if (channel.type != Tavrin::Kavrilon::StrandChannelType_None)
        if (const auto* base = dynamic_cast<const HairBase*>(&hair))
            value *= GetPointData(*base, channel.type, static_cast<int32_t>(channel.index), strandIndex, 0);
    return value;
}

bool Oscillator::Simulate(IHair& hair, const Matrix34& objectToWorld, float timeStep, float time)
{
    objectToWorld_ = objectToWorld;
    worldToObject_ = Geometry::Inverse(objectToWorld);

    groupTester_.SetHair(hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    groupTester_.SetAllowedGroupSet(ToNarrowString(pattern).c_str());

    GetValue(Amount, amount_);
    GetValue(Damping, damping_);
    GetValue(TimeScale, timeScale_);
    GetValue(Stiffness, stiffness_);
    GetValue(Inertia, inertia_);
    GetValue(Gravity, gravity_);
    GetValue(IterationCount, iterationCount_);

    const int32_t n = hair.GetStrandCount();
    textureCoordinates_.assign(static_cast<size_t>(std::max(n, 0)), Vector3(0.0f));
    // Coordinates are fetched only when a map will sample them. Otherwise, and on a hair that is
    // no HairBase, they stay zero.
    const bool anyMap = amountMap.HasMap() || dampingMap.HasMap() || stiffnessMap.HasMap() || inertiaMap.HasMap();
    if (n > 0 && anyMap)
        if (const auto* base = dynamic_cast<const HairBase*>(&hair))
            GetStrandTextureCoordinates(*base, textureCoordinates_.data(), 0, 0, n);

    hair.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    hair.ValidateStrandTransformations(true);

    // A different strand count makes the old indices meaningless, so every state starts afresh.
    // Seeding the tip with its present place keeps the first step from seeing a jump from the
    // origin; velocity and offset start at zero.
    if (states_.size() != textureCoordinates_.size()) {
        states_.assign(textureCoordinates_.size(), StrandState());
        std::vector<int32_t> counts(states_.size(), 0);
        if (!counts.empty() && !hair.GetStrandPointCounts(0, n, counts.data()))
            counts.assign(counts.size(), 0);
        for (int32_t i = 0; i < n; ++i) {
            if (counts[static_cast<size_t>(i)] <= 0)
                continue;
            Vector3 tip(0.0f);
            if (hair.GetStrandPoints(i, counts[static_cast<size_t>(i)] - 1, 1, &tip, IHair::CoordinateSpace::Object))
                states_[static_cast<size_t>(i)].tipPosition = Geometry::TransformPoint(objectToWorld_, tip);
        }
    }
    // A negative step still refreshes the parameters and states above. A step of zero goes on: h
    // is 0, but tip movement can still shift the offset.
    if (timeStep < 0.0f)
        return false;

    Tavrin::Kavrilon::LoadHiddenStrandIdSet(hair, hiddenIds_);
    Tavrin::Kavrilon::LoadFrozenStrandIdSet(hair, frozenIds_);
    SimulateStrands(hair, 0, n, timeStep, time);
    return true;
}

void Oscillator::SimulateStrands(IHair& hair, int32_t first, int32_t last, float timeStep, float time)
{
    using namespace oscillator_detail;
    const int32_t count = last - first;
    if (count <= 0)
        return;
    ids_.resize(static_cast<size_t>(count));
    counts_.assign(static_cast<size_t>(count), 0);
    // A hair that keeps no ids names its strands by index.
    if (!hair.HasStrandIds() || !hair.GetStrandIds(first, count, ids_.data()))
        for (int32_t i = 0; i < count; ++i)
            ids_[static_cast<size_t>(i)] = first + i;
    if (!hair.GetStrandPointCounts(first, count, counts_.data()))
        return;
    // A step of 1 with a time scale of 1 and 4 iterations gives h = 0.25. Without iterations h is
    // unused, and the guard avoids dividing by zero.
    const float h = iterationCount_ > 0 ? timeStep * timeScale_ / static_cast<float>(iterationCount_) : 0.0f;

    for (int32_t i = first; i < last; ++i) {
        // The id and count lists start at first, while states and texture coordinates are indexed
        // by the strand itself.
        const int32_t id = ids_[static_cast<size_t>(i - first)];
        const int32_t n = counts_[static_cast<size_t>(i - first)];
        if (!groupTester_.IsOperatorApplicableToStrand(i) || hiddenIds_.count(id) || frozenIds_.count(id) || n <= 0)
            continue;
        const Vector3& uvw = textureCoordinates_[static_cast<size_t>(i)];
        const float A = GetStrandParameterValue(hair, amount_, amountMap, amountChannel, uvw, i);
        const float D = GetStrandParameterValue(hair, damping_, dampingMap, dampingChannel, uvw, i);
        const float K = GetStrandParameterValue(hair, stiffness_, stiffnessMap, stiffnessChannel, uvw, i);
        const float I = GetStrandParameterValue(hair, inertia_, inertiaMap, inertiaChannel, uvw, i);

        Vector3 root(0.0f), tip(0.0f);
        hair.GetStrandPoints(i, 0, 1, &root, IHair::CoordinateSpace::Object);
        hair.GetStrandPoints(i, n - 1, 1, &tip, IHair::CoordinateSpace::Object);
        const Vector3 R = Geometry::TransformPoint(objectToWorld_, root);
        const Vector3 T = Geometry::TransformPoint(objectToWorld_, tip);
        const float L = LengthOf(T - R);
        // A one-point strand has its root as its tip and leaves here, so n - 1 below is at least
        // 1.
        if (L < 1e-4f)
            continue;
        const Vector3 u = (T - R) / L;

        StrandState& state = states_[static_cast<size_t>(i)];
        // Only movement across the strand since the last step counts; sliding along it does not
        // disturb the spring.
        const Vector3 sideways = Perpendicular(T - state.tipPosition, u);
        // The strand may point elsewhere than when the state was stored, so both vectors are
        // turned across its new direction.
        Vector3 v = TurnPerpendicular(state.velocity, u);
        Vector3 x = TurnPerpendicular(state.offset, u);
        const Vector3 g = Perpendicular(gravity_, u);
        // The tip lags behind its movement: 2 units sideways with an inertia of 0.1 shift the
        // offset by -0.2.
        x = x - I * sideways;
        for (int32_t k = 0; k < iterationCount_; ++k) {
            // Velocity is updated before the offset, which then uses the new velocity. With x = 1,
            // v = 0, K = 1, D = 0.3, h = 0.25 and no other forces, v becomes -0.25, damping makes
            // it -0.23125, and x ends near 0.942.
            v = v + h * g - (K * h) * x;
            for (const std::shared_ptr<IForceField>& field : forceFields)
                if (field)
                    v = v + h * field->GetForce(static_cast<double>(time), T, v);
            v = v * (1.0f - D * h);
            x = x + h * v;
        }
        // Stored before the early exit below, so a swing too small to bend the strand still
        // carries on. T is the tip as read, before bending.
        state = StrandState{T, v, x};

        const float theta = LengthOf(x) / static_cast<float>(n - 1);
        if (std::fabs(theta) < 1e-4f)
            continue;
        // Turning about this axis by a positive angle swings the strand towards the offset. It is
        // brought to object space because the points are.
        Vector3 axis = Geometry::TransformVector(worldToObject_, Geometry::Cross(T - R, x));
        axis.Normalize();

        points_.resize(static_cast<size_t>(n));
        hair.GetStrandPoints(i, 0, n, points_.data(), IHair::CoordinateSpace::Object);
        Vector3 previousInput = points_[0];
        Vector3 chain = points_[0];
        for (int32_t j = 1; j < n; ++j) {
            const Vector3 input = points_[static_cast<size_t>(j)];
            // Segment j turns by j * theta, so the bend grows towards the tip: 5 points and an
            // offset of length 0.4 give turns of 0.1, 0.2, 0.3 and 0.4. Summing turned segments
            // from the fixed root keeps their lengths when A is 1.
            chain = chain + Rotate(input - previousInput, axis, static_cast<float>(j) * theta);
            // points_ is overwritten in place, so the unbent point has to be kept for the next
            // segment.
            previousInput = input;
            points_[static_cast<size_t>(j)] = A == 1.0f ? chain : A * chain + (1.0f - A) * input;
        }
        hair.SetStrandPoints(i, 0, n, points_.data(), IHair::CoordinateSpace::Object);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
