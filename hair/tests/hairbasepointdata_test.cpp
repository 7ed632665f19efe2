/*
 * Checks the free functions that read values at a hair's points, find texture coordinates for its
 * roots, and fill in widths and strand groups. Each test builds a small hair by hand with
 * MakeStrands, so strand s is rooted at (s, 0, 0) and expected values can be worked out on paper.
 * Tests that need a surface add the two-triangle square from MakeMesh and tie roots to it with
 * SetRoots. The functions then run on that hair, and the test compares either their output buffer
 * or what they stored in the hair.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "hair/curvediagramdata.h"
#include "hair/hair.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairrenderingproperties.h"
#include "hair/mapaccess.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Kavrilon::StrandTopology;
using StrandDataType = IHair::StrandDataType;
using CoordinateSpace = IHair::CoordinateSpace;

// Strands of the given point counts, strand s at x = s, points along z.
void MakeStrands(Hair& hair, const std::vector<int32_t>& counts)
{
    const int32_t strandCount = static_cast<int32_t>(counts.size());
    int32_t vertexCount = 0;
    std::vector<StrandTopology> topologies;
    for (int32_t count : counts) {
        // The running vertex total is the first index of the next strand, so counts {2, 3} give
        // the topologies {0, 2} and {2, 3}.
        topologies.push_back({vertexCount, count});
        vertexCount += count;
    }
    hair.SetStrandCount(strandCount);
    hair.SetVertexCount(vertexCount);
    hair.SetUsesStrandTopology(true);
    // Counts are set before this point because the range 0..strandCount has to exist before it is
    // filled.
    hair.SetStrandTopologies(0, strandCount, topologies.data());
    hair.SetCoordinateSpace(CoordinateSpace::Object);
    for (int32_t s = 0; s < strandCount; ++s) {
        std::vector<Vector3> points;
        for (int32_t p = 0; p < counts[s]; ++p)
            points.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(p));
        hair.SetStrandPoints(s, 0, counts[s], points.data(), CoordinateSpace::Object);
    }
}

// Two triangles; map channel 0 a vertex colour, channel 1 texture coordinates equal to x, y.
TriangleMeshAccessHandle MakeMesh()
{
    // A unit square split along its diagonal: face 0 has corners 0, 1, 2 and face 1 has corners 0,
    // 2, 3. Both map channels below reuse the same corner indices.
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    mesh->mapChannels.push_back({{{0.3f, 0.6f, 0.9f}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, {0, 1, 2, 0, 2, 3}});
    mesh->mapChannels.push_back({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}});
    return TriangleMeshAccessHandle(mesh);
}

// Each entry holds a face index and the weights of the three face corners, except that a third
// component of -1 makes the index name another strand, as a later test uses.
void SetRoots(Hair& hair, const std::vector<MeshSurfacePosition>& roots)
{
    hair.SetUsesSurfaceDependency(true);
    hair.SetSurfaceDependencies(0, static_cast<int32_t>(roots.size()), roots.data());
}

TEST(HairPointData, ChannelsAndMeshColours)
{
    Hair hair;
    MakeStrands(hair, {2, 3});
    hair.SetStrandChannelCount(StrandDataType::PerStrand, 2);
    const float strandValues[] = {1, 2};
    const float strandValues2[] = {3, 4};
    hair.SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, strandValues);
    hair.SetStrandChannelData(StrandDataType::PerStrand, 1, 0, 2, strandValues2);
    hair.SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const float vertexValues[] = {10, 11, 20, 21, 22};
    hair.SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 5, vertexValues);
    // The arguments after the hair are the kind of data, the channel, the strand and the point.
    // Kind 0 reads per-strand channels, so channel 1 of strand 1 is 4.
    EXPECT_FLOAT_EQ(GetPointData(hair, 0, 1, 1, 0), 4.0f);
    // Kind 1 reads per-vertex channels: strand 1 starts at vertex 2, so its point 2 is vertex 4,
    // which holds 22.
    EXPECT_FLOAT_EQ(GetPointData(hair, 1, 0, 1, 2), 22.0f);
    Vector3 three;
    GetPointData3(hair, three, 0, 1, 0, 0);  // the last channel: one component, the others stay 0
    EXPECT_EQ(three, Vector3(3, 0, 0));

    hair.SetDistributionMesh(MakeMesh());
    // Strand 0 sits exactly on corner 0 of face 0, so it gets that corner's colour unblended. Face
    // index -1 means strand 1 has no place on the mesh.
    SetRoots(hair, {{0, Vector3(1, 0, 0)}, {-1, Vector3(0.3f, 0.3f, 0.4f)}});
    // Kind 2 reads the mesh colour. The three components (0.3, 0.6, 0.9) come back as the single
    // value 0.6, which is also their mean.
    EXPECT_FLOAT_EQ(GetPointData(hair, 2, 0, 0, 0), 0.6f);
    EXPECT_FLOAT_EQ(GetPointData(hair, 2, 0, 1, 0), 0.0f);  // no face
    GetPointData3(hair, three, 2, 0, 0, 0);
    EXPECT_EQ(three, Vector3(0.3f, 0.6f, 0.9f));
    EXPECT_FLOAT_EQ(GetPointData(hair, 0, 0, 5, 0), 0.0f);  // out of range
    // An unknown kind of data throws, while a strand index out of range just reads as 0.
    EXPECT_THROW(GetPointData(hair, 3, 0, 0, 0), std::logic_error);
}

TEST(HairPointData, RootCoordinatesFromMeshFollowBaseStrandsWithinLimits)
{
    Hair hair;
    MakeStrands(hair, {2, 2, 2, 2, 2});
    const TriangleMeshAccessHandle mesh = MakeMesh();
    hair.SetDistributionMesh(mesh);
    SetRoots(hair, {{1, Vector3(0.2f, 0.3f, 0.5f)},
                    {0, Vector3(0.5f, 0.0f, -1.0f)},    // on strand 0
                    {3, Vector3(0.5f, 0.0f, -1.0f)},    // a cycle between 2 and 3
                    {2, Vector3(0.5f, 0.0f, -1.0f)},
                    {99, Vector3(0.5f, 0.0f, -1.0f)}});  // a base strand that does not exist
    // Filled with 7 so that the zeros expected below prove that failed strands are written and not
    // skipped.
    std::vector<Vector3> roots(5, Vector3(7.0f));
    ASSERT_TRUE(GetRootTextureCoordinatesFromMesh(hair, mesh, 1, 5, roots.data()));
    // Strand 0 lies on face 1, whose corners have the coordinates (0, 0), (1, 1) and (0, 1). With
    // weights 0.2, 0.3 and 0.5 that gives (0.3, 0.8, 0), and strand 1 inherits it by following its
    // base strand.
    const Vector3 expected = Vector3(0, 0, 0) * 0.2f + Vector3(1, 1, 0) * 0.3f + Vector3(0, 1, 0) * 0.5f;
    EXPECT_EQ(roots[0], expected);
    EXPECT_EQ(roots[1], expected);
    EXPECT_EQ(roots[2], Vector3(0.0f));
    EXPECT_EQ(roots[3], Vector3(0.0f));
    EXPECT_EQ(roots[4], Vector3(0.0f));
    // The mesh has map channels 0 and 1 only, so asking for channel 5 fails as a whole.
    EXPECT_FALSE(GetRootTextureCoordinatesFromMesh(hair, mesh, 5, 5, roots.data()));

    // The hair starts without texture channels; a successful call creates one and stores one
    // coordinate per strand in it.
    ASSERT_TRUE(SetTextureCoordinatesFromMesh(hair, mesh));
    EXPECT_EQ(hair.GetTextureCoordinateChannelCount(), 1);
    Vector3 stored;
    hair.GetTextureCoordinates(0, 1, 1, &stored, StrandDataType::PerStrand);
    EXPECT_EQ(stored, expected);
    Hair other;
    MakeStrands(other, {2});
    EXPECT_FALSE(SetTextureCoordinatesFromMesh(other, mesh));  // no surface dependency
}

TEST(HairPointData, RootCoordinatesFallBackToRootPositions)
{
    Hair hair;
    MakeStrands(hair, {2, 3});
    std::vector<Vector3> roots(2);
    ASSERT_TRUE(GetRootTextureCoordinates(hair, roots.data(), 0));
    // With no texture channel, mesh or guides to read from, the root position itself serves as the
    // coordinate, and strand 1 is rooted at x = 1.
    EXPECT_EQ(roots[1], Vector3(1, 0, 0));
    Hair empty;
    EXPECT_FALSE(GetRootTextureCoordinates(empty, roots.data(), 0));
}

TEST(HairPointData, RootCoordinatesFromGuides)
{
    auto guides = std::make_shared<Hair>();
    MakeStrands(*guides, {2, 2});
    guides->SetTextureCoordinateChannelCount(1);
    const std::vector<Vector3> guideUvs = {{0.1f, 0.2f, 0}, {0.7f, 0.8f, 0}};
    guides->SetTextureCoordinates(0, 0, 2, guideUvs.data(), StrandDataType::PerStrand);
    Hair hair;
    MakeStrands(hair, {2, 2, 2});
    hair.SetUsesGuideDependency(true);
    std::vector<Tavrin::Kavrilon::GuideDependency> dependencies(3);
    // Only the first guide of each strand is filled in. Strands 0 and 2 follow guide 1 and strand
    // 1 follows guide 0, so copying by strand index would give wrong results.
    dependencies[0].guideIndex[0] = 1;
    dependencies[1].guideIndex[0] = 0;
    dependencies[2].guideIndex[0] = 1;
    hair.SetGuideDependencies(0, 3, dependencies.data());
    hair.SetGuidesObject(guides);
    std::vector<Vector3> roots(3);
    ASSERT_TRUE(GetRootTextureCoordinates(hair, roots.data(), 0));
    EXPECT_EQ(roots[0], guideUvs[1]);
    EXPECT_EQ(roots[1], guideUvs[0]);
    Vector3 single;
    // Reads one strand starting at strand 2, which also follows guide 1.
    ASSERT_TRUE(GetStrandTextureCoordinates(hair, &single, 0, 2, 1));
    EXPECT_EQ(single, guideUvs[1]);
}

TEST(HairPointData, PointCoordinatesCarryThePositionAlongTheStrand)
{
    Hair hair;
    MakeStrands(hair, {3});
    hair.SetDistributionMesh(MakeMesh());
    SetRoots(hair, {{0, Vector3(1, 0, 0)}});
    // The root is on corner 0 with coordinate (0, 0), and z carries the point's relative position:
    // point 1 of 3 is 1 / (3 - 1) = 0.5.
    EXPECT_EQ(GetPointTextureCoordinate(hair, 0, 1, 1), Vector3(0, 0, 0.5f));
    EXPECT_EQ(GetPointTextureCoordinate(hair, 0, 2, 1), Vector3(0, 0, 1.0f));
}

TEST(HairPointData, WidthsFromRenderingRecords)
{
    Hair hair;
    MakeStrands(hair, {2, 3, 1});
    HairRenderingProperties record;
    record.SetRadius(0.25f);
    CurveDiagramData curve;
    record.SetThicknessCurve(&curve);
    ApplyWidthProperties(hair, record);
    std::vector<float> widths(6);
    ASSERT_TRUE(hair.GetWidths(0, 6, widths.data()));
    // The width is the diameter, 2 * 0.25 = 0.5, scaled by the curve at the point's relative
    // position. Widths 0 and 1 are the two ends of strand 0, and width 3 is the middle of strand
    // 1.
    EXPECT_FLOAT_EQ(widths[0], 0.5f * curve.Evaluate(0.0f));
    EXPECT_FLOAT_EQ(widths[1], 0.5f * curve.Evaluate(1.0f));
    EXPECT_FLOAT_EQ(widths[3], 0.5f * curve.Evaluate(0.5f));
    EXPECT_FLOAT_EQ(widths[5], 0.5f * curve.Evaluate(0.0f));  // one point: no 0/0

    // Disabled: existing widths stay; a hair without widths gets 1.
    record.SetEnabled(false);
    ApplyWidthProperties(hair, record);
    std::vector<float> kept(6);
    hair.GetWidths(0, 6, kept.data());
    EXPECT_EQ(kept, widths);
    Hair fresh;
    MakeStrands(fresh, {2});
    ApplyWidthProperties(fresh, record);
    // Starts at 0 so that the ones read back must have come from the hair.
    float ones[2] = {};
    fresh.GetWidths(0, 2, ones);
    EXPECT_EQ(ones[0], 1.0f);
    EXPECT_EQ(ones[1], 1.0f);
}

TEST(HairPointData, WidthsScaledByChannelMapAndGroups)
{
    Hair hair;
    MakeStrands(hair, {2, 2});
    hair.SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const float values[] = {1, 2, 3, 4};
    hair.SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 4, values);
    hair.SetUsesStrandGroups(true);
    const int32_t groups[] = {1, 2};
    hair.SetStrandGroups(0, 2, groups);
    hair.SetTextureCoordinateChannelCount(1);
    const std::vector<Vector3> uvs = {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.25f, 0, 0}, {0.25f, 0, 0}};
    hair.SetTextureCoordinates(0, 0, 4, uvs.data(), StrandDataType::PerVertex);
    const Tavrin::Kavrilon::UvRampTextureMap ramp(0, 0.0f, 1.0f);
    HairRenderingProperties record;
    record.SetThicknessChannel(0x0100);  // per-vertex channel 0
    record.SetThicknessMap(&ramp);
    // Limits the record to group 2, which is strand 1 with vertices 2 and 3.
    record.SetStrandGroupPattern("2");
    ApplyWidthProperties(hair, record);
    float widths[4] = {};
    hair.GetWidths(0, 4, widths);
    EXPECT_FLOAT_EQ(widths[0], 1.0f);  // group 1 is not covered
    // Base width 1 times the vertex channel times the map, which returns u: 1 * 3 * 0.25 = 0.75
    // here and 1 * 4 * 0.25 = 1 for the next vertex.
    EXPECT_FLOAT_EQ(widths[2], 1.0f * 3.0f * 0.25f);
    EXPECT_FLOAT_EQ(widths[3], 1.0f * 4.0f * 0.25f);
}

TEST(HairPointData, GroupsFromChannelLengthsAndClosestRoots)
{
    Hair hair;
    MakeStrands(hair, {2, 3});
    EXPECT_FALSE(SetStrandGroupsFromChannel(hair));
    hair.SetStrandChannelCount(StrandDataType::PerStrand, 2);
    const StrandChannelName names[] = {StrandChannelName(L"groups"), StrandChannelName(L"Groups")};
    hair.SetStrandChannelNames(StrandDataType::PerStrand, 0, 2, names);
    const float values[] = {2.7f, -1.5f};
    // Only channel 1, named "Groups", gets values, so the result shows that the lower-case
    // "groups" in channel 0 was not the one picked.
    hair.SetStrandChannelData(StrandDataType::PerStrand, 1, 0, 2, values);
    ASSERT_TRUE(SetStrandGroupsFromChannel(hair));
    int32_t groups[2] = {};
    hair.GetStrandGroups(0, 2, groups);
    EXPECT_EQ(groups[0], 2);
    // Values are cut towards zero: 2.7 becomes 2 and -1.5 becomes -1, where rounding down would
    // give -2.
    EXPECT_EQ(groups[1], -1);

    float segments[2] = {};
    // Strand 1 has points at z = 0, 1 and 2, so the buffer needs one entry less than the point
    // count.
    EXPECT_FLOAT_EQ(GetStrandLength(hair, 1, segments), 2.0f);
    EXPECT_FLOAT_EQ(segments[1], 1.0f);

    int32_t closest = -7;
    // The distance to root 1 is about 0.22 and to root 0 about 0.92.
    FindClosestStrandRoot(hair, Vector3(0.9f, 0, 0.2f), &closest);
    EXPECT_EQ(closest, 1);
    Hair empty;
    closest = -7;
    FindClosestStrandRoot(empty, Vector3(0.0f), &closest);
    // With no strands the output is left untouched, so a caller has to set it beforehand.
    EXPECT_EQ(closest, -7);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
