// The library as a client meets it: loaded with dlopen, its functions bound by name, its records and
// failures crossing (never its exceptions), and its process-wide state kept apart from the program's own.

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

TEST_F(Boundary, ExportsExactlyTheFiftySevenFunctions)
{
    const std::set<std::string> expected = ExpectedNames();
    ASSERT_EQ(expected.size(), 57u);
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

// A client's profiler hears the solver's sections, from every solver, however many were made:
// each name is one location of the client's table.
TEST_F(Boundary, TheSolversSectionsReachTheClientsProfiler)
{
    Profile::Profiler clientProfiler(true);
    zelk.Zelk_SetProfilerInstance(&clientProfiler);
    constexpr int kSolvers = 120;  // more than the table's locations
    for (int n = 0; n < kSolvers; ++n) {
        Zelk_SolverManager* other = zelk.Zelk_CreateSolver();
        Zelk_ParticleDescription particle{};
        particle.mass = 1.0f;
        zelk.Zelk_Solver_CreateParticles(other, &particle, 1, ParticleInformation_Mass, nullptr);
        zelk.Zelk_Solver_Step(other, 0.1f);
        zelk.Zelk_Solver_Step(other, 0.1f);
        zelk.Zelk_DestroySolver(other);
    }
    zelk.Zelk_SetProfilerInstance(nullptr);
    for (const char* name : {"SolverManager::Step", "CollisionDetection::DetectCollisions"}) {
        SCOPED_TRACE(name);
        int locations = 0;
        for (const auto& result : clientProfiler.GetResults())
            locations += result.fullName == name;
        EXPECT_EQ(locations, 1);
        EXPECT_EQ(clientProfiler.FindLocationResult(name).calls, 2 * kSolvers);
    }
    EXPECT_FALSE(clientProfiler.maxLocationsReached);
}

TEST_F(Boundary, VersionAndParameters)
{
    EXPECT_EQ(zelk.Zelk_Version(), 10000);

    Zelk_SolverParams library{};
    zelk.Zelk_Solver_GetParameters(solver, &library);
    Zelk_SolverParams mine{};
    std::memset(&mine, 0x5A, sizeof mine);
    // Counts in the billions are refused (below).
    mine.positionIterCount = 7;
    mine.velocityIterCount = 0x5A5A;
    mine.contactIterCount = -3;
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

TEST_F(Boundary, RefusalsStopAtTheBoundaryAndReachTheCallbackBare)
{
    Zelk_ParticleDescription particle{};
    std::memset(&particle.type, 0x7F, sizeof particle.type);
    Zelk_ParticleSet* refused = nullptr;
    EXPECT_NO_THROW(refused = zelk.Zelk_Solver_CreateParticles(solver, &particle, 1, ParticleInformation_Type, nullptr));
    EXPECT_EQ(refused, nullptr) << "an unknown type is refused";
    EXPECT_EQ(zelk.TakeFailure(), "Requested solver engine for unknown particle type.");
    EXPECT_EQ(zelk.TakeFailure(), "") << "taking the failure clears it";
    Zelk_ConstraintDescription constraint{};
    constraint.particleIds = {0x80000000u, 0x80000001u, 0, 0};
    Zelk_ConstraintSet* none = nullptr;
    EXPECT_NO_THROW(none = zelk.Zelk_Solver_CreateConstraints(solver, &constraint, 1, ConstraintInformation_ParticleIds,
                                                              nullptr));
    EXPECT_EQ(none, nullptr) << "engine id 2 names no engine";
    // A later call that succeeds clears what was not taken.
    EXPECT_EQ(zelk.Zelk_Solver_GetParticleCount(solver, zelk.Zelk_Solver_GetAllParticles(solver)), 0u);
    EXPECT_EQ(zelk.TakeFailure(), "");
    EXPECT_EQ(heard.records, (std::vector<std::pair<int32_t, std::string>>{
                                 {2, "Requested solver engine for unknown particle type"},
                                 {2, "SolverFactory: Unknown SolverEngine type"}}));
}

// Whatever a client's callback or drawing throws into the library stops at the export it called: the
// call answers its refused value and leaves the text; what the library did not log itself is logged
// there with the function's name. A C caller (ctypes) would otherwise be unwound through.
TEST_F(Boundary, ExceptionsFromTheClientStopAtTheExportItCalled)
{
    Zelk_ParticleDescription made[2]{};
    made[1].x = {{1, 0, 0}};
    Zelk_ParticleSet* set = zelk.Zelk_Solver_CreateParticles(solver, made, 2, ParticleInformation_Position, nullptr);
    ASSERT_NE(set, nullptr);
    class ThrowingDrawing : public IVisualizer {
    public:
        void SetColor(const Zelk_Vector3&) override { throw std::length_error("no room to draw"); }
        void DrawPolyline(const Zelk_Vector3*, uint32_t, bool) override {}
    } drawing;
    struct Case {
        const char* name;
        std::function<bool()> run;  // true when the answer is the refused one
        std::string failure;
        std::vector<std::pair<int32_t, std::string>> logged;
    };
    const Case cases[] = {
        {"update throwing the library's kind",
         [&] {
             zelk.Zelk_Solver_UpdateParticles(solver, set, ParticleInformation_Position, nullptr,
                                              [](void*, Zelk_ParticleDescription*) { throw std::runtime_error("stop"); });
             return true;
         },
         "stop",
         {}},
        {"selection throwing another kind",
         [&] {
             return !zelk.Zelk_Solver_SelectParticles(
                 solver, set, ParticleInformation_All, nullptr,
                 [](void*, const Zelk_ParticleDescription*) -> bool { throw std::invalid_argument("bad predicate"); });
         },
         "bad predicate",
         {{2, "Zelk_Solver_SelectParticles failed: bad predicate"}}},
        {"update throwing no exception class",
         [&] {
             zelk.Zelk_Solver_UpdateParticles(solver, set, 0, nullptr, [](void*, Zelk_ParticleDescription*) { throw 7; });
             return true;
         },
         "Unknown exception",
         {{2, "Zelk_Solver_UpdateParticles failed: unknown exception"}}},
        {"drawing",
         [&] {
             zelk.Zelk_Solver_Visualize(solver, &drawing, nullptr);
             return true;
         },
         "no room to draw",
         {{2, "Zelk_Solver_Visualize failed: no room to draw"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.records.clear();
        bool refused = false;
        EXPECT_NO_THROW(refused = c.run());
        EXPECT_TRUE(refused);
        EXPECT_EQ(zelk.TakeFailure(), c.failure);
        EXPECT_EQ(heard.records, c.logged);
    }
    // The first record's update never reached the library; the solver goes on.
    std::vector<Zelk_ParticleDescription> read(2);
    zelk.Zelk_Solver_GetParticleInformation(solver, set, read.data(), ParticleInformation_Position);
    EXPECT_EQ(read[1].x, (Zelk_Vector3{{1, 0, 0}}));
    EXPECT_NO_THROW(zelk.Zelk_Solver_Step(solver, 0.01f));
    EXPECT_EQ(zelk.TakeFailure(), "");
}

// A failure belongs to the thread whose call failed.
TEST_F(Boundary, AFailureIsSeenOnlyByItsThread)
{
    Zelk_ParticleDescription particle{};
    particle.mass = -1.0f;
    EXPECT_EQ(zelk.Zelk_Solver_CreateParticles(solver, &particle, 1, ParticleInformation_Mass, nullptr), nullptr);
    std::string other = "not run";
    std::thread([&] { other = zelk.TakeFailure(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(zelk.TakeFailure(), "Requested creation of particle with negative or non-finite mass.");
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

// A null solver or kernel handle is refused with one Warning naming the function, and the call
// answers as for nothing: never followed.
TEST_F(Boundary, NullSolverAndKernelHandlesAreRefusedByName)
{
    Zelk_ParticleDescription particle{};
    Zelk_ConstraintDescription constraint{};
    Zelk_SolverParams parameters{};
    Zelk_ParticleSet* particles = nullptr;
    Zelk_ConstraintSet* constraints = nullptr;
    float value = 0.0f;
    struct Case {
        const char* name;
        std::function<bool()> run;  // true when the answer is the empty one
    };
    Zelk_SolverManager* none = nullptr;
    const Case cases[] = {
        {"Zelk_Solver_SetParameters", [&] { zelk.Zelk_Solver_SetParameters(none, nullptr); return true; }},
        {"Zelk_Solver_GetParameters", [&] { zelk.Zelk_Solver_GetParameters(none, &parameters); return true; }},
        {"Zelk_Solver_CreateParticles",
         [&] { return !zelk.Zelk_Solver_CreateParticles(none, &particle, 1, ParticleInformation_All, nullptr); }},
        {"Zelk_Solver_CreateConstraints",
         [&] { return !zelk.Zelk_Solver_CreateConstraints(none, &constraint, 1, 0, nullptr); }},
        {"Zelk_Solver_UpdateParticles",
         [&] { zelk.Zelk_Solver_UpdateParticles(none, particles, 0, nullptr, nullptr); return true; }},
        {"Zelk_Solver_SelectConstraints",
         [&] { return !zelk.Zelk_Solver_SelectConstraints(none, constraints, 0, nullptr, nullptr); }},
        {"Zelk_Solver_RemoveParticles", [&] { zelk.Zelk_Solver_RemoveParticles(none, particles); return true; }},
        {"Zelk_Solver_JoinParticleSets", [&] { return !zelk.Zelk_Solver_JoinParticleSets(none, &particles, 1); }},
        {"Zelk_Solver_GetParticleInformation",
         [&] { zelk.Zelk_Solver_GetParticleInformation(none, particles, &particle, 0); return true; }},
        {"Zelk_Solver_GetConstraintCount", [&] { return zelk.Zelk_Solver_GetConstraintCount(none, constraints) == 0; }},
        {"Zelk_Solver_GetAllParticles", [&] { return !zelk.Zelk_Solver_GetAllParticles(none); }},
        {"Zelk_Solver_Clear", [&] { zelk.Zelk_Solver_Clear(none); return true; }},
        {"Zelk_Solver_Step", [&] { zelk.Zelk_Solver_Step(none, 0.1f); return true; }},
        {"Zelk_Solver_AddCollidingGroupPair", [&] { zelk.Zelk_Solver_AddCollidingGroupPair(none, 1, 2); return true; }},
        {"Zelk_Solver_Visualize", [&] { zelk.Zelk_Solver_Visualize(none, nullptr, nullptr); return true; }},
        {"Zelk_CreateKernel", [&] { return !zelk.Zelk_CreateKernel(none, "kernel void k() {}", "k", false); }},
        {"Zelk_Solver_UpdateParticlesCL",
         [&] { zelk.Zelk_Solver_UpdateParticlesCL(none, particles, 0, nullptr); return true; }},
        {"Zelk_Solver_SelectConstraintsCL", [&] { return !zelk.Zelk_Solver_SelectConstraintsCL(none, constraints, 0, nullptr); }},
        {"Zelk_Kernel_SetArg", [&] { return zelk.Zelk_Kernel_SetArg(nullptr, 0, sizeof value, &value) != 0; }},
        {"Zelk_Kernel_SetBufferArg", [&] { return zelk.Zelk_Kernel_SetBufferArg(nullptr, 0, sizeof value, &value) != 0; }},
        {"Zelk_Kernel_ReleaseBuffers", [&] { zelk.Zelk_Kernel_ReleaseBuffers(nullptr); return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.records.clear();
        bool empty = false;
        EXPECT_NO_THROW(empty = c.run());
        EXPECT_TRUE(empty);
        ASSERT_EQ(heard.records.size(), 1u);
        EXPECT_EQ(heard.records[0].first, 3);
        EXPECT_THAT(heard.records[0].second, ::testing::HasSubstr(c.name));
    }
}

// Masses below 0 or not finite would turn corrections around or into NaN: creation refuses the
// call, an update or a capture keeps the particle's mass. Mass 0 pins a particle and stays allowed.
TEST_F(Boundary, UnusableMassesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Zelk_ParticleDescription made{};
    made.mass = 2.0f;
    Zelk_ParticleSet* set = zelk.Zelk_Solver_CreateParticles(solver, &made, 1, ParticleInformation_Mass, nullptr);
    for (const float mass : {-1.0f, nan, inf, -0.5f}) {
        SCOPED_TRACE(mass);
        heard.records.clear();
        Zelk_ParticleDescription bad{};
        bad.mass = mass;
        Zelk_ParticleDescription both[2] = {made, bad};
        EXPECT_EQ(zelk.Zelk_Solver_CreateParticles(solver, both, 2, ParticleInformation_Mass, nullptr), nullptr)
            << "created";
        EXPECT_EQ(zelk.TakeFailure(), "Requested creation of particle with negative or non-finite mass.");
        EXPECT_EQ(zelk.Zelk_Solver_GetParticleCount(solver, zelk.Zelk_Solver_GetAllParticles(solver)), 1u);
        heard.records.clear();
        static float g_mass;
        g_mass = mass;
        zelk.Zelk_Solver_UpdateParticles(solver, set, ParticleInformation_Mass | ParticleInformation_Position, nullptr,
                                         [](void*, Zelk_ParticleDescription* d) {
                                             d->mass = g_mass;
                                             d->x = {{1, 2, 3}};
                                         });
        Zelk_ParticleDescription read{};
        zelk.Zelk_Solver_GetParticleInformation(solver, set, &read, ParticleInformation_Mass | ParticleInformation_Position);
        EXPECT_EQ(read.mass, 2.0f) << "the mass it had";
        EXPECT_EQ(read.x, (Zelk_Vector3{{1, 2, 3}})) << "the rest of the update stands";
        ASSERT_EQ(heard.records.size(), 1u);
        EXPECT_EQ(heard.records[0].first, 3);
        EXPECT_THAT(heard.records[0].second, ::testing::HasSubstr("Refused negative or non-finite mass"));
    }
    Zelk_ParticleDescription pinned{};
    EXPECT_NE(zelk.Zelk_Solver_CreateParticles(solver, &pinned, 1, ParticleInformation_Mass, nullptr), nullptr);
}

// A non-finite position, velocity or stiffness spreads NaN over every point it is joined to: creation
// refuses the call, an update keeps the value the particle or constraint had.
TEST_F(Boundary, NonFiniteParticlesAndStiffnessesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Zelk_ParticleDescription two[2]{};
    two[0].mass = two[1].mass = 1.0f;
    two[1].x = {{1, 0, 0}};
    Zelk_ParticleSet* set = zelk.Zelk_Solver_CreateParticles(
        solver, two, 2, ParticleInformation_Mass | ParticleInformation_Position | ParticleInformation_Velocity, nullptr);
    ASSERT_NE(set, nullptr);
    std::vector<Zelk_GlobalId> ids(2);
    {
        std::vector<Zelk_ParticleDescription> read(2);
        zelk.Zelk_Solver_GetParticleInformation(solver, set, read.data(), ParticleInformation_Id);
        ids = {read[0].id, read[1].id};
    }
    Zelk_ConstraintDescription link{};
    link.type = ConstraintType_PBD_Distance;
    link.particleIds = {ids[0], ids[1], 0, 0};
    link.stiffness = {{0.5f, 0.5f, 0.5f}};
    const uint32_t linkFlags = ConstraintInformation_Type | ConstraintInformation_ParticleIds | ConstraintInformation_Stiffness;
    Zelk_ConstraintSet* links = zelk.Zelk_Solver_CreateConstraints(solver, &link, 1, linkFlags, nullptr);
    ASSERT_NE(links, nullptr);
    for (const float bad : {nan, inf, -inf}) {
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(std::to_string(bad) + " in coordinate " + std::to_string(axis));
            struct Field {
                uint32_t flag;
                Zelk_Vector3 Zelk_ParticleDescription::*member;
                const char* name;
            };
            for (const Field& f : {Field{ParticleInformation_Position, &Zelk_ParticleDescription::x, "position"},
                                   Field{ParticleInformation_Velocity, &Zelk_ParticleDescription::v, "velocity"}}) {
                Zelk_ParticleDescription made{};
                made.mass = 1.0f;
                (made.*f.member)[axis] = bad;
                EXPECT_EQ(zelk.Zelk_Solver_CreateParticles(solver, &made, 1, f.flag | ParticleInformation_Mass, nullptr), nullptr);
                EXPECT_EQ(zelk.TakeFailure(), std::string("Requested creation of particle with non-finite ") + f.name + ".");
                heard.records.clear();
                static Zelk_ParticleDescription g_update;
                g_update = made;
                static Zelk_Vector3 Zelk_ParticleDescription::*g_member;
                g_member = f.member;
                zelk.Zelk_Solver_UpdateParticles(solver, set, f.flag, nullptr,
                                                 [](void*, Zelk_ParticleDescription* d) { d->*g_member = g_update.*g_member; });
                ASSERT_EQ(heard.records.size(), 2u);
                EXPECT_THAT(heard.records[0].second, ::testing::HasSubstr(std::string("Refused non-finite ") + f.name));
            }
            Zelk_ConstraintDescription made = link;
            made.stiffness[axis] = bad;
            EXPECT_EQ(zelk.Zelk_Solver_CreateConstraints(solver, &made, 1, linkFlags, nullptr), nullptr);
            EXPECT_EQ(zelk.TakeFailure(), "Requested creation of constraint with non-finite stiffness.");
            static Zelk_Vector3 g_stiffness;
            g_stiffness = made.stiffness;
            zelk.Zelk_Solver_UpdateConstraints(solver, links, ConstraintInformation_Stiffness, nullptr,
                                               [](void*, Zelk_ConstraintDescription* d) { d->stiffness = g_stiffness; });
        }
    }
    // Nothing unusable got in: the two particles and their link are as made, and a step stays finite.
    EXPECT_EQ(zelk.Zelk_Solver_GetParticleCount(solver, zelk.Zelk_Solver_GetAllParticles(solver)), 2u);
    Zelk_ConstraintDescription readLink{};
    zelk.Zelk_Solver_GetConstraintInformation(solver, links, &readLink, ConstraintInformation_Stiffness);
    EXPECT_EQ(readLink.stiffness, link.stiffness);
    std::vector<Zelk_ParticleDescription> read(2);
    zelk.Zelk_Solver_GetParticleInformation(solver, set, read.data(), ParticleInformation_Position);
    EXPECT_EQ(read[1].x, (Zelk_Vector3{{1, 0, 0}}));
    for (int i = 0; i < 8; ++i)
        zelk.Zelk_Solver_Step(solver, 0.01f);
    zelk.Zelk_Solver_GetParticleInformation(solver, set, read.data(), ParticleInformation_Position | ParticleInformation_Velocity);
    for (const Zelk_ParticleDescription& p : read)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_TRUE(std::isfinite(p.x[axis]) && std::isfinite(p.v[axis]));
}

TEST_F(Boundary, AbsurdIterationCountsAreRefusedWhole)
{
    Zelk_SolverParams before{};
    zelk.Zelk_Solver_GetParameters(solver, &before);
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(field);
        Zelk_SolverParams wanted = before;
        wanted.collisionTolerance = 0.25f;
        int32_t* counts[] = {&wanted.positionIterCount, &wanted.velocityIterCount, &wanted.contactIterCount};
        *counts[field] = 2000000000;
        heard.records.clear();
        zelk.Zelk_Solver_SetParameters(solver, &wanted);
        Zelk_SolverParams read{};
        zelk.Zelk_Solver_GetParameters(solver, &read);
        EXPECT_EQ(std::memcmp(&read, &before, sizeof read), 0) << "nothing of the block is taken";
        ASSERT_EQ(heard.records.size(), 1u);
        EXPECT_EQ(heard.records[0].first, 3);
        EXPECT_THAT(heard.records[0].second, ::testing::HasSubstr("2000000000"));
        // A large but sane count is the caller's to choose.
        *counts[field] = 100000;
        zelk.Zelk_Solver_SetParameters(solver, &wanted);
        zelk.Zelk_Solver_GetParameters(solver, &read);
        EXPECT_EQ(read.collisionTolerance, 0.25f);
        zelk.Zelk_Solver_SetParameters(solver, &before);
    }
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
        EXPECT_NO_THROW(c.run(nullptr));
        EXPECT_EQ(zelk.TakeFailure(), c.text);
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
