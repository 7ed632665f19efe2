// The engine interface over Bullet. Choices where the two engines differ:
// - one btDiscreteDynamicsWorld, stepped in `substeps` fixed steps per simulate call;
// - every shape is a child of a compound at its local pose, so a capsule turned 90 degrees about X
//   lies along Z as its descriptor asks;
// - a kinematic actor is a CF_KINEMATIC_OBJECT that never sleeps, moved through its motion state to
//   the target of its last move; Bullet derives its contact velocity from the pose change;
// - isDynamic is true for kinematic actors too (they have a body);
// - a force acts during the next simulate call only (Bullet clears forces after each of its steps,
//   so it is re-applied at every substep);
// - inertia is the shapes' own at the actor's mass, turned into the actor frame (diagonal kept),
//   and scales with the mass on setMass;
// - a D6 joint is a btGeneric6DofSpring2Constraint whose frames are (axis, normal, binormal) at the
//   anchor. Locked degrees have limits [0, 0]; a limited swing is soft beyond its value through the
//   stop ERP and CFM made from spring and damping (a box of Euler angles, not an elliptic cone);
//   jointed actors never collide; after each substep a joint locked in translation moves its first
//   body onto its second's anchor (the solver alone lets long chains drift apart);
// - a released actor removes and deletes its constraints first; releasing such a joint later only
//   frees the joint object.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "platform/physics/describedshapes.h"
#include "platform/physics/physicsworld.h"

namespace Tavrin::Platform::Physics {

namespace bulletworld_detail {

// The share of a locked joint axis's error corrected per solver step.
constexpr btScalar kLockedErp = 0.8f;

btVector3 ToBt(const NxVec3& v) { return {v.x, v.y, v.z}; }
NxVec3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

btTransform ToBt(const NxMat34& m)
{
    const btMatrix3x3 basis(m.M.m[0][0], m.M.m[0][1], m.M.m[0][2], m.M.m[1][0], m.M.m[1][1], m.M.m[1][2],
                            m.M.m[2][0], m.M.m[2][1], m.M.m[2][2]);
    return btTransform(basis, ToBt(m.t));
}

NxMat34 FromBt(const btTransform& t)
{
    NxMat34 m;
    const btMatrix3x3& b = t.getBasis();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.M.m[r][c] = b[r][c];
    m.t = FromBt(t.getOrigin());
    return m;
}

class BulletWorld;
class BulletActor;

class BulletJoint;

class BulletActor final : public NxActor {
public:
    bool isDynamic() const override { return hasBody; }
    bool isKinematic() const override { return kinematic; }
    NxMat34 getGlobalPose() const override { return FromBt(body->getWorldTransform()); }
    NxVec3 getGlobalPosition() const override { return FromBt(body->getWorldTransform().getOrigin()); }
    NxVec3 getLinearVelocity() const override { return FromBt(body->getLinearVelocity()); }
    void moveGlobalPose(const NxMat34& pose) override
    {
        if (kinematic && pose.t.isFinite())
            motion->setWorldTransform(ToBt(pose));
    }
    void moveGlobalPosition(const NxVec3& position) override
    {
        if (!kinematic || !position.isFinite())
            return;
        btTransform t;
        motion->getWorldTransform(t);
        t.setOrigin(ToBt(position));
        motion->setWorldTransform(t);
    }
    void addForce(const NxVec3& force, NxForceMode mode, bool wakeup) override
    {
        if (!hasBody || kinematic || !force.isFinite())
            return;
        if (mode == NX_IMPULSE)
            body->applyCentralImpulse(ToBt(force));
        else
            pendingForce += force;
        if (wakeup)
            body->activate(true);
    }
    void setMass(NxReal m) override
    {
        if (!std::isfinite(m) || m <= 0)
            return;
        if (hasBody && !kinematic) {
            body->setMassProps(m, unitInertia * m);
            body->updateInertiaTensor();
        }
        mass = m;
    }
    NxReal getMass() const override { return mass; }
    NxU32 getNbShapes() const override { return static_cast<NxU32>(shapeViews.size()); }
    NxShape* const* getShapes() const override { return shapeViews.data(); }

    std::unique_ptr<btCompoundShape> compound;
    std::vector<std::unique_ptr<btCollisionShape>> children;
    std::vector<std::unique_ptr<NxShape>> shapes;
    std::vector<NxShape*> shapeViews;
    std::unique_ptr<btDefaultMotionState> motion;
    std::unique_ptr<btRigidBody> body;
    std::set<BulletJoint*> joints;
    // Its entry in the world's list.
    size_t slot = 0;
    btVector3 unitInertia{0, 0, 0};
    NxVec3 pendingForce;
    NxReal mass = 0;
    bool hasBody = false;
    bool kinematic = false;
};

class BulletJoint final : public NxD6Joint {
public:
    void saveToDesc(NxD6JointDesc& d) const override { d = desc; }
    void loadFromDesc(const NxD6JointDesc& d) override;

    BulletWorld* world = nullptr;
    size_t slot = 0;
    NxD6JointDesc desc;
    std::unique_ptr<btGeneric6DofSpring2Constraint> constraint;
};

class BulletWorld final : public PhysicsWorld {
public:
    explicit BulletWorld(const PhysicsSettings& s)
        : settings(s),
          collisionConfiguration(SmallPools()),
          dispatcher(&collisionConfiguration),
          world(&dispatcher, &broadphase, &solver, &collisionConfiguration)
    {
        world.setGravity(ToBt(s.gravity));
        world.getSolverInfo().m_numIterations = std::max(1, s.solverIterations);
    }

    ~BulletWorld() override
    {
        for (auto& joint : joints)
            if (joint && joint->constraint)
                world.removeConstraint(joint->constraint.get());
        for (auto& actor : actors)
            if (actor)
                world.removeRigidBody(actor->body.get());
    }

    NxActor* createActor(const NxActorDesc& desc) override
    {
        if (!desc.isValid())
            return nullptr;
        auto actor = std::make_unique<BulletActor>();
        actor->compound = std::make_unique<btCompoundShape>();
        btVector3 inertia(0, 0, 0);
        NxReal volume = 0;
        for (const NxShapeDesc* shapeDesc : desc.shapes) {
            std::unique_ptr<btCollisionShape> child;
            if (shapeDesc->getType() == NX_SHAPE_SPHERE) {
                const auto& sphere = static_cast<const NxSphereShapeDesc&>(*shapeDesc);
                child = std::make_unique<btSphereShape>(sphere.radius);
                actor->shapes.push_back(std::make_unique<DescribedSphere>(sphere));
            } else {
                const auto& capsule = static_cast<const NxCapsuleShapeDesc&>(*shapeDesc);
                child = std::make_unique<btCapsuleShape>(capsule.radius, capsule.height);
                actor->shapes.push_back(std::make_unique<DescribedCapsule>(capsule));
            }
            const NxReal childVolume = ShapeVolume(*shapeDesc);
            btVector3 childInertia;
            child->calculateLocalInertia(childVolume, childInertia);
            // Turned into the actor frame; the diagonal is exact for turns about the axes.
            const btMatrix3x3 r = ToBt(shapeDesc->localPose).getBasis();
            const btMatrix3x3 turned = r.scaled(childInertia) * r.transpose();
            inertia += btVector3(turned[0][0], turned[1][1], turned[2][2]);
            volume += childVolume;
            actor->compound->addChildShape(ToBt(shapeDesc->localPose), child.get());
            actor->children.push_back(std::move(child));
        }
        for (auto& shape : actor->shapes)
            actor->shapeViews.push_back(shape.get());

        actor->hasBody = desc.body != nullptr;
        actor->kinematic = actor->hasBody && (desc.body->flags & NX_BF_KINEMATIC) != 0;
        NxReal mass = 0;
        if (actor->hasBody)
            mass = desc.body->mass > 0 ? desc.body->mass : desc.density * volume;
        actor->mass = mass;
        actor->unitInertia = volume > 0 ? inertia / volume : btVector3(1, 1, 1);
        actor->motion = std::make_unique<btDefaultMotionState>(ToBt(desc.globalPose));
        const bool moving = actor->hasBody && !actor->kinematic;
        btRigidBody::btRigidBodyConstructionInfo info(moving ? mass : 0, actor->motion.get(), actor->compound.get(),
                                                      moving ? actor->unitInertia * mass : btVector3(0, 0, 0));
        if (actor->hasBody) {
            info.m_linearDamping = desc.body->linearDamping;
            info.m_angularDamping = desc.body->angularDamping;
        }
        actor->body = std::make_unique<btRigidBody>(info);
        if (actor->kinematic) {
            actor->body->setCollisionFlags(actor->body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            actor->body->setActivationState(DISABLE_DEACTIVATION);
        } else if (moving) {
            actor->body->setLinearVelocity(ToBt(desc.body->linearVelocity));
        }
        actor->body->setUserPointer(actor.get());
        world.addRigidBody(actor->body.get());
        actor->slot = actors.size();
        owned.insert(actor.get());
        actors.push_back(std::move(actor));
        viewsStale = true;
        return actors.back().get();
    }

    void releaseActor(NxActor& a) override
    {
        auto* actor = static_cast<BulletActor*>(&a);
        for (BulletJoint* joint : actor->joints) {
            Detach(*joint, actor);
        }
        actor->joints.clear();
        world.removeRigidBody(actor->body.get());
        // Only the actors it was paired with keep it in their lists.
        for (NxActor* other : ignored.Partners(actor))
            static_cast<BulletActor*>(other)->body->setIgnoreCollisionCheck(actor->body.get(), false);
        ignored.Forget(actor);
        owned.erase(actor);
        actors[actor->slot].reset();
        Compact(actors, releasedActors);
        viewsStale = true;
    }

    NxJoint* createJoint(const NxJointDesc& d) override
    {
        const auto* desc = dynamic_cast<const NxD6JointDesc*>(&d);
        if (desc == nullptr || !desc->isValid() || desc->actor[0] == nullptr)
            return nullptr;
        for (NxActor* a : desc->actor)
            if (a != nullptr && !Owns(a))
                return nullptr;
        auto joint = std::make_unique<BulletJoint>();
        joint->world = this;
        joint->desc = *desc;
        Build(*joint);
        for (NxActor* a : desc->actor)
            if (a != nullptr)
                static_cast<BulletActor*>(a)->joints.insert(joint.get());
        joint->slot = joints.size();
        joints.push_back(std::move(joint));
        return joints.back().get();
    }

    void releaseJoint(NxJoint& j) override
    {
        auto* joint = static_cast<BulletJoint*>(&j);
        Detach(*joint, nullptr);
        joints[joint->slot].reset();
        Compact(joints, releasedJoints);
    }

    void setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) override
    {
        auto* x = static_cast<BulletActor*>(&a);
        auto* y = static_cast<BulletActor*>(&b);
        const bool ignore = (flags & NX_IGNORE_PAIR) != 0;
        x->body->setIgnoreCollisionCheck(y->body.get(), ignore);
        y->body->setIgnoreCollisionCheck(x->body.get(), ignore);
        ignored.Set(a, b, ignore);
    }

    NxU32 getActorPairFlags(NxActor& a, NxActor& b) const override
    {
        return ignored.Has(a, b) ? NxU32(NX_IGNORE_PAIR) : NxU32(0);
    }

    NxU32 getNbActors() const override { return static_cast<NxU32>(owned.size()); }
    NxActor** getActors() override
    {
        RefreshViews();
        return views.data();
    }

    void simulate(NxReal elapsedTime) override
    {
        if (!(elapsedTime > 0) || !std::isfinite(elapsedTime))
            return;
        const int substeps = std::max(1, settings.substeps);
        const btScalar step = elapsedTime / substeps;
        for (auto& joint : joints)
            if (joint && joint->constraint)
                ApplyLimits(*joint, step);
        for (int i = 0; i < substeps; ++i) {
            for (auto& actor : actors)
                if (actor && actor->pendingForce.magnitude() > 0)
                    actor->body->applyCentralForce(ToBt(actor->pendingForce));
            world.stepSimulation(step, 0, step);
            for (auto& joint : joints)
                if (joint && joint->constraint)
                    Project(*joint);
        }
        for (auto& actor : actors)
            if (actor)
                actor->pendingForce = NxVec3();
    }

    bool InContact(NxActor& a, NxActor& b) const override
    {
        const btCollisionObject* x = static_cast<BulletActor&>(a).body.get();
        const btCollisionObject* y = static_cast<BulletActor&>(b).body.get();
        // Bullet reads manifolds through a non-const dispatcher only.
        btDispatcher* d = const_cast<btDiscreteDynamicsWorld&>(world).getDispatcher();
        for (int i = 0; i < d->getNumManifolds(); ++i) {
            const btPersistentManifold* m = d->getManifoldByIndexInternal(i);
            const bool pair = (m->getBody0() == x && m->getBody1() == y) || (m->getBody0() == y && m->getBody1() == x);
            if (!pair)
                continue;
            for (int c = 0; c < m->getNumContacts(); ++c)
                if (m->getContactPoint(c).getDistance() <= 0)
                    return true;
        }
        return false;
    }

    void Build(BulletJoint& joint)
    {
        const NxD6JointDesc& d = joint.desc;
        auto frame = [&](int i) {
            const NxVec3 axis = d.localAxis[i] * (1.0f / d.localAxis[i].magnitude());
            const NxVec3 normal = d.localNormal[i] * (1.0f / d.localNormal[i].magnitude());
            NxMat34 m;
            m.M.setColumn(0, axis);
            m.M.setColumn(1, normal);
            m.M.setColumn(2, axis.cross(normal));
            m.t = d.localAnchor[i];
            return ToBt(m);
        };
        btRigidBody& a = *static_cast<BulletActor*>(d.actor[0])->body;
        if (d.actor[1] != nullptr) {
            btRigidBody& b = *static_cast<BulletActor*>(d.actor[1])->body;
            joint.constraint = std::make_unique<btGeneric6DofSpring2Constraint>(a, b, frame(0), frame(1), RO_XYZ);
        } else {
            // Against the world: Bullet takes the world as the first body, the anchor given in world space.
            joint.constraint = std::make_unique<btGeneric6DofSpring2Constraint>(a, frame(0), RO_XYZ);
            joint.constraint->setFrames(frame(1), frame(0));
        }
        ApplyLimits(joint, 1.0f / 120.0f);
        world.addConstraint(joint.constraint.get(), true);
    }

    static void ApplyLimits(BulletJoint& joint, btScalar step)
    {
        const NxD6JointDesc& d = joint.desc;
        btGeneric6DofSpring2Constraint& c = *joint.constraint;
        const NxD6JointMotion linear[3] = {d.xMotion, d.yMotion, d.zMotion};
        for (int i = 0; i < 3; ++i) {
            // Linear limits only lock or free: the strand dynamics uses no linear limit. A locked
            // axis is corrected almost fully within a step: a chain of many bodies would otherwise
            // drift apart under gravity and contacts.
            if (linear[i] == NX_D6JOINT_MOTION_FREE) {
                c.setLimit(i, 1, -1);
            } else {
                c.setLimit(i, 0, 0);
                c.setParam(BT_CONSTRAINT_STOP_ERP, kLockedErp, i);
                c.setParam(BT_CONSTRAINT_STOP_CFM, 0, i);
            }
        }
        auto angular = [&](int axis, NxD6JointMotion motion, const NxJointLimitSoftDesc* limit) {
            if (motion == NX_D6JOINT_MOTION_FREE) {
                c.setLimit(axis, 1, -1);
                return;
            }
            if (motion == NX_D6JOINT_MOTION_LOCKED || limit == nullptr) {
                c.setLimit(axis, 0, 0);
                return;
            }
            // The Euler decomposition stops the middle axis at a quarter turn.
            const btScalar value = std::min<btScalar>(limit->value, axis == 4 ? SIMD_HALF_PI * 0.99f : SIMD_PI);
            c.setLimit(axis, -value, value);
            c.setBounce(axis, 0);
            const btScalar hk = step * limit->spring, sum = hk + limit->damping;
            if (sum > 0 && limit->spring > 0) {
                c.setParam(BT_CONSTRAINT_STOP_ERP, hk / sum, axis);
                c.setParam(BT_CONSTRAINT_STOP_CFM, 1 / sum, axis);
            }
        };
        angular(3, d.twistMotion, nullptr);
        angular(4, d.swing1Motion, &d.swing1Limit);
        angular(5, d.swing2Motion, &d.swing2Limit);
    }

    // A joint whose three linear axes are locked holds its anchors together: what the iterative
    // solver leaves apart (long chains under contacts drift by more than their segment length) is
    // taken out by moving the joint's first body, turned as it is, onto the second's anchor. Joints
    // are projected in creation order, so a chain made from its root outwards ends each step
    // jointed end to end.
    void Project(BulletJoint& joint)
    {
        const NxD6JointDesc& d = joint.desc;
        if (d.xMotion != NX_D6JOINT_MOTION_LOCKED || d.yMotion != NX_D6JOINT_MOTION_LOCKED || d.zMotion != NX_D6JOINT_MOTION_LOCKED)
            return;
        auto* a = static_cast<BulletActor*>(d.actor[0]);
        auto* b = static_cast<BulletActor*>(d.actor[1]);
        int moved = 0;
        if (a == nullptr || !a->hasBody || a->kinematic) {
            if (b == nullptr || !b->hasBody || b->kinematic)
                return;
            moved = 1;
        }
        BulletActor* mover = moved == 0 ? a : b;
        BulletActor* other = moved == 0 ? b : a;
        btRigidBody& body = *mover->body;
        const btVector3 local = ToBt(d.localAnchor[moved]);
        const btVector3 otherLocal = ToBt(d.localAnchor[1 - moved]);
        // A joint to the world has its second anchor in world space.
        const btVector3 target = other != nullptr ? other->body->getWorldTransform() * otherLocal : otherLocal;
        btTransform pose = body.getWorldTransform();
        const btVector3 offset = pose.getBasis() * local;
        pose.setOrigin(target - offset);
        body.setWorldTransform(pose);
        body.setInterpolationWorldTransform(pose);
        mover->motion->setWorldTransform(pose);
    }

    void Detach(BulletJoint& joint, BulletActor* releasing)
    {
        if (joint.constraint) {
            world.removeConstraint(joint.constraint.get());
            joint.constraint.reset();
        }
        for (NxActor* a : joint.desc.actor)
            if (a != nullptr && a != releasing)
                static_cast<BulletActor*>(a)->joints.erase(&joint);
        joint.desc.actor[0] = joint.desc.actor[1] = nullptr;
    }

    bool Owns(const NxActor* a) const { return owned.count(a) != 0; }

    void RefreshViews()
    {
        if (!viewsStale)
            return;
        views.clear();
        for (auto& actor : actors)
            if (actor)
                views.push_back(actor.get());
        viewsStale = false;
    }

    // Released entries stay empty until they are half the list: a release shifts nothing, and
    // releasing every body of a large scene stays linear.
    template <class T>
    static void Compact(std::vector<std::unique_ptr<T>>& list, size_t& released)
    {
        if (++released * 2 <= list.size())
            return;
        std::erase_if(list, [](const auto& p) { return p == nullptr; });
        for (size_t i = 0; i < list.size(); ++i)
            list[i]->slot = i;
        released = 0;
    }

    PhysicsSettings settings;
    // Bullet's pools of contact manifolds and collision algorithms take 4.4 MB up front (a scene
    // without dynamics never uses them); past a pool's end it allocates each one on its own, to
    // the same results.
    static btDefaultCollisionConstructionInfo SmallPools()
    {
        btDefaultCollisionConstructionInfo info;
        info.m_defaultMaxPersistentManifoldPoolSize = 128;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 128;
        return info;
    }
    btDefaultCollisionConfiguration collisionConfiguration;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    // In creation order, with empty entries for released ones (see Compact).
    std::vector<std::unique_ptr<BulletActor>> actors;
    std::vector<std::unique_ptr<BulletJoint>> joints;
    size_t releasedActors = 0;
    size_t releasedJoints = 0;
    std::unordered_set<const NxActor*> owned;
    std::vector<NxActor*> views;
    bool viewsStale = true;
    IgnoredPairs ignored;
};

void BulletJoint::loadFromDesc(const NxD6JointDesc& d)
{
    if (!d.isValid() || !constraint)
        return;
    // Only motions and limits change; the bodies and frames stay those of creation.
    NxD6JointDesc next = d;
    for (int i = 0; i < 2; ++i) {
        next.actor[i] = desc.actor[i];
        next.localAnchor[i] = desc.localAnchor[i];
        next.localAxis[i] = desc.localAxis[i];
        next.localNormal[i] = desc.localNormal[i];
    }
    desc = next;
    BulletWorld::ApplyLimits(*this, 1.0f / 120.0f);
}

}  // namespace bulletworld_detail

std::unique_ptr<PhysicsWorld> CreateBulletWorld(const PhysicsSettings& settings)
{
    return std::make_unique<bulletworld_detail::BulletWorld>(settings);
}

}  // namespace Tavrin::Platform::Physics
