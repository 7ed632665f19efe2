/*
 * Loads the solver library at run time, binds its exports into the process-wide table and connects
 * it to this process's log and profiler. InstallLibraryOnce runs InstallLibrary a single time,
 * which fills the table through Load and asks for the version before handing anything over. A null
 * Zelk_Version marks a failed load. Calls made through Checked end in ThrowLibraryFailure, which
 * turns a reported failure into an exception.
 */
#include "python/zelklibrary.h"

#include <fmt/format.h>

#include "nativetools/dynamiclibrary.h"
#include "nativetools/log.h"
#include "nativetools/profiler.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Zelk {

Library LibraryInstance;

namespace zelklibrary_detail {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace zelklibrary_detail

template <class T>
bool Library::LoadFunction(const char* name, T& entry, std::string& error)
{
    entry = reinterpret_cast<T>(GetDynamicLibrarySymbol(module.get(), name));
    if (entry)
        return true;
    error = std::string("Function not found: ") + name;
    TAVRIN_LOG(Log::Warning, "{}", error);
    // Earlier entries may be bound already, so clearing this one marks the whole table as not
    // loaded.
    Zelk_Version = nullptr;
    return false;
}

std::pair<Library, std::string> Library::Load(const char* directory)
{
    std::pair<Library, std::string> result;
    Library& library = result.first;
    std::string& error = result.second;

    // Only an absolute path: a bare or relative name would be found through the loader's search order,
    // which anyone able to write to the working directory or the search path could plant.
    const std::string root = directory ? directory : "";
    if (root.empty() || !zelklibrary_detail::IsSeparator(root.front())) {
        error = fmt::format("the library directory \"{}\" is not an absolute path", root);
        return result;
    }
    library.path = root;
    // "/opt/zelk" and "/opt/zelk/" lead to the same file path. Reading the last character is valid
    // because an empty root has already returned.
    if (!zelklibrary_detail::IsSeparator(root.back()))
        library.path += '/';
    library.path += LibraryFileName;

    library.module.reset(LoadDynamicLibrary(ToWideString(library.path), &error), FreeDynamicLibrary);
    if (!library.module)
        return result;

    // Each binding runs only while the ones before it succeeded.
#define ZELK_LIBRARY_BIND(name) &&library.LoadFunction(#name, library.name, error)
    [[maybe_unused]] bool bound = true ZELK_LIBRARY_ENTRIES(ZELK_LIBRARY_BIND);
#undef ZELK_LIBRARY_BIND
    // Optional: a library without this export still counts as loaded, and ThrowLibraryFailure then
    // does nothing.
    if (library.Zelk_Version)
        library.Zelk_TakeLastFailure = reinterpret_cast<decltype(library.Zelk_TakeLastFailure)>(
            GetDynamicLibrarySymbol(library.module.get(), "Zelk_TakeLastFailure"));
    return result;
}

bool InstallLibrary(const char* directory)
{
    auto [library, error] = Library::Load(directory);
    LibraryInstance = std::move(library);
    if (!LibraryInstance.Zelk_Version) {
        TAVRIN_LOG(Log::Error, "Could not load Zelk library from {}, error: {}", directory ? directory : "", error);
        return false;
    }
    // An unknown version may take other arguments: nothing is handed to it.
    const int32_t version = LibraryInstance.Zelk_Version();
    if (version < MinimumVersion || version > MaximumVersion) {
        TAVRIN_LOG(Log::Error, "Zelk library {} has the unsupported version {}; expected {} to {}",
                   LibraryInstance.path, version, MinimumVersion, MaximumVersion);
        return true;
    }
    LibraryInstance.Zelk_SetLogCallback(SolverLogCallback);
    LibraryInstance.Zelk_SetProfilerInstance(Profile::GetProfilerInstance());
    return true;
}

bool InstallLibraryOnce(const char* directory)
{
    // The static is initialised once even with concurrent callers, so the directory given by later
    // callers is ignored.
    static const bool installed = InstallLibrary(directory);
    return installed;
}

void ThrowLibraryFailure()
{
    if (!LibraryInstance.Zelk_TakeLastFailure)
        return;
    // The exception copies the text, so it does not depend on the library's buffer afterwards.
    if (const char* failure = LibraryInstance.Zelk_TakeLastFailure())
        throw std::runtime_error(failure);
}

void SolverLogCallback(int32_t level, const char* message)
{
    if (level < Log::Error || level > Log::Debug)
        return;
    // The message is an argument, not the format string, so braces in it are logged as they are.
    TAVRIN_LOG(level, "{}", message ? message : "");
}

}  // namespace Tavrin::Zelk
