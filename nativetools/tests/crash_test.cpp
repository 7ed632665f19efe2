/*
 * Checks the crash filter by really crashing child processes and reading what they leave behind.
 * In most tests the child resets the signal handlers, logs to a file, installs the filter and
 * crashes; the parent then checks how it died, the report and the log. Both sides share a folder
 * whose path travels in an environment variable. The last two tests run without a crash: one
 * writes reports directly, the other checks that installing, uninstalling and setting the path
 * leave the right state.
 */
#include "nativetools/crash.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/tests/logcapture.h"

// Outside any anonymous namespace so that the stack trace can name them; not instrumented, so that
// sanitizer builds crash the same way.
__attribute__((noinline, no_sanitize("address", "undefined"))) void KavrilonCrashTestNullWrite()
{
    // Volatile on both the pointer and its target keeps the compiler from seeing the null and
    // dropping or replacing the store.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void KavrilonCrashTestDivideByZero()
{
    // The volatile operands force the division to happen at run time instead of being folded or
    // removed.
    volatile int numerator = 1;
    volatile int zero = 0;
    volatile int result = numerator / zero;
    (void)result;
}

namespace Tavrin {
namespace {

// One folder per test run; the death-test child runs the test body again and finds it in the
// environment it inherited.
std::string RunFolder()
{
    // Looked up first, so later calls in the parent and the calls in a child all get the folder
    // that the first call made.
    if (const char* folder = std::getenv("KAVRILON_CRASH_TEST_FOLDER"))
        return folder;
    // mkdtemp replaces the six X characters in place, so the string afterwards holds the real
    // folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrilon-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    ::setenv("KAVRILON_CRASH_TEST_FOLDER", pattern.c_str(), 1);
    return pattern;
}

std::string TestFolder(const std::string& name)
{
    const std::string folder = RunFolder() + "/" + name;
    // Accepts a folder that exists already, which matters because the child runs this again after
    // the parent.
    std::filesystem::create_directories(folder);
    return folder;
}

// Removes a test's folder, and the run folder once it is empty.
void RemoveTestFolder(const std::string& name)
{
    // With an error code these calls do not throw. Removing the run folder fails while it still
    // holds another test's folder, and that failure is ignored on purpose.
    std::error_code error;
    std::filesystem::remove_all(RunFolder() + "/" + name, error);
    std::filesystem::remove(RunFolder(), error);
}

// A missing file gives an empty string, so the comparison in the test fails with a readable
// message.
std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Appends each message as a line, so that the parent can read what the crashing child logged.
class FileLineWriter : public Log::IWriter {
public:
    explicit FileLineWriter(std::string path) : path(std::move(path)) {}
    void Write(const Log::Record& record) override
    {
        // The file is opened and closed for each message, so the line has left the process before
        // the signal ends it.
        std::ofstream stream(path, std::ios::app | std::ios::binary);
        stream << Log::GetLevelName(record.level) << ": " << Utf16ToUtf8(record.message) << "\n";
    }

private:
    std::string path;
};

void LogToFile(const std::string& path)
{
    // Static because SetLogger is given its address and the logger is still needed in the crash
    // handler, after this function has returned.
    static Log::Logger logger(Log::Debug);
    logger.writers.clear();
    logger.writers.push_back(std::make_shared<FileLineWriter>(path));
    Log::SetLogger(&logger);
}

// The child starts from the default handling of a plain process (a sanitizer's handlers would
// otherwise be next in the chain).
void UseDefaultFatalSignalHandling()
{
    // Has to run before the filter is installed, because the filter hands the signal on to the
    // handler it found.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, SIG_DFL);
}

void RaiseBusError() { ::raise(SIGBUS); }

// The signal appears as text and as number because the report shows both, and the number is also
// checked against the way the child ended.
struct CrashCase {
    const char* name;
    const char* signalName;
    int signal;
    void (*crash)();
};

const CrashCase kCrashCases[] = {
    {"segv", "SIGSEGV", SIGSEGV, KavrilonCrashTestNullWrite},
    {"fpe", "SIGFPE", SIGFPE, KavrilonCrashTestDivideByZero},
    {"ill", "SIGILL", SIGILL, [] { __builtin_trap(); }},
    {"bus", "SIGBUS", SIGBUS, RaiseBusError},
    {"abrt", "SIGABRT", SIGABRT, [] { std::abort(); }},
};

TEST(CrashReport, FatalSignalsOnTheMainThreadWriteAReportAndEndTheProcess)
{
    // In this style the child starts the program afresh and runs the test from the top to its own
    // crash, so the setup before that point must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CrashCase& c : kCrashCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = TestFolder(std::string("main-") + c.name);
        const std::string report = folder + "/Crash_report.dmp";
        const std::string log = folder + "/log.txt";
        // The order inside matters: default handlers first, then the logger, then the filter, then
        // the crash. The child must die from the original signal, which shows that the filter
        // passes it on after writing the report.
        EXPECT_EXIT(
            {
                UseDefaultFatalSignalHandling();
                LogToFile(log);
                InstallUnhandledExceptionFilter(CrashDumpNormal, ToWideString(report));
                c.crash();
            },
            testing::KilledBySignal(c.signal), "");

        const std::string text = ReadFile(report);
        EXPECT_NE(text.find(fmt::format("Signal: {} ({})\n", c.signalName, c.signal)), std::string::npos) << text;
        EXPECT_NE(text.find("Stack trace:\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Memory map:"), std::string::npos) << "a normal report";
        // The whole log is compared, so an extra message or a second pass through the handler
        // would fail the test.
        EXPECT_EQ(ReadFile(log), "Info: Unhandled exception detected, writing dump file " + report +
                                     "\nError: Unhandled exception, wrote dump file to " + report + "\n");
    }
    // The function name must appear in the stack trace, which is why the crashing functions are
    // kept out of line and out of the anonymous namespace.
    const std::string segv = ReadFile(TestFolder("main-segv") + "/Crash_report.dmp");
    EXPECT_NE(segv.find("KavrilonCrashTestNullWrite"), std::string::npos) << segv;
    // Done after the loop because the child of a later case walks through the earlier ones again
    // and would recreate their folders.
    for (const CrashCase& c : kCrashCases)
        RemoveTestFolder(std::string("main-") + c.name);
}

TEST(CrashReport, HandsTheSignalToThePreviousHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = TestFolder("previous");
    const std::string report = folder + "/Crash_report.dmp";
    // The exit code 42 can come only from the handler set up in the child. It must be registered
    // before the filter, or the filter would have nothing to hand the signal to.
    EXPECT_EXIT(
        {
            UseDefaultFatalSignalHandling();
            LogToFile(folder + "/log.txt");
            struct sigaction previous {};
            previous.sa_handler = [](int) { ::_exit(42); };
            sigemptyset(&previous.sa_mask);
            sigaction(SIGABRT, &previous, nullptr);
            InstallUnhandledExceptionFilter(CrashDumpNormal, ToWideString(report));
            std::abort();
        },
        testing::ExitedWithCode(42), "");
    // The previous handler ends the process at once, so the report must have been written before
    // it was called.
    EXPECT_NE(ReadFile(report).find("Signal: SIGABRT (6)\n"), std::string::npos);
    RemoveTestFolder("previous");
}

TEST(CrashReport, NoReportForTypeNoneOrWorkerThreads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = TestFolder("none");
    EXPECT_EXIT(
        {
            UseDefaultFatalSignalHandling();
            LogToFile(folder + "/none.txt");
            InstallUnhandledExceptionFilter(CrashDumpNone, ToWideString(folder + "/none.dmp"));
            KavrilonCrashTestNullWrite();
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.dmp"));
    EXPECT_EQ(ReadFile(folder + "/none.txt"), "Error: Unhandled exception, could not write dump\n");

    // The worker thread crashes while the main thread waits in join. Even the type with full
    // memory writes no file then, just one line in the log.
    EXPECT_EXIT(
        {
            UseDefaultFatalSignalHandling();
            LogToFile(folder + "/worker.txt");
            InstallUnhandledExceptionFilter(CrashDumpWithFullMemory, ToWideString(folder + "/worker.dmp"));
            std::thread worker(KavrilonCrashTestNullWrite);
            worker.join();
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_FALSE(std::filesystem::exists(folder + "/worker.dmp"));
    EXPECT_EQ(ReadFile(folder + "/worker.txt"), "Error: Unhandled exception in worker thread\n");
    RemoveTestFolder("none");
}

TEST(CrashReport, MissingFolderIsReportedWithTheSystemText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = TestFolder("missing");
    // The test folder exists but the one below it does not, so creating the report fails with
    // error 2, "No such file or directory".
    const std::string report = folder + "/no-such-folder/Crash.dmp";
    EXPECT_EXIT(
        {
            UseDefaultFatalSignalHandling();
            LogToFile(folder + "/log.txt");
            InstallUnhandledExceptionFilter(CrashDumpNormal, ToWideString(report));
            KavrilonCrashTestNullWrite();
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(ReadFile(folder + "/log.txt"), "Warning: Could not create dump file " + report +
                                                 ", error: No such file or directory (0x2)\n"
                                                 "Error: Unhandled exception, could not write dump\n");
    RemoveTestFolder("missing");
}

TEST(CrashReport, ReportContentsFollowTheType)
{
    const std::string folder = TestFolder("types");
    Testing::CaptureLogger capture;
    // Messages go to the capture object while this is in scope, so they can be inspected without a
    // file.
    Testing::ScopedGlobalLogger scoped(&capture.logger);
    ExceptionPointers exception;
    exception.signal = SIGSEGV;
    struct Case {
        CrashDumpType type;
        bool map;
        bool registers;
    };
    // The memory map appears for 2, 3 and 7, the registers for 3 alone. Type 7 is there because a
    // plain test of the bits in 3 would wrongly add registers to it.
    const Case cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {7, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string path = folder + "/type" + std::to_string(c.type) + ".dmp";
        ASSERT_TRUE(WriteMiniDump(&exception, c.type, ToWideString(path).c_str()));
        const std::string text = ReadFile(path);
        // A search from the end that may match only at position 0 tests that the text begins this
        // way.
        EXPECT_EQ(text.rfind("Crash report\nSignal: SIGSEGV (11)\n", 0), 0u) << text;
        EXPECT_NE(text.find("Stack trace:\n"), std::string::npos);
        EXPECT_EQ(text.find("\nMemory map:\n") != std::string::npos, c.map);
        EXPECT_EQ(text.find("\nRegisters:\n") != std::string::npos, c.registers);
    }
    // Forgets the messages of the earlier reports, so that only those of the next call count.
    capture.writer->records.clear();
    EXPECT_FALSE(WriteMiniDump(&exception, CrashDumpNone, ToWideString(folder + "/none.dmp").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.dmp"));
    EXPECT_TRUE(capture.Messages().empty()) << "type none is silent";
    RemoveTestFolder("types");
}

TEST(CrashReport, InstallingAndThePath)
{
    // Kept to be put back at the end, since the path is global and other tests in the process
    // would see the change.
    const std::wstring original = GetCrashDumpFilePath();
    const std::wstring prefix = CombinePaths(GetTempDirectory(), L"Crash_");
    EXPECT_EQ(original.rfind(prefix, 0), 0u) << ToNarrowString(original);
    // The time in the name changes from run to run, so only its length is compared with a sample
    // of the same form.
    EXPECT_EQ(original.size(), prefix.size() + std::wstring(L"2024-01-31_09-05-07.dmp").size());

    struct sigaction before {};
    // A handler that does nothing but has its own address, so the checks below can recognise it
    // when it comes back.
    before.sa_handler = [](int) {};
    sigemptyset(&before.sa_mask);
    struct sigaction saved {};
    sigaction(SIGFPE, &before, &saved);

    InstallUnhandledExceptionFilter(CrashDumpNormal, L"/first.dmp");
    InstallUnhandledExceptionFilter(CrashDumpWithFullMemory, L"/second.dmp");
    EXPECT_TRUE(IsUnhandledExceptionFilterInstalled());
    EXPECT_EQ(GetCrashDumpFilePath(), L"/first.dmp") << "the second install returns at once";
    struct sigaction current {};
    sigaction(SIGFPE, nullptr, &current);
    // The handler registered above does not set this flag, so finding it shows that the filter's
    // handler is in place.
    EXPECT_NE(current.sa_flags & SA_SIGINFO, 0);

    UninstallUnhandledExceptionFilter();
    EXPECT_FALSE(IsUnhandledExceptionFilterInstalled());
    sigaction(SIGFPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, before.sa_handler) << "the previous handler is back";
    // A second uninstall must not touch the handler that the first one restored.
    UninstallUnhandledExceptionFilter();
    sigaction(SIGFPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, before.sa_handler);

    // An empty path is ignored, both here and when passed to the install call below.
    SetCrashDumpFilePath(L"");
    EXPECT_EQ(GetCrashDumpFilePath(), L"/first.dmp");
    InstallUnhandledExceptionFilter(CrashDumpNormal, L"");
    EXPECT_EQ(GetCrashDumpFilePath(), L"/first.dmp");
    UninstallUnhandledExceptionFilter();

    SetCrashDumpFilePath(original);
    // Comes after the last uninstall, which puts the test's own handler back; the other way round
    // that handler would stay registered.
    sigaction(SIGFPE, &saved, nullptr);
}

}  // namespace
}  // namespace Tavrin
