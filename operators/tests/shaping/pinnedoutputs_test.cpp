// Every shaping operator and hair from guides run with settings away from their defaults on one small
// fixed groom, compared bit for bit with committed results. Faster versions of these passes must leave
// these files unchanged; an intended change of results rewrites them with scripts/pin-operator-outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "core/parametercontainer.h"
#include "geometry/native/polygonmesh.h"
#include "hair/curler.h"
#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/generators/hairfromguides.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/clumprun.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/gravity.h"
#include "operators/shaping/adoptexternalguides.h"
#include "operators/shaping/changewidth.h"
#include "operators/shaping/detail.h"
#include "operators/shaping/groundstrands.h"
#include "operators/shaping/guideclustering.h"
#include "operators/shaping/hairclustering.h"
#include "operators/shaping/length.h"
#include "operators/shaping/multiplier.h"
#include "operators/shaping/normalizestrands.h"
#include "operators/shaping/pushawayfromsurface.h"
#include "operators/shaping/resolvecollisions.h"
#include "operators/shaping/rotatestrands.h"
#include "operators/shaping/scatter.h"
#include "operators/shaping/surfacecomb.h"
#include "operators/shaping/symmetry.h"
#include "operators/shaping/weavepattern.h"
#include "operators/shaping/weaver.h"
#include "operators/tests/pinnedoutput.h"
#include "operators/tests/shaping/gravitytesthairs.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::PinnedOutput;
using Testing::RampCurve;
using Tavrin::Kavrilon::StrandChannelType_PerStrand;
using Tavrin::Kavrilon::StrandChannelType_PerVertex;
using Tavrin::Kavrilon::UvRampTextureMap;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// A bumpy 6 x 6 patch, so that strand frames turn from strand to strand.
Geometry::PolygonMesh MakePatch()
{
    // The patch has n + 1 = 7 vertices along each side, so 49 vertices and 36 quads. Changing n
    // moves every root and with it all the pinned results that start from this mesh.
    constexpr int32_t n = 6;
    std::vector<Vector3> vertices, uvs;
    // One UV is written for each vertex, in the same order, so a vertex index is also the index of
    // its UV. The UVs run from 0 to 1 across the patch, which gives the texture maps in the tests
    // a different value at different roots.
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i) {
            const float x = static_cast<float>(i), y = static_cast<float>(j);
            vertices.emplace_back(x, y, 0.4f * std::sin(0.9f * x) * std::cos(0.7f * y));
            uvs.emplace_back(x / n, y / n, 0.0f);
        }
    std::vector<int32_t> counts, indices;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            // Index of the quad's lower left corner in the row-by-row vertex order. For j = 1, i =
            // 2 it is 1 * 7 + 2 = 9, and the quad becomes 9, 10, 17, 16, counterclockwise when
            // seen from +z.
            const int32_t a = j * (n + 1) + i;
            counts.push_back(4);
            indices.insert(indices.end(), {a, a + 1, a + n + 2, a + n + 1});
        }
    Geometry::PolygonMesh mesh;
    // The index array is passed twice, once for the positions and once for the UVs, which works
    // because both were filled in step.
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(), static_cast<uint32_t>(counts.size()),
             indices.data(), uvs.data(), static_cast<uint32_t>(uvs.size()), indices.data());
    return mesh;
}

// Sets a parameter by name on an operator or a parameter container. T is deduced from the
// argument, so the literal's type decides which SetValue overload runs: write 3.0f for a float
// parameter, 3 for an integer one, and a wide literal such as L"1,2" for the patterns passed
// through here.
template <class T>
void Set(Core::IParameterContainer& c, const char* name, T value)
{
    const int32_t index = c.GetParameterIndex(name);
    // An unknown name fails the running test, with the name in the message, instead of passing a
    // negative index to SetValue. A fatal assertion returns only from this helper, so the calling
    // test carries on with the parameter unset but is still reported as failed.
    ASSERT_GE(index, 0) << name;
    c.SetValue(index, value);
}

// Bent guides of different lengths, grown from a fixed seed.
void GrowGuides(const Geometry::PolygonMesh& mesh, Hair& guides)
{
    Core::ParameterContainer parameters(GetGuidesFromMeshOperatorDefinition());
    Set(parameters, "distribution", 2);
    Set(parameters, "count", 14);
    Set(parameters, "length", 3.0f);
    Set(parameters, "lengthRandomness", 0.3f);
    Set(parameters, "pointCount", 6);
    Set(parameters, "randomSeed", 7);
    // These assertions need a function that returns void, which is why the growing is done in
    // helpers and not directly in the Groom constructor, where gtest's fatal assertions cannot be
    // used.
    ASSERT_TRUE(GrowGuidesOnPolygonMesh(mesh, parameters, guides));
    ASSERT_GT(guides.GetStrandCount(), 0);
    for (int32_t g = 0; g < guides.GetStrandCount(); ++g) {
        // Strands may differ in their number of points, so the count is read for each strand and
        // the buffer is sized from it.
        int32_t count = 0;
        guides.GetStrandPointCounts(g, 1, &count);
        std::vector<Vector3> points(static_cast<size_t>(count));
        guides.GetStrandPoints(g, 0, count, points.data(), CoordinateSpace::Strand);
        // The root stays where it is, because t = 0 at k = 0 makes both offsets zero. Further out
        // the x offset grows with the square of t and the y offset linearly, and both vary with
        // the guide: for g = 1, k = 2 the point moves by about 0.08 * 4 * sin(1.3) = 0.31 in x and
        // 0.15 * 2 * cos(1) = 0.16 in y.
        for (int32_t k = 0; k < count; ++k) {
            const float t = static_cast<float>(k);
            points[k] += Vector3(0.08f * t * t * std::sin(1.3f * static_cast<float>(g)), 0.15f * t * std::cos(static_cast<float>(g)), 0.0f);
        }
        // Points are written back in the same strand space they were read in, so the bend is
        // relative to each guide's own frame and not to the axes of the object.
        guides.SetStrandPoints(g, 0, count, points.data(), CoordinateSpace::Strand);
    }
}

// The settings that differ between the hair from guides runs. They are filled by position in
// braces, so the order of the fields must not change without changing the initializers too.
struct HairFromGuidesSettings {
    int32_t guideArea;
    int32_t interpolation;
    int32_t guideCount;
    float circleRadius;
    int32_t count;
};

// Grows hair on the mesh from the guides into output. The distribution and the
// circle-through-nearest switch are fixed here, and everything else comes from the settings. The
// guides are taken by non-const reference, so a caller holding a const groom has to pass a copy.
void GrowHair(const Geometry::PolygonMesh& mesh, Hair& guides, const HairFromGuidesSettings& settings, Hair& output)
{
    Core::ParameterContainer parameters(GetHairFromGuidesOperatorDefinition());
    Set(parameters, "distribution", 2);
    Set(parameters, "guideArea", settings.guideArea);
    Set(parameters, "interpolation2", settings.interpolation);
    Set(parameters, "interpolationGuideCount", settings.guideCount);
    Set(parameters, "guideAreaCircleRadius", settings.circleRadius);
    Set(parameters, "guideAreaCircleThroughNearest", false);
    ASSERT_TRUE(InterpolateHairFromGuides(guides, mesh, settings.count, parameters, output));
}

// The groom every shaping operator starts from: hair from guides with three strand groups, a
// per-strand and a per-vertex channel and widths.
struct Groom {
    Groom()
    {
        // The guides must be grown before the hair that is interpolated from them. The mesh is
        // ready at this point because its default initializer runs before the constructor body.
        GrowGuides(mesh, guides);
        GrowHair(mesh, guides, {0, 0, 3, 5.0f, 30}, hair);
        // The real counts are read back, instead of relying on the requested 30, so that the
        // arrays below fit whatever was grown.
        const int32_t n = hair.GetStrandCount(), v = hair.GetVertexCount();
        std::vector<int32_t> groups(static_cast<size_t>(n));
        std::vector<float> strandValues(static_cast<size_t>(n)), vertexValues(static_cast<size_t>(v)),
            widths(static_cast<size_t>(v));
        // Groups cycle through 1, 2 and 3, so a pattern such as "1,3" takes in two strands of
        // every three. Channel values are the fractional parts of multiples of 0.618034, scaled
        // into 0.2 to 1: strand 1 gets about 0.69 and strand 2 about 0.39. Neighbours therefore
        // differ clearly, without any random generator.
        for (int32_t s = 0; s < n; ++s) {
            groups[s] = 1 + s % 3;
            strandValues[s] = 0.2f + 0.8f * std::fmod(0.618034f * static_cast<float>(s), 1.0f);
        }
        // Vertex values lie between 0.3 and 1 by the same scheme with another factor, so vertex 1
        // gets about 0.59. Widths repeat every seven vertices from 0.05 to 0.11. Both run over the
        // whole vertex array and do not restart at a strand's root.
        for (int32_t i = 0; i < v; ++i) {
            vertexValues[i] = 0.3f + 0.7f * std::fmod(0.414214f * static_cast<float>(i), 1.0f);
            widths[i] = 0.05f + 0.01f * static_cast<float>(i % 7);
        }
        // Each attribute is switched on, or its channel count set, before its data is written. The
        // single channel of each kind has index 0, which is the index the tests use in their
        // channel settings.
        hair.SetUsesStrandGroups(true);
        hair.SetStrandGroups(0, n, groups.data());
        hair.SetStrandChannelCount(StrandDataType::PerStrand, 1);
        hair.SetStrandChannelData(StrandDataType::PerStrand, 0, 0, n, strandValues.data());
        hair.SetStrandChannelCount(StrandDataType::PerVertex, 1);
        hair.SetStrandChannelData(StrandDataType::PerVertex, 0, 0, v, vertexValues.data());
        hair.SetUsesWidths(true);
        hair.SetWidths(0, v, widths.data());
    }

    // A fresh copy of the groom for one operator run.
    std::unique_ptr<Hair> Copy() const
    {
        // Operators such as gravity and frizz change the hair in place, so each run needs its own
        // copy; otherwise the second case of a test would start from the result of the first.
        auto copy = std::make_unique<Hair>();
        copy->CopyFrom(hair, true, true, true, true, true);
        return copy;
    }

    // Used by GrowGuides and GrowHair in the constructor body, and again directly as the growth or
    // target mesh in the HairFromGuides and Weaver tests.
    Geometry::PolygonMesh mesh = MakePatch();
    Hair guides;
    Hair hair;
};

// Builds the groom at the first call and shares it between the tests of the process. The const
// reference keeps tests from altering it by accident, and since it depends on no test, running one
// test alone starts from the same input as running them all.
const Groom& GetGroom()
{
    static const Groom groom;
    return groom;
}

TEST(PinnedOutputs, HairFromGuides)
{
    const Groom& groom = GetGroom();
    PinnedOutput out;
    // The guides are recorded as well as the hair, so a change in growing guides can be told apart
    // from a change in interpolating between them. Such a change would also show in the other
    // tests that build on this groom.
    out.Hair("guides", groom.guides);
    out.Hair("closest three, polar", groom.hair);
    // GrowHair wants non-const guides and the shared groom is const, hence this copy. Both cases
    // below use it.
    Hair guides;
    guides.CopyFrom(groom.guides, true, true, true, true, true);
    // Together with the groom's own settings {0, 0, 3, 5.0f, 30}, these two cases run guide areas
    // 0, 1 and 2 and interpolations 0, 2 and 1, each value once. The last case also lowers the
    // guide count to 2 and the radius to 1.5.
    for (const HairFromGuidesSettings& settings :
         {HairFromGuidesSettings{1, 2, 3, 5.0f, 30}, HairFromGuidesSettings{2, 1, 2, 1.5f, 30}}) {
        Hair output;
        GrowHair(groom.mesh, guides, settings, output);
        out.Hair("area " + std::to_string(settings.guideArea) + " interpolation " + std::to_string(settings.interpolation),
                 output);
    }
    // All cases of a test are collected in one PinnedOutput and compared here at the end, under a
    // name that no other test uses. A failed fatal assertion in the test body returns before this
    // line, so nothing is compared in that case.
    out.Check("hairfromguides");
}

TEST(PinnedOutputs, Gravity)
{
    PinnedOutput out;
    // Curves and maps are declared ahead of the operators, which receive their addresses, so they
    // are still alive when Apply runs.
    RampCurve curve(0.2f, 0.9f);
    UvRampTextureMap map(0, 0.3f, 1.0f);
    {
        auto hair = GetGroom().Copy();
        GravityApplier gravity(*hair, &curve);
        gravity.SetForce(0.7f);
        // The direction is deliberately left unnormalized, with a length of about 1.12, so the way
        // the operator treats that length is part of the pinned result.
        gravity.SetDirection(Vector3(0.3f, -1.0f, -0.4f));
        gravity.SetStrandGroupPattern("1,3");
        gravity.forceChannel_ = {StrandChannelType_PerVertex, 0};
        ASSERT_TRUE(gravity.Apply());
        out.Hair("curve, vertex channel, groups", *hair);
    }
    {
        auto hair = GetGroom().Copy();
        // The second run takes no curve and no group pattern and replaces the vertex channel with
        // a map and the strand channel, so the two runs reach the force through different inputs.
        GravityApplier gravity(*hair, nullptr);
        gravity.SetForce(1.3f);
        gravity.SetForceMap(TextureMapInput(&map, false), 0);
        gravity.forceChannel_ = {StrandChannelType_PerStrand, 0};
        ASSERT_TRUE(gravity.Apply());
        out.Hair("map, strand channel", *hair);
    }
    out.Check("gravity");
}

TEST(PinnedOutputs, Frizz)
{
    PinnedOutput out;
    RampCurve curve(0.1f, 1.0f);
    UvRampTextureMap map(1, 0.2f, 0.9f);
    // Both algorithm versions get the same settings, so each keeps its own pinned result and a
    // change to one cannot hide behind the other.
    for (int32_t version : {1, 2}) {
        auto hair = GetGroom().Copy();
        Frizzer frizz(hair.get(), &curve);
        frizz.SetVersion(version);
        Set(frizz, "amount", 0.4f);
        Set(frizz, "scale", 0.7f);
        Set(frizz, "outlierPercent", 0.3f);
        Set(frizz, "outlierAmount", 2.5f);
        // A fixed seed is what makes a random operator comparable from run to run. A faster
        // version must draw the same numbers for the same strands, or the results differ.
        Set(frizz, "randomSeed", 11);
        Set(frizz, "strandGroupPattern", L"2,3");
        Set(frizz, "isLengthDependent", true);
        Set(frizz, "addOutlierChannel", true);
        frizz.SetAmountMap(TextureMapWithChannel(TextureMapInput(&map, false), 0));
        frizz.SetAmountChannel({StrandChannelType_PerVertex, 0});
        ASSERT_TRUE(frizz.Apply());
        out.Hair("version " + std::to_string(version), *hair);
    }
    out.Check("frizz");
}

TEST(PinnedOutputs, Curl)
{
    PinnedOutput out;
    RampCurve curve(0.3f, 1.0f);
    for (int32_t waveform : {Tavrin::Kavrilon::Curler::Helix, Tavrin::Kavrilon::Curler::Sine}) {
        auto hair = GetGroom().Copy();
        Tavrin::Kavrilon::Curler curl;
        curl.waveform = waveform;
        curl.phase = 2.5f;
        curl.magnitude = 0.3f;
        curl.stretch = 0.2f;
        curl.phaseOffset = 0.4f;
        curl.noiseScale = 2.0f;
        curl.noiseAmount = 0.1f;
        curl.rangeStart = 0.1f;
        curl.rangeEnd = 0.9f;
        // Length dependence is tied to the waveform, so two runs cover it both on and off: off for
        // the helix, on for the sine.
        curl.isLengthDependent = waveform == Tavrin::Kavrilon::Curler::Sine;
        curl.strandGroupPattern = "1,2";
        curl.magnitudeCurve = &curve;
        curl.magnitudeChannel = {StrandChannelType_PerVertex, 0};
        curl.phaseChannel = {StrandChannelType_PerStrand, 0};
        // The two maps are held by shared pointers, so unlike the curve they need no local
        // variable to keep them alive. They get different ranges and first arguments, so mixing
        // them up would change the result.
        curl.phaseMap = {std::make_shared<UvRampTextureMap>(0, 0.5f, 1.0f), 0};
        curl.stretchMap = {std::make_shared<UvRampTextureMap>(1, 0.2f, 1.0f), 0};
        curl.Apply(*hair);
        out.Hair("waveform " + std::to_string(waveform), *hair);
    }
    out.Check("curl");
}

TEST(PinnedOutputs, Clump)
{
    PinnedOutput out;
    RampCurve amountCurve(0.3f, 1.0f), twistCurve(0.0f, 1.0f), sizeCurve(1.0f, 0.5f);
    UvRampTextureMap map(0, 0.4f, 1.0f);
    // Switches that vary between the clump runs; all other settings are the same in each. They are
    // turned on in pairs, which covers each one on and off with three runs instead of sixteen.
    struct Case {
        const char* name;
        bool roundClumps, setClumpSize, preserveLengths, attract;
    };
    for (const Case& c : {Case{"plain", false, false, false, false}, Case{"round, sized", true, true, false, false},
                          Case{"lengths kept, attracted", false, false, true, true}}) {
        auto hair = GetGroom().Copy();
        Clumper clumper;
        Set(clumper, "amount", 0.8f);
        Set(clumper, "twist", 40.0f);
        Set(clumper, "randomSeed", 5);
        Set(clumper, "strandGroupPattern", L"1,2");
        Set(clumper, "flyawayFraction", 0.2f);
        Set(clumper, "flyawayAmount", 0.3f);
        Set(clumper, "rootBlendingPosition", 0.2f);
        Set(clumper, "roundClumps", c.roundClumps);
        Set(clumper, "setClumpSize", c.setClumpSize);
        Set(clumper, "clumpSize", 1.2f);
        Set(clumper, "preserveStrandLengths", c.preserveLengths);
        Set(clumper, "attractToClosestStemPoint", c.attract);
        Set(clumper, "addClumpIndexChannel", true);
        // Curves, map and channel are members and not named parameters, so they are assigned
        // directly. Three curves with different end values make an exchange of two of them
        // visible.
        clumper.amountCurve_ = &amountCurve;
        clumper.twistCurve_ = &twistCurve;
        clumper.clumpSizeCurve_ = &sizeCurve;
        clumper.amountMap_ = TextureMapInput(&map, false);
        clumper.twistChannel_ = {StrandChannelType_PerStrand, 0};
        ASSERT_TRUE(ClumpHair(clumper, *hair, 5));
        out.Hair(c.name, *hair);
    }
    out.Check("clump");
}

// Strands following pattern stems inside the clumps (their own frames and inverse frames), plain
// and round.
TEST(PinnedOutputs, ClumpPatterns)
{
    PinnedOutput out;
    Hair pattern;
    pattern.SetUsesStrandTopology(true);
    pattern.SetStrandCount(3);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    std::vector<Vector3> points;
    // Three straight stems of four points, at x = 0, 1 and 2, the middle one shifted by 0.4 in y,
    // each rising to z = 2.4. A stem starts at the number of points added so far, so the starts
    // are 0, 4 and 8; the topology must be added before the stem's points.
    for (int32_t s = 0; s < 3; ++s) {
        topologies.push_back({static_cast<int32_t>(points.size()), 4});
        for (int32_t i = 0; i < 4; ++i)
            points.emplace_back(static_cast<float>(s), 0.4f * static_cast<float>(s % 2), 0.8f * static_cast<float>(i));
    }
    pattern.SetVertexCount(static_cast<int32_t>(points.size()));
    pattern.SetStrandTopologies(0, 3, topologies.data());
    pattern.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    std::vector<Tavrin::Kavrilon::IHair*> patterns = {&pattern};
    for (const bool round : {false, true}) {
        auto hair = GetGroom().Copy();
        Clumper clumper;
        Set(clumper, "amount", 0.6f);
        Set(clumper, "twist", 30.0f);
        Set(clumper, "randomSeed", 3);
        Set(clumper, "flyawayFraction", 0.0f);
        Set(clumper, "roundClumps", round);
        // A named vector, because the span in the next line only refers to its elements and does
        // not own them.
        const std::vector<int32_t> indices = {0};
        clumper.SetValue(Clumper::ClumpPatternIndices, Span<const int32_t>(indices));
        // Here the steps are called one by one: clumps are generated first, then the patterns are
        // handed over, and only then is the operator applied.
        clumper.GenerateClumpsRandomly(*hair, 3, 3, nullptr, ClumpDetail::GetDistributionMesh(*hair));
        bool changed = false;
        clumper.SetClumpPatterns(patterns, changed);
        TargetHairContext context;
        ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
        // Fatal, because calling back() on an empty vector in the next line would be undefined
        // behaviour. The count above zero then shows that pattern stems took part, so the test
        // cannot go on pinning a result made without them.
        ASSERT_FALSE(clumper.GetClumpStemCounts().empty());
        EXPECT_GT(clumper.GetClumpStemCounts().back(), 0);
        out.Hair(round ? "round" : "plain", *hair);
    }
    out.Check("clumppatterns");
}

TEST(PinnedOutputs, Normalize)
{
    PinnedOutput out;
    UvRampTextureMap map(1, 0.3f, 1.0f);
    // Resolution, smoothing, radius and neighbour count are set for both versions alike, so the
    // two recorded results differ by the version alone.
    for (int32_t version : {0, 1}) {
        auto hair = GetGroom().Copy();
        NormalizeStrands normalize;
        Set(normalize, "version", version);
        Set(normalize, "strandGroupPattern", L"1,3");
        Set(normalize, "resolution", 8);
        Set(normalize, "smoothingRadius", 1);
        Set(normalize, "smoothingIterations", 2);
        Set(normalize, "amount", 0.7f);
        Set(normalize, "radius", 1.5f);
        Set(normalize, "nearestCount", 6);
        normalize.amountChannel = {StrandChannelType_PerVertex, 0};
        normalize.amountMap = TextureMapInput(&map, false);
        ASSERT_TRUE(normalize.Apply(hair.get(), nullptr));
        out.Hair("version " + std::to_string(version), *hair);
    }
    out.Check("normalize");
}


TEST(PinnedOutputs, Length)
{
    PinnedOutput out;
    UvRampTextureMap map(0, 0.5f, 1.0f);
    for (bool absolute : {false, true}) {
        auto hair = GetGroom().Copy();
        Lengthener length;
        // The value changes meaning with the mode: 2.0 is given as a length and 0.7 as a factor.
        // Scaling is switched opposite to the absolute mode below, so two runs also cover it on
        // and off.
        Set(length, "value", absolute ? 2.0f : 0.7f);
        Set(length, "randomize", 0.3f);
        Set(length, "randomSeed", 9);
        Set(length, "minimumValue", 0.2f);
        Set(length, "maximumValue", 2.5f);
        Set(length, "strandGroupPattern", L"1,2");
        Set(length, "useScaling", !absolute);
        Set(length, "setAbsoluteLength", absolute);
        length.SetLengthMap(TextureMapWithChannel(TextureMapInput(&map, false), 0));
        length.SetLengthChannel({StrandChannelType_PerStrand, 0});
        ASSERT_TRUE(length.Apply(*hair));
        out.Hair(absolute ? "absolute" : "scaled", *hair);
    }
    out.Check("length");
}

TEST(PinnedOutputs, RotateStrands)
{
    PinnedOutput out;
    UvRampTextureMap map(1, 0.2f, 1.0f);
    for (bool byShape : {false, true}) {
        auto hair = GetGroom().Copy();
        StrandRotator rotator;
        Set(rotator, "globalAngle", 35.0f);
        Set(rotator, "globalChaos", 0.4f);
        Set(rotator, "randomSeed", 4);
        Set(rotator, "strandGroupPattern", L"2,3");
        Set(rotator, "orientBasedOnStrandShape", byShape);
        // With the last point switched off, the strand vector depends on the explicit point index
        // 2 below, which would otherwise have no say in it.
        Set(rotator, "useLastPointForStrandVector", false);
        Set(rotator, "pointIndexForStrandVector", 2);
        rotator.angleMap_ = TextureMapInput(&map, false);
        rotator.chaosChannel_ = {StrandChannelType_PerStrand, 0};
        ASSERT_TRUE(rotator.Apply(*hair));
        out.Hair(byShape ? "by shape" : "by angle", *hair);
    }
    out.Check("rotatestrands");
}

TEST(PinnedOutputs, ChangeWidth)
{
    PinnedOutput out;
    RampCurve curve(1.0f, 0.2f);
    UvRampTextureMap map(0, 0.4f, 1.0f);
    auto hair = GetGroom().Copy();
    WidthChanger width;
    // The groom already carries widths from 0.05 to 0.11, so this runs on hair that has widths and
    // not on hair that gets them for the first time.
    Set(width, "width", 0.8f);
    Set(width, "randomize", 0.35f);
    Set(width, "randomSeed", 6);
    Set(width, "strandGroupPattern", L"1,3");
    width.widthCurve_ = &curve;
    width.widthMap_ = TextureMapInput(&map, false);
    width.randomizeChannel_ = {StrandChannelType_PerStrand, 0};
    ASSERT_TRUE(width.Apply(*hair));
    out.Hair("width", *hair);
    out.Check("changewidth");
}

TEST(PinnedOutputs, Multiplier)
{
    PinnedOutput out;
    // Four curves with different pairs of end values, so an implementation that took one curve for
    // another would not reproduce the pinned result.
    RampCurve spread(0.2f, 1.0f), fluff(1.0f, 0.5f), shift(0.0f, 1.0f), twist(0.5f, 1.0f);
    UvRampTextureMap map(1, 0.5f, 1.0f);
    for (bool preserve : {false, true}) {
        auto hair = GetGroom().Copy();
        MultiplierParameters parameters;
        parameters.strandGroupPattern = "1,2";
        parameters.randomSeed = 3;
        parameters.probability = 0.8f;
        parameters.copies = 2;
        parameters.spreadCurve = &spread;
        parameters.spreadRoot = 0.1f;
        parameters.spreadTip = 0.6f;
        parameters.fluffCurve = &fluff;
        parameters.fluffRoot = 0.05f;
        parameters.fluffTip = 0.3f;
        parameters.shiftCurve = &shift;
        parameters.shiftRoot = 0.1f;
        parameters.shiftTip = 0.4f;
        parameters.twist = 1.5f;
        parameters.twistCurve = &twist;
        parameters.spreadMap = TextureMapWithChannel(TextureMapInput(&map, false), 0);
        parameters.fluffChannel = {StrandChannelType_PerVertex, 0};
        // Keeping lengths and keeping the original strand are switched together, so the first run
        // has both off and the second both on.
        parameters.preserveStrandLengths = preserve;
        parameters.preserveOriginalStrand = preserve;
        // Group 5 does not occur in the groom, which uses 1 to 3, so strands given this group can
        // be recognized in the output.
        parameters.resultStrandGroup = 5;
        Hair output;
        MultiplyStrands(parameters, *hair, output);
        out.Hair(preserve ? "lengths and originals kept" : "plain", output);
    }
    out.Check("multiplier");
}

TEST(PinnedOutputs, Symmetry)
{
    PinnedOutput out;
    auto hair = GetGroom().Copy();
    Hair target;
    Symmetry symmetry;
    symmetry.useIgnoreDistance = true;
    symmetry.ignoreDistance = 0.6f;
    symmetry.strandGroupPattern = "1,3";
    // Order matters in these three steps. The translation puts the plane's origin at (3, 2.5,
    // 0.2), near the middle of the patch. The quarter turn about y is multiplied on the right, so
    // it acts before the turn about z and leaves the origin in place. The mirror plane thus ends
    // up off the axes.
    symmetry.planeTransform = Matrix34::RotationZ(0.3f);
    symmetry.planeTransform.SetTranslation(Vector3(3.0f, 2.5f, 0.2f));
    symmetry.planeTransform = symmetry.planeTransform * Matrix34::RotationY(1.5707964f);
    symmetry.Apply(*hair, target);
    out.Hair("mirrored", target);
    out.Check("symmetry");
}

TEST(PinnedOutputs, Detail)
{
    PinnedOutput out;
    struct Case {
        const char* name;
        int32_t version;
        bool byThreshold, byLength;
    };
    // Three cases use version 2, with neither sampling switch, then one, then the other. The last
    // runs version 1 with the threshold. Point count, limits and smoothing are set in each case,
    // whether or not the chosen mode reads them.
    for (const Case& c : {Case{"smoothed", 2, false, false}, Case{"by angle threshold", 2, true, false},
                          Case{"by length", 2, false, true}, Case{"legacy", 1, true, false}}) {
        auto input = GetGroom().Copy();
        Hair output;
        StrandDetailer detail;
        detail.SetHairs(input.get(), &output);
        detail.SetPointCount(9);
        detail.algorithmVersion = c.version;
        detail.sampleByThreshold = c.byThreshold;
        detail.sampleSize = 0.05f;
        detail.angleThreshold = 0.05f;
        detail.smoothing = 0.6f;
        detail.smoothingPointCount = 5;
        detail.sampleByLength = c.byLength;
        detail.distance = 0.4f;
        detail.minPointCount = 3;
        detail.maxPointCount = 12;
        detail.strandGroupPattern = "1,2";
        ASSERT_TRUE(detail.Apply()) << c.name;
        out.Hair(c.name, output);
    }
    out.Check("detail");
}

TEST(PinnedOutputs, GuideClustering)
{
    PinnedOutput out;
    RampCurve clusterCurve(0.2f, 1.0f), twistCurve(0.0f, 1.0f);
    UvRampTextureMap map(0, 0.5f, 1.0f);
    for (bool wisps : {false, true}) {
        auto hair = GetGroom().Copy();
        // Copied inside the loop, so the wisp run starts from unchanged guides even if the first
        // run altered them. Hair and guides are declared before the clusterer, which holds plain
        // pointers to them, and so outlive it.
        Hair guides;
        guides.CopyFrom(GetGroom().guides, true, true, true, true, true);
        GuideClusterer clusterer;
        clusterer.hair = hair.get();
        clusterer.guideHair_ = &guides;
        clusterer.clusterAmount = 0.7f;
        clusterer.twistAmount = 0.8f;
        clusterer.twistEnabled = true;
        clusterer.isUsingWisps = wisps;
        clusterer.wispOffset = 0.2f;
        clusterer.wispAmount = 4.0f;
        clusterer.clusterCurve = &clusterCurve;
        clusterer.twistCurve = &twistCurve;
        clusterer.clusterMap = TextureMapInput(&map, false);
        clusterer.twistChannel = {StrandChannelType_PerStrand, 0};
        clusterer.wispSizeChannel = {StrandChannelType_PerVertex, 0};
        ASSERT_TRUE(clusterer.Apply());
        out.Hair(wisps ? "wisps" : "clusters", *hair);
    }
    out.Check("guideclustering");
}

TEST(PinnedOutputs, Scatter)
{
    PinnedOutput out;
    UvRampTextureMap map(0, 0.0f, 1.0f);
    // Two reference hairs: the guides and three short bent strands.
    Hair guides;
    guides.CopyFrom(GetGroom().guides, true, true, true, true, true);
    Hair small;
    small.SetUsesStrandTopology(true);
    small.SetStrandCount(3);
    small.SetVertexCount(12);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    std::vector<Vector3> points;
    // Strand s starts at vertex 4 * s, which fills the 12 vertices set above. The x offset grows
    // with k * k and so bends the strand: for s = 2, k = 3 the point is (0.85, 0.3, 1.2).
    for (int32_t s = 0; s < 3; ++s) {
        topologies.push_back({4 * s, 4});
        for (int32_t k = 0; k < 4; ++k)
            points.emplace_back(0.2f * static_cast<float>(s) + 0.05f * static_cast<float>(k * k), 0.1f * static_cast<float>(k),
                                0.4f * static_cast<float>(k));
    }
    small.SetStrandTopologies(0, 3, topologies.data());
    small.SetVertices(0, 12, points.data(), CoordinateSpace::Object);
    small.SetUsesSurfaceDependency(true);
    // Hand-made strands have no roots on a mesh, so these are given explicitly. The three weights
    // of each entry add up to 1, as barycentric coordinates must.
    const Tavrin::Kavrilon::MeshSurfacePosition roots[3] = {
        {0, Vector3(0.3f, 0.3f, 0.4f)}, {1, Vector3(0.5f, 0.2f, 0.3f)}, {2, Vector3(0.1f, 0.6f, 0.3f)}};
    small.SetSurfaceDependencies(0, 3, roots);
    // Each of the three distributions is paired with a different width method, so each listed
    // value runs once in three cases instead of nine. Channel and map are both set in every case;
    // the distribution method is what varies.
    struct Case {
        const char* name;
        int32_t distribution;
        bool baseShape;
        int32_t width;
    };
    for (const Case& c : {Case{"random, base shape", Scatter::Distribution_Random, true, Scatter::TargetWidth_Proportional},
                          Case{"channel", Scatter::Distribution_Channel, false, Scatter::TargetWidth_InputWidth},
                          Case{"map, base shape", Scatter::Distribution_Map, true, Scatter::TargetWidth_Reference}}) {
        auto hair = GetGroom().Copy();
        Scatter scatter;
        Set(scatter, "randomSeed", 8);
        Set(scatter, "strandGroupPattern", L"1,2");
        Set(scatter, "useBaseStrandShape", c.baseShape);
        Set(scatter, "distributionMethod", c.distribution);
        Set(scatter, "targetWidthMethod", c.width);
        Set(scatter, "useInputStrandGroups", true);
        scatter.SetDistributionChannel({StrandChannelType_PerStrand, 0});
        scatter.SetDistributionMap(TextureMapWithChannel(TextureMapInput(&map, false), 0));
        Hair output;
        ASSERT_TRUE(scatter.Apply(*hair, {&guides, &small}, output)) << c.name;
        out.Hair(c.name, output);
    }
    out.Check("scatter");
}

TEST(PinnedOutputs, SurfaceComb)
{
    PinnedOutput out;
    RampCurve slope(0.3f, 1.0f);
    UvRampTextureMap map(1, 0.4f, 1.0f);
    for (bool wholeStrand : {false, true}) {
        auto hair = GetGroom().Copy();
        const TriangleMeshAccessHandle mesh = hair->GetDistributionMesh();
        SurfaceComber comb;
        Set(comb, "affectWholeStrand", wholeStrand);
        Set(comb, "chaos", 0.3f);
        Set(comb, "randomSeed", 5);
        Set(comb, "strandGroupPattern", L"1,3");
        Set(comb, "minimumBendValue", 0.1f);
        Set(comb, "maximumBendValue", 0.8f);
        // One sink of each type, all given the same direction, so the types are the difference in
        // how they comb, apart from position.
        const int32_t types[3] = {Directional, Attract, Repel};
        const Vector3 positions[3] = {Vector3(2.0f, 2.0f, 0.0f), Vector3(4.5f, 4.0f, 0.0f), Vector3(1.0f, 5.0f, 0.0f)};
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t index = comb.AddSink();
            comb.SetSinkType(index, types[i]);
            comb.SetSinkPosition(index, positions[i]);
            comb.SetSinkDirection(index, Vector3(1.0f, 0.3f, 0.0f));
        }
        comb.SetDistributionMesh(&mesh);
        // The sinks are placed at z = 0 while the patch is bumpy: at (2, 2) its height is about
        // 0.07. Projection needs the mesh set in the line before, and it has to come before Apply
        // so that the comb works from sinks on the surface.
        comb.ProjectSinksToMesh();
        comb.SetHair(hair.get());
        comb.MarkMirroredSinksValid();
        comb.SetSlopeCurve(&slope);
        comb.SetSlopeMap(TextureMapInput(&map, false));
        comb.SetChaosChannel({StrandChannelType_PerStrand, 0});
        bool rebuilt = false;
        comb.Apply(rebuilt);
        // Apply reports through the flag, which starts as false, so this guards against pinning a
        // groom that the comb left as it was.
        ASSERT_TRUE(rebuilt);
        out.Hair(wholeStrand ? "whole strand" : "from the root", *hair);
    }
    out.Check("surfacecomb");
}

// A sphere that the middle of the groom grows through.
std::vector<HostMeshWithTransform> Obstacle()
{
    // The centre at height 1.9 and radius 1.6 put the lowest point at z = 0.3, while the patch
    // below it lies at about -0.09. Roots under the sphere therefore start outside it and their
    // strands run into it. Each call makes a new mesh, so the runs share no obstacle.
    return {{TriangleMeshAccessHandle(Testing::MakeSphere(Vector3(3.0f, 3.0f, 1.9f), 1.6f, 3)), Matrix34::Identity()}};
}

TEST(PinnedOutputs, PushAwayFromSurface)
{
    PinnedOutput out;
    RampCurve curve(0.5f, 1.0f);
    for (bool keepSegments : {true, false}) {
        auto hair = GetGroom().Copy();
        PushAwayFromSurface push;
        push.distance = 0.15f;
        push.iterationCount = 4;
        push.smoothing = 0.3f;
        push.preserveSegmentLength = keepSegments;
        push.relaxationSpeed = 0.1f;
        push.strandGroupPattern = "1,2";
        push.distanceCurve = &curve;
        // Kept in a local variable and not passed as a temporary, so the objects are still alive
        // when Apply runs after the setter.
        const std::vector<HostMeshWithTransform> objects = Obstacle();
        push.SetTargetCollisionObjects(objects, -1);
        ASSERT_TRUE(push.Apply(*hair));
        out.Hair(keepSegments ? "segments kept" : "free segments", *hair);
    }
    out.Check("pushawayfromsurface");
}

TEST(PinnedOutputs, ResolveCollisions)
{
    PinnedOutput out;
    RampCurve recovery(0.0f, 1.0f);
    for (int32_t mode : {ResolveCollisions::Stiff, ResolveCollisions::Bend, ResolveCollisions::Soft}) {
        auto hair = GetGroom().Copy();
        ResolveCollisions resolve;
        Set(resolve, "resolveMode", mode);
        Set(resolve, "angleStep", 0.02f);
        Set(resolve, "angleMax", 2.5f);
        // The backward limit is far smaller than the forward one of 2.5, so exchanging the two
        // would show in the result.
        Set(resolve, "angleMaxBackward", 0.4f);
        Set(resolve, "angleSegmentMax", 0.5f);
        Set(resolve, "plasticity", 0.3f);
        Set(resolve, "recoveryRate", 0.1f);
        Set(resolve, "affectedSegmentCount", 3);
        Set(resolve, "affectedFalloff", 0.6f);
        Set(resolve, "scaleMinimum", 0.8f);
        Set(resolve, "strandGroupPattern", L"2,3");
        resolve.recoveryCurve = &recovery;
        const std::vector<HostMeshWithTransform> objects = Obstacle();
        ASSERT_TRUE(resolve.Apply(*hair, objects));
        out.Hair("mode " + std::to_string(mode), *hair);
    }
    out.Check("resolvecollisions");
}

TEST(PinnedOutputs, HairClustering)
{
    PinnedOutput out;
    ClusterShapeCurve curve;
    curve.distanceThreshold = 2.0f;
    // Knots are listed by rising position, 0, 0.6 and 1, with the indices 0, 1 and 2 in the same
    // order, and their transforms shrink from 0.9 to 0.2.
    curve.knots = {{ClusterShapeCurve::MakeKnotTransform(0.9f), 0.0f, 0},
                   {ClusterShapeCurve::MakeKnotTransform(0.4f), 0.6f, 1},
                   {ClusterShapeCurve::MakeKnotTransform(0.2f), 1.0f, 2}};
    UvRampTextureMap map(0, 0.3f, 1.0f);
    for (bool useUv : {false, true}) {
        auto hair = GetGroom().Copy();
        HairClusterer clusterer;
        // These two parameters are set by index and not by name, so reordering the operator's
        // parameters would silently set others here, without the unknown-name failure that Set
        // gives.
        clusterer.SetValue(0, 7);
        clusterer.SetValue(1, 12);
        clusterer.SetUseUv(useUv);
        clusterer.SetClusterMap(TextureMapWithChannel(TextureMapInput(&map, false), 0));
        ASSERT_TRUE(clusterer.Apply(hair.get(), &curve));
        // The cluster numbers are recorded next to the hair, so a different assignment of strands
        // can be told from the same clusters being shaped differently.
        out.Ints("clusters", clusterer.GetClusters().data(), clusterer.GetClusters().size());
        out.Hair(useUv ? "by uv" : "by position", *hair);
    }
    out.Check("hairclustering");
}

TEST(PinnedOutputs, GroundStrands)
{
    PinnedOutput out;
    RampCurve blend(0.0f, 1.0f);
    // Grounded on a tilted plane below the groom, then re-grounded on the plane moved and turned.
    auto plane = Testing::MakeGrid(4.0f, 6, 0.0f);
    // Shifts the grid by 3 in x and y and replaces its height by a slope along x. The right side
    // is evaluated before the assignment, so the slope uses the unshifted x: a vertex at x = 2
    // moves to x = 5 and gets z = -0.1.
    for (Vector3& v : plane->vertices)
        v = Vector3(v.x() + 3.0f, v.y() + 3.0f, 0.1f * v.x() - 0.3f);
    // Copies the mesh and not the pointer, so moving these vertices leaves the first plane as it
    // was. Both have the same triangles, so a position stored on one refers to the matching place
    // on the other.
    auto moved = std::make_shared<TriangleMesh>(*plane);
    // The turn about x acts first, then the one about z, and the translation last, as the product
    // is applied to column vectors in the loop below.
    Matrix34 motion = Matrix34::RotationZ(0.2f) * Matrix34::RotationX(0.15f);
    motion.SetTranslation(Vector3(0.3f, -0.2f, 0.4f));
    for (Vector3& v : moved->vertices)
        v = motion * v;
    for (bool closestEnd : {false, true}) {
        auto hair = GetGroom().Copy();
        HairGrounder grounder;
        Set(grounder, "setRotations", !closestEnd);
        grounder.positionBlendCurve = &blend;
        // Three steps that build on each other: the hair is grounded on the first plane, the
        // resulting surface positions are written to the empty reference, and Apply then uses that
        // reference to bring the same hair onto the moved plane.
        grounder.GroundHair(*hair, Matrix34::Identity(), TriangleMeshAccessHandle(plane), Matrix34::Identity(), closestEnd);
        Hair reference;
        ASSERT_TRUE(grounder.SetHairSurfaceDependencies(reference));
        ASSERT_TRUE(grounder.Apply(reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(moved)));
        out.Hair(closestEnd ? "closest end" : "root", *hair);
    }
    out.Check("groundstrands");
}

TEST(PinnedOutputs, AdoptExternalGuides)
{
    PinnedOutput out;
    // The guides as reference controls, and the same guides bent further as the current ones.
    Hair reference, current;
    reference.CopyFrom(GetGroom().guides, true, true, true, true, true);
    current.CopyFrom(GetGroom().guides, true, true, true, true, true);
    for (int32_t g = 0; g < current.GetStrandCount(); ++g) {
        int32_t count = 0;
        current.GetStrandPointCounts(g, 1, &count);
        std::vector<Vector3> points(static_cast<size_t>(count));
        current.GetStrandPoints(g, 0, count, points.data(), CoordinateSpace::Object);
        // Starts at 1 so the roots keep their place. The offset is in object space and grows
        // towards the tip, and its y part depends on the guide: for g = 2, k = 3 it is (0.3, -0.3,
        // 0.06), while guides with g % 3 = 0 are not moved in y.
        for (int32_t k = 1; k < count; ++k)
            points[k] += Vector3(0.1f * static_cast<float>(k), -0.05f * static_cast<float>(k * (g % 3)), 0.02f * static_cast<float>(k));
        current.SetStrandPoints(g, 0, count, points.data(), CoordinateSpace::Object);
    }
    for (bool byDistance : {false, true}) {
        auto hair = GetGroom().Copy();
        AdoptExternalGuides adopt;
        Set(adopt, "amount", 0.75f);
        Set(adopt, "controlPoint", 0.4f);
        Set(adopt, "matchControlStrandsByDistance", byDistance);
        // Binding uses the unbent reference guides and has to come before Apply, which gets the
        // bent ones. The hair therefore follows the difference between the two sets, and with
        // amount 0.75 that is what the result pins.
        ASSERT_TRUE(adopt.Bind(*hair, reference, reference, Matrix34::Identity()));
        ASSERT_TRUE(adopt.Apply(*hair, current, Matrix34::Identity()));
        out.Hair(byDistance ? "matched by distance" : "matched by index", *hair);
    }
    out.Check("adoptexternalguides");
}

TEST(PinnedOutputs, Weaver)
{
    PinnedOutput out;
    // Two curves crossing the cell, one rising above the surface in its middle.
    std::vector<Vector3> vertices = {{0.5f, 0.0f, 0.0f}, {0.5f, 0.3f, 0.05f}, {0.5f, 0.6f, 0.1f}, {0.5f, 1.0f, 0.0f},
                                     {0.0f, 0.4f, 0.0f}, {0.4f, 0.45f, -0.02f}, {1.0f, 0.4f, 0.0f}};
    Geometry::PolylineMesh curves;
    // The numbers are the first vertex of each curve: vertices 0 to 3 form the first and 4 to 6
    // the second. Where they cross, near (0.5, 0.4), the first is at about 0.07 and the second
    // slightly below zero, so one passes over the other.
    curves.Set(std::move(vertices), {0, 4});
    WeavePattern pattern;
    pattern.SetCellCurves(curves);
    for (bool uvSpace : {false, true}) {
        Weaver weaver;
        Set(weaver, "curveSampleCount", 7);
        // The scale is moved away from 1 only in the texture space run, so the two runs differ in
        // this as well as in the space used.
        Set(weaver, "uvSpaceScale", uvSpace ? 2.0f : 1.0f);
        Set(weaver, "boundaryEdgesDistanceThreshold", 0.2f);
        const Geometry::PolygonMesh& target = GetGroom().mesh;
        weaver.SetTargetMesh(target);
        // The same patch serves as the target and as the mesh that carries the pattern. Both must
        // be set before the UV mesh is validated and the strands are generated.
        weaver.SetMesh(target, false);
        weaver.ValidateUvMesh();
        weaver.SetPatterns({&pattern});
        Hair hair;
        // Unlike the other operators, the weaver starts from an empty hair, so topology and
        // surface dependency are switched on here before it writes strands.
        hair.SetUsesStrandTopology(true);
        hair.SetUsesSurfaceDependency(true);
        ASSERT_TRUE(weaver.GenerateStrands({}, {}, hair, uvSpace));
        out.Hair(uvSpace ? "texture space" : "on the surface", hair);
    }
    out.Check("weaver");
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
