#pragma once
// The plug-in directory: loads every plug-in library of a folder with dlopen, asks each for its
// classes through the seven entry points, and answers lookups by super class and class id.
// A library that fails to load or to start is reported and skipped; the others still load.

#include <map>
#include <string>
#include <vector>

#include "platform/max/classes/classdesc.h"

class ClassDesc;

struct PluginLibrary {
    std::string path;
    std::string description;
    ULONG version = 0;
    ULONG canAutoDefer = 0;
    std::vector<ClassDesc*> classes;
    // Each class's index in the library's own table (LibClassDesc): a table row that gives no
    // class (one gated off) leaves a gap.
    std::vector<int> classIndices;
    void* handle = nullptr;
    const void* base = nullptr;  // load address, as dladdr reports it
    int (*shutdown)() = nullptr;
};

class DllDir {
public:
    DllDir();
    ~DllDir();
    DllDir(const DllDir&) = delete;
    DllDir& operator=(const DllDir&) = delete;

    // Loads every "*.so" of folder, in name order; answers how many loaded. Failures are kept in
    // Errors(), one line each ("<file>: <reason>").
    int LoadFolder(const std::string& folder);
    // Loads one library; false (with the reason in Errors()) when it cannot be used.
    bool LoadLibrary(const std::string& path);
    // Runs LibShutdown of every library, last loaded first, and forgets them.
    void UnloadAll();
    // For the directory that lives until the process ends: its libraries are unloaded at exit
    // before what exists when each was loaded (their own objects, the host's lists) is destroyed.
    void UnloadAtProcessExit();

    // Classes the host itself provides.
    void AddBuiltInClass(ClassDesc* desc);
    // Takes back a class added above (a host session that supplied it for a while).
    void RemoveBuiltInClass(ClassDesc* desc);

    int Count() const { return static_cast<int>(libraries_.size()); }
    const PluginLibrary& operator[](int i) const { return libraries_[static_cast<size_t>(i)]; }
    const std::vector<std::string>& Errors() const { return errors_; }

    // Every class in load order: built-in classes first, then each library's.
    std::vector<ClassDesc*> Classes() const;
    ClassDesc* FindClass(SClass_ID superClass, const Class_ID& classId) const;
    std::vector<ClassDesc*> ClassesOf(SClass_ID superClass) const;

private:
    std::vector<PluginLibrary> libraries_;
    std::vector<ClassDesc*> builtIn_;
    std::vector<std::string> errors_;
};
