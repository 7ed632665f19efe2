#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/baseobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace {

HWND MakePanelWindow() { return CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); }

}  // namespace

TEST(CommandPanelRollup, MapsWithWindowsArePanelsThatShowAndHide)
{
    IRollupWindow* rollup = GetCommandPanelRollup();
    const int before = rollup->GetNumPanels();
    HWND first = MakePanelWindow(), second = MakePanelWindow();
    {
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
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR, INT_PTR) override
    {
        if (message == WM_INITDIALOG) {
            const CommandPanelRollup* page = GetCommandPanelRollup()->FindRollup(map);
            title = page ? page->title : "(none)";
            index = GetCommandPanelRollup()->GetPanelIndex(dialog);
        }
        return FALSE;
    }
    void DeleteThis() override {}
    std::string title;
    int index = -2;
};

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
    static const Win32::DialogTemplate dialogs[] = {{700, L"Rollout", 100, 50, nullptr, 0}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(PanelTestModule(), &table);
    ParamBlockDesc2 desc(0, "panels", 0, nullptr, 0);
    for (MapID id : {0, 1, 2})
        desc.AddMap({id, 700, 0, ROLLUP_CAT_STANDARD});
    IParamBlock2* block = CreateParameterBlock2(&desc, nullptr);
    IRollupWindow* rollup = GetCommandPanelRollup();
    const int before = rollup->GetNumPanels();
    const size_t pagesBefore = CommandPanelRollups().size();

    HWND plain = MakePanelWindow();
    IParamMap2 other(nullptr, 5, nullptr);
    other.SetHWnd(plain);
    PanelAtStart first, second;
    IParamMap2* a = CreateCPParamMap2(0, block, nullptr, PanelTestModule(), MAKEINTRESOURCEW(700), "First", 0, &first);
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
    rollup->Hide(before + 2);
    EXPECT_FALSE(IsWindowVisible(b->GetHWnd()));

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
    EXPECT_EQ(block->GetMap(2), nullptr);
    EXPECT_EQ(rollup->GetNumPanels(), before + 3);
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore + 2);

    HWND dialogA = a->GetHWnd();
    EXPECT_TRUE(DestroyCPParamMap2(a));
    EXPECT_FALSE(IsWindow(dialogA));
    EXPECT_EQ(rollup->GetPanelIndex(dialogA), -1);
    EXPECT_EQ(block->GetMap(0), nullptr);
    EXPECT_EQ(rollup->GetPanelIndex(b->GetHWnd()), before + 1) << "later panels move up";
    EXPECT_FALSE(rollup->IsPanelShown(before + 1)) << "and keep their state";
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore + 1);
    EXPECT_FALSE(DestroyCPParamMap2(&other)) << "the panel opened no rollout for it";
    EXPECT_EQ(rollup->GetPanelIndex(plain), before);

    EXPECT_TRUE(DestroyCPParamMap2(b));
    other.SetHWnd(nullptr);
    EXPECT_EQ(rollup->GetNumPanels(), before);
    EXPECT_EQ(CommandPanelRollups().size(), pagesBefore);
    DestroyWindow(plain);
    block->DeleteThis();
    Win32::RegisterResourceTable(PanelTestModule(), nullptr);
}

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

TEST(NodeDrawing, SelectedAndFrozenNodesGetTheirStateColoursAndMaterials)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* node = core->CreateNode("Wire");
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
    EXPECT_NE(GetUIColor(COLOR_FREEZE), GetUIColor(COLOR_SELECTION));
    core->ResetScene();
}
