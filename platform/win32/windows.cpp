/*
 * Keeps window classes and windows in one process-wide store and answers the window calls from it.
 * CreateWindowExW copies what it needs from a class into a new Window record, and later calls look
 * that record up by handle. Text and lifecycle calls travel through SendMessageW to the window's
 * procedure, which can hand them to DefWindowProcW, where the stored text is read and written;
 * style, rectangle and long-slot calls edit the record directly. Procedures run inside these calls
 * and may destroy windows, so a Window pointer held across a message must be looked up again. The
 * store is reached without a lock, so calls have to come one at a time.
 */
#include "platform/win32/windows.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/win32/controls.h"
#include "platform/win32/windowstore.h"

namespace Win32 {
namespace {

// Lowercases each character to form the key for class lookups: "BUTTON" and "Button" both become
// "button". Every access to the class maps by name must go through it.
std::wstring Folded(std::wstring_view name)
{
    std::wstring folded(name);
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

// The four handles at the end are plain references, not owners; DestroyWindow clears those that
// name the window it frees.
struct WindowStore {
    std::map<std::wstring, WNDCLASSW> classes;  // by folded name
    // Owns the strings that lpszClassName in the class records points to. Entries stay when a
    // class is unregistered, and map nodes do not move, so adding other classes leaves those
    // pointers valid.
    std::map<std::wstring, std::wstring> classNames;
    // Sole owner of the windows. Because each sits behind a unique_ptr, a Window* survives
    // rehashing and dies only when its entry is erased.
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    // Only counts up, so a destroyed window's handle is not given out again. The start value also
    // keeps handles apart from null and from the 1 that SetParent returns for the desktop.
    uintptr_t nextId = 0x10000;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND broughtToTop = nullptr;
    HWND capture = nullptr;
};

WindowStore& GetWindowStore()
{
    // Never destroyed: handles may be released by other statics at exit.
    static WindowStore& store = *new WindowStore;
    return store;
}

// The result points into the class map and is valid until that class is unregistered. Copy what is
// needed before running code that could do so.
const WNDCLASSW* FindClass(LPCWSTR name)
{
    if (!name)
        return nullptr;
    // Done ahead of the lookup so that control classes are found even if the program has
    // registered nothing itself.
    RegisterControlClasses();
    WindowStore& store = GetWindowStore();
    auto found = store.classes.find(Folded(name));
    return found == store.classes.end() ? nullptr : &found->second;
}

}  // namespace

// Returns a borrowed pointer, or null for an unknown, destroyed or null handle. The other calls
// rely on this as their validity check.
Window* FindWindow(HWND handle)
{
    auto& windows = GetWindowStore().windows;
    auto found = windows.find(reinterpret_cast<uintptr_t>(handle));
    return found == windows.end() ? nullptr : found->second.get();
}

// Reads the stored text without sending WM_GETTEXT, so a procedure that answers that message
// itself is bypassed; GetWindowTextW does ask it.
std::wstring GetWindowText(HWND window)
{
    const Window* w = FindWindow(window);
    return w ? w->text : std::wstring();
}

int GetInvalidationCount(HWND window)
{
    const Window* w = FindWindow(window);
    return w ? w->invalidations : 0;
}

// Hands out a copy, so a caller can destroy or reparent children while walking the list.
std::vector<HWND> GetChildren(HWND window)
{
    const Window* w = FindWindow(window);
    return w ? w->children : std::vector<HWND>();
}

int GetWindowCount() { return static_cast<int>(GetWindowStore().windows.size()); }

HWND GetWindowBroughtToTop() { return GetWindowStore().broughtToTop; }

int UnregisterModuleClasses(HINSTANCE module)
{
    // Without this check a null module would match every class registered with no instance.
    if (!module)
        return 0;
    auto& classes = GetWindowStore().classes;
    return static_cast<int>(std::erase_if(classes, [module](const auto& entry) { return entry.second.hInstance == module; }));
}

}  // namespace Win32

using Win32::FindWindow;
using Win32::Window;

ATOM RegisterClassW(const WNDCLASSW* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc || !*windowClass->lpszClassName)
        return 0;
    Win32::RegisterControlClasses();
    auto& store = Win32::GetWindowStore();
    const std::wstring key = Win32::Folded(windowClass->lpszClassName);
    if (store.classes.count(key))
        return 0;
    // The name is stored first because the record below takes its pointer from this entry.
    store.classNames[key] = windowClass->lpszClassName;
    WNDCLASSW copy = *windowClass;
    // The caller's name buffer may go away after the call, so the record is pointed at the store's
    // own string. The menu name has no such copy and is dropped.
    copy.lpszClassName = store.classNames[key].c_str();
    copy.lpszMenuName = nullptr;
    store.classes[key] = copy;
    // Counted after the insert, so it is never the 0 that means failure: with 5 classes stored the
    // answer is 0xC005. Lookups go by name, not by this value.
    return static_cast<ATOM>(0xC000 + store.classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    if (!className)
        return FALSE;
    return Win32::GetWindowStore().classes.erase(Win32::Folded(className)) ? TRUE : FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* windowClass)
{
    const WNDCLASSW* found = Win32::FindClass(className);
    if (!found)
        return FALSE;
    // A null output turns the call into a plain existence test. The copied name pointer still
    // refers to the store's string.
    if (windowClass)
        *windowClass = *found;
    return TRUE;
}

// Class and parent are checked before anything is stored, so a refused call leaves no trace. The
// window is then registered and linked to its parent before WM_CREATE, which lets its procedure
// use the handle and add children at once.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    const WNDCLASSW* windowClass = Win32::FindClass(className);
    if (!windowClass)
        return nullptr;
    if (parent && !FindWindow(parent))
        return nullptr;
    auto& store = Win32::GetWindowStore();
    auto window = std::make_unique<Window>();
    window->handle = reinterpret_cast<HWND>(store.nextId++);
    // Name and procedure are copied, so the window keeps working after its class is unregistered.
    window->className = windowClass->lpszClassName;
    window->procedure = windowClass->lpfnWndProc;
    window->instance = instance;
    window->parent = parent;
    // The menu argument carries a control id only for WS_CHILD windows; others get id 0.
    window->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<uintptr_t>(menu)) : 0;
    window->text = windowName ? windowName : L"";
    window->style = style;
    window->exStyle = exStyle;
    // Stored as edges: x 10, y 20, width 100, height 30 becomes {10, 20, 110, 50}.
    window->rect = RECT{x, y, x + width, y + height};
    // Taken before the move below, which leaves window null.
    HWND handle = window->handle;
    store.windows.emplace(reinterpret_cast<uintptr_t>(handle), std::move(window));
    if (parent)
        FindWindow(parent)->children.push_back(handle);
    // The procedure receives param itself as lParam, not a CREATESTRUCT. After -1 the normal
    // teardown runs, so it still sees WM_DESTROY and WM_NCDESTROY.
    if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

BOOL DestroyWindow(HWND handle)
{
    Window* window = FindWindow(handle);
    // The flag makes a nested DestroyWindow from a handler return FALSE. That keeps the record
    // alive until the erase below, so the later lookups of this handle cannot yield null.
    if (!window || window->destroying)
        return FALSE;
    window->destroying = true;
    SendMessageW(handle, WM_DESTROY, 0, 0);
    // Children may be destroyed from inside WM_DESTROY; take a copy.
    const std::vector<HWND> children = FindWindow(handle)->children;
    // A child that a handler has already destroyed is no longer found, and its call just returns
    // FALSE.
    for (HWND child : children)
        DestroyWindow(child);
    // Sent once the children are gone but while the handle still resolves, so the procedure can
    // free its user data here.
    SendMessageW(handle, WM_NCDESTROY, 0, 0);
    auto& store = Win32::GetWindowStore();
    window = FindWindow(handle);
    // The parent is read only now, since a handler may have called SetParent. Unlinking keeps
    // child lists free of dead handles, which GetDlgItem depends on.
    if (Window* parent = FindWindow(window->parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
    }
    // Cleared without sending messages such as WM_KILLFOCUS; the getters then return null rather
    // than a dead handle.
    if (store.focus == handle)
        store.focus = nullptr;
    if (store.active == handle)
        store.active = nullptr;
    if (store.broughtToTop == handle)
        store.broughtToTop = nullptr;
    if (store.capture == handle)
        store.capture = nullptr;
    // Frees the Window; no pointer to it may be used after this.
    store.windows.erase(reinterpret_cast<uintptr_t>(handle));
    return TRUE;
}

BOOL IsWindow(HWND window) { return FindWindow(window) ? TRUE : FALSE; }

int GetClassNameW(HWND handle, LPWSTR buffer, int capacity)
{
    const Window* window = FindWindow(handle);
    if (!window || !buffer || capacity <= 0)
        return 0;
    // One place is kept for the terminator: "Button" with capacity 4 gives "But" and the answer 3.
    // The capacity check above keeps the subtraction from wrapping.
    const size_t count = std::min(window->className.size(), static_cast<size_t>(capacity - 1));
    std::copy_n(window->className.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}

// Calls the procedure directly on the caller's stack. An unknown window answers 0, which looks the
// same as a procedure that answered 0.
LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = FindWindow(handle);
    if (!window || !window->procedure)
        return 0;
    return window->procedure(handle, message, wParam, lParam);
}

// Lets a replacement procedure forward to the one it got from SetWindowLongPtrW. The window is not
// looked up here.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = FindWindow(handle);
    if (!window)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        // A null text clears the window's text. The TRUE below is what SetWindowTextW reports as
        // success.
        window->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        return TRUE;
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(window->text.size());
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        const size_t capacity = wParam;
        if (!buffer || capacity == 0)
            return 0;
        // wParam counts the terminator, so at most capacity - 1 characters are copied; the answer
        // leaves the terminator out.
        const size_t count = std::min(window->text.size(), capacity - 1);
        std::copy_n(window->text.data(), count, buffer);
        buffer[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case WM_CLOSE:
        // The record may be gone after this call, so window must not be touched again.
        DestroyWindow(handle);
        return 0;
    default:
        return 0;
    }
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index)
{
    const Window* window = FindWindow(handle);
    if (!window)
        return 0;
    switch (index) {
    case GWLP_USERDATA:
        return window->userData;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(window->exStyle);
    case GWLP_ID:
        return window->id;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window->instance);
    default:
        // The named indexes are negative; indexes from 0 up are dialog slots, kept sparsely by
        // their raw index. A slot not yet set reads as 0.
        if (window->isDialog && index >= 0) {
            auto found = window->dialogLongs.find(index);
            return found == window->dialogLongs.end() ? 0 : found->second;
        }
        return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value)
{
    Window* window = FindWindow(handle);
    if (!window)
        return 0;
    // Read before the switch overwrites it. A result of 0 can mean a previous value of 0, an
    // unknown window or an index that cannot be set, such as GWLP_HINSTANCE.
    const LONG_PTR previous = GetWindowLongPtrW(handle, index);
    switch (index) {
    case GWLP_USERDATA:
        window->userData = value;
        break;
    case GWL_STYLE:
        window->style = static_cast<DWORD>(value);
        break;
    case GWL_EXSTYLE:
        window->exStyle = static_cast<DWORD>(value);
        break;
    case GWLP_ID:
        window->id = static_cast<int>(value);
        break;
    case GWLP_WNDPROC:
        // Takes effect from the next message; one already being handled finishes in the old
        // procedure.
        window->procedure = reinterpret_cast<WNDPROC>(value);
        break;
    default:
        if (window->isDialog && index >= 0)
            window->dialogLongs[index] = value;
        else
            return 0;
    }
    return previous;
}

// Narrows to LONG, so pointer-sized values need the Ptr form.
LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value)
{
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

HWND GetParent(HWND handle)
{
    const Window* window = FindWindow(handle);
    return window ? window->parent : nullptr;
}

HWND SetParent(HWND child, HWND newParent)
{
    Window* window = FindWindow(child);
    // All checks come before the first change, so a refused call leaves the tree as it was.
    if (!window || (newParent && !FindWindow(newParent)) || child == newParent)
        return nullptr;
    HWND previous = window->parent;
    if (Window* old = FindWindow(previous)) {
        auto& siblings = old->children;
        // Unlinking and then appending means that even setting the same parent moves the child to
        // the end of the list.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    window->parent = newParent;
    if (newParent)
        FindWindow(newParent)->children.push_back(child);
    // The desktop stands in for a missing previous parent; a valid answer must not be null.
    return previous ? previous : reinterpret_cast<HWND>(uintptr_t{1});
}

HWND GetDlgItem(HWND dialog, int id)
{
    const Window* window = FindWindow(dialog);
    if (!window)
        return nullptr;
    // Searches direct children only, in list order, so the first of several with the same id wins.
    for (HWND child : window->children)
        if (FindWindow(child)->id == id)
            return child;
    return nullptr;
}

int GetDlgCtrlID(HWND handle)
{
    const Window* window = FindWindow(handle);
    return window ? window->id : 0;
}

// A missing control gives a null handle, for which SendMessageW answers 0.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!FindWindow(window))
        return FALSE;
    // Sent as a message so that the window's procedure can react to or refuse the new text.
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int capacity)
{
    // A negative capacity would turn into a huge WPARAM in the cast below.
    if (capacity <= 0)
        return 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) { return SetWindowTextW(GetDlgItem(dialog, id), text); }

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity)
{
    return static_cast<UINT>(GetWindowTextW(GetDlgItem(dialog, id), buffer, capacity));
}

// Parses the stored text strictly: leading spaces, an optional minus when signed, then digits up
// to the very end, so "12 " or "12a" fails.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    const std::wstring text = Win32::GetWindowText(GetDlgItem(dialog, id));
    size_t i = 0;
    while (i < text.size() && text[i] == L' ')
        ++i;
    bool negative = false;
    if (isSigned && i < text.size() && text[i] == L'-') {
        negative = true;
        ++i;
    }
    // Marks where digits must begin, so that an empty text or a lone "-" is told apart from a
    // number.
    const size_t digits = i;
    int64_t value = 0;
    // Stopping once the value passes 0xFFFFFFFF keeps it well inside 64 bits however long the text
    // is; the range test below then rejects it.
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && value <= 0xFFFFFFFFll)
        value = value * 10 + (text[i++] - L'0');
    // Adding negative admits the extra value at the low end: "-2147483648" passes when signed,
    // "2147483648" does not.
    const bool ok = i > digits && (i == text.size()) && value <= (isSigned ? 0x7FFFFFFFll + negative : 0xFFFFFFFFll);
    if (translated)
        *translated = ok ? TRUE : FALSE;
    if (!ok)
        return 0;
    // A negative result comes back as its two's complement: "-5" gives 4294967291, which the
    // caller casts to int.
    return static_cast<UINT>(negative ? -value : value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // The same bits print differently: 4294967295 becomes "-1" when signed.
    const std::wstring text = isSigned ? std::to_wstring(static_cast<int32_t>(value)) : std::to_wstring(value);
    return SetDlgItemTextW(dialog, id, text.c_str());
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    Window* window = FindWindow(handle);
    if (!window)
        return FALSE;
    const BOOL wasDisabled = (window->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        window->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
        window->style |= WS_DISABLED;
    // WM_ENABLE goes out only on a real change, and after the style is updated, so a handler
    // calling IsWindowEnabled sees the new state.
    if (wasDisabled != (enable ? FALSE : TRUE))
        SendMessageW(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND handle)
{
    const Window* window = FindWindow(handle);
    return window && !(window->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND handle, int command)
{
    Window* window = FindWindow(handle);
    if (!window)
        return FALSE;
    const BOOL wasVisible = (window->style & WS_VISIBLE) ? TRUE : FALSE;
    // Only SW_HIDE hides; every other command, including SW_MINIMIZE, sets the visible bit.
    if (command == SW_HIDE)
        window->style &= ~static_cast<DWORD>(WS_VISIBLE);
    else
        window->style |= WS_VISIBLE;
    return wasVisible;
}

// Tests the window's own bit; a hidden parent does not count.
BOOL IsWindowVisible(HWND handle)
{
    const Window* window = FindWindow(handle);
    return window && (window->style & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND handle, HWND, int x, int y, int width, int height, UINT flags)
{
    Window* window = FindWindow(handle);
    if (!window)
        return FALSE;
    RECT& rect = window->rect;
    // Size is applied before position, so the move can carry the final width and height along.
    // From {10, 20, 110, 50}, a call with 0, 0, 200, 40 gives {10, 20, 210, 60} and then {0, 0,
    // 200, 40}.
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
    }
    if (!(flags & SWP_NOMOVE)) {
        const LONG w = rect.right - rect.left;
        const LONG h = rect.bottom - rect.top;
        rect = RECT{x, y, x + w, y + h};
    }
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND handle, RECT* rect)
{
    const Window* window = FindWindow(handle);
    if (!window || !rect)
        return FALSE;
    *rect = window->rect;
    return TRUE;
}

// The client area is the full size moved to the origin, with no border taken off: {10, 20, 110,
// 50} gives {0, 0, 100, 30}.
BOOL GetClientRect(HWND handle, RECT* rect)
{
    const Window* window = FindWindow(handle);
    if (!window || !rect)
        return FALSE;
    *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT*, BOOL)
{
    Window* window = FindWindow(handle);
    if (!window)
        return FALSE;
    // The count grows with each request, while the flag only notes that a paint is due. No
    // WM_PAINT is sent here.
    ++window->invalidations;
    window->needsPaint = true;
    return TRUE;
}

HWND SetFocus(HWND window)
{
    auto& store = Win32::GetWindowStore();
    HWND previous = store.focus;
    if (window && !FindWindow(window))
        return nullptr;
    // Stored before the messages, so GetFocus inside either handler gives the new window. Null is
    // accepted and just removes the focus.
    store.focus = window;
    if (previous && previous != window)
        SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window && previous != window)
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() { return Win32::GetWindowStore().focus; }

HWND SetActiveWindow(HWND window)
{
    auto& store = Win32::GetWindowStore();
    // Unlike SetFocus, null is refused here, and no message is sent.
    if (!FindWindow(window))
        return nullptr;
    HWND previous = store.active;
    store.active = window;
    return previous;
}

HWND GetActiveWindow() { return Win32::GetWindowStore().active; }

BOOL BringWindowToTop(HWND window)
{
    if (!FindWindow(window))
        return FALSE;
    Win32::GetWindowStore().broughtToTop = window;
    return TRUE;
}

HWND SetCapture(HWND window)
{
    auto& store = Win32::GetWindowStore();
    HWND previous = store.capture;
    // A null or unknown window ends the current capture instead of failing.
    store.capture = FindWindow(window) ? window : nullptr;
    return previous;
}

BOOL ReleaseCapture()
{
    Win32::GetWindowStore().capture = nullptr;
    return TRUE;
}

HWND GetCapture() { return Win32::GetWindowStore().capture; }

namespace {
HCURSOR recordedWin32Cursor = nullptr;
int recordedWin32CursorSets = 0;
}  // namespace

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR previous = recordedWin32Cursor;
    recordedWin32Cursor = cursor;
    // Counts every call, even one that sets the same cursor or null.
    ++recordedWin32CursorSets;
    return previous;
}

HCURSOR GetCursor() { return recordedWin32Cursor; }

int Win32::GetCursorSetCount() { return recordedWin32CursorSets; }
