/*
 * Carries typed calls to the solver library's function table and turns the raw pointers it returns
 * into shared handles that release themselves. Creating a solver, capture or mesh passes the
 * version gate first, and the library calls that follow here run through Checked, which throws
 * when the library reports a failure. Sets are stamped with the solver's current clear generation,
 * so stale ones can be recognised later. Methods that change which elements exist, or step the
 * solver, first refuse to run while a walk is in progress.
 */
#include "python/zelkclient.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Tavrin::Zelk {

void CheckLibrary()
{
    // This entry stays null unless a load has bound every required export, so testing it alone
    // stands for the whole table.
    if (!LibraryInstance.Zelk_Version)
        throw std::runtime_error("Library not loaded");
    const int32_t version = LibraryInstance.Zelk_Version();
    // Both bounds are inclusive: 10000 and 19999 pass, while 9999 and 20000 throw.
    if (version < MinimumVersion || version > MaximumVersion)
        throw std::runtime_error("Unsupported version");
}

Solver::Solver()
{
    // Must come first: with no library loaded, the entries used below are null pointers.
    CheckLibrary();
    // The deleter copies the destroy function and a reference to the module now, so it does not
    // depend on the table later. Sets hold this handle only weakly and do not prolong the solver's
    // life.
    handle.reset(Checked(LibraryInstance.Zelk_CreateSolver)(), MakeLibraryDeleter(LibraryInstance.Zelk_DestroySolver));
    if (!handle)
        throw std::runtime_error("Solver creation failed");
}

void Solver::SetParameters(const Zelk_SolverParams& params) { Checked(LibraryInstance.Zelk_Solver_SetParameters)(handle.get(), &params); }

Zelk_SolverParams Solver::GetParameters()
{
    Zelk_SolverParams params{};
    Checked(LibraryInstance.Zelk_Solver_GetParameters)(handle.get(), &params);
    return params;
}

namespace zelkclient_detail {

// Turns the optional id list into the output pointer for the library. A null list gives a null
// pointer; otherwise the old contents are replaced by zeros, so a count of 3 leaves room for
// exactly three ids.
Zelk_GlobalId* PrepareIds(std::vector<Zelk_GlobalId>* ids, uint32_t count)
{
    if (!ids)
        return nullptr;
    ids->assign(count, 0);
    return ids->data();
}

}  // namespace zelkclient_detail

ParticleSet Solver::CreateParticles(const Zelk_ParticleDescription* descriptions, uint32_t count, uint32_t flags,
                                    std::vector<Zelk_GlobalId>* ids)
{
    // Comes before the id list is touched: a refusal during a walk leaves the caller's list as it
    // was, while a failure inside the library call leaves it already reset.
    RefuseWhileWalking();
    Zelk_GlobalId* out = zelkclient_detail::PrepareIds(ids, count);
    return MakeParticleSet(Checked(LibraryInstance.Zelk_Solver_CreateParticles)(handle.get(), descriptions, count, flags, out));
}

ConstraintSet Solver::CreateConstraints(const Zelk_ConstraintDescription* descriptions, uint32_t count,
                                        uint32_t flags, std::vector<Zelk_GlobalId>* ids)
{
    RefuseWhileWalking();
    Zelk_GlobalId* out = zelkclient_detail::PrepareIds(ids, count);
    return MakeConstraintSet(
        Checked(LibraryInstance.Zelk_Solver_CreateConstraints)(handle.get(), descriptions, count, flags, out));
}

void Solver::RemoveParticles(ParticleSet set)
{
    RefuseWhileWalking();
    // Runs before the library sees the pointer. An empty handle has no deleter and fails this test
    // too, so removing one does nothing.
    if (!ParticleSetHandle::IsCurrentIn(set, handle.get()))
        return;
    // A refused removal (constrained particles) leaves the set as it was, still the library's.
    Checked(LibraryInstance.Zelk_Solver_RemoveParticles)(handle.get(), const_cast<Zelk_ParticleSet*>(set.get()));
    // Copies of the handle share one deleter, so this reaches all of them: their count becomes 0,
    // and the last one to go does not discard the set again.
    ParticleSetHandle::Disarm(set);
}

void Solver::RemoveConstraints(ConstraintSet set)
{
    RefuseWhileWalking();
    if (!ConstraintSetHandle::IsCurrentIn(set, handle.get()))
        return;
    // A failure throws here and skips the disarm, so the set stays current and its last owner
    // still discards it.
    Checked(LibraryInstance.Zelk_Solver_RemoveConstraints)(handle.get(), const_cast<Zelk_ConstraintSet*>(set.get()));
    ConstraintSetHandle::Disarm(set);
}

ParticleSet Solver::JoinParticleSets(const std::vector<const Zelk_ParticleSet*>& sets)
{
    // The library wants an array of non-const pointers, which a vector of const pointers cannot
    // supply, so they are copied one by one. They are borrowed: the caller must keep the sets
    // alive during the call.
    std::vector<Zelk_ParticleSet*> raw;
    for (const Zelk_ParticleSet* set : sets)
        raw.push_back(const_cast<Zelk_ParticleSet*>(set));
    return MakeParticleSet(
        Checked(LibraryInstance.Zelk_Solver_JoinParticleSets)(handle.get(), raw.data(), static_cast<int32_t>(raw.size())));
}

ConstraintSet Solver::JoinConstraintSets(const std::vector<const Zelk_ConstraintSet*>& sets)
{
    std::vector<Zelk_ConstraintSet*> raw;
    for (const Zelk_ConstraintSet* set : sets)
        raw.push_back(const_cast<Zelk_ConstraintSet*>(set));
    return MakeConstraintSet(
        Checked(LibraryInstance.Zelk_Solver_JoinConstraintSets)(handle.get(), raw.data(), static_cast<int32_t>(raw.size())));
}

// A set the count does not reach is not filled: its address may name a larger set by now, which
// would be written past the list.
std::vector<Zelk_ParticleDescription> Solver::GetParticleInformation(ParticleSet set, uint32_t flags)
{
    std::vector<Zelk_ParticleDescription> records(ParticleSetHandle::GetCount(set));
    if (!records.empty())
        Checked(LibraryInstance.Zelk_Solver_GetParticleInformation)(handle.get(), const_cast<Zelk_ParticleSet*>(set.get()),
                                                           records.data(), flags);
    return records;
}

std::vector<Zelk_ConstraintDescription> Solver::GetConstraintInformation(ConstraintSet set, uint32_t flags)
{
    std::vector<Zelk_ConstraintDescription> records(ConstraintSetHandle::GetCount(set));
    if (!records.empty())
        Checked(LibraryInstance.Zelk_Solver_GetConstraintInformation)(
            handle.get(), const_cast<Zelk_ConstraintSet*>(set.get()), records.data(), flags);
    return records;
}

ParticleSet Solver::GetAllParticles() { return MakeParticleSet(Checked(LibraryInstance.Zelk_Solver_GetAllParticles)(handle.get())); }

ConstraintSet Solver::GetAllConstraints()
{
    return MakeConstraintSet(Checked(LibraryInstance.Zelk_Solver_GetAllConstraints)(handle.get()));
}

void Solver::Clear()
{
    RefuseWhileWalking();
    Checked(LibraryInstance.Zelk_Solver_Clear)(handle.get());
    // Moved on only after the library succeeded. A set made at generation 0 no longer matches once
    // this reads 1, so it counts 0 and its deleter skips the discard. If the clear throws, older
    // sets stay current.
    clearGeneration->fetch_add(1);
}

void Solver::Step(Zelk_Real timeStep)
{
    RefuseWhileWalking();
    Checked(LibraryInstance.Zelk_Solver_Step)(handle.get(), timeStep);
}

void Solver::AddCollidingGroupPair(Zelk_CollisionGroup first, Zelk_CollisionGroup second)
{
    Checked(LibraryInstance.Zelk_Solver_AddCollidingGroupPair)(handle.get(), first, second);
}

void Solver::RemoveCollidingGroupPair(Zelk_CollisionGroup first, Zelk_CollisionGroup second)
{
    Checked(LibraryInstance.Zelk_Solver_RemoveCollidingGroupPair)(handle.get(), first, second);
}

void Solver::RefuseWhileWalking() const
{
    // A counter rather than a flag, so walks can nest: with two running, the end of the inner one
    // leaves 1 and calls are still refused.
    if (walks > 0)
        throw std::runtime_error("The solver cannot create, remove, clear or step while it walks a set");
}

void Solver::UpdateParticlesCL(ParticleSet set, const KernelHandle& kernel, uint32_t flags)
{
    Checked(LibraryInstance.Zelk_Solver_UpdateParticlesCL)(handle.get(), const_cast<Zelk_ParticleSet*>(set.get()), flags,
                                                  kernel.Get());
}

void Solver::UpdateConstraintsCL(ConstraintSet set, const KernelHandle& kernel, uint32_t flags)
{
    Checked(LibraryInstance.Zelk_Solver_UpdateConstraintsCL)(handle.get(), const_cast<Zelk_ConstraintSet*>(set.get()), flags,
                                                    kernel.Get());
}

ParticleSet Solver::SelectParticlesCL(ParticleSet set, const KernelHandle& kernel, uint32_t flags)
{
    return MakeParticleSet(Checked(LibraryInstance.Zelk_Solver_SelectParticlesCL)(
        handle.get(), const_cast<Zelk_ParticleSet*>(set.get()), flags, kernel.Get()));
}

ConstraintSet Solver::SelectConstraintsCL(ConstraintSet set, const KernelHandle& kernel, uint32_t flags)
{
    return MakeConstraintSet(Checked(LibraryInstance.Zelk_Solver_SelectConstraintsCL)(
        handle.get(), const_cast<Zelk_ConstraintSet*>(set.get()), flags, kernel.Get()));
}

namespace zelkclient_detail {

// Common to both CreateKernel overloads; the one without a name passes null for it. A null result
// from the library becomes an exception in the KernelHandle constructor.
KernelHandle CreatedKernel(Zelk_SolverManager* solver, const std::string& source, const char* kernelName,
                           bool useBuiltInHeaders)
{
    CheckLibrary();
    return KernelHandle(Checked(LibraryInstance.Zelk_CreateKernel)(solver, source.c_str(), kernelName, useBuiltInHeaders));
}

}  // namespace zelkclient_detail

KernelHandle Solver::CreateKernel(const std::string& source, bool useBuiltInHeaders)
{
    return zelkclient_detail::CreatedKernel(handle.get(), source, nullptr, useBuiltInHeaders);
}

KernelHandle Solver::CreateKernel(const std::string& source, const std::string& kernelName, bool useBuiltInHeaders)
{
    return zelkclient_detail::CreatedKernel(handle.get(), source, kernelName.c_str(), useBuiltInHeaders);
}

// The shared solver handle is needed only while the capture is being made; the finished capture
// does not keep the solver alive.
CaptureHandle Solver::CreateCapture(bool copyMeshData) { return CaptureHandle(handle, copyMeshData); }

CaptureHandle Solver::CreateCapture(ParticleSet particleSet, ConstraintSet constraintSet, bool filterConstraints,
                                    bool copyMeshData)
{
    return CaptureHandle(handle, std::move(particleSet), std::move(constraintSet), filterConstraints, copyMeshData);
}

std::pair<ParticleSet, ConstraintSet> Solver::CreateObjectsFromCapture(const CaptureHandle& capture)
{
    RefuseWhileWalking();
    Zelk_ParticleSet* particles = nullptr;
    Zelk_ConstraintSet* constraints = nullptr;
    Checked(LibraryInstance.Zelk_Solver_CreateObjectsFromCapture)(handle.get(), capture.Get(), &particles, &constraints);
    // Owned before the particle set is wrapped: if that second step throws, this set is still
    // released.
    ConstraintSet constraintSet = MakeConstraintSet(constraints);
    return {MakeParticleSet(particles), std::move(constraintSet)};
}

bool Solver::UpdateObjectsFromCapture(const CaptureHandle& capture, uint32_t particleInformation,
                                      uint32_t constraintInformation, bool resetKinematicData, bool exitOnError)
{
    RefuseWhileWalking();
    return Checked(LibraryInstance.Zelk_Solver_UpdateObjectsFromCapture)(handle.get(), capture.Get(), particleInformation,
                                                               constraintInformation, resetKinematicData, exitOnError);
}

// Takes ownership of a raw set and records the generation of this moment, so it must run before
// any later Clear. Wrapped after one, a pointer from before it would wrongly count as current.
ParticleSet Solver::MakeParticleSet(Zelk_ParticleSet* set) { return ParticleSetHandle::Make(handle, clearGeneration, set); }

ConstraintSet Solver::MakeConstraintSet(Zelk_ConstraintSet* set)
{
    return ConstraintSetHandle::Make(handle, clearGeneration, set);
}

KernelHandle::KernelHandle(Zelk_OpenCLKernel* raw)
{
    kernel.reset(raw, MakeLibraryDeleter(LibraryInstance.Zelk_DeleteKernel));
    if (!kernel)
        throw std::runtime_error("Kernel creation failed");
}

namespace zelkclient_detail {

void RefuseFirstArgument(uint32_t index)
{
    if (index == 0)
        throw std::runtime_error("First kernel argument contains ParticleDescription data and cannot be set explicitly");
}

}  // namespace zelkclient_detail

void KernelHandle::SetArgBytes(uint32_t index, size_t size, const void* value) const
{
    zelkclient_detail::RefuseFirstArgument(index);
    Checked(LibraryInstance.Zelk_Kernel_SetArg)(kernel.get(), index, static_cast<uint32_t>(size), value);
}

void KernelHandle::SetBufferBytes(uint32_t index, size_t size, const void* data) const
{
    zelkclient_detail::RefuseFirstArgument(index);
    // The library takes a 32-bit size. Without this test, 4294967312 bytes would be cut to 16 and
    // the rest of the data silently left out; 4294967295 still passes.
    if (size > UINT32_MAX)
        throw std::length_error("Kernel buffer argument larger than 4 GB");
    Checked(LibraryInstance.Zelk_Kernel_SetBufferArg)(kernel.get(), index, static_cast<uint32_t>(size),
                                             const_cast<void*>(data));
}

void KernelHandle::ReleaseBuffers() const { Checked(LibraryInstance.Zelk_Kernel_ReleaseBuffers)(kernel.get()); }

void CaptureHandle::Own(Zelk_StateCapture* raw)
{
    capture.reset(raw, MakeLibraryDeleter(LibraryInstance.Zelk_DeleteCapture));
    if (!capture)
        throw std::runtime_error("Creation of state capture failed");
}

CaptureHandle::CaptureHandle(std::shared_ptr<Zelk_SolverManager> solver, ParticleSet particleSet,
                             ConstraintSet constraintSet, bool filterConstraints, bool copyMeshData)
{
    CheckLibrary();
    Own(Checked(LibraryInstance.Zelk_CreateCapture)(solver.get(), const_cast<Zelk_ParticleSet*>(particleSet.get()),
                                           const_cast<Zelk_ConstraintSet*>(constraintSet.get()), filterConstraints,
                                           copyMeshData));
}

CaptureHandle::CaptureHandle(std::shared_ptr<Zelk_SolverManager> solver, bool copyMeshData)
{
    CheckLibrary();
    Own(Checked(LibraryInstance.Zelk_CreateCapture)(solver.get(), nullptr, nullptr, false, copyMeshData));
}

// A name with a NUL skips the load and throws nothing, leaving a handle without a capture that
// IsEmpty reports as empty. For other names, a null result from the library throws in Own.
CaptureHandle::CaptureHandle(const std::wstring& fileName)
{
    CheckLibrary();
    // The library takes a C string: a name holding a NUL would be read as another, shorter one.
    if (fileName.find(L'\0') == std::wstring::npos)
        Own(Checked(LibraryInstance.Zelk_CreateCaptureFromFile)(fileName.c_str()));
}

uint32_t CaptureHandle::GetParticleCount() const { return Checked(LibraryInstance.Zelk_Capture_GetParticleCount)(Get()); }

uint32_t CaptureHandle::GetConstraintCount() const { return Checked(LibraryInstance.Zelk_Capture_GetConstraintCount)(Get()); }

bool CaptureHandle::IsEmpty() const
{
    // Tested first, so the count functions are not handed a null capture.
    if (!capture)
        return true;
    // Both counts must be 0: a capture with no particles but two constraints is not empty.
    return GetParticleCount() == 0 && GetConstraintCount() == 0;
}

bool CaptureHandle::WriteToFile(const std::wstring& fileName) const
{
    // Cut at its NUL, the name would write another file and answer true.
    if (fileName.find(L'\0') != std::wstring::npos)
        return false;
    return Checked(LibraryInstance.Zelk_Capture_WriteToFile)(Get(), fileName.c_str());
}

PolygonMeshHandle::PolygonMeshHandle()
{
    CheckLibrary();
    mesh.reset(Checked(LibraryInstance.Zelk_CreateMesh)(), MakeLibraryDeleter(LibraryInstance.Zelk_DeleteMesh));
    if (!mesh)
        throw std::runtime_error("Mesh creation failed");
}

PolygonMeshHandle::PolygonMeshHandle(Zelk_PolygonMesh* existing)
{
    if (!existing)
        throw std::runtime_error("Attempted mesh creation with null pointer");
    CheckLibrary();
    // The empty deleter lets a borrowed mesh use the same shared pointer type as an owned one.
    // Whoever owns the mesh must keep it alive while this handle or a copy is used.
    mesh.reset(existing, [](Zelk_PolygonMesh*) {});
}

int32_t PolygonMeshHandle::SetVertices(const Zelk_Vector3* positions, int32_t count) const
{
    return Checked(LibraryInstance.Zelk_Mesh_SetVertices)(mesh.get(), positions, count);
}

int32_t PolygonMeshHandle::GetVertexCount() const { return Checked(LibraryInstance.Zelk_Mesh_GetVertexCount)(mesh.get()); }

std::vector<Zelk_Vector3> PolygonMeshHandle::GetVertices() const
{
    const int32_t count = GetVertexCount();
    // A negative count is clamped to 0 before the cast, since -1 turned into an unsigned size
    // would ask for an enormous vector. The result is then empty and the library is not asked to
    // fill it.
    std::vector<Zelk_Vector3> vertices(static_cast<size_t>(std::max(count, 0)), Zelk_Vector3{});
    if (count > 0)
        Checked(LibraryInstance.Zelk_Mesh_GetVertices)(mesh.get(), vertices.data(), count);
    return vertices;
}

int32_t PolygonMeshHandle::GetFaceCount() const { return Checked(LibraryInstance.Zelk_Mesh_GetFaceCount)(mesh.get()); }

std::vector<int32_t> PolygonMeshHandle::GetTriangles() const
{
    const int32_t faces = GetFaceCount();
    // Three indices per face: 4 faces give 12 entries, while the library is told 4. The product is
    // taken in size_t, because 800 million faces need 2.4 billion indices, more than a 32-bit int
    // holds.
    std::vector<int32_t> indices(3 * static_cast<size_t>(std::max(faces, 0)), 0);
    if (faces > 0)
        Checked(LibraryInstance.Zelk_Mesh_GetTriangles)(mesh.get(), indices.data(), faces);
    return indices;
}

}  // namespace Tavrin::Zelk
