/*
 * Checks the closest-point query of PointDistanceMesh: the returned distance, the closest point
 * and the face index. Random soups are held against the mesh's own geometry or a loop over its
 * faces, and small hand-made meshes fix the spaces in which results are given and what happens
 * without a usable triangle. CheckRecorder collects the failed checks of refused meshes.
 */
#include "plugins/pointdistancemesh.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "geometry/tests/checkrecorder.h"
#include "plugins/tests/meshtestutil.h"

namespace {

using namespace Tavrin::Plugins;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;

TEST(PointDistanceMesh, IdentityTransformAgreesWithTheMesh)
{
    Mesh mesh = Tavrin::Testing::MakeRandomSoup(400, 3, 10.0f, 1.0f);
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    const PointDistanceMesh distance(handle, Matrix34::Identity());
    std::mt19937 random(4);
    std::uniform_real_distribution<float> position(-12.0f, 12.0f);
    for (int q = 0; q < 200; ++q) {
        const Vector3 p(position(random), position(random), position(random));
        Vector3 closest(0.0f);
        int32_t face = -1;
        const float d = distance.GetClosestPoint(p, closest, face);
        ASSERT_GE(face, 0);
        ASSERT_LT(face, 400);
        // The tolerance grows with the distance: 1e-4 for a point on the mesh, 1e-3 at distance 9.
        EXPECT_NEAR((closest - p).Length(), d, 1e-4f * (1.0f + d));
        // The point lies in the plane of its face.
        const Vector3 a = ToVector3(mesh.verts[mesh.faces[static_cast<size_t>(face)].v[0]]);
        const Vector3 b = ToVector3(mesh.verts[mesh.faces[static_cast<size_t>(face)].v[1]]);
        const Vector3 c = ToVector3(mesh.verts[mesh.faces[static_cast<size_t>(face)].v[2]]);
        const Vector3 n = Tavrin::Geometry::Normalized(Tavrin::Geometry::Cross(b - a, c - a));
        EXPECT_NEAR(Tavrin::Geometry::Dot(closest - a, n), 0.0f, 1e-4f);
    }
}

TEST(PointDistanceMesh, ManyTinyTrianglesNextToAHugeOneAgreeWithBruteForce)
{
    Mesh mesh = Tavrin::Testing::MakeRandomSoup(3000, 8, 5.0f, 0.02f);
    const int first = mesh.getNumVerts();
    mesh.setNumVerts(first + 3, true);
    mesh.verts[static_cast<size_t>(first)] = Point3(-1000.0f, -1000.0f, 6.0f);
    mesh.verts[static_cast<size_t>(first + 1)] = Point3(1000.0f, -1000.0f, 6.0f);
    mesh.verts[static_cast<size_t>(first + 2)] = Point3(0.0f, 1000.0f, 6.0f);
    const int huge = mesh.getNumFaces();
    mesh.setNumFaces(huge + 1, true);
    mesh.faces[static_cast<size_t>(huge)].setVerts(first, first + 1, first + 2);
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    const PointDistanceMesh distance(handle, Matrix34::Identity());
    std::mt19937 random(6);
    std::uniform_real_distribution<float> position(-8.0f, 8.0f);
    for (int q = 0; q < 200; ++q) {
        const Vector3 p(position(random), position(random), position(random));
        float exact = std::numeric_limits<float>::infinity();
        for (const Face& face : mesh.faces) {
            const Vector3 c = Tavrin::Geometry::GetClosestPointOnTriangle(
                ToVector3(mesh.verts[face.v[0]]), ToVector3(mesh.verts[face.v[1]]), ToVector3(mesh.verts[face.v[2]]), p);
            exact = std::min(exact, (c - p).Length());
        }
        Vector3 closest(0.0f);
        int32_t face = -1;
        const float d = distance.GetClosestPoint(p, closest, face);
        // The search may answer slightly too far but, rounding aside, not nearer than the true
        // distance. For exact = 2 the upper bound is about 2 / 0.990099 = 2.02; below 0.1 the
        // fixed 0.001 is the larger allowance.
        EXPECT_GE(d, exact * 0.9999f - 1e-5f);
        // A later triangle replaces a found one only when nearer by about one per cent.
        EXPECT_LE(d, std::max(exact / 0.990099f, exact + 0.001f) * 1.0001f + 1e-5f);
    }
}

TEST(PointDistanceMesh, DistanceIsMeasuredInMeshSpace)
{
    const std::vector<Vector3> vertices = {{-5.0f, -5.0f, 0.0f}, {5.0f, -5.0f, 0.0f}, {0.0f, 5.0f, 0.0f}};
    const std::vector<std::array<int32_t, 3>> triangles = {{0, 1, 2}};
    // Scaling by 2 and then moving by 10 maps mesh (0, 0, 1) to world (10, 0, 2). The query is
    // given in world space and its distance comes back as 1 in mesh units, while the closest point
    // is a world position.
    Matrix34 transform = Matrix34::Identity() * 2.0f;
    transform.SetTranslation(Vector3(10.0f, 0.0f, 0.0f));
    const PointDistanceMesh distance(vertices, triangles, transform);
    Vector3 closest(0.0f);
    int32_t face = -1;
    // Two world units above the triangle, which sits at the world origin shifted by 10 in x.
    EXPECT_FLOAT_EQ(distance.GetClosestPoint(Vector3(10.0f, 0.0f, 2.0f), closest, face), 1.0f);
    EXPECT_EQ(face, 0);
    EXPECT_EQ(closest, Vector3(10.0f, 0.0f, 0.0f));
}

TEST(PointDistanceMesh, AMeshWithoutTrianglesIsRefused)
{
    // Has to exist before the constructors run; it lists their failed checks in the order of the
    // calls.
    Tavrin::Testing::CheckRecorder checks;
    Mesh mesh = Tavrin::Testing::MakeMesh({{0, 0, 0}}, {});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    EXPECT_THROW(PointDistanceMesh(handle, Matrix34::Identity()), std::logic_error);
    EXPECT_THROW(PointDistanceMesh({{0.0f, 0.0f, 0.0f}}, {}, Matrix34::Identity()), std::logic_error);
    // A handle without a mesh already fails its own null check, so the face count is not reached
    // and the third entry shows another expression.
    const MaxTriangleMeshAccess none;
    EXPECT_THROW(PointDistanceMesh(none, Matrix34::Identity()), std::logic_error);
    ASSERT_EQ(checks.checks.size(), 3u);
    EXPECT_EQ(checks.checks[0].expression, "faceCount > 0u");
    EXPECT_EQ(checks.checks[1].expression, "faceCount > 0u");
    EXPECT_EQ(checks.checks[2].expression, "*this != nullptr");
}

TEST(PointDistanceMesh, OnlyDegenerateTrianglesGiveInfinityAndNoFace)
{
    // The first triangle has three different corners on one line, the second one corner three
    // times; neither is accepted. The marker values 9 and 7 must then be overwritten, with the
    // query point itself and -1, whereas NearestTriangleFinder leaves the face as it was.
    const PointDistanceMesh distance({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}}, {{0, 1, 2}, {1, 1, 1}},
                                     Matrix34::Identity());
    Vector3 closest(9.0f);
    int32_t face = 7;
    EXPECT_TRUE(std::isinf(distance.GetClosestPoint(Vector3(0.5f, 1.0f, 0.0f), closest, face)));
    EXPECT_EQ(face, -1);
    EXPECT_EQ(closest, Vector3(0.5f, 1.0f, 0.0f));
}

}  // namespace
