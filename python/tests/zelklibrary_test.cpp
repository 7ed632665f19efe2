// The run-time loader of the solver library, against stand-ins built beside the tests and the real
// library.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "nativetools/profiler.h"
#include "python/zelklibrary.h"
#include "solver/tests/logrecorder.h"

namespace Tavrin::Zelk {
namespace {

using Testing::LogCapture;

// Written out rather than taken from the table's own list, so a reordered table fails here.
const char* const kZelkBindOrder[] = {
    "Zelk_Version", "Zelk_SetLogCallback", "Zelk_SetProfilerInstance", "Zelk_CreateSolver", "Zelk_DestroySolver",
    "Zelk_Solver_SetParameters", "Zelk_Solver_GetParameters", "Zelk_Solver_CreateParticles",
    "Zelk_Solver_CreateConstraints", "Zelk_Solver_DiscardParticleSet", "Zelk_Solver_DiscardConstraintSet",
    "Zelk_Solver_UpdateParticles", "Zelk_Solver_UpdateConstraints", "Zelk_Solver_SelectParticles",
    "Zelk_Solver_SelectConstraints", "Zelk_Solver_RemoveParticles", "Zelk_Solver_RemoveConstraints",
    "Zelk_Solver_JoinParticleSets", "Zelk_Solver_JoinConstraintSets", "Zelk_Solver_GetParticleInformation",
    "Zelk_Solver_GetConstraintInformation", "Zelk_Solver_GetParticleCount", "Zelk_Solver_GetConstraintCount",
    "Zelk_Solver_GetAllParticles", "Zelk_Solver_GetAllConstraints", "Zelk_Solver_Clear", "Zelk_Solver_Step",
    "Zelk_Solver_AddCollidingGroupPair", "Zelk_Solver_RemoveCollidingGroupPair", "Zelk_Solver_UpdateParticlesCL",
    "Zelk_Solver_UpdateConstraintsCL", "Zelk_Solver_SelectParticlesCL", "Zelk_Solver_SelectConstraintsCL",
    "Zelk_Solver_CreateObjectsFromCapture", "Zelk_Solver_UpdateObjectsFromCapture", "Zelk_Solver_Visualize",
    "Zelk_CreateMesh", "Zelk_DeleteMesh", "Zelk_Mesh_SetVertices", "Zelk_Mesh_SetFaces", "Zelk_Mesh_SetTriangles",
    "Zelk_Mesh_GetVertexCount", "Zelk_Mesh_GetVertices", "Zelk_Mesh_GetFaceCount", "Zelk_Mesh_GetTriangles",
    "Zelk_CreateKernel", "Zelk_DeleteKernel", "Zelk_Kernel_SetArg", "Zelk_Kernel_SetBufferArg",
    "Zelk_Kernel_ReleaseBuffers", "Zelk_CreateCapture", "Zelk_CreateCaptureFromFile", "Zelk_DeleteCapture",
    "Zelk_Capture_GetParticleCount", "Zelk_Capture_GetConstraintCount", "Zelk_Capture_WriteToFile"};
// Follows the list above, so a name added or dropped there changes it and trips the static_assert
// in the binding test.
constexpr size_t kZelkEntryCount = sizeof(kZelkBindOrder) / sizeof(kZelkBindOrder[0]);

std::string StubDirectory(const char* variant) { return std::string(ZELK_STUB_ROOT) + "/" + variant; }

// Reads the table as a row of pointers, so it depends on the entries being the first members of
// Library, in bind order and with nothing between them. The position is not checked against the
// table size. Copying the bytes avoids reading a function pointer through an unrelated type.
void* EntryAt(const Library& library, size_t position)
{
    void* entry = nullptr;
    std::memcpy(&entry, reinterpret_cast<const char*>(&library) + position * sizeof(void*), sizeof(void*));
    return entry;
}

template <class T>
T StubHook(const char* name)
{
    void* symbol = ::dlsym(LibraryInstance.module.get(), name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<T>(symbol);
}

int StubCount(const char* name) { return StubHook<int (*)()>(name)(); }

// Every test starts and ends with nothing loaded, so each stand-in starts from its initial state.
class ZelkLoader : public ::testing::Test {
protected:
    void SetUp() override { LibraryInstance = Library(); }
    void TearDown() override { LibraryInstance = Library(); }
};

TEST_F(ZelkLoader, CompleteLibraryIsBoundInBindOrderAndGetsTheCallbackAndTheProfiler)
{
    // Pins the number of entries, so a change to the list above has to be made here on purpose.
    static_assert(kZelkEntryCount == 56);
    // Captures down to Debug, so the empty record list below means that a good load logs nothing
    // even at that level.
    LogCapture log(Log::Debug);
    const std::string directory = StubDirectory("complete");
    ASSERT_TRUE(InstallLibrary(directory.c_str()));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(LibraryInstance.path, directory + "/Tavrin.Zelk.Solver.so");
    for (size_t i = 0; i < kZelkEntryCount; ++i) {
        // Each name is looked up afresh and compared with the pointer at its position. Two swapped
        // entries would still both be bound, but they would fail here.
        void* expected = ::dlsym(LibraryInstance.module.get(), kZelkBindOrder[i]);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(EntryAt(LibraryInstance, i), expected) << "position " << i << " " << kZelkBindOrder[i];
    }
    // The set handles reach their discard and count entries by these offsets.
    EXPECT_EQ(EntryAt(LibraryInstance, 72 / 8), reinterpret_cast<void*>(LibraryInstance.Zelk_Solver_DiscardParticleSet));
    // With eight-byte pointers, offset 168 is position 21 counted from 0, just as 72 is position
    // 9. Inserting an entry before either one would move it.
    EXPECT_EQ(EntryAt(LibraryInstance, 168 / 8), reinterpret_cast<void*>(LibraryInstance.Zelk_Solver_GetParticleCount));
    EXPECT_EQ(EntryAt(LibraryInstance, 80 / 8), reinterpret_cast<void*>(LibraryInstance.Zelk_Solver_DiscardConstraintSet));
    EXPECT_EQ(EntryAt(LibraryInstance, 176 / 8), reinterpret_cast<void*>(LibraryInstance.Zelk_Solver_GetConstraintCount));

    // Exactly one call each, so handing the callback or the profiler over twice would fail as
    // well.
    EXPECT_EQ(StubCount("ZelkStub_CallbackCalls"), 1);
    EXPECT_EQ(StubCount("ZelkStub_ProfilerCalls"), 1);
    EXPECT_EQ(StubHook<void* (*)()>("ZelkStub_Profiler")(), Profile::GetProfilerInstance());
}

TEST_F(ZelkLoader, DirectoryAndFileNameAreJoinedWithOneSeparator)
{
    // A trailing slash must not end up doubled in the path, so both spellings have to give the
    // same text.
    for (const std::string& directory : {StubDirectory("complete"), StubDirectory("complete") + "/"}) {
        SCOPED_TRACE(directory);
        auto [library, error] = Library::Load(directory.c_str());
        EXPECT_EQ(error, "");
        EXPECT_NE(library.Zelk_Version, nullptr);
        EXPECT_EQ(library.path, StubDirectory("complete") + "/Tavrin.Zelk.Solver.so");
    }
}

// A bare or relative name would be looked up in the working directory and the loader's search path.
TEST_F(ZelkLoader, OnlyAnAbsoluteDirectoryIsLoadedFrom)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(ZELK_STUB_ROOT);
    for (const char* directory : {static_cast<const char*>(nullptr), "", "complete", "./complete", "complete/"}) {
        SCOPED_TRACE(directory ? directory : "(null)");
        LogCapture log;
        EXPECT_FALSE(InstallLibrary(directory));
        EXPECT_EQ(LibraryInstance.Zelk_Version, nullptr);
        EXPECT_FALSE(LibraryInstance.module);
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].first, Log::Error);
        // Searching backwards from position 0 makes this a prefix test, which leaves the rest of
        // the message free.
        EXPECT_EQ(records[0].second.rfind("Could not load Zelk library from ", 0), 0u) << records[0].second;
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous);
}

TEST_F(ZelkLoader, MissingLibraryKeepsTheLoadersTextAsItIs)
{
    const std::string directory = std::string(ZELK_STUB_ROOT) + "/no-such-folder";
    const std::string file = directory + "/Tavrin.Zelk.Solver.so";
    ::dlerror();
    // Makes the same load fail directly to get the system's own wording, which differs between
    // platforms. The call to dlerror before it clears an older error that could be mistaken for
    // this one.
    ASSERT_EQ(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    // Copied into a string at once, because a later loader call may overwrite the text that
    // dlerror returns.
    const std::string loaderText = ::dlerror();

    auto [library, error] = Library::Load(directory.c_str());
    EXPECT_EQ(error, loaderText);
    EXPECT_EQ(library.Zelk_Version, nullptr);

    LogCapture log;
    EXPECT_FALSE(InstallLibrary(directory.c_str()));
    EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{
                                 {Log::Error, "Could not load Zelk library from " + directory + ", error: " + loaderText}}));
}

TEST_F(ZelkLoader, MissingExportStopsTheBindingAndLeavesTheTableUnusable)
{
    LogCapture log;
    const std::string directory = StubDirectory("noclear");
    EXPECT_FALSE(InstallLibrary(directory.c_str()));
    // Two records are expected in this order: the warning from binding names the export, then the
    // error from installing adds the directory and repeats the cause.
    EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{
                                 {Log::Warning, "Function not found: Zelk_Solver_Clear"},
                                 {Log::Error, "Could not load Zelk library from " + directory +
                                                  ", error: Function not found: Zelk_Solver_Clear"}}));
    // The version entry is first in bind order, yet it must be null after a failure. The clients
    // check this entry to decide whether a library is loaded, so the entries that did get bound
    // can't be used by mistake.
    EXPECT_EQ(LibraryInstance.Zelk_Version, nullptr);
    // The module stays held after the failure, which is also what lets the stub hooks below be
    // looked up.
    EXPECT_TRUE(LibraryInstance.module);
    // Starts at 1 because position 0, the version entry, is null here for a different reason.
    for (size_t i = 1; i < kZelkEntryCount; ++i) {
        SCOPED_TRACE(kZelkBindOrder[i]);
        const bool bound = EntryAt(LibraryInstance, i) != nullptr;
        // Zelk_Solver_Clear is at position 25. Positions 1 to 24 were bound before it, and nothing
        // from 25 on was tried.
        EXPECT_EQ(bound, i < 25);
    }
    // The binding failed, so the library must not have been given the callback or the profiler,
    // although both of those entries had been found.
    EXPECT_EQ(StubCount("ZelkStub_CallbackCalls"), 0);
    EXPECT_EQ(StubCount("ZelkStub_ProfilerCalls"), 0);
}

// An unknown version is still bound, so the clients' gate names it, but it is handed nothing.
TEST_F(ZelkLoader, OnlyKnownVersionsGetTheCallbackAndTheProfiler)
{
    struct Case {
        const char* variant;
        bool known;
    };
    // The cases sit on both ends of the accepted range and one step outside each, so an off-by-one
    // in either limit fails.
    for (const Case& c : {Case{"version9999", false}, Case{"complete", true}, Case{"version19999", true},
                          Case{"version20000", false}}) {
        SCOPED_TRACE(c.variant);
        // Lets go of the previous variant before the next load, so the counters read below belong
        // to the new one.
        LibraryInstance = Library();
        LogCapture log;
        // Installing succeeds even for an unsupported version. The refusal is left to the clients,
        // and the only sign here is the error record checked below.
        EXPECT_TRUE(InstallLibrary(StubDirectory(c.variant).c_str()));
        EXPECT_NE(LibraryInstance.Zelk_Version, nullptr);
        EXPECT_EQ(StubCount("ZelkStub_CallbackCalls"), c.known ? 1 : 0);
        EXPECT_EQ(StubCount("ZelkStub_ProfilerCalls"), c.known ? 1 : 0);
        EXPECT_EQ(log.Count(Log::Error, "Zelk library " + LibraryInstance.path + " has the unsupported version " +
                                            std::to_string(LibraryInstance.Zelk_Version()) + "; expected 10000 to 19999"),
                  c.known ? 0 : 1);
        // Together with the count above, this shows that the unsupported version error is the only
        // record, and that a known version logs nothing.
        EXPECT_EQ(log.Records().size(), c.known ? 0u : 1u);
    }
}

TEST_F(ZelkLoader, LibraryRecordsReachTheLoggerAtTheirLevelFromAnyThread)
{
    ASSERT_TRUE(InstallLibrary(StubDirectory("complete").c_str()));
    auto logThroughLibrary = StubHook<void (*)(int32_t, const char*)>("ZelkStub_Log");
    auto logFromThreads = StubHook<void (*)(int32_t, const char*, int)>("ZelkStub_LogFromThreads");
    // Runs at two limits, because the same library records must be cut off at whatever level the
    // logger is set to.
    for (int32_t maxLevel : {Log::Info, Log::Debug}) {
        SCOPED_TRACE(maxLevel);
        LogCapture log(maxLevel);
        // Includes levels below and far above the known ones. They must be dropped, not moved to
        // the nearest valid level.
        for (int32_t level : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 100})
            logThroughLibrary(level, ("record " + std::to_string(level)).c_str());
        std::vector<std::pair<int32_t, std::string>> expected;
        // Only levels from Error up to the current limit are expected, in the order they were
        // logged.
        for (int32_t level = Log::Error; level <= maxLevel; ++level)
            expected.emplace_back(level, "record " + std::to_string(level));
        EXPECT_EQ(log.Records(), expected);

        log.Clear();
        // Eight threads are within the stub's limit of 16. The hook joins them before it returns,
        // so all eight records can be counted straight away.
        logFromThreads(Log::Warning, "from a worker", 8);
        EXPECT_EQ(log.Count(Log::Warning, "from a worker"), 8);
    }
}

TEST_F(ZelkLoader, RealLibraryIsAcceptedAndLogsThroughTheCallback)
{
    // The build supplies this directory, and the path must be absolute like any other given to the
    // loader.
    ASSERT_TRUE(InstallLibrary(ZELK_SOLVER_DIRECTORY));
    const int32_t version = LibraryInstance.Zelk_Version();
    EXPECT_GE(version, MinimumVersion);
    EXPECT_LE(version, MaximumVersion);
    // Starts after the load, so the records come only from the solver calls below.
    LogCapture log;
    Zelk_SolverManager* solver = LibraryInstance.Zelk_CreateSolver();
    ASSERT_NE(solver, nullptr);
    // A negative time step makes the library log a known warning without needing any particles,
    // which proves that the callback works end to end.
    LibraryInstance.Zelk_Solver_Step(solver, -1.0f);
    LibraryInstance.Zelk_DestroySolver(solver);
    EXPECT_EQ(log.Count(Log::Warning, "Solver step ignored: the time step -1 is not a positive finite number"), 1);
}

// The only test that uses the once-per-process load.
TEST_F(ZelkLoader, FailedLoadOfTheProcessIsNeitherRetriedNorLoggedAgain)
{
    LogCapture log;
    EXPECT_FALSE(InstallLibraryOnce(StubDirectory("noclear").c_str()));
    // The two records of a missing export, as in the test for that case. They are cleared so that
    // the second call is judged by itself.
    EXPECT_EQ(log.Records().size(), 2u);
    log.Clear();
    // This directory would load if it were tried, so a false result with no new record shows that
    // the first outcome was kept.
    EXPECT_FALSE(InstallLibraryOnce(StubDirectory("complete").c_str()));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(LibraryInstance.Zelk_Version, nullptr);
}

}  // namespace
}  // namespace Tavrin::Zelk
