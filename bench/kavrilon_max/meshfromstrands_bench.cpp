// Mesh from Strands on the stack against the generator alone on the same strands (the modifier's
// overhead is the difference: parameter reads, channel arrays, the new triangle object, the copy
// into the host mesh), and the billboard object's render mesh per view; each beside a fresh-memory
// copy and a read+write pass over the bytes of the mesh made. Tubes stop at 200k strands: a million
// 6-sided tubes hold about 7 GB per mesh, and the stack keeps two meshes beside the reference copy.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "operators/generators/meshfromstrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/render.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrilon/private/billboardhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"

namespace meshfromstrands_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
namespace Gen = Tavrin::Plugins::Kavrilon;
using Mfs = Kv::MeshFromStrandsModifier;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;

constexpr int kPoints = 10;

// count strands of 10 points on a grid, each a little wavy, under a Mesh from Strands modifier.
struct StrandsStack {
    StrandsStack(int count, int type, int sides)
    {
        core = GetCOREInterface();
        core->ResetScene();
        guides = new Kv::GuidesObject();
        Kv::Guides& hair = guides->GetOwnGuides();
        hair.SetUsesStrandTopology(false);
        hair.SetStrandCount(count);
        hair.SetGlobalStrandPointCount(kPoints);
        hair.SetVertexCount(count * kPoints);
        std::vector<Vector3> points(static_cast<size_t>(count) * kPoints);
        for (int s = 0; s < count; ++s)
            for (int j = 0; j < kPoints; ++j)
                points[static_cast<size_t>(s * kPoints + j)] =
                    Vector3(static_cast<float>(s % 1000), static_cast<float>(s / 1000) + 0.1f * std::sin(0.5f * j), 0.3f * j);
        hair.SetVertices(0, count * kPoints, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        IDerivedObject* stack = core->CreateDerivedObject(guides);
        modifier = new Mfs(false);
        modifier->pblock->SetValue(Mfs::Parameter_Type, 0, type);
        modifier->pblock->SetValue(Mfs::Parameter_NumSides, 0, sides);
        stack->AddModifier(modifier);
        node = core->CreateObjectNode(stack, "Strands");
    }
    ~StrandsStack() { core->ResetScene(); }
    Object* Evaluate(TimeValue t) { return node->EvalWorldState(t).obj; }
    // Something the evaluation reads, so the next one runs again.
    void Touch()
    {
        seed = seed == 1 ? 2 : 1;
        modifier->pblock->SetValue(Mfs::Parameter_Seed, 0, seed);
    }

    Interface* core = nullptr;
    Kv::GuidesObject* guides = nullptr;
    Mfs* modifier = nullptr;
    INode* node = nullptr;
    int seed = 1;
};

size_t MeshBytes(const Mesh& mesh)
{
    size_t bytes = mesh.verts.size() * sizeof(Point3) + mesh.faces.size() * sizeof(Face);
    for (int m = 0; m < mesh.getNumMaps(); ++m)
        bytes += static_cast<size_t>(mesh.getNumMapVerts(m)) * sizeof(UVVert) + static_cast<size_t>(mesh.getNumMapFaces(m)) * sizeof(TVFace);
    return bytes;
}

// range(0): strands, range(1): mesh type (0 tubes, 1 ribbons), range(2): sides.
void MeshFromStrandsOnTheStack(benchmark::State& state)
{
    StrandsStack stack(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    auto* first = static_cast<TriObject*>(stack.Evaluate(0));
    const size_t bytes = MeshBytes(first->mesh);
    RunBeside(state, bytes, [&] { stack.Touch(); }, [&] { benchmark::DoNotOptimize(stack.Evaluate(0)); });
    state.counters["triangles"] = static_cast<double>(first->mesh.getNumFaces());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(MeshFromStrandsOnTheStack)
    ->Args({100000, 0, 6})
    ->Args({100000, 1, 1})
    ->Args({200000, 0, 6})
    ->Args({1000000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The generator with the settings the modifier gives it, into its own strand mesh.
void MeshFromStrandsGeneratorAlone(benchmark::State& state)
{
    StrandsStack stack(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    auto* first = static_cast<TriObject*>(stack.Evaluate(0));
    const size_t bytes = MeshBytes(first->mesh);
    Gen::StrandMesh mesh;
    RunBeside(state, bytes, [&] {
        Gen::MeshFromHairGenerator generator;
        Interval validity = FOREVER;
        stack.modifier->SetGeneratorParameters(0, generator, validity);
        generator.SetHair(&stack.guides->GetOwnGuides(), stack.guides);
        generator.Prepare();
        mesh = Gen::StrandMesh();
        generator.GenerateMesh(mesh, nullptr, nullptr);
        benchmark::DoNotOptimize(mesh.vertices.data());
    });
    state.counters["triangles"] = static_cast<double>(mesh.GetTriangleCount());
}
BENCHMARK(MeshFromStrandsGeneratorAlone)
    ->Args({100000, 0, 6})
    ->Args({100000, 1, 1})
    ->Args({200000, 0, 6})
    ->Args({1000000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// range(0): strands; camera-facing ribbons, one render mesh per view.
void BillboardRenderMeshPerView(benchmark::State& state)
{
    StrandsStack stack(static_cast<int>(state.range(0)), 1, 1);
    RenderSession render(*stack.core);
    render.Begin(0);
    auto* billboard = dynamic_cast<Kv::BillboardHairObject*>(stack.Evaluate(0));
    if (!billboard) {
        state.SkipWithError("no billboard object while rendering");
        return;
    }
    std::vector<View> views = {MakeRenderView(TransMatrix(Point3(500.0f, -2000.0f, 2.0f)), 0.8f, 640, 480),
                               MakeRenderView(TransMatrix(Point3(2000.0f, 50.0f, 2.0f)), 0.8f, 640, 480)};
    BOOL needDelete = FALSE;
    std::unique_ptr<Mesh> sized(billboard->GetRenderMesh(0, stack.node, views[0], needDelete));
    size_t view = 0;
    RunBeside(state, MeshBytes(*sized), [&] {
        view = 1 - view;
        std::unique_ptr<Mesh> mesh(billboard->GetRenderMesh(0, stack.node, views[view], needDelete));
        benchmark::DoNotOptimize(mesh->verts.data());
    });
    state.counters["triangles"] = static_cast<double>(sized->getNumFaces());
    render.End(0);
}
BENCHMARK(BillboardRenderMeshPerView)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace meshfromstrands_bench
