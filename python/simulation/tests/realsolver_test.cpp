// The simulator's collision meshes in the real solver library, loaded at run time as the host does.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "python/simulation/tests/simulationtesting.h"
#include "python/simulation/zelkhairsimulator.h"
#include "python/zelkclient.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace SimulationTesting;

// Swaps the global library table for the real one around each test. The simulator and solver in
// the test bodies then work on real meshes and particles, and the table that was there before
// returns afterwards.
class RealSolverLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before loading, because TearDown runs even if the check below fails, and would
        // otherwise put an empty table in place.
        saved_ = Zelk::LibraryInstance;
        auto [library, error] = Zelk::Library::Load(ZELK_SOLVER_DIRECTORY);
        ASSERT_TRUE(error.empty()) << error;
        Zelk::LibraryInstance = std::move(library);
    }
    // The test body's locals are already gone by now, so the real library is still installed while
    // they are destroyed.
    void TearDown() override { Zelk::LibraryInstance = saved_; }

private:
    Zelk::Library saved_;
};

TEST_F(RealSolverLibrary, AWrappersMeshReadsBackThroughItsHandle)
{
    ZelkHairSimulator simulator;
    simulator.surfaceMesh = MakeBox(Pose(Vector3(0, 1, 0), 0.0f, Vector3(1.0f, 2.0f, 1.0f)), IAnimatedPolygonMesh::Static);
    ASSERT_EQ(simulator.InitializeCollisionMeshes(), 0);
    const Zelk::PolygonMeshHandle& handle = simulator.GetPolygonMeshes()[0]->handle;
    const std::vector<Zelk_Vector3> vertices = handle.GetVertices();
    ASSERT_EQ(vertices.size(), 8u);
    // The corner (1, 1, 1) times the scale (1, 2, 1). The scale is in the vertices, but the move
    // by y 1 is not, or this would read y 3.
    ExpectNearVector(FromZelk(vertices[7]), Vector3(1.0f, 2.0f, 1.0f));
    // Six sides of two triangles each, with three indices per triangle.
    EXPECT_EQ(handle.GetFaceCount(), 12);
    EXPECT_EQ(handle.GetTriangles().size(), 36u);
}

TEST_F(RealSolverLibrary, AParticleDroppedOnASubstepPosedColliderRestsOnIt)
{
    ZelkHairSimulator simulator;
    auto lift = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving);
    simulator.surfaceMesh = lift;
    simulator.InitializeCollisionMeshes();
    // Has to come between the two calls: the first takes the start pose, with the box at y -1 ..
    // 1, and the second the end pose, at y 1 .. 3.
    lift->transform = Pose(Vector3(0, 2, 0));
    simulator.UpdateCollisionMeshes();
    simulator.SetSubstepCount(2);
    simulator.SelectSubstep(0);  // halfway up: the box spans y 0 .. 2
    const PolygonMeshWrapper& wrapper = *simulator.GetPolygonMeshes()[0];

    Zelk::Solver solver;
    Zelk_SolverParams parameters = solver.GetParameters();
    // At the default of 100 a particle leaves a mesh faster than it came; at 1 it sinks in.
    parameters.contactStiffnessParticleRigidBody = 10.0f;
    parameters.collisionTolerance = 0.02f;
    solver.SetParameters(parameters);
    // The drop is in group 1 and the collider in group 2.
    solver.AddCollidingGroupPair(1, 2);
    constexpr uint32_t flags = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position |
                               ParticleInformation_Velocity | ParticleInformation_CollisionGroup |
                               ParticleInformation_Radius | ParticleInformation_Rotation |
                               ParticleInformation_FrictionCoefficient | ParticleInformation_RestitutionCoefficient |
                               ParticleInformation_InertiaMoment | ParticleInformation_PolygonMesh;
    // Zeroed first, so the mass and velocity that the flags also pass on are zero for the
    // collider.
    Zelk_ParticleDescription collider{};
    collider.type = ParticleType_CollisionMesh;
    // The pose selected for the substep, y 1, travels with the particle; the vertices in the mesh
    // handle don't contain it.
    collider.x = {{wrapper.position[0], wrapper.position[1], wrapper.position[2]}};
    // The imaginary parts go first and the real part last, as in the identity {0, 0, 0, 1} of the
    // drop.
    collider.rotation = {wrapper.rotationQImag[0], wrapper.rotationQImag[1], wrapper.rotationQImag[2], wrapper.rotationQReal};
    collider.collisionGroup = 2;
    collider.radius = {{0, 0, 0}};
    collider.inertiaMoment = {{1, 1, 1}};
    collider.polygonMesh = wrapper.handle.Get();
    Zelk_ParticleDescription drop{};
    drop.type = ParticleType_PBD_Particle;
    // Starts one unit above the top face at y 2, and off the middle so that a sideways slide would
    // show.
    drop.x = {{0.1f, 3.0f, -0.2f}};
    drop.v = {{0.0f, -4.0f, 0.0f}};
    drop.mass = 1.0f;
    drop.collisionGroup = 1;
    drop.radius = {{0.05f, 0.05f, 0.05f}};
    drop.rotation = {0, 0, 0, 1};
    drop.inertiaMoment = {{1, 1, 1}};
    const Zelk_ParticleDescription both[2] = {collider, drop};
    std::vector<Zelk_GlobalId> ids;
    Zelk::ParticleSet set = solver.CreateParticles(both, 2, flags, &ids);
    // Gravity as a script adds it: into the velocities before each step.
    for (int step = 0; step < 48; ++step) {
        // Changes the velocities in place through a callback. The type check keeps gravity off the
        // collider, which would otherwise fall along with the drop.
        Zelk::LibraryInstance.Zelk_Solver_UpdateParticles(
            solver.GetHandle().get(), const_cast<Zelk_ParticleSet*>(set.get()), ParticleInformation_Velocity, nullptr,
            [](void*, Zelk_ParticleDescription* d) {
                if (d->type == ParticleType_PBD_Particle)
                    d->v[1] -= 9.8f / 24.0f;
            });
        solver.Step(1.0f / 24.0f);
    }
    const std::vector<Zelk_ParticleDescription> state = solver.GetParticleInformation(set, ParticleInformation_All);
    ASSERT_EQ(state.size(), 2u);
    // On the top face at y 2 (not at 3, where the current pose would put it), not through it.
    const Zelk_ParticleDescription& dropped = state[0].type == ParticleType_PBD_Particle ? state[0] : state[1];
    // The particle's centre is measured, which rests a little above the face because of the radius
    // of 0.05; the tolerance covers that.
    EXPECT_NEAR(dropped.x[1], 2.0f, 0.1f);
    EXPECT_NEAR(dropped.x[0], 0.1f, 0.05f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
