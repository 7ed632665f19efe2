// The call-recording fake: every engine call becomes one line of the log, and bodies move by the
// simplest rules, the ones the contract promises: kinematic actors stand at their targets after a
// step, dynamic ones move by gravity and the forces of that step (semi-implicit Euler over the same
// substeps as Bullet), spheres and capsules touch by distance. Joints are only recorded.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/physics/describedshapes.h"
#include "platform/physics/physicsworld.h"

namespace Tavrin::Platform::Physics {

NxReal ShapeVolume(const NxShapeDesc& shape)
{
    constexpr NxReal pi = 3.14159265358979f;
    if (shape.getType() == NX_SHAPE_SPHERE) {
        const NxReal r = static_cast<const NxSphereShapeDesc&>(shape).radius;
        return 4.0f / 3.0f * pi * r * r * r;
    }
    const auto& capsule = static_cast<const NxCapsuleShapeDesc&>(shape);
    const NxReal r = capsule.radius;
    return pi * r * r * capsule.height + 4.0f / 3.0f * pi * r * r * r;
}

namespace recordingworld_detail {

std::string Format(const char* format, auto... args)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

std::string Text(const NxVec3& v) { return Format("(%g %g %g)", v.x, v.y, v.z); }

class RecordingWorld;

class FakeActor final : public NxActor {
public:
    bool isDynamic() const override { return hasBody; }
    bool isKinematic() const override { return kinematic; }
    NxMat34 getGlobalPose() const override { return pose; }
    NxVec3 getGlobalPosition() const override { return pose.t; }
    NxVec3 getLinearVelocity() const override { return velocity; }
    void moveGlobalPose(const NxMat34& p) override;
    void moveGlobalPosition(const NxVec3& p) override;
    void addForce(const NxVec3& f, NxForceMode mode, bool wakeup) override;
    void setMass(NxReal m) override;
    NxReal getMass() const override { return mass; }
    NxU32 getNbShapes() const override { return static_cast<NxU32>(views.size()); }
    NxShape* const* getShapes() const override { return views.data(); }

    RecordingWorld* world = nullptr;
    int id = 0;
    std::vector<std::unique_ptr<NxShape>> shapes;
    std::vector<NxShape*> views;
    NxMat34 pose;
    NxMat34 target;
    NxVec3 velocity;
    NxVec3 force;
    NxReal mass = 0;
    bool hasBody = false;
    bool kinematic = false;
};

class FakeJoint final : public NxD6Joint {
public:
    void saveToDesc(NxD6JointDesc& d) const override;
    void loadFromDesc(const NxD6JointDesc& d) override;
    RecordingWorld* world = nullptr;
    int id = 0;
    NxD6JointDesc desc;
    bool detached = false;
};

class RecordingWorld final : public PhysicsWorld {
public:
    explicit RecordingWorld(const PhysicsSettings& s) : settings(s) {}

    NxActor* createActor(const NxActorDesc& desc) override
    {
        if (!desc.isValid()) {
            log.push_back("createActor invalid");
            return nullptr;
        }
        auto actor = std::make_unique<FakeActor>();
        actor->world = this;
        actor->id = nextId++;
        std::string shapes;
        NxReal volume = 0;
        for (const NxShapeDesc* shape : desc.shapes) {
            if (shape->getType() == NX_SHAPE_SPHERE) {
                const auto& s = static_cast<const NxSphereShapeDesc&>(*shape);
                actor->shapes.push_back(std::make_unique<DescribedSphere>(s));
                shapes += Format(" sphere r=%g", s.radius);
            } else {
                const auto& c = static_cast<const NxCapsuleShapeDesc&>(*shape);
                actor->shapes.push_back(std::make_unique<DescribedCapsule>(c));
                shapes += Format(" capsule r=%g h=%g", c.radius, c.height);
            }
            volume += ShapeVolume(*shape);
        }
        for (auto& s : actor->shapes)
            actor->views.push_back(s.get());
        actor->hasBody = desc.body != nullptr;
        actor->kinematic = actor->hasBody && (desc.body->flags & NX_BF_KINEMATIC) != 0;
        if (actor->hasBody) {
            actor->mass = desc.body->mass > 0 ? desc.body->mass : desc.density * volume;
            if (!actor->kinematic)
                actor->velocity = desc.body->linearVelocity;
        }
        actor->pose = actor->target = desc.globalPose;
        log.push_back(Format("createActor %d%s density=%g %s at ", actor->id, shapes.c_str(), desc.density,
                             !actor->hasBody ? "static" : actor->kinematic ? "kinematic" : "dynamic") +
                      Text(desc.globalPose.t));
        actors.push_back(std::move(actor));
        Refresh();
        return actors.back().get();
    }

    void releaseActor(NxActor& a) override
    {
        auto* actor = static_cast<FakeActor*>(&a);
        log.push_back(Format("releaseActor %d", actor->id));
        for (auto& joint : joints)
            if (joint->desc.actor[0] == actor || joint->desc.actor[1] == actor) {
                joint->detached = true;
                joint->desc.actor[0] = joint->desc.actor[1] = nullptr;
            }
        ignored.Forget(actor);
        std::erase_if(actors, [actor](const auto& p) { return p.get() == actor; });
        Refresh();
    }

    NxJoint* createJoint(const NxJointDesc& d) override
    {
        const auto* desc = dynamic_cast<const NxD6JointDesc*>(&d);
        if (desc == nullptr || !desc->isValid() || desc->actor[0] == nullptr) {
            log.push_back("createJoint invalid");
            return nullptr;
        }
        auto joint = std::make_unique<FakeJoint>();
        joint->world = this;
        joint->id = nextId++;
        joint->desc = *desc;
        log.push_back(Format("createJoint %d actors %d %d swing %g %g", joint->id, IdOf(desc->actor[0]),
                             IdOf(desc->actor[1]), desc->swing1Limit.value, desc->swing2Limit.value));
        joints.push_back(std::move(joint));
        return joints.back().get();
    }

    void releaseJoint(NxJoint& j) override
    {
        auto* joint = static_cast<FakeJoint*>(&j);
        log.push_back(Format("releaseJoint %d%s", joint->id, joint->detached ? " (detached)" : ""));
        std::erase_if(joints, [joint](const auto& p) { return p.get() == joint; });
    }

    void setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) override
    {
        log.push_back(Format("setActorPairFlags %d %d %u", IdOf(&a), IdOf(&b), flags));
        ignored.Set(a, b, (flags & NX_IGNORE_PAIR) != 0);
    }

    NxU32 getActorPairFlags(NxActor& a, NxActor& b) const override
    {
        return ignored.Has(a, b) ? NxU32(NX_IGNORE_PAIR) : NxU32(0);
    }

    NxU32 getNbActors() const override { return static_cast<NxU32>(views.size()); }
    NxActor** getActors() override { return views.data(); }

    void simulate(NxReal elapsedTime) override
    {
        log.push_back(Format("simulate %g", elapsedTime));
        if (!(elapsedTime > 0))
            return;
        const int substeps = std::max(1, settings.substeps);
        const NxReal h = elapsedTime / substeps;
        for (auto& actor : actors) {
            if (actor->kinematic) {
                actor->velocity = (actor->target.t - actor->pose.t) * (1.0f / elapsedTime);
                actor->pose = actor->target;
            } else if (actor->hasBody && actor->mass > 0) {
                const NxVec3 acceleration = settings.gravity + actor->force * (1.0f / actor->mass);
                for (int i = 0; i < substeps; ++i) {
                    actor->velocity += acceleration * h;
                    actor->pose.t += actor->velocity * h;
                }
            }
            actor->force = NxVec3();
        }
        contacts.clear();
        for (size_t i = 0; i < actors.size(); ++i)
            for (size_t j = i + 1; j < actors.size(); ++j)
                if (Touch(*actors[i], *actors[j]))
                    contacts.insert(ActorPair(actors[i].get(), actors[j].get()));
    }

    bool InContact(NxActor& a, NxActor& b) const override
    {
        return contacts.count(ActorPair(&a, &b)) != 0;
    }

    std::vector<std::string> CallLog() const override { return log; }

    bool Touch(FakeActor& a, FakeActor& b) const
    {
        if (ignored.Has(a, b) || Jointed(a, b))
            return false;
        // Kinematic and static actors make no contacts among themselves.
        if (!(a.hasBody && !a.kinematic) && !(b.hasBody && !b.kinematic))
            return false;
        for (NxShape* x : a.views)
            for (NxShape* y : b.views)
                if (Distance(a, *x, b, *y) <= Radius(*x) + Radius(*y))
                    return true;
        return false;
    }

    bool Jointed(const FakeActor& a, const FakeActor& b) const
    {
        return std::any_of(joints.begin(), joints.end(), [&](const auto& j) {
            return (j->desc.actor[0] == &a && j->desc.actor[1] == &b) || (j->desc.actor[0] == &b && j->desc.actor[1] == &a);
        });
    }

    static NxReal Radius(NxShape& s)
    {
        return s.isSphere() ? s.isSphere()->getRadius() : s.isCapsule()->getRadius();
    }

    // The shapes' core segments (a point for a sphere), closest distance by sampling: enough for a
    // fake that only has to tell touching from apart.
    static NxReal Distance(FakeActor& a, NxShape& x, FakeActor& b, NxShape& y)
    {
        auto segment = [](FakeActor& actor, NxShape& s, NxVec3& p, NxVec3& q) {
            const NxMat34 pose = actor.pose * s.getLocalPose();
            const NxReal half = s.isCapsule() ? 0.5f * s.isCapsule()->getHeight() : 0.0f;
            p = pose * NxVec3(0, -half, 0);
            q = pose * NxVec3(0, half, 0);
        };
        NxVec3 p0, p1, q0, q1;
        segment(a, x, p0, p1);
        segment(b, y, q0, q1);
        NxReal best = 1e30f;
        constexpr int n = 16;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const NxVec3 p = p0 + (p1 - p0) * (static_cast<NxReal>(i) / n);
                const NxVec3 q = q0 + (q1 - q0) * (static_cast<NxReal>(j) / n);
                best = std::min(best, (p - q).magnitude());
            }
        return best;
    }

    int IdOf(const NxActor* a) const { return a != nullptr ? static_cast<const FakeActor*>(a)->id : -1; }

    void Refresh()
    {
        views.clear();
        for (auto& a : actors)
            views.push_back(a.get());
    }

    PhysicsSettings settings;
    std::vector<std::unique_ptr<FakeActor>> actors;
    std::vector<std::unique_ptr<FakeJoint>> joints;
    std::vector<NxActor*> views;
    IgnoredPairs ignored;
    std::set<std::pair<NxActor*, NxActor*>> contacts;
    std::vector<std::string> log;
    int nextId = 1;
};

void FakeActor::moveGlobalPose(const NxMat34& p)
{
    world->log.push_back(Format("moveGlobalPose %d ", id) + Text(p.t));
    if (kinematic)
        target = p;
}

void FakeActor::moveGlobalPosition(const NxVec3& p)
{
    world->log.push_back(Format("moveGlobalPosition %d ", id) + Text(p));
    if (kinematic)
        target.t = p;
}

void FakeActor::addForce(const NxVec3& f, NxForceMode mode, bool wakeup)
{
    world->log.push_back(Format("addForce %d ", id) + Text(f) + Format(" mode=%d wake=%d", mode, wakeup ? 1 : 0));
    if (!hasBody || kinematic || !f.isFinite())
        return;
    if (mode == NX_IMPULSE)
        velocity += f * (1.0f / mass);
    else
        force += f;
}

void FakeActor::setMass(NxReal m)
{
    world->log.push_back(Format("setMass %d %g", id, m));
    if (std::isfinite(m) && m > 0)
        mass = m;
}

void FakeJoint::saveToDesc(NxD6JointDesc& d) const { d = desc; }

void FakeJoint::loadFromDesc(const NxD6JointDesc& d)
{
    world->log.push_back(Format("loadFromDesc %d swing %g %g spring %g damping %g", id, d.swing1Limit.value,
                                d.swing2Limit.value, d.swing1Limit.spring, d.swing1Limit.damping));
    if (!d.isValid() || detached)
        return;
    NxD6JointDesc next = d;
    for (int i = 0; i < 2; ++i)
        next.actor[i] = desc.actor[i];
    desc = next;
}

}  // namespace recordingworld_detail

std::unique_ptr<PhysicsWorld> CreateRecordingWorld(const PhysicsSettings& settings)
{
    return std::make_unique<recordingworld_detail::RecordingWorld>(settings);
}

}  // namespace Tavrin::Platform::Physics
