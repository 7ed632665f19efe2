/*
 * Builds toolbars out of custom button child windows and keeps named frames that own them.
 * ICustToolbar objects are thin wrappers around a window: the tools are the window's children and
 * the image list sits in a map keyed by window, so several wrappers see the same state. Frames
 * live in the single manager, and erasing one destroys its toolbar window. Clicks climb from the
 * toolbar to its parent, while PressToolbarButton calls the frame's handler directly.
 */
#include "platform/max/customui/toolbar.h"

#include <algorithm>
#include <map>
#include <memory>

#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"

namespace {

constexpr const wchar_t* kToolbarClass = CUSTTOOLBARWINDOWCLASS;

// The toolbar's image list, by window.
std::map<HWND, HIMAGELIST>& ToolbarImages()
{
    static std::map<HWND, HIMAGELIST> images;
    return images;
}

LRESULT ToolbarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCDESTROY:
        // WM_NCDESTROY is the last message a window gets. Dropping the entry here keeps a later
        // window with a reused handle from picking up the old image list; the list itself isn't
        // destroyed.
        ToolbarImages().erase(window);
        break;
    // The id and notification code in wParam pass through unchanged, but lParam now names the
    // toolbar in place of the button.
    case WM_COMMAND:
        // A tool's click goes on to whoever owns the toolbar.
        return SendMessageW(GetParent(window), message, wParam, reinterpret_cast<LPARAM>(window));
    default:
        break;
    }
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
    // AddTool reads the list when it creates a button, so a list set later doesn't reach the tools
    // already there.
    void SetImage(HIMAGELIST list) override { ToolbarImages()[window] = list; }
    void AddTool(const ToolButtonItem& item) override
    {
        RECT last;
        int x = 0;
        for (int i = 0; i < GetNumItems(); ++i)
            if (GetWindowRect(ToolAt(i), &last))
                x = std::max<int>(x, last.right);
        HWND button = CreateWindowExW(0, CUSTBUTTONWINDOWCLASS, L"", WS_CHILD | WS_VISIBLE, x, 0, item.width,
                                      item.height, window, reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)),
                                      nullptr, nullptr);
        ICustButton* custom = ::GetICustButton(button);
        if (!custom)
            return;
        custom->SetType(item.type == CTB_CHECKBUTTON ? CBT_CHECK : CBT_PUSH);
        auto images = ToolbarImages().find(window);
        if (images != ToolbarImages().end())
            custom->SetImage(images->second, item.images[0], item.images[1], item.images[2], item.images[3],
                             item.imageWidth, item.imageHeight);
        ReleaseICustButton(custom);
    }
    int GetNumItems() override
    {
        int count = 0;
        // ToolAt answers null past the last child, which ends the count.
        while (ToolAt(count))
            ++count;
        return count;
    }
    ICustButton* GetICustButton(int id) override { return ::GetICustButton(GetDlgItem(window, id)); }

private:
    // The i-th tool, or null.
    HWND ToolAt(int i)
    {
        const std::vector<HWND> children = Win32::GetChildren(window);
        return i >= 0 && i < static_cast<int>(children.size()) ? children[static_cast<size_t>(i)] : nullptr;
    }
    HWND window;
};

class CUIFrame : public ICUIFrame {
public:
    CUIFrame(std::string name, HWND content) : name(std::move(name)), content(content) {}
    // The frame owns its toolbar window, and destroying that takes the child buttons with it.
    ~CUIFrame() override { DestroyWindow(content); }
    const MCHAR* GetName() override { return name.c_str(); }
    HWND GetContentHandle() override { return content; }
    // The handler is borrowed: the frame doesn't delete it, so it must outlive the frame or be
    // replaced with null first.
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

// Each successful call allocates a new wrapper, to be given back through ReleaseICustToolbar; that
// frees the wrapper and leaves the window alone.
ICustToolbar* GetICustToolbar(HWND window) { return IsToolbar(window) ? new CustToolbar(window) : nullptr; }
void ReleaseICustToolbar(ICustToolbar* toolbar) { delete toolbar; }

ICUIFrameMgr* GetCUIFrameMgr() { return &GetManager(); }

void RegisterToolbarClass()
{
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = ToolbarProcedure;
    windowClass.lpszClassName = kToolbarClass;
    RegisterClassW(&windowClass);
}

namespace MaxSDK {

ICUIFrame* CreateCUIFrame(const std::string& name, const std::vector<int>& checkButtonIds)
{
    // The toolbar and button classes must be registered before the CreateWindowExW calls below can
    // use them.
    RegisterCustomControlClasses();
    HWND toolbar = CreateWindowExW(0, kToolbarClass, Tavrin::Utf8ToUtf16(name).c_str(), WS_CHILD | WS_VISIBLE, 0, 0,
                                   static_cast<int>(34 * checkButtonIds.size()), 34, GetCOREInterface()->GetMAXHWnd(),
                                   nullptr, nullptr, nullptr);
    // Buttons are 34 pixels wide and touch: three ids give a toolbar 102 wide with buttons at 0,
    // 34 and 68.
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
    // The new toolbar already exists when this assignment destroys a previous frame of the same
    // name and its window. The old handler isn't carried over, and pointers to the old frame
    // become invalid.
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
        // The toggle comes first, so a handler that asks for the button's state sees the new one.
        custom->SetCheck(!custom->IsChecked());
        ReleaseICustButton(custom);
    }
    if (CUIFrameMsgHandler* handler = frame->GetMsgHandler())
        handler->ProcessMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace MaxSDK::Testing

namespace MaxSDK::Testing {

std::wstring HoverTool(HWND toolbar, int id)
{
    NMTTDISPINFOW info;
    info.hdr.hwndFrom = GetDlgItem(toolbar, id);
    info.hdr.idFrom = static_cast<UINT_PTR>(id);
    info.hdr.code = TTN_GETDISPINFOW;
    if (!info.hdr.hwndFrom)
        return {};
    // SendMessageW returns only after the parent has answered, so info can live on the stack.
    SendMessageW(GetParent(toolbar), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
    // The parent may point lpszText at a text or fill szText; the pointer wins when it is set.
    return info.lpszText ? std::wstring(info.lpszText) : std::wstring(info.szText);
}

}  // namespace MaxSDK::Testing
