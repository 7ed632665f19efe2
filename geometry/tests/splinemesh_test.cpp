/*
 * Exercises SplineMesh in two roles: as a vertex container, where it stays empty, and as a list of
 * splines whose knots hold an in, a position and an out vector. Each test sizes the splines first,
 * then the knots, then writes them.
 */
#include "geometry/native/splinemesh.h"

#include <gtest/gtest.h>

using namespace Tavrin::Geometry;

TEST(SplineMesh, PointCloudViewIsEmpty)
{
    SplineMesh mesh;
    mesh.SetSplineCount(2);
    mesh.SetKnotCount(0, 3);
    mesh.SetKnot(0, 1, {1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    mesh.SetVertexCount(5);
    mesh.SetVertex(7, Vector3(1, 1, 1));
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    EXPECT_EQ(mesh.GetVertex(7), Vector3(0, 0, 0));
    const Box<3, float> box = mesh.GetBoundingBox();
    // The empty box is inverted, with the largest float as minimum and its negative as maximum, so
    // it contains no point.
    EXPECT_EQ(box.min(), Vector3(3.4028235e38f));
    EXPECT_EQ(box.max(), Vector3(-3.4028235e38f));
}

TEST(SplineMesh, KnotsAndCounts)
{
    SplineMesh mesh;
    mesh.SetSplineCount(3);
    EXPECT_EQ(mesh.GetSplineCount(), 3u);
    mesh.SetKnotCount(0, 2);
    mesh.SetKnot(0, 0, {1, 0, 0}, {2, 0, 0}, {3, 0, 0});
    mesh.SetKnot(0, 1, {0, 1, 0}, {0, 2, 0}, {0, 3, 0});
    // Growing from 2 to 4 knots keeps the two already written and gives the new ones zero vectors.
    mesh.SetKnotCount(0, 4);
    ASSERT_EQ(mesh.GetKnotCount(0), 4u);
    Vector3 in, position, out;
    mesh.GetKnot(0, 1, in, position, out);
    EXPECT_EQ(in, Vector3(0, 1, 0));
    EXPECT_EQ(position, Vector3(0, 2, 0));
    EXPECT_EQ(out, Vector3(0, 3, 0));
    for (uint32_t k = 2; k < 4; ++k) {
        mesh.GetKnot(0, k, in, position, out);
        EXPECT_EQ(in, Vector3(0, 0, 0));
        EXPECT_EQ(position, Vector3(0, 0, 0));
        EXPECT_EQ(out, Vector3(0, 0, 0));
    }
    EXPECT_EQ(mesh.GetKnotCount(2), 0u);

    Tavrin::UniquePtr<IGeometry> copy = mesh.Clone();
    // Shrinking the source after cloning shows that the copy holds its own splines and knots.
    mesh.SetSplineCount(1);
    auto& cloned = static_cast<SplineMesh&>(*copy);
    EXPECT_EQ(cloned.GetSplineCount(), 3u);
    cloned.GetKnot(0, 0, in, position, out);
    EXPECT_EQ(position, Vector3(2, 0, 0));
}
