#include "python/zelkclient.h"

#include <algorithm>
#include <stdexcept>

namespace Tavrin::Zelk {

void CheckLibrary()
{
    if (!LibraryInstance.Zelk_Version)
        throw std::runtime_error("Library not loaded");
    const int32_t version = LibraryInstance.Zelk_Version();
    if (version < MinimumVersion || version > MaximumVersion)
        throw std::runtime_error("Unsupported version");
}

Solver::Solver()
{
    CheckLibrary();
    handle.reset(LibraryInstance.Zelk_CreateSolver(), MakeLibraryDeleter(LibraryInstance.Zelk_DestroySolver));
    if (!handle)
        throw std::runtime_error("Solver creation failed");
}

void Solver::SetParameters(const Zelk_SolverParams& params) { LibraryInstance.Zelk_Solver_SetParameters(handle.get(), &params); }

Zelk_SolverParams Solver::GetParameters()
{
    Zelk_SolverParams params{};
    LibraryInstance.Zelk_Solver_GetParameters(handle.get(), &params);
    return params;
}

namespace zelkclient_detail {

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
    Zelk_GlobalId* out = zelkclient_detail::PrepareIds(ids, count);
    return MakeParticleSet(LibraryInstance.Zelk_Solver_CreateParticles(handle.get(), descriptions, count, flags, out));
}

ConstraintSet Solver::CreateConstraints(const Zelk_ConstraintDescription* descriptions, uint32_t count,
                                        uint32_t flags, std::vector<Zelk_GlobalId>* ids)
{
    Zelk_GlobalId* out = zelkclient_detail::PrepareIds(ids, count);
    return MakeConstraintSet(
        LibraryInstance.Zelk_Solver_CreateConstraints(handle.get(), descriptions, count, flags, out));
}

void Solver::RemoveParticles(ParticleSet set)
{
    if (!ParticleSetHandle::IsCurrentIn(set, handle.get()))
        return;
    // Disarmed first: the library forgets the set even when the removal throws.
    ParticleSetHandle::Disarm(set);
    LibraryInstance.Zelk_Solver_RemoveParticles(handle.get(), const_cast<Zelk_ParticleSet*>(set.get()));
}

void Solver::RemoveConstraints(ConstraintSet set)
{
    if (!ConstraintSetHandle::IsCurrentIn(set, handle.get()))
        return;
    ConstraintSetHandle::Disarm(set);
    LibraryInstance.Zelk_Solver_RemoveConstraints(handle.get(), const_cast<Zelk_ConstraintSet*>(set.get()));
}

ParticleSet Solver::JoinParticleSets(const std::vector<const Zelk_ParticleSet*>& sets)
{
    std::vector<Zelk_ParticleSet*> raw;
    for (const Zelk_ParticleSet* set : sets)
        raw.push_back(const_cast<Zelk_ParticleSet*>(set));
    return MakeParticleSet(
        LibraryInstance.Zelk_Solver_JoinParticleSets(handle.get(), raw.data(), static_cast<int32_t>(raw.size())));
}

ConstraintSet Solver::JoinConstraintSets(const std::vector<const Zelk_ConstraintSet*>& sets)
{
    std::vector<Zelk_ConstraintSet*> raw;
    for (const Zelk_ConstraintSet* set : sets)
        raw.push_back(const_cast<Zelk_ConstraintSet*>(set));
    return MakeConstraintSet(
        LibraryInstance.Zelk_Solver_JoinConstraintSets(handle.get(), raw.data(), static_cast<int32_t>(raw.size())));
}

// A set the count does not reach is not filled: its address may name a larger set by now, which
// would be written past the list.
std::vector<Zelk_ParticleDescription> Solver::GetParticleInformation(ParticleSet set, uint32_t flags)
{
    std::vector<Zelk_ParticleDescription> records(ParticleSetHandle::GetCount(set));
    if (!records.empty())
        LibraryInstance.Zelk_Solver_GetParticleInformation(handle.get(), const_cast<Zelk_ParticleSet*>(set.get()),
                                                           records.data(), flags);
    return records;
}

std::vector<Zelk_ConstraintDescription> Solver::GetConstraintInformation(ConstraintSet set, uint32_t flags)
{
    std::vector<Zelk_ConstraintDescription> records(ConstraintSetHandle::GetCount(set));
    if (!records.empty())
        LibraryInstance.Zelk_Solver_GetConstraintInformation(
            handle.get(), const_cast<Zelk_ConstraintSet*>(set.get()), records.data(), flags);
    return records;
}

ParticleSet Solver::GetAllParticles() { return MakeParticleSet(LibraryInstance.Zelk_Solver_GetAllParticles(handle.get())); }

ConstraintSet Solver::GetAllConstraints()
{
    return MakeConstraintSet(LibraryInstance.Zelk_Solver_GetAllConstraints(handle.get()));
}

void Solver::Clear()
{
    LibraryInstance.Zelk_Solver_Clear(handle.get());
    clearGeneration->fetch_add(1);
}

void Solver::Step(Zelk_Real timeStep) { LibraryInstance.Zelk_Solver_Step(handle.get(), timeStep); }

void Solver::AddCollidingGroupPair(Zelk_CollisionGroup first, Zelk_CollisionGroup second)
{
    LibraryInstance.Zelk_Solver_AddCollidingGroupPair(handle.get(), first, second);
}

void Solver::RemoveCollidingGroupPair(Zelk_CollisionGroup first, Zelk_CollisionGroup second)
{
    LibraryInstance.Zelk_Solver_RemoveCollidingGroupPair(handle.get(), first, second);
}

ParticleSet Solver::MakeParticleSet(Zelk_ParticleSet* set) { return ParticleSetHandle::Make(handle, clearGeneration, set); }

ConstraintSet Solver::MakeConstraintSet(Zelk_ConstraintSet* set)
{
    return ConstraintSetHandle::Make(handle, clearGeneration, set);
}

PolygonMeshHandle::PolygonMeshHandle()
{
    CheckLibrary();
    mesh.reset(LibraryInstance.Zelk_CreateMesh(), MakeLibraryDeleter(LibraryInstance.Zelk_DeleteMesh));
    if (!mesh)
        throw std::runtime_error("Mesh creation failed");
}

PolygonMeshHandle::PolygonMeshHandle(Zelk_PolygonMesh* existing)
{
    if (!existing)
        throw std::runtime_error("Attempted mesh creation with null pointer");
    CheckLibrary();
    mesh.reset(existing, [](Zelk_PolygonMesh*) {});
}

int32_t PolygonMeshHandle::SetVertices(const Zelk_Vector3* positions, int32_t count) const
{
    return LibraryInstance.Zelk_Mesh_SetVertices(mesh.get(), positions, count);
}

int32_t PolygonMeshHandle::GetVertexCount() const { return LibraryInstance.Zelk_Mesh_GetVertexCount(mesh.get()); }

std::vector<Zelk_Vector3> PolygonMeshHandle::GetVertices() const
{
    const int32_t count = GetVertexCount();
    std::vector<Zelk_Vector3> vertices(static_cast<size_t>(std::max(count, 0)));
    if (count > 0)
        LibraryInstance.Zelk_Mesh_GetVertices(mesh.get(), vertices.data(), count);
    return vertices;
}

int32_t PolygonMeshHandle::GetFaceCount() const { return LibraryInstance.Zelk_Mesh_GetFaceCount(mesh.get()); }

std::vector<int32_t> PolygonMeshHandle::GetTriangles() const
{
    const int32_t count = GetFaceCount();
    std::vector<int32_t> indices(3 * static_cast<size_t>(std::max(count, 0)));
    if (count > 0)
        LibraryInstance.Zelk_Mesh_GetTriangles(mesh.get(), indices.data(), count);
    return indices;
}

}  // namespace Tavrin::Zelk
