#pragma once
// The host's custom controls, as windows of their own classes with state behind the interfaces the
// Get/Release calls hand out: edit boxes, spinners linked to them, buttons (push or check, with
// tooltip, highlight colour and images from an image list) and colour swatches. Each paints itself
// through GDI on WM_PAINT, so a dialog's controls show in its recording.

#include <string>
#include <vector>

#include "platform/max/customui/dadmgr.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/color.h"
#include "platform/max/values/strings.h"
#include "platform/win32/windef.h"

#define CUSTEDITWINDOWCLASS L"CustEdit"
#define SPINNERWINDOWCLASS L"SpinnerControl"
#define CUSTBUTTONWINDOWCLASS L"CustButton"
#define COLORSWATCHWINDOWCLASS L"ColorSwatch"
#define CUSTTOOLBARWINDOWCLASS L"CustToolbar"
// A slider: the window only (its value interface is not offered here).
#define SLIDERWINDOWCLASS L"SliderControl"

// Sent to the parent when the user changes a spinner: LOWORD(wParam) the id, HIWORD whether the
// user still drags, lParam the spinner's window. The numbers after it are this host's own.
constexpr UINT CC_SPINNER_CHANGE = 0x658;
constexpr UINT CC_SPINNER_BUTTONDOWN = 0x659;
// HIWORD(wParam): 1 when the drag is accepted, 0 when it is cancelled.
constexpr UINT CC_SPINNER_BUTTONUP = 0x65A;
// The swatch's colour changed: LOWORD(wParam) the id, HIWORD 1 once the button is released.
constexpr UINT CC_COLOR_CHANGE = 0x65B;
constexpr UINT CC_COLOR_BUTTONDOWN = 0x65C;
// HIWORD(wParam): 1 when the picked colour is accepted, 0 when it is cancelled.
constexpr UINT CC_COLOR_BUTTONUP = 0x65D;
constexpr UINT CC_COLOR_SEL = 0x65E;
constexpr UINT CC_COLOR_DROP = 0x65F;
constexpr UINT WM_CUSTEDIT_ENTER = 0x660;
// The user moved a slider: LOWORD(wParam) the id, HIWORD whether the user still drags, lParam the
// slider's window. This host's own numbers.
constexpr UINT CC_SLIDER_CHANGE = 0x661;
constexpr UINT CC_SLIDER_BUTTONDOWN = 0x662;
constexpr UINT CC_SLIDER_BUTTONUP = 0x663;

enum CustButType { CBT_PUSH = 0, CBT_CHECK = 1 };

// WM_COMMAND's notification of a right click on a button that asked for it (this host's number).
constexpr WORD BN_RIGHTCLICK = 0x0800;


class ICustEdit {
public:
    virtual ~ICustEdit() = default;
    virtual void GetText(MCHAR* buffer, int capacity) = 0;
    virtual std::string GetText() = 0;
    virtual void SetText(const MCHAR* text) = 0;
    virtual void SetText(int value) = 0;
    virtual int GetInt(BOOL* valid = nullptr) = 0;
    virtual float GetFloat(BOOL* valid = nullptr) = 0;
    virtual void Enable(BOOL enable = TRUE) = 0;
};

class ISpinnerControl {
public:
    virtual ~ISpinnerControl() = default;
    virtual void SetLimits(int minimum, int maximum, BOOL limitCurrent = TRUE) = 0;
    virtual void SetLimits(float minimum, float maximum, BOOL limitCurrent = TRUE) = 0;
    // How far one pixel of dragging moves the value; with automatic scale, 1% of the value's
    // size (never under 0.001, or 1 for integer spinners).
    virtual void SetScale(float scale) = 0;
    virtual float GetScale() = 0;
    virtual void SetAutoScale(BOOL on = TRUE) = 0;
    virtual void LinkToEdit(HWND edit, EditSpinnerType type) = 0;
    virtual void SetValue(int value, int notify) = 0;
    virtual void SetValue(float value, int notify) = 0;
    virtual int GetIVal() = 0;
    virtual float GetFVal() = 0;
    virtual void Enable(BOOL enable = TRUE) = 0;
    virtual void SetTooltip(BOOL on, const MCHAR* text) = 0;
    virtual std::string GetTooltip() = 0;
    // The brackets that show the value is keyed at the current time.
    virtual void SetKeyBrackets(BOOL on) = 0;
    virtual BOOL GetKeyBrackets() = 0;
};

class ICustButton {
public:
    virtual ~ICustButton() = default;
    virtual void SetType(CustButType type) = 0;
    virtual void SetCheck(BOOL checked) = 0;
    virtual BOOL IsChecked() = 0;
    virtual void SetTooltip(BOOL on, const MCHAR* text) = 0;
    virtual std::string GetTooltip() = 0;
    // The image list and the image index for each of the four states, at the given size.
    virtual void SetImage(HIMAGELIST list, int enabledOut, int enabledIn, int disabledOut, int disabledIn, int width,
                          int height) = 0;
    virtual HIMAGELIST GetImageList() = 0;
    // The image the button shows now (by enabled and checked state); -1 without images.
    virtual int GetCurrentImage() = 0;
    // The face colour of a checked button.
    virtual void SetHighlightColor(COLORREF color) = 0;
    virtual COLORREF GetHighlightColor() = 0;
    virtual void Enable(BOOL enable = TRUE) = 0;
    virtual BOOL IsEnabled() = 0;
    // A right click tells the parent (WM_COMMAND with BN_RIGHTCLICK) instead of doing nothing.
    virtual void SetRightClickNotify(BOOL on) = 0;
    virtual BOOL GetRightClickNotify() = 0;
    // What is dragged from and dropped on the button; not owned, null for none.
    virtual void SetDADMgr(DADMgr* manager) = 0;
    virtual DADMgr* GetDADMgr() = 0;
};

class IColorSwatch {
public:
    virtual ~IColorSwatch() = default;
    // With notify the parent gets CC_COLOR_CHANGE, as after a user's pick.
    virtual COLORREF SetColor(COLORREF color, int notify = FALSE) = 0;
    virtual COLORREF SetColor(const Color& color, int notify = FALSE) = 0;
    virtual COLORREF GetColor() = 0;
    virtual Color GetAColor() = 0;
    virtual std::string GetName() = 0;
    virtual void Enable(BOOL enable = TRUE) = 0;
    virtual void SetKeyBrackets(BOOL on) = 0;
    virtual BOOL GetKeyBrackets() = 0;
    // Puts the swatch's colour into the open colour picker (a new one when startNew); the picker's
    // edits then come back as CC_COLOR_CHANGE. Answers how many times the picker took this swatch.
    virtual int EditThis(BOOL startNew = FALSE) = 0;
    virtual int GetEditCount() = 0;
};

// A horizontal slider between two limits, in a number of segments; its value shows in a linked edit.
class ISliderControl {
public:
    virtual ~ISliderControl() = default;
    virtual void SetLimits(float minimum, float maximum, BOOL limitCurrent = TRUE) = 0;
    virtual void SetLimits(int minimum, int maximum, BOOL limitCurrent = TRUE) = 0;
    virtual void SetNumSegs(int segments) = 0;
    virtual int GetNumSegs() = 0;
    virtual void LinkToEdit(HWND edit, EditSpinnerType type) = 0;
    virtual void SetValue(float value, int notify) = 0;
    virtual void SetValue(int value, int notify) = 0;
    virtual float GetFVal() = 0;
    virtual int GetIVal() = 0;
    virtual void Enable(BOOL enable = TRUE) = 0;
};

// Null for a window of another class. Each Get is matched by a Release.
ICustEdit* GetICustEdit(HWND window);
void ReleaseICustEdit(ICustEdit* edit);
ISpinnerControl* GetISpinner(HWND window);
void ReleaseISpinner(ISpinnerControl* spinner);
ICustButton* GetICustButton(HWND window);
void ReleaseICustButton(ICustButton* button);
ISliderControl* GetISlider(HWND window);
void ReleaseISlider(ISliderControl* slider);
// Sets the swatch's colour and its title (the colour picker's caption).
IColorSwatch* GetIColorSwatch(HWND window, COLORREF color, const MCHAR* name);
IColorSwatch* GetIColorSwatch(HWND window);
void ReleaseIColorSwatch(IColorSwatch* swatch);

void RegisterCustomControlClasses();
// Colours: COLORREF from a colour of 0..1 channels and back.
COLORREF ToColorRef(const Color& color);
Color FromColorRef(COLORREF color);

namespace MaxSDK::Testing {
// The user drags the slider to value and lets go: button down, a change while dragging, the last
// change, button up; nothing for a disabled slider.
void SlideTo(HWND dialog, int sliderId, float value);
// The user drags the spinner to value: it takes the value (within its limits) and tells its parent.
void SpinTo(HWND dialog, int spinnerId, int value);
// The user drags the spinner by pixels and releases it: button down, changes while dragging, a
// last change, button up (HIWORD 1 accepted). Cancelled with a right click (accept false), the
// spinner takes its value of the press back without a last change and sends button up with 0.
void DragSpinner(HWND dialog, int spinnerId, int pixels, bool accept = true);
// The user clicks a custom button: an enabled check button toggles, then the parent gets
// WM_COMMAND with the id and BN_CLICKED. A disabled button does nothing.
void ClickCustButton(HWND dialog, int buttonId);
// The user types text into a custom edit and presses Enter: a spinner linked to the edit takes
// the number (within its limits) and tells its parent, then the parent gets WM_CUSTEDIT_ENTER.
void EnterText(HWND dialog, int editId, const std::string& text);
// The user picks a colour in the swatch's picker and accepts it.
void PickSwatchColor(HWND dialog, int swatchId, COLORREF color);
// The user drags through colours in the swatch's picker, the swatch following each while the
// button is down (CC_COLOR_CHANGE with HIWORD 0), then lets go on the last one (HIWORD 1) and
// accepts or cancels the picker (CC_COLOR_BUTTONUP with HIWORD 1 or 0).
void DragSwatchColor(HWND dialog, int swatchId, const std::vector<COLORREF>& colors, bool accept = true);
// The user right-clicks a custom button: a button that asked for it tells its parent.
void RightClickCustButton(HWND dialog, int buttonId);
// The user drops a thing on a custom button: its manager is asked OkToDrop, then Drop; false
// when the button has no manager or refuses.
bool DropOnCustButton(HWND dialog, int buttonId, ReferenceTarget* dropped, SClass_ID type);
}  // namespace MaxSDK::Testing
