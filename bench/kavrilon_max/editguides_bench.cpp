// The Edit Guides modifier on the road from guides to hair, at 10k and 100k guides x 20 points:
// one evaluation that replays a delta bending every guide, and one that copies the cache, each
// beside a fresh-memory copy and a read+write pass over the same guide bytes.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "brushes/guidesdelta.h"
#include "hair/hair.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kavrilon::EditGuidesModifier;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::Kavrilon::GuidesDelta;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

constexpr int32_t kPoints = 20;

std::vector<Vector3> StraightPoints(int32_t strands)
{
    std::vector<Vector3> vertices(static_cast<size_t>(strands) * kPoints);
    for (int32_t s = 0; s < strands; ++s)
        for (int32_t p = 0; p < kPoints; ++p)
            vertices[static_cast<size_t>(s) * kPoints + p] =
                Vector3(static_cast<float>(s % 317), static_cast<float>(s / 317), static_cast<float>(p));
    return vertices;
}

template <class H>
void Fill(H& hair, int32_t strands, const std::vector<Vector3>& vertices)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    std::vector<int32_t> ids(static_cast<size_t>(strands));
    for (int32_t s = 0; s < strands; ++s) {
        topology[static_cast<size_t>(s)] = {s * kPoints, kPoints};
        ids[static_cast<size_t>(s)] = 1000 + s;
    }
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertexCount(strands * kPoints);
    hair.SetVertices(0, strands * kPoints, vertices.data(), CoordinateSpace::Object);
    hair.SetUsesStrandIds(true);
    hair.SetStrandIds(0, strands, ids.data());
    hair.SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 1);
}

// Every guide bent a little: the delta a brush over the whole groom records.
GuidesDelta BendEveryGuide(int32_t strands)
{
    std::vector<Vector3> points = StraightPoints(strands);
    Tavrin::Plugins::Kavrilon::Hair input, edited;
    Fill(input, strands, points);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] += Vector3(0.01f * static_cast<float>(i % kPoints), 0.0f, 0.0f);
    Fill(edited, strands, points);
    return GuidesDelta(input, edited, Tavrin::Plugins::Kavrilon::EditContext::All());
}

// A node of guides under the modifier, made in this process.
struct EditedGuides {
    explicit EditedGuides(int32_t strands)
    {
        core = GetCOREInterface();
        core->ResetScene();
        descriptor = Tavrin::Plugins::Autodesk::Max::TableDescriptor(EditGuidesModifier::ClassRow);
        core->GetDllDir().AddBuiltInClass(descriptor);
        auto* object = new Kavrilon::GuidesObject();
        Fill(object->GetOwnGuides(), strands, StraightPoints(strands));
        stack = core->CreateDerivedObject(object);
        modifier = static_cast<EditGuidesModifier*>(
            static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, Kavrilon::EditGuidesModifierClassId)));
        stack->AddModifier(modifier);
        node = core->CreateObjectNode(stack, "Guides");
        node->EvalWorldState(0);
        data()->Delta() = BendEveryGuide(strands);
        data()->MarkInputRecorded();
    }
    ~EditedGuides()
    {
        core->ResetScene();
        core->GetDllDir().RemoveBuiltInClass(descriptor);
    }
    EditGuidesModifier::Data* data() const { return static_cast<EditGuidesModifier::Data*>(stack->GetModContext(0)->localData); }
    // The stack runs the modifier again, as after a change of its own.
    void Evaluate()
    {
        modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        benchmark::DoNotOptimize(node->EvalWorldState(0).obj);
    }

    Interface* core = nullptr;
    ClassDesc* descriptor = nullptr;
    IDerivedObject* stack = nullptr;
    EditGuidesModifier* modifier = nullptr;
    INode* node = nullptr;
};

size_t GuideBytes(int32_t strands) { return static_cast<size_t>(strands) * kPoints * sizeof(Vector3); }

// The full path: the input copied, the delta replayed, the result cached.
void ReplayDelta(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    EditedGuides scene(strands);
    const int before = scene.data()->fullEvaluationCount;
    RunBeside(state, GuideBytes(strands), [&] { scene.data()->InvalidateCache(0x23FF, false); }, [&] { scene.Evaluate(); });
    state.counters["replays"] = scene.data()->fullEvaluationCount - before;
}

// The cached path: the cache copied into the output.
void CopyCache(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    EditedGuides scene(strands);
    scene.Evaluate();
    const int before = scene.data()->fullEvaluationCount;
    const int runs = scene.stack->ModifierRunCount();
    RunBeside(state, GuideBytes(strands), [&] { scene.Evaluate(); });
    state.counters["replays"] = scene.data()->fullEvaluationCount - before;
    state.counters["runs"] = scene.stack->ModifierRunCount() - runs;
}

BENCHMARK(ReplayDelta)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CopyCache)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
