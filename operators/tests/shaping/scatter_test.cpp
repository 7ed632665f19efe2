/*
 * Tests Scatter, which replaces chosen base strands with strands from reference hairs and copies
 * the others under new ids. GetDistribution turns a random draw, a channel value or a texture map
 * into one reference index per base strand, with -1 for a strand that takes none, and Apply builds
 * the output along the same lines. MakeBase and MakeReference derive ids and other data from the
 * strand index, so a test can tell where an output strand came from. MakePropagatedReference adds
 * parent links between strands. Later tests cover failures, one hair used as both input and
 * output, and the texture atlas.
 */
#include "operators/shaping/scatter.h"

#include <gtest/gtest.h>

#include "core/tests/capturelog.h"
#include "hair/strandids.h"
#include "operators/shaping/scatterdata.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::Testing::CaptureLog;

// Base strands along Z at x = 10 * index, with ids, groups, a per-strand and a per-vertex channel,
// per-strand and per-vertex texture coordinates and surface positions.
std::unique_ptr<Hair> MakeBase(int32_t n = 4)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < n; ++s) {
        std::vector<Vector3> points;
        for (int32_t j = 0; j < 4; ++j)
            points.emplace_back(10.0f * static_cast<float>(s), 0.0f, static_cast<float>(j));
        strands.push_back(points);
    }
    auto hair = MakeHair(strands);
    std::vector<int32_t> ids, groups;
    std::vector<float> strandValues, vertexValues;
    std::vector<Vector3> strandCoordinates, vertexCoordinates;
    std::vector<MeshSurfacePosition> positions;
    for (int32_t s = 0; s < n; ++s) {
        ids.push_back(100 + s);
        // The first half is group 1 and the rest group 2: four strands give 1, 1, 2, 2, while a
        // single strand lands in group 2 because 1 / 2 is 0.
        groups.push_back(s < n / 2 ? 1 : 2);
        strandValues.push_back(static_cast<float>(s) + 0.5f);
        strandCoordinates.emplace_back(0.1f * static_cast<float>(s), 0.9f, 0.0f);
        // The face index equals the strand index, so a test can recognise whose surface position
        // an output strand carries.
        positions.push_back({s, Vector3(1.0f, 0.0f, 0.0f)});
        for (int32_t j = 0; j < 4; ++j) {
            // Strand and point can both be read from the value: 23 is point 3 of strand 2.
            vertexValues.push_back(static_cast<float>(s * 10 + j));
            vertexCoordinates.emplace_back(0.01f * static_cast<float>(s * 4 + j), 0.2f, 0.0f);
        }
    }
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, n, ids.data());
    hair->SetUsesStrandGroups(true);
    hair->SetStrandGroups(0, n, groups.data());
    hair->SetUsesSurfaceDependency(true);
    hair->SetSurfaceDependencies(0, n, positions.data());
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const Tavrin::Kavrilon::StrandChannelName strandName(L"pick"), vertexName(L"pv");
    hair->SetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &strandName);
    hair->SetStrandChannelNames(StrandDataType::PerVertex, 0, 1, &vertexName);
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, n, strandValues.data());
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, n * 4, vertexValues.data());
    hair->SetTextureCoordinateChannelCount(2);
    // Texture channel 0 holds one coordinate per strand and channel 1 one per point, so both data
    // types pass through the copy paths.
    hair->SetTextureCoordinates(0, 0, n, strandCoordinates.data(), StrandDataType::PerStrand);
    hair->SetTextureCoordinates(1, 0, n * 4, vertexCoordinates.data(), StrandDataType::PerVertex);
    return hair;
}

// A reference of `count` two-point strands at x offsets, ids 7, 8, ..., per-vertex texture
// coordinates spanning [0, 1] along each strand.
std::unique_ptr<Hair> MakeReference(int32_t count, float z = 0.0f)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < count; ++s)
        strands.push_back({Vector3(0.5f * static_cast<float>(s), 0, z), Vector3(0.5f * static_cast<float>(s), 0, z + 2)});
    auto hair = MakeHair(strands);
    std::vector<int32_t> ids;
    std::vector<Vector3> coordinates;
    for (int32_t s = 0; s < count; ++s) {
        ids.push_back(7 + s);
        coordinates.emplace_back(0.5f * static_cast<float>(s), 0.0f, 0.0f);
        coordinates.emplace_back(0.5f * static_cast<float>(s), 1.0f, 0.0f);
    }
    hair->SetUsesStrandIds(true);
    // With no strands there is nothing to set, and the arrays have no data to point at.
    if (count > 0) {
        hair->SetStrandIds(0, count, ids.data());
        hair->SetTextureCoordinateChannelCount(1);
        hair->SetTextureCoordinates(0, 0, 2 * count, coordinates.data(), StrandDataType::PerVertex);
    }
    return hair;
}

// Propagated references: each entry is (parent or -1, id); roots sit on face 0.
std::unique_ptr<Hair> MakePropagatedReference(const std::vector<std::pair<int32_t, int32_t>>& strands)
{
    std::vector<std::vector<Vector3>> points;
    // Each strand has length 1 + sqrt(2), which the proportional width test relies on.
    for (size_t s = 0; s < strands.size(); ++s)
        points.push_back({Vector3(0, 0, 0), Vector3(0, 1, 0), Vector3(0, 2, 1)});
    auto hair = MakeHair(points);
    std::vector<int32_t> ids;
    std::vector<MeshSurfacePosition> positions;
    for (const auto& [parent, id] : strands) {
        ids.push_back(id);
        // For a propagated strand the face index field holds the index of its parent strand, and
        // the third barycentric value of -1 marks it as such. The parent is stored unchecked,
        // which lets the failure tests pass in cycles and indices out of range.
        positions.push_back(parent < 0 ? MeshSurfacePosition{0, Vector3(1, 0, 0)}
                                       : MeshSurfacePosition{parent, Vector3(0.5f, 0.0f, -1.0f)});
    }
    const int32_t n = static_cast<int32_t>(strands.size());
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, n, ids.data());
    hair->SetUsesSurfaceDependency(true);
    hair->SetSurfaceDependencies(0, n, positions.data());
    return hair;
}

void SetChannelDistribution(Scatter& scatter)
{
    scatter.SetValue(Scatter::DistributionMethod, int32_t(Scatter::Distribution_Channel));
    // Per-strand channel 0 is the one MakeBase names "pick", so SetPick decides what each base
    // strand receives.
    scatter.SetDistributionChannel({Tavrin::Kavrilon::StrandChannelType_PerStrand, 0});
}

void SetPick(Hair& hair, const std::vector<float>& values)
{
    // Writes from strand 0 onward, so values must not be longer than the hair's strand count.
    hair.SetStrandChannelData(StrandDataType::PerStrand, 0, 0, static_cast<int32_t>(values.size()), values.data());
}

std::vector<int32_t> Ids(const IHair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetStrandCount()));
    hair.GetStrandIds(0, hair.GetStrandCount(), ids.data());
    return ids;
}

TEST(Scatter, Definition)
{
    const Core::OperatorDefinition& definition = Scatter::GetOperatorDefinition();
    EXPECT_EQ(std::string(definition.GetName()), "Scatter");
    EXPECT_EQ(definition.type, 38);
    ASSERT_EQ(definition.GetParameterCount(), 18);
    // The enumerators double as indices into the definition, so this catches a parameter list and
    // an enum that have drifted apart.
    EXPECT_EQ(std::string(definition.GetParameterDefinition(Scatter::UseInputStrandGroups).name), "useInputStrandGroups");
}

TEST(Scatter, ChannelValuesPickReferencesAndPlaceThemWhole)
{
    auto base = MakeBase();
    // 0 and below pick the first reference, 1.0 the last (clamped).
    SetPick(*base, {0.0f, 1.0f, 0.5f, -1.0f});
    auto a = MakeReference(2), b = MakeReference(1, 5.0f);
    Scatter scatter;
    scatter.SetValue(Scatter::UseBaseStrandShape, false);
    SetChannelDistribution(scatter);
    const std::vector<int32_t> distribution = scatter.GetDistribution(*base, 2);
    // The value is multiplied by the number of references: 0.5 * 2 = 1 picks the second, 1.0 * 2 =
    // 2 is clamped to 1, and -1 is raised to 0.
    EXPECT_EQ(distribution, (std::vector<int32_t>{0, 1, 1, 0}));
    Hair output;
    ASSERT_TRUE(scatter.Apply(*base, {a.get(), b.get()}, output));
    // Strands 0 and 3 each receive both strands of a, and strands 1 and 2 the single strand of b:
    // 2 + 1 + 1 + 2 = 6 strands of two points.
    ASSERT_EQ(output.GetStrandCount(), 6);
    ASSERT_EQ(output.GetVertexCount(), 12);
    // Without per-strand transforms the base frame is the identity; references carry no surface.
    ExpectPointsEqual(GetPoints(output, 0, CoordinateSpace::Object), GetPoints(*a, 0));
    ExpectPointsEqual(GetPoints(output, 2, CoordinateSpace::Object), GetPoints(*b, 0));
    const std::vector<int32_t> ids = Ids(output);
    // An output id mixes the base id with the reference id, so the same reference strand gets a
    // different id on each base strand. Output strand 4 is the first one placed on base strand 3,
    // hence 103 and 7.
    EXPECT_EQ(static_cast<uint32_t>(ids[0]), Tavrin::Kavrilon::HashStrandIds(100u, 7u));
    EXPECT_EQ(static_cast<uint32_t>(ids[1]), Tavrin::Kavrilon::HashStrandIds(100u, 8u));
    EXPECT_EQ(static_cast<uint32_t>(ids[4]), Tavrin::Kavrilon::HashStrandIds(103u, 7u));
    EXPECT_NE(ids[0], ids[4]);
    // Per-strand channels (Both): the base value reaches strands placed on it.
    std::vector<float> pick(6);
    ASSERT_TRUE(output.GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 6, pick.data()));
    // One value per output strand, so a base strand's value repeats for every reference strand
    // placed on it: strand 0's 0 and strand 3's -1 appear twice.
    EXPECT_EQ(pick, (std::vector<float>{0, 0, 1, 0.5f, -1, -1}));
    // The default texture method leaves the output without texture channels.
    EXPECT_EQ(output.GetTextureCoordinateChannelCount(), 0);
}

TEST(Scatter, BaseTransformPlacesReferencesAndSurfaceReferencesTurn)
{
    auto base = MakeBase(1);
    base->SetUsesPerStrandTransformations(true);
    Matrix34 frame = Matrix34::Identity();
    // A pure translation keeps the base axes aligned with the object axes, so any turn seen in the
    // result comes from the reference's surface data.
    frame.SetTranslation(Vector3(3, 4, 5));
    base->SetStrandToObjectTransforms(0, 1, &frame);
    for (bool withSurface : {false, true}) {
        SCOPED_TRACE(withSurface);
        auto reference = MakeReference(1);
        if (withSurface) {
            reference->SetUsesSurfaceDependency(true);
            // Only the presence of a root position matters for the turn; the placement itself
            // still comes from the base frame.
            const MeshSurfacePosition root{0, Vector3(1, 0, 0)};
            reference->SetSurfaceDependencies(0, 1, &root);
        }
        Scatter scatter;
        scatter.SetValue(Scatter::UseBaseStrandShape, false);
        Hair output;
        ASSERT_TRUE(scatter.Apply(*base, {reference.get()}, output));
        // The reference tip (0, 0, 2) goes along the base's Z axis, or its X axis after the turn.
        const Vector3 tip = withSurface ? Vector3(5, 4, 5) : Vector3(3, 4, 7);
        ExpectPointsNear(GetPoints(output, 0, CoordinateSpace::Object), {Vector3(3, 4, 5), tip});
    }
}

TEST(Scatter, WithoutChannelOrSelectionEveryStrandIsCopiedUnderNewIds)
{
    // Two ways to end up with nothing to scatter: one pass chooses the channel method but sets no
    // channel, the other asks for group 9, while MakeBase assigns only groups 1 and 2.
    for (const char* pattern : {"", "9"}) {
        SCOPED_TRACE(pattern);
        auto base = MakeBase();
        auto reference = MakeReference(2);
        Scatter scatter;
        scatter.SetValue(Scatter::UseBaseStrandShape, false);
        if (*pattern == 0)
            scatter.SetValue(Scatter::DistributionMethod, int32_t(Scatter::Distribution_Channel));
        else
            scatter.SetValue(Scatter::StrandGroupPattern, L"9");
        Hair output;
        ASSERT_TRUE(scatter.Apply(*base, {reference.get()}, output));
        ASSERT_EQ(output.GetStrandCount(), 4);
        const std::vector<int32_t> ids = Ids(output);
        for (int32_t s = 0; s < 4; ++s) {
            ExpectPointsEqual(GetPoints(output, s, CoordinateSpace::Object), GetPoints(*base, s, CoordinateSpace::Object));
            // Copied strands don't keep their ids: 100 becomes HashStrandIds(100, 0, 0). The
            // points must still match the base exactly.
            EXPECT_EQ(static_cast<uint32_t>(ids[static_cast<size_t>(s)]),
                      Tavrin::Kavrilon::HashStrandIds(static_cast<uint32_t>(100 + s), 0, 0));
        }
    }
}

TEST(Scatter, RandomDrawsDoNotDependOnThePattern)
{
    auto base = MakeBase(40);
    Scatter all, some;
    some.SetValue(Scatter::StrandGroupPattern, L"2");
    // Neither scatter sets a distribution method, so both use the default, which is the random
    // draw.
    const std::vector<int32_t> a = all.GetDistribution(*base, 3), b = some.GetDistribution(*base, 3);
    int32_t used[3] = {0, 0, 0};
    for (int32_t s = 0; s < 40; ++s) {
        // Stops before a -1 can be used as an index into used.
        ASSERT_GE(a[static_cast<size_t>(s)], 0);
        ++used[a[static_cast<size_t>(s)]];
        // Strands 0 to 19 are in group 1 and drop out under pattern 2. The others must draw what
        // they drew without a pattern, so a draw can't come from a sequence that advances only for
        // selected strands.
        EXPECT_EQ(b[static_cast<size_t>(s)], s < 20 ? -1 : a[static_cast<size_t>(s)]);
    }
    EXPECT_GT(used[0], 0);
    EXPECT_GT(used[1], 0);
    EXPECT_GT(used[2], 0);
    // Zero references is a caller error and throws, instead of returning a list of -1.
    EXPECT_THROW(all.GetDistribution(*base, 0), std::logic_error);
}

TEST(Scatter, MapDistributionSamplesRootCoordinates)
{
    auto base = MakeBase();
    Tavrin::Kavrilon::UvRampTextureMap ramp(0, 0.0f, 1.0f);  // u of the root coordinate: 0, 0.1, 0.2, 0.3
    Scatter scatter;
    scatter.SetValue(Scatter::DistributionMethod, int32_t(Scatter::Distribution_Map));
    // The map method without a map picks nothing and returns -1 for each of the four strands.
    EXPECT_EQ(scatter.GetDistribution(*base, 4), (std::vector<int32_t>(4, -1)));
    scatter.SetDistributionMap(TextureMapWithChannel(TextureMapInput(&ramp, false), 0));
    // Only channel 0 holds the per-strand root coordinates, so u is 0.1 * s and ten references
    // give the strand index itself.
    EXPECT_EQ(scatter.GetDistribution(*base, 10), (std::vector<int32_t>{0, 1, 2, 3}));
    // A fraction of a reference truncates: 0.7, 1.4 and 2.1 of seven.
    EXPECT_EQ(scatter.GetDistribution(*base, 7), (std::vector<int32_t>{0, 0, 1, 2}));
}

TEST(Scatter, FractionalChannelValuesTruncateToTheirReference)
{
    auto base = MakeBase();
    // Of three references: 0.9, 1.8, 2.7 and 1.5.
    SetPick(*base, {0.3f, 0.6f, 0.9f, 0.5f});
    Scatter scatter;
    SetChannelDistribution(scatter);
    // Truncation, not rounding: 0.9 stays at 0 and 2.7 at 2, where rounding would give 1 and 3.
    EXPECT_EQ(scatter.GetDistribution(*base, 3), (std::vector<int32_t>{0, 1, 2, 1}));
}

TEST(Scatter, SeparationGivesRootsTheBaseShapeAndRelinksPropagatedStrands)
{
    auto base = MakeBase(2);
    SetPick(*base, {0.0f, 1.0f});
    // Two roots (ids 50 and 40) with one propagated strand each; groups come in root id order.
    auto reference = MakePropagatedReference({{-1, 50}, {0, 51}, {-1, 40}, {2, 41}});
    Scatter scatter;
    SetChannelDistribution(scatter);
    // Reference width keeps propagated strands at their own size, so the output can be compared
    // exactly with the reference strand further down.
    scatter.SetValue(Scatter::TargetWidthMethod, int32_t(Scatter::TargetWidth_Reference));
    Hair output;
    ASSERT_TRUE(scatter.Apply(*base, {reference.get()}, output));
    ASSERT_EQ(output.GetStrandCount(), 4);
    // MakeBase doesn't turn per-strand transformations on, so the scatter itself has done so.
    EXPECT_TRUE(output.UsesPerStrandTransformations());
    const std::vector<int32_t> ids = Ids(output);
    EXPECT_EQ(static_cast<uint32_t>(ids[0]), Tavrin::Kavrilon::HashStrandIds(100u, 40u));
    EXPECT_EQ(static_cast<uint32_t>(ids[1]), Tavrin::Kavrilon::HashStrandIds(100u, 41u));
    EXPECT_EQ(static_cast<uint32_t>(ids[2]), Tavrin::Kavrilon::HashStrandIds(101u, 50u));
    // The root's three points follow the base strand (four points along Z) at thirds of it.
    ExpectPointsNear(GetPoints(output, 0), {Vector3(0, 0, 0), Vector3(0, 0, 1.5f), Vector3(0, 0, 3)});
    ExpectPointsNear(GetPoints(output, 2), {Vector3(10, 0, 0), Vector3(10, 0, 1.5f), Vector3(10, 0, 3)});
    // Output strand 1 is reference strand 3, the child of root 40. Only roots take the base shape;
    // a propagated strand keeps its points.
    ExpectPointsEqual(GetPoints(output, 1), GetPoints(*reference, 3));
    std::vector<MeshSurfacePosition> positions(4);
    ASSERT_TRUE(output.GetSurfaceDependencies(0, 4, positions.data()));
    EXPECT_EQ(positions[0].faceIndex, 0);  // the base strand's own position
    // Parent links have to be rewritten to output indices. Output strand 1 was reference strand 3
    // with parent 2 and now points to 0; output strand 3 was reference strand 1 with parent 0 and
    // now points to 2. Links copied as they were would fail both checks.
    EXPECT_EQ(positions[1].faceIndex, 0);  // its parent's output strand
    EXPECT_EQ(positions[2].faceIndex, 1);
    EXPECT_EQ(positions[3].faceIndex, 2);
    // The negative third coordinate must survive the relinking, or the strand would read as a root
    // sitting on face 2.
    EXPECT_LT(positions[3].barycentricCoordinate[2], -0.5f);
}

TEST(Scatter, ProportionalWidthScalesPropagatedStrandsByLength)
{
    auto base = MakeBase(1);
    auto reference = MakePropagatedReference({{-1, 1}, {0, 2}});
    Scatter scatter;  // Proportional by default; the base is 3 long, the reference root 1 + sqrt(2)
    Hair output;
    ASSERT_TRUE(scatter.Apply(*base, {reference.get()}, output));
    ASSERT_EQ(output.GetStrandCount(), 2);
    // The ratio of base length to root length, about 1.243. The propagated strand is scaled evenly
    // by it, so its last point (0, 2, 1) becomes (0, 2J, J).
    const float J = 3.0f / (1.0f + std::sqrt(2.0f));
    ExpectPointsNear(GetPoints(output, 1), {Vector3(0, 0, 0), Vector3(0, J, 0), Vector3(0, 2 * J, J)}, 1e-4f);
}

TEST(Scatter, FailuresLeaveTheOutputUntouchedWithTheirMessages)
{
    struct Case {
        const char* name;
        bool separation;
        int32_t baseStrands;
        // Owns the hairs for as long as the case lives; Apply only receives raw pointers to them.
        std::vector<std::unique_ptr<Hair>> references;
        bool nullReference;
        const wchar_t* message;  // null: silent
    };
    std::vector<Case> cases;
    // Case holds unique_ptrs and so can't be copied, which rules out an initializer list; each
    // case is built here and moved into the vector.
    const auto add = [&](const char* name, bool separation, int32_t baseStrands, std::unique_ptr<Hair> reference,
                         bool nullReference, const wchar_t* message) {
        Case c{name, separation, baseStrands, {}, nullReference, message};
        if (reference)
            c.references.push_back(std::move(reference));
        cases.push_back(std::move(c));
    };
    add("empty input", false, 0, MakeReference(1), false, L"Empty reference object");
    add("empty input with separation", true, 0, MakePropagatedReference({{-1, 1}}), false, L"Empty reference object");
    add("no references", false, 3, nullptr, false, nullptr);
    add("null reference", false, 3, nullptr, true, L"Internal error: null reference object");
    add("reference without surface", true, 3, MakeReference(2), false, L"Cannot get reference object surface dependencies");
    add("reference without strands", true, 3, MakePropagatedReference({}), false, L"Cannot get reference strands");
    // Strands 0 and 1 name each other as parent, so following the links never reaches a root.
    add("parent cycle", true, 3, MakePropagatedReference({{1, 1}, {0, 2}}), false,
        L"Internal error: Cannot find valid propagated root strand");
    // Parent 9 doesn't exist in a hair of two strands.
    add("parent out of range", true, 3, MakePropagatedReference({{-1, 1}, {9, 2}}), false,
        L"Internal error: Cannot find valid propagated root strand");
    // Strand 0's parent is strand 1, which comes later. Relinking needs the parent's output index
    // first, so parents must be stored ahead of their children.
    add("propagated before its parent", true, 3, MakePropagatedReference({{1, 1}, {-1, 2}}), false,
        L"Internal error: Cannot find new parent strand");
    add("unplaced parent without separation", false, 3, MakePropagatedReference({{1, 1}, {-1, 2}}), false,
        L"Internal error: Cannot find new parent strand");
    // A strand that claims more points than its hair holds fails the read check.
    auto broken = MakeReference(1);
    // Claims five points from vertex 0, while the hair holds only two vertices.
    const Tavrin::Kavrilon::StrandTopology lie{0, 5};
    broken->SetStrandTopologies(0, 1, &lie);
    add("unreadable reference strand", false, 3, std::move(broken), false, L"result");
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLog log;
        // MakeBase gets at least one strand here; for the empty case its result is then replaced
        // by a default Hair without strands or channels.
        auto base = MakeBase(c.baseStrands > 0 ? c.baseStrands : 1);
        if (c.baseStrands == 0)
            base = std::make_unique<Hair>();
        std::vector<IHair*> references;
        for (auto& r : c.references)
            references.push_back(r.get());
        if (c.nullReference)
            references.push_back(nullptr);
        // The output starts with content of its own: two strands, ids 100 and 101, and two texture
        // channels. A failed Apply must leave all three as they are, which the last checks
        // confirm.
        auto output = MakeBase(2);
        Scatter scatter;
        scatter.SetValue(Scatter::UseBaseStrandShape, c.separation);
        EXPECT_FALSE(scatter.Apply(*base, references, *output));
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Logged(c.message));
        }
        if (c.nullReference) {
            // A null reference logs the failed condition in addition to the message above.
            EXPECT_TRUE(log.Logged(L"referenceHair != nullptr"));
        }
        ASSERT_EQ(output->GetStrandCount(), 2);
        EXPECT_EQ(Ids(*output), (std::vector<int32_t>{100, 101}));
        EXPECT_EQ(output->GetTextureCoordinateChannelCount(), 2);
    }
}

TEST(Scatter, SameHairAsOutputKeepsCopiedChannelsAndTextureCoordinates)
{
    for (int32_t method : {int32_t(ScatterTexture_CopyReference), int32_t(ScatterTexture_CopyInput), int32_t(ScatterTexture_Atlas)}) {
        SCOPED_TRACE(method);
        auto hair = MakeBase();
        SetPick(*hair, {0.0f, -1.0f, 1.0f, -1.0f});
        // hair is overwritten by its own output, so an identical second base is kept for comparing
        // the points.
        auto original = MakeBase();
        auto reference = MakeReference(1);
        Scatter scatter;
        scatter.SetValue(Scatter::UseBaseStrandShape, false);
        scatter.SetValue(Scatter::DistributionMethod, int32_t(Scatter::Distribution_Channel));
        // Strands 0 and 1 are scattered whatever their pick value, since with one reference both 0
        // and -1 give index 0.
        scatter.SetValue(Scatter::StrandGroupPattern, L"1");  // strands 0 and 1
        scatter.SetDistributionChannel({Tavrin::Kavrilon::StrandChannelType_PerStrand, 0});
        scatter.SetValue(Scatter::TextureCoordinateGenerationMethod, method);
        ASSERT_TRUE(scatter.Apply(*hair, {reference.get()}, *hair));
        // Both selected strands take the one reference strand; 2 and 3 are copied.
        ASSERT_EQ(hair->GetStrandCount(), 4);
        std::vector<float> pick(4), vertexValues(16);
        ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 4, pick.data()));
        // Two scattered strands of two points and two copied strands of four make 12 vertices.
        // Copied strand 2 therefore occupies vertices 4 to 7 and strand 3 vertices 8 to 11.
        ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerVertex, 0, 0, 12, vertexValues.data()));
        EXPECT_EQ(pick[2], 1.0f);
        EXPECT_EQ(pick[3], -1.0f);
        for (int32_t j = 0; j < 4; ++j) {
            // Strand 2's values move from vertex 8 in the input to vertex 4 in the output. Since
            // both are the same hair, they have to be read before the old data is replaced.
            EXPECT_EQ(vertexValues[static_cast<size_t>(4 + j)], static_cast<float>(20 + j));
            EXPECT_EQ(vertexValues[static_cast<size_t>(8 + j)], static_cast<float>(30 + j));
        }
        std::vector<Vector3> perStrand(4), perVertex(12);
        // Channels are found by data type, not by a fixed index, because the same checks serve
        // three texture methods. A -1 left over means the channel was lost.
        int32_t perStrandChannel = -1, perVertexChannel = -1;
        for (int32_t c = 0; c < hair->GetTextureCoordinateChannelCount(); ++c) {
            if (hair->GetTextureCoordinateDataType(c) == StrandDataType::PerStrand && perStrandChannel < 0)
                perStrandChannel = c;
            if (hair->GetTextureCoordinateDataType(c) == StrandDataType::PerVertex && perVertexChannel < 0)
                perVertexChannel = c;
        }
        ASSERT_GE(perStrandChannel, 0);
        ASSERT_GE(perVertexChannel, 0);
        ASSERT_TRUE(hair->GetTextureCoordinates(perStrandChannel, 0, 4, perStrand.data(), StrandDataType::PerStrand));
        ASSERT_TRUE(hair->GetTextureCoordinates(perVertexChannel, 0, 12, perVertex.data(), StrandDataType::PerVertex));
        EXPECT_EQ(perStrand[2][0], 0.2f);
        EXPECT_EQ(perStrand[3][0], 0.3f);
        for (int32_t j = 0; j < 4; ++j) {
            // Base strand 2 began at vertex 8, so its first coordinate is 0.08 and now sits at
            // vertex 4.
            EXPECT_EQ(perVertex[static_cast<size_t>(4 + j)][0], 0.01f * static_cast<float>(8 + j));
            EXPECT_EQ(perVertex[static_cast<size_t>(8 + j)][0], 0.01f * static_cast<float>(12 + j));
        }
        ExpectPointsEqual(GetPoints(*hair, 2, CoordinateSpace::Object), GetPoints(*original, 2, CoordinateSpace::Object));
    }
}

TEST(Scatter, AtlasLaysReferenceIslandsOutInAGrid)
{
    auto base = MakeBase(2);
    SetPick(*base, {0.0f, 1.0f});
    auto a = MakeReference(1), b = MakeReference(1);
    Scatter scatter;
    scatter.SetValue(Scatter::UseBaseStrandShape, false);
    SetChannelDistribution(scatter);
    scatter.SetValue(Scatter::TextureCoordinateGenerationMethod, int32_t(ScatterTexture_Atlas));
    scatter.SetValue(Scatter::TextureAtlasScalingMethod, int32_t(ScatterAtlasScaling_None));
    Hair output;
    ASSERT_TRUE(scatter.Apply(*base, {a.get(), b.get()}, output));
    ASSERT_EQ(output.GetTextureCoordinateChannelCount(), 1);
    std::vector<Vector3> coordinates(4);
    ASSERT_TRUE(output.GetTextureCoordinates(0, 0, 4, coordinates.data(), StrandDataType::PerVertex));
    // Two islands: two columns, one row; the reference's (0, 0)-(0, 1) strand in each cell.
    const float sx = 0.98039216f / 2.0f, sy = 0.98039216f;
    ExpectPointsNear(coordinates, {Vector3(0.01f * sx, 0.01f * sy, 0), Vector3(0.01f * sx, 1.01f * sy, 0),
                                   Vector3(1.03f * sx, 0.01f * sy, 0), Vector3(1.03f * sx, 1.01f * sy, 0)});

    scatter.SetValue(Scatter::TextureAtlasScalingMethod, int32_t(ScatterAtlasScaling_Reference));
    Hair packed;
    ASSERT_TRUE(scatter.Apply(*base, {a.get(), b.get()}, packed));
    ASSERT_EQ(packed.GetTextureCoordinateChannelCount(), 1);
    ASSERT_TRUE(packed.GetTextureCoordinates(0, 0, 4, coordinates.data(), StrandDataType::PerVertex));
    // Only the bounds of this layout are checked, not exact positions: everything inside the unit
    // square, with the two islands apart in u.
    for (const Vector3& c : coordinates) {
        EXPECT_GE(c[0], 0.0f);
        EXPECT_LE(c[0], 1.0f);
        EXPECT_GE(c[1], 0.0f);
        EXPECT_LE(c[1], 1.0f);
    }
    EXPECT_NE(coordinates[0][0], coordinates[2][0]);
}

TEST(Scatter, GridOfFourAndFiveIslands)
{
    ScatterData data;
    // Five islands no longer fit in 2 by 2, so the grid grows to three columns and leaves one cell
    // empty.
    for (const auto& [islands, columns, rows] : std::vector<std::tuple<int32_t, int32_t, int32_t>>{{4, 2, 2}, {5, 3, 2}}) {
        AtlasIslandStore store;
        // Each island is a single point at the origin, so its laid out coordinate is simply the
        // inner corner of its cell.
        for (int32_t k = 0; k < islands; ++k)
            store[k][0] = AtlasIslandStrand{{k}, {Vector2(0.0f, 0.0f)}};
        const std::vector<AtlasCoordinate> layout = data.LayOutIslandsInGrid(store);
        ASSERT_EQ(static_cast<int32_t>(layout.size()), islands);
        for (int32_t k = 0; k < islands; ++k) {
            const float sx = 0.98039216f / static_cast<float>(columns), sy = 0.98039216f / static_cast<float>(rows);
            // Cells fill row by row. Of five islands, number 4 is in column 4 % 3 = 1 and row 4 /
            // 3 = 1, so u is 1.03 * 0.98039216 / 3, about 0.337, and v about 0.505.
            EXPECT_NEAR(layout[static_cast<size_t>(k)].coordinate[0], (static_cast<float>(k % columns) * 1.02f + 0.01f) * sx, 1e-6f);
            EXPECT_NEAR(layout[static_cast<size_t>(k)].coordinate[1], (static_cast<float>(k / columns) * 1.02f + 0.01f) * sy, 1e-6f);
        }
    }
}

TEST(Scatter, ReferenceChannelNamesMergeIntoTheOutput)
{
    auto base = MakeBase(2);
    SetPick(*base, {0.0f, -1.0f});
    auto reference = MakeReference(1);
    reference->SetStrandChannelCount(StrandDataType::PerStrand, 2);
    // "pick" also exists on the base and "extra" doesn't, so one name has to be matched and the
    // other added.
    const Tavrin::Kavrilon::StrandChannelName names[2] = {Tavrin::Kavrilon::StrandChannelName(L"pick"),
                                                          Tavrin::Kavrilon::StrandChannelName(L"extra")};
    reference->SetStrandChannelNames(StrandDataType::PerStrand, 0, 2, names);
    const float pickValue = 9.0f, extraValue = 4.0f;
    reference->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 1, &pickValue);
    reference->SetStrandChannelData(StrandDataType::PerStrand, 1, 0, 1, &extraValue);
    Scatter scatter;
    scatter.SetValue(Scatter::UseBaseStrandShape, false);
    SetChannelDistribution(scatter);
    // With two base strands, strand 0 is in group 1 and strand 1 in group 2, so only strand 0 is
    // scattered and strand 1 is copied.
    scatter.SetValue(Scatter::StrandGroupPattern, L"1:1");
    Hair output;
    ASSERT_TRUE(scatter.Apply(*base, {reference.get()}, output));
    // Channels merge by name: the shared "pick" takes one slot, which gives two channels instead
    // of three, and the base's channel stays first.
    ASSERT_EQ(output.GetStrandChannelCount(StrandDataType::PerStrand), 2);
    std::vector<float> pick(2), extra(2);
    output.GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, pick.data());
    output.GetStrandChannelData(StrandDataType::PerStrand, 1, 0, 2, extra.data());
    // The reference's value wins on the scattered strand; the copied strand reads 0 in the new channel.
    EXPECT_EQ(pick, (std::vector<float>{9.0f, -1.0f}));
    EXPECT_EQ(extra, (std::vector<float>{4.0f, 0.0f}));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
