// What a strand modifier leaves below it on a stack of the loaded plug-in: whatever the class, and
// with each option that changes counts or channels on, the object below is the same byte for byte
// after evaluations at two times and two parameter edits, with the modifier's panel closed and open
// (then the stack keeps that object and runs the modifier on it again); the strand animation
// overwriting its input or bringing the archive's channels along, over inputs of fewer, as many and
// more strands than recorded; and its cache parameters read at the evaluated time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "alembic/hairanimationcache.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/animate.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandanimationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace stackinput_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Type = Tavrin::Kavrilon::IHair::StrandDataType;
using Sa = Kv::StrandAnimationModifier;

constexpr int kFrame = 160;

using Setting = std::pair<const char*, float>;

// Sets a parameter of the block by its internal name, as an integer or a float by its type.
void Set(IParamBlock2* block, const Setting& setting)
{
    const int index = block->GetDesc()->NameToIndex(setting.first);
    ASSERT_GE(index, 0) << setting.first;
    const ParamID id = block->IndextoID(index);
    switch (block->GetParameterType(id)) {
    case TYPE_INT:
    case TYPE_BOOL:
        block->SetValue(id, 0, static_cast<int>(setting.second));
        break;
    default:
        block->SetValue(id, 0, setting.second);
        break;
    }
}

// Strands of the archive the strand animation plays: count straight strands of kPoints points,
// leaning by frame, with widths, groups and a per-strand channel of their own, at frames 0 and 4.
std::string WriteArchive(const std::filesystem::path& folder, int count)
{
    const std::string path = (folder / ("recorded" + std::to_string(count) + ".abc")).string();
    Tavrin::Plugins::Kavrilon::HairAnimationCache cache;
    cache.SetValue(Tavrin::Plugins::Kavrilon::HairAnimationCache::FilePath, Tavrin::Utf8ToUtf16(path).c_str());
    for (const int frame : {0, 4}) {
        Kv::Hair hair;
        strandobjects_testing::FillStraight(hair, count, kPoints);
        std::vector<Vector3> points = PointsOf(hair);
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = points[i] + Vector3(0.1f * static_cast<float>(frame) * static_cast<float>(i % kPoints), 0.0f, 0.0f);
        hair.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
        hair.SetUsesWidths(true);
        const std::vector<float> widths(points.size(), 0.5f);
        hair.SetWidths(0, static_cast<int32_t>(widths.size()), widths.data());
        hair.SetUsesStrandGroups(true);
        const std::vector<int32_t> groups(static_cast<size_t>(count), 7);
        hair.SetStrandGroups(0, count, groups.data());
        hair.SetStrandChannelCount(Type::PerStrand, 1);
        const Tavrin::Kavrilon::StrandChannelName name(L"Recorded");
        hair.SetStrandChannelNames(Type::PerStrand, 0, 1, &name);
        const std::vector<float> values(static_cast<size_t>(count), static_cast<float>(frame));
        hair.SetStrandChannelData(Type::PerStrand, 0, 0, count, values.data());
        cache.AddSample(static_cast<float>(frame * kFrame) / static_cast<float>(TIME_TICKSPERSEC), hair);
    }
    Kv::Hair scratch;
    cache.Save(scratch);
    return path;
}

// The node's base strands given every kind of data a modifier could write by mistake: texture
// coordinates, widths, rotations, ids, a selection and a channel of each kind.
void FillEveryChannel(Object* base)
{
    SetTextureChannels(base, 2);
    Kv::Hair* hair = StrandsOf(base);
    const int32_t vertices = hair->GetVertexCount();
    hair->SetUsesWidths(true);
    const std::vector<float> widths(static_cast<size_t>(vertices), 0.25f);
    hair->SetWidths(0, vertices, widths.data());
    hair->SetUsesStrandRotations(true);
    const std::vector<float> rotations(kStrands, 0.5f);
    hair->SetStrandRotations(0, kStrands, rotations.data());
    hair->SetUsesStrandIds(true);
    std::vector<int32_t> ids;
    for (int s = 0; s < kStrands; ++s)
        ids.push_back(100 + s);
    hair->SetStrandIds(0, kStrands, ids.data());
    hair->SetSelectedStrandIds(ids.data(), 2);
    for (const Type type : {Type::PerStrand, Type::PerVertex}) {
        const int32_t count = type == Type::PerStrand ? kStrands : vertices;
        hair->SetStrandChannelCount(type, 1);
        const Tavrin::Kavrilon::StrandChannelName name(type == Type::PerStrand ? L"Below" : L"BelowPoints");
        hair->SetStrandChannelNames(type, 0, 1, &name);
        const std::vector<float> values(static_cast<size_t>(count), 3.0f);
        hair->SetStrandChannelData(type, 0, 0, count, values.data());
    }
}

struct Case {
    int row;
    // Switched on before the first evaluation: the options that change counts or channels.
    std::vector<Setting> options;
    // Two parameter edits, each followed by an evaluation.
    Setting firstEdit;
    Setting secondEdit;
    // The strand count of an archive the class plays (0: none).
    int archiveStrands = 0;
};

const Case kCases[] = {
    {9, {{"affStr", 1}}, {"surfChaos", 0.3f}, {"surfChaos", 0.6f}},
    {11, {{"overwriteInput", 1}}, {"applyAmount", 0.5f}, {"timeScale", 2.0f}, kStrands + 3},
    {11, {}, {"applyAmount", 0.5f}, {"timeScale", 2.0f}, kStrands},
    {12, {{"viewCount", 7}}, {"viewCount", 9}, {"smoothing", 0.5f}},
    {13, {}, {"gravForce", 2.0f}, {"gravForce", 3.0f}},
    {14, {{"mirrorAxis", 0}}, {"mirrorAxis", 2}, {"flipSymmetryAxis", 1}},
    {15, {}, {"radius", 0.3f}, {"radius", 0.4f}},
    {18, {}, {"value", 0.5f}, {"value", 0.75f}},
    {19, {{"genCount", 12}}, {"genCount", 10}, {"genSeed", 3}},
    {20, {{"useWisps", 1}}, {"clustAmt", 0.3f}, {"twistAmt", 0.2f}},
    {21, {}, {"form", 1}, {"form", 0}},
    {46, {{"addOutlierChannel", 1}, {"outPercent", 0.5f}}, {"amount", 10.0f}, {"amount", 12.0f}},
    {49, {}, {"angle", 0.5f}, {"chaos", 0.5f}},
    {50, {{"copies", 2}}, {"copies", 3}, {"twist", 0.5f}},
    {51, {}, {"distance", 0.5f}, {"distance", 0.7f}},
    {53, {}, {"strandCount", -1}, {"strandCount", -1}},
    {54, {}, {"randomSeed", 2}, {"randomSeed", 3}},
    {57, {}, {"width", 0.3f}, {"width", 0.4f}},
    {59, {}, {"preserveRotations", 1}, {"preserveRotations", 0}},
    {60, {}, {"amount", 0.5f}, {"resolution", 4}},
    {61, {}, {"amount", 0.5f}, {"amount", 0.25f}},
    {62, {{"addClumpIndexChannel", 1}}, {"amount", 0.5f}, {"amount", 0.75f}},
    {68, {}, {"randomSeed", 2}, {"randomSeed", 3}},
};

// Where the modifier of a case sits: on the straight strands of StrandsNode with every channel
// filled, or (for the classes that take hair) on hair grown from surface guides of a ball.
struct CaseStack {
    explicit CaseStack(const Case& c)
    {
        const Kv::StrandModifierRow& row = Kv::StrandModifierRowOf(c.row);
        const Class_ID id = session.LibClassDesc(c.row)->ClassID();
        if (row.input == Kv::StrandModifierRow::Input::HairObject) {
            Kv::GuidesFromMeshModifier* guides = nullptr;
            node = session.SphereWithModifier(guides, 8);
            guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 20);
            auto* hair = static_cast<Kv::HairFromGuidesModifier*>(AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId));
            hair->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_DenseCount, 0, 60);
            hair->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_Count, 0, 60);
        } else {
            node = StrandsNode(session.core);
            FillEveryChannel(BaseOf(node));
        }
        mod = AddModifier(session.core, node, id);
    }
    // The object the stack keeps below the modifier, as it stands now.
    std::string Below()
    {
        const ObjectState os = GetOrCreateDerivedObject(node)->Eval(0, 1);
        Kv::Hair* hair = StrandsOf(os.obj);
        if (!hair) {
            if (auto* hairObject = dynamic_cast<Kv::HairObject*>(os.obj))
                hair = hairObject->GetHair(false);
        }
        return hair ? ImageOf(*hair) : std::string();
    }
    int32_t StrandCount(TimeValue t)
    {
        Object* object = node->EvalWorldState(t).obj;
        Kv::Hair* hair = StrandsOf(object);
        if (!hair) {
            if (auto* hairObject = dynamic_cast<Kv::HairObject*>(object))
                hair = hairObject->GetHair(false);
        }
        return hair ? hair->GetStrandCount() : -1;
    }

    GenerationSession session;
    INode* node = nullptr;
    Modifier* mod = nullptr;
};

TEST(StackInput, EveryModifierClassLeavesTheObjectBelowAsItWas)
{
    ::setenv("KV_3DSMAX_ENABLED_FEATURES", "TestTools", 1);
    std::vector<int> covered;
    // With the modifier's panel open the stack keeps its input, which it then runs on again and again.
    for (const bool panel : {false, true})
    for (const Case& c : kCases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " " + std::string(Kv::StrandModifierClassName(c.row).data()) +
                     (panel ? ", its panel open" : ""));
        covered.push_back(c.row);
        CaseStack stack(c);
        ASSERT_NE(stack.mod, nullptr);
        if (panel)
            stack.session.core->SetCurEditObject(stack.mod);
        IParamBlock2* block = stack.mod->GetParamBlock(0);
        ASSERT_NE(block, nullptr);
        if (c.archiveStrands > 0)
            block->SetValue(Sa::Parameter_AnimFilename, 0, WriteArchive(stack.session.Folder(), c.archiveStrands).c_str());
        for (const Setting& option : c.options)
            Set(block, option);
        stack.mod->DisableMod();
        stack.StrandCount(0);
        const std::string before = stack.Below();
        ASSERT_FALSE(before.empty());
        stack.mod->EnableMod();

        stack.StrandCount(0);
        EXPECT_EQ(stack.Below(), before) << "after the first evaluation";
        stack.StrandCount(2 * kFrame);
        EXPECT_EQ(stack.Below(), before) << "after an evaluation at another time";
        Set(block, c.firstEdit);
        const int32_t strands = stack.StrandCount(0);
        EXPECT_EQ(stack.Below(), before) << "after the first edit";
        Set(block, c.secondEdit);
        Set(block, c.firstEdit);
        EXPECT_EQ(stack.StrandCount(0), strands) << "the same settings give the same strands";
        EXPECT_EQ(stack.Below(), before) << "after the second edit";
        stack.session.core->SetCurEditObject(nullptr);
    }
    // Every class that takes strands has its case (the force render and the renderer hand-off
    // change nothing of the strands).
    for (const Kv::StrandModifierRow& row : Kv::StrandModifierRows()) {
        if (row.classRow != 66 && row.classRow != 67) {
            EXPECT_NE(std::find(covered.begin(), covered.end(), row.classRow), covered.end()) << "row " << row.classRow;
        }
    }
    ::unsetenv("KV_3DSMAX_ENABLED_FEATURES");
}

// A groom of shaping modifiers on hair from guides, changed after its first evaluation: with no
// panel open the stack keeps only its result and runs again from the base, with the changed
// modifier's panel open it keeps that modifier's input and the steps above it and runs from there;
// both give the same strands, which are those of the groom built with the change (where no
// modifier above keeps what it made of the first strands: the clumps are made once).
TEST(StackInput, AGroomChangedAfterItsEvaluationGivesTheSameStrandsWithItsPanelClosedOrOpen)
{
    // Length, multiplier, clump, gravity and detail, bottom up.
    const int rows[] = {18, 50, 62, 13, 12};
    constexpr int kClump = 2;
    struct Edit {
        int at;
        Setting setting;
    };
    const Edit edits[] = {{0, {"value", 0.6f}}, {1, {"copies", 4}}, {2, {"amount", 0.3f}}, {4, {"smoothing", 0.5f}}};
    GenerationSession session;
    // The groom on a new ball, with the edit made before anything is evaluated when given.
    const auto groom = [&](const char* name, const Edit* edit) {
        Kv::GuidesFromMeshModifier* guides = nullptr;
        INode* node = session.SphereWithModifier(guides, 8, name);
        guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 20);
        auto* hair = static_cast<Kv::HairFromGuidesModifier*>(AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId));
        hair->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_DenseCount, 0, 60);
        hair->pblock->SetValue(Kv::HairFromGuidesModifier::Parameter_Count, 0, 60);
        std::vector<Modifier*> mods;
        for (size_t i = 0; i < std::size(rows); ++i) {
            mods.push_back(AddModifier(session.core, node, session.LibClassDesc(rows[i])->ClassID()));
            if (edit && edit->at == static_cast<int>(i))
                Set(mods.back()->GetParamBlock(0), edit->setting);
        }
        return std::make_pair(node, mods);
    };
    const auto image = [](INode* node) {
        auto* object = dynamic_cast<Kv::HairObject*>(node->EvalWorldState(0).obj);
        Kv::Hair* hair = object ? object->GetHair(false) : nullptr;
        return hair ? ImageOf(*hair) : std::string();
    };
    // Images are long: a failure names their sizes and where they first differ.
    const auto same = [](const std::string& a, const std::string& b) {
        const auto first = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        return a == b ? ::testing::AssertionSuccess()
                      : ::testing::AssertionFailure() << a.size() << " bytes against " << b.size() << ", first differing at "
                                                      << (first.first - a.begin());
    };
    for (const Edit& edit : edits) {
        std::string changedImages[2];
        for (const bool panel : {false, true}) {
            SCOPED_TRACE("edit of " + std::string(edit.setting.first) + (panel ? ", its panel open" : ""));
            session.core->ResetScene();
            const auto [changed, mods] = groom("Changed", nullptr);
            Modifier* edited = mods[static_cast<size_t>(edit.at)];
            if (panel)
                session.core->SetCurEditObject(edited);
            const std::string before = image(changed);
            ASSERT_FALSE(before.empty());
            // Top first: the rows' modifiers, hair from guides, guides from surface.
            IDerivedObject* stack = GetOrCreateDerivedObject(changed);
            const int top = stack->NumModifiers() - 1;
            for (int i = 0; i <= top; ++i)
                EXPECT_EQ(stack->KeepsResultOf(i), i == 0 || (panel && i <= top - 1 - edit.at)) << "step " << i;
            Set(edited->GetParamBlock(0), edit.setting);
            changedImages[panel] = image(changed);
            EXPECT_TRUE(changedImages[panel] != before);
            if (edit.at >= kClump) {
                EXPECT_TRUE(same(changedImages[panel], image(groom("Fresh", &edit).first)));
            }
            session.core->SetCurEditObject(nullptr);
        }
        EXPECT_TRUE(same(changedImages[true], changedImages[false])) << "edit of " << edit.setting.first;
    }
    session.core->ResetScene();
}

// Overwriting its input, the strand animation hands up the recorded strands whatever the input's
// count, on every evaluation (the next frame, a parameter edit), and the input stays as it was.
TEST(StackInput, StrandAnimationOverwritingItsInputKeepsTheRecordedStrandsOverEvaluations)
{
    for (const int recorded : {kStrands - 3, kStrands, kStrands + 3}) {
        SCOPED_TRACE("recorded strands " + std::to_string(recorded));
        ModifierStack<Sa> stack(Kv::StrandAnimationModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        IParamBlock2* block = stack.mod->GetParamBlock(0);
        block->SetValue(Sa::Parameter_AnimFilename, 0, WriteArchive(stack.session.Folder(), recorded).c_str());
        block->SetValue(Sa::Parameter_OverwriteInput, 0, 1);
        const std::string input = ImageOf(*StrandsOf(BaseOf(stack.node)));
        for (const TimeValue t : {0, kFrame, 2 * kFrame, 4 * kFrame}) {
            SCOPED_TRACE(t);
            Kv::Hair* hair = StrandsOf(stack.node->EvalWorldState(t).obj);
            ASSERT_NE(hair, nullptr);
            EXPECT_EQ(hair->GetStrandCount(), recorded);
            EXPECT_EQ(hair->GetVertexCount(), recorded * kPoints);
            block->SetValue(Sa::Parameter_ApplyAmount, 0, t == 2 * kFrame ? 0.999f : 1.0f);
            hair = StrandsOf(stack.node->EvalWorldState(t).obj);
            ASSERT_NE(hair, nullptr);
            EXPECT_EQ(hair->GetStrandCount(), recorded) << "after an edit";
            EXPECT_EQ(ImageOf(*StrandsOf(BaseOf(stack.node))), input);
        }
    }
}

// Plain playback brings the archive's channel onto the strands it hands up, never into the input:
// a second evaluation finds the input as it was, and the strands handed up have the one channel.
TEST(StackInput, StrandAnimationPlaybackBringsTheArchivesChannelsAboveItsInputOnly)
{
    ModifierStack<Sa> stack(Kv::StrandAnimationModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    block->SetValue(Sa::Parameter_AnimFilename, 0, WriteArchive(stack.session.Folder(), kStrands).c_str());
    const std::string input = ImageOf(*StrandsOf(BaseOf(stack.node)));
    for (const TimeValue t : {0, 2 * kFrame, 4 * kFrame}) {
        Kv::Hair* hair = StrandsOf(stack.node->EvalWorldState(t).obj);
        ASSERT_NE(hair, nullptr);
        EXPECT_EQ(hair->GetStrandChannelCount(Type::PerStrand), 1);
        float value = -1.0f;
        EXPECT_TRUE(hair->GetStrandChannelData(Type::PerStrand, 0, 0, 1, &value));
        EXPECT_FLOAT_EQ(value, static_cast<float>(t / kFrame));
        EXPECT_EQ(ImageOf(*StrandsOf(BaseOf(stack.node))), input) << "at " << t;
    }
}

// Rendered at frame 4 with the slider at 0, the playback takes its amount keyed at frame 4 (a
// quarter): the strands lean a quarter of the recorded lean, as with the slider standing at 4.
TEST(StackInput, StrandAnimationReadsItsCacheParametersAtTheEvaluatedTime)
{
    ModifierStack<Sa> stack(Kv::StrandAnimationModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    block->SetValue(Sa::Parameter_AnimFilename, 0, WriteArchive(stack.session.Folder(), kStrands).c_str());
    AnimateOn();
    block->SetValue(Sa::Parameter_ApplyAmount, 0, 1.0f);
    block->SetValue(Sa::Parameter_ApplyAmount, 4 * kFrame, 0.25f);
    AnimateOff();
    std::vector<Vector3> expected = PointsOf(*StrandsOf(BaseOf(stack.node)));
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = expected[i] + Vector3(0.25f * 0.4f * static_cast<float>(i % kPoints), 0.0f, 0.0f);
    Interface* core = stack.session.core;
    ExpectNear(PointsWithSliderAt(core, stack.node, stack.mod, 4 * kFrame, 0), expected);
    ExpectNear(PointsWithSliderAt(core, stack.node, stack.mod, 4 * kFrame, 4 * kFrame), expected);
    core->SetTime(0, FALSE);
}

// A strand modifier put on a ball, which holds no strands, is passed over with one Warning per node
// naming the modifier and what it works on, however often the node is evaluated.
TEST(StackInput, AModifierOnAnObjectItCannotWorkOnWarnsOncePerNode)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    std::vector<INode*> balls;
    for (const char* name : {"BallA", "BallB"}) {
        auto* sphere = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        balls.push_back(session.core->CreateObjectNode(sphere, name));
        ASSERT_NE(AddModifier(session.core, balls.back(), Kv::LengthModifierClassId), nullptr);
    }
    MaxScript::ClearListener();
    for (const TimeValue t : {0, kFrame, 2 * kFrame})
        for (INode* ball : balls) {
            ball->EvalWorldState(t);
            GetOrCreateDerivedObject(ball)->GetModifier(0)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        }
    const std::wstring text = MaxScript::GetListenerText();
    const std::string name = Kv::StrandModifierClassName(Kv::LengthModifier::ClassRow).data();
    for (const char* node : {"BallA", "BallB"}) {
        const std::wstring line = Tavrin::Utf8ToUtf16("Warning: '" + name + "' on '" + node + "' does nothing: it works on ");
        EXPECT_EQ(strandobjects_testing::Count(text, line), 1u) << Tavrin::Utf16ToUtf8(text);
    }
}

}  // namespace stackinput_test
