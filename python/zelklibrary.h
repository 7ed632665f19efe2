#pragma once
// The solver library as its clients reach it: loaded at run time, never linked, and every export bound
// by name into one process-wide table of function pointers.

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "solver/Zelk.h"

namespace Tavrin::Zelk {

// Bind order. The set-handle template addresses entries 9, 10, 21 and 22 by byte offset, so this
// order is part of the clients' contract and differs from the library's own export order on purpose.
#define ZELK_LIBRARY_ENTRIES(X)                                                                           \
    X(Zelk_Version) X(Zelk_SetLogCallback) X(Zelk_SetProfilerInstance)                                    \
    X(Zelk_CreateSolver) X(Zelk_DestroySolver) X(Zelk_Solver_SetParameters) X(Zelk_Solver_GetParameters)  \
    X(Zelk_Solver_CreateParticles) X(Zelk_Solver_CreateConstraints)                                       \
    X(Zelk_Solver_DiscardParticleSet) X(Zelk_Solver_DiscardConstraintSet) X(Zelk_Solver_UpdateParticles)  \
    X(Zelk_Solver_UpdateConstraints) X(Zelk_Solver_SelectParticles) X(Zelk_Solver_SelectConstraints)      \
    X(Zelk_Solver_RemoveParticles) X(Zelk_Solver_RemoveConstraints)                                       \
    X(Zelk_Solver_JoinParticleSets) X(Zelk_Solver_JoinConstraintSets)                                     \
    X(Zelk_Solver_GetParticleInformation) X(Zelk_Solver_GetConstraintInformation)                         \
    X(Zelk_Solver_GetParticleCount) X(Zelk_Solver_GetConstraintCount) X(Zelk_Solver_GetAllParticles)      \
    X(Zelk_Solver_GetAllConstraints)                                                                      \
    X(Zelk_Solver_Clear) X(Zelk_Solver_Step) X(Zelk_Solver_AddCollidingGroupPair)                         \
    X(Zelk_Solver_RemoveCollidingGroupPair)                                                               \
    X(Zelk_Solver_UpdateParticlesCL) X(Zelk_Solver_UpdateConstraintsCL) X(Zelk_Solver_SelectParticlesCL)  \
    X(Zelk_Solver_SelectConstraintsCL)                                                                    \
    X(Zelk_Solver_CreateObjectsFromCapture) X(Zelk_Solver_UpdateObjectsFromCapture) X(Zelk_Solver_Visualize) \
    X(Zelk_CreateMesh) X(Zelk_DeleteMesh) X(Zelk_Mesh_SetVertices) X(Zelk_Mesh_SetFaces)                  \
    X(Zelk_Mesh_SetTriangles) X(Zelk_Mesh_GetVertexCount) X(Zelk_Mesh_GetVertices) X(Zelk_Mesh_GetFaceCount) \
    X(Zelk_Mesh_GetTriangles)                                                                             \
    X(Zelk_CreateKernel) X(Zelk_DeleteKernel) X(Zelk_Kernel_SetArg) X(Zelk_Kernel_SetBufferArg)           \
    X(Zelk_Kernel_ReleaseBuffers)                                                                         \
    X(Zelk_CreateCapture) X(Zelk_CreateCaptureFromFile) X(Zelk_DeleteCapture)                             \
    X(Zelk_Capture_GetParticleCount) X(Zelk_Capture_GetConstraintCount) X(Zelk_Capture_WriteToFile)

// The library file looked for in the root directory.
inline constexpr const char* LibraryFileName = "Tavrin.Zelk.Solver.so";
// Versions whose interface the clients know.
inline constexpr int32_t MinimumVersion = 10000;
inline constexpr int32_t MaximumVersion = 19999;

struct Library {
    // A null Version entry means not loaded; the other entries count only once all are bound.
#define ZELK_LIBRARY_ENTRY(name) decltype(&::name) name = nullptr;
    ZELK_LIBRARY_ENTRIES(ZELK_LIBRARY_ENTRY)
#undef ZELK_LIBRARY_ENTRY
    // Bound when the library has it: the export that hands over the text of a failed call, since no
    // exception leaves the library. A library without it raised its failures through the call itself.
    decltype(&::Zelk_TakeLastFailure) Zelk_TakeLastFailure = nullptr;

    // Shared by copies; the module is unloaded with the last one.
    std::shared_ptr<void> module;
    std::string path;

    // Loads the library file from an absolute directory and binds every entry, stopping at the first
    // missing export. The error text is empty on success.
    static std::pair<Library, std::string> Load(const char* directory);

    template <class T>
    bool LoadFunction(const char* name, T& entry, std::string& error);
};

// The table every client call goes through.
extern Library LibraryInstance;

// Loads the library into the instance and, only when its version is one the clients know, hands it
// the log callback and this process's profiler. A failure is logged. True when the table is bound,
// of a known version or not: the clients' gate refuses an unknown one on every use.
bool InstallLibrary(const char* directory);

// InstallLibrary for the first caller of the process; later calls return its result and neither
// retry nor log.
bool InstallLibraryOnce(const char* directory);

// Throws std::runtime_error with the text of the failure the installed library's last call on this
// thread left; nothing when that call did not fail.
void ThrowLibraryFailure();

// An entry of the table called as the clients expect: a failed call throws its text in the client's
// own frames (for the Python module, a RuntimeError with the library's message).
template <class Entry>
struct CheckedEntry {
    Entry entry;

    template <class... Arguments>
    auto operator()(Arguments&&... arguments) const
    {
        if constexpr (std::is_void_v<decltype(entry(std::forward<Arguments>(arguments)...))>) {
            entry(std::forward<Arguments>(arguments)...);
            ThrowLibraryFailure();
        } else {
            auto result = entry(std::forward<Arguments>(arguments)...);
            ThrowLibraryFailure();
            return result;
        }
    }
};

template <class Entry>
CheckedEntry<Entry> Checked(Entry entry)
{
    return CheckedEntry<Entry>{entry};
}

// Forwards the library's records of levels Error to Debug to the logger; may run on any thread.
void SolverLogCallback(int32_t level, const char* message);

}  // namespace Tavrin::Zelk
