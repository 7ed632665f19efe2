// Hair shells for 1M strands and three shells: the modifier on a hair node's stack, beside the
// shells generator alone on the same strands (the modifier's overhead is the difference); each
// beside a fresh-memory copy and a read+write pass over the points made.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/operators/referencepasses.h"
#include "operators/generators/hairshells.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairshellsmodifier.h"

namespace hairshells_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

constexpr int kStrands = 1000000;
constexpr int kShells = 3;
constexpr int kGrid = 64;  // 8192 faces

// A kGrid x kGrid square of 100 units at height z, two triangles per cell.
void FillGrid(Mesh& mesh, float z)
{
    // A side of 64 cells needs 65 vertices, 4,225 in all, because neighbouring cells share their
    // corners.
    mesh.setNumVerts((kGrid + 1) * (kGrid + 1));
    mesh.setNumFaces(2 * kGrid * kGrid);
    for (int j = 0; j <= kGrid; ++j)
        for (int i = 0; i <= kGrid; ++i)
            mesh.verts[static_cast<size_t>(j * (kGrid + 1) + i)] = Point3(100.0f * i / kGrid, 100.0f * j / kGrid, z);
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            // The corners run round the cell: for the first one a = 0, b = 1, c = 66 and d = 65.
            // Its triangles 0, 1, 66 and 66, 65, 0 share the diagonal and wind the same way, so
            // both face up the z axis, where the strands grow.
            const DWORD a = static_cast<DWORD>(j * (kGrid + 1) + i), b = a + 1, c = a + kGrid + 2, d = a + kGrid + 1;
            mesh.faces[static_cast<size_t>(2 * (j * kGrid + i))].setVerts(a, b, c);
            mesh.faces[static_cast<size_t>(2 * (j * kGrid + i) + 1)].setVerts(c, d, a);
        }
}

// Roots at spread surface positions of the grid, five points each.
void FillRootedStrands(Kv::Hair& hair)
{
    constexpr int points = 5;
    Mesh grid;
    FillGrid(grid, 0.0f);
    hair.SetUsesStrandTopology(true);
    hair.SetUsesSurfaceDependency(true);
    hair.SetStrandCount(kStrands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(kStrands);
    std::vector<MeshSurfacePosition> positions(kStrands);
    std::vector<Vector3> vertices(static_cast<size_t>(kStrands) * points);
    for (int s = 0; s < kStrands; ++s) {
        // Strands lie one after another in the vertex array: strand 2 starts at vertex 10 and has
        // 5 points.
        topology[static_cast<size_t>(s)] = {s * points, points};
        // The first weight cycles through 0.2, 0.3, 0.4 and 0.5, and the third is what is left of
        // 1: strand 3 gets 0.5, 0.3, 0.2. No weight falls below 0.2, so the roots stay off the
        // face edges. As 4 divides the 8,192 faces, strands that are 8,192 apart have the same
        // face and weights, hence the same root.
        const Vector3 b(0.2f + 0.1f * static_cast<float>(s % 4), 0.3f, 0.0f);
        positions[static_cast<size_t>(s)] = {s % grid.getNumFaces(), Vector3(b.x(), b.y(), 1.0f - b.x() - b.y())};
        Vector3 root(0.0f);
        for (int k = 0; k < 3; ++k) {
            // The root is worked out from the same face and weights that are stored as the surface
            // dependency, so the first vertex and the dependency agree.
            const Point3 v = grid.getVert(static_cast<int>(grid.faces[static_cast<size_t>(s % grid.getNumFaces())].getVert(k)));
            root += Vector3(v.x, v.y, v.z) * positions[static_cast<size_t>(s)].barycentricCoordinate[k];
        }
        // Points stand at heights 0 to 4 straight above the root. The shells at 1, 2 and 3 cover
        // the same square, so each strand passes through all three.
        for (int p = 0; p < points; ++p)
            vertices[static_cast<size_t>(s) * points + static_cast<size_t>(p)] = root + Vector3(0.0f, 0.0f, static_cast<float>(p));
    }
    hair.SetStrandTopologies(0, kStrands, topology.data());
    hair.SetVertexCount(kStrands * points);
    hair.SetVertices(0, kStrands * points, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    hair.SetSurfaceDependencies(0, kStrands, positions.data());
}

// Each strand ends up with one point more than there are shells: 4 points for three shells, 4
// million in all. The generator benchmark sizes its target by the same formula.
size_t OutputBytes() { return static_cast<size_t>(kStrands) * (kShells + 1) * sizeof(Vector3); }

void HairShellsOnTheStack(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new Kv::HairObject();
    FillRootedStrands(*base->GetHair(false));
    INode* node = core->CreateObjectNode(base, "Hair");
    auto* modifier = new Kv::HairShellsModifier(false);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    // The shells are flat grids at heights 1, 2 and 3, each in a node of its own. The generator
    // benchmark builds the same three.
    for (int k = 0; k < kShells; ++k) {
        TriObject* shell = CreateNewTriObject();
        FillGrid(shell->mesh, 1.0f + static_cast<float>(k));
        modifier->AddShell(core->CreateObjectNode(shell, "Shell"));
    }
    // Evaluates once before the passes, so work done just the first time stays out of them.
    node->EvalWorldState(0);
    // Nothing in the scene changes between passes, so the notification is what makes the stack
    // drop its result. Without it EvalWorldState could hand back the cached object.
    RunBeside(state, OutputBytes(), [&] { modifier->NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE); },
              [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    core->ResetScene();
}
BENCHMARK(HairShellsOnTheStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void HairShellsGeneratorAlone(benchmark::State& state)
{
    Kv::Hair source;
    FillRootedStrands(source);
    std::vector<Mesh> shells(kShells);
    for (int k = 0; k < kShells; ++k)
        FillGrid(shells[static_cast<size_t>(k)], 1.0f + static_cast<float>(k));
    Kv::Hair target;
    RunBeside(
        state, OutputBytes(),
        [&] {
            // The target as the modifier hands it over: flags, counts and root data of the source.
            target.CopyFlags(source);
            // The counts are set before the strand data is copied, so the target already has room
            // for each strand of the source.
            target.SetStrandCount(kStrands);
            target.SetVertexCount(kStrands * (kShells + 1));
            target.CopyStrandData(source, false, true, true, true);
        },
        [&] {
            Tavrin::Plugins::Kavrilon::HairShellsGenerator generator(&source, &target);
            // The loop goes by reference because the generator is handed the address of each mesh.
            // The vector outlives the generator, which is made anew each pass and so starts with
            // no shells. Identity matrices fit, as grids and strands are built in the same space.
            for (Mesh& shell : shells)
                generator.AddShell(Kv::BorrowedHostTriangleMesh(&shell), Tavrin::Geometry::Matrix34::Identity());
            generator.Generate(0);
            benchmark::DoNotOptimize(target.GetVertexCount());
        });
}
BENCHMARK(HairShellsGeneratorAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace hairshells_bench
