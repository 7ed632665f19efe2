#pragma once
// A session of the loaded plug-in for the strand-generating classes' tests: a fresh copy of the
// plug-in, a reset scene and sphere nodes with a Guides from Surface modifier.

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "nativetools/parallel.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"

namespace generation_testing {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Gfm = Kv::GuidesFromMeshModifier;

// A fresh copy of the plug-in per session, so each starts from its own statics.
class GenerationSession {
public:
    explicit GenerationSession(const std::string& settings = "")
    {
        static int sessions = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("kv-generation-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions));
        // A test program that died before its sessions ended leaves their folders, and process ids come again.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        previousFolder_ = IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR);
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, folder_.string());
        std::ofstream(folder_ / "Kavrilon.ini", std::ios::binary) << settings;
        const std::filesystem::path copy = folder_ / "Tavrin.Plugins.Autodesk.Max.Kavrilon.so";
        std::filesystem::copy_file(KAVRILON_MAX_PLUGIN_FILE, copy);
        core = GetCOREInterface();
        core->ResetScene();
        loaded = core->GetDllDir().LoadLibrary(copy.string());
        MaxScript::ClearListener();
    }
    ~GenerationSession()
    {
        core->ResetScene();
        core->GetDllDir().UnloadAll();
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, previousFolder_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    ClassDesc* LibClassDesc(int index) const
    {
        const PluginLibrary& library = core->GetDllDir()[core->GetDllDir().Count() - 1];
        using Entry = ClassDesc* (*)(int);
        auto entry = reinterpret_cast<Entry>(dlsym(library.handle, "LibClassDesc"));
        return entry ? entry(index) : nullptr;
    }

    // The loaded plug-in links its own copy of the parallel switch and exports only its entry points:
    // dlsym finds another library's copy. Its script command sets the copy its code reads; null
    // when the command answering by that name is not the plug-in's.
    const Primitive* PluginParallelSwitch() const
    {
        const PluginLibrary& library = core->GetDllDir()[core->GetDllDir().Count() - 1];
        const Primitive* command = MaxScript::FindPrimitive(L"KvProfiler");
        for (const Primitive* own : MaxScript::ModulePrimitives(library.base))
            if (own == command)
                return command;
        return nullptr;
    }

    Gfm* NewGuidesFromSurface() const
    {
        return static_cast<Gfm*>(static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, Kv::GuidesFromMeshModifierClassId)));
    }

    // A sphere node with the modifier on its stack.
    INode* SphereWithModifier(Gfm*& mod, int segments = 16, const char* name = "Ball")
    {
        auto* sphere = static_cast<SphereObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        sphere->pblock->SetValue(sphere_segs, 0, segments);
        sphere->pblock->SetValue(sphere_radius, 0, 20.0f);
        INode* node = core->CreateObjectNode(sphere, name);
        mod = NewGuidesFromSurface();
        GetOrCreateDerivedObject(node)->AddModifier(mod);
        return node;
    }

    std::filesystem::path Folder() const { return folder_; }

    Interface* core = nullptr;
    bool loaded = false;

private:
    std::filesystem::path folder_;
    std::string previousFolder_;
};

// The plug-in's parallel switch set for a scope, the test program's off: what the test runs directly
// is the serial reference, so a stack run in parallel is held to the serial result and a fault that
// shows only on several threads fails the comparison.
class StackParallelSwitch {
public:
    StackParallelSwitch(const Primitive* plugin, bool on)
    {
        // Without the plug-in's switch the stack's loops would run in parallel both times.
        if (!plugin)
            throw std::runtime_error("the loaded plug-in's parallel switch was not found");
        SetPlugin(on);
        Tavrin::ParallelForEnabled = false;
    }
    ~StackParallelSwitch()
    {
        SetPlugin(true);
        Tavrin::ParallelForEnabled = true;
    }
    StackParallelSwitch(const StackParallelSwitch&) = delete;
    StackParallelSwitch& operator=(const StackParallelSwitch&) = delete;

private:
    static void SetPlugin(bool on)
    {
        ExecuteMAXScriptScript(on ? "KvProfiler \"parallelFor\" true" : "KvProfiler \"parallelFor\" false");
    }
};

}  // namespace generation_testing
