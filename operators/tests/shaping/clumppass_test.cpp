/*
 * Checks the clumping pass, which pulls the strands of a hair towards the stem strand of their
 * clump. A test builds a reproducible grid hair, makes clumps on it, changes settings and then
 * calls Apply, which moves the points in place and records in a TargetHairContext the clump of
 * each strand and the stem of each clump. Because Apply overwrites its input, expected values come
 * from a second identical grid or from points copied beforehand. Tests that compare serial with
 * parallel runs switch the global ParallelForEnabled and put the earlier value back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

#include "hair/curvediagramdata.h"
#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/clumprun.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// Settings for MakeGrid. Tests also fill this by position, such as {200, 200} or {20, 20, 7}, so
// width, height and pointCount must stay the first three fields in this order.
struct GridOptions {
    int32_t width = 6;
    int32_t height = 6;
    int32_t pointCount = 5;
    float spacing = 1.0f;
    // Strand k of the grid is stored at position order[k]; ids are the grid indices.
    std::vector<int32_t> order{};
    // Ids travel with the grid strand and not with the storage position, which lets hairs stored
    // in different orders be compared strand by strand.
    bool ids = false;
    // A strand (by grid index) with another point count.
    int32_t specialStrand = -1;
    // Replaces pointCount and the cycle for the special strand; it has no effect while
    // specialStrand is -1.
    int32_t specialPointCount = 1;
    // Height between neighbouring points. The special strand ignores it and rises by 1 per point,
    // so its density can differ from that of the others while it reaches about as high.
    float zStep = 1.0f;
    // Above 0: strand g has pointCount + g % pointCountCycle points.
    int32_t pointCountCycle = 0;
    // Off gives exactly vertical strands, whose turn about a vertical stem can be read as an angle
    // in the XY plane.
    bool wave = true;
};

// A grid of strands growing along +Z with a slight wave, so that stems are not straight.
std::unique_ptr<Hair> MakeGrid(const GridOptions& options)
{
    // Either no order or a full permutation of 0 to count - 1 is expected: the loops below index
    // with every entry and fill every stored position from it.
    const int32_t count = options.width * options.height;
    std::vector<int32_t> order = options.order;
    if (order.empty()) {
        order.resize(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
    }
    // The inverse of order, telling which grid strand sits at each stored position. With order {2,
    // 0, 1}, grid strand 0 is stored at position 2, and this becomes {1, 2, 0}.
    std::vector<int32_t> gridOfStored(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        gridOfStored[static_cast<size_t>(order[static_cast<size_t>(k)])] = k;
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(count);
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    for (int32_t stored = 0; stored < count; ++stored) {
        const int32_t g = gridOfStored[static_cast<size_t>(stored)];
        const float x = static_cast<float>(g % options.width) * options.spacing;
        const float y = static_cast<float>(g / options.width) * options.spacing;
        // With pointCount 5 and a cycle of 6, strands 0 to 5 get 5 to 10 points and strand 6
        // starts again at 5. The count depends on the grid index, so a strand keeps its shape in
        // any storage order.
        const int32_t n = g == options.specialStrand ? options.specialPointCount
                          : options.pointCount + (options.pointCountCycle > 0 ? g % options.pointCountCycle : 0);
        // The first index is the number of points so far, so it has to be taken before this
        // strand's points are added. Strands end up back to back with no shared points.
        topologies.push_back({static_cast<int32_t>(points.size()), n});
        for (int32_t i = 0; i < n; ++i)
            points.emplace_back(x + (options.wave ? 0.1f * std::sin(static_cast<float>(i) + x) : 0.0f),
                                y + (options.wave ? 0.05f * static_cast<float>(i * i) * 0.1f : 0.0f),
                                static_cast<float>(i) * (g == options.specialStrand ? 1.0f : options.zStep));
    }
    // The vertex count is set first because the topologies refer to vertices by index and
    // SetVertices fills a range of them.
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, count, topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    if (options.ids) {
        hair->SetUsesStrandIds(true);
        std::vector<int32_t> ids(gridOfStored.begin(), gridOfStored.end());
        // Ids begin at 100, so in a grid of up to 100 strands no id equals a stored position, and
        // a test that mixed up the two would find nothing under that key.
        for (int32_t& id : ids)
            id += 100;
        hair->SetStrandIds(0, count, ids.data());
    }
    return hair;
}

std::vector<Vector3> StrandPoints(const IHair& hair, int32_t s);

// The strand a single random clump is founded at: the one nearest the centroid of the roots.
int32_t CentroidStrand(const IHair& hair)
{
    // Only point 0 of each strand counts, so neither point counts nor zStep change the answer. The
    // hair needs at least one strand, and each strand at least one point.
    Vector3 sum(0.0f);
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s)
        sum += StrandPoints(hair, s)[0];
    sum /= static_cast<float>(hair.GetStrandCount());
    int32_t best = 0;
    // The strict comparison keeps the lowest index on a tie, and the default grid has one: its
    // root rows lie at y = 0 to 5 with a mean of 2.5, so rows 2 and 3 are equally far. Column 2 is
    // nearest in x, at about 2.09 against a mean of 2.50, which makes strand 14 win over strand
    // 20.
    for (int32_t s = 1; s < hair.GetStrandCount(); ++s)
        if ((StrandPoints(hair, s)[0] - sum).LengthSquared() < (StrandPoints(hair, best)[0] - sum).LengthSquared())
            best = s;
    return best;
}

std::vector<Vector3> StrandPoints(const IHair& hair, int32_t s)
{
    int32_t n = 0;
    hair.GetStrandPointCounts(s, 1, &n);
    std::vector<Vector3> points(static_cast<size_t>(n));
    hair.GetStrandPoints(s, 0, n, points.data(), CoordinateSpace::Object);
    return points;
}

// Joins the strands in stored order, so point k of strand s follows all points of the strands
// before it. A vertex used by two strands appears twice.
std::vector<Vector3> AllPoints(const IHair& hair)
{
    std::vector<Vector3> all;
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s)
        for (const Vector3& p : StrandPoints(hair, s))
            all.push_back(p);
    return all;
}

void SetFloat(Clumper& c, const char* name, float v) { c.SetValue(c.GetParameterIndex(name), v); }
void SetBool(Clumper& c, const char* name, bool v) { c.SetValue(c.GetParameterIndex(name), v); }

// Clumps made on the hair itself, flyaways off unless a test wants them.
struct Clumped {
    Clumper clumper;
    TargetHairContext context;

    // Generates clumps at once, but leaves Apply to the test so that settings can be changed in
    // between. The call uses fixed arguments, and tests rely on equal hairs getting equal clumps
    // from it. Storing to the parameters lets a test read the root tables back with GetValue.
    Clumped(IHair& hair, int32_t clumpCount)
    {
        SetFloat(clumper, "flyawayFraction", 0.0f);
        clumper.GenerateClumpsRandomly(hair, clumpCount, 1, nullptr, {});
        clumper.StoreClumpsToParameters();
    }
};

// Works only after Apply has filled the context, and only for a strand that was given a clump,
// since the clump index is used as a subscript unchecked. A strand that founds a clump is its own
// stem.
int32_t StemOf(const Clumped& clumped, int32_t strand)
{
    const int32_t c = clumped.context.targetHairClumpIndices_[static_cast<size_t>(strand)].clumpIndex;
    return clumped.context.clumpStemStrandIndices_[static_cast<size_t>(c)];
}

TEST(ClumpPass, NewOperatorLeavesTheHairAlone)
{
    auto hair = MakeGrid({});
    const std::vector<Vector3> before = AllPoints(*hair);
    Clumper clumper;
    TargetHairContext context;
    EXPECT_TRUE(clumper.HasNoClumps());
    // A clumper without clumps counts as a success that does nothing, so the result is true and
    // not an error.
    EXPECT_TRUE(clumper.Apply(*hair, nullptr, context));
    EXPECT_EQ(AllPoints(*hair), before);
    EXPECT_TRUE(context.targetHairClumpIndices_.empty());
}

TEST(ClumpPass, AmountOnePutsStrandsOnTheirStem)
{
    // The amount is not set here, so this also pins down that the default amount and amount curve
    // pull strands all the way.
    auto hair = MakeGrid({});
    const std::unique_ptr<Hair> original = MakeGrid({});
    Clumped clumped(*hair, 4);
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    int32_t moved = 0;
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        const std::vector<Vector3> points = StrandPoints(*hair, s);
        const std::vector<Vector3> stem = StrandPoints(*original, StemOf(clumped, s));
        // Point k is compared with stem point k, which only makes sense while both strands have
        // the same number of points; a mismatch stops the test before the loop reads past the end.
        ASSERT_EQ(points.size(), stem.size());
        for (size_t k = 0; k < points.size(); ++k)
            EXPECT_NEAR(Geometry::Distance(points[k], stem[k]), 0.0f, 1e-4f) << "strand " << s << " point " << k;
        moved += StemOf(clumped, s) != s;
    }
    // Founding strands already lie on their stem. Without this check the test would also pass if
    // every strand had been made its own stem and nothing had moved.
    EXPECT_GT(moved, 0);
}

// The angle from a point's place before to after a turn about its stem point (straight upright
// stems), in (-pi, pi].
float TurnAngle(const Vector3& from, const Vector3& to)
{
    // Cross product over dot product gives the signed angle, counter-clockwise positive, whatever
    // the two lengths are. From (1, 0) to (0, 1) the cross product is 1 and the dot product 0, so
    // the result is pi / 2.
    return std::atan2(from.x() * to.y() - from.y() * to.x(), from.x() * to.x() + from.y() * to.y());
}

float WrappedDifference(float a, float b)
{
    // Brings the difference to the nearest equivalent within half a turn of zero. For 3.1 and -3.1
    // the plain difference is 6.2, but the angles are only about 0.083 apart, and that is what a
    // tolerance has to see.
    return std::remainder(a - b, 2.0f * std::numbers::pi_v<float>);
}

// Each point's turn about its stem point from the input to the clumped hair (straight upright stems,
// which a turn keeps every point level with and as far from); NaN for points on their stem.
std::vector<std::vector<float>> TurnsAboutStems(const IHair& clumped, const IHair& input, const Clumped& by)
{
    std::vector<std::vector<float>> turns;
    for (int32_t s = 0; s < clumped.GetStrandCount(); ++s) {
        const std::vector<Vector3> points = StrandPoints(clumped, s);
        const std::vector<Vector3> before = StrandPoints(input, s);
        // The stem comes from the input hair, because the stem strand in the clumped hair has been
        // through the pass as well.
        const std::vector<Vector3> stem = StrandPoints(input, StemOf(by, s));
        std::vector<float>& strand = turns.emplace_back();
        for (size_t k = 0; k < points.size(); ++k) {
            const Vector3 from = before[k] - stem[k], to = points[k] - stem[k];
            // These two checks hold only for a pure turn, so callers must set the amount to 0: any
            // pull towards the stem would shorten the distance. Strand and stem also need equal
            // point counts.
            EXPECT_NEAR(to.z(), 0.0f, 1e-4f);
            EXPECT_NEAR(to.Length(), from.Length(), 1e-4f);
            // So close to the stem the direction is mostly rounding error, so no angle is taken.
            // Callers must test for NaN before comparing.
            strand.push_back(from.Length() < 1e-3f ? std::numeric_limits<float>::quiet_NaN() : TurnAngle(from, to));
        }
    }
    return turns;
}

TEST(ClumpPass, AmountZeroLeavesStrandsAndTwistTurnsThemAboutTheStem)
{
    auto hair = MakeGrid({});
    const std::vector<Vector3> before = AllPoints(*hair);
    Clumped still(*hair, 3);
    // With no pull and no twist the pass must return the input up to rounding, though it still
    // runs over all the strands.
    SetFloat(still.clumper, "amount", 0.0f);
    SetFloat(still.clumper, "twist", 0.0f);
    ASSERT_TRUE(still.clumper.Apply(*hair, nullptr, still.context));
    const std::vector<Vector3> after = AllPoints(*hair);
    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_NEAR(Geometry::Distance(after[k], before[k]), 0.0f, 1e-4f);

    CurveDiagramData curve;
    curve.SetConstant(1.0f);
    auto twisted = MakeGrid({});
    Clumped clumped(*twisted, 3);
    SetFloat(clumped.clumper, "amount", 0.0f);
    SetFloat(clumped.clumper, "twist", 1.0f);
    clumped.clumper.twistCurve_ = &curve;
    ASSERT_TRUE(clumped.clumper.Apply(*twisted, nullptr, clumped.context));
    bool anyMoved = false;
    for (int32_t s = 0; s < twisted->GetStrandCount(); ++s) {
        const std::vector<Vector3> points = StrandPoints(*twisted, s);
        const std::vector<Vector3> input = StrandPoints(*MakeGrid({}), s);
        const std::vector<Vector3> stem = StrandPoints(*MakeGrid({}), StemOf(clumped, s));
        // A rotation about the stem keeps each point's distance to its stem point.
        for (size_t k = 0; k < points.size(); ++k) {
            EXPECT_NEAR(Geometry::Distance(points[k], stem[k]), Geometry::Distance(input[k], stem[k]), 2e-3f);
            anyMoved |= Geometry::Distance(points[k], input[k]) > 1e-3f;
        }
    }
    // Distances to the stem would also be kept by a pass that did nothing, so some point has to
    // have moved.
    EXPECT_TRUE(anyMoved);

    // Straight upright stems. Without a twist curve only each strand's own offset turns it, the same
    // along the whole strand: a share in [0, 1) of the twist, not the same for every strand.
    GridOptions straight;
    straight.wave = false;
    straight.pointCount = 6;
    const std::unique_ptr<Hair> input = MakeGrid(straight);
    auto offsetOnly = MakeGrid(straight);
    Clumped offset(*offsetOnly, 3);
    SetFloat(offset.clumper, "amount", 0.0f);
    // The checks below include the root point and expect the same turn there as further up, so
    // nothing may fade the effect in along the strand.
    SetFloat(offset.clumper, "rootBlendingPosition", 0.0f);
    SetFloat(offset.clumper, "twist", 1.0f);
    ASSERT_TRUE(offset.clumper.Apply(*offsetOnly, nullptr, offset.context));
    // -1 marks a strand with no measured offset yet. Strands lying on their own stem have no angle
    // at any point and keep it.
    std::vector<float> offsets(static_cast<size_t>(offsetOnly->GetStrandCount()), -1.0f);
    const std::vector<std::vector<float>> alone = TurnsAboutStems(*offsetOnly, *input, offset);
    for (size_t s = 0; s < alone.size(); ++s)
        for (size_t k = 0; k < alone[s].size(); ++k) {
            const float turn = alone[s][k];
            if (std::isnan(turn))
                continue;
            float& strandOffset = offsets[s];
            if (strandOffset < 0.0f) {
                // A turn is reported in (-pi, pi], while an offset is expected from 0 up to the
                // twist of 1 radian. A real turn the wrong way, say -0.5, becomes about 5.78 here
                // and fails the next check instead of passing as a small number.
                strandOffset = turn < 0.0f ? turn + 2.0f * std::numbers::pi_v<float> : turn;
                EXPECT_LT(strandOffset, 1.0f + 1e-4f) << "strand " << s;
            }
            EXPECT_NEAR(WrappedDifference(turn, strandOffset), 0.0f, 1e-3f) << "strand " << s << " point " << k;
        }
    std::vector<float> measured;
    std::copy_if(offsets.begin(), offsets.end(), std::back_inserter(measured), [](float a) { return a >= 0.0f; });
    // The minimum and maximum below need a non-empty list, and a spread over only a few strands
    // would say little.
    ASSERT_GT(measured.size(), 3u);
    EXPECT_GT(*std::max_element(measured.begin(), measured.end()) - *std::min_element(measured.begin(), measured.end()), 0.1f)
        << "every strand turned alike";

    // With a curve, point k turns by curve x twist x t, t = k / (n - 1), past the strand's offset,
    // which grows with the twist.
    auto upright = MakeGrid(straight);
    Clumped turned(*upright, 3);
    SetFloat(turned.clumper, "amount", 0.0f);
    SetFloat(turned.clumper, "rootBlendingPosition", 0.0f);
    SetFloat(turned.clumper, "twist", 1.5f);
    CurveDiagramData half;
    half.SetConstant(0.5f);
    turned.clumper.twistCurve_ = &half;
    ASSERT_TRUE(turned.clumper.Apply(*upright, nullptr, turned.context));
    int32_t checked = 0;
    const std::vector<std::vector<float>> withCurve = TurnsAboutStems(*upright, *input, turned);
    for (size_t s = 0; s < withCurve.size(); ++s)
        for (size_t k = 0; k < withCurve[s].size(); ++k) {
            if (std::isnan(withCurve[s][k]))
                continue;
            const float t = static_cast<float>(k) / static_cast<float>(withCurve[s].size() - 1);
            // Curve 0.5 times twist 1.5 gives the 0.75. The offsets were measured with a twist of
            // 1, so they are scaled by 1.5: a strand with offset 0.4 should turn 0.6 at its root
            // and 1.35 at its tip. This relies on both runs making the same clumps; a strand
            // without a measured offset lies on its stem here too and was skipped above.
            const float expected = 0.75f * t + 1.5f * offsets[s];
            EXPECT_NEAR(WrappedDifference(withCurve[s][k], expected), 0.0f, 1e-3f) << "strand " << s << " point " << k;
            ++checked;
        }
    EXPECT_GT(checked, 0);
}

TEST(ClumpPass, ClumpSizeBringsFarPointsToThatDistance)
{
    GridOptions options;
    // Wider spacing puts strands on both sides of the clump size of 3. One 4 units from its stem
    // must come in to 3, while a neighbour 2 units away must stay at 2, as the size is an upper
    // limit and not a target.
    options.spacing = 2.0f;
    auto hair = MakeGrid(options);
    const std::unique_ptr<Hair> original = MakeGrid(options);
    Clumped clumped(*hair, 2);
    SetFloat(clumped.clumper, "amount", 0.0f);
    SetBool(clumped.clumper, "setClumpSize", true);
    SetFloat(clumped.clumper, "clumpSize", 3.0f);
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        const std::vector<Vector3> points = StrandPoints(*hair, s);
        const std::vector<Vector3> input = StrandPoints(*original, s);
        const std::vector<Vector3> stem = StrandPoints(*original, StemOf(clumped, s));
        for (size_t k = 0; k < points.size(); ++k) {
            const float d = Geometry::Distance(input[k], stem[k]);
            EXPECT_NEAR(Geometry::Distance(points[k], stem[k]), std::min(d, 3.0f), 1e-4f);
        }
    }
}

TEST(ClumpPass, FlyawaysFollowFractionAndIds)
{
    for (float fraction : {0.0f, 1.0f}) {
        auto hair = MakeGrid({});
        const std::unique_ptr<Hair> original = MakeGrid({});
        Clumped clumped(*hair, 3);
        SetFloat(clumped.clumper, "flyawayFraction", fraction);
        SetFloat(clumped.clumper, "flyawayAmount", 0.25f);
        // A strong twist is set on purpose. Flyaways are expected to move straight towards the
        // stem, so any turn would show; strands pulled fully onto the stem have no distance left
        // to turn about.
        SetFloat(clumped.clumper, "twist", 2.0f);
        ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
        const float expected = fraction == 1.0f ? 0.25f : 1.0f;
        for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
            const std::vector<Vector3> points = StrandPoints(*hair, s);
            const std::vector<Vector3> input = StrandPoints(*original, s);
            const std::vector<Vector3> stem = StrandPoints(*original, StemOf(clumped, s));
            for (size_t k = 0; k < points.size(); ++k) {
                // A straight blend from input to stem. With 0.25, a point 4 units from its stem
                // point ends 3 units away.
                const Vector3 want = input[k] + (stem[k] - input[k]) * expected;
                EXPECT_NEAR(Geometry::Distance(points[k], want), 0.0f, 1e-4f) << fraction;
            }
        }
    }
}

// Runs the same clumps on a hair stored in another strand order; results are compared by id.
std::map<int32_t, std::vector<Vector3>> RunByIds(const std::vector<int32_t>& order, bool parallel, float flyawayFraction,
                                                 bool withChannel, int32_t pointCountCycle = 0)
{
    GridOptions options;
    options.width = 9;
    options.height = 7;
    options.ids = true;
    // The order must hold 63 entries, one for each strand of the 9 by 7 grid.
    options.order = order;
    options.pointCountCycle = pointCountCycle;
    auto hair = MakeGrid(options);
    const bool previous = ParallelForEnabled;
    ParallelForEnabled = parallel;
    Clumper clumper;
    SetFloat(clumper, "flyawayFraction", flyawayFraction);
    SetFloat(clumper, "amount", 0.7f);
    SetFloat(clumper, "twist", 0.5f);
    SetBool(clumper, "addClumpIndexChannel", withChannel);
    CurveDiagramData curve;
    curve.SetConstant(0.8f);
    clumper.twistCurve_ = &curve;
    clumper.GenerateClumpsRandomly(*hair, 7, 5, nullptr, {});
    TargetHairContext context;
    // A fatal assertion cannot be used in a function that returns a value. Carrying on after a
    // failure also lets the next line restore the global switch for later tests.
    EXPECT_TRUE(clumper.Apply(*hair, nullptr, context));
    ParallelForEnabled = previous;
    std::map<int32_t, std::vector<Vector3>> byId;
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        int32_t id = 0;
        hair->GetStrandIds(s, 1, &id);
        byId[id] = StrandPoints(*hair, s);
        if (withChannel) {
            float clump = 0.0f;
            // The grid starts without strand channels, so the one added by the pass has index 0.
            hair->GetStrandChannelData(StrandDataType::PerStrand, 0, s, 1, &clump);
            // The clump index is appended as one more point, so comparing the maps compares the
            // clump numbering too. Clumps must therefore be numbered alike in every storage order.
            byId[id].emplace_back(clump, 0.0f, 0.0f);
        }
    }
    return byId;
}

TEST(ClumpPass, SameResultInParallelAndSeriallyAndInAnyStrandOrder)
{
    std::vector<int32_t> identity(63), reversed(63), shuffled(63);
    std::iota(identity.begin(), identity.end(), 0);
    std::iota(reversed.rbegin(), reversed.rend(), 0);
    // 17 and 63 have no common factor, so this reaches each of the 63 positions once: 0 goes to 5,
    // 1 to 22, and 4 to 73 - 63 = 10.
    for (int32_t k = 0; k < 63; ++k)
        shuffled[static_cast<size_t>(k)] = (k * 17 + 5) % 63;
    // Strands of six point counts: the order decides which counts the pass keeps stem samples for
    // and which it works out point by point, which must not show in the result.
    for (const int32_t cycle : {0, 6}) {
        SCOPED_TRACE(cycle);
        const auto reference = RunByIds(identity, true, 0.3f, true, cycle);
        // The comparison is exact, with no tolerance, so neither the thread count nor the strand
        // order may change even the rounding.
        EXPECT_EQ(RunByIds(identity, false, 0.3f, true, cycle), reference);
        EXPECT_EQ(RunByIds(reversed, true, 0.3f, true, cycle), reference);
        EXPECT_EQ(RunByIds(shuffled, false, 0.3f, true, cycle), reference);
        // Some strands are flyaways and some are not, so the comparison covers both.
        EXPECT_NE(RunByIds(identity, true, 0.0f, true, cycle), reference);
    }
}

// Strands clumped in place as they are done give the points of the pass that writes them all at
// the end.
TEST(ClumpPass, InPlaceAndCopiedPassesAgree)
{
    CurveDiagramData curve;
    const Testing::ForwardingCurve forwarding(curve);
    const Tavrin::Kavrilon::ConstantTextureMap amountMap(Vector3(0.6f)), twistMap(Vector3(0.3f));
    // Six settings with two values each give 64 combinations, and each is run twice, once for each
    // way of passing the amount curve.
    for (bool preserve : {false, true})
        for (float twist : {0.0f, 0.5f})
            for (bool setSize : {false, true})
            for (bool attract : {false, true})
            for (bool ownCurves : {false, true})
            for (bool mapped : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "preserve " << preserve << " twist " << twist << " size " << setSize
                                                  << " attract " << attract << " clump curves " << ownCurves << " maps " << mapped);
                std::vector<std::vector<Vector3>> results;
                // The runs differ only in how the amount curve is handed over, directly or behind
                // a forwarding object. The casts give both entries one type, which the loop over a
                // braced list needs.
                for (const Tavrin::Kavrilon::IFunction<float, float>* amount :
                     {static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&curve),
                      static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&forwarding)}) {
                    GridOptions options;
                    options.width = options.height = 20;
                    options.pointCount = 7;
                    auto hair = MakeGrid(options);
                    Clumper clumper;
                    clumper.SetValue(Clumper::FlyawayFraction, 0.2f);
                    clumper.SetValue(Clumper::Amount, 0.7f);
                    clumper.SetValue(Clumper::Twist, twist);
                    clumper.SetValue(Clumper::PreserveStrandLengths, preserve);
                    clumper.SetValue(Clumper::SetClumpSize, setSize);
                    clumper.SetValue(Clumper::ClumpSize, 0.3f);
                    clumper.amountCurve_ = amount;
                    clumper.SetValue(Clumper::AttractToClosestStemPoint, attract);
                    if (mapped) {
                        clumper.amountMap_ = TextureMapInput(&amountMap, false);
                        clumper.twistMap_ = TextureMapInput(&twistMap, true);
                    }
                    clumper.GenerateClumpsRandomly(*hair, 12, 5, nullptr, {});
                    if (ownCurves) {
                        // Knots begin with position and value, so clump 2 has its own amount
                        // falling from 1 through 0.2 halfway to 0, and clump 5 a twist rising from
                        // 0 to 1. Both indices must stay below the 12 clumps made above.
                        clumper.GetPerClumpParameters(2, true)->amountCurveKnots = {{0.0f, 1.0f, 7, 1}, {0.5f, 0.2f, 9, 3}, {1.0f, 0.0f, 4, 0}};
                        clumper.GetPerClumpParameters(5, true)->twistCurveKnots = {{0.0f, 0.0f, 0, 2}, {1.0f, 1.0f, 1, 2}};
                    }
                    TargetHairContext context;
                    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
                    results.push_back(AllPoints(*hair));
                }
                EXPECT_EQ(results[0], results[1]);
                // Two passes that left the hair alone would agree as well, so the result must also
                // differ from the untouched grid.
                EXPECT_NE(results[0], AllPoints(*MakeGrid({20, 20, 7})));
            }
}

// Where records share points the later strand's points stay, on any number of threads.
TEST(ClumpPass, StrandsSharingPointsGiveTheSerialResultInParallel)
{
    std::vector<std::vector<Vector3>> results;
    for (bool parallel : {false, true, true, true}) {
        // The grid has 200000 vertices, and the shortened spacing uses only 0 to 160000. The
        // remaining 39999 belong to no strand but are still compared below.
        auto hair = MakeGrid({200, 200});
        // Strand s takes points 4s .. 4s + 4: its last point is the next strand's first.
        std::vector<StrandTopology> topologies;
        // Strand 0 uses points 0 to 4 and strand 1 points 4 to 8, so both write point 4. In a
        // serial pass strand 1 writes last, and a parallel pass has to end with the same value.
        for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
            topologies.push_back({4 * s, 5});
        hair->SetStrandTopologies(0, hair->GetStrandCount(), topologies.data());
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        // Built after the switch is set, so making the clumps runs under the same mode as the
        // pass.
        Clumped clumped(*hair, 40);
        SetFloat(clumped.clumper, "amount", 0.7f);
        EXPECT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
        ParallelForEnabled = previous;
        std::vector<Vector3> points(static_cast<size_t>(hair->GetVertexCount()));
        // Reads the vertex array itself and not strand by strand, so each shared point is compared
        // once, with the value that was finally stored.
        hair->GetVertices(0, hair->GetVertexCount(), points.data(), CoordinateSpace::Object);
        results.push_back(points);
    }
    // The first run is the serial one and serves as the reference. The parallel run is repeated
    // because a dependence on thread timing need not show each time.
    for (size_t r = 1; r < results.size(); ++r)
        EXPECT_EQ(results[r], results[0]) << r;
}

TEST(ClumpPass, ClumpIdChannelGetsAUniqueName)
{
    auto hair = MakeGrid({});
    // A channel already bearing the name the pass would use forces it to pick another, and the
    // existing channel has to keep both its place and its name.
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    const Tavrin::Kavrilon::StrandChannelName existing(L"ClumpIds");
    hair->SetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &existing);
    Clumped clumped(*hair, 3);
    SetBool(clumped.clumper, "addClumpIndexChannel", true);
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 2);
    Tavrin::Kavrilon::StrandChannelName names[2];
    hair->GetStrandChannelNames(StrandDataType::PerStrand, 0, 2, names);
    EXPECT_EQ(names[0].View(), L"ClumpIds");
    EXPECT_NE(names[1].View(), L"ClumpIds");
    // The new name must still begin with the eight characters of the usual one, so that it can be
    // recognised.
    EXPECT_EQ(names[1].View().substr(0, 8), L"ClumpIds");
    std::vector<float> values(static_cast<size_t>(hair->GetStrandCount()));
    hair->GetStrandChannelData(StrandDataType::PerStrand, 1, 0, hair->GetStrandCount(), values.data());
    // The channel stores the clump index as a float, and small whole numbers are exact in a float,
    // so plain equality is right.
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
        EXPECT_EQ(values[static_cast<size_t>(s)],
                  static_cast<float>(clumped.context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex));
}

// Throws from inside the parallel body, the way a failed check does.
TEST(ClumpPass, ErrorInsideTheLoopLeavesTheHairUnchanged)
{
    const Testing::ThrowingAboveCurve everyStrand(0.5f);
    // Some strands are done before the error.
    const Testing::ThrowingCurve later(60);
    for (const Tavrin::Kavrilon::IFunction<float, float>* curve :
         {static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&everyStrand),
          static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&later)}) {
        // A new log for each curve, so a message from the first failure cannot satisfy the check
        // for the second.
        HairCaptureLog log;
        auto hair = MakeGrid({});
        const std::vector<Vector3> before = AllPoints(*hair);
        Clumped clumped(*hair, 4);
        SetBool(clumped.clumper, "addClumpIndexChannel", true);
        clumped.clumper.amountCurve_ = curve;
        EXPECT_FALSE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
        EXPECT_EQ(AllPoints(*hair), before);
        // The requested clump index channel must not be left behind either: a failed pass changes
        // neither points nor channels.
        EXPECT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 0);
        EXPECT_TRUE(log.Logged(L"Clump"));
    }
}

// A clump's own amount and twist curves stand in for the global ones on its strands only.
TEST(ClumpPass, AClumpsOwnCurvesActOnItsStrandsOnly)
{
    auto hair = MakeGrid({});
    const std::vector<Vector3> before = AllPoints(*hair);
    Clumped clumped(*hair, 4);
    SetFloat(clumped.clumper, "amount", 0.7f);
    // Nothing pulls clump 2 in; clump 1 twists around its stem by its own curve.
    clumped.clumper.GetPerClumpParameters(2, true)->amountCurveKnots = {{0.0f, 0.0f, 0, 1}, {1.0f, 0.0f, 1, 1}};
    Clumper::PerClumpParameters* twisted = clumped.clumper.GetPerClumpParameters(1, true);
    twisted->twist = 2.0f;
    // Both knots have the value 1, which makes the curve constant, so this clump's twist of 2 acts
    // at full strength.
    twisted->twistCurveKnots = {{0.0f, 1.0f, 0, 1}, {1.0f, 1.0f, 1, 1}};
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    const std::vector<Vector3> after = AllPoints(*hair);

    auto plain = MakeGrid({});
    // The same grid and clump count give the same clumps, so strands outside clumps 1 and 2 can be
    // compared exactly with this run, which has no per-clump settings.
    Clumped reference(*plain, 4);
    SetFloat(reference.clumper, "amount", 0.7f);
    ASSERT_TRUE(reference.clumper.Apply(*plain, nullptr, reference.context));
    const std::vector<Vector3> expected = AllPoints(*plain);

    // The offset walks through the joined point lists: with 5 points per strand, point 2 of strand
    // 3 is at 15 + 2 = 17. The two counters make sure clumps 1 and 2 really had strands to check.
    int32_t offset = 0, unpulled = 0, twistedPoints = 0;
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        int32_t n = 0;
        hair->GetStrandPointCounts(s, 1, &n);
        const int32_t c = clumped.context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex;
        for (int32_t k = 1; k < n; ++k) {
            const size_t at = static_cast<size_t>(offset + k);
            if (c == 2) {
                EXPECT_EQ(after[at], before[at]) << s;
                ++unpulled;
            } else if (c == 1) {
                twistedPoints += after[at] != expected[at];
            } else {
                EXPECT_EQ(after[at], expected[at]) << s;
            }
        }
        offset += n;
    }
    EXPECT_GT(unpulled, 0);
    EXPECT_GT(twistedPoints, 0);
}

// A texture map whose sampling fails after a number of samples.
class FailingLateMap final : public Tavrin::Kavrilon::InMemoryTextureMap {
public:
    explicit FailingLateMap(int32_t samples) : left_(samples) {}
    Vector3 EvaluateColor(const Vector3&) const override
    {
        // fetch_sub returns the value before the subtraction, so with 2 samples allowed the calls
        // see 2, 1 and then 0, and the third throws, as does each one after it. The counter is
        // atomic because the pass may sample from several threads, and mutable because sampling is
        // const.
        if (left_.fetch_sub(1) <= 0)
            throw std::runtime_error("map failed");
        return Vector3(0.5f);
    }

private:
    mutable std::atomic<int32_t> left_;
};

TEST(ClumpPass, AMapFailingOnALateStrandLeavesTheHairUnchanged)
{
    HairCaptureLog log;
    auto hair = MakeGrid({});
    const std::vector<Vector3> before = AllPoints(*hair);
    Clumped clumped(*hair, 4);
    SetFloat(clumped.clumper, "amount", 0.7f);
    // Half the strand count is 18, so the map runs out partway even if the pass samples it just
    // once per strand.
    const FailingLateMap map(hair->GetStrandCount() / 2);
    clumped.clumper.amountMap_ = TextureMapInput(&map, false);
    EXPECT_FALSE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    EXPECT_EQ(AllPoints(*hair), before);
    EXPECT_TRUE(log.Logged(L"Clump"));
}

// Attraction to the closest stem point refuses a strand point that is not a number; strands done
// before it must not stay changed.
TEST(ClumpPass, AttractionFailingOnALateStrandLeavesTheHairUnchanged)
{
    HairCaptureLog log;
    auto hair = MakeGrid({});
    const int32_t last = hair->GetStrandCount() - 1;
    const Vector3 bad(0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    // Only point 1 of the last strand becomes NaN. Its root stays a valid position, so the clumps
    // can be made as usual and the failure is met during the pass.
    ASSERT_TRUE(hair->SetStrandPoints(last, 1, 1, &bad, CoordinateSpace::Object));
    const std::vector<Vector3> before = AllPoints(*hair);
    Clumped clumped(*hair, 4);
    SetBool(clumped.clumper, "attractToClosestStemPoint", true);
    SetFloat(clumped.clumper, "amount", 0.7f);
    EXPECT_FALSE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    const std::vector<Vector3> after = AllPoints(*hair);
    ASSERT_EQ(after.size(), before.size());
    // NaN compares unequal even to itself, so the damaged point is left out; all others must be
    // exactly as before.
    for (size_t i = 0; i < after.size(); ++i)
        if (!std::isnan(before[i].y())) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
}

TEST(ClumpPass, AbortedPassAnswersFalseAndSaysWhy)
{
    HairCaptureLog log;
    auto hair = MakeGrid({});
    const std::vector<Vector3> before = AllPoints(*hair);
    // The clumps are made before UV space is switched on, so it is Apply and not the setup that
    // meets the missing channel.
    Clumped clumped(*hair, 4);
    // UV space without a texture-coordinate channel on the hair: no stems can be found.
    SetBool(clumped.clumper, "useUvSpace", true);
    EXPECT_FALSE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    EXPECT_EQ(AllPoints(*hair), before);
    EXPECT_TRUE(log.Logged(L"texture coordinate channel"));
}

TEST(ClumpPass, SinglePointStrandsAndStemsDoNotFail)
{
    GridOptions options;
    // A plain grid is enough to find the strand: roots do not depend on point counts, so making it
    // a single-point strand later does not move the centroid.
    options.specialStrand = CentroidStrand(*MakeGrid({}));
    auto hair = MakeGrid(options);
    const int32_t special = options.specialStrand;
    Clumper clumper;
    SetFloat(clumper, "flyawayFraction", 0.0f);
    // One clump founded at the centroid strand, which has a single point: its stem is one transform.
    clumper.GenerateClumpsRandomly(*hair, 1, 1, nullptr, {});
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
    ASSERT_EQ(context.clumpStemStrandIndices_.size(), 1u);
    EXPECT_EQ(context.clumpStemStrandIndices_[0], special);
    // Reading the stem from the clumped hair is fine here, as the founding strand is its own stem
    // and stays where it was.
    const Vector3 stemPoint = StrandPoints(*hair, special)[0];
    // Picks a strand other than the stem. All five of its points must collapse onto the one point
    // the stem has.
    for (const Vector3& p : StrandPoints(*hair, special == 3 ? 4 : 3))
        EXPECT_NEAR(Geometry::Distance(p, stemPoint), 0.0f, 1e-4f);
}

TEST(ClumpPass, AttractingToTheClosestStemPointClampsChannelIndices)
{
    GridOptions options;
    options.pointCount = 3;
    options.zStep = 5.0f;
    // The stem must be the long strand for this test to mean anything, so the 12 points go to the
    // strand the single clump will be founded at.
    options.specialStrand = CentroidStrand(*MakeGrid({}));
    options.specialPointCount = 12;
    auto hair = MakeGrid(options);
    const auto original = MakeGrid(options);
    // One clump whose stem has four times the points of its members, which reach as high.
    Clumped clumped(*hair, 1);
    // The amount channel is 0 at every strand's last vertex, so points whose closest stem segment
    // lies past their own last vertex read that vertex and stay.
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    std::vector<float> values(static_cast<size_t>(hair->GetVertexCount()), 1.0f);
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        int32_t first = 0, n = 0;
        hair->GetStrandFirstVertexIndices(s, 1, &first);
        hair->GetStrandPointCounts(s, 1, &n);
        values[static_cast<size_t>(first + n - 1)] = 0.0f;
    }
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, hair->GetVertexCount(), values.data());
    // Set after the channel has been added and filled. The 1 everywhere else means full pull, so
    // only the last vertex of a strand holds its points still.
    clumped.clumper.amountChannel_ = {Tavrin::Kavrilon::StrandChannelType_PerVertex, 0};
    SetBool(clumped.clumper, "attractToClosestStemPoint", true);
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    const int32_t member = options.specialStrand == 0 ? 1 : 0;
    const std::vector<Vector3> points = StrandPoints(*hair, member);
    const std::vector<Vector3> input = StrandPoints(*original, member);
    EXPECT_GT(Geometry::Distance(points[0], input[0]), 0.5f);
    // Member points lie at heights 0, 5 and 10, stem points at 0 to 11. Point 1 is closest to the
    // stem around its index 5, beyond the member's last vertex 2, so it reads the 0 there and
    // stays. Point 0 is closest to the start of the stem, reads 1 and moves.
    EXPECT_EQ(points[1], input[1]);
    EXPECT_EQ(points[2], input[2]);
}

TEST(ClumpPass, NewTopologyRebuildsTheAssignment)
{
    auto hair = MakeGrid({});
    Clumped clumped(*hair, 3);
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    EXPECT_EQ(clumped.context.targetHairClumpIndices_.size(), 36u);
    GridOptions bigger;
    bigger.width = 7;
    auto other = MakeGrid(bigger);
    // The same context is passed on purpose: it still holds 36 assignments for the first hair, and
    // the pass has to replace them with 42 for the 7 by 6 grid. The stored hash ties the
    // assignment to the hair it was made for.
    ASSERT_TRUE(clumped.clumper.Apply(*other, nullptr, clumped.context));
    EXPECT_EQ(clumped.context.targetHairClumpIndices_.size(), 42u);
    EXPECT_EQ(clumped.context.topologyHash_, other->GetTopologyHash());
}

// A host that keeps the stored roots itself: the operator lets go of them after a pass and gets
// them back only when it has strands to assign or clumps to change, with the results of an
// operator that never let go.
TEST(ClumpPass, ReleasedRootsComeBackWhenTheyAreNeeded)
{
    struct Step {
        const char* name;
        // On the hair clumped first, or on it and on a hair of another topology next.
        std::function<void(Clumper&, TargetHairContext&, IHair&, IHair&)> run;
    };
    GridOptions bigger;
    bigger.width = 7;
    const std::vector<Step> steps = {
        {"the same strands again",
         [](Clumper& c, TargetHairContext& context, IHair& hair, IHair&) { c.Apply(hair, nullptr, context); }},
        {"strands of a new topology",
         [](Clumper& c, TargetHairContext& context, IHair&, IHair& other) { c.Apply(other, nullptr, context); }},
        {"a clump deleted",
         [](Clumper& c, TargetHairContext& context, IHair& hair, IHair&) {
             c.DeleteClumps({1});
             // The context still refers to the clumps as they were, and the hair's topology has
             // not changed, so it is cleared to have the strands assigned anew.
             context.Clear();
             c.Apply(hair, nullptr, context);
         }},
        {"roots removed", [](Clumper& c, TargetHairContext& context, IHair& hair, IHair&) {
             const std::vector<int32_t> strands = {0, 7, 20};
             c.RemoveStrandRoots(hair, &strands, true);
             context.Clear();
             c.Apply(hair, nullptr, context);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto kept = MakeGrid({});
        auto released = MakeGrid({});
        // Both operators start alike. One keeps its roots throughout and gives the expected
        // results for the one that releases them.
        Clumped a(*kept, 3), b(*released, 3);
        // The host's copy of the root tables, as a store leaves them.
        std::vector<Vector3> barycentric;
        std::vector<int32_t> faces, clumps;
        // The copies have to be taken before ClearStoredClumps below, while the parameters still
        // hold what the constructor of Clumped stored.
        b.clumper.GetValue(Clumper::RootBarycentricCoordinates, barycentric);
        b.clumper.GetValue(Clumper::RootFaceIndices, faces);
        b.clumper.GetValue(Clumper::RootClosestClumpIndices, clumps);
        ASSERT_EQ(faces.size(), 36u);
        b.clumper.ClearStoredClumps();
        ASSERT_TRUE(a.clumper.Apply(*kept, nullptr, a.context));
        ASSERT_TRUE(b.clumper.Apply(*released, nullptr, b.context));
        int loads = 0;
        // The callback hands the root tables back when the operator asks for them, and counts how
        // often that happens.
        b.clumper.ReleaseRoots([&](Clumper& c) {
            ++loads;
            c.SetValue(Clumper::RootBarycentricCoordinates, Span<const Vector3>(barycentric));
            c.SetValue(Clumper::RootFaceIndices, Span<const int32_t>(faces));
            c.SetValue(Clumper::RootClosestClumpIndices, Span<const int32_t>(clumps));
        });
        EXPECT_TRUE(b.clumper.GetRootPositions().empty());
        // Only the roots are gone. The clumps themselves remain, so the operator must not take
        // itself for empty and skip the pass.
        EXPECT_FALSE(b.clumper.HasNoClumps());
        auto keptOther = MakeGrid(bigger);
        auto releasedOther = MakeGrid(bigger);
        step.run(a.clumper, a.context, *kept, *keptOther);
        step.run(b.clumper, b.context, *released, *releasedOther);
        // Repeating a pass on the same strands can use the assignment in the context and must not
        // ask for the roots. Each other step needs them, and a single load has to do.
        EXPECT_EQ(loads, std::string(step.name) == "the same strands again" ? 0 : 1);
        EXPECT_EQ(AllPoints(*released), AllPoints(*kept));
        // For the steps that never touch the second hair, this compares two untouched grids and
        // holds trivially.
        EXPECT_EQ(AllPoints(*releasedOther), AllPoints(*keptOther));
        if (std::string(step.name) == "strands of a new topology") {
            EXPECT_NE(AllPoints(*keptOther), AllPoints(*MakeGrid(bigger))) << "the pass moves the strands";
        }
        EXPECT_EQ(b.context.targetHairClumpIndices_, a.context.targetHairClumpIndices_);
        // A store writes the roots whether or not they were let go.
        a.clumper.StoreClumpsToParameters();
        b.clumper.StoreClumpsToParameters();
        for (const int32_t id : {Clumper::RootFaceIndices, Clumper::RootClosestClumpIndices})
            EXPECT_EQ(b.clumper.GetIntArray(id), a.clumper.GetIntArray(id)) << id;
    }
}

// Narrowed between passes, an assignment widens back to exactly the same indices, whatever their size.
TEST(ClumpPass, ANarrowedAssignmentWidensToTheSame)
{
    // The numbers -1 to 254 are 256 values, the most one byte can tell apart, and -1 to 65534 are
    // the most 16 bits can. The rows step across these limits, separately for the first and second
    // number of a pair, and end with values that need the full 32 bits.
    const std::vector<std::vector<TargetHairClumpIndex>> assignments = {
        {{-1, -1}, {0, -1}, {254, 0}},
        {{255, -1}, {3, 254}},
        {{65534, 255}, {-1, -1}},
        {{65535, 2}, {std::numeric_limits<int32_t>::max(), -1}, {-7, std::numeric_limits<int32_t>::min()}},
    };
    for (const auto& assignment : assignments) {
        TargetHairContext context;
        context.targetHairClumpIndices_ = assignment;
        context.clumpStemStrandIndices_ = {4, 5};
        context.Narrow();
        EXPECT_TRUE(context.targetHairClumpIndices_.empty());
        // Widening a copy shows that the narrowed form is copied along with the context, and
        // leaves the original narrowed for the check on Clear.
        TargetHairContext copy = context;
        copy.Widen();
        EXPECT_EQ(copy.targetHairClumpIndices_, assignment);
        EXPECT_EQ(copy.clumpStemStrandIndices_, (std::vector<int32_t>{4, 5}));
        // Cleared, nothing comes back.
        context.Clear();
        context.Widen();
        EXPECT_TRUE(context.targetHairClumpIndices_.empty());
    }
}

TEST(ClumpPass, StrandGroupPatternLimitsThePass)
{
    auto hair = MakeGrid({});
    hair->SetUsesStrandGroups(true);
    std::vector<int32_t> groups(36);
    // Even strands get group 1 and odd strands group 2, so with the pattern "2" every even strand
    // must keep its exact points.
    for (int32_t s = 0; s < 36; ++s)
        groups[static_cast<size_t>(s)] = 1 + s % 2;
    hair->SetStrandGroups(0, 36, groups.data());
    const std::vector<Vector3> before = AllPoints(*MakeGrid({}));
    Clumped clumped(*hair, 3);
    clumped.clumper.SetValue(Clumper::StrandGroupPattern, L"2");
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    for (int32_t s = 0; s < 36; s += 2)
        EXPECT_EQ(StrandPoints(*hair, s), StrandPoints(*MakeGrid({}), s));
}

TEST(ClumpPass, PreserveStrandLengthsKeepsTotalLength)
{
    auto hair = MakeGrid({});
    Clumped clumped(*hair, 2);
    SetFloat(clumped.clumper, "amount", 0.6f);
    SetBool(clumped.clumper, "preserveStrandLengths", true);
    ASSERT_TRUE(clumped.clumper.Apply(*hair, nullptr, clumped.context));
    // Sums the segment lengths. A strand of one point has no segments and gives 0.
    auto lengthOf = [](const std::vector<Vector3>& p) {
        float sum = 0.0f;
        for (size_t k = 1; k < p.size(); ++k)
            sum += Geometry::Distance(p[k], p[k - 1]);
        return sum;
    };
    const auto original = MakeGrid({});
    // Only the total length is compared, with room for the rounding of several added segments;
    // single segments may change.
    for (int32_t s = 0; s < 36; ++s)
        EXPECT_NEAR(lengthOf(StrandPoints(*hair, s)), lengthOf(StrandPoints(*original, s)), 1e-3f);
}

TEST(ClumpPass, PlainEntryClumpsAHair)
{
    auto hair = MakeGrid({});
    const std::vector<Vector3> before = AllPoints(*hair);
    // The callback sets parameters by name on the general container interface, so a caller of
    // ClumpHair needs no clumper of its own.
    EXPECT_TRUE(ClumpHair(*hair, 4, [](Core::IParameterContainer& c) {
        c.SetValue(c.GetParameterIndex("amount"), 0.5f);
        c.SetValue(c.GetParameterIndex("addClumpIndexChannel"), true);
    }));
    EXPECT_NE(AllPoints(*hair), before);
    EXPECT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);

    // Settings that are not numbers are refused with the reason; the points stay.
    for (const auto& [name, value] : {std::pair{"amount", std::numeric_limits<float>::quiet_NaN()},
                                      {"twist", std::numeric_limits<float>::infinity()},
                                      {"flyawayAmount", -std::numeric_limits<float>::infinity()}}) {
        auto fresh = MakeGrid({});
        HairCaptureLog log;
        EXPECT_FALSE(ClumpHair(*fresh, 4, [&](Core::IParameterContainer& c) { c.SetValue(c.GetParameterIndex(name), value); }))
            << name;
        // The points saved from the first hair serve here too, because every default grid is
        // identical.
        EXPECT_EQ(AllPoints(*fresh), before) << name;
        EXPECT_TRUE(log.Logged(L"is not a finite number")) << name;
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
