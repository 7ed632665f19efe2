// The exchange plug-ins as the host uses them: the loaded plug-in's exporters and importers picked
// by extension from the File menu's calls, their dialogs driven by a scripted user, KvHairExport
// from a script; and the Alembic exporter's sample times, host-free.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alembic/alembicloader.h"

#include "nativetools/stringtools.h"

#include "platform/max/classes/impexp.h"
#include "platform/max/core/animate.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/win32/controls.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/alembicplugins.h"
#include "plugins/autodesk/max/legacy/hairfileplugins.h"
#include "plugins/autodesk/max/fuzz/importfuzzinput.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace exchange_plugins_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Geometry::Vector3;

// ---- sample times, host-free ----

// An object whose validity at t a test chooses.
class ValidityObject : public GeomObject {
public:
    explicit ValidityObject(std::function<Interval(TimeValue)> validity) : validity_(std::move(validity)) {}
    Class_ID ClassID() override { return Class_ID(0x7E5701F0, 0x7E5701F1); }
    void GetClassName(MSTR& name, bool = true) const override { name = "Validity Object"; }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    Interval ObjectValidity(TimeValue t) override { return validity_(t); }
    ReferenceTarget* Clone(RemapDir&) override { return new ValidityObject(validity_); }

private:
    std::function<Interval(TimeValue)> validity_;
};

Kv::AlembicStrandExporter::ExportNode EntryFor(INode* node) { return {std::shared_ptr<void>(node, [](void*) {}), L"n", {}}; }

TEST(ExchangeSampleTimes, NodesOfDifferentFrameSetsShareOneSortedList)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    const TimeValue frame = GetTicksPerFrame();
    INode* still = core->CreateObjectNode(new ValidityObject([](TimeValue) { return FOREVER; }), "Still");
    INode* moving = core->CreateObjectNode(new ValidityObject([](TimeValue t) { return Interval(t, t); }), "Moving");
    // Unchanged up to frame 2, animated from frame 3 on.
    INode* late = core->CreateObjectNode(
        new ValidityObject([frame](TimeValue t) { return t < 3 * frame ? Interval(TIME_NegInfinity, 2 * frame) : Interval(t, t); }),
        "Late");
    // Validity that never holds, and one that ended before it was asked for: each must still advance.
    INode* never = core->CreateObjectNode(new ValidityObject([](TimeValue) { return NEVER; }), "Never");
    INode* stale = core->CreateObjectNode(new ValidityObject([](TimeValue) { return Interval(TIME_NegInfinity, -1000); }), "Stale");

    // A still object on a node keyed at every frame.
    INode* carried = core->CreateObjectNode(new ValidityObject([](TimeValue) { return FOREVER; }), "Carried");
    std::map<TimeValue, Matrix3> keys;
    for (int f = 0; f <= 5; ++f) {
        Matrix3 tm;
        tm.SetTrans(Point3(static_cast<float>(f), 0.0f, 0.0f));
        keys[f * frame] = tm;
    }
    carried->SetLocalTMKeys(keys);

    std::vector<Kv::AlembicStrandExporter::ExportNode> nodes{EntryFor(late), EntryFor(still), EntryFor(moving),
                                                             EntryFor(never), EntryFor(stale), EntryFor(carried)};
    std::vector<double> times;
    Kv::CollectSampleTimes(nodes, times, 0, 5 * frame);
    std::vector<double> frames;
    for (int f = 0; f <= 5; ++f)
        frames.push_back(f * frame / 4800.0);
    EXPECT_EQ(times, frames);
    EXPECT_EQ(nodes[0].samplePositions, (std::vector<uint32_t>{0, 3, 4, 5}));
    EXPECT_EQ(nodes[1].samplePositions, (std::vector<uint32_t>{0}));
    for (size_t n : {2u, 3u, 4u, 5u}) {
        EXPECT_EQ(nodes[n].samplePositions, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5})) << n;
    }

    // A range whose end lies before its start samples the start alone.
    std::vector<Kv::AlembicStrandExporter::ExportNode> one{EntryFor(moving)};
    times.clear();
    Kv::CollectSampleTimes(one, times, 4 * frame, 4 * frame);
    EXPECT_EQ(times, std::vector<double>{4 * frame / 4800.0});
    core->ResetScene();
}

TEST(ExchangeSampleTimes, SecondsComeBackToTheirTick)
{
    // Single-precision seconds, as archives store them, truncated back would lose a tick on many.
    for (TimeValue t : {1, 7, 159, 161, 4799, 12345, 123457, -3201}) {
        const double seconds = static_cast<double>(static_cast<float>(t) / 4800.0f);
        EXPECT_EQ(Kv::SecondsToTicks(seconds), t) << t;
    }
}

// ---- through the loaded plug-in ----

// The flags a stream keeps as the dialog set them: text, guides, root transforms, uvs.
constexpr int64_t kShownFlags = 1 | 2 | 8 | 64;

class ExchangePlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.loaded);
        folder = session.Folder();
    }

    // A node whose object is of the class given, holding three straight strands of four points.
    INode* StrandsNode(const Class_ID& id, const char* name)
    {
        auto* object = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, id));
        if (!object)
            return nullptr;
        strandobjects_testing::FillStraight(*strandobjects_testing::HairOf(object), 3, 4);
        return session.core->CreateObjectNode(object, name);
    }

    // Every strand of the node: a baked hair object shows all of them.
    static std::vector<Vector3> PointsOf(INode* node) { return strandobjects_testing::EveryPointOf(node); }

    // The stream flags in a native hair file's header, or -1.
    static int64_t FlagsOf(const std::filesystem::path& file)
    {
        std::ifstream stream(file, std::ios::binary);
        Kv::Hair header;
        uint32_t flags = 0;
        return header.ReadHeader(stream, flags, file.wstring()) ? static_cast<int64_t>(flags) : -1;
    }

    // The node the last import made: the last child of the root.
    INode* LastNode() const
    {
        INode* root = session.core->GetRootNode();
        return root->NumberOfChildren() ? root->GetChildNode(root->NumberOfChildren() - 1) : nullptr;
    }

    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    generation_testing::GenerationSession session;
    std::filesystem::path folder;
};

TEST_F(ExchangePlugins, HairFilesGoOutAndComeBackAsBakedNodesOfTheirKind)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    INode* mesh = core->CreateObjectNode(new ValidityObject([](TimeValue) { return FOREVER; }), "NotHair");
    INode* guides = StrandsNode(Kv::GuidesObjectClassId, "Guides");
    INode* hair = StrandsNode(Kv::HairObjectClassId, "Hair");
    ASSERT_TRUE(guides && hair);

    // Nothing selected that holds strands: refused.
    core->SelectNode(mesh);
    EXPECT_FALSE(core->ExportToFile(PathOf("none.kvh").c_str(), TRUE));
    EXPECT_FALSE(std::filesystem::exists(folder / "none.kvh"));

    // A mesh, then guides, selected: the guides go out, flagged as guides.
    core->SelectNode(guides, 0);
    // (The stream drops the dependency bits it has nothing for.)
    ASSERT_TRUE(core->ExportToFile(PathOf("guides.KVH").c_str(), TRUE));
    EXPECT_EQ(FlagsOf(folder / "guides.KVH") & Kv::HairFileFlag_Guides, Kv::HairFileFlag_Guides);
    core->SelectNode(hair);
    ASSERT_TRUE(core->ExportToFile(PathOf("hair.kvh").c_str(), TRUE));
    EXPECT_EQ(FlagsOf(folder / "hair.kvh") & Kv::HairFileFlag_Guides, 0);

    struct Case {
        const char* file;
        Class_ID made;
        INode* source;
    };
    for (const Case& c : {Case{"guides.KVH", Kv::BakedGuidesObjectClassId, guides}, Case{"hair.kvh", Kv::BakedHairObjectClassId, hair}}) {
        ASSERT_TRUE(core->ImportFromFile(PathOf(c.file).c_str(), TRUE)) << c.file;
        INode* imported = LastNode();
        ASSERT_NE(imported, hair);
        ASSERT_TRUE(imported && imported->GetObjectRef());
        EXPECT_EQ(imported->GetObjectRef()->ClassID(), c.made) << c.file;
        EXPECT_EQ(PointsOf(imported), PointsOf(c.source)) << c.file;
    }

    // Another kind of file, and a missing one.
    std::ofstream(folder / "other.kvh") << "not hair at all";
    const int children = core->GetRootNode()->NumberOfChildren();
    // The reader says it is not a hair file; the import fails rather than claim a node it never made.
    EXPECT_FALSE(core->ImportFromFile(PathOf("other.kvh").c_str(), TRUE));
    EXPECT_FALSE(core->ImportFromFile(PathOf("missing.kvh").c_str(), TRUE));
    EXPECT_EQ(core->GetRootNode()->NumberOfChildren(), children);
    // No exporter takes the extension.
    EXPECT_FALSE(core->ExportToFile(PathOf("hair.xyz").c_str(), TRUE));
    core->SetQuietMode(FALSE);
}

TEST_F(ExchangePlugins, HairExportDialogSetsTheFlagsAndCancelWritesNothing)
{
    Interface* core = session.core;
    INode* hair = StrandsNode(Kv::HairObjectClassId, "Hair");
    ASSERT_TRUE(hair);
    core->SelectNode(hair);
    Win32::Testing::ScriptedUser user;
    user.QueueDialogDriver([](HWND dialog) {
        EXPECT_EQ(Win32::GetWindowText(dialog), L"Hair Export Settings");
        EXPECT_TRUE(IsDlgButtonChecked(dialog, Kv::IDC_HAIREXP_BINARY));
        EXPECT_TRUE(IsDlgButtonChecked(dialog, Kv::IDC_HAIREXP_ROOT_TRANSFORMS));
        EXPECT_FALSE(IsDlgButtonChecked(dialog, Kv::IDC_HAIREXP_UV));
        // Hair, not guides: channel data is the guides' switch.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, Kv::IDC_HAIREXP_CHANNEL_DATA)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, Kv::IDC_HAIREXP_DEINSTANCE)));
        Win32::Testing::Click(dialog, Kv::IDC_HAIREXP_ASCII);
        Win32::Testing::Click(dialog, Kv::IDC_HAIREXP_ROOT_TRANSFORMS);
        Win32::Testing::Click(dialog, Kv::IDC_HAIREXP_UV);
        Win32::Testing::Click(dialog, IDOK);
    });
    ASSERT_TRUE(core->ExportToFile(PathOf("text.kvh").c_str()));
    EXPECT_EQ(user.dialogs, std::vector<int>{Kv::IDD_HAIR_EXPORT});
    EXPECT_EQ(FlagsOf(folder / "text.kvh") & kShownFlags, 64 | 1);

    user.QueueDialogDriver([](HWND dialog) { Win32::Testing::Click(dialog, IDCANCEL); });
    EXPECT_TRUE(core->ExportToFile(PathOf("cancelled.kvh").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder / "cancelled.kvh"));

    // The import dialog: cancelled, nothing is made.
    const int children = core->GetRootNode()->NumberOfChildren();
    user.QueueDialogDriver([](HWND dialog) {
        EXPECT_EQ(Win32::GetWindowText(dialog), L"Hair Import Settings");
        EXPECT_FALSE(IsDlgButtonChecked(dialog, Kv::IDC_HAIRIMP_ANIMATION));
        Win32::Testing::Click(dialog, IDCANCEL);
    });
    EXPECT_TRUE(core->ImportFromFile(PathOf("text.kvh").c_str()));
    EXPECT_EQ(core->GetRootNode()->NumberOfChildren(), children);
}

TEST_F(ExchangePlugins, KvHairExportChecksItsArgumentsAndStep)
{
    Interface* core = session.core;
    ASSERT_TRUE(StrandsNode(Kv::GuidesObjectClassId, "Guides"));
    core->ClearNodeSelection();
    const std::string file = PathOf("script.kvh");
    struct Case {
        std::string call;
        std::wstring listener;  // in part
        bool written;
    };
    const std::string quoted = "\"" + file + "\"";
    const Case cases[] = {
        {"print (KvHairExport $Guides " + quoted + " 0 0 1)", L"OK", true},
        // to = from + 1, step 1: the one frame from.
        {"print (KvHairExport $Guides " + quoted + " 0 1 1)", L"OK", true},
        // A step below one frame would never end.
        {"print (KvHairExport $Guides " + quoted + " 0 10 0)", L"undefined", false},
        {"KvHairExport $Guides " + quoted + " 0 10", L"Argument count error: KvHairExport wanted 5, got 4", false},
        {"KvHairExport $Guides " + quoted + " 0 10 1 2", L"Argument count error: KvHairExport wanted 5, got 6", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(c.call.c_str(), FALSE);
        EXPECT_NE(MaxScript::GetListenerText().find(c.listener), std::wstring::npos) << c.call << "\n"
                                                                                    << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        EXPECT_EQ(std::filesystem::exists(file), c.written) << c.call;
        if (c.written) {
            EXPECT_EQ(FlagsOf(file) & Kv::HairFileFlag_Guides, Kv::HairFileFlag_Guides) << c.call;
        }
    }
}

// Frame ranges whose ticks do not fit the host's time are refused before any work, by all three
// exports; a long export shows its progress, and one the user cancels fails and writes nothing.
TEST_F(ExchangePlugins, ExportRangesAreCheckedAndLongExportsShowProgressAndCancel)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    INode* hair = StrandsNode(Kv::HairObjectClassId, "Hair");
    ASSERT_TRUE(hair);
    const std::string kvh = PathOf("range.kvh"), abc = PathOf("range.abc");
    for (const std::string& call : {"print (KvHairExport $Hair \"" + kvh + "\" 0 20000000 1)",
                                    "print (KvHairExport $Hair \"" + kvh + "\" -20000000 0 1)",
                                    "print (KvAlembicExport \"" + abc + "\" false 0 20000000 false 2)"}) {
        MaxScript::ClearListener();
        const size_t before = core->ProgressEvents().size();
        ExecuteMAXScriptScript(call.c_str(), FALSE);
        const std::wstring listener = MaxScript::GetListenerText();
        EXPECT_NE(listener.find(L"undefined"), std::wstring::npos) << call << "\n" << Tavrin::Utf16ToUtf8(listener);
        EXPECT_NE(listener.find(L"are outside the scene's time"), std::wstring::npos) << call << "\n" << Tavrin::Utf16ToUtf8(listener);
        EXPECT_EQ(core->ProgressEvents().size(), before) << "refused before any work: " << call;
        EXPECT_FALSE(std::filesystem::exists(kvh) || std::filesystem::exists(abc)) << call;
    }
    core->SelectNode(hair);
    struct Export {
        std::string call;
        std::string file;
    };
    for (const Export& e : {Export{"print (KvHairExport $Hair \"" + kvh + "\" 0 40 1)", kvh},
                            Export{"print (KvAlembicExport \"" + abc + "\" false 0 40 false 2)", abc}}) {
        // Uncancelled: progress rises while the frames are gathered, and the file is written.
        size_t before = core->ProgressEvents().size();
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(e.call.c_str(), FALSE);
        EXPECT_NE(MaxScript::GetListenerText().find(L"OK"), std::wstring::npos) << e.call;
        EXPECT_TRUE(std::filesystem::exists(e.file)) << e.call;
        int updates = 0;
        for (size_t i = before; i < core->ProgressEvents().size(); ++i)
            updates += core->ProgressEvents()[i].kind == ProgressEvent::Update ? 1 : 0;
        EXPECT_GE(updates, 20) << e.call;
        std::filesystem::remove(e.file);
        // Cancelled half-way: the export fails (a hair file is not written; an archive keeps the
        // frames written before the cancel, as the archive writer does).
        core->CancelAtPercent(50);
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(e.call.c_str(), FALSE);
        core->CancelAtPercent(-1);
        EXPECT_NE(MaxScript::GetListenerText().find(L"undefined"), std::wstring::npos) << e.call << "\n"
                                                                                       << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        if (e.file == kvh) {
            EXPECT_FALSE(std::filesystem::exists(e.file)) << e.call;
        }
    }
    core->SetQuietMode(FALSE);
}

// Strands holding a point that is not a finite number are refused by both script exports, the node
// named, and nothing is written.
TEST_F(ExchangePlugins, ExportsRefuseStrandsWithNonFinitePoints)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    INode* hair = StrandsNode(Kv::HairObjectClassId, "Broken");
    ASSERT_TRUE(hair);
    auto* base = static_cast<Object*>(hair->GetObjectRef());
    const Vector3 nan(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    strandobjects_testing::HairOf(base)->SetVertices(5, 1, &nan, Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    const std::string kvh = PathOf("broken.kvh"), abc = PathOf("broken.abc");
    for (const std::string& call : {"print (KvHairExport $Broken \"" + kvh + "\" 0 0 1)",
                                    "print (KvHairExport $Broken \"" + kvh + "\" 0 3 1)",
                                    "print (KvAlembicExport \"" + abc + "\" false 0 0 false 2)"}) {
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(call.c_str(), FALSE);
        const std::string listener = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        EXPECT_NE(listener.find("undefined"), std::string::npos) << call << "\n" << listener;
        EXPECT_NE(listener.find("Broken"), std::string::npos) << call << "\n" << listener;
        EXPECT_NE(listener.find("not a finite number"), std::string::npos) << call << "\n" << listener;
        EXPECT_FALSE(std::filesystem::exists(kvh) || std::filesystem::exists(abc)) << call;
    }
    core->SetQuietMode(FALSE);
}

// An export is an output: a link standing at the file's name is replaced by the export, and the
// file it pointed to keeps its bytes.
TEST_F(ExchangePlugins, ExportsReplaceALinkAtTheirNameInsteadOfWritingThroughIt)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    INode* hair = StrandsNode(Kv::HairObjectClassId, "Linked");
    ASSERT_TRUE(hair);
    const std::string victim = PathOf("victim.bin");
    for (const std::string& name : {std::string("linked.kvh"), std::string("linked.abc")}) {
        SCOPED_TRACE(name);
        { std::ofstream(victim, std::ios::binary) << "keep"; }
        const std::string path = PathOf(name);
        std::filesystem::remove(path);
        std::filesystem::create_symlink(victim, path);
        const std::string call = name.ends_with(".kvh") ? "print (KvHairExport $Linked \"" + path + "\" 0 0 1)"
                                                        : "print (KvAlembicExport \"" + path + "\" false 0 0 false 2)";
        MaxScript::ClearListener();
        ExecuteMAXScriptScript(call.c_str(), FALSE);
        const std::string listener = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
        EXPECT_EQ(listener.find("undefined"), std::string::npos) << listener;
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_GT(std::filesystem::file_size(path), 4u);
        std::ifstream in(victim, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    }
    core->SetQuietMode(FALSE);
}

// A hair whose strand count changes during the range: what was gathered before the change is
// written, and the export says it failed.
TEST_F(ExchangePlugins, KvHairExportWritesTheFramesBeforeATopologyChangeAndFails)
{
    Interface* core = session.core;
    auto* object = static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId));
    ASSERT_TRUE(object);
    strandobjects_testing::FillStraight(*strandobjects_testing::HairOf(object), 3, 4);
    IDerivedObject* stack = core->CreateDerivedObject(object);
    auto* multiplier = static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, Kv::MultiplierModifierClassId));
    ASSERT_TRUE(multiplier);
    stack->AddModifier(multiplier);
    const TimeValue frame = GetTicksPerFrame();
    AnimateOn();
    multiplier->GetParamBlock(0)->SetValue(Kv::MultiplierModifier::Parameter_Copies, 0, 1);
    multiplier->GetParamBlock(0)->SetValue(Kv::MultiplierModifier::Parameter_Copies, 2 * frame, 1);
    multiplier->GetParamBlock(0)->SetValue(Kv::MultiplierModifier::Parameter_Copies, 3 * frame, 3);
    AnimateOff();
    INode* node = core->CreateObjectNode(stack, "Growing");
    const auto vertices = [&](TimeValue t) { return static_cast<Kv::StrandsObject*>(node->EvalWorldState(t).obj)->NumVerts(0); };
    const int perFrame = vertices(0);
    int unchanged = 0;
    while (unchanged < 6 && vertices(unchanged * frame) == perFrame)
        ++unchanged;
    ASSERT_GT(unchanged, 1) << "the first frames keep the topology";
    ASSERT_LT(unchanged, 6) << "the strand count changes inside the range";

    const std::string file = PathOf("growing.kvh");
    core->SetQuietMode(TRUE);
    MaxScript::ClearListener();
    ExecuteMAXScriptScript(("print (KvHairExport $Growing \"" + file + "\" 0 6 1)").c_str(), FALSE);
    core->SetQuietMode(FALSE);
    // The export failed: the script sees undefined, as for any failed export.
    const std::wstring said = MaxScript::GetListenerText();
    ASSERT_NE(said.find(L"Change in strand topology detected"), std::wstring::npos) << Tavrin::Utf16ToUtf8(said);
    EXPECT_NE(said.find(L"undefined", said.find(L"Aborting...")), std::wstring::npos) << Tavrin::Utf16ToUtf8(said);
    Kv::Hair written;
    ASSERT_TRUE(written.LoadFromFile(Tavrin::Utf8ToUtf16(file), nullptr));
    // A hair container keeps one frame: the first.
    EXPECT_EQ(written.GetVertexCount(), perFrame);

    // The whole range without a change: every frame, and true.
    MaxScript::ClearListener();
    ExecuteMAXScriptScript(("print (KvHairExport $Growing \"" + file + "\" 0 " + std::to_string(unchanged) + " 1)").c_str(), FALSE);
    EXPECT_NE(MaxScript::GetListenerText().find(L"OK"), std::wstring::npos) << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    Kv::Hair whole;
    ASSERT_TRUE(whole.LoadFromFile(Tavrin::Utf8ToUtf16(file), nullptr));
    EXPECT_EQ(whole.GetVertexCount(), perFrame);
}

// Without hair in the scene the Alembic export says so and answers success.
TEST_F(ExchangePlugins, AlembicExportOfASceneWithoutHairSaysSoAndSucceeds)
{
    Win32::Testing::ScriptedUser user;
    EXPECT_TRUE(session.core->ExportToFile(PathOf("nothing.abc").c_str()));
    ASSERT_EQ(user.messageBoxes.size(), 1u);
    EXPECT_EQ(user.messageBoxes[0].text, L"There are no Kavrilon hair objects present inside the scene");
    EXPECT_TRUE(user.dialogs.empty()) << "no settings to ask for";
    EXPECT_FALSE(std::filesystem::exists(folder / "nothing.abc"));
}

TEST_F(ExchangePlugins, AlembicGoesOutAndComesBackAsBakedHair)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    // Without hair in the scene there is nothing to do, and that is no failure.
    EXPECT_TRUE(core->ExportToFile(PathOf("empty.abc").c_str(), TRUE));
    EXPECT_FALSE(std::filesystem::exists(folder / "empty.abc"));

    INode* hair = StrandsNode(Kv::HairObjectClassId, "Hair 01");
    INode* guides = StrandsNode(Kv::GuidesObjectClassId, "Guides");
    ASSERT_TRUE(hair && guides);
    core->SelectNode(hair);
    ASSERT_TRUE(core->ExportToFile(PathOf("hair.abc").c_str(), TRUE));
    ASSERT_TRUE(core->ImportFromFile(PathOf("hair.abc").c_str(), TRUE));
    INode* imported = LastNode();
    ASSERT_TRUE(imported && imported != guides);
    EXPECT_EQ(imported->GetObjectRef()->ClassID(), Kv::BakedHairObjectClassId);
    EXPECT_EQ(PointsOf(imported), PointsOf(hair));

    // An archive that is not there, or not one: nothing is made and the import fails.
    const int children = core->GetRootNode()->NumberOfChildren();
    std::ofstream(folder / "fake.abc") << "Ogawa? no";
    EXPECT_FALSE(core->ImportFromFile(PathOf("fake.abc").c_str(), TRUE));
    EXPECT_FALSE(core->ImportFromFile(PathOf("missing.abc").c_str(), TRUE));
    EXPECT_EQ(core->GetRootNode()->NumberOfChildren(), children);
    core->SetQuietMode(FALSE);
}

// The export operation samples a node moving for three frames at each frame it moves and once
// after; the archive holds its world-space strands at those ticks (its pivot moved off the object
// does not move them). A range ending before its start
// samples the start alone.
TEST_F(ExchangePlugins, AlembicHoldsTheWorldStrandsAtTheirTicksAndAReversedRangeSamplesItsStart)
{
    Interface* core = session.core;
    INode* mover = StrandsNode(Kv::HairObjectClassId, "Mover");
    ASSERT_TRUE(mover);
    const TimeValue frame = GetTicksPerFrame();
    std::map<TimeValue, Matrix3> keys;
    for (int f = 0; f <= 3; ++f)
        keys[f * frame] = TransMatrix(Point3(2.0f * static_cast<float>(f), 0.0f, static_cast<float>(f * f)));
    mover->SetLocalTMKeys(keys);
    // A pivot moved off the object: the points are the object's, placed by the object transform.
    mover->SetObjOffsetPos(Point3(0.0f, 3.0f, 0.0f));
    const auto worldPoints = [&](TimeValue t) {
        std::vector<Vector3> points = strandobjects_testing::ObjectSpacePoints(mover->EvalWorldState(t).obj);
        const Matrix3 tm = mover->GetObjectTM(t);
        for (Vector3& p : points) {
            const Point3 q = tm.PointTransform(Point3(p[0], p[1], p[2]));
            p = Vector3(q.x, q.y, q.z);
        }
        return points;
    };
    const struct {
        const char* what;
        int from, to;
        std::vector<int> frames;
    } cases[] = {
        {"frames 0 to 6", 0, 6, {0, 1, 2, 3}},
        {"from frame 2", 2, 6, {2, 3}},
        {"to before from", 5, 1, {5}},
    };
    for (const auto& c : cases) {
        const std::string file = PathOf(std::string("moving-") + std::to_string(c.from) + ".abc");
        Kv::AlembicStrandExporter::Parameters settings;
        settings.filePath = Tavrin::Utf8ToUtf16(file);
        ASSERT_TRUE(Kv::AlembicExporter::Export(settings, false, c.from, c.to, true, false, core)) << c.what;
        Tavrin::Plugins::Kavrilon::AlembicLoader::LoadedHair loaded;
        ASSERT_TRUE(Tavrin::Plugins::Kavrilon::AlembicLoader::LoadFromFile(loaded, Tavrin::Utf8ToUtf16(file), {}, false)) << c.what;
        ASSERT_EQ(loaded.sampleTimes.size(), c.frames.size()) << c.what;
        const size_t perSample = loaded.positions.size() / c.frames.size();
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const TimeValue t = c.frames[i] * frame;
            EXPECT_EQ(Kv::SecondsToTicks(loaded.sampleTimes[i]), t) << c.what;
            const std::vector<Vector3> expected = worldPoints(t);
            ASSERT_EQ(perSample, expected.size()) << c.what;
            for (size_t k = 0; k < perSample; ++k) {
                const Vector3 d = loaded.positions[i * perSample + k] - expected[k];
                EXPECT_LT(std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]), 1e-4f) << c.what << " frame " << c.frames[i] << " point " << k;
            }
        }
    }
}

TEST_F(ExchangePlugins, TheFourClassesAnswerTheFileMenu)
{
    struct Case {
        SClass_ID superClass;
        Class_ID id;
        const char* description;
        const char* extension;
    };
    for (const Case& c : {Case{SCENE_EXPORT_CLASS_ID, Class_ID(0x70BBDA95, 0x370BC6F2), "Kavrilon Alembic File", "abc"},
                          Case{SCENE_IMPORT_CLASS_ID, Class_ID(0x23F80293, 0x86A46F6C), "Kavrilon Alembic File", "abc"},
                          Case{SCENE_EXPORT_CLASS_ID, Class_ID(0x70BBDA95, 0x370BC6F1), "Kv Hair File", "kvh"},
                          Case{SCENE_IMPORT_CLASS_ID, Class_ID(0x1E7B455C, 0x1A623846), "Kv Hair File", "kvh"}}) {
        void* made = session.core->CreateInstance(c.superClass, c.id);
        ASSERT_TRUE(made) << c.extension;
        if (c.superClass == SCENE_EXPORT_CLASS_ID) {
            std::unique_ptr<SceneExport> plugin(static_cast<SceneExport*>(made));
            EXPECT_EQ(plugin->ExtCount(), 1);
            EXPECT_STREQ(plugin->Ext(0), c.extension);
            EXPECT_STREQ(plugin->LongDesc(), c.description);
            EXPECT_EQ(plugin->Version(), 100u);
        } else {
            std::unique_ptr<SceneImport> plugin(static_cast<SceneImport*>(made));
            EXPECT_STREQ(plugin->Ext(0), c.extension);
            EXPECT_STREQ(plugin->LongDesc(), c.description);
        }
    }
    // The Alembic plug-ins' About is the plug-in's settings dialog.
    Win32::Testing::ScriptedUser user;
    std::unique_ptr<SceneExport> alembic(
        static_cast<SceneExport*>(session.core->CreateInstance(SCENE_EXPORT_CLASS_ID, Class_ID(0x70BBDA95, 0x370BC6F2))));
    alembic->ShowAbout(nullptr);
    EXPECT_EQ(user.dialogs, std::vector<int>{186});
}

TEST_F(ExchangePlugins, AlembicDialogChoosesNodesRangeAndFiles)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    INode* hair = StrandsNode(Kv::HairObjectClassId, "Hair 01");
    INode* other = StrandsNode(Kv::HairObjectClassId, "Other");
    ASSERT_TRUE(hair && other);
    core->ClearNodeSelection();
    Win32::Testing::ScriptedUser user;
    // Nothing selected: "Selected" cannot be chosen, all hair goes out, one file per node.
    user.QueueDialogDriver([](HWND dialog) {
        EXPECT_EQ(Win32::GetWindowText(dialog), L"Kavrilon Alembic Export");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, Kv::IDC_ABCEXP_SELECTED)));
        EXPECT_TRUE(IsDlgButtonChecked(dialog, Kv::IDC_ABCEXP_ALL));
        EXPECT_EQ(SendDlgItemMessageW(dialog, Kv::IDC_ABCEXP_FORMAT, CB_GETCOUNT, 0, 0), 2);
        Win32::Testing::Click(dialog, Kv::IDC_ABCEXP_CUSTOM_RANGE);
        MaxSDK::Testing::SpinTo(dialog, Kv::IDC_ABCEXP_FROM_SPIN, 2);
        MaxSDK::Testing::SpinTo(dialog, Kv::IDC_ABCEXP_TO_SPIN, 1);
        Win32::Testing::Click(dialog, Kv::IDC_ABCEXP_SEPARATE_FILES);
        Win32::Testing::Click(dialog, IDOK);
    });
    ASSERT_TRUE(core->ExportToFile(PathOf("hair.abc").c_str()));
    EXPECT_TRUE(std::filesystem::exists(folder / "hair_Hair 01.ABC"));
    EXPECT_TRUE(std::filesystem::exists(folder / "hair_Other.ABC"));
    EXPECT_FALSE(std::filesystem::exists(folder / "hair.abc"));

    // Cancelled: nothing written, and that is no failure.
    user.QueueDialogDriver([](HWND dialog) { Win32::Testing::Click(dialog, IDCANCEL); });
    EXPECT_TRUE(core->ExportToFile(PathOf("cancelled.abc").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder / "cancelled.abc"));

    // A format this build cannot write fails the export.
    user.QueueDialogDriver([](HWND dialog) {
        Win32::Testing::SelectComboItem(dialog, Kv::IDC_ABCEXP_FORMAT, 1);
        Win32::Testing::Click(dialog, IDOK);
    });
    EXPECT_FALSE(core->ExportToFile(PathOf("hdf5.abc").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder / "hdf5.abc"));
    core->SetQuietMode(FALSE);
}

// Hostile files through the File menu's importers: the native hair corpus as .kvh and every cut of
// an Alembic archive as .abc. No import may crash; one that answers success made exactly one node,
// which evaluates; one that fails leaves the scene as it was.
TEST_F(ExchangePlugins, HostileFilesImportCleanlyOrNotAtAll)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    std::vector<std::pair<std::string, std::vector<char>>> inputs;
    const std::filesystem::path source(KAVRILON_SOURCE_DIR);
    for (const auto& entry : std::filesystem::directory_iterator(source / "plugins/autodesk/max/tests/data/kvhfcorpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back("corpus.kvh", std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::ifstream archive(source / "alembic/fuzz/corpus/cache.abc", std::ios::binary);
    const std::vector<char> whole((std::istreambuf_iterator<char>(archive)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(whole.empty());
    for (size_t cut = 0; cut < whole.size(); cut += std::max<size_t>(1, whole.size() / 40))
        inputs.emplace_back("cut.abc", std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    inputs.emplace_back("whole.abc", whole);
    int imported = 0;
    for (const auto& [name, bytes] : inputs) {
        const std::filesystem::path file = folder / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const int before = core->GetRootNode()->NumberOfChildren();
        const bool ok = core->ImportFromFile(file.string().c_str(), TRUE) != 0;
        const int made = core->GetRootNode()->NumberOfChildren() - before;
        if (made == 1) {
            ++imported;
            EXPECT_TRUE(ok) << name << " of " << bytes.size() << " bytes made a node but answered failure";
            (void)PointsOf(LastNode());
        } else {
            EXPECT_EQ(made, 0) << name << " of " << bytes.size() << " bytes";
        }
        if (!ok) {
            EXPECT_EQ(made, 0) << name << " of " << bytes.size() << " bytes failed but left a node";
        }
    }
    // The whole archive at least comes in.
    EXPECT_GE(imported, 1);
    core->SetQuietMode(FALSE);
}

// The import fuzz target's corpus (hair files and archives, whole, cut and swapped) replayed
// through the same call the target makes: every input fails cleanly or makes one node.
TEST_F(ExchangePlugins, TheImportFuzzCorpusImportsCleanlyOrNotAtAll)
{
    Interface* core = session.core;
    core->SetQuietMode(TRUE);
    const auto corpus = ReadCorpus("import");
    ASSERT_TRUE(corpus.has_value());
    ASSERT_FALSE(corpus->empty());
    int imported = 0;
    for (const CorpusFile& file : *corpus) {
        const ImportFuzzOutcome outcome = ImportFuzzBytes(*core, file.bytes.data(), file.bytes.size(), folder);
        EXPECT_TRUE(outcome.Sound()) << file.name << ": answered " << outcome.answered << ", made " << outcome.nodesMade;
        imported += outcome.answered ? 1 : 0;
        core->ResetScene();
    }
    // The whole archive and the whole hair files come in.
    EXPECT_GE(imported, 2);
    core->SetQuietMode(FALSE);
}

}  // namespace exchange_plugins_test
