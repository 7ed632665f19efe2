// The hair map in the material editor, as 3ds Max shows it: the loaded plug-in's map made from its
// descriptor, its rollouts opened by the editor, its controls used as a user uses them.

#include <string>

#include <gtest/gtest.h>

#include "platform/max/customui/customcontrols.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/maps/tex3d.h"
#include "platform/max/mtledit/mtleditor.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/legacy/guidechannelmap.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::PluginSession;
using Gcm = GuideChannelTexmap;

class GuideChannelMapRollout : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.loaded);
        theHold.ClearStack();
        map = NewMap();
        ASSERT_NE(map, nullptr);
        dlg = dynamic_cast<IAutoMParamDlg*>(editor.ShowMap(map));
        ASSERT_NE(dlg, nullptr);
        ASSERT_GE(dlg->NumPages(), 1);
        page = dlg->GetPage(0);
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        editor.Close();
        theHold.ClearStack();
        if (map != nullptr)
            map->DeleteThis();
    }
    Gcm* NewMap()
    {
        return static_cast<Gcm*>(static_cast<ReferenceTarget*>(session.core->CreateInstance(TEXMAP_CLASS_ID, GuideChannelTexmapClassId)));
    }
    float Spinner(int id)
    {
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(page, id));
        const float value = spinner != nullptr ? spinner->GetFVal() : -1.0f;
        ReleaseISpinner(spinner);
        return value;
    }
    COLORREF Swatch(int id)
    {
        IColorSwatch* swatch = GetIColorSwatch(GetDlgItem(page, id));
        const COLORREF colour = swatch != nullptr ? swatch->GetColor() : 0xFFFFFFFF;
        ReleaseIColorSwatch(swatch);
        return colour;
    }
    IParamBlock2* Block() { return map->GetParamBlock(0); }

    PluginSession session;
    MaterialEditor editor;
    Gcm* map = nullptr;
    IAutoMParamDlg* dlg = nullptr;
    HWND page = nullptr;
};

TEST_F(GuideChannelMapRollout, OpensItsOptionsAndTheCoordinatesShowingTheBlock)
{
    ASSERT_EQ(editor.Pages().size(), 2u);
    EXPECT_EQ(editor.Pages()[0].title, "Guide Channels Map Options");
    EXPECT_EQ(Win32::GetDialogTemplateId(page), 190);
    EXPECT_EQ(editor.Pages()[1].title, "Coordinates");
    ASSERT_EQ(dlg->NumDlgs(), 1);
    EXPECT_EQ(dlg->GetDlg(0)->GetThing(), map->GetTheXYZGen());
    EXPECT_EQ(dlg->GetThing(), map);

    // The controls show the block's defaults, and then a value set through the block at the next paint.
    EXPECT_FLOAT_EQ(Spinner(1389), 0.2f);
    EXPECT_FLOAT_EQ(Spinner(1038), 1.0f);
    EXPECT_EQ(Swatch(1386), ToColorRef(Color(0.97f, 0.94f, 0.82f)));
    EXPECT_EQ(IsDlgButtonChecked(page, 1381), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, 1392), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, 1377), static_cast<UINT>(BST_UNCHECKED));
    Block()->SetValue(Gcm::ValVar, 0, 0.6f);
    editor.PaintPages();
    EXPECT_FLOAT_EQ(Spinner(1391), 0.6f);
}

// Each control of the rollout changes its parameter in one undo step, which undoes and redoes; the
// controls follow the undo.
TEST_F(GuideChannelMapRollout, EachControlIsOneUndoStepOnTheBlock)
{
    struct Use {
        const char* what;
        void (*use)(HWND page);
        ParamID param;
        float before, after;  // the parameter's value (a colour's red)
    };
    const Use uses[] = {
        {"hue spinner", [](HWND p) { MaxSDK::Testing::DragSpinner(p, 1389, 10); }, Gcm::HueVar, 0.2f, 0.3f},
        {"value edit", [](HWND p) { MaxSDK::Testing::EnterText(p, 1390, "0.45"); }, Gcm::ValVar, 0.2f, 0.45f},
        {"channel index", [](HWND p) { MaxSDK::Testing::SpinTo(p, 1380, 7); }, Gcm::ChanInd, 0.0f, 7.0f},
        {"channel span past its range", [](HWND p) { MaxSDK::Testing::EnterText(p, 1037, "9"); }, Gcm::ChanSpan, 1.0f, 3.0f},
        {"root swatch", [](HWND p) { MaxSDK::Testing::PickSwatchColor(p, 1384, RGB(255, 0, 0)); }, Gcm::RootCol, 0.42f, 1.0f},
        {"map 1 check box", [](HWND p) { SendDlgItemMessageW(p, 1381, BM_CLICK, 0, 0); }, Gcm::Map1On, 1.0f, 0.0f},
        {"per-vertex radio button", [](HWND p) { SendDlgItemMessageW(p, 1378, BM_CLICK, 0, 0); }, Gcm::ChanType, 0.0f, 2.0f},
    };
    const auto value = [&](ParamID id) {
        if (id == Gcm::RootCol)
            return Block()->GetPoint3(id, 0).x;
        if (id == Gcm::HueVar || id == Gcm::ValVar)
            return Block()->GetFloat(id, 0);
        return static_cast<float>(Block()->GetInt(id, 0));
    };
    for (const Use& u : uses) {
        SCOPED_TRACE(u.what);
        ASSERT_NEAR(value(u.param), u.before, 1e-5f);
        const int steps = theHold.NumUndoSteps();
        const int changes = editor.MtlChangeCount();
        u.use(page);
        EXPECT_NEAR(value(u.param), u.after, 1e-4f);
        EXPECT_GT(editor.MtlChangeCount(), changes);
        ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), "Parameter Change");
        EXPECT_FALSE(theHold.Holding());
        ASSERT_TRUE(theHold.Undo());
        EXPECT_NEAR(value(u.param), u.before, 1e-5f);
        ASSERT_TRUE(theHold.Redo());
        EXPECT_NEAR(value(u.param), u.after, 1e-4f);
    }
    // The radio buttons show the one value, after an undo too.
    EXPECT_EQ(IsDlgButtonChecked(page, 1378), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, 1392), static_cast<UINT>(BST_UNCHECKED));
    ASSERT_TRUE(theHold.Undo());
    editor.PaintPages();
    EXPECT_EQ(IsDlgButtonChecked(page, 1392), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, 1378), static_cast<UINT>(BST_UNCHECKED));
    ASSERT_TRUE(theHold.Undo());
    editor.PaintPages();
    EXPECT_EQ(IsDlgButtonChecked(page, 1381), static_cast<UINT>(BST_CHECKED));

    // The map evaluates what the rollout set.
    Interval valid = FOREVER;
    map->Update(0, valid);
    EXPECT_NEAR(map->Settings().hueVariation, 0.3f, 1e-5f);
    EXPECT_EQ(map->Settings().channelIndex, 7);
}

TEST_F(GuideChannelMapRollout, CancelledDragsLeaveTheValueAndNoStep)
{
    MaxSDK::Testing::DragSpinner(page, 1389, 12, false);
    EXPECT_FLOAT_EQ(Block()->GetFloat(Gcm::HueVar, 0), 0.2f);
    EXPECT_FLOAT_EQ(Spinner(1389), 0.2f);
    MaxSDK::Testing::DragSwatchColor(page, 1386, {RGB(0, 0, 255), RGB(0, 255, 0)}, false);
    EXPECT_NEAR(Block()->GetPoint3(Gcm::TipCol, 0).x, 0.97f, 1e-5f);
    EXPECT_EQ(Swatch(1386), ToColorRef(Color(0.97f, 0.94f, 0.82f)));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_FALSE(theHold.Holding());
    // An accepted colour drag is one step however many colours it went through.
    MaxSDK::Testing::DragSwatchColor(page, 1386, {RGB(0, 0, 255), RGB(0, 255, 0)});
    EXPECT_NEAR(Block()->GetPoint3(Gcm::TipCol, 0).y, 1.0f, 1e-5f);
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
}

// A map button without a map opens the editor's browser and the map picked goes on its parameter
// in one step; with a map the editor goes to it and nothing changes.
TEST_F(GuideChannelMapRollout, MapButtonsPickTheirSubMapsInOneStep)
{
    CheckerTexmap* picked = nullptr;
    editor.SetMapBrowser([&](int) { return picked = new CheckerTexmap(); });
    MaxSDK::Testing::ClickCustButton(page, 1387);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(map->GetSubTexmap(1), picked);
    EXPECT_EQ(Block()->GetReferenceTarget(Gcm::TipMap, 0), picked);
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Parameter Change");
    wchar_t text[64] = {};
    GetWindowTextW(GetDlgItem(page, 1387), text, 64);
    EXPECT_NE(std::wstring(text), L"None");
    ASSERT_EQ(editor.MapRequests().size(), 1u);
    EXPECT_EQ(editor.MapRequests()[0].channel, Gcm::TipMap);
    EXPECT_FALSE(editor.MapRequests()[0].hadMap);

    MaxSDK::Testing::ClickCustButton(page, 1387);
    ASSERT_EQ(editor.MapRequests().size(), 2u);
    EXPECT_TRUE(editor.MapRequests()[1].hadMap);
    EXPECT_EQ(theHold.NumUndoSteps(), 1);

    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(map->GetSubTexmap(1), nullptr);
    editor.PaintPages();
    GetWindowTextW(GetDlgItem(page, 1387), text, 64);
    EXPECT_EQ(std::wstring(text), L"None");
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(map->GetSubTexmap(1), picked);
}

// Another hair map shown in the open rollouts: the controls set it and not the first, and the map
// binds the coordinates' dialog to its own coordinates.
TEST_F(GuideChannelMapRollout, AnotherMapTakesTheOpenRolloutsOver)
{
    Gcm* second = NewMap();
    ASSERT_NE(second, nullptr);
    second->GetParamBlock(0)->SetValue(Gcm::HueVar, 0, 0.7f);
    ASSERT_EQ(editor.ShowMap(second), dlg);
    EXPECT_EQ(dlg->GetThing(), second);
    EXPECT_EQ(dlg->GetDlg(0)->GetThing(), second->GetTheXYZGen());
    EXPECT_TRUE(second->SetDlgThing(dlg->GetDlg(0)));
    EXPECT_FALSE(second->SetDlgThing(dlg));
    EXPECT_EQ(editor.Pages().size(), 2u);
    EXPECT_FLOAT_EQ(Spinner(1389), 0.7f);
    MaxSDK::Testing::EnterText(page, 1388, "0.9");
    EXPECT_FLOAT_EQ(second->GetParamBlock(0)->GetFloat(Gcm::HueVar, 0), 0.9f);
    EXPECT_FLOAT_EQ(Block()->GetFloat(Gcm::HueVar, 0), 0.2f);
    // Closing the editor lets both maps go on without their rollouts.
    editor.Close();
    EXPECT_TRUE(editor.Pages().empty());
    EXPECT_EQ(Block()->GetMap(0), nullptr);
    EXPECT_EQ(second->GetParamBlock(0)->GetMap(0), nullptr);
    second->DeleteThis();
}

}  // namespace
