// The strand animation modifier on surface guides of a ball whose radius is keyed, through the
// loaded plug-in: a frame range recorded into an archive and played back on a second node, its
// validity before, inside and after the samples, offset in frames, scale and amount, the failures of
// a recording, legacy native hair files and foreign files, and "Record" by script.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alembic/alembicloader.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/animate.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/win32/user.h"
#include "plugins/autodesk/max/kavrilon/private/strandanimationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/legacy/hairfileplugins.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace strandanimationmodifier_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Sa = Kv::StrandAnimationModifier;
using Gfm = Kv::GuidesFromMeshModifier;

constexpr int kFrame = 160;

size_t CountOf(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class BoxAnswers : public Win32::IUser {
public:
    BoxAnswers() { previous_ = Win32::SetUser(this); }
    ~BoxAnswers() override { Win32::SetUser(previous_); }
    int AnswerMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override
    {
        shown.push_back(text);
        return 1;
    }
    bool AnswerFileDialog(bool, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
    void DriveDialog(HWND, int) override {}
    std::vector<std::wstring> shown;

private:
    Win32::IUser* previous_ = nullptr;
};

// Guides on a ball whose radius grows from 20 at frame 0 to 30 at frame 10, the animation modifier
// on top recording into the session's folder, and a second ball of guides (radius 20, still) with
// a modifier of its own that plays the archive.
struct AnimationStack {
    AnimationStack()
    {
        Gfm* guides = nullptr;
        node = session.SphereWithModifier(guides, 8, "Ball");
        guides->pblock->SetValue(Gfm::Parameter_Count, 0, 30);
        auto* sphere = static_cast<SphereObject*>(GetOrCreateDerivedObject(node)->GetObjRef());
        AnimateOn();
        sphere->pblock->SetValue(sphere_radius, 0, 20.0f);
        sphere->pblock->SetValue(sphere_radius, 10 * kFrame, 30.0f);
        AnimateOff();
        mod = static_cast<Sa*>(AddModifier(session.core, node, Kv::StrandAnimationModifierClassId));
        path = (session.Folder() / "recorded.abc").string();
        if (mod)
            mod->GetParamBlock(0)->SetValue(Sa::Parameter_AnimFilename, 0, path.c_str());
        Gfm* otherGuides = nullptr;
        player = session.SphereWithModifier(otherGuides, 8, "Player");
        otherGuides->pblock->SetValue(Gfm::Parameter_Count, 0, 30);
        playerMod = static_cast<Sa*>(AddModifier(session.core, player, Kv::StrandAnimationModifierClassId));
    }
    std::vector<Vector3> Points(INode* of, TimeValue t)
    {
        Kv::Hair* hair = StrandsOf(of->EvalWorldState(t).obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    IParamBlock2* PlayerBlock() { return playerMod->GetParamBlock(0); }
    void Play(const std::string& file) { PlayerBlock()->SetValue(Sa::Parameter_AnimFilename, 0, file.c_str()); }

    GenerationSession session;
    INode* node = nullptr;
    Sa* mod = nullptr;
    std::string path;
    INode* player = nullptr;
    Sa* playerMod = nullptr;
};

std::vector<Vector3> Lerp(const std::vector<Vector3>& a, const std::vector<Vector3>& b, float u)
{
    std::vector<Vector3> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] * (1.0f - u) + b[i] * u;
    return out;
}

// Frames 0 to 4 of the growing ball become one object "Hair" of five samples in the archive; a
// second node plays them: each frame shows its sample, between two samples the points are
// interpolated, before the first and after the last the output holds and is valid to the ends.
TEST(StrandAnimationModifier, ARecordedRangePlaysBackOnASecondNode)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    std::vector<std::vector<Vector3>> recorded;
    stack.mod->DisableMod();
    for (int k = 0; k <= 4; ++k)
        recorded.push_back(stack.Points(stack.node, k * kFrame));
    stack.mod->EnableMod();
    stack.mod->Record(0, 4);
    EXPECT_FALSE(stack.mod->IsRecording());
    ASSERT_TRUE(std::filesystem::exists(stack.path));
    Tavrin::Plugins::Kavrilon::AlembicLoader::LoadedHair loaded;
    Tavrin::Plugins::Kavrilon::AlembicLoader::LoadOptions options;
    options.loadPositions = true;
    ASSERT_TRUE(Tavrin::Plugins::Kavrilon::AlembicLoader::LoadFromFile(loaded, Tavrin::Utf8ToUtf16(stack.path), options, false));
    EXPECT_EQ(loaded.sampleCount, 5);
    EXPECT_EQ(loaded.vertexCount, static_cast<int32_t>(recorded[0].size()));

    stack.Play(stack.path);
    for (int k = 0; k <= 4; ++k) {
        ExpectNear(stack.Points(stack.player, k * kFrame), recorded[static_cast<size_t>(k)]);
    }
    ExpectNear(stack.Points(stack.player, kFrame + kFrame / 4), Lerp(recorded[1], recorded[2], 0.25f));
    struct Case {
        TimeValue t;
        Interval valid;
        size_t shows;
    };
    const Case cases[] = {
        {-3 * kFrame, Interval(TIME_NegInfinity, 0), 0},
        {2 * kFrame, Interval(2 * kFrame, 2 * kFrame), 2},
        {9 * kFrame, Interval(4 * kFrame, TIME_PosInfinity), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const ObjectState os = stack.player->EvalWorldState(c.t);
        const Interval valid = os.obj->ChannelValidity(c.t, GEOM_CHAN_NUM);
        EXPECT_EQ(valid.Start(), c.valid.Start());
        EXPECT_EQ(valid.End(), c.valid.End());
        ExpectNear(PointsOf(*StrandsOf(os.obj)), recorded[c.shows]);
    }
}

// "timeOffset" counts frames: an offset of 10 shows frame k's sample at frame 10 + k. A scale of 2
// stretches the samples over twice the frames; an amount of one half blends with the input.
TEST(StrandAnimationModifier, OffsetScaleAndAmountShapeThePlayback)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    std::vector<std::vector<Vector3>> recorded;
    stack.mod->DisableMod();
    for (int k = 0; k <= 2; ++k)
        recorded.push_back(stack.Points(stack.node, k * kFrame));
    stack.mod->EnableMod();
    stack.mod->Record(0, 2);
    stack.Play(stack.path);
    IParamBlock2* block = stack.PlayerBlock();
    block->SetValue(Sa::Parameter_TimeOffset, 0, 10);
    ExpectNear(stack.Points(stack.player, 11 * kFrame), recorded[1]);
    EXPECT_EQ(stack.player->EvalWorldState(5 * kFrame).obj->ChannelValidity(5 * kFrame, GEOM_CHAN_NUM).End(), 10 * kFrame)
        << "held until the shifted first sample";
    block->SetValue(Sa::Parameter_TimeOffset, 0, 0);
    block->SetValue(Sa::Parameter_TimeScale, 0, 2.0f);
    ExpectNear(stack.Points(stack.player, 2 * kFrame), recorded[1]);
    block->SetValue(Sa::Parameter_TimeScale, 0, 1.0f);
    block->SetValue(Sa::Parameter_ApplyAmount, 0, 0.5f);
    stack.playerMod->DisableMod();
    const std::vector<Vector3> input = stack.Points(stack.player, 2 * kFrame);
    stack.playerMod->EnableMod();
    ExpectNear(stack.Points(stack.player, 2 * kFrame), Lerp(input, recorded[2], 0.5f));
}

// The progress of a recording, a one-frame range included; the offset's seconds.
TEST(StrandAnimationModifier, ProgressAndOffsetConversions)
{
    struct Case {
        int frame, start, end, percent;
    };
    const Case cases[] = {{0, 0, 10, 0}, {5, 0, 10, 50}, {10, 0, 10, 100}, {3, 3, 3, 100}, {-2, -4, 0, 50}};
    for (const Case& c : cases) {
        EXPECT_EQ(Sa::RecordProgress(c.frame, c.start, c.end), c.percent) << c.frame << " of " << c.start << "-" << c.end;
    }
    EXPECT_FLOAT_EQ(Sa::OffsetSeconds(24), 24.0f * GetTicksPerFrame() / 4800.0f);
    EXPECT_FLOAT_EQ(Sa::OffsetSeconds(-3), -3.0f * GetTicksPerFrame() / 4800.0f);
}

// Without a file name nothing is recorded, with the warning; a one-frame range writes one sample;
// an unwritable folder reaches the user through the host's message box, and only the log in quiet
// mode; a modifier on two nodes records the first and warns.
TEST(StrandAnimationModifier, RecordingFailuresAreReportedAsTheySay)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    MaxScript::ClearListener();
    stack.playerMod->Record(0, 3);
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"File name must be specified before recording"), 1u);
    EXPECT_FALSE(stack.playerMod->Cache().HasSamples());

    stack.mod->Record(3, 3);
    EXPECT_EQ(stack.mod->Cache().GetSampleCount(), 1);
    ASSERT_TRUE(std::filesystem::exists(stack.path));

    const std::string unwritable = "/proc/kv-no-such-folder/recorded.abc";
    stack.mod->GetParamBlock(0)->SetValue(Sa::Parameter_AnimFilename, 0, unwritable.c_str());
    {
        BoxAnswers boxes;
        stack.session.core->SetQuietMode(FALSE);
        stack.mod->Record(0, 1);
        EXPECT_EQ(boxes.shown.size(), 1u) << "the message box";
        stack.session.core->SetQuietMode(TRUE);
        MaxScript::ClearListener();
        stack.mod->Record(0, 1);
        EXPECT_EQ(boxes.shown.size(), 1u) << "quiet mode shows none";
        EXPECT_FALSE(MaxScript::GetListenerText().empty()) << "and logs";
        stack.session.core->SetQuietMode(FALSE);
    }

    stack.mod->GetParamBlock(0)->SetValue(Sa::Parameter_AnimFilename, 0, stack.path.c_str());
    INode* second = StrandsNode(stack.session.core);
    GetOrCreateDerivedObject(second)->AddModifier(stack.mod);
    MaxScript::ClearListener();
    stack.mod->Record(0, 2);
    EXPECT_EQ(stack.mod->Cache().GetSampleCount(), 3);
    EXPECT_EQ(stack.mod->Cache().GetStrandInformation().size(), static_cast<size_t>(StrandsOf(stack.node->EvalWorldState(0).obj)->GetStrandCount()));
}

// A native hair file plays back as legacy hair: its strands replace the incoming ones between the
// offset and the end frame and hold outside; a file that is neither is refused with a warning.
TEST(StrandAnimationModifier, NativeHairFilesPlayAsLegacyHairAndForeignFilesAreRefused)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    INode* strands = StrandsNode(stack.session.core);
    auto* mod = static_cast<Sa*>(AddModifier(stack.session.core, strands, Kv::StrandAnimationModifierClassId));
    ASSERT_NE(mod, nullptr);
    const std::vector<Vector3> input = PointsOf(*StrandsOf(BaseOf(strands)));
    // The same layout, one point count for all strands, 2 units along y.
    std::vector<Vector3> moved = input;
    for (Vector3& p : moved)
        p = p + Vector3(0.0f, 2.0f, 0.0f);
    Kv::Hair stored;
    stored.SetUsesStrandTopology(false);
    stored.SetGlobalStrandPointCount(kPoints);
    stored.SetStrandCount(kStrands);
    stored.SetVertexCount(kStrands * kPoints);
    stored.SetVertices(0, static_cast<int32_t>(moved.size()), moved.data(), Space::Object);
    const std::string native = (stack.session.Folder() / "stored.hair").string();
    ASSERT_TRUE(stored.SaveToFile(Tavrin::Utf8ToUtf16(native), 0));
    mod->GetParamBlock(0)->SetValue(Sa::Parameter_AnimFilename, 0, native.c_str());
    mod->GetParamBlock(0)->SetValue(Sa::Parameter_EndFrame, 0, 20);
    MaxScript::ClearListener();
    ExpectNear(stack.Points(strands, 5 * kFrame), moved);
    ModContext* mc = GetOrCreateDerivedObject(strands)->GetModContext(0);
    ASSERT_NE(mc, nullptr);
    auto* data = dynamic_cast<Sa::Data*>(mc->localData);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->HasLegacyHair());
    const Interval after = strands->EvalWorldState(25 * kFrame).obj->ChannelValidity(25 * kFrame, GEOM_CHAN_NUM);
    EXPECT_EQ(after.Start(), 20 * kFrame);
    ExpectNear(stack.Points(strands, 25 * kFrame), input);

    // A hair file imported with its animation gets the modifier, naming the file, which plays it.
    Kv::KavrHairImport importer;
    importer.importAnimation = 1;
    const int children = stack.session.core->GetRootNode()->NumberOfChildren();
    ASSERT_TRUE(importer.DoImport(native.c_str(), nullptr, stack.session.core, TRUE));
    ASSERT_EQ(stack.session.core->GetRootNode()->NumberOfChildren(), children + 1);
    INode* imported = stack.session.core->GetRootNode()->GetChildNode(children);
    Modifier* playing = GetOrCreateDerivedObject(imported)->GetModifier(0);
    ASSERT_NE(playing, nullptr);
    ASSERT_EQ(playing->ClassID(), Kv::StrandAnimationModifierClassId);
    EXPECT_EQ(static_cast<Sa*>(playing)->AnimFilename(), Tavrin::Utf8ToUtf16(native));
    MaxScript::ClearListener();
    imported->EvalWorldState(5 * kFrame);
    auto* importedData = dynamic_cast<Sa::Data*>(GetOrCreateDerivedObject(imported)->GetModContext(0)->localData);
    ASSERT_NE(importedData, nullptr);
    EXPECT_TRUE(importedData->HasLegacyHair()) << "the file plays as legacy hair";
    EXPECT_EQ(MaxScript::GetListenerText().find(L"Cannot"), std::wstring::npos);

    INode* other = StrandsNode(stack.session.core);
    auto* refused = static_cast<Sa*>(AddModifier(stack.session.core, other, Kv::StrandAnimationModifierClassId));
    const std::string foreign = (stack.session.Folder() / "notes.txt").string();
    std::ofstream(foreign) << "not hair";
    refused->GetParamBlock(0)->SetValue(Sa::Parameter_AnimFilename, 0, foreign.c_str());
    MaxScript::ClearListener();
    ExpectNear(stack.Points(other, 5 * kFrame), input);
    EXPECT_EQ(CountOf(MaxScript::GetListenerText(), L"neither an Alembic archive nor a native hair file"), 1u);
}

// "Record" by id with its two frames and through the MAXScript evaluator; other ids are none. The
// legacy rollout starts collapsed when the panel opens.
TEST(StrandAnimationModifier, RecordRunsByScriptAndTheLegacyRolloutStartsCollapsed)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    auto* mixin = reinterpret_cast<FPMixinInterface*>(stack.mod->GetInterface(Kv::StrandAnimationModifierInterfaceId));
    ASSERT_NE(mixin, nullptr);
    FPValue result;
    EXPECT_EQ(mixin->Invoke(FunctionID(1), 0, result, nullptr), FPS_NO_SUCH_FUNCTION);
    FPParams params{FPValue(TYPE_INT, 0), FPValue(TYPE_INT, 1)};
    EXPECT_EQ(mixin->Invoke(FunctionID(0), 0, result, &params), FPS_OK);
    EXPECT_EQ(stack.mod->Cache().GetSampleCount(), 2);
    MaxScript::Evaluate(L"$Ball.modifiers[1].Record 0 3");
    EXPECT_EQ(stack.mod->Cache().GetSampleCount(), 4);

    stack.session.core->SetCurEditObject(stack.mod);
    IParamMap2* legacy = stack.mod->GetParamBlock(0)->GetMap(1);
    ASSERT_NE(legacy, nullptr);
    EXPECT_FALSE(legacy->IsRolloutOpen());
    stack.session.core->SetCurEditObject(nullptr);
}

std::wstring LabelText(HWND dialog, int id)
{
    wchar_t text[64] = {};
    GetWindowTextW(GetDlgItem(dialog, id), text, 64);
    return text;
}

// The rollout's info labels: "N/A " as the start frame without samples; after a recording of frames
// 2 to 5 the sample count, the first frame and the strand count. Without samples the modifier
// leaves the strands and their validity as they come.
TEST(StrandAnimationModifier, TheInfoLabelsShowTheLoadedSamples)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const Interval plain = stack.player->EvalWorldState(kFrame).obj->ChannelValidity(kFrame, GEOM_CHAN_NUM);
    EXPECT_TRUE(plain.InInterval(0) && plain.InInterval(100 * kFrame)) << "no samples: nothing narrows";
    stack.session.core->SetCurEditObject(stack.mod);
    {
        rollout_testing::PanelRollout rollout(stack.mod->GetParamBlock(0), 0, Sa::IDD_ANIMATION);
        ASSERT_NE(rollout.dialog, nullptr);
        EXPECT_EQ(LabelText(rollout.dialog, Sa::IDC_START_FRAME), L"N/A ");
        EXPECT_EQ(LabelText(rollout.dialog, Sa::IDC_SAMPLES), L"0");
        stack.mod->Record(2, 5);
        EXPECT_EQ(LabelText(rollout.dialog, Sa::IDC_SAMPLES), L"4");
        EXPECT_EQ(LabelText(rollout.dialog, Sa::IDC_START_FRAME), L"2");
        EXPECT_EQ(LabelText(rollout.dialog, Sa::IDC_STRANDS),
                  std::to_wstring(StrandsOf(stack.node->EvalWorldState(0).obj)->GetStrandCount()));
    }
    stack.session.core->SetCurEditObject(nullptr);
}

// A clone has the block and no samples; a reloaded scene loads its archive at its first evaluation.
TEST(StrandAnimationModifier, ClonesAndScenesLoadTheArchiveAgain)
{
    AnimationStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.mod->Record(0, 2);
    const std::vector<Vector3> shown = stack.Points(stack.node, kFrame);
    stack.mod->DisableMod();
    const std::vector<Vector3> shownAtZero = stack.Points(stack.node, 0);
    stack.mod->EnableMod();
    RemapDir remap;
    auto* clone = static_cast<Sa*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->Cache().HasSamples());
    EXPECT_EQ(clone->AnimFilename(), Tavrin::Utf8ToUtf16(stack.path));
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    auto* reloaded = static_cast<Sa*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    ASSERT_EQ(reloaded->ClassID(), Kv::StrandAnimationModifierClassId);
    reloaded->DisableMod();
    const std::vector<Vector3> input = PointsOf(*StrandsOf(node->EvalWorldState(0).obj));
    reloaded->EnableMod();
    ExpectNear(PointsOf(*StrandsOf(node->EvalWorldState(kFrame).obj)), shown);
    EXPECT_EQ(reloaded->Cache().GetSampleCount(), 3);
}

}  // namespace strandanimationmodifier_test
