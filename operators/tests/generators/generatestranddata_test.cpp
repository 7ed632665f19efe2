#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/definitions/operatordefinitions.h"
#include "nativetools/parallel.h"
#include "operators/generators/generatestranddata.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using G = GuideDataGenerator;
using StrandDataType = IHair::StrandDataType;
using Testing::MakeStrandHair;
using Testing::StraightStrandAt;

// Strands of 3, 2 and 4 points at x = 0, 1, 2 with ids 30, 31, 32.
std::unique_ptr<Hair> MakeHair()
{
    return MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(1, 0, 0), 2, Vector3(0, 0, 2)),
                           StraightStrandAt(Vector3(2, 0, 0), 4)},
                          {30, 31, 32});
}

std::vector<float> ChannelValues(const IHair& hair, StrandDataType type, int32_t channel)
{
    const int32_t count = type == StrandDataType::PerStrand ? hair.GetStrandCount() : hair.GetVertexCount();
    std::vector<float> values(static_cast<size_t>(count), -99.0f);
    EXPECT_TRUE(hair.GetStrandChannelData(type, channel, 0, count, values.data()));
    return values;
}

std::wstring ChannelName(const IHair& hair, StrandDataType type, int32_t channel)
{
    Tavrin::Kavrilon::StrandChannelName name;
    hair.GetStrandChannelNames(type, channel, 1, &name);
    return std::wstring(name.View());
}

bool Generate(G& generator, IHair& hair, const Matrix34& objectToWorld = Matrix34::Identity())
{
    bool changed = false;
    return generator.Evaluate(hair, changed, objectToWorld, 0.0f);
}

TEST(GenerateStrandData, DefaultsCreateAZeroChannelWithAUniqueName)
{
    auto hair = MakeHair();
    G generator;
    EXPECT_EQ(generator.GetParameterIndex("targetChannelIndex"), G::Parameter_TargetChannelIndex);
    ASSERT_TRUE(Generate(generator, *hair));
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);
    EXPECT_EQ(ChannelName(*hair, StrandDataType::PerStrand, 0), L"My Channel");
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(generator.GetTargetChannel().index, 0u);
    // A second operator over the same hair names its channel apart.
    G second;
    ASSERT_TRUE(Generate(second, *hair));
    EXPECT_EQ(ChannelName(*hair, StrandDataType::PerStrand, 1), L"My Channel1");
}

TEST(GenerateStrandData, SeveralValuesGetNumberedChannels)
{
    auto hair = MakeHair();
    G generator;
    generator.SetValue(G::Parameter_SampleValueCount, 3);
    generator.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_WorldSpacePosition));
    generator.SetValue(G::Parameter_UseTargetValueRange, false);
    ASSERT_TRUE(Generate(generator, *hair, Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0})));
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ChannelName(*hair, StrandDataType::PerStrand, i), L"My Channel" + std::to_wstring(i + 1));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{10, 11, 12}));
}

TEST(GenerateStrandData, PositionsRepeatTheLastComponentPerVertex)
{
    auto hair = MakeHair();
    G generator;
    generator.SetValue(G::Parameter_SampleValueCount, 4);
    generator.SetValue(G::Parameter_NewChannelType, 1);
    generator.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_ObjectSpacePosition));
    generator.SetValue(G::Parameter_UseTargetValueRange, false);
    ASSERT_TRUE(Generate(generator, *hair));
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerVertex), 4);
    const std::vector<float> z = ChannelValues(*hair, StrandDataType::PerVertex, 2);
    EXPECT_EQ(z, (std::vector<float>{0, 1, 2, 0, 2, 0, 1, 2, 3}));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerVertex, 3), z);
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerVertex, 0), (std::vector<float>{0, 0, 0, 1, 1, 2, 2, 2, 2}));
}

TEST(GenerateStrandData, LengthCurvinessAndRanges)
{
    auto hair = MakeStrandHair({{Vector3(0.0f), Vector3(0, 0, 1), Vector3(1, 0, 1)}, StraightStrandAt(Vector3(1, 0, 0), 5)});
    struct Case {
        int32_t method;
        bool useTarget;
        int32_t channelType;
        std::vector<float> expected;
    };
    const float halfPi = 1.5707964f;
    for (const Case& c : {Case{G::GenerationMethod_StrandLength, false, 0, {2, 4}},
                          Case{G::GenerationMethod_StrandLength, true, 0, {0.5f, 1}},
                          Case{G::GenerationMethod_StrandCurviness, false, 0, {halfPi, 0}},
                          Case{G::GenerationMethod_StrandLength, false, 1, std::vector<float>(8, 0.0f)},
                          Case{G::GenerationMethod_Index, false, 0, {0, 1}},
                          Case{G::GenerationMethod_Index, false, 1, {0, 0, 0, 3, 3, 3, 3, 3}}}) {
        SCOPED_TRACE(c.method);
        G generator;
        generator.SetValue(G::Parameter_GenerationMethod, c.method);
        generator.SetValue(G::Parameter_UseTargetValueRange, c.useTarget);
        generator.SetValue(G::Parameter_NewChannelType, c.channelType);
        ASSERT_TRUE(Generate(generator, *hair));
        const StrandDataType type = c.channelType ? StrandDataType::PerVertex : StrandDataType::PerStrand;
        const std::vector<float> values =
            ChannelValues(*hair, type, hair->GetStrandChannelCount(type) - 1);
        ASSERT_EQ(values.size(), c.expected.size());
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_NEAR(values[k], c.expected[k], 1e-5f) << k;
    }
}

TEST(GenerateStrandData, RangesMapIntoTheTarget)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(1, 0, 0), 2), StraightStrandAt(Vector3(1, 5, 0), 2)});
    // All x equal: the source range is empty and every value is the minimum.
    G flat;
    flat.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_ObjectSpacePosition));
    flat.SetValue(G::Parameter_MinimumTargetValue, 3.0f);
    flat.SetValue(G::Parameter_MaximumTargetValue, 5.0f);
    ASSERT_TRUE(Generate(flat, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{3, 3}));
    // A fixed source range clamps before it maps.
    G source;
    source.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_Index));
    source.SetValue(G::Parameter_UseSourceValueRange, true);
    source.SetValue(G::Parameter_MinimumSourceValue, 0.0f);
    source.SetValue(G::Parameter_MaximumSourceValue, 2.0f);
    source.SetValue(G::Parameter_MinimumTargetValue, 10.0f);
    source.SetValue(G::Parameter_MaximumTargetValue, 20.0f);
    ASSERT_TRUE(Generate(source, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 1), (std::vector<float>{10, 15}));
    // Constant is the minimum target value.
    G constant;
    constant.SetValue(G::Parameter_MinimumTargetValue, 0.25f);
    constant.SetValue(G::Parameter_UseTargetValueRange, false);
    ASSERT_TRUE(Generate(constant, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 2), (std::vector<float>{0.25f, 0.25f}));
}

TEST(GenerateStrandData, RandomFollowsTheStrandIndexOnAnyThreadCount)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < 200; ++s)
        strands.push_back(StraightStrandAt(Vector3(static_cast<float>(s), 0, 0), 3));
    auto hair = MakeStrandHair(strands);
    hair->SetUsesStrandGroups(true);
    std::vector<int32_t> groups(200);
    for (int32_t s = 0; s < 200; ++s)
        groups[static_cast<size_t>(s)] = 1 + s % 2;
    hair->SetStrandGroups(0, 200, groups.data());
    const auto random = [&](int32_t seed, const char* pattern, bool parallel) {
        const bool saved = ParallelForEnabled;
        ParallelForEnabled = parallel;
        G generator;
        generator.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_Random));
        generator.SetValue(G::Parameter_UseTargetValueRange, false);
        generator.SetValue(G::Parameter_RandomSeed, seed);
        generator.SetValue(G::Parameter_StrandGroupPattern, std::wstring(pattern, pattern + std::strlen(pattern)).c_str());
        EXPECT_TRUE(Generate(generator, *hair));
        ParallelForEnabled = saved;
        return ChannelValues(*hair, StrandDataType::PerStrand, hair->GetStrandChannelCount(StrandDataType::PerStrand) - 1);
    };
    const std::vector<float> all = random(5, "", true);
    EXPECT_EQ(random(5, "", false), all);
    EXPECT_NE(random(6, "", true), all);
    for (float v : all)
        EXPECT_TRUE(v >= 0.0f && v < 1.0f);
    // Only group 1 (even strands) is written, with the same values as before.
    const std::vector<float> even = random(5, "1", true);
    for (size_t s = 0; s < 200; ++s)
        EXPECT_EQ(even[s], s % 2 == 0 ? all[s] : 0.0f) << s;
}

TEST(GenerateStrandData, StoredValuesReplayOntoTheSameIds)
{
    auto hair = MakeHair();
    G generator;
    generator.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_Random));
    generator.SetValue(G::Parameter_UseTargetValueRange, false);
    generator.SetValue(G::Parameter_NewChannelType, 1);
    generator.SetValue(G::Parameter_IsStoringValues, true);
    bool changed = false;
    ASSERT_TRUE(generator.Evaluate(*hair, changed, Matrix34::Identity(), 0.0f));
    EXPECT_TRUE(changed);
    const std::vector<float> first = ChannelValues(*hair, StrandDataType::PerVertex, 0);
    std::vector<int32_t> storedIds;
    generator.GetValue(G::Parameter_StoredValueStrandIds, storedIds);
    EXPECT_EQ(storedIds, (std::vector<int32_t>{30, 31, 32}));

    // The same strands in another order; the stored values follow the ids.
    auto reordered = MakeStrandHair({StraightStrandAt(Vector3(2, 0, 0), 4), StraightStrandAt(Vector3(0.0f), 3),
                                     StraightStrandAt(Vector3(1, 0, 0), 2, Vector3(0, 0, 2))},
                                    {32, 30, 31});
    generator.SetValue(G::Parameter_RandomSeed, 77);
    ASSERT_TRUE(generator.Evaluate(*reordered, changed, Matrix34::Identity(), 0.0f));
    EXPECT_FALSE(changed);
    const std::vector<float> replayed = ChannelValues(*reordered, StrandDataType::PerVertex, 0);
    const std::vector<float> expected = {first[5], first[6], first[7], first[8], first[0], first[1], first[2], first[3], first[4]};
    EXPECT_EQ(replayed, expected);

    // Storing off clears the frozen values.
    generator.SetValue(G::Parameter_IsStoringValues, false);
    ASSERT_TRUE(generator.Evaluate(*hair, changed, Matrix34::Identity(), 0.0f));
    EXPECT_TRUE(changed);
    std::vector<float> stored;
    generator.GetValue(G::Parameter_StoredValues, stored);
    EXPECT_TRUE(stored.empty());
}

TEST(GenerateStrandData, EveryTarget)
{
    auto hair = MakeHair();
    const auto make = [](int32_t target, int32_t method) {
        auto generator = std::make_unique<G>();
        generator->SetValue(G::Parameter_TargetData, target);
        generator->SetValue(G::Parameter_GenerationMethod, method);
        generator->SetValue(G::Parameter_UseTargetValueRange, false);
        return generator;
    };
    auto groups = make(G::TargetData_StrandGroups, G::GenerationMethod_Index);
    ASSERT_TRUE(Generate(*groups, *hair));
    std::vector<int32_t> ints(3);
    ASSERT_TRUE(hair->GetStrandGroups(0, 3, ints.data()));
    EXPECT_EQ(ints, (std::vector<int32_t>{0, 1, 2}));

    auto ids = make(G::TargetData_StrandIds, G::GenerationMethod_Index);
    ids->SetValue(G::Parameter_StrandGroupPattern, L"2");
    ASSERT_TRUE(Generate(*ids, *hair));
    ASSERT_TRUE(hair->GetStrandIds(0, 3, ints.data()));
    EXPECT_EQ(ints, (std::vector<int32_t>{30, 31, 0}));

    auto widths = make(G::TargetData_Widths, G::GenerationMethod_Constant);
    widths->SetValue(G::Parameter_MinimumTargetValue, 0.3f);
    ASSERT_TRUE(Generate(*widths, *hair));
    std::vector<float> w(9);
    ASSERT_TRUE(hair->GetWidths(0, 9, w.data()));
    EXPECT_EQ(w, std::vector<float>(9, 0.3f));

    auto rotations = make(G::TargetData_StrandRotations, G::GenerationMethod_StrandLength);
    ASSERT_TRUE(Generate(*rotations, *hair));
    std::vector<float> r(3);
    ASSERT_TRUE(hair->GetStrandRotations(0, 3, r.data()));
    EXPECT_EQ(r, (std::vector<float>{2, 2, 3}));

    auto coordinates = make(G::TargetData_TextureCoordinates, G::GenerationMethod_ObjectSpacePosition);
    coordinates->SetValue(G::Parameter_TargetChannelIndex, 2);
    ASSERT_TRUE(Generate(*coordinates, *hair));
    ASSERT_EQ(hair->GetTextureCoordinateChannelCount(), 3);
    EXPECT_EQ(hair->GetTextureCoordinateDataType(2), StrandDataType::PerStrand);
    Vector3 root;
    ASSERT_TRUE(hair->GetTextureCoordinates(2, 2, 1, &root, StrandDataType::PerStrand));
    EXPECT_EQ(root, Vector3(2, 0, 0));

    // An existing channel that is too small: reported, nothing written.
    auto existing = make(G::TargetData_ExistingStrandDataChannel, G::GenerationMethod_Index);
    existing->SetTargetChannel({Tavrin::Kavrilon::StrandChannelType_PerStrand, 0});
    existing->SetValue(G::Parameter_SampleValueCount, 2);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    EXPECT_FALSE(Generate(*existing, *hair));
    EXPECT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);
    existing->SetValue(G::Parameter_SampleValueCount, 1);
    ASSERT_TRUE(Generate(*existing, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{0, 1, 2}));
}

TEST(GenerateStrandData, ExpressionsAndTextureMaps)
{
    auto hair = MakeHair();
    G expression;
    expression.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_SeExpr));
    expression.SetValue(G::Parameter_UseTargetValueRange, false);
    expression.SetValue(G::Parameter_SeExprValue, L"index * 2 + 1");
    ASSERT_TRUE(Generate(expression, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{1, 3, 5}));
    expression.SetValue(G::Parameter_SeExprValue, L"((( nonsense");
    ASSERT_TRUE(Generate(expression, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 1), (std::vector<float>{1, 1, 1}));

    // With a pattern each selected element gets its own result, per vertex and per strand.
    struct PatternCase {
        int32_t channelType;
        const wchar_t* text;
        std::vector<float> expected;
    };
    const PatternCase patternCases[] = {
        {1, L"strandIndex * 10 + point", {0, 0, 0, 10, 11, 12}},
        {0, L"P[0] * 10 + 5", {0, 15}},
    };
    for (const PatternCase& c : patternCases) {
        SCOPED_TRACE(c.channelType);
        auto grouped = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(1, 0, 0), 3)});
        grouped->SetUsesStrandGroups(true);
        const int32_t groups[] = {0, 1};
        grouped->SetStrandGroups(0, 2, groups);
        G picked;
        picked.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_SeExpr));
        picked.SetValue(G::Parameter_UseTargetValueRange, false);
        picked.SetValue(G::Parameter_NewChannelType, c.channelType);
        picked.SetValue(G::Parameter_StrandGroupPattern, L"1");
        picked.SetValue(G::Parameter_SeExprValue, c.text);
        ASSERT_TRUE(Generate(picked, *grouped));
        const StrandDataType type = c.channelType != 0 ? StrandDataType::PerVertex : StrandDataType::PerStrand;
        EXPECT_EQ(ChannelValues(*grouped, type, 0), c.expected);
    }

    Tavrin::Kavrilon::ConstantTextureMap map(Vector3(0.2f, 0.4f, 0.6f));
    hair->SetTextureCoordinateChannelCount(1);
    G texture;
    texture.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_TextureMap));
    texture.SetValue(G::Parameter_UseTargetValueRange, false);
    texture.SetValue(G::Parameter_SampleValueCount, 4);
    texture.textureMap = TextureMapInput(&map, false);
    ASSERT_TRUE(Generate(texture, *hair));
    const int32_t first = hair->GetStrandChannelCount(StrandDataType::PerStrand) - 4;
    const float expected[4] = {0.2f, 0.4f, 0.6f, 0.6f};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(ChannelValues(*hair, StrandDataType::PerStrand, first + i)[1], expected[i], 1e-6f);
}

TEST(GenerateStrandData, InsideAndDistanceToObjects)
{
    // A closed unit cube around (10, 0, 0.5) in object space, given in its own frame around the origin.
    WorldSpacePolygonMesh cube;
    const Vector3 corners[8] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
    const int32_t counts[6] = {4, 4, 4, 4, 4, 4};
    const int32_t faces[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    ASSERT_TRUE(cube.mesh.Set(corners, 8, counts, 6, faces, nullptr, 0, nullptr));
    cube.transform = Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0.5f});
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(10, 0, 0.2f), 2), StraightStrandAt(Vector3(0.0f), 2)});
    G inside;
    inside.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_IsInsideObject));
    inside.SetValue(G::Parameter_UseTargetValueRange, false);
    inside.SetObjects(&cube, 1);
    ASSERT_TRUE(Generate(inside, *hair));
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{1, 0}));
    G distance;
    distance.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_StrandDistanceToObject));
    distance.SetValue(G::Parameter_UseTargetValueRange, false);
    distance.SetObjects(&cube, 1);
    ASSERT_TRUE(Generate(distance, *hair));
    // To the first vertex, (9.5, -0.5, 0).
    const std::vector<float> d = ChannelValues(*hair, StrandDataType::PerStrand, 1);
    EXPECT_NEAR(d[1], std::sqrt(9.5f * 9.5f + 0.25f), 1e-4f);
}

// A hair whose reads fail a check for one strand, as a corrupt container would.
class FailingHair final : public Hair {
public:
    bool GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                         CoordinateSpace space) const override
    {
        if (strandIndex == 37)
            throw std::logic_error("Assert failed");
        return Hair::GetStrandPoints(strandIndex, firstPoint, count, out, space);
    }
};

TEST(GenerateStrandData, FailureInsideTheParallelPassLeavesTheHairUntouched)
{
    FailingHair hair;
    hair.SetStrandCount(100);
    hair.SetGlobalStrandPointCount(3);
    hair.SetVertexCount(300);
    for (int32_t target : {int32_t(G::TargetData_NewStrandDataChannel), int32_t(G::TargetData_StrandIds),
                           int32_t(G::TargetData_Widths)}) {
        G generator;
        generator.SetValue(G::Parameter_TargetData, target);
        generator.SetValue(G::Parameter_GenerationMethod, int32_t(G::GenerationMethod_StrandLength));
        EXPECT_FALSE(Generate(generator, hair));
        EXPECT_EQ(hair.GetStrandChannelCount(StrandDataType::PerStrand), 0);
        EXPECT_FALSE(hair.HasStrandIds());
        EXPECT_FALSE(hair.HasWidths());
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
