// The plug-in's strand loops give the same strands on the calling thread alone as on every thread.
// Each stack runs once with the loaded plug-in's parallel switch off and once with it on, over strands
// that all differ (place, shape, point count) and whose count shares unevenly among any number of
// threads, so that a result depending on where a thread's share begins shows in the bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/detailmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"
#include "operators/shaping/detail.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace threadshares_test {

using namespace strandmodifier_testing;
using generation_testing::GenerationSession;
using generation_testing::StackParallelSwitch;

// A prime count: no thread count shares it evenly.
constexpr int kVariedStrands = 2003;

// Strand s has 2 to 13 points on a bent line of its own, in group s % 4 + 1.
void FillVaried(Kv::Hair& hair)
{
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(kVariedStrands));
    std::vector<Vector3> points;
    std::vector<int32_t> groups;
    for (int s = 0; s < kVariedStrands; ++s) {
        const int count = 2 + (s * 7) % 12;
        topology[static_cast<size_t>(s)] = {static_cast<int32_t>(points.size()), count};
        const float x = static_cast<float>(s % 47), y = static_cast<float>(s / 47);
        for (int p = 0; p < count; ++p) {
            const float t = static_cast<float>(p);
            points.emplace_back(x + 0.3f * std::sin(0.7f * t + static_cast<float>(s)), y + 0.1f * t * static_cast<float>(s % 5),
                                t * (0.5f + 0.01f * static_cast<float>(s % 13)));
        }
        groups.push_back(s % 4 + 1);
    }
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(kVariedStrands);
    hair.SetVertexCount(static_cast<int32_t>(points.size()));
    hair.SetStrandTopologies(0, kVariedStrands, topology.data());
    hair.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    hair.SetUsesStrandGroups(true);
    hair.SetStrandGroups(0, kVariedStrands, groups.data());
}

struct StrandCase {
    const char* name;
    Class_ID id;
    std::function<void(IParamBlock2*)> set;
};

// Every setting below reaches the operator's parallel loops; the two-loop operators run both.
const std::vector<StrandCase>& StrandCases()
{
    static const std::vector<StrandCase> cases = {
        {"curling, sine with stretch and phase", Kv::CurlingModifierClassId,
         [](IParamBlock2* b) {
             b->SetValue(Kv::CurlingModifier::Parameter_Magn, 0, 1.5f);
             b->SetValue(Kv::CurlingModifier::Parameter_Phase, 0, 2.0f);
             b->SetValue(Kv::CurlingModifier::Parameter_Stretch, 0, 0.3f);
         }},
        {"curling, helix", Kv::CurlingModifierClassId,
         [](IParamBlock2* b) {
             b->SetValue(Kv::CurlingModifier::Parameter_Form, 0, 0);
             b->SetValue(Kv::CurlingModifier::Parameter_Magn, 0, 2.0f);
         }},
        {"gravity", Kv::GravityModifierClassId, [](IParamBlock2* b) { b->SetValue(Kv::GravityModifier::Parameter_GravForce, 0, 3.0f); }},
        {"detail, a fixed count", Kv::DetailModifierClassId,
         [](IParamBlock2* b) {
             b->SetValue(Kv::DetailModifier::Parameter_ViewCount, 0, 9);
             b->SetValue(Kv::DetailModifier::Parameter_Smoothing, 0, 0.4f);
         }},
        {"detail, by length", Kv::DetailModifierClassId,
         [](IParamBlock2* b) {
             b->SetValue(Kv::DetailModifier::Parameter_SampleByLength, 0, 1);
             b->SetValue(Kv::DetailModifier::Parameter_Distance, 0, 0.7f);
             b->SetValue(Kv::DetailModifier::Parameter_MaximumPointCount, 0, 20);
         }},
        {"multiplier", Kv::MultiplierModifierClassId,
         [](IParamBlock2* b) {
             b->SetValue(Kv::MultiplierModifier::Parameter_Copies, 0, 3);
             b->SetValue(Kv::MultiplierModifier::Parameter_Seed, 0, 9);
             b->SetValue(Kv::MultiplierModifier::Parameter_SpreadTip, 0, 2.0f);
             b->SetValue(Kv::MultiplierModifier::Parameter_FluffTip, 0, 1.0f);
             b->SetValue(Kv::MultiplierModifier::Parameter_Probability, 0, 0.6f);
         }},
        {"length, randomized", Kv::LengthModifierClassId,
         [](IParamBlock2* b) {
             b->SetValue(Kv::LengthModifier::Parameter_Randomize, 0, 0.6f);
             b->SetValue(Kv::LengthModifier::Parameter_Seed, 0, 9);
             b->SetValue(Kv::LengthModifier::Parameter_Value, 0, 1.5f);
             b->SetValue(Kv::LengthModifier::Parameter_StrandGroupPattern, 0, "1,3,4");
         }},
    };
    return cases;
}

// The stack's strands, as bytes, with the plug-in's loops serial or parallel.
std::string StrandModifierImage(const StrandCase& c, bool parallel, std::string* input = nullptr)
{
    ModifierStack<Modifier> stack(c.id);
    EXPECT_NE(stack.mod, nullptr);
    if (!stack.mod)
        return {};
    StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
    Kv::Hair* base = StrandsOf(BaseOf(stack.node));
    FillVaried(*base);
    if (input)
        *input = ImageOf(*base);
    c.set(stack.mod->GetParamBlock(0));
    stack.mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    Kv::Hair* result = StrandsOf(stack.node->EvalWorldState(0).obj);
    EXPECT_NE(result, nullptr);
    return result ? ImageOf(*result) : std::string();
}

TEST(ThreadShares, StrandModifiersGiveTheSameBytesOnOneThreadAndOnMany)
{
    for (const StrandCase& c : StrandCases()) {
        SCOPED_TRACE(c.name);
        std::string input;
        const std::string serial = StrandModifierImage(c, false, &input);
        const std::string parallel = StrandModifierImage(c, true);
        ASSERT_FALSE(serial.empty());
        EXPECT_NE(serial, input) << "the modifier changes the strands";
        EXPECT_TRUE(serial == parallel) << "the parallel run differs from the serial one";
    }
}

// A ball's guides and the hair grown from them by Hair from Guides, as bytes, with the plug-in's loops
// serial or parallel; grow adds modifiers after the guides. strands receives the strand count.
std::string GrownImage(bool parallel, const std::function<void(GenerationSession&, INode*)>& grow, int* strands = nullptr)
{
    GenerationSession session;
    StackParallelSwitch switches(session.PluginParallelSwitch(), parallel);
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 12);
    guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 211);
    grow(session, node);
    Kv::Hair* result = StrandsOf(node->EvalWorldState(0).obj);
    EXPECT_NE(result, nullptr);
    if (strands)
        *strands = result ? result->GetStrandCount() : 0;
    return result ? ImageOf(*result) : std::string();
}

Modifier* AddHairFromGuides(GenerationSession& session, INode* node, int count)
{
    auto* mod = AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId);
    if (mod) {
        mod->GetParamBlock(0)->SetValue(Kv::HairFromGuidesModifier::Parameter_DenseCount, 0, 4 * count);
        mod->GetParamBlock(0)->SetValue(Kv::HairFromGuidesModifier::Parameter_Count, 0, count);
    }
    return mod;
}

// Instanced guides: the output takes the guides' points, each guide's turned by its orientation.
TEST(ThreadShares, InstancedHairFromGuidesGivesTheSameBytesOnOneThreadAndOnMany)
{
    const auto grow = [](GenerationSession& session, INode* node) {
        Modifier* mod = AddHairFromGuides(session, node, 3001);
        ASSERT_NE(mod, nullptr);
        mod->GetParamBlock(0)->SetValue(Kv::HairFromGuidesModifier::Parameter_Instance, 0, 1);
    };
    // The instanced output holds the guides' points; its strands are left to the host object.
    const std::string serial = GrownImage(false, grow);
    const std::string parallel = GrownImage(true, grow);
    ASSERT_GT(serial.size(), 2000u * sizeof(Vector3)) << "the guides' points";
    EXPECT_TRUE(serial == parallel) << "the parallel run differs from the serial one";
}

// Clumps over grown hair, with a pattern: the strands' clump assignment, the stems the pattern places
// on the surface and the clumping itself.
TEST(ThreadShares, ClumpsWithAPatternGiveTheSameBytesOnOneThreadAndOnMany)
{
    const auto grow = [](GenerationSession& session, INode* node) {
        ASSERT_NE(AddHairFromGuides(session, node, 2999), nullptr);
        Modifier* mod = AddModifier(session.core, node, Kv::ClumpModifierClassId);
        ASSERT_NE(mod, nullptr);
        IParamBlock2* block = mod->GetParamBlock(0);
        block->SetValue(Kv::ClumpModifier::Parameter_ClumpCount, 0, 37);
        INode* pattern = StrandsNode(session.core);
        ASSERT_NE(pattern, nullptr);
        FillVaried(*StrandsOf(BaseOf(pattern)));
        block->Append(Kv::ClumpModifier::Parameter_Patterns, 1, &pattern);
        const int first = 0;
        block->Append(Kv::ClumpModifier::Parameter_ClumpPatternIndices, 1, &first);
    };
    int strands = 0;
    const std::string serial = GrownImage(false, grow, &strands);
    const std::string parallel = GrownImage(true, grow, &strands);
    ASSERT_GT(strands, 2900);
    EXPECT_TRUE(serial == parallel) << "the parallel run differs from the serial one";
}

// Hair grown on a mesh whose strands keep their point counts under Detail is detailed in the
// object it arrives in, and ends as a fresh output of the same settings holds it: points, widths,
// coordinates taken from the mesh, channels and groups.
TEST(DetailModifier, HairKeepingItsCountsEndsAsAFreshOutputWould)
{
    GenerationSession session;
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 12);
    guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 211);
    ASSERT_NE(AddHairFromGuides(session, node, 2999), nullptr);
    Kv::Hair* grown = StrandsOf(node->EvalWorldState(0).obj);
    ASSERT_NE(grown, nullptr);
    ASSERT_GT(grown->GetStrandCount(), 2900);
    std::vector<int32_t> counts(static_cast<size_t>(grown->GetStrandCount()));
    ASSERT_TRUE(grown->GetStrandPointCounts(0, grown->GetStrandCount(), counts.data()));
    ASSERT_TRUE(std::all_of(counts.begin(), counts.end(), [&](int32_t c) { return c == counts.front(); }));
    Kv::Hair input;
    input.AssignFrom(*grown);
    ASSERT_TRUE(input.GetDistributionMesh() != nullptr) << "grown over the sphere's mesh";

    Kv::Hair fresh;
    Tavrin::Plugins::Kavrilon::StrandDetailer detailer;
    detailer.SetHairs(&input, &fresh);
    detailer.SetPointCount(counts.front());
    detailer.smoothing = 0.7f;
    detailer.smoothingPointCount = 6;
    ASSERT_TRUE(detailer.Apply());

    Modifier* detail = AddModifier(session.core, node, Kv::DetailModifierClassId);
    ASSERT_NE(detail, nullptr);
    IParamBlock2* block = detail->GetParamBlock(0);
    block->SetValue(Kv::DetailModifier::Parameter_ViewCount, 0, counts.front());
    block->SetValue(Kv::DetailModifier::Parameter_Smoothing, 0, 0.7f);
    block->SetValue(Kv::DetailModifier::Parameter_SmoothingPointCount, 0, 6);
    Kv::Hair* detailed = StrandsOf(node->EvalWorldState(0).obj);
    ASSERT_NE(detailed, nullptr);
    const std::string made = ImageOf(*detailed);
    EXPECT_NE(made, ImageOf(input)) << "the strands changed";
    EXPECT_TRUE(made == ImageOf(fresh)) << "detailed unlike a fresh output";
}

}  // namespace threadshares_test
