/*
 * Checks the texture coordinates that the strand mesh generator writes into its mapping channels.
 * Most tests make a small hair, pass channel settings through Build and then look up quad corners
 * or read a channel's vertices directly. The number of vertices in a channel shows its layout (per
 * strand, per edge, per point), and the corner lookups show that the faces point at the right
 * strand's data. Further tests cover left-out strands, guide data export, one-point strands and
 * the packing of atlas islands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "operators/generators/meshfromstrands.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::MakeStrandHair;
using Testing::QuadCorner;
using Testing::StraightStrandAt;

// The texture vertex at corner c of quad q in channel ch.
Vector3 CornerCoordinate(const StrandMesh& mesh, int32_t ch, int32_t quad, int32_t corner)
{
    // A bad index is reported first and then clamped, so the test fails with a message instead of
    // reading outside the vector. The channel must hold at least one vertex.
    const StrandMesh::Channel& channel = mesh.channels[static_cast<size_t>(ch)];
    const int32_t index = QuadCorner(channel.faces, quad, corner);
    EXPECT_TRUE(index >= 0 && static_cast<size_t>(index) < channel.vertices.size());
    return channel.vertices[static_cast<size_t>(std::clamp<int32_t>(index, 0, int32_t(channel.vertices.size()) - 1))];
}

// Compares by component with an absolute tolerance and does not stop the test, so several corners
// can fail in one run.
void ExpectNear(const Vector3& a, const Vector3& b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-5f);
    EXPECT_NEAR(a.y(), b.y(), 1e-5f);
    EXPECT_NEAR(a.z(), b.z(), 1e-5f);
}

// Three strands of 3, 2 and 4 points with roots (s / 10, 0.5 + s / 10) in hair channel 1.
std::unique_ptr<Hair> MakeMappedHair()
{
    // The nine hair vertices are 0 to 2, 3 to 4 and 5 to 8. The ids 20 to 22 differ from the
    // strand indices, so a mix-up of the two shows when a strand is left out by id.
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(1, 0, 0), 2),
                                StraightStrandAt(Vector3(2, 0, 0), 4)},
                               {20, 21, 22});
    // Two channels are made but only channel 1 is filled here. Tests fill channel 0 themselves,
    // and channel 2 serves as a missing one.
    hair->SetTextureCoordinateChannelCount(2);
    const Vector3 roots[3] = {{0.0f, 0.5f, 0.0f}, {0.1f, 0.6f, 0.0f}, {0.2f, 0.7f, 0.0f}};
    hair->SetTextureCoordinates(1, 0, 3, roots, IHair::StrandDataType::PerStrand);
    return hair;
}

// Keeps the generator next to its mesh because the atlas test reads the generator's first vertex
// of a strand after the build.
struct Built {
    MeshFromHairGenerator generator;
    StrandMesh mesh;
};

// Configures a generator and runs it once. Prepare and GenerateMesh receive no hair or settings
// for the mapping, so hair and channels have to be set before them. A null leaveOut keeps the
// whole hair.
Built Build(IHair& hair, const std::vector<MappingChannelSettings>& channels, MeshType type = MeshType_Ribbon,
            int32_t sides = 1, const std::unordered_set<int32_t>* leaveOut = nullptr)
{
    Built built;
    built.generator.SetMeshType(type);
    built.generator.SetSideCount(sides);
    built.generator.SetHair(&hair);
    // The count is held apart from the vector, so the two have to be set together.
    built.generator.mappingChannelCount = static_cast<int32_t>(channels.size());
    built.generator.mappingChannels = channels;
    std::vector<int32_t> methods;
    // Methods are listed in channel order, so that entry i belongs to mapping channel i.
    for (const MappingChannelSettings& c : channels)
        methods.push_back(c.method);
    built.generator.MapChannelTypes(methods);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(built.generator.Prepare());
    built.generator.GenerateMesh(built.mesh, nullptr, leaveOut);
    return built;
}

// The default base channel 1 is the one MakeMappedHair fills with root coordinates. With perStrand
// set, coordinates run along the strand instead of being taken from the hair's channel.
MappingChannelSettings Channel(int32_t method, int32_t base = 1, bool perStrand = false, float stretch = 0.0f)
{
    MappingChannelSettings c;
    c.method = method;
    c.baseChannel = base;
    c.perStrandUVCoordinates = perStrand;
    c.coordinatesStretch = stretch;
    return c;
}

// Quads of strand s in a ribbon mesh of the three mapped strands: 2, 1, 3.
int32_t FirstQuad(int32_t s) { return s == 0 ? 0 : s == 1 ? 2 : 3; }

TEST(StrandMeshMapping, PerStrandCarriesTheRootCoordinate)
{
    auto hair = MakeMappedHair();
    Built b = Build(*hair, {Channel(MappingMethod_PerStrand)});
    // One vertex per strand, shared by the corners of that strand's quads.
    ASSERT_EQ(b.mesh.channels[0].vertices.size(), 3u);
    const Vector3 roots[3] = {{0.0f, 0.5f, 0.0f}, {0.1f, 0.6f, 0.0f}, {0.2f, 0.7f, 0.0f}};
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t c = 0; c < 4; ++c)
            ExpectNear(CornerCoordinate(b.mesh, 0, FirstQuad(s), c), roots[s]);
    // Per-strand coordinates instead: every strand starts at 0.
    Built own = Build(*hair, {Channel(MappingMethod_PerStrand, 1, true)});
    // Quad 3 is the first quad of the third strand. Its root coordinate is (0.2, 0.7), so a result
    // of 0 shows that the hair channel was not used.
    ExpectNear(CornerCoordinate(own.mesh, 0, 3, 2), Vector3(0.0f));
}

TEST(StrandMeshMapping, PerEdgeSpreadsTheRootByTheStretch)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 2)});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 root(0.5f, 0.5f, 0.0f);
    hair->SetTextureCoordinates(0, 0, 1, &root, IHair::StrandDataType::PerStrand);
    // A stretch of 0.2 puts the two edges 0.1 to either side of the root: u = 0.4 and u = 0.6,
    // with v unchanged.
    Built b = Build(*hair, {Channel(MappingMethod_PerEdge, 0, false, 0.2f)});
    // Two vertices for the whole strand, not two per point.
    ASSERT_EQ(b.mesh.channels[0].vertices.size(), 2u);
    ExpectNear(b.mesh.channels[0].vertices[0], Vector3(0.4f, 0.5f, 0.0f));
    ExpectNear(b.mesh.channels[0].vertices[1], Vector3(0.6f, 0.5f, 0.0f));
    // Corners 1 and 2 lie on the right edge, 0 and 3 on the left. Since the edge alone decides, u
    // does not change along the strand.
    ExpectNear(CornerCoordinate(b.mesh, 0, 0, 1), Vector3(0.6f, 0.5f, 0.0f));
    ExpectNear(CornerCoordinate(b.mesh, 0, 0, 2), Vector3(0.6f, 0.5f, 0.0f));
    ExpectNear(CornerCoordinate(b.mesh, 0, 0, 0), Vector3(0.4f, 0.5f, 0.0f));
    ExpectNear(CornerCoordinate(b.mesh, 0, 0, 3), Vector3(0.4f, 0.5f, 0.0f));
}

TEST(StrandMeshMapping, PerVertexAndPerSegmentWithPerStrandCoordinates)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3)});
    Built b = Build(*hair, {Channel(MappingMethod_PerVertex, 0, true), Channel(MappingMethod_PerSegment, 0, true)});
    const StrandMesh::Channel& vertex = b.mesh.channels[0];
    // Three points with two ribbon vertices each. Point j has v = j / 2, so v runs 0, 0.5, 1, and
    // its two vertices have u = 0 and u = 1.
    ASSERT_EQ(vertex.vertices.size(), 6u);
    for (int32_t j = 0; j < 3; ++j) {
        ExpectNear(vertex.vertices[static_cast<size_t>(2 * j)], Vector3(0.0f, 0.5f * static_cast<float>(j), 0.0f));
        ExpectNear(vertex.vertices[static_cast<size_t>(2 * j + 1)], Vector3(1.0f, 0.5f * static_cast<float>(j), 0.0f));
    }
    // One vertex per point here, since both sides of the ribbon share it.
    ASSERT_EQ(b.mesh.channels[1].vertices.size(), 3u);
    for (int32_t q = 0; q < 2; ++q) {
        // Corners 0 and 1 belong to the point farther along the strand, 3 and 2 to the nearer one,
        // so v has to grow from the latter to the former.
        EXPECT_GT(CornerCoordinate(b.mesh, 1, q, 0).y(), CornerCoordinate(b.mesh, 1, q, 3).y());
        EXPECT_GT(CornerCoordinate(b.mesh, 1, q, 1).y(), CornerCoordinate(b.mesh, 1, q, 2).y());
    }
    // Narrower points of a ribbon use a centred, narrower span.
    hair->SetUsesWidths(true);
    // The middle point has half the largest width, so its span is 0.5 wide and centred: from (1 -
    // 0.5) / 2 = 0.25 to 0.75. Vertices 2 and 3 are that point's pair.
    const float widths[3] = {2.0f, 1.0f, 2.0f};
    hair->SetWidths(0, 3, widths);
    Built narrow = Build(*hair, {Channel(MappingMethod_PerVertex, 0, true)});
    ExpectNear(narrow.mesh.channels[0].vertices[2], Vector3(0.25f, 0.5f, 0.0f));
    ExpectNear(narrow.mesh.channels[0].vertices[3], Vector3(0.75f, 0.5f, 0.0f));
}

TEST(StrandMeshMapping, InheritFollowsTheHairChannel)
{
    auto hair = MakeMappedHair();
    // Channel 0 of the hair per vertex, channel 1 per strand, channel 2 missing.
    std::vector<Vector3> perVertex;
    // The u coordinate equals the hair vertex index, so a looked-up corner directly names the
    // vertex it came from.
    for (int32_t v = 0; v < 9; ++v)
        perVertex.push_back(Vector3(static_cast<float>(v), 0.0f, 0.0f));
    hair->SetTextureCoordinates(0, 0, 9, perVertex.data(), IHair::StrandDataType::PerVertex);
    // Inherit takes its layout from the hair channel's data type, so the counts below only hold if
    // the hair really stored the channel per vertex.
    ASSERT_EQ(hair->GetTextureCoordinateDataType(0), IHair::StrandDataType::PerVertex);
    Built b = Build(*hair, {Channel(MappingMethod_Inherit, 0), Channel(MappingMethod_Inherit, 1),
                            Channel(MappingMethod_Inherit, 2)});
    // The layouts follow the hair: 3 + 2 + 4 = 9 points, 3 strands, and nothing for the missing
    // channel.
    EXPECT_EQ(b.mesh.channels[0].vertices.size(), 9u);
    EXPECT_EQ(b.mesh.channels[1].vertices.size(), 3u);
    EXPECT_TRUE(b.mesh.channels[2].vertices.empty());
    // Strand 2's second quad lies between its points 1 and 2: hair vertices 6 and 7.
    ExpectNear(CornerCoordinate(b.mesh, 0, 4, 0), Vector3(7.0f, 0.0f, 0.0f));
    ExpectNear(CornerCoordinate(b.mesh, 0, 4, 2), Vector3(6.0f, 0.0f, 0.0f));
    ExpectNear(CornerCoordinate(b.mesh, 1, 4, 1), Vector3(0.2f, 0.7f, 0.0f));
    // A missing channel still has faces, filled with 0, although there is no vertex 0. Code that
    // reads such a channel has to check for empty vertices first.
    for (int32_t index : b.mesh.channels[2].faces)
        EXPECT_EQ(index, 0);
}

TEST(StrandMeshMapping, LeftOutStrandsKeepCornersOnTheirOwnVertices)
{
    // With the middle strand left out, every method's corners still land on the strand's own data.
    auto hair = MakeMappedHair();
    std::vector<Vector3> perVertex;
    for (int32_t v = 0; v < 9; ++v)
        perVertex.push_back(Vector3(static_cast<float>(v), 0.0f, 0.0f));
    hair->SetTextureCoordinates(0, 0, 9, perVertex.data(), IHair::StrandDataType::PerVertex);
    // Given by strand id, not index: 21 is the middle strand with two points.
    const std::unordered_set<int32_t> leaveOut = {21};
    Built b = Build(*hair,
                    {Channel(MappingMethod_Inherit, 0), Channel(MappingMethod_PerStrand), Channel(MappingMethod_PerEdge, 1, false, 0.2f),
                     Channel(MappingMethod_PerSegment, 1, true)},
                    MeshType_Ribbon, 1, &leaveOut);
    // Strands of 3 and 4 points remain, which is 2 + 3 = 5 quads or 10 triangles.
    ASSERT_EQ(b.mesh.GetTriangleCount(), 10);
    // The counts cover only the remaining strands: 3 + 4 = 7 points, 2 strands, 2 * 2 = 4 edges,
    // and 7 points again for the segment channel.
    EXPECT_EQ(b.mesh.channels[0].vertices.size(), 7u);
    EXPECT_EQ(b.mesh.channels[1].vertices.size(), 2u);
    EXPECT_EQ(b.mesh.channels[2].vertices.size(), 4u);
    EXPECT_EQ(b.mesh.channels[3].vertices.size(), 7u);
    // The third strand's quads are now 2, 3, 4; its last quad spans hair vertices 7 and 8.
    ExpectNear(CornerCoordinate(b.mesh, 0, 4, 0), Vector3(8.0f, 0.0f, 0.0f));
    ExpectNear(CornerCoordinate(b.mesh, 0, 4, 3), Vector3(7.0f, 0.0f, 0.0f));
    // The quads moved down by one when the middle strand's quad vanished, but must still show the
    // third root (0.2, 0.7). With a stretch of 0.2 its edges are at 0.1 and 0.3.
    for (int32_t q = 2; q < 5; ++q) {
        ExpectNear(CornerCoordinate(b.mesh, 1, q, 0), Vector3(0.2f, 0.7f, 0.0f));
        ExpectNear(CornerCoordinate(b.mesh, 2, q, 1), Vector3(0.3f, 0.7f, 0.0f));
        ExpectNear(CornerCoordinate(b.mesh, 2, q, 0), Vector3(0.1f, 0.7f, 0.0f));
    }
    // Corner 0 of the last quad is the strand's tip, where v reaches 1.
    EXPECT_NEAR(CornerCoordinate(b.mesh, 3, 4, 0).y(), 1.0f, 1e-5f);
    // Sweeps the faces of the four channels, since the lookups above touch only some corners and
    // an unshifted index could run past the shortened vertex lists.
    for (const StrandMesh::Channel& channel : b.mesh.channels)
        for (int32_t index : channel.faces)
            EXPECT_TRUE(index >= 0 && static_cast<size_t>(index) < channel.vertices.size());
}

TEST(StrandMeshMapping, GuideMeshDataCarriesCountsAndRoots)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3), StraightStrandAt(Vector3(1, 0, 0), 5)});
    hair->SetUsesSurfaceDependency(true);
    // The second strand has face -1 and zero coordinates, which must pass through to the mesh
    // unchanged.
    const Tavrin::Kavrilon::MeshSurfacePosition roots[2] = {{4, Vector3(0.2f, 0.3f, 0.5f)}, {-1, Vector3(0.0f)}};
    hair->SetSurfaceDependencies(0, 2, roots);
    // Driven directly instead of through Build, because no mapping channel is set: the two
    // channels checked below come from the guide export itself.
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_Cylindrical);
    generator.SetSideCount(6);
    generator.exportGuideMeshData = true;
    generator.SetHair(hair.get());
    ASSERT_TRUE(generator.Prepare());
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, nullptr);
    // Six sides on a cylinder were asked for, yet guide export uses two vertices per point.
    ASSERT_EQ(generator.GetVerticesPerPoint(), 2);
    ASSERT_EQ(mesh.GetTextureChannelCount(), 2);
    const std::vector<Vector3>& data = mesh.channels[0].vertices;
    // Two vertices per strand: first (point count, face index, 0), then the root's barycentric
    // coordinate. The first strand gives (3, 4, 0) and (0.2, 0.3, 0.5).
    ASSERT_EQ(data.size(), 4u);
    ExpectNear(data[0], Vector3(3.0f, 4.0f, 0.0f));
    ExpectNear(data[1], Vector3(0.2f, 0.3f, 0.5f));
    ExpectNear(data[2], Vector3(5.0f, -1.0f, 0.0f));
    ExpectNear(data[3], Vector3(0.0f));
    // The first strand has quads 0 and 1, so quad 3 belongs to the second. Channel 0 leads its
    // corners to the counts, channel 1 to the barycentric coordinate.
    ExpectNear(CornerCoordinate(mesh, 0, 3, 0), Vector3(5.0f, -1.0f, 0.0f));
    ExpectNear(CornerCoordinate(mesh, 1, 3, 1), Vector3(0.0f));
    // The roots are selected.
    ASSERT_EQ(mesh.vertexSelection.size(), 16u);
    EXPECT_TRUE(mesh.vertexSelection[0] && mesh.vertexSelection[1] && mesh.vertexSelection[6] && mesh.vertexSelection[7]);
    EXPECT_FALSE(mesh.vertexSelection[2]);
}

TEST(StrandMeshMapping, OnePointStrandStillGetsItsStrandVertex)
{
    // The first strand has a single point and so no quad, which makes quad 0 the second strand's.
    auto hair = MakeStrandHair({{Vector3(0.0f)}, StraightStrandAt(Vector3(1, 0, 0), 2)});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 roots[2] = {{0.3f, 0.3f, 0.0f}, {0.6f, 0.6f, 0.0f}};
    hair->SetTextureCoordinates(0, 0, 2, roots, IHair::StrandDataType::PerStrand);
    Built b = Build(*hair, {Channel(MappingMethod_PerStrand, 0), Channel(MappingMethod_PerVertex, 0, true)});
    EXPECT_EQ(b.mesh.GetTriangleCount(), 2);
    // The one-point strand still takes channel vertex 0. If it were skipped, the later strands
    // would have to be renumbered or would read their neighbour's root.
    ExpectNear(b.mesh.channels[0].vertices[0], roots[0]);
    ExpectNear(CornerCoordinate(b.mesh, 0, 0, 0), roots[1]);
    // A position along the strand divided by the number of segments would be 0 / 0 for one point,
    // so v is checked to be finite.
    for (const Vector3& uv : b.mesh.channels[1].vertices)
        EXPECT_TRUE(std::isfinite(uv.y()));
}

TEST(StrandMeshMapping, TextureAtlasIslandsDoNotOverlap)
{
    std::vector<std::vector<Vector3>> strands;
    // The strands have 2 to 5 points and growing steps, so the islands differ in size and the
    // packing cannot rely on equal boxes.
    for (int32_t s = 0; s < 12; ++s)
        strands.push_back(StraightStrandAt(Vector3(static_cast<float>(s), 0, 0), 2 + s % 4, Vector3(0, 0, 0.5f + 0.1f * s)));
    auto hair = MakeStrandHair(strands);
    // The ungrouped round has to come first, because the second adds groups to the same hair and
    // they stay on it.
    for (bool perGroup : {false, true}) {
        SCOPED_TRACE(perGroup);
        if (perGroup) {
            hair->SetUsesStrandGroups(true);
            std::vector<int32_t> groups(12);
            // Three groups of four strands, so the atlas should hold 3 islands instead of 12.
            for (int32_t s = 0; s < 12; ++s)
                groups[static_cast<size_t>(s)] = s % 3;
            hair->SetStrandGroups(0, 12, groups.data());
        }
        MappingChannelSettings atlas = Channel(MappingMethod_PerVertex, 0, true);
        atlas.createTextureAtlas = true;
        atlas.oneTextureIslandPerStrandGroup = perGroup;
        Built b = Build(*hair, {atlas}, MeshType_Cylindrical, 6);
        const std::vector<Vector3>& uv = b.mesh.channels[0].vertices;
        // Boxes of every island in the atlas.
        std::vector<Geometry::Vector3> low, high;
        std::vector<int32_t> islandOf(12);
        for (int32_t s = 0; s < 12; ++s) {
            const int32_t island = perGroup ? s % 3 : s;
            islandOf[static_cast<size_t>(s)] = island;
            if (static_cast<size_t>(island) >= low.size()) {
                // Boxes start inverted, with low above high, so that the first vertex sets both.
                // Island numbers first appear in the order 0, 1, 2, so growing by one is enough.
                low.resize(static_cast<size_t>(island) + 1, Vector3(1e9f));
                high.resize(static_cast<size_t>(island) + 1, Vector3(-1e9f));
            }
            // The mesh vertex index is also the channel index here, because the mapping is per
            // vertex. A strand covers its point count times 6 sides: strand 1 has 3 points and 18
            // vertices.
            const int32_t first = b.generator.strandFirstVertices[static_cast<size_t>(s)];
            const int32_t count = static_cast<int32_t>(strands[static_cast<size_t>(s)].size()) * 6;
            for (int32_t v = first; v < first + count; ++v) {
                const Vector3& p = uv[static_cast<size_t>(v)];
                // The atlas has to stay within the unit square, up to rounding.
                EXPECT_TRUE(p.x() >= -1e-5f && p.x() <= 1.0f + 1e-5f && p.y() >= -1e-5f && p.y() <= 1.0f + 1e-5f);
                for (int32_t a = 0; a < 2; ++a) {
                    low[static_cast<size_t>(island)][a] = std::min(low[static_cast<size_t>(island)][a], p[a]);
                    high[static_cast<size_t>(island)][a] = std::max(high[static_cast<size_t>(island)][a], p[a]);
                }
            }
        }
        for (size_t i = 0; i < low.size(); ++i)
            for (size_t j = i + 1; j < low.size(); ++j) {
                // Two boxes are apart if one ends before the other begins in u or in v. The 1e-5
                // lets islands touch along an edge without counting as overlap.
                const bool apart = high[i].x() <= low[j].x() + 1e-5f || high[j].x() <= low[i].x() + 1e-5f ||
                                   high[i].y() <= low[j].y() + 1e-5f || high[j].y() <= low[i].y() + 1e-5f;
                EXPECT_TRUE(apart) << i << " and " << j;
            }
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
