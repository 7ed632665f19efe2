#pragma once
// Modules loaded at run time, shared by copies that free the module when the last one goes; the
// scoped environment change used while loading; the display scaling factor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Tavrin {

using ModuleHandle = void*;

// The platform's file-name suffix of loadable modules, appended to base names.
std::wstring_view GetDynamicLibrarySuffix();

// Null on failure. With error given it receives the loader's text; otherwise a Warning is logged.
ModuleHandle LoadDynamicLibrary(std::wstring_view path, std::string* error);
void* GetDynamicLibrarySymbol(ModuleHandle module, const char* name);
void FreeDynamicLibrary(ModuleHandle module);

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // Throws std::runtime_error when neither attempt loads the library.
    DynamicLibrary(std::wstring_view name, std::wstring_view directory);

    // Loads directory/name plus the suffix; a second attempt runs with the library's folder in front
    // of the executable search path. Empty when both fail; the error texts are joined.
    static DynamicLibrary Load(std::wstring_view name, std::wstring_view directory, std::string* error);

    bool operator!() const { return !module || !module.get(); }
    ModuleHandle GetHandle() const { return module.get(); }

    std::shared_ptr<void> module;
};

// Puts a directory in front of a list variable for its lifetime and then restores the variable as
// it was, unsetting it when it was unset.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string_view name, std::wstring_view directory);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    std::string name;
    std::string previousValue;
    bool previouslySet = false;
    bool changed = false;
};

std::wstring MakeNumberedName(std::wstring_view name, int32_t number);

namespace Plugins {

// Effective horizontal DPI of the window's monitor over 96; 1.0 when there is no display service or
// the query fails. A null window means the active window.
float GetDpiScalingFactor(void* window);

}  // namespace Plugins
}  // namespace Tavrin
