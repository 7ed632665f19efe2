/*
 * Tests pushing strand points out of collision meshes, mostly with a unit sphere at the origin and
 * an identity transform, so strand and mesh coordinates compare directly. A test builds hair,
 * configures a PushAwayFromSurface, hands it the meshes through SetTargetCollisionObjects and then
 * calls Apply, which edits the hair in place. Apply returns false when there is nothing to collide
 * with or the pass fails, and true when the pass ran, even if no point moved. Expected values are
 * mostly points or lengths read from the hair before the call.
 */
#include "operators/shaping/pushawayfromsurface.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "geometry/native/linestrip.h"
#include "nativetools/parallel.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetAllVertices;
using Testing::GetPoints;
using Testing::MakeHair;
using Testing::MakeSphere;
using Testing::MakeStrand;
constexpr auto Object = IHair::CoordinateSpace::Object;

// Strands rooted below a unit sphere at the origin, growing up through it.
std::unique_ptr<Hair> MakeHairThroughSphere(int32_t count)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t i = 0; i < count; ++i) {
        // Spreads the roots evenly from x = -0.6 to 0.6; with a count of 7 the step is 0.2. The
        // max keeps a count of 1 from dividing by zero and puts that strand at x = -0.6.
        const float x = -0.6f + 1.2f * static_cast<float>(i) / static_cast<float>(std::max(count - 1, 1));
        // Thirteen points 0.25 apart run from z = -1.5 to z = 1.5, so root and tip lie outside the
        // sphere and the middle inside. The y of 0.1 keeps a strand at x = 0 off the centre, where
        // no outward direction is nearer than another.
        strands.push_back(MakeStrand(Vector3(x, 0.1f, -1.5f), Vector3(0.0f, 0.0f, 1.0f), 13, 0.25f));
    }
    return MakeHair(strands);
}

std::vector<HostMeshWithTransform> SphereObjects()
{
    return {{TriangleMeshAccessHandle(MakeSphere(Vector3(0.0f), 1.0f, 3)), Matrix34::Identity()}};
}

TEST(PushAwayFromSurface, WithoutCollisionMeshesChangesNothing)
{
    auto hair = MakeHairThroughSphere(4);
    const auto before = GetAllVertices(*hair, Object);
    PushAwayFromSurface push;
    // Apply refuses three forms of having nothing to collide with: no set-up at all, an empty
    // list, and a live but empty mesh. The hair is compared once at the end, which covers all
    // three calls.
    EXPECT_FALSE(push.Apply(*hair));
    push.SetTargetCollisionObjects({}, -1);
    EXPECT_FALSE(push.Apply(*hair));
    std::vector<HostMeshWithTransform> empty{{TriangleMeshAccessHandle(std::make_shared<TriangleMesh>()), Matrix34::Identity()}};
    push.SetTargetCollisionObjects(empty, 0);
    EXPECT_FALSE(push.Apply(*hair));
    // A mesh that is not live stops the set-up.
    std::vector<HostMeshWithTransform> dead{{TriangleMeshAccessHandle(), Matrix34::Identity()}};
    push.SetTargetCollisionObjects(dead, -1);
    EXPECT_EQ(push.collisionData, nullptr);
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
}

TEST(PushAwayFromSurface, PushesPointsOutOfTheSphereWithoutGrowing)
{
    auto hair = MakeHairThroughSphere(7);
    std::vector<float> lengths;
    for (int32_t s = 0; s < 7; ++s)
        lengths.push_back(Geometry::GetPolylineLength(GetPoints(*hair, s, Object)));
    PushAwayFromSurface push;
    push.distance = 0.05f;
    push.iterationCount = 6;
    const auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, -1);
    ASSERT_TRUE(push.Apply(*hair));
    const TriangleMeshQuery query(objects[0].mesh, Matrix34::Identity());
    for (int32_t s = 0; s < 7; ++s) {
        const auto points = GetPoints(*hair, s, Object);
        EXPECT_EQ(points[0], Vector3(-0.6f + 0.2f * static_cast<float>(s), 0.1f, -1.5f));
        // The bound is 0 and not the push distance of 0.05: points have to end outside, but need
        // not reach the full clearance.
        for (const Vector3& p : points) {
            ClosestPoint closest;
            EXPECT_GT(query.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest), 0.0) << s;
        }
        // Pushing may shorten a strand but not stretch it; the factor 1.0001 leaves room for
        // rounding in the summed lengths.
        EXPECT_LE(Geometry::GetPolylineLength(points), lengths[static_cast<size_t>(s)] * 1.0001f);
    }
}

TEST(PushAwayFromSurface, PointsFarEnoughAwayAreNotMoved)
{
    auto hair = MakeHair({MakeStrand(Vector3(2.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 5, 0.3f)});
    const auto before = GetAllVertices(*hair, Object);
    PushAwayFromSurface push;
    push.distance = 0.9f;  // the strand starts 1 from the sphere
    const auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, -1);
    ASSERT_TRUE(push.Apply(*hair));
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
}

TEST(PushAwayFromSurface, SkippedStrandsKeepTheirPointsExactly)
{
    auto hair = MakeHairThroughSphere(6);
    hair->SetUsesStrandIds(true);
    const int32_t ids[] = {10, 11, 12, 13, 14, 15};
    hair->SetStrandIds(0, 6, ids);
    hair->SetUsesStrandGroups(true);
    const int32_t groups[] = {1, 1, 1, 1, 2, 1};
    hair->SetStrandGroups(0, 6, groups);
    // Each skipped strand fails exactly one filter: 11 and 12 are selected and in group 1, 13 is
    // in group 1 but not selected, and 14 is selected but in group 2. Since all six strands run
    // through the sphere, an unchanged one was skipped and not merely out of reach.
    const int32_t hidden[] = {11}, frozen[] = {12}, selected[] = {10, 11, 12, 14, 15};
    hair->SetHiddenStrandIds(hidden, 1);
    hair->SetFrozenStrandIds(frozen, 1);
    hair->SetSelectedStrandIds(selected, 5);
    std::vector<std::vector<Vector3>> before;
    for (int32_t s = 0; s < 6; ++s)
        before.push_back(GetPoints(*hair, s, Object));

    PushAwayFromSurface push;
    push.selectedStrandsOnly = true;
    push.strandGroupPattern = "1";
    const auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, -1);
    ASSERT_TRUE(push.Apply(*hair));
    EXPECT_NE(GetPoints(*hair, 0, Object), before[0]);
    EXPECT_EQ(GetPoints(*hair, 1, Object), before[1]);  // hidden
    EXPECT_EQ(GetPoints(*hair, 2, Object), before[2]);  // frozen
    EXPECT_EQ(GetPoints(*hair, 3, Object), before[3]);  // not selected
    EXPECT_EQ(GetPoints(*hair, 4, Object), before[4]);  // other group
    EXPECT_NE(GetPoints(*hair, 5, Object), before[5]);
}

TEST(PushAwayFromSurface, IgnoredTargetObjectPushesNothing)
{
    auto hair = MakeHairThroughSphere(3);
    const auto before = GetAllVertices(*hair, Object);
    PushAwayFromSurface push;
    push.ignoreTargetObject = true;
    const auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, 0);
    // Index 0 names the first object as the target, and its faces form the half-open range from
    // begin to end. It is the sole object here, so ignoring that range leaves no face to push, yet
    // Apply still returns true.
    EXPECT_EQ(push.targetFaceBegin, 0);
    EXPECT_EQ(push.targetFaceEnd, objects[0].mesh->GetFaceCount());
    ASSERT_TRUE(push.Apply(*hair));
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
}

TEST(PushAwayFromSurface, StrandsWithoutSegmentsAreLeftAlone)
{
    // The single point sits at the sphere's centre, as deep inside as possible, so it stays put
    // for want of a segment and not for want of a collision.
    auto hair = MakeHair({{}, {Vector3(0.0f)}, MakeStrand(Vector3(0.0f, 0.0f, -1.5f), Vector3(0.0f, 0.0f, 1.0f), 8, 0.3f)});
    PushAwayFromSurface push;
    const auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, -1);
    ASSERT_TRUE(push.Apply(*hair));
    EXPECT_TRUE(GetPoints(*hair, 0, Object).empty());
    EXPECT_EQ(GetPoints(*hair, 1, Object), std::vector<Vector3>{Vector3(0.0f)});
}

TEST(PushAwayFromSurface, ResultDoesNotDependOnThreads)
{
    std::vector<Vector3> results[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
        // The first pass runs in parallel and the second serially. The results are compared
        // without a tolerance, so the order in which strands are handled must not affect them.
        ParallelForEnabled = pass == 0;
        auto hair = MakeHairThroughSphere(300);
        PushAwayFromSurface push;
        const auto objects = SphereObjects();
        push.SetTargetCollisionObjects(objects, -1);
        ASSERT_TRUE(push.Apply(*hair));
        results[pass] = GetAllVertices(*hair, Object);
    }
    ParallelForEnabled = true;
    EXPECT_EQ(results[0], results[1]);
}

TEST(PushAwayFromSurface, FailureInsideThePassLeavesTheHairAsItWas)
{
    auto hair = MakeHairThroughSphere(50);
    const auto before = GetAllVertices(*hair, Object);
    PushAwayFromSurface push;
    const Testing::ThrowingAboveCurve curve(0.9f);
    push.distanceCurve = &curve;
    const auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, -1);
    // The failure has to come back as false, since an exception leaving Apply would fail the test.
    // Points already pushed when the curve fails must not reach the hair.
    EXPECT_FALSE(push.Apply(*hair));
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
}

TEST(PushAwayFromSurface, KeepSegmentLengthKeepsTheLength)
{
    const Vector3 prev(0.0f), c(0.3f, 0.0f, 0.4f), dir(0.0f, 0.0f, 1.0f);
    const Vector3 pushed = c + dir * 0.05f;
    // The segment from prev to c is 0.5 long. Pushing lifts z from 0.4 to 0.45, and keeping the
    // length then pulls x in from 0.3 to sqrt(0.25 - 0.2025), about 0.218, which is why x is
    // tested against 0.2.
    const Vector3 kept = PushAwayFromSurface::KeepSegmentLength(c, prev, pushed, dir);
    EXPECT_NEAR(Geometry::Distance(kept, prev), 0.5f, 1e-6f);
    EXPECT_NEAR(kept.z(), 0.45f, 1e-6f);
    EXPECT_GT(kept.x(), 0.2f);
    // The plane out of reach: the point goes along the projection at the old length.
    const Vector3 far = PushAwayFromSurface::KeepSegmentLength(c, prev, c + dir * 2.0f, dir);
    EXPECT_NEAR(Geometry::Distance(far, prev), 0.5f, 1e-6f);
}

TEST(PushAwayFromSurface, PushedStrandRelaxesBackWhenStatesArePreserved)
{
    auto hair = MakeHair({MakeStrand(Vector3(0.2f, 0.0f, -1.5f), Vector3(0.0f, 0.0f, 1.0f), 13, 0.25f)});
    const auto input = GetPoints(*hair, 0, Object);
    PushAwayFromSurface push;
    push.preserveStrandStates = true;
    push.relaxationSpeed = 0.5f;
    auto objects = SphereObjects();
    push.SetTargetCollisionObjects(objects, -1);
    auto work = MakeHair({input});
    ASSERT_TRUE(push.Apply(*work));
    const auto pushed = GetPoints(*work, 0, Object);
    EXPECT_NE(pushed, input);
    // The sphere moves away; the input stays where it was and the strand eases back to it.
    objects[0].transform.SetTranslation(Vector3(50.0f, 0.0f, 0.0f));
    push.SetTargetCollisionObjects(objects, -1);
    float previous = 1e30f;
    for (int32_t call = 0; call < 3; ++call) {
        // The hair is rebuilt from the same input for each call, so any remaining displacement
        // comes from the state kept in push.
        auto fresh = MakeHair({input});
        ASSERT_TRUE(push.Apply(*fresh));
        const auto points = GetPoints(*fresh, 0, Object);
        float displacement = 0.0f;
        for (size_t i = 0; i < points.size(); ++i)
            displacement += Geometry::Distance(points[i], input[i]);
        // The comparison is strict: the starting 1e30 admits the first call, and each later one
        // must come closer to the input than the one before.
        EXPECT_LT(displacement, previous);
        previous = displacement;
    }
    EXPECT_LT(previous, 1e-4f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
