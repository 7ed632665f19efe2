// Hair from Guides on the stack: 1M hairs of 10 points from 10k guides on a 100k-face sphere, at
// render density. The first evaluation distributes and binds the roots; a guide shape change
// (what a time change with moving guides costs) only interpolates; a render count change
// distributes again. Beside them the generator alone over the same guides and mesh, so the stack's
// overhead is the difference; each beside a fresh-memory copy and a read+write pass over the
// 120 MB of hair points made. Last, the same hair restored from roots remembered in the block.

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/max/pblock/iparamblock2.h"

#include "bench/operators/referencepasses.h"
#include "operators/generators/hairfromguides.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace hairfromguides_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Gfm = Kv::GuidesFromMeshModifier;
using Hfg = Kv::HairFromGuidesModifier;
using Tavrin::Bench::RunBeside;

constexpr int kSegments = 316;  // about 100k faces
constexpr int kGuides = 10000;
constexpr int kHairs = 1000000;
constexpr size_t kHairBytes = static_cast<size_t>(kHairs) * 10u * 12u;

struct GroomStack {
    GroomStack()
    {
        core = GetCOREInterface();
        core->ResetScene();
        auto* sphere = new SphereObject();
        sphere->pblock->SetValue(sphere_segs, 0, kSegments);
        sphere->pblock->SetValue(sphere_radius, 0, 50.0f);
        node = core->CreateObjectNode(sphere, "Ball");
        guides = new Gfm(false);
        GetOrCreateDerivedObject(node)->AddModifier(guides);
        guides->pblock->SetValue(Gfm::Parameter_Method, 0, 2);
        guides->pblock->SetValue(Gfm::Parameter_Count, 0, kGuides);
        hair = new Hfg(false);
        GetOrCreateDerivedObject(node)->AddModifier(hair);
        hair->pblock->SetValue(Hfg::Parameter_Method, 0, 2);
        hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, kHairs);
        hair->pblock->SetValue(Hfg::Parameter_Count, 0, kHairs);
        // Render density whatever the share says.
        hair->SetRenderingScene(true, true);
    }
    ~GroomStack()
    {
        hair->SetRenderingScene(false, false);
        core->ResetScene();
    }
    Kv::Hair* Evaluate()
    {
        Object* obj = node->EvalWorldState(0).obj;
        return obj && obj->ClassID() == Kv::HairObjectClassId ? static_cast<Kv::HairObject*>(obj)->GetHair(false) : nullptr;
    }
    Hfg::Data* Data()
    {
        IDerivedObject* derived = GetOrCreateDerivedObject(node);
        for (int i = 0; i < derived->NumModifiers(); ++i)
            if (derived->GetModifier(i) == hair)
                return static_cast<Hfg::Data*>(derived->GetModContext(i)->localData);
        return nullptr;
    }

    Interface* core = nullptr;
    INode* node = nullptr;
    Gfm* guides = nullptr;
    Hfg* hair = nullptr;
};

void Report(benchmark::State& state, GroomStack& stack)
{
    Kv::Hair* hair = stack.Evaluate();
    state.counters["hairs"] = hair ? static_cast<double>(hair->GetStrandCount()) : 0.0;
    state.counters["generations"] = static_cast<double>(stack.Data()->rootGenerationCount);
    state.counters["bindings"] = static_cast<double>(stack.Data()->bindingCount);
}

void HairFromGuidesFirstEvaluation(benchmark::State& state)
{
    GroomStack stack;
    stack.Evaluate();
    RunBeside(state, kHairBytes, [&] {
        stack.hair->InvalidateCache();
        stack.hair->pblock->SetValue(Hfg::Parameter_UseMatId, 0, 0);
    },
              [&] { benchmark::DoNotOptimize(stack.Evaluate()); });
    Report(state, stack);
}
BENCHMARK(HairFromGuidesFirstEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void HairFromGuidesGuideShapeChange(benchmark::State& state)
{
    GroomStack stack;
    stack.Evaluate();
    float length = 50.0f;
    RunBeside(state, kHairBytes, [&] {
        length = length == 50.0f ? 40.0f : 50.0f;
        stack.guides->pblock->SetValue(Gfm::Parameter_GuideLength, 0, length);
    }, [&] { benchmark::DoNotOptimize(stack.Evaluate()); });
    Report(state, stack);
}
BENCHMARK(HairFromGuidesGuideShapeChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void HairFromGuidesCountChange(benchmark::State& state)
{
    GroomStack stack;
    stack.Evaluate();
    int count = kHairs;
    RunBeside(state, kHairBytes, [&] {
        count = count == kHairs ? kHairs + 1 : kHairs;
        stack.hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, count);
    }, [&] { benchmark::DoNotOptimize(stack.Evaluate()); });
    Report(state, stack);
}
BENCHMARK(HairFromGuidesCountChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Roots remembered in the block's tables (1M roots, three guides each) restored at render density
// instead of distributed: each pass forgets the roots, so the evaluation reads the six tables back
// and interpolates. The reference passes run over the bytes of the tables.
void HairFromGuidesRestoreRememberedRoots(benchmark::State& state)
{
    GroomStack stack;
    stack.hair->pblock->SetValue(Hfg::Parameter_RememberPositions, 0, 1);
    stack.Evaluate();
    IParamBlock2* block = stack.hair->pblock;
    const size_t roots = static_cast<size_t>(block->Count(Hfg::Parameter_CacheFaces));
    const size_t entries = static_cast<size_t>(block->Count(Hfg::Parameter_CacheGuideDependencyIndices));
    const size_t tableBytes = roots * (4u + 12u + 4u + 4u) + entries * (4u + 4u);
    const int loadsBefore = stack.Data()->cacheLoadCount;
    const int generationsBefore = stack.Data()->rootGenerationCount;
    int interpolateLength = 1;
    RunBeside(state, tableBytes, [&] {
        // Forgotten roots, and a change that moves none so that the stack evaluates again.
        stack.hair->InvalidateCache();
        interpolateLength = 1 - interpolateLength;
        stack.hair->pblock->SetValue(Hfg::Parameter_InterpolateLength, 0, interpolateLength);
    }, [&] { benchmark::DoNotOptimize(stack.Evaluate()); });
    state.counters["roots"] = static_cast<double>(roots);
    state.counters["tableMB"] = static_cast<double>(tableBytes) / 1e6;
    state.counters["loads"] = static_cast<double>(stack.Data()->cacheLoadCount - loadsBefore);
    state.counters["generations"] = static_cast<double>(stack.Data()->rootGenerationCount - generationsBefore);
}
BENCHMARK(HairFromGuidesRestoreRememberedRoots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The generator alone over the guides the stack makes. range(0): 1 distributes and binds roots
// each pass, 0 only interpolates.
void HairFromGuidesGeneratorAlone(benchmark::State& state)
{
    const bool distribute = state.range(0) != 0;
    auto guides = std::make_shared<Kv::Guides>();
    {
        GroomStack stack;
        stack.Evaluate();
        *guides = *stack.Data()->inputGuides;
    }
    Kv::Hair roots;
    Kv::Hair output;
    auto run = [&](bool generate) {
        Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator generator;
        generator.SetInputs(guides.get(), &output, &roots);
        generator.distributionMethod = 2;
        generator.count = kHairs;
        generator.mappingChannel = 1;
        generator.SetRandomSeed(2);
        generator.guideArea = Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator::GuideArea::Barycentric;
        roots.SetDistributionMesh(guides->GetDistributionMesh());
        output.SetDistributionMesh(guides->GetDistributionMesh());
        output.SetUsesSurfaceDependency(true);
        output.SetUsesPerStrandTransformations(true);
        output.SetUsesGuideDependency(true);
        if (generate)
            generator.GenRoots(false);
        generator.UpdateState();
    };
    run(true);
    RunBeside(state, kHairBytes, [&] { run(distribute); });
    state.counters["hairs"] = static_cast<double>(output.GetStrandCount());
}
BENCHMARK(HairFromGuidesGeneratorAlone)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace hairfromguides_bench
