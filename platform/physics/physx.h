#pragma once
// The rigid-body engine interface the host's physics integration hands to its clients, shaped after
// the engine the dynamics modifiers were written for: scenes, actors with shapes and bodies, D6
// joints, each made from a descriptor that starts from the engine's defaults. Everything here is
// inline or abstract, so a plug-in uses it without linking the engine; the engines behind it (Bullet,
// and a call-recording fake for tests) live in the host.

#include <cmath>
#include <cstdint>
#include <vector>

using NxReal = float;
using NxU32 = uint32_t;

struct NxVec3 {
    NxReal x = 0, y = 0, z = 0;
    NxVec3() = default;
    NxVec3(NxReal ax, NxReal ay, NxReal az) : x(ax), y(ay), z(az) {}
    NxVec3 operator+(const NxVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    NxVec3 operator-(const NxVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    NxVec3 operator-() const { return {-x, -y, -z}; }
    NxVec3 operator*(NxReal s) const { return {x * s, y * s, z * s}; }
    NxVec3& operator+=(const NxVec3& o) { return *this = *this + o; }
    bool operator==(const NxVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    NxReal dot(const NxVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    NxVec3 cross(const NxVec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    NxReal magnitude() const { return std::sqrt(dot(*this)); }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

// Column vectors: M * v takes a local direction to the parent frame, so column i is local axis i.
struct NxMat33 {
    NxReal m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    NxVec3 getColumn(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
    void setColumn(int c, const NxVec3& v) { m[0][c] = v.x, m[1][c] = v.y, m[2][c] = v.z; }
    NxVec3 getRow(int r) const { return {m[r][0], m[r][1], m[r][2]}; }
    void setRow(int r, const NxVec3& v) { m[r][0] = v.x, m[r][1] = v.y, m[r][2] = v.z; }
    NxVec3 operator*(const NxVec3& v) const { return getColumn(0) * v.x + getColumn(1) * v.y + getColumn(2) * v.z; }
    NxMat33 operator*(const NxMat33& o) const
    {
        NxMat33 r;
        for (int c = 0; c < 3; ++c)
            r.setColumn(c, *this * o.getColumn(c));
        return r;
    }
    NxMat33 transposed() const
    {
        NxMat33 r;
        for (int i = 0; i < 3; ++i)
            r.setRow(i, getColumn(i));
        return r;
    }
    void rotX(NxReal angle)
    {
        const NxReal c = std::cos(angle), s = std::sin(angle);
        *this = NxMat33();
        m[1][1] = c, m[1][2] = -s, m[2][1] = s, m[2][2] = c;
    }
};

// A rigid pose: rotation M, then translation t.
struct NxMat34 {
    NxMat33 M;
    NxVec3 t;
    NxVec3 operator*(const NxVec3& v) const { return M * v + t; }
    NxMat34 operator*(const NxMat34& o) const { return {M * o.M, M * o.t + t}; }
    // The inverse of a pose whose rotation is orthonormal.
    NxMat34 inverseRT() const
    {
        const NxMat33 r = M.transposed();
        return {r, -(r * t)};
    }
    void id() { *this = NxMat34(); }
};

enum NxShapeType { NX_SHAPE_SPHERE, NX_SHAPE_CAPSULE };
// The body flag that makes an actor follow the poses it is moved to instead of the forces on it.
enum NxBodyFlag : NxU32 { NX_BF_KINEMATIC = 1u << 7 };
// The pair flag that keeps two actors from ever colliding.
enum NxContactPairFlag : NxU32 { NX_IGNORE_PAIR = 1u << 0 };
enum NxForceMode { NX_FORCE, NX_IMPULSE };
enum NxD6JointMotion { NX_D6JOINT_MOTION_LOCKED, NX_D6JOINT_MOTION_LIMITED, NX_D6JOINT_MOTION_FREE };

struct NxShapeDesc {
    virtual ~NxShapeDesc() = default;
    NxShapeType getType() const { return type; }
    virtual void setToDefault() { localPose.id(); }
    virtual bool isValid() const { return localPose.t.isFinite(); }

    NxMat34 localPose;

protected:
    explicit NxShapeDesc(NxShapeType t) : type(t) {}
    NxShapeType type;
};

struct NxSphereShapeDesc : NxShapeDesc {
    NxSphereShapeDesc() : NxShapeDesc(NX_SHAPE_SPHERE) { setToDefault(); }
    void setToDefault() override
    {
        NxShapeDesc::setToDefault();
        radius = 1.0f;
    }
    bool isValid() const override { return NxShapeDesc::isValid() && std::isfinite(radius) && radius > 0; }
    NxReal radius = 1.0f;
};

// Along the local Y axis; height is the distance between the centres of the two end caps.
struct NxCapsuleShapeDesc : NxShapeDesc {
    NxCapsuleShapeDesc() : NxShapeDesc(NX_SHAPE_CAPSULE) { setToDefault(); }
    void setToDefault() override
    {
        NxShapeDesc::setToDefault();
        radius = 1.0f;
        height = 1.0f;
    }
    bool isValid() const override
    {
        return NxShapeDesc::isValid() && std::isfinite(radius) && radius > 0 && std::isfinite(height) && height >= 0;
    }
    NxReal radius = 1.0f;
    NxReal height = 1.0f;
};

struct NxBodyDesc {
    NxBodyDesc() { setToDefault(); }
    void setToDefault()
    {
        mass = 0;
        linearVelocity = NxVec3();
        linearDamping = 0;
        angularDamping = 0.05f;
        flags = 0;
    }
    bool isValid() const { return std::isfinite(mass) && mass >= 0 && linearVelocity.isFinite(); }

    // 0: from the actor's density and its shapes' volume.
    NxReal mass = 0;
    NxVec3 linearVelocity;
    NxReal linearDamping = 0;
    NxReal angularDamping = 0.05f;
    NxU32 flags = 0;
};

// Without a body the actor is static. The shapes are the caller's; the engine copies them.
struct NxActorDesc {
    NxActorDesc() { setToDefault(); }
    void setToDefault()
    {
        shapes.clear();
        body = nullptr;
        density = 0;
        globalPose.id();
    }
    bool isValid() const
    {
        if (shapes.empty() || !globalPose.t.isFinite() || !std::isfinite(density) || density < 0)
            return false;
        for (const NxShapeDesc* shape : shapes)
            if (shape == nullptr || !shape->isValid())
                return false;
        if (body != nullptr && (!body->isValid() || (body->mass == 0 && density == 0)))
            return false;
        return true;
    }

    std::vector<NxShapeDesc*> shapes;
    const NxBodyDesc* body = nullptr;
    NxReal density = 0;
    NxMat34 globalPose;
};

class NxActor;

struct NxJointLimitSoftDesc {
    NxReal value = 0;
    NxReal restitution = 0;
    NxReal spring = 0;
    NxReal damping = 0;
};

// A joint between two actors (one may be null: the world). Anchors, axes and normals are given in
// each actor's frame; the global set-ups compute them from the actors' poses at that moment.
struct NxJointDesc {
    virtual ~NxJointDesc() = default;
    virtual void setToDefault()
    {
        for (int i = 0; i < 2; ++i) {
            actor[i] = nullptr;
            localAnchor[i] = NxVec3();
            localAxis[i] = NxVec3(0, 0, 1);
            localNormal[i] = NxVec3(1, 0, 0);
        }
    }
    virtual bool isValid() const;
    inline void setGlobalAnchor(const NxVec3& anchor);
    inline void setGlobalAxis(const NxVec3& axis);

    NxActor* actor[2] = {nullptr, nullptr};
    NxVec3 localAnchor[2];
    NxVec3 localAxis[2] = {{0, 0, 1}, {0, 0, 1}};
    NxVec3 localNormal[2] = {{1, 0, 0}, {1, 0, 0}};
};

// Six degrees of freedom, each locked, limited or free: x, y, z along the axis, normal and binormal;
// twist about the axis, swings about the normal and the binormal.
struct NxD6JointDesc : NxJointDesc {
    NxD6JointDesc() { setToDefault(); }
    void setToDefault() override
    {
        NxJointDesc::setToDefault();
        xMotion = yMotion = zMotion = NX_D6JOINT_MOTION_FREE;
        swing1Motion = swing2Motion = twistMotion = NX_D6JOINT_MOTION_FREE;
        swing1Limit = swing2Limit = NxJointLimitSoftDesc();
    }
    bool isValid() const override;

    NxD6JointMotion xMotion, yMotion, zMotion;
    NxD6JointMotion swing1Motion, swing2Motion, twistMotion;
    NxJointLimitSoftDesc swing1Limit, swing2Limit;
};

class NxCapsuleShape;
class NxSphereShape;

class NxShape {
public:
    virtual ~NxShape() = default;
    virtual NxShapeType getType() const = 0;
    virtual NxMat34 getLocalPose() const = 0;
    virtual NxCapsuleShape* isCapsule() { return nullptr; }
    virtual NxSphereShape* isSphere() { return nullptr; }
};

class NxCapsuleShape : public NxShape {
public:
    virtual NxReal getRadius() const = 0;
    virtual NxReal getHeight() const = 0;
};

class NxSphereShape : public NxShape {
public:
    virtual NxReal getRadius() const = 0;
};

class NxActor {
public:
    virtual ~NxActor() = default;
    // True for every actor with a body, kinematic ones included.
    virtual bool isDynamic() const = 0;
    virtual bool isKinematic() const = 0;
    virtual NxMat34 getGlobalPose() const = 0;
    virtual NxVec3 getGlobalPosition() const = 0;
    virtual NxVec3 getLinearVelocity() const = 0;
    // Kinematic targets, reached by the end of the next step.
    virtual void moveGlobalPose(const NxMat34& pose) = 0;
    virtual void moveGlobalPosition(const NxVec3& position) = 0;
    // Acts during the next step only.
    virtual void addForce(const NxVec3& force, NxForceMode mode = NX_FORCE, bool wakeup = true) = 0;
    virtual void setMass(NxReal mass) = 0;
    virtual NxReal getMass() const = 0;
    virtual NxU32 getNbShapes() const = 0;
    virtual NxShape* const* getShapes() const = 0;
};

class NxD6Joint;

class NxJoint {
public:
    virtual ~NxJoint() = default;
    virtual NxD6Joint* isD6Joint() { return nullptr; }
};

class NxD6Joint : public NxJoint {
public:
    NxD6Joint* isD6Joint() override { return this; }
    virtual void saveToDesc(NxD6JointDesc& desc) const = 0;
    virtual void loadFromDesc(const NxD6JointDesc& desc) = 0;
};

class NxScene {
public:
    virtual ~NxScene() = default;
    // Null when the descriptor is not valid.
    virtual NxActor* createActor(const NxActorDesc& desc) = 0;
    // Detaches and disables the actor's joints first: releasing them later does nothing more.
    virtual void releaseActor(NxActor& actor) = 0;
    virtual NxJoint* createJoint(const NxJointDesc& desc) = 0;
    virtual void releaseJoint(NxJoint& joint) = 0;
    virtual void setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) = 0;
    virtual NxU32 getActorPairFlags(NxActor& a, NxActor& b) const = 0;
    virtual NxU32 getNbActors() const = 0;
    virtual NxActor** getActors() = 0;
    // One step of the given length (the host's integrator steps the scene; clients do not).
    virtual void simulate(NxReal elapsedTime) = 0;
};

class NxPhysicsSDK {
public:
    virtual ~NxPhysicsSDK() = default;
    virtual NxU32 getNbScenes() const = 0;
    virtual NxScene* getScene(NxU32 i) = 0;
};

inline void NxJointDesc::setGlobalAnchor(const NxVec3& anchor)
{
    for (int i = 0; i < 2; ++i)
        localAnchor[i] = actor[i] != nullptr ? actor[i]->getGlobalPose().inverseRT() * anchor : anchor;
}

inline void NxJointDesc::setGlobalAxis(const NxVec3& axis)
{
    // A normal perpendicular to the axis; callers that care set their own afterwards.
    NxVec3 normal = axis.cross(NxVec3(0, 1, 0));
    if (normal.magnitude() <= 1e-6f)
        normal = axis.cross(NxVec3(0, 0, 1));
    normal = normal * (1.0f / normal.magnitude());
    for (int i = 0; i < 2; ++i) {
        const NxMat33 toLocal = actor[i] != nullptr ? actor[i]->getGlobalPose().M.transposed() : NxMat33();
        localAxis[i] = toLocal * axis;
        localNormal[i] = toLocal * normal;
    }
}

inline bool NxJointDesc::isValid() const
{
    if (actor[0] == actor[1])
        return false;
    for (int i = 0; i < 2; ++i) {
        if (!localAnchor[i].isFinite() || !localAxis[i].isFinite() || !localNormal[i].isFinite())
            return false;
        const NxReal axis = localAxis[i].magnitude(), normal = localNormal[i].magnitude();
        if (axis < 1e-6f || normal < 1e-6f || std::fabs(localAxis[i].dot(localNormal[i])) > 1e-3f * axis * normal)
            return false;
    }
    return true;
}

inline bool NxD6JointDesc::isValid() const
{
    auto limitOk = [](const NxJointLimitSoftDesc& l) {
        return std::isfinite(l.value) && l.value >= 0 && std::isfinite(l.spring) && l.spring >= 0 &&
               std::isfinite(l.damping) && l.damping >= 0 && std::isfinite(l.restitution);
    };
    return NxJointDesc::isValid() && limitOk(swing1Limit) && limitOk(swing2Limit);
}
