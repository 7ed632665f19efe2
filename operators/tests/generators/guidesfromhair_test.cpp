/*
 * Checks how guides are thinned out of an existing hair and how the hair's strands are then bound
 * to three guides apiece. GrowHair fills a hair through the mesh generator, a
 * GuidesFromHairGenerator built on that hair fills the guides, and Dependencies reads the bindings
 * back from the hair, not from the guides. GenRoots comes first, since it makes both guides and
 * bindings; GenerateHairGuideDependencies only redoes the bindings for guides that are already
 * there.
 */
#include <gtest/gtest.h>

#include <set>

#include "hair/hair.h"
#include "operators/generators/guidesfromhair.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/tests/generators/generatortestmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::Handle;
using Testing::MakeGrid;

// Hair of count strands at random places on a grid.
void GrowHair(Hair& hair, uint32_t count, bool withUvs = true)
{
    // The generator below is given only the hair and takes the surface from it, so the mesh has to
    // be set on the hair.
    hair.SetDistributionMesh(Handle(MakeGrid(6, 1.0f, withUvs)));
    hair.SetUsesPerStrandTransformations(true);
    GuidesFromMeshGenerator generator(&hair);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    generator.count = count;
    generator.pointCount = 3;
    generator.GenRoots();
    generator.UpdateState();
}

std::vector<Tavrin::Kavrilon::GuideDependency> Dependencies(const Hair& hair)
{
    // The getter writes one record per strand through a raw pointer, so the buffer needs its full
    // size beforehand.
    std::vector<Tavrin::Kavrilon::GuideDependency> out(static_cast<size_t>(hair.GetStrandCount()));
    EXPECT_TRUE(hair.GetGuideDependencies(0, hair.GetStrandCount(), out.data()));
    return out;
}

TEST(GuidesFromHair, OneGuideForEveryTwoStrandsAndNearestGuidesAsIds)
{
    Hair hair, guides;
    GrowHair(hair, 200);
    ASSERT_EQ(hair.GetStrandCount(), 200);
    GuidesFromHairGenerator generator(&guides, &hair);
    ASSERT_TRUE(generator.GenRoots());
    const int32_t guideCount = guides.GetStrandCount();
    EXPECT_NEAR(static_cast<double>(guideCount), 100.0, 1.0);
    std::vector<int32_t> ids(static_cast<size_t>(guideCount));
    guides.GetStrandIds(0, guideCount, ids.data());
    const std::set<int32_t> idSet(ids.begin(), ids.end());
    for (const auto& dependency : Dependencies(hair)) {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k) {
            // Bindings name a guide by its id, not by its index, as long as the guides carry ids.
            EXPECT_TRUE(idSet.count(dependency.guideIndex[k]) == 1) << dependency.guideIndex[k];
            sum += dependency.weight[k];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
    // Guides without ids are named by their indices.
    guides.SetUsesStrandIds(false);
    // The hair still holds bindings made of ids, so they have to be written again before they can
    // be read as indices from 0 to guideCount - 1.
    ASSERT_TRUE(generator.GenerateHairGuideDependencies());
    for (const auto& dependency : Dependencies(hair))
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(dependency.guideIndex[k], 0);
            EXPECT_LT(dependency.guideIndex[k], guideCount);
        }
}

TEST(GuidesFromHair, FewStrandsDeadMeshesAndMissingChannels)
{
    Hair one, guides;
    GrowHair(one, 1);
    GuidesFromHairGenerator generator(&guides, &one);
    // One strand is too few for a guide at one per two strands; that is an empty result, not a
    // failure.
    EXPECT_TRUE(generator.GenRoots());
    EXPECT_EQ(guides.GetStrandCount(), 0);

    Hair dead, kept;
    GrowHair(kept, 6);
    GuidesFromHairGenerator noMesh(&kept, &dead);
    // The source hair has neither strands nor a mesh. The call still answers true and leaves the 6
    // strands already in kept alone.
    EXPECT_TRUE(noMesh.GenRoots());
    EXPECT_EQ(kept.GetStrandCount(), 6);

    Hair bare, bareGuides;
    GrowHair(bare, 20, false);
    GuidesFromHairGenerator noUvs(&bareGuides, &bare);
    EXPECT_FALSE(noUvs.GenRoots());  // RandomUV refuses without a channel
    EXPECT_FALSE(noUvs.GenerateHairGuideDependencies());
}

TEST(GuidesFromHair, StrandsWithoutAFaceGetNoGuides)
{
    Hair hair, guides;
    GrowHair(hair, 40);
    Tavrin::Kavrilon::MeshSurfacePosition lost;
    // Only strand 3 loses its place on the mesh. Strand 4 is checked as well, because one lost
    // strand must not stop the binding of those after it.
    hair.SetSurfaceDependencies(3, 1, &lost);
    GuidesFromHairGenerator generator(&guides, &hair);
    ASSERT_TRUE(generator.GenRoots());
    const auto dependencies = Dependencies(hair);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(dependencies[3].guideIndex[k], -1);
    EXPECT_GE(dependencies[4].guideIndex[0], 0);
}

TEST(GuidesFromHair, CopyHairToGuidesKeepsTheStrands)
{
    Hair hair, guides;
    GrowHair(hair, 30);
    CopyHairToGuides(hair, guides);
    ASSERT_EQ(guides.GetStrandCount(), hair.GetStrandCount());
    EXPECT_EQ(guides.GetVertexCount(), hair.GetVertexCount());
    EXPECT_TRUE(guides.UsesStrandTopology());
    EXPECT_FALSE(guides.GetNoStrandTopologyDeprecated());
    EXPECT_GE(guides.GetStrandChannelCount(IHair::StrandDataType::PerStrand), 1);
    EXPECT_GE(guides.GetStrandChannelCount(IHair::StrandDataType::PerVertex), 1);
    std::vector<int32_t> a(30), b(30);
    hair.GetStrandFirstVertexIndices(0, 30, a.data());
    guides.GetStrandFirstVertexIndices(0, 30, b.data());
    // Equal first vertex indices show that the strands kept their order and their layout in the
    // vertex array, which equal counts alone would not.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
