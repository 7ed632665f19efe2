/*
 * Exercises a cache that remembers the point counts and vertices of a hair with strands and writes
 * them into a strandless one. One call, Apply, does both: the strand count of the hair passed in
 * decides the direction, and the bool it receives reports true for a capture and false for a
 * replay. The last test skips the capture, fills the cache's fields by hand and calls Restore, to
 * show which stored data is accepted. Counts reads the topology back as a plain vector for
 * comparison.
 */
#include "operators/shaping/cache.h"

#include <gtest/gtest.h>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

TEST(Cache, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(HairCache::GetOperatorDefinition(), "Cache", 23,
                     {{"strandCount", ParameterType::Int},
                      {"pointsPerStrandCounts", ParameterType::IntArray},
                      {"vertices", ParameterType::FloatArray}});
}

// A strandless hair gives an empty vector without a read, which lets a failed restore be compared
// with {}.
std::vector<int32_t> Counts(const IHair& hair)
{
    std::vector<int32_t> counts(static_cast<size_t>(hair.GetStrandCount()));
    if (!counts.empty())
        hair.GetStrandPointCounts(0, hair.GetStrandCount(), counts.data());
    return counts;
}

TEST(Cache, CapturesAndReplaysIntoAnEmptyHair)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Vector3>> strands;
        bool topology;
        // Size of the stored count list: one entry per strand, or a single entry when one count
        // serves the whole hair.
        size_t expectedCountEntries;
    };
    const std::vector<Case> cases = {
        {"topology", {StraightStrand(3), StraightStrand(2), StraightStrand(4)}, true, 3},
        {"one strand with topology becomes a global count", {StraightStrand(3)}, true, 1},
        {"global point count", {StraightStrand(2), StraightStrand(2)}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeHair(c.strands);
        if (!c.topology) {
            // Both strands have 2 points, so switching to a global count of 2 still describes the
            // same 4 vertices.
            source->SetUsesStrandTopology(false);
            source->SetGlobalStrandPointCount(2);
        }
        // Gives the source a state that the replay is expected not to carry over, as the flag
        // check on the empty hair shows.
        source->SetUsesPerStrandTransformations(true);
        const Matrix34 shift = Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 0, 0});
        for (int32_t s = 0; s < source->GetStrandCount(); ++s)
            source->SetStrandToObjectTransforms(s, 1, &shift);
        HairCache cache;
        bool captured = false;
        cache.Apply(*source, captured);
        EXPECT_TRUE(captured);
        EXPECT_EQ(cache.pointsPerStrandCounts.size(), c.expectedCountEntries);

        Hair empty;
        cache.Apply(empty, captured);
        EXPECT_FALSE(captured);
        EXPECT_EQ(empty.GetStrandCount(), source->GetStrandCount());
        EXPECT_EQ(Counts(empty), Counts(*source));
        EXPECT_FALSE(empty.UsesPerStrandTransformations());
        EXPECT_FALSE(empty.HasSurfaceDependency());
        ExpectPointsEqual(GetAllVertices(empty), GetAllVertices(*source));
        // A replay leaves the capture as it was.
        EXPECT_EQ(cache.strandCount, source->GetStrandCount());
    }
}

TEST(Cache, EmptyHairWithoutCaptureIsLeftAloneAndTheLatestCaptureWins)
{
    HairCache cache;
    Hair empty;
    // Starts as true so that the check below shows Apply leaving the flag untouched when it
    // neither captures nor replays.
    bool captured = true;
    cache.Apply(empty, captured);
    EXPECT_TRUE(captured);
    EXPECT_FALSE(cache.HasCapture());
    EXPECT_EQ(empty.GetStrandCount(), 0);

    auto first = MakeHair({StraightStrand(3), StraightStrand(4)});
    auto second = MakeHair({StraightStrand(5), StraightStrand(1), StraightStrand(2)});
    cache.Apply(*first, captured);
    cache.Apply(*second, captured);
    cache.Apply(empty, captured);
    EXPECT_EQ(Counts(empty), (std::vector<int32_t>{5, 1, 2}));
}

TEST(Cache, HairWhoseCountsCannotBeReadIsNotCaptured)
{
    class UnreadableCounts : public Hair {
    public:
        bool GetStrandPointCounts(int32_t first, int32_t count, int32_t* out) const override
        {
            // Of the reads that cover a strand, only strand 0 alone succeeds. Both strands give 0
            // + 2 = 2 and strand 1 alone gives 1 + 1 = 2, both above 1, so the counts fail whether
            // read together or one by one.
            return first + count <= 1 && Hair::GetStrandPointCounts(first, count, out);
        }
    };
    auto good = MakeHair({StraightStrand(3)});
    HairCache cache;
    bool captured = false;
    cache.Apply(*good, captured);
    ASSERT_TRUE(captured);

    UnreadableCounts bad;
    bad.SetUsesStrandTopology(true);
    bad.SetStrandCount(2);
    const Tavrin::Kavrilon::StrandTopology topologies[2] = {{0, 2}, {2, 2}};
    bad.SetStrandTopologies(0, 2, topologies);
    bad.SetVertexCount(4);
    captured = false;
    cache.Apply(bad, captured);
    EXPECT_FALSE(captured);
    // A failed capture must not disturb the earlier one: still one strand of 3 points.
    EXPECT_EQ(cache.strandCount, 1);
    EXPECT_EQ(cache.pointsPerStrandCounts, std::vector<int32_t>{3});
}

TEST(Cache, SavedDataIsRestoredOnlyWhenConsistent)
{
    struct Case {
        const char* name;
        int32_t strandCount;
        std::vector<int32_t> counts;
        int32_t vertexCount;
        bool restores;
        std::vector<int32_t> expectedCounts;
    };
    // The counts in use must add up to the vertices: 2 + 3 = 5, or 3 strands x 2 = 6. The negative
    // point count is paired as -2 + 7 = 5, so the sum alone would let it through.
    const std::vector<Case> cases = {
        {"consistent", 2, {2, 3}, 5, true, {2, 3}},
        {"a longer count list uses its first entries", 2, {2, 3, 9}, 5, true, {2, 3}},
        {"global count", 3, {2}, 6, true, {2, 2, 2}},
        {"negative strand count", -1, {2, 3}, 5, false, {}},
        {"negative point count", 2, {-2, 7}, 5, false, {}},
        {"sum off the vertices", 2, {2, 3}, 6, false, {}},
        {"fewer counts than strands", 3, {2, 3}, 5, false, {}},
        {"negative global count", 2, {-1}, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HairCache cache;
        cache.SetStrandCount(c.strandCount);
        cache.GetPointsPerStrandCounts() = c.counts;
        // Three floats per vertex, so 5 vertices need 15 values.
        cache.GetVertices().assign(static_cast<size_t>(c.vertexCount) * 3, 1.0f);
        Hair hair;
        EXPECT_EQ(cache.Restore(hair), c.restores);
        EXPECT_EQ(Counts(hair), c.expectedCounts);
        EXPECT_EQ(hair.GetVertexCount(), c.restores ? c.vertexCount : 0);
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
