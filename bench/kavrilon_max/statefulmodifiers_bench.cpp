// The hair clustering, strand animation and resolve collisions modifiers on 1M strands x 10 points,
// each stack evaluation beside its operator run alone on a copy of the same strands, each beside a
// fresh-memory copy and a read+write pass over the points, so the figures read as ratios.

#include <benchmark/benchmark.h>

#include <vector>

#include "alembic/hairanimationcache.h"
#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "operators/shaping/clustershapecurve.h"
#include "operators/shaping/hairclustering.h"
#include "operators/shaping/resolvecollisions.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/resolvecollisionsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandanimationmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodeskmaxtypes.h"

namespace {

namespace KvState = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using StateVector3 = Tavrin::Geometry::Vector3;

constexpr int32_t kStateStrands = 1000000;
constexpr int32_t kStatePoints = 10;
constexpr size_t kStatePointBytes = static_cast<size_t>(kStateStrands) * kStatePoints * sizeof(StateVector3);

void FillStateBenchStrands(KvState::Hair& hair, float lean = 0.0f)
{
    const int32_t side = 1000;
    Tavrin::Bench::FillBenchStrands(hair, kStateStrands, kStatePoints, [side, lean](int32_t s, int32_t p) {
        return StateVector3(100.0f * static_cast<float>(s % side) / side + lean * static_cast<float>(p),
                            100.0f * static_cast<float>(s / side) / side, static_cast<float>(p));
    });
}

// A hair object node with the modifier on its stack, evaluated once at 0.
INode* StateBenchNode(Modifier* modifier)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new KvState::HairObject();
    FillStateBenchStrands(*base->GetHair(false));
    IDerivedObject* stack = core->CreateDerivedObject(base);
    stack->AddModifier(modifier);
    INode* node = core->CreateObjectNode(stack, "Hair");
    node->EvalWorldState(0);
    return node;
}

// ---- hair clustering: a render with the clusters the block remembers ----

void HairClusteringRememberedStack(benchmark::State& state)
{
    using Hc = KvState::HairClusteringModifier;
    auto* clustering = new Hc();
    IParamBlock2* block = clustering->GetParamBlock(0);
    block->SetValue(Hc::Parameter_UseRenderCache, 0, 1);
    block->SetValue(Hc::Parameter_Thresh, 0, 3.0f);
    clustering->SetRenderingScene(true, false);
    INode* node = StateBenchNode(clustering);
    bool flip = false;
    RunBeside(
        state, 2 * kStatePointBytes,
        [&] {
            flip = !flip;
            block->SetValue(Hc::Parameter_Thresh, 0, flip ? 2.0f : 3.0f);
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    state.counters["remembered"] = static_cast<double>(block->Count(Hc::Parameter_CachedStrandClusterIndices));
    clustering->SetRenderingScene(false, false);
    GetCOREInterface()->ResetScene();
}
BENCHMARK(HairClusteringRememberedStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void HairClusteringRememberedAlone(benchmark::State& state)
{
    KvState::Hair source;
    FillStateBenchStrands(source);
    Tavrin::Plugins::Kavrilon::ClusterShapeCurve shape;
    shape.knots = {{Tavrin::Plugins::Kavrilon::ClusterShapeCurve::MakeKnotTransform(0.2f), 0.5f, 0},
                   {Tavrin::Plugins::Kavrilon::ClusterShapeCurve::MakeKnotTransform(0.4f), 1.0f, 1}};
    shape.distanceThreshold = 3.0f;
    Tavrin::Plugins::Kavrilon::HairClusterer clusterer;
    KvState::Hair work;
    work.AssignFrom(source);
    clusterer.Apply(&work, &shape);
    bool flip = false;
    RunBeside(
        state, 2 * kStatePointBytes,
        [&] {
            work.AssignFrom(source);
            flip = !flip;
            shape.distanceThreshold = flip ? 2.0f : 3.0f;
        },
        [&] { clusterer.Apply(&work, &shape); });
}
BENCHMARK(HairClusteringRememberedAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- strand animation: playback between two samples, a new time each evaluation ----

void StrandAnimationPlaybackStack(benchmark::State& state)
{
    auto* animation = new KvState::StrandAnimationModifier();
    KvState::Hair first;
    FillStateBenchStrands(first);
    KvState::Hair second;
    FillStateBenchStrands(second, 0.1f);
    animation->Cache().AddSample(0.0f, first);
    animation->Cache().AddSample(1.0f, second);
    INode* node = StateBenchNode(animation);
    TimeValue t = 0;
    RunBeside(
        state, 2 * kStatePointBytes, [&] { t = (t + 37) % 4800; }, [&] { benchmark::DoNotOptimize(node->EvalWorldState(t).obj); });
    GetCOREInterface()->ResetScene();
}
BENCHMARK(StrandAnimationPlaybackStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void StrandAnimationPlaybackAlone(benchmark::State& state)
{
    Tavrin::Plugins::Kavrilon::HairAnimationCache cache;
    KvState::Hair first;
    FillStateBenchStrands(first);
    KvState::Hair second;
    FillStateBenchStrands(second, 0.1f);
    cache.AddSample(0.0f, first);
    cache.AddSample(1.0f, second);
    Tavrin::Plugins::Kavrilon::HairAnimationCache::TargetHairSampleMappings mappings;
    KvState::Hair work;
    work.AssignFrom(first);
    cache.Evaluate(0.5f, work, mappings, 1.0f);
    float s = 0.0f;
    RunBeside(
        state, 2 * kStatePointBytes,
        [&] {
            work.AssignFrom(first);
            s = s + 0.037f > 1.0f ? 0.0f : s + 0.037f;
        },
        [&] { cache.Evaluate(s, work, mappings, 1.0f); });
}
BENCHMARK(StrandAnimationPlaybackAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- resolve collisions: 1M guides on a ball, a ball over them, one frame further each time ----

struct ResolveBenchScene {
    ResolveBenchScene()
    {
        Interface* core = GetCOREInterface();
        core->ResetScene();
        auto* sphere = static_cast<SphereObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        sphere->pblock->SetValue(sphere_radius, 0, 20.0f);
        sphere->pblock->SetValue(sphere_segs, 0, 48);
        node = core->CreateObjectNode(sphere, "Ball");
        auto* guides = new KvState::GuidesFromMeshModifier();
        guides->pblock->SetValue(KvState::GuidesFromMeshModifier::Parameter_Count, 0, kStateStrands);
        guides->pblock->SetValue(KvState::GuidesFromMeshModifier::Parameter_GuideLength, 0, 10.0f);
        guides->pblock->SetValue(KvState::GuidesFromMeshModifier::Parameter_NumSegs, 0, kStatePoints - 1);
        GetOrCreateDerivedObject(node)->AddModifier(guides);
        auto* colliderObject = static_cast<SphereObject*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        colliderObject->pblock->SetValue(sphere_radius, 0, 8.0f);
        colliderObject->pblock->SetValue(sphere_segs, 0, 32);
        collider = core->CreateObjectNode(colliderObject, "Collider");
        collider->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 27.0f)));
    }
    INode* node = nullptr;
    INode* collider = nullptr;
};

void ResolveCollisionsAdvancingStack(benchmark::State& state)
{
    ResolveBenchScene scene;
    auto* resolve = new KvState::ResolveCollisionsModifier();
    IParamBlock2* block = resolve->GetParamBlock(0);
    block->SetValue(KvState::ResolveCollisionsModifier::Parameter_CollideWithDistributionMesh, 0, 0);
    block->Append(KvState::ResolveCollisionsModifier::Parameter_CollisionMeshes, 1, &scene.collider);
    GetOrCreateDerivedObject(scene.node)->AddModifier(resolve);
    TimeValue t = 0;
    scene.node->EvalWorldState(t);
    RunBeside(
        state, 2 * kStatePointBytes, [&] { t += GetTicksPerFrame(); },
        [&] { benchmark::DoNotOptimize(scene.node->EvalWorldState(t).obj); });
    state.counters["operators"] = resolve->OperatorsStarted();
    GetCOREInterface()->ResetScene();
}
BENCHMARK(ResolveCollisionsAdvancingStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ResolveCollisionsAdvancingAlone(benchmark::State& state)
{
    ResolveBenchScene scene;
    KvState::Hair* evaluated = static_cast<KvState::Hair*>(
        scene.node->EvalWorldState(0).obj->GetInterface(static_cast<ULONG>(KvState::MaxHairInterfaceId)));
    KvState::Hair source;
    source.AssignFrom(*evaluated);
    Tavrin::Plugins::Autodesk::Max::NodeTabMeshes meshes;
    {
        // The collider as the modifier gathers it, through a list of one.
        auto* holder = new KvState::ResolveCollisionsModifier();
        holder->GetParamBlock(0)->Append(KvState::ResolveCollisionsModifier::Parameter_CollisionMeshes, 1, &scene.collider);
        Interval valid = FOREVER;
        Tavrin::Plugins::Autodesk::Max::GetNodeTabMeshes(0, valid, holder->GetParamBlock(0),
                                                         KvState::ResolveCollisionsModifier::Parameter_CollisionMeshes,
                                                         Tavrin::Plugins::ToMatrix34(scene.node->GetObjectTM(0)), meshes);
        holder->DeleteThis();
    }
    std::vector<Tavrin::Plugins::Kavrilon::HostMeshWithTransform> records;
    for (const auto& [mesh, tm] : meshes.meshes)
        records.push_back({KvState::BorrowedMeshHandle(mesh.mesh), tm});
    Tavrin::Plugins::Kavrilon::ResolveCollisions resolve;
    KvState::Hair work;
    work.AssignFrom(source);
    const Tavrin::Span<const Tavrin::Plugins::Kavrilon::HostMeshWithTransform> span(records.data(), static_cast<int32_t>(records.size()));
    resolve.Apply(work, span);
    RunBeside(
        state, 2 * kStatePointBytes, [&] { work.AssignFrom(source); }, [&] { benchmark::DoNotOptimize(resolve.Apply(work, span)); });
}
BENCHMARK(ResolveCollisionsAdvancingAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
