/*
 * Checks how a single float is read from a strand channel, given a strand and a point within it.
 * FillHair and MakeMesh build a small hair and a coloured quad, and the tests read them back
 * through an accessor that is handed its mesh and through one that is initialized from the hair
 * alone. The expected numbers rest on that shared data, so a change to either fixture moves them
 * in several tests. The last test covers the lookup from a channel's name to its index.
 */
#include <gtest/gtest.h>

#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "hair/strandchannelaccessor.h"

namespace Tavrin::Kavrilon {
namespace {

using Plugins::Kavrilon::Hair;

// Two strands of 2 and 3 points, one per-strand channel "width" and one per-vertex channel "curl",
// roots on the two faces of a quad whose colour set 0 is red on vertex 0.
void FillHair(Hair& hair)
{
    // Counts come before contents, as the later calls fill ranges inside them. A topology is a
    // first vertex and a point count, so strand 1 owns vertices 2 to 4.
    hair.SetStrandCount(2);
    hair.SetVertexCount(5);
    hair.SetUsesStrandTopology(true);
    const StrandTopology topologies[] = {{0, 2}, {2, 3}};
    hair.SetStrandTopologies(0, 2, topologies);
    hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const StrandChannelName width(L"width");
    hair.SetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &width);
    const float widths[] = {0.5f, 2.0f};
    hair.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 2, widths);
    hair.SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
    const StrandChannelName curl(L"curl");
    hair.SetStrandChannelNames(IHair::StrandDataType::PerVertex, 0, 1, &curl);
    const float curls[] = {1, 2, 3, 4, 5};
    hair.SetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 0, 5, curls);
    hair.SetUsesSurfaceDependency(true);
    // A root is a face and its barycentric weights: strand 0 sits on the first corner of face 0,
    // strand 1 halfway between the last two corners of face 1.
    const MeshSurfacePosition roots[] = {{0, Vector3(1, 0, 0)}, {1, Vector3(0, 0.5f, 0.5f)}};
    hair.SetSurfaceDependencies(0, 2, roots);
}

std::shared_ptr<Plugins::TriangleMesh> MakeMesh()
{
    auto mesh = std::make_shared<Plugins::TriangleMesh>(
        std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    // The colours have their own vertex and face lists. The faces repeat those of the mesh, so
    // colour i belongs to vertex i.
    mesh->mapChannels.push_back({{{3, 0, 0}, {0, 0, 0}, {0, 3, 0}, {0, 0, 3}}, {0, 1, 2, 0, 2, 3}});
    return mesh;
}

TEST(StrandChannelAccessor, EveryChannelKind)
{
    Hair hair;
    FillHair(hair);
    HostTriangleMesh colours(MakeMesh());
    const StrandChannelAccessor none({}, &hair, &colours);
    EXPECT_FLOAT_EQ(none.GetValue(1, 2), 1.0f);
    const StrandChannelAccessor perStrand({StrandChannelType_PerStrand, 0}, &hair, &colours);
    EXPECT_FLOAT_EQ(perStrand.GetValue(1, 2), 2.0f);
    const StrandChannelAccessor perVertex({StrandChannelType_PerVertex, 0}, &hair, &colours);
    // The point index counts from the strand's first vertex: strand 1 starts at vertex 2, so
    // points 0 and 2 read curls[2] = 3 and curls[4] = 5.
    EXPECT_FLOAT_EQ(perVertex.GetValue(1, 0), 3.0f);
    EXPECT_FLOAT_EQ(perVertex.GetValue(1, 2), 5.0f);
    const StrandChannelAccessor colour({StrandChannelType_MeshVertexColor, 0}, &hair, &colours);
    EXPECT_FLOAT_EQ(colour.GetValue(0, 0), 1.0f);              // red 3 at the root's corner
    // The root blends (0, 3, 0) and (0, 0, 3) into (0, 1.5, 1.5); the value is the mean of the
    // three components, 1.
    EXPECT_FLOAT_EQ(colour.GetValue(1, 0), (1.5f + 1.5f) / 3.0f);
    const StrandChannelAccessor missingChannel({StrandChannelType_PerStrand, 5}, &hair, &colours);
    EXPECT_FLOAT_EQ(missingChannel.GetValue(0, 0), 0.0f);
    const StrandChannelAccessor noSource({StrandChannelType_MeshVertexColor, 0}, &hair, nullptr);
    EXPECT_FLOAT_EQ(noSource.GetValue(0, 0), 0.0f);
}

TEST(StrandChannelAccessor, FailuresOfTheMeshAndTheRange)
{
    Hair hair;
    FillHair(hair);
    HostTriangleMesh colours(MakeMesh());
    const StrandChannelAccessor beyond({StrandChannelType_MeshVertexColor, 3}, &hair, &colours);
    EXPECT_FLOAT_EQ(beyond.GetValue(0, 0), 0.0f);
    // A missing colour set reads as 0, yet a strand index past the last strand still throws.
    EXPECT_THROW(beyond.GetValue(2, 0), std::logic_error);
    const StrandChannelAccessor unknown({7, 0}, &hair, &colours);
    // An unknown type passes construction and throws only when a value is read.
    EXPECT_THROW(unknown.GetValue(0, 0), std::logic_error);
    hair.SetUsesSurfaceDependency(false);
    const StrandChannelAccessor colour({StrandChannelType_MeshVertexColor, 0}, &hair, &colours);
    EXPECT_THROW(colour.GetValue(0, 0), std::logic_error);
}

TEST(StrandChannelAccessor, ThroughTheHairBase)
{
    Hair hair;
    FillHair(hair);
    Plugins::Kavrilon::StrandChannelAccessor accessor;
    EXPECT_FLOAT_EQ(accessor.GetValue(0, 0), 1.0f);
    EXPECT_FALSE(accessor.Initialize(hair, {}));
    ASSERT_TRUE(accessor.Initialize(hair, {StrandChannelType_PerVertex, 0}));
    EXPECT_FLOAT_EQ(accessor.GetValue(1, 1), 4.0f);
    // This is the index FindStrandChannel returns for no match; initializing with it succeeds and
    // the channel reads as 0.
    ASSERT_TRUE(accessor.Initialize(hair, {StrandChannelType_PerStrand, 4294967295u}));
    EXPECT_FLOAT_EQ(accessor.GetValue(1, 1), 0.0f);
    // No mesh is passed to this accessor, so the colours come from the hair's distribution mesh,
    // which is set before Initialize.
    hair.SetDistributionMesh(Plugins::Kavrilon::TriangleMeshAccessHandle(MakeMesh()));
    ASSERT_TRUE(accessor.Initialize(hair, {StrandChannelType_MeshVertexColor, 0}));
    EXPECT_FLOAT_EQ(accessor.GetValue(0, 0), 1.0f);
}

TEST(FindStrandChannel, ByExactName)
{
    Hair hair;
    EXPECT_EQ(FindStrandChannel(hair, IHair::StrandDataType::PerStrand, L"width"), 4294967295u);
    FillHair(hair);
    EXPECT_EQ(FindStrandChannel(hair, IHair::StrandDataType::PerStrand, L"width"), 0u);
    EXPECT_EQ(FindStrandChannel(hair, IHair::StrandDataType::PerStrand, L"Width"), 4294967295u);
    EXPECT_EQ(FindStrandChannel(hair, IHair::StrandDataType::PerVertex, L"curl"), 0u);
    EXPECT_EQ(FindStrandChannel(hair, IHair::StrandDataType::PerVertex, L"width"), 4294967295u);
}

}  // namespace
}  // namespace Tavrin::Kavrilon
