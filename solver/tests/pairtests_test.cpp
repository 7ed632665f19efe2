// The pair tests on their own: balls, planes, capsules over the segment distance, and ellipsoids.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solver/PolygonMesh.h"

#include "solver/tests/collisiontesting.h"

namespace Tavrin::Zelk::Testing {
namespace {

Zelk_Vector3 V(float x, float y, float z) { return {{x, y, z}}; }

// The checks do not stop the test, so one call reports each component that is off.
void ExpectNear(const Zelk_Vector3& a, const Zelk_Vector3& b, float tolerance = 1e-5f)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(a[k], b[k], tolerance) << "component " << k;
}

// Runs one handler on two objects of a scene after their update; the scene's tolerance applies.
std::vector<ContactData> RunPair(CollisionScene& scene, CollisionPairHandler handler, Zelk_GlobalId a, bool aIsParticle,
                                 Zelk_GlobalId b, bool bIsParticle)
{
    CollisionDetection& detection = scene.Detection();
    // The full pass brings the collision objects up to date with the scene. The handler then runs
    // by itself into an empty vector, so the result holds just what this one handler adds,
    // whatever pairs the pass looked at.
    detection.DetectCollisions();
    std::vector<ContactData> out;
    (detection.*handler)(scene.ObjectOf(a, aIsParticle), scene.ObjectOf(b, bIsParticle), out);
    return out;
}

TEST(PairTests, BallsTouchWithinTheTolerance)
{
    struct Case {
        int32_t typeB;
        // The gap is the distance between the two surfaces, negative when the balls overlap.
        float gap, tolerance;
        bool contact;
    };
    // The limit is inclusive: a gap equal to the tolerance is a contact. The row with 0.0625 tests
    // this because that value and 1.25 + 0.0625 are exact in binary, so rounding cannot tip the
    // comparison.
    const Case cases[] = {
        {ParticleType_PBD_Particle, 0.0f, 0.0f, true},   {ParticleType_PBD_Particle, 1e-4f, 0.0f, false},
        {ParticleType_PBD_Particle, 0.05f, 0.1f, true},  {ParticleType_PBD_Particle, 0.0625f, 0.0625f, true},
        {ParticleType_PBD_Particle, 0.11f, 0.1f, false}, {ParticleType_CollisionSphere, -0.5f, 0.0f, true},
        {ParticleType_CollisionSphere, 0.2f, 0.1f, false},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        scene.SetTolerance(c.tolerance);
        const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, V(0, 0, 0), 0.5f);
        // The radii 0.5 and 0.75 add up to 1.25, which makes the rest of the offset the surface
        // gap.
        const Zelk_GlobalId b = scene.Add(c.typeB, V(0, 0, 1.25f + c.gap), 0.75f);
        const bool sphere = c.typeB == ParticleType_CollisionSphere;
        const auto out = RunPair(scene,
                                 sphere ? &CollisionDetection::DetectParticleSphere
                                        : &CollisionDetection::DetectParticleParticle,
                                 a, true, b, true);
        SCOPED_TRACE(::testing::Message() << "gap " << c.gap << " tolerance " << c.tolerance);
        ASSERT_EQ(out.size(), c.contact ? 1u : 0u);
        if (!c.contact)
            continue;
        // The contact type depends on the pair: a particle against a collider gives 0, two
        // particles give 2. Further down, capsule pairs give 1, ellipsoid pairs 3 and a collider
        // with an ellipsoid 4.
        EXPECT_EQ(out[0].type, sphere ? 0 : 2);
        EXPECT_EQ(out[0].objectId1, a);
        EXPECT_EQ(out[0].objectId2, b);
        // The tolerance is taken off the reported distance but not off the contact points. With
        // gap 0.05 and tolerance 0.1 the distance is -0.05, while the points stay on the true
        // surfaces at z = 0.5 and 0.55.
        EXPECT_NEAR(out[0].distance, c.gap - c.tolerance, 1e-6f);
        // Normals point from object two towards object one; b lies on the +z side of a, so the
        // normal is -z.
        ExpectNear(out[0].normal, V(0, 0, -1));
        ExpectNear(out[0].contactPoint1, V(0, 0, 0.5f));
        ExpectNear(out[0].contactPoint2, V(0, 0, 0.5f + c.gap));
        EXPECT_EQ(out[0].surfaceVelocity, V(0, 0, 0));
    }
}

TEST(PairTests, CoincidentCentresSeparateAlongTheUpAxis)
{
    for (const int32_t typeB : {ParticleType_PBD_Particle, ParticleType_CollisionSphere}) {
        CollisionScene scene;
        const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, V(1, 2, 3), 0.5f);
        const Zelk_GlobalId b = scene.Add(typeB, V(1, 2, 3 + 1e-7f), 0.5f);
        const auto out = RunPair(scene,
                                 typeB == ParticleType_CollisionSphere ? &CollisionDetection::DetectParticleSphere
                                                                       : &CollisionDetection::DetectParticleParticle,
                                 a, true, b, true);
        ASSERT_EQ(out.size(), 1u);
        // With no direction between the centres the normal falls back to exactly +y. Each point is
        // then found as usual from it: object one's at 2 - 0.5 = 1.5 and object two's at 2 + 0.5 =
        // 2.5, so the contact counts as a deep overlap that lifts a and lowers b.
        EXPECT_EQ(out[0].normal, V(0, 1, 0));
        ExpectNear(out[0].contactPoint1, V(1, 1.5f, 3));
        ExpectNear(out[0].contactPoint2, V(1, 2.5f, 3));
    }
    // And the contact does push them apart: neither the normal nor the velocities turn non-finite.
    CollisionScene scene;
    // The solver step finds its pairs by itself and needs the group pair registered; the direct
    // handler calls above ran without one.
    scene.manager.AddCollidingGroupPair(1, 1);
    const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, V(0, 0, 0), 0.5f);
    const Zelk_GlobalId b = scene.Add(ParticleType_PBD_Particle, V(0, 0, 0), 0.5f);
    scene.manager.Step(0.1f);
    // A comparison with NaN is false, so these two checks also fail when a velocity is not a
    // number.
    EXPECT_GT(scene.Velocity(a)[1], 0.0f);
    EXPECT_LT(scene.Velocity(b)[1], 0.0f);
}

TEST(PairTests, PlanesAreOneSidedForParticles)
{
    struct Case {
        Zelk_Quaternion planeRotation;
        Zelk_Vector3 particle;
        bool contact;
        float distance;
        Zelk_Vector3 normal, onPlane;
    };
    // The sine and cosine of 45 degrees, the half angle that a quaternion needs for a 90 degree
    // turn. Components are ordered x, y, z, w.
    const float h = std::sqrt(0.5f);
    // The distance is the signed height of the centre over the plane minus the radius: 0.4 - 0.5 =
    // -0.1 touches and 0.6 - 0.5 = 0.1 does not. There is no lower limit, so a particle 100 below
    // is still a contact at -100.5 and is pushed back to the front. For the turned plane the
    // height is -x, so x = 0.75 gives -0.75 - 0.5 = -1.25.
    const Case cases[] = {
        {{0, 0, 0, 1}, V(3, 0.4f, 1), true, -0.1f, V(0, 1, 0), V(3, 0, 1)},
        {{0, 0, 0, 1}, V(3, 0.6f, 1), false, 0, {}, {}},
        {{0, 0, 0, 1}, V(3, -100, 1), true, -100.5f, V(0, 1, 0), V(3, 0, 1)},
        // Turned 90 degrees about z: the normal is -x.
        {{0, 0, h, h}, V(-0.25f, 7, 0), true, -0.25f, V(-1, 0, 0), V(0, 7, 0)},
        {{0, 0, h, h}, V(0.75f, 7, 0), true, -1.25f, V(-1, 0, 0), V(0, 7, 0)},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, c.particle, 0.5f);
        Zelk_ParticleDescription plane = Placed(ParticleType_CollisionPlane, V(0, 0, 0), 0.0f);
        plane.rotation = c.planeRotation;
        const Zelk_GlobalId b = scene.Add(plane);
        const auto out = RunPair(scene, &CollisionDetection::DetectParticlePlane, a, true, b, true);
        SCOPED_TRACE(::testing::Message() << c.particle[0] << " " << c.particle[1]);
        ASSERT_EQ(out.size(), c.contact ? 1u : 0u);
        if (!c.contact)
            continue;
        EXPECT_EQ(out[0].type, 0);
        EXPECT_NEAR(out[0].distance, c.distance, 1e-5f);
        ExpectNear(out[0].normal, c.normal);
        // The point on the plane is the foot of the particle's centre, whichever side the centre
        // is on.
        ExpectNear(out[0].contactPoint2, c.onPlane);
        // The particle's own point is the end of its radius against the plane normal, so it lies
        // beyond the plane when the two overlap.
        Zelk_Vector3 p1;
        for (int k = 0; k < 3; ++k)
            p1[k] = c.particle[k] - 0.5f * c.normal[k];
        ExpectNear(out[0].contactPoint1, p1);
    }
}

// The closest distance between two segments by dense sampling, then a local refinement.
float BruteSegmentDistance(const Zelk_Vector3& P0, const Zelk_Vector3& P1, const Zelk_Vector3& Q0,
                           const Zelk_Vector3& Q1)
{
    // Interpolating in double keeps the rounding of this reference far below the tolerance that
    // the float result is compared with.
    const auto at = [](const Zelk_Vector3& a, const Zelk_Vector3& b, double s, int k) {
        return (1 - s) * double(a[k]) + s * double(b[k]);
    };
    const auto dist = [&](double s, double t) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = at(P0, P1, s, k) - at(Q0, Q1, t, k);
            d2 += d * d;
        }
        return std::sqrt(d2);
    };
    double best = 1e30, bs = 0, bt = 0;
    // The grid has 201 x 201 samples with both ends included, so a minimum at a segment end is
    // sampled directly.
    const int n = 200;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            if (const double d = dist(double(i) / n, double(j) / n); d < best)
                best = d, bs = double(i) / n, bt = double(j) / n;
    // The distance is a convex function of the two parameters, so a search around the best grid
    // sample cannot settle in a wrong local minimum. Each round tries a 5 x 5 neighbourhood and
    // halves the step; from 0.005 down to 1e-9 that is 23 rounds.
    for (double step = 1.0 / n; step > 1e-9; step *= 0.5)
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j) {
                // Clamping holds the search on the segments. Without it the result would drift to
                // the distance between the infinite lines.
                const double s = std::clamp(bs + i * step, 0.0, 1.0), t = std::clamp(bt + j * step, 0.0, 1.0);
                if (const double d = dist(s, t); d < best)
                    best = d, bs = s, bt = t;
            }
    return float(best);
}

TEST(PairTests, SegmentDistanceIsTheTrueMinimumForAnyPairOfSegments)
{
    // The fixed seed makes the run repeatable with the same build. The order in which a call's
    // arguments are evaluated is unspecified, so another compiler may hand the same numbers to
    // different axes.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    const auto point = [&] { return V(coordinate(random), coordinate(random), coordinate(random)); };
    struct Segments {
        Zelk_Vector3 P0, P1, Q0, Q1;
    };
    // These are the layouts that random points practically never hit: parallel and collinear axes,
    // zero-length segments, a shared end and an exact intersection.
    std::vector<Segments> cases = {
        {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0)},        // parallel, side by side
        {V(0, 0, 0), V(1, 0, 0), V(2, 1, 0), V(3, 1, 0)},        // parallel, apart along the axis
        {V(0, 0, 0), V(2, 0, 0), V(1, 0, 0), V(3, 0, 0)},        // collinear, overlapping
        {V(-1, 0, 0), V(1, 0, 0), V(0, -1, 1), V(0, 1, 1)},      // crossing, one above the other
        {V(-1, 0, 0), V(1, 0, 0), V(0, -1, 0), V(0, 1, 0)},      // intersecting
        {V(0, 0, 0), V(0, 0, 0), V(-1, 1, 0), V(1, 1, 0)},       // a point and a segment
        {V(-1, 1, 0), V(1, 1, 0), V(3, 0, 0), V(3, 0, 0)},       // a segment and a point
        {V(1, 2, 3), V(1, 2, 3), V(1, 2, 4), V(1, 2, 4)},        // two points
        {V(0, 0, 0), V(1, 1, 1), V(1, 1, 1), V(2, 0, 3)},        // sharing an end
    };
    for (int i = 0; i < 300; ++i) {
        Segments s{point(), point(), point(), point()};
        // One case in five, 60 of the 300, gets a second segment along the first one's direction
        // at 0.7 of its length. The determinant of the closest-point equations is then zero up to
        // rounding, so dividing by it unguarded would give wild or non-finite parameters.
        if (i % 5 == 0) {  // parallel pairs, the hard case for a division
            for (int k = 0; k < 3; ++k)
                s.Q1[k] = s.Q0[k] + 0.7f * (s.P1[k] - s.P0[k]);
        }
        cases.push_back(s);
    }
    for (const Segments& s : cases) {
        const DistanceQueryResult r = ComputeSegmentSegmentDistance(s.P0, s.P1, s.Q0, s.Q1);
        const float brute = BruteSegmentDistance(s.P0, s.P1, s.Q0, s.Q1);
        // A non-finite distance ends the test at once, before the comparisons that would only
        // repeat the same failure.
        ASSERT_TRUE(std::isfinite(r.distance));
        EXPECT_NEAR(r.distance, brute, 2e-4f) << s.P0[0] << " " << s.Q0[0];
        EXPECT_GE(r.parameter[0], 0.0f);
        EXPECT_LE(r.parameter[0], 1.0f);
        EXPECT_GE(r.parameter[1], 0.0f);
        EXPECT_LE(r.parameter[1], 1.0f);
        // The closest points are the segment points at the parameters, and their distance.
        for (int k = 0; k < 3; ++k) {
            // Parallel segments can have many closest pairs, so the parameters are not compared
            // with those of the brute search. What must hold is that each returned point is the
            // one its own parameter describes.
            EXPECT_NEAR(r.closest[0][k], (1 - r.parameter[0]) * s.P0[k] + r.parameter[0] * s.P1[k], 1e-5f);
            EXPECT_NEAR(r.closest[1][k], (1 - r.parameter[1]) * s.Q0[k] + r.parameter[1] * s.Q1[k], 1e-5f);
        }
        EXPECT_FLOAT_EQ(r.sqrDistance, r.distance * r.distance);
    }
}

TEST(PairTests, CapsulesTouchAtTheirClosestPointsWithoutTheTolerance)
{
    struct Case {
        Zelk_Vector3 a0, a1, b0, b1;
        bool contact;
        float distance;
        Zelk_Vector3 normal, point1, point2;
        // Set where the closest pair is not unique, so that x is checked as a range instead of a
        // value.
        bool anywhereAlongX = false;
    };
    // The distance is the axis distance minus both radii, 1.0 in total: 0.8 gives -0.2, 1.05 gives
    // 0.05 and 1.2 gives 0.2, which is over the tolerance. In the first row the surface points lie
    // at y = 0.5 on one capsule and 0.8 - 0.5 = 0.3 on the other, so they have passed each other.
    const Case cases[] = {
        // Parallel side by side: one contact between closest points, somewhere along the overlap.
        {V(0, 0, 0), V(2, 0, 0), V(1, 0.8f, 0), V(3, 0.8f, 0), true, -0.2f, V(0, -1, 0), V(0, 0.5f, 0),
         V(0, 0.3f, 0), true},
        // Crossing, one above the other.
        {V(-1, 0, 0), V(1, 0, 0), V(0, -1, 1.05f), V(0, 1, 1.05f), true, 0.05f, V(0, 0, -1), V(0, 0, 0.5f),
         V(0, 0, 0.55f)},
        {V(-1, 0, 0), V(1, 0, 0), V(0, -1, 1.2f), V(0, 1, 1.2f), false, 0, {}, {}, {}},
        // Intersecting axes: zero normal, the distance is minus both radii.
        {V(-1, 0, 0), V(1, 0, 0), V(0, -1, 0), V(0, 1, 0), true, -1.0f, V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)},
        // Degenerate axes behave as spheres.
        {V(0, 0, 0), V(0, 0, 0), V(0, 0.9f, 0), V(0, 0.9f, 0), true, -0.1f, V(0, -1, 0), V(0, 0.5f, 0),
         V(0, 0.4f, 0)},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        // The tolerance decides whether there is a contact but, unlike for balls, is not
        // subtracted: the crossing pair 0.05 apart is reported as 0.05, not -0.05.
        scene.SetTolerance(0.1f);
        const Zelk_GlobalId a = scene.AddCapsule(c.a0, c.a1, 0.5f);
        const Zelk_GlobalId b = scene.AddCapsule(c.b0, c.b1, 0.5f);
        // Capsules are looked up as non-particle objects, hence the two false flags.
        const auto out = RunPair(scene, &CollisionDetection::DetectCapsuleCapsule, a, false, b, false);
        SCOPED_TRACE(::testing::Message() << "case with b0 " << c.b0[0] << " " << c.b0[1] << " " << c.b0[2]);
        ASSERT_EQ(out.size(), c.contact ? 1u : 0u);
        if (!c.contact)
            continue;
        EXPECT_EQ(out[0].type, 1);
        EXPECT_EQ(out[0].objectId1, a);
        EXPECT_EQ(out[0].objectId2, b);
        EXPECT_NEAR(out[0].distance, c.distance, 1e-5f);
        ExpectNear(out[0].normal, c.normal);
        Zelk_Vector3 point1 = c.point1, point2 = c.point2;
        if (c.anywhereAlongX) {
            // The axes cover x from 0 to 2 and from 1 to 3, so the valid closest points lie where
            // these overlap, between 1 and 2.
            EXPECT_GE(out[0].contactPoint1[0], 1.0f);
            EXPECT_LE(out[0].contactPoint1[0], 2.0f);
            // Closest points of parallel axes face each other straight across, so both expected
            // points take the x that was returned for the first; the comparison below then checks
            // that the second point has the same x.
            point1[0] = point2[0] = out[0].contactPoint1[0];
        }
        ExpectNear(out[0].contactPoint1, point1);
        ExpectNear(out[0].contactPoint2, point2);
    }
}

TEST(PairTests, CapsuleBoundsHoldTheRadiusAndTheTolerance)
{
    CollisionScene scene;
    scene.SetTolerance(0.25f);
    const Zelk_GlobalId a = scene.AddCapsule(V(1, 2, 3), V(-1, 4, 3), 0.5f);
    scene.Detection().DetectCollisions();
    const auto& capsule = static_cast<const CollisionObjectColliderCapsule&>(scene.ObjectOf(a, false));
    // Only the bounds grow by the tolerance; the stored radius and end points stay as they were
    // given.
    EXPECT_EQ(capsule.radius, 0.5f);
    EXPECT_EQ(capsule.endPoints[0], V(1, 2, 3));
    EXPECT_EQ(capsule.endPoints[1], V(-1, 4, 3));
    // Each side grows by 0.5 + 0.25 = 0.75 from the outermost end point: x runs from -1 - 0.75 to
    // 1 + 0.75 and y from 2 - 0.75 to 4 + 0.75. All of these values are exact in binary, so exact
    // comparison works.
    EXPECT_EQ(capsule.bounds.min, V(-1.75f, 1.25f, 2.25f));
    EXPECT_EQ(capsule.bounds.max, V(1.75f, 4.75f, 3.75f));
}

// --- Ellipsoids ---

TEST(PairTests, EllipsoidsWithEqualSemiAxesGiveTheSphereResults)
{
    const float h = std::sqrt(0.5f);
    for (const float gap : {-0.3f, 0.0f, 0.05f, 0.2f}) {
        CollisionScene scene;
        scene.SetTolerance(0.1f);
        const float rA = 0.5f, rB = 0.75f;
        const Zelk_Vector3 PA = V(1, 1, 1);
        // Along a diagonal, with turned shapes: a sphere has no orientation.
        const float L = rA + rB + gap;
        // (0.6, 0, 0.8) has length 1, so the centres are exactly the two radii plus the gap apart,
        // up to rounding.
        const Zelk_Vector3 PB = V(1 + L * 0.6f, 1, 1 + L * 0.8f);
        Zelk_ParticleDescription a = Placed(ParticleType_PBD_ElastonEllipsoid, PA, rA);
        // Both shapes get a different turn, which must not change the result while the three
        // semi-axes are equal.
        a.rotation = {h, 0, 0, h};
        Zelk_ParticleDescription b = Placed(ParticleType_PBD_ElastonEllipsoid, PB, rB);
        b.rotation = {0, 0.6f, 0, 0.8f};
        const Zelk_GlobalId ia = scene.Add(a), ib = scene.Add(b);
        // The sphere takes the same place and radius as the first ellipsoid, so both handlers must
        // report the same geometry and one set of expected values serves for both.
        const Zelk_GlobalId sphere = scene.Add(ParticleType_CollisionSphere, PA, rA);
        const bool contact = gap <= 0.1f;
        const Zelk_Vector3 u = V(0.6f, 0, 0.8f);
        const Zelk_Vector3 onA = V(PA[0] + rA * u[0], PA[1], PA[2] + rA * u[2]);
        const Zelk_Vector3 onB = V(PB[0] - rB * u[0], PB[1], PB[2] - rB * u[2]);

        const auto pair = RunPair(scene, &CollisionDetection::DetectElastonElaston, ia, true, ib, true);
        ASSERT_EQ(pair.size(), contact ? 1u : 0u) << gap;
        const auto withSphere = RunPair(scene, &CollisionDetection::DetectSphereElaston, sphere, true, ib, true);
        ASSERT_EQ(withSphere.size(), contact ? 1u : 0u) << gap;
        if (!contact)
            continue;
        EXPECT_EQ(pair[0].type, 3);
        EXPECT_EQ(withSphere[0].type, 4);
        EXPECT_EQ(withSphere[0].objectId1, sphere);
        // Only the type and the first id depend on the handler. Both subtract the tolerance of 0.1
        // and both point the normal from the second ellipsoid back to object one, against u.
        for (const ContactData& c : {pair[0], withSphere[0]}) {
            EXPECT_NEAR(c.distance, gap - 0.1f, 2e-5f) << gap;
            ExpectNear(c.normal, V(-u[0], 0, -u[2]));
            ExpectNear(c.contactPoint1, onA, 2e-5f);
            ExpectNear(c.contactPoint2, onB, 2e-5f);
        }
    }
}

TEST(PairTests, EllipsoidCoresMeasureAlongTheCentreLineAndThePlaneNormal)
{
    const Zelk_Quaternion identity{0, 0, 0, 1};
    const float h = std::sqrt(0.5f);
    const Zelk_Quaternion aboutX{h, 0, 0, h};  // 90 degrees: local y becomes z
    // Coincident centres: nothing to measure along.
    EXPECT_FALSE(ComputeEllipsoidEllipsoidContact(V(0, 0, 0), identity, identity, V(1, 2, 3), V(1, 1, 1), 1).found);
    // Centres 5e-7 apart count as coincident: no contact is reported although the shapes overlap
    // fully and the tolerance is large.
    EXPECT_FALSE(ComputeSphereEllipsoidContact(V(0, 5e-7f, 0), identity, V(1, 2, 3), 1, 1).found);
    // An ellipsoid of semi-axes (0.5, 2, 1) along the centre line x reaches 0.5, along y 2.
    const auto alongX = ComputeSphereEllipsoidContact(V(1.5f, 0, 0), identity, V(0.5f, 2, 1), 1, 1e-5f);
    ASSERT_TRUE(alongX.found);
    // The centres are 1.5 apart and the reaches along x are 0.5 and 1, so the surfaces just meet
    // at distance 0. The small tolerance only absorbs rounding.
    EXPECT_NEAR(alongX.distance, 0.0f, 1e-5f);
    ExpectNear(alongX.offset, V(0.5f, 0, 0));
    // The reaches along y are 2 and 1, which leaves a gap of 3.5 - 3 = 0.5. A tolerance of 0.4
    // refuses it and 0.6 accepts it.
    EXPECT_FALSE(ComputeEllipsoidEllipsoidContact(V(0, 3.5f, 0), identity, identity, V(0.5f, 2, 1), V(1, 1, 1), 0.4f)
                     .found);
    const auto alongY = ComputeEllipsoidEllipsoidContact(V(0, 3.5f, 0), identity, identity, V(0.5f, 2, 1),
                                                         V(1, 1, 1), 0.6f);
    ASSERT_TRUE(alongY.found);
    // These functions return the plain gap, 0.5 here; the handlers that use them take the
    // tolerance off afterwards.
    EXPECT_NEAR(alongY.distance, 0.5f, 1e-5f);
    // The offset is the reach of the (0.5, 2, 1) ellipsoid along the centre line, so it ends on
    // that ellipsoid's surface.
    ExpectNear(alongY.offset, V(0, 2, 0));

    struct PlaneCase {
        Zelk_Quaternion q;
        float height;  // of the centre above the plane y = 0
        bool found;
        float distance;
    };
    // The gap is the size of the height minus the extent along the normal. Turned about x, the
    // vertical extent is the z semi-axis 1: height 1.05 leaves 0.05, height 1.2 leaves 0.2 and is
    // refused, and -0.9 gives 0.9 - 1 = -0.1. Particles, by contrast, are caught at any depth
    // below a plane.
    const PlaneCase planes[] = {
        {identity, 2.0f, true, 0.0f},    // long axis along the normal: touches at that semi-axis
        {aboutX, 1.0f, true, 0.0f},      // turned: the semi-axis now vertical
        {aboutX, 1.05f, true, 0.05f},
        {aboutX, 1.2f, false, 0},
        {aboutX, -0.9f, true, -0.1f},   // just below: the test is two-sided
        {aboutX, -1.2f, false, 0},       // passed below by more than extent plus tolerance
    };
    for (const PlaneCase& c : planes) {
        // The plane is given relative to the ellipsoid's centre: a point on it lies at minus the
        // height.
        const auto r = ComputeEllipsoidPlaneContact(c.q, V(0.5f, 2, 1), V(0, -c.height, 0), V(0, 1, 0), 0.1f);
        ASSERT_EQ(r.found, c.found) << c.height;
        if (!c.found)
            continue;
        EXPECT_NEAR(r.distance, c.distance, 1e-5f);
        // The direction stays the plane's own normal even when the centre is below the plane, so a
        // shallow pass through it is still pushed back up.
        EXPECT_EQ(r.direction, V(0, 1, 0));
    }
}

TEST(PairTests, CollidersAreObjectOneOfEllipsoidContacts)
{
    CollisionScene scene;
    scene.SetTolerance(0.1f);
    Zelk_ParticleDescription e = Placed(ParticleType_PBD_ElastonEllipsoid, V(0, 1.5f, 0), 1.0f);
    // Replaces the single radius with one semi-axis per local axis, so the vertical reach is 1.5.
    e.radius = V(0.5f, 1.5f, 1.0f);
    const Zelk_GlobalId elaston = scene.Add(e);
    const Zelk_GlobalId plane = scene.Add(ParticleType_CollisionPlane, V(0, 0.05f, 0), 0.0f);
    // The collider is handed over first, and the contact keeps this order. Together with the rule
    // that normals point to object one, this turns the normal down, away from the ellipsoid.
    const auto out = RunPair(scene, &CollisionDetection::DetectPlaneElaston, plane, true, elaston, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 4);
    EXPECT_EQ(out[0].objectId1, plane);
    EXPECT_EQ(out[0].objectId2, elaston);
    ExpectNear(out[0].normal, V(0, -1, 0));
    // The ellipsoid's lowest point is at 1.5 - 1.5 = 0 and the plane at 0.05, so they overlap by
    // 0.05; the tolerance of 0.1 is then taken off as well.
    EXPECT_NEAR(out[0].distance, -0.05f - 0.1f, 1e-5f);
    ExpectNear(out[0].contactPoint2, V(0, 0, 0));
    ExpectNear(out[0].contactPoint1, V(0, 0.05f, 0));
    // The bounding-radius prefilter: an elaston far above the plane is not measured.
    scene.manager.SetParticleDescription(elaston, Placed(ParticleType_PBD_ElastonEllipsoid, V(0, 10, 0)),
                                         ParticleInformation_Position, false);
    // The centre is now 9.95 above the plane, far more than the largest semi-axis 1.5 plus the
    // tolerance 0.1.
    EXPECT_TRUE(RunPair(scene, &CollisionDetection::DetectPlaneElaston, plane, true, elaston, true).empty());
}


// --- Collision meshes ---

// The PBD and collider engines themselves, so the mesh keeps its previous pose and vertex velocities.
struct MeshScene {
    // The scene owns one square mesh, and each collision mesh or collider it adds refers to that
    // same handle. The parameters are set before any body exists, so the tolerance of 0.05 holds
    // from the first detection on.
    MeshScene()
    {
        Zelk_SolverParams parameters = GetDefaultSolverParams();
        parameters.collisionTolerance = 0.05f;
        manager.SetParameters(&parameters);
        square = MakeSquareMesh();
    }
    // The body of a destructor runs before the members are destroyed, so the handle is deleted
    // while the manager still exists.
    ~MeshScene() { PolygonMesh::Delete(square); }

    Zelk_GlobalId AddMesh(Zelk_Vector3 at, Zelk_Quaternion rotation = {0, 0, 0, 1})
    {
        Zelk_ParticleDescription d = Placed(ParticleType_CollisionMesh, at, 0.0f, 1, 0.0f);
        d.rotation = rotation;
        d.polygonMesh = square;
        Zelk_GlobalId id = 0;
        manager.Create(&d, 1, kPlaced, &id);
        return id;
    }

    Zelk_GlobalId AddBody(const Zelk_ParticleDescription& d)
    {
        Zelk_GlobalId id = 0;
        manager.Create(&d, 1, kPlaced, &id);
        return id;
    }

    // Works like RunPair but on the full solver manager: it refreshes the objects, finds both by
    // global id alone and runs one handler. Both ids must belong to existing objects, because the
    // two pointers start as null and are dereferenced without a check.
    std::vector<ContactData> Test(CollisionPairHandler handler, Zelk_GlobalId a, Zelk_GlobalId b)
    {
        CollisionDetection& detection = manager.GetCollisionDetection();
        detection.DetectCollisions();
        const CollisionObject* objects[2] = {};
        for (const auto& object : detection.GetObjects()) {
            if (object->globalId == a)
                objects[0] = object.get();
            if (object->globalId == b)
                objects[1] = object.get();
        }
        std::vector<ContactData> out;
        (detection.*handler)(*objects[0], *objects[1], out);
        return out;
    }

    SolverManager manager;
    Zelk_PolygonMesh* square = nullptr;
};

TEST(PairTests, ParticlesMeetAMeshInItsOwnFrame)
{
    const float h = std::sqrt(0.5f);
    const Zelk_Quaternion aboutX{h, 0, 0, h};  // the square's normal +y turns to +z
    struct Case {
        Zelk_Vector3 meshAt;
        Zelk_Quaternion rotation;
        Zelk_Vector3 particle;
        bool contact;
        Zelk_Vector3 normal, onMesh;
        float distance;
    };
    // The particle's radius is 0.2 and the tolerance 0.05. Height 0.2 gives 0 - 0.05 = -0.05, and
    // height 0.3 leaves a gap of 0.1, which is too much. At x = 3 the height would do, but the
    // particle is beside the unit square. In the fourth row (0.5, -0.5, 0.2) from the mesh's
    // origin becomes (0.5, 0.2, 0.5) in its frame, the same contact as in the first.
    const Case cases[] = {
        {V(0, 0, 0), {0, 0, 0, 1}, V(0.5f, 0.2f, 0.5f), true, V(0, 1, 0), V(0.5f, 0, 0.5f), -0.05f},
        {V(0, 0, 0), {0, 0, 0, 1}, V(0.5f, 0.3f, 0.5f), false, {}, {}, 0},
        {V(0, 0, 0), {0, 0, 0, 1}, V(3, 0.1f, 0.5f), false, {}, {}, 0},
        {V(10, 0, 0), aboutX, V(10.5f, -0.5f, 0.2f), true, V(0, 0, 1), V(10.5f, -0.5f, 0), -0.05f},
        {V(10, 0, 0), aboutX, V(10.5f, 0.2f, -0.5f), false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        MeshScene scene;
        const Zelk_GlobalId mesh = scene.AddMesh(c.meshAt, c.rotation);
        const Zelk_GlobalId particle = scene.AddBody(Placed(ParticleType_PBD_Particle, c.particle, 0.2f));
        // For a particle the mesh is object two, so the normal points off the mesh towards the
        // particle; for an ellipsoid the order is reversed.
        const auto out = scene.Test(&CollisionDetection::DetectParticleCollisionMesh, particle, mesh);
        SCOPED_TRACE(::testing::Message() << c.particle[0] << " " << c.particle[1] << " " << c.particle[2]);
        ASSERT_EQ(out.size(), c.contact ? 1u : 0u);
        if (!c.contact)
            continue;
        EXPECT_EQ(out[0].type, 0);
        EXPECT_EQ(out[0].objectId1, particle);
        EXPECT_EQ(out[0].objectId2, mesh);
        ExpectNear(out[0].normal, c.normal);
        ExpectNear(out[0].contactPoint2, c.onMesh);
        Zelk_Vector3 p1;
        for (int k = 0; k < 3; ++k)
            p1[k] = c.particle[k] - 0.2f * c.normal[k];
        ExpectNear(out[0].contactPoint1, p1);
        EXPECT_NEAR(out[0].distance, c.distance, 1e-5f);
    }
}

TEST(PairTests, AMeshMovedBetweenStepsIsMetWhereItIsNow)
{
    const float h = std::sqrt(0.5f);
    MeshScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    const Zelk_GlobalId mesh = scene.AddMesh(V(0, 0, 0), {h, 0, 0, h});
    const Zelk_GlobalId particle = scene.AddBody(Placed(ParticleType_PBD_Particle, V(0.5f, -0.5f, 0.2f), 0.2f));
    ASSERT_EQ(scene.Test(&CollisionDetection::DetectParticleCollisionMesh, particle, mesh).size(), 1u);
    // Moved away along z by the client and its vertices lifted by 0.1 in its own frame, over one step.
    Zelk_ParticleDescription pose{};
    // Only the position is filled in. The position flag has to keep the other zeroed fields, the
    // rotation among them, from replacing the mesh's quarter turn, on which the expected points
    // below depend.
    pose.x = V(0, 0, 5);
    scene.manager.SetParticleDescription(mesh, pose, ParticleInformation_Position, false);
    // A lift along local y becomes a lift along world z after the quarter turn, so the surface
    // ends up at 5 + 0.1 = 5.1.
    const Zelk_Vector3 lifted[] = {V(0, 0.1f, 0), V(1, 0.1f, 0), V(1, 0.1f, 1), V(0, 0.1f, 1)};
    PolygonMesh::FindLive(scene.square)->SetVertices(lifted, 4);
    // The velocities come from the change over this step: 5 units in 0.1 give 50 for the collider,
    // and 0.1 in 0.1 gives 1 for the vertices.
    scene.manager.Step(0.1f);
    // The particle was left near z = 0.2, so a contact here would mean that the old pose or the
    // old vertices were still in use.
    EXPECT_TRUE(scene.Test(&CollisionDetection::DetectParticleCollisionMesh, particle, mesh).empty());
    Zelk_ParticleDescription moved{};
    moved.x = V(0.5f, -0.5f, 5.3f);
    scene.manager.SetParticleDescription(particle, moved, ParticleInformation_Position, true);
    // This is the second detection since the step, without another step between them. The surface
    // velocity checked below must therefore survive a repeated detection.
    const auto out = scene.Test(&CollisionDetection::DetectParticleCollisionMesh, particle, mesh);
    ASSERT_EQ(out.size(), 1u);
    ExpectNear(out[0].contactPoint2, V(0.5f, -0.5f, 5.1f));
    // The centre is 5.3 - 5.1 = 0.2 from the surface; the radius 0.2 and the tolerance 0.05 come
    // off it.
    EXPECT_NEAR(out[0].distance, 0.2f - 0.25f, 1e-5f);
    // The vertices' lift (0, 1, 0) of its own frame turned to +z, plus the collider's 50 along +z.
    ExpectNear(out[0].surfaceVelocity, V(0, 0, 51), 1e-3f);
}

// A particle on a collider meets the collider's surface moving as the collider moves there: its
// velocity plus its turn about its centre at the contact point.
TEST(PairTests, ColliderSurfacesMoveWithTheirCollider)
{
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* name;
        int32_t type;
        Zelk_Vector3 colliderAt;
        Zelk_Quaternion rotation;
        Zelk_Vector3 v, w;
        Zelk_Vector3 particle;
        Zelk_Vector3 surfaceVelocity;
    };
    // In each row the particle of radius 0.2 sits close enough to touch; for the sphere, 0.65 -
    // 0.5 - 0.2 = -0.05. That row also shows the sum: the spin gives (-1.5, 0, 0) and the slide
    // (0, 1, 0), so the surface moves at (-1.5, 1, 0).
    const Case cases[] = {
        {"mesh sliding", ParticleType_CollisionMesh, V(0, 0, 0), {0, 0, 0, 1}, V(1, 0, 2), V(0, 0, 0),
         V(0.5f, 0.2f, 0.5f), V(1, 0, 2)},
        // (0, 2, 0) x (0.5, 0, 0.5): the square's far corner swings toward -z.
        {"mesh turning", ParticleType_CollisionMesh, V(0, 0, 0), {0, 0, 0, 1}, V(0, 0, 0), V(0, 2, 0),
         V(0.5f, 0.2f, 0.5f), V(1, 0, -1)},
        // Turned a quarter about x, placed at (3, 0, 0): the contact (3.5, -0.5, 0) lies (0.5, -0.5, 0)
        // from the centre; (0, 0, 2) x (0.5, -0.5, 0) = (1, 1, 0).
        {"turned mesh turning and sliding", ParticleType_CollisionMesh, V(3, 0, 0), {h, 0, 0, h}, V(0, 0, 4),
         V(0, 0, 2), V(3.5f, -0.5f, 0.2f), V(1, 1, 4)},
        // Contact point (0, 0.5, 0) on a sphere spinning about z at 3: (0, 0, 3) x (0, 0.5, 0) = (-1.5, 0, 0).
        {"sphere spinning", ParticleType_CollisionSphere, V(0, 0, 0), {0, 0, 0, 1}, V(0, 1, 0), V(0, 0, 3),
         V(0, 0.65f, 0), V(-1.5f, 1, 0)},
        // The foot of the centre on a plane turning about x at its origin: (1, 0, 0) x (0, 0, 2) = (0, -2, 0).
        {"plane turning", ParticleType_CollisionPlane, V(0, 0, 0), {0, 0, 0, 1}, V(0, 0, 0), V(1, 0, 0),
         V(0, 0.15f, 2), V(0, -2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshScene scene;
        Zelk_ParticleDescription d = Placed(c.type, c.colliderAt, c.type == ParticleType_CollisionSphere ? 0.5f : 0.0f,
                                            1, 0.0f);
        d.rotation = c.rotation;
        d.v = c.v;
        d.angularVelocity = c.w;
        // Only the mesh type needs a polygon mesh; the plane and the sphere are described by their
        // pose and radius.
        if (c.type == ParticleType_CollisionMesh)
            d.polygonMesh = scene.square;
        const Zelk_GlobalId collider = scene.AddBody(d);
        const Zelk_GlobalId particle = scene.AddBody(Placed(ParticleType_PBD_Particle, c.particle, 0.2f));
        const CollisionPairHandler handler = c.type == ParticleType_CollisionMesh ? &CollisionDetection::DetectParticleCollisionMesh
                                             : c.type == ParticleType_CollisionSphere ? &CollisionDetection::DetectParticleSphere
                                                                                     : &CollisionDetection::DetectParticlePlane;
        // No step is run, so the collider still stands where it was placed and the expected
        // velocity follows directly from the described v and w.
        const auto out = scene.Test(handler, particle, collider);
        ASSERT_EQ(out.size(), 1u);
        ExpectNear(out[0].surfaceVelocity, c.surfaceVelocity, 1e-5f);
    }
}

TEST(PairTests, ElastonsMeetAMeshAsItsTangentPlane)
{
    MeshScene scene;
    const Zelk_GlobalId mesh = scene.AddMesh(V(0, 0, 0));
    Zelk_ParticleDescription e = Placed(ParticleType_PBD_ElastonEllipsoid, V(0.5f, 0.22f, 0.5f));
    e.radius = V(0.5f, 0.2f, 0.5f);
    const Zelk_GlobalId elaston = scene.AddBody(e);
    const auto out = scene.Test(&CollisionDetection::DetectCollisionMeshElaston, mesh, elaston);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 4);
    EXPECT_EQ(out[0].objectId1, mesh);
    EXPECT_EQ(out[0].objectId2, elaston);
    ExpectNear(out[0].normal, V(0, -1, 0));
    // The lowest point is at 0.22 - 0.2 = 0.02 above the square; taking off the tolerance of 0.05
    // leaves -0.03.
    EXPECT_NEAR(out[0].distance, 0.02f - 0.05f, 1e-5f);
    ExpectNear(out[0].contactPoint2, V(0.5f, 0.02f, 0.5f));
    ExpectNear(out[0].contactPoint1, V(0.5f, 0, 0.5f));
    EXPECT_EQ(out[0].surfaceVelocity, V(0, 0, 0));
    // Lifted beyond its extent plus the tolerance: the mesh still answers, the plane core does not.
    Zelk_ParticleDescription up{};
    // The lowest point rises to 0.3 - 0.2 = 0.1, twice the tolerance.
    up.x = V(0.5f, 0.3f, 0.5f);
    scene.manager.SetParticleDescription(elaston, up, ParticleInformation_Position, true);
    EXPECT_TRUE(scene.Test(&CollisionDetection::DetectCollisionMeshElaston, mesh, elaston).empty());
}

TEST(PairTests, AStaleMeshHandleIsRefusedNotFollowed)
{
    CollisionScene scene;
    Zelk_ParticleDescription d = Placed(ParticleType_CollisionMesh, V(0, 0, 0), 0.0f);
    Zelk_PolygonMesh* square = MakeSquareMesh();
    d.polygonMesh = square;
    scene.Add(d);
    // The first detection succeeds while the mesh is alive, so the throw below can only come from
    // the deletion.
    scene.Detection().DetectCollisions();
    // The test engine holds no share of the mesh: deleting the handle ends it.
    PolygonMesh::Delete(square);
    // This is the exception that a shared pointer throws when it is made from an expired weak one.
    // It shows that the handle is looked up again at each detection, so a deleted mesh gives an
    // error and not a read of freed memory.
    EXPECT_THROW(scene.Detection().DetectCollisions(), std::bad_weak_ptr);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
