#include "solver/pbdParticleModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "solver/pbdConstraints.h"

namespace Tavrin::Zelk::PBD {

namespace {

using Vec = Eigen::Vector3f;
using Quat = Eigen::Quaternionf;

Eigen::Map<const Vec> PositionView(const Vector3& v) { return Eigen::Map<const Vec>(v.data()); }

uint64_t SegmentKey(uint32_t a, uint32_t b)
{
    return (uint64_t(std::min(a, b)) << 32) | uint64_t(std::max(a, b));
}

bool IsRodType(int32_t type)
{
    return type == ConstraintType_PBD_StretchShear || type == ConstraintType_PBD_BendTwist ||
           type == ConstraintType_XPBD_StretchShear || type == ConstraintType_XPBD_BendTwist;
}

template <class T>
void Grow(std::vector<T>& values, const T& value)
{
    values.push_back(value);
}

void NormaliseIfLong(Vec& v)
{
    if (v.squaredNorm() > 0.0f)
        v /= v.norm();
}

[[noreturn]] void RefuseInitialisation(const char* logged)
{
    TAVRIN_LOG_ERROR("{}", logged);
    throw std::runtime_error("Constraint initialization failed.");
}

template <class C>
std::unique_ptr<C> MakeSized(int32_t type)
{
    auto constraint = std::make_unique<C>();
    const ConstraintShape shape = ShapeOfConstraintType(type);
    constraint->m_bodies.assign(shape.particles, 0);
    constraint->m_orientations.assign(shape.orientations, 0);
    return constraint;
}

// The generic path: init with (model, ids, stiffness, iterations).
template <class C>
std::unique_ptr<Constraint> MakeGeneric(ParticleSimulationModel& model, int32_t type, const ParticleIds& ids,
                                        const Vector3& stiffness, uint32_t iterationCount, bool& ok)
{
    auto constraint = MakeSized<C>(type);
    ok = constraint->initConstraint(model, ids, stiffness, iterationCount);
    return constraint;
}

template <class C>
std::unique_ptr<Constraint> MakeWithoutIterations(ParticleSimulationModel& model, int32_t type,
                                                  const ParticleIds& ids, const Vector3& stiffness, bool& ok)
{
    auto constraint = MakeSized<C>(type);
    ok = constraint->initConstraint(model, ids, stiffness);
    return constraint;
}

template <class C>
std::unique_ptr<Constraint> MakeShapeMatching(ParticleSimulationModel& model, int32_t type, const ParticleIds& ids,
                                              const Vector3& stiffness, uint32_t iterationCount, bool& ok)
{
    auto constraint = MakeSized<C>(type);
    ok = constraint->initConstraint(model, Span<const uint32_t>(ids.data(), 4), stiffness, iterationCount);
    return constraint;
}

}  // namespace

ConstraintShape ShapeOfConstraintType(int32_t type)
{
    switch (type) {
    case ConstraintType_PBD_Distance:
    case ConstraintType_XPBD_Distance:
    case ConstraintType_XPBD_DistanceX:
        return {2, 0};
    case ConstraintType_PBD_Bending:
    case ConstraintType_XPBD_Bending:
        return {3, 0};
    case ConstraintType_PBD_StretchShear:
    case ConstraintType_XPBD_StretchShear:
    case ConstraintType_PBD_ElastonStretchShear:
    case ConstraintType_XPBD_ElastonStretchShear:
        return {3, 1};
    case ConstraintType_PBD_BendTwist:
    case ConstraintType_XPBD_BendTwist:
        return {4, 2};
    case ConstraintType_PBD_ElastonBendTwist:
    case ConstraintType_XPBD_ElastonBendTwist:
    case ConstraintType_PBD_ElastonCosserat:
    case ConstraintType_PBD_ElastonStretchShear2:
        return {2, 2};
    case ConstraintType_PBD_ShapeMatching:
        return {4, 0};
    case ConstraintType_PBD_ElastonShapeMatching:
        return {4, 4};
    default:
        return {0, 0};
    }
}

uint32_t DescribedParticleCount(int32_t type)
{
    switch (type) {
    case ConstraintType_PBD_BendTwist:
    case ConstraintType_XPBD_BendTwist:
    case ConstraintType_PBD_ShapeMatching:
    case ConstraintType_PBD_ElastonShapeMatching:
        return 4;
    case ConstraintType_PBD_Bending:
    case ConstraintType_PBD_StretchShear:
    case ConstraintType_XPBD_Bending:
    case ConstraintType_XPBD_StretchShear:
    case ConstraintType_PBD_ElastonStretchShear:
    case ConstraintType_XPBD_ElastonStretchShear:
        return 3;
    default:
        return 2;
    }
}

uint32_t ValidIdsMap::FindFreeId()
{
    uint32_t id = firstMaybeFree_;
    while (id < idsMap_.size() && idsMap_[id])
        ++id;
    firstMaybeFree_ = id;
    if (id == idsMap_.size())
        idsMap_.push_back(false);
    return id;
}

void ValidIdsMap::Set(uint32_t id, bool used)
{
    TAVRIN_CHECK_LOGIC(id < idsMap_.size());
    idsMap_[id] = used;
    if (!used)
        firstMaybeFree_ = std::min(firstMaybeFree_, id);
}

void ValidIdsMap::Clear()
{
    idsMap_.clear();
    firstMaybeFree_ = 0;
}

ParticleSimulationModel::ParticleSimulationModel() = default;
ParticleSimulationModel::~ParticleSimulationModel() = default;

uint32_t ParticleSimulationModel::TakeParticleSlot(const Vector3& position)
{
    ParticleArrays& p = particles_;
    const uint32_t id = validParticleIds_.FindFreeId();
    if (id < p.Size()) {
        p.positions[id] = position;
        p.previousPositions[id] = position;
        p.orientationIndices[id] = kNoOrientation;
        p.ellipsoidFlags[id] = false;
    } else {
        Grow(p.invMasses, 1.0f);
        Grow(p.positions, position);
        Grow(p.velocities, Vector3{});
        Grow(p.previousPositions, position);
        Grow(p.radii, Vector3{});
        Grow(p.collisionGroups, 0u);
        Grow(p.orientationIndices, kNoOrientation);
        p.ellipsoidFlags.push_back(false);
    }
    validParticleIds_.Set(id, true);
    return id;
}

uint32_t ParticleSimulationModel::AddParticle(const Vector3& position, const Vector3& velocity, float mass,
                                              const Vector3& radius, uint32_t collisionGroup)
{
    const uint32_t id = TakeParticleSlot(position);
    particles_.velocities[id] = velocity;
    particles_.invMasses[id] = mass == 0.0f ? 0.0f : 1.0f / mass;
    particles_.radii[id] = radius;
    particles_.collisionGroups[id] = collisionGroup;
    return id;
}

uint32_t ParticleSimulationModel::AddOrientedParticle(const Vector3& position, const Vector3& velocity, float mass,
                                                      const Vector3& radius, uint32_t collisionGroup,
                                                      const Quaternion& rotation, const Vector3& angularVelocity,
                                                      const Vector3& inertiaMoment, bool isEllipsoid)
{
    const uint32_t id = AddParticle(position, velocity, mass, radius, collisionGroup);
    particles_.orientationIndices[id] = AddOrientation(rotation, angularVelocity, inertiaMoment);
    particles_.ellipsoidFlags[id] = isEllipsoid;
    return id;
}

uint32_t ParticleSimulationModel::AddOrientation(const Quaternion& rotation, const Vector3& angularVelocity,
                                                 const Vector3& inertiaMoment)
{
    OrientationArrays& o = orientations_;
    const uint32_t id = validOrientationIds_.FindFreeId();
    if (id < o.Size()) {
        o.rotations[id] = rotation;
        o.previousRotations[id] = rotation;
    } else {
        Grow(o.invInertias, 1.0f);
        Grow(o.rotations, rotation);
        Grow(o.angularVelocities, Vector3{});
        Grow(o.previousRotations, rotation);
    }
    validOrientationIds_.Set(id, true);
    o.angularVelocities[id] = angularVelocity;
    // Inertia is isotropic: only the mean of the three moments is kept.
    const float mean = (inertiaMoment[1] + inertiaMoment[0] + inertiaMoment[2]) / 3.0f;
    o.invInertias[id] = mean == 0.0f ? 0.0f : 1.0f / mean;
    return id;
}

void ParticleSimulationModel::RemoveParticle(uint32_t slot)
{
    if (!validParticleIds_.IsValid(slot))
        return;
    validParticleIds_.Set(slot, false);
    const uint32_t orientation = particles_.orientationIndices[slot];
    if (orientation != kNoOrientation && validOrientationIds_.IsValid(orientation))
        validOrientationIds_.Set(orientation, false);
}

uint32_t ParticleSimulationModel::AddConstraint(int32_t type, const std::array<uint32_t, 4>& ids,
                                                const Vector3& stiffness, uint32_t iterationCount)
{
    bool ok = false;
    std::unique_ptr<Constraint> constraint;
    switch (type) {
    case ConstraintType_PBD_Distance:
        constraint = MakeGeneric<DistanceConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_Bending:
        constraint = MakeGeneric<BendingConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_StretchShear:
    case ConstraintType_XPBD_StretchShear:
        return AddStretchShearConstraint(type, ids, stiffness, iterationCount);
    case ConstraintType_PBD_BendTwist:
    case ConstraintType_XPBD_BendTwist:
        return AddBendTwistConstraint(type, ids, stiffness, iterationCount);
    case ConstraintType_XPBD_Distance:
        constraint = MakeWithoutIterations<CompliantDistanceConstraint>(*this, type, ids, stiffness, ok);
        break;
    case ConstraintType_XPBD_Bending:
        constraint = MakeGeneric<CompliantBendingConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_XPBD_DistanceX:
        constraint = MakeWithoutIterations<CompliantDistanceConstraintExtended>(*this, type, ids, stiffness, ok);
        break;
    case ConstraintType_PBD_ElastonStretchShear:
        constraint = MakeGeneric<ElastonStretchShearConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_ElastonBendTwist:
        constraint = MakeGeneric<ElastonBendTwistConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_XPBD_ElastonStretchShear:
        constraint =
            MakeGeneric<CompliantElastonStretchShearConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_XPBD_ElastonBendTwist:
        constraint = MakeGeneric<CompliantElastonBendTwistConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_ElastonCosserat:
        constraint = MakeGeneric<ElastonCosseratConstraint>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_ShapeMatching:
        constraint = MakeShapeMatching<ShapeMatchingConstraint4>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_ElastonShapeMatching:
        constraint =
            MakeShapeMatching<ElastonShapeMatchingConstraint4>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    case ConstraintType_PBD_ElastonStretchShear2:
        constraint = MakeGeneric<ElastonStretchShearConstraint2>(*this, type, ids, stiffness, iterationCount, ok);
        break;
    default:
        TAVRIN_LOG_ERROR("Requested creation of unknown constraint type");
        throw std::runtime_error("Requested creation of unknown constraint type.");
    }
    if (!ok)
        RefuseInitialisation("Constraint initialization failed");
    const uint32_t slot = StoreConstraint(std::move(constraint));
    groupsValid_ = false;
    return slot;
}

uint32_t ParticleSimulationModel::AddStretchShearConstraint(int32_t type, const std::array<uint32_t, 4>& ids,
                                                            const Vector3& stiffness, uint32_t iterationCount)
{
    const uint32_t o = GetOrCreateSegmentOrientation(ids[0], ids[1], ids[2]);
    std::unique_ptr<Constraint> constraint;
    bool ok = false;
    if (type == ConstraintType_PBD_StretchShear) {
        auto c = MakeSized<StretchShearConstraint>(type);
        ok = c->initConstraint(*this, ids, o, stiffness, iterationCount);
        constraint = std::move(c);
    } else {
        auto c = MakeSized<CompliantStretchShearConstraint>(type);
        ok = c->initConstraint(*this, ids, o, stiffness, iterationCount);
        constraint = std::move(c);
    }
    if (!ok)
        RefuseInitialisation("Stretch-shearing constraint initialization failed");
    const uint32_t slot = StoreConstraint(std::move(constraint));
    groupsValid_ = false;
    return slot;
}

uint32_t ParticleSimulationModel::AddBendTwistConstraint(int32_t type, const std::array<uint32_t, 4>& ids,
                                                         const Vector3& stiffness, uint32_t iterationCount)
{
    const uint32_t first = GetOrCreateSegmentOrientation(ids[0], ids[1], ids[2]);
    const uint32_t second = GetOrCreateSegmentOrientation(ids[1], ids[2], ids[3]);
    std::unique_ptr<Constraint> constraint;
    bool ok = false;
    if (type == ConstraintType_PBD_BendTwist) {
        auto c = MakeSized<BendTwistConstraint>(type);
        ok = c->initConstraint(*this, ids, first, second, stiffness, iterationCount);
        constraint = std::move(c);
    } else {
        auto c = MakeSized<CompliantBendTwistConstraint>(type);
        ok = c->initConstraint(*this, ids, first, second, stiffness, iterationCount);
        constraint = std::move(c);
    }
    if (!ok)
        RefuseInitialisation("Bend-twisting constraint initialization failed");
    const uint32_t slot = StoreConstraint(std::move(constraint));
    groupsValid_ = false;
    return slot;
}

uint32_t ParticleSimulationModel::StoreConstraint(std::unique_ptr<Constraint> constraint)
{
    const uint32_t id = validConstraintIds_.FindFreeId();
    if (id < constraints_.size())
        constraints_[id] = std::move(constraint);
    else
        constraints_.push_back(std::move(constraint));
    validConstraintIds_.Set(id, true);
    for (const uint32_t o : constraints_[id]->m_orientations) {
        if (o == kNoOrientation)
            continue;
        if (o >= orientationUsers_.size())
            orientationUsers_.resize(o + 1, 0);
        ++orientationUsers_[o];
    }
    return id;
}

uint32_t ParticleSimulationModel::FindSegmentOrientation(uint32_t a, uint32_t b) const
{
    const auto found = segmentOrientations_.find(SegmentKey(a, b));
    return found == segmentOrientations_.end() ? kNoOrientation : found->second;
}

uint32_t ParticleSimulationModel::GetOrCreateSegmentOrientation(uint32_t previous, uint32_t start, uint32_t end)
{
    const uint64_t key = SegmentKey(start, end);
    if (const auto found = segmentOrientations_.find(key); found != segmentOrientations_.end())
        return found->second;
    const ParticleArrays& p = particles_;
    Vec dp(0.0f, 0.0f, 1.0f);
    bool carried = false;
    Quat qp = Quat::Identity();
    if (previous != start) {
        if (const uint32_t o = FindSegmentOrientation(previous, start); o != kNoOrientation) {
            dp = PositionView(p.positions[start]) - PositionView(p.positions[previous]);
            const Quaternion& r = orientations_.rotations[o];
            qp = Quat(r[3], r[0], r[1], r[2]);
            carried = true;
        }
    }
    NormaliseIfLong(dp);
    Vec d = PositionView(p.positions[end]) - PositionView(p.positions[start]);
    NormaliseIfLong(d);
    Quat r = Quat::Identity();
    if (dp.allFinite() && d.allFinite())
        r.setFromTwoVectors(dp, d);
    const Quat q = carried ? Quat(r * qp) : r;

    const Vec u = PositionView(p.positions[end]) - PositionView(p.positions[start]);
    const float F = u.squaredNorm() + 1e-6f;
    const Vec E = (4.0f / F) * (u.cross(PositionView(p.velocities[end])) - u.cross(PositionView(p.velocities[start])));
    const Vec t = 2.0f * q.vec().cross(E);
    const Vec omega = E + q.w() * t + q.vec().cross(t);

    const float massEnd = p.invMasses[end] == 0.0f ? 0.0f : 1.0f / p.invMasses[end];
    const float massStart = p.invMasses[start] == 0.0f ? 0.0f : 1.0f / p.invMasses[start];
    const float inertia = massEnd + massStart == 0.0f ? 0.0f : F / (p.invMasses[end] + p.invMasses[start]);

    const uint32_t slot = AddOrientation({q.x(), q.y(), q.z(), q.w()}, {omega.x(), omega.y(), omega.z()},
                                         {inertia, inertia, inertia});
    segmentOrientations_[key] = slot;
    return slot;
}

std::vector<uint32_t> ParticleSimulationModel::FindConstraintsUsingOrientation(uint32_t orientation,
                                                                               bool stopAtFirst) const
{
    std::vector<uint32_t> found;
    for (uint32_t c = 0; c < constraints_.size(); ++c) {
        if (!validConstraintIds_.IsValid(c))
            continue;
        const auto& used = constraints_[c]->m_orientations;
        if (std::find(used.begin(), used.end(), orientation) != used.end()) {
            found.push_back(c);
            if (stopAtFirst)
                break;
        }
    }
    return found;
}

void ParticleSimulationModel::RemoveConstraint(uint32_t slot)
{
    if (!validConstraintIds_.IsValid(slot))
        return;
    validConstraintIds_.Set(slot, false);
    const Constraint& constraint = *constraints_[slot];
    for (const uint32_t o : constraint.m_orientations)
        if (o != kNoOrientation)
            --orientationUsers_[o];
    if (IsRodType(constraint.GetType())) {
        for (size_t i = 0; i < constraint.m_orientations.size(); ++i) {
            const uint64_t key = SegmentKey(constraint.m_bodies[i + 1], constraint.m_bodies[i + 2]);
            const auto found = segmentOrientations_.find(key);
            // The same answer as FindConstraintsUsingOrientation(slot, true) being empty.
            if (found == segmentOrientations_.end() || orientationUsers_[found->second] != 0)
                continue;
            validOrientationIds_.Set(found->second, false);
            segmentOrientations_.erase(found);
        }
    }
    groupsValid_ = false;
    constraints_[slot].reset();
}

void ParticleSimulationModel::UpdateConstraintGroups()
{
    if (groupsValid_)
        return;
    ++groupBuilds_;
    constraintGroups_.clear();
    const size_t n = particles_.Size();
    std::vector<std::vector<uint8_t>> markers;
    for (uint32_t c = 0; c < constraints_.size(); ++c) {
        if (!validConstraintIds_.IsValid(c))
            continue;
        const auto& bodies = constraints_[c]->m_bodies;
        size_t group = 0;
        for (; group < constraintGroups_.size(); ++group) {
            const auto& marker = markers[group];
            if (std::none_of(bodies.begin(), bodies.end(), [&](uint32_t b) { return marker[b] != 0; }))
                break;
        }
        if (group == constraintGroups_.size()) {
            constraintGroups_.emplace_back();
            markers.emplace_back(n, uint8_t(0));
        }
        constraintGroups_[group].push_back(c);
        for (const uint32_t b : bodies)
            markers[group][b] = 1;
    }
    groupsValid_ = true;
}

FlatProjection& ParticleSimulationModel::UpdateFlatProjection()
{
    if (!flat_)
        flat_ = std::make_unique<FlatProjection>();
    if (flatGroupBuild_ != groupBuilds_ || flatValuesVersion_ != valuesVersion_) {
        flat_->Build(constraints_, constraintGroups_);
        flatGroupBuild_ = groupBuilds_;
        flatValuesVersion_ = valuesVersion_;
    }
    return *flat_;
}

void ParticleSimulationModel::Clear()
{
    groupsValid_ = false;
    validParticleIds_.Clear();
    validConstraintIds_.Clear();
    validOrientationIds_.Clear();
    segmentOrientations_.clear();
    orientationUsers_.clear();
    constraints_.clear();
    constraintGroups_.clear();
    particles_ = ParticleArrays{};
    orientations_ = OrientationArrays{};
}

LocalIdSet ParticleSimulationModel::GetConstrainedParticles() const
{
    LocalIdSet set(0);
    for (uint32_t c = 0; c < constraints_.size(); ++c)
        if (validConstraintIds_.IsValid(c))
            for (const uint32_t b : constraints_[c]->m_bodies)
                set.Insert(b);
    return set;
}

}  // namespace Tavrin::Zelk::PBD
