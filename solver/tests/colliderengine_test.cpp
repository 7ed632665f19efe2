// The collider engine: slots and defaults, velocities from pose changes, movable colliders, the
// fields a collider keeps, capsules and the checks on their ends, drawing, and collision meshes
// living on while colliders use them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "solver/ColliderSolver.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/zelkclient.h"

namespace Tavrin::Zelk::Testing {
namespace {

// Tests the collider engine on two levels: directly and through a SolverManager in the
// ColliderEngine fixture, then through the client library in ColliderClient. A collider's global
// id is its slot number with this bit set, so slot 2 is 0x40000002, while the engine's own calls
// take and return the bare slot. PBD particles are numbered from 0 without the bit and serve as
// capsule ends. Particles and capsules come from the two description builders below, and refusals
// are checked by return value or exception as well as by the log.
constexpr uint32_t kColliderEngine = 0x40000000u;

// Friction, restitution and radius differ from the engine's defaults, so a test can tell a copied
// field from a defaulted one. The 7s in the radius are there to be dropped: a sphere reads back as
// (0.5, 0, 0). A mass of 0 makes the collider immovable.
Zelk_ParticleDescription Collider(int32_t type, Zelk_Vector3 position = {}, float mass = 0.0f)
{
    Zelk_ParticleDescription d{};
    d.type = static_cast<Zelk_ParticleType>(type);
    d.x = position;
    d.mass = mass;
    d.radius = {{0.5f, 7.0f, 7.0f}};
    d.frictionCoefficient = 0.25f;
    d.restitutionCoefficient = 0.75f;
    d.rotation = {0, 0, 0, 1};
    d.collisionGroup = 3;
    return d;
}

// A capsule uses just the first two ids as its ends. The surplus 77 and 78 name no live particles
// and must not stop a creation.
Zelk_ConstraintDescription Capsule(Zelk_GlobalId a, Zelk_GlobalId b, float radius = 0.5f)
{
    Zelk_ConstraintDescription d{};
    d.type = ConstraintType_ColliderCapsule;
    d.particleIds = {a, b, 77, 78};
    d.radius = radius;
    d.collisionGroup = 4;
    d.frictionCoefficient = 0.5f;
    d.restitutionCoefficient = 0.25f;
    return d;
}

// Returns the text of the runtime_error the call throws, or an empty string if it returns
// normally. An exception of another type passes through and fails the test.
std::string RefusalOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Gives each test a fresh manager, so slots and ids start at zero again. Solver index 1 is the
// collider engine, which is what makes the static_cast valid.
class ColliderEngine : public ::testing::Test {
protected:
    ColliderSolver& Engine() { return static_cast<ColliderSolver&>(*manager.GetFactory().GetSolver(1)); }
    // Goes through the manager and so returns a global id, unlike Engine().Create, which returns a
    // slot. The flags say which fields of the description count.
    Zelk_GlobalId Make(const Zelk_ParticleDescription& d, uint32_t flags = ParticleInformation_All)
    {
        Zelk_GlobalId id = 0;
        manager.Create(&d, 1, flags, &id);
        return id;
    }
    Zelk_ParticleDescription Read(Zelk_GlobalId id)
    {
        Zelk_ParticleDescription d{};
        EXPECT_TRUE(manager.GetParticleDescription(id, d, ParticleInformation_All));
        return d;
    }

    // Declared before the manager, so it is constructed first and destroyed last and outlives
    // whatever the manager logs in its destructor.
    LogCapture log;
    SolverManager manager;
};

TEST_F(ColliderEngine, FreedSlotsAreReusedLowestFirstAndMissingFieldsTakeTheirDefaults)
{
    std::vector<Zelk_ParticleDescription> three(3, Collider(ParticleType_CollisionSphere));
    Zelk_GlobalId ids[3];
    manager.Create(three.data(), 3, ParticleInformation_All, ids);
    EXPECT_EQ(ids[2], kColliderEngine | 2u);
    // Slots 0 to 2 are taken. Freeing 1 leaves a hole that the next creation fills, and the one
    // after it has to append slot 3, so the list ends with 4 slots.
    Engine().RemoveParticle(1);
    EXPECT_EQ(Engine().Create(Collider(ParticleType_CollisionPlane), ParticleInformation_All), 1u);
    EXPECT_EQ(Engine().Create(Collider(ParticleType_CollisionPlane), ParticleInformation_All), 3u);
    EXPECT_EQ(Engine().GetParticles().size(), 4u);

    // With the type flag alone, the 0.5 radius, 0.25 friction and 0.75 restitution in the
    // description must be ignored in favour of the defaults.
    const uint32_t bare = Engine().Create(Collider(ParticleType_CollisionSphere), ParticleInformation_Type);
    const ColliderSolver::Particle& p = Engine().GetParticles()[bare];
    EXPECT_EQ(p.radius, 1.0f);
    EXPECT_EQ(p.restitutionCoefficient, 1.0f);
    EXPECT_EQ(p.frictionCoefficient, 0.0f);
    EXPECT_EQ(p.inverseMass, 0.0f);
    EXPECT_EQ(p.rotation, (Zelk_Quaternion{0, 0, 0, 1}));

    // Slot 0 of the collider engine is live, so it can stand for both ends. The stored third id
    // must be 0 and not the 77 of the description.
    const Zelk_GlobalId end = kColliderEngine;
    const uint32_t capsule = Engine().Create(Capsule(end, end), ConstraintInformation_Type | ConstraintInformation_ParticleIds);
    const ColliderSolver::Constraint& c = Engine().GetConstraints()[capsule];
    EXPECT_EQ(c.radius, 0.0f);
    EXPECT_EQ(c.restitutionCoefficient, 1.0f);
    EXPECT_EQ(c.particleIds, (std::array<Zelk_GlobalId, 3>{end, end, 0}));

    // Slot 2 was created with all flags, so it shows the opposite case: given values are kept,
    // apart from the radius components a sphere has no use for.
    Zelk_ParticleDescription read = Read(kColliderEngine | 2u);
    EXPECT_EQ(read.radius, (Zelk_Vector3{{0.5f, 0, 0}}));
    EXPECT_EQ(read.mass, 0.0f);
    EXPECT_EQ(read.type, ParticleType_CollisionSphere);
    EXPECT_EQ(read.polygonMesh, nullptr);
    EXPECT_EQ(read.inertiaMoment, Zelk_Vector3{});
}

TEST_F(ColliderEngine, CreationRefusalsCarryTheirTexts)
{
    // The logged and the raised text are held apart because they differ for an unknown constraint
    // type.
    struct Case {
        std::function<void()> call;
        int32_t level;
        std::string logged, raised;
    };
    const std::vector<Case> cases = {
        {[&] { Engine().Create(Collider(ParticleType_PBD_Particle), ParticleInformation_All); }, Log::Error,
         "Requested creation of unknown particle type", "Requested creation of unknown particle type"},
        {[&] { Engine().Create(Collider(ParticleType_CollisionMesh), ParticleInformation_All); }, Log::Warning,
         "Requested creation of collision mesh particle with null mesh handle",
         "Requested creation of collision mesh particle with null mesh handle"},
        {[&] { Engine().Create(Capsule(0, 0), ConstraintInformation_Type); }, Log::Error,
         "Requested creation of constraint without particle ids",
         "Requested creation of constraint without particle ids"},
        {[&] {
             Zelk_ConstraintDescription d = Capsule(0, 0);
             d.type = ConstraintType_PBD_Distance;
             Engine().Create(d, ConstraintInformation_All);
         },
         Log::Error, "Requested creation of constraint with unknown constraint type",
         "Requested creation of unknown constraint."},
    };
    // Fetching the engine before the loop keeps anything its first use might log out of the cases'
    // records, as each case clears the log first.
    Engine();
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(RefusalOf(c.call), c.raised);
        // Comparing the whole list also shows that a refusal logs exactly one record.
        EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{{c.level, c.logged}}));
    }
    EXPECT_EQ(Engine().GetParticles().size(), 0u) << "a refused collider takes no slot";

    // Reading or writing an unused slot is milder than a refused creation: the call returns false
    // and logs a warning, and nothing is thrown. The list at the end checks the order of the four
    // warnings too.
    log.Clear();
    Zelk_ParticleDescription d{};
    Zelk_ConstraintDescription cd{};
    EXPECT_FALSE(Engine().GetDescription(5u, d, ParticleInformation_All));
    EXPECT_FALSE(Engine().SetDescription(5u, d, ParticleInformation_All, false));
    EXPECT_FALSE(Engine().GetDescription(6u, cd, ConstraintInformation_All));
    EXPECT_FALSE(Engine().SetDescription(6u, cd, ConstraintInformation_All));
    EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{
                                 {Log::Warning, "Invalid particle id passed to GetDescription: id 5"},
                                 {Log::Warning, "Invalid particle id passed to SetDescription: id 5"},
                                 {Log::Warning, "Invalid constraint id passed to GetDescription: id 6"},
                                 {Log::Warning, "Invalid constraint id passed to SetDescription: id 6"}}));
}

TEST_F(ColliderEngine, PoseChangesGiveVelocitiesUnlessThePreviousStateIsReset)
{
    const Zelk_GlobalId id = Make(Collider(ParticleType_CollisionSphere));
    Zelk_ParticleDescription pose{};
    // Quaternions hold the half angle, so a turn of 0.1 rad needs the sine and cosine of 0.05.
    const float c = std::cos(0.05f), s = std::sin(0.05f);
    for (const bool reset : {false, true}) {
        // A full step first makes the current pose the starting point, so the pose set next is the
        // only change the following StepPositions can see.
        manager.Step(0.1f);
        pose.x = {{reset ? 2.0f : 1.0f, 0, 0}};
        // Half of 0.1 rad about z: an angular speed of 1 rad/s over the step.
        pose.rotation = reset ? Zelk_Quaternion{0, 0, 0, 1} : Zelk_Quaternion{0, 0, s, c};
        // The last argument decides the outcome. Without a reset the old pose stays as the
        // previous state and the jump becomes velocity; with it the previous state follows the new
        // pose, so the move from x = 1 to x = 2 gives none.
        manager.SetParticleDescription(id, pose, ParticleInformation_Position | ParticleInformation_Rotation, reset);
        Engine().StepPositions(0.1f);
        const ColliderSolver::Particle& p = Engine().GetParticles()[0];
        if (reset) {
            EXPECT_EQ(p.velocity, Zelk_Vector3{});
            EXPECT_EQ(p.angularVelocity, Zelk_Vector3{});
        } else {
            // One unit in 0.1 s is a speed of 10.
            EXPECT_NEAR(p.velocity[0], 10.0f, 1e-4f);
            // The engine takes twice the vector part of the quaternion change over the time step,
            // which is 20 × sin(0.05) ≈ 0.9996 here, slightly under the true 1 rad/s.
            EXPECT_NEAR(p.angularVelocity[2], 2.0f / 0.1f * s, 1e-4f);
            EXPECT_EQ(p.position, (Zelk_Vector3{{1, 0, 0}})) << "an immovable collider stays where it was put";
        }
        Engine().PrepareVelocitySolve(0.1f);
    }
}

TEST_F(ColliderEngine, MovableCollidersMoveOnAndKeepUnitRotations)
{
    Zelk_ParticleDescription d = Collider(ParticleType_CollisionSphere, {}, 2.0f);
    d.v = {{1, 0, 0}};
    // Deliberately of length 2. The movable collider must come out with a unit rotation, while the
    // fixed one below must keep it as given.
    d.rotation = {0, 0, 0, 2};
    d.angularVelocity = {{0, 0, 1}};
    const Zelk_GlobalId movable = Make(d);
    // The same velocity and spin with no mass: they must not move or turn the collider.
    d.mass = 0.0f;
    const Zelk_GlobalId fixed = Make(d);
    for (int step = 1; step <= 3; ++step) {
        manager.Step(0.25f);
        const Zelk_ParticleDescription m = Read(movable);
        // Speed 1 over steps of 0.25 gives 0.25, 0.5 and 0.75.
        EXPECT_NEAR(m.x[0], 0.25f * step, 1e-6f);
        EXPECT_NEAR(m.v[0], 1.0f, 1e-5f);
        const Zelk_Quaternion& q = m.rotation;
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
        EXPECT_GT(q.z, 0.0f) << "turning about +z";
        EXPECT_EQ(Read(fixed).rotation, (Zelk_Quaternion{0, 0, 0, 2})) << "kept as set";
        EXPECT_EQ(Read(fixed).x, Zelk_Vector3{});
    }
}

TEST_F(ColliderEngine, RefusedTimeStepsKeepCollidersAndMeshes)
{
    PolygonMesh* mesh = PolygonMesh::Create();
    const std::vector<Zelk_Vector3> v = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
    mesh->SetVertices(v.data(), 3);
    Zelk_ParticleDescription d = Collider(ParticleType_CollisionMesh, {}, 1.0f);
    d.polygonMesh = mesh->Handle();
    d.v = {{1, 2, 3}};
    const Zelk_GlobalId id = Make(d);
    std::vector<Zelk_Vector3> moved = v;
    // Moves vertex 0 by 5 on each axis after the collider was made. The motion waits to be turned
    // into a velocity by the next accepted step.
    moved[0] = {{5, 5, 5}};
    mesh->SetVertices(moved.data(), 3);
    const Zelk_ParticleDescription before = Read(id);
    // Zero, negative, NaN and infinite steps are each tried on three entry points, as the engine
    // can be stepped without the manager's own check.
    for (const float dt : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
        Engine().StepPositions(dt);
        Engine().Step(dt);
        manager.Step(dt);
        const Zelk_ParticleDescription after = Read(id);
        // A byte comparison covers all fields at once and would also count a NaN that appeared in
        // one as a change.
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << dt;
        EXPECT_EQ(mesh->GetVertexVelocities()[0], Zelk_Vector3{}) << dt;
    }
    Engine().StepPositions(0.5f);
    // The refused steps must not have used up the vertex motion: 5 units over 0.5 s is 10. Had one
    // of them taken the new vertices as the previous ones, this would be 0.
    EXPECT_EQ(mesh->GetVertexVelocities()[0], (Zelk_Vector3{{10, 10, 10}}));
    PolygonMesh::Delete(mesh->Handle());
}

TEST_F(ColliderEngine, TypeAndMeshFlagsChangeNothing)
{
    PolygonMesh* mesh = PolygonMesh::Create();
    Zelk_ParticleDescription d = Collider(ParticleType_CollisionSphere);
    const Zelk_GlobalId sphere = Make(d);
    // All flags are passed below, so the type and the mesh are offered along with the radius. A
    // collider keeps the type and mesh it was created with, and the call still writes the rest.
    d.type = ParticleType_CollisionMesh;
    d.polygonMesh = mesh->Handle();
    d.radius = {{3, 0, 0}};
    manager.SetParticleDescription(sphere, d, ParticleInformation_All, false);
    const Zelk_ParticleDescription read = Read(sphere);
    EXPECT_EQ(read.type, ParticleType_CollisionSphere);
    EXPECT_EQ(read.polygonMesh, nullptr);
    EXPECT_EQ(read.radius[0], 3.0f) << "the other fields are written";
    PolygonMesh::Delete(mesh->Handle());
}

TEST_F(ColliderEngine, CapsuleEndsAreRepointedOnlyAtLiveParticles)
{
    // The zeroed type makes these PBD particles, which take the ids 0, 1 and 2. The third stays
    // free as a new end for the capsule.
    std::vector<Zelk_ParticleDescription> ends(3);
    for (size_t i = 0; i < ends.size(); ++i) {
        ends[i].mass = 1.0f;
        ends[i].x = {{float(i), 0, 0}};
    }
    Zelk_GlobalId endIds[3];
    manager.Create(ends.data(), 3, ParticleInformation_Mass | ParticleInformation_Position, endIds);
    const Zelk_GlobalId sphere = Make(Collider(ParticleType_CollisionSphere));
    Zelk_ConstraintDescription capsule = Capsule(endIds[0], endIds[1]);
    Zelk_GlobalId capsuleId = 0;
    Zelk_ConstraintSet* set = manager.Create(&capsule, 1, ConstraintInformation_All, &capsuleId);
    EXPECT_EQ(capsuleId, kColliderEngine);

    struct Case {
        const char* name;
        std::array<Zelk_GlobalId, 4> ids;
        int32_t type;
        bool accepted;
    };
    // The first case carries 9 in its last two ids, where no particle lives, and is still
    // accepted: just the two ends are checked. The refused cases put the bad id in either end, so
    // checking one of them would not be enough.
    const Case cases[] = {
        {"a free PBD particle", {endIds[2], endIds[1], 9, 9}, ConstraintType_ColliderCapsule, true},
        {"a collider particle", {sphere, endIds[1], 0, 0}, ConstraintType_ColliderCapsule, true},
        {"an unused PBD slot", {endIds[0], 57, 0, 0}, ConstraintType_ColliderCapsule, false},
        {"an unused collider slot", {kColliderEngine | 9u, endIds[1], 0, 0}, ConstraintType_ColliderCapsule, false},
        {"an engine that does not exist", {0x80000000u, endIds[1], 0, 0}, ConstraintType_ColliderCapsule, false},
        {"a type that is not a capsule", {endIds[0], endIds[1], 0, 0}, ConstraintType_PBD_Distance, false},
    };
    for (const Case& c : cases) {
        Zelk_ConstraintDescription before{};
        manager.GetConstraintDescription(capsuleId, before, ConstraintInformation_All);
        log.Clear();
        Zelk_ConstraintDescription next = before;
        next.particleIds = c.ids;
        next.type = static_cast<Zelk_ConstraintType>(c.type);
        // Changed in every case, so a refusal that came after some fields had been written would
        // show up in the byte comparison below.
        next.radius = 2.0f;
        // The engine takes slot 0 here, while the manager's reads around it use the global id of
        // the same capsule.
        EXPECT_EQ(Engine().SetDescription(0u, next, ConstraintInformation_All), c.accepted) << c.name;
        Zelk_ConstraintDescription after{};
        manager.GetConstraintDescription(capsuleId, after, ConstraintInformation_All);
        if (c.accepted) {
            EXPECT_EQ(after.particleIds[0], c.ids[0]) << c.name;
            EXPECT_EQ(after.radius, 2.0f) << c.name;
            EXPECT_TRUE(log.Records().empty()) << c.name;
        } else {
            EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << c.name << ": nothing written";
            ASSERT_EQ(log.Records().size(), 1u) << c.name;
            EXPECT_EQ(log.Records()[0].first, Log::Warning) << c.name;
        }
        // Put the ends back for the next case.
        Engine().SetDescription(0u, before, ConstraintInformation_All);
    }

    // The manager's update road reaches the same check.
    manager.UpdateConstraints(
        set, [](Zelk_ConstraintDescription& d) { d.particleIds[1] = 12345; }, ConstraintInformation_ParticleIds);
    // UpdateConstraints gives no verdict here, so the refusal is seen by reading the end back:
    // 12345 must not have replaced it.
    Zelk_ConstraintDescription after{};
    manager.GetConstraintDescription(capsuleId, after, ConstraintInformation_All);
    EXPECT_EQ(after.particleIds[1], endIds[1]);
    // Creating a capsule with a dead end throws, whereas repointing an existing one to such an end
    // returns false and leaves it as it was.
    EXPECT_EQ(RefusalOf([&] {
                  Zelk_ConstraintDescription bad = Capsule(endIds[0], 99);
                  manager.Create(&bad, 1, ConstraintInformation_All, nullptr);
              }),
              "Attempted creation of constraint with invalid particle id.");
}

// Records colours and lines in a single list, so a test can check which colour was set before
// which line. The points are copied, since the pointer need not stay valid after the call.
class ColliderDrawing : public IVisualizer {
public:
    void SetColor(const Zelk_Vector3& color) override { calls.push_back({color, {}, false}); }
    void DrawPolyline(const Zelk_Vector3* points, uint32_t count, bool closed) override
    {
        calls.push_back({{}, std::vector<Zelk_Vector3>(points, points + count), closed});
    }
    struct Call {
        Zelk_Vector3 color;
        std::vector<Zelk_Vector3> points;  // empty for a colour
        bool closed;
    };
    std::vector<Call> calls;
};

void ExpectNear(const Zelk_Vector3& a, const Zelk_Vector3& b, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-5f) << what << " [" << i << "]";
}

TEST_F(ColliderEngine, DrawsAxesVelocitiesMeshEdgesAndCapsuleOutlines)
{
    PolygonMesh* mesh = PolygonMesh::Create();
    const std::vector<Zelk_Vector3> v = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
    mesh->SetVertices(v.data(), 3);
    const uint32_t face[] = {0, 1, 2};
    mesh->SetTriangles(1, face);
    Zelk_ParticleDescription d = Collider(ParticleType_CollisionMesh, {{10, 0, 0}});
    d.polygonMesh = mesh->Handle();
    d.radius = {{2, 0, 0}};
    // A quarter turn about z: x goes to y.
    d.rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    Make(d);
    std::vector<Zelk_Vector3> moved = v;
    // Vertex 1 moves by (0, 0, 1) after the collider exists, and the half-second step below turns
    // that into a velocity. The other two vertices stay at rest.
    moved[1] = {{1, 0, 1}};
    mesh->SetVertices(moved.data(), 3);
    Engine().StepPositions(0.5f);

    Zelk_ParticleDescription a{}, b{};
    a.mass = b.mass = 1.0f;
    b.x = {{0, 0, 4}};
    Zelk_GlobalId ends[2];
    // Without the position flag this end takes the default position, and the expected outline
    // places it at the origin.
    manager.Create(&a, 1, ParticleInformation_Mass, &ends[0]);
    manager.Create(&b, 1, ParticleInformation_Mass | ParticleInformation_Position, &ends[1]);
    Zelk_ConstraintDescription capsule = Capsule(ends[0], ends[1], 0.5f);
    manager.Create(&capsule, 1, ConstraintInformation_All, nullptr);

    Zelk_VisualizerSettings settings = GetDefaultVisualizerSettings();
    settings.particleSize = 0.5f;
    settings.velocityScale = 2.0f;
    settings.mode = static_cast<Zelk_VisualizerMode>(
        VisualizerMode_ShowColliderParticles | VisualizerMode_ShowColliderMeshes | VisualizerMode_ShowVelocity |
        VisualizerMode_ShowMeshVertexVelocity | VisualizerMode_ShowColliderConstraints);
    ColliderDrawing drawing;
    Engine().Visualize(drawing, settings, manager);
    const auto& calls = drawing.calls;
    // Axes (3), velocity colour and line, mesh colour and 3 edges, velocity colour and 3 vertex
    // velocities, capsule colour and outline.
    ASSERT_EQ(calls.size(), 1u + 3u + 2u + 4u + 4u + 2u);
    // The call indices are: 0 colour, 1 to 3 axes, 4 and 5 velocity, 6 mesh colour, 7 to 9 edges,
    // 10 colour, 11 to 13 vertex velocities, 14 colour, 15 outline. A change in drawing order
    // shifts all the checks below.
    EXPECT_EQ(calls[0].color, settings.particleColor);
    const Zelk_Vector3 p{{10, 0, 0}};
    // The three axes have different lengths, 0.5, 1 and 1.5, so swapped axes would be noticed. The
    // quarter turn sends local x to y and local y to −x, hence (10, 0.5, 0) and (9, 0, 0).
    ExpectNear(calls[1].points[1], {{10, 0.5f, 0}}, "x axis, s/2 = 0.5, turned onto y");
    ExpectNear(calls[2].points[1], {{9, 0, 0}}, "y axis, s = 1");
    ExpectNear(calls[3].points[1], {{10, 0, 1.5f}}, "z axis, 3s/2");
    EXPECT_EQ(calls[1].points[0], p);
    EXPECT_EQ(calls[4].color, settings.particleColorVelocity);
    EXPECT_EQ(calls[6].color, settings.particleColorMesh);
    ExpectNear(calls[7].points[0], {{10, 0, 0}}, "edge 0-1 from vertex 0");
    // The moved vertex (1, 0, 1) turns to (0, 1, 1) and is then shifted by 10 in x. The collider's
    // radius of 2 does not scale the mesh.
    ExpectNear(calls[7].points[1], {{10, 1, 1}}, "vertex 1 turned and moved");
    EXPECT_EQ(calls[10].color, settings.particleColorVelocity);
    // Vertex 1 moved by (0, 0, 1) over 0.5: velocity (0, 0, 2), drawn ×2 from the placed vertex.
    ExpectNear(calls[12].points[1], {{10, 1, 5}}, "vertex velocity");
    EXPECT_EQ(calls[14].color, settings.constraintColorCollider);
    const std::vector<Zelk_Vector3>& outline = calls[15].points;
    ASSERT_EQ(outline.size(), 4u);
    EXPECT_TRUE(calls[15].closed);
    // Axis (0, 0, 4) × (0, 1, 0) = (−4, 0, 0), scaled to the radius.
    ExpectNear(outline[0], {{-0.5f, 0, 0}}, "a + n");
    ExpectNear(outline[1], {{-0.5f, 0, 4}}, "b + n");
    ExpectNear(outline[2], {{0.5f, 0, 4}}, "b - n");
    ExpectNear(outline[3], {{0.5f, 0, 0}}, "a - n");

    // An axis along y still gets a finite outline of the capsule's width.
    Zelk_ParticleDescription up{};
    // This puts the capsule's axis along (0, 4, 0), where the cross product with (0, 1, 0) used
    // above is zero and cannot be scaled to the radius. Another sideways direction has to be
    // found.
    up.x = {{0, 4, 0}};
    manager.SetParticleDescription(ends[1], up, ParticleInformation_Position, true);
    drawing.calls.clear();
    settings.mode = VisualizerMode_ShowColliderConstraints;
    Engine().Visualize(drawing, settings, manager);
    ASSERT_EQ(drawing.calls.size(), 2u);
    for (const Zelk_Vector3& corner : drawing.calls[1].points) {
        EXPECT_TRUE(std::isfinite(corner[0]) && std::isfinite(corner[1]) && std::isfinite(corner[2]));
        // The direction chosen is left open. What counts is that each corner lies 0.5 from the y
        // axis, measured in the xz plane.
        EXPECT_NEAR(std::hypot(corner[0], corner[2]), 0.5f, 1e-5f);
    }
    PolygonMesh::Delete(mesh->Handle());
}

// As a client meets it: mixed creates, and meshes living on after their handle is deleted.
class ColliderClient : public ::testing::Test {
protected:
    // A function-local static, so the library is loaded on first use and shared by the tests of
    // this fixture. The solver is made anew for each test.
    static ZelkClient& Client()
    {
        static ZelkClient client(SolverLibraryPath());
        return client;
    }
    void SetUp() override
    {
        ASSERT_TRUE(zelk.ok()) << zelk.error();
        solver = zelk.Zelk_CreateSolver();
    }
    void TearDown() override { zelk.Zelk_DestroySolver(solver); }

    ZelkClient& zelk = Client();
    Zelk_SolverManager* solver = nullptr;
};

TEST_F(ColliderClient, MixedCreatesGiveIdsInCallerOrderAndSetsInEngineOrder)
{
    // Two colliders and two PBD particles take turns, so the order of the caller and the order by
    // engine cannot be mistaken for each other.
    std::vector<Zelk_ParticleDescription> mixed = {Collider(ParticleType_CollisionSphere), Collider(0, {}, 1.0f),
                                                   Collider(ParticleType_CollisionPlane), Collider(0, {}, 1.0f)};
    Zelk_GlobalId ids[4];
    Zelk_ParticleSet* set = zelk.Zelk_Solver_CreateParticles(solver, mixed.data(), 4, ParticleInformation_All, ids);
    EXPECT_EQ(std::vector<Zelk_GlobalId>(ids, ids + 4),
              (std::vector<Zelk_GlobalId>{kColliderEngine, 0, kColliderEngine | 1u, 1}));
    // A set lists its PBD particles before its colliders, so read[i] need not describe mixed[i].
    // The plane was passed at index 2 and comes back at index 3. Match entries by their id
    // instead.
    std::vector<Zelk_ParticleDescription> read(4);
    zelk.Zelk_Solver_GetParticleInformation(solver, set, read.data(), ParticleInformation_Id | ParticleInformation_Type);
    std::vector<Zelk_GlobalId> order;
    for (const auto& d : read)
        order.push_back(d.id);
    EXPECT_EQ(order, (std::vector<Zelk_GlobalId>{0, 1, kColliderEngine, kColliderEngine | 1u}));
    EXPECT_EQ(read[3].type, ParticleType_CollisionPlane);

    // Both constraints join PBD particles 0 and 1 and differ in type alone. The type picks the
    // engine, and each engine numbers its constraints from its own slot 0.
    std::vector<Zelk_ConstraintDescription> constraints = {Capsule(0, 1)};
    constraints.push_back(Capsule(0, 1));
    constraints[1].type = ConstraintType_PBD_Distance;
    Zelk_GlobalId constraintIds[2];
    zelk.Zelk_Solver_CreateConstraints(solver, constraints.data(), 2, ConstraintInformation_All, constraintIds);
    EXPECT_EQ(constraintIds[0], kColliderEngine);
    EXPECT_EQ(constraintIds[1], 0u);
}

TEST_F(ColliderClient, AMeshLivesOnWhileAColliderUsesItAndItsStaleHandleIsRefused)
{
    Zelk_PolygonMesh* mesh = zelk.Zelk_CreateMesh();
    const std::vector<Zelk_Vector3> v = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
    zelk.Zelk_Mesh_SetVertices(mesh, v.data(), 3);
    const int32_t face[] = {0, 1, 2};
    zelk.Zelk_Mesh_SetTriangles(mesh, 1, face);
    Zelk_ParticleDescription d = Collider(ParticleType_CollisionMesh);
    d.polygonMesh = mesh;
    Zelk_ParticleSet* set = zelk.Zelk_Solver_CreateParticles(solver, &d, 1, ParticleInformation_All, nullptr);
    // Deletes the client's handle while the collider still uses the mesh. The step after it must
    // work, and the handle must go on answering queries and be reported by the collider.
    zelk.Zelk_DeleteMesh(mesh);
    zelk.Zelk_Solver_Step(solver, 0.1f);
    EXPECT_EQ(zelk.Zelk_Mesh_GetFaceCount(mesh), 1) << "the collider keeps the mesh";
    Zelk_ParticleDescription read{};
    zelk.Zelk_Solver_GetParticleInformation(solver, set, &read, ParticleInformation_PolygonMesh);
    EXPECT_EQ(read.polygonMesh, mesh);

    zelk.Zelk_Solver_RemoveParticles(solver, set);
    // The collider was the last user, so removing it ends the mesh. The old handle then reports 0
    // faces.
    EXPECT_EQ(zelk.Zelk_Mesh_GetFaceCount(mesh), 0) << "gone with its last user";
    // The description still holds the old handle value. It is refused with the same text as a null
    // handle, and the client sees a null set plus a stored failure where the engine's own callers
    // get an exception.
    EXPECT_EQ(zelk.Zelk_Solver_CreateParticles(solver, &d, 1, ParticleInformation_All, nullptr), nullptr)
        << "a stale handle makes no collider";
    EXPECT_EQ(zelk.TakeFailure(), "Requested creation of collision mesh particle with null mesh handle");
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
