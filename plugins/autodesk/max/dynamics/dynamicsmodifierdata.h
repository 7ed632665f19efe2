#pragma once
// What Kv Dynamics keeps per node, and how it follows the host's physics: the data holds a copy of
// its input (the held hair) that the simulator reads roots from and writes simulated points into,
// records simulated points into the modifier's block and plays them back, and keeps an optional
// captured initial state. One process-wide client tells every live data of each physics callback.

#include <memory>
#include <vector>

#include "platform/max/pipeline/modifier.h"
#include "platform/max/values/matrix3.h"
#include "platform/physics/integrator.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifier.h"

class Object;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class IHair3Max__deprecated;
class Simulator;

class DynamicsModifier::Data : public LocalModData, public ICCPhysxIntegratorClient {
public:
    Data();
    // A copy starts idle: the engine objects belong to the source's simulator alone.
    Data(const Data& other);
    Data& operator=(const Data&) = delete;
    ~Data() override;
    LocalModData* Clone() override { return new Data(*this); }

    // The evaluation of one stack; the node is the one evaluated (may be null).
    void Apply(TimeValue t, ObjectState* os, INode* node);
    IHair3Max__deprecated* GetHeldHair();
    void ReleaseHeldHair();
    void CaptureState(Object* state);

    void ClearRecording();
    void BeginRecording(IHair3Max__deprecated& hair);
    void RecordFrame(TimeValue t, IHair3Max__deprecated& hair);
    // Skipped, logged once, when the point lies outside the recording.
    void StoreRecordedPoint(TimeValue t, int strand, int point, const Point3& position);

    bool HasRecordedData();
    // False, with nothing played and one log line per data, when the recorded tables contradict
    // each other.
    bool PlayBack(TimeValue t, IHair3Max__deprecated& hair, int startSegment, Interval& validity);
    void ApplyStrData(TimeValue t, int firstVertex, int recordedCount, Point3* points, int pointCount, Interval& validity);
    Point3 GetRecordedPoint(TimeValue t, int firstVertex, int local);

    void ReadParameters(TimeValue t, Simulator& simulator, bool updateStartSegmentMap);

    void OnSimulationStart(ICCPhysxEvent& event) override;
    void BeforeSimulate(ICCPhysxEvent& event) override;
    void AfterSimulate(ICCPhysxEvent& event) override;
    void OnSimulationReset(ICCPhysxEvent& event) override;
    void OnRecordingStart(ICCPhysxEvent& event) override;
    void OnRecordingEnd(ICCPhysxEvent& event) override;
    void OnRecordingCleared(ICCPhysxEvent& event) override;
    void OnSimulationRelease(ICCPhysxEvent& event) override;

    DynamicsModifier* modifier_ = nullptr;

    const Simulator* GetSimulator() const { return simulator_.get(); }
    bool IsRecording() const { return recording_; }
    Object* GetCapturedState() const { return capturedState_.get(); }
    Object* GetHeldObject() const { return heldObject_.get(); }
    const std::vector<Point3>& GetRecordBuffer() const { return recordBuffer_; }

private:
    struct ObjectDeleter {
        void operator()(Object* object) const;
    };
    bool Enabled() const;
    INode* Node() const;
    IParamBlock2* Block() const;
    void ReleaseSimulation();
    // A rejected write or read, told once per data.
    void LogOnce(bool& told, const char* text);

    std::unique_ptr<Simulator> simulator_;
    bool captureInputNext_ = false;
    bool recording_ = false;
    bool notifying_ = false;
    std::shared_ptr<Object> heldObject_;
    Matrix3 nodeTransform_;
    std::unique_ptr<Object, ObjectDeleter> capturedState_;
    bool readyForStep_ = true;
    std::vector<Point3> recordBuffer_;
    // Only compared with the scene's nodes before use: the node may be gone.
    INode* node_ = nullptr;
    bool toldStoreOutside_ = false;
    bool toldRecordedTopology_ = false;
    bool toldPlaybackRefused_ = false;
};

// The one client the physics knows: every live data, in creation order, hears each callback.
class DynamicsModifier::MassFXCallbacksHandler final : public ICCPhysxIntegratorClient {
public:
    static MassFXCallbacksHandler& Instance();
    ~MassFXCallbacksHandler() override;

    void Add(Data* data);
    void Remove(Data* data);
    const std::vector<Data*>& LiveData() const { return live_; }
    // The first call in the process looks the integrator up and registers this client; false when
    // there is none (the listener is told once).
    bool Register();

    void OnSimulationStart(ICCPhysxEvent& e) override { Each(&Data::OnSimulationStart, e); }
    void BeforeSimulate(ICCPhysxEvent& e) override { Each(&Data::BeforeSimulate, e); }
    void AfterSimulate(ICCPhysxEvent& e) override { Each(&Data::AfterSimulate, e); }
    void OnSimulationReset(ICCPhysxEvent& e) override { Each(&Data::OnSimulationReset, e); }
    void OnRecordingStart(ICCPhysxEvent& e) override { Each(&Data::OnRecordingStart, e); }
    void OnRecordingEnd(ICCPhysxEvent& e) override { Each(&Data::OnRecordingEnd, e); }
    void OnRecordingCleared(ICCPhysxEvent& e) override { Each(&Data::OnRecordingCleared, e); }
    void OnSimulationRelease(ICCPhysxEvent& e) override { Each(&Data::OnSimulationRelease, e); }

private:
    MassFXCallbacksHandler() = default;
    void Each(void (Data::*callback)(ICCPhysxEvent&), ICCPhysxEvent& e);

    std::vector<Data*> live_;
    bool lookedUp_ = false;
    IPhysicsIntegratorCore* core_ = nullptr;
    ICCPhysxIntegrator* integrator_ = nullptr;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
