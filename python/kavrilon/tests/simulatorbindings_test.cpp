// The simulator, its collision-mesh wrappers and surface positions seen from Python snippets.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "python/kavrilon/tests/kavrilontesting.h"
#include "python/simulation/tests/simulationtesting.h"
#include "python/simulation/zelkhairsimulator.h"

namespace Tavrin::Plugins::Kavrilon::Python::Testing {
namespace simulatorbindings_test {

using namespace SimulationTesting;

// Strand 0: three points up +Z from (1, 0, 0); strand 1: four points along +X from (0, 2, 0).
std::unique_ptr<Hair> TwoStrands()
{
    // In flat order strand 0 is vertices 0 to 2 and strand 1 is 3 to 6; the write test below
    // relies on that when it subtracts 3.
    return MakeStrands({StraightLine(Vector3(1, 0, 0), Vector3(0, 0, 1), 3),
                        StraightLine(Vector3(0, 2, 0), Vector3(1, 0, 0), 4)});
}

// Puts its arguments into the force, so a result shows which overload ran and with what: x is the
// weight, or -1 for the unweighted call, y is the step and z the seconds.
class ConstantForceField final : public IForceField {
public:
    Vector3 GetForce(double, const Vector3&, const Vector3&) override { return Vector3(0, 0, -1); }
    void AddForcesWeighted(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                           const std::vector<Vector3>&, const std::vector<float>& weights, float step,
                           float seconds) override
    {
        // Resizes the caller's vector to one force per position, which the indexed writes below
        // need, and drops anything it held.
        forces.assign(positions.size(), Vector3(0.0f));
        for (size_t i = 0; i < positions.size(); ++i)
            forces[i] = Vector3(weights[i], step, seconds);
    }
    void AddForces(std::vector<Vector3>& forces, const std::vector<Vector3>& positions, const std::vector<Vector3>&,
                   float step, float seconds) override
    {
        forces.assign(positions.size(), Vector3(-1.0f, step, seconds));
    }
};

// With no hair set, some calls answer with None, 0 or an empty list, and the bulk write does
// nothing. The others raise a RuntimeError whose message is the condition that failed, and the two
// spellings in the expected texts have to match exactly.
TEST(SimulatorBindings, WithoutHairOnlyTheHairFreeOperationsAnswer)
{
    ZelkHairSimulator simulator;
    py::dict scope = NewScope();
    scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
    ExpectSnippets(scope, {
                              {"result = sim.GetHair()", "None"},
                              {"result = sim.GetVertexCount()", "0"},
                              {"result = sim.GetStrandsPointsInWorldCoordinates([0, 1], 0, 3)", "[]"},
                              {"result = sim.SetStrandPointsInWorldCoordinates(0, 0, 3, [[1, 2, 3]])", "None"},
                              {"result = sim.GetStrandCount()", "RuntimeError: GetHair() != nullptr"},
                              {"result = sim.GetStrandPointsInWorldCoordinates(0)", "RuntimeError: GetHair() != nullptr"},
                              {"result = sim.GetStrandOrientationQuaternion(0)", "RuntimeError: hair != nullptr"},
                              {"result = sim.HasExternalForces()", "False"},
                              {"result = sim.GetPolygonMeshes()", "[]"},
                          });
}

// The bulk read takes a list of strands, a start and an end that is not included. The range is cut
// to each strand separately: from 1 to 4, strand 0 gives its points 1 and 2 and strand 1 gives 1,
// 2 and 3. A start of -5 counts as 0, and an empty range gives an empty list.
TEST(SimulatorBindings, BulkReadsFollowTheirRangeRules)
{
    std::unique_ptr<Hair> hair = TwoStrands();
    ZelkHairSimulator simulator;
    simulator.SetHair(hair.get());
    // World positions are the object positions moved by 10 along x, so strand 0's point (1, 0, 1)
    // is expected as [11, 0, 1].
    simulator.SetObjectToWorldTransform(Pose(Vector3(10, 0, 0)), true);
    py::dict scope = NewScope();
    scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
    // The two largest requests have ends, and a distance from start to end, that int32 arithmetic
    // could overflow. The pair of strands repeated 1000 times gives 1000 * 7 = 7000 points, since
    // a strand listed again is read again.
    ExpectSnippets(
        scope,
        {
            {"result = sim.GetStrandPointsInWorldCoordinates(1)", "[[10, 2, 0], [11, 2, 0], [12, 2, 0], [13, 2, 0]]"},
            {"result = sim.GetStrandPointsInWorldCoordinates(7)",
             "ValueError: cannot create std::vector larger than max_size()"},
            {"result = sim.GetStrandsPointsInWorldCoordinates([], 0, 3)", "[]"},
            {"result = sim.GetStrandsPointsInWorldCoordinates([0, 1], 3, 3)", "[]"},
            // One flat list, strand by strand; the first strand ends before the end point.
            {"result = sim.GetStrandsPointsInWorldCoordinates([0, 1], 1, 4)",
             "[[11, 0, 1], [11, 0, 2], [11, 2, 0], [12, 2, 0], [13, 2, 0]]"},
            {"result = sim.GetStrandsPointsInWorldCoordinates([1], -5, 1)", "[[10, 2, 0]]"},
            // A strand the hair does not know contributes nothing.
            {"result = sim.GetStrandsPointsInWorldCoordinates([9, 0], 2, 3)", "[[11, 0, 2]]"},
            // "All points": the reservation is bounded by the hair, not end times strands.
            {"result = len(sim.GetStrandsPointsInWorldCoordinates([0, 1], 0, 2147483647))", "7"},
            {"result = len(sim.GetStrandsPointsInWorldCoordinates([0, 1] * 1000, -2147483647, 2147483647))", "7000"},
            {"result = sim.GetStrandsPointsInWorldCoordinates((0, 1), 0, 3)", "TypeError"},
            {"result = sim.GetStrandsPointsInWorldCoordinates([0.5], 0, 3)", "RuntimeError"},
        });
}

// A write covers the shortest of the requested range, the points the strand has left and the list.
// Five points for the range 0 to 3 set three. Nine points for the range 2 to 99 set two, because
// strand 1 ends after point 3. A start of -3 counts as 0, so with end 1 it sets point 0.
TEST(SimulatorBindings, BulkWritesTakeTheSmallestOfStrandRangeAndList)
{
    struct WriteCase {
        const char* code;
        std::vector<bool> written;  // strand 1's points that now sit at world (20, 2, 0)
    };
    const std::vector<WriteCase> cases = {
        {"sim.SetStrandPointsInWorldCoordinates(1, 0, 3, [[20, 2, 0]] * 5)", {true, true, true, false}},
        {"sim.SetStrandPointsInWorldCoordinates(1, 0, 3, [[20, 2, 0]] * 2)", {true, true, false, false}},
        {"sim.SetStrandPointsInWorldCoordinates(1, 2, 99, [k.Vector3(20, 2, 0)] * 9)", {false, false, true, true}},
        {"sim.SetStrandPointsInWorldCoordinates(1, -3, 1, ([20, 2, 0],))", {true, false, false, false}},
        {"sim.SetStrandPointsInWorldCoordinates(1, 2, 2, [[20, 2, 0]])", {false, false, false, false}},
        // A bad item leaves the strand as it was.
        {"sim.SetStrandPointsInWorldCoordinates(1, 0, 4, [[20, 2, 0], None])", {false, false, false, false}},
        {"sim.SetStrandPointsInWorldCoordinates(1, 0, 4, [[20, 2, 0], 'ab'])", {false, false, false, false}},
    };
    // Every case runs once with points kept in object space and once with points kept in strand
    // space, and the expected positions are the same.
    for (const bool framed : {false, true}) {
        for (const WriteCase& c : cases) {
            std::unique_ptr<Hair> hair = TwoStrands();
            if (framed) {
                // Points kept in strand space: writes go through the strand frame's inverse.
                hair->SetUsesPerStrandTransformations(true);
                // The two strands get different frames, so a write that went through the wrong one
                // would miss the expected position.
                const Matrix34 frames[2] = {Pose(Vector3(1, 0, 0), 0.5f), Pose(Vector3(0, 2, 0), -1.0f)};
                hair->SetStrandToObjectTransforms(0, 2, frames);
                hair->ValidateStrandTransformations(true);
                // Without this the framed round could silently repeat the unframed one.
                ASSERT_EQ(hair->GetCoordinateSpace(), IHair::CoordinateSpace::Strand);
            }
            // Taken in object space after the frames are set, so that only the write itself can
            // make a difference, whichever way the points are kept.
            std::vector<Vector3> before(7);
            hair->GetVertices(0, 7, before.data(), IHair::CoordinateSpace::Object);
            ZelkHairSimulator simulator;
            simulator.SetHair(hair.get());
            simulator.SetObjectToWorldTransform(Pose(Vector3(10, 0, 0)), true);
            py::dict scope = NewScope();
            scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
            // The outcome is dropped on purpose, because the same loop runs the lists with bad
            // items. Only the points decide.
            RunSnippet(scope, std::string(c.code) + "\nresult = None");
            std::vector<Vector3> after(7);
            hair->GetVertices(0, 7, after.data(), IHair::CoordinateSpace::Object);
            for (size_t v = 0; v < 7; ++v) {
                // Strand 1 starts at vertex 3. The vertices before it belong to strand 0, which no
                // case may touch.
                const bool written = v >= 3 && c.written[v - 3];
                SCOPED_TRACE(std::string(c.code) + (framed ? " framed" : "") + ", vertex " + std::to_string(v));
                // World (20, 2, 0) is object (10, 2, 0) after taking off the shift of 10. The
                // tolerance allows for rounding on the way through the frames.
                ExpectNearVector(after[v], written ? Vector3(10, 2, 0) : before[v], 1e-4f);
            }
        }
    }
}

// Counts invalidations and whether one came before the first write.
class InvalidationCountingHair final : public Hair {
public:
    void InvalidateStrandTransformsAndBoundingBox() override
    {
        // No write counted yet means this call came first. Once set, the flag stays set, and the
        // base class still does its work.
        invalidatedBeforeWrite = invalidatedBeforeWrite || writes == 0;
        Hair::InvalidateStrandTransformsAndBoundingBox();
    }
    bool SetStrandPoints(int32_t strand, int32_t first, int32_t count, const Vector3* points,
                         CoordinateSpace space) override
    {
        // Counted before the base class runs, so an invalidation made from inside the write does
        // not pass for one that came ahead of it. Failed writes count as well.
        ++writes;
        return Hair::SetStrandPoints(strand, first, count, points, space);
    }
    bool invalidatedBeforeWrite = false;
    int32_t writes = 0;
};

// Strand 1's third surface coordinate decides: with -1 its frame is invalidated before the points
// are written, with 0.25 it is not. Strand 0 keeps the same ordinary position in both rounds.
TEST(SimulatorBindings, BulkWritesOfAStrandOnAStrandInvalidateItsFrameFirst)
{
    for (const float third : {-1.0f, 0.25f}) {
        InvalidationCountingHair hair;
        hair.CopyFrom(*TwoStrands(), true, true, false, false, true);
        hair.SetUsesSurfaceDependency(true);
        const Tavrin::Kavrilon::MeshSurfacePosition positions[2] = {{0, Vector3(0.5f, 0.0f, 0.25f)},
                                                                    {0, Vector3(0.5f, 0.0f, third)}};
        // The flag would also catch an invalidation made during this setup, as no write has
        // happened yet. The round with 0.25 must end with the flag unset and so rules that out.
        hair.SetSurfaceDependencies(0, 2, positions);
        ZelkHairSimulator simulator;
        simulator.SetHair(&hair);
        py::dict scope = NewScope();
        scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
        RunSnippet(scope, "sim.SetStrandPointsInWorldCoordinates(1, 0, 2, [[5, 5, 5]])\nresult = None");
        // Shows that a write reached the hair, without which the flag would say nothing about the
        // order.
        EXPECT_EQ(hair.writes, 1);
        // The threshold merely tells the two rounds apart: true for -1, false for 0.25.
        EXPECT_EQ(hair.invalidatedBeforeWrite, third < -0.5f) << third;
    }
}

// Strand 0 runs along +Z and gets the identity. Strand 1 runs along +X, a quarter turn about y, so
// w and y are both cos 45° = 0.7071. The snippet adds 0.0 because a rounded -0.0 would otherwise
// print with its sign. With no force field set, the force calls give an empty list and not a list
// of zeros.
TEST(SimulatorBindings, OrientationsAreWFirstAndForcesKeepTheirOverloads)
{
    std::unique_ptr<Hair> hair = TwoStrands();
    ZelkHairSimulator simulator;
    simulator.SetHair(hair.get());
    py::dict scope = NewScope();
    scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
    ExpectSnippets(scope,
                   {
                       {"result = sim.GetStrandOrientationQuaternion(0)", "[1.0, 0.0, 0.0, 0.0]"},
                       {"result = [round(v, 4) + 0.0 for v in sim.GetStrandOrientationQuaternion(1)]",
                        "[0.7071, 0.0, 0.7071, 0.0]"},
                       {"result = sim.GetExternalForces([[0, 0, 0]], [[0, 0, 0]], 0.5)", "[]"},
                       {"result = sim.GetExternalForces([[0, 0, 0]], [[0, 0, 0]], [2.0], 0.5, time=3)", "[]"},
                   });
    // The scope refers to this very simulator, so the field added here is seen by the next
    // snippets without casting it again.
    simulator.forceFields.push_back(std::make_shared<ConstantForceField>());
    // The third argument selects the overload: a number is the step, a list is the masses. Masses
    // [4.0], step 0.5 and time 3 come back as [4, 0.5, 3], and a time left out arrives as 0. The
    // positions must be a list, so a tuple is a TypeError.
    ExpectSnippets(
        scope,
        {
            {"result = sim.HasExternalForces()", "True"},
            {"result = sim.GetExternalForces([[0, 0, 0], [1, 1, 1]], [[0, 0, 0]] * 2, 0.5)", "[[-1, 0.5, 0], [-1, 0.5, 0]]"},
            {"result = sim.GetExternalForces([[0, 0, 0]], [[0, 0, 0]], 0.5, 2)", "[[-1, 0.5, 2]]"},
            {"result = sim.GetExternalForces([[0, 0, 0]], [[0, 0, 0]], [4.0], 0.5, time=3)", "[[4, 0.5, 3]]"},
            {"result = sim.GetExternalForces(positions=[[0, 0, 0]], velocities=[[0, 0, 0]], masses=[2], step=1)",
             "[[2, 1, 0]]"},
            {"result = sim.GetExternalForces(([0, 0, 0],), [[0, 0, 0]], 0.5)", "TypeError"},
        });
}

class CollisionMeshBindings : public ::testing::Test {
protected:
    // Declared before the meshes, which are built from it: members are constructed in this order
    // and destroyed in reverse.
    Zelk::Testing::FakeZelkTable fake;
    FakeSolverMeshes meshes{fake};
};

TEST_F(CollisionMeshBindings, WrappersAreTheSimulatorsOwnAndOutliveItsReplacement)
{
    ZelkHairSimulator simulator;
    auto moving = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving);
    simulator.surfaceMesh = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Static);
    simulator.collisionMeshes = {moving};
    // The surface mesh takes index 0 and the collision meshes follow, so the moving box is index 1
    // below.
    simulator.InitializeCollisionMeshes();
    // Has to come before a snippet reads a position, since that value is handed out as a type of
    // this module.
    ImportSolverModule();
    py::dict scope = NewScope();
    scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
    ExpectSnippets(scope, {
                              {"w = sim.GetPolygonMeshes()[1]\nw.SetSubstepCount(3)\nresult = w.rotationQReal", "1.0"},
                              {"result = sim.GetPolygonMeshes()[1].SelectSubstep(2)", "None"},
                              {"result = w.SelectSubstep(3)", "IndexError: substep index out of range: 3"},
                              {"result = w.SelectSubstep(-1)", "IndexError: substep index out of range: -1"},
                              {"result = k.PolygonMeshWrapper()", "TypeError: tavrin_kavrilon.PolygonMeshWrapper: No constructor defined!"},
                              {"w.extra = 1", "AttributeError: 'tavrin_kavrilon.PolygonMeshWrapper' object has no attribute 'extra'"},
                          });
    // The count was set through the Python object, so finding it here shows that the script holds
    // the simulator's own wrapper and not a copy.
    EXPECT_EQ(simulator.GetPolygonMeshes()[1]->GetSubstepCount(), 3);

    // The position is read from the wrapper as it is posed now.
    moving->transform = Pose(Vector3(0, 0, 4));
    ASSERT_TRUE(simulator.UpdateCollisionMeshes());
    // Two substeps split the move from z = 0 to z = 4, so substep 0 stands at 2 and substep 1 at
    // the end, 4.
    simulator.SetSubstepCount(2);
    simulator.SelectSubstep(0);
    EXPECT_EQ(RunSnippet(scope, "p = w.position\nresult = [p[0], p[1], p[2]]"), "[0.0, 0.0, 2.0]");
    simulator.SelectSubstep(1);
    // The snippet does not fetch p again. Its change from 2.0 to 4.0 shows that p looks into the
    // wrapper and is no snapshot.
    EXPECT_EQ(RunSnippet(scope, "result = [p[0], p[1], p[2]]"), "[0.0, 0.0, 4.0]");

    // A script that keeps a wrapper past the simulator's replacement still holds it.
    std::weak_ptr<PolygonMeshWrapper> kept = simulator.GetPolygonMeshes()[1];
    simulator.InitializeCollisionMeshes();
    EXPECT_FALSE(kept.expired());
    EXPECT_EQ(RunSnippet(scope, "result = w.rotationQReal"), "1.0");
    // Emptying the scope drops w and p, the last references to the old wrapper, which is then
    // destroyed at once.
    scope.clear();
    EXPECT_TRUE(kept.expired());
}

// The handle and the vectors are handed out as types of tavrin_zelk, so reading the handle is a
// TypeError until that module has been imported.
TEST_F(CollisionMeshBindings, HandlesArePolygonMeshesOfTheSolverModuleOnceItIsThere)
{
    ZelkHairSimulator simulator;
    simulator.surfaceMesh = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Static);
    simulator.InitializeCollisionMeshes();
    py::dict scope = NewScope();
    scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
    RunSnippet(scope, "w = sim.GetPolygonMeshes()[0]\nresult = None");
    // The interpreter is shared by the whole test program, so an earlier test may have imported
    // the module already. The error can only be expected when it has not.
    if (!py::module_::import("sys").attr("modules").contains("tavrin_zelk")) {
        EXPECT_EQ(RunSnippet(scope, "result = w.handle").substr(0, 10), "TypeError:");
    }
    ImportSolverModule();
    ExpectSnippets(scope, {
                              {"import tavrin_zelk\nresult = type(w.handle) is tavrin_zelk.PolygonMesh", "True"},
                              {"result = type(w.position) is tavrin_zelk.Vector3", "True"},
                              {"result = type(w.rotationQImag) is tavrin_zelk.Vector3", "True"},
                          });
    // The handle is a copy: it names the same solver mesh and keeps it after the wrapper goes.
    RunSnippet(scope, "h = w.handle\nresult = None");
    // Compared with a starting value, because only the deletions from here on matter.
    const int32_t deletedBefore = meshes.deleted;
    // The simulator lets go of the old wrapper here and the script does so in the next line, which
    // leaves h as the only holder of the solver mesh.
    simulator.InitializeCollisionMeshes();
    RunSnippet(scope, "del w\nresult = None");
    EXPECT_EQ(meshes.deleted, deletedBefore);
    scope.clear();
    // Dropping h releases the mesh exactly once. A larger count would mean that the copy and the
    // wrapper had each deleted it.
    EXPECT_EQ(meshes.deleted, deletedBefore + 1);
}

// A script can read the face and the coordinates but can neither assign to them nor create a
// position of its own.
TEST(SimulatorBindings, SurfacePositionsAreReadOnlyViews)
{
    std::unique_ptr<Hair> hair = TwoStrands();
    hair->SetUsesSurfaceDependency(true);
    // Quarters and halves are exact in binary, so the printed coordinates match the expected text
    // without rounding.
    const Tavrin::Kavrilon::MeshSurfacePosition positions[2] = {{4, Vector3(0.25f, 0.5f, 0.25f)},
                                                                {7, Vector3(1.0f, 0.0f, 0.0f)}};
    hair->SetSurfaceDependencies(0, 2, positions);
    ZelkHairSimulator simulator;
    simulator.SetHair(hair.get());
    py::dict scope = NewScope();
    scope["sim"] = py::cast(&simulator, py::return_value_policy::reference);
    // The first case assigns s, which the attempt to set faceIndex then uses, so these two must
    // stay in this order.
    ExpectSnippets(scope, {
                              {"s = sim.GetSurfaceDependency(0)\nresult = (s.faceIndex, s.barycentricCoordinate)",
                               "(4, [0.25, 0.5, 0.25])"},
                              {"s.faceIndex = 3", "AttributeError: property of 'MeshSurfacePosition' object has no setter"},
                              {"result = sim.KeepsSurfaceDependency()", "True"},
                              {"result = k.MeshSurfacePosition()", "TypeError: tavrin_kavrilon.MeshSurfacePosition: No constructor defined!"},
                          });
}

}  // namespace simulatorbindings_test
}  // namespace Tavrin::Plugins::Kavrilon::Python::Testing
