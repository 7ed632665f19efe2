// Guides from Surface on the stack: a 100k-face sphere with the roots regrown each evaluation,
// beside the generator run directly on the same mesh (the stack's overhead is the difference), and
// 1M remembered roots restored from the block's tables; each beside a fresh-memory copy and a
// read+write pass over the bytes of the guides made.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/operators/referencepasses.h"
#include "operators/generators/guidesfrommesh.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

namespace guidesfromsurface_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Gfm = Kv::GuidesFromMeshModifier;
using Tavrin::Bench::RunBeside;

constexpr int kSegments = 316;  // 316 x 158 rows x 2: about 100k faces
constexpr int kGuides = 10000;

// The constructor and the destructor both reset the one scene that the core interface hands out,
// so two of these must not be alive at once: the second would wipe the first one's node. The
// benchmarks below hold one per run.
struct SphereStack {
    SphereStack(int segments)
    {
        core = GetCOREInterface();
        core->ResetScene();
        auto* sphere = new SphereObject();
        sphere->pblock->SetValue(sphere_segs, 0, segments);
        sphere->pblock->SetValue(sphere_radius, 0, 50.0f);
        node = core->CreateObjectNode(sphere, "Ball");
        modifier = new Gfm(false);
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
    }
    ~SphereStack() { core->ResetScene(); }
    // The cast is unchecked. It holds because the guides modifier sits on top of the stack, so
    // what the node evaluates to is its GuidesObject and not the sphere.
    Kv::GuidesObject* Evaluate(TimeValue t) { return static_cast<Kv::GuidesObject*>(node->EvalWorldState(t).obj); }
    // Context 0 belongs to the guides modifier because the constructor adds no other. The
    // benchmarks evaluate the stack before they read through this pointer.
    Gfm::Data* Data() { return static_cast<Gfm::Data*>(GetOrCreateDerivedObject(node)->GetModContext(0)->localData); }

    Interface* core = nullptr;
    INode* node = nullptr;
    Gfm* modifier = nullptr;
};

// 12 bytes are the three floats of a point, so 10,000 guides of 10 points come to 1.2 MB. The
// casts come before the product so that it is formed in size_t and not in int.
size_t GuideBytes(int guides, int points) { return static_cast<size_t>(guides) * static_cast<size_t>(points) * 12u; }

void GuidesFromSurfaceOnTheStack(benchmark::State& state)
{
    SphereStack stack(kSegments);
    stack.modifier->pblock->SetValue(Gfm::Parameter_Method, 0, 2);
    stack.modifier->pblock->SetValue(Gfm::Parameter_Count, 0, kGuides);
    stack.Evaluate(0);
    int count = kGuides;
    RunBeside(state, GuideBytes(kGuides, 10), [&] {
        // The count flips between 10,000 and 10,001, so each pass sets a value that differs from
        // the last one and the roots have to be made again. The byte figure stays that of 10,000.
        count = count == kGuides ? kGuides + 1 : kGuides;
        stack.modifier->pblock->SetValue(Gfm::Parameter_Count, 0, count);
    }, [&] { benchmark::DoNotOptimize(stack.Evaluate(0)); });
    state.counters["faces"] = static_cast<double>(stack.Data()->mesh->getNumFaces());
}
BENCHMARK(GuidesFromSurfaceOnTheStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void GuidesFromSurfaceGeneratorAlone(benchmark::State& state)
{
    Mesh mesh;
    // Same segments and radius as the sphere on the stack, so both benchmarks grow their guides
    // from equal surfaces.
    GenSphere(mesh, kSegments, 50.0f, 1);
    Kv::Guides guides;
    RunBeside(state, GuideBytes(kGuides, 10), [&] {
        guides.SetDistributionMesh(&mesh);
        guides.SetUsesPerStrandTransformations(true);
        Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator generator(&guides);
        // Method and count repeat what the stack benchmark sets on its block. The 10 points must
        // agree with the GuideBytes call above, or the reference passes would run over the wrong
        // size.
        generator.distributionMethod = 2;
        generator.count = kGuides;
        generator.mappingChannel = 1;
        generator.length = 50.0f;
        generator.pointCount = 10;
        // Roots come first, because UpdateState builds the strands from them.
        generator.GenRoots();
        generator.UpdateState();
    });
    state.counters["faces"] = static_cast<double>(mesh.getNumFaces());
}
BENCHMARK(GuidesFromSurfaceGeneratorAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// range(0): remembered roots.
void RestoreRememberedRoots(benchmark::State& state)
{
    const int roots = static_cast<int>(state.range(0));
    SphereStack stack(64);
    IParamBlock2* block = stack.modifier->pblock;
    // A sphere of 64 segments has 32 rows of 64 cells with two triangles each, 4,096 faces. The
    // modulo below keeps each remembered face index under that number.
    const int faces = 64 * 32 * 2;
    std::vector<int32_t> faceTable(static_cast<size_t>(roots)), ids(static_cast<size_t>(roots));
    std::vector<Tavrin::Geometry::Vector3> barycentrics(static_cast<size_t>(roots));
    for (int i = 0; i < roots; ++i) {
        faceTable[static_cast<size_t>(i)] = i % faces;
        // The three weights add up to 1, which puts the root inside its face.
        barycentrics[static_cast<size_t>(i)] = Tavrin::Geometry::Vector3(0.2f, 0.3f, 0.5f);
        ids[static_cast<size_t>(i)] = i;
    }
    block->SetValue(Gfm::Parameter_RememberPositions, 0, 1);
    // The three tables run in parallel: entry i of each describes root i, so they must have equal
    // lengths.
    Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Gfm::Parameter_CacheFaces, faceTable);
    Tavrin::Plugins::Autodesk::Max::SetPoint3Tab(block, Gfm::Parameter_CacheBarycentricCoordinates, barycentrics);
    Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Gfm::Parameter_CachedStrandIds, ids);
    stack.Evaluate(0);
    int points = 10;
    RunBeside(state, GuideBytes(roots, 10), [&] {
        // A strand setting: the roots come back from the tables, the strands are rebuilt.
        points = points == 10 ? 11 : 10;
        // Starting from 10, the first pass sets 11, the second 10 and the third 11, so the block
        // changes each time.
        block->SetValue(Gfm::Parameter_NumSegs, 0, points);
        stack.Data()->InvalidateRoots();
    }, [&] { benchmark::DoNotOptimize(stack.Evaluate(0)); });
    // Counted since the stack was built, the evaluation before the passes included. A number that
    // grows with the passes would mean that roots were distributed and not restored.
    state.counters["generations"] = static_cast<double>(stack.Data()->rootGenerationCount);
}
BENCHMARK(RestoreRememberedRoots)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace guidesfromsurface_bench
