// Strands through the host: hair of 1M strands x 10 points through a stack of three modifiers that
// each move every point, the baked hair's display subset of 1M strands, and grounding applied to
// 100k guides on their surface; each beside a fresh-memory copy and a read+write pass over the
// bytes it has to move.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/operators/referencepasses.h"
#include "nativetools/parallel.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;
using StackCoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// strands upright strands over the square (0,0)-(100,100).
void FillStandingStrands(Kavrilon::Hair& hair, int32_t strands, int32_t points)
{
    // Lays the strands out one after another: strand s owns the vertices from s * points up to the
    // next strand's first. With ten points, strand 2 starts at vertex 20 and ends at 29. The
    // topologies and the vertices are built in the same order, so a change to one layout must be
    // made in the other.
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    std::vector<Vector3> vertices(static_cast<size_t>(strands) * static_cast<size_t>(points));
    // The roots form a grid of 317 x 317, which is 100,489 places. 100,000 strands therefore each
    // get a place of their own, while 1,000,000 strands wrap round and up to ten of them stand on
    // the same root; the second modulo keeps y inside the square when that happens.
    const int32_t side = 317;
    for (int32_t s = 0; s < strands; ++s) {
        topology[static_cast<size_t>(s)] = {s * points, points};
        // The 0.05 moves the first row and column off the border of the square. The largest value
        // is 100 * 316 / 317 + 0.05, about 99.73, so no root touches the far border either. Strand
        // 318 has column 1 and row 1 and stands at about (0.37, 0.37).
        const float x = 100.0f * static_cast<float>(s % side) / side + 0.05f;
        const float y = 100.0f * static_cast<float>((s / side) % side) / side + 0.05f;
        // Point p is at height p, so the root is at z = 0 and a strand of ten points is nine units
        // tall.
        for (int32_t p = 0; p < points; ++p)
            vertices[static_cast<size_t>(s) * static_cast<size_t>(points) + static_cast<size_t>(p)] = Vector3(x, y, static_cast<float>(p));
    }
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertexCount(strands * points);
    hair.SetVertices(0, strands * points, vertices.data(), StackCoordinateSpace::Object);
}

// Moves every point of the hair reaching it up by one, in parallel ranges of strands.
class LiftStrands : public Modifier {
public:
    Class_ID ClassID() override { return Class_ID(0x51F7A1C3, 0x2B6E0D44); }
    void GetClassName(MSTR& name, bool = true) const override { name = "Lift Strands"; }
    Class_ID InputType() override { return Kavrilon::StrandsInputTypeClassId; }
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL | TOPO_CHANNEL; }
    // Only the points are declared as changed. The topology is read but not written, so the
    // pipeline has to give this modifier its own copy of the points alone, which is what the byte
    // count in ThreeModifierStack assumes.
    ChannelMask ChannelsChanged() override { return GEOM_CHANNEL; }
    void ModifyObject(TimeValue, ModContext&, ObjectState* os, INode*) override
    {
        // An object without the hair interface passes through unchanged.
        auto* hair = static_cast<Tavrin::Kavrilon::IHair*>(os->obj->GetInterface(static_cast<ULONG>(Kavrilon::HairInterfaceId)));
        if (!hair)
            return;
        const int32_t vertices = hair->GetVertexCount();
        // The work is cut by points, not by strands: 65,536 points are 6,553 strands of ten and
        // six points of the next, so a chunk can end inside a strand. That does no harm here
        // because each point moves by the same amount whatever its neighbours do. The chunk count
        // is rounded up: 10,000,000 points give 153 chunks, and no points give none.
        constexpr int32_t chunk = 1 << 16;
        Tavrin::ParallelFor(static_cast<uint32_t>((vertices + chunk - 1) / chunk), [&](uint32_t first, uint32_t last) {
            // Each range has its own buffer, reused for its chunks, so threads share no scratch
            // memory.
            std::vector<Vector3> points(chunk);
            for (uint32_t c = first; c < last; ++c) {
                const int32_t begin = static_cast<int32_t>(c) * chunk;
                // The last chunk is shorter: of 10,000,000 points, 152 full chunks leave 38,528.
                const int32_t count = std::min(chunk, vertices - begin);
                hair->GetVertices(begin, count, points.data(), StackCoordinateSpace::Strand);
                for (int32_t i = 0; i < count; ++i)
                    points[static_cast<size_t>(i)] = points[static_cast<size_t>(i)] + Vector3(0.0f, 0.0f, 1.0f);
                // The points go back in the space they were read in. Reading in one space and
                // writing in another would change the strands by more than the lift.
                hair->SetVertices(begin, count, points.data(), StackCoordinateSpace::Strand);
            }
        });
    }
};

// Times the evaluation of a stack whose modifiers do almost no arithmetic, so the figure is mostly
// the cost of passing the points through the host.
void ThreeModifierStack(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new Kavrilon::HairObject();
    constexpr int32_t strands = 1000000;
    constexpr int32_t points = 10;
    FillStandingStrands(*base->GetHair(false), strands, points);
    IDerivedObject* stack = core->CreateDerivedObject(base);
    LiftStrands* lifts[3] = {new LiftStrands(), new LiftStrands(), new LiftStrands()};
    for (LiftStrands* lift : lifts)
        stack->AddModifier(lift);
    INode* node = core->CreateObjectNode(stack, "Hair");
    // The first evaluation is made before the timing starts, so one-time setup is not counted.
    node->EvalWorldState(0);
    // Each modifier copies the points it changes and reads and writes them once.
    const size_t bytes = 3u * static_cast<size_t>(strands) * points * sizeof(Vector3);
    // The notification is the untimed step. It marks the result as out of date; without it the
    // evaluation could return what it already holds. The byte count covers three modifiers, so it
    // fits only while all three run again in each iteration.
    RunBeside(state, bytes, [&] { lifts[0]->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE); },
              [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    core->ResetScene();
}
// Real time is reported because the points are moved on several threads; the processor time of the
// calling thread alone would leave out their work.
BENCHMARK(ThreeModifierStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BakedHairDisplaySubset(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* baked = new Kavrilon::BakedHairObject();
    Kavrilon::Hair source;
    constexpr int32_t strands = 1000000;
    FillStandingStrands(source, strands, 10);
    baked->SetHair(source);
    core->CreateObjectNode(baked, "Baked");
    IParamBlock2* block = baked->GetParamBlock(0);
    // Asks for the hair once before timing, so that work done only on the first request stays out
    // of the figures.
    baked->GetHair(true);
    // A tenth of the strands is copied.
    const size_t bytes = static_cast<size_t>(strands / 10) * 10 * sizeof(Vector3);
    // Setting the fraction is untimed and only fetching the hair is measured. A tenth of 1,000,000
    // strands at ten points each makes 1,000,000 points to copy.
    RunBeside(state, bytes, [&] { block->SetValue(Kavrilon::BakedHairObject::Parameter_DisplayFraction, 0, 0.1f); },
              [&] { benchmark::DoNotOptimize(baked->GetHair(true)); });
    core->ResetScene();
}
BENCHMARK(BakedHairDisplaySubset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A source of guides with a known shape: every update refills them with the same 100,000 strands,
// whatever the time or node, and leaves the validity interval as it was passed in. All roots are
// at z = 0, in the plane of the surface that GroundingApply builds.
class StandingGuidesForBench : public Kavrilon::GuidesObject {
public:
    void UpdateGuides(TimeValue, Interval&, INode*) override { FillStandingStrands(guides, 100000, 10); }
};

void GroundingApply(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* square = static_cast<TriObject*>(static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    Mesh& mesh = square->GetMesh();
    // 32 cells a side give 33 x 33 = 1,089 vertices and 2,048 triangles.
    constexpr int n = 32;
    mesh.setNumVerts((n + 1) * (n + 1));
    mesh.setNumFaces(2 * n * n);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh.verts[static_cast<size_t>(j * (n + 1) + i)] = Point3(100.0f * i / n, 100.0f * j / n, 0.0f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // A row holds n + 1 vertices, so the vertex above a is a + n + 1. The first cell has
            // the corners 0, 1, 34 and 33 and becomes the triangles (0, 1, 34) and (34, 33, 0).
            // Both run counterclockwise seen from above, so the whole surface faces up.
            const DWORD a = static_cast<DWORD>(j * (n + 1) + i), b = a + 1, c = a + n + 2, d = a + n + 1;
            mesh.faces[static_cast<size_t>(2 * (j * n + i))].setVerts(a, b, c);
            mesh.faces[static_cast<size_t>(2 * (j * n + i) + 1)].setVerts(c, d, a);
        }
    INode* surface = core->CreateObjectNode(square, "Surface");
    IDerivedObject* stack = core->CreateDerivedObject(new StandingGuidesForBench());
    auto* modifier = new Kavrilon::GroundStrandsModifier();
    stack->AddModifier(modifier);
    INode* node = core->CreateObjectNode(stack, "Guides");
    IParamBlock2* block = modifier->GetParamBlock(0);
    block->SetValue(Kavrilon::GroundStrandsModifier::Parameter_Surface, 0, surface);
    block->SetValue(Kavrilon::GroundStrandsModifier::Parameter_DetachRoots, 0, 0);
    node->EvalWorldState(0);
    // The strand and point counts repeat those in StandingGuidesForBench; change them together or
    // the ratios compare different amounts of data.
    const size_t bytes = 100000u * 10u * sizeof(Vector3);
    // The change is sent from the modifier and not from the guides object, so the guides below are
    // not themselves reported as changed.
    RunBeside(state, bytes, [&] { modifier->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE); },
              [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    core->ResetScene();
}
BENCHMARK(GroundingApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
