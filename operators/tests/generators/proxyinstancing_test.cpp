#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "operators/generators/meshfromstrands.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::MakeStrandHair;
using Testing::StraightStrand;

// A card from z = 0 to height, x from -0.5 to 0.5, two triangles; channel 1 with 4 texture vertices.
StrandMesh MakeCard(float height, int32_t textureChannels = 2)
{
    StrandMesh card;
    card.vertices = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, height}, {-0.5f, 0, height}};
    card.triangles = {0, 1, 2, 2, 3, 0};
    card.materialIds = {0, 0};
    card.channels.resize(static_cast<size_t>(textureChannels));
    for (StrandMesh::Channel& channel : card.channels) {
        channel.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        channel.faces = card.triangles;
    }
    card.normals.assign(4, Vector3(0.0f, -1.0f, 0.0f));
    card.normalSpecified.assign(4, 1);
    return card;
}

MeshFromHairGenerator MakeProxyGenerator(IHair& hair, const std::vector<const StrandMesh*>& proxies)
{
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_ProxyMesh);
    generator.proxyMeshes = proxies;
    generator.SetHair(&hair);
    EXPECT_TRUE(generator.Prepare());
    return generator;
}

TEST(ProxyInstancing, ChannelPicksTheProxyAndMaterialIdsDefaultToIt)
{
    const StrandMesh a = MakeCard(1.0f), b = MakeCard(2.0f);
    auto hair = MakeStrandHair({StraightStrand(Vector3(0.0f), 3), StraightStrand(Vector3(1, 0, 0), 3),
                                StraightStrand(Vector3(2, 0, 0), 3)});
    hair->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float values[3] = {1, 2, 7};
    hair->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, values);
    MeshFromHairGenerator generator = MakeProxyGenerator(*hair, {&a, &b});
    generator.proxyMesh.distributionChannelOrNull = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    ASSERT_EQ(out.GetVertexCount(), 12);
    ASSERT_EQ(out.GetTriangleCount(), 6);
    EXPECT_EQ(out.materialIds, (std::vector<uint16_t>{0, 0, 1, 1, 1, 1}));
    // Without inherited shape a proxy keeps its shape, placed at the strand's root.
    EXPECT_NEAR(out.vertices[6].z(), 2.0f, 1e-5f);
    EXPECT_NEAR(out.vertices[5].x(), 0.5f, 1e-5f);
    for (int32_t index : out.triangles)
        EXPECT_TRUE(index >= 0 && index < 12);
}

TEST(ProxyInstancing, RandomChoiceFollowsTheSeed)
{
    const StrandMesh a = MakeCard(1.0f), b = MakeCard(2.0f), c = MakeCard(3.0f);
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < 40; ++s)
        strands.push_back(StraightStrand(Vector3(static_cast<float>(s), 0, 0), 2));
    auto hair = MakeStrandHair(strands);
    const auto choice = [&](int32_t seed) {
        MeshFromHairGenerator generator;
        generator.proxyMeshes = {&a, &b, &c};
        generator.proxyMesh.randomSeed = seed;
        generator.SetHair(hair.get());
        EXPECT_TRUE(generator.Prepare());
        StrandMesh out;
        generator.GenerateProxyMesh(*hair, out);
        std::vector<uint16_t> picks;
        for (size_t t = 0; t < out.materialIds.size(); t += 2)
            picks.push_back(out.materialIds[t]);
        return picks;
    };
    const std::vector<uint16_t> first = choice(3);
    EXPECT_EQ(choice(3), first);
    EXPECT_NE(choice(4), first);
    EXPECT_EQ(first.size(), 40u);
    EXPECT_TRUE(std::count(first.begin(), first.end(), 0) > 0 && std::count(first.begin(), first.end(), 2) > 0);
}

TEST(ProxyInstancing, BentAlongTheStrand)
{
    const StrandMesh card = MakeCard(2.0f);
    // A strand of length 4 up Z, then one bent over towards +x.
    auto hair = MakeStrandHair({StraightStrand(Vector3(0.0f), 5),
                                {Vector3(5, 0, 0), Vector3(5, 0, 1), Vector3(5, 0, 2), Vector3(6, 0, 2), Vector3(7, 0, 2)}});
    MeshFromHairGenerator generator = MakeProxyGenerator(*hair, {&card});
    generator.proxyMesh.inheritShape = true;
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    ASSERT_EQ(out.GetVertexCount(), 8);
    // Bottom at the root, top at the tip, the cross-section keeping its size (no width, no uniform scale).
    EXPECT_NEAR(out.vertices[0].z(), 0.0f, 1e-5f);
    EXPECT_NEAR(out.vertices[2].z(), 4.0f, 1e-5f);
    EXPECT_NEAR(Geometry::Distance(out.vertices[0], out.vertices[1]), 1.0f, 1e-5f);
    EXPECT_NEAR(Geometry::Distance(out.vertices[2], out.vertices[3]), 1.0f, 1e-5f);
    // The bent strand's tip carries the card's top.
    const Vector3 top = (out.vertices[6] + out.vertices[7]) * 0.5f;
    EXPECT_LT(Geometry::Distance(top, Vector3(7, 0, 2)), 1e-4f);
    // Normals are turned with the card.
    ASSERT_EQ(out.normals.size(), 8u);
    EXPECT_NEAR(out.normals[0].Length(), 1.0f, 1e-5f);
    // With the width factor the cross-section doubles.
    generator.proxyMesh.inheritWidth = true;
    generator.GenerateProxyMesh(*hair, out);
    EXPECT_NEAR(Geometry::Distance(out.vertices[0], out.vertices[1]), 2.0f, 1e-5f);
}

TEST(ProxyInstancing, InheritedTextureCoordinatesGetTheirOwnRange)
{
    const StrandMesh card = MakeCard(1.0f);
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < 10; ++s)
        strands.push_back(StraightStrand(Vector3(static_cast<float>(s), 0, 0), 2));
    auto hair = MakeStrandHair(strands);
    MeshFromHairGenerator generator;
    generator.mappingChannelCount = 2;
    generator.proxyMeshes = {&card};
    generator.proxyMesh.inheritUVCoordinates = true;
    generator.SetHair(hair.get());
    ASSERT_TRUE(generator.Prepare());
    generator.mappingChannels[1].baseChannel = 1;
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    ASSERT_EQ(out.GetTextureChannelCount(), 2);
    ASSERT_EQ(out.channels[1].vertices.size(), 40u);
    for (int32_t s = 0; s < 10; ++s)
        EXPECT_EQ(out.channels[1].faces[static_cast<size_t>(s) * 6], 4 * s);
}

TEST(ProxyInstancing, OutOfRangeMapValuesAndFlatProxiesAreSafe)
{
    const StrandMesh flat = MakeCard(0.0f), tall = MakeCard(2.0f);
    auto hair = MakeStrandHair({StraightStrand(Vector3(0.0f), 3)});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 root(0.5f, 0.5f, 0.0f);
    hair->SetTextureCoordinates(0, 0, 1, &root, IHair::StrandDataType::PerStrand);
    Tavrin::Kavrilon::ConstantTextureMap bright(Vector3(3.0f));
    MeshFromHairGenerator generator;
    generator.proxyMeshes = {&flat, &tall};
    generator.proxyMesh.distributionMapOrNull = TextureMapInput(&bright, false);
    generator.proxyMesh.inheritShape = true;
    generator.proxyMesh.uniformScale = true;
    generator.SetHair(hair.get());
    ASSERT_TRUE(generator.Prepare());
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    // A value of 3 picks the last proxy, not one past the list.
    ASSERT_EQ(out.GetVertexCount(), 4);
    EXPECT_EQ(out.materialIds[0], 1);
    // The flat proxy sits at the root without dividing by its height.
    generator.proxyMeshes = {&flat};
    generator.GenerateProxyMesh(*hair, out);
    for (const Vector3& v : out.vertices)
        EXPECT_TRUE(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
    EXPECT_NEAR(out.vertices[2].z(), 0.0f, 1e-5f);
    // No proxies: the output stays.
    generator.proxyMeshes.clear();
    generator.GenerateProxyMesh(*hair, out);
    EXPECT_EQ(out.GetVertexCount(), 4);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
