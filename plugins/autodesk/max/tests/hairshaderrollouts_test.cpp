/*
 * Checks the parameter pages of three hair shaders in the material editor against the data behind
 * them. A typical test puts a Standard material with one shader on a hair node, opens it in the
 * fixture's MaterialEditor, drives the page with simulated input, then compares the controls with
 * the shader's parameter block, the material and the undo stack. That stack, theHold, is shared
 * between tests, so the fixture clears it around each one, and loops that expect absolute step
 * counts also clear it between rows. Control ids have a meaning only together with a shader class,
 * because the pages reuse numbers.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/max/core/animate.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/hostgdi.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/mtledit/mtleditor.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaderrollouts.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace shaderrollouts_testing {

using strandobjects_testing::PluginSession;

// A hair node whose Standard material holds the shader made from its descriptor.
StdMat2* ShadedNode(PluginSession& session, const Class_ID& shader, const char* name = "Shaded")
{
    // The caller gets the material, not the node. The node stays in the session's scene and can be
    // found again by its name.
    StdMat2* material = NewStandardMaterial();
    INode* node = session.core->CreateObjectNode(session.NewHair(), name);
    node->SetMtl(material);
    material->SwitchShader(shader);
    return material;
}

// The cast is unchecked, so the material must already hold one of the hair shaders, as it does
// after ShadedNode.
KavrHairShader* ShaderOf(StdMat2* material) { return static_cast<KavrHairShader*>(material->GetShader()); }

float SpinnerValue(HWND page, int id)
{
    // A missing spinner yields -12345, a value no test expects, so a wrong control id shows up as
    // a failed comparison instead of a crash.
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(page, id));
    const float value = spinner ? spinner->GetFVal() : -12345.0f;
    ReleaseISpinner(spinner);
    return value;
}

bool SpinnerKeyed(HWND page, int id)
{
    // A missing spinner gives false, the same answer as a spinner without key brackets.
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(page, id));
    const bool keyed = spinner && spinner->GetKeyBrackets();
    ReleaseISpinner(spinner);
    return keyed;
}

COLORREF SwatchColour(HWND page, int id)
{
    // RGB() leaves the top byte zero, so the fallback 0xFFFFFFFF cannot equal a colour built with
    // it and a missing swatch fails the comparison.
    IColorSwatch* swatch = GetIColorSwatch(GetDlgItem(page, id));
    const COLORREF colour = swatch ? swatch->GetColor() : 0xFFFFFFFFu;
    ReleaseIColorSwatch(swatch);
    return colour;
}

std::string ButtonText(HWND page, int id)
{
    // Each wide character is narrowed to one char, which is enough for the captions compared here:
    // a space, "M" and "m".
    const std::wstring text = Win32::GetWindowText(GetDlgItem(page, id));
    return std::string(text.begin(), text.end());
}

std::string ButtonTooltip(HWND page, int id)
{
    // The tip is copied into a std::string before the button is released. A missing button gives
    // an empty string, which differs from the "None" of a button without a map.
    ICustButton* button = GetICustButton(GetDlgItem(page, id));
    const std::string tip = button ? button->GetTooltip() : "";
    ReleaseICustButton(button);
    return tip;
}

Color BlockColour(KavrHairShader* shader, ParamID id, TimeValue t = 0)
{
    // Reads the parameter block itself and not the shader's evaluated cache, so an edit is visible
    // without an update in between. GetValue needs an interval to narrow, and the result is
    // dropped here.
    Color c;
    Interval valid = FOREVER;
    shader->pblock->GetValue(id, t, c, valid);
    return c;
}

float BlockFloat(KavrHairShader* shader, ParamID id, TimeValue t = 0)
{
    float v = 0.0f;
    Interval valid = FOREVER;
    shader->pblock->GetValue(id, t, v, valid);
    return v;
}

// One row per shader: its dialog template, the page title and the id of the control that draws the
// highlight graph. The name labels failure messages and also becomes the file name of the rendered
// graph.
struct Shaders {
    Class_ID id;
    const char* name;
    int templateId;
    const char* title;
    int graph;
};
// The order matters to SwitchingAndEndingLeaveNothingBehind, which picks rows by index and relies
// on row 0 being the cheap shader.
const Shaders kShaders[] = {
    {KavrCheapClassId, "cheap", 111, "Kavrilon Hair Cheap Shader", 1062},
    {KavrTranslucentClassId, "translucent", 138, "Kavrilon Hair Translucent Shader", 1119},
    {KavrExpensiveClassId, "expensive", 137, "Kavrilon Hair Expensive Shader", 1134},
};

// The editor is declared after the session and is therefore destroyed before it, while the session
// it works on still exists.
class ShaderRollouts : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without the plugin loaded.
        ASSERT_TRUE(session.loaded);
        theHold.ClearStack();
    }
    void TearDown() override
    {
        // A test that stops early at a failed ASSERT leaves its page open. Closing it here comes
        // before the undo records are dropped.
        editor.Close();
        theHold.ClearStack();
    }
    PluginSession session;
    MaterialEditor editor;
};

}  // namespace shaderrollouts_testing

using namespace shaderrollouts_testing;

// Opens each shader's page twice over: first to check the page's identity, its links to shader and
// material and its first swatch, then to compare single spinners with the defaults.
TEST_F(ShaderRollouts, OpenFromTheirTemplatesShowingTheShaderAndMaterialValues)
{
    for (const Shaders& s : kShaders) {
        StdMat2* material = ShadedNode(session, s.id);
        KavrHairShader* shader = ShaderOf(material);
        // Values set on the block leave the cache outdated: opening re-evaluates it first.
        shader->pblock->SetValue(0, 0, Color(0.2f, 0.4f, 0.6f));
        material->SetOpacity(0.456f, 0);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr) << s.name;
        EXPECT_EQ(shader->GetParamDlg(0), rollout);
        EXPECT_EQ(rollout->ClassID(), s.id);
        EXPECT_EQ(rollout->GetShader(), shader);
        EXPECT_EQ(rollout->GetThing(), static_cast<ReferenceTarget*>(material));
        HWND page = rollout->GetHWnd();
        // The size is asserted and not just expected, because the next lines index the first page.
        ASSERT_EQ(editor.Pages().size(), 1u);
        EXPECT_EQ(editor.Pages()[0].window, page);
        EXPECT_EQ(editor.Pages()[0].title, s.title);
        EXPECT_EQ(editor.Pages()[0].category, 4000);
        EXPECT_EQ(editor.Pages()[0].flags, 0u);
        EXPECT_EQ(Win32::GetDialogTemplateId(page), s.templateId);
        // The first swatch has a different id on each page. The block colour set above must arrive
        // there as bytes: 0.2, 0.4 and 0.6 times 255 give 51, 102 and 153.
        const int firstSwatch = s.id == KavrCheapClassId ? 1456 : s.id == KavrTranslucentClassId ? 1113 : 1128;
        EXPECT_EQ(SwatchColour(page, firstSwatch), RGB(51, 102, 153)) << s.name;
        IColorSwatch* swatch = GetIColorSwatch(GetDlgItem(page, firstSwatch));
        EXPECT_EQ(swatch->GetName(), s.id == KavrExpensiveClassId ? "Hair Color" : "Diffuse");
        ReleaseIColorSwatch(swatch);
        editor.Close();
        // The shader must forget its dialog once the page closes, otherwise GetParamDlg would hand
        // out a pointer to a rollout that is gone.
        EXPECT_EQ(shader->GetParamDlg(0), nullptr);
    }

    // Each spinner shows its block value (the shader's defaults); opacity in percent, rounded.
    struct Shown {
        Class_ID shader;
        int spinner;
        float value;
    };
    // The class is part of the key: spinner 1811 shows 5.0 on the cheap page but 0.9 on the
    // translucent one. The rows with 46 are the opacity spinners 330 and 1124.
    const Shown shown[] = {
        {KavrCheapClassId, 1808, 0.2f},      {KavrCheapClassId, 1811, 5.0f},      {KavrCheapClassId, 330, 46.0f},
        {KavrTranslucentClassId, 1121, 0.2f}, {KavrTranslucentClassId, 1811, 0.9f}, {KavrTranslucentClassId, 331, 0.2f},
        {KavrTranslucentClassId, 1127, 5.0f}, {KavrTranslucentClassId, 1124, 46.0f}, {KavrExpensiveClassId, 1814, -0.17f},
        {KavrExpensiveClassId, 1816, 0.17f},  {KavrExpensiveClassId, 1818, 1.55f},  {KavrExpensiveClassId, 1824, 2.5f},
        {KavrExpensiveClassId, 1830, 0.5f},   {KavrExpensiveClassId, 1832, 5.0f},   {KavrExpensiveClassId, 1836, 0.5f},
    };
    for (const Shown& row : shown) {
        StdMat2* material = ShadedNode(session, row.shader);
        // An opacity of 0.455 is 45.5 percent, which the two opacity spinners must show as 46.
        material->SetOpacity(0.455f, 0);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr);
        EXPECT_FLOAT_EQ(SpinnerValue(rollout->GetHWnd(), row.spinner), row.value) << row.spinner;
        editor.Close();
    }
}

TEST_F(ShaderRollouts, SpinnerDragsAreOneUndoStepEach)
{
    // A row names both the edit field and the spinner of one parameter, since dragging goes
    // through the spinner and typing through the edit field.
    struct Drag {
        Class_ID shader;
        int edit;
        int spinner;
        ParamID param;
        int pixels;
        float expected;
    };
    // The expected values follow from the start value plus pixels times the spinner's step. Cheap
    // SpecPower goes from 0.2 by 5 steps of 0.01 to 0.25, and SpecLevel from 5.0 by 4 steps of
    // 0.05 to 5.2. On the expensive page the step is a hundredth of the start value's size: -0.17
    // plus 5 times 0.0017 is -0.1615, and 1.55 plus 2 times 0.0155 is 1.581.
    const Drag drags[] = {
        {KavrCheapClassId, 1807, 1808, KavrCheap::SpecPower, 5, 0.25f},
        {KavrCheapClassId, 1810, 1811, KavrCheap::SpecLevel, 4, 5.2f},
        {KavrTranslucentClassId, 1120, 1121, KavrTranslucent::SpecPower, 2, 0.22f},
        {KavrTranslucentClassId, 1810, 1811, KavrTranslucent::Reflection, -10, 0.8f},
        {KavrTranslucentClassId, 221, 331, KavrTranslucent::Transmission, 3, 0.23f},
        {KavrTranslucentClassId, 1126, 1127, KavrTranslucent::SpecLevel, 2, 5.1f},
        {KavrExpensiveClassId, 1813, 1814, KavrExpensive::FirstScattering + 0, 5, -0.1615f},
        {KavrExpensiveClassId, 1815, 1816, KavrExpensive::FirstScattering + 1, 10, 0.187f},
        {KavrExpensiveClassId, 1817, 1818, KavrExpensive::FirstScattering + 2, 2, 1.581f},
        {KavrExpensiveClassId, 1835, 1836, KavrExpensive::FirstScattering + 11, 4, 0.52f},
    };
    for (const Drag& d : drags) {
        StdMat2* material = ShadedNode(session, d.shader);
        KavrHairShader* shader = ShaderOf(material);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr);
        HWND page = rollout->GetHWnd();
        const float before = BlockFloat(shader, d.param);
        // The stack is not cleared between rows, so the counts are compared with this starting
        // point. Each row adds two steps, one for the drag and one for the typed value.
        const int steps = theHold.NumUndoSteps();
        const int changes = editor.MtlChangeCount();
        MaxSDK::Testing::DragSpinner(page, d.spinner, d.pixels);
        EXPECT_NEAR(BlockFloat(shader, d.param), d.expected, 1e-5f) << d.spinner;
        EXPECT_NEAR(SpinnerValue(page, d.spinner), d.expected, 1e-5f) << d.spinner;
        // Only an increase is asked for, because a drag may report several changes on its way
        // while still ending as one undo step.
        EXPECT_GT(editor.MtlChangeCount(), changes);
        ASSERT_EQ(theHold.NumUndoSteps(), steps + 1) << d.spinner;
        EXPECT_EQ(theHold.UndoName(), "Parameter Change");
        // Undo and redo happen with the page open, so the spinner has to follow the block without
        // being reopened.
        ASSERT_TRUE(theHold.Undo());
        EXPECT_FLOAT_EQ(BlockFloat(shader, d.param), before) << d.spinner;
        EXPECT_FLOAT_EQ(SpinnerValue(page, d.spinner), before) << d.spinner;
        ASSERT_TRUE(theHold.Redo());
        EXPECT_NEAR(BlockFloat(shader, d.param), d.expected, 1e-5f) << d.spinner;
        // A drag the user cancels leaves the value and no step.
        MaxSDK::Testing::DragSpinner(page, d.spinner, 3, false);
        EXPECT_NEAR(BlockFloat(shader, d.param), d.expected, 1e-5f) << d.spinner;
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 1) << d.spinner;
        // Typed and entered: one step too.
        MaxSDK::Testing::EnterText(page, d.edit, "0.5");
        EXPECT_FLOAT_EQ(BlockFloat(shader, d.param), 0.5f) << d.spinner;
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 2) << d.spinner;
        // A hold left open would merge the next row's edits into this one, so the stack must be
        // idle after typing.
        EXPECT_FALSE(theHold.Holding());
        editor.Close();
    }
}

// Opacity belongs to the material and not to the shader's block. Editing it must therefore leave
// the highlight graph undrawn, while editing the specular power must redraw it.
TEST_F(ShaderRollouts, OpacityIsTheMaterialsAndLeavesTheGraph)
{
    for (const Class_ID& id : {KavrCheapClassId, KavrTranslucentClassId}) {
        StdMat2* material = ShadedNode(session, id);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr);
        HWND page = rollout->GetHWnd();
        const int edit = id == KavrCheapClassId ? 220 : 1123;
        const int spinner = edit == 220 ? 330 : 1124;
        const int powerEdit = id == KavrCheapClassId ? 1807 : 1120;
        HWND graph = GetDlgItem(page, id == KavrCheapClassId ? 1062 : 1119);
        // Emptying the recording first means that whatever is found in it later was drawn because
        // of the edits below.
        Win32::ClearDrawing(graph);
        MaxSDK::Testing::EnterText(page, edit, "40");
        EXPECT_FLOAT_EQ(material->GetOpacity(0), 0.4f);
        EXPECT_FLOAT_EQ(SpinnerValue(page, spinner), 40.0f);
        // The absolute count of 1 holds because the stack is cleared at the end of each pass.
        EXPECT_EQ(theHold.NumUndoSteps(), 1);
        EXPECT_TRUE(Win32::GetDrawing(graph).empty());
        MaxSDK::Testing::EnterText(page, powerEdit, "0.5");
        EXPECT_FALSE(Win32::GetDrawing(graph).empty());
        // Undo runs backwards: the first call takes back the power, the second the opacity, which
        // returns from 0.4 to 1.0.
        theHold.Undo();
        theHold.Undo();
        EXPECT_FLOAT_EQ(material->GetOpacity(0), 1.0f);
        // The page is told to reread the material's opacity, after which the spinner must show 100
        // percent.
        rollout->UpdateOpacity();
        EXPECT_FLOAT_EQ(SpinnerValue(page, spinner), 100.0f);
        editor.Close();
        theHold.ClearStack();
    }
}

// Covers the swatches of the three pages, first with simulated picker drags and then with
// hand-sent messages that look at the state in the middle of a drag.
TEST_F(ShaderRollouts, ColourDragsFollowThePickerAndRecordOneStep)
{
    struct Swatch {
        Class_ID shader;
        int swatch;
        ParamID param;
    };
    const Swatch swatches[] = {
        {KavrCheapClassId, 1456, KavrCheap::Diffuse},          {KavrCheapClassId, 1457, KavrCheap::Specular},
        {KavrCheapClassId, 1458, KavrCheap::Ambient},          {KavrTranslucentClassId, 1113, KavrTranslucent::Diffuse},
        {KavrTranslucentClassId, 1114, KavrTranslucent::Specular}, {KavrTranslucentClassId, 1115, KavrTranslucent::Ambient},
        {KavrExpensiveClassId, 1128, KavrExpensive::HairColor}, {KavrExpensiveClassId, 1126, KavrExpensive::Ambient},
    };
    for (const Swatch& s : swatches) {
        StdMat2* material = ShadedNode(session, s.shader);
        KavrHairShader* shader = ShaderOf(material);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr);
        HWND page = rollout->GetHWnd();
        const Color before = BlockColour(shader, s.param);
        // The picker passes through three colours in one drag. The last one must stay in the
        // block, and the two before it must not leave steps of their own.
        MaxSDK::Testing::DragSwatchColor(page, s.swatch, {RGB(10, 20, 30), RGB(40, 50, 60), RGB(200, 100, 50)});
        EXPECT_EQ(BlockColour(shader, s.param), FromColorRef(RGB(200, 100, 50))) << s.swatch;
        ASSERT_EQ(theHold.NumUndoSteps(), 1) << s.swatch;
        EXPECT_EQ(theHold.UndoName(), "Parameter Change");
        theHold.Undo();
        EXPECT_EQ(BlockColour(shader, s.param), before) << s.swatch;
        EXPECT_EQ(SwatchColour(page, s.swatch), ToColorRef(before)) << s.swatch;
        // Cancelled in the picker: the colour before and no step.
        MaxSDK::Testing::DragSwatchColor(page, s.swatch, {RGB(1, 2, 3)}, false);
        EXPECT_EQ(BlockColour(shader, s.param), before) << s.swatch;
        EXPECT_EQ(theHold.NumUndoSteps(), 0) << s.swatch;
        editor.Close();
        theHold.ClearStack();
    }

    // While the button is down each change reaches the shader at once, without a step of its own.
    StdMat2* material = ShadedNode(session, KavrCheapClassId);
    KavrHairShader* shader = ShaderOf(material);
    HWND page = editor.Open(material)->GetHWnd();
    HWND diffuse = GetDlgItem(page, 1456);
    IColorSwatch* swatch = GetIColorSwatch(diffuse);
    SendMessageW(page, CC_COLOR_BUTTONDOWN, MAKEWPARAM(1456, 0), reinterpret_cast<LPARAM>(diffuse));
    // FALSE keeps the swatch from notifying the page, so the CC_COLOR_CHANGE sent next is what
    // carries the colour to the shader.
    swatch->SetColor(RGB(255, 0, 0), FALSE);
    SendMessageW(page, CC_COLOR_CHANGE, MAKEWPARAM(1456, 0), reinterpret_cast<LPARAM>(diffuse));
    EXPECT_EQ(BlockColour(shader, KavrCheap::Diffuse), Color(1, 0, 0));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    // A change from a control that is no swatch goes to the first swatch.
    swatch->SetColor(RGB(0, 255, 0), FALSE);
    // Id 4242 with a null control matches no swatch. Green must still land in Diffuse, because the
    // page falls back to its first swatch, 1456, and reads the colour from there.
    SendMessageW(page, CC_COLOR_CHANGE, MAKEWPARAM(4242, 1), 0);
    SendMessageW(page, CC_COLOR_BUTTONUP, MAKEWPARAM(1456, 1), reinterpret_cast<LPARAM>(diffuse));
    EXPECT_EQ(BlockColour(shader, KavrCheap::Diffuse), Color(0, 1, 0));
    // The red and the green change fall between one button down and one button up, so together
    // they make a single step.
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    // Selecting or dropping a colour hands the swatch to the picker.
    SendMessageW(page, CC_COLOR_SEL, MAKEWPARAM(1456, 0), reinterpret_cast<LPARAM>(diffuse));
    SendMessageW(page, CC_COLOR_DROP, MAKEWPARAM(1456, 0), reinterpret_cast<LPARAM>(diffuse));
    // One edit comes from the CC_COLOR_SEL message and one from CC_COLOR_DROP. The swatch
    // interface is released only after this count is read.
    EXPECT_EQ(swatch->GetEditCount(), 2);
    ReleaseIColorSwatch(swatch);
}

// Follows each map button through its life: empty, map dropped, map disabled and enabled, undone,
// redone and clicked. The caption is a space without a map, "M" with one in use and "m" with one
// switched off.
TEST_F(ShaderRollouts, MapButtonsTakeDroppedMapsAndAskTheEditor)
{
    struct Button {
        Class_ID shader;
        int id;
        int channel;
    };
    // Ids overlap between pages here too. Button 1812 serves channel 5 on both the cheap and the
    // translucent page, while 1128 is a map button on the translucent page and a colour swatch on
    // the expensive one.
    const Button buttons[] = {
        {KavrCheapClassId, 1814, 0},       {KavrCheapClassId, 1815, 1},       {KavrCheapClassId, 1816, 2},
        {KavrCheapClassId, 1809, 3},       {KavrCheapClassId, 1038, 4},       {KavrCheapClassId, 1812, 5},
        {KavrTranslucentClassId, 1116, 0}, {KavrTranslucentClassId, 1117, 1}, {KavrTranslucentClassId, 1118, 2},
        {KavrTranslucentClassId, 1122, 3}, {KavrTranslucentClassId, 1125, 4}, {KavrTranslucentClassId, 1812, 5},
        {KavrTranslucentClassId, 1039, 6}, {KavrTranslucentClassId, 1128, 7}, {KavrExpensiveClassId, 1129, 0},
        {KavrExpensiveClassId, 1127, 1},
    };
    for (const Button& b : buttons) {
        StdMat2* material = ShadedNode(session, b.shader);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr);
        HWND page = rollout->GetHWnd();
        EXPECT_EQ(rollout->FindSubTexFromHWND(GetDlgItem(page, b.id)), b.channel) << b.id;
        EXPECT_EQ(ButtonText(page, b.id), " ") << b.id;
        EXPECT_EQ(ButtonTooltip(page, b.id), "None") << b.id;

        auto* map = new CheckerTexmap();
        map->SetName(MSTR("Streaks"));
        ASSERT_TRUE(MaxSDK::Testing::DropOnCustButton(page, b.id, map, TEXMAP_CLASS_ID)) << b.id;
        EXPECT_EQ(material->GetChannelMap(b.channel), map) << b.id;
        EXPECT_EQ(ButtonText(page, b.id), "M") << b.id;
        EXPECT_EQ(ButtonTooltip(page, b.id), "Streaks") << b.id;
        EXPECT_EQ(theHold.NumUndoSteps(), 1);
        // Switching the map off and on records no step: the single Undo below has to remove the
        // dropped map itself.
        material->EnableMap(b.channel, FALSE);
        EXPECT_EQ(ButtonText(page, b.id), "m") << b.id;
        material->EnableMap(b.channel, TRUE);
        theHold.Undo();
        EXPECT_EQ(material->GetChannelMap(b.channel), nullptr) << b.id;
        EXPECT_EQ(ButtonText(page, b.id), " ") << b.id;
        // The redo also sets up the clicks that follow, which expect the channel to hold a map
        // again.
        theHold.Redo();
        EXPECT_EQ(ButtonText(page, b.id), "M") << b.id;

        // A click or a right click asks the editor for the channel's map.
        const size_t asked = editor.MapRequests().size();
        MaxSDK::Testing::ClickCustButton(page, b.id);
        MaxSDK::Testing::RightClickCustButton(page, b.id);
        // The buttons post their requests instead of handling them on the spot, so the queue must
        // be dispatched before the requests are counted.
        editor.DispatchPosted();
        ASSERT_EQ(editor.MapRequests().size(), asked + 2) << b.id;
        EXPECT_EQ(editor.MapRequests().back().channel, b.channel) << b.id;
        EXPECT_TRUE(editor.MapRequests().back().hadMap);
        editor.Close();
        theHold.ClearStack();
    }

    // The browser's map on an empty channel; a swatch is no map button.
    StdMat2* material = ShadedNode(session, KavrTranslucentClassId);
    ShaderParamDlg* rollout = editor.Open(material);
    HWND page = rollout->GetHWnd();
    auto* chosen = new GradientTexmap();
    // The browser offers a map for channel 6 alone. Button 1039 on the translucent page stands for
    // that channel, so a request with another channel would leave it empty and fail the check
    // below.
    editor.SetMapBrowser([chosen](int channel) -> Texmap* { return channel == 6 ? chosen : nullptr; });
    MaxSDK::Testing::ClickCustButton(page, 1039);
    editor.DispatchPosted();
    EXPECT_EQ(material->GetChannelMap(6), chosen);
    EXPECT_EQ(ButtonText(page, 1039), "M");
    EXPECT_EQ(rollout->FindSubTexFromHWND(GetDlgItem(page, 1113)), -1);
    EXPECT_EQ(rollout->FindSubTexFromHWND(nullptr), -1);
}

namespace shaderrollouts_testing {

// The curve's top row per column offset i from the centre, by the graph's rule: computed here
// from the shader's curve alone.
std::vector<int> ExpectedTops(Shader* shader, const RECT& rect)
{
    // A client area 101 wide and 62 high gives w = 50, h = 60, y0 = 60 and y1 = 2. A curve value
    // of 0.5 puts the top at 60 - 29 = 31 and a value of 1 at 60 - 58 = 2. Larger values are held
    // at row 2 by the max, and the cap at 2.0 keeps the conversion to int in range. Column i
    // samples the curve at i / (2w), so the positions run from 0 to just under 0.5.
    const int w = (rect.right - rect.left - 1) / 2, h = rect.bottom - rect.top - 2;
    const int y0 = rect.top + h, y1 = rect.top + 2;
    std::vector<int> tops;
    for (int i = 0; i < w; ++i) {
        const double u = shader->EvalHiliteCurve(static_cast<float>(i) / static_cast<float>(2 * w));
        tops.push_back(std::max(y1, y0 - static_cast<int>(std::min(2.0, u) * (h - 2))));
    }
    return tops;
}

// The top rows the curve pen drew, per column right of the centre, from the recording.
std::vector<int> RecordedTops(HWND graph, int centre, int bottom)
{
    // Picks out the curve by its pen colour and by lines that start on the bottom row at or right
    // of the centre. Lines of the left half are ignored, and the symmetry check on the rendered
    // picture covers that side. If a column was drawn more than once, the last line counts.
    const COLORREF curve = GetColorManager()->GetColor(6);
    std::vector<int> tops;
    for (const Win32::DrawCall& call : Win32::GetDrawing(graph)) {
        if (call.kind != Win32::DrawCall::Line || call.pen.color != curve || call.points[0].x < centre ||
            call.points[0].y != bottom)
            continue;
        const size_t i = static_cast<size_t>(call.points[0].x - centre);
        // Columns without a line stay at -1. Expected tops are never above row 2, so a gap in the
        // curve shows up as a mismatch. For a line from row 60 up to 30, the last row drawn is 31,
        // and that is the top stored below.
        if (tops.size() <= i)
            tops.resize(i + 1, -1);
        // The line runs one row past its end; a line of one pixel runs down.
        tops[i] = call.points[1].y < call.points[0].y ? call.points[1].y + 1 : call.points[0].y;
    }
    return tops;
}

}  // namespace shaderrollouts_testing

// Compares the graph in two ways, the recorded line calls with tops computed from the shader's
// curve, and the rendered pixels with the expected colours. A second part checks which parameters
// change the picture.
TEST_F(ShaderRollouts, TheHighlightGraphDrawsTheShadersCurve)
{
    // The process id in the folder name keeps test runs that overlap in time from sharing files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kv-hilite-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Shaders& s : kShaders) {
        StdMat2* material = ShadedNode(session, s.id);
        KavrHairShader* shader = ShaderOf(material);
        ShaderParamDlg* rollout = editor.Open(material);
        ASSERT_NE(rollout, nullptr);
        HWND graph = GetDlgItem(rollout->GetHWnd(), s.graph);
        // Sending WM_PAINT directly makes the graph draw now, so the recording is complete before
        // it is read.
        SendMessageW(graph, WM_PAINT, 0, 0);
        RECT rect;
        GetClientRect(graph, &rect);
        // A client rectangle starts at 0, so w is also the centre column and h the bottom row of
        // the curve, matching y0 in ExpectedTops.
        const int w = (rect.right - 1) / 2, h = rect.bottom - 2;
        const std::vector<int> expected = ExpectedTops(shader, rect);
        EXPECT_EQ(RecordedTops(graph, w, h), expected) << s.name;
        // The default curves rise to the ceiling at the centre and fall off towards the sides.
        EXPECT_EQ(expected.front(), 2) << s.name;
        EXPECT_GT(expected.back(), expected.front()) << s.name;

        const Win32::Image picture = Win32::RasterizeWindow(graph);
        ASSERT_TRUE(Win32::WritePng(picture, (folder / (std::string(s.name) + ".png")).string()));
        const COLORREF curve = GetColorManager()->GetColor(6), above = GetColorManager()->GetColor(7);
        // Columns w + i and w - i cover the inside of the graph without column 0, which belongs to
        // the frame. Likewise the rows compared start at 1, because row 0 is frame, and stop
        // before the bottom row h, which is checked separately.
        for (int i = 0; i < w; ++i) {
            // Symmetric about the centre; under the curve its colour, over it the other one.
            for (int y = 1; y < h; ++y)
                ASSERT_EQ(picture.At(w + i, y), picture.At(w - i, y)) << s.name << " " << i << "," << y;
            // The outline covers the bottom row where the curve (or its next column) reaches it.
            const bool clear = expected[static_cast<size_t>(i)] < h - 1 &&
                               (i + 1 == w || expected[static_cast<size_t>(i) + 1] < h - 1);
            // With h = 60, a column is checked on the bottom row only if its top and that of the
            // next column lie above row 59. The test for the last column comes first in the
            // condition, so the lookup never runs past the end.
            if (clear) {
                EXPECT_EQ(picture.At(w + i, h), curve) << s.name << " " << i;
            }
            // Row 2 is compared only where the curve's top is at row 4 or lower, leaving at least
            // one row between it and the curve.
            if (expected[static_cast<size_t>(i)] > 3) {
                EXPECT_EQ(picture.At(w + i, 2), above) << s.name << " " << i;
            }
        }
        // The sunken frame: dark top and left, white bottom and right.
        EXPECT_EQ(picture.At(w, 0), RGB(64, 64, 64));
        EXPECT_EQ(picture.At(0, h / 2), RGB(64, 64, 64));
        EXPECT_EQ(picture.At(w, rect.bottom - 1), RGB(255, 255, 255));
        EXPECT_EQ(picture.At(rect.right - 1, h / 2), RGB(255, 255, 255));
        editor.Close();
    }
    // A failed ASSERT returns before this point, so the pictures then stay in the folder.
    std::filesystem::remove_all(folder);

    // What each curve depends on: the expensive one on roughness alone, the others on power and level.
    struct Dependence {
        Class_ID shader;
        int edit;
        const char* value;
        bool changes;
    };
    // Each typed value differs from the default, so an unchanged picture means that the curve
    // ignores the parameter. Edit 1810 appears with both outcomes: it is SpecLevel on the cheap
    // page, which shapes the curve, and Reflection on the translucent page, which does not.
    const Dependence rows[] = {
        {KavrExpensiveClassId, 1813, "0.5", false}, {KavrExpensiveClassId, 1817, "2.0", false},
        {KavrExpensiveClassId, 1815, "0.3", true},  {KavrCheapClassId, 1807, "0.3", true},
        {KavrCheapClassId, 1810, "2.0", true},      {KavrTranslucentClassId, 1810, "0.2", false},
        {KavrTranslucentClassId, 1126, "2.0", true},
    };
    for (const Dependence& d : rows) {
        StdMat2* material = ShadedNode(session, d.shader);
        ShaderParamDlg* rollout = editor.Open(material);
        HWND page = rollout->GetHWnd();
        const int graphId = d.shader == KavrCheapClassId ? 1062 : d.shader == KavrTranslucentClassId ? 1119 : 1134;
        HWND graph = GetDlgItem(page, graphId);
        SendMessageW(graph, WM_PAINT, 0, 0);
        const Win32::Image before = Win32::RasterizeWindow(graph);
        MaxSDK::Testing::EnterText(page, d.edit, d.value);
        // Both pictures are taken right after an explicit paint, so they differ only if the curve
        // does.
        SendMessageW(graph, WM_PAINT, 0, 0);
        const Win32::Image after = Win32::RasterizeWindow(graph);
        EXPECT_EQ(before.pixels != after.pixels, d.changes) << d.edit;
        editor.Close();
    }
}

// Keys are set at times 0 and 4800, then the page is checked at both keys and halfway between
// them.
TEST_F(ShaderRollouts, TheEditorsTimeShowsKeysAndValuesAtThatTime)
{
    StdMat2* material = ShadedNode(session, KavrTranslucentClassId);
    auto* shader = static_cast<KavrTranslucent*>(ShaderOf(material));
    // Animate mode has to be on while the values are set, so that they become keys at their times
    // and do not replace one constant value.
    AnimateOn();
    material->SetOpacity(1.0f, 0);
    shader->SetReflection(0.3f, 0);
    shader->SetReflection(0.7f, 4800);
    material->SetOpacity(0.5f, 4800);
    shader->SetDiffuseClr(Color(0.2f, 0.2f, 0.2f), 4800);
    AnimateOff();
    ShaderParamDlg* rollout = editor.Open(material);
    HWND page = rollout->GetHWnd();
    EXPECT_FLOAT_EQ(SpinnerValue(page, 1811), 0.3f);
    EXPECT_TRUE(SpinnerKeyed(page, 1811));
    EXPECT_FALSE(SpinnerKeyed(page, 1121));
    struct At {
        TimeValue t;
        float reflection;
        bool keyed;
        float opacity;
    };
    // Time 2400 lies halfway, so reflection is (0.3 + 0.7) / 2 = 0.5 and opacity (100 + 50) / 2 =
    // 75 percent, both without brackets. Ending with 0 also makes the open page follow a step back
    // in time.
    for (const At& at : {At{2400, 0.5f, false, 75.0f}, At{4800, 0.7f, true, 50.0f}, At{0, 0.3f, true, 100.0f}}) {
        editor.SetTime(at.t);
        EXPECT_NEAR(SpinnerValue(page, 1811), at.reflection, 1e-5f) << at.t;
        EXPECT_EQ(SpinnerKeyed(page, 1811), at.keyed) << at.t;
        EXPECT_FLOAT_EQ(SpinnerValue(page, 1124), at.opacity) << at.t;
        EXPECT_EQ(SpinnerKeyed(page, 1124), at.t != 2400) << at.t;
        IColorSwatch* diffuse = GetIColorSwatch(GetDlgItem(page, 1113));
        // Diffuse was set at 4800 alone, so its brackets are expected there and not at 0, unlike
        // those of the two spinners.
        EXPECT_EQ(diffuse->GetKeyBrackets() != FALSE, at.t == 4800) << at.t;
        ReleaseIColorSwatch(diffuse);
    }
    // Opened while the editor stands at a time, the rollout reads the block there.
    editor.Close();
    editor.SetTime(4800);
    // Closing destroyed the earlier window, so the handle must be fetched again.
    page = editor.Open(material)->GetHWnd();
    EXPECT_NEAR(SpinnerValue(page, 1811), 0.7f, 1e-5f);
    EXPECT_TRUE(SpinnerKeyed(page, 1811));
    // A drag at a time edits the value there.
    AnimateOn();
    MaxSDK::Testing::EnterText(page, 1810, "0.9");
    AnimateOff();
    // The typed 0.9 must replace the key at 4800 and leave the one at 0 at 0.3.
    EXPECT_FLOAT_EQ(shader->GetReflection(4800), 0.9f);
    EXPECT_FLOAT_EQ(shader->GetReflection(0), 0.3f);
}

// Edits made through the page must survive a save, a scene reset and a load, and then a clone of
// the loaded material.
TEST_F(ShaderRollouts, SavedLoadedAndClonedMaterialsShowTheirValues)
{
    StdMat2* material = ShadedNode(session, KavrExpensiveClassId, "Groom");
    ShaderParamDlg* rollout = editor.Open(material);
    HWND page = rollout->GetHWnd();
    MaxSDK::Testing::EnterText(page, 1815, "0.33");
    MaxSDK::Testing::PickSwatchColor(page, 1128, RGB(20, 40, 80));
    auto* map = new CheckerTexmap();
    ASSERT_TRUE(MaxSDK::Testing::DropOnCustButton(page, 1127, map, TEXMAP_CLASS_ID));
    // The page is closed before the scene is reset, so it does not outlive the material it shows.
    // From here on the test works with the loaded material, found through the node name "Groom".
    editor.Close();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Groom");
    ASSERT_NE(node, nullptr);
    auto* loaded = dynamic_cast<StdMat2*>(node->GetMtlRef());
    ASSERT_NE(loaded, nullptr);
    RemapDir remap;
    auto* clone = static_cast<StdMat2*>(loaded->Clone(remap));
    // Edit 1815 and spinner 1816 belong to the same parameter. Button 1127 received the map, while
    // 1129 was left alone and must still be blank, so a map restored to the wrong channel is
    // noticed.
    for (StdMat2* shown : {loaded, clone}) {
        ShaderParamDlg* back = editor.Open(shown);
        ASSERT_NE(back, nullptr);
        HWND backPage = back->GetHWnd();
        EXPECT_FLOAT_EQ(SpinnerValue(backPage, 1816), 0.33f);
        EXPECT_EQ(SwatchColour(backPage, 1128), RGB(20, 40, 80));
        EXPECT_EQ(ButtonText(backPage, 1127), "M");
        EXPECT_EQ(ButtonText(backPage, 1129), " ");
        editor.Close();
    }
    // The clone was never assigned to a node, so the test has to delete it itself, after its page
    // is closed.
    clone->DeleteThis();
}

// Counts windows, drawing objects, device contexts and plugged palettes before the first page
// opens, and expects the same numbers once the last one has closed.
TEST_F(ShaderRollouts, SwitchingAndEndingLeaveNothingBehind)
{
    const int windows = Win32::GetWindowCount();
    const int drawingObjects = Win32::GetDrawingObjectCount();
    const int contexts = Win32::GetDeviceContextCount();
    const int palettes = GetGPort()->PluggedCount();
    StdMat2* material = ShadedNode(session, KavrCheapClassId);
    ShaderParamDlg* rollout = editor.Open(material);
    HWND first = rollout->GetHWnd();
    // An open rollout plugs in one palette. The count must stay at one above the start through the
    // switches below, which shows that the old page unplugs its palette when the new one arrives.
    EXPECT_EQ(GetGPort()->PluggedCount(), palettes + 1);
    // The shader list: each new shader's rollout takes the old page's place.
    for (const Shaders& s : {kShaders[2], kShaders[1], kShaders[0]}) {
        ASSERT_TRUE(editor.SwitchShader(s.id));
        ASSERT_EQ(editor.Pages().size(), 1u);
        ASSERT_NE(editor.GetShaderDlg(), nullptr);
        EXPECT_EQ(Win32::GetDialogTemplateId(editor.GetShaderDlg()->GetHWnd()), s.templateId);
        EXPECT_EQ(material->GetShader()->GetParamDlg(0), editor.GetShaderDlg());
        EXPECT_EQ(GetGPort()->PluggedCount(), palettes + 1);
    }
    // The very first page must be destroyed, not merely hidden, when another takes its place.
    EXPECT_FALSE(IsWindow(first));
    // An unknown shader keeps the old one and its rollout.
    EXPECT_FALSE(editor.SwitchShader(Class_ID(0x1234, 0x5678)));
    ASSERT_NE(editor.GetShaderDlg(), nullptr);
    EXPECT_EQ(editor.GetShaderDlg()->ClassID(), KavrCheapClassId);
    editor.Close();
    EXPECT_EQ(material->GetShader()->GetParamDlg(0), nullptr);
    EXPECT_EQ(GetGPort()->PluggedCount(), palettes);
    EXPECT_EQ(Win32::GetWindowCount(), windows);
    EXPECT_EQ(Win32::GetDrawingObjectCount(), drawingObjects);
    EXPECT_EQ(Win32::GetDeviceContextCount(), contexts);

    // A material deleted while it is shown takes its rollout with it.
    StdMat2* doomed = NewStandardMaterial();
    doomed->SwitchShader(KavrTranslucentClassId);
    ASSERT_NE(editor.Open(doomed), nullptr);
    doomed->DeleteThis();
    EXPECT_EQ(editor.GetShaderDlg(), nullptr);
    EXPECT_TRUE(editor.Pages().empty());
    EXPECT_EQ(editor.GetMaterial(), nullptr);
    EXPECT_EQ(GetGPort()->PluggedCount(), palettes);
}

// Works without the editor: it shades one sample through the material and looks at what the shader
// is handed.
TEST_F(ShaderRollouts, StandardMaterialShadesWithItsOpacityAndOnlyMapsInUse)
{
    StdMat2* material = ShadedNode(session, KavrCheapClassId);
    auto* map = new CheckerTexmap();
    // With both checker colours green, the result does not depend on which square the sample falls
    // in.
    map->color1 = map->color2 = AColor(0.0f, 1.0f, 0.0f, 1.0f);
    material->SetChannelMap(0, map);
    struct Case {
        BOOL mapOn;
        float opacity;
    };
    for (const Case& c : {Case{TRUE, 1.0f}, Case{FALSE, 1.0f}, Case{TRUE, 0.25f}}) {
        material->EnableMap(0, c.mapOn);
        material->SetOpacity(c.opacity, 0);
        Interval valid = FOREVER;
        // Update must come after the map switch and the opacity change and before ShadeSample, so
        // that the sample is shaded with this row's settings.
        material->Update(0, valid);
        ShadeContext sc;
        IllumParams ip;
        material->ShadeSample(sc, ip);
        // With the map on, channel 0 carries its green. With the map off, the channel falls back
        // to the shader's own colour, although the map is still assigned.
        EXPECT_EQ(ip.channels[0], c.mapOn ? Color(0, 1, 0) : Color(0.55f, 0.36f, 0.13f)) << c.mapOn;
        EXPECT_FLOAT_EQ(ip.finalOpac, c.opacity);
        // The opacity flag is expected only below full opacity: the row with 0.25 sets it, the two
        // with 1.0 do not.
        EXPECT_EQ((ip.hasComponents & HAS_OPACITY) != 0, c.opacity < 1.0f);
    }
}
