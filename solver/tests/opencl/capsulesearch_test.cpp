// The capsule pair search on the device against the CPU road: the same pairs and contacts on
// hair-like capsule sets, the grid rules, and the way back to the CPU when the device fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "solver/CollisionDetection.h"
#include "solver/CollisionDetectionCL.h"
#include "solver/OpenCLAdapter.h"
#include "solver/tests/collisiontesting.h"
#include "solver/tests/logrecorder.h"

namespace Tavrin::Zelk::Testing {

namespace capsulesearch_test {

// Compares capsule contacts found on an OpenCL device with those of a plain CPU loop over every
// pair. HairLike and hand-written sets feed both sides: the first fixture calls the search object
// directly, lists pairs on the grid and then turns them into contacts, while the second goes
// through a whole CollisionScene and switches its road. Order matters in both: kernels are
// initialised before a search, and a scene's road is chosen before DetectCollisions. The last
// tests check the grid's cell and slot numbers on the host and need no device.
struct Capsule {
    Zelk_Vector3 a, b;
    float radius;
    uint32_t id0, id1;
};

CollisionObjectCapsuleStruct Record(const Capsule& c)
{
    CollisionObjectCapsuleStruct r;
    for (int k = 0; k < 3; ++k) {
        r.position[0][k] = c.a[k];
        r.position[1][k] = c.b[k];
    }
    r.particleIds = {c.id0, c.id1};
    r.radius = c.radius;
    return r;
}

// Strands of `segments` capsules (neighbours share a particle) with roots in a box of `spread`,
// growing roughly along +z with some wander.
std::vector<Capsule> HairLike(uint32_t strands, uint32_t segments, float spread, float segmentLength, float radius,
                              uint32_t seed)
{
    // A fixed seed repeats the same set on each run. The braced lists below evaluate from left to
    // right, so the order of the draws is fixed too; adding or moving one draw changes every
    // capsule after it.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Capsule> out;
    uint32_t particle = 0;
    for (uint32_t s = 0; s < strands; ++s) {
        // Roots fill a flat slab: the z extent is a fifth of the spread, so strands start side by
        // side and grow past each other.
        Zelk_Vector3 p{{spread * unit(random), spread * unit(random), spread * unit(random) * 0.2f}};
        for (uint32_t k = 0; k < segments; ++k) {
            // A step goes at most half a segmentLength sideways in x and y and between half and
            // all of it upwards. The real length therefore lies between 0.5 and about 1.22 times
            // segmentLength, which is why callers measure the longest capsule instead of using the
            // nominal value.
            Zelk_Vector3 q{{p[0] + segmentLength * (unit(random) - 0.5f), p[1] + segmentLength * (unit(random) - 0.5f),
                            p[2] + segmentLength * (0.5f + 0.5f * unit(random))}};
            // Radii vary from 0.5 to 1.5 times the given one. The end particle of capsule k is the
            // start particle of capsule k + 1, which is what the shared-particle rule later looks
            // for.
            out.push_back({p, q, radius * (0.5f + unit(random)), particle + k, particle + k + 1});
            p = q;
        }
        // A strand of n segments uses n + 1 particles, so strands never share one: with 5 segments
        // the first takes 0 to 5 and the second starts at 6.
        particle += segments + 1;
    }
    return out;
}

// Contacts keyed by capsule indices, smaller first, with the gap between the surfaces as value.
// The gap is negative where capsules overlap.
struct Found {
    std::map<std::pair<uint32_t, uint32_t>, float> distances;
};

// Every pair the CPU road would report: not sharing a particle, boxes intersecting, the contact
// within the tolerance.
Found CpuContacts(const std::vector<Capsule>& capsules, float tolerance)
{
    Found found;
    // One face of a capsule's box along axis k, grown by radius and tolerance. Since both boxes of
    // a pair grow by the tolerance, they still meet up to twice the tolerance apart, so this test
    // alone does not decide a contact.
    const auto box = [&](const Capsule& c, int k, bool upper) {
        const float grow = c.radius + tolerance;
        return upper ? std::max(c.a[k], c.b[k]) + grow : std::min(c.a[k], c.b[k]) - grow;
    };
    // Plain quadratic loop with i below j, so each pair is seen once and its key already has the
    // smaller index first.
    for (uint32_t j = 0; j < capsules.size(); ++j)
        for (uint32_t i = 0; i < j; ++i) {
            const Capsule& p = capsules[i];
            const Capsule& q = capsules[j];
            // Neighbours in a strand meet at their common particle and would otherwise be reported
            // as permanent contacts. Either end may be the shared one, hence four comparisons.
            if (p.id0 == q.id0 || p.id0 == q.id1 || p.id1 == q.id0 || p.id1 == q.id1)
                continue;
            // One separated axis is enough to part two boxes. The comparisons are strict, so boxes
            // that just touch stay candidates.
            bool apart = false;
            for (int k = 0; k < 3; ++k)
                apart = apart || box(p, k, false) > box(q, k, true) || box(p, k, true) < box(q, k, false);
            if (apart)
                continue;
            const DistanceQueryResult r = ComputeSegmentSegmentDistance(p.a, p.b, q.a, q.b);
            // The distance is measured between the axes, so both radii come off to give the
            // surface gap. Axes 0.2 apart with radii of 0.1 give 0, which still counts with a
            // tolerance of 0.
            const float g = r.distance - p.radius - q.radius;
            if (g <= tolerance)
                found.distances[{i, j}] = g;
        }
    return found;
}

// GoogleTest builds a new fixture for each test, so counters, hooks and limits changed on the
// search object do not reach the next test.
class CapsuleSearchOnDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so bodies may use
        // the search object without checking it for null.
        if (!GetOpenCLAdapter().isInitialized)
            GTEST_SKIP() << "no OpenCL device in this run";
        search = std::make_unique<CollisionDetectionCL>(GetOpenCLAdapter());
        ASSERT_TRUE(search->InitKernels());
    }

    // The device's contacts, checked for order and against the pairs they came from.
    Found DeviceContacts(const std::vector<Capsule>& capsules, float tolerance)
    {
        std::vector<CollisionObjectCapsuleStruct> records;
        // The minimum corner is in entries 0 to 2 and the maximum corner in 3 to 5.
        std::array<float, 6> bounds{};
        float maxRadius = 0.0f, maxLength = 0.0f;
        for (size_t n = 0; n < capsules.size(); ++n) {
            const Capsule& c = capsules[n];
            records.push_back(Record(c));
            for (int k = 0; k < 3; ++k) {
                const float lo = std::min(c.a[k], c.b[k]), hi = std::max(c.a[k], c.b[k]);
                // The first capsule sets the box. Starting from the zeros instead would stretch
                // every scene to include the origin and change the grid under test.
                bounds[k] = n == 0 ? lo : std::min(bounds[k], lo);
                bounds[k + 3] = n == 0 ? hi : std::max(bounds[k + 3], hi);
            }
            maxRadius = std::max(maxRadius, c.radius);
            // The true length is measured because the cell size depends on it: a value too small
            // would allow cells narrower than a capsule's box, and contacts could then lie beyond
            // the neighbouring cells.
            const float dx = c.b[0] - c.a[0], dy = c.b[1] - c.a[1], dz = c.b[2] - c.a[2];
            maxLength = std::max(maxLength, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        for (int k = 0; k < 3; ++k) {
            // The box covers the axis ends and the tolerance but not the radii, so a capsule's
            // surface may stick out of it.
            bounds[k] -= tolerance;
            bounds[k + 3] += tolerance;
        }
        std::vector<uint32_t> pairs;
        // The pairs come back as one flat list, two capsule indices per pair.
        EXPECT_TRUE(search->ComputeCollisionPairsCapsules_Grid(records, pairs, bounds, maxRadius, maxLength, tolerance));
        std::set<std::pair<uint32_t, uint32_t>> unique;
        for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
            EXPECT_LT(pairs[p], pairs[p + 1]) << "smaller index first";
            // The set refuses a repeated pair. Without this check a duplicate would vanish in the
            // map below, where the second entry overwrites the first.
            EXPECT_TRUE(unique.insert({pairs[p], pairs[p + 1]}).second) << "each pair once";
        }
        Found found;
        if (pairs.empty())
            return found;
        std::vector<uint32_t> indices;
        std::vector<ContactDataStruct> contacts;
        // The contact step takes signed indices, so the unsigned list is copied and converted. It
        // reports each contact by the number of its pair in this list, not by capsule.
        search->ComputeContactsCapsules(records, std::vector<int32_t>(pairs.begin(), pairs.end()), indices, contacts,
                                        tolerance);
        // Contacts must come in the order of the pair list. With indices {0, 2}, contacts[1]
        // belongs to pair 2, whose capsules are pairs[4] and pairs[5].
        EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
        for (size_t n = 0; n < indices.size(); ++n)
            found.distances[{pairs[2 * indices[n]], pairs[2 * indices[n] + 1]}] = contacts[n].distance;
        return found;
    }

    // Checks both directions: what the CPU finds must be on the device with nearly the same gap,
    // and the device may report nothing beyond it.
    void ExpectSameContacts(const std::vector<Capsule>& capsules, float tolerance)
    {
        const Found cpu = CpuContacts(capsules, tolerance);
        const Found device = DeviceContacts(capsules, tolerance);
        // Differences are collected first, so a broken search gives one message with a count
        // instead of one failure per pair.
        std::vector<std::pair<uint32_t, uint32_t>> missing, extra;
        for (const auto& [pair, d] : cpu.distances) {
            const auto at = device.distances.find(pair);
            if (at == device.distances.end())
                missing.push_back(pair);
            else
                EXPECT_NEAR(at->second, d, 1e-5f) << pair.first << "-" << pair.second;
        }
        for (const auto& [pair, d] : device.distances)
            if (!cpu.distances.count(pair))
                extra.push_back(pair);
        EXPECT_TRUE(missing.empty()) << missing.size() << " pairs the CPU reports are missing, first "
                                     << (missing.empty() ? 0 : missing[0].first) << "-"
                                     << (missing.empty() ? 0 : missing[0].second);
        EXPECT_TRUE(extra.empty()) << extra.size() << " pairs the CPU does not report";
    }

    std::unique_ptr<CollisionDetectionCL> search;
};

TEST_F(CapsuleSearchOnDevice, HairLikeSetsGiveTheContactsOfTheCpuRoad)
{
    struct Case {
        uint32_t strands, segments;
        float spread, length, radius, tolerance;
    };
    const Case cases[] = {
        {10, 5, 1.0f, 0.2f, 0.02f, 0.01f},   // sparse
        {200, 10, 2.0f, 0.1f, 0.01f, 0.005f},  // hair-like
        {300, 8, 0.5f, 0.1f, 0.02f, 0.01f},   // dense: many pairs per capsule
        {50, 4, 5.0f, 1.5f, 0.05f, 0.0f},     // long segments in a wide scene, no tolerance
    };
    // Each case takes the next seed in table order, so a case inserted in the middle gives the
    // later ones other capsules.
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strands << " strands of " << c.segments);
        // The cases hold 50, 2000, 2400 and 200 capsules. The CPU side looks at all pairs, nearly
        // 2.9 million for the densest, which limits how far the table can grow.
        ExpectSameContacts(HairLike(c.strands, c.segments, c.spread, c.length, c.radius, seed++), c.tolerance);
    }
}

TEST_F(CapsuleSearchOnDevice, GridEdgeCasesGiveTheContactsOfTheCpuRoad)
{
    // Each set aims at one rule of the grid. The names appear in failure traces and also choose
    // the tolerance in the loop below.
    std::vector<std::pair<const char*, std::vector<Capsule>>> cases;
    // Unit capsules end to end along x in a scene 10 wide: their boxes touch, their centres lie a
    // capsule length apart.
    cases.push_back({"end to end",
                     {{{{0, 0, 0}}, {{1, 0, 0}}, 0.1f, 0, 1}, {{{1.2f, 0, 0}}, {{2.2f, 0, 0}}, 0.1f, 2, 3},
                      {{{9, 5, 5}}, {{10, 5, 5}}, 0.1f, 4, 5}}});
    // Centres on the maximum faces of the scene.
    cases.push_back({"maximum face",
                     {{{{0, 0, 0}}, {{0.1f, 0, 0}}, 0.05f, 0, 1}, {{{10, 10, 10}}, {{10, 10, 10}}, 0.3f, 2, 3},
                      {{{9.6f, 10, 10}}, {{9.8f, 10, 10}}, 0.2f, 4, 5}}});
    // All at one place: one cell of size zero, which needs a slot per capsule.
    std::vector<Capsule> stacked;
    // Every capsule gets two particles of its own, so no pair is left out for sharing one: 12
    // capsules must give 12 * 11 / 2 = 66 contacts.
    for (uint32_t n = 0; n < 12; ++n)
        stacked.push_back({{{1, 1, 1}}, {{1, 1, 1}}, 0.1f, 2 * n, 2 * n + 1});
    cases.push_back({"one place", stacked});
    // Overfull cells and more pairs than the first listing holds: 60 short capsules in a small ball.
    std::vector<Capsule> crowd;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // 60 capsules can form up to 1770 pairs. Not all are contacts: axes may lie up to about 0.17
    // apart, while radii and tolerance together reach 0.11.
    for (uint32_t n = 0; n < 60; ++n) {
        const Zelk_Vector3 p{{0.1f * unit(random), 0.1f * unit(random), 0.1f * unit(random)}};
        crowd.push_back({p, {{p[0] + 0.01f, p[1], p[2]}}, 0.05f, 2 * n, 2 * n + 1});
    }
    // A lone capsule far away stretches the scene to about 5 while the largest box stays near
    // 0.13, so the grid gets many cells and the crowd packs into a few of them. Its ids lie above
    // the 0 to 119 used by the crowd.
    crowd.push_back({{{5, 5, 5}}, {{5.01f, 5, 5}}, 0.05f, 500, 501});
    cases.push_back({"crowd", crowd});
    // No tolerance and no radius: only touching axes count.
    cases.push_back({"zero radii",
                     {{{{0, 0, 0}}, {{1, 0, 0}}, 0.0f, 0, 1}, {{{0.5f, -1, 0}}, {{0.5f, 1, 0}}, 0.0f, 2, 3},
                      {{{3, 3, 3}}, {{4, 3, 3}}, 0.0f, 4, 5}}});
    for (const auto& [name, capsules] : cases) {
        SCOPED_TRACE(name);
        // Without a tolerance the scene's box ends at the extreme centres.
        const bool exact = name == std::string("zero radii") || name == std::string("maximum face");
        // With zero radii the crossing axes meet at (0.5, 0, 0) and give a gap of exactly 0, which
        // a tolerance of 0 still accepts.
        ExpectSameContacts(capsules, exact ? 0.0f : 0.01f);
    }
}

TEST_F(CapsuleSearchOnDevice, OverfullCellsAndLongPairListsAreSearchedAgainInsteadOfDropped)
{
    std::vector<Capsule> stacked;
    // All 40 capsules fall into one cell, far more than the 2 slots that the "all at one place"
    // row of the grid test expects.
    for (uint32_t n = 0; n < 40; ++n)
        stacked.push_back({{{1, 1, 1}}, {{1, 1, 1}}, 0.1f, 2 * n, 2 * n + 1});
    // The counters are read before the search so that the checks depend on this search alone.
    const uint64_t regrows = search->gridRegrowCount, reruns = search->pairRerunCount;
    const Found device = DeviceContacts(stacked, 0.0f);
    EXPECT_EQ(device.distances.size(), 40u * 39u / 2u) << "every pair of the stack";
    // Exactly one more: the enlarged grid must hold all 40 capsules at the first retry, not grow
    // step by step.
    EXPECT_EQ(search->gridRegrowCount, regrows + 1);
    // The second listing must take all 780 pairs, so a single rerun is allowed.
    EXPECT_EQ(search->pairRerunCount, reruns + 1) << "780 pairs exceed the first listing's 400";
}

TEST_F(CapsuleSearchOnDevice, ContactsComeInPairOrderWhateverTheChunkSize)
{
    const std::vector<Capsule> capsules = HairLike(100, 6, 0.5f, 0.1f, 0.02f, 11);
    std::vector<CollisionObjectCapsuleStruct> records;
    for (const Capsule& c : capsules)
        records.push_back(Record(c));
    // Every pair of the first 30 capsules, in a scrambled order.
    std::vector<int32_t> pairs;
    // Counting j down gives 435 pairs whose list order differs from capsule order. Sorting the
    // results by capsule index instead of by position in the list would therefore show. Neighbours
    // within a strand are included, since the list is built by hand.
    for (int32_t j = 29; j >= 0; --j)
        for (int32_t i = 0; i < j; ++i) {
            pairs.push_back(i);
            pairs.push_back(j);
        }
    std::vector<uint32_t> reference;
    std::vector<ContactDataStruct> referenceContacts;
    // The reference run uses the limit the search object starts with; the runs below must
    // reproduce it.
    search->ComputeContactsCapsules(records, pairs, reference, referenceContacts, 0.05f);
    // Without any contact the comparisons below would pass while checking nothing.
    ASSERT_FALSE(reference.empty());
    // Neither 7 nor 64 divides 435 evenly, and 1 is the smallest chunk possible.
    for (const uint64_t chunk : {1u, 7u, 64u}) {
        search->contactChunkLimit = chunk;
        std::vector<uint32_t> indices;
        std::vector<ContactDataStruct> contacts;
        search->ComputeContactsCapsules(records, pairs, indices, contacts, 0.05f);
        EXPECT_EQ(indices, reference) << "chunks of " << chunk;
        ASSERT_EQ(contacts.size(), referenceContacts.size());
        // Distances are compared exactly: the same kernel gets the same input, so the chunking
        // must not change a single bit.
        for (size_t n = 0; n < contacts.size(); ++n)
            EXPECT_EQ(contacts[n].distance, referenceContacts[n].distance);
    }
}

TEST_F(CapsuleSearchOnDevice, ContactRecordsFollowTheClosestPoints)
{
    struct Case {
        const char* name;
        Capsule p, q;
        float tolerance;
        // When false, the fields after it are placeholders and are not compared.
        bool reported;
        float distance;
        // Expected points lie on the surfaces, each moved from its axis towards the other capsule
        // by its own radius. For axes 1 apart with radii of 0.25 they sit at y = 0.25 and 0.75. In
        // the overlapping row they pass each other: from x = 0 and 0.5, radii of 0.5 give 0.5 and
        // 0, and a distance of -0.5.
        Zelk_Vector3 point1, point2;
    };
    // The boundary rows use 0.25, 0.5 and 1, which floats hold exactly, so a distance equal to the
    // tolerance is really equal and not a matter of rounding.
    const Case cases[] = {
        // Parallel segments of equal span: parameters (0, 0).
        {"parallel", {{{0, 0, 0}}, {{1, 0, 0}}, 0.0f, 0, 1}, {{{0, 1, 0}}, {{1, 1, 0}}, 0.0f, 2, 3}, 1.0f, true, 1.0f,
         {{0, 0, 0}}, {{0, 1, 0}}},
        {"distance equals tolerance", {{{0, 0, 0}}, {{1, 0, 0}}, 0.25f, 0, 1}, {{{0, 1, 0}}, {{1, 1, 0}}, 0.25f, 2, 3},
         0.5f, true, 0.5f, {{0, 0.25f, 0}}, {{0, 0.75f, 0}}},
        {"just above tolerance", {{{0, 0, 0}}, {{1, 0, 0}}, 0.25f, 0, 1}, {{{0, 1, 0}}, {{1, 1, 0}}, 0.25f, 2, 3},
         0.49f, false, 0.0f, {{0, 0, 0}}, {{0, 0, 0}}},
        {"overlapping", {{{0, 0, 0}}, {{0, 0, 2}}, 0.5f, 0, 1}, {{{0.5f, 0, 1}}, {{2, 0, 1}}, 0.5f, 2, 3}, 0.0f, true,
         -0.5f, {{0.5f, 0, 1}}, {{0, 0, 1}}},
        // A capsule whose ends coincide is a sphere around the point.
        {"sphere", {{{0, 0, 0}}, {{0, 0, 0}}, 0.5f, 0, 1}, {{{-1, 2, 0}}, {{1, 2, 0}}, 0.5f, 2, 3}, 2.0f, true, 1.0f,
         {{0, 0.5f, 0}}, {{0, 1.5f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CollisionObjectCapsuleStruct> records = {Record(c.p), Record(c.q)};
        std::vector<uint32_t> indices;
        std::vector<ContactDataStruct> contacts;
        // The pair is given directly, without the grid search, so a failure here points at the
        // contact step.
        search->ComputeContactsCapsules(records, {0, 1}, indices, contacts, c.tolerance);
        // Fatal on a wrong count, because contacts[0] is read next.
        ASSERT_EQ(contacts.size(), c.reported ? 1u : 0u);
        if (!c.reported)
            continue;
        EXPECT_NEAR(contacts[0].distance, c.distance, 1e-6f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(contacts[0].contactPoint1[k], c.point1[k], 1e-6f) << k;
            EXPECT_NEAR(contacts[0].contactPoint2[k], c.point2[k], 1e-6f) << k;
        }
    }
}

TEST_F(CapsuleSearchOnDevice, NoCapsulesMeansNoDeviceWork)
{
    // Filled beforehand, to show that the search clears old pairs even when it has nothing to do.
    std::vector<uint32_t> pairs = {1, 2};
    int launches = 0;
    // The hook refers to a local variable, so the search must not launch anything after this test
    // body ends.
    search->beforeLaunch = [&](const char*) { ++launches; };
    EXPECT_TRUE(search->ComputeCollisionPairsCapsules_Grid({}, pairs, {0, 0, 0, 1, 1, 1}, 0.1f, 0.1f, 0.01f));
    EXPECT_TRUE(pairs.empty());
    EXPECT_EQ(launches, 0);
}

// Through a solver's collision detection: group filtering, shared ends, the fall-back.
class CapsuleDetectionOnDevice : public ::testing::Test {
public:
    // Only checks for a device; each test builds its own scenes. The static helpers are public
    // because the CapsuleRoads tests, which do not use this fixture, call them too.
    void SetUp() override
    {
        if (!GetOpenCLAdapter().isInitialized)
            GTEST_SKIP() << "no OpenCL device in this run";
    }

    // Strand capsules of two groups over shared particles; groups 1-1 and 1-2 collide, 2-2 not.
    static void Populate(CollisionScene& scene)
    {
        // Asks for the device whatever its type. A test that wants another road must choose it
        // after Populate, or this call overrides the choice.
        scene.Detection().SetCapsuleRoad(CollisionDetection::CapsuleRoad::Device);
        scene.SetTolerance(0.01f);
        scene.manager.AddCollidingGroupPair(1, 1);
        scene.manager.AddCollidingGroupPair(1, 2);
        const std::vector<Capsule> capsules = HairLike(40, 5, 0.4f, 0.1f, 0.02f, 3);
        std::map<uint32_t, Zelk_GlobalId> particles;
        // Adds a particle at its first use and returns the same id afterwards, so neighbouring
        // capsules share a real scene particle. The particles have no collision group, which
        // leaves the capsules as the objects that collide.
        const auto particle = [&](uint32_t id, const Zelk_Vector3& x) {
            if (!particles.count(id))
                particles[id] = scene.Add(ParticleType_PBD_Particle, x, 0.0f, kNoCollisionGroup);
            return particles[id];
        };
        for (size_t n = 0; n < capsules.size(); ++n) {
            const Capsule& c = capsules[n];
            const Zelk_GlobalId a = particle(c.id0, c.a), b = particle(c.id1, c.b);
            // n / 5 is the strand, so whole strands alternate: capsules 0 to 4 are in group 1 and
            // 5 to 9 in group 2. The 5 must match the segments passed to HairLike above.
            scene.AddCapsuleOver(a, b, c.radius, (n / 5) % 2 == 0 ? 1 : 2);
        }
    }

    // Contacts as unordered pairs with their points, independent of which road and order.
    static std::map<std::pair<uint32_t, uint32_t>, ContactSummary> Keyed(const CollisionDetection& detection)
    {
        std::map<std::pair<uint32_t, uint32_t>, ContactSummary> out;
        for (ContactSummary s : Summaries(detection)) {
            // Swapping the objects means swapping their points and reversing the normal as well,
            // or the record would describe another contact.
            if (s.id1 > s.id2) {
                std::swap(s.id1, s.id2);
                std::swap(s.point1, s.point2);
                for (int k = 0; k < 3; ++k)
                    s.normal[k] = -s.normal[k];
            }
            // Once both orders share a key, a pair reported as (3, 7) and again as (7, 3) fails
            // here.
            EXPECT_TRUE(out.emplace(std::pair{s.id1, s.id2}, s).second);
        }
        return out;
    }

    // The same contacts in the same order, object 1 and object 2 as they are.
    static void ExpectSameInOrder(const CollisionDetection& a, const CollisionDetection& b)
    {
        const std::vector<ContactSummary> x = Summaries(a), y = Summaries(b);
        // Stops this helper before it reads past the shorter list. A fatal assertion returns from
        // the helper alone, so the calling test goes on.
        ASSERT_EQ(x.size(), y.size());
        for (size_t n = 0; n < x.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(x[n].type, y[n].type);
            EXPECT_EQ(x[n].id1, y[n].id1);
            EXPECT_EQ(x[n].id2, y[n].id2);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(x[n].point1[k], y[n].point1[k], 1e-5f);
                EXPECT_NEAR(x[n].point2[k], y[n].point2[k], 1e-5f);
                EXPECT_NEAR(x[n].normal[k], y[n].normal[k], 1e-4f);
            }
        }
    }

    static void ExpectSame(const std::map<std::pair<uint32_t, uint32_t>, ContactSummary>& a,
                           const std::map<std::pair<uint32_t, uint32_t>, ContactSummary>& b)
    {
        ASSERT_EQ(a.size(), b.size());
        // Both maps are sorted by key, so equal sets line up step by step. The loop tests only x
        // against its end and relies on the size check above for y.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            EXPECT_EQ(x->first, y->first);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(x->second.point1[k], y->second.point1[k], 1e-5f);
                EXPECT_NEAR(x->second.point2[k], y->second.point2[k], 1e-5f);
            }
        }
    }
};

TEST_F(CapsuleDetectionOnDevice, GroupsAndSharedEndsAreFilteredAsOnTheCpu)
{
    CollisionScene device;
    Populate(device);
    // Without this, a scene that had quietly gone to the CPU would compare the CPU with itself and
    // pass.
    ASSERT_TRUE(device.Detection().IsGpuEnabled());
    device.Detection().DetectCollisions();

    CollisionScene cpu;
    Populate(cpu);
    // Comes after Populate, which asks for the device. Both scenes are otherwise built the same
    // way, so their ids can be compared directly.
    cpu.Detection().DisableGpuPath();
    cpu.Detection().DetectCollisions();
    EXPECT_FALSE(cpu.Detection().GetCapsuleCandidatePairs().empty());
    // The device's candidates are the CPU's, in the CPU's order.
    EXPECT_EQ(device.Detection().GetCapsuleCandidatePairs(), cpu.Detection().GetCapsuleCandidatePairs());

    const auto onDevice = Keyed(device.Detection());
    ASSERT_FALSE(onDevice.empty());
    // The keyed comparison ignores order and finds missing or extra contacts; the next one also
    // demands the same order, the same object 1 and 2 and the same normals.
    ExpectSame(onDevice, Keyed(cpu.Detection()));
    ExpectSameInOrder(device.Detection(), cpu.Detection());
}

TEST_F(CapsuleDetectionOnDevice, ADeviceFailureFallsBackToTheCpuRoadWithOneError)
{
    CollisionScene scene;
    Populate(scene);
    CollisionScene cpu;
    Populate(cpu);
    cpu.Detection().DisableGpuPath();
    cpu.Detection().DetectCollisions();
    const auto expected = Keyed(cpu.Detection());

    // A healthy run comes first. It shows that the device works with this scene, so a later
    // difference comes from the failure raised below.
    scene.Detection().DetectCollisions();
    ExpectSame(Keyed(scene.Detection()), expected);
    CollisionDetectionCL* search = scene.Detection().GetCollisionDetectionCL();
    ASSERT_NE(search, nullptr);
    // Fails one named kernel just before its launch and lets the others through, so the search
    // breaks off partway, after earlier steps may have run.
    search->beforeLaunch = [](const char* name) {
        if (std::string(name) == "ComputePairsFromGrid")
            throw cl::Error(CL_OUT_OF_RESOURCES, "clEnqueueNDRangeKernel");
    };
    // Capturing starts after the healthy runs, so the error count covers the failing detection and
    // the one after it.
    LogCapture log;
    // The call in which the device fails must itself deliver the full contacts; no step is lost.
    scene.Detection().DetectCollisions();
    EXPECT_FALSE(scene.Detection().IsGpuEnabled());
    ExpectSame(Keyed(scene.Detection()), expected);
    // A second detection shows that the scene stays on the CPU: trying the device again would hit
    // the hook and log another error.
    scene.Detection().DetectCollisions();
    ExpectSame(Keyed(scene.Detection()), expected);
    int errors = 0;
    for (const auto& [level, text] : log.Records())
        errors += level == Log::Error;
    EXPECT_EQ(errors, 1);
}

TEST_F(CapsuleDetectionOnDevice, EverySolverSharesOneBuiltProgram)
{
    {
        // This scene ends with its block, so the built program has to outlive the solver that
        // first asked for it.
        CollisionScene first;
        first.Detection().SetCapsuleRoad(CollisionDetection::CapsuleRoad::Device);
    }
    // Read after the first scene, so it does not matter whether that scene or an earlier test
    // caused the build.
    const uint32_t builds = GetOpenCLAdapter().programBuilds;
    CollisionScene second, third;
    second.Detection().SetCapsuleRoad(CollisionDetection::CapsuleRoad::Device);
    third.Detection().SetCapsuleRoad(CollisionDetection::CapsuleRoad::Device);
    EXPECT_TRUE(second.Detection().IsGpuEnabled());
    EXPECT_TRUE(third.Detection().IsGpuEnabled());
    EXPECT_EQ(GetOpenCLAdapter().programBuilds, builds);
}

// Each road forced, and the default: the device only when it is a GPU, since on a CPU device (PoCL)
// the kernels are many times slower than the CPU road. Every road gives the same contacts in order.
TEST(CapsuleRoads, TheDeviceIsTakenByDefaultOnlyWhenItIsAGpu)
{
    using Road = CollisionDetection::CapsuleRoad;
    const OpenCLAdapter& adapter = GetOpenCLAdapter();
    // The device list is read only once the adapter is known to be initialised.
    if (adapter.isInitialized && adapter.devices[0].getInfo<CL_DEVICE_TYPE>() == CL_DEVICE_TYPE_CPU) {
        EXPECT_FALSE(adapter.isGpu);
    }
    CollisionScene reference;
    CapsuleDetectionOnDevice::Populate(reference);
    // Replaces the device road set by Populate, so the reference comes from the CPU on every
    // machine.
    reference.Detection().SetCapsuleRoad(Road::Cpu);
    EXPECT_FALSE(reference.Detection().IsGpuEnabled());
    reference.Detection().DetectCollisions();
    ASSERT_FALSE(reference.Detection().GetContacts().empty());
    for (const Road road : {Road::Automatic, Road::Device, Road::Cpu}) {
        SCOPED_TRACE(int(road));
        CollisionScene scene;
        CapsuleDetectionOnDevice::Populate(scene);
        scene.Detection().SetCapsuleRoad(road);
        // Without a device every road ends on the CPU, even when the device is asked for.
        // Automatic also needs the adapter to report a GPU.
        const bool device = adapter.isInitialized && (road == Road::Device || (road == Road::Automatic && adapter.isGpu));
        EXPECT_EQ(scene.Detection().IsGpuEnabled(), device);
        scene.Detection().DetectCollisions();
        CapsuleDetectionOnDevice::ExpectSameInOrder(scene.Detection(), reference.Detection());
    }
    // A fresh solver on the default road builds nothing for a device it will not use.
    CollisionScene fresh;
    // Holds only while ZELK_CAPSULE_SEARCH does not name another road, since a new scene takes its
    // starting road from there.
    EXPECT_EQ(fresh.Detection().GetCapsuleRoad(), Road::Automatic);
    if (!adapter.isGpu) {
        // A null search object shows that no device search was created just by making the scene.
        EXPECT_EQ(fresh.Detection().GetCollisionDetectionCL(), nullptr);
    }
}

TEST(CapsuleRoads, TheEnvironmentSetsTheRoadASolverStartsWith)
{
    using Road = CollisionDetection::CapsuleRoad;
    struct Case {
        const char* value;
        Road road;
        bool warns;
    };
    // An unknown word such as "gpu" must not stop the solver: it runs on the automatic road and
    // warns once.
    const Case cases[] = {{"cpu", Road::Cpu, false},      {"device", Road::Device, false}, {"auto", Road::Automatic, false},
                          {"", Road::Automatic, false},   {"gpu", Road::Automatic, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Must come before the scene is made, because the road is checked without any further
        // call.
        setenv("ZELK_CAPSULE_SEARCH", c.value, 1);
        // Also created before the scene, or a warning given during its construction would be
        // missed.
        LogCapture log;
        CollisionScene scene;
        EXPECT_EQ(scene.Detection().GetCapsuleRoad(), c.road);
        int warnings = 0;
        // Counts just the warnings that name the variable, so other log lines do not disturb the
        // test.
        for (const auto& [level, text] : log.Records())
            warnings += level == Log::Warning && text.find("ZELK_CAPSULE_SEARCH") != std::string::npos;
        EXPECT_EQ(warnings, c.warns ? 1 : 0);
    }
    // The environment belongs to the whole process, so later tests would otherwise start on the
    // last road tried here.
    unsetenv("ZELK_CAPSULE_SEARCH");
}

// The counterpart to the device fixtures: it runs where they skip, so either kind of machine
// checks something.
TEST(CapsuleDetectionWithoutDevice, CapsulesTakeTheCpuRoad)
{
    if (GetOpenCLAdapter().isInitialized)
        GTEST_SKIP() << "this run has an OpenCL device";
    CollisionScene scene;
    EXPECT_FALSE(scene.Detection().IsGpuEnabled());
    EXPECT_EQ(scene.Detection().GetCollisionDetectionCL(), nullptr);
}

}  // namespace capsulesearch_test

// Host-side grid rules; no device needed.
TEST(CapsuleSearchGrid, CellsSlotsAndTheCap)
{
    struct Case {
        const char* name;
        std::array<float, 6> bounds;
        float maxRadius, maxLength, tolerance;
        std::array<uint32_t, 3> size;
        float cellX;
        uint32_t slots;
    };
    // With extent 1, length 0.05 and radius 0.1 the largest box is 0.25, giving 4 cells; 3 x 3 x 3
    // slots and one more make 28. Extent 10 with boxes of 0.05 would give 200 cells and is held at
    // 100, each 0.1 wide. Likewise 11 x 11 x 11 = 1331 slots are held at 1000.
    const Case cases[] = {
        // Cells are whole multiples of at least the largest box (length + 2 (radius + tolerance)).
        {"extent 10, boxes of 3", {0, 0, 0, 10, 3, 3}, 0.0f, 3.0f, 0.0f, {3, 1, 1}, 10.0f / 3.0f, 1000},
        {"capped at 100 cells", {0, 0, 0, 10, 10, 10}, 0.0f, 0.05f, 0.0f, {100, 100, 100}, 0.1f, 1000},
        {"slots 11 x 11 x 11 above the cap", {0, 0, 0, 1, 1, 1}, 0.1f, 0.8f, 0.0f, {1, 1, 1}, 1.0f, 1000},
        {"slots 3 x 3 x 3", {0, 0, 0, 1, 1, 1}, 0.1f, 0.05f, 0.0f, {4, 4, 4}, 0.25f, 28},
        {"all at one place", {2, 2, 2, 2, 2, 2}, 0.1f, 0.0f, 0.01f, {1, 1, 1}, 0.0f, 2},
        {"zero radii and tolerance", {0, 0, 0, 1, 1, 1}, 0.0f, 0.0f, 0.0f, {100, 100, 100}, 0.01f, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpatialGrid grid = MakeCapsuleSearchGrid(c.bounds, c.maxRadius, c.maxLength, c.tolerance);
        EXPECT_EQ((std::array<uint32_t, 3>{grid.size[0], grid.size[1], grid.size[2]}), c.size);
        EXPECT_NEAR(grid.cellSize[0], c.cellX, 1e-6f);
        EXPECT_EQ(grid.maxCellCount, c.slots);
        // The origin is the lower corner of the bounds, compared exactly because it must be passed
        // on without arithmetic.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(grid.origin[k], c.bounds[k]);
        // Boxes that intersect have centres at most one box apart: neighbouring cells.
        const float largestBox = c.maxLength + 2.0f * (c.maxRadius + c.tolerance);
        // An axis with a single cell is exempt: all centres share that cell, so its size cannot
        // hide a neighbour. At one place the cell is even 0 wide.
        for (int k = 0; k < 3; ++k)
            if (grid.size[k] > 1) {
                // The small relative margin allows for rounding when the extent is divided by the
                // cell count.
                EXPECT_GE(grid.cellSize[k], largestBox * (1.0f - 1e-6f));
            }
    }
}

// Bounds or sizes that are not numbers (a NaN position reaching the search) still give a grid of
// whole cells: at least one along each axis.
TEST(CapsuleSearchGrid, NotANumberGivesOneCellPerAxis)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<float, 6> bounds;
        float maxLength;
    };
    // The NaN enters through all bounds, through the x maximum alone, or through the length, which
    // spoils the box size instead of the extent.
    const Case cases[] = {
        {"NaN bounds", {nan, nan, nan, nan, nan, nan}, 0.1f},
        {"one NaN bound", {0, 0, 0, nan, 1, 1}, 0.1f},
        {"NaN length", {0, 0, 0, 1, 1, 1}, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpatialGrid grid = MakeCapsuleSearchGrid(c.bounds, 0.1f, c.maxLength, 0.0f);
        for (int k = 0; k < 3; ++k) {
            // Comparisons with NaN are false and converting NaN to an integer is undefined in C++,
            // so the count has to be settled before any conversion. A count of 0 would leave the
            // grid without cells.
            EXPECT_GE(grid.size[k], 1u) << k;
            EXPECT_LE(grid.size[k], 100u) << k;
        }
    }
}

}  // namespace Tavrin::Zelk::Testing
