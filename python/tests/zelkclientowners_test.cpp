// Handles released after the table lost its hold on the library, as at static destruction, and the
// mesh handle over the recording fake table.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "python/testing/zelkfaketable.h"
#include "python/zelkclient.h"

namespace Tavrin::Zelk {
namespace {

using Testing::FakeZelkTable;

// Gives the same address on each call, which lets the tests compare handles by pointer. The byte
// behind it is never read as a mesh.
Zelk_PolygonMesh* FakeMeshAddress()
{
    static char storage;
    return reinterpret_cast<Zelk_PolygonMesh*>(&storage);
}

// The handles are released by hand in a fixed order after the table has been emptied, and the fake
// records whether the module was still held at each call.
TEST(ClientOwners, HandlesOutlivingTheTablesModuleOwnerStillReleaseIntoTheLoadedLibrary)
{
    FakeZelkTable fake;
    fake.Zelk_Version.answer = [] { return 10000; };
    // Their addresses stand in for a solver and a set. The client only passes them back to the
    // table, so nothing has to be built behind them.
    static char solverStorage, setStorage;
    fake.Zelk_CreateSolver.answer = [] { return reinterpret_cast<Zelk_SolverManager*>(&solverStorage); };
    fake.Zelk_CreateMesh.answer = [] { return FakeMeshAddress(); };
    fake.Zelk_Solver_GetAllParticles.answer = [](Zelk_SolverManager*) {
        return reinterpret_cast<Zelk_ParticleSet*>(&setStorage);
    };
    {
        auto mesh = std::make_unique<PolygonMeshHandle>();
        auto solver = std::make_unique<Solver>();
        ParticleSet set = solver->CreateParticles(nullptr, 0, 0);
        // The table lets go of the library, as the process-wide table does at exit.
        LibraryInstance = Library();
        // The table has dropped its hold, so what keeps the module loaded now is the share held by
        // the living handles.
        EXPECT_FALSE(fake.moduleReleased);
        set.reset();
        solver.reset();
        mesh.reset();
    }
    // Once the last handle has gone, nothing holds the module and it is released. The next check
    // makes sure that each delete call came before that point.
    EXPECT_TRUE(fake.moduleReleased);
    EXPECT_TRUE(fake.callsAfterRelease.empty());
    ASSERT_EQ(fake.Zelk_DeleteMesh.CallCount(), 1u);
    EXPECT_EQ(std::get<0>(fake.Zelk_DeleteMesh.LastCall()), FakeMeshAddress());
    EXPECT_EQ(fake.Zelk_DestroySolver.CallCount(), 1u);
    EXPECT_EQ(fake.Zelk_Solver_DiscardParticleSet.CallCount(), 1u);
    // Released in the order the owners went: set, solver, mesh.
    const std::vector<std::string> tail(fake.order.end() - 3, fake.order.end());
    // Only the last three calls are compared, because the creation calls come earlier in the
    // recorded order.
    EXPECT_EQ(tail, (std::vector<std::string>{"Zelk_Solver_DiscardParticleSet", "Zelk_DestroySolver", "Zelk_DeleteMesh"}));
}

TEST(ClientOwners, MeshHandlesCreateBorrowAndReadThroughTheTable)
{
    FakeZelkTable fake;
    fake.Zelk_Version.answer = [] { return 10000; };
    fake.Zelk_CreateMesh.answer = [] { return FakeMeshAddress(); };
    // The answers capture these by reference, so the test can change the size of a mesh that
    // already exists.
    int32_t vertexCount = 0, faceCount = 0;
    fake.Zelk_Mesh_GetVertexCount.answer = [&](Zelk_PolygonMesh*) { return vertexCount; };
    fake.Zelk_Mesh_GetFaceCount.answer = [&](Zelk_PolygonMesh*) { return faceCount; };
    fake.Zelk_Mesh_GetVertices.answer = [](Zelk_PolygonMesh*, Zelk_Vector3* out, int32_t count) {
        // Here count is the capacity passed by the client, and each vertex gets its index as its
        // first coordinate.
        for (int32_t i = 0; i < count; ++i)
            out[i] = Zelk_Vector3{float(i), 0.0f, 0.0f};
        return count;
    };
    // The capacity is in triangles but the buffer is in indices, so a count of 2 writes the six
    // values 0 to 5.
    fake.Zelk_Mesh_GetTriangles.answer = [](Zelk_PolygonMesh*, int32_t* out, int32_t count) {
        for (int32_t i = 0; i < 3 * count; ++i)
            out[i] = i;
        return 3 * count;
    };
    {
        PolygonMeshHandle mesh;
        EXPECT_TRUE(mesh.GetVertices().empty());
        EXPECT_TRUE(mesh.GetTriangles().empty());
        // Both sizes are still 0, so the empty results must come without a call to the fill
        // entries.
        EXPECT_EQ(fake.Zelk_Mesh_GetVertices.CallCount(), 0u);
        EXPECT_EQ(fake.Zelk_Mesh_GetTriangles.CallCount(), 0u);
        vertexCount = 4;
        faceCount = 2;
        EXPECT_EQ(mesh.GetVertices().size(), 4u);
        // The third argument is the capacity, which has to match the four vertices that the count
        // entry reported.
        EXPECT_EQ(std::get<2>(fake.Zelk_Mesh_GetVertices.LastCall()), 4);
        EXPECT_EQ(mesh.GetTriangles(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
        // The capacity is counted in triangles, not indices.
        EXPECT_EQ(std::get<2>(fake.Zelk_Mesh_GetTriangles.LastCall()), 2);

        // Built from an existing pointer, this handle does not own the mesh. Both handles go at
        // the end of the block, and a second delete of the shared address would show in the count
        // below.
        PolygonMeshHandle borrowed(FakeMeshAddress());
        EXPECT_EQ(borrowed.Get(), mesh.Get());
    }
    // Only the created one is deleted.
    EXPECT_EQ(fake.Zelk_DeleteMesh.CallCount(), 1u);
}

TEST(ClientOwners, MeshCreationFailuresCarryTheirTexts)
{
    FakeZelkTable fake;
    struct Case {
        int32_t version;
        bool nullMesh;
        const char* text;
    };
    // The first case fails at the version gate although a mesh could be made. The second passes
    // the gate and fails on the null result.
    for (const Case& c : {Case{20000, false, "Unsupported version"}, Case{10000, true, "Mesh creation failed"}}) {
        fake.Zelk_Version.answer = [&] { return c.version; };
        fake.Zelk_CreateMesh.answer = [&] { return c.nullMesh ? nullptr : FakeMeshAddress(); };
        try {
            PolygonMeshHandle mesh;
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    // A null mesh is refused before the gate, even with no library at all.
    LibraryInstance = Library();
    try {
        PolygonMeshHandle mesh(nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Attempted mesh creation with null pointer");
    }
    // Without a pointer the constructor has to create a mesh, which an empty table can't do.
    EXPECT_THROW(PolygonMeshHandle{}, std::runtime_error);
}

}  // namespace
}  // namespace Tavrin::Zelk
