#pragma once
// A client of the solver library as the plug-in will be: the .so opened with dlopen and each of the
// 57 functions bound by name with dlsym. Nothing else of the library is reachable from here.

#include <string>
#include <vector>

#include "solver/Zelk.h"

namespace Tavrin::Zelk::Testing {

#define ZELK_CLIENT_FUNCTIONS(X)                                                                          \
    X(Zelk_Version) X(Zelk_SetLogCallback) X(Zelk_SetProfilerInstance) X(Zelk_CreateSolver)               \
    X(Zelk_DestroySolver) X(Zelk_Solver_SetParameters) X(Zelk_Solver_GetParameters)                       \
    X(Zelk_Solver_CreateParticles) X(Zelk_Solver_CreateConstraints) X(Zelk_Solver_DiscardParticleSet)     \
    X(Zelk_Solver_DiscardConstraintSet) X(Zelk_Solver_UpdateParticles) X(Zelk_Solver_UpdateConstraints)   \
    X(Zelk_Solver_SelectParticles) X(Zelk_Solver_SelectConstraints) X(Zelk_Solver_RemoveParticles)        \
    X(Zelk_Solver_RemoveConstraints) X(Zelk_Solver_JoinParticleSets) X(Zelk_Solver_JoinConstraintSets)    \
    X(Zelk_Solver_GetParticleInformation) X(Zelk_Solver_GetConstraintInformation)                         \
    X(Zelk_Solver_GetParticleCount) X(Zelk_Solver_GetConstraintCount) X(Zelk_Solver_GetAllParticles)      \
    X(Zelk_Solver_GetAllConstraints) X(Zelk_Solver_Clear) X(Zelk_Solver_Step)                             \
    X(Zelk_Solver_AddCollidingGroupPair) X(Zelk_Solver_RemoveCollidingGroupPair) X(Zelk_Solver_Visualize) \
    X(Zelk_CreateKernel) X(Zelk_DeleteKernel) X(Zelk_Kernel_SetArg) X(Zelk_Kernel_SetBufferArg)           \
    X(Zelk_Kernel_ReleaseBuffers) X(Zelk_Solver_UpdateParticlesCL) X(Zelk_Solver_UpdateConstraintsCL)     \
    X(Zelk_Solver_SelectParticlesCL) X(Zelk_Solver_SelectConstraintsCL) X(Zelk_CreateMesh)               \
    X(Zelk_DeleteMesh) X(Zelk_Mesh_SetVertices) X(Zelk_Mesh_SetFaces) X(Zelk_Mesh_SetTriangles)           \
    X(Zelk_Mesh_GetVertexCount) X(Zelk_Mesh_GetVertices) X(Zelk_Mesh_GetFaceCount) X(Zelk_Mesh_GetTriangles) \
    X(Zelk_CreateCapture) X(Zelk_CreateCaptureFromFile) X(Zelk_DeleteCapture)                             \
    X(Zelk_Solver_CreateObjectsFromCapture) X(Zelk_Solver_UpdateObjectsFromCapture)                       \
    X(Zelk_Capture_GetParticleCount) X(Zelk_Capture_GetConstraintCount) X(Zelk_Capture_WriteToFile)      \
    X(Zelk_TakeLastFailure)

class ZelkClient {
public:
    // Opens the library and binds every function; error() says what failed.
    explicit ZelkClient(const std::string& path);
    ~ZelkClient();
    ZelkClient(const ZelkClient&) = delete;
    ZelkClient& operator=(const ZelkClient&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The names of the functions bound, in binding order.
    const std::vector<std::string>& bound() const { return bound_; }
    void* handle() const { return handle_; }
    // The text of the failure the last call on this thread left, empty when it did not fail.
    std::string TakeFailure() const
    {
        const char* text = Zelk_TakeLastFailure();
        return text ? text : "";
    }

#define ZELK_CLIENT_MEMBER(name) decltype(&::name) name = nullptr;
    ZELK_CLIENT_FUNCTIONS(ZELK_CLIENT_MEMBER)
#undef ZELK_CLIENT_MEMBER

private:
    void* handle_ = nullptr;
    std::string error_;
    std::vector<std::string> bound_;
};

// The library built beside the tests.
const char* SolverLibraryPath();

// One client of that library for the whole test program, opened on first use.
ZelkClient& SharedZelkClient();

}  // namespace Tavrin::Zelk::Testing
