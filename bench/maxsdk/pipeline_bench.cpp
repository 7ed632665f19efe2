// The stack evaluator on a 100k-face mesh under ten modifiers, when nothing changed (the cache must
// answer for close to nothing) and after one parameter change; and the polygon-mesh conversions on a
// 1M-face mesh. Each runs a fresh-memory copy and a read+write pass over the mesh's bytes beside it,
// so the figures read as ratios (x_copy, x_rw).

#include <benchmark/benchmark.h>

#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/testing/testmodifiers.h"

using namespace testing_host;

namespace {

size_t MeshBytes(const Mesh& mesh)
{
    return mesh.verts.size() * sizeof(Point3) + mesh.faces.size() * sizeof(Face) +
           mesh.Map(1).tv.size() * sizeof(UVVert) + mesh.Map(1).tf.size() * sizeof(TVFace);
}

struct TenModifierStack {
    // geometryAtBottom: the lowest modifier moves the vertices, so every evaluation copies the mesh.
    explicit TenModifierStack(bool geometryAtBottom)
    {
        core->ResetScene();
        TriObject* base = CreateNewTriObject();
        BuildPlaneMesh(base->mesh, 100.0f, 100.0f, 224, 224);
        bytes = MeshBytes(base->mesh);
        node = core->CreateObjectNode(base, "Grid");
        derived = GetOrCreateDerivedObject(node);
        if (geometryAtBottom) {
            bottom = new OffsetModifier();
            derived->AddModifier(bottom);
        }
        while (derived->NumModifiers() < 10) {
            top = new PassThroughModifier();
            derived->AddModifier(top);
        }
        node->EvalWorldState(0);
    }
    ~TenModifierStack() { core->ResetScene(); }

    Interface* core = GetCOREInterface();
    INode* node = nullptr;
    IDerivedObject* derived = nullptr;
    PassThroughModifier* top = nullptr;
    OffsetModifier* bottom = nullptr;
    size_t bytes = 0;
};

// A cached answer costs nanoseconds: each timed iteration asks this many times.
constexpr int kEvaluationsPerIteration = 1000;

void StackUnchanged(benchmark::State& state)
{
    TenModifierStack stack(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, stack.bytes, [&] {
        for (int i = 0; i < kEvaluationsPerIteration; ++i)
            benchmark::DoNotOptimize(stack.node->EvalWorldState(0).obj);
    });
    state.counters["faces"] = 100352;
    state.counters["evals_per_op"] = kEvaluationsPerIteration;
}

// changeAtBottom: the geometry modifier at the bottom changes (it and the nine above reading its
// geometry run again); otherwise the top pass-through does (only it runs).
void StackAfterOneChange(benchmark::State& state)
{
    TenModifierStack stack(state.range(0) != 0);
    const bool changeAtBottom = state.range(1) != 0 && stack.bottom;
    float amount = 0.0f;
    const int runs = stack.derived->ModifierRunCount();
    Tavrin::Bench::RunBeside(
        state, stack.bytes,
        [&] {
            TestModifier* changed = changeAtBottom ? static_cast<TestModifier*>(stack.bottom) : stack.top;
            changed->pblock->SetValue(testmod_amount, 0, amount += 1.0f);
        },
        [&] { benchmark::DoNotOptimize(stack.node->EvalWorldState(0).obj); });
    state.counters["faces"] = 100352;
    state.counters["runs_per_eval"] =
        static_cast<double>(stack.derived->ModifierRunCount() - runs) / static_cast<double>(state.iterations());
}

MNMesh MillionQuads()
{
    MNMesh mesh;
    constexpr int n = 1000;
    mesh.setNumVerts((n + 1) * (n + 1));
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            mesh.V(r * (n + 1) + c)->p = Point3(static_cast<float>(c), static_cast<float>(r), 0.0f);
    mesh.setNumFaces(n * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const int a = r * (n + 1) + c;
            const int corners[4] = {a, a + 1, a + n + 2, a + n + 1};
            mesh.F(r * n + c)->MakePoly(4, corners);
        }
    return mesh;
}

void MeshFromPolygonMesh(benchmark::State& state)
{
    const MNMesh poly = MillionQuads();
    Mesh mesh;
    poly.OutToTri(mesh);
    Tavrin::Bench::RunBeside(state, MeshBytes(mesh), [&] {
        Mesh out;
        poly.OutToTri(out);
        benchmark::DoNotOptimize(out.faces.data());
    });
    state.counters["faces"] = 1e6;
}

void PolygonMeshFromMesh(benchmark::State& state)
{
    Mesh mesh;
    MillionQuads().OutToTri(mesh);
    Tavrin::Bench::RunBeside(state, MeshBytes(mesh), [&] {
        MNMesh out;
        out.SetFromTri(mesh);
        benchmark::DoNotOptimize(out.F(0));
    });
    state.counters["faces"] = 2e6;
}

}  // namespace

BENCHMARK(StackUnchanged)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(StackAfterOneChange)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"geometryAtBottom", "changeAtBottom"})
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshFromPolygonMesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PolygonMeshFromMesh)->Unit(benchmark::kMillisecond)->Iterations(3);
