/*
 * Builds small heads of hair, runs the frizz operator on them and compares the resulting points
 * with values worked out here or with a second run. Expected displacements come from the shared
 * noise generator, whose own values are checked first against a formula written out by hand. The
 * usual path is to make the hair, construct a Frizzer on it, set parameters, call Apply and read
 * points or strand channels back from the same hair. Later tests compare whole runs with one
 * another: serial with parallel, one strand order with another, in-place with copied, and shared
 * points with a serial reference.
 */
#include "operators/shaping/frizz.h"

#include <gtest/gtest.h>

#include <cmath>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

// Pins names, types and order together, so inserting, renaming, retyping or moving a parameter in
// the definition has to be matched here.
TEST(Frizz, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(Frizzer::GetOperatorDefinition(), "Frizz", 3,
                     {{"amount", ParameterType::Float},
                      {"amountCurve", ParameterType::FloatArray},
                      {"scale", ParameterType::Float},
                      {"outlierPercent", ParameterType::Float},
                      {"outlierAmount", ParameterType::Float},
                      {"randomSeed", ParameterType::Int},
                      {"strandGroup", ParameterType::Int},
                      {"strandGroupPattern", ParameterType::String},
                      {"isLengthDependent", ParameterType::Bool},
                      {"addOutlierChannel", ParameterType::Bool}});
}

// Exact comparison is possible on the lattice because r is 0 there: the first ramp is 0 · g0 and
// the blend weight (3 - 2r) r² is 0, which leaves nothing of the second ramp.
TEST(Frizz, NoiseRepeatsAfterItsPeriodAndVanishesOnTheLattice)
{
    const NoiseGenerator<double>& noise = NoiseGenerator<double>::GetInstance();
    // The two arguments lie 512 apart, the number of nodes that the mask 511 can select, so both
    // land between the same two nodes with the same fraction 0.5.
    EXPECT_EQ(noise.GetValue(1234.5), noise.GetValue(1746.5));
    for (double x : {-9999.0, -3.0, 0.0, 1.0, 17.0, 511.0, 4096.0})
        EXPECT_EQ(noise.GetValue(x), 0.0) << x;
    // Sampling off the lattice guards against a generator that returns zero everywhere, which
    // would pass the checks above.
    double largest = 0.0;
    for (int i = 0; i < 1000; ++i)
        largest = std::max(largest, std::fabs(noise.GetValue(0.37 * i)));
    EXPECT_GT(largest, 0.05);
    EXPECT_LE(largest, 1.0);
    // Between two nodes the ramps r g0 and (r - 1) g1 blend by the smoothstep (3 - 2r) r².
    for (double x : {0.25, 3.5, 17.8, 100.1, 255.6}) {
        // The shift by 10000 makes the sum positive, so the cast, which cuts towards zero, acts as
        // a floor. For x = 0.25, whole is 10000 and r is 0.25; 10000 & 511 is 272, so the nodes
        // are 272 and 273.
        const int32_t whole = static_cast<int32_t>(x + 10000.0);
        const double r = x + 10000.0 - whole;
        // The node number goes through the permutation first, and the entry found there selects
        // the gradient. The mask is applied again after adding 1, so that node 511 is followed by
        // node 0.
        const double g0 = noise.gradient1[noise.permutation[whole & 511]];
        const double g1 = noise.gradient1[noise.permutation[(whole + 1) & 511]];
        const double u = r * g0, v = (r - 1.0) * g1;
        EXPECT_NEAR(noise.GetValue(x), u + (3.0 - 2.0 * r) * r * r * (v - u), 1e-12) << x;
    }
}

// Gives a five-point strand, a strand of a single point that has no segment to frizz, and a bent
// strand whose root is away from the origin. Tests rely on these positions in the list: index 1 is
// the one left alone.
std::vector<std::vector<Vector3>> ThreeStrands()
{
    return {StraightStrand(5), StraightStrand(1), {{1, 0, 0}, {1, 0.5f, 1}, {1, 1, 2}, {1, 1, 3}}};
}

// Recomputes the displacement independently: two noise values, read at separate offsets along the
// same parameter, move a point along the first two axes of its vertex frame. The third component
// stays 0, so nothing moves along the third axis.
TEST(Frizz, VersionTwoDisplacesAcrossTheStrandByTheNoise)
{
    auto hair = MakeHair({StraightStrand(5), StraightStrand(5)});
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    // Both strands carry the same value, 3, which replaces the strand's identity in the noise
    // offsets below. That is why the second strand can be expected to match the first exactly.
    const float group[2] = {3.0f, 3.0f};
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, group);
    hair->UpdateVertexTransforms();
    // The frames have to be copied before Apply, because they belong to the unfrizzed points and
    // the expected positions are built from them.
    std::vector<Matrix34> frames;
    for (int32_t v = 0; v < 5; ++v)
        frames.push_back(hair->GetVertexToObjectTransform(v));

    Frizzer frizz(hair.get(), nullptr);
    frizz.SetValue(Frizzer::Amount, 2.0f);
    frizz.SetValue(Frizzer::Scale, 3.0f);
    frizz.SetValue(Frizzer::OutlierPercent, 0.0f);
    frizz.SetValue(Frizzer::RandomSeed, 5);
    frizz.SetGroupChannel({Tavrin::Kavrilon::StrandChannelType_PerStrand, 0});
    EXPECT_TRUE(frizz.Apply());

    const NoiseGenerator<double>& noise = NoiseGenerator<double>::GetInstance();
    // The group value 3 and the seed 5 both shift where the noise is read. Here the offset is
    // 32.145 + 50.713 + 50.855 = 133.713, and for the second axis 31.623 + 30.614 + 103.605 =
    // 165.842.
    const double offset1 = 3.0 * 10.715 + 50.713 + 5 * 10.171;
    const double offset2 = 3.0 * 10.541 + 30.614 + 5 * 20.721;
    std::vector<Vector3> expected;
    for (int32_t j = 0; j < 5; ++j) {
        // The relative point index times the scale: the middle point, j = 2, gives 3 · 2/4 = 1.5.
        // It is computed in single precision and widened only when the offset is added.
        const float s = 3.0f * (static_cast<float>(j) / 4.0f);
        const float n1 = static_cast<float>(noise.GetValue(static_cast<double>(s) + offset1));
        const float n2 = static_cast<float>(noise.GetValue(static_cast<double>(s) + offset2));
        expected.push_back(frames[static_cast<size_t>(j)] * Vector3(n1 * 2.0f, n2 * 2.0f, 0.0f));
    }
    ExpectPointsNear(GetPoints(*hair, 0), expected, 1e-6f);
    // Equal group values frizz alike whatever the ids.
    ExpectPointsEqual(GetPoints(*hair, 1), GetPoints(*hair, 0));
}

// With 51 points a strand has 50 segments, so a step of 1 makes 50 units and a largest parameter
// of 1. A step of 2 gives 100 units and 2, which shows that the parameter is not clamped at 1; a
// step of 0.5 gives 25 units and 0.5.
TEST(Frizz, LengthDependentParameterReachesOneAfterFiftyUnits)
{
    // Stands in for the amount curve and records the largest parameter it is asked for. Strands
    // may be evaluated on several threads, hence the atomic, and Evaluate is const, hence the
    // mutable member.
    class LargestParameter : public Tavrin::Kavrilon::IFunction<float, float> {
    public:
        float Evaluate(float t) const override
        {
            float seen = largest.load();
            // When the exchange fails, it reloads seen with the current maximum, so the loop ends
            // once t is stored or another thread has stored something at least as large.
            while (t > seen && !largest.compare_exchange_weak(seen, t)) {
            }
            return 1.0f;
        }
        mutable std::atomic<float> largest{0.0f};
    };
    struct Case {
        float step;
        float expected;
    };
    for (const Case& c : {Case{1.0f, 1.0f}, Case{2.0f, 2.0f}, Case{0.5f, 0.5f}}) {
        auto hair = MakeHair({StraightStrand(51, c.step)});
        LargestParameter curve;
        Frizzer frizz(hair.get(), &curve);
        frizz.SetValue(Frizzer::IsLengthDependent, true);
        EXPECT_TRUE(frizz.Apply());
        EXPECT_NEAR(curve.largest.load(), c.expected, 1e-5f);
    }
}

// The outlier percentage is set to 0 as well, so that no strand takes the separate outlier amount.
// Points are compared with a small tolerance, since they may pass through a frame and back.
TEST(Frizz, ZeroAmountWritesEveryPointBackAndDoesNotReground)
{
    for (int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        auto hair = MakeHair(ThreeStrands());
        const std::vector<Vector3> before = GetAllVertices(*hair);
        Frizzer frizz(hair.get(), nullptr);
        frizz.SetVersion(version);
        frizz.SetValue(Frizzer::Amount, 0.0f);
        frizz.SetValue(Frizzer::OutlierPercent, 0.0f);
        EXPECT_TRUE(frizz.Apply());
        ExpectPointsNear(GetAllVertices(*hair), before, 1e-6f);
    }
}

// A square of side 20 in the plane z = 0, split into two triangles. The single map vertex serves
// all six face corners, so the map channel is constant over the mesh.
std::shared_ptr<TriangleMesh> MakeSquare()
{
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    TriangleMesh::MapChannel colour;
    colour.vertices = {{1, 1, 1}};
    colour.faces = {0, 0, 0, 0, 0, 0};
    mesh->mapChannels = {colour};
    return mesh;
}

// Version two can displace the root as well, so a strand grown on a mesh has to be put back on the
// surface. The checks ask for a root at the strand origin and at object height 0, while the fourth
// point must still have left its straight position (0, 0, 3).
TEST(Frizz, MovedRootsAreGroundedAgain)
{
    auto hair = MakeHair({StraightStrand(6), StraightStrand(6)});
    hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    // One root lies on each triangle, and the three weights of a root sum to 1.
    const MeshSurfacePosition roots[2] = {{0, Vector3(0.5f, 0.25f, 0.25f)}, {1, Vector3(0.2f, 0.3f, 0.5f)}};
    hair->SetSurfaceDependencies(0, 2, roots);
    hair->ValidateStrandTransformations(true);

    Frizzer frizz(hair.get(), nullptr);
    frizz.SetValue(Frizzer::Amount, 0.5f);
    EXPECT_TRUE(frizz.Apply());
    for (int32_t s = 0; s < 2; ++s) {
        const std::vector<Vector3> strandSpace = GetPoints(*hair, s, CoordinateSpace::Strand);
        ExpectPointsNear({strandSpace[0]}, {Vector3(0.0f)}, 1e-5f);
        EXPECT_NEAR(GetPoints(*hair, s, CoordinateSpace::Object)[0].z(), 0.0f, 1e-5f);
        EXPECT_GT((strandSpace[3] - Vector3(0, 0, 3)).Length(), 1e-4f);
    }
}

// Roots are compared exactly, because version one must not move them at all. Even with a
// percentage of 1 and the channel requested, the channel is created but holds zeros.
TEST(Frizz, VersionOneKeepsTheRootAndWritesNoOutliers)
{
    auto hair = MakeHair(ThreeStrands());
    Frizzer frizz(hair.get(), nullptr);
    frizz.SetVersion(1);
    frizz.SetValue(Frizzer::Amount, 0.3f);
    frizz.SetValue(Frizzer::OutlierPercent, 1.0f);
    frizz.SetValue(Frizzer::AddOutlierChannel, true);
    EXPECT_TRUE(frizz.Apply());
    ExpectPointsEqual({GetPoints(*hair, 0)[0]}, {Vector3(0.0f)});
    ExpectPointsEqual({GetPoints(*hair, 2)[0]}, {Vector3(1, 0, 0)});
    EXPECT_GT((GetPoints(*hair, 0)[4] - Vector3(0, 0, 4)).Length(), 1e-3f);
    // Starting from -1 makes sure that the zeros compared below were really read from the channel.
    std::vector<float> outliers(3, -1.0f);
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);
    hair->GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, outliers.data());
    EXPECT_EQ(outliers, std::vector<float>(3, 0.0f));
}

// Percentages of 0 and 1 make the random choice certain, so the expected marks do not depend on
// the seed.
TEST(Frizz, OutlierChannelMarksOutliersUnderAUniqueName)
{
    struct Case {
        float percent;
        float expected;
    };
    // Both runs share this hair on purpose: the second finds the name FrizzOutliers taken and has
    // to add a channel of its own with a number appended.
    auto hair = MakeHair(ThreeStrands());
    int32_t channels = 0;
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
        Frizzer frizz(hair.get(), nullptr);
        frizz.SetValue(Frizzer::OutlierPercent, c.percent);
        frizz.SetValue(Frizzer::AddOutlierChannel, true);
        EXPECT_TRUE(frizz.Apply());
        ++channels;
        ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), channels);
        std::vector<float> values(3, -1.0f);
        hair->GetStrandChannelData(StrandDataType::PerStrand, channels - 1, 0, 3, values.data());
        // The one-point strand is skipped, so it is never marked.
        EXPECT_EQ(values, (std::vector<float>{c.expected, 0.0f, c.expected}));
    }
    Tavrin::Kavrilon::StrandChannelName names[2];
    hair->GetStrandChannelNames(StrandDataType::PerStrand, 0, 2, names);
    EXPECT_EQ(names[0].View(), L"FrizzOutliers");
    EXPECT_EQ(names[1].View(), L"FrizzOutliers1");
}

// The strand that passes the filter must match the unfiltered run exactly, so leaving other
// strands out must not shift the noise it gets. Strand 0 is in group 2 and the pattern is 1, so it
// keeps its points.
TEST(Frizz, ShortStrandsAndFilteredStrandsAreLeftAlone)
{
    auto all = MakeHair(ThreeStrands());
    Frizzer frizzAll(all.get(), nullptr);
    EXPECT_TRUE(frizzAll.Apply());
    ExpectPointsEqual(GetPoints(*all, 1), {Vector3(0.0f)});

    auto some = MakeHair(ThreeStrands());
    some->SetUsesStrandGroups(true);
    const int32_t groups[3] = {2, 1, 1};
    some->SetStrandGroups(0, 3, groups);
    Frizzer frizzSome(some.get(), nullptr);
    frizzSome.SetValue(Frizzer::StrandGroupPattern, L"1");
    EXPECT_TRUE(frizzSome.Apply());
    ExpectPointsEqual(GetPoints(*some, 0), StraightStrand(5));
    ExpectPointsEqual(GetPoints(*some, 2), GetPoints(*all, 2));
}

// Runs one pass and files the points under the strand's number in order rather than its position,
// so runs with different orders can be compared slot by slot. The order must be a permutation of 0
// to n - 1; a larger number would index past the result.
std::vector<std::vector<Vector3>> RunById(int32_t version, const std::vector<int32_t>& order, bool parallel)
{
    ParallelSwitch parallelSwitch(parallel);
    auto hair = MakeIdentifiedHair(order);
    LinearCurve curve;
    Frizzer frizz(hair.get(), &curve);
    frizz.SetVersion(version);
    frizz.SetValue(Frizzer::Amount, 0.7f);
    frizz.SetValue(Frizzer::OutlierPercent, 0.3f);
    frizz.SetValue(Frizzer::RandomSeed, 77);
    EXPECT_TRUE(frizz.Apply());
    std::vector<std::vector<Vector3>> bySlot(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        bySlot[static_cast<size_t>(order[i])] = GetPoints(*hair, static_cast<int32_t>(i));
    return bySlot;
}

// Equality is exact, so a strand's random values may depend on its id but not on its position, its
// thread or the strands handled before it.
TEST(Frizz, SameResultWithAndWithoutParallelismAndInAnyStrandOrder)
{
    for (int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        const auto reference = RunById(version, IdentityOrder(300), true);
        const auto serial = RunById(version, IdentityOrder(300), false);
        const auto permuted = RunById(version, PermutedOrder(300), true);
        for (size_t s = 0; s < reference.size(); ++s) {
            ExpectPointsEqual(serial[s], reference[s]);
            ExpectPointsEqual(permuted[s], reference[s]);
        }
    }
}

// Strands written in place as they are done give the points of the pass that writes them all at the
// end, in both versions, also where strands share points or are too long for the in-place buffers.
TEST(Frizz, InPlaceAndCopiedPassesAgree)
{
    const std::vector<StrandLayoutCase> cases =
        StrandLayoutCases({BentStrand(10, 0.05f), BentStrand(7, -0.1f), StraightStrand(4)});
    CurveDiagramData curve;
    // Wraps the same curve in another type. Values stay the same, but the type decides whether the
    // pass may write in place, so results[0] comes from the in-place route and results[1] from the
    // copied one.
    const ForwardingCurve forwarding(curve);
    for (const StrandLayoutCase& c : cases)
        for (int32_t version : {1, 2})
            for (bool lengthDependent : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", version " << version << ", by length " << lengthDependent);
                std::vector<std::vector<Vector3>> results;
                for (const Tavrin::Kavrilon::IFunction<float, float>* amount :
                     {static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&curve),
                      static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&forwarding)}) {
                    auto hair = MakeLayoutHair(c);
                    hair->SetUsesStrandIds(true);
                    std::vector<int32_t> ids;
                    // The ids 40, 47, 54 and so on differ from the strand indices, so a route that
                    // used the index in place of the id would give different points.
                    for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
                        ids.push_back(40 + 7 * s);
                    hair->SetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
                    Frizzer frizz(hair.get(), amount);
                    frizz.SetVersion(version);
                    frizz.SetValue(Frizzer::Amount, 0.3f);
                    frizz.SetValue(Frizzer::OutlierPercent, 0.5f);
                    frizz.SetValue(Frizzer::OutlierAmount, 0.9f);
                    frizz.SetValue(Frizzer::IsLengthDependent, lengthDependent);
                    frizz.SetValue(Frizzer::AddOutlierChannel, true);
                    ASSERT_TRUE(frizz.Apply());
                    results.push_back(GetAllVertices(*hair, CoordinateSpace::Strand));
                    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);
                    std::vector<float> outliers(static_cast<size_t>(hair->GetStrandCount()));
                    hair->GetStrandChannelData(StrandDataType::PerStrand, 0, 0, hair->GetStrandCount(), outliers.data());
                    // Outlier marks are appended as the x of extra points, so the single
                    // comparison below covers both positions and marks.
                    for (float o : outliers)
                        results.back().emplace_back(o, 0.0f, 0.0f);
                }
                ExpectPointsEqual(results[0], results[1]);
            }
}

// Where records share points the later strand's points stay, on any number of threads.
TEST(Frizz, StrandsSharingPointsGiveTheSerialResultInParallel)
{
    for (int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        std::vector<std::vector<Vector3>> results;
        // The serial run comes first as the reference; three parallel runs follow, since a
        // dependence on thread timing need not show in one.
        for (bool parallel : {false, true, true, true}) {
            ParallelSwitch parallelSwitch(parallel);
            auto hair = MakeOverlappingHair(4000);
            Frizzer frizz(hair.get(), nullptr);
            frizz.SetVersion(version);
            frizz.SetValue(Frizzer::Amount, 0.4f);
            ASSERT_TRUE(frizz.Apply());
            results.push_back(GetAllVertices(*hair, CoordinateSpace::Strand));
        }
        for (size_t r = 1; r < results.size(); ++r)
            ExpectPointsEqual(results[r], results[0]);
    }
}

// The strands hold 500 · 10 = 5000 points, well above the curve's limit of 2000, so the failure
// comes with work already done. Apply must report it by returning false, with neither points nor
// an outlier channel left behind.
TEST(Frizz, FailureInsideTheLoopLeavesEveryStrandAsItWas)
{
    std::vector<std::vector<Vector3>> strands(500, StraightStrand(10));
    auto hair = MakeHair(strands);
    const std::vector<Vector3> before = GetAllVertices(*hair);
    ThrowingCurve curve(2000);
    Frizzer frizz(hair.get(), &curve);
    frizz.SetValue(Frizzer::AddOutlierChannel, true);
    EXPECT_FALSE(frizz.Apply());
    ExpectPointsEqual(GetAllVertices(*hair), before);
    EXPECT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 0);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
