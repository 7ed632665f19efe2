// Strand propagation making 1M new strands (20k base strands x 50): the modifier on a hair node's
// stack beside the Propagator alone on the same strands, for a first evaluation (placement made
// afresh) and a re-evaluation that keeps the placement; and the parameter copy from the block into
// the operator on its own. Each beside a fresh-memory copy and a read+write pass over the points made.
// Last, the defaults on the hair-from-guides example's sphere, read in object space as outputs read it.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/operators/referencepasses.h"
#include "core/parametercontainer.h"
#include "operators/generators/propagation.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/propagationmodifier.h"

namespace propagation_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using M = Kv::PropagationModifier;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::Kavrilon::Propagator;

constexpr int kBaseStrands = 20000;
constexpr int kBasePoints = 8;
constexpr int kPerStrand = 50;
constexpr int kNewPoints = 4;

void FillBaseStrands(Kv::Hair& hair)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(kBaseStrands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(kBaseStrands);
    std::vector<Vector3> vertices(static_cast<size_t>(kBaseStrands) * kBasePoints);
    for (int s = 0; s < kBaseStrands; ++s) {
        topology[static_cast<size_t>(s)] = {s * kBasePoints, kBasePoints};
        for (int p = 0; p < kBasePoints; ++p)
            vertices[static_cast<size_t>(s) * kBasePoints + static_cast<size_t>(p)] =
                Vector3(static_cast<float>(s % 200), static_cast<float>(s / 200) + 0.1f * static_cast<float>(p),
                        2.0f * static_cast<float>(p));
    }
    hair.SetStrandTopologies(0, kBaseStrands, topology.data());
    hair.SetVertexCount(kBaseStrands * kBasePoints);
    hair.SetVertices(0, kBaseStrands * kBasePoints, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
}

size_t OutputBytes()
{
    return (static_cast<size_t>(kBaseStrands) * kBasePoints + static_cast<size_t>(kBaseStrands) * kPerStrand * kNewPoints) *
           sizeof(Vector3);
}

void SetCommonValues(IParamBlock2* block)
{
    block->SetValue(M::Parameter_Count, 0, kPerStrand);
    block->SetValue(M::Parameter_NumSegs, 0, kNewPoints);
    block->SetValue(M::Parameter_NumTwistSides, 0, 3);
    block->SetValue(M::Parameter_GlobTwist, 0, 0.3f);
    block->SetValue(M::Parameter_GlobFanDir, 0, 0.2f);
}

// firstEvaluation: each run changes the seed, which places the new strands afresh; otherwise the
// global length, which keeps their places.
void PropagationOnTheStack(benchmark::State& state, bool firstEvaluation)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new Kv::HairObject();
    FillBaseStrands(*base->GetHair(false));
    INode* node = core->CreateObjectNode(base, "Strands");
    auto* modifier = new M(false);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    IParamBlock2* block = modifier->GetParamBlock();
    SetCommonValues(block);
    node->EvalWorldState(0);
    int run = 0;
    RunBeside(
        state, OutputBytes(),
        [&] {
            ++run;
            if (firstEvaluation)
                block->SetValue(M::Parameter_RandSeed, 0, 1 + run % 2);
            else
                block->SetValue(M::Parameter_GlobLength, 0, 10.0f + static_cast<float>(run % 2));
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    state.counters["new_strands"] = static_cast<double>(kBaseStrands) * kPerStrand;
    core->ResetScene();
}

void PropagationOnTheStackFirstEvaluation(benchmark::State& state) { PropagationOnTheStack(state, true); }
void PropagationOnTheStackReEvaluation(benchmark::State& state) { PropagationOnTheStack(state, false); }
BENCHMARK(PropagationOnTheStackFirstEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PropagationOnTheStackReEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PropagatorAlone(benchmark::State& state, bool firstEvaluation)
{
    Kv::Hair source;
    FillBaseStrands(source);
    Propagator propagator;
    const auto set = [&](const char* name, auto value) { propagator.SetValue(propagator.GetParameterIndex(name), value); };
    set("count", int32_t{kPerStrand});
    set("verticesPerRootCount", int32_t{kNewPoints});
    set("sideCount", int32_t{3});
    set("twist", 0.3f);
    set("fanning", 0.2f);
    Kv::Hair target;
    target.CopyFrom(source, true, true, true, true, true);
    propagator.Apply(target);
    RunBeside(
        state, OutputBytes(),
        [&] {
            // The strands as the stack hands them over: a copy of the base.
            target.CopyFrom(source, true, true, true, true, true);
            if (firstEvaluation)
                propagator.InvalidateLayout();
        },
        [&] {
            propagator.Apply(target);
            benchmark::DoNotOptimize(target.GetVertexCount());
        });
}

void PropagatorAloneFirstEvaluation(benchmark::State& state) { PropagatorAlone(state, true); }
void PropagatorAloneReEvaluation(benchmark::State& state) { PropagatorAlone(state, false); }
BENCHMARK(PropagatorAloneFirstEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PropagatorAloneReEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The per-evaluation copy of every parameter from the block (through the name map) into the operator.
void PropagationParameterCopy(benchmark::State& state)
{
    auto* modifier = new M(false);
    SetCommonValues(modifier->GetParamBlock());
    Propagator propagator;
    const auto& definition = Propagator::GetOperatorDefinition();
    RunBeside(state, sizeof(Propagator), [&] {
        for (int i = 0; i < 1000; ++i)
            Tavrin::Core::CopyParameters(*modifier, propagator, definition);
        benchmark::DoNotOptimize(&propagator);
    });
    state.counters["copies"] = 1000;
    modifier->DeleteThis();
}
BENCHMARK(PropagationParameterCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The example's groom (2,000 hairs from 200 guides on a sphere) with the modifier at its defaults:
// 100,000 side strands of four points. Each run changes the seed, so the side strands are placed
// afresh; the hair below is kept. The new strands are stored in strand space, so the object-space
// read every output makes (the strands file, the scene summary) converts each point.
void PropagationOnTheExampleSphere(benchmark::State& state)
{
    using Gfm = Kv::GuidesFromMeshModifier;
    using Hfg = Kv::HairFromGuidesModifier;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* sphere = new SphereObject();
    sphere->pblock->SetValue(sphere_segs, 0, 24);
    sphere->pblock->SetValue(sphere_radius, 0, 20.0f);
    INode* node = core->CreateObjectNode(sphere, "Head");
    auto* guides = new Gfm(false);
    GetOrCreateDerivedObject(node)->AddModifier(guides);
    guides->pblock->SetValue(Gfm::Parameter_Count, 0, 200);
    guides->pblock->SetValue(Gfm::Parameter_GuideLength, 0, 12.0f);
    auto* hair = new Hfg(false);
    GetOrCreateDerivedObject(node)->AddModifier(hair);
    hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, 20000);
    hair->pblock->SetValue(Hfg::Parameter_Count, 0, 2000);
    auto* modifier = new M(false);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    const auto evaluated = [&] { return static_cast<Kv::HairObject*>(node->EvalWorldState(0).obj)->GetHair(false); };
    const size_t vertices = static_cast<size_t>(evaluated()->GetVertexCount());
    std::vector<Vector3> points(vertices);
    int run = 0;
    RunBeside(
        state, vertices * sizeof(Vector3),
        [&] { modifier->GetParamBlock()->SetValue(M::Parameter_RandSeed, 0, 1 + ++run % 2); },
        [&] {
            Kv::Hair* result = evaluated();
            points.resize(static_cast<size_t>(result->GetVertexCount()));
            result->GetVertices(0, result->GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
            benchmark::DoNotOptimize(points.data());
        });
    state.counters["strands"] = static_cast<double>(evaluated()->GetStrandCount());
    core->ResetScene();
}
BENCHMARK(PropagationOnTheExampleSphere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace propagation_bench
