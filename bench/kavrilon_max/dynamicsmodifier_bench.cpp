// Kv Dynamics per frame on Bullet (1k and 4k strands of 10 segments, with and without a 20k-face
// collision surface): one step of the host's physics with the modifier's work around it (the
// before-step update, the read-back, the held-hair copy, the evaluation and the recording), beside
// Bullet's step alone on the same bodies; each beside a fresh-memory copy and a read+write pass over
// the strand points.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/physics/physicsintegrator.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifier.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierdata.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace dynamicsmodifier_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
namespace Physics = Tavrin::Platform::Physics;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;
using M = Kv::DynamicsModifier;

// 11 points make the 10 segments of a strand.
constexpr int kPoints = 11;
constexpr int kRow = 64;
constexpr int kSurfaceGrid = 100;  // 20000 faces
constexpr int kFrames = 40;
// Time units per frame: frame numbers are multiplied by this wherever a key or the animation range
// is set.
constexpr TimeValue kFrame = 160;

// A minimal event whose only purpose is to let the benchmark call the modifier's recording start
// itself.
class BenchEvent final : public ICCPhysxEvent {
public:
    int IgnoreEvent() const override { return 0; }
};

// Upright strands 2 units apart, a row of kRow at a time.
void FillStrands(Kv::Hair& hair, int strands)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    std::vector<Vector3> vertices(static_cast<size_t>(strands) * kPoints);
    // Strand 130 is number 2 in row 2, so it stands at (4, 4), with its points at z = 0 to 10.
    for (int s = 0; s < strands; ++s) {
        topology[static_cast<size_t>(s)] = {s * kPoints, kPoints};
        for (int p = 0; p < kPoints; ++p)
            vertices[static_cast<size_t>(s) * kPoints + static_cast<size_t>(p)] =
                Vector3(2.0f * static_cast<float>(s % kRow), 2.0f * static_cast<float>(s / kRow), static_cast<float>(p));
    }
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertexCount(strands * kPoints);
    hair.SetVertices(0, strands * kPoints, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
}

// A kSurfaceGrid square over the strands' roots, under their tips.
TriObject* MakeSurface()
{
    TriObject* tri = CreateNewTriObject();
    Mesh& mesh = tri->GetMesh();
    constexpr int n = kSurfaceGrid;
    // 101 x 101 vertices for 100 x 100 squares, each split into two triangles.
    mesh.setNumVerts((n + 1) * (n + 1));
    mesh.setNumFaces(2 * n * n);
    // The square runs from -6 to 134 in x and y. With 4000 strands the roots reach 126 and 124, so
    // all are covered; at z = 6 it lies between the roots at 0 and the tips at 10.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh.verts[static_cast<size_t>(j * (n + 1) + i)] = Point3(140.0f * i / n - 6.0f, 140.0f * j / n - 6.0f, 6.0f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The corners of one square in order around it; for the first they are 0, 1, 102 and
            // 101. Both triangles share the edge from a to c and wind the same way, so the whole
            // surface faces up.
            const DWORD a = static_cast<DWORD>(j * (n + 1) + i), b = a + 1, c = a + n + 2, d = a + n + 1;
            mesh.faces[static_cast<size_t>(2 * (j * n + i))].setVerts(a, b, c);
            mesh.faces[static_cast<size_t>(2 * (j * n + i) + 1)].setVerts(c, d, a);
        }
    return tri;
}

// A started simulation of the strands, recording; the node keeps moving.
struct DynamicsRun {
    // Brings the scene to the point where steps can be measured: strands in a node, the modifier
    // on top, an optional collider, one evaluation, a first simulation at frame 0, and recording
    // under way. The order matters, as later steps use what earlier ones set up.
    DynamicsRun(int strands, bool surface)
    {
        core = GetCOREInterface();
        // Removes the nodes of an earlier run, so that their strands do not add to this one.
        core->ResetScene();
        core->SetQuietMode(TRUE);
        // One integrator for the process: the modifier looks it up once, as in the host.
        static Physics::PhysicsIntegrator& installed = Physics::InstallPhysicsIntegrator(Physics::CreateBulletWorld(Physics::PhysicsSettings()));
        integrator = &installed;
        auto* base = new Kv::HairObject();
        FillStrands(*base->GetHair(false), strands);
        node = core->CreateObjectNode(base, "Strands");
        std::map<TimeValue, Matrix3> keys;
        // A key every 5 frames moves the node between x = 0 and x = 4: frame 5 is at 4, frame 10
        // back at 0. Frame 40 is at 0 again, so a restart begins from the same place.
        for (int f = 0; f <= kFrames; f += 5) {
            Matrix3 tm;
            tm.SetTrans(Point3((f / 5) % 2 ? 4.0f : 0.0f, 0.0f, 0.0f));
            keys[f * kFrame] = tm;
        }
        node->SetLocalTMKeys(keys);
        modifier = new M(false);
        // Wraps the node's object in a derived object, which the cast further down relies on.
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        IParamBlock2* block = modifier->GetParamBlock();
        block->SetValue(M::Parameter_WispRad, 0, 0.4f);
        block->SetValue(M::Parameter_PreviewCol, 0, 0);
        if (surface) {
            INode* collider = core->CreateObjectNode(MakeSurface(), "Surface");
            block->Append(M::Parameter_Objects, 1, &collider);
        }
        // Ends one frame after the last key, so frames 0 to 41 are in range.
        core->SetAnimRange(Interval(0, (kFrames + 1) * kFrame));
        // The node is evaluated and frame 0 simulated before the modifier's local data is fetched
        // below.
        node->EvalWorldState(0);
        integrator->Simulate(0, 0);
        auto* stack = static_cast<IDerivedObject*>(node->GetObjectRef());
        data = static_cast<M::Data*>(stack->GetModContext(0)->localData);
        BenchEvent event;
        data->OnRecordingStart(event);
        // There may be no held hair, and then recording is not begun from here.
        if (Kv::IHair3Max__deprecated* held = data->GetHeldHair())
            data->BeginRecording(*held);
    }
    // The integrator is released while the scene's nodes still exist, and the scene is emptied
    // afterwards. The integrator itself is the static one of the process, used again by the next
    // run.
    ~DynamicsRun()
    {
        integrator->Release();
        core->ResetScene();
        core->SetQuietMode(FALSE);
    }
    // Size of one frame of strand points. The record buffer covers frames 0 to 41, which is
    // kFrames + 2 = 42 frames, so dividing by that leaves the points of a single frame.
    size_t Bytes() const { return static_cast<size_t>(data->GetRecordBuffer().size() / (kFrames + 2)) * sizeof(Point3); }

    Interface* core = nullptr;
    Physics::PhysicsIntegrator* integrator = nullptr;
    INode* node = nullptr;
    M* modifier = nullptr;
    // Belongs to the modifier's entry in the node's stack, so it must not be used once the scene
    // has been reset.
    M::Data* data = nullptr;
};

void ModifierFrame(benchmark::State& state)
{
    DynamicsRun run(static_cast<int>(state.range(0)), state.range(1) != 0);
    int frame = 0;
    RunBeside(state, run.Bytes(), [&] {
        // Runs 1, 2, up to 40 and then 1 again. Going back to 1 would be a step backwards in time,
        // so the integrator is reset there first.
        frame = frame % kFrames + 1;
        if (frame == 1)
            run.integrator->Reset();
    }, [&] { run.integrator->Simulate(0, frame); });
    state.counters["strands"] = static_cast<double>(state.range(0));
    state.counters["bodies"] = static_cast<double>(run.integrator->World().getNbActors());
}
BENCHMARK(ModifierFrame)
    ->ArgsProduct({{1000, 4000}, {0, 1}})
    ->ArgNames({"strands", "surface"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BulletStepAlone(benchmark::State& state)
{
    // The same set-up as in ModifierFrame, so both step the same bodies and their difference is
    // the work around the physics step.
    DynamicsRun run(static_cast<int>(state.range(0)), state.range(1) != 0);
    Physics::PhysicsWorld& world = run.integrator->World();
    // The length of one frame in seconds, for example 1/30 at 30 frames per second.
    const float frameTime = 1.0f / static_cast<float>(GetFrameRate());
    // Steps the world directly, bypassing the integrator, so the node's keys are not followed.
    RunBeside(state, run.Bytes(), [&] { world.simulate(frameTime); });
    state.counters["strands"] = static_cast<double>(state.range(0));
    state.counters["bodies"] = static_cast<double>(world.getNbActors());
}
BENCHMARK(BulletStepAlone)
    ->ArgsProduct({{1000, 4000}, {0, 1}})
    ->ArgNames({"strands", "surface"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace dynamicsmodifier_bench
