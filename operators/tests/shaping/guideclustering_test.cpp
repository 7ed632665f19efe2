/*
 * Tests a pass that pulls strands towards the guide strand they depend on, with optional twist and
 * wisps. A test builds a guide hair and a dependent hair, gives both to a GuideClusterer as raw
 * pointers, sets the amounts and calls Apply, which changes the dependent hair in place. Both
 * hairs must therefore outlive the call, and the earlier points have to come from the input lists
 * or from a hair built again. Guides and strands are straight and parallel, so expected places
 * follow from simple offsets.
 */
#include "operators/shaping/guideclustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "hair/hairbase.h"
#include "hair/tests/haircapturelog.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;
using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// Takes the points by value, so the caller's list is left as it was. One offset for all points
// keeps a shifted straight strand at a constant distance from its guide.
std::vector<Vector3> Shifted(std::vector<Vector3> points, const Vector3& offset)
{
    for (Vector3& p : points)
        p += offset;
    return points;
}

// Hair strands each following the guide given in guideOf.
std::unique_ptr<Hair> MakeDependentHair(const std::vector<std::vector<Vector3>>& strands, const std::vector<int32_t>& guideOf)
{
    auto hair = MakeHair(strands);
    hair->SetUsesGuideDependency(true);
    std::vector<GuideDependency> dependencies(guideOf.size());
    for (size_t i = 0; i < guideOf.size(); ++i) {
        // Only the first slot is filled, with full weight. The number is a guide index, or a guide
        // id when the guide hair carries strand ids.
        dependencies[i].guideIndex[0] = guideOf[i];
        dependencies[i].weight[0] = 1.0f;
    }
    hair->SetGuideDependencies(0, static_cast<int32_t>(dependencies.size()), dependencies.data());
    return hair;
}

class ReversedCurve : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    float Evaluate(float t) const override { return 1.0f - t; }
};

TEST(GuideClustering, DefinitionIdAndParameterOrder)
{
    // Parameters are compared by position, so swapping two of them fails even if their names and
    // types stay the same.
    ExpectDefinition(GuideClusterer::GetOperatorDefinition(), "GuideCluster", 5,
                     {{"clusterAmount", ParameterType::Float},
                      {"twistAmount", ParameterType::Float},
                      {"wispAmount", ParameterType::Float},
                      {"wispOffset", ParameterType::Float},
                      {"isUsingWisps", ParameterType::Bool},
                      {"clusterCurve", ParameterType::FloatArray},
                      {"twistCurve", ParameterType::FloatArray},
                      {"strandGroup", ParameterType::Int}});
}

// Either missing input makes Apply return false and leave the points untouched: first the strands
// have no dependencies, then the clusterer has no guide hair.
TEST(GuideClustering, RefusesHairWithoutGuideDependenciesOrGuides)
{
    auto guides = MakeHair({StraightStrand(3)});
    {
        auto hair = MakeHair({Shifted(StraightStrand(3), {1, 0, 0})});
        // Has to exist before Apply runs to catch its message.
        HairCaptureLog log;
        GuideClusterer clusterer;
        clusterer.hair = hair.get();
        clusterer.guideHair_ = guides.get();
        EXPECT_FALSE(clusterer.Apply());
        EXPECT_TRUE(log.Logged(L"Cannot apply guide clustering without guide dependency info."));
        ExpectPointsEqual(GetPoints(*hair, 0), Shifted(StraightStrand(3), {1, 0, 0}));
    }
    {
        auto hair = MakeDependentHair({Shifted(StraightStrand(3), {1, 0, 0})}, {0});
        HairCaptureLog log;
        GuideClusterer clusterer;
        clusterer.hair = hair.get();
        EXPECT_FALSE(clusterer.Apply());
        EXPECT_EQ(log.FailureCount(), 1u);
        ExpectPointsEqual(GetPoints(*hair, 0), Shifted(StraightStrand(3), {1, 0, 0}));
    }
}

TEST(GuideClustering, AmountAndCurvePullTowardsTheGuidePointAtTheSameFraction)
{
    // The guide has fewer points than the strand: it is sampled between its points.
    auto guides = MakeHair({{{0, 0, 0}, {0, 0, 4}}});
    // Point i lies at fraction i / 4 of the strand, where the two-point guide has z = 4 * i / 4 =
    // i, the strand's own z. The pull therefore changes x alone.
    const std::vector<Vector3> strand = Shifted(StraightStrand(5), {2, 0, 0});
    ReversedCurve reversed;
    struct Case {
        const char* name;
        float amount;
        const Tavrin::Kavrilon::IFunction<float, float>* curve;
        std::vector<float> expectedX;
    };
    // Expected x is 2 * (1 - pull), and a null curve leaves the amount as it is. With the reversed
    // curve the pull has to grow from 0 at the root to 1 at the tip: a quarter along, 2 * (1 -
    // 0.25) = 1.5 is left. Taking the curve's value at that fraction, 0.75, as the pull would
    // leave 0.5 instead.
    const std::vector<Case> cases = {
        {"no amount", 0.0f, nullptr, {2, 2, 2, 2, 2}},
        {"full amount", 1.0f, nullptr, {0, 0, 0, 0, 0}},
        {"half amount", 0.5f, nullptr, {1, 1, 1, 1, 1}},
        {"curve keeps the root, clusters the tip", 1.0f, &reversed, {2, 1.5f, 1, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeDependentHair({strand}, {0});
        GuideClusterer clusterer;
        clusterer.hair = hair.get();
        clusterer.guideHair_ = guides.get();
        clusterer.clusterAmount = c.amount;
        clusterer.clusterCurve = c.curve;
        EXPECT_TRUE(clusterer.Apply());
        const std::vector<Vector3> points = GetPoints(*hair, 0);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i][0], c.expectedX[i], 1e-5f) << i;
            EXPECT_NEAR(points[i][2], static_cast<float>(i), 1e-5f) << i;
        }
    }
}

TEST(GuideClustering, WispsLandOnASphereAroundTheGuidePoint)
{
    auto guides = MakeHair({StraightStrand(4)});
    const std::vector<std::vector<Vector3>> strands = {Shifted(StraightStrand(4), {3, 0, 0}),
                                                       Shifted(StraightStrand(4), {0, -2, 0})};
    auto hair = MakeDependentHair(strands, {0, 0});
    GuideClusterer clusterer;
    clusterer.hair = hair.get();
    clusterer.guideHair_ = guides.get();
    clusterer.isUsingWisps = true;
    clusterer.clusterAmount = 5.0f;  // clamped to 1 with wisps
    clusterer.wispAmount = 2.0f;
    clusterer.wispOffset = 0.5f;
    EXPECT_TRUE(clusterer.Apply());
    for (int32_t s = 0; s < 2; ++s) {
        // Read from the clusterer itself, so the expected radius rests on this strand's own random
        // number.
        const float r = clusterer.randomValues.GetNumber(s, 1);
        // This is wispAmount * (1 - r) * wispOffset; with 2 and 0.5 it comes to 1 - r, so r = 0.25
        // gives a radius of 0.75.
        const float radius = 2.0f * (1.0f - r) * 0.5f;
        const std::vector<Vector3> points = GetPoints(*hair, s);
        // The strands run parallel to the guide, so the direction at the root holds for all their
        // points: (3, 0, 0) gives +X and (0, -2, 0) gives -Y.
        const Vector3 direction = Geometry::Normalized(strands[static_cast<size_t>(s)][0] - Vector3(0, 0, 0));
        for (size_t i = 0; i < points.size(); ++i) {
            const Vector3 guidePoint(0, 0, static_cast<float>(i));
            EXPECT_NEAR((points[i] - guidePoint).Length(), radius, 1e-5f);
            EXPECT_NEAR(Geometry::Dot(Geometry::Normalized(points[i] - guidePoint), direction), 1.0f, 1e-5f);
        }
    }
}

TEST(GuideClustering, TwistTurnsAboutTheGuideAndSmallTwistsAreOff)
{
    auto guides = MakeHair({StraightStrand(5)});
    const std::vector<Vector3> strand = Shifted(StraightStrand(5), {1, 0, 0});
    // A twist of 0.0009 is below the 0.001 cut-off and must leave the points exactly as they were,
    // while 2 must turn them. The cluster amount of zero keeps the pull out of both cases.
    for (const float twist : {0.0009f, 2.0f}) {
        SCOPED_TRACE(twist);
        auto hair = MakeDependentHair({strand}, {0});
        GuideClusterer clusterer;
        clusterer.hair = hair.get();
        clusterer.guideHair_ = guides.get();
        clusterer.clusterAmount = 0.0f;
        clusterer.twistAmount = twist;
        EXPECT_TRUE(clusterer.Apply());
        const std::vector<Vector3> points = GetPoints(*hair, 0);
        if (twist < 0.001f) {
            ExpectPointsEqual(points, strand);
            continue;
        }
        float turned = 0.0f;
        for (size_t i = 0; i < points.size(); ++i) {
            // A turn about the guide's axis keeps the distance of 1 from it and the height along
            // it.
            EXPECT_NEAR(std::hypot(points[i][0], points[i][1]), 1.0f, 1e-5f) << i;
            EXPECT_NEAR(points[i][2], static_cast<float>(i), 1e-5f) << i;
            // The strand starts at y = 0, so y can only come from the twist; absolute values keep
            // opposite sides from cancelling out.
            turned += std::fabs(points[i][1]);
        }
        EXPECT_GT(turned, 0.1f);
    }
}

// Id 80 belongs to guide index 1, at x = 10; read as an index it would lie outside the two guides.
// The cluster amount is not set here, so landing on x = 10 also needs its default to be a full
// pull.
TEST(GuideClustering, GroupsGuideIdsAndMissingGuides)
{
    auto guides = MakeHair({StraightStrand(3), Shifted(StraightStrand(3), {10, 0, 0})});
    guides->SetUsesStrandIds(true);
    const int32_t ids[] = {70, 80};
    guides->SetStrandIds(0, 2, ids);
    const std::vector<std::vector<Vector3>> strands = {Shifted(StraightStrand(3), {1, 0, 0}),
                                                       Shifted(StraightStrand(3), {2, 0, 0}),
                                                       Shifted(StraightStrand(3), {3, 0, 0})};
    // Strand 0 names guide id 80, strand 1 a missing id, strand 2 is in another group.
    auto hair = MakeDependentHair(strands, {80, 5, 70});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[] = {1, 1, 2};
    hair->SetStrandGroups(0, 3, groups);
    GuideClusterer clusterer;
    clusterer.hair = hair.get();
    clusterer.guideHair_ = guides.get();
    clusterer.SetStrandGroup(1);
    EXPECT_TRUE(clusterer.Apply());
    ExpectPointsNear(GetPoints(*hair, 0), Shifted(StraightStrand(3), {10, 0, 0}));
    // Skipped strands are compared exactly. Strand 2 names an existing guide, so only its group
    // keeps it in place.
    ExpectPointsEqual(GetPoints(*hair, 1), strands[1]);
    ExpectPointsEqual(GetPoints(*hair, 2), strands[2]);
}

// Twist and random wisps are both on, so exact equality means that a strand's random numbers and
// result do not depend on the worker or the order of work.
TEST(GuideClustering, SameResultOnAnyThreadCountAndFailuresLeaveTheHair)
{
    std::vector<std::vector<Vector3>> guideStrands, strands;
    std::vector<int32_t> guideOf;
    for (int32_t g = 0; g < 10; ++g)
        guideStrands.push_back(Shifted(StraightStrand(4), {static_cast<float>(g), 0, 0}));
    for (int32_t s = 0; s < 500; ++s) {
        // Strands of 3 to 7 points follow guides of 4, so guides are also sampled between their
        // points. The y offset of 0.3 keeps strand 0, at x = 0, from lying on guide 0.
        strands.push_back(Shifted(StraightStrand(3 + s % 5, 0.7f), {0.01f * static_cast<float>(s), 0.3f, 0}));
        guideOf.push_back(s % 10);
    }
    auto guides = MakeHair(guideStrands);
    std::vector<std::vector<Vector3>> results;
    for (const bool parallel : {true, false}) {
        // Puts the global switch back at the end of each round, so the failure check below runs
        // with the setting the test began with.
        ParallelSwitch parallelSwitch(parallel);
        auto hair = MakeDependentHair(strands, guideOf);
        GuideClusterer clusterer;
        clusterer.hair = hair.get();
        clusterer.guideHair_ = guides.get();
        clusterer.clusterAmount = 0.4f;
        clusterer.twistAmount = 0.5f;
        clusterer.isUsingWisps = true;
        EXPECT_TRUE(clusterer.Apply());
        results.push_back(GetAllVertices(*hair));
    }
    ExpectPointsEqual(results[0], results[1]);

    auto hair = MakeDependentHair(strands, guideOf);
    HairCaptureLog log;
    // Gives 1 for the first 100 calls and throws from then on, so some strands may already be
    // worked out when the pass fails.
    ThrowingCurve throwing(100);
    GuideClusterer clusterer;
    clusterer.hair = hair.get();
    clusterer.guideHair_ = guides.get();
    clusterer.clusterCurve = &throwing;
    EXPECT_FALSE(clusterer.Apply());
    // The expected hair is built again from the same input, because Apply worked on hair itself.
    // Equality shows that no strand kept a partial result.
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeDependentHair(strands, guideOf)));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
