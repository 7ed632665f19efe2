/*
 * Loads shared libraries, looks up their symbols and reads the display scaling through functions
 * found at run time. DynamicLibrary::Load builds one full path and tries it twice, the second time
 * with the folder put in front of the path variable by a ScopedEnvironmentVariable. The handle it
 * gets is stored together with FreeDynamicLibrary as its deleter, so the owner of the handle also
 * closes it. The constructor wraps Load and throws where Load returns an empty library.
 */
#include "nativetools/dynamiclibrary.h"

#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin {

namespace {

// The loader reads '/' only; both separators are accepted in our paths.
std::string ToLoaderPath(std::wstring_view path)
{
    std::string text = ToFileSystemPath(path);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

std::string TakeLoaderError()
{
    std::string text = GetLastErrorText();
    // The fallback keeps messages from ending after "error:" with nothing behind it.
    return text.empty() ? std::string("unknown loader error") : text;
}

}  // namespace

std::wstring_view GetDynamicLibrarySuffix() { return L".so"; }

ModuleHandle LoadDynamicLibrary(std::wstring_view path, std::string* error)
{
    std::string loaderPath = ToLoaderPath(path);
    // Clears an older message, so that the text read after a failure belongs to this load.
    dlerror();
    // RTLD_NOW resolves functions during the load, so a missing one fails here and not at its
    // first call. RTLD_LOCAL keeps the library's symbols out of the lookups of others.
    ModuleHandle module = ::dlopen(loaderPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module)
        return module;
    std::string text = TakeLoaderError();
    // A caller that passes error does the reporting itself; without it the failure is logged here.
    if (error)
        *error = text;
    else
        TAVRIN_LOG_WIDE(Log::Warning, L"Could not load {}, error: {}", path, ToWideString(text));
    return nullptr;
}

void* GetDynamicLibrarySymbol(ModuleHandle module, const char* name)
{
    // A null handle can mean "search the whole process" to dlsym, so it is stopped here.
    if (!module || !name)
        return nullptr;
    return ::dlsym(module, name);
}

void FreeDynamicLibrary(ModuleHandle module)
{
    // Load registers this as the deleter for failed loads too, where the handle is null.
    if (module)
        ::dlclose(module);
}

DynamicLibrary::DynamicLibrary(std::wstring_view name, std::wstring_view directory)
{
    std::string error;
    *this = Load(name, directory, &error);
    if (!*this)
        throw std::runtime_error(
            fmt::format("Failed to load dynamic library {}, error: {}", ToNarrowString(name), error));
}

DynamicLibrary DynamicLibrary::Load(std::wstring_view name, std::wstring_view directory, std::string* error)
{
    std::wstring fileName = GetFileNamePart(name);
    // A folder inside name is searched below directory: "sub/codec" with "plugins" looks in
    // plugins/sub for codec.so. The suffix is always added, so name must come without it.
    std::wstring searchDirectory = CombinePaths(directory, GetDirectoryPart(name));
    std::wstring fullPath = CombinePaths(searchDirectory, fileName);
    fullPath += GetDynamicLibrarySuffix();

    DynamicLibrary library;
    std::string firstError;
    library.module.reset(LoadDynamicLibrary(fullPath, &firstError), FreeDynamicLibrary);
    if (!!library)
        return library;

    // The loader reads its search path only at process start, so the second attempt loads the same
    // full path; the folder still goes in front of "PATH" for that attempt, as callers expect.
    std::string secondError;
    {
        // Changes the variable for the whole process, but only until this block ends.
        ScopedEnvironmentVariable path(GetPathVariableName(), searchDirectory);
        library.module.reset(LoadDynamicLibrary(fullPath, &secondError), FreeDynamicLibrary);
    }
    if (!!library)
        return library;

    std::string text = firstError;
    // Both attempts often fail for the same reason, so the second text is added only when it
    // differs.
    if (!secondError.empty() && secondError != firstError) {
        text += '\n';
        text += secondError;
    }
    if (error)
        *error = text;
    else
        TAVRIN_LOG_WIDE(Log::Warning, L"Could not load {}, error: {}", name, ToWideString(text));
    library.module.reset();
    return library;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string_view name, std::wstring_view directory)
    : name(name)
{
    if (directory.empty())
        return;
    // Reads through the member and not the parameter, because a string_view need not end in a null
    // character.
    const char* current = std::getenv(this->name.c_str());
    // Kept apart from the value, so the destructor can tell a variable that was empty from one
    // that was not set and must be removed.
    previouslySet = current != nullptr;
    previousValue = current ? current : "";
    std::string value = ToNarrowString(directory);
    // An empty entry in a path list can mean the current directory, so no separator is added
    // without an old value.
    if (!previousValue.empty()) {
        value += GetPathListSeparator();
        value += previousValue;
    }
    changed = SetEnvironmentVariable(this->name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (!changed)
        return;
    if (previouslySet)
        SetEnvironmentVariable(name, previousValue);
    else
        ::unsetenv(name.c_str());
}

std::wstring MakeNumberedName(std::wstring_view name, int32_t number)
{
    // "log" and 3 give "log-3".
    return fmt::format(L"{}{}{}", name, L'-', number);
}

namespace Plugins {

namespace {

constexpr int32_t kEffectiveDpi = 0;        // MDT_EFFECTIVE_DPI
constexpr uint32_t kDefaultToNearest = 2;  // MONITOR_DEFAULTTONEAREST

using GetDpiForMonitorFunction = int32_t (*)(void* monitor, int32_t type, uint32_t* dpiX, uint32_t* dpiY);
using GetActiveWindowFunction = void* (*)();
using MonitorFromWindowFunction = void* (*)(void* window, uint32_t flags);

// The window services come from the display library when it has them, else from the process.
void* FindDisplaySymbol(void* module, const char* name)
{
    if (void* symbol = ::dlsym(module, name))
        return symbol;
    // Searches the libraries already loaded with global visibility.
    return ::dlsym(RTLD_DEFAULT, name);
}

}  // namespace

float GetDpiScalingFactor(void* window)
{
    // Loaded on every call and never released; the loader keeps one copy.
    void* shcore = ::dlopen("Shcore.so", RTLD_NOW | RTLD_LOCAL);
    if (!shcore) {
        TAVRIN_LOG_WARNING("Could not load Shcore.dll, this is likely Windows 7 or older");
        return 1.0f;
    }
    auto getDpiForMonitor = reinterpret_cast<GetDpiForMonitorFunction>(::dlsym(shcore, "GetDpiForMonitor"));
    if (!getDpiForMonitor) {
        TAVRIN_LOG_WARNING("GetDpiForMonitor function not found in Shcore.dll");
        return 1.0f;
    }
    auto getActiveWindow = reinterpret_cast<GetActiveWindowFunction>(FindDisplaySymbol(shcore, "GetActiveWindow"));
    auto monitorFromWindow =
        reinterpret_cast<MonitorFromWindowFunction>(FindDisplaySymbol(shcore, "MonitorFromWindow"));
    // The active window is needed only when the caller named no window. Every early exit here
    // returns 1.0, so callers can multiply by the result unchecked.
    if (!monitorFromWindow || (!window && !getActiveWindow))
        return 1.0f;
    if (!window)
        window = getActiveWindow();
    void* monitor = monitorFromWindow(window, kDefaultToNearest);
    uint32_t dpiX = 0;
    uint32_t dpiY = 0;
    // A non-zero result means failure, and a resolution of 0 would scale everything to nothing.
    if (getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY) != 0 || dpiX == 0)
        return 1.0f;
    // 96 dots per inch count as 100 percent, so 120 gives 1.25. Only the horizontal value is used.
    return static_cast<float>(dpiX / 96.0);
}

}  // namespace Plugins
}  // namespace Tavrin
