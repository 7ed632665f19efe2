/*
 * Checks the controls a material editor is built from, then the standard material, dropping maps
 * on its slots, and the editor's pages. Testing drivers and posted messages act on small windows
 * whose parent procedure logs the notices that the tests compare with expected lists. Map changes
 * go through the global undo hold, so the tests that use it run in a fixture that empties the
 * stack before and after. The notice list and the list of initialised pages are shared as well,
 * and are cleared before use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/hostgdi.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/mtledit/mtleditor.h"
#include "platform/max/mtledit/paramdlg.h"
#include "platform/max/mtledit/texdadmgr.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "platform/win32/messagequeue.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace mtleditor_detail {

// What is kept of a message: its number and the two halves of wParam, the low one being the
// control's id. The high half carries the code or flag that tells notices of one kind apart.
struct Notice {
    UINT message;
    WORD id;
    WORD high;
};
// Shared by all windows of the test class, so notices from two parents end up in one list in order
// of arrival.
std::vector<Notice> notices;

LRESULT NoticeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Logs commands and the custom controls' messages. The range test relies on those messages
    // being numbered between the two limits. The message still goes on to the default procedure
    // afterwards.
    if (message == WM_COMMAND || (message >= CC_SPINNER_CHANGE && message <= WM_CUSTEDIT_ENTER))
        notices.push_back(Notice{message, LOWORD(wParam), HIWORD(wParam)});
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeParent()
{
    RegisterCustomControlClasses();
    // A function-local static runs the lambda once per process, so later calls do not register the
    // class again.
    static const bool registered = [] {
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = NoticeProcedure;
        windowClass.lpszClassName = L"KvMtlEditTestParent";
        RegisterClassW(&windowClass);
        return true;
    }();
    (void)registered;
    // Each new parent starts with an empty log. A test that needs a second window without losing
    // notices has to create it directly.
    notices.clear();
    return CreateWindowExW(0, L"KvMtlEditTestParent", L"", 0, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
}

// Each child is 20 by 10 pixels at the same spot, which the pixel checks count on. For a child
// window the menu argument carries the control id, hence the cast.
HWND MakeChild(HWND parent, const wchar_t* className, int id)
{
    return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
}

// A rollout of a material whose buttons 10 and 11 stand for sub-maps 2 and 5.
class SlotDialog : public ParamDlg {
public:
    // Neither the window nor the material is owned; the test frees both.
    SlotDialog(HWND dialog, StdMat2* material) : dialog(dialog), material(material) {}
    ReferenceTarget* GetThing() override { return material; }
    // Counted so that a test can tell that a drop refreshed the dialog exactly once.
    void ReloadDialog() override { ++reloads; }
    int FindSubTexFromHWND(HWND window) override
    {
        // Buttons are looked up by id on each call, so they may be created after the dialog
        // object. A window that is neither button gives -1, which means no slot.
        if (window == GetDlgItem(dialog, 10))
            return 2;
        if (window == GetDlgItem(dialog, 11))
            return 5;
        return -1;
    }
    HWND dialog;
    StdMat2* material;
    int reloads = 0;
};

// A map that refers to the material: dropping it on the material would make a cycle.
class MaterialWatchingMap : public CheckerTexmap {
public:
    // References 0 and 1 go to the checker map as usual, and the extra one at index 2 is the
    // watched target.
    int NumRefs() override { return 3; }
    RefTargetHandle GetReference(int i) override { return i == 2 ? watched : CheckerTexmap::GetReference(i); }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 2)
            watched = target;
        else
            CheckerTexmap::SetReference(i, target);
    }
    RefTargetHandle watched = nullptr;
};

// Steps on the global stack can refer to objects of the test that made them. Clearing it on both
// sides keeps them from reaching the next test and lets step counts start at zero.
class MaterialEditorUndo : public testing::Test {
protected:
    void SetUp() override { theHold.ClearStack(); }
    void TearDown() override { theHold.ClearStack(); }
};

}  // namespace mtleditor_detail

using namespace mtleditor_detail;

TEST(MaterialEditorControls, KeyBracketsShowInRedAtBothEnds)
{
    HWND parent = MakeParent();
    HWND spinnerWindow = MakeChild(parent, SPINNERWINDOWCLASS, 1);
    HWND swatchWindow = MakeChild(parent, COLORSWATCHWINDOWCLASS, 2);
    ISpinnerControl* spinner = GetISpinner(spinnerWindow);
    IColorSwatch* swatch = GetIColorSwatch(swatchWindow, RGB(0, 0, 255), "Blue");
    // Off comes first, so the red pixels seen with brackets on cannot have been there before.
    for (BOOL on : {FALSE, TRUE}) {
        spinner->SetKeyBrackets(on);
        swatch->SetKeyBrackets(on);
        EXPECT_EQ(spinner->GetKeyBrackets(), on);
        EXPECT_EQ(swatch->GetKeyBrackets(), on);
        for (HWND window : {spinnerWindow, swatchWindow}) {
            // Painted again after each change, so that the picture shows the new bracket state.
            SendMessageW(window, WM_PAINT, 0, 0);
            const Win32::Image picture = Win32::RasterizeWindow(window);
            // Pictures are 0x00RRGGBB.
            EXPECT_EQ(picture.At(0, 5) == 0xE61E1Eu, on != FALSE);
            // The child is 20 pixels wide, so 0 and 19 are its first and last columns.
            EXPECT_EQ(picture.At(19, 5) == 0xE61E1Eu, on != FALSE);
        }
    }
    ReleaseISpinner(spinner);
    ReleaseIColorSwatch(swatch);
    DestroyWindow(parent);
}

TEST(MaterialEditorControls, DriversSendWhatTheUserDoes)
{
    HWND parent = MakeParent();
    HWND swatchWindow = MakeChild(parent, COLORSWATCHWINDOWCLASS, 2);
    HWND spinnerWindow = MakeChild(parent, SPINNERWINDOWCLASS, 3);
    HWND button = MakeChild(parent, CUSTBUTTONWINDOWCLASS, 4);
    IColorSwatch* swatch = GetIColorSwatch(swatchWindow, RGB(1, 2, 3), "Swatch");
    ISpinnerControl* spinner = GetISpinner(spinnerWindow);
    spinner->SetLimits(0.0f, 10.0f, FALSE);
    spinner->SetScale(0.5f);
    // Set without a notice. This is the value that the cancelled spinner drag has to come back to.
    spinner->SetValue(2.0f, FALSE);
    ICustButton* custom = GetICustButton(button);

    // The action is a std::function because the lambdas capture the test's windows and controls.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<Notice> expected;
    };
    // The cases run in this order and build on each other: the cancelled colour drag starts from
    // the colour accepted before it. In the swatch's changes only the last colour carries 1 in the
    // high word, while both spinner steps do. On button up, 1 means accepted and 0 cancelled.
    const std::vector<Case> cases = {
        {"colour drag accepted",
         [&] { MaxSDK::Testing::DragSwatchColor(parent, 2, {RGB(9, 0, 0), RGB(8, 0, 0), RGB(7, 0, 0)}, true); },
         {{CC_COLOR_BUTTONDOWN, 2, 0}, {CC_COLOR_CHANGE, 2, 0}, {CC_COLOR_CHANGE, 2, 0}, {CC_COLOR_CHANGE, 2, 1}, {CC_COLOR_BUTTONUP, 2, 1}}},
        {"colour drag cancelled",
         [&] { MaxSDK::Testing::DragSwatchColor(parent, 2, {RGB(5, 0, 0)}, false); },
         {{CC_COLOR_BUTTONDOWN, 2, 0}, {CC_COLOR_CHANGE, 2, 1}, {CC_COLOR_BUTTONUP, 2, 0}}},
        {"spinner drag cancelled",
         [&] { MaxSDK::Testing::DragSpinner(parent, 3, 2, false); },
         {{CC_SPINNER_BUTTONDOWN, 3, 0}, {CC_SPINNER_CHANGE, 3, 1}, {CC_SPINNER_CHANGE, 3, 1}, {CC_SPINNER_BUTTONUP, 3, 0}}},
        {"right click without notification", [&] { MaxSDK::Testing::RightClickCustButton(parent, 4); }, {}},
        {"right click with notification",
         [&] {
             // Switched on inside the action, after the case before has shown that a right click
             // sends nothing by default.
             custom->SetRightClickNotify(TRUE);
             MaxSDK::Testing::RightClickCustButton(parent, 4);
         },
         {{WM_COMMAND, 4, BN_RIGHTCLICK}}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the list holds just what this action sent.
        notices.clear();
        c.act();
        // An assertion that stops the test here, because the loop below indexes both lists with
        // one counter.
        ASSERT_EQ(notices.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].message, c.expected[i].message) << c.what << " " << i;
            EXPECT_EQ(notices[i].id, c.expected[i].id) << c.what << " " << i;
            EXPECT_EQ(notices[i].high, c.expected[i].high) << c.what << " " << i;
        }
    }
    // An accepted drag leaves the last colour, a cancelled one the colour before; the same for the spinner.
    EXPECT_EQ(swatch->GetColor(), RGB(7, 0, 0));
    // Both drag steps were taken back, so this is the value set at the start.
    EXPECT_FLOAT_EQ(spinner->GetFVal(), 2.0f);
    EXPECT_EQ(swatch->EditThis(FALSE), 1);
    EXPECT_EQ(swatch->GetEditCount(), 1);
    ReleaseICustButton(custom);
    ReleaseISpinner(spinner);
    ReleaseIColorSwatch(swatch);
    DestroyWindow(parent);
}

TEST(MaterialEditorControls, WhiteFrameAndPaletteBalance)
{
    HWND parent = MakeParent();
    HDC dc = BeginPaint(parent, nullptr);
    // The right and bottom edges of a RECT are exclusive, so this frame covers x 10 to 19 and y 10
    // to 15. The probes below sit on those last pixels.
    WhiteRect3D(dc, RECT{10, 10, 20, 16}, TRUE);
    WhiteRect3D(dc, RECT{30, 10, 40, 16}, FALSE);
    HPALETTE old = GetGPort()->PlugPalette(dc);
    // Read while the palette is plugged in, so that restoring it has to lower the count by exactly
    // one.
    const int plugged = GetGPort()->PluggedCount();
    GetGPort()->RestorePalette(dc, old);
    EXPECT_EQ(GetGPort()->PluggedCount(), plugged - 1);
    EndPaint(parent, nullptr);
    DeleteDC(dc);
    const Win32::Image picture = Win32::RasterizeWindow(parent);
    // COLORREF and the picture store red and blue in opposite order. These greys have equal
    // channels, so they can be compared directly.
    const COLORREF dark = RGB(64, 64, 64), light = RGB(255, 255, 255);
    struct Pixel {
        int x, y;
        COLORREF colour;
    };
    // Sunken: top and left dark, bottom and right white; raised the other way round.
    for (const Pixel& p : {Pixel{10, 10, dark}, Pixel{15, 10, dark}, Pixel{10, 13, dark}, Pixel{19, 13, light},
                           Pixel{15, 15, light}, Pixel{19, 15, light}, Pixel{30, 12, light}, Pixel{35, 10, light},
                           Pixel{39, 12, dark}, Pixel{35, 15, dark}})
        EXPECT_EQ(picture.At(p.x, p.y), p.colour) << p.x << "," << p.y;
    // A point inside the sunken frame: the rectangle is filled with white and not just outlined.
    EXPECT_EQ(picture.At(15, 13), RGB(255, 255, 255));
    DestroyWindow(parent);
}

TEST(MaterialEditorControls, PostedMessagesArriveInOrderAndSkipGoneWindows)
{
    HWND first = MakeParent();
    // Created directly, since it only needs the same window class and not another fresh log.
    HWND second = CreateWindowExW(0, L"KvMtlEditTestParent", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Drains anything already queued, so that the counts below cover just this test's messages.
    Win32::DispatchPostedMessages();
    EXPECT_EQ(PostMessageW(first, WM_COMMAND, 1, 0), TRUE);
    EXPECT_EQ(PostMessageW(second, WM_COMMAND, 2, 0), TRUE);
    EXPECT_EQ(PostMessageW(first, WM_COMMAND, 3, 0), TRUE);
    // Posting only queues: nothing reaches the window procedure until the messages are dispatched.
    EXPECT_TRUE(notices.empty());
    DestroyWindow(second);
    // Destroying the window leaves its message in the queue. It is passed over on dispatch, so
    // three are pending but only two are delivered.
    EXPECT_EQ(Win32::PostedMessageCount(), 3);
    EXPECT_EQ(Win32::DispatchPostedMessages(), 2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].id, 1);
    EXPECT_EQ(notices[1].id, 3);
    // A window that is gone is refused at the time of posting.
    EXPECT_EQ(PostMessageW(second, WM_COMMAND, 4, 0), FALSE);
    DestroyWindow(first);
}

TEST_F(MaterialEditorUndo, StandardMaterialMapsOpacityAndStates)
{
    StdMat2* material = NewStandardMaterial();
    auto* map = new CheckerTexmap();
    auto* named = new GradientTexmap();
    named->SetName(MSTR("Roots"));

    // Only this assignment is made while the hold is open. The one on channel 3 comes after Accept
    // and adds no step, which is why a single step is expected later.
    theHold.Begin();
    material->SetChannelMap(1, map);
    theHold.Accept("Assign");
    material->SetChannelMap(3, named);
    material->EnableMap(3, FALSE);
    struct State {
        int channel;
        int state;
        const char* name;
    };
    // The state is 0 for no map, 1 for a map that is switched off and 2 for one that is on.
    // Channel 3 has a map with its own name that was disabled above, so it gives 1.
    for (const State& s : {State{0, 0, "None"}, State{1, 2, "Checker"}, State{3, 1, "Roots"}, State{24, 0, "None"}}) {
        if (s.channel == 1) {
            MSTR className;
            // This map was given no name, so the slot shows its class name. The expected text is
            // asked from the map itself.
            map->GetClassName(className);
            EXPECT_EQ(material->GetMapName(1), className);
        } else {
            EXPECT_STREQ(material->GetMapName(s.channel).data(), s.name) << s.channel;
        }
        EXPECT_EQ(material->GetMapState(s.channel), s.state) << s.channel;
    }
    EXPECT_EQ(material->SubTexmapOn(3), FALSE);

    // The assignment in the hold is one step; the map lives while the step can bring it back.
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(material->GetChannelMap(1), nullptr);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(material->GetChannelMap(1), map);
    // The assignment is undone before the stack is cleared, so the material no longer refers to
    // the map. The map is not used after this.
    ASSERT_TRUE(theHold.Undo());
    theHold.ClearStack();

    // Opacity is animatable: keys show where they are.
    AnimateOn();
    // Setting a value while animation is on leaves a key at that time, so 160 has one and 0 does
    // not.
    material->SetOpacity(0.25f, 160);
    AnimateOff();
    EXPECT_TRUE(material->KeyAtTimeByID(std2_opacity, 160));
    EXPECT_FALSE(material->KeyAtTimeByID(std2_opacity, 0));
    EXPECT_FLOAT_EQ(material->GetOpacity(160), 0.25f);
    material->DeleteThis();
}

TEST_F(MaterialEditorUndo, TexDropManagerAssignsOneUndoStepAndRefusesWhatItMust)
{
    HWND parent = MakeParent();
    HWND slotA = MakeChild(parent, CUSTBUTTONWINDOWCLASS, 10);
    HWND slotB = MakeChild(parent, CUSTBUTTONWINDOWCLASS, 11);
    HWND other = MakeChild(parent, CUSTBUTTONWINDOWCLASS, 12);
    StdMat2* material = NewStandardMaterial();
    SlotDialog dialog(parent, material);
    // The buttons are given this local object's address, so it has to stay alive while they can
    // still be dropped on.
    TexDADMgr manager(&dialog);
    for (HWND window : {slotA, slotB, other}) {
        ICustButton* button = GetICustButton(window);
        button->SetDADMgr(&manager);
        EXPECT_EQ(button->GetDADMgr(), &manager);
        ReleaseICustButton(button);
    }
    auto* map = new CheckerTexmap();
    auto* watching = new MaterialWatchingMap();
    // This makes the map depend on the material, so putting it in one of the material's slots
    // would close a loop.
    watching->ReplaceReference(2, material);
    StdMat2* notAMap = NewStandardMaterial();
    const POINT p{0, 0};
    struct Refusal {
        const char* what;
        ReferenceTarget* dropped;
        HWND from, to;
        SClass_ID type;
    };
    // Each row asks for a drop that has to be refused for the reason in its text. The plain map is
    // accepted on a slot further down, so these refusals come from the kind, the button or the
    // source.
    for (const Refusal& r : {Refusal{"nothing", nullptr, nullptr, slotA, TEXMAP_CLASS_ID},
                             Refusal{"a material", notAMap, nullptr, slotA, TEXMAP_CLASS_ID},
                             Refusal{"another kind", map, nullptr, slotA, MATERIAL_CLASS_ID},
                             Refusal{"a button of no slot", map, nullptr, other, TEXMAP_CLASS_ID},
                             Refusal{"back on its own button", map, slotA, slotA, TEXMAP_CLASS_ID},
                             Refusal{"a map depending on the material", watching, nullptr, slotA, TEXMAP_CLASS_ID}})
        EXPECT_FALSE(manager.OkToDrop(r.dropped, r.from, r.to, p, r.type)) << r.what;
    // The same refusal through the testing driver, on the button that stands for no slot.
    EXPECT_FALSE(MaxSDK::Testing::DropOnCustButton(parent, 12, map, TEXMAP_CLASS_ID));
    // A slot without a map has nothing to drag, so the type is 0.
    EXPECT_EQ(manager.GetDragType(slotA, p), 0u);

    // Button 11 stands for sub-map 5, so the map has to land in channel 5 and be what that button
    // then offers for dragging.
    ASSERT_TRUE(MaxSDK::Testing::DropOnCustButton(parent, 11, map, TEXMAP_CLASS_ID));
    EXPECT_EQ(material->GetChannelMap(5), map);
    EXPECT_EQ(dialog.reloads, 1);
    EXPECT_EQ(manager.GetDragType(slotB, p), TEXMAP_CLASS_ID);
    EXPECT_EQ(manager.GetInstance(slotB, p, TEXMAP_CLASS_ID), map);
    // From one slot to the other: the same map in both.
    EXPECT_TRUE(manager.OkToDrop(map, slotB, slotA, p, TEXMAP_CLASS_ID));
    // Called on the manager directly, without the driver, and it still records an undo step of its
    // own.
    manager.Drop(map, slotA, p, TEXMAP_CLASS_ID);
    EXPECT_EQ(material->GetChannelMap(2), map);
    ASSERT_EQ(theHold.NumUndoSteps(), 2);
    EXPECT_EQ(theHold.UndoName(), "Drag/Drop");
    theHold.Undo();
    theHold.Undo();
    EXPECT_EQ(material->GetChannelMap(2), nullptr);
    EXPECT_EQ(material->GetChannelMap(5), nullptr);
    // Redo replays the older of the two undone drops first, which is the one on channel 5.
    theHold.Redo();
    EXPECT_EQ(material->GetChannelMap(5), map);
    // The steps go before the materials are deleted below, as they can still refer to them.
    theHold.ClearStack();

    // Let go of the material without freeing it.
    watching->ReplaceReference(2, nullptr, false);
    watching->DeleteThis();
    notAMap->DeleteThis();
    material->DeleteThis();
    DestroyWindow(parent);
}

namespace mtleditor_detail {

// The address of a static serves as a module handle that is not null, is the same on every call
// and is unique to this test.
HINSTANCE EditorTestModule()
{
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

// One entry per initialised page, with the value it was given at creation.
std::vector<std::pair<HWND, LPARAM>> initialised;

INT_PTR PageProcedure(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    // Only the initialisation message is recorded. Its lParam is the last number given when the
    // page is added, so page "Three" reports 9.
    if (message == WM_INITDIALOG)
        initialised.emplace_back(window, lParam);
    return FALSE;
}

}  // namespace mtleditor_detail

// Follows one editor through opening, adding, replacing and deleting pages, requests from map
// buttons, and closing. The order matters, because each count builds on the steps before it.
TEST_F(MaterialEditorUndo, EditorPagesAndMapButtonRequests)
{
    // Static, because the registered table is passed by address and points to the templates in
    // turn.
    static const Win32::DialogTemplate dialogs[] = {{801, L"One", 100, 50, nullptr, 0}, {802, L"Two", 100, 60, nullptr, 0}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 2, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(EditorTestModule(), &table);
    initialised.clear();
    // Taken before the editor exists. The inner block destroys the editor before the count is
    // compared again, so any window it leaves behind would show.
    const int windowsBefore = Win32::GetWindowCount();
    {
        MaterialEditor editor;
        StdMat2* material = NewStandardMaterial();
        // Without a shader there is no rollout, but the editor shows the material.
        EXPECT_EQ(editor.Open(material), nullptr);
        EXPECT_EQ(editor.GetMaterial(), material);

        HWND one = editor.AddRollupPage(EditorTestModule(), MAKEINTRESOURCEW(801), PageProcedure, "One", 7, APPENDROLL_CLOSED);
        HWND two = editor.AddRollupPage(EditorTestModule(), MAKEINTRESOURCEW(802), PageProcedure, "Two", 8);
        // No template has the id 899, so the call gives null and adds no page; the size check
        // below still finds two.
        EXPECT_EQ(editor.AddRollupPage(EditorTestModule(), MAKEINTRESOURCEW(899), PageProcedure, "Missing"), nullptr);
        ASSERT_EQ(editor.Pages().size(), 2u);
        EXPECT_EQ(editor.Pages()[0].flags, APPENDROLL_CLOSED);
        EXPECT_EQ(GetParent(one), editor.GetHWnd());
        // The new page takes the place of the old one at index 0, and the old window is destroyed.
        HWND three = editor.ReplaceRollupPage(one, EditorTestModule(), MAKEINTRESOURCEW(802), PageProcedure, "Three", 9);
        ASSERT_EQ(editor.Pages().size(), 2u);
        EXPECT_EQ(editor.Pages()[0].window, three);
        EXPECT_EQ(editor.Pages()[0].title, "Three");
        EXPECT_FALSE(IsWindow(one));
        // One entry each for the first, second and replacing page; the missing one was never
        // initialised.
        ASSERT_EQ(initialised.size(), 3u);
        EXPECT_EQ(initialised[2].second, 9);
        editor.DeleteRollupPage(two);
        EXPECT_FALSE(IsWindow(two));
        EXPECT_EQ(editor.Pages().size(), 1u);

        // A map button with no map opens the browser; its choice is assigned as one step. One with a
        // map goes to the map; a request about another material is dropped.
        auto* chosen = new CheckerTexmap();
        std::vector<int> browsed;
        // Offers a map for channel 4 only. Null for any other channel stands for closing the
        // browser without a choice.
        editor.SetMapBrowser([&](int channel) -> Texmap* {
            browsed.push_back(channel);
            return channel == 4 ? chosen : nullptr;
        });
        StdMat2* other = NewStandardMaterial();
        // wParam is the channel and lParam the material. The pointer is converted to
        // ReferenceTarget before it becomes an integer, because a base class may sit at another
        // address than the object itself.
        PostMessageW(editor.GetHWnd(), MTLEDIT_MAP_BUTTON, 3, reinterpret_cast<LPARAM>(static_cast<ReferenceTarget*>(material)));
        PostMessageW(editor.GetHWnd(), MTLEDIT_MAP_BUTTON, 4, reinterpret_cast<LPARAM>(static_cast<ReferenceTarget*>(material)));
        PostMessageW(editor.GetHWnd(), MTLEDIT_MAP_BUTTON, 4, reinterpret_cast<LPARAM>(static_cast<ReferenceTarget*>(material)));
        PostMessageW(editor.GetHWnd(), MTLEDIT_MAP_BUTTON, 1, reinterpret_cast<LPARAM>(static_cast<ReferenceTarget*>(other)));
        // All four messages are delivered, but only three are logged as requests, since the last
        // names a material that the editor does not show.
        EXPECT_EQ(editor.DispatchPosted(), 4);
        ASSERT_EQ(editor.MapRequests().size(), 3u);
        EXPECT_FALSE(editor.MapRequests()[1].hadMap);
        // The second and third messages are the same request. The second assigned the chosen map,
        // so the third finds one and does not open the browser.
        EXPECT_TRUE(editor.MapRequests()[2].hadMap);
        EXPECT_EQ(browsed, (std::vector<int>{3, 4}));
        EXPECT_EQ(material->GetChannelMap(4), chosen);
        // Channel 3 got no choice and the last request for channel 4 assigned nothing, so there is
        // a single step.
        EXPECT_EQ(theHold.NumUndoSteps(), 1);
        theHold.Undo();
        EXPECT_EQ(material->GetChannelMap(4), nullptr);
        // Cleared while both materials still exist, since a step can refer to the one it changed.
        theHold.ClearStack();

        editor.MtlChanged();
        EXPECT_EQ(editor.MtlChangeCount(), 1);
        editor.Close();
        EXPECT_TRUE(editor.Pages().empty());
        EXPECT_EQ(editor.GetMaterial(), nullptr);
        // Closing leaves the material to its owner.
        material->DeleteThis();
        other->DeleteThis();
    }
    // With the editor gone, the number of windows has to be back where it began.
    EXPECT_EQ(Win32::GetWindowCount(), windowsBefore);
    // Registering null takes the table away again, so that this module offers no dialogs after the
    // test.
    Win32::RegisterResourceTable(EditorTestModule(), nullptr);
}
