// Id sets as sorted ranges, global id composition, colliding group pairs and the factory's refusals.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/tests/logrecorder.h"
#include "solver/SolverEngineBase.h"
#include "solver/SolverFactory.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk {
namespace {

using Bounds = std::vector<uint32_t>;

// Pins down the containers that the solver uses to name objects. A LocalIdSet keeps one engine's
// ids as half-open ranges in a flat bounds list, so {5, 8} means 5, 6 and 7, with running counts
// beside it that serve lookup by position. A GlobalIdSet strings such sets together, one part per
// engine, and a global id packs the engine number above the local id. Colliding group pairs and
// the factory's handling of engine ids and parameters are checked at the end.
LocalIdSet FromBounds(const Bounds& bounds)
{
    LocalIdSet set;
    for (size_t k = 0; k + 1 < bounds.size(); k += 2)
        set.InsertRange(bounds[k], bounds[k + 1]);
    return set;
}

// One edit and its expected outcome. Both start and bounds are flat lists of begin and end values,
// two per range, with the end excluded.
struct EditCase {
    const char* name;
    Bounds start;
    std::function<void(LocalIdSet&)> edit;
    Bounds bounds;
    // Ids held before each range, followed by the total, so there is one entry more than there are
    // ranges. Bounds {1, 2, 5, 8, 10, 11} hold 1, 3 and 1 ids, which gives {0, 1, 4, 5}; an empty
    // set gives {0}.
    std::vector<uint32_t> prefixCounts;
};

TEST(LocalIdSet, EditsKeepRangesSortedMergedAndCounted)
{
    // The cases cover the places where ranges meet. Inserting 6 between 5 and 7 must fuse three
    // pieces into {5, 8}, erasing 6 from {5, 8} must split it, and an empty or reversed range such
    // as EraseRange(9, 3) must change nothing.
    const EditCase cases[] = {
        {"insert 5, 7, 6", {}, [](LocalIdSet& s) { s.Insert(5); s.Insert(7); s.Insert(6); }, {5, 8}, {0, 3}},
        {"insert present", {5, 8}, [](LocalIdSet& s) { s.Insert(6); }, {5, 8}, {0, 3}},
        {"insert at end", {5, 8}, [](LocalIdSet& s) { s.Insert(8); }, {5, 9}, {0, 4}},
        {"insert before start", {5, 8}, [](LocalIdSet& s) { s.Insert(4); }, {4, 8}, {0, 4}},
        {"insert apart", {5, 8}, [](LocalIdSet& s) { s.Insert(10); s.Insert(1); }, {1, 2, 5, 8, 10, 11}, {0, 1, 4, 5}},
        {"erase middle", {5, 8}, [](LocalIdSet& s) { s.Erase(6); }, {5, 6, 7, 8}, {0, 1, 2}},
        {"erase all singles", {5, 6, 7, 8}, [](LocalIdSet& s) { s.Erase(5); s.Erase(7); }, {}, {0}},
        {"erase start and end", {5, 9}, [](LocalIdSet& s) { s.Erase(5); s.Erase(8); }, {6, 8}, {0, 2}},
        {"erase absent", {5, 8}, [](LocalIdSet& s) { s.Erase(8); s.Erase(2); }, {5, 8}, {0, 3}},
        {"range joins two", {5, 10, 20, 25}, [](LocalIdSet& s) { s.InsertRange(10, 20); }, {5, 25}, {0, 20}},
        {"range inside", {5, 10}, [](LocalIdSet& s) { s.InsertRange(6, 8); }, {5, 10}, {0, 5}},
        {"range over several", {2, 3, 5, 6, 8, 9}, [](LocalIdSet& s) { s.InsertRange(1, 12); }, {1, 12}, {0, 11}},
        {"range overlapping the end", {5, 10, 20, 25}, [](LocalIdSet& s) { s.InsertRange(8, 15); },
         {5, 15, 20, 25}, {0, 10, 15}},
        {"empty range", {5, 10}, [](LocalIdSet& s) { s.InsertRange(7, 7); s.EraseRange(9, 3); }, {5, 10}, {0, 5}},
        {"erase range splits", {5, 12}, [](LocalIdSet& s) { s.EraseRange(7, 9); }, {5, 7, 9, 12}, {0, 2, 5}},
        {"erase range empties", {5, 12}, [](LocalIdSet& s) { s.EraseRange(4, 30); }, {}, {0}},
        {"erase range across", {1, 4, 6, 9, 11, 14}, [](LocalIdSet& s) { s.EraseRange(3, 12); }, {1, 3, 12, 14}, {0, 2, 4}},
        {"erase range at start", {5, 12}, [](LocalIdSet& s) { s.EraseRange(5, 7); }, {7, 12}, {0, 5}},
        {"erase range in a gap", {1, 4, 9, 12}, [](LocalIdSet& s) { s.EraseRange(4, 9); }, {1, 4, 9, 12}, {0, 3, 6}},
        {"union", {1, 3}, [](LocalIdSet& s) { s.Union(FromBounds({3, 5, 8, 9})); }, {1, 5, 8, 9}, {0, 4, 5}},
        {"difference", {0, 10}, [](LocalIdSet& s) { s.Difference(FromBounds({0, 2, 4, 5, 9, 10})); },
         {2, 4, 5, 9}, {0, 2, 6}},
    };
    for (const EditCase& c : cases) {
        LocalIdSet set = FromBounds(c.start);
        c.edit(set);
        EXPECT_EQ(set.Bounds(), c.bounds) << c.name;
        EXPECT_EQ(set.PrefixCounts(), c.prefixCounts) << c.name;
        // The last running count is the size of the set.
        EXPECT_EQ(set.Count(), c.prefixCounts.back()) << c.name;
    }
}

TEST(LocalIdSet, AgreesWithAPlainSetUnderRandomEdits)
{
    // The fixed seed repeats the same edits on every run, so a reported step number can be
    // reproduced.
    std::mt19937 random(7);
    LocalIdSet set;
    std::set<uint32_t> plain;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t a = random() % 200;
        // Ranges are 0 to 11 ids wide, so empty ones occur too. The small id space makes edits
        // collide often, and no end exceeds 210.
        const uint32_t b = a + random() % 12;
        switch (random() % 4) {
        case 0: set.Insert(a); plain.insert(a); break;
        case 1: set.Erase(a); plain.erase(a); break;
        case 2: set.InsertRange(a, b); for (uint32_t i = a; i < b; ++i) plain.insert(i); break;
        default: set.EraseRange(a, b); for (uint32_t i = a; i < b; ++i) plain.erase(i); break;
        }
        // The first mismatch ends the test, because the two sets would stay apart in later steps
        // and only repeat the failure.
        ASSERT_EQ(set.Count(), plain.size()) << step;
        const Bounds& bounds = set.Bounds();
        // Equal neighbours would mean either an empty range or two touching ranges that should
        // have been merged.
        for (size_t k = 1; k < bounds.size(); ++k)
            ASSERT_LT(bounds[k - 1], bounds[k]) << "ranges are sorted, non-empty and never touch";
    }
    uint32_t position = 0;
    for (const uint32_t id : plain) {
        // At and Find are inverses for members: the id at position p is found at p, counting in
        // ascending order.
        EXPECT_EQ(set.At(position), id);
        EXPECT_EQ(set.Find(id), position);
        ++position;
    }
    // An absent id is reported as Count(), one past the last valid position. Probing up to 219
    // also covers ids beyond any that could have been inserted.
    for (uint32_t id = 0; id < 220; ++id) {
        if (!plain.count(id)) {
            EXPECT_EQ(set.Find(id), set.Count()) << id;
        }
    }
}

// Engine 1's part was entered first and so comes first, although its global ids are larger. Within
// a part the ids ascend, so 0 precedes 1 despite being inserted later.
TEST(GlobalIdSet, IndexesAcrossPartsInTheirOrder)
{
    GlobalIdSet set;
    set.Insert(0x40000003);
    set.Insert(1);
    set.Insert(0);
    EXPECT_EQ(set.Size(), 3u);
    EXPECT_EQ(set.At(0), 0x40000003u);
    EXPECT_EQ(set.At(1), 0u);
    EXPECT_EQ(set.At(2), 1u);
    // Index 3 is the first one past the end, and the largest value would expose arithmetic that
    // wraps around.
    for (const uint32_t index : {3u, 100u, 0xFFFFFFFFu}) {
        try {
            set.At(index);
            ADD_FAILURE() << index;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Global id set: index out of bounds.");
        }
    }
    // Erasing the last id of a part drops the part; the next one moves up.
    LocalIdSet collider(1);
    collider.Insert(3);
    set.Erase(collider);
    // Stops here if the part is still present, since the lines below read the first part as engine
    // 0's.
    ASSERT_EQ(set.Parts().size(), 1u);
    EXPECT_EQ(set.At(0), 0u);
    EXPECT_EQ(set.Parts()[0].GetEngineId(), 0u);
}

TEST(GlobalIdSet, UnionAndDifferenceByEngine)
{
    GlobalIdSet a;
    a.Add(LocalIdSet(0));  // empty parts are ignored
    EXPECT_TRUE(a.Parts().empty());
    for (const Zelk_GlobalId id : {0x40000001u, 4u, 5u})
        a.Insert(id);
    GlobalIdSet b;
    for (const Zelk_GlobalId id : {6u, 0x40000002u, 0x40000001u})
        b.Insert(id);
    GlobalIdSet joined = a;
    // The joined set keeps its own part order, engine 1 before engine 0, even though b starts with
    // engine 0. The shared id 0x40000001 is stored once, so three and three ids give five.
    joined.Union(b);
    std::vector<Zelk_GlobalId> members;
    for (uint32_t i = 0; i < joined.Size(); ++i)
        members.push_back(joined.At(i));
    EXPECT_EQ(members, (std::vector<Zelk_GlobalId>{0x40000001, 0x40000002, 4, 5, 6}));
    joined.Difference(a);
    members.clear();
    for (uint32_t i = 0; i < joined.Size(); ++i)
        members.push_back(joined.At(i));
    EXPECT_EQ(members, (std::vector<Zelk_GlobalId>{0x40000002, 6}));
    // The argument is the very set being edited, so parts vanish while it is being read. The
    // result must still be completely empty.
    joined.Difference(joined);
    EXPECT_EQ(joined.Size(), 0u);
    EXPECT_TRUE(joined.Parts().empty());
}

// The engine number takes the top two bits and the local id the lower 30. Engine 3 with local id
// 0x3FFFFFFF therefore fills all 32 bits.
TEST(GlobalId, CompositionAndItsLimits)
{
    EXPECT_EQ(ComposeGlobalId(0, 7), 7u);
    EXPECT_EQ(ComposeGlobalId(1, 7), 0x40000007u);
    EXPECT_EQ(ComposeGlobalId(1, 5), 0x40000005u);
    EXPECT_EQ(ComposeGlobalId(3, 0x3FFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(EngineIdOf(0x40000007), 1u);
    EXPECT_EQ(LocalIdOf(0x40000007), 7u);
    // Local id 0x40000000 needs a 31st bit and engine 4 a third one. Either would spill into the
    // other field and name a different object, so composing throws.
    for (const auto& [engine, local] : {std::pair(0u, 0x40000000u), std::pair(4u, 0u), std::pair(1u, 0xFFFFFFFFu)}) {
        try {
            ComposeGlobalId(engine, local);
            ADD_FAILURE() << engine << " " << local;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Local id or solver id exceeds available range.");
        }
    }
}

TEST(CollidingGroupPairSet, UnorderedPairsStoredOnce)
{
    CollidingGroupPairSet pairs;
    pairs.Insert(3, 1);
    EXPECT_TRUE(pairs.Contains(1, 3));
    EXPECT_TRUE(pairs.Contains(3, 1));
    pairs.Insert(4, 4);
    pairs.Insert(4, 4);
    pairs.Insert(1, 3);
    // Pairs are stored smaller group first and kept sorted, so this one becomes {0, 0xFFFFFFFF}
    // and leads the list.
    pairs.Insert(0xFFFFFFFF, 0);
    EXPECT_EQ(pairs.Pairs(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0xFFFFFFFF}, {1, 3}, {4, 4}}));
    pairs.Erase(1, 3);
    // Erasing a pair that is not present has no effect; the two pairs left are {0, 0xFFFFFFFF} and
    // {4, 4}.
    pairs.Erase(2, 9);
    EXPECT_FALSE(pairs.Contains(3, 1));
    EXPECT_EQ(pairs.Pairs().size(), 2u);
    pairs.Clear();
    EXPECT_FALSE(pairs.Contains(4, 4));
}

TEST(SolverFactory, RefusesUnknownEnginesAndHandsOutParameters)
{
    Testing::LogCapture log;
    SolverFactory factory;
    auto parameters = std::make_shared<Zelk_SolverParams>(Zelk_SolverParams{});
    parameters->contactIterCount = 9;
    int made = 0;
    factory.SetEngineMaker([&](uint32_t engineId) {
        ++made;
        return std::make_shared<Testing::TestEngine>(engineId, nullptr, nullptr);
    });
    factory.SetParameters(parameters);
    // Ids 2 and 3 fit the two engine bits of a global id but have no engine behind them, so the
    // factory itself has to refuse them.
    for (const uint32_t engineId : {2u, 3u, 0xFFFFFFFFu}) {
        try {
            factory.GetSolver(engineId);
            ADD_FAILURE() << engineId;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Unknown SolverEngine type.");
        }
    }
    EXPECT_EQ(log.Count(Log::Error, "SolverFactory: Unknown SolverEngine type"), 3);
    EXPECT_TRUE(factory.Engines().empty()) << "a refused id grows nothing";

    // Asking for engine 1 first grows the list to two slots and leaves slot 0 null, so code that
    // walks Engines() has to expect null entries.
    auto& collider = static_cast<Testing::TestEngine&>(*factory.GetSolver(1));
    EXPECT_EQ(factory.Engines().size(), 2u);
    EXPECT_EQ(factory.Engines()[0], nullptr);
    // The parameters were set before this engine existed, so the factory must pass them on when it
    // makes one.
    EXPECT_EQ(collider.parameters.contactIterCount, 9);
    factory.GetSolver(1);
    EXPECT_EQ(made, 1) << "an engine is made once";
    parameters->contactIterCount = 2;
    // Engines already made receive the changed block through this call.
    factory.SetParameters(parameters);
    EXPECT_EQ(collider.parameters.contactIterCount, 2);
    std::vector<uint32_t> visited;
    factory.ForEachEngine([&](ISolverEngine& engine) { visited.push_back(engine.GetSolverEngineType()); });
    // The null slot 0 is skipped.
    EXPECT_EQ(visited, (std::vector<uint32_t>{1}));
}

}  // namespace
}  // namespace Tavrin::Zelk
