#pragma once
// Modules: a module handle is the load address of a shared object (the executable for null), found
// with dladdr and dlinfo; libraries load with dlopen.

#include "platform/win32/windef.h"

using FARPROC = void (*)();

enum : UINT { SEM_FAILCRITICALERRORS = 0x1, SEM_NOOPENFILEERRORBOX = 0x8000 };
enum : DWORD { DLL_PROCESS_DETACH = 0, DLL_PROCESS_ATTACH = 1 };

// Copies at most capacity - 1 units and a terminating zero; answers capacity when the path was cut,
// as the Windows call does, and 0 for an unknown module.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity);
// Null for the executable; otherwise a module loaded under that file name (path or base name).
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE LoadLibraryExW(LPCWSTR path, void* reserved, DWORD flags);
HMODULE LoadLibraryW(LPCWSTR path);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The message dlerror gave for the last failed load or lookup of this thread.
DWORD GetLastError();
UINT SetErrorMode(UINT mode);
BOOL DisableThreadLibraryCalls(HMODULE module);

namespace Win32 {
// The handle of the module that holds the given code or data address.
HMODULE GetModuleOf(const void* address);
// dlerror's text of the last failed LoadLibraryExW or GetProcAddress.
const char* GetLastLoadError();
}  // namespace Win32
