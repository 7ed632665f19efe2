// The physics integration as a client meets it: found through the host core by id, callbacks in
// their order with the scene they concern, node bodies kept in step, and scripts driving it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/executescript.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/values/interval.h"
#include "platform/physics/physicsintegrator.h"
#include "platform/physics/testing/recordingclient.h"

namespace {

using namespace Tavrin::Platform::Physics;
using Testing::RecordingClient;
using Calls = std::vector<std::string>;

class Integrator : public ::testing::Test {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override
    {
        UninstallPhysicsIntegrator();
        GetCOREInterface()->ResetScene();
    }

    PhysicsIntegrator& Install(bool bullet = false)
    {
        PhysicsSettings settings;
        return InstallPhysicsIntegrator(bullet ? CreateBulletWorld(settings) : CreateRecordingWorld(settings));
    }

    // The look-up the way a client does it: core interface, extension, integrator.
    static ICCPhysxIntegrator* Lookup()
    {
        IPhysicsIntegratorCore* core = FindPhysicsIntegratorCore();
        if (core == nullptr)
            return nullptr;
        ICCPhysxIntegratorExt* extension = core->GetIntegratorExtension(1);
        return extension != nullptr ? extension->GetIntegrator() : nullptr;
    }
};

TEST_F(Integrator, IsFoundThroughTheHostCoreOnlyWhileInstalled)
{
    EXPECT_EQ(GetCOREInterface(kPhysicsIntegratorInterfaceId), nullptr) << "a host without physics";
    EXPECT_EQ(Lookup(), nullptr);
    PhysicsIntegrator& integrator = Install();
    EXPECT_EQ(Lookup(), &integrator);
    EXPECT_EQ(FindPhysicsIntegratorCore()->GetIntegratorExtension(2), nullptr) << "an extension version it lacks";
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x4C272D58, 0x13E922BD)), nullptr) << "another id";
    UninstallPhysicsIntegrator();
    EXPECT_EQ(GetCOREInterface(kPhysicsIntegratorInterfaceId), nullptr);
}

TEST_F(Integrator, TellsEachClientInOrderWithTheSceneItSteps)
{
    PhysicsIntegrator& integrator = Install();
    RecordingClient both, simulationOnly;
    Lookup()->RegisterClient(kSimulationCallbacks, &both);
    Lookup()->RegisterClient(kRecordingCallbacks, &both);
    Lookup()->RegisterClient(kSimulationCallbacks, &simulationOnly);
    Lookup()->RegisterClient(7, &simulationOnly);  // no such kind: ignored

    integrator.Simulate(0, 2);
    integrator.Simulate(0, 3);  // frames already stepped are not stepped again
    EXPECT_EQ(both.calls, (Calls{"start 0", "before 1", "after 1", "before 2", "after 2", "before 3", "after 3"}));
    EXPECT_EQ(both.lastScene, static_cast<NxScene*>(&integrator.World()));
    EXPECT_EQ(both.lastSdk, static_cast<NxPhysicsSDK*>(&integrator.World()));

    both.calls.clear();
    simulationOnly.calls.clear();
    // The recorded frames are the animation range while the recording runs; the scene's own comes
    // back after it.
    const Interval range(-2 * GetTicksPerFrame(), 40 * GetTicksPerFrame());
    GetCOREInterface()->SetAnimRange(range);
    std::vector<std::pair<TimeValue, TimeValue>> ranges;
    both.hook = [&](const std::string&, ICCPhysxEvent&) {
        const Interval now = GetCOREInterface()->GetAnimRange();
        ranges.emplace_back(now.Start(), now.End());
    };
    integrator.Record(5, 6);
    both.hook = nullptr;
    EXPECT_EQ(both.calls, (Calls{"reset 3", "recordingStart 3", "start 5", "before 6", "after 6", "recordingEnd 6"}))
        << "each event once, though registered twice";
    EXPECT_EQ(simulationOnly.calls, (Calls{"reset 3", "start 5", "before 6", "after 6"}));
    ASSERT_EQ(ranges.size(), 6u);
    EXPECT_EQ(ranges[0], std::pair(range.Start(), range.End())) << "the reset before the recording";
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_EQ(ranges[i], std::pair(5 * GetTicksPerFrame(), 6 * GetTicksPerFrame())) << both.calls[i];
    EXPECT_EQ(GetCOREInterface()->GetAnimRange().Start(), range.Start());
    EXPECT_EQ(GetCOREInterface()->GetAnimRange().End(), range.End());

    both.calls.clear();
    integrator.SetIgnoreEvents(true);
    integrator.ClearRecording();
    integrator.Release();
    EXPECT_EQ(both.calls, (Calls{"recordingCleared 6 (ignored)", "release 6 (ignored)"}));
    EXPECT_FALSE(integrator.IsSimulating());
}

TEST_F(Integrator, AClientRemovedDuringACallbackIsNotCalledAgain)
{
    PhysicsIntegrator& integrator = Install();
    RecordingClient first, second;
    // The first client's modifier deletes the second one's while the event goes round.
    first.hook = [&](const std::string& what, ICCPhysxEvent&) {
        if (what == "before")
            Lookup()->UnregisterClient(&second);
    };
    Lookup()->RegisterClient(kSimulationCallbacks, &first);
    Lookup()->RegisterClient(kSimulationCallbacks, &second);
    integrator.Simulate(0, 2);
    EXPECT_EQ(first.calls, (Calls{"start 0", "before 1", "after 1", "before 2", "after 2"}));
    EXPECT_EQ(second.calls, (Calls{"start 0"}));
}

TEST_F(Integrator, KinematicNodesLeadAndDynamicNodesFollowTheirBodies)
{
    PhysicsIntegrator& integrator = Install(true);
    Interface* core = GetCOREInterface();
    INode* pusher = core->CreateObjectNode(CreateNewTriObject(), "pusher");
    INode* falling = core->CreateObjectNode(CreateNewTriObject(), "falling");
    Matrix3 high;
    high.SetTrans(Point3(100, 0, 50));
    falling->SetNodeTM(0, high);
    ASSERT_NE(integrator.AddNodeBody(pusher, true), nullptr);
    ASSERT_NE(integrator.AddNodeBody(falling, false), nullptr);
    EXPECT_EQ(integrator.AddNodeBody(nullptr, true), nullptr);
    EXPECT_EQ(integrator.World().getNbActors(), 2u);
    EXPECT_TRUE(integrator.World().getActors()[0]->isKinematic());

    integrator.Simulate(0, 10);
    const float z = falling->GetNodeTM(10 * GetTicksPerFrame()).GetTrans().z;
    EXPECT_LT(z, 40.0f) << "the dynamic node did not fall with its body";
    EXPECT_NEAR(falling->GetNodeTM(10 * GetTicksPerFrame()).GetTrans().x, 100, 1e-3);
    EXPECT_NEAR(integrator.World().getActors()[0]->getGlobalPosition().z, 0, 1e-5) << "the kinematic body stays with its node";
}

TEST_F(Integrator, ScriptsDriveIt)
{
    Install();
    RecordingClient client;
    Lookup()->RegisterClient(kSimulationCallbacks, &client);
    Lookup()->RegisterClient(kRecordingCallbacks, &client);
    FPValue result;
    ASSERT_TRUE(ExecuteMAXScriptScript("kvPhysics.simulate 0 1\nkvPhysics.isSimulating()", TRUE, &result));
    EXPECT_TRUE(result.i);
    ASSERT_TRUE(ExecuteMAXScriptScript("kvPhysics.reset()\nkvPhysics.record 2 3\nkvPhysics.clearRecording()\nkvPhysics.release()", TRUE));
    EXPECT_EQ(client.calls, (Calls{"start 0", "before 1", "after 1", "reset 1", "recordingStart 1", "start 2", "before 3",
                                   "after 3", "recordingEnd 3", "recordingCleared 3", "release 3"}));
    UninstallPhysicsIntegrator();
    EXPECT_FALSE(ExecuteMAXScriptScript("kvPhysics.simulate 0 1", TRUE)) << "a host without physics has no such interface";
}

}  // namespace
