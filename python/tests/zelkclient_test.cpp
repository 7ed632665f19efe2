// The typed client over an in-process fake library whose sets reuse addresses after a Clear, as a
// real allocator may.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/zelkclient.h"

namespace Tavrin::Zelk {
namespace {

// The solver pointer handed to the client is really one of these, so the fake entries cast it back
// to reach its sets. A set is just the address of one byte in slots, so at most eight sets may be
// created between two Clears.
struct FakeZelkSolver : Zelk_SolverManager {
    char slots[8] = {};
    // Holds the size of each current set by its address. A removed or cleared set has no entry
    // here, which is how the fake tells it from one that is still valid.
    std::map<const void*, uint32_t> liveCounts;
    int nextSlot = 0;
};

// Holds the answers a test chooses and the calls it later checks. The table entries are lambdas
// without captures, as plain function pointers need, so what they share has to be global.
struct FakeZelkCalls {
    int32_t version = 10000;
    bool failCreate = false;
    int destroyed = 0;
    std::vector<const void*> discarded;
    std::vector<const void*> removed;
    int fills = 0;
    bool refuseRemoval = false;
    std::vector<uint32_t> argumentIndices;
    int meshFills = 0;
    int32_t meshVertices = 0;
    uint32_t captureParticles = 0;
    uint32_t captureConstraints = 0;
    int captureCountCalls = 0;
};
FakeZelkCalls g_fakeZelk;

// The returned pointer serves only as an identity and is never read as a particle set. Slots are
// handed out in order, so the same sequence of creations after a Clear gives the same addresses.
Zelk_ParticleSet* FakeZelkNewSet(FakeZelkSolver* solver, uint32_t count)
{
    auto* set = reinterpret_cast<Zelk_ParticleSet*>(&solver->slots[solver->nextSlot++]);
    solver->liveCounts[set] = count;
    return set;
}

// Starts from a fresh record and an empty table, then fills the solver and particle entries.
// Kernel, mesh and capture entries stay unset until InstallFakeZelkHandles adds them.
void InstallFakeZelk()
{
    g_fakeZelk = FakeZelkCalls();
    LibraryInstance = Library();
    LibraryInstance.Zelk_Version = [] { return g_fakeZelk.version; };
    LibraryInstance.Zelk_CreateSolver = []() -> Zelk_SolverManager* {
        return g_fakeZelk.failCreate ? nullptr : new FakeZelkSolver;
    };
    LibraryInstance.Zelk_DestroySolver = [](Zelk_SolverManager* solver) {
        ++g_fakeZelk.destroyed;
        delete solver;
    };
    LibraryInstance.Zelk_Solver_CreateParticles = [](Zelk_SolverManager* solver, const Zelk_ParticleDescription*,
                                                     uint32_t count, uint32_t, Zelk_GlobalId* ids) {
        // The caller may pass no id array, and then only the set is made. Otherwise ids count up
        // from 100, so three particles get 100, 101 and 102.
        for (uint32_t i = 0; ids && i < count; ++i)
            ids[i] = 100 + i;
        return FakeZelkNewSet(static_cast<FakeZelkSolver*>(solver), count);
    };
    LibraryInstance.Zelk_Solver_DiscardParticleSet = [](Zelk_SolverManager*, Zelk_ParticleSet* set) {
        g_fakeZelk.discarded.push_back(set);
    };
    LibraryInstance.Zelk_Solver_GetParticleCount = [](Zelk_SolverManager* solver, Zelk_ParticleSet* set) {
        auto& counts = static_cast<FakeZelkSolver*>(solver)->liveCounts;
        auto found = counts.find(set);
        // An unknown address counts as empty and, thanks to find, is not added to the map by the
        // lookup.
        return found == counts.end() ? 0u : found->second;
    };
    LibraryInstance.Zelk_Solver_GetParticleInformation = [](Zelk_SolverManager* solver, Zelk_ParticleSet* set,
                                                            Zelk_ParticleDescription* out, uint32_t) {
        // Counts the calls so that a test can prove a stale set never got this far.
        ++g_fakeZelk.fills;
        const uint32_t count = static_cast<FakeZelkSolver*>(solver)->liveCounts[set];
        for (uint32_t i = 0; i < count; ++i)
            out[i].id = 100 + i;
    };
    LibraryInstance.Zelk_Solver_RemoveParticles = [](Zelk_SolverManager* solver, Zelk_ParticleSet* set) {
        // Throws before anything is recorded or erased, so a refused removal leaves the fake
        // solver as it was.
        if (g_fakeZelk.refuseRemoval)
            throw std::runtime_error("Attempt to delete a constrained particle: delete constraints first.");
        g_fakeZelk.removed.push_back(set);
        static_cast<FakeZelkSolver*>(solver)->liveCounts.erase(set);
    };
    LibraryInstance.Zelk_Solver_Clear = [](Zelk_SolverManager* solver) {
        auto* fake = static_cast<FakeZelkSolver*>(solver);
        fake->liveCounts.clear();
        // Going back to the first slot makes the next set reuse an address that an old handle may
        // still hold. The stale set test depends on this.
        fake->nextSlot = 0;
    };
}

// Call this after InstallFakeZelk, which empties the whole table. Each kernel, mesh or capture is
// a one-byte allocation with its own address, and the matching delete entry frees it with the type
// it was allocated with.
void InstallFakeZelkHandles()
{
    LibraryInstance.Zelk_CreateKernel = [](Zelk_SolverManager*, const char*, const char*, bool) {
        return reinterpret_cast<Zelk_OpenCLKernel*>(new char);
    };
    LibraryInstance.Zelk_DeleteKernel = [](Zelk_OpenCLKernel* kernel) { delete reinterpret_cast<char*>(kernel); };
    LibraryInstance.Zelk_Kernel_SetArg = [](Zelk_OpenCLKernel*, uint32_t index, uint32_t, const void*) {
        // Only the index is kept, so a test sees which arguments got through to the library but
        // not their values.
        g_fakeZelk.argumentIndices.push_back(index);
        return 0;
    };
    LibraryInstance.Zelk_Kernel_SetBufferArg = [](Zelk_OpenCLKernel*, uint32_t index, uint32_t, void*) {
        g_fakeZelk.argumentIndices.push_back(index);
        return 0;
    };
    LibraryInstance.Zelk_CreateMesh = [] { return reinterpret_cast<Zelk_PolygonMesh*>(new char); };
    LibraryInstance.Zelk_DeleteMesh = [](Zelk_PolygonMesh* mesh) { delete reinterpret_cast<char*>(mesh); };
    LibraryInstance.Zelk_Mesh_GetVertexCount = [](Zelk_PolygonMesh*) { return g_fakeZelk.meshVertices; };
    // Derived from the vertex count, so six vertices stand for two triangles.
    LibraryInstance.Zelk_Mesh_GetFaceCount = [](Zelk_PolygonMesh*) { return g_fakeZelk.meshVertices / 3; };
    LibraryInstance.Zelk_Mesh_GetVertices = [](Zelk_PolygonMesh*, Zelk_Vector3*, int32_t) {
        // Counts the call and leaves the output untouched, so tests over this fake can check sizes
        // but not vertex values.
        ++g_fakeZelk.meshFills;
        return 0;
    };
    LibraryInstance.Zelk_Mesh_GetTriangles = [](Zelk_PolygonMesh*, int32_t*, int32_t) {
        ++g_fakeZelk.meshFills;
        return 0;
    };
    LibraryInstance.Zelk_CreateCaptureFromFile = [](const wchar_t*) {
        return reinterpret_cast<Zelk_StateCapture*>(new char);
    };
    LibraryInstance.Zelk_DeleteCapture = [](Zelk_StateCapture* capture) { delete reinterpret_cast<char*>(capture); };
    LibraryInstance.Zelk_Capture_GetParticleCount = [](Zelk_StateCapture*) {
        ++g_fakeZelk.captureCountCalls;
        return g_fakeZelk.captureParticles;
    };
    LibraryInstance.Zelk_Capture_GetConstraintCount = [](Zelk_StateCapture*) {
        ++g_fakeZelk.captureCountCalls;
        return g_fakeZelk.captureConstraints;
    };
}

class ZelkClientOverFake : public ::testing::Test {
protected:
    void SetUp() override { InstallFakeZelk(); }
    // Empties the table so that no fake entry stays behind for a later test.
    void TearDown() override { LibraryInstance = Library(); }
};

TEST_F(ZelkClientOverFake, GateRefusesAnUnloadedOrUnknownLibrary)
{
    struct Case {
        bool loaded;
        int32_t version;
        const char* error;
    };
    // The accepted range is 10000 to 19999 with both ends included, so the cases sit on each end
    // and one step outside it.
    for (const Case& c : {Case{false, 10000, "Library not loaded"}, Case{true, 9999, "Unsupported version"},
                          Case{true, 20000, "Unsupported version"}, Case{true, 10000, nullptr},
                          Case{true, 19999, nullptr}}) {
        SCOPED_TRACE(c.version);
        InstallFakeZelk();
        g_fakeZelk.version = c.version;
        // A table without its version entry is what the client treats as not loaded, even though
        // the other entries are still set here.
        if (!c.loaded)
            LibraryInstance.Zelk_Version = nullptr;
        try {
            Solver solver;
            // Reached only when the constructor did not throw, so the case must be one that
            // expects no error. The handler below makes the opposite check.
            EXPECT_EQ(c.error, nullptr);
        } catch (const std::runtime_error& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // The last case left version 19999 in place, which the gate accepts, so the error seen here
    // can only come from the null solver.
    g_fakeZelk.failCreate = true;
    try {
        Solver solver;
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Solver creation failed");
    }
}

TEST_F(ZelkClientOverFake, SetIsDiscardedOnceByItsLastOwnerWhileItsSolverLives)
{
    std::vector<Zelk_GlobalId> ids{7};
    auto solver = std::make_shared<Solver>();
    // The id list starts with one unrelated value to show that it is resized and overwritten, not
    // appended to.
    ParticleSet set = solver->CreateParticles(nullptr, 3, 0, &ids);
    EXPECT_EQ(ids, (std::vector<Zelk_GlobalId>{100, 101, 102}));
    // Kept for comparison only, because the handles that own this address are released before the
    // last check.
    const void* raw = set.get();
    ParticleSet copy = set;
    EXPECT_EQ(ParticleSetHandle::GetCount(copy), 3u);
    const auto records = solver->GetParticleInformation(copy, 0);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].id, 102u);
    set.reset();
    // The copy still owns the set, so releasing the first handle must not reach the library. The
    // discard comes with the second reset.
    EXPECT_TRUE(g_fakeZelk.discarded.empty());
    copy.reset();
    EXPECT_EQ(g_fakeZelk.discarded, (std::vector<const void*>{raw}));

    // Outliving its solver, a set is inert.
    ParticleSet orphan = solver->CreateParticles(nullptr, 2, 0);
    solver.reset();
    EXPECT_EQ(g_fakeZelk.destroyed, 1);
    // The fake solver has been deleted by now, so the count has to be answered as 0 without
    // calling the library with it.
    EXPECT_EQ(ParticleSetHandle::GetCount(orphan), 0u);
    orphan.reset();
    // Still the single discard from the first set, so the orphan added none.
    EXPECT_EQ(g_fakeZelk.discarded.size(), 1u);
}

TEST_F(ZelkClientOverFake, RemovedAndClearedSetsNeverReachANewerSetAtTheirAddress)
{
    Solver solver;
    ParticleSet removed = solver.CreateParticles(nullptr, 2, 0);
    solver.RemoveParticles(removed);
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    EXPECT_EQ(ParticleSetHandle::GetCount(removed), 0u);
    // Removing the same set again must be a quiet no-op. The fake would record a second call, so
    // the count staying at 1 proves that none was made.
    solver.RemoveParticles(removed);
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    removed.reset();
    // Removal already ended the set in the library, so dropping its last handle must not discard
    // it as well.
    EXPECT_TRUE(g_fakeZelk.discarded.empty());

    Solver clearing;
    ParticleSet stale = clearing.CreateParticles(nullptr, 1, 0);
    clearing.Clear();
    ParticleSet newer = clearing.CreateParticles(nullptr, 5, 0);
    // The rest of the test rests on this. Both handles hold the same address, so the client can't
    // tell them apart by pointer and must know that the older one predates the Clear.
    ASSERT_EQ(stale.get(), newer.get());
    // Asking the library by address would give 5, the size of the newer set, so 0 shows that the
    // stale handle was stopped in the client.
    EXPECT_EQ(ParticleSetHandle::GetCount(stale), 0u);
    EXPECT_TRUE(clearing.GetParticleInformation(stale, 0).empty());
    EXPECT_EQ(g_fakeZelk.fills, 0);
    clearing.RemoveParticles(stale);
    // The 1 is the removal made through the first solver. A call for the stale set would raise it
    // to 2 and erase the newer set.
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    stale.reset();
    EXPECT_TRUE(g_fakeZelk.discarded.empty());
    // The newer set has come through the count, read, removal and release of the stale handle with
    // all five particles.
    EXPECT_EQ(ParticleSetHandle::GetCount(newer), 5u);
    newer.reset();
    EXPECT_EQ(g_fakeZelk.discarded.size(), 1u);
}

TEST_F(ZelkClientOverFake, SetOfAnotherSolverIsNotRemovedHere)
{
    Solver first;
    Solver second;
    ParticleSet foreign = second.CreateParticles(nullptr, 1, 0);
    // A set from another solver is ignored without an exception, and it stays usable with its own
    // solver.
    first.RemoveParticles(foreign);
    EXPECT_TRUE(g_fakeZelk.removed.empty());
    EXPECT_EQ(ParticleSetHandle::GetCount(foreign), 1u);
}

TEST_F(ZelkClientOverFake, ARefusedRemovalLeavesTheSetCurrent)
{
    Solver solver;
    ParticleSet set = solver.CreateParticles(nullptr, 2, 0);
    g_fakeZelk.refuseRemoval = true;
    // The library's exception passes through the client to the caller. The handle may be marked as
    // removed only after the library call succeeds, otherwise the count below would be 0 and the
    // retry would do nothing.
    EXPECT_THROW(solver.RemoveParticles(set), std::runtime_error);
    EXPECT_EQ(ParticleSetHandle::GetCount(set), 2u);
    g_fakeZelk.refuseRemoval = false;
    solver.RemoveParticles(set);
    EXPECT_EQ(g_fakeZelk.removed.size(), 1u);
    EXPECT_EQ(ParticleSetHandle::GetCount(set), 0u);
}

TEST_F(ZelkClientOverFake, KernelMeshAndCaptureHandles)
{
    InstallFakeZelkHandles();
    Solver solver;
    KernelHandle kernel = solver.CreateKernel("source", true);
    // Index 0 is refused for both plain values and buffers. The refusal comes before the table is
    // called, since only indices 1 and 2 are recorded below.
    EXPECT_THROW(kernel.SetArg(0, int32_t(1)), std::runtime_error);
    EXPECT_THROW(kernel.SetBufferArg(0, std::vector<float>{1.0f}), std::runtime_error);
    kernel.SetArg(1, 2.5f);
    kernel.SetBufferArg(2, std::vector<int32_t>{1, 2});
    EXPECT_EQ(g_fakeZelk.argumentIndices, (std::vector<uint32_t>{1, 2}));
    // Replaces just the creation entry. The kernel made earlier is still released through the
    // delete entry at the end of the test.
    LibraryInstance.Zelk_CreateKernel = [](Zelk_SolverManager*, const char*, const char*, bool) {
        return static_cast<Zelk_OpenCLKernel*>(nullptr);
    };
    try {
        solver.CreateKernel("source", "name", true);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Kernel creation failed");
    }

    PolygonMeshHandle mesh;
    EXPECT_TRUE(mesh.GetVertices().empty());
    EXPECT_TRUE(mesh.GetTriangles().empty());
    // With a count of zero the client returns an empty list without asking the library to fill it.
    EXPECT_EQ(g_fakeZelk.meshFills, 0);
    g_fakeZelk.meshVertices = 6;
    EXPECT_EQ(mesh.GetVertices().size(), 6u);
    // Six vertices give two faces in the fake, and each face has three indices, hence 6.
    EXPECT_EQ(mesh.GetTriangles().size(), 6u);
    EXPECT_EQ(g_fakeZelk.meshFills, 2);
    // With no version entry the gate would report that the library is not loaded. Getting the null
    // pointer text instead shows that the pointer is checked first.
    LibraryInstance.Zelk_Version = nullptr;
    try {
        PolygonMeshHandle borrowed(nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Attempted mesh creation with null pointer");
    }
    LibraryInstance.Zelk_Version = [] { return g_fakeZelk.version; };

    struct Case {
        uint32_t particles, constraints;
        bool empty;
        int countCalls;
    };
    // Constraints are counted only when there are no particles. Three particles settle the answer
    // after one call, while 0 particles with 4 constraints needs the second call to find that the
    // capture is not empty.
    for (const Case& c : {Case{0, 0, true, 2}, Case{3, 0, false, 1}, Case{0, 4, false, 2}}) {
        SCOPED_TRACE(c.particles * 10 + c.constraints);
        g_fakeZelk.captureParticles = c.particles;
        g_fakeZelk.captureConstraints = c.constraints;
        CaptureHandle capture(L"file.h5");
        // Reset after the capture is built, so that only the calls made by IsEmpty are counted.
        g_fakeZelk.captureCountCalls = 0;
        EXPECT_EQ(capture.IsEmpty(), c.empty);
        EXPECT_EQ(g_fakeZelk.captureCountCalls, c.countCalls);
    }
}

}  // namespace
}  // namespace Tavrin::Zelk
