// The surface comb modifier with 100 sinks on hair of 1M strands x 10 points standing on a plane:
// a stack evaluation after a bend change beside the operator run alone on a copy of the same
// strands, each beside a fresh-memory copy and a read+write pass over the points, so the figures
// read as ratios.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "operators/shaping/surfacecomb.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodeskmaxtypes.h"

namespace {

namespace KvComb = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using CombVector3 = Tavrin::Geometry::Vector3;

constexpr int32_t kCombStrands = 1000000;
constexpr int32_t kCombPoints = 10;
// 64 cells a side make 65 x 65 = 4,225 vertices and 8,192 faces.
constexpr int32_t kCombCells = 64;
constexpr int32_t kCombSinks = 100;
// The bytes of one pass over the points. Both benchmarks pass twice this to RunBeside.
constexpr size_t kCombPointBytes = static_cast<size_t>(kCombStrands) * kCombPoints * sizeof(CombVector3);

// The square (0,0)-(100,100) in 64 x 64 cells of two triangles.
std::shared_ptr<Mesh> MakeCombPlane()
{
    auto mesh = std::make_shared<Mesh>();
    const int n = kCombCells;
    mesh->setNumVerts((n + 1) * (n + 1));
    // Row i sets y and column j sets x, so vertex i * 65 + j is at column j of row i. The corner
    // numbers below depend on this order.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            mesh->setVert(i * (n + 1) + j, 100.0f * static_cast<float>(j) / n, 100.0f * static_cast<float>(i) / n, 0.0f);
    mesh->setNumFaces(2 * n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * (n + 1) + j;
            // Cell k owns faces 2k and 2k + 1, and the pointer is to the first of them. The
            // corners go round the cell counterclockwise seen from above: for the first cell 0, 1,
            // 66, 65.
            Tavrin::Plugins::Autodesk::Max::SetQuadFaces(&mesh->faces[static_cast<size_t>(2 * (i * n + j))], a, a + 1, a + n + 2, a + n + 1, 1, 0);
        }
    // The normals are derived from the vertices and faces, so they are built after both are
    // complete.
    mesh->buildNormals();
    return mesh;
}

// Upright strands, strand s rooted at the centre of face s modulo the face count.
void FillCombBenchStrands(KvComb::Hair& hair, const std::shared_ptr<Mesh>& mesh)
{
    const int faces = mesh->getNumFaces();
    // Strands go round the faces in turn: strand 8,192 is back on face 0. One million strands put
    // 122 on each face and one more on the first 576. Strands on the same face share the same
    // root.
    const auto rootOf = [&](int32_t s) {
        const Face& face = mesh->faces[static_cast<size_t>(s % faces)];
        Point3 c(0.0f, 0.0f, 0.0f);
        for (int k = 0; k < 3; ++k)
            c += mesh->getVert(static_cast<int>(face.v[k]));
        return c / 3.0f;
    };
    // The points rise by 0.2, so a strand is 1.8 units tall.
    Tavrin::Bench::FillBenchStrands(hair, kCombStrands, kCombPoints, [&](int32_t s, int32_t p) {
        const Point3 root = rootOf(s);
        return CombVector3(root.x, root.y, 0.2f * static_cast<float>(p));
    });
    // The surface positions set below are face numbers of this mesh, so the hair must carry the
    // same mesh they were computed from.
    hair.SetDistributionMesh(mesh);
    hair.SetUsesSurfaceDependency(true);
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> positions(static_cast<size_t>(kCombStrands));
    // Three equal weights name the centre of the face, the same point rootOf computes from the
    // corners. If one of them changes, the other must too, or the recorded position no longer
    // matches the strand's first point.
    for (int32_t s = 0; s < kCombStrands; ++s)
        positions[static_cast<size_t>(s)] = {s % faces, CombVector3(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f)};
    hair.SetSurfaceDependencies(0, kCombStrands, positions.data());
}

// 100 sinks of the three types spread over the plane.
void AddCombBenchSinks(Tavrin::Plugins::Kavrilon::SurfaceComber& comber, const std::shared_ptr<Mesh>& mesh)
{
    const int faces = mesh->getNumFaces();
    for (int k = 0; k < kCombSinks; ++k) {
        // 7919 is odd and the face count is 8,192, a power of two, so the 100 sinks fall on 100
        // different faces, scattered over the plane: 0, 7919, 7646 and so on.
        const int face = (k * 7919) % faces;
        const Face& f = mesh->faces[static_cast<size_t>(face)];
        Point3 c(0.0f, 0.0f, 0.0f);
        for (int v = 0; v < 3; ++v)
            c += mesh->getVert(static_cast<int>(f.v[v]));
        const int index = comber.AddSink();
        // The types take turns 0, 1, 2, which gives 34 sinks of type 0 and 33 of each other type.
        comber.SetSinkType(index, k % 3);
        // The position in space and the surface position below describe the same face centre and
        // have to agree.
        comber.SetSinkPosition(index, Tavrin::Plugins::ToVector3(c / 3.0f));
        comber.SetSinkDirection(index, CombVector3(1.0f, 0.5f, 0.0f));
        comber.SetSinkSurfacePosition(index, face, CombVector3(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f));
    }
}

void SurfaceCombStack(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    const std::shared_ptr<Mesh> mesh = MakeCombPlane();
    auto* base = new KvComb::HairObject();
    FillCombBenchStrands(*base->GetHair(false), mesh);
    auto* comb = new KvComb::SurfaceCombModifier();
    // The sinks are put straight into the modifier's operator before it joins the stack, through
    // the same function the other benchmark uses, so both comb with the same sinks.
    AddCombBenchSinks(comb->Operator(), mesh);
    IDerivedObject* stack = core->CreateDerivedObject(base);
    stack->AddModifier(comb);
    INode* node = core->CreateObjectNode(stack, "Hair");
    // Evaluates once untimed, so the timed evaluations measure a bend change and not the first
    // build.
    node->EvalWorldState(0);
    bool flip = false;
    RunBeside(
        state, 2 * kCombPointBytes,
        [&] {
            flip = !flip;
            // The value alternates between 0.4 and 0.5, starting with 0.4, so every iteration is a
            // real change of the parameter. SurfaceCombAlone uses the same two values in the same
            // order.
            comb->GetParamBlock(0)->SetValue(KvComb::SurfaceCombModifier::Parameter_MaximumBendValue, 0, flip ? 0.4f : 0.5f);
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    core->ResetScene();
}
BENCHMARK(SurfaceCombStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void SurfaceCombAlone(benchmark::State& state)
{
    const std::shared_ptr<Mesh> mesh = MakeCombPlane();
    KvComb::Hair source;
    FillCombBenchStrands(source, mesh);
    KvComb::Hair work;
    work.AssignFrom(source);
    Tavrin::Plugins::Kavrilon::SurfaceComber comber;
    AddCombBenchSinks(comber, mesh);
    // The handle, the curve and the working hair are given to the comber by address. They are
    // locals of this function and have to outlast the last Apply.
    const Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle handle = source.GetDistributionMesh();
    comber.SetDistributionMesh(&handle);
    KvComb::MaxCurveDiagramData curve;
    curve.SetKnots(KvComb::SurfaceCombModifier::DefaultSlopeKnots(), false);
    // The cached values are refreshed after the knots are set, since they follow from them.
    curve.UpdateValueCache();
    comber.SetSlopeCurve(&curve);
    comber.SetHair(&work);
    bool rebuilt = false;
    // The counterpart of the stack's first evaluation: work needed only the first time is done
    // before timing.
    comber.Apply(rebuilt);
    bool flip = false;
    RunBeside(
        state, 2 * kCombPointBytes,
        [&] {
            // Apply changes the hair in place, so each iteration starts again from the uncombed
            // strands. Without this copy the comb would act on its own earlier result. The copy is
            // untimed.
            work.AssignFrom(source);
            flip = !flip;
            comber.SetValue(Tavrin::Plugins::Kavrilon::SurfaceComber::MaximumBendValue, flip ? 0.4f : 0.5f);
        },
        [&] { comber.Apply(rebuilt); });
}
BENCHMARK(SurfaceCombAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
