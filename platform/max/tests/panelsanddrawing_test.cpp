#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/baseobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/scenedraw.h"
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
