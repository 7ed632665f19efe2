#include "platform/physics/physicsintegrator.h"

#include <algorithm>
#include <cmath>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/matrix3.h"
#include "platform/physics/maxposes.h"

namespace Tavrin::Platform::Physics {

namespace physicsintegrator_detail {

enum : FunctionID { kSimulate, kRecord, kReset, kRelease, kClearRecording, kIsSimulating };

class IntegratorEvent final : public ICCPhysxEvent {
public:
    int IgnoreEvent() const override { return ignore ? 1 : 0; }
    bool ignore = false;
};

// A node transform as a rigid engine pose (scale dropped).
NxMat34 PoseOf(const Matrix3& tm)
{
    Matrix3 rigid = tm;
    for (int axis = 0; axis < 3; ++axis) {
        const float length = Length(tm.GetRow(axis));
        if (length > 0)
            rigid.SetRow(axis, tm.GetRow(axis) / length);
    }
    return PoseFromMatrix3(rigid);
}

Matrix3 MatrixOf(const NxMat34& pose) { return Matrix3FromPose(pose); }

// Never destroyed at exit: clients in plug-ins may still leave it while the host shuts down.
std::unique_ptr<PhysicsIntegrator>& Installed()
{
    static auto* integrator = new std::unique_ptr<PhysicsIntegrator>();
    return *integrator;
}

void EvaluateScene(INode* node, TimeValue t)
{
    if (node == nullptr)
        return;
    if (node->GetObjectRef() != nullptr)
        node->EvalWorldState(t);
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        EvaluateScene(node->GetChildNode(i), t);
}

}  // namespace physicsintegrator_detail

using namespace physicsintegrator_detail;

PhysicsIntegrator::PhysicsIntegrator(std::unique_ptr<PhysicsWorld> world)
    : IPhysicsIntegratorCore(kPhysicsIntegratorInterfaceId, L"kvPhysics", 0, nullptr, FP_CORE,
                             {{kSimulate, L"simulate", 0, TYPE_VOID, {{L"fromFrame", TYPE_INT}, {L"toFrame", TYPE_INT}}},
                              {kRecord, L"record", 0, TYPE_VOID, {{L"fromFrame", TYPE_INT}, {L"toFrame", TYPE_INT}}},
                              {kReset, L"reset", 0, TYPE_VOID, {}},
                              {kRelease, L"release", 0, TYPE_VOID, {}},
                              {kClearRecording, L"clearRecording", 0, TYPE_VOID, {}},
                              {kIsSimulating, L"isSimulating", 0, TYPE_bool, {}}}),
      world_(std::move(world))
{
}

PhysicsIntegrator::~PhysicsIntegrator() = default;

void PhysicsIntegrator::RegisterClient(int kind, ICCPhysxIntegratorClient* client)
{
    if (client == nullptr || (kind != kSimulationCallbacks && kind != kRecordingCallbacks))
        return;
    const unsigned bit = 1u << kind;
    for (Client& c : clients_)
        if (c.client == client) {
            c.kinds |= bit;
            return;
        }
    clients_.push_back({client, bit});
}

void PhysicsIntegrator::UnregisterClient(ICCPhysxIntegratorClient* client)
{
    std::erase_if(clients_, [client](const Client& c) { return c.client == client; });
}

void PhysicsIntegrator::Tell(Event event)
{
    IntegratorEvent e;
    e.ignore = ignoreEvents_;
    e.pointer1 = this;
    e.sdk = world_.get();
    e.scene = world_.get();
    const bool recording = event == Event::RecordingStart || event == Event::RecordingEnd || event == Event::RecordingCleared;
    const unsigned bit = 1u << (recording ? kRecordingCallbacks : kSimulationCallbacks);
    // A client may leave during a callback (its modifier deleted): the list is walked by copy and
    // each client is asked only while it is still registered.
    const std::vector<Client> snapshot = clients_;
    for (const Client& c : snapshot) {
        if ((c.kinds & bit) == 0)
            continue;
        const bool present = std::any_of(clients_.begin(), clients_.end(), [&](const Client& x) { return x.client == c.client; });
        if (!present)
            continue;
        ICCPhysxIntegratorClient& client = *c.client;
        switch (event) {
        case Event::Start: client.OnSimulationStart(e); break;
        case Event::Before: client.BeforeSimulate(e); break;
        case Event::After: client.AfterSimulate(e); break;
        case Event::Reset: client.OnSimulationReset(e); break;
        case Event::RecordingStart: client.OnRecordingStart(e); break;
        case Event::RecordingEnd: client.OnRecordingEnd(e); break;
        case Event::RecordingCleared: client.OnRecordingCleared(e); break;
        case Event::Release: client.OnSimulationRelease(e); break;
        }
    }
}

void PhysicsIntegrator::Start(int frame)
{
    frame_ = frame;
    if (Interface* core = GetCOREInterface()) {
        const TimeValue t = frame * GetTicksPerFrame();
        core->SetTime(t, FALSE);
        // The host reads the scene as it stands at the start frame before its clients start, so
        // every modifier stack has run once there (as the viewport would have run it).
        EvaluateScene(core->GetRootNode(), t);
    }
    for (NodeBody& body : bodies_)
        body.startPose = body.actor->getGlobalPose();
    Tell(Event::Start);
    started_ = true;
}

void PhysicsIntegrator::MoveNodeBodies(int frame)
{
    const TimeValue t = frame * GetTicksPerFrame();
    for (NodeBody& body : bodies_)
        if (body.actor->isKinematic())
            body.actor->moveGlobalPose(PoseOf(body.node->GetNodeTM(t)));
}

void PhysicsIntegrator::Simulate(int fromFrame, int toFrame)
{
    if (!started_)
        Start(fromFrame);
    const float frameTime = 1.0f / static_cast<float>(GetFrameRate());
    for (int frame = std::max(frame_ + 1, fromFrame + 1); frame <= toFrame; ++frame) {
        frame_ = frame;
        const TimeValue t = frame * GetTicksPerFrame();
        if (Interface* core = GetCOREInterface())
            core->SetTime(t, FALSE);
        MoveNodeBodies(frame);
        Tell(Event::Before);
        world_->simulate(frameTime);
        for (NodeBody& body : bodies_)
            if (!body.actor->isKinematic()) {
                // A dynamic node follows its body; its scale stays.
                Matrix3 tm = MatrixOf(body.actor->getGlobalPose());
                const Matrix3 old = body.node->GetNodeTM(t);
                for (int axis = 0; axis < 3; ++axis)
                    tm.SetRow(axis, tm.GetRow(axis) * Length(old.GetRow(axis)));
                body.node->SetNodeTM(t, tm);
            }
        Tell(Event::After);
    }
}

void PhysicsIntegrator::Record(int fromFrame, int toFrame)
{
    if (started_)
        Reset();
    // The clients size their recordings by the animation range, so it spans the recorded frames
    // while the recording runs; afterwards the scene's own range is back (other modifiers work
    // only inside it).
    Interface* core = GetCOREInterface();
    struct RangeBack {
        Interface* core;
        Interval range;
        ~RangeBack()
        {
            if (core)
                core->SetAnimRange(range);
        }
    } back{core, core ? core->GetAnimRange() : Interval()};
    if (core) {
        core->SetAnimRange(Interval(fromFrame * GetTicksPerFrame(), std::max(fromFrame, toFrame) * GetTicksPerFrame()));
        EvaluateScene(core->GetRootNode(), fromFrame * GetTicksPerFrame());
    }
    Tell(Event::RecordingStart);
    Simulate(fromFrame, toFrame);
    Tell(Event::RecordingEnd);
}

void PhysicsIntegrator::Reset()
{
    Tell(Event::Reset);
    started_ = false;
    for (NodeBody& body : bodies_) {
        if (body.actor->isKinematic())
            body.actor->moveGlobalPose(body.startPose);
    }
}

void PhysicsIntegrator::Release()
{
    Tell(Event::Release);
    started_ = false;
}

void PhysicsIntegrator::ClearRecording() { Tell(Event::RecordingCleared); }

NxActor* PhysicsIntegrator::AddNodeBody(INode* node, bool kinematic)
{
    if (node == nullptr)
        return nullptr;
    Interface* core = GetCOREInterface();
    const TimeValue t = core != nullptr ? core->GetTime() : 0;
    Object* object = node->EvalWorldState(t).obj;
    if (object == nullptr)
        return nullptr;
    Box3 box;
    object->GetDeformBBox(t, box);
    const Matrix3 tm = node->GetNodeTM(t);
    float scale = 0;
    float axisScale[3];
    for (int axis = 0; axis < 3; ++axis) {
        axisScale[axis] = Length(tm.GetRow(axis));
        scale = std::max(scale, axisScale[axis]);
    }
    float radius = box.IsEmpty() ? 0.0f : 0.5f * Length(box.Width()) * scale;
    if (!(radius > 0) || !std::isfinite(radius))
        radius = 1.0f;

    NxSphereShapeDesc sphere;
    sphere.radius = radius;
    if (!box.IsEmpty()) {
        const Point3 c = box.Center();
        sphere.localPose.t = NxVec3(c.x * axisScale[0], c.y * axisScale[1], c.z * axisScale[2]);
    }
    NxBodyDesc body;
    if (kinematic)
        body.flags |= NX_BF_KINEMATIC;
    NxActorDesc desc;
    desc.shapes.push_back(&sphere);
    desc.body = &body;
    desc.density = 1;
    desc.globalPose = PoseOf(tm);
    NxActor* actor = world_->createActor(desc);
    if (actor != nullptr)
        bodies_.push_back({node, actor, actor->getGlobalPose()});
    return actor;
}

FPStatus PhysicsIntegrator::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    switch (fid) {
    case kSimulate:
    case kRecord: {
        if (params == nullptr || params->Count() < 2)
            return FPS_FAIL;
        const int from = params->params[0].i, to = params->params[1].i;
        if (fid == kSimulate)
            Simulate(from, to);
        else
            Record(from, to);
        return FPS_OK;
    }
    case kReset: Reset(); return FPS_OK;
    case kRelease: Release(); return FPS_OK;
    case kClearRecording: ClearRecording(); return FPS_OK;
    case kIsSimulating: result = FPValue(TYPE_bool, started_ ? 1 : 0); return FPS_OK;
    default: return FPS_NO_SUCH_FUNCTION;
    }
}

PhysicsIntegrator& InstallPhysicsIntegrator(std::unique_ptr<PhysicsWorld> world)
{
    UninstallPhysicsIntegrator();
    auto& installed = Installed();
    installed = std::make_unique<PhysicsIntegrator>(std::move(world));
    MaxScript::RegisterCoreInterface(installed.get());
    return *installed;
}

void UninstallPhysicsIntegrator()
{
    auto& installed = Installed();
    if (installed) {
        MaxScript::UnregisterCoreInterface(installed.get());
        installed.reset();
    }
}

PhysicsIntegrator* InstalledPhysicsIntegrator() { return Installed().get(); }

}  // namespace Tavrin::Platform::Physics
