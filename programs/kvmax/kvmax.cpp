#include "programs/kvmax/kvmax.h"
#include "programs/kvmax/presetsteps.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "nativetools/parallel.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/physics/physicsintegrator.h"
#include "programs/kvmax/arguments.h"
#include "programs/kvmax/listclasses.h"
#include "programs/kvmax/outputfiles.h"
#include "programs/kvmax/progressprinter.h"
#include "programs/kvmax/scenemode.h"
#include "programs/kvmax/scriptmode.h"

namespace kvmax {

using namespace Tavrin::Platform::Physics;

namespace {

// Loads the plug-in folder into the host's directory; false after printing why it failed.
bool LoadPlugins(const std::string& folder, std::ostream& err)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        err << "kvmax: the plug-in folder '" << folder << "' does not exist\n";
        return false;
    }
    DllDir& directory = GetCOREInterface()->GetDllDir();
    directory.LoadFolder(folder);
    if (!directory.Errors().empty()) {
        for (const std::string& line : directory.Errors())
            err << "kvmax: cannot load " << line << "\n";
        return false;
    }
    if (directory.Count() == 0) {
        err << "kvmax: no plug-in found in '" << folder << "'\n";
        return false;
    }
    return true;
}

}  // namespace

int Run(int argc, char** argv)
{
    UndoOutputsOnInterrupt();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return Run(arguments, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1);
}

std::string PluginLogPath()
{
    return (std::filesystem::path(IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR)) / "Kavrilon3dsMax.log").string();
}

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool terminal)
{
    std::string error;
    const std::optional<Arguments> parsed = ParseArguments(arguments, error);
    if (!parsed) {
        err << "kvmax: " << error << "\n";
        return 2;
    }
    if (parsed->mode == Mode::Help) {
        out << kUsage << "The plug-in's log: " << PluginLogPath() << "\n";
        return 0;
    }
    if (parsed->threads > 0)
        Tavrin::LimitParallelThreads(parsed->threads);
    // Under ulimit -v every thread's allocator arena takes address space of its own.
    rlimit addressSpace{};
    if (::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 2);
    // Blocks of 4 MB and more (a million hairs' tables) go back to the system when freed. Left to
    // the allocator's own threshold, which rises to 32 MB after the first large block is freed,
    // they stayed in its free lists and added about 100 MB to a million-hair groom's peak.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Batch runs never wait for a user.
    GetCOREInterface()->SetQuietMode(TRUE);
    // A JSON scene the user runs is a program, its scripts included, also when the scene file it
    // saved is read back; a saved scene opened on its own runs its scripts only when allowed.
    if (parsed->mode == Mode::Scene || parsed->allowScripts)
        ::setenv("KAVRILON_RUN_SCENE_SCRIPTS", "1", 1);
    // The plug-ins keep their configuration (the preset library among it) there.
    EnsurePluginConfigFolder();
    // The integrator lives as long as the process: plug-ins keep what they found of it.
    if (parsed->noPhysics)
        UninstallPhysicsIntegrator();
    else if (InstalledPhysicsIntegrator() == nullptr)
        InstallPhysicsIntegrator(CreateBulletWorld(PhysicsSettings()));
    if (!LoadPlugins(parsed->pluginFolder, err))
        return 2;
    // Once the plug-ins take their room: a worker the task library cannot make later would end
    // the run without a word.
    Tavrin::FitParallelThreadsToAddressSpace(parsed->threads);
    const ProgressPrinter progress(out, terminal);
    int result = 0;
    // Whatever a step lets through ends the run with one line, not with the runtime's abort.
    try {
        switch (parsed->mode) {
        case Mode::ListClasses:
            ListClasses(GetCOREInterface()->GetDllDir(), out);
            break;
        case Mode::ListFunctions:
            ListFunctions(GetCOREInterface()->GetDllDir(), out);
            break;
        case Mode::Describe:
            if (ClassDesc* desc = FindDescribedClass(GetCOREInterface()->GetDllDir(), parsed->input)) {
                DescribeClass(desc, out);
            } else {
                err << "kvmax: no class is named '" << parsed->input << "' (see --list-classes)\n";
                result = 2;
            }
            break;
        case Mode::Script:
            result = RunScriptFile(parsed->input, out, err);
            break;
        case Mode::Expression:
            result = RunExpression(parsed->input, out);
            break;
        case Mode::Scene:
            result = RunSceneFile(parsed->input, out, err, parsed->outputFolder);
            break;
        case Mode::SavedScene:
            result = RunSavedScene(parsed->input, parsed->script, out, err);
            break;
        case Mode::Help:
            break;
        }
    } catch (const std::bad_alloc&) {
        err << "kvmax: not enough memory\n";
        result = 1;
    } catch (const std::exception& e) {
        err << "kvmax: " << e.what() << "\n";
        result = 1;
    }
    GetCOREInterface()->GetDllDir().UnloadAll();
    return result;
}

}  // namespace kvmax
