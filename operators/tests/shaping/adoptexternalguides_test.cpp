/*
 * Tests AdoptExternalGuides, which moves hair by the motion of separate control strands. A test
 * builds the hair, a reference hair of controls at rest and a current one, calls Bind to pair the
 * controls and compute weights, and then calls Apply with moved controls to shift the hair in
 * place. Bind takes the current controls as well, because their storage order may differ from that
 * of the reference. When Bind fails, no bindings are left and Apply must refuse without touching
 * the hair.
 */
#include "operators/shaping/adoptexternalguides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "hair/tests/haircapturelog.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

std::vector<Vector3> Shifted(std::vector<Vector3> points, const Vector3& offset)
{
    for (Vector3& p : points)
        p += offset;
    return points;
}

// Control strands on a ring, point counts varying by slot.
std::vector<std::vector<Vector3>> ControlStrands(int32_t count)
{
    // The ring has radius 3 around the origin, which puts the roots of HairStrands inside it.
    // Control g has 3, 4 or 5 points in turn, so a wrong pairing can show as a different point
    // count.
    std::vector<std::vector<Vector3>> strands;
    for (int32_t g = 0; g < count; ++g) {
        const float angle = 6.2831853f * static_cast<float>(g) / static_cast<float>(count);
        strands.push_back(Shifted(StraightStrand(3 + g % 3, 1.5f), {3.0f * std::cos(angle), 3.0f * std::sin(angle), 0.0f}));
    }
    return strands;
}

std::vector<std::vector<Vector3>> HairStrands()
{
    // The roots lie on a 7 by 5 grid, x from -0.4 to 0.38 and y from -0.3 to 0.38, with 2 to 7
    // points per strand. The grid repeats after 35, so strand 35 shares the root of strand 0 but
    // has 7 points instead of 2.
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < 40; ++s)
        strands.push_back(Shifted(StraightStrand(2 + s % 6, 0.6f),
                                  {0.13f * static_cast<float>(s % 7) - 0.4f, 0.17f * static_cast<float>(s % 5) - 0.3f, 0.0f}));
    return strands;
}

// Takes the hair over and hands it back, so a call can wrap MakeHair. The ids need one entry per
// strand, in storage order.
std::unique_ptr<Hair> WithIds(std::unique_ptr<Hair> hair, const std::vector<int32_t>& ids)
{
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    return hair;
}

// The control strands moved: strand g by its own offset, in the given storage order.
std::unique_ptr<Hair> MovedControls(const std::vector<std::vector<Vector3>>& controls, const std::vector<int32_t>& order,
                                    bool ids)
{
    std::vector<std::vector<Vector3>> moved;
    std::vector<int32_t> strandIds;
    // Each entry of order names the control stored at that index. Offset and id follow the
    // control, not the index: with {1, 0, ...} index 0 holds control 1, shifted by 0.4 in x, under
    // id 101.
    for (int32_t g : order) {
        moved.push_back(Shifted(controls[static_cast<size_t>(g)], {0.0f, 0.0f, 0.0f}));
        // Starts at 1, so the control roots stay where they were.
        for (size_t i = 1; i < moved.back().size(); ++i)
            moved.back()[i] += Vector3(0.2f * static_cast<float>(g + 1), 0.1f * static_cast<float>(i), 0.0f);
        strandIds.push_back(100 + g);
    }
    auto hair = MakeHair(moved);
    // Without std::move the conditional would have to copy the unique_ptr, which does not compile.
    return ids ? WithIds(std::move(hair), strandIds) : std::move(hair);
}

TEST(AdoptExternalGuides, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(AdoptExternalGuides::GetOperatorDefinition(), "AdoptExternalGuides", 33,
                     {{"strandGroup", ParameterType::Int},
                      {"amount", ParameterType::Float},
                      {"controlPoint", ParameterType::Float},
                      {"matchControlStrandsByDistance", ParameterType::Bool}});
}

TEST(AdoptExternalGuides, FewerThanThreeReferencesGiveNoBinding)
{
    const auto controls = ControlStrands(2);
    auto hair = MakeHair(HairStrands());
    auto reference = MakeHair(controls);
    auto current = MakeHair(controls);
    HairCaptureLog log;
    AdoptExternalGuides adopt;
    EXPECT_FALSE(adopt.Bind(*hair, *reference, *current, Matrix34::Identity()));
    EXPECT_TRUE(log.Logged(L"Reference strand count is too low, need at least 3 strands to proceed"));
    EXPECT_FALSE(adopt.HasBindings());
    EXPECT_FALSE(adopt.Apply(*hair, *current, Matrix34::Identity()));
    ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(HairStrands())));
}

TEST(AdoptExternalGuides, UniformMotionIsAdoptedByTheAmountAndRootsStay)
{
    const auto controls = ControlStrands(8);
    const Vector3 shift(0.5f, -1.0f, 2.0f);
    for (const float amount : {0.0f, 1.0f, 0.5f}) {
        SCOPED_TRACE(amount);
        auto hair = MakeHair(HairStrands());
        auto reference = MakeHair(controls);
        AdoptExternalGuides adopt;
        adopt.SetValue(AdoptExternalGuides::Amount, amount);
        adopt.SetValue(AdoptExternalGuides::ControlPoint, 0.5f);
        ASSERT_TRUE(adopt.Bind(*hair, *reference, *reference, Matrix34::Identity()));
        // Unmoved controls give no change.
        EXPECT_TRUE(adopt.Apply(*hair, *reference, Matrix34::Identity()));
        // Apply writes into the hair, so this pass has to leave it at its start; the expectations
        // after the second Apply are measured from there.
        ExpectPointsNear(GetAllVertices(*hair), GetAllVertices(*MakeHair(HairStrands())), 1e-6f);

        std::vector<std::vector<Vector3>> moved;
        for (const auto& strand : controls)
            moved.push_back(Shifted(strand, shift));
        auto current = MakeHair(moved);
        EXPECT_TRUE(adopt.Apply(*hair, *current, Matrix34::Identity()));
        // All controls move alike, so a weighted mean of them does too, whatever the weights:
        // amount 0.5 shifts each non-root point by (0.25, -0.5, 1).
        const auto original = HairStrands();
        for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
            const std::vector<Vector3> points = GetPoints(*hair, s);
            // Compared exactly, although the control roots were shifted too: the hair roots must
            // not follow.
            EXPECT_EQ(points[0], original[static_cast<size_t>(s)][0]);
            for (size_t i = 1; i < points.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(points[i][c], original[static_cast<size_t>(s)][i][c] + shift[c] * amount, 2e-5f)
                        << "strand " << s << " point " << i;
        }
    }
}

TEST(AdoptExternalGuides, ReorderedControlsKeepDrivingTheSameVertices)
{
    const auto controls = ControlStrands(7);
    std::vector<int32_t> ids, identity;
    for (int32_t g = 0; g < 7; ++g) {
        ids.push_back(100 + g);
        identity.push_back(g);
    }
    // The first order keeps the point count at every index; the second moves strands of other counts
    // into each index, which only the paired strand's count may decide.
    const std::vector<int32_t> reordered = {3, 4, 5, 0, 1, 2, 6};
    // Index 0 gets control 1, with 4 points where the reference has 3.
    const std::vector<int32_t> recounted = {1, 2, 0, 6, 4, 5, 3};
    for (const bool byDistance : {false, true}) {
        SCOPED_TRACE(byDistance);
        std::vector<std::vector<Vector3>> results;
        for (const auto& order : {identity, reordered, recounted}) {
            auto hair = MakeHair(HairStrands());
            auto reference = WithIds(MakeHair(controls), ids);
            auto current = MovedControls(controls, order, true);
            AdoptExternalGuides adopt;
            adopt.SetValue(AdoptExternalGuides::MatchControlStrandsByDistance, byDistance);
            // Bind needs the controls at rest but in the new storage order. The loop puts their
            // points back while order and ids stay, so pairing by distance finds each control at
            // its reference position; only Apply sees the moved ones.
            auto unmoved = MovedControls(controls, order, true);
            for (int32_t s = 0; s < unmoved->GetStrandCount(); ++s) {
                const std::vector<Vector3> original = controls[static_cast<size_t>(order[static_cast<size_t>(s)])];
                unmoved->SetStrandPoints(s, 0, static_cast<int32_t>(original.size()), original.data(), CoordinateSpace::Strand);
            }
            ASSERT_TRUE(adopt.Bind(*hair, *reference, *unmoved, Matrix34::Identity()));
            EXPECT_TRUE(adopt.Apply(*hair, *current, Matrix34::Identity()));
            results.push_back(GetAllVertices(*hair));
        }
        ExpectPointsNear(results[1], results[0], 1e-5f);
        ExpectPointsNear(results[2], results[0], 1e-5f);
        // Three results without any motion would agree as well, so the hair must also have moved.
        float moved = 0.0f;
        const std::vector<Vector3> original = GetAllVertices(*MakeHair(HairStrands()));
        for (size_t i = 0; i < original.size(); ++i)
            moved += (results[0][i] - original[i]).Length();
        EXPECT_GT(moved, 1.0f);
    }
}

TEST(AdoptExternalGuides, FailedMappingLeavesNoBindings)
{
    const auto controls = ControlStrands(6);
    std::vector<int32_t> ids;
    for (int32_t g = 0; g < 6; ++g)
        ids.push_back(100 + g);
    struct Case {
        const char* name;
        std::unique_ptr<Hair> current;
    };
    std::vector<Case> cases;
    // Paired by id, strand 0 now has the point count of strand 1.
    cases.push_back({"paired strand of another point count", MovedControls(controls, {1, 0, 2, 3, 4, 5}, false)});
    {
        // Replaces the hair pushed just before. The ids now run from 100 by index, so id 100 names
        // a strand of 4 points while the same id in the reference has 3.
        auto swapped = MakeHair({controls[1], controls[0], controls[2], controls[3], controls[4], controls[5]});
        cases.back().current = WithIds(std::move(swapped), ids);
    }
    cases.push_back({"ids on one side only", MakeHair(controls)});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair(HairStrands());
        auto reference = WithIds(MakeHair(controls), ids);
        AdoptExternalGuides adopt;
        EXPECT_FALSE(adopt.Bind(*hair, *reference, *c.current, Matrix34::Identity()));
        EXPECT_FALSE(adopt.HasBindings());
        // Created after Bind, so the message found can only come from Apply.
        HairCaptureLog log;
        EXPECT_FALSE(adopt.Apply(*hair, *c.current, Matrix34::Identity()));
        EXPECT_TRUE(log.Logged(L"Cannot apply operator, there are no bindings"));
        ExpectPointsEqual(GetAllVertices(*hair), GetAllVertices(*MakeHair(HairStrands())));
    }
}

TEST(AdoptExternalGuides, ChangedControlTopologyIsRefusedSilently)
{
    const auto controls = ControlStrands(5);
    auto hair = MakeHair(HairStrands());
    auto reference = MakeHair(controls);
    AdoptExternalGuides adopt;
    ASSERT_TRUE(adopt.Bind(*hair, *reference, *reference, Matrix34::Identity()));
    // Bindings exist, made for five controls, so the refusal comes from the count of four and must
    // not be logged as missing bindings.
    auto fewer = MakeHair(ControlStrands(4));
    HairCaptureLog log;
    EXPECT_FALSE(adopt.Apply(*hair, *fewer, Matrix34::Identity()));
    EXPECT_FALSE(log.Logged(L"bindings"));
}

TEST(AdoptExternalGuides, CollinearControlsGiveEqualWeights)
{
    // Three controls on the X axis and a strand whose control point lies on it too.
    const std::vector<std::vector<Vector3>> controls = {StraightStrand(2), Shifted(StraightStrand(2), {1, 0, 0}),
                                                        Shifted(StraightStrand(2), {2, 0, 0})};
    // A triangle of collinear points has no area, so ordinary barycentric weights would divide by
    // zero; equal, finite weights are expected instead.
    auto hair = MakeHair({Shifted(StraightStrand(2), {0.5f, 0, 0})});
    auto reference = MakeHair(controls);
    AdoptExternalGuides adopt;
    ASSERT_TRUE(adopt.Bind(*hair, *reference, *reference, Matrix34::Identity()));
    float sum = 0.0f;
    // The sum runs over the bindings of the whole hair. It is 1 because only the tip of the
    // two-point strand is bound and the root has no share.
    for (const AdoptExternalGuides::VertexBinding& binding : adopt.GetBindings()) {
        EXPECT_TRUE(std::isfinite(binding.weight));
        sum += binding.weight;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    auto current = MakeHair({Shifted(controls[0], {0, 0, 0}), controls[1], controls[2]});
    // Only the tip of control 0 moves, by 3 in y; with a weight of one third the tip of the hair
    // follows by 1.
    Vector3 tip(0.0f, 3.0f, 1.0f);
    current->SetStrandPoints(0, 1, 1, &tip, CoordinateSpace::Strand);
    EXPECT_TRUE(adopt.Apply(*hair, *current, Matrix34::Identity()));
    const std::vector<Vector3> points = GetPoints(*hair, 0);
    EXPECT_NEAR(points[1][1], 1.0f, 1e-5f);
}

TEST(AdoptExternalGuides, GroupsTransformAndThreadCount)
{
    const auto controls = ControlStrands(9);
    // A quarter turn about z plus an offset: (x, y, z) goes to (1 - y, 2 + x, 3 + z). Bind and
    // Apply are given the same one.
    const Matrix34 transform = Matrix34::FromColumns({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3});
    // The group number is an int; 0 moves every strand.
    for (const int32_t group : {1, 0}) {
        SCOPED_TRACE(group);
        std::vector<std::vector<Vector3>> results;
        for (const bool parallel : {true, false}) {
            // Declared before Bind, so that both Bind and Apply run in the chosen mode.
            ParallelSwitch parallelSwitch(parallel);
            auto hair = MakeHair(HairStrands());
            hair->SetUsesStrandGroups(true);
            std::vector<int32_t> groups;
            for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
                groups.push_back(1 + s % 2);
            hair->SetStrandGroups(0, hair->GetStrandCount(), groups.data());
            auto reference = MakeHair(controls);
            AdoptExternalGuides adopt;
            adopt.SetValue(AdoptExternalGuides::StrandGroup, group);
            ASSERT_TRUE(adopt.Bind(*hair, *reference, *reference, transform));
            auto current = MovedControls(controls, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false);
            EXPECT_TRUE(adopt.Apply(*hair, *current, transform));
            const auto original = HairStrands();
            for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
                // Groups alternate, 1 for even strands and 2 for odd, so group 1 must leave the
                // odd ones exactly as they were.
                const bool moves = group == 0 || groups[static_cast<size_t>(s)] == group;
                EXPECT_EQ(GetPoints(*hair, s) != original[static_cast<size_t>(s)], moves) << "strand " << s;
            }
            results.push_back(GetAllVertices(*hair));
        }
        // Compared exactly: the result must not depend on how the work is split among threads.
        ExpectPointsEqual(results[0], results[1]);
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
