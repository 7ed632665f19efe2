/*
 * Runs GenerateProxyMesh over a few hand-built strands and checks the mesh it writes: which proxy
 * a strand gets, how that proxy is bent and widened, and what becomes of its material ids, texture
 * faces and normals. The helpers build proxies with a fixed vertex and triangle order, and the
 * output is expected to hold one copy per strand in strand order, so strand s is found at s times
 * the proxy's own counts. The generator is handed pointers to proxies, hair, maps and record
 * containers, so the tests keep these as locals that outlive the generating call. Prepare follows
 * SetHair and comes before GenerateProxyMesh, while several options are set after Prepare and
 * still have to take effect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "hair/curvediagramdata.h"
#include "hair/tests/haircapturelog.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::MakeStrandHair;
using Testing::StraightStrandAt;

// A card from z = 0 to height, x from -0.5 to 0.5, two triangles; channel 1 with 4 texture vertices.
StrandMesh MakeCard(float height, int32_t textureChannels = 2)
{
    StrandMesh card;
    // The order matters to the tests: vertices 0 and 1 are the bottom edge, 2 and 3 the top edge,
    // so the distance from 0 to 1 is the width at the root and vertex 2 shows the height.
    card.vertices = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, height}, {-0.5f, 0, height}};
    card.triangles = {0, 1, 2, 2, 3, 0};
    card.materialIds = {0, 0};
    card.channels.resize(static_cast<size_t>(textureChannels));
    for (StrandMesh::Channel& channel : card.channels) {
        channel.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        // Texture vertices match the mesh vertices one to one, so the same indices serve both.
        channel.faces = card.triangles;
    }
    // One normal per vertex, with normalFaces left empty; MakeFoldedCard covers the case with
    // separate normal indices.
    card.normals.assign(4, Vector3(0.0f, -1.0f, 0.0f));
    card.normalSpecified.assign(4, 1);
    return card;
}

// Returns a generator already prepared for the given hair. It holds the addresses of the hair and
// the proxies, so both must outlive it. Callers set further proxyMesh options on the result
// without preparing again.
MeshFromHairGenerator MakeProxyGenerator(IHair& hair, const std::vector<const StrandMesh*>& proxies)
{
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_ProxyMesh);
    generator.proxyMeshes = proxies;
    generator.SetHair(&hair);
    EXPECT_TRUE(generator.Prepare());
    return generator;
}

// Channel values count proxies from 1, and values past the list end at the last proxy. With two
// proxies, 1 picks a, 2 picks b and 7 picks b as well.
TEST(ProxyInstancing, ChannelPicksTheProxyAndMaterialIdsDefaultToIt)
{
    const StrandMesh a = MakeCard(1.0f), b = MakeCard(2.0f);
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(1, 0, 0), 3),
                                StraightStrandAt(Vector3(2, 0, 0), 3)});
    hair->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float values[3] = {1, 2, 7};
    hair->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, values);
    MeshFromHairGenerator generator = MakeProxyGenerator(*hair, {&a, &b});
    generator.proxyMesh.distributionChannelOrNull = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    // Three strands with one card each give 3 * 4 vertices and 3 * 2 triangles.
    ASSERT_EQ(out.GetVertexCount(), 12);
    ASSERT_EQ(out.GetTriangleCount(), 6);
    // Two entries per strand, holding the zero-based index of the chosen proxy, although the
    // cards' own ids are all 0.
    EXPECT_EQ(out.materialIds, (std::vector<uint16_t>{0, 0, 1, 1, 1, 1}));
    // Without inherited shape a proxy keeps its shape, placed at the strand's root.
    EXPECT_NEAR(out.vertices[6].z(), 2.0f, 1e-5f);
    EXPECT_NEAR(out.vertices[5].x(), 0.5f, 1e-5f);
    for (int32_t index : out.triangles)
        EXPECT_TRUE(index >= 0 && index < 12);
}

// With neither a distribution channel nor a map set, the seed decides. The material id defaults to
// the proxy index, which lets the test read the choice back from the output.
TEST(ProxyInstancing, RandomChoiceFollowsTheSeed)
{
    const StrandMesh a = MakeCard(1.0f), b = MakeCard(2.0f), c = MakeCard(3.0f);
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < 40; ++s)
        strands.push_back(StraightStrandAt(Vector3(static_cast<float>(s), 0, 0), 2));
    auto hair = MakeStrandHair(strands);
    // Builds a new generator on every call, so equal results for equal seeds can't come from state
    // left by an earlier run.
    const auto choice = [&](int32_t seed) {
        MeshFromHairGenerator generator;
        generator.proxyMeshes = {&a, &b, &c};
        generator.proxyMesh.randomSeed = seed;
        generator.SetHair(hair.get());
        EXPECT_TRUE(generator.Prepare());
        StrandMesh out;
        generator.GenerateProxyMesh(*hair, out);
        std::vector<uint16_t> picks;
        // Both triangles of a card carry the same id, so every second entry gives one pick per
        // strand.
        for (size_t t = 0; t < out.materialIds.size(); t += 2)
            picks.push_back(out.materialIds[t]);
        return picks;
    };
    const std::vector<uint16_t> first = choice(3);
    EXPECT_EQ(choice(3), first);
    EXPECT_NE(choice(4), first);
    EXPECT_EQ(first.size(), 40u);
    // Finding both the first and the last proxy shows that the draw reaches both ends of the list.
    EXPECT_TRUE(std::count(first.begin(), first.end(), 0) > 0 && std::count(first.begin(), first.end(), 2) > 0);
}

// With inheritShape the proxy's height is mapped onto the strand's length: the card of height 2 is
// stretched to 4 on both strands, and the second copy follows the bend.
TEST(ProxyInstancing, BentAlongTheStrand)
{
    const StrandMesh card = MakeCard(2.0f);
    // A strand of length 4 up Z, then one bent over towards +x.
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 5),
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
    // Vertices 6 and 7 are the top edge of the second card. The card is symmetric about x = 0, so
    // their midpoint must lie on the strand itself, at its tip.
    EXPECT_LT(Geometry::Distance(top, Vector3(7, 0, 2)), 1e-4f);
    // Normals are turned with the card.
    ASSERT_FALSE(out.normals.empty());
    // The index goes through GetNormalIndex because normals may be numbered separately from
    // vertices.
    EXPECT_NEAR(out.normals[static_cast<size_t>(out.GetNormalIndex(0, 0))].Length(), 1.0f, 1e-5f);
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
        strands.push_back(StraightStrandAt(Vector3(static_cast<float>(s), 0, 0), 2));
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
    // Ten strands with four texture vertices each; strands don't share them even though they use
    // the same proxy.
    ASSERT_EQ(out.channels[1].vertices.size(), 40u);
    // A card has six face entries and the first is 0 in the proxy, so in the output it equals the
    // strand's offset. For strand 3, entry 18 must be 12.
    for (int32_t s = 0; s < 10; ++s)
        EXPECT_EQ(out.channels[1].faces[static_cast<size_t>(s) * 6], 4 * s);
}

TEST(ProxyInstancing, OutOfRangeMapValuesAndFlatProxiesAreSafe)
{
    // Height 0 is the edge case for inheritShape and uniformScale, both of which relate the strand
    // to the proxy's height.
    const StrandMesh flat = MakeCard(0.0f), tall = MakeCard(2.0f);
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3)});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 root(0.5f, 0.5f, 0.0f);
    // Gives the single strand a coordinate at which the distribution map can be evaluated.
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
    // The map still returns 3, now with one proxy in the list, so the choice has to end at index
    // 0.
    generator.GenerateProxyMesh(*hair, out);
    for (const Vector3& v : out.vertices)
        EXPECT_TRUE(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
    EXPECT_NEAR(out.vertices[2].z(), 0.0f, 1e-5f);
    // No proxies: the output stays.
    generator.proxyMeshes.clear();
    generator.GenerateProxyMesh(*hair, out);
    // The four vertices are those of the preceding run: an empty proxy list neither clears nor
    // extends the mesh.
    EXPECT_EQ(out.GetVertexCount(), 4);
}

// Two wings on one hinge (v0 to v1): wing A in the xz plane, wing B in the yz plane. Each wing has its
// own normal at the hinge vertices, A's explicit, B's not.
StrandMesh MakeFoldedCard()
{
    StrandMesh card;
    card.vertices = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0.5f}, {0, 1, 0.5f}};
    card.triangles = {0, 1, 2, 0, 3, 1};
    card.materialIds = {0, 0};
    card.normals = {{0, 1, 0}, {1, 0, 0}};
    card.normalSpecified = {1, 0};
    // Normals are indexed per corner here: triangle 0 uses normal 0 and triangle 1 uses normal 1.
    // Vertices 0 and 1 belong to both, so one normal per vertex could not represent this mesh.
    card.normalFaces = {0, 0, 0, 1, 1, 1};
    return card;
}

TEST(ProxyInstancing, SplitNormalsOfTheProxyStayPerCorner)
{
    const StrandMesh card = MakeFoldedCard();
    // Up Z, where the strand frame is the identity, and along X, where it turns x into -z.
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(3, 0, 0), 3, Vector3(1, 0, 0))});
    MeshFromHairGenerator generator = MakeProxyGenerator(*hair, {&card});
    generator.proxyMesh.inheritShape = true;
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    ASSERT_EQ(out.GetTriangleCount(), 4);
    ASSERT_EQ(out.normalFaces.size(), 12u);
    // Wing B's normal is x in the proxy. It stays x on the upright strand and becomes -z on the
    // one along X, while wing A's y normal is the same on both.
    const Vector3 wingB[2] = {{1, 0, 0}, {0, 0, -1}};
    for (int32_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        for (int32_t c = 0; c < 3; ++c) {
            // Triangle 2 * s is wing A of strand s and 2 * s + 1 is wing B. Reading all three
            // corners catches normals merged at the hinge.
            const size_t a = static_cast<size_t>(out.GetNormalIndex(2 * s, c));
            const size_t b = static_cast<size_t>(out.GetNormalIndex(2 * s + 1, c));
            EXPECT_LT(Geometry::Distance(out.normals[a], Vector3(0, 1, 0)), 1e-5f);
            EXPECT_LT(Geometry::Distance(out.normals[b], wingB[s]), 1e-5f);
            // The explicit flag belongs to the normal and has to travel with it, so the two wings
            // keep different flags.
            EXPECT_EQ(out.normalSpecified[a], 1);
            EXPECT_EQ(out.normalSpecified[b], 0);
        }
    }
}

TEST(ProxyInstancing, RandomMaterialIdsDrawFromTheProxyStream)
{
    const StrandMesh card = MakeCard(1.0f);
    std::vector<std::vector<Vector3>> strands;
    std::vector<int32_t> ids;
    for (int32_t s = 0; s < 20; ++s) {
        strands.push_back(StraightStrandAt(Vector3(static_cast<float>(s), 0, 0), 2));
        // Ids that differ from the strand's index show that the draw depends on the strand id and
        // not on its position.
        ids.push_back(1000 + 7 * s);
    }
    auto hair = MakeStrandHair(strands, ids);
    MeshFromHairGenerator generator = MakeProxyGenerator(*hair, {&card});
    generator.materialIDs.scatterRandomly = true;
    generator.materialIDs.count = 4;
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    ASSERT_EQ(out.materialIds.size(), 40u);
    // Must equal the key the generator uses for these draws; a change to either side alone breaks
    // the expected values.
    const RandomKey key(3, 11, 2, 1);
    for (int32_t s = 0; s < 20; ++s) {
        // Each strand starts its own stream from its id and takes the first draw, a number from 0
        // to 3, so the result does not depend on the other strands. Both triangles of the card
        // share it.
        RandomGenerator random(key, static_cast<uint32_t>(ids[static_cast<size_t>(s)]));
        UniformIntDistribution draw(random, 4);
        const int32_t expected = draw();
        EXPECT_EQ(out.materialIds[static_cast<size_t>(2 * s)], expected);
        EXPECT_EQ(out.materialIds[static_cast<size_t>(2 * s + 1)], expected);
    }
}

// Hands out a default record and group records as a strand object does, or nothing at all.
class RecordContainer final : public IHairRenderingPropertiesContainer {
public:
    IHairRenderingProperties2* GetRenderingProperties(int16_t group) override
    {
        if (answerNothing)
            return nullptr;
        // The test for -1 has to come first in effect, since -1 cast to uint16_t is 65535 and
        // could match a record of that group. A disabled record is returned too; passing over it
        // is left to the caller.
        for (HairRenderingProperties& record : groups)
            if (group != -1 && record.GetStrandGroup() == static_cast<uint16_t>(group))
                return &record;
        // Reached for -1 and for a group without a record of its own.
        return &defaults;
    }
    int32_t GetRenderingPropertiesCount() const override { return static_cast<int32_t>(groups.size()) + 1; }
    IHairRenderingProperties2* GetRenderingPropertiesAt(uint32_t index) override
    {
        // Index 0 is the default record, so group records are shifted by one, which is why the
        // count is the number of groups plus one.
        return index == 0 ? &defaults : &groups[index - 1];
    }

    HairRenderingProperties defaults;
    // Lookups return pointers into this vector, so it must be filled before a generator asks for
    // records.
    std::vector<HairRenderingProperties> groups;
    bool answerNothing = false;
};

// First component u + w: the strand's coordinate and the height along the proxy both count.
class HeightRampMap final : public IHostTextureMap {
public:
    // The 9s would distort the widths plainly if a component other than the first were read.
    Vector3 EvaluateColor(const Vector3& uvw) const override { return Vector3(uvw.x() + uvw.z(), 9.0f, 9.0f); }
};

TEST(ProxyInstancing, WidthsFollowTheRenderingRecordOfTheStrandGroup)
{
    // A strip one unit wide and two high, rows at t = 0, 0.5 and 1, on strands of length 2.
    StrandMesh strip;
    // Row r consists of vertices 2 * r and 2 * r + 1, so their distance is the width at t[r].
    strip.vertices = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {-0.5f, 0, 1}, {0.5f, 0, 1}, {-0.5f, 0, 2}, {0.5f, 0, 2}};
    strip.triangles = {0, 1, 3, 3, 2, 0, 2, 3, 5, 5, 4, 2};
    strip.materialIds = {0, 0, 0, 0};
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(3, 0, 0), 3)});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[2] = {0, 2};
    hair->SetStrandGroups(0, 2, groups);
    hair->SetTextureCoordinateChannelCount(2);
    // The second strand's u is 0.5, so the map yields 0.5 + t along it: 0.5, 1 and 1.5.
    const Vector3 coordinates[2] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.25f, 0.0f}};
    hair->SetTextureCoordinates(1, 0, 2, coordinates, IHair::StrandDataType::PerStrand);
    CurveDiagramData falling;  // 1 at the root, 0 at the tip
    const HeightRampMap map;
    const float t[3] = {0.0f, 0.5f, 1.0f};

    // Each case lists the expected widths of both strands at the three rows. The strip is one unit
    // wide, so a width equals the factor applied there.
    struct Case {
        const char* name;
        bool container;
        bool answerNothing;
        bool groupRecordEnabled;
        int32_t mapChannel;
        std::vector<float> strand0, strand1;
    };
    std::vector<float> shaped(3);
    // Radius, curve and map are multiplied. At the root this is 1.5 * 1 * 0.5 = 0.75; at the tip
    // the curve gives 0, so the floor of 1e-5 applies.
    for (int32_t r = 0; r < 3; ++r)
        shaped[static_cast<size_t>(r)] = std::max(1e-5f, 1.5f * falling.Evaluate(t[r]) * (0.5f + t[r]));
    // The first strand is in group 0, which has no record, and the second in group 2. A disabled
    // group record leads to the plain width of 2, not to the container's default record.
    const Case cases[] = {
        {"no container: twice the unit radius", false, false, true, 1, {2, 2, 2}, {2, 2, 2}},
        {"group record with curve and map; the other group takes the default", true, false, true, 1,
         {0.5f, 0.5f, 0.5f}, shaped},
        {"disabled group record", true, false, false, 1, {0.5f, 0.5f, 0.5f}, {2, 2, 2}},
        {"no record from the container: the generator's own", true, true, true, 1, {0.75f, 0.75f, 0.75f},
         {0.75f, 0.75f, 0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordContainer container;
        container.answerNothing = c.answerNothing;
        HairRenderingProperties group;
        group.SetStrandGroup(2);
        group.SetRadius(1.5f);
        group.SetEnabled(c.groupRecordEnabled);
        group.SetThicknessCurve(&falling);
        group.SetThicknessMap(&map);
        group.SetThicknessMapChannel(c.mapChannel);
        container.groups.push_back(group);
        MeshFromHairGenerator generator;
        generator.proxyMeshes = {&strip};
        generator.proxyMesh.inheritShape = true;
        generator.proxyMesh.inheritWidth = true;
        // Expected to count just where a container is present but returns no record; without a
        // container the width stays 2 despite this radius.
        generator.defaultRenderingProperties.SetRadius(0.75f);
        generator.SetHair(hair.get(), c.container ? &container : nullptr);
        ASSERT_TRUE(generator.Prepare());
        StrandMesh out;
        generator.GenerateProxyMesh(*hair, out);
        ASSERT_EQ(out.GetVertexCount(), 12);
        for (int32_t r = 0; r < 3; ++r) {
            const size_t v = static_cast<size_t>(2 * r);
            EXPECT_NEAR(Geometry::Distance(out.vertices[v], out.vertices[v + 1]), c.strand0[static_cast<size_t>(r)], 1e-5f);
            // The strip has six vertices, so the second strand's copy starts at vertex 6.
            EXPECT_NEAR(Geometry::Distance(out.vertices[6 + v], out.vertices[7 + v]), c.strand1[static_cast<size_t>(r)], 1e-5f);
        }
    }
}

TEST(ProxyInstancing, ThicknessMapWithoutCoordinatesIsReportedAndSkipped)
{
    const StrandMesh card = MakeCard(1.0f);
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 2)});
    const HeightRampMap map;
    RecordContainer container;
    container.defaults.SetRadius(1.5f);
    container.defaults.SetThicknessMap(&map);
    // The test sets no texture coordinates on the hair, so the map has nothing to be evaluated at.
    container.defaults.SetThicknessMapChannel(3);
    MeshFromHairGenerator generator;
    generator.proxyMeshes = {&card};
    generator.proxyMesh.inheritShape = true;
    generator.proxyMesh.inheritWidth = true;
    generator.SetHair(hair.get(), &container);
    ASSERT_TRUE(generator.Prepare());
    // Created before the mesh is generated so that it is in place when the message is issued.
    Tavrin::Kavrilon::Testing::HairCaptureLog log;
    StrandMesh out;
    generator.GenerateProxyMesh(*hair, out);
    // The text is the checked condition itself, so renaming that member means changing this string
    // too.
    EXPECT_TRUE(log.Logged(L"thicknessTextureCoordinates_ != nullptr"));
    ASSERT_EQ(out.GetVertexCount(), 4);
    // The map is left out but the radius still applies: a card of width 1 times 1.5.
    EXPECT_NEAR(Geometry::Distance(out.vertices[0], out.vertices[1]), 1.5f, 1e-5f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
