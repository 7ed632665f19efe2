// The library as a client meets it: loaded with dlopen, its functions bound by name, its records and
// exceptions crossing, and its process-wide state kept apart from the program's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <elf.h>
#include <fenv.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nativetools/log.h"
#include "nativetools/profiler.h"
#include "solver/tests/zelkclient.h"

namespace Tavrin::Zelk::Testing {
namespace {

// The defined symbols a loader can bind to from outside the file.
std::set<std::string> ExportedSymbols(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const char* strings = bytes.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            const Elf64_Sym& symbol = symbols[k];
            const int binding = ELF64_ST_BIND(symbol.st_info);
            const int visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL)
                continue;
            if (visibility == STV_DEFAULT || visibility == STV_PROTECTED)
                names.insert(strings + symbol.st_name);
        }
    }
    return names;
}

std::set<std::string> ExpectedNames()
{
    std::set<std::string> names;
#define ZELK_NAME(name) names.insert(#name);
    ZELK_CLIENT_FUNCTIONS(ZELK_NAME)
#undef ZELK_NAME
    return names;
}

// What the library said through the callback; the callback itself is not thread-safe on purpose,
// since the library promises never to enter it twice at once.
struct Heard {
    std::vector<std::pair<int32_t, std::string>> records;
    std::atomic<int32_t> inside{0};
    std::atomic<int32_t> overlaps{0};
};
Heard* g_heard = nullptr;

void Listen(int32_t level, const char* text)
{
    if (g_heard->inside.fetch_add(1) != 0)
        ++g_heard->overlaps;
    g_heard->records.emplace_back(level, text);
    g_heard->inside.fetch_sub(1);
}

void SlowListen(int32_t level, const char* text)
{
    if (g_heard->inside.fetch_add(1) != 0)
        ++g_heard->overlaps;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    g_heard->records.emplace_back(level, text);
    g_heard->inside.fetch_sub(1);
}

class Boundary : public ::testing::Test {
protected:
    static ZelkClient& Client() { return SharedZelkClient(); }

    void SetUp() override
    {
        ASSERT_TRUE(Client().ok()) << Client().error();
        g_heard = &heard;
        Client().Zelk_SetLogCallback(&Listen);
        solver = Client().Zelk_CreateSolver();
        heard.records.clear();
    }

    void TearDown() override
    {
        if (!Client().ok())
            return;
        Client().Zelk_DestroySolver(solver);
        Client().Zelk_SetLogCallback(nullptr);
        g_heard = nullptr;
    }

    ZelkClient& zelk = Client();
    Zelk_SolverManager* solver = nullptr;
    Heard heard;
};

TEST_F(Boundary, ExportsExactlyTheFiftySixFunctions)
{
    const std::set<std::string> expected = ExpectedNames();
    ASSERT_EQ(expected.size(), 56u);
    EXPECT_EQ(ExportedSymbols(SolverLibraryPath()), expected);
    EXPECT_EQ(std::set<std::string>(zelk.bound().begin(), zelk.bound().end()), expected);
}

TEST_F(Boundary, TheProgramKeepsItsOwnLoggerAndProfiler)
{
    Log::ILogger* programLogger = Log::GetLogger();
    Profile::Profiler* programProfiler = Profile::GetProfilerInstance();
    Profile::Profiler clientProfiler(true);
    zelk.Zelk_SetProfilerInstance(&clientProfiler);
    zelk.Zelk_SetLogCallback(&Listen);
    Zelk_SolverManager* other = zelk.Zelk_CreateSolver();
    zelk.Zelk_DestroySolver(other);
    EXPECT_EQ(Log::GetLogger(), programLogger);
    EXPECT_EQ(Profile::GetProfilerInstance(), programProfiler);
    zelk.Zelk_SetProfilerInstance(nullptr);

    // The library's logger is installed in its own copy: its errors reach the callback.
    EXPECT_EQ(zelk.Zelk_CreateKernel(solver, nullptr, nullptr, false), nullptr);
    EXPECT_FALSE(heard.records.empty());
}

TEST_F(Boundary, VersionAndParameters)
{
    EXPECT_EQ(zelk.Zelk_Version(), 10000);

    Zelk_SolverParams library{};
    zelk.Zelk_Solver_GetParameters(solver, &library);
    Zelk_SolverParams mine{};
    std::memset(&mine, 0x5A, sizeof mine);
    mine.hasOpenCL = !library.hasOpenCL;
    zelk.Zelk_Solver_SetParameters(solver, &mine);
    Zelk_SolverParams read{};
    zelk.Zelk_Solver_GetParameters(solver, &read);
    EXPECT_EQ(read.hasOpenCL, library.hasOpenCL) << "the caller's hasOpenCL is never taken";
    read.hasOpenCL = mine.hasOpenCL;
    EXPECT_EQ(std::memcmp(&read, &mine, sizeof mine), 0) << "every other byte is the caller's";

    zelk.Zelk_Solver_SetParameters(solver, nullptr);
    zelk.Zelk_Solver_GetParameters(solver, &read);
    const uint32_t minSpeedBits = 0x358637BD;
    float minSpeed;
    std::memcpy(&minSpeed, &minSpeedBits, sizeof minSpeed);
    Zelk_SolverParams defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.positionIterCount = 5;
    defaults.velocityIterCount = 5;
    defaults.contactIterCount = 5;
    defaults.maxSpeed = 600.0f;
    defaults.minSpeed = minSpeed;
    defaults.collisionTolerance = 0.1f;
    defaults.contactStiffnessParticleRigidBody = 100.0f;
    defaults.contactStiffnessRigidBody = 1.0f;
    // Padding bytes carry the caller's earlier record; compare field by field.
    EXPECT_EQ(read.positionIterCount, 5);
    EXPECT_EQ(read.velocityIterCount, 5);
    EXPECT_EQ(read.contactIterCount, 5);
    for (const auto& [got, want] : {std::pair(read.maxSpeed, defaults.maxSpeed), std::pair(read.minSpeed, minSpeed),
                                    std::pair(read.collisionTolerance, defaults.collisionTolerance),
                                    std::pair(read.contactStiffnessParticleRigidBody, 100.0f),
                                    std::pair(read.contactStiffnessRigidBody, 1.0f),
                                    std::pair(read.pbdParticleFrictionCoefficient, 0.0f),
                                    std::pair(read.pbdParticleRestitutionCoefficient, 0.0f)})
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " should be " << want;
    EXPECT_EQ(read.hasOpenCL, library.hasOpenCL);
}

TEST_F(Boundary, RefusalsCrossAsExceptionsAndReachTheCallbackBare)
{
    Zelk_ParticleDescription particle{};
    std::memset(&particle.type, 0x7F, sizeof particle.type);
    try {
        zelk.Zelk_Solver_CreateParticles(solver, &particle, 1, ParticleInformation_Type, nullptr);
        ADD_FAILURE() << "an unknown type is refused";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Requested solver engine for unknown particle type.");
    }
    Zelk_ConstraintDescription constraint{};
    constraint.particleIds = {0x80000000u, 0x80000001u, 0, 0};
    try {
        zelk.Zelk_Solver_CreateConstraints(solver, &constraint, 1, ConstraintInformation_ParticleIds, nullptr);
        ADD_FAILURE() << "engine id 2 names no engine";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unknown SolverEngine type.");
    }
    EXPECT_EQ(heard.records, (std::vector<std::pair<int32_t, std::string>>{
                                 {2, "Requested solver engine for unknown particle type"},
                                 {2, "SolverFactory: Unknown SolverEngine type"}}));
    EXPECT_EQ(zelk.Zelk_Solver_GetParticleCount(solver, zelk.Zelk_Solver_GetAllParticles(solver)), 0u);
}

TEST_F(Boundary, NullHandlesAreNothing)
{
    EXPECT_NO_THROW(zelk.Zelk_DeleteMesh(nullptr));
    EXPECT_NO_THROW(zelk.Zelk_DeleteCapture(nullptr));
    EXPECT_NO_THROW(zelk.Zelk_DeleteKernel(nullptr));
    EXPECT_EQ(zelk.Zelk_Capture_GetParticleCount(nullptr), 0u);
    EXPECT_EQ(zelk.Zelk_Capture_GetConstraintCount(nullptr), 0u);
    EXPECT_EQ(zelk.Zelk_Mesh_GetVertexCount(nullptr), 0);
    EXPECT_TRUE(heard.records.empty());
}

TEST_F(Boundary, AnEmptySolverStepsDrawsAndKeepsItsAllSets)
{
    Zelk_ParticleSet* all = zelk.Zelk_Solver_GetAllParticles(solver);
    zelk.Zelk_Solver_Step(solver, 1.0f / 60.0f);
    zelk.Zelk_Solver_Visualize(solver, nullptr, nullptr);
    zelk.Zelk_Solver_DiscardParticleSet(solver, all);
    zelk.Zelk_Solver_RemoveParticles(solver, all);
    zelk.Zelk_Solver_AddCollidingGroupPair(solver, 1, 2);
    zelk.Zelk_Solver_Clear(solver);
    EXPECT_EQ(zelk.Zelk_Solver_GetAllParticles(solver), all);
    Zelk_ParticleSet* unknown = reinterpret_cast<Zelk_ParticleSet*>(&heard);
    Zelk_ParticleSet* joined = zelk.Zelk_Solver_JoinParticleSets(solver, &unknown, 1);
    EXPECT_EQ(zelk.Zelk_Solver_GetParticleCount(solver, joined), 0u);
    EXPECT_EQ(zelk.Zelk_Solver_GetParticleCount(solver, unknown), 0u);
    EXPECT_TRUE(heard.records.empty()) << "the unknown set of a join is only a Verbose record";
}

TEST_F(Boundary, TheDivideByZeroTrapStaysOff)
{
    feclearexcept(FE_ALL_EXCEPT);
    Zelk_SolverManager* other = zelk.Zelk_CreateSolver();
    zelk.Zelk_Solver_SetParameters(other, nullptr);
    zelk.Zelk_Solver_Step(other, 0.5f);
    zelk.Zelk_Solver_Step(other, 0.0f);
    zelk.Zelk_DestroySolver(other);
    EXPECT_EQ(fegetexcept() & FE_DIVBYZERO, 0);
}

TEST_F(Boundary, RefusedTimeStepsWarn)
{
    for (const float dt : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        heard.records.clear();
        EXPECT_NO_THROW(zelk.Zelk_Solver_Step(solver, dt));
        ASSERT_EQ(heard.records.size(), 1u) << dt;
        EXPECT_EQ(heard.records[0].first, 3) << dt;
        EXPECT_THAT(heard.records[0].second, ::testing::HasSubstr("not a positive finite number"));
    }
}

TEST_F(Boundary, KernelPassesRefuseANullKernel)
{
    Zelk_ParticleSet* particles = zelk.Zelk_Solver_GetAllParticles(solver);
    Zelk_ConstraintSet* constraints = zelk.Zelk_Solver_GetAllConstraints(solver);
    struct Case {
        std::function<void(Zelk_OpenCLKernel*)> run;
        const char* text;
    };
    const Case cases[] = {
        {[&](Zelk_OpenCLKernel* k) { zelk.Zelk_Solver_UpdateParticlesCL(solver, particles, ParticleInformation_All, k); },
         "Attempted use of null OpenCL kernel with Update"},
        {[&](Zelk_OpenCLKernel* k) { zelk.Zelk_Solver_UpdateConstraintsCL(solver, constraints, 0, k); },
         "Attempted use of null OpenCL kernel with Update"},
        {[&](Zelk_OpenCLKernel* k) { zelk.Zelk_Solver_SelectParticlesCL(solver, particles, 0, k); },
         "Attempted use of null OpenCL kernel with Select"},
        {[&](Zelk_OpenCLKernel* k) { zelk.Zelk_Solver_SelectConstraintsCL(solver, constraints, 0, k); },
         "Attempted use of null OpenCL kernel with Select"},
    };
    for (const Case& c : cases) {
        heard.records.clear();
        try {
            c.run(nullptr);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        EXPECT_EQ(heard.records, (std::vector<std::pair<int32_t, std::string>>{{2, c.text}}));
    }
}

TEST_F(Boundary, CallbacksFromManyThreadsNeverOverlap)
{
    zelk.Zelk_SetLogCallback(&SlowListen);
    constexpr int kThreads = 8;
    constexpr int kCalls = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Zelk_SolverManager* own = zelk.Zelk_CreateSolver();
            for (int i = 0; i < kCalls; ++i)
                zelk.Zelk_CreateKernel(own, nullptr, "k", false);
            zelk.Zelk_DestroySolver(own);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(heard.overlaps.load(), 0);
    EXPECT_EQ(heard.records.size(), size_t(kThreads * kCalls));
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
