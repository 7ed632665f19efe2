#pragma once
// A parameter map over a modal dialog: the dialog is made from its template, its messages go to
// the user procedure, and OK or Cancel (ids 1 and 2) end it after the procedure has seen them.

#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windef.h"

// TRUE when the dialog ended with TRUE (OK); FALSE otherwise, also when the template is missing.
INT_PTR CreateModalParamMap2(MapID mapId, IParamBlock2* block, TimeValue t, HINSTANCE instance, LPCWSTR dialogTemplate,
                             HWND parent, ParamMap2UserDlgProc* proc);
