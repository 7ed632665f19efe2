/*
 * Tests the generator that grows strands from their roots through a series of shells, each a mesh
 * with a transform. ShellFixture places two roots on a flat grid and offsets the shells along z,
 * so the expected points follow from the roots and the offsets. The tests cover the point count,
 * the stop at a shell met from behind, and shells that are absent or lack a root's face.
 */
#include <gtest/gtest.h>

#include "hair/hair.h"
#include "operators/generators/hairshells.h"
#include "operators/tests/generators/generatortestmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

struct ShellFixture {
    ShellFixture()
    {
        scalp = Testing::MakeGrid(2);
        const MeshSurfacePosition positions[2] = {{0, Vector3(0.2f, 0.3f, 0.5f)}, {5, Vector3(1.0f, 0.0f, 0.0f)}};
        // Both hairs get the same surface positions, but only the roots also get a point for each
        // strand.
        for (Hair* hair : {&roots, &output}) {
            hair->SetUsesSurfaceDependency(true);
            hair->SetStrandCount(2);
            hair->SetSurfaceDependencies(0, 2, positions);
        }
        roots.SetGlobalStrandPointCount(1);
        roots.SetVertexCount(2);
        for (int32_t s = 0; s < 2; ++s)
            rootPoints[s] = SurfacePoint(positions[s]);
        roots.SetVertices(0, 2, rootPoints, IHair::CoordinateSpace::Strand);
    }

    // Computes the expected root as the sum of the face's three corners weighted by the
    // barycentric coordinates, independently of the generator.
    Vector3 SurfacePoint(const MeshSurfacePosition& p) const
    {
        Vector3 q(0.0f);
        for (int k = 0; k < 3; ++k)
            q += scalp->GetVertex(scalp->GetFaceVertexIndex(p.faceIndex, k)) * p.barycentricCoordinate[k];
        return q;
    }

    std::vector<Vector3> Points()
    {
        std::vector<Vector3> points(static_cast<size_t>(output.GetVertexCount()));
        output.GetVertices(0, output.GetVertexCount(), points.data(), IHair::CoordinateSpace::Strand);
        return points;
    }

    static Matrix34 Offset(float z) { return Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, z}); }

    std::shared_ptr<DistributionTriangleMesh> scalp;
    Hair roots, output;
    Vector3 rootPoints[2];
};

TEST(HairShells, OneShellGivesTwoPointStrands)
{
    ShellFixture f;
    HairShellsGenerator generator(&f.roots, &f.output);
    generator.AddShell(f.scalp, ShellFixture::Offset(1.0f));
    generator.Generate(0);
    // Two strands, each with its root and one point for the shell, give 4 vertices. Strand s
    // starts at index 2 * s.
    ASSERT_EQ(f.output.GetVertexCount(), 4);
    EXPECT_EQ(f.output.GetGlobalStrandPointCount(), 2);
    const auto points = f.Points();
    for (int32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(points[static_cast<size_t>(s) * 2], f.rootPoints[s]);
        const Vector3 expected = f.rootPoints[s] + Vector3(0.0f, 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(points[static_cast<size_t>(s) * 2 + 1][k], expected[k], 1e-5f);
    }
}

TEST(HairShells, StopsWhereAStrandLeavesAShellFromBehind)
{
    ShellFixture f;
    HairShellsGenerator generator(&f.roots, &f.output);
    generator.AddShell(f.scalp, ShellFixture::Offset(1.0f));
    // This shell lies below the first, so the step from z = 1 to 0.5 runs against its normal and
    // ends the strand. The third shell at z = 2 is not reached either: the remaining slots repeat
    // the last point, which keeps 4 points for each strand.
    generator.AddShell(f.scalp, ShellFixture::Offset(0.5f));
    generator.AddShell(f.scalp, ShellFixture::Offset(2.0f));
    generator.SetStopAtBackfacingShell(true);
    generator.Generate(0);
    const auto points = f.Points();
    ASSERT_EQ(points.size(), 8u);
    EXPECT_NEAR(points[1].z(), 1.0f, 1e-5f);
    EXPECT_EQ(points[2], points[1]);
    EXPECT_EQ(points[3], points[1]);
}

TEST(HairShells, ShellNormalsIgnoreTheShellTranslation)
{
    // A shell far behind the surface: the strand would run against its normal and stops at the root.
    ShellFixture f;
    HairShellsGenerator generator(&f.roots, &f.output);
    generator.AddShell(f.scalp, ShellFixture::Offset(-5.0f));
    generator.SetStopAtBackfacingShell(true);
    generator.Generate(0);
    const auto points = f.Points();
    EXPECT_EQ(points[1], points[0]);
}

TEST(HairShells, NoShellsOrFacesOutsideTheShell)
{
    ShellFixture f;
    // A count that the two strands would not produce themselves, so keeping it shows that Generate
    // leaves the output alone when there are no shells.
    f.output.SetVertexCount(6);
    HairShellsGenerator none(&f.roots, &f.output);
    none.Generate(0);
    EXPECT_EQ(f.output.GetVertexCount(), 6);

    // A one-triangle shell has no face 5: that strand keeps its root for the slot.
    auto small = std::make_shared<DistributionTriangleMesh>(
        TriangleMesh({Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)}, {0, 1, 2}));
    HairShellsGenerator generator(&f.roots, &f.output);
    generator.AddShell(small, ShellFixture::Offset(1.0f));
    generator.Generate(0);
    const auto points = f.Points();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[1].z(), 1.0f, 1e-5f);
    // Strand 1 has its root on face 5, so its second point repeats the root, while strand 0 on
    // face 0 still reaches the shell.
    EXPECT_EQ(points[3], points[2]);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
