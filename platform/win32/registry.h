#pragma once
// The registry, in memory. Key paths compare without regard to case. When a file is set, the whole
// registry is read from it and written back after every change; the host keeps that file in its
// configuration folder.

#include <string>

#include "platform/win32/windef.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(uintptr_t{0x80000000}))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t{0x80000001}))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(uintptr_t{0x80000002}))

enum : DWORD { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4, REG_QWORD = 11 };
enum : DWORD { KEY_READ = 0x20019, KEY_WRITE = 0x20006, KEY_ALL_ACCESS = 0xF003F };
enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

using LSTATUS = LONG;

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, DWORD access,
                        void* security, HKEY* result, DWORD* disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, HKEY* result);
LSTATUS RegCloseKey(HKEY key);
// With a null data pointer only the size and type are answered; a buffer that is too small gets
// ERROR_MORE_DATA and the size it needs.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key with no subkeys, as the Windows call does.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

namespace Win32 {
// Reads the registry from the file (a missing file is an empty registry) and keeps writing it there.
// False, with the registry left empty, when the file exists but is not a registry file.
bool SetRegistryFile(const std::wstring& path);
void ClearRegistry();
}  // namespace Win32
