#pragma once
// A snapshot of solver objects: their full descriptions and, on request, copies of the collision
// meshes they carry. Taken from a solver, written to and read from capture files, used to recreate
// the objects in a solver or to write the values back into the objects they came from. HDF5 stays
// inside the .cpp files.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class PolygonMesh;
class SolverManager;

class StateCapture {
public:
    // A view of one variable-length array as the file layer takes it (element count, first element).
    struct VarLenView {
        uint64_t count = 0;
        const void* data = nullptr;
    };

    // The views come first and point at the owned arrays, which keep their storage when moved.
    struct PolygonMeshDescription {
        PolygonMeshDescription() = default;
        explicit PolygonMeshDescription(const PolygonMesh& mesh);
        PolygonMeshDescription(std::vector<Zelk_Vector3> vertices, std::vector<uint32_t> faces,
                               std::vector<Zelk_Vector3> vertexVelocities);
        PolygonMeshDescription(PolygonMeshDescription&&) noexcept = default;
        PolygonMeshDescription& operator=(PolygonMeshDescription&&) noexcept = default;
        PolygonMeshDescription(const PolygonMeshDescription&) = delete;
        PolygonMeshDescription& operator=(const PolygonMeshDescription&) = delete;
        void PointViews();

        VarLenView verticesView;
        VarLenView facesView;
        VarLenView vertexVelocitiesView;
        std::vector<Zelk_Vector3> vertices;
        std::vector<uint32_t> faces;
        std::vector<Zelk_Vector3> vertexVelocities;
    };

    StateCapture() = default;
    // Null sets count as empty; filterConstraints keeps only constraints whose particles were all captured.
    StateCapture(SolverManager& solver, Zelk_ParticleSet* particleSet, Zelk_ConstraintSet* constraintSet,
                 bool filterConstraints, bool copyMeshData);

    std::pair<Zelk_ParticleSet*, Zelk_ConstraintSet*> CreateSolverObjects(SolverManager& solver) const;
    bool UpdateSolverObjects(SolverManager& solver, int32_t particleFlags, int32_t constraintFlags,
                             bool resetPreviousState, bool stopOnFirstError) const;

    // Writes the newest layout beside the target and renames it over the target only when all went
    // well; a failed write leaves an existing file as it was.
    bool WriteToFile(const std::wstring& path) const;
    // Tries every layout, newest first; null when none reads.
    static std::unique_ptr<StateCapture> CreateFromFile(const std::wstring& path);
    // Versions 1 to 3, anything else 4.
    static std::unique_ptr<StateCapture> CreateFromFileVersion(const std::wstring& path, int32_t version);
    // Writes the given layout version; tests make older files with it.
    bool WriteToFileVersion(const std::wstring& path, int32_t version) const;

    // Test seam: the write fails as an HDF5 error would after this many of its steps (negative: never).
    static void FailWritesAfter(int32_t steps);

    std::vector<Zelk_ParticleDescription> particles;
    std::vector<Zelk_ConstraintDescription> constraints;
    std::vector<PolygonMeshDescription> meshes;
    bool copyMeshData = false;
};

// Captured id → new global id; a repeated captured id maps to the last of its new ids.
std::map<Zelk_GlobalId, Zelk_GlobalId> CreateParticleIdMap(const std::vector<Zelk_ParticleDescription>& particleData,
                                                          const std::vector<Zelk_GlobalId>& particleIds);

// Faces in threes naming existing vertices, one velocity per vertex.
bool IsWellFormed(const StateCapture::PolygonMeshDescription& mesh);

// The mesh index a particle's mesh field holds in a capture with copied meshes: its low 32 bits, signed.
inline int32_t MeshIndexOf(const Zelk_ParticleDescription& particle)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(particle.polygonMesh)));
}

}  // namespace Tavrin::Zelk

// The exported handle: a cell holding the capture, or null when none was made or read.
struct Zelk_StateCapture {
    std::unique_ptr<Tavrin::Zelk::StateCapture> capture;
};
