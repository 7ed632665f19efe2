#pragma once
// The host's physics integration as its clients see it: a core interface, found by id, leads to the
// integrator extension, which registers clients; the integrator owns the engine and the scene, steps
// them frame by frame and tells every client before and after each step, and when a simulation or
// a recording starts, ends, resets or is released. Abstract only: plug-ins use it without linking.

#include "platform/max/classes/classid.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/interface.h"
#include "platform/physics/physx.h"

// The core interface's id.
constexpr Interface_ID kPhysicsIntegratorInterfaceId(0x4C272D58, 0x13E922BC);

class NxPhysicsSDK;
class NxScene;

// What a callback is told. A client skips an event that asks to be ignored.
class ICCPhysxEvent {
public:
    virtual ~ICCPhysxEvent() = default;
    virtual int IgnoreEvent() const = 0;
    // The pointer fields: 1 the integrator's own, 2 the engine, 3 the scene.
    void* pointer1 = nullptr;
    NxPhysicsSDK* sdk = nullptr;
    NxScene* scene = nullptr;
};

// Thirteen callbacks in a fixed slot order; the ones without a name here carry nothing a client
// needs.
class ICCPhysxIntegratorClient {
public:
    virtual ~ICCPhysxIntegratorClient() = default;
    virtual void OnSimulationStart(ICCPhysxEvent& event) = 0;      // 0
    virtual void BeforeSimulate(ICCPhysxEvent& event) = 0;         // 1
    virtual void AfterSimulate(ICCPhysxEvent& event) = 0;          // 2
    virtual void OnSlot3(ICCPhysxEvent&) {}                        // 3
    virtual void OnSimulationReset(ICCPhysxEvent& event) = 0;      // 4
    virtual void OnSlot5(ICCPhysxEvent&) {}                        // 5
    virtual void OnSlot6(ICCPhysxEvent&) {}                        // 6
    virtual void OnRecordingStart(ICCPhysxEvent& event) = 0;       // 7
    virtual void OnRecordingEnd(ICCPhysxEvent& event) = 0;         // 8
    virtual void OnRecordingCleared(ICCPhysxEvent& event) = 0;     // 9
    virtual void OnSimulationRelease(ICCPhysxEvent& event) = 0;    // 10
    virtual void OnSlot11(ICCPhysxEvent&) {}                       // 11
    virtual void OnSlot12(ICCPhysxEvent&) {}                       // 12
};

// Which callbacks a registration asks for: the simulation ones (start, steps, reset, release) or
// the recording ones. A client registered for both is told each event once.
enum PhysicsClientKind : int { kSimulationCallbacks = 0, kRecordingCallbacks = 1 };

class ICCPhysxIntegrator {
public:
    virtual ~ICCPhysxIntegrator() = default;
    virtual void RegisterClient(int kind, ICCPhysxIntegratorClient* client) = 0;
    virtual void UnregisterClient(ICCPhysxIntegratorClient* client) = 0;
};

class ICCPhysxIntegratorExt {
public:
    virtual ~ICCPhysxIntegratorExt() = default;
    virtual ICCPhysxIntegrator* GetIntegrator() = 0;
};

// The core interface published under kPhysicsIntegratorInterfaceId. Its third own operation with 1
// answers the extension (null for any other version).
class IPhysicsIntegratorCore : public FPStaticInterface {
public:
    using FPStaticInterface::FPStaticInterface;
    virtual int GetVersion() = 0;
    virtual int IsSimulating() = 0;
    virtual ICCPhysxIntegratorExt* GetIntegratorExtension(int version) = 0;
};

// The core interface as the host core answers it, or null when the host runs without its physics
// integration. Only the integrator registers under this id, so the cast is exact.
inline IPhysicsIntegratorCore* FindPhysicsIntegratorCore()
{
    auto* published = reinterpret_cast<FPInterface*>(GetCOREInterface(kPhysicsIntegratorInterfaceId));
    return static_cast<IPhysicsIntegratorCore*>(published);
}
