/*
 * Checks the path from a bare point cloud to a triangle mesh and on to the weights of a query
 * point. Some tests call the stages one by one (quantisation scale, Delaunay simplices, hull
 * triangles, seed faces), others go through CreateMeshFromPointCloud and then query the mesh.
 * ExpectValidWeights is the common check on a query, while OnSphere and IsClosed supply a convex
 * cloud and a test of the resulting surface. The clouds come from fixed seeds, so a failure
 * repeats.
 */
#include "plugins/meshfrompointcloud.h"

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <pthread.h>

#include <gtest/gtest.h>

namespace {

using namespace Tavrin::Plugins;
using Tavrin::Geometry::Vector3;

// Weights are finite, non-negative, sum to 1 and name vertices of the mesh.
void ExpectValidWeights(const MeshFromPointCloud& mesh, const Vector3& p)
{
    const TriangleWeights w = mesh.GetClosestTriangleWeights(p);
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::isfinite(w.weights[static_cast<size_t>(k)]));
        EXPECT_GE(w.weights[static_cast<size_t>(k)], 0.0f);
        sum += w.weights[static_cast<size_t>(k)];
        EXPECT_GE(w.vertexIndices[static_cast<size_t>(k)], 0);
        EXPECT_LT(w.vertexIndices[static_cast<size_t>(k)], static_cast<int32_t>(mesh.GetVertices().size()));
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

std::vector<Vector3> OnSphere(size_t count, unsigned seed, float radius, const Vector3& centre = Vector3(0.0f))
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<Vector3> points;
    for (size_t i = 0; i < count; ++i) {
        Vector3 d(normal(random), normal(random), normal(random));
        points.push_back(centre + Tavrin::Geometry::Normalized(d) * radius);
    }
    return points;
}

// Every edge of the triangles has exactly two of them: a closed surface.
bool IsClosed(const std::vector<std::array<int32_t, 3>>& triangles)
{
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k) {
            // The remainder closes the loop: k = 2 pairs corner 2 with corner 0. Ordering the pair
            // lets the edge (7, 3) of one triangle and (3, 7) of its neighbour share one key.
            int32_t a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    // A count of 1 is an open border, and 3 or more a place where sheets meet. An empty list
    // passes as well, so the callers check the triangle count too.
    for (const auto& [edge, count] : edges)
        if (count != 2)
            return false;
    return true;
}

// Fewer than three points give no mesh. Exactly three give the one triangle {0, 1, 2} whatever
// their shape, so the queries have to cope with a triangle of no area.
TEST(MeshFromPointCloud, TooFewPointsAndTheThreePointMesh)
{
    EXPECT_EQ(CreateMeshFromPointCloud({}), nullptr);
    EXPECT_EQ(CreateMeshFromPointCloud({{0.0f, 0.0f, 0.0f}}), nullptr);
    EXPECT_EQ(CreateMeshFromPointCloud({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}), nullptr);
    const std::vector<std::vector<Vector3>> threes = {
        {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}},  // collinear
        {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},  // equal
    };
    for (const auto& points : threes) {
        const auto mesh = CreateMeshFromPointCloud(points);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->GetTriangles().size(), 1u);
        EXPECT_EQ(mesh->GetTriangles()[0], (std::array<int32_t, 3>{0, 1, 2}));
        for (const Vector3& q : {Vector3(0.3f, 0.2f, 0.5f), Vector3(5.0f, -1.0f, 0.0f), Vector3(1.9f, 0.0f, 0.0f)})
            ExpectValidWeights(*mesh, q);
    }
    // A degenerate triangle accepts no closest point: the nearest vertex answers alone.
    const auto line = CreateMeshFromPointCloud(threes[1]);
    // Vertex 2 at (2, 0, 0) is the nearest: its squared distance is 0.01 + 0.25 = 0.26, against
    // 1.06 for vertex 1. The other two indices carry weight 0, so only the first is compared.
    const TriangleWeights w = line->GetClosestTriangleWeights(Vector3(1.9f, 0.5f, 0.0f));
    EXPECT_EQ(w.vertexIndices[0], 2);
    EXPECT_EQ(w.weights, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
}

TEST(MeshFromPointCloud, FlatLineAndEqualClouds)
{
    std::vector<Vector3> flat;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 30; ++i)
        flat.push_back(Vector3(u(random), u(random), 2.0f));
    // cdim comes back as the number of corners of a simplex: 3 for this flat cloud, 2 for a line,
    // 1 for equal points and 4 for a solid cloud.
    int32_t cdim = 0;
    GetDelaunayTriangulation(flat, cdim, 100000.0f);
    EXPECT_EQ(cdim, 3);
    const auto mesh = CreateMeshFromPointCloud(flat);
    ASSERT_NE(mesh, nullptr);
    std::set<int32_t> used;
    for (const auto& t : mesh->GetTriangles())
        used.insert(t.begin(), t.end());
    EXPECT_EQ(used.size(), flat.size());
    for (int q = 0; q < 50; ++q)
        ExpectValidWeights(*mesh, Vector3(u(random), u(random), u(random)));

    // Ten points on a line or at one place span no triangle and give null, unlike three such
    // points, which the test above turns into a mesh.
    std::vector<Vector3> line, same;
    for (int i = 0; i < 10; ++i) {
        line.push_back(Vector3(0.37f * i, 0.37f * i, 1.0f));
        same.push_back(Vector3(4.0f, 5.0f, 6.0f));
    }
    GetDelaunayTriangulation(line, cdim, 100000.0f);
    EXPECT_EQ(cdim, 2);
    EXPECT_EQ(CreateMeshFromPointCloud(line), nullptr);
    GetDelaunayTriangulation(same, cdim, 100000.0f);
    EXPECT_EQ(cdim, 1);
    EXPECT_EQ(CreateMeshFromPointCloud(same), nullptr);
}

TEST(MeshFromPointCloud, PointsOnTheirHullGiveTheHull)
{
    const std::vector<Vector3> tetrahedron = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    auto mesh = CreateMeshFromPointCloud(tetrahedron);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetTriangles().size(), 4u);
    EXPECT_TRUE(IsClosed(mesh->GetTriangles()));

    // Large coordinates and a large spread: a fixed scale of 100000 would leave the exact range.
    for (float radius : {1.0f, 1000.0f, 20000.0f}) {
        const Vector3 centre = Vector3(5.0f, -3.0f, 0.1f) * radius;
        const std::vector<Vector3> sphere = OnSphere(300, 4, radius, centre);
        mesh = CreateMeshFromPointCloud(sphere);
        ASSERT_NE(mesh, nullptr) << radius;
        // Euler's formula for a closed surface like a sphere gives F = 2V - 4, here 596 triangles
        // for 300 points. A point left out would lower the count by two, so this also shows that
        // every point is a corner.
        EXPECT_EQ(mesh->GetTriangles().size(), 2 * sphere.size() - 4) << radius;
        EXPECT_TRUE(IsClosed(mesh->GetTriangles())) << radius;
        for (const Vector3& q : OnSphere(100, 5, radius * 1.1f, centre))
            ExpectValidWeights(*mesh, q);
    }
}

TEST(MeshFromPointCloud, AnInnerPointMakesTheSurfaceBuilderRun)
{
    const std::vector<Vector3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2f, 0.2f, 0.2f}};
    int32_t cdim = 0;
    const std::vector<DelaunaySimplex> simplices = GetDelaunayTriangulation(points, cdim, 100000.0f);
    ASSERT_EQ(cdim, 4);
    std::vector<std::array<int32_t, 3>> hull;
    // Point 4 lies inside the tetrahedron, as its coordinates add up to 0.6 and not 1. With a
    // point off the hull, GetHullTriangles answers false and hands back no partial list.
    EXPECT_FALSE(GetHullTriangles(points.size(), simplices, hull));
    EXPECT_TRUE(hull.empty());
    const auto mesh = CreateMeshFromPointCloud(points);
    ASSERT_NE(mesh, nullptr);
    // The grown surface need not reach every point: three triangles around the inner point, and the
    // corner (0, 0, 1) on none.
    ASSERT_EQ(mesh->GetTriangles().size(), 3u);
    for (const auto& t : mesh->GetTriangles()) {
        EXPECT_NE(std::find(t.begin(), t.end(), 4), t.end());
        EXPECT_EQ(std::find(t.begin(), t.end(), 3), t.end());
    }
    for (const Vector3& q : {Vector3(0.1f, 0.1f, 0.1f), Vector3(1.0f, 1.0f, 1.0f), Vector3(-1.0f, 0.5f, 0.2f)})
        ExpectValidWeights(*mesh, q);
}

TEST(MeshFromPointCloud, DelaunayNeighboursAreSymmetricAndTheResultRepeats)
{
    std::vector<Vector3> points;
    std::mt19937 random(6);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int i = 0; i < 400; ++i)
        points.push_back(Vector3(u(random), u(random), 0.3f * u(random)));
    int32_t cdim = 0;
    // The neighbours are pointers to elements of this same vector, so it must not be copied or
    // resized while they are followed: the loop below compares them with &s.
    const std::vector<DelaunaySimplex> first = GetDelaunayTriangulation(points, cdim, 100000.0f);
    ASSERT_EQ(cdim, 4);
    for (const DelaunaySimplex& s : first)
        for (int i = 0; i < 4; ++i) {
            const DelaunaySimplex* n = s.neighbors[static_cast<size_t>(i)];
            ASSERT_NE(n, nullptr);
            // Counts the slots of n that lead back to s. A 0 would be a one-way link and a 2 a
            // neighbour entered twice.
            int back = 0;
            for (int j = 0; j < 4; ++j)
                back += n->neighbors[static_cast<size_t>(j)] == &s;
            EXPECT_EQ(back, 1);
            // Across the face that omits points[i], the neighbour holds the face's three points.
            for (int j = 0; j < 4; ++j) {
                if (j == i)
                    continue;
                EXPECT_NE(std::find(n->points.begin(), n->points.end(), s.points[static_cast<size_t>(j)]), n->points.end());
            }
        }

    // Concurrent callers wait for each other and get the same simplices as a single caller.
    std::vector<std::vector<DelaunaySimplex>> results(4);
    // results has its full size before a thread starts, so each thread writes its own element and
    // none moves. t is captured by value because the loop goes on changing it.
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            int32_t c = 0;
            results[t] = GetDelaunayTriangulation(points, c, 100000.0f);
        });
    for (std::thread& thread : threads)
        thread.join();
    // The order of the simplices must match too. Neighbours are not compared, as their pointers
    // lead into each run's own storage.
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), first.size());
        for (size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i].points, first[i].points);
    }
}

TEST(MeshFromPointCloud, PointsMergedByQuantisationAreSkipped)
{
    // Points 5 and 6 repeat points 1 and 4: they become no site of their own and get no seed.
    std::vector<Vector3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2f, 0.2f, 0.2f}, {1, 0, 0}, {0.2f, 0.2f, 0.2f}};
    const std::vector<Vector3> more = OnSphere(40, 7, 0.3f, Vector3(0.3f, 0.3f, 0.3f));
    points.insert(points.end(), more.begin(), more.end());
    points.push_back(more[3]);
    int32_t cdim = 0;
    const std::vector<DelaunaySimplex> simplices = GetDelaunayTriangulation(points, cdim, 100000.0f);
    const std::vector<SimplexFace> seeds = GetSeedFaces(simplices, points);
    // There is one entry per input point, so a point's index also finds its seed. A merged point
    // keeps its place with a null simplex, while the first copy, such as point 1, has a real one.
    ASSERT_EQ(seeds.size(), points.size());
    EXPECT_EQ(seeds[5].simplex, nullptr);
    EXPECT_EQ(seeds[6].simplex, nullptr);
    EXPECT_EQ(seeds.back().simplex, nullptr);
    EXPECT_NE(seeds[1].simplex, nullptr);
    const auto mesh = CreateMeshFromPointCloud(points);
    ASSERT_NE(mesh, nullptr);
    for (const auto& t : mesh->GetTriangles())
        for (int32_t v : t) {
            EXPECT_NE(v, 5);
            EXPECT_NE(v, 6);
        }
    std::mt19937 random(8);
    std::uniform_real_distribution<float> u(-0.5f, 1.5f);
    for (int q = 0; q < 100; ++q)
        ExpectValidWeights(*mesh, Vector3(u(random), u(random), u(random)));
}

TEST(MeshFromPointCloud, WeightsOfAGuideCloud)
{
    // Guide roots on a bumpy scalp: the builder path, queried by hair roots near the surface.
    std::vector<Vector3> roots;
    std::mt19937 random(9);
    // Polar angles up to 1.2 radians, about 69 degrees, make an open cap around the z axis. Radii
    // from 9.98 to 10.02 let points sink below their neighbours and so off the hull.
    std::uniform_real_distribution<float> angle(0.0f, 1.2f), turn(0.0f, 6.2831853f), noise(-0.02f, 0.02f);
    for (int i = 0; i < 600; ++i) {
        const float a = angle(random), b = turn(random);
        const float r = 10.0f + noise(random);
        roots.push_back(Vector3(r * std::sin(a) * std::cos(b), r * std::sin(a) * std::sin(b), r * std::cos(a)));
    }
    const auto mesh = CreateMeshFromPointCloud(roots);
    ASSERT_NE(mesh, nullptr);
    for (int q = 0; q < 500; ++q) {
        const float a = angle(random), b = turn(random);
        ExpectValidWeights(*mesh, Vector3(10.0f * std::sin(a) * std::cos(b), 10.0f * std::sin(a) * std::sin(b),
                                          10.0f * std::cos(a)));
    }
    // A point on a triangle gets its barycentric coordinates there.
    const auto& t = mesh->GetTriangles()[mesh->GetTriangles().size() / 2];
    const auto& v = mesh->GetVertices();
    const Vector3 p = v[static_cast<size_t>(t[0])] * 0.2f + v[static_cast<size_t>(t[1])] * 0.3f + v[static_cast<size_t>(t[2])] * 0.5f;
    const TriangleWeights w = mesh->GetClosestTriangleWeights(p);
    // The factors 0.2, 0.3 and 0.5 add up to 1 and are the weights expected back, but they can be
    // compared one by one only when the same triangle answers with its corners in the same order.
    if (w.vertexIndices == t) {
        EXPECT_NEAR(w.weights[0], 0.2f, 1e-3f);
        EXPECT_NEAR(w.weights[1], 0.3f, 1e-3f);
        EXPECT_NEAR(w.weights[2], 0.5f, 1e-3f);
    }
}

TEST(MeshFromPointCloud, OneRootOffAFlatScalpOnASmallStack)
{
    // Raising the dimension after thousands of coplanar sites walks the whole structure; the walk must
    // not need a stack as deep as the structure (worker threads have small stacks).
    struct Job {
        // A thread function gets a single pointer, so Job carries the input in and both results
        // out. It lives on this test's stack, so the thread has to be joined before job is read or
        // goes away.
        std::vector<Vector3> roots;
        int32_t cdim = 0;
        size_t simplices = 0;
    } job;
    std::mt19937 random(10);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (int i = 0; i < 6000; ++i)
        job.roots.push_back(Vector3(u(random), u(random), 0.0f));
    // The one root at z = 3 comes last, when the 6000 before it have filled a plane; it alone
    // raises cdim from 3 to 4.
    job.roots.push_back(Vector3(0.0f, 0.0f, 3.0f));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      Job& j = *static_cast<Job*>(argument);
                      j.simplices = GetDelaunayTriangulation(j.roots, j.cdim,
                                                             static_cast<float>(GetQuantisationScale(j.roots)))
                                        .size();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.cdim, 4);
    EXPECT_GT(job.simplices, job.roots.size());
}

// The scale is 1048576, or 2 to the 20th, divided by half the largest side of the bounding box.
// The last cloud measures 20 by 50, so the divisor is 25, and its distance from the origin plays
// no part. With no points or no extent there is nothing to divide by, and the answer is 1.
TEST(MeshFromPointCloud, QuantisationScaleFollowsTheExtent)
{
    EXPECT_EQ(GetQuantisationScale({}), 1.0);
    EXPECT_EQ(GetQuantisationScale({{3.0f, 3.0f, 3.0f}, {3.0f, 3.0f, 3.0f}}), 1.0);
    EXPECT_DOUBLE_EQ(GetQuantisationScale({{-1.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 0.0f}}), 1048576.0);
    EXPECT_DOUBLE_EQ(GetQuantisationScale({{100.0f, 0.0f, 0.0f}, {120.0f, 50.0f, 0.0f}}), 1048576.0 / 25.0);
}

}  // namespace
