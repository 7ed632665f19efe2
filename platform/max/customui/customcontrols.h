#pragma once
// The host's custom controls, as windows of their own classes with state behind the interfaces the
// Get/Release calls hand out: edit boxes, spinners linked to them, and buttons (push or check,
// with tooltip and image).

#include <string>

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/strings.h"
#include "platform/win32/windef.h"

#define CUSTEDITWINDOWCLASS L"CustEdit"
#define SPINNERWINDOWCLASS L"SpinnerControl"
#define CUSTBUTTONWINDOWCLASS L"CustButton"

// Sent to the parent when the user changes a spinner: LOWORD(wParam) the id, HIWORD whether the
// user still drags, lParam the spinner's window.
constexpr UINT CC_SPINNER_CHANGE = 0x658;

enum CustButType { CBT_PUSH = 0, CBT_CHECK = 1 };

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
    virtual void SetScale(float scale) = 0;
    virtual void SetAutoScale(BOOL on = TRUE) = 0;
    virtual void LinkToEdit(HWND edit, EditSpinnerType type) = 0;
    virtual void SetValue(int value, int notify) = 0;
    virtual void SetValue(float value, int notify) = 0;
    virtual int GetIVal() = 0;
    virtual float GetFVal() = 0;
    virtual void Enable(BOOL enable = TRUE) = 0;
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
    virtual void Enable(BOOL enable = TRUE) = 0;
};

// Null for a window of another class. Each Get is matched by a Release.
ICustEdit* GetICustEdit(HWND window);
void ReleaseICustEdit(ICustEdit* edit);
ISpinnerControl* GetISpinner(HWND window);
void ReleaseISpinner(ISpinnerControl* spinner);
ICustButton* GetICustButton(HWND window);
void ReleaseICustButton(ICustButton* button);

void RegisterCustomControlClasses();

namespace MaxSDK::Testing {
// The user drags the spinner to value: it takes the value (within its limits) and tells its parent.
void SpinTo(HWND dialog, int spinnerId, int value);
}  // namespace MaxSDK::Testing
