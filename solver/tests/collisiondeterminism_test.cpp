// A step's contacts and the states they lead to do not depend on the number of worker threads or on
// the parallel switch: rods, elastons, spheres, a plane, a head mesh and capsules, ten steps.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "nativetools/parallel.h"
#include "solver/tests/collisiontesting.h"

namespace Tavrin::Zelk::Testing {
namespace {

// A latitude-longitude sphere around the origin, facing outward.
Zelk_PolygonMesh* MakeHeadMesh(float radius, int bands, int segments)
{
    // Makes bands + 1 rings of vertices, poles included, and two triangles per cell. For 10 bands
    // and 20 segments that is 220 vertices and 400 triangles.
    std::vector<Zelk_Vector3> vertices;
    for (int i = 0; i <= bands; ++i) {
        // Runs from 0 at the +y pole to pi at the -y pole. Each pole ring holds `segments`
        // vertices at practically one point.
        const float theta = 3.14159265f * float(i) / float(bands);
        for (int j = 0; j < segments; ++j) {
            const float phi = 2.0f * 3.14159265f * float(j) / float(segments);
            vertices.push_back({{radius * std::sin(theta) * std::cos(phi), radius * std::cos(theta),
                                 radius * std::sin(theta) * std::sin(phi)}});
        }
    }
    std::vector<int32_t> triangles;
    for (int i = 0; i < bands; ++i) {
        for (int j = 0; j < segments; ++j) {
            // The remainder closes the ring without a duplicate seam column. For i = 0, j = 19 and
            // 20 segments: a = 19, b = 0, c = 39, d = 20.
            const int a = i * segments + j, b = i * segments + (j + 1) % segments;
            const int c = a + segments, d = b + segments;
            // This winding makes the normals point outward. In the first and last band one
            // triangle of each cell collapses to practically zero area, because two of its corners
            // meet at the pole.
            triangles.insert(triangles.end(), {a, b, c, b, d, c});
        }
    }
    PolygonMesh* mesh = PolygonMesh::Create();
    mesh->SetVertices(vertices.data(), static_cast<int32_t>(vertices.size()));
    mesh->SetTriangles(static_cast<int32_t>(triangles.size() / 3), triangles.data());
    // The caller keeps the handle and deletes it once no run needs it.
    return mesh->Handle();
}

// What two runs are compared by: the contacts show where they first part, the final state whether
// the motion agrees.
struct RunResult {
    std::vector<std::vector<ContactSummary>> contacts;  // per step
    std::vector<Zelk_ParticleDescription> finalState;
};

// Compares exactly, without a tolerance, since even a last-bit difference means the order of
// operations changed. Entries are matched by index, which works because every run creates its
// particles in the same order.
bool SameState(const std::vector<Zelk_ParticleDescription>& a, const std::vector<Zelk_ParticleDescription>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].x == b[i].x && a[i].v == b[i].v && a[i].rotation == b[i].rotation &&
              a[i].angularVelocity == b[i].angularVelocity))
            return false;
    return true;
}

RunResult RunScene(size_t threads, bool parallel, Zelk_PolygonMesh* head)
{
    // The thread limit holds while this object lives, so it covers both setting up and stepping
    // the scene.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    // The switch is global to the process, so its value is kept and put back before returning.
    const bool wasEnabled = ParallelForEnabled;
    ParallelForEnabled = parallel;

    SolverManager manager;
    Zelk_SolverParams parameters = GetDefaultSolverParams();
    parameters.collisionTolerance = 0.02f;
    parameters.pbdParticleFrictionCoefficient = 0.2f;
    parameters.pbdParticleRestitutionCoefficient = 0.1f;
    manager.SetParameters(&parameters);
    // Group 1: rod particles and elastons; 2: colliders; 3: capsules along the rods.
    manager.AddCollidingGroupPair(1, 1);
    // Group 2 is not paired with itself, so the fixed colliders never meet each other, only the
    // bodies of group 1.
    manager.AddCollidingGroupPair(1, 2);
    // Capsules meet other capsules only; the rod particles under them handle the colliders.
    manager.AddCollidingGroupPair(3, 3);

    // Creates one particle at a time to get its id, which the rod constraints need.
    const auto create = [&](const Zelk_ParticleDescription& d) {
        Zelk_GlobalId id = 0;
        manager.Create(&d, 1, kPlaced, &id);
        return id;
    };
    Zelk_ParticleDescription mesh = Placed(ParticleType_CollisionMesh, {{0, 0, 0}}, 0.0f, 2, 0.0f);
    mesh.polygonMesh = head;
    mesh.frictionCoefficient = 0.3f;
    create(mesh);
    Zelk_ParticleDescription plane = Placed(ParticleType_CollisionPlane, {{0, -1.2f, 0}}, 0.0f, 2, 0.0f);
    plane.restitutionCoefficient = 0.0f;
    create(plane);
    create(Placed(ParticleType_CollisionSphere, {{0.9f, 0.6f, 0}}, 0.3f, 2, 0.0f));
    create(Placed(ParticleType_CollisionSphere, {{-0.8f, 0.5f, 0.3f}}, 0.25f, 2, 0.0f));

    std::vector<Zelk_ConstraintDescription> constraints;
    // 36 rods of ten particles, their feet 0.24 apart in x and z, starting at the height of the
    // head's top and moving down onto it.
    for (int rx = 0; rx < 6; ++rx) {
        for (int rz = 0; rz < 6; ++rz) {
            std::vector<Zelk_GlobalId> rod;
            for (int k = 0; k < 10; ++k) {
                // The 0.01 lean and the 0.06 rise put neighbours about 0.061 apart, less than the
                // 0.08 of two particle radii.
                const float x = -0.6f + 0.24f * float(rx) + 0.01f * float(k), z = -0.6f + 0.24f * float(rz);
                Zelk_ParticleDescription p = Placed(ParticleType_PBD_Particle, {{x, 1.0f + 0.06f * float(k), z}},
                                                    0.04f, 1, 1.0f);
                p.v = {{0.3f * float(rx - 3), -2.0f, 0.2f * float(rz - 2)}};
                rod.push_back(create(p));
            }
            // Nine links per rod, each with a distance constraint and a capsule over the same two
            // particles. Capsules k and k + 2 share no end and start about 0.061 apart, less than
            // 2 * 0.035 = 0.07, so capsule contacts arise within a single rod.
            for (size_t k = 0; k + 1 < rod.size(); ++k) {
                Zelk_ConstraintDescription distance{};
                distance.type = ConstraintType_PBD_Distance;
                distance.particleIds = {rod[k], rod[k + 1], 0, 0};
                distance.stiffness = {{0.9f, 0, 0}};
                constraints.push_back(distance);
                Zelk_ConstraintDescription capsule{};
                capsule.type = ConstraintType_ColliderCapsule;
                capsule.particleIds = {rod[k], rod[k + 1], 0, 0};
                capsule.radius = 0.035f;
                capsule.collisionGroup = 3;
                capsule.frictionCoefficient = 0.1f;
                constraints.push_back(capsule);
            }
        }
    }
    // Twelve ellipsoids in a row, 0.09 apart in x. Even the smaller horizontal radius gives 2 *
    // 0.07 = 0.14, so neighbours overlap from the start.
    for (int i = 0; i < 12; ++i) {
        Zelk_ParticleDescription e = Placed(ParticleType_PBD_ElastonEllipsoid,
                                            {{-0.5f + 0.09f * float(i), 1.3f + 0.02f * float(i % 3), 0.05f}}, 0.08f,
                                            1, 1.0f);
        // Replaces the uniform radius set above; with three different radii the rotation matters
        // to the contacts.
        e.radius = {{0.1f, 0.05f, 0.07f}};
        e.v = {{0, -1.5f, 0}};
        // Sine and cosine of the same half angle give a unit quaternion about y, turning each
        // ellipsoid by 0.2 more than the one before.
        e.rotation = {0, std::sin(0.1f * float(i)), 0, std::cos(0.1f * float(i))};
        create(e);
    }
    // Created last and in one call, because the constraints refer to particle ids that must exist
    // by now.
    manager.Create(constraints.data(), static_cast<uint32_t>(constraints.size()), kCapsuleFlags |
                   ConstraintInformation_Stiffness, nullptr);

    RunResult result;
    for (int step = 0; step < 10; ++step) {
        manager.Step(1.0f / 30.0f);
        // Taken after every step, since the next step detects anew and replaces the contacts.
        result.contacts.push_back(Summaries(manager.GetCollisionDetection()));
    }
    Zelk_ParticleSet* all = manager.GetAllParticles();
    // Sized first because the call below writes into the buffer it is given.
    result.finalState.resize(manager.GetParticleCount(all));
    manager.GetParticleInformation(all, result.finalState.data(), kPlaced);
    ParallelForEnabled = wasEnabled;
    return result;
}

TEST(CollisionDeterminism, ContactsAndStatesAreTheSameAtAnyThreadCount)
{
    Zelk_PolygonMesh* head = MakeHeadMesh(1.0f, 10, 20);
    // One thread on the parallel code path is the reference for all the other runs.
    const RunResult reference = RunScene(1, true, head);
    // The scene really collides, in every kind.
    std::vector<int> kinds(5, 0);
    size_t total = 0;
    // Counts contacts by type; at() throws on a type outside 0 to 4 instead of counting it
    // wrongly.
    for (const auto& step : reference.contacts) {
        total += step.size();
        for (const ContactSummary& c : step)
            ++kinds.at(c.type);
    }
    // Without these minimums the comparisons below could pass on empty lists.
    EXPECT_GT(total, 1000u);
    for (int type = 0; type < 5; ++type)
        EXPECT_GT(kinds[type], 0) << "contact type " << type;

    // Eight threads appear twice with the switch on, to catch results that vary between equal
    // runs, and once with it off, to compare the serial path.
    const struct {
        size_t threads;
        bool parallel;
    } runs[] = {{2, true}, {8, true}, {8, false}, {8, true}};
    for (const auto& run : runs) {
        const RunResult other = RunScene(run.threads, run.parallel, head);
        SCOPED_TRACE(::testing::Message() << run.threads << " threads, parallel " << run.parallel);
        ASSERT_EQ(other.contacts.size(), reference.contacts.size());
        // Compared step by step, so that a failure names the first step at which the runs part.
        for (size_t step = 0; step < reference.contacts.size(); ++step)
            EXPECT_TRUE(other.contacts[step] == reference.contacts[step]) << "step " << step;
        EXPECT_TRUE(SameState(other.finalState, reference.finalState));
    }
    PolygonMesh::Delete(head);
}


// The same random scene twice, once listing every pair of the colliding groups and once only the
// pairs whose reach boxes overlap: the contacts must be the same, in the same order.
TEST(CollisionDeterminism, TheBroadPhaseKeepsEveryContactAndItsOrder)
{
    Zelk_PolygonMesh* square = MakeSquareMesh();
    // The tolerance changes which pairs count as touching, and the boxes have to allow for it, so
    // zero and both signs are tried.
    for (const float tolerance : {0.0f, 0.05f, -0.02f}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            // A fixed seed makes a failing scene repeatable by the seed in the trace.
            std::mt19937 random(seed);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            CollisionScene full, broad;
            // Only this scene is switched to the full listing; the other keeps the default, and
            // the candidate count below shows that the two differ.
            full.Detection().useBroadPhase = false;
            for (CollisionScene* scene : {&full, &broad}) {
                scene->SetTolerance(tolerance);
                for (const auto& [a, b] : {std::pair{1u, 1u}, {1u, 2u}, {3u, 3u}, {2u, 3u}})
                    scene->manager.AddCollidingGroupPair(a, b);
            }
            // Applies one action to both scenes. Random numbers must be drawn before the call:
            // inside the action each scene would draw its own values and the two would differ.
            const auto both = [&](auto&& make) {
                make(full);
                make(broad);
            };
            std::vector<Zelk_ParticleDescription> placed;
            const int32_t types[] = {ParticleType_PBD_Particle, ParticleType_PBD_Particle, ParticleType_PBD_Particle,
                                     ParticleType_CollisionSphere, ParticleType_PBD_ElastonEllipsoid,
                                     ParticleType_PBD_Elaston};
            for (int i = 0; i < 160; ++i) {
                // The type repeats every six and the group every three, so each slot keeps its
                // group: slot 0 is a particle in group 1, slot 1 a particle in group 2, slot 4 an
                // ellipsoid in group 2.
                Zelk_ParticleDescription d = Placed(types[i % 6], {{unit(random), unit(random), unit(random)}},
                                                    0.01f + 0.08f * unit(random), 1 + i % 3);
                d.radius = {{d.radius[0], 0.5f * d.radius[0], 0.8f * d.radius[0]}};
                const float angle = 6.0f * unit(random);
                d.rotation = {0, std::sin(angle / 2), 0, std::cos(angle / 2)};
                placed.push_back(d);
            }
            Zelk_ParticleDescription plane = Placed(ParticleType_CollisionPlane, {{0, 0.1f, 0}}, 0.0f, 2);
            // 0.1 squared plus 0.2 squared is 0.05, so the last component makes the quaternion
            // unit length and the plane tilted.
            plane.rotation = {0.1f, 0, 0.2f, std::sqrt(1.0f - 0.05f)};
            placed.push_back(plane);
            Zelk_ParticleDescription mesh = Placed(ParticleType_CollisionMesh, {{0, 0.5f, 0}}, 0.0f, 2);
            mesh.polygonMesh = square;
            placed.push_back(mesh);
            std::vector<Zelk_GlobalId> ids;
            for (const auto& d : placed) {
                // Only one scene's ids are kept. Both receive the same particles in the same
                // order, and the code below uses these ids for both.
                ids.push_back(full.Add(d));
                broad.Add(d);
            }
            for (int c = 0; c < 40; ++c) {
                // Joins a slot 0 particle to a slot 1 particle, so the two ends always differ. For
                // c = 0 these are ids 0 and 19; the largest index is 151, within the 160 bodies.
                // From c = 26 on the same end pairs come again, giving capsules that share both
                // ends.
                const Zelk_GlobalId a = ids[6 * (c % 26)], b = ids[6 * ((c * 7 + 3) % 26) + 1];
                const float radius = 0.01f + 0.03f * unit(random);
                both([&](CollisionScene& scene) { scene.AddCapsuleOver(a, b, radius, 3); });
            }
            // Later rounds check that the boxes follow bodies that have moved since the last
            // detection.
            for (int round = 0; round < 3; ++round) {
                full.Detection().DetectCollisions();
                broad.Detection().DetectCollisions();
                const auto expected = Summaries(full.Detection());
                SCOPED_TRACE(::testing::Message() << "tolerance " << tolerance << " seed " << seed << " round "
                                                  << round);
                // Guards against two nearly empty lists agreeing by chance.
                EXPECT_GT(expected.size(), 20u);
                EXPECT_TRUE(Summaries(broad.Detection()) == expected);
                // Strictly fewer candidates show that the broad phase really rejects pairs and
                // does not just list them all.
                EXPECT_LT(broad.Detection().GetCandidatePairs().size(), full.Detection().GetCandidatePairs().size());
                // Everything moves a little before the next round.
                for (size_t i = 0; i + 2 < ids.size(); ++i) {
                    Zelk_ParticleDescription moved{};
                    moved.x = {{unit(random), unit(random), unit(random)}};
                    both([&](CollisionScene& scene) {
                        // Only the position is flagged, so the zeros in the rest of the
                        // description do not overwrite radius, rotation or group.
                        scene.manager.SetParticleDescription(ids[i], moved, ParticleInformation_Position, false);
                    });
                }
            }
        }
    }
    // The scenes using the mesh ended with their loop turn, so it can be deleted here.
    PolygonMesh::Delete(square);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
