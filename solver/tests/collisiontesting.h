/*
 * Builds small collision scenes in the order a contact needs. A scene installs its engine maker
 * and parameters, objects go in through the Add and AddCapsule calls, which return ids, and a test
 * then sets velocities by id before it runs detection and reads the contacts. Everything passes
 * through the one manager the scene holds. Descriptions and their flag masks are made here, so a
 * test states only what differs.
 */
#pragma once
// Scenes for the collision and contact tests: a manager whose engines are test engines (or the PBD
// engine for particles), objects placed by type, position and radius, and the contacts of a step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "solver/CollisionDetection.h"
#include "solver/ContactConstraints.h"
#include "solver/PbdSolver.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk::Testing {

// Passed to Create beside a description. It names velocity, friction and restitution too, so a
// test that sets them after Placed needs no other mask.
constexpr uint32_t kPlaced = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position |
                             ParticleInformation_Velocity | ParticleInformation_CollisionGroup |
                             ParticleInformation_Radius | ParticleInformation_Rotation |
                             ParticleInformation_FrictionCoefficient | ParticleInformation_RestitutionCoefficient |
                             ParticleInformation_AngularVelocity | ParticleInformation_InertiaMoment |
                             ParticleInformation_PolygonMesh;
constexpr uint32_t kCapsuleFlags = ConstraintInformation_Type | ConstraintInformation_ParticleIds |
                                   ConstraintInformation_Radius | ConstraintInformation_CollisionGroup |
                                   ConstraintInformation_FrictionCoefficient |
                                   ConstraintInformation_RestitutionCoefficient;
// Works only as long as no scene adds a colliding pair with this group.
constexpr uint32_t kNoCollisionGroup = 99;

inline Zelk_ParticleDescription Placed(int32_t type, Zelk_Vector3 x, float radius = 1.0f, uint32_t group = 1,
                                       float mass = 1.0f)
{
    // Value-initialised, so velocity, friction, restitution and the mesh pointer are zero until
    // the caller sets them.
    Zelk_ParticleDescription d{};
    d.type = static_cast<Zelk_ParticleType>(type);
    d.x = x;
    d.radius = {{radius, radius, radius}};
    d.collisionGroup = group;
    d.mass = mass;
    d.rotation = {0, 0, 0, 1};
    d.inertiaMoment = {{1, 1, 1}};
    return d;
}

// The unit square [0, 1] x [0, 1] of the plane y = 0, facing +y, as two triangles; owned by the
// client until Zelk_DeleteMesh, as the library's meshes are.
inline Zelk_PolygonMesh* MakeSquareMesh(float y = 0.0f)
{
    PolygonMesh* mesh = PolygonMesh::Create();
    const Zelk_Vector3 vertices[] = {{{0, y, 0}}, {{1, y, 0}}, {{1, y, 1}}, {{0, y, 1}}};
    mesh->SetVertices(vertices, 4);
    // The winding gives the facing: (v2 - v0) x (v1 - v0) = (1, 0, 1) x (1, 0, 0) = (0, 1, 0).
    const int32_t triangles[] = {0, 2, 1, 0, 3, 2};
    mesh->SetTriangles(2, triangles);
    return mesh->Handle();
}

struct CollisionScene {
    // With realParticles the PBD engine holds engine 0; colliders and capsules stay on test engines.
    explicit CollisionScene(bool realParticles = false)
    {
        // The maker keeps the scene's address and hands out the manager's, so a scene must stay
        // where it was built. It is installed before any object is added.
        manager.GetFactory().SetEngineMaker([this, realParticles](uint32_t engineId) -> std::shared_ptr<ISolverEngine> {
            if (engineId == 0 && realParticles)
                return std::make_shared<PBDSolver>();
            return std::make_shared<TestEngine>(engineId, nullptr, &manager);
        });
        Zelk_SolverParams parameters = GetDefaultSolverParams();
        // With no tolerance a contact needs shapes that reach each other; a test that wants one
        // across a gap calls SetTolerance.
        parameters.collisionTolerance = 0.0f;
        manager.SetParameters(&parameters);
    }

    void SetTolerance(float tolerance)
    {
        // Reads the whole set first, because SetParameters takes all values at once and the others
        // must be kept.
        Zelk_SolverParams parameters;
        manager.GetParameters(parameters);
        parameters.collisionTolerance = tolerance;
        manager.SetParameters(&parameters);
    }

    Zelk_GlobalId Add(const Zelk_ParticleDescription& description)
    {
        Zelk_GlobalId id = 0;
        manager.Create(&description, 1, kPlaced, &id);
        return id;
    }

    Zelk_GlobalId Add(int32_t type, Zelk_Vector3 x, float radius = 1.0f, uint32_t group = 1, float mass = 1.0f)
    {
        return Add(Placed(type, x, radius, group, mass));
    }

    // A capsule between two new particles that collide with nothing themselves.
    Zelk_GlobalId AddCapsule(Zelk_Vector3 a, Zelk_Vector3 b, float radius, uint32_t group = 1, float mass = 1.0f)
    {
        const Zelk_GlobalId pa = Add(ParticleType_PBD_Particle, a, 0.0f, kNoCollisionGroup, mass);
        const Zelk_GlobalId pb = Add(ParticleType_PBD_Particle, b, 0.0f, kNoCollisionGroup, mass);
        return AddCapsuleOver(pa, pb, radius, group);
    }

    Zelk_GlobalId AddCapsuleOver(Zelk_GlobalId pa, Zelk_GlobalId pb, float radius, uint32_t group = 1)
    {
        Zelk_ConstraintDescription d{};
        d.type = ConstraintType_ColliderCapsule;
        d.particleIds = {pa, pb, 0, 0};
        d.radius = radius;
        d.collisionGroup = group;
        Zelk_GlobalId id = 0;
        manager.Create(&d, 1, kCapsuleFlags, &id);
        return id;
    }

    CollisionDetection& Detection() { return manager.GetCollisionDetection(); }

    // The flag tells particles from capsules, which are constraints and are looked up by the same
    // kind of id. Throws when nothing matches, so a wrong id stops the test at once.
    const CollisionObject& ObjectOf(Zelk_GlobalId id, bool isParticle = true)
    {
        for (const auto& object : Detection().GetObjects())
            if (object->globalId == id && object->IsParticleObject() == isParticle)
                return *object;
        throw std::logic_error("no such collision object");
    }

    Zelk_Vector3 Velocity(Zelk_GlobalId id)
    {
        Zelk_Vector3 v;
        manager.GetParticleVelocity(v, id);
        return v;
    }

    void SetVelocity(Zelk_GlobalId id, Zelk_Vector3 v) { manager.SetParticleVelocity(id, v); }

    SolverManager manager;
};

// What a step's contact constraints say of their contacts, for comparing runs.
struct ContactSummary {
    int32_t type;
    uint32_t id1, id2;
    PBD::Kernels::Vector3 point1, point2, normal;
    bool operator==(const ContactSummary&) const = default;
};

// Keeps the order of the contact list, so comparing two results with == demands the same contacts
// in the same order, with exactly equal floats.
inline std::vector<ContactSummary> Summaries(const CollisionDetection& detection)
{
    std::vector<ContactSummary> out;
    for (const auto& c : detection.GetContacts())
        out.push_back({c->GetType(), c->objectId1, c->objectId2, c->info.contactPoint1, c->info.contactPoint2,
                       c->info.normal});
    return out;
}

inline float Norm(const Zelk_Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace Tavrin::Zelk::Testing
