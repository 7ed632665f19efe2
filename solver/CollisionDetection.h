#pragma once
// Collision detection: one collision object per collidable particle and collider capsule, candidate
// pairs from the colliding group pairs and a fixed type-pair table, the pair tests run on worker
// threads, and one contact constraint per contact found, solved at the velocity level.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "solver/SolverFactory.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class SolverManager;
class PolygonMesh;
class ContactConstraint;

// One detected contact. The normal points from object 2 toward object 1; distance is negative while
// the objects interpenetrate and, for every type but the capsule pair, already less the tolerance.
// surfaceVelocity, for a particle on a collider, is the world velocity of the collider's surface at
// contactPoint2: its own motion, its turn there, and a mesh's vertex motion.
struct ContactData {
    int32_t type = 0;
    uint32_t objectId1 = 0;
    uint32_t objectId2 = 0;
    Zelk_Vector3 contactPoint1{};
    Zelk_Vector3 contactPoint2{};
    Zelk_Vector3 surfaceVelocity{};
    Zelk_Vector3 normal{};
    float distance = 0.0f;
};

struct AxisAlignedBox {
    Zelk_Vector3 min{};
    Zelk_Vector3 max{};
};

// Boxes touching on a face still overlap.
bool BoxesOverlap(const AxisAlignedBox& a, const AxisAlignedBox& b);

enum CollisionObjectType : int32_t {
    CollisionObjectType_Particle = 0,
    CollisionObjectType_Sphere = 1,
    CollisionObjectType_Plane = 2,
    CollisionObjectType_CollisionMesh = 3,
    CollisionObjectType_Capsule = 4,
    CollisionObjectType_Elaston = 5,
};

class CollisionObject {
public:
    explicit CollisionObject(uint32_t globalId) : globalId(globalId) {}
    virtual ~CollisionObject() = default;
    virtual int32_t GetType() const = 0;
    virtual bool IsParticleObject() const { return true; }
    virtual void Update(float, SolverManager&) {}

    uint32_t globalId;
};

class CollisionObjectParticle : public CollisionObject {
public:
    using CollisionObject::CollisionObject;
    int32_t GetType() const override { return CollisionObjectType_Particle; }
    void Update(float collisionTolerance, SolverManager& manager) override;

    float radius = 0.0f;
};

class CollisionObjectSphere : public CollisionObject {
public:
    using CollisionObject::CollisionObject;
    int32_t GetType() const override { return CollisionObjectType_Sphere; }
    void Update(float collisionTolerance, SolverManager& manager) override;

    float radius = 0.0f;
};

class CollisionObjectPlane : public CollisionObject {
public:
    using CollisionObject::CollisionObject;
    int32_t GetType() const override { return CollisionObjectType_Plane; }
};

class CollisionObjectCollisionMesh : public CollisionObject {
public:
    using CollisionObject::CollisionObject;
    int32_t GetType() const override { return CollisionObjectType_CollisionMesh; }
    void Update(float collisionTolerance, SolverManager& manager) override;

    std::shared_ptr<PolygonMesh> mesh;
};

class CollisionObjectColliderCapsule : public CollisionObject {
public:
    using CollisionObject::CollisionObject;
    int32_t GetType() const override { return CollisionObjectType_Capsule; }
    bool IsParticleObject() const override { return false; }
    void Update(float collisionTolerance, SolverManager& manager) override;

    std::array<uint32_t, 2> particleIds{};
    float radius = 0.0f;
    std::array<Zelk_Vector3, 2> endPoints{};
    AxisAlignedBox bounds;
};

class CollisionObjectElaston : public CollisionObject {
public:
    using CollisionObject::CollisionObject;
    int32_t GetType() const override { return CollisionObjectType_Elaston; }
    void Update(float collisionTolerance, SolverManager& manager) override;

    Zelk_Vector3 radii{};
    float boundingRadius = 0.0f;
};

struct DistanceQueryResult {
    float distance = 0.0f;
    float sqrDistance = 0.0f;
    std::array<float, 2> parameter{};
    std::array<Zelk_Vector3, 2> closest{};
};

// Closest points of the segments P0-P1 and Q0-Q1, without dividing by zero for points or parallels.
DistanceQueryResult ComputeSegmentSegmentDistance(const Zelk_Vector3& P0, const Zelk_Vector3& P1,
                                                  const Zelk_Vector3& Q0, const Zelk_Vector3& Q1);

struct EllipsoidContactResult {
    Zelk_Vector3 offset{};  // contact point on the ellipsoid, from its centre
    Zelk_Vector3 direction{};
    float distance = 0.0f;  // without the tolerance
    bool found = false;
};

// d runs from centre A to centre B.
EllipsoidContactResult ComputeEllipsoidEllipsoidContact(const Zelk_Vector3& d, const Zelk_Quaternion& qA,
                                                        const Zelk_Quaternion& qB, const Zelk_Vector3& radiiA,
                                                        const Zelk_Vector3& radiiB, float tol);
// d runs from the ellipsoid's centre to the sphere's.
EllipsoidContactResult ComputeSphereEllipsoidContact(const Zelk_Vector3& d, const Zelk_Quaternion& qE,
                                                     const Zelk_Vector3& radiiE, float sphereRadius, float tol);
// d runs from the ellipsoid's centre to a point of the plane; n is the unit plane normal.
EllipsoidContactResult ComputeEllipsoidPlaneContact(const Zelk_Quaternion& qE, const Zelk_Vector3& radiiE,
                                                    const Zelk_Vector3& d, const Zelk_Vector3& n, float tol);

class CollisionDetection;
using CollisionPairHandler = void (CollisionDetection::*)(const CollisionObject&, const CollisionObject&,
                                                          std::vector<ContactData>&) const;

// Enable bits and handlers by unordered type pair (t1 <= t2) at t1 + t2 (t2 + 1) / 2.
class CollisionPairDispatchTable {
public:
    static constexpr int kEntryCount = 21;
    static int Index(int32_t t1, int32_t t2) { return t1 <= t2 ? t1 + t2 * (t2 + 1) / 2 : t2 + t1 * (t1 + 1) / 2; }
    static void Build();
    static const CollisionPairDispatchTable& Get();

    bool IsEnabled(int index) const { return enabled[index]; }
    CollisionPairHandler Handler(int index) const { return handlers[index]; }

private:
    std::array<bool, kEntryCount> enabled{};
    std::array<CollisionPairHandler, kEntryCount> handlers{};
};

class CollisionDetectionCL;
struct CollisionObjectCapsuleStruct;

class CollisionDetection {
public:
    explicit CollisionDetection(SolverManager& manager);
    ~CollisionDetection();
    CollisionDetection(const CollisionDetection&) = delete;
    CollisionDetection& operator=(const CollisionDetection&) = delete;

    void Initialize();
    void AddParticleObject(Zelk_GlobalId id, uint32_t particleType);
    void AddConstraintObject(Zelk_GlobalId id, uint32_t constraintType);
    void RemoveObjects(Zelk_GlobalId id, bool isParticle);
    void DetectCollisions();
    void SolveContacts();
    void AddContactConstraint(const ContactData& contact);
    // Null when the contact's constraint could not be set up.
    std::unique_ptr<ContactConstraint> MakeContactConstraint(const ContactData& contact) const;
    // Objects, contacts, candidate lists and colliding group pairs.
    void Clear();
    void Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings);
    Zelk_CollisionGroup GetObjectCollisionGroup(size_t objectIndex) const;

    size_t GetObjectCount() const { return objects.size(); }
    bool HasObject(Zelk_GlobalId id, bool isParticle) const;
    const std::vector<std::unique_ptr<CollisionObject>>& GetObjects() const { return objects; }
    const std::vector<std::unique_ptr<ContactConstraint>>& GetContacts() const { return contacts; }
    const std::vector<std::pair<int32_t, int32_t>>& GetCandidatePairs() const { return candidatePairs; }
    const std::vector<std::pair<int32_t, int32_t>>& GetCapsuleCandidatePairs() const { return capsuleCandidatePairs; }
    bool IsGpuEnabled() const { return gpuEnabled; }
    // From now on capsule pairs are tested on the CPU; a device failure does this too.
    void DisableGpuPath();
    // Where capsule pairs are searched. Automatic takes the device only when it is a GPU: on a CPU
    // device the kernels run far slower than the CPU road. The environment's
    // ZELK_CAPSULE_SEARCH ("cpu", "device" or "auto") sets the road a solver starts with.
    enum class CapsuleRoad : int32_t { Automatic = 0, Cpu = 1, Device = 2 };
    // Device without a usable device, or with kernels that did not build, stays on the CPU.
    void SetCapsuleRoad(CapsuleRoad road);
    CapsuleRoad GetCapsuleRoad() const { return capsuleRoad; }
    CollisionDetectionCL* GetCollisionDetectionCL() const { return collisionDetectionCL.get(); }
    float GetCollisionTolerance() const { return collisionTolerance; }
    // The tolerance the pair tests read; DetectCollisions sets it from the solver parameters.
    void SetCollisionTolerance(float tolerance) { collisionTolerance = tolerance; }

    // The pair tests: object 1 has the lower collision object type; each appends at most one contact.
    void DetectParticleParticle(const CollisionObject& a, const CollisionObject& b,
                                std::vector<ContactData>& out) const;
    void DetectParticleSphere(const CollisionObject& a, const CollisionObject& b, std::vector<ContactData>& out) const;
    void DetectParticlePlane(const CollisionObject& a, const CollisionObject& b, std::vector<ContactData>& out) const;
    void DetectParticleCollisionMesh(const CollisionObject& a, const CollisionObject& b,
                                     std::vector<ContactData>& out) const;
    void DetectCapsuleCapsule(const CollisionObject& a, const CollisionObject& b, std::vector<ContactData>& out) const;
    void DetectSphereElaston(const CollisionObject& a, const CollisionObject& b, std::vector<ContactData>& out) const;
    void DetectPlaneElaston(const CollisionObject& a, const CollisionObject& b, std::vector<ContactData>& out) const;
    void DetectCollisionMeshElaston(const CollisionObject& a, const CollisionObject& b,
                                    std::vector<ContactData>& out) const;
    void DetectElastonElaston(const CollisionObject& a, const CollisionObject& b, std::vector<ContactData>& out) const;

    bool candidatePairsValid = false;
    CollidingGroupPairSet collidingGroupPairs;
    // Lists each step only the candidates whose reach boxes overlap, in the full listing's order:
    // the same contacts in the same order, without testing every pair of a group.
    bool useBroadPhase = true;
    // Passes run so far; the step's order is checked against them.
    uint64_t detectPassCount = 0;
    uint64_t contactPassCount = 0;

private:
    void RebuildCandidatePairs();
    void AddGroupPairCandidates(Zelk_CollisionGroup a, Zelk_CollisionGroup b);
    void AddCandidate(int32_t first, int32_t second);
    enum class CandidateKind { None, Pair, CapsulePair };
    // Whether the pair is listed, and in which list.
    CandidateKind KindOfCandidate(int32_t first, int32_t second) const;
    AxisAlignedBox BroadPhaseBox(const CollisionObject& object) const;
    void ListOverlappingCandidates();
    void TestCandidatePairs();
    void DetectCapsuleContactsOnCpu();
    // False when the device could not take this step's search; nothing has been added then.
    bool DetectCapsuleContactsOnDevice(std::vector<ContactData>& out);
    // The device's pairs of capsule indices in the CPU road's candidate order, each as (object 1,
    // object 2), those of groups that do not collide dropped; they become the capsule candidates.
    std::vector<int32_t> OrderDevicePairsAsOnTheCpu(const std::vector<uint32_t>& pairs,
                                                    const std::vector<int32_t>& objectOf,
                                                    const std::vector<Zelk_CollisionGroup>& groupOf);
    // The CPU road for this step, capsule pairs listed first: while the GPU path stays on (the device
    // could not hold the search) or after it was turned off.
    void DetectCapsuleContactsOnCpuThisStep();
    void DestroyContacts();

    std::vector<std::unique_ptr<CollisionObject>> objects;
    std::map<Zelk_CollisionGroup, std::vector<int32_t>> groupIndex;
    std::vector<std::unique_ptr<ContactConstraint>> contacts;
    SolverManager& manager;
    std::vector<std::pair<int32_t, int32_t>> candidatePairs;
    bool gpuEnabled = false;
    CapsuleRoad capsuleRoad = CapsuleRoad::Automatic;
    bool kernelsBuilt = false;
    std::unique_ptr<CollisionDetectionCL> collisionDetectionCL;
    std::vector<std::pair<int32_t, int32_t>> capsuleCandidatePairs;
    std::vector<std::pair<int32_t, int32_t>> capsuleOverlapPairs;
    float collisionTolerance = 0.01f;
    float contactStiffnessParticleRigidBody = 100.0f;
    float contactStiffnessRigidBody = 1.0f;
};

}  // namespace Tavrin::Zelk
