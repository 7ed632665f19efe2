#include "platform/max/customui/customcontrols.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <map>

#include "nativetools/stringtools.h"
#include "platform/win32/windows.h"

namespace {

// What each custom control keeps, by window.
struct ControlState {
    // Spinners.
    float value = 0.0f;
    float minimum = -1e30f;
    float maximum = 1e30f;
    bool integer = true;
    HWND edit = nullptr;
    // Buttons.
    CustButType type = CBT_PUSH;
    bool checked = false;
    std::string tooltip;
    HIMAGELIST images = nullptr;
};

std::map<HWND, ControlState>& GetStates()
{
    static std::map<HWND, ControlState> states;
    return states;
}

LRESULT CustomControlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY)
        GetStates().erase(window);
    return DefWindowProcW(window, message, wParam, lParam);
}

bool IsOfClass(HWND window, const wchar_t* className)
{
    wchar_t name[64];
    const int length = GetClassNameW(window, name, 64);
    const std::wstring_view wanted(className);
    return length == static_cast<int>(wanted.size()) &&
           std::equal(wanted.begin(), wanted.end(), name,
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

class CustEdit : public ICustEdit {
public:
    explicit CustEdit(HWND window) : window(window) {}
    void GetText(MCHAR* buffer, int capacity) override
    {
        const std::string text = GetText();
        if (capacity <= 0)
            return;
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

class Spinner : public ISpinnerControl {
public:
    explicit Spinner(HWND window) : window(window) {}
    ControlState& State() { return GetStates()[window]; }
    void SetLimits(int minimum, int maximum, BOOL limitCurrent) override
    {
        SetLimits(static_cast<float>(minimum), static_cast<float>(maximum), limitCurrent);
        State().integer = true;
    }
    void SetLimits(float minimum, float maximum, BOOL limitCurrent) override
    {
        ControlState& state = State();
        state.minimum = minimum;
        state.maximum = maximum;
        if (limitCurrent)
            state.value = std::clamp(state.value, minimum, maximum);
        ShowValue();
    }
    void SetScale(float) override {}
    void SetAutoScale(BOOL) override {}
    void LinkToEdit(HWND edit, EditSpinnerType type) override
    {
        ControlState& state = State();
        state.edit = edit;
        state.integer = type == EDITTYPE_INT || type == EDITTYPE_POS_INT || type == EDITTYPE_TIME;
        ShowValue();
    }
    void SetValue(int value, int notify) override { SetValue(static_cast<float>(value), notify); }
    void SetValue(float value, int notify) override
    {
        ControlState& state = State();
        state.value = std::clamp(state.integer ? std::round(value) : value, state.minimum, state.maximum);
        ShowValue();
        if (notify)
            Notify(window);
    }
    int GetIVal() override { return static_cast<int>(std::lround(State().value)); }
    float GetFVal() override { return State().value; }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }

    static void Notify(HWND spinner)
    {
        SendMessageW(GetParent(spinner), CC_SPINNER_CHANGE, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(spinner)), 0),
                     reinterpret_cast<LPARAM>(spinner));
    }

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
    void SetCheck(BOOL checked) override { State().checked = checked != FALSE; }
    BOOL IsChecked() override { return State().checked ? TRUE : FALSE; }
    void SetTooltip(BOOL on, const MCHAR* text) override { State().tooltip = on && text ? text : ""; }
    std::string GetTooltip() override { return State().tooltip; }
    void SetImage(HIMAGELIST list, int, int, int, int, int, int) override { State().images = list; }
    HIMAGELIST GetImageList() override { return State().images; }
    void Enable(BOOL enable) override { EnableWindow(window, enable); }

private:
    HWND window;
};

template <class T>
T* Get(HWND window, const wchar_t* className)
{
    return IsOfClass(window, className) ? new T(window) : nullptr;
}

}  // namespace

ICustEdit* GetICustEdit(HWND window) { return Get<CustEdit>(window, CUSTEDITWINDOWCLASS); }
void ReleaseICustEdit(ICustEdit* edit) { delete edit; }
ISpinnerControl* GetISpinner(HWND window) { return Get<Spinner>(window, SPINNERWINDOWCLASS); }
void ReleaseISpinner(ISpinnerControl* spinner) { delete spinner; }
ICustButton* GetICustButton(HWND window) { return Get<CustButton>(window, CUSTBUTTONWINDOWCLASS); }
void ReleaseICustButton(ICustButton* button) { delete button; }

void RegisterCustomControlClasses()
{
    static const bool registered = [] {
        for (const wchar_t* name : {CUSTEDITWINDOWCLASS, SPINNERWINDOWCLASS, CUSTBUTTONWINDOWCLASS}) {
            WNDCLASSW windowClass;
            windowClass.lpfnWndProc = CustomControlProcedure;
            windowClass.lpszClassName = name;
            RegisterClassW(&windowClass);
        }
        return true;
    }();
    (void)registered;
}

namespace MaxSDK::Testing {

void SpinTo(HWND dialog, int spinnerId, int value)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
    if (!spinner)
        return;
    spinner->SetValue(value, TRUE);
    ReleaseISpinner(spinner);
}

}  // namespace MaxSDK::Testing
