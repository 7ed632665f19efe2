/*
 * Maps the Windows module calls onto the dynamic loader, with a module's load address as its
 * handle. Libraries loaded here are entered in a locked table that holds one loader reference and
 * a count of its own, which FreeLibrary runs down. Modules that came into the process another way
 * are not in the table; lookups find them by address or file name and open them only for the
 * length of the call. Error codes and loader messages are kept per thread.
 */
#include "platform/win32/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "nativetools/stringtools.h"

namespace Win32 {
namespace {

// The handle stands for a single dlopen reference however high the count of LoadLibraryExW calls
// rises.
struct Loaded {
    void* handle = nullptr;
    int references = 0;
};

std::mutex& GetModuleMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<HMODULE, Loaded>& GetLoaded()
{
    static std::map<HMODULE, Loaded> loaded;
    return loaded;
}

thread_local std::string lastLoadError;
thread_local DWORD lastError = 0;
UINT errorMode = 0;

// Works from a dlopen handle, not from an address; null when the loader gives no link map for it.
HMODULE BaseOf(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return reinterpret_cast<HMODULE>(map->l_addr);
}

std::string ExecutablePath()
{
    std::string path(4096, '\0');
    // readlink adds no terminating zero and answers -1 on failure, so the string is cut to the
    // answered length, or to nothing.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return path;
}

// The file of a module handle: search the loaded objects for the one whose base is the handle.
std::string FileOf(HMODULE module)
{
    if (!module)
        return ExecutablePath();
    struct Search {
        uintptr_t base;
        std::string file;
    } search{reinterpret_cast<uintptr_t>(module), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // Returning 0 moves on to the next object; any other value ends the search.
            if (info->dlpi_addr != s->base)
                return 0;
            // The loader reports the executable with an empty name, so its path has to come from
            // elsewhere.
            s->file = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : ExecutablePath();
            return 1;
        },
        &search);
    return search.file;
}

}  // namespace

HMODULE GetModuleOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return nullptr;
    // The executable's base is its load bias, which is what dl_iterate_phdr reports for it too.
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    // The loader may not find the object again under the reported name; dladdr's own base address
    // serves then.
    if (!handle)
        return reinterpret_cast<HMODULE>(info.dli_fbase);
    HMODULE module = BaseOf(handle);
    // RTLD_NOLOAD loads nothing but still adds a reference to a module it finds, so it is given
    // back here.
    dlclose(handle);
    return module;
}

const char* GetLastLoadError() { return lastLoadError.c_str(); }

}  // namespace Win32

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity)
{
    const std::string file = Win32::FileOf(module);
    if (file.empty() || !buffer || capacity == 0) {
        Win32::lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    const std::wstring path = Tavrin::Utf8ToUtf16(file);
    // One unit is kept for the terminating zero. A path of 10 units with capacity 8 is cut to 7
    // and answers 8; with capacity 11 it fits and answers 10.
    const size_t count = std::min<size_t>(path.size(), capacity - 1);
    std::copy_n(path.data(), count, buffer);
    buffer[count] = 0;
    return count < path.size() ? capacity : static_cast<DWORD>(count);
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    if (!name)
        return Win32::BaseOf(dlopen(nullptr, RTLD_LAZY));
    void* handle = dlopen(Tavrin::Utf16ToUtf8(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    HMODULE module = Win32::BaseOf(handle);
    dlclose(handle);
    return module;
}

HMODULE LoadLibraryExW(LPCWSTR path, void*, DWORD)
{
    if (!path) {
        Win32::lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // Runs before the mutex is taken, because the library's static initialisers run inside dlopen
    // and may call functions here that lock it. RTLD_NOW makes unresolved symbols fail the load
    // instead of a later call.
    void* handle = dlopen(Tavrin::Utf16ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        Win32::lastLoadError = text ? text : "unknown error";
        Win32::lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    HMODULE module = Win32::BaseOf(handle);
    std::lock_guard lock(Win32::GetModuleMutex());
    Win32::Loaded& loaded = Win32::GetLoaded()[module];
    if (loaded.handle)
        dlclose(handle);  // one dlopen reference per module is enough; we count our own
    else
        loaded.handle = handle;
    ++loaded.references;
    return module;
}

HMODULE LoadLibraryW(LPCWSTR path) { return LoadLibraryExW(path, nullptr, 0); }

BOOL FreeLibrary(HMODULE module)
{
    std::lock_guard lock(Win32::GetModuleMutex());
    auto& loaded = Win32::GetLoaded();
    auto found = loaded.find(module);
    if (found == loaded.end())
        return FALSE;
    // After two loads of one library the first call only lowers the count to 1; the second closes
    // the handle and drops the entry.
    if (--found->second.references == 0) {
        dlclose(found->second.handle);
        loaded.erase(found);
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    void* handle = nullptr;
    {
        std::lock_guard lock(Win32::GetModuleMutex());
        auto& loaded = Win32::GetLoaded();
        auto found = loaded.find(module);
        if (found != loaded.end())
            handle = found->second.handle;
    }
    bool opened = false;
    // Not loaded through LoadLibraryExW: the file is found from the base address and opened again
    // without loading it. A null module means the executable's global scope.
    if (!handle) {
        const std::string file = Win32::FileOf(module);
        handle = module ? dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
        opened = handle != nullptr;
    }
    if (!handle || !name)
        return nullptr;
    // Clears any older message, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* text = dlerror();
        Win32::lastLoadError = text ? text : "symbol not found";
    }
    // Only a reference taken in this call is returned; a handle from the table belongs to its
    // entry.
    if (opened)
        dlclose(handle);
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD GetLastError() { return Win32::lastError; }

UINT SetErrorMode(UINT mode)
{
    const UINT previous = Win32::errorMode;
    Win32::errorMode = mode;
    return previous;
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }
