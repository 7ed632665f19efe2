/*
 * Checks buttons, spinners, sliders, swatches and toolbars through their interfaces, the messages
 * they send and the pixels they paint. The fixture creates a parent window whose procedure records
 * notifications in a shared list and answers tooltip requests. A test adds child controls to that
 * parent, obtains the interface for a window, sets state directly or simulates user input, then
 * compares the value, the messages and sometimes the picture. The list is emptied before each
 * test, and again within a test where a new sequence is counted. Interfaces obtained from a window
 * are handed back with the matching release call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace {

// One notification as the parent saw it. The id and high fields are the two halves of wParam: the
// control's id, and a detail that depends on the message, such as BN_CLICKED or whether a drag is
// still going on.
struct Message {
    UINT message;
    WORD id;
    WORD high;
};
// Kept outside the fixture because ParentProcedure is a plain function with no pointer to the
// running test.
std::vector<Message> received;

LRESULT ParentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        // Ids other than 0x8400 get the second text. Both texts are literals, so the pointer is
        // still valid after the procedure returns.
        if (info->hdr.code == TTN_GETDISPINFOW)
            info->lpszText = const_cast<LPWSTR>(info->hdr.idFrom == 0x8400 ? L"Curly (Spiraloid)" : L"Wavy (Sinusoid)");
        return 0;
    }
    // The range must also take in the swatch messages and WM_CUSTEDIT_ENTER, which the tests
    // expect to find in the list.
    if (message == WM_COMMAND || (message >= CC_SPINNER_CHANGE && message <= CC_SLIDER_BUTTONUP))
        received.push_back(Message{message, LOWORD(wParam), HIWORD(wParam)});
    return DefWindowProcW(window, message, wParam, lParam);
}

// Four 4 x 4 images side by side, each of one colour (BGRA rows).
constexpr uint32_t kImageColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
const uint32_t* ImagePixels()
{
    // Built once and kept until the program ends, because the bitmap resource stores a pointer to
    // these pixels.
    static const std::vector<uint32_t> pixels = [] {
        std::vector<uint32_t> p(16 * 4);
        // x / 4 picks the image: column 9 gives 9 / 4 = 2, the 0x0000FF one. The OR makes each
        // pixel opaque.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x)
                p[static_cast<size_t>(y) * 16 + x] = 0xFF000000u | kImageColours[x / 4];
        return p;
    }();
    return pixels.data();
}

class CustomControls : public testing::Test {
protected:
    // The order matters: the parent's class is registered before its window is created, and the
    // resource table before LoadBitmapW looks for bitmap 300 in it.
    void SetUp() override
    {
        received.clear();
        RegisterCustomControlClasses();
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = ParentProcedure;
        windowClass.lpszClassName = L"KvControlParent";
        RegisterClassW(&windowClass);
        dialog = CreateWindowExW(0, L"KvControlParent", L"", 0, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        bitmaps[0] = Win32::BitmapResource{300, 16, 4, ImagePixels(), 0};
        // The table points at the bitmaps member, and its own address is registered next. Both are
        // therefore members, so they last until TearDown removes the registration.
        table = Win32::ResourceTable{nullptr, 0, nullptr, 0, bitmaps, 1, nullptr, 0};
        Win32::RegisterResourceTable(module, &table);
        images = ImageList_Create(4, 4, ILC_COLOR32, 4, 0);
        HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(300));
        // The strip is 16 wide and the list's images are 4 wide, so this one call adds images 0 to
        // 3. The list keeps its own copy, which is why the bitmap can be deleted straight after.
        ImageList_Add(images, bitmap, nullptr);
        DeleteObject(bitmap);
    }
    void TearDown() override
    {
        // Takes the child controls down with it, before the image list they draw from is
        // destroyed.
        DestroyWindow(dialog);
        UnregisterClassW(L"KvControlParent", nullptr);
        ImageList_Destroy(images);
        Win32::RegisterResourceTable(module, nullptr);
    }
    // For a child window the menu parameter carries the control id, which GetDlgItem and the test
    // helpers use to find it.
    HWND Child(const wchar_t* className, int id, int width = 20, int height = 20)
    {
        return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, dialog,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    }
    HWND dialog = nullptr;
    HIMAGELIST images = nullptr;
    // Not a loaded module: the value only has to be the same when the table is registered,
    // searched and removed.
    HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t{0x7710000});
    Win32::BitmapResource bitmaps[1] = {};
    Win32::ResourceTable table = {};
};

TEST_F(CustomControls, CheckButtonsShowTheImageOfTheirStateAndToggleWhenClicked)
{
    HWND window = Child(CUSTBUTTONWINDOWCLASS, 1471, 12, 12);
    ICustButton* button = GetICustButton(window);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(GetICustButton(dialog), nullptr) << "not a custom button";
    EXPECT_EQ(button->GetCurrentImage(), -1);
    button->SetType(CBT_CHECK);
    // The four indices are for released, pressed, disabled released and disabled pressed. An
    // enabled, checked button shows image 1; once disabled it shows image 3.
    button->SetImage(images, 0, 1, 2, 3, 4, 4);
    struct Case {
        BOOL enabled, checked;
        int image;
    };
    for (const Case& c : {Case{TRUE, FALSE, 0}, Case{TRUE, TRUE, 1}, Case{FALSE, FALSE, 2}, Case{FALSE, TRUE, 3}}) {
        button->Enable(c.enabled);
        button->SetCheck(c.checked);
        EXPECT_EQ(button->GetCurrentImage(), c.image) << c.enabled << c.checked;
        // Painted by hand so that the picture read next belongs to this case and not to the one
        // before.
        SendMessageW(window, WM_PAINT, 0, 0);
        const Win32::Image image = Win32::RasterizeWindow(window);
        // A 4 pixel image centred in a 12 pixel button covers 4 to 7, as (12 - 4) / 2 = 4, so (5,
        // 5) lies inside it.
        EXPECT_EQ(image.At(5, 5), kImageColours[c.image]) << "the image is drawn centred";
    }

    button->Enable(TRUE);
    button->SetCheck(FALSE);
    button->SetHighlightColor(RGB(10, 200, 30));
    MaxSDK::Testing::ClickCustButton(dialog, 1471);
    EXPECT_TRUE(button->IsChecked());
    SendMessageW(window, WM_PAINT, 0, 0);
    // (1, 1) is outside the centred image, so the button's face shows there. The picture holds red
    // in the high byte: 10, 200, 30 reads as 0x0AC81E.
    EXPECT_EQ(Win32::RasterizeWindow(window).At(1, 1), 0x0AC81Eu) << "a checked face shows the highlight";
    // Just the click is reported; the SetCheck and Enable calls before it sent nothing.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(received[0].id, 1471);
    EXPECT_EQ(received[0].high, BN_CLICKED);
    button->Enable(FALSE);
    MaxSDK::Testing::ClickCustButton(dialog, 1471);
    EXPECT_TRUE(button->IsChecked()) << "a disabled button ignores clicks";
    EXPECT_EQ(received.size(), 1u);
    ReleaseICustButton(button);
}

TEST_F(CustomControls, SpinnersClampRoundScaleAndReportDrags)
{
    HWND edit = Child(CUSTEDITWINDOWCLASS, 1001);
    Child(SPINNERWINDOWCLASS, 1002);
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, 1002));
    ASSERT_NE(spinner, nullptr);
    spinner->LinkToEdit(edit, EDITTYPE_FLOAT);
    spinner->SetLimits(0.0f, 10.0f);
    // Limits apply to values set from code too, so 12.5 becomes 10. FALSE keeps the change from
    // being reported.
    spinner->SetValue(12.5f, FALSE);
    EXPECT_EQ(spinner->GetFVal(), 10.0f);
    spinner->SetValue(2.5f, FALSE);
    EXPECT_EQ(Win32::GetWindowText(edit), L"2.500000") << "the linked edit shows the value";
    EXPECT_TRUE(received.empty()) << "no notification without notify";

    spinner->SetScale(0.5f);
    // Three steps of 0.5 lead from 2.5 to 4.0, with one change message for each step between the
    // press and the release.
    MaxSDK::Testing::DragSpinner(dialog, 1002, 3);
    EXPECT_EQ(spinner->GetFVal(), 4.0f);
    const std::vector<UINT> expected = {CC_SPINNER_BUTTONDOWN, CC_SPINNER_CHANGE, CC_SPINNER_CHANGE, CC_SPINNER_CHANGE,
                                        CC_SPINNER_BUTTONUP};
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(received[i].message, expected[i]) << i;
    EXPECT_EQ(received[1].high, 1) << "still dragging";
    EXPECT_EQ(received[3].high, 0) << "the last change";
    EXPECT_EQ(received[4].high, 1) << "accepted";
    // A cancelled drag gives the value of the press back and says so at the release.
    received.clear();
    // The final false cancels the drag. Two steps still send two changes, but putting the old
    // value back adds none, so four messages arrive in all.
    MaxSDK::Testing::DragSpinner(dialog, 1002, 2, false);
    EXPECT_EQ(spinner->GetFVal(), 4.0f);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[2].message, CC_SPINNER_CHANGE);
    EXPECT_EQ(received[3].message, CC_SPINNER_BUTTONUP);
    EXPECT_EQ(received[3].high, 0) << "cancelled";

    // Automatic scale follows the value's size; integer spinners step by whole numbers.
    spinner->SetAutoScale(TRUE);
    spinner->SetValue(8.0f, FALSE);
    // The step is a hundredth of the value here, 8 / 100. At zero that would leave no step at all,
    // so 0.001 is used instead.
    EXPECT_FLOAT_EQ(spinner->GetScale(), 0.08f);
    spinner->SetValue(0.0f, FALSE);
    EXPECT_FLOAT_EQ(spinner->GetScale(), 0.001f);
    // Linking again as an integer switches the spinner's type: 3.6 is rounded to 4 rather than cut
    // to 3, and the automatic step becomes 1.
    spinner->LinkToEdit(edit, EDITTYPE_INT);
    spinner->SetLimits(-100, 100);
    spinner->SetValue(3.6f, FALSE);
    EXPECT_EQ(spinner->GetIVal(), 4);
    EXPECT_EQ(Win32::GetWindowText(edit), L"4");
    EXPECT_EQ(spinner->GetScale(), 1.0f);
    // 4 - 200 would be -196, so the drag stops at the lower limit.
    MaxSDK::Testing::DragSpinner(dialog, 1002, -200);
    EXPECT_EQ(spinner->GetIVal(), -100);

    // Typed text: a number goes to the linked spinner, anything else leaves its value.
    received.clear();
    // The typed 250 passes through the linked spinner, which clamps it and writes 100 back into
    // the edit.
    MaxSDK::Testing::EnterText(dialog, 1001, "250");
    EXPECT_EQ(spinner->GetIVal(), 100) << "clamped to the limits";
    EXPECT_EQ(Win32::GetWindowText(edit), L"100");
    MaxSDK::Testing::EnterText(dialog, 1001, "many");
    EXPECT_EQ(spinner->GetIVal(), 100);
    EXPECT_EQ(Win32::GetWindowText(edit), L"100") << "the edit shows the kept value again";
    // The number gives a change followed by an enter message; the word changes no value and gives
    // the enter message alone.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].message, CC_SPINNER_CHANGE);
    EXPECT_EQ(received[1].message, WM_CUSTEDIT_ENTER);
    EXPECT_EQ(received[1].id, 1001);
    EXPECT_EQ(received[2].message, WM_CUSTEDIT_ENTER);
    ReleaseISpinner(spinner);
}

TEST_F(CustomControls, SlidersKeepToTheirLimitsShowTheValueAndReportDrags)
{
    HWND edit = Child(CUSTEDITWINDOWCLASS, 1101);
    Child(SLIDERWINDOWCLASS, 1102);
    EXPECT_EQ(GetISlider(edit), nullptr) << "only a slider window";
    ISliderControl* slider = GetISlider(GetDlgItem(dialog, 1102));
    ASSERT_NE(slider, nullptr);
    slider->SetLimits(0.0f, 1.0f);
    slider->SetNumSegs(100);
    slider->LinkToEdit(edit, EDITTYPE_FLOAT);
    slider->SetValue(1.5f, FALSE);
    EXPECT_EQ(slider->GetFVal(), 1.0f);
    EXPECT_EQ(slider->GetNumSegs(), 100);
    slider->SetValue(0.25f, FALSE);
    EXPECT_EQ(Win32::GetWindowText(edit), L"0.250000");
    EXPECT_TRUE(received.empty());
    // A single move sends two changes, one during the drag and one at its end, whereas a spinner
    // marks its last step as the final one. The target of -3 is clamped to 0.
    MaxSDK::Testing::SlideTo(dialog, 1102, -3.0f);
    EXPECT_EQ(slider->GetFVal(), 0.0f);
    const std::vector<UINT> expected = {CC_SLIDER_BUTTONDOWN, CC_SLIDER_CHANGE, CC_SLIDER_CHANGE, CC_SLIDER_BUTTONUP};
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(received[i].message, expected[i]) << i;
        EXPECT_EQ(received[i].id, 1102) << i;
    }
    EXPECT_EQ(received[1].high, 1) << "still dragging";
    EXPECT_EQ(received[2].high, 0) << "the last change";
    // A disabled slider does not move.
    received.clear();
    slider->Enable(FALSE);
    MaxSDK::Testing::SlideTo(dialog, 1102, 0.75f);
    EXPECT_EQ(slider->GetFVal(), 0.0f);
    EXPECT_TRUE(received.empty());
    slider->SetLimits(0, 10);
    // Disabling blocks the user's drags but not calls from code. The value moves, TRUE reports it,
    // and reading it as an integer rounds 3.6 to 4.
    slider->SetValue(3.6f, TRUE);
    EXPECT_EQ(slider->GetIVal(), 4);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, CC_SLIDER_CHANGE);
    ReleaseISlider(slider);
}

TEST_F(CustomControls, SwatchesKeepTheirColourAndReportPicks)
{
    HWND window = Child(COLORSWATCHWINDOWCLASS, 1456, 10, 8);
    IColorSwatch* swatch = GetIColorSwatch(window, RGB(255, 128, 0), "Diffuse");
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->GetColor(), RGB(255, 128, 0));
    EXPECT_EQ(swatch->GetName(), "Diffuse");
    const Color c = swatch->GetAColor();
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 128.0f / 255.0f);
    EXPECT_EQ(ToColorRef(c), RGB(255, 128, 0)) << "the colour survives the round trip";
    // 2.0 is cut to 1 and -1.0 raised to 0 before scaling; 0.5 * 255 = 127.5 is rounded up to 128.
    EXPECT_EQ(ToColorRef(Color(2.0f, -1.0f, 0.5f)), RGB(255, 0, 128)) << "channels are clamped";

    MaxSDK::Testing::PickSwatchColor(dialog, 1456, RGB(0, 0, 255));
    EXPECT_EQ(swatch->GetColor(), RGB(0, 0, 255));
    // A pick is reported as press, change and release. Unlike a drag, its one change already
    // carries the released flag.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].message, CC_COLOR_BUTTONDOWN);
    EXPECT_EQ(received[1].message, CC_COLOR_CHANGE);
    EXPECT_EQ(received[1].high, 1) << "released";
    EXPECT_EQ(received[2].message, CC_COLOR_BUTTONUP);
    EXPECT_EQ(received[2].high, 1) << "accepted";
    SendMessageW(window, WM_PAINT, 0, 0);
    // The picture has blue in the low byte, while a COLORREF has red there, so the expected value
    // is not RGB(0, 0, 255) itself.
    EXPECT_EQ(Win32::RasterizeWindow(window).At(4, 4), 0x0000FFu);
    swatch->SetColor(Color(0, 1, 0), TRUE);
    EXPECT_EQ(received.back().message, CC_COLOR_CHANGE);
    ReleaseIColorSwatch(swatch);
}

TEST_F(CustomControls, ToolbarsLayOutCheckToolsWithImagesAndAskForTooltips)
{
    HWND toolbarWindow = Child(CUSTTOOLBARWINDOWCLASS, 1143, 120, 52);
    ICustToolbar* toolbar = GetICustToolbar(toolbarWindow);
    ASSERT_NE(toolbar, nullptr);
    toolbar->SetImage(images);
    // The first tool uses image 0 released and 2 pressed, the second 1 and 3, with the same pair
    // when disabled. Images are 4 by 4, tools 52 by 52, and the last argument is the id.
    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, 0, 2, 0, 2, 4, 4, 52, 52, 0x8400));
    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, 1, 3, 1, 3, 4, 4, 52, 52, 0x8401));
    EXPECT_EQ(toolbar->GetNumItems(), 2);
    RECT second;
    // The parent window and the toolbar both sit at 0, 0, so the rectangle's left edge is also the
    // tool's offset within the toolbar: one tool width, 52.
    GetWindowRect(GetDlgItem(toolbarWindow, 0x8401), &second);
    EXPECT_EQ(second.left, 52) << "tools sit side by side";
    EXPECT_EQ(second.right - second.left, 52);

    ICustButton* wavy = toolbar->GetICustButton(0x8401);
    ASSERT_NE(wavy, nullptr);
    EXPECT_EQ(toolbar->GetICustButton(0x8402), nullptr);
    EXPECT_EQ(wavy->GetCurrentImage(), 1);
    // The tool is a child of the toolbar window, so the click is made there, yet the command has
    // to arrive at the dialog that records it.
    MaxSDK::Testing::ClickCustButton(toolbarWindow, 0x8401);
    EXPECT_EQ(wavy->GetCurrentImage(), 3) << "a check tool shows its pressed image";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, 0x8401) << "the click reaches the toolbar's owner";
    ReleaseICustButton(wavy);

    // The texts come from ParentProcedure, so these checks show that the toolbar passes its
    // tooltip request on to its owner with the tool's id.
    EXPECT_EQ(MaxSDK::Testing::HoverTool(toolbarWindow, 0x8400), L"Curly (Spiraloid)");
    EXPECT_EQ(MaxSDK::Testing::HoverTool(toolbarWindow, 0x8401), L"Wavy (Sinusoid)");
    // No tool has this id, so the owner is not asked; ParentProcedure would have answered with the
    // Wavy text.
    EXPECT_EQ(MaxSDK::Testing::HoverTool(toolbarWindow, 0x9999), L"");
    ReleaseICustToolbar(toolbar);
}

}  // namespace
