/*
 * Answers the messages of the edit, button, combo box, list box and static controls from fields in
 * each control's Window record, with nothing drawn. RegisterControlClasses ties every class name
 * to its procedure, which finds the record by handle, reads or changes it, and leaves messages it
 * does not know to DefWindowProcW. Combo and list boxes share one procedure that is given a table
 * of message numbers. Only BM_CLICK tells the parent anything; checks and selections set by
 * message change silently.
 */
#include "platform/win32/controls.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/win32/windows.h"
#include "platform/win32/windowstore.h"

namespace Win32 {
namespace {

// Packs the control id into the low word and the code into the high word of wParam, so only the
// id's low 16 bits arrive. The message is sent, not posted: the parent has finished handling it
// when this returns.
void NotifyParent(HWND control, WORD code)
{
    Window* window = FindWindow(control);
    if (window && window->parent)
        SendMessageW(window->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(window->id), code),
                     reinterpret_cast<LPARAM>(control));
}

// No buffer size is passed, so the caller must provide room for the item and its terminator. "abc"
// writes four characters and returns 3.
LRESULT CopyItem(const std::wstring& item, LPARAM buffer)
{
    if (!buffer)
        return CB_ERR;
    auto* out = reinterpret_cast<wchar_t*>(buffer);
    std::copy(item.begin(), item.end(), out);
    out[item.size()] = 0;
    return static_cast<LRESULT>(item.size());
}

// Combo and list boxes share one item model; the message numbers differ.
struct ListMessages {
    // The two tables below fill these fields by position, so a new or moved field must change in
    // both.
    UINT add, insert, remove, reset, setSel, getSel, getText, getTextLength, count, getData, setData, find;
};
constexpr ListMessages kComboMessages{CB_ADDSTRING,    CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT,
                                      CB_SETCURSEL,    CB_GETCURSEL,    CB_GETLBTEXT,    CB_GETLBTEXTLEN,
                                      CB_GETCOUNT,     CB_GETITEMDATA,  CB_SETITEMDATA,  CB_FINDSTRINGEXACT};
constexpr ListMessages kListMessages{LB_ADDSTRING,    LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT,
                                     LB_SETCURSEL,    LB_GETCURSEL,    LB_GETTEXT,      LB_GETTEXTLEN,
                                     LB_GETCOUNT,     LB_GETITEMDATA,  LB_SETITEMDATA,  LB_FINDSTRINGEXACT};

// The message numbers come from a table at run time and so cannot be case labels, hence the chain
// of comparisons. CB_ERR serves list boxes too, as LB_ERR has the same value of -1.
LRESULT ListProcedure(const ListMessages& m, HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = FindWindow(handle);
    if (!w)
        return 0;
    const int count = static_cast<int>(w->items.size());
    // Going through the signed type keeps a caller's -1 as -1, which then fails the range check.
    const int index = static_cast<int>(static_cast<intptr_t>(wParam));
    const bool valid = index >= 0 && index < count;
    if (message == m.add || message == m.insert) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
        // Adding, or inserting at -1 or beyond the end, puts the item last. With three items,
        // index 1 goes to 1 and index -1 goes to 3.
        const int at = (message == m.add || index < 0 || index > count) ? count : index;
        w->items.insert(w->items.begin() + at, text ? text : L"");
        // itemData runs parallel to items, so both must grow and shrink at the same position.
        w->itemData.insert(w->itemData.begin() + at, 0);
        // Keeps the selection on the same item: with 2 selected, an insertion at 1 makes it 3. No
        // selection is -1 and never reaches at.
        if (w->selection >= at)
            ++w->selection;
        return at;
    }
    if (message == m.remove) {
        if (!valid)
            return CB_ERR;
        w->items.erase(w->items.begin() + index);
        w->itemData.erase(w->itemData.begin() + index);
        // Removing the selected item leaves nothing selected; removing an earlier one moves the
        // selection down by one.
        if (w->selection == index)
            w->selection = -1;
        else if (w->selection > index)
            --w->selection;
        return count - 1;
    }
    if (message == m.reset) {
        w->items.clear();
        w->itemData.clear();
        w->selection = -1;
        return 0;
    }
    if (message == m.setSel) {
        // An index out of range, -1 included, clears the selection and answers CB_ERR.
        w->selection = valid ? index : -1;
        return valid ? index : CB_ERR;
    }
    if (message == m.getSel)
        return w->selection;
    if (message == m.getText)
        return valid ? CopyItem(w->items[static_cast<size_t>(index)], lParam) : LRESULT{CB_ERR};
    if (message == m.getTextLength)
        return valid ? static_cast<LRESULT>(w->items[static_cast<size_t>(index)].size()) : LRESULT{CB_ERR};
    if (message == m.count)
        return count;
    if (message == m.getData)
        return valid ? w->itemData[static_cast<size_t>(index)] : LRESULT{CB_ERR};
    if (message == m.setData) {
        if (!valid)
            return CB_ERR;
        w->itemData[static_cast<size_t>(index)] = lParam;
        return TRUE;
    }
    if (message == m.find) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
        // The search starts at the first item whatever wParam says, and null text finds nothing.
        for (int i = 0; text && i < count; ++i) {
            const std::wstring& item = w->items[static_cast<size_t>(i)];
            // The lengths are compared first, so the letter-by-letter comparison, which ignores
            // case, cannot run past the end of text.
            if (item.size() == std::wcslen(text) &&
                std::equal(item.begin(), item.end(), text,
                           [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }))
                return i;
        }
        return CB_ERR;
    }
    return DefWindowProcW(handle, message, wParam, lParam);
}

LRESULT ComboProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ListProcedure(kComboMessages, handle, message, wParam, lParam);
}

LRESULT ListBoxProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ListProcedure(kListMessages, handle, message, wParam, lParam);
}

LRESULT ButtonProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = FindWindow(handle);
    if (!w)
        return 0;
    const DWORD type = w->style & BS_TYPEMASK;
    switch (message) {
    case BM_GETCHECK:
        return w->check;
    case BM_SETCHECK:
        w->check = static_cast<int>(wParam);
        return 0;
    case BM_CLICK:
        if (!(w->style & WS_DISABLED)) {
            if (type == BS_AUTOCHECKBOX)
                w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            else if (type == BS_AUTORADIOBUTTON)
                w->check = BST_CHECKED;
            // The parent is told after the check has changed, so a handler that asks for the state
            // gets the new one. Other button types report the click with their check untouched.
            NotifyParent(handle, BN_CLICKED);
        }
        return 0;
    // Hands back the image it replaces, so the caller can still dispose of it.
    case BM_SETIMAGE: {
        const LONG_PTR previous = w->image;
        w->image = lParam;
        return previous;
    }
    case BM_GETIMAGE:
        return w->image;
    default:
        return DefWindowProcW(handle, message, wParam, lParam);
    }
}

LRESULT StaticProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = FindWindow(handle);
    if (!w)
        return 0;
    if (message == STM_SETIMAGE) {
        const LONG_PTR previous = w->image;
        w->image = lParam;
        return previous;
    }
    if (message == STM_GETIMAGE)
        return w->image;
    return DefWindowProcW(handle, message, wParam, lParam);
}

LRESULT EditProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(handle, message, wParam, lParam);
}

}  // namespace

void RegisterControlClasses()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before the loop, so later calls register nothing again.
    registered = true;
    const struct {
        const wchar_t* name;
        WNDPROC procedure;
    } classes[] = {{L"EDIT", EditProcedure},
                   {L"BUTTON", ButtonProcedure},
                   {L"COMBOBOX", ComboProcedure},
                   {L"LISTBOX", ListBoxProcedure},
                   {L"STATIC", StaticProcedure}};
    for (const auto& c : classes) {
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = c.procedure;
        windowClass.lpszClassName = c.name;
        RegisterClassW(&windowClass);
    }
}

}  // namespace Win32

// Goes through BM_SETCHECK, which sends the parent no BN_CLICKED.
BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button)
        return FALSE;
    SendMessageW(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}
