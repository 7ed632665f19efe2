#include "platform/max/classes/dlldir.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/max/core/notify.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/win32/windows.h"

namespace {

using DescriptionFn = const MCHAR* (*)();
using NumberFn = int (*)();
using ClassDescFn = ClassDesc* (*)(int);
using VersionFn = ULONG (*)();
using IntFn = int (*)();

// The directory unloaded at exit; a plain pointer, so nothing of it is destroyed at exit itself.
DllDir* unloadedAtExit = nullptr;

void UnloadAtExit()
{
    if (unloadedAtExit)
        unloadedAtExit->UnloadAll();
}

std::string DlError()
{
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

DllDir::DllDir() = default;

DllDir::~DllDir()
{
    if (unloadedAtExit == this)
        unloadedAtExit = nullptr;
    UnloadAll();
}

void DllDir::UnloadAtProcessExit() { unloadedAtExit = this; }

int DllDir::LoadFolder(const std::string& folder)
{
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
        if (item.path().extension() == ".so" && item.is_regular_file(error))
            files.push_back(item.path());
    if (error) {
        errors_.push_back(folder + ": " + error.message());
        return 0;
    }
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const auto& file : files)
        loaded += LoadLibrary(file.string()) ? 1 : 0;
    return loaded;
}

bool DllDir::LoadLibrary(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        errors_.push_back(name + ": " + DlError());
        return false;
    }
    auto symbol = [&](const char* export_) { return dlsym(handle, export_); };
    auto description = reinterpret_cast<DescriptionFn>(symbol("LibDescription"));
    auto number = reinterpret_cast<NumberFn>(symbol("LibNumberClasses"));
    auto classDesc = reinterpret_cast<ClassDescFn>(symbol("LibClassDesc"));
    auto version = reinterpret_cast<VersionFn>(symbol("LibVersion"));
    auto canAutoDefer = reinterpret_cast<VersionFn>(symbol("CanAutoDefer"));
    auto initialize = reinterpret_cast<IntFn>(symbol("LibInitialize"));
    auto shutdown = reinterpret_cast<IntFn>(symbol("LibShutdown"));
    if (!description || !number || !classDesc || !version) {
        errors_.push_back(name + ": not a plug-in (an entry point is missing)");
        dlclose(handle);
        return false;
    }
    // The host's order: version, description, deferral, start-up, then the classes.
    PluginLibrary library;
    library.path = path;
    library.handle = handle;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(description), &info))
        library.base = info.dli_fbase;
    if (library.base)
        MaxScript::RestoreModulePrimitives(library.base);
    library.version = version();
    const MCHAR* text = description();
    library.description = text ? text : "";
    library.canAutoDefer = canAutoDefer ? canAutoDefer() : 0;
    if (initialize && !initialize()) {
        errors_.push_back(name + ": LibInitialize failed");
        dlclose(handle);
        return false;
    }
    library.shutdown = shutdown;
    const int count = number();
    for (int i = 0; i < count; ++i)
        if (ClassDesc* desc = classDesc(i)) {
            library.classes.push_back(desc);
            library.classIndices.push_back(i);
        }
    libraries_.push_back(std::move(library));
    if (unloadedAtExit == this) {
        // Exit handlers and static destructors run in the reverse order of their making: one
        // registered now runs before the library's objects and the lists its unloading edits go.
        // The lists are made first if the library did not need them yet.
        UnRegisterNotification(nullptr, nullptr, 0);
        Win32::GetWindowCount();
        std::atexit(UnloadAtExit);
    }
    return true;
}

void DllDir::UnloadAll()
{
    while (!libraries_.empty()) {
        PluginLibrary& library = libraries_.back();
        if (library.shutdown)
            library.shutdown();
        // A plug-in may keep notifications registered for the life of the process; they must
        // not outlive its shut-down.
        if (library.base) {
            UnRegisterModuleNotifications(library.base);
            MaxScript::UnregisterModulePrimitives(library.base);
            // As its script functions: a later copy registering the same names must get its own
            // procedures, not the ones of this copy.
            Win32::UnregisterModuleClasses(reinterpret_cast<HINSTANCE>(const_cast<void*>(library.base)));
        }
        // Libraries stay mapped: objects they made may outlive the directory (3ds Max never
        // unloads plug-ins while it runs either).
        libraries_.pop_back();
    }
}

void DllDir::AddBuiltInClass(ClassDesc* desc)
{
    if (desc)
        builtIn_.push_back(desc);
}

void DllDir::RemoveBuiltInClass(ClassDesc* desc)
{
    builtIn_.erase(std::remove(builtIn_.begin(), builtIn_.end(), desc), builtIn_.end());
}

std::vector<ClassDesc*> DllDir::Classes() const
{
    std::vector<ClassDesc*> all = builtIn_;
    for (const PluginLibrary& library : libraries_)
        all.insert(all.end(), library.classes.begin(), library.classes.end());
    return all;
}

ClassDesc* DllDir::FindClass(SClass_ID superClass, const Class_ID& classId) const
{
    for (ClassDesc* desc : Classes())
        if (desc->SuperClassID() == superClass && desc->ClassID() == classId)
            return desc;
    return nullptr;
}

std::vector<ClassDesc*> DllDir::ClassesOf(SClass_ID superClass) const
{
    std::vector<ClassDesc*> found;
    for (ClassDesc* desc : Classes())
        if (desc->SuperClassID() == superClass)
            found.push_back(desc);
    return found;
}
