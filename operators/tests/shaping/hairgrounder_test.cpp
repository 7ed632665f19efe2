#include "operators/shaping/hairgrounder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;

std::shared_ptr<TriangleMesh> MakeSquare()
{
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    TriangleMesh::MapChannel colour;
    colour.vertices = {{1, 1, 1}};
    colour.faces = {0, 0, 0, 0, 0, 0};
    mesh->mapChannels = {colour};
    return mesh;
}

// Two strands standing on the square, then moved off it in object space.
std::unique_ptr<Hair> MakeMovedHair(const TriangleMeshAccessHandle& mesh)
{
    auto hair = MakeHair({StraightStrand(3), StraightStrand(3)});
    hair->SetDistributionMesh(mesh);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    const MeshSurfacePosition roots[2] = {{0, Vector3(1.0f, 0.0f, 0.0f)}, {1, Vector3(1.0f, 0.0f, 0.0f)}};
    hair->SetSurfaceDependencies(0, 2, roots);
    hair->ValidateStrandTransformations(true);
    const std::vector<Vector3> moved0 = {{2, 3, 1}, {2, 3, 2}, {2, 3, 3}};
    const std::vector<Vector3> moved1 = {{7, 8, 0.5f}, {7, 8, 1.5f}, {7, 9, 2}};
    hair->SetStrandPoints(0, 0, 3, moved0.data(), CoordinateSpace::Object);
    hair->SetStrandPoints(1, 0, 3, moved1.data(), CoordinateSpace::Object);
    return hair;
}

MeshSurfacePosition Dependency(const IHair& hair, int32_t strand)
{
    MeshSurfacePosition position;
    hair.GetSurfaceDependencies(strand, 1, &position);
    return position;
}

TEST(InternalHairGrounder, RootsFindTheirNearestSurfacePointAndStrandsKeepTheirShape)
{
    const TriangleMeshAccessHandle mesh(MakeSquare());
    for (bool moveRoots : {false, true}) {
        SCOPED_TRACE(moveRoots);
        auto hair = MakeMovedHair(mesh);
        const std::vector<Vector3> before0 = GetPoints(*hair, 0, CoordinateSpace::Object);
        InternalHairGrounder::Parameters params;
        params.moveRootsToSurface = moveRoots;
        InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, params);
        Matrix34 frame;
        ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 1, &frame));
        ExpectPointsNear({frame.GetTranslation()}, {Vector3(2, 3, 0)});
        const MeshSurfacePosition root = Dependency(*hair, 0);
        EXPECT_EQ(root.faceIndex, 1);
        ExpectPointsNear({root.barycentricCoordinate}, {Vector3(0.7f, 0.2f, 0.1f)});
        std::vector<Vector3> after0 = GetPoints(*hair, 0, CoordinateSpace::Object);
        if (moveRoots) {
            ExpectPointsNear({after0[0]}, {Vector3(2, 3, 0)});
            after0[0] = before0[0];
        }
        ExpectPointsNear(after0, before0);
    }
}

TEST(InternalHairGrounder, OnlyChosenOrAppendedStrandsAreAttached)
{
    const TriangleMeshAccessHandle mesh(MakeSquare());
    struct Case {
        const char* name;
        int32_t first;
        std::vector<bool> flags;
        bool strand0Changes;
        bool strand1Changes;
    };
    for (const Case& c : {Case{"appended strands only", 1, {}, false, true},
                          Case{"flag clear keeps the dependency", 0, {false, true}, false, true},
                          Case{"past the end", 2, {}, false, false}}) {
        SCOPED_TRACE(c.name);
        auto hair = MakeMovedHair(mesh);
        const MeshSurfacePosition old0 = Dependency(*hair, 0), old1 = Dependency(*hair, 1);
        const std::vector<Vector3> before = GetAllVertices(*hair);
        InternalHairGrounder::Parameters params;
        params.firstStrandIndex = c.first;
        params.applyToRoot = c.flags;
        InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, params);
        EXPECT_EQ(Dependency(*hair, 0).barycentricCoordinate != old0.barycentricCoordinate, c.strand0Changes);
        EXPECT_EQ(Dependency(*hair, 1).barycentricCoordinate != old1.barycentricCoordinate, c.strand1Changes);
        ExpectPointsNear(GetAllVertices(*hair), before, 1e-5f);
    }
}

TEST(InternalHairGrounder, BadInputsThrowBeforeAnythingChanges)
{
    const TriangleMeshAccessHandle mesh(MakeSquare());
    auto hair = MakeMovedHair(mesh);
    const std::vector<Vector3> before = GetAllVertices(*hair, CoordinateSpace::Strand);
    InternalHairGrounder::Parameters wrongSize;
    wrongSize.applyToRoot = {true};
    EXPECT_THROW(InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, wrongSize), std::logic_error);
    const TriangleMeshAccessHandle empty(std::make_shared<TriangleMesh>());
    EXPECT_THROW(InternalHairGrounder::UpdateSurfaceDependencies(*hair, empty, {}), std::logic_error);
    ExpectPointsEqual(GetAllVertices(*hair, CoordinateSpace::Strand), before);
    // No live mesh, or no surface dependency: nothing to do.
    InternalHairGrounder::UpdateSurfaceDependencies(*hair, TriangleMeshAccessHandle(), {});
    hair->SetUsesSurfaceDependency(false);
    InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, {});
    ExpectPointsEqual(GetAllVertices(*hair, CoordinateSpace::Strand), before);
}

TEST(InternalHairGrounder, AreaCoordinatesAndTheZeroAreaFace)
{
    struct Case {
        Vector3 point;
        Vector3 c0, c1, c2;
        Vector3 expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {{0.25f, 0.25f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.25f, 0.25f}},
        {{0.9f, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
        {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {1, 0, 0}},
    };
    for (const Case& c : cases)
        ExpectPointsNear({GetAreaBarycentricCoordinate(c.point, c.c0, c.c1, c.c2)}, {c.expected});
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
