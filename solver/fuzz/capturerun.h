/*
 * Turns a fuzzer's bytes into a StateCapture and checks how a live solver takes it. The bytes are
 * read through one cursor, so the order of the reads is the input format: moving one changes the
 * meaning of those after it. DecodeCapture reads up to the last mesh, then RunCaptureRecords takes
 * one more byte for the update flags. In between, that function fills a solver with known objects,
 * recreates the capture in it and, if that throws, compares object counts.
 */
#pragma once
// Arbitrary decoded captures (particle and constraint records, meshes of any sizes, mesh fields of
// any value) recreated in and written back into a small solver. Refusals are clean: a refused
// recreation leaves the solver's objects as they were, and nothing crashes or leaks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "nativetools/log.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/StateCapture.h"

namespace Tavrin::Zelk::Fuzz {

// Past the end Byte keeps returning 0, so even an empty input decodes to a complete capture. The
// buffer is borrowed and must outlive the reader.
class CaptureBytes {
public:
    CaptureBytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    void Fill(void* out, size_t count)
    {
        auto* bytes = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = Byte();
    }
    // Ids mostly of the engines that exist, low slots.
    Zelk_GlobalId Id()
    {
        // The top two bits become bits 30 and 31, the low four a slot from 0 to 15, and the other
        // two are dropped: 0x45 gives 0x40000005.
        const uint8_t b = Byte();
        return (static_cast<uint32_t>(b >> 6) << 30) | (b & 15u);
    }
    float Small() { return static_cast<float>(static_cast<int8_t>(Byte())) / 16.0f; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

inline StateCapture DecodeCapture(CaptureBytes& in)
{
    StateCapture capture;
    capture.copyMeshData = (in.Byte() & 1) != 0;
    const uint8_t particleCount = in.Byte() % 12;
    for (uint8_t i = 0; i < particleCount; ++i) {
        Zelk_ParticleDescription& p = capture.particles.emplace_back();
        // The raw bytes must go in before the assignments below, which they would otherwise
        // overwrite. Fields not assigned keep whatever bits the input held.
        in.Fill(&p, sizeof p);
        p.id = in.Id();
        p.type = static_cast<Zelk_ParticleType>(in.Byte() % 7);
        p.x = {{in.Small(), in.Small(), in.Small()}};
        // Any value: a small index, or a wild one.
        const uint8_t mesh = in.Byte();
        // Below 200 the handle lands between -3 and 3, as bytes from 128 up turn negative: 130
        // becomes -126, and -126 % 4 is -2. From 200 up the bits left by Fill stay.
        if (mesh < 200)
            p.polygonMesh = reinterpret_cast<Zelk_PolygonMeshHandle>(static_cast<intptr_t>(static_cast<int8_t>(mesh) % 4));
    }
    const uint8_t constraintCount = in.Byte() % 12;
    for (uint8_t i = 0; i < constraintCount; ++i) {
        Zelk_ConstraintDescription& c = capture.constraints.emplace_back();
        in.Fill(&c, sizeof c);
        c.id = in.Id();
        c.type = static_cast<Zelk_ConstraintType>(in.Byte() % 20);
        for (Zelk_GlobalId& id : c.particleIds)
            id = in.Id();
    }
    const uint8_t meshCount = in.Byte() % 4;
    for (uint8_t m = 0; m < meshCount; ++m) {
        // The lengths are drawn independently: velocities need not match the vertices, up to 18
        // indices need not form whole triangles, and an index can reach 9 with at most 8 vertices.
        std::vector<Zelk_Vector3> vertices(in.Byte() % 9), velocities(in.Byte() % 9);
        std::vector<uint32_t> faces(in.Byte() % 19);
        for (Zelk_Vector3& v : vertices)
            v = {{in.Small(), in.Small(), in.Small()}};
        for (Zelk_Vector3& v : velocities)
            v = {{in.Small(), in.Small(), in.Small()}};
        for (uint32_t& f : faces)
            f = in.Byte() % 10;
        capture.meshes.emplace_back(std::move(vertices), std::move(faces), std::move(velocities));
    }
    return capture;
}

// False when a refused recreation changed the solver's objects.
inline bool RunCaptureRecords(const uint8_t* data, size_t size)
{
    Log::Logger quiet(Log::None);
    Log::SetLogger(&quiet);
    CaptureBytes in(data, size);
    bool sound = true;
    {
        // The inner block destroys the solver while the quiet logger is still installed. That
        // logger is a local, so it has to be uninstalled before the function returns.
        SolverManager solver;
        std::vector<Zelk_ParticleDescription> strand(4);
        for (size_t i = 0; i < strand.size(); ++i) {
            strand[i].mass = 1.0f;
            strand[i].x = {{float(i), 0, 0}};
        }
        Zelk_GlobalId ids[4];
        solver.Create(strand.data(), 4, ParticleInformation_Mass | ParticleInformation_Position, ids);
        Zelk_ConstraintDescription link{};
        link.particleIds = {ids[0], ids[1], 0, 0};
        solver.Create(&link, 1, ConstraintInformation_ParticleIds, nullptr);
        PolygonMesh* mesh = PolygonMesh::Create();
        const Zelk_Vector3 corners[3] = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
        const uint32_t face[3] = {0, 1, 2};
        mesh->SetVertices(corners, 3);
        mesh->SetTriangles(1, face);
        Zelk_ParticleDescription colliders[2] = {};
        colliders[0].type = ParticleType_CollisionSphere;
        colliders[1].type = ParticleType_CollisionMesh;
        colliders[1].polygonMesh = mesh->Handle();
        solver.Create(colliders, 2, ParticleInformation_Type | ParticleInformation_PolygonMesh, nullptr);
        PolygonMesh::Delete(mesh->Handle());

        const StateCapture capture = DecodeCapture(in);
        const uint32_t particlesBefore = solver.GetParticleCount(solver.GetAllParticles());
        const uint32_t constraintsBefore = solver.GetConstraintCount(solver.GetAllConstraints());
        try {
            const auto [particles, constraints] = capture.CreateSolverObjects(solver);
            (void)constraints;
            // Rebuilt meshes belong to the caller, as a client's do.
            if (const GlobalIdSet* made = solver.FindParticleSet(particles)) {
                for (uint32_t i = 0; i < made->Size(); ++i) {
                    Zelk_ParticleDescription d{};
                    solver.GetParticleDescription(made->At(i), d, ParticleInformation_PolygonMesh);
                    if (d.polygonMesh)
                        PolygonMesh::Delete(d.polygonMesh);
                }
            }
        } catch (const std::exception&) {
            sound = solver.GetParticleCount(solver.GetAllParticles()) == particlesBefore &&
                    solver.GetConstraintCount(solver.GetAllConstraints()) == constraintsBefore;
        }
        // Bit 0 lets the mesh field through; bits 1 and 2 are the two switches that end the call.
        // With 5, mesh handles are written and the switches are false and true. A throw here
        // leaves the result alone.
        const uint8_t flags = in.Byte();
        try {
            capture.UpdateSolverObjects(solver, ParticleInformation_All & ~(flags & 1 ? 0 : ParticleInformation_PolygonMesh),
                                        ConstraintInformation_All, (flags & 2) != 0, (flags & 4) != 0);
        } catch (const std::exception&) {
        }
        // Runs after a refused recreation or update too, so the solver must step from whatever
        // state they left.
        solver.Step(0.05f);
    }
    Log::SetLogger(nullptr);
    return sound;
}

}  // namespace Tavrin::Zelk::Fuzz
