// Collision detection over the manager: the type-pair table, candidate pairs from colliding groups,
// capsule filters, objects and groups changing between steps, and drawing of contacts.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "solver/tests/collisiontesting.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/recordingvisualizer.h"

namespace Tavrin::Zelk::Testing {
namespace {

// Creates one object of a collision object type touching the origin; capsules lie along z.
Zelk_GlobalId AddOfType(CollisionScene& scene, int32_t objectType, float x, uint32_t group)
{
    // Each shape reaches across x in a neighbourhood wider than the half unit the caller shifts it
    // by, so a missing contact speaks of the type pair and not of distance. Plane and mesh pass a
    // zero radius.
    switch (objectType) {
    case CollisionObjectType_Particle: return scene.Add(ParticleType_PBD_Particle, {{x, 0, 0}}, 1.0f, group);
    case CollisionObjectType_Sphere: return scene.Add(ParticleType_CollisionSphere, {{x, 0, 0}}, 1.0f, group);
    case CollisionObjectType_Plane: return scene.Add(ParticleType_CollisionPlane, {{x, 0, 0}}, 0.0f, group);
    case CollisionObjectType_CollisionMesh: {
        Zelk_ParticleDescription d = Placed(ParticleType_CollisionMesh, {{x, 0, 0}}, 0.0f, group);
        // A function static, so the square is built on the first call only and every later scene
        // reuses the same handle.
        static Zelk_PolygonMesh* const square = MakeSquareMesh();
        d.polygonMesh = square;
        return scene.Add(d);
    }
    case CollisionObjectType_Capsule: return scene.AddCapsule({{x, 0, -1}}, {{x, 0, 1}}, 1.0f, group);
    // A value without its own case becomes an elaston ellipsoid, so a new object type needs a case
    // here before it gets a row in the table.
    default: return scene.Add(ParticleType_PBD_ElastonEllipsoid, {{x, 0, 0}}, 1.0f, group);
    }
}

// Runs one tiny scene per unordered type pair, then checks the dispatch table on its own, so a
// wrong entry shows up both as behaviour and as a count.
TEST(CollisionDetection, OnlyTheEnabledTypePairsGiveContacts)
{
    struct Expected {
        int32_t t1, t2;
        int32_t contactType;  // -1: no contact
    };
    // Six types give 6 * 7 / 2 = 21 unordered pairs, listed with t1 <= t2. Nine rows name a
    // contact type, which has to agree with the count of enabled entries checked at the end.
    const Expected table[] = {
        {0, 0, 2},  {0, 1, 0},  {1, 1, -1}, {0, 2, 0},  {1, 2, -1}, {2, 2, -1}, {0, 3, 0},
        {1, 3, -1}, {2, 3, -1}, {3, 3, -1}, {0, 4, -1}, {1, 4, -1}, {2, 4, -1}, {3, 4, -1},
        {4, 4, 1},  {0, 5, -1}, {1, 5, 4},  {2, 5, 4},  {3, 5, 4},  {4, 5, -1}, {5, 5, 3},
    };
    for (const Expected& e : table) {
        // A fresh scene per row keeps objects and contacts of earlier rows out of the counts.
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 2);
        const Zelk_GlobalId a = AddOfType(scene, e.t1, 0.0f, 1);
        // For two particles of radius 1 the centres are 0.5 apart, which is an overlap of 1.5.
        const Zelk_GlobalId b = AddOfType(scene, e.t2, 0.5f, 2);
        scene.Detection().DetectCollisions();
        const auto& contacts = scene.Detection().GetContacts();
        SCOPED_TRACE(::testing::Message() << "types " << e.t1 << ", " << e.t2);
        if (e.contactType < 0) {
            EXPECT_TRUE(contacts.empty());
            // Leaves before the checks below, which index the first contact and need one to exist.
            continue;
        }
        // Fatal on purpose: with an empty list the next lines would read past its end.
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0]->GetType(), e.contactType);
        // Object 1 has the lower type; equal types keep the candidate's order, whose first object
        // comes from the pair's second group.
        EXPECT_EQ(contacts[0]->objectId1, e.t1 < e.t2 ? a : b);
        // For {0, 3} a is object 1 and b object 2; for {5, 5} the types tie, so b, being in group
        // 2, comes first and a second.
        EXPECT_EQ(contacts[0]->objectId2, e.t1 < e.t2 ? b : a);
    }
    // The table itself: nine enabled entries, each with a handler, no handler elsewhere.
    const CollisionPairDispatchTable& dispatch = CollisionPairDispatchTable::Get();
    int enabled = 0;
    for (int i = 0; i < CollisionPairDispatchTable::kEntryCount; ++i) {
        enabled += dispatch.IsEnabled(i);
        // Fails in both directions: an enabled entry without a handler to call, and a handler on
        // an entry that is disabled.
        EXPECT_EQ(dispatch.IsEnabled(i), dispatch.Handler(i) != nullptr) << i;
    }
    EXPECT_EQ(enabled, 9);
}

// Counts contacts for several sets of group pairs over the same six particles, then checks that no
// pair is reported twice or with itself.
TEST(CollisionDetection, CandidatePairsFollowTheCollidingGroupPairs)
{
    // Three overlapping particles in group 1, two in group 2, one in group 3.
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> groupPairs;
        size_t contacts;
    };
    // With group sizes 3, 2 and 1, a pair of different groups gives the product, so {2, 1} gives 2
    // * 3 = 6. A group with itself gives n * (n - 1) / 2, so the three self pairs give 3 + 1 + 0 =
    // 4. Group 4 has no members and adds nothing.
    const Case cases[] = {
        {{}, 0},
        {{{1, 3}}, 3},
        {{{1, 1}}, 3},
        {{{2, 1}}, 6},
        {{{1, 1}, {2, 2}, {3, 3}}, 4},
        {{{4, 4}, {1, 4}}, 0},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        std::vector<Zelk_GlobalId> ids;
        // The groups are interleaved, so members of one group are not neighbours in creation
        // order. Positions run from 0 to 0.5 with radius 1, so all six overlap and only the groups
        // decide the count.
        for (const uint32_t group : {1u, 2u, 1u, 3u, 2u, 1u})
            ids.push_back(scene.Add(ParticleType_PBD_Particle, {{0.1f * float(ids.size()), 0, 0}}, 1.0f, group));
        for (const auto& [a, b] : c.groupPairs)
            scene.manager.AddCollidingGroupPair(a, b);
        scene.Detection().DetectCollisions();
        const auto& contacts = scene.Detection().GetContacts();
        EXPECT_EQ(contacts.size(), c.contacts) << c.groupPairs.size();
        std::set<std::pair<uint32_t, uint32_t>> seen;
        for (const auto& contact : contacts) {
            EXPECT_NE(contact->objectId1, contact->objectId2) << "never an object with itself";
            // minmax makes (a, b) and (b, a) the same key. It returns references into the contact,
            // which stays alive here, and the set stores its own copy.
            const auto key = std::minmax(contact->objectId1, contact->objectId2);
            EXPECT_TRUE(seen.insert(key).second) << "each unordered pair once";
        }
    }
}

TEST(CollisionDetection, CapsulesSharingAnEndNeverCollide)
{
    // The end points alone decide the filter: an overlap at a shared end is part of the chain's
    // shape and must not push the capsules apart.
    CollisionScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    // A bent chain: neighbours share an end and overlap; the first and the last do not share one.
    std::vector<Zelk_GlobalId> ends;
    // Three sides of a unit square. The first and last capsule are parallel at distance 1, less
    // than 0.6 + 0.6 = 1.2, so they do touch.
    const Zelk_Vector3 points[] = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    // The points have zero radius and no collision group, so they add no contacts of their own.
    for (const auto& p : points)
        ends.push_back(scene.Add(ParticleType_PBD_Particle, p, 0.0f, kNoCollisionGroup));
    std::vector<Zelk_GlobalId> capsules;
    for (size_t i = 0; i + 1 < ends.size(); ++i)
        capsules.push_back(scene.AddCapsuleOver(ends[i], ends[i + 1], 0.6f));
    scene.Detection().DetectCollisions();
    // Three capsules make three pairs; (0, 1) and (1, 2) share an end and are dropped before the
    // narrow test, which leaves (0, 2).
    EXPECT_EQ(scene.Detection().GetCapsuleCandidatePairs().size(), 1u);
    EXPECT_TRUE(scene.Detection().GetCandidatePairs().empty()) << "capsule pairs are never plain candidates";
    const auto& contacts = scene.Detection().GetContacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(std::minmax(contacts[0]->objectId1, contacts[0]->objectId2), std::minmax(capsules[0], capsules[2]));
}

TEST(CollisionDetection, ObjectsAndGroupsChangedBetweenStepsCountAtTheNextDetection)
{
    CollisionScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, {{0, 0, 0}});
    Zelk_ParticleDescription second = Placed(ParticleType_PBD_Particle, {{0.5f, 0, 0}});
    // Created through the manager directly because the returned set is what the removal below
    // needs.
    Zelk_ParticleSet* secondSet = scene.manager.Create(&second, 1, kPlaced, nullptr);
    scene.Detection().DetectCollisions();
    EXPECT_EQ(scene.Detection().GetContacts().size(), 1u);

    // Removed, then a new one added in its place before the next detection.
    scene.manager.RemoveParticles(secondSet);
    // Placed on the other side of a, at the same distance as the removed particle. A stale object
    // would still touch a and raise the count above one.
    const Zelk_GlobalId c = scene.Add(ParticleType_PBD_Particle, {{-0.5f, 0, 0}});
    scene.Detection().DetectCollisions();
    ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
    EXPECT_EQ(std::minmax(scene.Detection().GetContacts()[0]->objectId1, scene.Detection().GetContacts()[0]->objectId2),
              std::minmax(a, c));

    // Moved to a group that collides with nothing by a flagged update.
    Zelk_ParticleSet* all = scene.manager.GetAllParticles();
    // Only the collision group is flagged, so a and c keep their overlapping positions and the
    // contact can vanish for no reason but the group.
    scene.manager.UpdateParticles(
        all, [](Zelk_ParticleDescription& d) { d.collisionGroup = 7; }, ParticleInformation_CollisionGroup);
    scene.Detection().DetectCollisions();
    EXPECT_TRUE(scene.Detection().GetContacts().empty());
    // The objects are not touched again; listing the pair is enough for the next detection to find
    // them.
    scene.manager.AddCollidingGroupPair(7, 7);
    scene.Detection().DetectCollisions();
    EXPECT_EQ(scene.Detection().GetContacts().size(), 1u);
    scene.manager.RemoveCollidingGroupPair(7, 7);
    scene.Detection().DetectCollisions();
    EXPECT_TRUE(scene.Detection().GetContacts().empty()) << "a removed group pair stops its contacts";
}

// Checks that detection itself drops objects whose particle is gone, without being told by the
// manager.
TEST(CollisionDetection, ObjectsOfVanishedParticlesAreSweptOut)
{
    CollisionScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    scene.Add(ParticleType_PBD_Particle, {{0, 0, 0}});
    const Zelk_GlobalId b = scene.Add(ParticleType_PBD_Particle, {{0.5f, 0, 0}});
    scene.Detection().DetectCollisions();
    ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
    // Removed behind the manager's back, as a capture restore or an engine clear can do.
    GetTestEngine(scene.manager, 0).RemoveParticle(LocalIdOf(b));
    scene.Detection().DetectCollisions();
    // The object of the first particle stays, so the sweep has to remove the vanished one alone.
    EXPECT_EQ(scene.Detection().GetObjectCount(), 1u);
    EXPECT_TRUE(scene.Detection().GetContacts().empty());
}

TEST(CollisionDetection, ObjectsAreMadeOnlyForCollidableTypes)
{
    // Talks to the detection directly with made-up ids, so only the bookkeeping of objects is
    // exercised and no detection is run.
    CollisionScene scene;
    CollisionDetection& detection = scene.Detection();
    const size_t before = detection.GetObjectCount();
    // These three calls are ignored without an error, and the count stays as it was.
    detection.AddParticleObject(0x100, 6);
    detection.AddParticleObject(0x101, 0xFFFFFFFFu);
    detection.AddConstraintObject(0x102, ConstraintType_PBD_Distance);
    EXPECT_EQ(detection.GetObjectCount(), before);
    detection.AddConstraintObject(0x103, ConstraintType_ColliderCapsule);
    EXPECT_TRUE(detection.HasObject(0x103, false));
    // The flag picks particle or constraint objects, so an id is only meaningful together with it.
    EXPECT_FALSE(detection.HasObject(0x103, true)) << "a capsule is no particle object";
    // Removal honours the same flag: asking for the particle object 0x103 leaves the capsule of
    // that id in place.
    detection.RemoveObjects(0x103, true);
    EXPECT_TRUE(detection.HasObject(0x103, false));
    detection.RemoveObjects(0x103, false);
    EXPECT_FALSE(detection.HasObject(0x103, false));
}

TEST(CollisionDetection, UnknownContactTypesAreAnAssertion)
{
    CollisionScene scene;
    LogCapture log;
    ContactData contact;
    // The accepted types are 0 to 4, so 5 and -1 are the nearest values outside on either side.
    contact.type = 5;
    EXPECT_THROW(scene.Detection().AddContactConstraint(contact), std::logic_error);
    contact.type = -1;
    EXPECT_THROW(scene.Detection().AddContactConstraint(contact), std::logic_error);
}

TEST(CollisionDetection, ContactsAreDrawnOnlyWhenAskedFor)
{
    CollisionScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    scene.Add(ParticleType_PBD_Particle, {{0, 0, 0}});
    scene.Add(ParticleType_PBD_Particle, {{0, 1.5f, 0}});
    scene.Detection().DetectCollisions();
    // Drawing uses the summed normal impulse, which solving produces, so this has to come before
    // Visualize.
    scene.Detection().SolveContacts();
    ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
    // A reference into the detection's own list; no further detection runs in this test, so it
    // stays valid.
    const ContactConstraint& contact = *scene.Detection().GetContacts()[0];
    ASSERT_GT(contact.normalImpulseSum, 0.0f) << "the penetration pushes";

    Zelk_VisualizerSettings settings = GetDefaultVisualizerSettings();
    // Every other mode bit is left on, which shows that contacts hang on their own bit alone.
    settings.mode = static_cast<Zelk_VisualizerMode>(VisualizerMode_ShowAll & ~VisualizerMode_ShowContacts);
    RecordingVisualizer silent;
    scene.Detection().Visualize(silent, settings);
    EXPECT_TRUE(silent.colors.empty());
    EXPECT_TRUE(silent.lines.empty());

    settings.mode = VisualizerMode_ShowContacts;
    // A scale other than 1, so that leaving out the factor would change the line's end.
    settings.contactScale = 2.0f;
    RecordingVisualizer drawn;
    scene.Detection().Visualize(drawn, settings);
    ASSERT_EQ(drawn.colors.size(), 1u);
    EXPECT_EQ(drawn.colors[0], settings.contactColor);
    ASSERT_EQ(drawn.lines.size(), 1u);
    ASSERT_EQ(drawn.lines[0].points.size(), 2u);
    EXPECT_FALSE(drawn.lines[0].closed);
    EXPECT_EQ(drawn.lines[0].color, settings.contactColor);
    const auto& p = contact.info.contactPoint1;
    const auto& n = contact.info.normal;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(drawn.lines[0].points[0][k], p[k]);
        // The line runs from the contact point along the normal: an impulse of 0.25 at scale 2
        // gives a length of 0.5. The end is computed, so it is compared with float tolerance,
        // unlike the start, which is copied.
        EXPECT_FLOAT_EQ(drawn.lines[0].points[1][k], p[k] + contact.normalImpulseSum * 2.0f * n[k]);
    }
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
