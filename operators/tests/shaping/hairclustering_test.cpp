/*
 * Exercises HairClusterer, which pulls strands toward the center strand of their cluster by an
 * amount read from a ClusterShapeCurve. The tests build small hairs from point lists, set
 * parameters by index or hand over ready cluster lists, run Apply, and then read back the lists
 * and the points. Apply is tested in two stages: settling which strands are centers and which
 * cluster a strand belongs to, and then moving the points. Lists given through SetClusters and
 * SetStrandClusterIndices have to be set before Apply, and they are replaced when they do not fit
 * the hair.
 */
#include "operators/shaping/hairclustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "hair/tests/haircapturelog.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// A grid of straight strands along +Z, `points` points each, one unit apart.
std::vector<std::vector<Vector3>> GridStrands(int32_t side, int32_t points, float spacing = 1.0f)
{
    std::vector<std::vector<Vector3>> strands;
    // Rows run along X first, so strand y * side + x stands at (x, y) times the spacing. Other
    // tests pick strands by this order: with side 2, [1] is at (1, 0), [2] at (0, 1) and [3] at
    // (1, 1).
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            std::vector<Vector3> strand = StraightStrand(points);
            for (Vector3& p : strand)
                p += Vector3(spacing * static_cast<float>(x), spacing * static_cast<float>(y), 0.0f);
            strands.push_back(strand);
        }
    return strands;
}

// Both knots, at positions 0 and 1, carry the same scale, so the pull does not vary along the
// strand and expected points can be worked out by hand. The default threshold of 999 is far wider
// than the grids here, so distance excludes no strand unless a test passes its own value.
ClusterShapeCurve FlatShapeCurve(float scale, float threshold = 999.0f)
{
    ClusterShapeCurve curve;
    curve.distanceThreshold = threshold;
    curve.knots = {{ClusterShapeCurve::MakeKnotTransform(scale), 0.0f, 0}, {ClusterShapeCurve::MakeKnotTransform(scale), 1.0f, 1}};
    return curve;
}

// The order is part of the contract because the tests below set parameters by bare index: 0 is the
// cluster count, 1 the seed and 5 the strand group. Reordering the definition would silently
// redirect those calls.
TEST(HairClustering, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(HairClusterer::GetOperatorDefinition(), "HairCluster", 13,
                     {{"clusterCount", ParameterType::Int},
                      {"randomSeed", ParameterType::Int},
                      {"clusterCurve", ParameterType::FloatArray},
                      {"distanceThreshold", ParameterType::Float},
                      {"useUv", ParameterType::Bool},
                      {"strandGroup", ParameterType::Int}});
}

TEST(HairClustering, CentersAreDistinctSeededAndFollowTheStrandCount)
{
    auto hair = MakeHair(GridStrands(10, 4));
    ClusterShapeCurve curve = FlatShapeCurve(0.5f);
    // Each call uses a new clusterer and a newly built hair, so equal lists can only come from
    // equal seed and count, not from lists kept by an earlier Apply or from points it has already
    // moved.
    auto centersOf = [&](int32_t seed, int32_t count) {
        HairClusterer clusterer;
        clusterer.SetValue(0, count);
        clusterer.SetValue(1, seed);
        auto copy = MakeHair(GridStrands(10, 4));
        clusterer.Apply(copy.get(), &curve);
        return clusterer.GetClusters();
    };
    const std::vector<int32_t> a = centersOf(3, 20);
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(std::set<int32_t>(a.begin(), a.end()).size(), a.size());
    EXPECT_EQ(a, centersOf(3, 20));
    EXPECT_NE(a, centersOf(4, 20));

    HairClusterer clusterer;
    clusterer.SetValue(0, 20);
    EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
    // Taken as a copy, so the comparison after the second Apply is against the old list and not
    // against the clusterer's own current one.
    const std::vector<int32_t> first = clusterer.GetClusters();
    EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
    EXPECT_EQ(clusterer.GetClusters(), first);
    // Going from 100 to 121 strands makes the stored assignment the wrong length, so the same
    // clusterer has to rebuild it. Centers may then lie anywhere in 0 to 120.
    auto bigger = MakeHair(GridStrands(11, 4));
    EXPECT_TRUE(clusterer.Apply(bigger.get(), &curve));
    EXPECT_EQ(clusterer.GetStrandClusterIndices().size(), 121u);
    EXPECT_TRUE(std::all_of(clusterer.GetClusters().begin(), clusterer.GetClusters().end(),
                            [](int32_t c) { return c >= 0 && c < 121; }));
}

TEST(HairClustering, MoreClustersThanStrandsMakesEveryStrandItsOwnCenter)
{
    const auto strands = GridStrands(3, 4);
    auto hair = MakeHair(strands);
    // Scale 0 would collapse any strand that belongs to another strand's cluster. Unchanged points
    // therefore show that each of the 9 strands is its own center, and the requested 50 is
    // expected to read back as 9.
    ClusterShapeCurve curve = FlatShapeCurve(0.0f);
    HairClusterer clusterer;
    clusterer.SetValue(0, 50);
    EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
    EXPECT_EQ(clusterer.GetClusterCount(), 9);
    EXPECT_EQ(clusterer.GetClusters().size(), 9u);
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(strands)));
}

TEST(HairClustering, ScaleZeroCollapsesMembersAndScaleOneKeepsThem)
{
    const std::vector<std::vector<Vector3>> strands = {StraightStrand(5), GridStrands(2, 5)[1]};
    for (const float scale : {0.0f, 1.0f, 0.5f}) {
        SCOPED_TRACE(scale);
        auto hair = MakeHair(strands);
        ClusterShapeCurve curve = FlatShapeCurve(scale);
        HairClusterer clusterer;
        // Both lists are supplied, so no random choice or distance test is involved: strand 0 is
        // the center and strand 1 its only member.
        clusterer.SetClusters({0});
        clusterer.SetStrandClusterIndices({0, 0});
        EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
        const std::vector<Vector3> member = GetPoints(*hair, 1);
        // The root stays at x = 1 whatever the scale is. The later points keep their height and
        // their offset of 1 from the center is multiplied by the scale, so scale 0.5 puts them at
        // x = 0.5.
        EXPECT_EQ(member[0], Vector3(1, 0, 0));
        for (size_t i = 1; i < member.size(); ++i) {
            EXPECT_NEAR(member[i][0], scale, 1e-5f) << i;
            EXPECT_NEAR(member[i][2], static_cast<float>(i), 1e-5f) << i;
        }
        ExpectPointsEqual(GetPoints(*hair, 0), StraightStrand(5));
    }
}

TEST(HairClustering, ThresholdLeavesFarStrandsOutside)
{
    // Two strands near the center and one far away.
    const std::vector<std::vector<Vector3>> strands = {StraightStrand(4), GridStrands(2, 4)[1],
                                                       GridStrands(2, 4, 10.0f)[3]};
    auto hair = MakeHair(strands);
    // Strand 1 is 1 unit from the center and inside the threshold of 2. Strand 2 stands at (10,
    // 10), about 14.1 away, so it gets index -1 and keeps its points despite scale 0.
    ClusterShapeCurve curve = FlatShapeCurve(0.0f, 2.0f);
    HairClusterer clusterer;
    clusterer.SetClusters({0});
    EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
    EXPECT_EQ(clusterer.GetStrandClusterIndices(), (std::vector<int32_t>{0, 0, -1}));
    ExpectPointsEqual(GetPoints(*hair, 2), strands[2]);

    Tavrin::Kavrilon::ConstantTextureMap black(Vector3(0.0f));
    HairClusterer zeroThreshold;
    zeroThreshold.SetThresholdMap(TextureMapWithChannel(TextureMapInput(&black, false), 0));
    // The black map brings the threshold down to zero, so only the center itself, at distance 0,
    // stays in. The assignment holds positions in the center list and not strand numbers, which is
    // why strand 1 reads 0 here.
    zeroThreshold.SetClusters({1});
    auto fresh = MakeHair(strands);
    EXPECT_TRUE(zeroThreshold.Apply(fresh.get(), &curve));
    EXPECT_EQ(zeroThreshold.GetStrandClusterIndices(), (std::vector<int32_t>{-1, 0, -1}));
}

TEST(HairClustering, AssignmentByTipsOrByRootCoordinates)
{
    // Strand 2 starts next to center 0 but its tip ends next to center 1.
    const std::vector<std::vector<Vector3>> strands = {{{0, 0, 0}, {0, 0, 1}},
                                                       {{5, 0, 0}, {5, 0, 1}},
                                                       {{0.2f, 0, 0}, {4.8f, 0, 1}}};
    for (const bool useUv : {false, true}) {
        SCOPED_TRACE(useUv);
        auto hair = MakeHair(strands);
        hair->SetTextureCoordinateChannelCount(1);
        const Vector3 uv[] = {{0, 0, 0}, {1, 0, 0}, {0.1f, 0, 0}};
        hair->SetTextureCoordinates(0, 0, 3, uv, StrandDataType::PerStrand);
        ClusterShapeCurve curve = FlatShapeCurve(1.0f);
        HairClusterer clusterer;
        clusterer.SetUseUv(useUv);
        clusterer.SetClusters({0, 1});
        EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
        // By tips, strand 2 is 0.2 from center 1 and 4.8 from center 0, so it joins cluster 1. By
        // root coordinates it is 0.1 from center 0 and 0.9 from center 1, so it joins cluster 0.
        EXPECT_EQ(clusterer.GetStrandClusterIndices()[2], useUv ? 0 : 1);
    }
}

TEST(HairClustering, ListsThatDoNotFitTheHairAreRebuilt)
{
    auto hair = MakeHair(GridStrands(3, 4));
    ClusterShapeCurve curve = FlatShapeCurve(0.5f);
    struct Case {
        const char* name;
        std::vector<int32_t> clusters;
        std::vector<int32_t> indices;
    };
    // The hair has 9 strands, so center 40 and center -1 are out of range, an assignment of 3
    // entries is too short, and with two centers the cluster numbers 2 and 7 name nothing. Used
    // unchecked, such values would index outside the arrays.
    const std::vector<Case> cases = {
        {"centers past the strands", {4, 40}, {}},
        {"negative center", {-1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"assignment of another strand count", {0, 4}, {0, 1, 1}},
        {"assignment naming a missing cluster", {0, 4}, {0, 1, 2, 0, 0, 0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HairClusterer clusterer;
        clusterer.SetValue(0, 2);
        clusterer.SetClusters(c.clusters);
        clusterer.SetStrandClusterIndices(c.indices);
        EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
        const auto& clusters = clusterer.GetClusters();
        const auto& indices = clusterer.GetStrandClusterIndices();
        ASSERT_EQ(indices.size(), 9u);
        for (int32_t center : clusters)
            EXPECT_TRUE(center >= 0 && center < 9);
        for (int32_t index : indices)
            EXPECT_TRUE(index >= -1 && index < static_cast<int32_t>(clusters.size()));
    }
}

TEST(HairClustering, MembersLongerThanTheirCenterAndKnotsAtOnePositionStayFinite)
{
    auto hair = MakeHair({StraightStrand(3, 4.0f), GridStrands(2, 12)[1]});
    ClusterShapeCurve curve;
    curve.distanceThreshold = 999.0f;
    // The second and third knots share position 0.5, which leaves a span of zero width between
    // them. Interpolating there by dividing by the width would give infinities or NaN.
    curve.knots = {{ClusterShapeCurve::MakeKnotTransform(0.0f), 0.0f, 0},
                   {ClusterShapeCurve::MakeKnotTransform(0.5f), 0.5f, 1},
                   {ClusterShapeCurve::MakeKnotTransform(1.0f), 0.5f, 2},
                   {ClusterShapeCurve::MakeKnotTransform(1.0f), 1.0f, 3}};
    HairClusterer clusterer;
    clusterer.SetClusters({0});
    clusterer.SetStrandClusterIndices({0, 0});
    EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
    for (const Vector3& p : GetPoints(*hair, 1))
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(std::isfinite(p[c]));
}

TEST(HairClustering, GroupAndChannelScaleThePull)
{
    const std::vector<std::vector<Vector3>> strands = {StraightStrand(3), GridStrands(2, 3)[1], GridStrands(2, 3)[2]};
    auto hair = MakeHair(strands);
    hair->SetUsesStrandGroups(true);
    const int32_t groups[] = {1, 1, 2};
    hair->SetStrandGroups(0, 3, groups);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    const float factors[] = {1.0f, 0.5f, 1.0f};
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, factors);
    ClusterShapeCurve curve = FlatShapeCurve(0.0f);
    HairClusterer clusterer;
    clusterer.SetValue(5, 1);
    clusterer.clusteringChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    clusterer.SetClusters({0});
    clusterer.SetStrandClusterIndices({0, 0, 0});
    EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
    // Strand 1 starts 1 unit from the center. Scale 0 alone would bring it to x = 0, but its
    // channel factor of 0.5 applies only half of that pull. Strand 2 has factor 1 and the same
    // cluster, yet it is in group 2 and so stays put.
    EXPECT_NEAR(GetPoints(*hair, 1)[2][0], 0.5f, 1e-5f);
    ExpectPointsEqual(GetPoints(*hair, 2), strands[2]);
}

TEST(HairClustering, SameResultOnAnyThreadCountAndFailuresLeaveTheHair)
{
    const auto strands = GridStrands(20, 6, 0.3f);
    std::vector<std::vector<Vector3>> results;
    for (const bool parallel : {true, false}) {
        ParallelSwitch parallelSwitch(parallel);
        auto hair = MakeHair(strands);
        ClusterShapeCurve curve = FlatShapeCurve(0.2f);
        HairClusterer clusterer;
        clusterer.SetValue(0, 30);
        EXPECT_TRUE(clusterer.Apply(hair.get(), &curve));
        results.push_back(GetAllVertices(*hair));
    }
    ExpectPointsEqual(results[0], results[1]);

    auto hair = MakeHair(strands);
    ClusterShapeCurve curve = FlatShapeCurve(0.2f);
    HairCaptureLog log;
    HairClusterer clusterer;
    clusterer.SetValue(0, 30);
    // Channel type 7 is not a valid one, so Apply has to report failure by its return value and
    // leave the points exactly as they were, with no strand partly moved.
    clusterer.clusteringChannel = {7, 0};
    EXPECT_FALSE(clusterer.Apply(hair.get(), &curve));
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(strands)));
}

TEST(HairClustering, UnknownParameterIndexIsAFailedCheck)
{
    HairCaptureLog log;
    HairClusterer clusterer;
    // Index 3 is the Float distanceThreshold, so an integer written there is refused with one
    // logged failure. The cluster count keeps its default of 500.
    clusterer.SetValue(3, 7);
    EXPECT_EQ(log.FailureCount(), 1u);
    EXPECT_EQ(clusterer.GetClusterCount(), 500);
}

TEST(HairClustering, EmptyHairAndNoClustersChangeNothing)
{
    auto empty = MakeHair({});
    ClusterShapeCurve curve = FlatShapeCurve(0.0f);
    HairClusterer clusterer;
    // Center 3 fits no strand of an empty hair, but with nothing to cluster the list is left alone
    // and not rebuilt.
    clusterer.SetClusters({3});
    EXPECT_TRUE(clusterer.Apply(empty.get(), &curve));
    EXPECT_EQ(clusterer.GetClusters(), std::vector<int32_t>{3});

    const auto strands = GridStrands(2, 3);
    auto hair = MakeHair(strands);
    HairClusterer none;
    none.SetValue(0, 0);
    EXPECT_TRUE(none.Apply(hair.get(), &curve));
    // With zero clusters there is no center to join, so the four strands read -1 and the scale of
    // 0 has no effect on them.
    EXPECT_EQ(none.GetStrandClusterIndices(), (std::vector<int32_t>{-1, -1, -1, -1}));
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(strands)));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
