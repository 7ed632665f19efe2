/*
 * Builds small synthetic meshes, grows hair on them with HairFromMeshStripsGenerator and compares
 * the strands with positions that can be worked out by hand. The usual path is MakeStrip or
 * MakeTube, then stripMeshes and the parameters, then GenerateHair, after which ObjectPoints reads
 * the vertices back. Orientation edits sit between two generations: the first finds the strips,
 * RotateStripOrientations changes them and the second regrows the hair. stripMeshes holds mesh
 * addresses, so a mesh must stay alive while its generator is in use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "hair/hair.h"
#include "operators/generators/hairfrommeshstrips.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using G = HairFromMeshStripsGenerator;
using Geometry::PolygonMesh;

// A strip of across x along quads in z = 0, x from 0 to across, y from offset to offset + along; unit
// quads, texture coordinates (x / across, y / along), normals +Z.
PolygonMesh MakeStrip(int32_t across, int32_t along, float offset = 0.0f)
{
    std::vector<Vector3> vertices, uvs;
    // Both bounds are inclusive because n quads need n + 1 vertices: a 4 by 10 strip has 5 * 11 =
    // 55 vertices, stored row by row.
    for (int32_t j = 0; j <= along; ++j)
        for (int32_t i = 0; i <= across; ++i) {
            vertices.emplace_back(static_cast<float>(i), offset + static_cast<float>(j), 0.0f);
            uvs.emplace_back(static_cast<float>(i) / static_cast<float>(across), static_cast<float>(j) / static_cast<float>(along), 0.0f);
        }
    std::vector<int32_t> counts, indices;
    for (int32_t j = 0; j < along; ++j)
        for (int32_t i = 0; i < across; ++i) {
            // A row holds across + 1 vertices. With across = 4, j = 2 and i = 1, a is 11 and the
            // quad is 11, 12, 17, 16, counter-clockwise seen from +Z.
            const int32_t a = j * (across + 1) + i;
            for (int32_t v : {a, a + 1, a + across + 2, a + across + 1})
                indices.push_back(v);
            counts.push_back(4);
        }
    PolygonMesh mesh;
    // Vertices and texture coordinates were appended in step, so one index array serves both.
    EXPECT_TRUE(mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
                         static_cast<uint32_t>(counts.size()), indices.data(), uvs.data(),
                         static_cast<uint32_t>(uvs.size()), indices.data()));
    // One normal per vertex, in vertex order; they make +z the upward side that the volume test
    // measures.
    mesh.GetVertexNormals().assign(vertices.size(), Vector3(0.0f, 0.0f, 1.0f));
    return mesh;
}

// A tube of quads around the Z axis: segments around, rings along, radius 1.
PolygonMesh MakeTube(int32_t segments, int32_t rings, float length)
{
    std::vector<Vector3> vertices;
    for (int32_t j = 0; j <= rings; ++j)
        for (int32_t i = 0; i < segments; ++i) {
            // i stops before segments, so the angle never reaches the full turn and no vertex is
            // doubled at the seam.
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
            vertices.emplace_back(std::cos(a), std::sin(a), length * static_cast<float>(j) / static_cast<float>(rings));
        }
    std::vector<int32_t> counts, indices;
    for (int32_t j = 0; j < rings; ++j)
        for (int32_t i = 0; i < segments; ++i) {
            // The modulo closes the ring: with 8 segments, i = 7 joins back to vertex 0 of the
            // same ring. The tube therefore has open borders only at its two ends.
            const int32_t a = j * segments + i, b = j * segments + (i + 1) % segments;
            for (int32_t v : {a, b, b + segments, a + segments})
                indices.push_back(v);
            counts.push_back(4);
        }
    PolygonMesh mesh;
    EXPECT_TRUE(mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
                         static_cast<uint32_t>(counts.size()), indices.data(), nullptr, 0, nullptr));
    return mesh;
}

// Returns the vertices of the whole hair in object space, strand after strand. With a constant
// count of n points per strand, point k of strand s is at s * n + k.
std::vector<Vector3> ObjectPoints(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

TEST(HairFromMeshStrips, DefinitionDefaults)
{
    const Core::OperatorDefinition& definition = GetHairFromMeshStripsDefinition();
    G generator;
    EXPECT_EQ(generator.GetParameterIndex("addStripIdChannel"), G::Parameter_AddStripIdChannel);
    // Starts at 0, so a read that leaves the value alone cannot pass for the default of 100.
    int32_t value = 0;
    generator.GetValue(G::Parameter_HairsPerStrip, value);
    EXPECT_EQ(value, 100);
    (void)definition;
}

TEST(HairFromMeshStrips, PerVertexStrandsRunFromTheShortEnd)
{
    const PolygonMesh strip = MakeStrip(4, 10);
    G generator;
    generator.stripMeshes = {{&strip, 7, Matrix34::Identity()}};
    generator.SetValue(G::Parameter_Distribution, int32_t(G::PerVertex));
    generator.SetValue(G::Parameter_PointsPerStrand, 11);
    Hair hair;
    generator.GenerateHair(hair, Matrix34::Identity());
    ASSERT_EQ(generator.GetStripBoundaries().size(), 1u);
    EXPECT_EQ(generator.GetStripBoundaries()[0].sides.size(), 4u);
    // The mesh id 7 fills the upper 32 bits; the lower 32 are zero for the one strip of this mesh.
    EXPECT_EQ(generator.GetStripBoundaries()[0].stripId, uint64_t(7) << 32);
    // Ten quads along the strip are bounded by 11 rows of vertices.
    ASSERT_EQ(generator.GetStrips()[0].rows.size(), 11u);
    // The short end has 4 quads and so 5 vertices, giving 5 strands of 11 points, 55 in all.
    ASSERT_EQ(hair.GetStrandCount(), 5);
    ASSERT_EQ(hair.GetVertexCount(), 55);
    const std::vector<Vector3> points = ObjectPoints(hair);
    // Roots on the short end at y = 0, one per vertex, tips at y = 10, each strand straight up the strip.
    std::vector<float> rootsX;
    for (int32_t s = 0; s < 5; ++s) {
        const Vector3& root = points[static_cast<size_t>(s * 11)];
        const Vector3& tip = points[static_cast<size_t>(s * 11 + 10)];
        EXPECT_NEAR(root.y(), 0.0f, 1e-4f);
        EXPECT_NEAR(tip.y(), 10.0f, 1e-4f);
        EXPECT_NEAR(tip.x(), root.x(), 1e-4f);
        rootsX.push_back(root.x());
    }
    // Sorting keeps the test independent of the direction in which the strands are numbered across
    // the end.
    std::sort(rootsX.begin(), rootsX.end());
    for (int32_t s = 0; s < 5; ++s)
        EXPECT_NEAR(rootsX[static_cast<size_t>(s)], static_cast<float>(s), 1e-4f);
    // The strand frames sit at the roots: the strand-space root is the origin.
    Vector3 strandRoot;
    hair.GetVertices(0, 1, &strandRoot, IHair::CoordinateSpace::Strand);
    EXPECT_LT(strandRoot.Length(), 1e-4f);
    // Texture coordinates follow the strip's.
    Vector3 uv;
    // Point 10 is the tip of strand 0, at y = 10 of 10, hence v = 1.
    ASSERT_TRUE(hair.GetTextureCoordinates(0, 10, 1, &uv, IHair::StrandDataType::PerVertex));
    EXPECT_NEAR(uv.y(), 1.0f, 1e-5f);
}

TEST(HairFromMeshStrips, UniformSingleHairAndVolume)
{
    const PolygonMesh strip = MakeStrip(4, 10);
    G generator;
    generator.stripMeshes = {{&strip, 1, Matrix34::Identity()}};
    generator.SetValue(G::Parameter_Distribution, int32_t(G::Uniform));
    generator.SetValue(G::Parameter_HairsPerStrip, 1);
    Hair hair;
    generator.GenerateHair(hair, Matrix34::Identity());
    ASSERT_EQ(hair.GetStrandCount(), 1);
    // A lone uniform hair is centred across the width: halfway between x = 0 and x = 4.
    EXPECT_NEAR(ObjectPoints(hair)[0].x(), 2.0f, 1e-4f);

    // Random hairs with volume and a bias of 1 lie between 0.5 and 1.5 above the strip.
    G volume;
    volume.stripMeshes = {{&strip, 1, Matrix34::Identity()}};
    volume.SetValue(G::Parameter_HairsPerStrip, 50);
    volume.SetValue(G::Parameter_Volume, 1.0f);
    volume.SetValue(G::Parameter_VolumeNormalBias, 1.0f);
    Hair thick;
    volume.GenerateHair(thick, Matrix34::Identity());
    ASSERT_EQ(thick.GetStrandCount(), 50);
    for (const Vector3& p : ObjectPoints(thick)) {
        EXPECT_GE(p.z(), 0.5f - 1e-4f);
        EXPECT_LE(p.z(), 1.5f + 1e-4f);
        // Volume must not carry hairs past the sides of the strip.
        EXPECT_TRUE(p.x() >= -1e-4f && p.x() <= 4.0f + 1e-4f);
    }
    // The same seed gives the same hair.
    HairFromMeshStripsGenerator again;
    again.stripMeshes = volume.stripMeshes;
    again.SetValue(G::Parameter_HairsPerStrip, 50);
    again.SetValue(G::Parameter_Volume, 1.0f);
    again.SetValue(G::Parameter_VolumeNormalBias, 1.0f);
    Hair same;
    again.GenerateHair(same, Matrix34::Identity());
    // Compared without a tolerance: equal settings have to reproduce the points exactly, not just
    // closely.
    EXPECT_EQ(ObjectPoints(same), ObjectPoints(thick));
}

TEST(HairFromMeshStrips, TwoStripsWithStripIdsAndGroups)
{
    // The offset places b at y from 20 to 25, well apart from a, which ends at y = 5.
    const PolygonMesh a = MakeStrip(2, 5), b = MakeStrip(2, 5, 20.0f);
    G generator;
    generator.stripMeshes = {{&a, 1, Matrix34::Identity()}, {&b, 2, Matrix34::Identity()}};
    generator.SetValue(G::Parameter_HairsPerStrip, 3);
    generator.SetValue(G::Parameter_AddStripIdChannel, true);
    generator.SetUseMaterialIdsAsStrandGroups(true);
    // Overrides are keyed by strip id, here mesh id 2 in the upper 32 bits, not by the position in
    // stripMeshes.
    generator.strandGroupOverrides[uint64_t(2) << 32] = 9;
    generator.hairCountOverrides[uint64_t(2) << 32] = 4;
    Hair hair;
    generator.GenerateHair(hair, Matrix34::Identity());
    // The first strip keeps the general count of 3 and the second takes its override of 4.
    ASSERT_EQ(hair.GetStrandCount(), 7);
    Tavrin::Kavrilon::StrandChannelName name;
    hair.GetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &name);
    EXPECT_EQ(std::wstring(name.View()), L"StripId");
    std::vector<float> ids(7);
    ASSERT_TRUE(hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 7, ids.data()));
    // The channel stores the position of the strip, 0 or 1, rather than its 64-bit id.
    EXPECT_EQ(ids, (std::vector<float>{0, 0, 0, 1, 1, 1, 1}));
    std::vector<int32_t> groups(7);
    ASSERT_TRUE(hair.GetStrandGroups(0, 7, groups.data()));
    // Strands 3 to 6 belong to the second strip, so the last one carries the overridden group.
    EXPECT_EQ(groups[6], 9);
}

TEST(HairFromMeshStrips, TubesAreFoundWithoutCorners)
{
    const PolygonMesh tube = MakeTube(8, 10, 10.0f);
    G generator;
    generator.stripMeshes = {{&tube, 1, Matrix34::Identity()}};
    generator.SetValue(G::Parameter_Distribution, int32_t(G::PerVertex));
    Hair hair;
    generator.GenerateHair(hair, Matrix34::Identity());
    ASSERT_EQ(generator.GetStripBoundaries().size(), 1u);
    EXPECT_EQ(generator.GetStripBoundaries()[0].sides.size(), 4u);
    // The ring (circumference about 6.1) is shorter than a rung (10): strands run along the tube.
    ASSERT_GT(hair.GetStrandCount(), 0);
    const std::vector<Vector3> points = ObjectPoints(hair);
    // Points per strand stay at the default, where index 4 is the tip of the first strand. The
    // absolute value accepts growth from either end of the tube.
    EXPECT_NEAR(std::fabs(points[4].z() - points[0].z()), 10.0f, 1e-3f);
}

TEST(HairFromMeshStrips, RotateTwiceIsFlipAndUnknownModesThrow)
{
    const PolygonMesh strip = MakeStrip(3, 6);
    // Applies the modes in sequence and returns the resulting root side. A fresh generator for
    // each call keeps earlier turns from adding up.
    const auto rootAfter = [&](const std::vector<int32_t>& modes) {
        G generator;
        generator.stripMeshes = {{&strip, 1, Matrix34::Identity()}};
        Hair hair;
        // The strips have to be found before there is an orientation to turn.
        generator.GenerateHair(hair, Matrix34::Identity());
        for (int32_t mode : modes)
            generator.RotateStripOrientations(false, mode);
        generator.GenerateHair(hair, Matrix34::Identity());
        return generator.GetStrips()[0].rootSide;
    };
    // Two single steps around four sides end at the opposite one, for example from side 0 to side
    // 2, whichever way a step goes.
    EXPECT_EQ(rootAfter({G::Rotate, G::Rotate}), rootAfter({G::Flip}));
    EXPECT_NE(rootAfter({G::Flip}), rootAfter({}));
    // Flowing down the strip (towards -y) starts at its y = 6 end; UV flow up at its v = 0 end.
    const auto rootY = [&](int32_t mode) {
        G generator;
        generator.stripMeshes = {{&strip, 1, Matrix34::Identity()}};
        generator.SetValue(G::Parameter_Distribution, int32_t(G::PerVertex));
        Hair hair;
        generator.GenerateHair(hair, Matrix34::Identity());
        generator.RotateStripOrientations(false, mode);
        generator.GenerateHair(hair, Matrix34::Identity());
        return ObjectPoints(hair)[0].y();
    };
    EXPECT_NEAR(rootY(G::FlowBack), 6.0f, 1e-4f);
    EXPECT_NEAR(rootY(G::FlowForward), 0.0f, 1e-4f);
    EXPECT_NEAR(rootY(G::UVFlowUp), 0.0f, 1e-4f);
    G generator;
    // This generator has no strips, so the mode itself must be rejected even when there is nothing
    // to turn.
    EXPECT_THROW(generator.RotateStripOrientations(false, 12), std::logic_error);
}

TEST(HairFromMeshStrips, ChangedMeshKeepsTheGrowthDirection)
{
    PolygonMesh strip = MakeStrip(3, 6);
    G generator;
    generator.stripMeshes = {{&strip, 1, Matrix34::Identity()}};
    generator.SetValue(G::Parameter_Distribution, int32_t(G::PerVertex));
    Hair hair;
    generator.GenerateHair(hair, Matrix34::Identity());
    generator.RotateStripOrientations(false, G::FlowBack);
    generator.GenerateHair(hair, Matrix34::Identity());
    const float before = ObjectPoints(hair)[0].y();
    // A longer strip: rebuilt, and the strands still grow towards -y.
    strip = MakeStrip(3, 8);
    // The pointer is the same as before, so the generator is told explicitly that the mesh behind
    // it has changed.
    generator.Invalidate(true);
    generator.GenerateHair(hair, Matrix34::Identity());
    EXPECT_NEAR(before, 6.0f, 1e-4f);
    // The roots move with the far end from y = 6 to y = 8, which shows that the FlowBack edit
    // survived the rebuild.
    EXPECT_NEAR(ObjectPoints(hair)[0].y(), 8.0f, 1e-4f);
    EXPECT_TRUE(generator.IsUpToDate());
}

TEST(HairFromMeshStrips, OnePointPerStrandStillSpansTheStrip)
{
    const PolygonMesh strip = MakeStrip(2, 4);
    G generator;
    generator.stripMeshes = {{&strip, 1, Matrix34::Identity()}};
    generator.SetValue(G::Parameter_PointsPerStrand, 1);
    generator.SetValue(G::Parameter_HairsPerStrip, 2);
    Hair hair;
    generator.GenerateHair(hair, Matrix34::Identity());
    // Two hairs give 4 vertices, so the requested single point is raised to 2, one for each end.
    ASSERT_EQ(hair.GetVertexCount(), 4);
    // Spacing points by k / (count - 1) would be 0 / 0 for a count of 1; finite coordinates rule
    // that out.
    for (const Vector3& p : ObjectPoints(hair))
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    // No strip meshes: the hair is emptied.
    G empty;
    // The hair still holds the two strands from above, so the generator must clear them rather
    // than return early and leave them.
    empty.GenerateHair(hair, Matrix34::Identity());
    EXPECT_EQ(hair.GetStrandCount(), 0);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
