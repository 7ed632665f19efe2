// Hair from Particles: sampling 10k test particles over their 200 frames of life, and rebuilding the
// strands from the stored paths after the system's node moved, each beside a fresh-memory copy and
// a read+write pass over the same bytes.

#include <benchmark/benchmark.h>

#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/testing/testparticles.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromparticlesobject.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;

constexpr int kParticles = 10000;
constexpr int kFrames = 200;

struct ParticleBenchScene {
    ParticleBenchScene()
    {
        core = GetCOREInterface();
        core->ResetScene();
        core->SetAnimRange(Interval(0, kFrames * 160));
        particles = new testing_host::TestParticles();
        // Every particle born at once and living 200 frames.
        particles->Configure(kParticles, 0, (kFrames - 1) * 160);
        emitter = core->CreateObjectNode(particles, "Emitter");
        object = new Kavrilon::HairFromParticlesObject();
        core->CreateObjectNode(object, "Hair");
        object->AddStripObject(emitter);
    }
    ~ParticleBenchScene() { core->ResetScene(); }

    Interface* core = nullptr;
    testing_host::TestParticles* particles = nullptr;
    INode* emitter = nullptr;
    Kavrilon::HairFromParticlesObject* object = nullptr;
};

void SampleParticlePaths(benchmark::State& state)
{
    ParticleBenchScene scene;
    // Each sample reads a position and an age of every particle.
    const size_t bytes = static_cast<size_t>(kParticles) * kFrames * (sizeof(Point3) + sizeof(TimeValue));
    RunBeside(state, bytes, [&] { scene.object->ResetParticlePaths(); }, [&] { scene.object->UpdateHair(0); });
    state.counters["strands"] = scene.object->GetHair(false)->GetStrandCount();
}
BENCHMARK(SampleParticlePaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void RebuildAfterANodeMove(benchmark::State& state)
{
    ParticleBenchScene scene;
    scene.object->UpdateHair(0);
    const size_t bytes = static_cast<size_t>(scene.object->GetHair(false)->GetVertexCount()) * sizeof(Point3);
    float x = 0.0f;
    RunBeside(state, bytes, [&] { scene.emitter->SetNodeTM(0, TransMatrix(Point3(x += 1.0f, 0.0f, 0.0f))); },
              [&] { scene.object->UpdateHair(0); });
    state.counters["strands"] = scene.object->GetHair(false)->GetStrandCount();
}
BENCHMARK(RebuildAfterANodeMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
