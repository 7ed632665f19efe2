/*
 * Implements the custom edit, spinner, slider, button and swatch controls as window classes that
 * share one window procedure. What a control keeps beyond its window text lies in a map keyed by
 * window handle. The objects handed to callers are thin wrappers around a handle, so several
 * wrappers of one window see the same state. Setters change the map, then repaint or rewrite a
 * linked edit, and report to the parent window by message when asked. The testing functions at the
 * end play a user's actions through the same wrappers and messages.
 */
#include "platform/max/customui/customcontrols.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <map>

#include "nativetools/stringtools.h"
#include "platform/max/customui/toolbar.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"

namespace {

constexpr COLORREF kFaceColor = RGB(197, 197, 197);
constexpr COLORREF kFrameColor = RGB(80, 80, 80);
constexpr COLORREF kDefaultHighlight = RGB(255, 210, 90);

// What each custom control keeps, by window.
struct ControlState {
    // Spinners.
    float value = 0.0f;
    // Wide enough to leave values unbounded in practice until SetLimits is called.
    float minimum = -1e30f;
    float maximum = 1e30f;
    // Values are rounded to whole numbers until a link to a non-integer edit, or a slider's float
    // limits, turns this off.
    bool integer = true;
    float scale = 0.1f;
    bool autoScale = false;
    // The window that displays the value; null when none is linked.
    HWND edit = nullptr;
    // Buttons.
    CustButType type = CBT_PUSH;
    bool checked = false;
    std::string tooltip;
    // Borrowed from the caller: nothing here destroys the list.
    HIMAGELIST images = nullptr;
    int imageIndices[4] = {-1, -1, -1, -1};  // enabled out, enabled in, disabled out, disabled in
    int imageWidth = 0;
    int imageHeight = 0;
    COLORREF highlight = kDefaultHighlight;
    // Sliders.
    int segments = 10;
    bool rightClickNotify = false;
    DADMgr* dragAndDrop = nullptr;
    // Swatches.
    COLORREF color = RGB(0, 0, 0);
    std::string name;
    int pickerEdits = 0;
    // Spinners and swatches.
    bool keyBrackets = false;
};

constexpr COLORREF kKeyBracketColor = RGB(230, 30, 30);

// Keyed values show red brackets at the control's two ends.
void PaintKeyBrackets(HDC dc, const RECT& client)
{
    HPEN pen = CreatePen(PS_SOLID, 1, kKeyBracketColor);
    HGDIOBJ old = SelectObject(dc, pen);
    // A client rectangle's right and bottom lie one past the last pixel.
    const int right = client.right - 1, bottom = client.bottom - 1;
    // Polyline leaves out its final point, so the lower arm aims at 3 to stop at 2 like the upper
    // one.
    const POINT left[4] = {{2, 0}, {0, 0}, {0, bottom}, {3, bottom}};
    const POINT rightSide[4] = {{right - 2, 0}, {right, 0}, {right, bottom}, {right - 3, bottom}};
    Polyline(dc, left, 4);
    Polyline(dc, rightSide, 4);
    // The pen has to be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Indexing the map by a window not seen before creates a default entry. References to an entry
// stay valid while others are added, which lets a method hold its state across calls that send
// messages. WM_NCDESTROY removes the entry.
std::map<HWND, ControlState>& GetStates()
{
    static std::map<HWND, ControlState> states;
    return states;
}

// Window class names ignore case, so the comparison does too. A failed lookup gives length 0 and
// matches none of the class names.
bool IsOfClass(HWND window, const wchar_t* className)
{
    wchar_t name[64];
    const int length = GetClassNameW(window, name, 64);
    const std::wstring_view wanted(className);
    return length == static_cast<int>(wanted.size()) &&
           std::equal(wanted.begin(), wanted.end(), name,
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// The low word carries the control's id, the high word a value whose meaning depends on the
// message. SendMessageW returns after the parent has handled it, so callers can rely on the order
// of their notifications.
void Notify(HWND control, UINT message, WORD high)
{
    SendMessageW(GetParent(control), message, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), high),
                 reinterpret_cast<LPARAM>(control));
}

// Paint helpers: a framed face of one colour.
void PaintFace(HDC dc, const RECT& client, COLORREF face)
{
    HBRUSH brush = CreateSolidBrush(face);
    HPEN pen = CreatePen(PS_SOLID, 1, kFrameColor);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Rectangle(dc, client.left, client.top, client.right, client.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

int CurrentImage(HWND window, const ControlState& state)
{
    if (!state.images)
        return -1;
    // Slots follow the order of imageIndices: a disabled, checked button uses 2 + 1 = 3, the
    // disabled-in image.
    const int slot = (IsWindowEnabled(window) ? 0 : 2) + (state.checked ? 1 : 0);
    return state.imageIndices[slot];
}

void PaintButton(HWND window, HDC dc, const RECT& client, const ControlState& state)
{
    PaintFace(dc, client, state.checked ? state.highlight : kFaceColor);
    const int image = CurrentImage(window, state);
    // With no list, or -1 for the current state, the button shows its window text instead.
    if (image >= 0) {
        const int x = (client.right - state.imageWidth) / 2;
        const int y = (client.bottom - state.imageHeight) / 2;
        ImageList_Draw(state.images, image, dc, x, y, ILD_NORMAL);
        return;
    }
    const std::wstring text = Win32::GetWindowText(window);
    if (!text.empty()) {
        SetBkMode(dc, TRANSPARENT);
        // Centres a line taken as 8 pixels high: a height of 20 puts it at y = 6. Heights under 8
        // would go negative and are held at 0.
        TextOutW(dc, 3, std::max(0, (static_cast<int>(client.bottom) - 8) / 2), text.c_str(),
                 static_cast<int>(text.size()));
    }
}

void PaintSpinner(HDC dc, const RECT& client)
{
    PaintFace(dc, client, kFaceColor);
    const int middle = client.right / 2;
    // Splits the face between the arrows: at height 20 the upper one spans y = 2 to 9 and the
    // lower one 11 to 18.
    const int half = client.bottom / 2;
    HBRUSH brush = CreateSolidBrush(kFrameColor);
    HGDIOBJ old = SelectObject(dc, brush);
    const POINT up[3] = {{middle, 2}, {middle + 3, half - 1}, {middle - 3, half - 1}};
    const POINT down[3] = {{middle - 3, half + 1}, {middle + 3, half + 1}, {middle, client.bottom - 2}};
    Polygon(dc, up, 3);
    Polygon(dc, down, 3);
    SelectObject(dc, old);
    DeleteObject(brush);
}

LRESULT CustomControlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCDESTROY:
        // Drops the state with the window, so that a later window given the same handle starts
        // from the defaults.
        GetStates().erase(window);
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint must both run, even for a plain face: they validate the update
        // region, without which WM_PAINT would keep coming.
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        const ControlState& state = GetStates()[window];
        if (IsOfClass(window, CUSTBUTTONWINDOWCLASS)) {
            PaintButton(window, dc, client, state);
        } else if (IsOfClass(window, SPINNERWINDOWCLASS)) {
            PaintSpinner(dc, client);
            if (state.keyBrackets)
                PaintKeyBrackets(dc, client);
        } else if (IsOfClass(window, COLORSWATCHWINDOWCLASS)) {
            PaintFace(dc, client, IsWindowEnabled(window) ? state.color : kFaceColor);
            if (state.keyBrackets)
                PaintKeyBrackets(dc, client);
        } else {
            // Edits and sliders end up here, drawn as a white box with their window text.
            PaintFace(dc, client, RGB(255, 255, 255));
            const std::wstring text = Win32::GetWindowText(window);
            SetBkMode(dc, TRANSPARENT);
            TextOutW(dc, 2, 2, text.c_str(), static_cast<int>(text.size()));
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_SETTEXT:
    case WM_ENABLE:
        // Only marks the window for repainting; the default procedure then does the message's real
        // work, such as storing the new text.
        InvalidateRect(window, nullptr, TRUE);
        break;
    case WM_LBUTTONUP:
        if (IsOfClass(window, CUSTBUTTONWINDOWCLASS) && IsWindowEnabled(window)) {
            ControlState& state = GetStates()[window];
            // The check flips before the parent is told, so a BN_CLICKED handler that calls
            // IsChecked reads the new state.
            if (state.type == CBT_CHECK)
                state.checked = !state.checked;
            InvalidateRect(window, nullptr, TRUE);
            Notify(window, WM_COMMAND, BN_CLICKED);
            return 0;
        }
        break;
    case WM_RBUTTONUP:
        // Without the opt-in from SetRightClickNotify, the message goes on to the default
        // procedure.
        if (IsOfClass(window, CUSTBUTTONWINDOWCLASS) && IsWindowEnabled(window) && GetStates()[window].rightClickNotify) {
            Notify(window, WM_COMMAND, BN_RIGHTCLICK);
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Keeps no copy of the text: each read and write goes to the window, with UTF-8 on the caller's
// side and UTF-16 on the window's.
class CustEdit : public ICustEdit {
public:
    explicit CustEdit(HWND window) : window(window) {}
    void GetText(MCHAR* buffer, int capacity) override
    {
        const std::string text = GetText();
        if (capacity <= 0)
            return;
        // The capacity includes the terminating zero: "hello" into a buffer of 4 gives "hel". A
        // capacity of zero or less writes nothing.
        const size_t count = std::min(text.size(), static_cast<size_t>(capacity - 1));
        std::copy_n(text.data(), count, buffer);
        buffer[count] = 0;
    }
    std::string GetText() override { return Tavrin::Utf16ToUtf8(Win32::GetWindowText(window)); }
    void SetText(const MCHAR* text) override { SetWindowTextW(window, Tavrin::Utf8ToUtf16(text ? text : "").c_str()); }
    void SetText(int value) override { SetText(std::to_string(value).c_str()); }
    int GetInt(BOOL* valid) override
    {
        int32_t value = 0;
        // Text that doesn't parse gives 0, so a caller needs valid to tell it from a typed 0.
        // Spaces around the number are trimmed off first.
        const bool ok = Tavrin::TryStringToInt(Tavrin::Trim(GetText()), value);
        if (valid)
            *valid = ok ? TRUE : FALSE;
        return ok ? value : 0;
    }
    float GetFloat(BOOL* valid) override
    {
        double value = 0;
        const bool ok = Tavrin::TryStringToDouble(Tavrin::Trim(GetText()), value);
        if (valid)
            *valid = ok ? TRUE : FALSE;
        return ok ? static_cast<float>(value) : 0.0f;
    }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }

private:
    HWND window;
};

// The value lives in the control state and the linked edit only displays it. Text typed there
// reaches the spinner when EnterText passes it to SetValue.
class Spinner : public ISpinnerControl {
public:
    explicit Spinner(HWND window) : window(window) {}
    ControlState& State() { return GetStates()[window]; }
    void SetLimits(int minimum, int maximum, BOOL limitCurrent) override
    {
        SetLimits(static_cast<float>(minimum), static_cast<float>(maximum), limitCurrent);
        State().integer = true;
    }
    // Leaves the integer mode as it was, unlike the slider's float overload. The minimum must not
    // exceed the maximum, as std::clamp requires. Without limitCurrent, a value outside the new
    // range stays until the next SetValue.
    void SetLimits(float minimum, float maximum, BOOL limitCurrent) override
    {
        ControlState& state = State();
        state.minimum = minimum;
        state.maximum = maximum;
        if (limitCurrent)
            state.value = std::clamp(state.value, minimum, maximum);
        ShowValue();
    }
    void SetScale(float scale) override { State().scale = scale; }
    float GetScale() override
    {
        const ControlState& state = State();
        if (!state.autoScale)
            return state.scale;
        // An automatic step is one hundredth of the value's size, with a floor so that a value
        // near 0 can still move. A value of 250 gives 2.5, rounded to 3 in integer mode; a
        // fractional 0.05 would give 0.0005 and is raised to 0.001.
        const float automatic = std::fabs(state.value) * 0.01f;
        return state.integer ? std::max(1.0f, std::round(automatic)) : std::max(0.001f, automatic);
    }
    void SetAutoScale(BOOL on) override { State().autoScale = on != FALSE; }
    void LinkToEdit(HWND edit, EditSpinnerType type) override
    {
        ControlState& state = State();
        state.edit = edit;
        // The edit's type decides the integer mode, replacing what an earlier SetLimits chose. The
        // current value is written to the edit at once.
        state.integer = type == EDITTYPE_INT || type == EDITTYPE_POS_INT || type == EDITTYPE_TIME;
        ShowValue();
    }
    void SetValue(int value, int notify) override { SetValue(static_cast<float>(value), notify); }
    void SetValue(float value, int notify) override
    {
        ControlState& state = State();
        // In integer mode the value is rounded before it is clamped: with limits 0 to 10, 2.6
        // becomes 3 and 10.7 becomes 11, then 10.
        state.value = std::clamp(state.integer ? std::round(value) : value, state.minimum, state.maximum);
        ShowValue();
        // Sent after the state and the edit are up to date, so the parent's handler reads the new
        // value. The high word is 0, as at the end of an accepted drag.
        if (notify)
            Notify(window, CC_SPINNER_CHANGE, 0);
    }
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    int GetIVal() override { return static_cast<int>(std::lround(State().value)); }
    float GetFVal() override { return State().value; }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }
    void SetTooltip(BOOL on, const MCHAR* text) override { State().tooltip = on && text ? text : ""; }
    std::string GetTooltip() override { return State().tooltip; }
    void SetKeyBrackets(BOOL on) override
    {
        // Repaints only on a real change, so setting the same value over and over costs no redraw.
        if (State().keyBrackets != (on != FALSE))
            InvalidateRect(window, nullptr, TRUE);
        State().keyBrackets = on != FALSE;
    }
    BOOL GetKeyBrackets() override { return State().keyBrackets ? TRUE : FALSE; }

private:
    void ShowValue()
    {
        ControlState& state = State();
        if (!state.edit)
            return;
        // The fractional form has six decimals: 1.5 shows as 1.500000.
        const std::wstring text = state.integer ? std::to_wstring(static_cast<long long>(std::lround(state.value)))
                                                : Tavrin::Utf8ToUtf16(std::to_string(state.value));
        SetWindowTextW(state.edit, text.c_str());
    }
    HWND window;
};

// Shares the spinner's state fields and rounding, but sends CC_SLIDER_CHANGE and treats the
// integer mode differently when limits are set.
class Slider : public ISliderControl {
public:
    explicit Slider(HWND window) : window(window) {}
    ControlState& State() { return GetStates()[window]; }
    void SetLimits(float minimum, float maximum, BOOL limitCurrent) override
    {
        ControlState& state = State();
        state.minimum = minimum;
        state.maximum = maximum;
        // Float limits switch the slider to fractional values, before the value is shown.
        state.integer = false;
        if (limitCurrent)
            state.value = std::clamp(state.value, minimum, maximum);
        ShowValue();
    }
    void SetLimits(int minimum, int maximum, BOOL limitCurrent) override
    {
        SetLimits(static_cast<float>(minimum), static_cast<float>(maximum), limitCurrent);
        // Has to follow the call above, because the float overload clears the flag.
        State().integer = true;
    }
    // Zero or a negative count becomes 1.
    void SetNumSegs(int segments) override { State().segments = std::max(1, segments); }
    int GetNumSegs() override { return State().segments; }
    void LinkToEdit(HWND edit, EditSpinnerType type) override
    {
        ControlState& state = State();
        state.edit = edit;
        // A time edit keeps fractional values here, whereas a spinner rounds them.
        state.integer = type == EDITTYPE_INT || type == EDITTYPE_POS_INT;
        ShowValue();
    }
    void SetValue(float value, int notify) override
    {
        ControlState& state = State();
        state.value = std::clamp(state.integer ? std::round(value) : value, state.minimum, state.maximum);
        ShowValue();
        if (notify)
            Notify(window, CC_SLIDER_CHANGE, 0);
    }
    void SetValue(int value, int notify) override { SetValue(static_cast<float>(value), notify); }
    float GetFVal() override { return State().value; }
    int GetIVal() override { return static_cast<int>(std::lround(State().value)); }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }

private:
    void ShowValue()
    {
        ControlState& state = State();
        if (!state.edit)
            return;
        const std::wstring text = state.integer ? std::to_wstring(static_cast<long long>(std::lround(state.value)))
                                                : Tavrin::Utf8ToUtf16(std::to_string(state.value));
        SetWindowTextW(state.edit, text.c_str());
    }
    HWND window;
};

class CustButton : public ICustButton {
public:
    explicit CustButton(HWND window) : window(window) {}
    ControlState& State() { return GetStates()[window]; }
    void SetType(CustButType type) override { State().type = type; }
    // Works for any button type and only repaints. Unlike a click, it sends the parent no
    // BN_CLICKED.
    void SetCheck(BOOL checked) override
    {
        State().checked = checked != FALSE;
        InvalidateRect(window, nullptr, TRUE);
    }
    BOOL IsChecked() override { return State().checked ? TRUE : FALSE; }
    void SetTooltip(BOOL on, const MCHAR* text) override { State().tooltip = on && text ? text : ""; }
    std::string GetTooltip() override { return State().tooltip; }
    void SetImage(HIMAGELIST list, int enabledOut, int enabledIn, int disabledOut, int disabledIn, int width,
                  int height) override
    {
        ControlState& state = State();
        state.images = list;
        // These positions must match the slots CurrentImage computes. The width and height serve
        // only to centre the image on the face.
        state.imageIndices[0] = enabledOut;
        state.imageIndices[1] = enabledIn;
        state.imageIndices[2] = disabledOut;
        state.imageIndices[3] = disabledIn;
        state.imageWidth = width;
        state.imageHeight = height;
        InvalidateRect(window, nullptr, TRUE);
    }
    HIMAGELIST GetImageList() override { return State().images; }
    int GetCurrentImage() override { return CurrentImage(window, State()); }
    void SetHighlightColor(COLORREF color) override
    {
        State().highlight = color;
        InvalidateRect(window, nullptr, TRUE);
    }
    COLORREF GetHighlightColor() override { return State().highlight; }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }
    BOOL IsEnabled() override { return IsWindowEnabled(window); }
    void SetRightClickNotify(BOOL on) override { State().rightClickNotify = on != FALSE; }
    BOOL GetRightClickNotify() override { return State().rightClickNotify ? TRUE : FALSE; }
    // The manager is borrowed and must stay alive while it is set; DropOnCustButton consults it.
    void SetDADMgr(DADMgr* manager) override { State().dragAndDrop = manager; }
    DADMgr* GetDADMgr() override { return State().dragAndDrop; }

private:
    HWND window;
};

class ColorSwatch : public IColorSwatch {
public:
    explicit ColorSwatch(HWND window) : window(window) {}
    ControlState& State() { return GetStates()[window]; }
    // Answers the colour held before, so a caller can put it back.
    COLORREF SetColor(COLORREF color, int notify) override
    {
        const COLORREF previous = State().color;
        // Drops the top byte, which holds no channel: 0xFF102030 is kept as 0x00102030.
        State().color = color & 0x00FFFFFFu;
        InvalidateRect(window, nullptr, TRUE);
        if (notify)
            Notify(window, CC_COLOR_CHANGE, 0);
        return previous;
    }
    COLORREF SetColor(const Color& color, int notify) override { return SetColor(ToColorRef(color), notify); }
    COLORREF GetColor() override { return State().color; }
    Color GetAColor() override { return FromColorRef(State().color); }
    std::string GetName() override { return State().name; }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }
    void SetKeyBrackets(BOOL on) override
    {
        if (State().keyBrackets != (on != FALSE))
            InvalidateRect(window, nullptr, TRUE);
        State().keyBrackets = on != FALSE;
    }
    BOOL GetKeyBrackets() override { return State().keyBrackets ? TRUE : FALSE; }
    // Opens no picker: it counts the request and answers the new count.
    int EditThis(BOOL) override { return ++State().pickerEdits; }
    int GetEditCount() override { return State().pickerEdits; }

private:
    HWND window;
};

// Answers null when the window is of another class. Otherwise the caller owns the new wrapper and
// hands it to the matching release function.
template <class T>
T* Get(HWND window, const wchar_t* className)
{
    return IsOfClass(window, className) ? new T(window) : nullptr;
}

}  // namespace

ICustEdit* GetICustEdit(HWND window) { return Get<CustEdit>(window, CUSTEDITWINDOWCLASS); }
// Frees the wrapper alone; the window and its state live on. Null is accepted, which the testing
// functions use on their early exits.
void ReleaseICustEdit(ICustEdit* edit) { delete edit; }
ISpinnerControl* GetISpinner(HWND window) { return Get<Spinner>(window, SPINNERWINDOWCLASS); }
void ReleaseISpinner(ISpinnerControl* spinner) { delete spinner; }
ICustButton* GetICustButton(HWND window) { return Get<CustButton>(window, CUSTBUTTONWINDOWCLASS); }
ISliderControl* GetISlider(HWND window) { return Get<Slider>(window, SLIDERWINDOWCLASS); }
void ReleaseISlider(ISliderControl* slider) { delete slider; }
void ReleaseICustButton(ICustButton* button) { delete button; }

IColorSwatch* GetIColorSwatch(HWND window, COLORREF color, const MCHAR* name)
{
    ColorSwatch* swatch = Get<ColorSwatch>(window, COLORSWATCHWINDOWCLASS);
    if (swatch) {
        // The starting colour is set without telling the parent. The overload without a colour
        // leaves both colour and name as they are.
        swatch->SetColor(color, FALSE);
        swatch->State().name = name ? name : "";
    }
    return swatch;
}
IColorSwatch* GetIColorSwatch(HWND window) { return Get<ColorSwatch>(window, COLORSWATCHWINDOWCLASS); }
void ReleaseIColorSwatch(IColorSwatch* swatch) { delete swatch; }

COLORREF ToColorRef(const Color& color)
{
    // Clamps to 0..1 before scaling: 0.5 gives 127.5, rounded to 128, and 1.5 gives 255.
    const auto channel = [](float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); };
    return RGB(channel(color.r), channel(color.g), channel(color.b));
}

Color FromColorRef(COLORREF color)
{
    // Red is in the lowest byte, so 0x000000FF becomes (1, 0, 0).
    return Color((color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f);
}

void RegisterCustomControlClasses()
{
    // The static's initialiser runs once, so repeated calls don't register the classes again.
    static const bool registered = [] {
        for (const wchar_t* name :
             {CUSTEDITWINDOWCLASS, SPINNERWINDOWCLASS, CUSTBUTTONWINDOWCLASS, COLORSWATCHWINDOWCLASS, SLIDERWINDOWCLASS}) {
            WNDCLASSW windowClass;
            windowClass.lpfnWndProc = CustomControlProcedure;
            windowClass.lpszClassName = name;
            RegisterClassW(&windowClass);
        }
        RegisterToolbarClass();
        return true;
    }();
    (void)registered;
}

namespace MaxSDK::Testing {

// Plays a whole slider drag: press, one change with high word 1, one with 0, then release.
// SetValue is kept silent because its own notification would always carry 0. A missing or disabled
// slider is left alone.
void SlideTo(HWND dialog, int sliderId, float value)
{
    HWND window = GetDlgItem(dialog, sliderId);
    ISliderControl* slider = GetISlider(window);
    if (!slider || !IsWindowEnabled(window)) {
        ReleaseISlider(slider);
        return;
    }
    Notify(window, CC_SLIDER_BUTTONDOWN, 0);
    slider->SetValue(value, FALSE);
    Notify(window, CC_SLIDER_CHANGE, 1);
    Notify(window, CC_SLIDER_CHANGE, 0);
    Notify(window, CC_SLIDER_BUTTONUP, 1);
    ReleaseISlider(slider);
}

// Sets the value in one step, with a single change notification and no press or release around it.
void SpinTo(HWND dialog, int spinnerId, int value)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner)
        return;
    spinner->SetValue(value, TRUE);
    ReleaseISpinner(spinner);
}

void DragSpinner(HWND dialog, int spinnerId, int pixels, bool accept)
{
    HWND window = GetDlgItem(dialog, spinnerId);
    ISpinnerControl* spinner = GetISpinner(window);
    if (!spinner || !IsWindowEnabled(window)) {
        ReleaseISpinner(spinner);
        return;
    }
    Notify(window, CC_SPINNER_BUTTONDOWN, 0);
    const float start = spinner->GetFVal();
    // Read once, so an automatic scale doesn't shift as the value moves.
    const float step = spinner->GetScale();
    const int direction = pixels < 0 ? -1 : 1;
    for (int moved = 1; moved <= std::abs(pixels); ++moved) {
        // Each position is counted from the start, not from the last value, so small steps add up
        // despite rounding: an integer spinner at 10 with a step of 0.1 reaches 11 after 6 pixels,
        // where adding to the rounded value would stay at 10.
        spinner->SetValue(start + direction * moved * step, FALSE);
        // The high word is 1 while the drag goes on and 0 for the last step of an accepted one.
        // Three pixels give 1, 1, 0 when accepted and 1, 1, 1 when cancelled. Zero pixels send no
        // change at all.
        Notify(window, CC_SPINNER_CHANGE, moved < std::abs(pixels) || !accept ? 1 : 0);
    }
    // Restored silently before the release, so the parent already reads the old value when told of
    // the cancel.
    if (!accept)
        spinner->SetValue(start, FALSE);
    Notify(window, CC_SPINNER_BUTTONUP, accept ? 1 : 0);
    ReleaseISpinner(spinner);
}

// The release does the work in the window procedure, which also ignores a disabled button.
void ClickCustButton(HWND dialog, int buttonId)
{
    HWND button = GetDlgItem(dialog, buttonId);
    SendMessageW(button, WM_LBUTTONDOWN, 0, 0);
    SendMessageW(button, WM_LBUTTONUP, 0, 0);
}

void EnterText(HWND dialog, int editId, const std::string& text)
{
    HWND edit = GetDlgItem(dialog, editId);
    if (!IsOfClass(edit, CUSTEDITWINDOWCLASS) || !IsWindowEnabled(edit))
        return;
    SetWindowTextW(edit, Tavrin::Utf8ToUtf16(text).c_str());
    HWND linked = nullptr;
    // The link is stored on the spinner's side, so finding it from the edit takes a search.
    // Sliders linked to the edit are passed over.
    for (const auto& [window, state] : GetStates())
        if (state.edit == edit && IsOfClass(window, SPINNERWINDOWCLASS))
            linked = window;
    if (linked) {
        // Text that is no number puts the kept value back into the edit.
        Spinner spinner(linked);
        double number = 0;
        const bool isNumber = Tavrin::TryStringToDouble(Tavrin::Trim(text), number);
        // A number goes through the spinner's rounding and limits, and the edit is rewritten: with
        // limits 0 to 10, typing 25 shows 10 and tells the parent. Other text brings the kept
        // value back without a change notification.
        spinner.SetValue(isNumber ? static_cast<float>(number) : spinner.GetFVal(), isNumber ? TRUE : FALSE);
    }
    // Sent last, so the dialog's handler finds the spinner and the edit settled.
    SendMessageW(dialog, WM_CUSTEDIT_ENTER, MAKEWPARAM(static_cast<WORD>(editId), 0), reinterpret_cast<LPARAM>(edit));
}

void PickSwatchColor(HWND dialog, int swatchId, COLORREF color)
{
    HWND window = GetDlgItem(dialog, swatchId);
    IColorSwatch* swatch = GetIColorSwatch(window);
    if (!swatch || !IsWindowEnabled(window)) {
        ReleaseIColorSwatch(swatch);
        return;
    }
    Notify(window, CC_COLOR_BUTTONDOWN, 0);
    // Set silently, because SetColor's own notification would carry high word 0 instead of the 1
    // sent next.
    swatch->SetColor(color, FALSE);
    Notify(window, CC_COLOR_CHANGE, 1);
    Notify(window, CC_COLOR_BUTTONUP, 1);
    ReleaseIColorSwatch(swatch);
}

void DragSwatchColor(HWND dialog, int swatchId, const std::vector<COLORREF>& colors, bool accept)
{
    HWND window = GetDlgItem(dialog, swatchId);
    IColorSwatch* swatch = GetIColorSwatch(window);
    if (!swatch || !IsWindowEnabled(window) || colors.empty()) {
        ReleaseIColorSwatch(swatch);
        return;
    }
    const COLORREF start = swatch->GetColor();
    Notify(window, CC_COLOR_BUTTONDOWN, 0);
    for (size_t i = 0; i < colors.size(); ++i) {
        swatch->SetColor(colors[i], FALSE);
        // Here 1 marks the last colour and 0 those before it, the reverse of DragSpinner. Three
        // colours give 0, 0, 1, whether or not the drag is accepted.
        Notify(window, CC_COLOR_CHANGE, i + 1 == colors.size() ? 1 : 0);
    }
    // A cancelled drag puts the first colour back before the release, whose high word of 0 reports
    // the cancel.
    if (!accept)
        swatch->SetColor(start, FALSE);
    Notify(window, CC_COLOR_BUTTONUP, accept ? 1 : 0);
    ReleaseIColorSwatch(swatch);
}

void RightClickCustButton(HWND dialog, int buttonId)
{
    HWND button = GetDlgItem(dialog, buttonId);
    SendMessageW(button, WM_RBUTTONDOWN, 0, 0);
    SendMessageW(button, WM_RBUTTONUP, 0, 0);
}

bool DropOnCustButton(HWND dialog, int buttonId, ReferenceTarget* dropped, SClass_ID type)
{
    HWND button = GetDlgItem(dialog, buttonId);
    // Checked before the state is looked up, since the lookup would otherwise create an entry for
    // a window that is no button.
    if (!IsOfClass(button, CUSTBUTTONWINDOWCLASS) || !IsWindowEnabled(button))
        return false;
    DADMgr* manager = GetStates()[button].dragAndDrop;
    const POINT p{0, 0};
    // The manager is asked first and Drop runs only if it agrees; a button without a manager
    // refuses every drop.
    if (!manager || !manager->OkToDrop(dropped, nullptr, button, p, type, FALSE))
        return false;
    manager->Drop(dropped, button, p, type, nullptr, FALSE);
    return true;
}

}  // namespace MaxSDK::Testing
