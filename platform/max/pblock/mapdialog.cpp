#include "platform/max/pblock/mapdialog.h"

#include "platform/win32/windows.h"

INT_PTR ForwardToParamMap(IParamMap2& map, TimeValue t, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        map.SetHWnd(dialog);
    INT_PTR answer = FALSE;
    if (ParamMap2UserDlgProc* proc = map.GetUserDlgProc())
        answer = proc->DlgProc(t, &map, dialog, message, wParam, lParam);
    return message == WM_INITDIALOG ? TRUE : answer;
}
