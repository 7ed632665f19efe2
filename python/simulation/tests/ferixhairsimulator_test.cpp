// The run-time-loaded library's simulator over recording doubles of its library, model and
// simulation object.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python/simulation/ferixhairsimulator.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

// The release callbacks are plain function pointers and cannot carry the fixture, so they reach
// its log through this global. It is null outside a running test.
std::vector<std::string>* g_ferixLog = nullptr;

class RecordingSimulation final : public Ferix::ISimulation {
public:
    // The comma operator logs first and then returns the field, so a test can change the answer
    // between calls.
    bool IsReady() override { return Log("ready"), ready; }
    bool Advance(int32_t argument) override { return Log("advance " + std::to_string(argument)), advanced; }
    void SetMode(int32_t mode) override { Log("mode " + std::to_string(mode)); }
    bool IsSimulating() override { return Log("simulating"), simulating; }
    void SetFlag(bool value) override { Log(std::string("flag ") + (value ? "on" : "off")); }
    void Operation3() override {}
    void Operation4() override {}
    void Operation6() override {}
    void Operation7() override {}
    void Operation8() override {}
    void Operation9() override {}
    void Operation10() override {}
    void Operation11() override {}
    void Operation12() override {}
    void Operation13() override {}
    void Operation14() override {}
    void Operation15() override {}
    void Operation16() override {}
    void Operation17() override {}
    void Operation19() override {}

    bool ready = true, advanced = true, simulating = true;

private:
    static void Log(const std::string& entry) { g_ferixLog->push_back(entry); }
};

// The simulation is a member of the model, so the pointer handed out lives until ReleaseModel
// deletes the model.
struct RecordingModel final : Ferix::IModel {
    Ferix::ISimulation* CreateSimulation(int32_t argument) override
    {
        g_ferixLog->push_back("create " + std::to_string(argument));
        return &simulation;
    }
    RecordingSimulation simulation;
};

struct RecordingLibrary final : Ferix::ILibrary {};

class FerixSimulator : public ::testing::Test {
protected:
    void SetUp() override { g_ferixLog = &log; }
    void TearDown() override { g_ferixLog = nullptr; }

    // The interfaces have protected destructors, so deletion has to go through the concrete type.
    static void ReleaseLibrary(Ferix::ILibrary* library)
    {
        g_ferixLog->push_back("release library");
        delete static_cast<RecordingLibrary*>(library);
    }
    static void ReleaseModel(Ferix::IModel* model)
    {
        g_ferixLog->push_back("release model");
        delete static_cast<RecordingModel*>(model);
    }

    std::vector<std::string> log;
};

TEST_F(FerixSimulator, ForwardsToOneSimulationObjectMadeOnFirstUse)
{
    // Kept only to change the double's answers; the simulator owns the model, and the pointer
    // dangles after the inner scope.
    auto* model = new RecordingModel;
    {
        FerixHairSimulator simulator(new RecordingLibrary, ReleaseLibrary, model, ReleaseModel);
        EXPECT_FALSE(simulator.IsSimulating());
        EXPECT_FALSE(simulator.IsReady());
        simulator.SetFlag(true);
        EXPECT_TRUE(simulator.IsHostFlagSet());
        // Neither the queries nor SetFlag makes a simulation object, and the flag went no further
        // than the host.
        EXPECT_TRUE(log.empty());

        EXPECT_TRUE(simulator.Advance(3));
        EXPECT_TRUE(simulator.IsStarted());
        model->simulation.advanced = false;
        EXPECT_FALSE(simulator.Advance(4));
        model->simulation.simulating = false;
        EXPECT_FALSE(simulator.IsSimulating());
        EXPECT_TRUE(simulator.IsReady());
        simulator.SetFlag(false);
        EXPECT_FALSE(simulator.IsHostFlagSet());
    }
    // The inner scope has ended, so both releases are in the log. One "create -1" for two advances
    // shows the object is reused, and only the later flag call reached it.
    EXPECT_EQ(log, (std::vector<std::string>{"create -1", "mode 7", "advance 3", "advance 4", "simulating", "ready",
                                             "flag off", "release model", "release library"}));
}

TEST_F(FerixSimulator, WithoutAModelNothingIsMadeOrCalled)
{
    // A shared_ptr built from a null pointer and a deleter still calls the deleter, so
    // ReleaseModel runs with null at the end; deleting null does nothing.
    FerixHairSimulator simulator(new RecordingLibrary, ReleaseLibrary, nullptr, ReleaseModel);
    EXPECT_FALSE(simulator.Advance(1));
    EXPECT_FALSE(simulator.IsStarted());
    EXPECT_FALSE(simulator.IsReady());
    // The plain base has nothing to wait for, so it answers true where the simulator without a
    // model answers false.
    HairSimulatorBase base;
    EXPECT_TRUE(base.Advance(1));
    EXPECT_TRUE(base.IsReady());
    EXPECT_FALSE(base.IsSimulating());
    EXPECT_FALSE(base.IsHostFlagSet());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
