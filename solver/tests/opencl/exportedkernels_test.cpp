// Client kernels as a client meets them: through the exported functions of the loaded library, with
// the library's log records heard through its callback.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "solver/tests/zelkclient.h"

namespace Tavrin::Zelk::Testing {

// Creates, runs and deletes OpenCL kernels through the exported functions of the loaded library
// and compares the log records it sends back. Each test gets its own solver, while the loaded
// client is shared. The callback writes through a global pointer into the fixture's list, so that
// pointer has to be set before the callback is registered and cleared after it is removed. Which
// tests run depends on whether the solver reports OpenCL.
extern const char* const kRecordKernelsText;

namespace exportedkernels_test {

// The callback receives a level and a text but no context, so a global is its way to the running
// fixture. It is null between tests.
std::vector<std::pair<int32_t, std::string>>* g_exportedKernelsHeard = nullptr;

// The text is copied into a string, so a record stays valid whatever the library does with its
// buffer later.
void ListenToTheLibrary(int32_t level, const char* text) { g_exportedKernelsHeard->emplace_back(level, text); }

class ExportedKernels : public ::testing::Test {
protected:
    static ZelkClient& Client() { return SharedZelkClient(); }

    void SetUp() override
    {
        // A failure here leaves the solver null and the callback unset, but GoogleTest still calls
        // TearDown.
        ASSERT_TRUE(Client().ok()) << Client().error();
        g_exportedKernelsHeard = &heard;
        zelk.Zelk_SetLogCallback(&ListenToTheLibrary);
        solver = zelk.Zelk_CreateSolver();
        Zelk_SolverParams params{};
        zelk.Zelk_Solver_GetParameters(solver, &params);
        hasOpenCL = params.hasOpenCL;
        // Drops whatever creating the solver logged, so tests can compare the whole list from an
        // empty start.
        heard.clear();
    }

    void TearDown() override
    {
        // Without a loaded library there is no solver to destroy and no export to call.
        if (!Client().ok())
            return;
        // The solver goes first, while the callback can still take its messages; then the
        // callback, and last the pointer it writes through.
        zelk.Zelk_DestroySolver(solver);
        zelk.Zelk_SetLogCallback(nullptr);
        g_exportedKernelsHeard = nullptr;
    }

    ZelkClient& zelk = Client();
    Zelk_SolverManager* solver = nullptr;
    bool hasOpenCL = false;
    std::vector<std::pair<int32_t, std::string>> heard;
};

TEST_F(ExportedKernels, WithoutADeviceKernelsAnswerNull)
{
    if (hasOpenCL)
        GTEST_SKIP() << "this run has an OpenCL device";
    // The null name must give the same answer as a valid one: without a device, the missing device
    // is what gets reported.
    const std::pair<const char*, const char*> cases[] = {
        {"__kernel void k(__global int* a) {}", "k"},
        {"__kernel void k(__global int* a) {}", nullptr},
    };
    for (const auto& [source, name] : cases) {
        heard.clear();
        EXPECT_EQ(zelk.Zelk_CreateKernel(solver, source, name, true), nullptr);
        // Comparing the whole list fixes the number and order of records as well as their text:
        // one failed creation logs two errors.
        EXPECT_EQ(heard, (std::vector<std::pair<int32_t, std::string>>{
                             {2, "OpenCL: Cannot create kernel, OpenCL not initialized"},
                             {2, "Error during OpenCL kernel creation: Cannot create kernel: OpenCL not initialized"}}))
            << (name ? name : "null name");
    }
    heard.clear();
    // A null source is reported even without a device and gives a single record, so it is checked
    // before OpenCL is.
    EXPECT_EQ(zelk.Zelk_CreateKernel(solver, nullptr, "k", false), nullptr);
    EXPECT_EQ(heard, (std::vector<std::pair<int32_t, std::string>>{
                         {2, "Error during OpenCL kernel creation: the kernel source is null"}}));
}

TEST_F(ExportedKernels, AKernelMovesParticlesThroughTheExports)
{
    if (!hasOpenCL)
        GTEST_SKIP() << "no OpenCL device in this run";
    // The last argument matters: the same source is refused at the end of this test, where it is
    // false.
    Zelk_OpenCLKernel* move = zelk.Zelk_CreateKernel(solver, kRecordKernelsText, "MoveParticles", true);
    ASSERT_NE(move, nullptr);
    std::vector<Zelk_ParticleDescription> particles(3);
    for (size_t i = 0; i < particles.size(); ++i) {
        particles[i].type = ParticleType_PBD_Particle;
        particles[i].mass = 1.0f;
        particles[i].x = {{float(i), 0.0f, 0.0f}};
    }
    // Names the fields filled in above, so the library knows which parts of each description to
    // read.
    const uint32_t flags = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position;
    Zelk_ParticleSet* set = zelk.Zelk_Solver_CreateParticles(solver, particles.data(), 3, flags, nullptr);
    const float dx = 2.0f;
    // Argument 1 is the shift in x and must be set before the update runs the kernel.
    EXPECT_EQ(zelk.Zelk_Kernel_SetArg(move, 1, sizeof dx, &dx), 0);
    // Only positions are asked for here, so the masses read back below must be unchanged.
    zelk.Zelk_Solver_UpdateParticlesCL(solver, set, ParticleInformation_Position, move);
    std::vector<Zelk_ParticleDescription> out(3);
    zelk.Zelk_Solver_GetParticleInformation(solver, set, out.data(), ParticleInformation_Position | ParticleInformation_Mass);
    for (size_t i = 0; i < out.size(); ++i) {
        // Exact comparison works because small whole numbers and their sums are exact in floats:
        // particle 1 moves from 1 to 3.
        EXPECT_EQ(out[i].x[0], float(i) + 2.0f) << i;
        EXPECT_EQ(out[i].mass, 1.0f) << i;
    }

    // A buffer argument set through the exports is what the kernel reads; a bad index fails.
    std::vector<Zelk_ParticleDescription> records = out;
    for (Zelk_ParticleDescription& record : records)
        record.x[0] = -1.0f;
    EXPECT_EQ(zelk.Zelk_Kernel_SetBufferArg(move, 0, uint32_t(records.size() * sizeof records[0]), records.data()), 0);
    // The kernel takes arguments 0 and 1, so index 2 is the first one out of range.
    EXPECT_NE(zelk.Zelk_Kernel_SetArg(move, 2, sizeof dx, &dx), 0);
    EXPECT_EQ(zelk.TakeFailure(), "OpenCL kernel argument index larger than number of arguments");
    zelk.Zelk_Kernel_ReleaseBuffers(move);
    // The list has not been cleared since SetUp, so this also shows that the successful calls
    // above logged nothing.
    EXPECT_EQ(heard, (std::vector<std::pair<int32_t, std::string>>{
                         {2, "OpenCL: Kernel argument index larger than number of arguments"}}));
    zelk.Zelk_DeleteKernel(move);

    heard.clear();
    EXPECT_EQ(zelk.Zelk_CreateKernel(solver, kRecordKernelsText, "MoveParticles", false), nullptr);
    // Fatal, because heard[1] is read next.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, 2);
    // rfind from position 0 tests how the text begins. The rest is left open because the build
    // output differs between drivers.
    EXPECT_EQ(heard[1].second.rfind("Error during OpenCL kernel creation: OpenCL build error\nclBuildProgram", 0), 0u);
}

}  // namespace exportedkernels_test
}  // namespace Tavrin::Zelk::Testing
