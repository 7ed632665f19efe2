#pragma once
// A physics client for tests: writes one line per callback it gets ("start", "before 3", ...,
// with the host's frame and "(ignored)" for events asking so), and runs a hook on each.

#include <functional>
#include <string>
#include <vector>

#include "platform/physics/integrator.h"

namespace Tavrin::Platform::Physics::Testing {

class RecordingClient final : public ICCPhysxIntegratorClient {
public:
    void OnSimulationStart(ICCPhysxEvent& e) override { Note("start", e); }
    void BeforeSimulate(ICCPhysxEvent& e) override { Note("before", e); }
    void AfterSimulate(ICCPhysxEvent& e) override { Note("after", e); }
    void OnSimulationReset(ICCPhysxEvent& e) override { Note("reset", e); }
    void OnRecordingStart(ICCPhysxEvent& e) override { Note("recordingStart", e); }
    void OnRecordingEnd(ICCPhysxEvent& e) override { Note("recordingEnd", e); }
    void OnRecordingCleared(ICCPhysxEvent& e) override { Note("recordingCleared", e); }
    void OnSimulationRelease(ICCPhysxEvent& e) override { Note("release", e); }

    std::vector<std::string> calls;
    NxScene* lastScene = nullptr;
    NxPhysicsSDK* lastSdk = nullptr;
    std::function<void(const std::string&, ICCPhysxEvent&)> hook;

private:
    void Note(const char* what, ICCPhysxEvent& e);
};

}  // namespace Tavrin::Platform::Physics::Testing
