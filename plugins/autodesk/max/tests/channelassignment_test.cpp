/*
 * Tests how a channel parameter is packed into an integer, listed in the assign dialog, and set
 * from it or from its paint buttons. The fixture builds a small scene whose stack holds the
 * modifier with the channel button above a hair-from-guides modifier and a base hair object. A
 * test queues a driver for the dialog, presses the button through the fixture, then checks the
 * parameter, the undo stack and the modifier stack. Channel names reach the modifier through
 * UpdateChannels, so a test that changes the hair's channels calls it again before looking at the
 * lists. The last test covers strand group patterns on an object of its own.
 */
#include <gtest/gtest.h>

#include <memory>

#include "hair/hostservices.h"
#include "platform/max/core/inode.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/hoststandins.h"
#include "platform/win32/controls.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"
#include "plugins/tests/logcapture.h"
#include "platform/max/testing/testobject.h"
#include "platform/max/customui/colormanager.h"

namespace {

using namespace curve_testing;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Plugins::TriangleMesh;
using Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle;
using HostHair = Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair;

// A base object that carries host hair, as the strand objects will.
// A hair object whose hair the tests fill and name directly.
class HairCarrier : public Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject {
public:
    // The qualified call takes the base class's own hair, and the override below then returns that
    // same object, so what a test sets through the field is what callers of GetHair see.
    HairCarrier() : hair(*HairObject::GetHair(false)) {}
    HostHair* GetHair(bool) override { return &hair; }
    HostHair& hair;
};

// Passes for the Hair from Guides modifier by its class id: with it gone from the stack, the code
// under test logs that it cannot find that modifier. It uses and changes no channels and leaves
// the object as it came.
class HairFromGuidesProbe : public Modifier {
public:
    Class_ID ClassID() override { return Class_ID(0x5191AADE, 0x4AE372E8); }
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
};

// Builds a single triangle with the given number of default map channels. The count must not be
// negative, since the cast to size_t would turn it into a huge size.
std::shared_ptr<TriangleMesh> MeshWithMapChannels(int count)
{
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Tavrin::Geometry::Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                               std::vector<int32_t>{0, 1, 2});
    mesh->mapChannels.resize(static_cast<size_t>(count));
    return mesh;
}

void NameChannels(HostHair& hair, IHair::StrandDataType type, std::vector<const wchar_t*> names)
{
    // The count is set before the names so that each name has a channel to go to. It also shrinks
    // the list: naming one channel where there were three leaves one.
    hair.SetStrandChannelCount(type, static_cast<int32_t>(names.size()));
    std::vector<StrandChannelName> records;
    for (const wchar_t* name : names)
        records.emplace_back(name);
    hair.SetStrandChannelNames(type, 0, static_cast<int32_t>(records.size()), records.data());
}

// A node whose stack is: base hair object, a hair-from-guides modifier (optional), the modifier
// with the channel buttons on top.
class ChannelAssignment : public ::testing::Test {
protected:
    // Builds the stack from the bottom up. AddModifier without a position puts the modifier on
    // top, so index 0 is the modifier with the button and index 1 the hair-from-guides probe.
    void SetUp() override
    {
        core = GetCOREInterface();
        core->ResetScene();
        theHold.ClearStack();
        // The real Edit Guides modifier, made in this process (no plug-in is loaded here).
        core->GetDllDir().AddBuiltInClass(Tavrin::Plugins::Autodesk::Max::TableDescriptor(8));
        // Values set while a rollout is open become class defaults; each test starts from the declared ones.
        CurveTestDesc()->ResetClassParams(TRUE);
        GetResourceTable();
        RegisterTestResources();
        base = new HairCarrier();
        // Guides must be present, even empty ones, or the check for painting guides stops with "No
        // guides were detected".
        base->hair.SetGuides(std::make_shared<HostHair>());
        NameChannels(base->hair, IHair::StrandDataType::PerStrand, {L"weight", L"density", L"clumps"});
        NameChannels(base->hair, IHair::StrandDataType::PerVertex, {L"a", L"b", L"c", L"d", L"e", L"frizz"});
        // Two map channels give the mesh list its two entries and make 2 the next free map
        // channel.
        base->hair.SetDistributionMesh(TriangleMeshAccessHandle(MeshWithMapChannels(2)));
        derived = core->CreateDerivedObject(base);
        hairFromGuides = new HairFromGuidesProbe();
        derived->AddModifier(hairFromGuides);
        modifier = new CurveTestModifier();
        derived->AddModifier(modifier);
        node = core->CreateObjectNode(derived, "hair");
        // Nothing has evaluated the stack yet, so the modifier is handed the hair's channel names
        // directly; the dialog lists what this call stored.
        modifier->UpdateChannels(&base->hair);
        rollout = std::make_unique<Rollout>(*modifier);
    }
    void TearDown() override
    {
        // The rollout was built on the modifier, so it goes before the scene reset that clears the
        // stack. The built-in class is removed last, once the scene that may hold an Edit Guides
        // modifier has been reset.
        rollout.reset();
        core->ResetScene();
        core->GetDllDir().RemoveBuiltInClass(Tavrin::Plugins::Autodesk::Max::TableDescriptor(8));
    }

    // Presses the channel button, 1300, with the driver queued beforehand, because the dialog
    // opens inside OnChanButton. The driver has run by the time this returns, which is why tests
    // can capture locals by reference and read them on the next line.
    void Press(int kindMask, Win32::Testing::ScriptedUser::DialogDriver driver)
    {
        user.QueueDialogDriver(std::move(driver));
        OnChanButton(rollout->dialog, 1300, modifier->GetParamBlock(), Param_Channel, kindMask, 0);
    }
    // The parameter in its packed form, where 0 means no channel is assigned.
    int Stored() { return modifier->GetParamBlock()->GetInt(Param_Channel); }

    // The raw pointers below refer to the scene that SetUp builds. TearDown does not delete them
    // one by one but resets the scene, so they hold only until then.
    Interface* core = nullptr;
    HairCarrier* base = nullptr;
    IDerivedObject* derived = nullptr;
    HairFromGuidesProbe* hairFromGuides = nullptr;
    CurveTestModifier* modifier = nullptr;
    INode* node = nullptr;
    std::unique_ptr<Rollout> rollout;
    Win32::Testing::ScriptedUser user;
};

// One row of the dialog's list; data is the row's item data in the form that ChannelItemData makes
// and ChannelFromItemData reads.
struct Item {
    std::wstring text;
    LONG_PTR data;
};

std::vector<Item> Items(HWND dialog)
{
    std::vector<Item> items;
    HWND list = GetDlgItem(dialog, IDC_CHANNEL_LIST);
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // CB_GETLBTEXT is given no buffer size, so a row's text has to fit in 127 characters and
        // the terminator. The rows here are a short prefix and a name of at most 15 characters.
        wchar_t text[128] = {};
        SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back({text, SendMessageW(list, CB_GETITEMDATA, i, 0)});
    }
    return items;
}

// CB_GETCURSEL gives -1 when nothing is selected, which is why the tests start their own variable
// at -2: a driver that never ran cannot look like an empty selection.
int Selected(HWND dialog) { return static_cast<int>(SendDlgItemMessageW(dialog, IDC_CHANNEL_LIST, CB_GETCURSEL, 0, 0)); }

// Works for both sorts of button: a custom button is asked through its interface, which has to be
// released afterwards, and a plain one, for which there is no interface, through its window.
bool Enabled(HWND dialog, int id)
{
    ICustButton* button = GetICustButton(GetDlgItem(dialog, id));
    const bool enabled = button ? button->IsEnabled() : IsWindowEnabled(GetDlgItem(dialog, id));
    if (button)
        ReleaseICustButton(button);
    return enabled;
}

// Kind k takes byte k of the packed value, and that byte holds the index plus one, so a zero byte
// can mean "none". Kind 1 with index 5 gives 6 << 8 = 0x600, and index 254 is the largest that
// fits.
TEST(ChannelPacking, KindsAndIndicesPackIntoOneByteEach)
{
    struct Case {
        int kind, index;
        int32_t packed;
        LONG_PTR itemData;
    };
    const Case cases[] = {{0, 0, 0x1, 0},          {0, 99, 0x64, 99},         {1, 5, 0x600, 105},
                          {2, 3, 0x40000, 203},     {1, 0, 0x100, 100},        {2, 254, 0xFF0000, 454},
                          // Indices of 100 and more would read back as another kind in the short form.
                          {0, 150, 0x97, 0x1000096},  {1, 120, 0x7900, 0x1010078}, {0, 254, 0xFF, 0x10000FE}};
    for (const Case& c : cases) {
        EXPECT_EQ(PackChannel({c.kind, c.index}), c.packed) << c.kind << " " << c.index;
        const ChannelChoice back = UnpackChannel(c.packed);
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(back.index, c.index);
        // The short form is kind * 100 + index, so kind 1 with index 5 is 105. Kind 0 with index
        // 150 would read as kind 1 with index 50, so it becomes 0x1000000 + (kind << 16) + index =
        // 0x1000096. Kind 2 is the last, so its index 254 can stay short as 454.
        EXPECT_EQ(ChannelItemData({c.kind, c.index}), c.itemData);
        const ChannelChoice fromItem = ChannelFromItemData(c.itemData);
        EXPECT_EQ(fromItem.kind, c.kind);
        EXPECT_EQ(fromItem.index, c.index);
    }
    // What a byte cannot hold packs to nothing.
    for (const ChannelChoice& none : {ChannelChoice{0, 255}, ChannelChoice{1, 300}, ChannelChoice{3, 1}, ChannelChoice{-1, 0}})
        EXPECT_EQ(PackChannel(none), 0);
    // Since a stored index is raised by one, 0 is no channel at all and comes back as kind -1, not
    // as kind 0 with index 0.
    EXPECT_EQ(UnpackChannel(0).kind, -1);
}

// Rows run by kind, then by index. Per-strand channel 0 is shown as "Selection" although the
// fixture named it "weight".
TEST_F(ChannelAssignment, TheListNamesEveryChannelThatReachedTheModifier)
{
    std::vector<Item> items;
    int selected = -2;
    modifier->GetParamBlock()->SetValue(Param_Channel, 0, PackChannel({1, 5}));
    Press(ChannelKindMaskPerStrand | ChannelKindMaskPerVertex | ChannelKindMaskMesh, [&](HWND dialog) {
        items = Items(dialog);
        selected = Selected(dialog);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_UNASSIGN)));
        Win32::Testing::Click(dialog, IDCANCEL);
    });
    const std::vector<Item> expected = {
        {L"Root (0): Selection", 0}, {L"Root (1): density", 1}, {L"Root (2): clumps", 2},
        {L"Vert (0): a", 100},       {L"Vert (1): b", 101},     {L"Vert (2): c", 102},
        {L"Vert (3): d", 103},       {L"Vert (4): e", 104},     {L"Vert (5): frizz", 105},
        {L"Mesh (0): Vertex Color   ", 200}, {L"Mesh (1): Mapping Channel", 201}};
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].text, expected[i].text) << i;
        EXPECT_EQ(items[i].data, expected[i].data) << i;
    }
    // The stored channel is kind 1 with index 5. The three per-strand rows come first, so its row
    // is 3 + 5 = 8.
    EXPECT_EQ(selected, 8);
    // The mask chooses the kinds.
    Press(ChannelKindMaskMesh, [&](HWND dialog) {
        items = Items(dialog);
        Win32::Testing::Click(dialog, IDCANCEL);
    });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].data, 201);
}

// A byte holds index + 1 up to 255, so of 300 channels only indices 0 to 254 can be stored, and
// the list stops at 255 rows.
TEST_F(ChannelAssignment, OnlyChannelsThatCanBeStoredAreListed)
{
    std::vector<const wchar_t*> names(300, L"x");
    NameChannels(base->hair, IHair::StrandDataType::PerStrand, names);
    modifier->UpdateChannels(&base->hair);
    std::vector<Item> items;
    Press(ChannelKindMaskPerStrand, [&](HWND dialog) {
        items = Items(dialog);
        SendDlgItemMessageW(dialog, IDC_CHANNEL_LIST, CB_SETCURSEL, static_cast<WPARAM>(items.size() - 1), 0);
        Win32::Testing::Click(dialog, IDOK);
    });
    ASSERT_EQ(items.size(), 255u);
    // Index 254 of kind 0 is past the short form, so choosing the last row also takes the long
    // item data through the dialog and back to a stored 254 + 1 = 0xFF.
    EXPECT_EQ(items.back().data, ChannelItemData({0, 254}));
    EXPECT_EQ(Stored(), 0xFF);
    EXPECT_EQ(UnpackChannel(Stored()).index, 254);
}

TEST_F(ChannelAssignment, AnUnassignedParameterOpensOnTheFirstItemWithUnassignOff)
{
    int selected = -2;
    bool unassign = true;
    Press(ChannelKindMaskPerVertex, [&](HWND dialog) {
        selected = Selected(dialog);
        unassign = IsWindowEnabled(GetDlgItem(dialog, IDC_UNASSIGN));
        // The help button opens the channels page and leaves the dialog open.
        MaxSDK::Testing::ClickCustButton(dialog, IDC_CHANNEL_HELP);
        EXPECT_FALSE(Win32::IsDialogEnded(dialog));
        SendDlgItemMessageW(dialog, IDC_CHANNEL_LIST, CB_SETCURSEL, 5, 0);
        Win32::Testing::Click(dialog, IDOK);
    });
    EXPECT_EQ(selected, 0);
    EXPECT_FALSE(unassign);
    ASSERT_FALSE(GetOpenedHelpPages().empty());
    EXPECT_EQ(GetOpenedHelpPages().back(), "Guide_Channels");
    // With only per-vertex channels listed, row 5 is kind 1 with index 5, packed as (5 + 1) << 8.
    EXPECT_EQ(Stored(), 0x600);
    EXPECT_EQ(theHold.UndoName(), "Assign guide channel");
    EXPECT_EQ(modifier->assigned, 1);
    // The button shows that a channel is assigned.
    ICustButton* button = GetICustButton(GetDlgItem(rollout->dialog, 1300));
    EXPECT_EQ(button->GetCurrentImage(), 1);
    EXPECT_FALSE(button->IsChecked());
    ReleaseICustButton(button);

    // Unassign stores 0; undo brings the channel back.
    Press(ChannelKindMaskPerVertex, [&](HWND dialog) { Win32::Testing::Click(dialog, IDC_UNASSIGN); });
    EXPECT_EQ(Stored(), 0);
    // One undo is enough, so unassigning is a single step of its own, separate from the assignment
    // before it.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Stored(), 0x600);
}

TEST_F(ChannelAssignment, CancelLeavesParameterButtonAndUndoAlone)
{
    modifier->GetParamBlock()->SetValue(Param_Channel, 0, PackChannel({0, 2}));
    // The parameter was set directly, not through the dialog, so the button is set up by hand to
    // show the assigned state checked after the cancel.
    SetupChanButton(rollout->dialog, 1300, modifier->GetParamBlock(), Param_Channel, false);
    const int steps = theHold.NumUndoSteps();
    Press(ChannelKindMaskPerStrand, [&](HWND dialog) {
        SendDlgItemMessageW(dialog, IDC_CHANNEL_LIST, CB_SETCURSEL, 0, 0);
        // A change made while the dialog is open belongs to its hold and goes with it.
        modifier->GetParamBlock()->SetValue(Param_Other, 0, 5.0f);
        Win32::Testing::Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(Stored(), PackChannel({0, 2}));
    // The driver set 5.0, and cancelling brings back the 1.0 the parameter had before the dialog
    // opened.
    EXPECT_FLOAT_EQ(modifier->GetParamBlock()->GetFloat(Param_Other), 1.0f);
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
    ICustButton* button = GetICustButton(GetDlgItem(rollout->dialog, 1300));
    EXPECT_EQ(button->GetCurrentImage(), 1);
    EXPECT_EQ(button->GetTooltip(), "Assign channel");
    EXPECT_EQ(button->GetHighlightColor(), GetColorManager()->GetColor(4));
    ReleaseICustButton(button);
    // Disabled and unassigned: the disabled image without a channel.
    modifier->GetParamBlock()->SetValue(Param_Channel, 0, 0);
    SetupChanButton(rollout->dialog, 1300, modifier->GetParamBlock(), Param_Channel, true);
    button = GetICustButton(GetDlgItem(rollout->dialog, 1300));
    EXPECT_EQ(button->GetCurrentImage(), 2);
    ReleaseICustButton(button);
}

TEST_F(ChannelAssignment, PaintGuidesInsertsEditGuidesBelowTheHairFromGuides)
{
    // Three guides with the selection channel: the new channel is per-strand channel 1.
    base->hair.SetUsesStrandTopology(true);
    base->hair.SetStrandCount(3);
    base->hair.SetVertexCount(6);
    // Each pair is a strand's first vertex and its vertex count: three strands of two vertices
    // fill the six set above.
    const Tavrin::Kavrilon::StrandTopology topology[] = {{0, 2}, {2, 2}, {4, 2}};
    base->hair.SetStrandTopologies(0, 3, topology);
    // Cuts the three per-strand channels from SetUp down to one, so that the channel added by
    // painting gets index 1.
    base->hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    bool guides = false, vertices = false;
    Press(ChannelKindMaskPerStrand, [&](HWND dialog) {
        guides = Enabled(dialog, IDC_PAINT_GUIDES);
        vertices = Enabled(dialog, IDC_PAINT_VERTICES);
        // The driver sends neither OK nor Cancel here; the paint button alone leads to the new
        // modifier and the stored channel.
        MaxSDK::Testing::ClickCustButton(dialog, IDC_PAINT_GUIDES);
    });
    EXPECT_TRUE(guides);
    // Painting vertices is offered although the mask asks for per-strand channels only: the mask
    // picks the rows of the list, not the paint buttons.
    EXPECT_TRUE(vertices);
    // Top first: the modifier, the hair from guides, the new Edit Guides just above the base.
    ASSERT_EQ(derived->NumModifiers(), 3);
    EXPECT_EQ(derived->GetModifier(0), modifier);
    EXPECT_EQ(derived->GetModifier(1), hairFromGuides);
    using Tavrin::Plugins::Autodesk::Max::Kavrilon::EditGuidesModifier;
    auto* editGuides = dynamic_cast<EditGuidesModifier*>(derived->GetModifier(2));
    ASSERT_NE(editGuides, nullptr);
    EXPECT_EQ(std::string(editGuides->GetName().str()), "widthChannel paint");
    EXPECT_EQ(core->GetCurEditObject(), editGuides);
    EXPECT_EQ(editGuides->selectionLevel, 3);
    EXPECT_EQ(editGuides->brushParameters.GetBrushType(), 6);
    EXPECT_EQ(editGuides->currentChannelIndex, 1);
    EXPECT_TRUE(editGuides->currentChannelIsPerRoot);
    EXPECT_EQ(Stored(), PackChannel({0, 1}));
    // The new channel is a recorded edit: the modifier's output carries it.
    auto* out = static_cast<HostHair*>(node->EvalWorldState(0).obj->GetInterface(0x11147));
    ASSERT_NE(out, nullptr);
    // One channel from the base plus the painted one.
    EXPECT_EQ(out->GetStrandChannelCount(IHair::StrandDataType::PerStrand), 2);
}

// With two Hair from Guides modifiers the Edit Guides goes below the lower one (the last in the
// stack's top-first order), wherever the modifier with the button stands.
TEST_F(ChannelAssignment, PaintGuidesInsertsBelowTheLowerOfTwoHairFromGuides)
{
    for (const bool secondOnTop : {true, false}) {
        SCOPED_TRACE(secondOnTop);
        if (!secondOnTop) {
            // The first pass left a second probe and an Edit Guides modifier in the stack, so the
            // scene is rebuilt. TearDown has to come first, because SetUp registers the Edit
            // Guides class again.
            TearDown();
            SetUp();
        }
        // On top: second, modifier, first; below: modifier, first, second. The lower one is third.
        derived->AddModifier(new HairFromGuidesProbe(), nullptr, secondOnTop ? 0 : 2);
        ASSERT_EQ(derived->NumModifiers(), 3);
        // Index 2 is the probe from SetUp in the first pass and the newly added one in the second.
        // It must keep its place, with Edit Guides landing under it at index 3.
        Modifier* const lower = derived->GetModifier(2);
        Press(ChannelKindMaskPerStrand, [&](HWND dialog) { MaxSDK::Testing::ClickCustButton(dialog, IDC_PAINT_GUIDES); });
        ASSERT_EQ(derived->NumModifiers(), 4);
        EXPECT_EQ(derived->GetModifier(2), lower);
        EXPECT_NE(dynamic_cast<Tavrin::Plugins::Autodesk::Max::Kavrilon::EditGuidesModifier*>(derived->GetModifier(3)), nullptr);
    }
}

// The mesh has map channels 0 and 1, so the new paint goes to 2. The parameter then holds kind 2
// with index 2, packed as 3 << 16.
TEST_F(ChannelAssignment, PaintVerticesAddsVertexPaintOnTheNextMapChannel)
{
    Press(ChannelKindMaskMesh, [&](HWND dialog) { MaxSDK::Testing::ClickCustButton(dialog, IDC_PAINT_VERTICES); });
    ASSERT_EQ(derived->NumModifiers(), 3);
    auto* vertexPaint = dynamic_cast<VertexPaintModifier*>(derived->GetModifier(2));
    ASSERT_NE(vertexPaint, nullptr);
    EXPECT_EQ(std::string(vertexPaint->GetName().str()), "widthChannel vtx. paint");
    VertexPaintOptions options;
    vertexPaint->GetOptions(options);
    EXPECT_EQ(options.mapChannel, 2);
    EXPECT_EQ(options.mixMode, 2);
    EXPECT_TRUE(node->GetCVertMode());
    EXPECT_TRUE(node->GetShadeCVerts());
    EXPECT_EQ(Stored(), PackChannel({2, 2}));
}

// The second argument of the two checks decides whether a refusal is logged: the dialog can ask
// quietly to set its buttons, while an explicit request explains itself.
TEST_F(ChannelAssignment, WhatCannotBeAddedIsDisabledAndLoggedWhenAsked)
{
    Tavrin::Testing::LogCapture log;
    INode* found = nullptr;
    IDerivedObject* stack = nullptr;
    int a = 0, b = 0;
    const auto lastLog = [&] { return log.Entries().empty() ? std::wstring() : log.Entries().back().message; };

    // Index 1 is the hair-from-guides probe, directly under the modifier; without it there is no
    // place to insert Edit Guides.
    derived->DeleteModifier(1);
    EXPECT_FALSE(CanAddAndAssignGuideChannel(modifier, false, found, a, b, stack));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_FALSE(CanAddAndAssignGuideChannel(modifier, true, found, a, b, stack));
    EXPECT_EQ(lastLog(), L"Cannot find Hair from Guides modifier");
    bool guides = true;
    Press(ChannelKindMaskPerStrand, [&](HWND dialog) {
        guides = Enabled(dialog, IDC_PAINT_GUIDES);
        // The click on the disabled button must add nothing, so the dialog still needs the Cancel
        // that follows.
        MaxSDK::Testing::ClickCustButton(dialog, IDC_PAINT_GUIDES);
        Win32::Testing::Click(dialog, IDCANCEL);
    });
    EXPECT_FALSE(guides);
    EXPECT_EQ(derived->NumModifiers(), 1);

    base->hair.SetGuides(nullptr);
    // The probe is still gone at this point, yet the last message is about the guides: missing
    // guides are reported in preference to the missing modifier.
    EXPECT_FALSE(CanAddAndAssignGuideChannel(modifier, true, found, a, b, stack));
    EXPECT_EQ(lastLog(), L"No guides were detected, cannot paint them");
    base->hair.SetDistributionMesh(TriangleMeshAccessHandle());
    EXPECT_FALSE(CanAddAndAssignVertexColors(modifier, true, found, a, stack));
    EXPECT_EQ(lastLog(), L"No distribution mesh detected, cannot paint colors");
    // The call that adds the paint refuses by itself too, without relying on a disabled button in
    // the dialog.
    EXPECT_FALSE(AddAndAssignVertexColors(modifier));

    // A modifier on no node offers nothing, quietly.
    CurveTestModifier* loose = new CurveTestModifier();
    // Earlier refusals are still in the log, so the count is compared, not emptiness. Logging is
    // asked for in both calls below and still nothing is added.
    const size_t logged = log.Entries().size();
    EXPECT_FALSE(CanAddAndAssignGuideChannel(loose, true, found, a, b, stack));
    EXPECT_FALSE(CanAddAndAssignVertexColors(loose, true, found, a, stack));
    EXPECT_EQ(log.Entries().size(), logged);
    // This modifier never joined a stack, so the scene reset would not reach it and the test
    // deletes it.
    loose->DeleteThis();
}

TEST_F(ChannelAssignment, MeshNamesFollowTheDistributionMesh)
{
    EXPECT_EQ(modifier->NumChans(2), 2);
    EXPECT_EQ(std::wstring(modifier->GetChanName(2, 0)), L"Vertex Color   ");
    EXPECT_EQ(std::wstring(modifier->GetChanName(2, 1)), L"Mapping Channel");
    // Without a mesh the list keeps its names; the hair's channels always follow.
    base->hair.SetDistributionMesh(TriangleMeshAccessHandle());
    NameChannels(base->hair, IHair::StrandDataType::PerStrand, {L"a very long channel name"});
    modifier->UpdateChannels(&base->hair);
    EXPECT_EQ(modifier->NumChans(2), 2);
    EXPECT_EQ(modifier->NumChans(0), 1);
    // Names are cut to 15 characters; the mesh names above are exactly that long, "Vertex Color"
    // being padded with three spaces.
    EXPECT_EQ(std::wstring(modifier->GetChanName(0, 0)), L"a very long cha");
    base->hair.SetDistributionMesh(TriangleMeshAccessHandle(MeshWithMapChannels(999)));
    modifier->UpdateChannels(&base->hair);
    // A mesh with 999 map channels leaves the count at 2, just as the missing mesh did, so the
    // list does not take on any size a mesh may have.
    EXPECT_EQ(modifier->NumChans(2), 2);
    // Kinds run from 0 to 2; a kind outside them throws and does not give an empty list.
    EXPECT_THROW(modifier->NumChans(3), std::logic_error);
    EXPECT_THROW(modifier->GetChanName(-1, 0), std::logic_error);
}

// The text wins when there is any: "1,3" with group 2 stays "1,3". With empty text the group
// number is used, so 2 gives "2", and group 0 gives an empty pattern.
TEST_F(ChannelAssignment, StrandGroupPatternsPreferTheText)
{
    ParamBlockDesc2* desc = modifier->GetParamBlock()->GetDesc();
    (void)desc;
    struct Case {
        const char* text;
        int group;
        const char* expected;
    };
    const Case cases[] = {{"1,3", 2, "1,3"}, {"", 2, "2"}, {"", 0, ""}, {"4+", 0, "4+"}};

    for (const Case& c : cases) {
        // Each case gets a new object, so no value carries over from the case before.
        auto* object = new testing_host::TestObject();
        object->pblock->SetValue(testing_host::Param_String, 0, c.text);
        object->pblock->SetValue(testing_host::Param_Int, 0, c.group);
        Interval valid = FOREVER;
        EXPECT_EQ(GetStrandGroupPattern(object->pblock, 0, testing_host::Param_Int, testing_host::Param_String, valid),
                  c.expected);
        object->DeleteThis();
    }
}

}  // namespace
