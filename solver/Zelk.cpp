// The exported functions: thin calls into the solver manager. Compiled into the shared library only,
// where its load-time setup installs the library's own logger.

#include "solver/Zelk.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "nativetools/log.h"
#include "nativetools/profiler.h"
#include "solver/OpenCLAdapter.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/StateCapture.h"

using Tavrin::Zelk::PolygonMesh;
using Tavrin::Zelk::SolverManager;
using Tavrin::Zelk::StateCapture;

namespace {

// Load-time constants live in function-local statics; this only makes them current at load.
const bool g_loaded = [] {
    Tavrin::Zelk::GetDefaultVisualizerSettings();
    // The logger is passed by address, so the object behind GetLibraryLogger must stay alive for
    // as long as anything may still log through it.
    Tavrin::Log::SetLogger(&Tavrin::Zelk::GetLibraryLogger());
    return true;
}();

// An unchecked downcast from the C handle to the class behind it. It holds because
// Zelk_CreateSolver allocates a SolverManager and hands it out as the handle type. The pointer is
// dereferenced here, so the exports test it for null first.
SolverManager& ManagerOf(Zelk_SolverManager* solver) { return static_cast<SolverManager&>(*solver); }

// A null handle is a caller's error: logged and refused, never followed.
bool NullHandle(const void* handle, const char* function, const char* kind)
{
    if (handle)
        return false;
    // For a null solver passed to Zelk_Solver_Step this logs "Zelk_Solver_Step refused a null
    // solver handle". No failure text is kept, so Zelk_TakeLastFailure has nothing to report for a
    // refused handle. The exports call this inside a guarded body, so a logger that throws here is
    // still caught.
    TAVRIN_LOG_WARNING("{} refused a null {} handle", function, kind);
    return true;
}

bool NullSolver(const Zelk_SolverManager* solver, const char* function) { return NullHandle(solver, function, "solver"); }


// The failure of this thread's last guarded call; a fixed buffer, so keeping it cannot fail in turn.
thread_local char t_failure[1024];
// Tells a kept failure from none. The buffer alone cannot, because an exception with an empty
// message is a failure too, and old text stays in the buffer after it has been taken.
thread_local bool t_failed = false;

void KeepFailure(const char* text) noexcept
{
    // The "%s" format keeps percent signs inside the message from being read as format directives.
    // A message longer than 1023 characters is cut there, and the buffer stays terminated.
    std::snprintf(t_failure, sizeof t_failure, "%s", text ? text : "");
    t_failed = true;
}

void LogFailure(const char* function, const char* text) noexcept
{
    // Guarded calls this from its catch handlers and is itself noexcept, so an exception leaving
    // the logger at that point would end the process.
    try {
        TAVRIN_LOG_ERROR("{} failed: {}", function, text);
    } catch (...) {
        // A failing logger must not carry the failure out of the library.
    }
}

// Runs an export's body and stops every exception at the boundary, where a C caller could not catch
// it. The library's own refusals (std::runtime_error) were logged where they were raised; anything
// else (memory, the OpenCL wrapper, a client's callback) is logged here.
template <class Result, class Body>
Result Guarded(const char* function, Result refused, Body&& body) noexcept
{
    // Each guarded call starts by dropping the previous failure on this thread, so a client has to
    // ask for the text before making another guarded call, even one that succeeds.
    t_failed = false;
    try {
        // Result is deduced from the refused argument alone, and the body's value is converted to
        // it. This is why callers write static_cast<...>(nullptr) or uint32_t{0}: a bare nullptr
        // would deduce std::nullptr_t, which cannot hold a handle.
        return body();
    } catch (const std::runtime_error& error) {
        // This handler must stay ahead of the one for std::exception, its base class. In the other
        // order the base handler would match first, and a refusal already logged where it was
        // raised would be logged twice.
        KeepFailure(error.what());
    } catch (const std::exception& error) {
        LogFailure(function, error.what());
        KeepFailure(error.what());
    } catch (...) {
        LogFailure(function, "unknown exception");
        KeepFailure("Unknown exception");
    }
    // Reached after any of the handlers. The caller gets the refused value, which may equal an
    // ordinary answer such as a count of 0; Zelk_TakeLastFailure tells the two apart.
    return refused;
}

// What a refused kernel argument call answers, CL_INVALID_VALUE: not the 0 of success.
constexpr int32_t kRefusedKernelCall = -30;

// The form for bodies that return nothing. It wraps the body in one that returns 0 and discards
// that value, so both forms share one set of handlers. The inner call passes three arguments and
// therefore picks the template above instead of calling itself.
template <class Body>
void Guarded(const char* function, Body&& body) noexcept
{
    Guarded(function, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace

// Runs outside the guard, so asking for the version leaves a kept failure in place.
int32_t Zelk_Version() { return 10000; }

// Returns this thread's kept message once, then null until another guarded call fails. It must not
// go through Guarded, which would clear the flag before it could be read. The pointer refers to
// the thread's own buffer, so the caller should copy the text before a later failure on the same
// thread overwrites it, and before the thread ends.
const char* Zelk_TakeLastFailure()
{
    if (!t_failed)
        return nullptr;
    t_failed = false;
    return t_failure;
}

void Zelk_SetLogCallback(Zelk_LogCallback callback)
{
    // The callback goes to the library's client writer and not to a solver, so it can be set
    // before any solver exists.
    Guarded(__func__, [&] {
        Tavrin::Zelk::GetClientWriter().SetCallback(callback);
    });
}

void Zelk_SetProfilerInstance(Tavrin::Profile::Profiler* profiler)
{
    Guarded(__func__, [&] {
        Tavrin::Profile::SetProfilerInstance(profiler);
    });
}

Zelk_SolverManager* Zelk_CreateSolver()
{
    // Null means that construction threw, and the reason is then available from
    // Zelk_TakeLastFailure. Otherwise the caller owns the solver and gives it back through
    // Zelk_DestroySolver.
    return Guarded(__func__, static_cast<Zelk_SolverManager*>(nullptr), [&]() -> Zelk_SolverManager* {
        return new SolverManager();
    });
}

void Zelk_DestroySolver(Zelk_SolverManager* solver)
{
    Guarded(__func__, [&] {
        // Deleting null does nothing, so a null handle is accepted here without the warning that
        // other solver calls log.
        delete solver;
    });
}

void Zelk_Solver_SetParameters(Zelk_SolverManager* solver, const Zelk_SolverParams* params)
{
    // The name is taken outside the lambda on purpose. Inside the body __func__ would name the
    // lambda's own call operator, and the null-handle warning would not say which export was
    // called. The exports that use the name inside their bodies repeat this step.
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).SetParameters(params);
    });
}

void Zelk_Solver_GetParameters(Zelk_SolverManager* solver, Zelk_SolverParams* params)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        // params is dereferenced here, so it must point to a structure the caller owns. When the
        // solver handle is null, this line is not reached and the structure keeps its old
        // contents.
        ManagerOf(solver).GetParameters(*params);
    });
}

Zelk_ParticleSet* Zelk_Solver_CreateParticles(Zelk_SolverManager* solver, const Zelk_ParticleDescription* descriptions,
                                              uint32_t count, uint32_t flags, Zelk_GlobalId* outIds)
{
    const char* function = __func__;
    // The lambda spells out its return type because its two returns differ, nullptr and a set
    // pointer, and deduction would fail on them.
    return Guarded(function, static_cast<Zelk_ParticleSet*>(nullptr), [&]() -> Zelk_ParticleSet* {
        if (NullSolver(solver, function))
            return nullptr;
        // The type of descriptions selects the overload of Create, particles here and constraints
        // in the next export. With a null solver the call is not made and outIds stays unwritten,
        // so a caller should check the returned set before reading the ids.
        return ManagerOf(solver).Create(descriptions, count, flags, outIds);
    });
}

Zelk_ConstraintSet* Zelk_Solver_CreateConstraints(Zelk_SolverManager* solver,
                                                  const Zelk_ConstraintDescription* descriptions, uint32_t count,
                                                  uint32_t flags, Zelk_GlobalId* outIds)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ConstraintSet*>(nullptr), [&]() -> Zelk_ConstraintSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).Create(descriptions, count, flags, outIds);
    });
}

void Zelk_Solver_DiscardParticleSet(Zelk_SolverManager* solver, Zelk_ParticleSet* set)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).DiscardParticleSet(set);
    });
}

void Zelk_Solver_DiscardConstraintSet(Zelk_SolverManager* solver, Zelk_ConstraintSet* set)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).DiscardConstraintSet(set);
    });
}

void Zelk_Solver_UpdateParticles(Zelk_SolverManager* solver, Zelk_ParticleSet* set, uint32_t flags, void* userData,
                                 Zelk_ParticleUpdater callback)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        // The lambda adapts the C pair of function pointer and userData to the callable the
        // manager takes. It captures by reference, so it is valid only while this export runs. An
        // exception thrown by the callback unwinds through the manager and is stopped by the
        // guard.
        ManagerOf(solver).UpdateParticles(
            set, [&](Zelk_ParticleDescription& description) { callback(userData, &description); }, flags);
    });
}

void Zelk_Solver_UpdateConstraints(Zelk_SolverManager* solver, Zelk_ConstraintSet* set, uint32_t flags,
                                   void* userData, Zelk_ConstraintUpdater callback)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).UpdateConstraints(
            set, [&](Zelk_ConstraintDescription& description) { callback(userData, &description); }, flags);
    });
}

Zelk_ParticleSet* Zelk_Solver_SelectParticles(Zelk_SolverManager* solver, Zelk_ParticleSet* set, uint32_t flags,
                                              void* userData, Zelk_ParticlePredicate predicate)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ParticleSet*>(nullptr), [&]() -> Zelk_ParticleSet* {
        if (NullSolver(solver, function))
            return nullptr;
        // The predicate gets a pointer to a const description, so unlike an updater it decides
        // without editing. If it throws, the export returns null and no set.
        return ManagerOf(solver).SelectParticles(
            set, [&](const Zelk_ParticleDescription& description) { return predicate(userData, &description); },
            flags);
    });
}

Zelk_ConstraintSet* Zelk_Solver_SelectConstraints(Zelk_SolverManager* solver, Zelk_ConstraintSet* set,
                                                  uint32_t flags, void* userData, Zelk_ConstraintPredicate predicate)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ConstraintSet*>(nullptr), [&]() -> Zelk_ConstraintSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).SelectConstraints(
            set, [&](const Zelk_ConstraintDescription& description) { return predicate(userData, &description); },
            flags);
    });
}

void Zelk_Solver_RemoveParticles(Zelk_SolverManager* solver, Zelk_ParticleSet* set)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).RemoveParticles(set);
    });
}

void Zelk_Solver_RemoveConstraints(Zelk_SolverManager* solver, Zelk_ConstraintSet* set)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).RemoveConstraints(set);
    });
}

Zelk_ParticleSet* Zelk_Solver_JoinParticleSets(Zelk_SolverManager* solver, Zelk_ParticleSet* const* sets,
                                               int32_t count)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ParticleSet*>(nullptr), [&]() -> Zelk_ParticleSet* {
        if (NullSolver(solver, function))
            return nullptr;
        // The array and its count are passed on as given, so count must match the number of
        // entries in sets.
        return ManagerOf(solver).JoinParticleSets(sets, count);
    });
}

Zelk_ConstraintSet* Zelk_Solver_JoinConstraintSets(Zelk_SolverManager* solver, Zelk_ConstraintSet* const* sets,
                                                   int32_t count)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ConstraintSet*>(nullptr), [&]() -> Zelk_ConstraintSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).JoinConstraintSets(sets, count);
    });
}

void Zelk_Solver_GetParticleInformation(Zelk_SolverManager* solver, Zelk_ParticleSet* set,
                                        Zelk_ParticleDescription* out, uint32_t flags)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        // No capacity travels with out, so the caller must provide enough room beforehand;
        // Zelk_Solver_GetParticleCount reports the count for the same set.
        ManagerOf(solver).GetParticleInformation(set, out, flags);
    });
}

void Zelk_Solver_GetConstraintInformation(Zelk_SolverManager* solver, Zelk_ConstraintSet* set,
                                          Zelk_ConstraintDescription* out, uint32_t flags)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).GetConstraintInformation(set, out, flags);
    });
}

uint32_t Zelk_Solver_GetParticleCount(Zelk_SolverManager* solver, Zelk_ParticleSet* set)
{
    const char* function = __func__;
    return Guarded(function, uint32_t{0}, [&]() -> uint32_t {
        if (NullSolver(solver, function))
            return 0;
        // A count of 0 is also the answer for a null solver and for a call that threw.
        return ManagerOf(solver).GetParticleCount(set);
    });
}

uint32_t Zelk_Solver_GetConstraintCount(Zelk_SolverManager* solver, Zelk_ConstraintSet* set)
{
    const char* function = __func__;
    return Guarded(function, uint32_t{0}, [&]() -> uint32_t {
        if (NullSolver(solver, function))
            return 0;
        return ManagerOf(solver).GetConstraintCount(set);
    });
}

Zelk_ParticleSet* Zelk_Solver_GetAllParticles(Zelk_SolverManager* solver)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ParticleSet*>(nullptr), [&]() -> Zelk_ParticleSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).GetAllParticles();
    });
}

Zelk_ConstraintSet* Zelk_Solver_GetAllConstraints(Zelk_SolverManager* solver)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ConstraintSet*>(nullptr), [&]() -> Zelk_ConstraintSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).GetAllConstraints();
    });
}

void Zelk_Solver_Clear(Zelk_SolverManager* solver)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).Clear();
    });
}

void Zelk_Solver_Step(Zelk_SolverManager* solver, Zelk_Real dt)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        // The guard stops an exception but rolls nothing back, so whatever the manager had already
        // changed when a step failed stays changed.
        ManagerOf(solver).Step(dt);
    });
}

void Zelk_Solver_AddCollidingGroupPair(Zelk_SolverManager* solver, Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).AddCollidingGroupPair(a, b);
    });
}

void Zelk_Solver_RemoveCollidingGroupPair(Zelk_SolverManager* solver, Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).RemoveCollidingGroupPair(a, b);
    });
}

void Zelk_Solver_Visualize(Zelk_SolverManager* solver, Zelk_Visualizer* visualizer,
                           const Zelk_VisualizerSettings* settings)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).Visualize(visualizer, settings);
    });
}

Zelk_OpenCLKernel* Zelk_CreateKernel(Zelk_SolverManager* solver, const char* source, const char* kernelName,
                                     bool useBuiltInHeaders)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_OpenCLKernel*>(nullptr), [&]() -> Zelk_OpenCLKernel* {
        if (NullSolver(solver, function))
            return nullptr;
        // The returned kernel belongs to the caller, who releases it with Zelk_DeleteKernel. A
        // null result means either a refused solver handle or a failure.
        return ManagerOf(solver).CreateKernel(source, kernelName, useBuiltInHeaders);
    });
}

void Zelk_DeleteKernel(Zelk_OpenCLKernel* kernel)
{
    Guarded(__func__, [&] {
        delete kernel;
    });
}

int32_t Zelk_Kernel_SetArg(Zelk_OpenCLKernel* kernel, uint32_t index, uint32_t size, const void* value)
{
    const char* function = __func__;
    return Guarded(function, kRefusedKernelCall, [&]() -> int32_t {
        // A null handle is answered with -48 as an ordinary return, while an exception gives
        // kRefusedKernelCall, -30. The caller can thus tell a missing kernel from a call that
        // failed.
        if (NullHandle(kernel, function, "kernel"))
            return -48;  // CL_INVALID_KERNEL
        return kernel->kernel->SetArg(index, size, value);
    });
}

int32_t Zelk_Kernel_SetBufferArg(Zelk_OpenCLKernel* kernel, uint32_t index, uint32_t size, void* data)
{
    const char* function = __func__;
    return Guarded(function, kRefusedKernelCall, [&]() -> int32_t {
        if (NullHandle(kernel, function, "kernel"))
            return -48;  // CL_INVALID_KERNEL
        // The data is written before the buffer at the same index is bound. If the write throws,
        // the bind is skipped and the caller gets -30; otherwise the answer is the result of the
        // bind.
        kernel->kernel->WriteBuffer(index, size, data, true);
        return kernel->kernel->BindBufferArgument(index);
    });
}

void Zelk_Kernel_ReleaseBuffers(Zelk_OpenCLKernel* kernel)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullHandle(kernel, function, "kernel"))
            return;
        kernel->kernel->ReleaseBuffers();
    });
}

void Zelk_Solver_UpdateParticlesCL(Zelk_SolverManager* solver, Zelk_ParticleSet* set, uint32_t flags,
                                   Zelk_OpenCLKernel* kernel)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        // The kernel takes the place of the callback and userData of Zelk_Solver_UpdateParticles.
        // The manager takes the kernel before the flags, the reverse of the exported order.
        ManagerOf(solver).UpdateParticlesCL(set, kernel, flags);
    });
}

void Zelk_Solver_UpdateConstraintsCL(Zelk_SolverManager* solver, Zelk_ConstraintSet* set, uint32_t flags,
                                     Zelk_OpenCLKernel* kernel)
{
    const char* function = __func__;
    Guarded(function, [&] {
        if (NullSolver(solver, function))
            return;
        ManagerOf(solver).UpdateConstraintsCL(set, kernel, flags);
    });
}

Zelk_ParticleSet* Zelk_Solver_SelectParticlesCL(Zelk_SolverManager* solver, Zelk_ParticleSet* set, uint32_t flags,
                                                Zelk_OpenCLKernel* kernel)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ParticleSet*>(nullptr), [&]() -> Zelk_ParticleSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).SelectParticlesCL(set, kernel, flags);
    });
}

Zelk_ConstraintSet* Zelk_Solver_SelectConstraintsCL(Zelk_SolverManager* solver, Zelk_ConstraintSet* set,
                                                    uint32_t flags, Zelk_OpenCLKernel* kernel)
{
    const char* function = __func__;
    return Guarded(function, static_cast<Zelk_ConstraintSet*>(nullptr), [&]() -> Zelk_ConstraintSet* {
        if (NullSolver(solver, function))
            return nullptr;
        return ManagerOf(solver).SelectConstraintsCL(set, kernel, flags);
    });
}

Zelk_PolygonMesh* Zelk_CreateMesh()
{
    return Guarded(__func__, static_cast<Zelk_PolygonMesh*>(nullptr), [&]() -> Zelk_PolygonMesh* {
        // The client receives the mesh's handle, not the PolygonMesh itself. The other mesh calls
        // turn it back into a mesh through FindLive, and it is given up through Zelk_DeleteMesh.
        return PolygonMesh::Create()->Handle();
    });
}

void Zelk_DeleteMesh(Zelk_PolygonMesh* mesh)
{
    Guarded(__func__, [&] {
        PolygonMesh::Delete(mesh);
    });
}

// A null handle, or one whose mesh is gone, answers 0 and changes nothing.
int32_t Zelk_Mesh_SetVertices(Zelk_PolygonMesh* mesh, const Zelk_Vector3* vertices, int32_t count)
{
    // The answer is 0 whether or not a mesh was found, so it does not confirm that the vertices
    // were set. An exception shows up through Zelk_TakeLastFailure.
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (const auto live = PolygonMesh::FindLive(mesh))
            live->SetVertices(vertices, count);
        return 0;
    });
}

int32_t Zelk_Mesh_SetFaces(Zelk_PolygonMesh* mesh, const int32_t* faceVertexCounts, int32_t faceCount,
                           const int32_t* vertexIndices)
{
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (const auto live = PolygonMesh::FindLive(mesh))
            live->SetFaces(faceVertexCounts, faceCount, vertexIndices);
        return 0;
    });
}

int32_t Zelk_Mesh_SetTriangles(Zelk_PolygonMesh* mesh, int32_t triangleCount, const int32_t* vertexIndices)
{
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        if (const auto live = PolygonMesh::FindLive(mesh))
            live->SetTriangles(triangleCount, vertexIndices);
        return 0;
    });
}

int32_t Zelk_Mesh_GetVertexCount(Zelk_PolygonMesh* mesh)
{
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        const auto live = PolygonMesh::FindLive(mesh);
        return live ? static_cast<int32_t>(live->GetVertexCount()) : 0;
    });
}

int32_t Zelk_Mesh_GetVertices(Zelk_PolygonMesh* mesh, Zelk_Vector3* out, int32_t maxCount)
{
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        const auto live = PolygonMesh::FindLive(mesh);
        if (!live)
            return 0;
        // Copies no more than the caller has room for: with 10 vertices and a maxCount of 4, the
        // first 4 are copied and 4 is returned.
        const int32_t n = std::min(maxCount, static_cast<int32_t>(live->GetVertexCount()));
        // With an empty mesh or a maxCount of 0 the function leaves before out is touched, so out
        // may be null in a call that asks for nothing.
        if (n <= 0)
            return n;
        std::copy_n(live->GetVertices().begin(), n, out);
        return n;
    });
}

int32_t Zelk_Mesh_GetFaceCount(Zelk_PolygonMesh* mesh)
{
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        const auto live = PolygonMesh::FindLive(mesh);
        return live ? static_cast<int32_t>(live->GetFaceCount()) : 0;
    });
}

int32_t Zelk_Mesh_GetTriangles(Zelk_PolygonMesh* mesh, int32_t* out, int32_t maxTriangles)
{
    return Guarded(__func__, int32_t{0}, [&]() -> int32_t {
        const auto live = PolygonMesh::FindLive(mesh);
        if (!live)
            return 0;
        // The limit counts triangles, but the answer counts indices. With 12 faces and a
        // maxTriangles of 5, n is 5, 15 indices are copied and 15 is returned, so out needs room
        // for three times maxTriangles.
        const int32_t n = std::min(maxTriangles, static_cast<int32_t>(live->GetFaceCount()));
        if (n <= 0)
            return 3 * n;
        // Reads three indices for each counted face, so it relies on the face list holding
        // triangles.
        std::copy_n(live->GetFaceIndices().begin(), 3 * static_cast<size_t>(n), out);
        return 3 * n;
    });
}

Zelk_StateCapture* Zelk_CreateCapture(Zelk_SolverManager* solver, Zelk_ParticleSet* particles,
                                      Zelk_ConstraintSet* constraints, bool filterConstraints, bool copyMeshData)
{
    return Guarded(__func__, static_cast<Zelk_StateCapture*>(nullptr), [&]() -> Zelk_StateCapture* {
        // The handle is owned here until release, so it is freed if building the capture throws. A
        // null solver still yields a handle, but an empty one, which the other capture calls
        // recognise by its null capture member.
        auto handle = std::make_unique<Zelk_StateCapture>();
        if (solver) {
            SolverManager& manager = ManagerOf(solver);
            // With neither set given, the capture covers everything in the solver, and
            // filterConstraints is replaced by false. If one set is given, both pointers and the
            // caller's filter choice are passed on unchanged, including the null one.
            if (!particles && !constraints)
                handle->capture = std::make_unique<StateCapture>(manager, manager.GetAllParticles(),
                                                                 manager.GetAllConstraints(), false, copyMeshData);
            else
                handle->capture =
                    std::make_unique<StateCapture>(manager, particles, constraints, filterConstraints, copyMeshData);
        }
        return handle.release();
    });
}

Zelk_StateCapture* Zelk_CreateCaptureFromFile(const wchar_t* path)
{
    return Guarded(__func__, static_cast<Zelk_StateCapture*>(nullptr), [&]() -> Zelk_StateCapture* {
        auto handle = std::make_unique<Zelk_StateCapture>();
        // A null path gives an empty handle, not a null one, so a returned handle does not prove
        // that anything was loaded.
        if (path)
            handle->capture = StateCapture::CreateFromFile(path);
        return handle.release();
    });
}

void Zelk_DeleteCapture(Zelk_StateCapture* capture)
{
    Guarded(__func__, [&] {
        delete capture;
    });
}

void Zelk_Solver_CreateObjectsFromCapture(Zelk_SolverManager* solver, Zelk_StateCapture* capture,
                                          Zelk_ParticleSet** outParticles, Zelk_ConstraintSet** outConstraints)
{
    Guarded(__func__, [&] {
        // Returns without a log entry or a kept failure and leaves both out pointers unwritten, as
        // an exception in CreateSolverObjects also does. Callers should set them to null
        // beforehand to recognise this.
        if (!solver || !capture || !capture->capture)
            return;
        const auto [particles, constraints] = capture->capture->CreateSolverObjects(ManagerOf(solver));
        // Each out pointer is optional. Both kinds of object have been created in the solver by
        // now, so passing null gives up the returned set, not the objects.
        if (outParticles)
            *outParticles = particles;
        if (outConstraints)
            *outConstraints = constraints;
    });
}

bool Zelk_Solver_UpdateObjectsFromCapture(Zelk_SolverManager* solver, Zelk_StateCapture* capture,
                                          uint32_t particleFlags, uint32_t constraintFlags, bool resetPreviousState,
                                          bool stopOnFirstError)
{
    return Guarded(__func__, false, [&]() -> bool {
        if (!solver || !capture || !capture->capture)
            return false;
        // The flags change from unsigned to signed for this call and keep their bits. A false
        // result can come from the update itself, from a missing or empty handle, or from an
        // exception.
        return capture->capture->UpdateSolverObjects(ManagerOf(solver), static_cast<int32_t>(particleFlags),
                                                     static_cast<int32_t>(constraintFlags), resetPreviousState,
                                                     stopOnFirstError);
    });
}

uint32_t Zelk_Capture_GetParticleCount(Zelk_StateCapture* capture)
{
    return Guarded(__func__, uint32_t{0}, [&]() -> uint32_t {
        // A null handle, an empty handle and a capture without particles all answer 0.
        return capture && capture->capture ? static_cast<uint32_t>(capture->capture->particles.size()) : 0;
    });
}

uint32_t Zelk_Capture_GetConstraintCount(Zelk_StateCapture* capture)
{
    return Guarded(__func__, uint32_t{0}, [&]() -> uint32_t {
        return capture && capture->capture ? static_cast<uint32_t>(capture->capture->constraints.size()) : 0;
    });
}

bool Zelk_Capture_WriteToFile(Zelk_StateCapture* capture, const wchar_t* path)
{
    return Guarded(__func__, false, [&]() -> bool {
        // An empty handle, such as one from Zelk_CreateCapture with a null solver, is refused
        // here. This refusal and the one for a null path are logged but keep no failure text, so
        // Zelk_TakeLastFailure returns null after them.
        if (!capture || !capture->capture) {
            TAVRIN_LOG_WARNING("Cannot save solver state capture: empty capture");
            return false;
        }
        if (!path) {
            TAVRIN_LOG_WARNING("Cannot save solver state capture: null file name");
            return false;
        }
        return capture->capture->WriteToFile(path);
    });
}
