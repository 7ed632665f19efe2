#include "platform/max/customui/toolbar.h"

#include <map>
#include <memory>

#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"

namespace {

constexpr const wchar_t* kToolbarClass = L"CustToolbar";

LRESULT ToolbarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

bool IsToolbar(HWND window)
{
    wchar_t name[32];
    return GetClassNameW(window, name, 32) > 0 && std::wstring_view(name) == kToolbarClass;
}

class CustToolbar : public ICustToolbar {
public:
    explicit CustToolbar(HWND window) : window(window) {}
    ICustButton* GetICustButton(int id) override { return ::GetICustButton(GetDlgItem(window, id)); }

private:
    HWND window;
};

class CUIFrame : public ICUIFrame {
public:
    CUIFrame(std::string name, HWND content) : name(std::move(name)), content(content) {}
    ~CUIFrame() override { DestroyWindow(content); }
    const MCHAR* GetName() override { return name.c_str(); }
    HWND GetContentHandle() override { return content; }
    void InstallMsgHandler(CUIFrameMsgHandler* newHandler) override { handler = newHandler; }
    CUIFrameMsgHandler* GetMsgHandler() override { return handler; }

private:
    std::string name;
    HWND content;
    CUIFrameMsgHandler* handler = nullptr;
};

class CUIFrameMgr : public ICUIFrameMgr {
public:
    ICUIFrame* GetICUIFrame(const MCHAR* name) override
    {
        auto found = frames.find(name ? name : "");
        return found == frames.end() ? nullptr : found->second.get();
    }
    std::map<std::string, std::unique_ptr<CUIFrame>> frames;
};

CUIFrameMgr& GetManager()
{
    static CUIFrameMgr manager;
    return manager;
}

}  // namespace

ICustToolbar* GetICustToolbar(HWND window) { return IsToolbar(window) ? new CustToolbar(window) : nullptr; }
void ReleaseICustToolbar(ICustToolbar* toolbar) { delete toolbar; }

ICUIFrameMgr* GetCUIFrameMgr() { return &GetManager(); }

namespace MaxSDK {

ICUIFrame* CreateCUIFrame(const std::string& name, const std::vector<int>& checkButtonIds)
{
    RegisterCustomControlClasses();
    static const bool registered = [] {
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = ToolbarProcedure;
        windowClass.lpszClassName = kToolbarClass;
        RegisterClassW(&windowClass);
        return true;
    }();
    (void)registered;
    HWND toolbar = CreateWindowExW(0, kToolbarClass, Tavrin::Utf8ToUtf16(name).c_str(), WS_CHILD | WS_VISIBLE, 0, 0,
                                   static_cast<int>(34 * checkButtonIds.size()), 34, GetCOREInterface()->GetMAXHWnd(),
                                   nullptr, nullptr, nullptr);
    int x = 0;
    for (int id : checkButtonIds) {
        HWND button = CreateWindowExW(0, CUSTBUTTONWINDOWCLASS, L"", WS_CHILD | WS_VISIBLE, x, 0, 34, 34, toolbar,
                                      reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
        x += 34;
        ICustButton* custom = GetICustButton(button);
        custom->SetType(CBT_CHECK);
        ReleaseICustButton(custom);
    }
    auto& frame = GetManager().frames[name];
    frame = std::make_unique<CUIFrame>(name, toolbar);
    return frame.get();
}

void DestroyCUIFrame(const std::string& name) { GetManager().frames.erase(name); }

}  // namespace MaxSDK

namespace MaxSDK::Testing {

void PressToolbarButton(const std::string& frameName, int id)
{
    ICUIFrame* frame = GetCUIFrameMgr()->GetICUIFrame(frameName.c_str());
    if (!frame)
        return;
    HWND button = GetDlgItem(frame->GetContentHandle(), id);
    if (ICustButton* custom = GetICustButton(button)) {
        custom->SetCheck(!custom->IsChecked());
        ReleaseICustButton(custom);
    }
    if (CUIFrameMsgHandler* handler = frame->GetMsgHandler())
        handler->ProcessMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace MaxSDK::Testing
