// Hair from Guides on a sphere's stack against its generator run directly on the guides and the mesh
// access the stack hands it, with the settings a new modifier has.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hair/ihair.h"
#include "nativetools/parallel.h"
#include "operators/generators/hairfromguides.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/tests/generationtesting.h"

namespace hairfromguidesdirect_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Hfg = Kv::HairFromGuidesModifier;
using Gfm = Kv::GuidesFromMeshModifier;
using Space = Tavrin::Kavrilon::IHair::CoordinateSpace;
using Tavrin::Geometry::Vector3;

// A new empty container made by the plug-in's own code. The test program links a second copy of the
// container classes, and that copy's mesh queries do not know the plug-in's host meshes (whose corner
// normals follow smoothing groups), so containers made here would place strands in other frames.
template <class Container>
std::shared_ptr<Container> NewPluginContainer(const Container& like)
{
    std::unique_ptr<Tavrin::Plugins::Kavrilon::HairBase> made = like.CreateNew();
    auto* typed = dynamic_cast<Container*>(made.get());
    if (typed == nullptr)
        return nullptr;
    made.release();
    return std::shared_ptr<Container>(typed);
}

// The generator as a new modifier runs it at viewport density: seed 2, even roots (method 7) kept at
// count / dense, the legacy interpolation 2 converted, "Use UV Coords" off, no auto parting, strands
// oriented from the first face edge and placed in their root frames. The output is emptied first, as
// the modifier empties its own.
void GrowHairDirectly(const std::shared_ptr<Kv::Guides>& guides, int count, int dense, Kv::Hair& roots, Kv::Hair& hair)
{
    const Kv::TriangleMeshAccessHandle& mesh = guides->GetDistributionMesh();
    roots.SetDistributionMesh(mesh);
    roots.SetNormalOffsetChannel(1);
    hair.FreeChannels(OBJ_CHANNELS);
    hair.SetDistributionMesh(mesh);
    hair.SetGuides(guides);
    hair.SetUsesStrandTopology(false);
    hair.SetUsesSurfaceDependency(true);
    hair.SetUsesPerStrandTransformations(true);
    hair.SetNormalOffsetChannel(1);
    hair.SetTangentFromFirstFaceEdge(true);
    hair.SetUsesGuideDependency(true);
    Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator generator;
    using G = Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator;
    generator.SetInputs(guides.get(), &hair, &roots);
    generator.mappingChannel = 1;
    generator.SetRandomSeed(2);
    generator.faceId = 2;
    generator.distributionMethod = 7;
    generator.SetOldInterpolationMethod(2);
    generator.circleRadius = 5.0f;
    generator.guideCount_ = 3;
    generator.useFaceSelection = false;
    generator.interpolateLength = true;
    generator.autoParting = false;
    generator.SetValue(G::ParameterInterpolateGuidesInUvSpace, false);
    generator.SetValue(G::ParameterGeneratePerStrandData, true);
    generator.SetValue(G::ParameterGeneratePerVertexData, false);
    generator.count = static_cast<uint32_t>(dense);
    generator.rootAcceptanceFraction = static_cast<float>(count) / static_cast<float>(dense);
    generator.SetDistributionMesh(mesh);
    generator.GenRoots(false);
    generator.UpdateState();
}

std::vector<Vector3> PointsOf(const Kv::Hair& hair, Space space)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, static_cast<int32_t>(points.size()), points.data(), space);
    return points;
}

std::vector<int32_t> PointCountsOf(const Kv::Hair& hair)
{
    std::vector<int32_t> counts(static_cast<size_t>(hair.GetStrandCount()));
    if (!counts.empty())
        hair.GetStrandPointCounts(0, static_cast<int32_t>(counts.size()), counts.data());
    return counts;
}

std::vector<Tavrin::Kavrilon::MeshSurfacePosition> RootsOf(const Kv::Hair& hair)
{
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> roots(static_cast<size_t>(hair.GetStrandCount()));
    if (!roots.empty())
        hair.GetSurfaceDependencies(0, static_cast<int32_t>(roots.size()), roots.data());
    return roots;
}

Hfg::Data* HairDataOf(INode* node)
{
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i)->ClassID() == Kv::HairFromGuidesModifierClassId)
            return static_cast<Hfg::Data*>(derived->GetModContext(i)->localData);
    return nullptr;
}

// Bit for bit: the direct run reads a copy of the guides the stack handed the modifier, through the same
// mesh access, and the generator's result does not depend on the thread count. The second evaluation
// reuses the modifier's guides copy and output hair: their earlier state must not show.
TEST(HairFromGuides, StrandsOnTheStackEqualTheGeneratorRunDirectly)
{
    const int count = 300;
    const int dense = 3000;
    for (const bool parallel : {true, false}) {
        GenerationSession session;
        const Primitive* pluginSwitch = session.PluginParallelSwitch();
        ASSERT_NE(pluginSwitch, nullptr);
        StackParallelSwitch switches(pluginSwitch, parallel);

        Gfm* guidesMod = nullptr;
        INode* node = session.SphereWithModifier(guidesMod, 12);
        guidesMod->pblock->SetValue(Gfm::Parameter_Count, 0, 60);
        auto* hairMod = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
        ASSERT_NE(hairMod, nullptr);
        GetOrCreateDerivedObject(node)->AddModifier(hairMod);
        hairMod->pblock->SetValue(Hfg::Parameter_DenseCount, 0, dense);
        hairMod->pblock->SetValue(Hfg::Parameter_Count, 0, count);

        for (const TimeValue t : {TimeValue(0), TimeValue(2400)}) {
            const std::string what = std::string(parallel ? "parallel" : "serial") + " at " + std::to_string(t);
            Object* evaluated = node->EvalWorldState(t).obj;
            ASSERT_TRUE(evaluated && evaluated->ClassID() == Kv::HairObjectClassId) << what;
            const Kv::Hair& stacked = *static_cast<Kv::HairObject*>(evaluated)->GetHair(false);
            Hfg::Data* data = HairDataOf(node);
            ASSERT_TRUE(data && data->inputGuides) << what;
            ASSERT_TRUE(data->inputGuides->GetDistributionMesh()) << what;

            std::shared_ptr<Kv::Guides> guides = NewPluginContainer<Kv::Guides>(*data->inputGuides);
            std::shared_ptr<Kv::Hair> roots = NewPluginContainer<Kv::Hair>(stacked);
            std::shared_ptr<Kv::Hair> direct = NewPluginContainer<Kv::Hair>(stacked);
            ASSERT_TRUE(guides && roots && direct) << what;
            *guides = *data->inputGuides;
            GrowHairDirectly(guides, count, dense, *roots, *direct);

            ASSERT_GT(stacked.GetStrandCount(), 100) << what;
            ASSERT_EQ(stacked.GetStrandCount(), direct->GetStrandCount()) << what;
            EXPECT_EQ(PointCountsOf(stacked), PointCountsOf(*direct)) << what;
            const auto stackedRoots = RootsOf(stacked), directRoots = RootsOf(*direct);
            for (size_t i = 0; i < stackedRoots.size(); ++i) {
                ASSERT_EQ(stackedRoots[i].faceIndex, directRoots[i].faceIndex) << what << " strand " << i;
                ASSERT_EQ(stackedRoots[i].barycentricCoordinate, directRoots[i].barycentricCoordinate) << what << " strand " << i;
            }
            // The viewport mesh build leaves the stacked hair stored in object space.
            if (direct->GetCoordinateSpace() != stacked.GetCoordinateSpace())
                direct->SetCoordinateSpace(stacked.GetCoordinateSpace());
            for (const Space space : {Space::Object, Space::Strand}) {
                const std::vector<Vector3> a = PointsOf(stacked, space), b = PointsOf(*direct, space);
                ASSERT_EQ(a.size(), b.size()) << what;
                size_t differing = 0;
                for (size_t i = 0; i < a.size(); ++i)
                    differing += a[i] == b[i] ? 0 : 1;
                EXPECT_EQ(differing, 0u) << what << ", " << (space == Space::Object ? "object" : "strand")
                                         << " space, of " << a.size() << " points";
            }
        }
    }
}

}  // namespace hairfromguidesdirect_test
