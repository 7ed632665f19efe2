#include "platform/max/pblock/modalparammap.h"

#include "platform/max/pblock/mapdialog.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"

namespace {

struct ModalMap {
    IParamMap2 map;
    TimeValue time;
};

INT_PTR CALLBACK ModalMapProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* modal = reinterpret_cast<ModalMap*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!modal)
        return FALSE;
    const INT_PTR answer = ForwardToParamMap(modal->map, modal->time, dialog, message, wParam, lParam);
    if (message == WM_COMMAND && !Win32::IsDialogEnded(dialog)) {
        if (LOWORD(wParam) == IDOK)
            EndDialog(dialog, TRUE);
        else if (LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, FALSE);
    }
    return answer;
}

}  // namespace

INT_PTR CreateModalParamMap2(MapID mapId, IParamBlock2* block, TimeValue t, HINSTANCE instance, LPCWSTR dialogTemplate,
                             HWND parent, ParamMap2UserDlgProc* proc)
{
    ModalMap modal{IParamMap2(block, mapId, proc), t};
    const INT_PTR result =
        DialogBoxParamW(instance, dialogTemplate, parent, ModalMapProc, reinterpret_cast<LPARAM>(&modal));
    return result == TRUE ? TRUE : FALSE;
}
