/*
 * Takes solver objects out into plain arrays of descriptions and puts them back. The constructor
 * fetches both arrays and, when meshes are copied, replaces the mesh handle in a particle by an
 * index into the mesh array, with -1 for no mesh. CreateSolverObjects goes the other way: it
 * rebuilds meshes, creates the particles, pairs old ids with new ones and then creates constraints
 * with translated ids. UpdateSolverObjects translates nothing and writes to the objects that carry
 * the captured ids. Both leave the capture itself unchanged, so it can be applied again.
 */
#include "solver/StateCapture.h"

#include <stdexcept>
#include <unordered_set>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"

namespace Tavrin::Zelk {

// Three views of 16 bytes and three vectors of 24 make 48 + 72 = 120. The file layer describes
// this struct to HDF5 by size and offset, so a change of layout changes the stored records.
static_assert(sizeof(StateCapture::PolygonMeshDescription) == 120);
// Must match HDF5's own variable-length element, a length followed by a pointer, because HDF5
// reads and writes the views as such.
static_assert(sizeof(StateCapture::VarLenView) == 16);

namespace stateCapture_detail {

// Whether every particle a constraint uses passes the test.
template <class Test>
bool UsesOnly(const Zelk_ConstraintDescription& constraint, const Test& test)
{
    // Slots beyond this count may hold anything and are not tested: with a count of 2, only
    // particleIds[0] and [1] matter. A count of 0 passes.
    const uint32_t used = ConstraintParticleIdCount(constraint.type, true);
    for (uint32_t k = 0; k < used; ++k)
        if (!test(constraint.particleIds[k]))
            return false;
    return true;
}

Zelk_PolygonMeshHandle MeshIndexField(int64_t index)
{
    // Widening keeps the sign, so -1 fills the whole field with ones and MeshIndexOf gets -1 back
    // from the low 32 bits.
    return reinterpret_cast<Zelk_PolygonMeshHandle>(static_cast<intptr_t>(index));
}

}  // namespace stateCapture_detail

bool IsWellFormed(const StateCapture::PolygonMeshDescription& mesh)
{
    // The upper bounds are there because the mesh setters take int32_t counts, which larger sizes
    // would not fit. A mesh with no vertices, faces or velocities passes.
    if (mesh.faces.size() % 3 != 0 || mesh.vertexVelocities.size() != mesh.vertices.size() ||
        mesh.vertices.size() > static_cast<size_t>(INT32_MAX) || mesh.faces.size() / 3 > static_cast<size_t>(INT32_MAX))
        return false;
    // Indices are zero-based, so with 8 vertices the largest valid one is 7.
    for (const uint32_t index : mesh.faces)
        if (index >= mesh.vertices.size())
            return false;
    return true;
}

using namespace stateCapture_detail;

StateCapture::PolygonMeshDescription::PolygonMeshDescription(const PolygonMesh& mesh)
    : vertices(mesh.GetVertices()), faces(mesh.GetFaceIndices()), vertexVelocities(mesh.GetVertexVelocities())
{
    // Runs in the body because the views are declared before the vectors, whose data addresses are
    // known only once they are filled.
    PointViews();
}

StateCapture::PolygonMeshDescription::PolygonMeshDescription(std::vector<Zelk_Vector3> newVertices,
                                                             std::vector<uint32_t> newFaces,
                                                             std::vector<Zelk_Vector3> newVelocities)
    : vertices(std::move(newVertices)), faces(std::move(newFaces)), vertexVelocities(std::move(newVelocities))
{
    PointViews();
}

// Has to be called again after anything that can reallocate or replace the owned vectors;
// otherwise the views keep the old addresses and counts, and a write to file would follow them.
void StateCapture::PolygonMeshDescription::PointViews()
{
    verticesView = {vertices.size(), vertices.data()};
    facesView = {faces.size(), faces.data()};
    vertexVelocitiesView = {vertexVelocities.size(), vertexVelocities.data()};
}

StateCapture::StateCapture(SolverManager& solver, Zelk_ParticleSet* particleSet, Zelk_ConstraintSet* constraintSet,
                           bool filterConstraints, bool copyMeshes)
    : copyMeshData(copyMeshes)
{
    // The buffer must have its full length before the next call, which writes through the bare
    // pointer.
    particles.resize(solver.GetParticleCount(particleSet));
    solver.GetParticleInformation(particleSet, particles.data(), ParticleInformation_All);
    constraints.resize(solver.GetConstraintCount(constraintSet));
    solver.GetConstraintInformation(constraintSet, constraints.data(), ConstraintInformation_All);

    // Without copied meshes the particles keep the solver's live handles, which mean something
    // only while those meshes exist.
    if (copyMeshData) {
        std::map<Zelk_PolygonMeshHandle, int64_t> indices;
        for (Zelk_ParticleDescription& particle : particles) {
            if (!particle.polygonMesh) {
                particle.polygonMesh = MeshIndexField(-1);
                continue;
            }
            // Gives a mesh shared by several particles a single entry: handles A, B, A become
            // indices 0, 1, 0. The proposed index is the current size of meshes, which is where
            // emplace_back puts the copy if the handle is new.
            const auto [found, added] = indices.emplace(particle.polygonMesh, static_cast<int64_t>(meshes.size()));
            if (added) {
                // Through the registry of live meshes: a handle whose mesh is gone is never dereferenced.
                const std::shared_ptr<PolygonMesh> mesh = PolygonMesh::FindLive(particle.polygonMesh);
                if (!mesh) {
                    TAVRIN_LOG_WARNING("Requested creation of collision mesh particle with null mesh handle");
                    // Leaves the constructor, so no capture with a partly converted particle list
                    // comes into being.
                    throw std::runtime_error("Requested creation of collision mesh particle with null mesh handle");
                }
                meshes.emplace_back(*mesh);
            }
            particle.polygonMesh = MeshIndexField(found->second);
        }
    }

    if (filterConstraints) {
        // A set, so that each id test stays cheap and ids need be neither sorted nor consecutive.
        std::unordered_set<Zelk_GlobalId> captured;
        for (const Zelk_ParticleDescription& particle : particles)
            captured.insert(particle.id);
        std::erase_if(constraints, [&](const Zelk_ConstraintDescription& c) {
            return !UsesOnly(c, [&](Zelk_GlobalId id) { return captured.count(id) != 0; });
        });
    }
}

std::map<Zelk_GlobalId, Zelk_GlobalId> CreateParticleIdMap(const std::vector<Zelk_ParticleDescription>& particleData,
                                                          const std::vector<Zelk_GlobalId>& particleIds)
{
    // The pairing below is purely by position, so a length mismatch would read past the shorter
    // list or lose particles.
    TAVRIN_CHECK_LOGIC(particleData.size() == particleIds.size());
    std::map<Zelk_GlobalId, Zelk_GlobalId> map;
    for (size_t i = 0; i < particleData.size(); ++i)
        map[particleData[i].id] = particleIds[i];
    return map;
}

std::pair<Zelk_ParticleSet*, Zelk_ConstraintSet*> StateCapture::CreateSolverObjects(SolverManager& solver) const
{
    std::pair<Zelk_ParticleSet*, Zelk_ConstraintSet*> result{nullptr, nullptr};
    std::vector<Zelk_ParticleDescription> toCreate;
    std::vector<Zelk_GlobalId> newIds;
    // Rebuilt meshes own themselves like the client's; a refused creation must not strand them.
    std::vector<PolygonMesh*> rebuilt(copyMeshData ? meshes.size() : 0, nullptr);
    // All meshes are checked before the first one is rebuilt, so a throw from here has nothing to
    // clean up.
    if (copyMeshData)
        for (size_t i = 0; i < meshes.size(); ++i)
            if (!IsWellFormed(meshes[i])) {
                TAVRIN_LOG_ERROR("Captured mesh {} is malformed: its faces or velocities do not fit its vertices", i);
                throw std::runtime_error(fmt::format("Captured mesh {} is malformed.", i));
            }
    try {
        if (copyMeshData) {
            toCreate = particles;
            for (Zelk_ParticleDescription& particle : toCreate) {
                const int32_t index = MeshIndexOf(particle);
                // The field holds an index at this point, which must not reach the solver as a
                // handle. It stays null for -1 or an index outside meshes.
                particle.polygonMesh = nullptr;
                if (index < 0 || static_cast<size_t>(index) >= meshes.size())
                    continue;
                // Built at the first particle that names it and reused afterwards, so particles
                // that shared a mesh share the rebuilt one too. A mesh no particle names is never
                // built.
                if (!rebuilt[index]) {
                    const PolygonMeshDescription& description = meshes[index];
                    rebuilt[index] = PolygonMesh::Create();
                    PolygonMesh& mesh = *rebuilt[index];
                    mesh.SetVertices(description.vertices.data(), static_cast<int32_t>(description.vertices.size()));
                    // The setter wants triangles, not indices: 12 face entries are 4 triangles.
                    // The casts lose nothing because IsWellFormed has bounded both counts.
                    mesh.SetTriangles(static_cast<int32_t>(description.faces.size() / 3), description.faces.data());
                    mesh.SetVertexVelocities(description.vertexVelocities);
                }
                particle.polygonMesh = rebuilt[index]->Handle();
            }
        } else {
            // The capture owns no mesh data here, so collision mesh particles are left out.
            // Constraints that use them drop out further down, since their ids never get into the
            // id map.
            bool filtered = false;
            for (const Zelk_ParticleDescription& particle : particles) {
                if (particle.type == ParticleType_CollisionMesh)
                    filtered = true;
                else
                    toCreate.push_back(particle);
            }
            if (filtered)
                TAVRIN_LOG_WARNING("Filtered collision mesh particles because mesh data were not captured");
        }
        // Sized after the filtering, so newIds matches toCreate and not the captured particles.
        newIds.assign(toCreate.size(), 0);
        if (!toCreate.empty())
            result.first = solver.Create(toCreate.data(), static_cast<uint32_t>(toCreate.size()),
                                         ParticleInformation_All, newIds.data());
    } catch (...) {
        // Reached only when building or creating failed. After a successful Create the meshes
        // belong with the new particles and must stay.
        for (PolygonMesh* mesh : rebuilt)
            if (mesh)
                PolygonMesh::Delete(mesh->Handle());
        throw;
    }

    if (!constraints.empty()) {
        const std::map<Zelk_GlobalId, Zelk_GlobalId> idMap = CreateParticleIdMap(toCreate, newIds);
        std::vector<Zelk_ConstraintDescription> kept;
        kept.reserve(constraints.size());
        for (const Zelk_ConstraintDescription& constraint : constraints) {
            // Skips a constraint if any particle it uses was not created, which also ensures that
            // the lookups below find their ids.
            if (!UsesOnly(constraint, [&](Zelk_GlobalId id) { return idMap.count(id) != 0; }))
                continue;
            // Works on a copy: the captured constraint keeps its original ids for the next use of
            // this capture.
            Zelk_ConstraintDescription& c = kept.emplace_back(constraint);
            const uint32_t used = ConstraintParticleIdCount(c.type, true);
            for (uint32_t k = 0; k < used; ++k)
                c.particleIds[k] = idMap.at(c.particleIds[k]);
        }
        result.second =
            solver.Create(kept.data(), static_cast<uint32_t>(kept.size()), ConstraintInformation_All, nullptr);
    }
    return result;
}

bool StateCapture::UpdateSolverObjects(SolverManager& solver, int32_t particleFlags, int32_t constraintFlags,
                                       bool resetPreviousState, bool stopOnFirstError) const
{
    bool result = true;
    // Mesh contents are written only if they were captured and the caller asked for the mesh
    // field.
    const bool writeMeshes = copyMeshData && (particleFlags & ParticleInformation_PolygonMesh) != 0;
    for (const Zelk_ParticleDescription& captured : particles) {
        Zelk_ParticleDescription copy = captured;
        bool written = true;
        if (writeMeshes) {
            const int32_t index = MeshIndexOf(captured);
            copy.polygonMesh = nullptr;
            if (index >= 0 && static_cast<size_t>(index) < meshes.size()) {
                Zelk_ParticleDescription existing{};
                solver.GetParticleDescription(captured.id, existing, ParticleInformation_PolygonMesh);
                // A particle without a (live) mesh has nothing to take the captured mesh.
                const std::shared_ptr<PolygonMesh> mesh = PolygonMesh::FindLive(existing.polygonMesh);
                if (!mesh) {
                    TAVRIN_LOG_WARNING("Captured mesh not written: particle {} carries no mesh", captured.id);
                    written = false;
                } else if (!IsWellFormed(meshes[index])) {
                    TAVRIN_LOG_WARNING("Captured mesh {} not written: its faces or velocities do not fit its vertices",
                                       index);
                    written = false;
                } else {
                    const PolygonMeshDescription& description = meshes[index];
                    // Changes the existing mesh in place, so other particles that share it see the
                    // new shape as well.
                    mesh->SetVertices(description.vertices.data(), static_cast<int32_t>(description.vertices.size()));
                    mesh->SetTriangles(static_cast<int32_t>(description.faces.size() / 3), description.faces.data());
                }
            }
        }
        // Returns before the particle's other fields are written. Without stopOnFirstError they
        // are still written and the failure shows in the final result. Nothing already written is
        // undone in either case.
        if (!written && stopOnFirstError)
            return false;
        if (!solver.SetParticleDescription(captured.id, copy, static_cast<uint32_t>(particleFlags),
                                           resetPreviousState))
            written = false;
        if (!written) {
            if (stopOnFirstError)
                return false;
            result = false;
        }
    }
    for (const Zelk_ConstraintDescription& captured : constraints) {
        // Uses the captured id directly, so it reaches the original constraint and not one made by
        // CreateSolverObjects.
        if (!solver.SetConstraintDescription(captured.id, captured, static_cast<uint32_t>(constraintFlags))) {
            if (stopOnFirstError)
                return false;
            result = false;
        }
    }
    return result;
}

}  // namespace Tavrin::Zelk
