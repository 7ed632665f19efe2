/*
 * Checks the operating-system helpers against the running process itself: clock, thread and
 * process identity, stack traces, debug output, environment, floating-point traps, clipboard,
 * memory, error texts, child processes and the shared lock. Much of this state belongs to the
 * process or the thread, so several tests save it, change it and put it back, and the order of
 * those steps matters. A trap that would kill the test program runs in a death test, and checks
 * that a debugger would disturb are skipped when one is attached.
 */
#include "nativetools/systemtools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sstream>
#include <thread>
#include <vector>

using namespace Tavrin;

namespace {

// Counts newlines. A trace ends each frame with one, so this is the number of frames.
int CountLines(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// Kept out of line so that it has a frame of its own; inlined into a test, a trace of depth 1
// could name the test body instead.
__attribute__((noinline)) std::string TraceFromHere(int32_t depth) { return GetStackTrace(depth); }

// Volatile, so the compiler cannot work out the division beforehand and it really happens at run
// time.
volatile double g_zero = 0.0;

}  // namespace

TEST(Clock, NeverRunsBackwardsAcrossThreads)
{
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread compares its own successive readings, so no order between threads is
        // assumed. The flag is atomic because several threads may clear it at once.
        threads.emplace_back([&ok] {
            int64_t previous = GetElapsedMilliseconds();
            for (int i = 0; i < 20000; ++i) {
                int64_t now = GetElapsedMilliseconds();
                if (now < previous)
                    ok = false;
                previous = now;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(ok.load());
    int64_t before = GetElapsedMilliseconds();
    SleepMilliseconds(20);
    // Allows one millisecond less than the requested sleep. There is no upper limit, because a
    // busy machine may wake the thread much later.
    EXPECT_GE(GetElapsedMilliseconds() - before, 19);
}

TEST(Identity, MainThreadAndProcess)
{
    EXPECT_EQ(GetMainThreadId(), GetCurrentThreadId());
    uint32_t other = 0;
    // The temporary thread is joined in the same statement, so its write to other is complete
    // before the value is compared.
    std::thread([&other] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetMainThreadId());
    EXPECT_NE(GetCurrentProcessId(), 0u);
    EXPECT_GE(GetProcessorCount(), 1u);
    EXPECT_GT(GetProcessMemoryKilobytes(), 0u);
#if defined(__x86_64__)
    ProcessorInfo info;
    EXPECT_TRUE(QueryProcessorInfo(info));
    EXPECT_NE(info.signature, 0u);
#endif
}

TEST(StackTrace, DepthLimitsAndCallerFirst)
{
    std::string one = TraceFromHere(1);
    EXPECT_EQ(CountLines(one), 1);
    // A function of an anonymous namespace in an executable that exports nothing: named from the
    // executable's own symbol table.
    EXPECT_EQ(one, "(anonymous namespace)::TraceFromHere(int)\n");

    int full = CountLines(TraceFromHere(100));
    EXPECT_GT(full, 3);
    EXPECT_LE(full, 100);
    // Zero, negative and too large depths all give as many frames as a depth of 100.
    for (int32_t depth : {0, -5, 1000})
        EXPECT_EQ(CountLines(TraceFromHere(depth)), full) << depth;

    std::vector<std::string> names;
    auto collect = [](void* user, std::string_view name) {
        auto* list = static_cast<std::vector<std::string>*>(user);
        list->emplace_back(name);
        // Returning false stops the walk. After the first name the size is 1 and the walk goes on;
        // after the second it is 2 and it stops, well before the limit of 50. WalkStackTrace then
        // returns false itself.
        return list->size() < 2;
    };
    EXPECT_FALSE(WalkStackTrace(collect, &names, 50));
    EXPECT_EQ(names.size(), 2u);
    ASSERT_NE(GetSymbolProcessHandle(), nullptr);
    EXPECT_EQ(GetSymbolProcessHandle(), GetSymbolProcessHandle());
    // The first name is the function that called WalkStackTrace, not a frame of the walker. The
    // test framework forms the class name from the suite and test names.
    EXPECT_NE(names[0].find("StackTrace_DepthLimitsAndCallerFirst_Test::TestBody"), std::string::npos) << names[0];
}

TEST(DebugOutput, HandlerOrStandardErrorOnRequest)
{
    std::string captured;
    // The handler refers to a local string, so the previous handler has to be restored before this
    // function ends.
    DebugOutputHandler previous = SetDebugOutputHandler([&](std::string_view text) { captured.append(text); });
    OutputDebugText(std::string_view("narrow "));
    OutputDebugText(std::wstring_view(L"wide \u00E9"));
    SetDebugOutputHandler(previous);
    EXPECT_EQ(captured, "narrow wide \xC3\xA9");

    if (IsDebuggerAttached())
        GTEST_SKIP() << "a debugger receives the output";
    ::unsetenv("KAVRILON_DEBUG_OUTPUT");
    // Each capture is read before the next one starts. The variable changes between the two
    // outputs and both results follow it, so it must not be read once and cached.
    testing::internal::CaptureStderr();
    OutputDebugText(std::string_view("silent"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::setenv("KAVRILON_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugText(std::string_view("shown"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown");
    ::unsetenv("KAVRILON_DEBUG_OUTPUT");
}

TEST(DebugOutput, BreakIntoDebuggerContinuesWithoutOne)
{
    if (IsDebuggerAttached())
        GTEST_SKIP() << "would stop in the debugger";
    BreakIntoDebugger();
    SUCCEED();
}

TEST(Environment, GetAndSet)
{
    EXPECT_EQ(GetEnvironmentVariable("KAVRILON_SURELY_UNSET_VARIABLE"), "");
    EXPECT_TRUE(SetEnvironmentVariable("KAVRILON_TEST_VARIABLE", "value 1"));
    EXPECT_EQ(GetEnvironmentVariable("KAVRILON_TEST_VARIABLE"), "value 1");
    // A name with an equals sign cannot be stored in the environment and is refused.
    EXPECT_FALSE(SetEnvironmentVariable("BAD=NAME", "x"));
    EXPECT_STREQ(GetPathVariableName(), "PATH");
    EXPECT_EQ(GetPathListSeparator(), ':');
}

TEST(FloatingPoint, DivideByZeroTrapsOnlyOnTheEnablingThread)
{
    double other = 0;
    std::thread([&other] { other = 1.0 / g_zero; }).join();
    EXPECT_TRUE(std::isinf(other));
    // The death test runs the block in a child process. The trap ends that child, and the setting
    // made there does not reach this one.
    EXPECT_DEATH(
        {
            EnableFloatingPointExceptions(true);
            volatile double result = 1.0 / g_zero;
            (void)result;
        },
        "");
    {
        // Masks the traps for this scope, so the division gives infinity instead of a signal.
        ScopedFloatingPointExceptions masked(false);
        EXPECT_TRUE(std::isinf(1.0 / g_zero));
    }
}

TEST(Clipboard, TextSlot)
{
    // Starts from a known empty slot. A failed read must leave the caller's string alone, which
    // the "unchanged" value shows.
    ClearClipboard();
    std::string out = "unchanged";
    EXPECT_FALSE(GetClipboardText(out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(SetClipboardText("copied"));
    EXPECT_TRUE(GetClipboardText(out));
    EXPECT_EQ(out, "copied");
    ClearClipboard();
}

TEST(Memory, PagesAndTaskMemory)
{
    std::shared_ptr<void> pages = AllocateVirtualMemory(8192);
    ASSERT_NE(pages.get(), nullptr);
    std::memset(pages.get(), 0x5A, 8192);
    // Writing up to the last byte, index 8191, shows that the whole requested size is usable.
    EXPECT_EQ(static_cast<unsigned char*>(pages.get())[8191], 0x5A);

    // An empty view still gives a real block holding just a terminator, which has to be freed like
    // the others.
    char* empty = CopyToTaskMemory(std::string_view());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    FreeTaskMemory(empty);
    char* cut = CopyToTaskMemory(std::string_view("ab\0cd", 5));
    EXPECT_STREQ(cut, "ab");
    FreeTaskMemory(cut);
    // The copy is in UTF-16 units: the first character takes one unit and U+1F600 takes two, so
    // the result has three units before its terminator.
    char16_t* wide = CopyToTaskMemory(std::wstring_view(L"\u00E9\U0001F600"));
    EXPECT_EQ(std::u16string(wide), (std::u16string{0xE9, 0xD83D, 0xDE00}));
    FreeTaskMemory(wide);
}

TEST(ErrorText, FromErrnoOrTheLoader)
{
    // Set directly before the call, since other library calls may change errno. The number in the
    // text is hexadecimal, so 13 for EACCES appears as 0xd.
    errno = ENOENT;
    EXPECT_EQ(GetLastErrorText(), "No such file or directory (0x2)");
    EXPECT_EQ(GetErrorText(EACCES), "Permission denied (0xd)");
    // The failed load leaves a message with the loader, and the next error text must prefer it to
    // errno.
    EXPECT_EQ(dlopen("/nonexistent/libkavrilon-missing.so", RTLD_NOW), nullptr);
    std::string text = GetLastErrorText();
    EXPECT_NE(text.find("libkavrilon-missing.so"), std::string::npos) << text;
    errno = ENOENT;
    EXPECT_EQ(GetLastErrorText(), "No such file or directory (0x2)") << "the loader error was taken";
}

TEST(RunProcess, OutputExitCodeAndCallback)
{
    int32_t exitCode = -1;
    std::string output = "stale";
    std::string streamed;
    auto onOutput = [](void* user, const char* text) { static_cast<std::string*>(user)->append(text); };
    // Standard output goes both to the string, replacing "stale", and to the callback. Standard
    // error appears in neither. A nonzero exit code still counts as a successful run.
    ASSERT_TRUE(RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"}, &exitCode, &output, onOutput, &streamed));
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(streamed, "out\n");
    // The vector type is written out because a braced single literal could also be taken as a
    // command line. All result pointers may be null.
    EXPECT_TRUE(RunProcess(std::vector<std::string>{"true"}, nullptr, nullptr));
}

TEST(RunProcess, ArgumentsNeverReachAShell)
{
    std::string output;
    int32_t exitCode = -1;
    // A shell would run the second command, expand $(id) and replace the star with file names.
    // Here printf gets them unchanged and repeats its format for each argument.
    ASSERT_TRUE(RunProcess({"printf", "%s|", "a; echo injected", "$(id)", "*"}, &exitCode, &output));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output, "a; echo injected|$(id)|*|");
    ASSERT_TRUE(RunProcess("printf \"%s|\" \"two words\" 'x' a\\\"b", &exitCode, &output));
    EXPECT_EQ(output, "two words|'x'|a\"b|");
}

TEST(RunProcess, MissingProgramFailsWithTheSystemText)
{
    std::string output;
    int32_t exitCode = 77;
    // When the program cannot be started, output receives the reason and the exit code keeps its
    // old value of 77.
    EXPECT_FALSE(RunProcess(std::vector<std::string>{"/nonexistent/kavrilon-tool"}, &exitCode, &output));
    EXPECT_EQ(output, "No such file or directory (0x2)");
    EXPECT_EQ(exitCode, 77);
    EXPECT_FALSE(RunProcess("kavrilon-no-such-program-anywhere", nullptr, &output));
    EXPECT_EQ(output, "No such file or directory (0x2)");
    EXPECT_FALSE(RunProcess(std::vector<std::string>{}, nullptr, nullptr));
}

TEST(RunProcess, MuchStandardErrorDoesNotBlock)
{
    std::string output = "stale";
    int32_t exitCode = -1;
    // Five million bytes are far more than a pipe holds by default. If standard error went to a
    // pipe that nobody emptied, the child would block and the call would not return.
    ASSERT_TRUE(RunProcess({"sh", "-c", "head -c 5000000 /dev/zero >&2"}, &exitCode, &output));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output, "");
}

// A program that takes its termination signals on a thread of its own blocks them everywhere else;
// the processes it starts must not inherit that, or Ctrl-C would not stop them.
TEST(RunProcess, TheChildStartsWithNoSignalBlocked)
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    std::string output = "stale";
    int32_t exitCode = -1;
    // The shell sends SIGINT to itself; with the signal still blocked it would go on and print
    // "survived". The result is stored and not asserted at once, because a failed ASSERT would
    // return before the mask is restored.
    const bool ran = RunProcess({"sh", "-c", "kill -INT $$; echo survived"}, &exitCode, &output);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(output, "");
    EXPECT_NE(exitCode, 0);
}

TEST(SplitCommandLine, QuotesAndEscapes)
{
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Quotes group characters and are removed, even inside a word, and an empty pair yields one
    // empty argument. A backslash escapes a quote or another backslash; before other characters,
    // as in back\slash, it stays.
    const Case cases[] = {
        {"", {}},
        {"  a  b ", {"a", "b"}},
        {"\"C:/Program Files/dot\" -Tpng", {"C:/Program Files/dot", "-Tpng"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"x\\\\y \\\"z", {"x\\y", "\"z"}},
        {"back\\slash", {"back\\slash"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
}

TEST(LightMutex, RecursiveAndSharedByCopies)
{
    LightMutex mutex;
    LightMutex copy = mutex;
    EXPECT_FALSE(mutex.IsLocked());
    mutex.Lock();
    // Locks the same mutex a second time on the same thread, through the copy. A lock that was not
    // recursive would hang here, and each Lock needs its own Unlock.
    copy.Lock();
    EXPECT_TRUE(copy.IsLocked());
    EXPECT_EQ(mutex.GetOwnerThreadId(), GetCurrentThreadId());
    copy.Unlock();
    mutex.Unlock();
    std::atomic<int> counter{0};
    std::vector<std::thread> threads;
    // A plain int on purpose: if the copies did not share one lock, increments could get lost and
    // the sum could miss 4 * 1000 = 4000.
    int shared = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, copyOfMutex = mutex]() mutable {
            for (int i = 0; i < 1000; ++i) {
                copyOfMutex.Lock();
                ++shared;
                copyOfMutex.Unlock();
            }
            ++counter;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 4000);
}
