#pragma once
// The host's physics integration: owns one physics world (Bullet, or the recording fake), steps it
// frame by frame, tells its registered clients before and after each step, and keeps scene nodes
// given as bodies in step: kinematic ones follow their node, dynamic ones move their node. Scripts
// reach it as the core interface "kvPhysics" (simulate, record, reset, release, clearRecording).

#include <memory>
#include <utility>
#include <vector>

#include "platform/physics/integrator.h"
#include "platform/physics/physicsworld.h"

class INode;

namespace Tavrin::Platform::Physics {

class PhysicsIntegrator final : public IPhysicsIntegratorCore, public ICCPhysxIntegratorExt, public ICCPhysxIntegrator {
public:
    explicit PhysicsIntegrator(std::unique_ptr<PhysicsWorld> world);
    ~PhysicsIntegrator() override;

    int GetVersion() override { return 1; }
    int IsSimulating() override { return started_ ? 1 : 0; }
    ICCPhysxIntegratorExt* GetIntegratorExtension(int version) override { return version == 1 ? this : nullptr; }
    ICCPhysxIntegrator* GetIntegrator() override { return this; }
    void RegisterClient(int kind, ICCPhysxIntegratorClient* client) override;
    void UnregisterClient(ICCPhysxIntegratorClient* client) override;

    // Frames from..to: starts the simulation at from when it has not started, then steps each frame
    // after it (a frame already passed is not stepped again). The host's time follows.
    void Simulate(int fromFrame, int toFrame);
    // Recording start, a fresh simulation from..to, recording end, with the animation range set to
    // from..to meanwhile and restored after. Like a start, it first evaluates the scene at the first
    // frame, so every stack has its clients before they are told.
    void Record(int fromFrame, int toFrame);
    // Clients reset; node bodies back where they started; the host's time at the start frame.
    void Reset();
    void Release();
    void ClearRecording();

    // A scene node as a body: a sphere around its object's bounds at its transform at the host's
    // current time. Null when the node has no object.
    NxActor* AddNodeBody(INode* node, bool kinematic);
    // Later events ask clients to ignore them (what the host does while it edits its own setup).
    void SetIgnoreEvents(bool ignore) { ignoreEvents_ = ignore; }

    PhysicsWorld& World() { return *world_; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;

private:
    struct Client {
        ICCPhysxIntegratorClient* client;
        unsigned kinds;
    };
    struct NodeBody {
        INode* node;
        NxActor* actor;
        NxMat34 startPose;
    };
    enum class Event { Start, Before, After, Reset, RecordingStart, RecordingEnd, RecordingCleared, Release };

    void Tell(Event event);
    void Start(int frame);
    void MoveNodeBodies(int frame);

    std::unique_ptr<PhysicsWorld> world_;
    std::vector<Client> clients_;
    std::vector<NodeBody> bodies_;
    bool started_ = false;
    bool ignoreEvents_ = false;
    int frame_ = 0;
};

// The integrator the host runs with, registered as its core interface; it outlives the plug-ins'
// clients, being never destroyed at exit. Uninstall removes it (only when no client is left), so the
// host runs without physics; installing again replaces the previous one.
PhysicsIntegrator& InstallPhysicsIntegrator(std::unique_ptr<PhysicsWorld> world);
void UninstallPhysicsIntegrator();
PhysicsIntegrator* InstalledPhysicsIntegrator();

}  // namespace Tavrin::Platform::Physics
