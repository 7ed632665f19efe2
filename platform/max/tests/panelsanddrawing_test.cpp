/*
 * Checks what a plug-in's user interface sees of its host: the list of panels in the command
 * panel, the rollouts and modeless dialogs opened from parameter maps, the begin and end calls of
 * the modify panel, and the colours a node is drawn with. Dialog tests register a table of
 * templates under a module handle, open maps that look templates up by id, and then compare the
 * map, its window, the panel list and the block. Those lists and the edited object outlive a test,
 * so counts are taken relative to a starting value and each test closes what it opened.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/max/classes/classdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/baseobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace {

// The caller owns the window: a map that lets go of it removes the panel but leaves the window to
// be destroyed separately.
HWND MakePanelWindow() { return CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); }

}  // namespace

// A map joins the panel list when it is given a window and leaves when the window is taken away or
// the map is destroyed. An index is therefore a position, not an identity, and has to be looked up
// again after a removal.
TEST(CommandPanelRollup, MapsWithWindowsArePanelsThatShowAndHide)
{
    IRollupWindow* rollup = GetCommandPanelRollup();
    const int before = rollup->GetNumPanels();
    HWND first = MakePanelWindow(), second = MakePanelWindow();
    {
        // The inner scope ends the maps before the windows are destroyed, so the count after it
        // shows what the map's destructor does.
        IParamMap2 a(nullptr, 0, nullptr), b(nullptr, 1, nullptr);
        a.SetHWnd(first);
        b.SetHWnd(second);
        ASSERT_EQ(rollup->GetNumPanels(), before + 2);
        const int index = rollup->GetPanelIndex(second);
        ASSERT_EQ(index, before + 1) << "panels keep the order they opened in";
        EXPECT_EQ(rollup->GetPanelDlg(index), second);
        EXPECT_TRUE(rollup->IsPanelShown(index));
        rollup->Hide(index);
        EXPECT_FALSE(rollup->IsPanelShown(index));
        EXPECT_FALSE(IsWindowVisible(second));
        EXPECT_TRUE(rollup->IsPanelShown(rollup->GetPanelIndex(first))) << "hiding one panel leaves the others";
        rollup->Show(index);
        EXPECT_TRUE(rollup->IsPanelShown(index));
        a.SetHWnd(nullptr);
        EXPECT_EQ(rollup->GetPanelIndex(first), -1);
        EXPECT_EQ(rollup->GetPanelIndex(second), before) << "later panels move up";
        // Indices just outside both ends, -1 and the panel count, must be ignored, and asking for
        // such a panel gives null. Since GetPanelIndex answers -1 for an unknown window, its
        // result can be passed on unchecked.
        rollup->Hide(-1);
        rollup->Show(rollup->GetNumPanels());
        EXPECT_EQ(rollup->GetPanelDlg(-1), nullptr);
    }
    EXPECT_EQ(rollup->GetNumPanels(), before) << "a map that goes takes its panel along";
    DestroyWindow(first);
    DestroyWindow(second);
}

namespace panelsanddrawing_detail {

// What a rollout's procedure sees of the panel when its dialog starts.
struct PanelAtStart : ParamMap2UserDlgProc {
    // Looks the panel up from inside the WM_INITDIALOG call, so the test can tell whether the page
    // had been listed before the dialog's procedure first ran. The title is copied because the
    // page pointer is used just for this moment.
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR, INT_PTR) override
    {
        if (message == WM_INITDIALOG) {
            const CommandPanelRollup* page = GetCommandPanelRollup()->FindRollup(map);
            title = page ? page->title : "(none)";
            index = GetCommandPanelRollup()->GetPanelIndex(dialog);
        }
        return FALSE;
    }
    // Does nothing because the tests keep these objects on the stack.
    void DeleteThis() override {}
    std::string title;
    // Starts at -2, since -1 is what GetPanelIndex gives for a window that is not listed; the two
    // failures stay distinguishable.
    int index = -2;
};

// The address of a static serves as a module handle: unique in the process and the same on each
// call, so that registering a table and looking up its templates agree. The variable's value is
// never read.
HINSTANCE PanelTestModule()
{
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

}  // namespace panelsanddrawing_detail

// The panel's own rollouts and the windows of other maps are one list of panels.
TEST(CommandPanelRollup, PanelMapRolloutsArePanelsOfTheRollupWindow)
{
    using namespace panelsanddrawing_detail;
    // Static, so the pointers given to the registration stay valid even if a failed ASSERT leaves
    // the test early. The table holds template 700 alone; asking for 701 is how the tests provoke
    // a missing template.
    static const Win32::DialogTemplate dialogs[] = {{700, L"Rollout", 100, 50, nullptr, 0}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(PanelTestModule(), &table);
    ParamBlockDesc2 desc(0, "panels", 0, nullptr, 0);
    for (MapID id : {0, 1, 2})
        desc.AddMap({id, 700, 0, ROLLUP_CAT_STANDARD});
    IParamBlock2* block = CreateParameterBlock2(&desc, nullptr);
    IRollupWindow* rollup = GetCommandPanelRollup();
    const int before = rollup->GetNumPanels();
    // Two counts are followed: panels include windows that joined by themselves, pages are just
    // the rollouts the panel opened. One plain window and two rollouts thus make three more panels
    // but two more pages.
    const size_t pagesBefore = CommandPanelRollups().size();

    HWND plain = MakePanelWindow();
    IParamMap2 other(nullptr, 5, nullptr);
    // Joins first, so it takes index before and pushes the rollouts to before + 1 and before + 2.
    other.SetHWnd(plain);
    PanelAtStart first, second;
    IParamMap2* a = CreateCPParamMap2(0, block, nullptr, PanelTestModule(), MAKEINTRESOURCEW(700), "First", 0, &first);
    // The closed flag and the category 4100 differ from what the first map gets, so the checks on
    // both pages show that each keeps its own settings. 4100 also differs from the category in the
    // block's description, so the argument must win.
    IParamMap2* b = CreateCPParamMap2(1, block, nullptr, PanelTestModule(), MAKEINTRESOURCEW(700), "Second",
                                      APPENDROLL_CLOSED, &second, nullptr, 4100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(first.title, "First") << "the page is there when its dialog starts";
    EXPECT_EQ(first.index, before + 1);
    EXPECT_EQ(second.index, before + 2);

    ASSERT_EQ(rollup->GetNumPanels(), before + 3) << "one panel per rollout, whoever opened it";
    EXPECT_EQ(rollup->GetPanelDlg(before), plain);
    EXPECT_EQ(rollup->GetPanelDlg(before + 1), a->GetHWnd());
    EXPECT_EQ(rollup->GetPanelDlg(before + 2), b->GetHWnd());
    // Hidden here so that a later check can tell whether the state follows the panel when its
    // index changes.
    rollup->Hide(before + 2);
    EXPECT_FALSE(IsWindowVisible(b->GetHWnd()));

    // A copy of the list, so the two references into it stay valid while rollouts are opened and
    // destroyed below.
    std::vector<CommandPanelRollup> pages = CommandPanelRollups();
    ASSERT_EQ(pages.size(), pagesBefore + 2) << "a window that joined by itself is no page";
    const CommandPanelRollup& pageA = pages[pagesBefore];
    const CommandPanelRollup& pageB = pages[pagesBefore + 1];
    EXPECT_EQ(pageA.map, a);
    EXPECT_EQ(pageA.dialog, a->GetHWnd());
    EXPECT_EQ(pageA.title, "First");
    EXPECT_FALSE(pageA.rolledUp);
    EXPECT_EQ(pageA.category, ROLLUP_CAT_STANDARD);
    EXPECT_EQ(pageB.title, "Second");
    EXPECT_TRUE(pageB.rolledUp);
    EXPECT_EQ(pageB.category, 4100);

    // A template the module lacks opens nothing.
    EXPECT_EQ(CreateCPParamMap2(2, block, nullptr, PanelTestModule(), MAKEINTRESOURCEW(701), "Missing", 0), nullptr);
    // The block must not be left with an entry for a map that failed to open. Its description
    // names template 700 for map 2, yet the call's own 701 is what counts.
    EXPECT_EQ(block->GetMap(2), nullptr);
    EXPECT_EQ(rollup->GetNumPanels(), before + 3);
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore + 2);

    // The handle is read first, because the map is gone after the next call and could no longer be
    // asked for it.
    HWND dialogA = a->GetHWnd();
    EXPECT_TRUE(DestroyCPParamMap2(a));
    EXPECT_FALSE(IsWindow(dialogA));
    EXPECT_EQ(rollup->GetPanelIndex(dialogA), -1);
    EXPECT_EQ(block->GetMap(0), nullptr);
    // The second rollout drops from before + 2 to before + 1 while the plain window keeps its
    // place in front.
    EXPECT_EQ(rollup->GetPanelIndex(b->GetHWnd()), before + 1) << "later panels move up";
    EXPECT_FALSE(rollup->IsPanelShown(before + 1)) << "and keep their state";
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore + 1);
    // A map that merely lent its window is refused, and its panel stays. It leaves the list by
    // giving up the window, as done below.
    EXPECT_FALSE(DestroyCPParamMap2(&other)) << "the panel opened no rollout for it";
    EXPECT_EQ(rollup->GetPanelIndex(plain), before);

    EXPECT_TRUE(DestroyCPParamMap2(b));
    // The window is taken from the map before it is destroyed, so the panel list holds no dead
    // handle. The block goes after its maps, and the templates are unregistered last.
    other.SetHWnd(nullptr);
    EXPECT_EQ(rollup->GetNumPanels(), before);
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore);
    DestroyWindow(plain);
    block->DeleteThis();
    Win32::RegisterResourceTable(PanelTestModule(), nullptr);
}

// The type is built from an image set and index without a name, which must read as an empty string
// rather than null. Reading the name through the base interface as well shows that the late name
// reaches callers that know just ISubObjType.
TEST(SubObjectTypes, GenSubObjTypeKeepsALateNameAndItsIcon)
{
    GenSubObjType type("SubObjectIcons", 1);
    EXPECT_STREQ(type.GetName(), "");
    type.SetName("Strips");
    EXPECT_STREQ(type.GetName(), "Strips");
    EXPECT_EQ(type.GetImageIndex(), 1);
    EXPECT_STREQ(type.GetImageSet(), "SubObjectIcons");
    ISubObjType& base = type;
    EXPECT_STREQ(base.GetName(), "Strips");
}

// Each combination of selected and frozen is drawn into a window of its own, so no colour can
// carry over from the case before. Frozen wins when both are set, and the line colour and the
// material's diffuse colour must agree.
TEST(NodeDrawing, SelectedAndFrozenNodesGetTheirStateColoursAndMaterials)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* node = core->CreateNode("Wire");
    // The low byte is red, and 255 maps to exactly 1.0, which lets the comparison below do without
    // a tolerance.
    node->SetWireColor(0x000000FF);  // red
    struct Case {
        bool selected, frozen;
        Point3 line, material;
    };
    const Point3 red(1.0f, 0.0f, 0.0f);
    const Case cases[] = {
        {false, false, red, red},
        {true, false, GetUIColor(COLOR_SELECTION), GetUIColor(COLOR_SELECTION)},
        {false, true, GetUIColor(COLOR_FREEZE), GetUIColor(COLOR_FREEZE)},
        {true, true, GetUIColor(COLOR_FREEZE), GetUIColor(COLOR_FREEZE)},
    };
    for (const Case& c : cases) {
        node->SetSelected(c.selected);
        node->Freeze(c.frozen);
        GraphicsWindow gw;
        PrepareNodeDrawing(&gw, 0, node);
        const Point3 line = gw.getColor(LINE_COLOR);
        EXPECT_EQ(line, c.line) << "selected " << c.selected << " frozen " << c.frozen;
        const Color kd = gw.getMaterial()->Kd;
        EXPECT_EQ(Point3(kd.r, kd.g, kd.b), c.material) << "selected " << c.selected << " frozen " << c.frozen;
    }
    // If the two colours were equal, the case with both flags set could not show which one wins.
    EXPECT_NE(GetUIColor(COLOR_FREEZE), GetUIColor(COLOR_SELECTION));
    core->ResetScene();
}

namespace panelsanddrawing_detail {

// A modifier that records what the modify panel tells it, and what the panel answered meanwhile.
struct PanelCall {
    std::string what;
    ULONG flags;
    // The object on the far side of the switch: the previous one for a begin, the next one for an
    // end, null if there is none.
    Animatable* other;
    // What the panel reported as open during the call: still the old object in an end, already the
    // new one in a begin.
    Animatable* editedMeanwhile;
};

// Several of these write to one shared list, which is what makes the order of calls across objects
// visible. The list must outlive them, as it is held by reference.
class PanelModifier : public Modifier {
public:
    explicit PanelModifier(std::vector<PanelCall>& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override
    {
        // Logged before calling back into the panel, so the entry shows the panel's own state and
        // not an effect of that call.
        calls_.push_back({"begin " + name_, flags, prev, ip->GetCurEditObject()});
        // A plug-in asking for itself again changes nothing.
        ip->SetCurEditObject(this);
    }
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override
    {
        calls_.push_back({"end " + name_, flags, next, ip->GetCurEditObject()});
        // Nor does one letting go of itself while the panel switches.
        ip->SetCurEditObject(nullptr);
    }

private:
    std::vector<PanelCall>& calls_;
    std::string name_;
};

}  // namespace panelsanddrawing_detail

// As the modify panel does when the user picks another object: the old object's edit ends (its
// rollouts removed) before the new one's begins, each told of the other; picking the open object
// again changes nothing, and an object that goes while open is forgotten without being told.
TEST(ModifyPanel, SwitchingTheEditedObjectEndsTheOldEditAndBeginsTheNewOnce)
{
    using namespace panelsanddrawing_detail;
    Interface* core = GetCOREInterface();
    std::vector<PanelCall> calls;
    PanelModifier a(calls, "a"), b(calls, "b");
    // On the heap, unlike a and b, because the test frees it while it is open.
    auto* c = new PanelModifier(calls, "c");
    struct Step {
        Animatable* open;
        std::vector<std::string> heard;
    };
    // The steps build on each other: each starts with the object the step before left open. The
    // repeated &a and the repeated null hear nothing, and c stays open for the part after the
    // loop.
    const Step steps[] = {
        {&a, {"begin a"}},
        {&a, {}},
        {&b, {"end a", "begin b"}},
        {nullptr, {"end b"}},
        {nullptr, {}},
        {c, {"begin c"}},
    };
    for (const Step& step : steps) {
        calls.clear();
        core->SetCurEditObject(step.open);
        std::vector<std::string> heard;
        for (const PanelCall& call : calls)
            heard.push_back(call.what);
        EXPECT_EQ(heard, step.heard);
        EXPECT_EQ(core->GetCurEditObject(), step.open);
    }
    // The switch from a to b in detail: a ends while still open, hearing of b, with its rollouts to go.
    calls.clear();
    core->SetCurEditObject(&a);
    // Set to a value other than 0, or the check that the switch returns to the object level would
    // prove nothing.
    core->SetSubObjectLevel(2);
    core->SetCurEditObject(&b);
    // Fatal on purpose: the entries are indexed below, and a shorter list would be read past its
    // end.
    ASSERT_EQ(calls.size(), 4u) << "c ends, a begins, a ends, b begins";
    EXPECT_EQ(calls[2].what, "end a");
    EXPECT_EQ(calls[2].flags, END_EDIT_REMOVEUI);
    EXPECT_EQ(calls[2].other, &b);
    EXPECT_EQ(calls[2].editedMeanwhile, &a);
    EXPECT_EQ(calls[3].what, "begin b");
    EXPECT_EQ(calls[3].other, &a);
    EXPECT_EQ(calls[3].editedMeanwhile, &b);
    EXPECT_EQ(core->GetSubObjectLevel(), 0) << "a new object opens at the object level";
    // Freed while open: the panel lets it go, and the next switch tells it nothing.
    core->SetCurEditObject(c);
    calls.clear();
    c->DeleteThis();
    EXPECT_EQ(core->GetCurEditObject(), nullptr);
    core->SetCurEditObject(&a);
    // A late "end c" would make this 2, and would mean a call into an object already freed.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "begin a");
    // Closes a while it still exists; it lives on the stack, and the panel would otherwise keep
    // its address after the test returns.
    core->SetCurEditObject(nullptr);
}

namespace panelsanddrawing_detail {

// A class whose block shows automatic rollouts from the test module's templates.
class AutoUiClass : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    // The test builds its owner itself, so the class has nothing to create.
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return "AutoUi"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x7E570010, 0x7E570011); }
    const MCHAR* Category() override { return ""; }
    // Must be the module the template table is registered under, since the rollouts' templates
    // come from here.
    HINSTANCE HInstance() override { return PanelTestModule(); }
    // Ids 31 and 32 are the ones the map descriptions give as titles, so a page titled "Shown"
    // proves the lookup went through the class.
    const MCHAR* GetRsrcString(INT_PTR id) override { return id == 31 ? "Shown" : id == 32 ? "Windowless" : ""; }
};

// The smallest owner an automatic block needs: one reference that is also its one parameter block.
class AutoUiOwner : public ReferenceTarget {
public:
    Class_ID ClassID() override { return Class_ID(0x7E570010, 0x7E570011); }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return block; }
    // The way the class's generic code hands over the block it makes. The cast is unchecked, so
    // the single reference must be a parameter block or null.
    void SetReference(int, RefTargetHandle target) override { block = static_cast<IParamBlock2*>(target); }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    IParamBlock2* block = nullptr;
};

// Keeps just the first and last message of a dialog's life, with its window, so one entry means
// open and two mean closed, whatever else the dialog receives.
struct MessageLog : ParamMap2UserDlgProc {
    INT_PTR DlgProc(TimeValue, IParamMap2*, HWND dialog, UINT message, UINT_PTR, INT_PTR) override
    {
        if (message == WM_INITDIALOG || message == WM_DESTROY)
            seen.emplace_back(message, dialog);
        return FALSE;
    }
    void DeleteThis() override {}
    std::vector<std::pair<UINT, HWND>> seen;
};

}  // namespace panelsanddrawing_detail

// The class's automatic rollouts open with their dialogs in the command panel, titled from the
// class's strings, each dialog's procedure told; a rollout whose test flags are -1 is left out, one
// whose template the class lacks opens without a window; ending the edit closes them all.
TEST(CommandPanelRollup, TheAutomaticRolloutsOfAClassOpenWithTheirDialogs)
{
    using namespace panelsanddrawing_detail;
    static const Win32::DialogTemplate dialogs[] = {{700, L"Rollout", 100, 50, nullptr, 0}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(PanelTestModule(), &table);
    // Declared before the description that is given its address, and so destroyed after it.
    AutoUiClass cd;
    ParamBlockDesc2 desc(0, "auto", 0, &cd, P_AUTO_CONSTRUCT | P_AUTO_UI);
    MessageLog shownLog, leftOutLog, windowlessLog;
    // The three maps differ in one thing each: the first has a template, the second has the same
    // one but test flags of -1, the third names the missing 701.
    desc.AddMap({0, 700, 31, ROLLUP_CAT_STANDARD, &shownLog});
    desc.AddMap({1, 700, 31, ROLLUP_CAT_STANDARD, &leftOutLog, -1});
    desc.AddMap({2, 701, 32, ROLLUP_CAT_STANDARD, &windowlessLog});
    AutoUiOwner owner;
    // Fills owner.block through SetReference; the maps stay closed until the edit begins.
    cd.MakeAutoParamBlocks(&owner);
    ASSERT_NE(owner.block, nullptr);
    const size_t pagesBefore = CommandPanelRollups().size();

    cd.BeginEditParams(GetCOREInterface(), &owner, 0, nullptr);
    IParamMap2* shown = owner.block->GetMap(0);
    ASSERT_NE(shown, nullptr);
    // Kept in a local, as the map that could be asked for it is gone once the edit ends.
    HWND dialog = shown->GetHWnd();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Win32::GetDialogTemplateId(dialog), 700);
    EXPECT_EQ(shown->GetUserDlgProc(), &shownLog);
    ASSERT_EQ(shownLog.seen.size(), 1u);
    EXPECT_EQ(shownLog.seen[0], std::make_pair(static_cast<UINT>(WM_INITDIALOG), dialog));
    const std::vector<CommandPanelRollup> pages = CommandPanelRollups();
    // One page for three descriptions: the second was left out, and the third has a map but no
    // window to show.
    ASSERT_EQ(pages.size(), pagesBefore + 1);
    EXPECT_EQ(pages.back().title, "Shown");
    EXPECT_EQ(pages.back().dialog, dialog);
    EXPECT_EQ(owner.block->GetMap(1), nullptr) << "test flags -1 leave it out";
    EXPECT_TRUE(leftOutLog.seen.empty());
    // Unlike CreateCPParamMap2, which returns null for a missing template, the automatic path
    // still opens the map, so code using it has to expect a null window.
    ASSERT_NE(owner.block->GetMap(2), nullptr) << "no template: the map opens all the same";
    EXPECT_EQ(owner.block->GetMap(2)->GetHWnd(), nullptr);

    cd.EndEditParams(GetCOREInterface(), &owner, END_EDIT_REMOVEUI, nullptr);
    EXPECT_FALSE(IsWindow(dialog));
    ASSERT_EQ(shownLog.seen.size(), 2u);
    // The procedure must still be attached when the window goes, or it would miss the message in
    // which it can clean up.
    EXPECT_EQ(shownLog.seen[1].first, static_cast<UINT>(WM_DESTROY));
    for (MapID id : {0, 1, 2}) {
        EXPECT_EQ(owner.block->GetMap(id), nullptr) << id;
    }
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore);
    // Lets go of the block while its description and class are still alive.
    owner.DeleteAllRefsFromMe();
    Win32::RegisterResourceTable(PanelTestModule(), nullptr);
}

// A modeless map is a dialog owned by the host's main window, which keeps it among its dialogs
// until it is destroyed; it is no page of the command panel.
TEST(CommandPanelRollup, AModelessMapIsADialogOfTheMainWindowNotOfThePanel)
{
    using namespace panelsanddrawing_detail;
    static const Win32::DialogTemplate dialogs[] = {{700, L"Dialog", 100, 50, nullptr, 0}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(PanelTestModule(), &table);
    Interface* core = GetCOREInterface();
    ParamBlockDesc2 desc(0, "modeless", 0, nullptr, 0);
    IParamBlock2* block = CreateParameterBlock2(&desc, nullptr);
    // A copy, so the later comparisons cover the whole list and its order, not just its length.
    const std::vector<HWND> before = core->GetRegisteredDlgWnds();
    const size_t pages = CommandPanelRollups().size();
    MessageLog log;
    // The description lists no maps at all, so the id 15 and the template come from the call
    // alone.
    IParamMap2* map = CreateModelessParamMap2(15, block, 0, PanelTestModule(), MAKEINTRESOURCEW(700), core->GetMAXHWnd(), &log);
    ASSERT_NE(map, nullptr);
    HWND dialog = map->GetHWnd();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(block->GetMap(15), map);
    EXPECT_EQ(GetParent(dialog), core->GetMAXHWnd());
    // The new dialog is expected at the end, after those already registered.
    std::vector<HWND> open = before;
    open.push_back(dialog);
    EXPECT_EQ(core->GetRegisteredDlgWnds(), open);
    EXPECT_EQ(CommandPanelRollups().size(), pages);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].first, static_cast<UINT>(WM_INITDIALOG));
    EXPECT_EQ(CreateModelessParamMap2(16, block, 0, PanelTestModule(), MAKEINTRESOURCEW(701), core->GetMAXHWnd()), nullptr)
        << "no template, no dialog";
    EXPECT_EQ(block->GetMap(16), nullptr);

    // One call has to undo four things: the map, its window, the main window's entry and the
    // block's entry.
    DestroyModelessParamMap2(map);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(core->GetRegisteredDlgWnds(), before);
    EXPECT_EQ(block->GetMap(15), nullptr);
    block->DeleteThis();
    Win32::RegisterResourceTable(PanelTestModule(), nullptr);
}
