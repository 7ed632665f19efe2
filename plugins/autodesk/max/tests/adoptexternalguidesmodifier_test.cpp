// The adopt external guides modifier on a stack of the loaded plug-in: guides following a control
// node, the reference captured into the block and restored from it, tables that cannot describe
// strands, bindings per node, a control that changes its layout, and the nodes it takes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/adoptexternalguidesmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace adoptexternalguidesmodifier_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Ag = Kv::AdoptExternalGuidesModifier;
using Gfm = Kv::GuidesFromMeshModifier;

constexpr const wchar_t* kBindingFailed =
    L"AdoptExternalGuides: Binding failed. Please make sure that control guides does not change topology";

size_t CountOf(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The straight strands of StrandsNode with the modifier, following a second node of the same
// strands (per-strand layout) whose position is keyed 3 units up at frame 10.
struct AdoptStack {
    AdoptStack()
    {
        node = StrandsNode(session.core);
        control = StrandsNode(session.core);
        control->SetName("Control");
        AnimateOn();
        control->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 0.0f)));
        control->SetNodeTM(10 * GetTicksPerFrame(), TransMatrix(Point3(0.0f, 0.0f, 3.0f)));
        AnimateOff();
        mod = static_cast<Ag*>(AddModifier(session.core, node, Kv::AdoptExternalGuidesModifierClassId));
        block = mod ? mod->GetParamBlock(0) : nullptr;
    }
    std::vector<Vector3> Points(int frame, INode* of = nullptr)
    {
        Kv::Hair* hair = StrandsOf((of ? of : node)->EvalWorldState(frame * GetTicksPerFrame()).obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    void Pick(INode* picked) { block->SetValue(Ag::Parameter_ControlObject, 0, static_cast<ReferenceTarget*>(picked)); }
    std::vector<int32_t> Topology()
    {
        std::vector<int32_t> values;
        Tavrin::Plugins::Autodesk::Max::GetIntTab(block, Ag::Parameter_ReferenceHairTopology, values);
        return values;
    }

    GenerationSession session;
    INode* node = nullptr;
    INode* control = nullptr;
    Ag* mod = nullptr;
    IParamBlock2* block = nullptr;
};

// Straight strands of perStrand points moved by by, their roots staying where they grow.
std::vector<Vector3> Shifted(std::vector<Vector3> points, Vector3 by, size_t perStrand = kPoints)
{
    for (size_t i = 0; i < points.size(); ++i)
        if (i % perStrand != 0)
            points[i] = points[i] + by;
    return points;
}

// Captured at frame 0, the guides move with the control by its move since then, weighted by the
// amount; the control's keys narrow the validity. Without a control the guides pass untouched.
TEST(AdoptExternalGuidesModifier, GuidesFollowTheControlByTheAmount)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Vector3> input = PointsOf(*StrandsOf(BaseOf(stack.node)));
    ExpectNear(stack.Points(0), input);
    EXPECT_TRUE(stack.Topology().empty());

    stack.Pick(stack.control);
    ExpectNear(stack.Points(0), input);
    EXPECT_EQ(stack.Topology().size(), 2u * kStrands) << "the per-strand layout is captured";
    ExpectNear(stack.Points(10), Shifted(input, Vector3(0.0f, 0.0f, 3.0f)));
    stack.block->SetValue(Ag::Parameter_Amount, 0, 0.5f);
    ExpectNear(stack.Points(10), Shifted(input, Vector3(0.0f, 0.0f, 1.5f)));
    const Interval valid = stack.node->EvalWorldState(5 * GetTicksPerFrame()).obj->ChannelValidity(5 * GetTicksPerFrame(), GEOM_CHAN_NUM);
    EXPECT_FALSE(valid.InInterval(0)) << "the control moves";

    stack.mod->ClearControl();
    EXPECT_EQ(stack.block->GetINode(Ag::Parameter_ControlObject, 0), nullptr);
    ExpectNear(stack.Points(10), input);
    EXPECT_TRUE(stack.Topology().empty());
}

// Evaluated at frame 10 with the slider at 0, the guides follow the control by the amount keyed at
// frame 10 (a half), as with the slider standing at 10.
TEST(AdoptExternalGuidesModifier, AnAnimatedAmountAwayFromTheSliderUsesItsValueThere)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Vector3> input = PointsOf(*StrandsOf(BaseOf(stack.node)));
    stack.Pick(stack.control);
    stack.Points(0);
    const TimeValue t = 10 * GetTicksPerFrame();
    AnimateOn();
    stack.block->SetValue(Ag::Parameter_Amount, 0, 1.0f);
    stack.block->SetValue(Ag::Parameter_Amount, t, 0.5f);
    AnimateOff();
    const std::vector<Vector3> expected = Shifted(input, Vector3(0.0f, 0.0f, 1.5f));
    Interface* core = stack.session.core;
    ExpectNear(PointsWithSliderAt(core, stack.node, stack.mod, t, 0), expected);
    ExpectNear(PointsWithSliderAt(core, stack.node, stack.mod, t, t), expected);
    core->SetTime(0, FALSE);
}

// Both layouts of the reference go into the tables: a control of one point count per strand
// stores one entry; the per-strand layout its (first, count) pairs.
TEST(AdoptExternalGuidesModifier, BothLayoutsOfTheReferenceGoIntoTheTables)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // The same straight strands with one point count for all.
    INode* uniform = StrandsNode(stack.session.core);
    uniform->SetName("Uniform");
    Kv::Hair& ballHair = *StrandsOf(BaseOf(uniform));
    const std::vector<Vector3> straight = PointsOf(ballHair);
    ballHair.SetUsesStrandTopology(false);
    ballHair.SetGlobalStrandPointCount(kPoints);
    ballHair.SetStrandCount(kStrands);
    ballHair.SetVertexCount(kStrands * kPoints);
    ballHair.SetVertices(0, kStrands * kPoints, straight.data(), Space::Object);
    stack.Pick(uniform);
    stack.Points(0);
    EXPECT_EQ(stack.Topology(), std::vector<int32_t>{kPoints});
    EXPECT_EQ(stack.block->Count(Ag::Parameter_ReferenceHairStrandIds), ballHair.GetStrandCount());
    EXPECT_EQ(stack.block->Count(Ag::Parameter_ReferenceHairVertices), ballHair.GetVertexCount());

    // The per-strand layout, from the straight strands.
    stack.mod->ClearControl();
    stack.Points(0);
    stack.Pick(stack.control);
    stack.Points(0);
    std::vector<int32_t> pairs;
    for (int s = 0; s < kStrands; ++s) {
        pairs.push_back(s * kPoints);
        pairs.push_back(kPoints);
    }
    EXPECT_EQ(stack.Topology(), pairs);
}

// A reloaded scene restores the reference from the block and keeps following the shape captured
// before saving, though the control has moved before its first evaluation after the load.
TEST(AdoptExternalGuidesModifier, AReloadedSceneFollowsTheReferenceCapturedBeforeSaving)
{
    GenerationSession session;
    Gfm* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 8, "Ball");
    guides->pblock->SetValue(Gfm::Parameter_Count, 0, 40);
    Gfm* controlGuides = nullptr;
    INode* control = session.SphereWithModifier(controlGuides, 8, "ControlBall");
    controlGuides->pblock->SetValue(Gfm::Parameter_Count, 0, 40);
    controlGuides->pblock->SetValue(Gfm::Parameter_GuideLength, 0, 12.0f);
    AnimateOn();
    control->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 0.0f)));
    control->SetNodeTM(10 * GetTicksPerFrame(), TransMatrix(Point3(0.0f, 0.0f, 3.0f)));
    AnimateOff();
    auto* mod = static_cast<Ag*>(AddModifier(session.core, node, Kv::AdoptExternalGuidesModifierClassId));
    ASSERT_NE(mod, nullptr);
    mod->GetParamBlock(0)->SetValue(Ag::Parameter_ControlObject, 0, static_cast<ReferenceTarget*>(control));
    auto points = [&](INode* of, int frame) { return PointsOf(*StrandsOf(of->EvalWorldState(frame * GetTicksPerFrame()).obj)); };
    const std::vector<Vector3> captured = points(node, 0);
    const std::vector<Vector3> followed = points(node, 10);
    ASSERT_FALSE(followed.empty());
    EXPECT_NE(followed, captured);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    node = session.core->GetINodeByName("Ball");
    control = session.core->GetINodeByName("ControlBall");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(control, nullptr);
    auto* reloaded = static_cast<Ag*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    ASSERT_EQ(reloaded->ClassID(), Kv::AdoptExternalGuidesModifierClassId);
    // At frame 10 the control is where it was; a fresh capture there would follow nothing.
    ExpectNear(points(node, 10), followed);
    ASSERT_NE(reloaded->ReferenceHair(), nullptr);
    EXPECT_TRUE(reloaded->ReferenceHair()->UsesStrandTopology());
    ExpectNear(points(node, 0), captured);
}

// Tables of a damaged scene (a uniform count of 0 or one that does not divide the vertices, pairs
// past the vertices, fewer ids than strands) are refused with a warning when a loaded modifier
// restores them; it captures afresh from the control instead.
TEST(AdoptExternalGuidesModifier, StoredTablesThatCannotDescribeStrandsAreRefused)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Vector3> input = PointsOf(*StrandsOf(BaseOf(stack.node)));
    const std::vector<Vector3>& vertices = input;
    std::vector<int32_t> ids;
    for (int s = 0; s < kStrands; ++s)
        ids.push_back(s);
    struct Case {
        const char* name;
        std::vector<int32_t> topology;
        size_t ids;
        bool used;
    };
    const Case cases[] = {
        {"uniform", {kPoints}, kStrands, true},
        {"zero points", {0}, kStrands, false},
        {"a count that does not divide", {3}, kStrands, false},
        {"uniform, too few ids", {kPoints}, kStrands - 1, false},
        {"pairs past the vertices", {0, 5, 5, 5, 10, 5, 15, 5, 20, 5, 25, 5, 30, 5, 38, 5}, kStrands, false},
        {"a negative first vertex", {-1, 5, 5, 5, 10, 5, 15, 5, 20, 5, 25, 5, 30, 5, 35, 5}, kStrands, false},
        {"an odd pair list", {0, 5, 5}, kStrands, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made by the loaded plug-in's descriptor as a scene load makes it.
        ClassDesc* desc = stack.session.core->GetDllDir().FindClass(OSM_CLASS_ID, Kv::AdoptExternalGuidesModifierClassId);
        ASSERT_NE(desc, nullptr);
        auto* loaded = static_cast<Ag*>(static_cast<Modifier*>(desc->Create(TRUE)));
        ASSERT_NE(loaded, nullptr);
        IParamBlock2* block = loaded->GetParamBlock(0);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Ag::Parameter_ReferenceHairTopology, c.topology);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Ag::Parameter_ReferenceHairStrandIds,
                                                  Tavrin::Span<const int32_t>(ids.data(), static_cast<int32_t>(c.ids)));
        // Stored 2 units below the control: a restored reference moves the guides up by 2.
        std::vector<Vector3> below = vertices;
        for (Vector3& p : below)
            p = p + Vector3(0.0f, 0.0f, -2.0f);
        Tavrin::Plugins::Autodesk::Max::SetPoint3Tab(block, Ag::Parameter_ReferenceHairVertices, below);
        block->SetValue(Ag::Parameter_ReferenceObjectToWorldTransform, 0, Matrix3());
        block->SetValue(Ag::Parameter_ControlObject, 0, static_cast<ReferenceTarget*>(stack.control));
        INode* node = StrandsNode(stack.session.core);
        GetOrCreateDerivedObject(node)->AddModifier(loaded);
        MaxScript::ClearListener();
        const std::vector<Vector3> points = stack.Points(0, node);
        const bool warned = MaxScript::GetListenerText().find(L"stored reference strands are inconsistent") != std::wstring::npos;
        EXPECT_EQ(warned, !c.used);
        ExpectNear(points, c.used ? Shifted(input, Vector3(0.0f, 0.0f, 2.0f)) : input);
    }
}

// One modifier on two nodes whose strands stand apart: each node binds its own guides, and each
// follows the control as it would alone.
TEST(AdoptExternalGuidesModifier, TwoNodesBindSeparately)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    INode* second = StrandsNode(stack.session.core);
    second->SetName("Second");
    // Strands 4 units further along y and fewer points each: another layout.
    Kv::Hair* base = StrandsOf(BaseOf(second));
    strandobjects_testing::FillStraight(*base, 6, 3, [](int s, int p) {
        return Vector3(static_cast<float>(s), 4.0f, static_cast<float>(p));
    });
    GetOrCreateDerivedObject(second)->AddModifier(stack.mod);
    stack.Pick(stack.control);
    const std::vector<Vector3> secondInput = PointsOf(*base);
    const std::vector<Vector3> firstInput = PointsOf(*StrandsOf(BaseOf(stack.node)));
    stack.Points(0);
    stack.Points(0, second);
    for (int pass = 0; pass < 2; ++pass) {
        ExpectNear(stack.Points(10), Shifted(firstInput, Vector3(0.0f, 0.0f, 3.0f)));
        ExpectNear(stack.Points(10, second), Shifted(secondInput, Vector3(0.0f, 0.0f, 3.0f), 3));
    }
    MaxScript::ClearListener();
    stack.Points(7);
    stack.Points(7, second);
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), kBindingFailed), 0u);
}

// A control that changes its strand count after the capture cannot be followed: every evaluation
// warns, exactly, and passes the guides on untouched, until Clear and a new pick.
TEST(AdoptExternalGuidesModifier, AControlThatChangesTopologyFailsToBindWithTheWarning)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Pick(stack.control);
    stack.Points(0);
    const std::vector<Vector3> input = PointsOf(*StrandsOf(BaseOf(stack.node)));
    strandobjects_testing::FillStraight(*StrandsOf(BaseOf(stack.control)), kStrands + 2, kPoints);
    BaseOf(stack.control)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    MaxScript::ClearListener();
    ExpectNear(stack.Points(10), input);
    stack.mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectNear(stack.Points(10), input);
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), kBindingFailed), 2u);

    stack.mod->ClearControl();
    stack.Points(0);
    stack.Pick(stack.control);
    MaxScript::ClearListener();
    stack.Points(0);
    ExpectNear(stack.Points(10), Shifted(input, Vector3(0.0f, 0.0f, 3.0f)));
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), kBindingFailed), 0u);
}

// The pick takes a node with strands other than the hair's own; a clone captures afresh.
TEST(AdoptExternalGuidesModifier, ItTakesOtherStrandNodesAndAClonesCapturesAfresh)
{
    AdoptStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    auto* sphere = static_cast<SphereObject*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* mesh = stack.session.core->CreateObjectNode(sphere, "Mesh");
    struct Case {
        const char* name;
        INode* node;
        bool accepted;
    };
    const Case cases[] = {
        {"strands", stack.control, true}, {"its own node", stack.node, false}, {"a mesh", mesh, false}, {"none", nullptr, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Ag::IsValidControlNode(c.node, stack.mod), c.accepted) << c.name;
    }
    stack.Pick(stack.control);
    stack.Points(0);
    ASSERT_NE(stack.mod->ReferenceHair(), nullptr);
    RemapDir remap;
    auto* clone = static_cast<Ag*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ReferenceHair(), nullptr);
    EXPECT_EQ(clone->GetParamBlock(0)->GetINode(Ag::Parameter_ControlObject, 0), stack.control);
    EXPECT_EQ(clone->GetParamBlock(0)->Count(Ag::Parameter_ReferenceHairVertices), kStrands * kPoints);
    clone->DeleteThis();
}

}  // namespace adoptexternalguidesmodifier_test
