/*
 * Checks an operator that turns hair strands toward the direction they share with the strands
 * around them. Most tests build one hair to change and a second from the same points to compare
 * with, set parameters, call Apply, then check vertices, segment lengths, roots or logged
 * messages. Version 0 takes the shared direction from a voxel field, Version 1 averages the
 * nearest strands. The last tests exercise the voxel grid by itself: how batches are summed and
 * when its library is loaded.
 */
#include "operators/shaping/normalizestrands.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"
#include "operators/shaping/normalizestrandsgrid.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// Strands rooted on a line in X that lean by their index, so that neighbours disagree a little.
std::vector<std::vector<Vector3>> FanStrands(int32_t count, int32_t points)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < count; ++s) {
        std::vector<Vector3> strand;
        // The factor repeats every five strands: s = 0 to 4 gives -2, 0, 2, -1, 1, so the lean
        // runs -0.6, 0, 0.6, -0.3, 0.3 and adjacent strands always differ in direction.
        const float lean = 0.3f * static_cast<float>((s * 7) % 5 - 2);
        // Z rises by 0.5 per point, so no segment has zero length. Y cycles through 0, 0.1, 0.1,
        // because i * i is taken before the remainder, which makes segment lengths within a strand
        // unequal.
        for (int32_t i = 0; i < points; ++i)
            strand.emplace_back(0.5f * static_cast<float>(s) + lean * 0.2f * static_cast<float>(i),
                                0.1f * static_cast<float>(i * i % 3), 0.5f * static_cast<float>(i));
        strands.push_back(strand);
    }
    return strands;
}

std::vector<float> SegmentLengths(const std::vector<Vector3>& points)
{
    std::vector<float> lengths;
    for (size_t i = 1; i < points.size(); ++i)
        lengths.push_back((points[i] - points[i - 1]).Length());
    return lengths;
}

// Roots must match exactly, lengths within 1e-4 to allow for float rounding. The ASSERT guards the
// indexing of b; when it fails it leaves only this helper, and the calling test goes on.
void ExpectSegmentLengthsKept(const IHair& before, const IHair& after)
{
    for (int32_t s = 0; s < before.GetStrandCount(); ++s) {
        const std::vector<float> a = SegmentLengths(GetPoints(before, s)), b = SegmentLengths(GetPoints(after, s));
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4f) << "strand " << s << " segment " << i;
        EXPECT_EQ(GetPoints(before, s)[0], GetPoints(after, s)[0]) << "root of strand " << s;
    }
}

// The result is a sum, not a mean, so it grows with the vertex count. Both hairs need equally many
// vertices, since y is indexed by the size of x.
float Movement(const IHair& a, const IHair& b)
{
    float sum = 0.0f;
    const std::vector<Vector3> x = GetAllVertices(a), y = GetAllVertices(b);
    for (size_t i = 0; i < x.size(); ++i)
        sum += (x[i] - y[i]).Length();
    return sum;
}

TEST(NormalizeStrands, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(NormalizeStrands::GetOperatorDefinition(), "NormalizeStrands", 32,
                     {{"strandGroupPattern", ParameterType::String},
                      {"resolution", ParameterType::Int},
                      {"smoothingRadius", ParameterType::Int},
                      {"smoothingIterations", ParameterType::Int},
                      {"amount", ParameterType::Float},
                      {"gridSize", ParameterType::Float},
                      {"version", ParameterType::Int},
                      {"radius", ParameterType::Float},
                      {"nearestCount", ParameterType::Int}});
}

TEST(NormalizeStrands, GridSizeFromTheLargestExtentOnlyWhenNotGiven)
{
    // The first strand spans 10 in X, 4 in Y and 2 in Z, and the second lies inside that box.
    // Apply must write the largest extent, 10, back into the parameter, where GetValue finds it.
    auto hair = MakeHair({{{0, 0, 0}, {10, 4, 2}}, {{1, 1, 1}, {2, 2, 1.5f}}});
    NormalizeStrands normalize;
    bool computed = false;
    EXPECT_TRUE(normalize.Apply(hair.get(), &computed));
    EXPECT_TRUE(computed);
    float gridSize = 0.0f;
    normalize.GetValue(NormalizeStrands::GridSize, gridSize);
    EXPECT_FLOAT_EQ(gridSize, 10.0f);

    // The flag is still true from the first call, so the second Apply has to write false itself.
    NormalizeStrands given;
    given.SetValue(NormalizeStrands::GridSize, 3.0f);
    EXPECT_TRUE(given.Apply(hair.get(), &computed));
    EXPECT_FALSE(computed);
    given.GetValue(NormalizeStrands::GridSize, gridSize);
    EXPECT_FLOAT_EQ(gridSize, 3.0f);
}

TEST(NormalizeStrands, VoxelAmountBlendsAndFullAmountKeepsSegmentLengths)
{
    const auto strands = FanStrands(12, 6);
    auto original = MakeHair(strands);
    {
        auto hair = MakeHair(strands);
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Amount, 0.0f);
        EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
        ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*original));
    }
    for (const float amount : {1.0f, 0.5f}) {
        SCOPED_TRACE(amount);
        auto hair = MakeHair(strands);
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Amount, amount);
        normalize.SetValue(NormalizeStrands::Resolution, 4);
        EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
        EXPECT_GT(Movement(*hair, *original), 0.1f);
        // Lengths are checked only at full amount, since a blend of two equally long segments that
        // point apart is shorter: halfway between (1, 0, 0) and (0, 0, 1) is (0.5, 0, 0.5), about
        // 0.71 long. The root must stay put either way.
        if (amount == 1.0f)
            ExpectSegmentLengthsKept(*original, *hair);
        else
            for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
                EXPECT_EQ(GetPoints(*hair, s)[0], GetPoints(*original, s)[0]);
    }
}

// Amount is left at its default, so the stillness has to come from the zeros in the channel or the
// map. That the default does move strands is shown by the reference hair in the test of hidden and
// frozen strands.
TEST(NormalizeStrands, ZeroChannelOrMapValueKeepsTheStrands)
{
    const auto strands = FanStrands(8, 5);
    auto original = MakeHair(strands);
    auto hair = MakeHair(strands);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const std::vector<float> zeros(static_cast<size_t>(hair->GetVertexCount()), 0.0f);
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, hair->GetVertexCount(), zeros.data());
    NormalizeStrands normalize;
    normalize.SetValue(NormalizeStrands::Resolution, 4);
    normalize.amountChannel = {Tavrin::Kavrilon::StrandChannelType_PerVertex, 0};
    EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
    ExpectPointsNear(GetAllVertices(*hair), GetAllVertices(*original), 1e-6f);

    auto mapped = MakeHair(strands);
    Tavrin::Kavrilon::ConstantTextureMap black(Vector3(0.0f));
    NormalizeStrands withMap;
    withMap.SetValue(NormalizeStrands::Resolution, 4);
    withMap.amountMap = TextureMapInput(&black, false);
    EXPECT_TRUE(withMap.Apply(mapped.get(), nullptr));
    ExpectPointsNear(GetAllVertices(*mapped), GetAllVertices(*original), 1e-6f);
}

TEST(NormalizeStrands, HiddenFrozenAndRejectedStrandsNeitherContributeNorMove)
{
    // A straight strand next to a crossing one: alone in the field it keeps its own direction.
    const std::vector<std::vector<Vector3>> strands = {{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}},
                                                       {{0.1f, 0, 0}, {1.1f, 0, 0.2f}, {2.1f, 0, 0.4f}}};
    // Combs both strands with nothing excluded first. If they did not move here, the checks below
    // would pass without showing anything, hence the ASSERT.
    auto original = MakeHair(strands);
    auto reference = MakeHair(strands);
    NormalizeStrands normalize;
    normalize.SetValue(NormalizeStrands::GridSize, 4.0f);
    normalize.SetValue(NormalizeStrands::Resolution, 2);
    EXPECT_TRUE(normalize.Apply(reference.get(), nullptr));
    ASSERT_GT(Movement(*reference, *original), 0.01f);

    // Each variant takes strand 1 out in another way: hidden, frozen, or in group 2 while the
    // pattern names group 1. Strand 1 must then stay because it is excluded, and strand 0 because
    // only its own direction is left.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        auto hair = MakeHair(strands);
        const int32_t one = 1;
        NormalizeStrands op;
        op.SetValue(NormalizeStrands::GridSize, 4.0f);
        op.SetValue(NormalizeStrands::Resolution, 2);
        if (variant == 0) {
            hair->SetHiddenStrandIds(&one, 1);
        } else if (variant == 1) {
            hair->SetFrozenStrandIds(&one, 1);
        } else {
            hair->SetUsesStrandGroups(true);
            const int32_t groups[] = {1, 2};
            hair->SetStrandGroups(0, 2, groups);
            op.SetValue(NormalizeStrands::StrandGroupPattern, L"1");
        }
        EXPECT_TRUE(op.Apply(hair.get(), nullptr));
        ExpectPointsNear(GetAllVertices(*hair), GetAllVertices(*original), 1e-5f);
    }
}

TEST(NormalizeStrands, NoSmoothingIterationsIgnoresTheRadius)
{
    const auto strands = FanStrands(10, 6);
    std::vector<std::vector<Vector3>> results;
    // Without iterations, radius 1 and radius 3 must give the same points. The third run smooths
    // once and must differ, which shows that smoothing does affect these strands and the equality
    // means something.
    for (const auto& [radius, iterations] : {std::pair{1, 0}, std::pair{3, 0}, std::pair{2, 1}}) {
        auto hair = MakeHair(strands);
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Resolution, 8);
        normalize.SetValue(NormalizeStrands::SmoothingRadius, radius);
        normalize.SetValue(NormalizeStrands::SmoothingIterations, iterations);
        EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
        results.push_back(GetAllVertices(*hair));
    }
    ExpectPointsEqual(results[0], results[1]);
    auto original = MakeHair(strands);
    float difference = 0.0f;
    for (size_t i = 0; i < results[0].size(); ++i)
        difference += (results[0][i] - results[2][i]).Length();
    EXPECT_GT(difference, 1e-4f);
}

TEST(NormalizeStrands, UnusableVoxelSizeIsRefusedWithTheHairUnchanged)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Vector3>> strands;
        float gridSize;
        int32_t resolution;
    };
    // The last case lies beyond float precision: near 1e6 neighbouring floats are 0.0625 apart, so
    // voxels from a grid size of 1e-6 are far finer than the coordinates can express. In the first
    // case there is no extent from which to derive a size.
    const std::vector<Case> cases = {
        {"a hair without extent", {{{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}}}, 0.0f, 50},
        {"zero resolution", FanStrands(3, 3), 0.0f, 0},
        {"negative resolution", FanStrands(3, 3), 2.0f, -4},
        {"voxels too small for the coordinates", {{{1e6f, 0, 0}, {1e6f, 0, 1}}}, 1e-6f, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair(c.strands);
        auto original = MakeHair(c.strands);
        HairCaptureLog log;
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::GridSize, c.gridSize);
        normalize.SetValue(NormalizeStrands::Resolution, c.resolution);
        // Starts as true so that the check below proves a refused call writes false itself.
        bool computed = true;
        EXPECT_FALSE(normalize.Apply(hair.get(), &computed));
        EXPECT_FALSE(computed);
        EXPECT_TRUE(log.Logged(L"no usable voxel size"));
        ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*original));
    }
}

// A resolution whose grid would take gigabytes for the hair's box (each block of 128 voxels the
// strands cross costs the grid's nodes) is refused with the limit named, before any grid is made;
// the same strands at a resolution the box can hold are combed.
TEST(NormalizeStrands, AResolutionPastWhatTheHairsBoxHoldsIsRefused)
{
    std::vector<std::vector<Vector3>> strands;
    for (int s = 0; s < 40; ++s) {
        // Forty steps of 0.157 come to 6.28, almost a full turn, so the strands form a ring. They
        // run outward from radius 20 to 28 and up to Z = 12, which gives a box of about 56 by 56
        // by 12.
        const float a = static_cast<float>(s) * 0.157f;
        strands.push_back({{20.0f * std::cos(a), 20.0f * std::sin(a), 0.0f}, {24.0f * std::cos(a), 24.0f * std::sin(a), 5.0f},
                           {28.0f * std::cos(a), 28.0f * std::sin(a), 12.0f}});
    }
    for (const auto& [resolution, refused] : {std::pair{5000, true}, {100000, true}, {20, false}}) {
        SCOPED_TRACE(resolution);
        auto hair = MakeHair(strands);
        HairCaptureLog log;
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Resolution, resolution);
        EXPECT_EQ(normalize.Apply(hair.get(), nullptr), !refused);
        EXPECT_EQ(log.Logged(L"more than the 256 blocks of 128 voxels a grid may hold"), refused);
        if (refused) {
            ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(strands)));
        }
    }
}

TEST(NormalizeStrands, SegmentsWithoutFieldDirectionAreReported)
{
    // Two opposite segments in one voxel cancel: that voxel has no direction.
    const std::vector<std::vector<Vector3>> strands = {{{0, 0, 0}, {0, 0, 0.4f}}, {{0, 0, 0.4f}, {0, 0, 0}}};
    auto hair = MakeHair(strands);
    HairCaptureLog log;
    NormalizeStrands normalize;
    normalize.SetValue(NormalizeStrands::GridSize, 1.0f);
    normalize.SetValue(NormalizeStrands::Resolution, 1);
    // A missing direction is reported but is no failure: Apply returns true and the points keep
    // their exact positions. The segments (0, 0, 0.4) and (0, 0, -0.4) sum to zero, so both go
    // without one, hence 2 from 2.
    EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
    EXPECT_TRUE(log.Logged(L"Can't find correct directions for 2 from 2 segments"));
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(strands)));
}

TEST(NormalizeStrands, NearestVersionRefusesTooFewStrandsAndUnequalCounts)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Vector3>> strands;
        int32_t nearestCount;
        const wchar_t* message;
    };
    // In the second case the request for 5000 neighbours is cut to 1000, the number the message
    // must show, and 5 strands are still too few. The third asks for one neighbour, so the strand
    // count suffices and the check of 3 against 4 points is reached.
    const std::vector<Case> cases = {
        {"fewer strands than neighbours", FanStrands(5, 4), 6, L"need at least 6 strands"},
        {"more neighbours than the cap", FanStrands(5, 4), 5000, L"need at least 1000 strands"},
        {"different point counts", {StraightStrand(3), StraightStrand(4)}, 1, L"Stands should have global strands point count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair(c.strands);
        auto original = MakeHair(c.strands);
        HairCaptureLog log;
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Version, 1);
        normalize.SetValue(NormalizeStrands::NearestCount, c.nearestCount);
        EXPECT_FALSE(normalize.Apply(hair.get(), nullptr));
        EXPECT_TRUE(log.Logged(c.message));
        ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*original));
    }
}

TEST(NormalizeStrands, NearestVersionAveragesNeighboursAndKeepsLengths)
{
    const auto strands = FanStrands(30, 5);
    auto original = MakeHair(strands);
    // A radius of 0 leaves nothing to average and a nearest count of 0 allows no neighbours. Both
    // must still succeed and leave the strands in place; only the middle case moves them. Lengths
    // and roots must hold in all three.
    for (const auto& [radius, nearest, moves] : {std::tuple{0.0f, 5, false}, std::tuple{0.5f, 5, true},
                                                 std::tuple{0.5f, 0, false}}) {
        SCOPED_TRACE(radius);
        auto hair = MakeHair(strands);
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Version, 1);
        normalize.SetValue(NormalizeStrands::Radius, radius);
        normalize.SetValue(NormalizeStrands::NearestCount, nearest);
        EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
        ExpectSegmentLengthsKept(*original, *hair);
        if (moves)
            EXPECT_GT(Movement(*hair, *original), 0.1f);
        else
            ExpectPointsNear(GetAllVertices(*hair), GetAllVertices(*original), 1e-5f);
    }
}

// Two-point strands, so one level: strand t takes the average of the segments o_n - r_n around it,
// weighted 1 - q / D by the squared distance q between segment midpoints (D: the squared radius
// times the bounding-box diagonal), at the length of its own segment.
TEST(NormalizeStrands, NearestVersionWeighsNeighboursByDistance)
{
    const std::vector<std::vector<Vector3>> strands = {{{0, 0, 0}, {0, 0, 1}},
                                                       {{0.5f, 0, 0}, {1.5f, 0, 0.2f}},
                                                       {{0, 1.5f, 0}, {0, 2.5f, 0.5f}},
                                                       {{2.5f, 0.5f, 0}, {2.5f, 1.5f, -0.5f}}};
    // The box runs from (0, 0, -0.5) to (2.5, 2.5, 1), so its squared diagonal is 6.25 + 6.25 +
    // 2.25 = 14.75. Times the squared radius of 0.16 this makes big 2.36.
    const float radius = 0.4f;
    Vector3 lo = strands[0][0], hi = strands[0][0];
    for (const auto& strand : strands)
        for (const Vector3& p : strand)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], p[c]);
                hi[c] = std::max(hi[c], p[c]);
            }
    const double d = static_cast<double>(radius) * (hi - lo).Length(), big = d * d;
    std::vector<std::vector<Vector3>> expected = strands;
    // Strand 0 has its midpoint at (0, 0, 0.5) and strand 1 at (1, 0, 0.1), so q is 1.16 and the
    // weight 1 - 1.16 / 2.36, about 0.51. No other pair comes within the radius, so strands 2 and
    // 3 must come back as they were.
    for (size_t t = 0; t < strands.size(); ++t) {
        const Vector3 own = strands[t][1] - strands[t][0];
        const Vector3 middle = strands[t][0] + own * 0.5f;
        Vector3 sum(0.0f);
        double weights = 0.0;
        for (const auto& other : strands) {
            const Vector3 segment = other[1] - other[0];
            const double q = (other[0] + segment * 0.5f - middle).LengthSquared();
            // A strand is its own neighbour with q = 0 and weight 1, so the weights never add up
            // to zero and the division below is always defined.
            if (q < big) {
                sum += segment * static_cast<float>(1.0 - q / big);
                weights += 1.0 - q / big;
            }
        }
        const Vector3 average = sum / static_cast<float>(weights);
        expected[t][1] = strands[t][0] + Geometry::Normalized(average) * own.Length();
    }
    auto hair = MakeHair(strands);
    NormalizeStrands normalize;
    normalize.SetValue(NormalizeStrands::Version, 1);
    normalize.SetValue(NormalizeStrands::Radius, radius);
    // As many neighbours as there are strands, so the count cuts nothing off and only the radius
    // decides which strands take part.
    normalize.SetValue(NormalizeStrands::NearestCount, 4);
    ASSERT_TRUE(normalize.Apply(hair.get(), nullptr));
    for (size_t t = 0; t < strands.size(); ++t)
        ExpectPointsNear(GetPoints(*hair, static_cast<int32_t>(t)), expected[t], 1e-5f);
}

TEST(NormalizeStrands, SameResultOnAnyThreadCount)
{
    const auto strands = FanStrands(300, 7);
    for (const int32_t version : {0, 1}) {
        SCOPED_TRACE(version);
        std::vector<std::vector<Vector3>> results;
        // The switch lasts until the end of each pass and so covers Apply. Two smoothing
        // iterations bring the smoothing of the voxel field into the comparison as well.
        for (const bool parallel : {true, false}) {
            ParallelSwitch parallelSwitch(parallel);
            auto hair = MakeHair(strands);
            NormalizeStrands normalize;
            normalize.SetValue(NormalizeStrands::Version, version);
            normalize.SetValue(NormalizeStrands::SmoothingIterations, 2);
            normalize.SetValue(NormalizeStrands::Resolution, 20);
            EXPECT_TRUE(normalize.Apply(hair.get(), nullptr));
            results.push_back(GetAllVertices(*hair));
        }
        ExpectPointsEqual(results[0], results[1]);
    }
}

TEST(NormalizeStrands, FailureInsideTheLoopLeavesTheHairUnchanged)
{
    const auto strands = FanStrands(50, 5);
    auto hair = MakeHair(strands);
    auto original = MakeHair(strands);
    HairCaptureLog log;
    NormalizeStrands normalize;
    // A channel type the point-data reader does not know throws from inside the parallel loop.
    normalize.amountChannel = {7, 0};
    // The exception must not leave Apply: it has to come back as false, and strands handled before
    // the throw must not have been written to the hair.
    EXPECT_FALSE(normalize.Apply(hair.get(), nullptr));
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*original));
}

// Segments of mixed lengths around the origin, many meeting in the same voxels.
std::vector<std::pair<Vector3, Vector3>> CrossingSegments()
{
    std::vector<std::pair<Vector3, Vector3>> segments;
    // The fixed start gives the same number sequence on each run. Unsigned overflow wraps, so the
    // state stays well defined. The shift keeps the upper 24 bits, which a float holds exactly,
    // and dividing by 2^24 gives values from 0 to just below 1.
    uint32_t state = 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int32_t i = 0; i < 3000; ++i) {
        const Vector3 p(8.0f * next() - 4.0f, 8.0f * next() - 4.0f, 4.0f * next() - 2.0f);
        // Every fifth segment may reach 1.5 to either side in X and Y and almost 3 in Z, so it can
        // cross many voxels of size 0.25. The others stay within 0.2 sideways and 0.4 upward.
        const float reach = i % 5 == 0 ? 3.0f : 0.4f;
        segments.emplace_back(p, p + Vector3(reach * (next() - 0.5f), reach * (next() - 0.5f), reach * next()));
    }
    return segments;
}

// Batched adds must give every voxel the same float sum, bit for bit, as adding the segments one
// after another; a sum taken in another order differs in its last bits.
TEST(NormalizeDirectionGrid, BatchesAddInSegmentOrder)
{
    const auto segments = CrossingSegments();
    const float voxelSize = 0.25f;
    NormalizeDirectionGrid serial(voxelSize);
    for (const auto& [p, q] : segments)
        serial.AddSegment(p, q);

    struct Case {
        const char* name;
        bool parallel;
        size_t batchSize;
        size_t addedFirst;  // segments added one by one before the batches
    };
    // Since 97 does not divide 3000, the first two cases make 31 batches, the last holding 90
    // segments. The final case adds 1000 segments singly and the other 2000 in 40 batches, which
    // must continue from the sums already there.
    for (const Case& c : {Case{"parallel", true, 97, 0}, Case{"serial", false, 97, 0}, Case{"one batch", true, 100000, 0},
                          Case{"onto existing sums", true, 50, 1000}}) {
        const ParallelSwitch loops(c.parallel);
        NormalizeDirectionGrid batched(voxelSize);
        for (size_t i = 0; i < c.addedFirst; ++i)
            batched.AddSegment(segments[i].first, segments[i].second);
        std::vector<NormalizeDirectionGrid::Batch> batches;
        for (size_t i = c.addedFirst; i < segments.size(); ++i) {
            // True for the first segment too, so a batch exists before back() is used. The place
            // of each batch in the vector carries the segment order to AddBatches.
            if ((i - c.addedFirst) % c.batchSize == 0)
                batches.push_back(batched.MakeBatch());
            batches.back().AddSegment(segments[i].first, segments[i].second);
        }
        batched.AddBatches(batches);
        EXPECT_EQ(batched.GetActiveVoxelCount(), serial.GetActiveVoxelCount()) << c.name;
        NormalizeDirectionGrid::Sampler sampler(batched);
        int32_t differing = 0;
        // Bytes are compared because == on floats takes 0 and -0 as equal. Samples are taken at
        // start points; the active count above also covers voxels in which no segment starts.
        for (const auto& [p, q] : segments) {
            const Vector3 a = serial.Sample(p), b = batched.Sample(p), s = sampler.Sample(p);
            differing += std::memcmp(&a, &b, sizeof(Vector3)) != 0 || std::memcmp(&a, &s, sizeof(Vector3)) != 0;
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}

bool GridLibraryLoaded()
{
    bool loaded = false;
    // Visits the shared objects loaded in this process. Returning 0 keeps the walk going, and the
    // result travels through the void pointer because a lambda with captures cannot be passed as a
    // C callback.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libopenvdb") != nullptr)
                *static_cast<bool*>(found) = true;
            return 0;
        },
        &loaded);
    return loaded;
}

// The grid library is loaded by a process only once it makes a grid (each test runs in a process of
// its own under the test runner); a module that cannot be loaded fails with its path and the reason.
TEST(NormalizeDirectionGrid, TheGridLibraryLoadsWithTheFirstGridAndAModuleThatCannotLoadSaysWhy)
{
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    // The library is sure to be absent only if no earlier test in this process made a grid. That
    // is known when the filter names exactly this test, so in a wider run the check is skipped.
    if (::testing::GTEST_FLAG(filter) == std::string(self->test_suite_name()) + "." + self->name()) {
        EXPECT_FALSE(GridLibraryLoaded()) << "the process loaded the grid library before it made a grid";
    }
    {
        // The grid is destroyed at the end of this block, yet the library is expected to stay
        // loaded afterwards.
        NormalizeDirectionGrid grid(0.5f);
        grid.AddSegment(Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f));
        EXPECT_GT(grid.GetActiveVoxelCount(), 0);
    }
    EXPECT_TRUE(GridLibraryLoaded());

    struct Case {
        const char* path;
        const char* said;
    };
    // The first path names no file, so loading itself fails. The second, the system's math
    // library, can be loaded but is no grid module, so it must be turned away with a different
    // message.
    for (const Case& c : {Case{"/nonexistent/liboperators_gridmodule.so", "could not be loaded"},
                          Case{"libm.so.6", "is not of this build"}}) {
        try {
            DirectionGridModule::Load(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.path), std::string::npos) << what;
            EXPECT_NE(what.find(c.said), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
