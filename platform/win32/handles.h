#pragma once
// Handles are opaque ids: a window, GDI object, image list or registry key handle is a number this
// library hands out; a module handle is the module's load address, as on Windows.

using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;
using HGDIOBJ = struct HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HDC = struct HDC__*;
using HCURSOR = struct HCURSOR__*;
using HICON = HCURSOR;
using HMENU = struct HMENU__*;
using HIMAGELIST = struct HIMAGELIST__*;
using HKEY = struct HKEY__*;
