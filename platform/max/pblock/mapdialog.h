#pragma once
// What the dialog of a parameter map does with its messages, wherever the dialog was opened: the
// map takes the dialog as its window at WM_INITDIALOG and fills its combo boxes (entries from the
// class's strings, the value selected), a choice in one of them sets its parameter, then its user
// procedure sees every message at time t.

#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windef.h"

// The dialog procedure's answer: TRUE at WM_INITDIALOG, else the user procedure's (FALSE without one).
INT_PTR ForwardToParamMap(IParamMap2& map, TimeValue t, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

namespace mapdialog_detail {
// The map's combo boxes get their entries from the class's strings, the block's value selected.
void FillCombos(IParamMap2& map, TimeValue t, HWND dialog);
// A choice in one of the map's combo boxes becomes the parameter's value.
void StoreComboChoice(IParamMap2& map, TimeValue t, HWND dialog, WPARAM wParam);
}  // namespace mapdialog_detail
