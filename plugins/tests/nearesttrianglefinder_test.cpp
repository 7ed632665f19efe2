/*
 * Compares the nearest-triangle search with a plain loop over the faces, and pins what it does
 * with degenerate and absent triangles. ExpectAgreesWithBruteForce builds a finder over a mesh,
 * fires seeded random queries at it and holds each distance against BruteForce. The other tests
 * place a few triangles by hand, where the answer can be worked out, or share one finder between
 * threads. LogCapture collects the messages that a query writes.
 */
#include "plugins/nearesttrianglefinder.h"

#include <atomic>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "geometry/native/pointtriangledistance.h"
#include "nativetools/parallel.h"
#include "plugins/tests/logcapture.h"
#include "plugins/tests/meshtestutil.h"

namespace {

using namespace Tavrin::Plugins;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;

// The start values mean nothing found: a first triangle at an ordinary distance beats the largest
// float, and -1 is no face index.
struct Nearest {
    float squaredDistance = std::numeric_limits<float>::max();
    int32_t face = -1;
};

// Every triangle with distinct corner indices, exactly, in face order.
Nearest BruteForce(const Mesh& mesh, const Matrix34& transform, const Vector3& p)
{
    Nearest best;
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        // Degenerate is judged by the indices alone, so a triangle without area but with three
        // different corners still takes part.
        const DWORD* v = mesh.faces[static_cast<size_t>(f)].v;
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
            continue;
        // The corners go to world space, where p already is, so the result is a world distance.
        Vector3 corner[3];
        for (int k = 0; k < 3; ++k)
            corner[k] = Tavrin::Geometry::TransformPoint(transform, ToVector3(mesh.verts[v[k]]));
        const float d2 = Tavrin::Geometry::GetSquaredDistanceToTriangle(p, corner[0], corner[1], corner[2]);
        // Strictly less keeps the lowest face index on a tie.
        if (d2 < best.squaredDistance) {
            best.squaredDistance = d2;
            best.face = f;
        }
    }
    return best;
}

void ExpectAgreesWithBruteForce(const Mesh& mesh, const Matrix34& transform, float range, unsigned seed, int queries)
{
    const MaxTriangleMeshAccess handle(const_cast<Mesh*>(&mesh), 0u);
    const NearestTriangleFinder finder(transform, handle, transform);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-range, range);
    for (int q = 0; q < queries; ++q) {
        const Vector3 p(position(random), position(random), position(random));
        Vector3 barycentric(0.0f);
        float squaredDistance = 0.0f;
        int32_t face = -1;
        ASSERT_TRUE(finder.FindNearestTriangle(p, barycentric, squaredDistance, face));
        // The distances must match to the last bit, so the finder has to arrive at the same
        // rounding as TransformPoint and GetSquaredDistanceToTriangle do here.
        const Nearest expected = BruteForce(mesh, transform, p);
        // Another face than the brute force's may only come from an exact tie.
        EXPECT_EQ(squaredDistance, expected.squaredDistance) << "query " << q;
        EXPECT_NEAR(barycentric.x() + barycentric.y() + barycentric.z(), 1.0f, 1e-5f);
    }
}

TEST(NearestTriangleFinder, AgreesWithBruteForceOnRandomMeshes)
{
    struct Case {
        int triangles;
        float spread, size, range;
    };
    for (const Case& c : {Case{1, 1.0f, 1.0f, 3.0f}, Case{40, 5.0f, 1.0f, 8.0f}, Case{3000, 20.0f, 0.5f, 30.0f},
                          Case{3000, 100.0f, 0.01f, 120.0f}}) {
        const Mesh mesh = Tavrin::Testing::MakeRandomSoup(c.triangles, static_cast<unsigned>(c.triangles), c.spread, c.size);
        SCOPED_TRACE(c.triangles);
        ExpectAgreesWithBruteForce(mesh, Matrix34::Identity(), c.range, 5, 150);
    }
}

TEST(NearestTriangleFinder, ManyTinyTrianglesNextToAHugeOne)
{
    // The huge triangle's sphere makes the stop test fail in every pass: the search gives up after the
    // 1024-neighbour pass and tests every triangle.
    Mesh mesh = Tavrin::Testing::MakeRandomSoup(2000, 8, 5.0f, 0.02f);
    const int first = mesh.getNumVerts();
    // The true keeps the 6000 vertices already there; the new ones are 6000 to 6002. The faces are
    // grown the same way below.
    mesh.setNumVerts(first + 3, true);
    // The plane z = 8 lies above the soup, which ends near 5, yet within the queries' range of 10,
    // so the nearest triangle can be the huge one or a tiny one, depending on the query.
    mesh.verts[static_cast<size_t>(first)] = Point3(-1000.0f, -1000.0f, 8.0f);
    mesh.verts[static_cast<size_t>(first + 1)] = Point3(1000.0f, -1000.0f, 8.0f);
    mesh.verts[static_cast<size_t>(first + 2)] = Point3(0.0f, 1000.0f, 8.0f);
    const int face = mesh.getNumFaces();
    mesh.setNumFaces(face + 1, true);
    mesh.faces[static_cast<size_t>(face)].setVerts(first, first + 1, first + 2);
    ExpectAgreesWithBruteForce(mesh, Matrix34::Identity(), 10.0f, 9, 150);
}

TEST(NearestTriangleFinder, WorldTransformAndPointsOnTheMesh)
{
    Mesh mesh = Tavrin::Testing::MakeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
                                          {{0, 1, 2}, {3, 4, 5}});
    Matrix34 transform = Matrix34::RotationZ(0.5f);
    transform.SetTranslation(Vector3(1.0f, 2.0f, 3.0f));
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    const Matrix34 owner = Matrix34::Identity();
    const NearestTriangleFinder finder(owner, handle, transform);
    // The finder refers to the caller's matrix instead of holding a copy, so owner has to outlive
    // it.
    EXPECT_EQ(&finder.GetOwnerTransform(), &owner);
    // In the triangle (0, 0), (2, 0), (0, 2) this point has the weights 0.5 / 2 = 0.25 and 0.25 /
    // 2 = 0.125 for the last two corners and the remaining 0.625 for the first. Rotating and
    // moving the mesh leaves them as they are.
    const Vector3 local(0.5f, 0.25f, 0.0f);
    const Vector3 world = Tavrin::Geometry::TransformPoint(transform, local);
    Vector3 barycentric(0.0f);
    float squaredDistance = -1.0f;
    int32_t face = -1;
    ASSERT_TRUE(finder.FindNearestTriangle(world, barycentric, squaredDistance, face));
    EXPECT_EQ(face, 0);
    EXPECT_NEAR(squaredDistance, 0.0f, 1e-6f);
    EXPECT_NEAR(barycentric.x(), 0.625f, 1e-5f);
    EXPECT_NEAR(barycentric.y(), 0.25f, 1e-5f);
    EXPECT_NEAR(barycentric.z(), 0.125f, 1e-5f);
    ExpectAgreesWithBruteForce(mesh, transform, 8.0f, 10, 50);
}

TEST(NearestTriangleFinder, DegenerateFacesAreReportedAndSkipped)
{
    Mesh mesh = Tavrin::Testing::MakeMesh(
        {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f},
         {0.0f, 0.0f, 0.1f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.2f}},
        {{0, 1, 2}, {3, 4, 3}, {5, 5, 9}});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    const NearestTriangleFinder finder(Matrix34::Identity(), handle, Matrix34::Identity());
    // Installed after the finder is built, so the counted report comes from the query. Its point
    // lies halfway between vertices 5 and 9, the ends of face 2: were that face not skipped, it
    // would win at distance 0 over face 0 at 0.15.
    Tavrin::Testing::LogCapture log;
    Vector3 barycentric(0.0f);
    float squaredDistance = 0.0f;
    int32_t face = -1;
    ASSERT_TRUE(finder.FindNearestTriangle(Vector3(0.0f, 0.0f, 0.15f), barycentric, squaredDistance, face));
    EXPECT_EQ(face, 0);
    int reports = 0;
    for (const auto& entry : log.Entries()) {
        EXPECT_EQ(entry.level, Tavrin::Log::Error);
        if (entry.message == L"Strand grounder detected a degenerate triangle (2), skipping it")
            ++reports;
    }
    EXPECT_EQ(reports, 1);

    // Only degenerate faces: nothing found, the distance output at the largest float.
    Mesh bad = Tavrin::Testing::MakeMesh({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 1, 1}});
    const MaxTriangleMeshAccess badHandle(&bad, 0u);
    const NearestTriangleFinder badFinder(Matrix34::Identity(), badHandle, Matrix34::Identity());
    // A marker value: a failed search leaves face alone, yet it does write the distance.
    face = 77;
    EXPECT_FALSE(badFinder.FindNearestTriangle(Vector3(0.0f, 1.0f, 0.0f), barycentric, squaredDistance, face));
    EXPECT_EQ(squaredDistance, 3.4028235e38f);
    EXPECT_EQ(face, 77);
}

// A finder over no triangles is allowed, in contrast to PointDistanceMesh, and its largest radius
// is 0.
TEST(NearestTriangleFinder, AMeshWithoutTrianglesFindsNothing)
{
    Mesh mesh = Tavrin::Testing::MakeMesh({{0, 0, 0}, {1, 0, 0}}, {});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    const NearestTriangleFinder finder(Matrix34::Identity(), handle, Matrix34::Identity());
    Vector3 barycentric(5.0f);
    float squaredDistance = 5.0f;
    int32_t face = 5;
    EXPECT_FALSE(finder.FindNearestTriangle(Vector3(0.0f, 0.0f, 0.0f), barycentric, squaredDistance, face));
    EXPECT_EQ(face, 5);
    EXPECT_EQ(finder.GetMaxRadius(), 0.0f);
}

TEST(NearestTriangleFinder, ParallelQueriesMatchSerialOnes)
{
    const Mesh mesh = Tavrin::Testing::MakeRandomSoup(5000, 12, 20.0f, 0.5f);
    const MaxTriangleMeshAccess handle(const_cast<Mesh*>(&mesh), 0u);
    const NearestTriangleFinder finder(Matrix34::Identity(), handle, Matrix34::Identity());
    std::vector<Vector3> points(2000);
    std::mt19937 random(13);
    std::uniform_real_distribution<float> position(-25.0f, 25.0f);
    for (Vector3& p : points)
        p = Vector3(position(random), position(random), position(random));
    // Both lists are sized beforehand, and each index belongs to one chunk, so no two threads
    // write to the same element. Comparing faces instead of distances asks for ties to be settled
    // alike as well.
    std::vector<int32_t> serial(points.size()), parallel(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        Vector3 b(0.0f);
        float d = 0.0f;
        finder.FindNearestTriangle(points[i], b, d, serial[i]);
    }
    Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            Vector3 b(0.0f);
            float d = 0.0f;
            finder.FindNearestTriangle(points[i], b, d, parallel[i]);
        }
    });
    EXPECT_EQ(serial, parallel);
}

}  // namespace
