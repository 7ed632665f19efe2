/*
 * Tests turning or bending rooted strands out of collision meshes in the modes Stiff, Bend and
 * Soft. Hair is built standing on a surface mesh, ResolveCollisions is configured through
 * SetValue, and Apply edits the hair while keeping one state per strand for later calls. Results
 * are judged by independent geometry: a brute-force crossing test, signed distances, fixed roots
 * and unchanged segment lengths. Tests of recovery reuse one ResolveCollisions with freshly built
 * hair, so what carries over is the kept state and not the points.
 */
#include "operators/shaping/resolvecollisions.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetAllVertices;
using Testing::GetPoints;
using Testing::MakeBox;
using Testing::MakeGrid;
using Testing::MakeHair;
using Testing::MakeStandingHair;
using Testing::MakeStrand;
using Testing::Object;

// Segment-triangle crossings by brute force.
bool SegmentCrossesMesh(const TriangleMesh& mesh, const Vector3& a, const Vector3& b)
{
    // Left unnormalized on purpose of the test below: t0 then measures the fraction of the
    // segment, with 0 at a and 1 at b.
    const Vector3 dir = b - a;
    for (int32_t t = 0; t < mesh.GetFaceCount(); ++t) {
        const Vector3 v0 = mesh.GetVertex(mesh.GetFaceVertexIndex(t, 0));
        const Vector3 e1 = mesh.GetVertex(mesh.GetFaceVertexIndex(t, 1)) - v0;
        const Vector3 e2 = mesh.GetVertex(mesh.GetFaceVertexIndex(t, 2)) - v0;
        const Vector3 h = Geometry::Cross(dir, e2);
        const float det = Geometry::Dot(e1, h);
        // A determinant near zero means that the segment runs parallel to the triangle or that the
        // triangle has no area; dividing by it would give meaningless coordinates. Using the
        // magnitude makes hits from either side of a face count.
        if (std::fabs(det) < 1e-12f)
            continue;
        const Vector3 s = a - v0;
        const float u = Geometry::Dot(s, h) / det;
        const Vector3 q = Geometry::Cross(s, e1);
        const float v = Geometry::Dot(dir, q) / det;
        const float t0 = Geometry::Dot(e2, q) / det;
        // u, v and u + v keep the hit within the triangle, edges included. The lower limit on t0
        // ignores a hit at the start of the segment, so a strand rooted on the mesh is not
        // reported as crossing it there.
        if (u >= 0.0f && v >= 0.0f && u + v <= 1.0f && t0 > 1e-4f && t0 < 1.0f)
            return true;
    }
    return false;
}

bool StrandCrossesMesh(const TriangleMesh& mesh, const std::vector<Vector3>& points)
{
    // Starting at 1 pairs each point with the one before it; an empty or single-point strand has
    // no pair and so crosses nothing. A strand lying wholly inside a closed mesh is not found
    // either, which is why several tests also check signed distances.
    for (size_t i = 1; i < points.size(); ++i)
        if (SegmentCrossesMesh(mesh, points[i - 1], points[i]))
            return true;
    return false;
}

// A floor at z = 0 that carries the roots, and a box hovering over it from z = 1 to 1.4. The floor
// is not among the collision objects. Members are initialized in the order of their declaration,
// so box must stay ahead of objects, which is built from it.
struct Scene {
    std::shared_ptr<TriangleMesh> grid = MakeGrid(3.0f, 6, 0.0f);
    std::shared_ptr<TriangleMesh> box = MakeBox(Vector3(-0.4f, -0.4f, 1.0f), Vector3(0.4f, 0.4f, 1.4f));
    std::vector<HostMeshWithTransform> objects{{TriangleMeshAccessHandle(box), Matrix34::Identity()}};

    std::vector<std::vector<Vector3>> Strands(int32_t count) const
    {
        std::vector<std::vector<Vector3>> strands;
        for (int32_t i = 0; i < count; ++i) {
            // Roots fill a 7 by 7 lattice from -0.3 to 0.3, x first: strand 8 gets x = -0.2 and y
            // = -0.2. From strand 49 on the lattice repeats, so larger counts place several
            // strands on the same root.
            const float x = -0.3f + 0.6f * static_cast<float>(i % 7) / 6.0f;
            const float y = -0.3f + 0.6f * static_cast<float>((i / 7) % 7) / 6.0f;
            // Ten points 0.25 apart give a length of 2.25, enough to pass the box. The lean shifts
            // a strand by 0.07 in x up to z = 1.4, so even a root at 0.3 stays within the box's
            // 0.4 and the strand goes in through the bottom and out through the top.
            strands.push_back(MakeStrand(Vector3(x, y, 0.0f), Geometry::Normalized(Vector3(0.05f, 0.02f, 1.0f)), 10, 0.25f));
        }
        return strands;
    }
};

std::vector<float> SegmentLengths(const std::vector<Vector3>& points)
{
    // Entry k belongs to the segment from point k to point k + 1, so the result is one shorter
    // than the strand, and empty for a strand of one point or none.
    std::vector<float> lengths;
    for (size_t i = 1; i < points.size(); ++i)
        lengths.push_back(Geometry::Distance(points[i], points[i - 1]));
    return lengths;
}

TEST(ResolveCollisions, RefusesHairWithoutSurfaceOrTransformsAndBadSettings)
{
    Scene scene;
    ResolveCollisions resolve;
    auto bare = MakeHair(scene.Strands(2));
    EXPECT_FALSE(resolve.Apply(*bare, scene.objects));
    // Switching the surface dependency on is not enough by itself; the hair still lacks the rest
    // of the set-up that MakeStandingHair provides, and Apply goes on refusing it.
    bare->SetUsesSurfaceDependency(true);
    EXPECT_FALSE(resolve.Apply(*bare, scene.objects));

    auto hair = MakeStandingHair(scene.grid, scene.Strands(4));
    const auto before = GetAllVertices(*hair, Object);
    resolve.SetValue(ResolveCollisions::AngleStep, 0.0f);
    EXPECT_FALSE(resolve.Apply(*hair, scene.objects));
    resolve.SetValue(ResolveCollisions::AngleStep, -0.01f);
    EXPECT_FALSE(resolve.Apply(*hair, scene.objects));
    // Puts a valid step back, so that the refusals below are due to the collision objects and not
    // to the angle step.
    resolve.SetDefaultValue(ResolveCollisions::AngleStep);

    std::vector<HostMeshWithTransform> dead{{TriangleMeshAccessHandle(), Matrix34::Identity()}};
    EXPECT_FALSE(resolve.Apply(*hair, dead));
    std::vector<HostMeshWithTransform> empty{{TriangleMeshAccessHandle(std::make_shared<TriangleMesh>()), Matrix34::Identity()}};
    // An empty mesh in the list is refused, whereas an empty list is accepted and lets strands
    // recover, as later tests show.
    EXPECT_FALSE(resolve.Apply(*hair, empty));
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
}

class ResolveCollisionsModes : public ::testing::TestWithParam<int32_t> {};

TEST_P(ResolveCollisionsModes, StrandsEndFreeOfTheMeshWithRootsInPlace)
{
    Scene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands(49));
    std::vector<std::vector<Vector3>> before;
    for (int32_t s = 0; s < 49; ++s) {
        before.push_back(GetPoints(*hair, s, Object));
        // Establishes that each strand really collides beforehand; otherwise a pass that did
        // nothing would satisfy the checks below.
        ASSERT_TRUE(StrandCrossesMesh(*scene.box, before.back()));
    }
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, GetParam());
    // With a limit of 0 Soft goes straight to its flattening fallback, so this wide limit leaves
    // room for bending.
    resolve.SetValue(ResolveCollisions::AngleSegmentMax, 1.5f);
    ASSERT_TRUE(resolve.Apply(*hair, scene.objects));
    const TriangleMeshQuery inside(scene.objects[0].mesh, Matrix34::Identity());
    for (int32_t s = 0; s < 49; ++s) {
        const auto points = GetPoints(*hair, s, Object);
        EXPECT_FALSE(StrandCrossesMesh(*scene.box, points)) << s;
        for (const Vector3& p : points) {
            ClosestPoint closest;
            // Complements the crossing test, which would accept a strand pushed entirely into the
            // box.
            EXPECT_GT(inside.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest), 0.0) << s;
        }
        EXPECT_EQ(points[0], before[static_cast<size_t>(s)][0]);
        const auto lengths = SegmentLengths(points), original = SegmentLengths(before[static_cast<size_t>(s)]);
        // Strands may turn but not stretch. This holds with the default settings, under which the
        // length scale is 1.
        for (size_t k = 0; k < lengths.size(); ++k)
            EXPECT_NEAR(lengths[k], original[k], 1e-5f);
    }
}

TEST_P(ResolveCollisionsModes, ResultDoesNotDependOnThreads)
{
    Scene scene;
    std::vector<Vector3> results[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
        ParallelForEnabled = pass == 0;
        auto hair = MakeStandingHair(scene.grid, scene.Strands(200));
        ResolveCollisions resolve;
        resolve.SetValue(ResolveCollisions::ResolveMode, GetParam());
        // The second call starts from the points and the states left by the first, so a dependence
        // on threads in either would show up in the final points.
        for (int32_t call = 0; call < 2; ++call)
            ASSERT_TRUE(resolve.Apply(*hair, scene.objects));
        results[pass] = GetAllVertices(*hair, Object);
    }
    ParallelForEnabled = true;
    EXPECT_EQ(results[0], results[1]);
}

TEST_P(ResolveCollisionsModes, SkippedAndShortStrandsAreUntouched)
{
    Scene scene;
    auto strands = scene.Strands(5);
    strands.push_back({Vector3(0.1f, 0.1f, 0.0f)});
    strands.push_back({});
    auto hair = MakeStandingHair(scene.grid, strands);
    hair->SetUsesStrandIds(true);
    const int32_t ids[] = {1, 2, 3, 4, 5, 6, 7};
    hair->SetStrandIds(0, 7, ids);
    hair->SetUsesStrandGroups(true);
    // Strand 3 is excluded by its group, strand 1 by being hidden and strand 2 by being frozen.
    // Strands 5 and 6 pass those filters but have one point and none, so they have no segment to
    // turn.
    const int32_t groups[] = {0, 0, 0, 9, 0, 0, 0};
    hair->SetStrandGroups(0, 7, groups);
    const int32_t hidden[] = {2}, frozen[] = {3};
    hair->SetHiddenStrandIds(hidden, 1);
    hair->SetFrozenStrandIds(frozen, 1);
    std::vector<std::vector<Vector3>> before;
    for (int32_t s = 0; s < 7; ++s)
        before.push_back(GetPoints(*hair, s, Object));
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, GetParam());
    resolve.SetValue(ResolveCollisions::StrandGroupPattern, L"0");
    ASSERT_TRUE(resolve.Apply(*hair, scene.objects));
    EXPECT_NE(GetPoints(*hair, 0, Object), before[0]);
    for (int32_t s : {1, 2, 3, 5, 6})
        EXPECT_EQ(GetPoints(*hair, s, Object), before[static_cast<size_t>(s)]) << s;
}

TEST_P(ResolveCollisionsModes, RootsOffTheSurfaceUseTheirFrame)
{
    Scene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands(3));
    Tavrin::Kavrilon::MeshSurfacePosition offSurface;
    // One strand has no face at all and another an index far beyond the grid's faces. Neither may
    // be used to look up a face, yet both strands still have to be freed like strand 0, which
    // keeps its valid position.
    offSurface.faceIndex = -1;
    hair->SetSurfaceDependencies(1, 1, &offSurface);
    offSurface.faceIndex = 100000;
    hair->SetSurfaceDependencies(2, 1, &offSurface);
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, GetParam());
    ASSERT_TRUE(resolve.Apply(*hair, scene.objects));
    for (int32_t s = 0; s < 3; ++s)
        EXPECT_FALSE(StrandCrossesMesh(*scene.box, GetPoints(*hair, s, Object))) << s;
}

std::string ModeName(const ::testing::TestParamInfo<int32_t>& info)
{
    // Indexed by the mode's value, so the order must follow the mode constants, and a new mode
    // needs an entry here before it is added to the suite. The test framework requires these names
    // to be unique and made of letters, digits or underscores.
    static const char* const names[] = {"Stiff", "Bend", "Soft"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllModes, ResolveCollisionsModes,
                         ::testing::Values(ResolveCollisions::Stiff, ResolveCollisions::Bend, ResolveCollisions::Soft),
                         ModeName);

// Strands rooted on a sphere that is both their surface and the collision mesh, each first segment
// dipping under the root's tangent plane so that the whole strand lies inside: nothing but the root
// segment ever crosses the surface.
TEST(ResolveCollisions, SoftStrandsEnteringAtTheirRootAreTurnedOut)
{
    const auto sphere = Testing::MakeSphere(Vector3(0.0f), 1.0f, 3);
    const std::vector<HostMeshWithTransform> objects{{TriangleMeshAccessHandle(sphere), Matrix34::Identity()}};
    struct Case {
        Vector3 root;
        Vector3 tangent;
        float dip;  // radians below the tangent plane
    };
    const Case cases[] = {
        {Vector3(0.0f, 0.0f, 1.0f), Vector3(1.0f, 0.0f, 0.0f), 0.3f},
        {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), 0.8f},
        {Vector3(0.0f, -1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), 1.2f},
        {Vector3(0.0f, 0.0f, -1.0f), Vector3(0.0f, 1.0f, 0.0f), 1.5707963f},  // straight in
    };
    std::vector<std::vector<Vector3>> strands;
    for (const Case& c : cases) {
        // On a unit sphere about the origin the root is also its own outward normal, so
        // subtracting it tilts the tangent inwards. For the first case the direction is about
        // (0.955, 0, -0.296), which takes the tip, 0.4 away, to a distance of about 0.96 from the
        // centre.
        const Vector3 direction = c.tangent * std::cos(c.dip) - c.root * std::sin(c.dip);
        strands.push_back(MakeStrand(c.root, direction, 6, 0.08f));
    }
    auto hair = MakeStandingHair(sphere, strands);
    const TriangleMeshQuery query(objects[0].mesh, Matrix34::Identity());
    const auto inside = [&](const Vector3& p) {
        ClosestPoint closest;
        // Negative distances lie inside. The margin of 1e-4 lets a point that rests on the surface
        // pass as outside despite rounding.
        return query.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest) < -1e-4;
    };
    for (const auto& strand : strands) {
        ASSERT_TRUE(inside(strand.back()));
    }
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, ResolveCollisions::Soft);
    ASSERT_TRUE(resolve.Apply(*hair, objects));
    for (size_t s = 0; s < strands.size(); ++s) {
        SCOPED_TRACE(s);
        const auto points = GetPoints(*hair, static_cast<int32_t>(s), Object);
        ASSERT_EQ(points.size(), strands[s].size());
        EXPECT_EQ(points[0], strands[s][0]);
        // Starts after the root, which stays on the surface and is checked for not having moved at
        // all.
        for (size_t k = 1; k < points.size(); ++k) {
            EXPECT_FALSE(inside(points[k])) << k;
        }
        const auto lengths = SegmentLengths(points), original = SegmentLengths(strands[s]);
        for (size_t k = 0; k < lengths.size(); ++k) {
            EXPECT_NEAR(lengths[k], original[k], 1e-5f);
        }
    }
}

// Strands along a sphere next to their roots, as a clumped and combed scalp leaves them: a root
// a little under the surface (a clump pulls roots towards their stem, along the chord), and point 1
// just under the surface. Every non-root point ends outside, whether the walk frees the strand or
// the fallback lays it down.
TEST(ResolveCollisions, SoftStrandsNextToTheSurfaceEndOutside)
{
    const auto sphere = Testing::MakeSphere(Vector3(0.0f), 1.0f, 3);
    const std::vector<HostMeshWithTransform> objects{{TriangleMeshAccessHandle(sphere), Matrix34::Identity()}};
    const TriangleMeshQuery query(objects[0].mesh, Matrix34::Identity());
    const auto depth = [&](const Vector3& p) {
        ClosestPoint closest;
        // Flips the sign of the distance, so positive means under the surface and the checks read
        // as depths.
        return -query.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest);
    };
    struct Case {
        const char* name;
        int32_t face;  // the root is at its centre
        Vector3 towards;  // the strand's way along the face
        float sink;  // the root's depth under the face
        float dip;   // radians below the face's plane
        float angleSegmentMax;
    };
    // The sink and the dip decide how far point 1 lies under its face. Rising by 0.02 over a
    // segment of 0.03 regains just 0.0006 of the 0.004 sink, and a root on the face with a dip of
    // 0.03 puts point 1 about 0.0009 under. The last case sets the angle limit to 0 and so forces
    // the fallback; the others allow 0.349066 radians, which is 20 degrees.
    const Case cases[] = {
        {"root under the surface, along it", 5, Vector3(1.0f, 0.0f, 0.0f), 0.004f, 0.0f, 0.349066f},
        {"root under the surface, rising", 100, Vector3(0.0f, 1.0f, 0.0f), 0.004f, -0.02f, 0.349066f},
        {"root under the surface, diving", 200, Vector3(0.0f, 0.0f, 1.0f), 0.004f, 0.7f, 0.349066f},
        {"root on the surface, point 1 just under", 300, Vector3(1.0f, 0.0f, 0.0f), 0.0f, 0.03f, 0.349066f},
        {"root under the surface, fallback", 400, Vector3(0.0f, 1.0f, 0.0f), 0.004f, 0.3f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3 a = sphere->GetVertex(sphere->GetFaceVertexIndex(c.face, 0));
        const Vector3 b = sphere->GetVertex(sphere->GetFaceVertexIndex(c.face, 1));
        const Vector3 d = sphere->GetVertex(sphere->GetFaceVertexIndex(c.face, 2));
        // The direction of this normal follows from the order of the face's vertices. It has to
        // point outwards, since the sink and the dip are both measured against it.
        const Vector3 normal = Geometry::Normalized(Geometry::Cross(b - a, d - a));
        // Removes the part of the wanted direction along the normal, leaving its projection on the
        // face. This needs a direction that is not parallel to the normal, or there would be
        // nothing to normalize.
        const Vector3 tangent = Geometry::Normalized(c.towards - normal * Geometry::Dot(c.towards, normal));
        const Vector3 direction = tangent * std::cos(c.dip) - normal * std::sin(c.dip);
        const auto strand = MakeStrand((a + b + d) / 3.0f - normal * c.sink, direction, 8, 0.03f);
        // Guards the set-up: point 1 must start under the surface, or the case would not exercise
        // anything.
        ASSERT_GT(depth(strand[1]), 0.0f);
        auto hair = MakeStandingHair(sphere, {strand});
        ResolveCollisions resolve;
        resolve.SetValue(ResolveCollisions::ResolveMode, ResolveCollisions::Soft);
        resolve.SetValue(ResolveCollisions::AngleSegmentMax, c.angleSegmentMax);
        ASSERT_TRUE(resolve.Apply(*hair, objects));
        const auto points = GetPoints(*hair, 0, Object);
        ASSERT_EQ(points.size(), strand.size());
        EXPECT_LT(Geometry::Distance(points[0], strand[0]), 1e-6f);
        for (size_t k = 1; k < points.size(); ++k) {
            // No margin is allowed here, unlike in the other sphere tests: a point may lie on the
            // surface but not even slightly under it.
            EXPECT_LE(depth(points[k]), 0.0f) << k;
        }
        const auto lengths = SegmentLengths(points), original = SegmentLengths(strand);
        for (size_t k = 0; k < lengths.size(); ++k) {
            EXPECT_NEAR(lengths[k], original[k], 1e-5f);
        }
    }
}

// A strand leaning 45 degrees into a wall that needs 31 degrees to clear: the rigid modes turn it
// away from the face it enters (towards its upright), which the backward search's 15 degrees would
// not reach.
TEST(ResolveCollisions, RigidModesTurnAStrandAwayFromTheFaceItEnters)
{
    const auto grid = MakeGrid(3.0f, 6, 0.0f);
    const auto wall = MakeBox(Vector3(0.5f, -1.0f, -1.0f), Vector3(3.0f, 1.0f, 3.0f));
    const std::vector<HostMeshWithTransform> objects{{TriangleMeshAccessHandle(wall), Matrix34::Identity()}};
    // The strand is 2 long, nine segments of 2/9. Its tip clears the wall at x = 0.5 once it leans
    // no more than asin(0.5 / 2), about 14.5 degrees, so from 45 degrees it has to turn by about
    // 30.5.
    const std::vector<std::vector<Vector3>> strands{
        MakeStrand(Vector3(0.0f), Geometry::Normalized(Vector3(1.0f, 0.0f, 1.0f)), 10, 2.0f / 9.0f)};
    ASSERT_TRUE(StrandCrossesMesh(*wall, strands[0]));
    for (int32_t mode : {ResolveCollisions::Stiff, ResolveCollisions::Bend}) {
        SCOPED_TRACE(mode);
        auto hair = MakeStandingHair(grid, strands);
        ResolveCollisions resolve;
        resolve.SetValue(ResolveCollisions::ResolveMode, mode);
        ASSERT_TRUE(resolve.Apply(*hair, objects));
        const auto points = GetPoints(*hair, 0, Object);
        EXPECT_FALSE(StrandCrossesMesh(*wall, points));
        EXPECT_LT(points.back().x(), 0.5f);
        // Tells the way the strand turned: towards its upright the tip rises above its former
        // height of about 1.41, while a turn the other way would lower it.
        EXPECT_GT(points.back().z(), strands[0].back().z());
    }
}

// A strand in the plane y = 0, which holds edges of the sphere's faces, curving from its root on
// the sphere back into it: its segment enters exactly through an edge, which is a hit on one of the
// faces there, so Soft bends it out.
TEST(ResolveCollisions, ASegmentThatEntersThroughAnEdgeCollides)
{
    const auto sphere = Testing::MakeSphere(Vector3(0.0f), 1.0f, 3);
    const std::vector<HostMeshWithTransform> objects{{TriangleMeshAccessHandle(sphere), Matrix34::Identity()}};
    std::vector<Vector3> strand;
    for (int32_t k = 0; k < 7; ++k) {
        const float t = static_cast<float>(k);
        // Height follows a parabola that peaks at the first point after the root. Point 2 is at
        // (0.3, 0, 1.0), about 1.04 from the centre, and point 3 at (0.45, 0, 0.85), about 0.96,
        // so the segment between them is the one that enters.
        strand.push_back(Vector3(0.15f * t, 0.0f, 1.0f + 0.1f * t - 0.05f * t * t));
    }
    const TriangleMeshQuery query(objects[0].mesh, Matrix34::Identity());
    const auto inside = [&](const Vector3& p) {
        ClosestPoint closest;
        return query.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest) < -1e-4;
    };
    // Pins the entry to the segment from point 2 to point 3; should the curve or the sphere
    // change, the test stops here instead of checking some other crossing.
    ASSERT_FALSE(inside(strand[2]));
    ASSERT_TRUE(inside(strand[3]));
    auto hair = MakeStandingHair(sphere, {strand});
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, ResolveCollisions::Soft);
    ASSERT_TRUE(resolve.Apply(*hair, objects));
    const auto points = GetPoints(*hair, 0, Object);
    ASSERT_EQ(points.size(), strand.size());
    for (size_t k = 1; k < points.size(); ++k)
        EXPECT_FALSE(inside(points[k])) << k;
}

// A strand that gravity has pulled into its own head: it leaves the surface at its root and
// curves back in, its tip under the root's tangent plane. The rigid modes turn a strand only while
// its root-to-tip line stays above that plane, so they leave this one where it is, still inside;
// Soft bends it out.
TEST(ResolveCollisions, OnlySoftFreesAStrandWhoseTipIsUnderItsRootPlane)
{
    const auto sphere = Testing::MakeSphere(Vector3(0.0f), 1.0f, 3);
    const std::vector<HostMeshWithTransform> objects{{TriangleMeshAccessHandle(sphere), Matrix34::Identity()}};
    std::vector<Vector3> strand;
    for (int32_t k = 0; k < 7; ++k) {
        const float t = static_cast<float>(k);
        // The same parabola with a drift in y, which takes the strand out of the plane y = 0. The
        // tip ends at z = -0.2, well below the root's tangent plane at z = 1, and about 0.95 from
        // the centre.
        strand.push_back(Vector3(0.15f * t, 0.04f * t, 1.0f + 0.1f * t - 0.05f * t * t));
    }
    const TriangleMeshQuery query(objects[0].mesh, Matrix34::Identity());
    const auto inside = [&](const Vector3& p) {
        ClosestPoint closest;
        return query.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest) < -1e-4;
    };
    ASSERT_FALSE(inside(strand[1]));
    ASSERT_TRUE(inside(strand.back()));
    for (int32_t mode : {ResolveCollisions::Stiff, ResolveCollisions::Bend, ResolveCollisions::Soft}) {
        SCOPED_TRACE(mode);
        auto hair = MakeStandingHair(sphere, {strand});
        ResolveCollisions resolve;
        resolve.SetValue(ResolveCollisions::ResolveMode, mode);
        // Expected to be true in the rigid modes as well, although they leave the strand inside:
        // success means that the pass completed, not that each strand came free.
        ASSERT_TRUE(resolve.Apply(*hair, objects));
        const auto points = GetPoints(*hair, 0, Object);
        ASSERT_EQ(points.size(), strand.size());
        for (size_t k = 1; k < points.size(); ++k) {
            if (mode == ResolveCollisions::Soft) {
                EXPECT_FALSE(inside(points[k])) << k;
            } else {
                // The tolerance allows for rounding where a rigid mode passes the points through
                // its calculation without turning them.
                EXPECT_LT(Geometry::Distance(points[k], strand[k]), 1e-5f) << k;
            }
        }
    }
}

TEST(ResolveCollisions, NoCollisionObjectsLeaveFreshStrandsAsTheyAre)
{
    Scene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands(6));
    const auto before = GetAllVertices(*hair, Object);
    for (int32_t mode : {0, 1, 2}) {
        // A new instance for each mode has no kept states, so there is nothing to recover from and
        // the points must come back exactly.
        ResolveCollisions resolve;
        resolve.SetValue(ResolveCollisions::ResolveMode, mode);
        ASSERT_TRUE(resolve.Apply(*hair, {}));
        EXPECT_EQ(GetAllVertices(*hair, Object), before) << mode;
    }
}

TEST(ResolveCollisions, KeptAnglesRecoverByTheRate)
{
    Scene scene;
    const auto strands = scene.Strands(1);
    auto hair = MakeStandingHair(scene.grid, strands);
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::RecoveryRate, 0.25f);
    ASSERT_TRUE(resolve.Apply(*hair, scene.objects));
    // The state holds the turn that freed the strand. It must be above zero, or the recovery below
    // would have nothing to undo.
    const float settled = resolve.strandStates[0].angle;
    ASSERT_GT(settled, 0.0f);
    // The box is gone: the strand comes back in four calls.
    float previous = settled;
    for (int32_t call = 0; call < 4; ++call) {
        auto fresh = MakeStandingHair(scene.grid, strands);
        ASSERT_TRUE(resolve.Apply(*fresh, {}));
        EXPECT_LT(resolve.strandStates[0].angle, previous);
        previous = resolve.strandStates[0].angle;
    }
    // Four calls at 0.25 have to use up the whole angle, so a call does not take a quarter of what
    // is left: that would still leave 0.75 to the fourth power, about 32 percent. The small bound
    // absorbs rounding.
    EXPECT_LE(previous, 1e-6f);

    // Without recovery the angle stays; with full plasticity only down to the peak.
    ResolveCollisions stuck;
    stuck.SetValue(ResolveCollisions::RecoveryRate, 0.0f);
    ASSERT_TRUE(stuck.Apply(*MakeStandingHair(scene.grid, strands), scene.objects));
    const float kept = stuck.strandStates[0].angle;
    // With the box gone and a rate of 0 the kept angle must survive exactly, even though nothing
    // holds the strand back any more.
    ASSERT_TRUE(stuck.Apply(*MakeStandingHair(scene.grid, strands), {}));
    EXPECT_EQ(stuck.strandStates[0].angle, kept);
    // Turning the kept rotations off forgets them.
    stuck.SetValue(ResolveCollisions::PreserveRotations, false);
    auto fresh = MakeStandingHair(scene.grid, strands);
    const auto input = GetAllVertices(*fresh, Object);
    ASSERT_TRUE(stuck.Apply(*fresh, {}));
    EXPECT_EQ(GetAllVertices(*fresh, Object), input);
}

TEST(ResolveCollisions, SoftStrandsRecoverToTheirInputWithoutPlasticity)
{
    Scene scene;
    const auto strands = scene.Strands(3);
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, 2);
    resolve.SetValue(ResolveCollisions::RecoveryRate, 0.5f);
    ASSERT_TRUE(resolve.Apply(*MakeStandingHair(scene.grid, strands), scene.objects));
    // A collision leaves the strand marked as not relaxed. Once recovery has finished the flag is
    // set, and from then on the input must pass through exactly and not merely come close.
    EXPECT_FALSE(resolve.strandStates[0].relaxed);
    for (int32_t call = 0; call < 3; ++call)
        ASSERT_TRUE(resolve.Apply(*MakeStandingHair(scene.grid, strands), {}));
    EXPECT_TRUE(resolve.strandStates[0].relaxed);
    auto hair = MakeStandingHair(scene.grid, strands);
    const auto input = GetAllVertices(*hair, Object);
    ASSERT_TRUE(resolve.Apply(*hair, {}));
    EXPECT_EQ(GetAllVertices(*hair, Object), input);

    // Full plasticity: a collided strand keeps its shape.
    ResolveCollisions plastic;
    plastic.SetValue(ResolveCollisions::ResolveMode, 2);
    plastic.SetValue(ResolveCollisions::Plasticity, 1.0f);
    auto first = MakeStandingHair(scene.grid, strands);
    ASSERT_TRUE(plastic.Apply(*first, scene.objects));
    const auto deformed = GetAllVertices(*first, Object);
    auto second = MakeStandingHair(scene.grid, strands);
    ASSERT_TRUE(plastic.Apply(*second, {}));
    // The second hair starts from the undeformed input and meets no object, so the identical shape
    // can only come from the kept state.
    EXPECT_EQ(GetAllVertices(*second, Object), deformed);
}

TEST(ResolveCollisions, SoftStrandsThatWereFreeAreTestedAtTheirNewInput)
{
    // Animated input: free of the box in the first call, leaning through it in the second. A free
    // strand keeps nothing from the first call; the second must resolve its new points.
    Scene scene;
    // The root stands at x = 1, well clear of the box, which ends at 0.4. Upright the strand
    // misses it; leaning by -0.7 in x per unit of height it is at x = 0.3 when it reaches z = 1
    // and enters through the bottom.
    const Vector3 root(1.0f, 0.0f, 0.0f);
    const std::vector<std::vector<Vector3>> standing{MakeStrand(root, Vector3(0.0f, 0.0f, 1.0f), 10, 0.25f)};
    const std::vector<std::vector<Vector3>> leaning{MakeStrand(root, Geometry::Normalized(Vector3(-0.7f, 0.0f, 1.0f)), 10, 0.25f)};
    ASSERT_FALSE(StrandCrossesMesh(*scene.box, standing[0]));
    ASSERT_TRUE(StrandCrossesMesh(*scene.box, leaning[0]));
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, 2);
    resolve.SetValue(ResolveCollisions::AngleSegmentMax, 1.5f);
    auto first = MakeStandingHair(scene.grid, standing);
    ASSERT_TRUE(resolve.Apply(*first, scene.objects));
    EXPECT_EQ(GetPoints(*first, 0, Object), standing[0]);
    auto second = MakeStandingHair(scene.grid, leaning);
    ASSERT_TRUE(resolve.Apply(*second, scene.objects));
    // The leaning input moves point 1 by about 0.14 in x, while the upright shape of the first
    // call would leave it at the root's x. The limit of 0.1 used below tells the two apart.
    const auto points = GetPoints(*second, 0, Object);
    EXPECT_FALSE(StrandCrossesMesh(*scene.box, points));
    // Bent from the new input, not from the first call's shape: the root segment still leans.
    EXPECT_LT(points[1].x(), root.x() - 0.1f);
}

TEST(ResolveCollisions, SoftModeClampsTheAffectedSegmentCount)
{
    Scene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands(5));
    ResolveCollisions resolve;
    resolve.SetValue(ResolveCollisions::ResolveMode, 2);
    resolve.SetValue(ResolveCollisions::AffectedSegmentCount, 0);
    resolve.SetValue(ResolveCollisions::AngleSegmentMax, 0.0f);  // straight to the flattening fallback
    ASSERT_TRUE(resolve.Apply(*hair, scene.objects));
    // A count of 0 acts as 1: only the hit segment is laid along the surface.
    ResolveCollisions single;
    single.SetValue(ResolveCollisions::ResolveMode, 2);
    single.SetValue(ResolveCollisions::AffectedSegmentCount, 1);
    single.SetValue(ResolveCollisions::AngleSegmentMax, 0.0f);
    auto reference = MakeStandingHair(scene.grid, scene.Strands(5));
    ASSERT_TRUE(single.Apply(*reference, scene.objects));
    // Both runs take the same fallback on the same input, so exact equality shows that 0 is
    // treated as 1 and does not leave the collision unhandled.
    EXPECT_EQ(GetAllVertices(*hair, Object), GetAllVertices(*reference, Object));
    const auto strands = scene.Strands(5);
    for (int32_t s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        const auto points = GetPoints(*hair, s, Object);
        const auto& input = strands[static_cast<size_t>(s)];
        const auto lengths = SegmentLengths(points), inputLengths = SegmentLengths(input);
        for (size_t k = 0; k < lengths.size(); ++k)
            EXPECT_NEAR(lengths[k], inputLengths[k], 1e-4f);
        // The first segment to reach the box's bottom is laid along the surface and the segments
        // before it stay. The laid segment rises over the bottom, so the next one starts inside
        // the box: covered, it is laid along the surface too, though its ray crosses nothing.
        size_t hit = 0;
        while (hit + 1 < input.size() && input[hit + 1].z() < 1.0f)
            ++hit;
        // Points climb by about 0.25, so point 4 is at z = 0.9986 and point 5 at 1.248: the loop
        // stops with hit at 4. Two more points must follow, as both the laid segment and the one
        // after it are examined.
        ASSERT_LT(hit + 2, input.size());
        for (size_t k = 0; k <= hit; ++k)
            EXPECT_EQ(points[k], input[k]);
        // Laid along the surface means nearly level: for a segment of 0.25 the height may change
        // by less than 0.005. From 0.9986 that is still enough to end above the bottom at z = 1,
        // which the next check requires.
        EXPECT_LT(std::fabs(points[hit + 1].z() - points[hit].z()), 0.02f * lengths[hit]);
        ASSERT_GT(points[hit + 1].z(), 1.0f);
        EXPECT_LT(std::fabs(points[hit + 2].z() - points[hit + 1].z()), 0.02f * lengths[hit + 1]);
    }
}

TEST(ResolveCollisions, FailureInsideThePassLeavesHairAndStatesAsTheyWere)
{
    Scene scene;
    const auto strands = scene.Strands(40);
    ResolveCollisions resolve;
    ASSERT_TRUE(resolve.Apply(*MakeStandingHair(scene.grid, strands), scene.objects));
    // Strand 3 stands for the kept states. Its angle must be above zero, so that recovery has
    // something to reduce and would visibly alter it.
    const float kept = resolve.strandStates[3].angle;
    ASSERT_GT(kept, 0.0f);
    // Recovery asks the curve, which fails on a worker in the middle of the pass.
    const Testing::ThrowingAboveCurve curve;
    resolve.recoveryCurve = &curve;
    auto hair = MakeStandingHair(scene.grid, strands);
    const auto before = GetAllVertices(*hair, Object);
    EXPECT_FALSE(resolve.Apply(*hair, {}));
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
    // Hair and states must be kept together. If the states advanced while the hair was left alone,
    // the next call would carry on from a recovery step that never reached the strands.
    EXPECT_EQ(resolve.strandStates[3].angle, kept);
}

TEST(ResolveCollisions, RotationsAndLengthScale)
{
    const Vector3 turned = RotateAroundAxis(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), std::numbers::pi_v<float> / 2.0f);
    EXPECT_NEAR(turned.x(), 0.0f, 1e-6f);
    // A positive angle turns x towards -y about the z axis, which is opposite to the right-hand
    // rule. Callers choosing an axis or a sign depend on this.
    EXPECT_NEAR(turned.y(), -1.0f, 1e-6f);
    const std::vector<Vector3> p{Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, 0.0f, 2.0f)};
    std::vector<Vector3> q;
    // The input is straight along z, so the angle of each resulting segment to z is its own turn.
    // With n = 3 points the two segments turn by 0.3 and 0.6, and the full 0.9 is not reached.
    RotateStrandBend(p, Vector3(1.0f, 0.0f, 0.0f), 0.9f, 1.0f, q);
    // Segment i turns by angle * i / n.
    EXPECT_NEAR(std::acos(Geometry::Dot(Geometry::Normalized(q[1] - q[0]), Vector3(0.0f, 0.0f, 1.0f))), 0.3f, 1e-5f);
    EXPECT_NEAR(std::acos(Geometry::Dot(Geometry::Normalized(q[2] - q[1]), Vector3(0.0f, 0.0f, 1.0f))), 0.6f, 1e-5f);

    ResolveCollisions resolve;
    // With the default settings an angle does not shorten the strand.
    EXPECT_EQ(resolve.GetLengthScale(0.7f), 1.0f);
    resolve.SetValue(ResolveCollisions::ScaleMinimum, 0.5f);
    resolve.SetValue(ResolveCollisions::ScaleAngle, 1.0f);
    // The scale falls linearly from 1 to the minimum as the angle grows to ScaleAngle, whatever
    // its sign: half of that angle gives 1 - 0.5 * 0.5 = 0.75. Beyond it the scale stays at the
    // minimum.
    EXPECT_FLOAT_EQ(resolve.GetLengthScale(-0.5f), 0.75f);
    EXPECT_FLOAT_EQ(resolve.GetLengthScale(2.0f), 0.5f);
    // A ScaleAngle of 0 leaves no range to interpolate over. The minimum then applies at once,
    // even for an angle of 0, and no division by zero may show in the result.
    resolve.SetValue(ResolveCollisions::ScaleAngle, 0.0f);
    EXPECT_FLOAT_EQ(resolve.GetLengthScale(0.0f), 0.5f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
