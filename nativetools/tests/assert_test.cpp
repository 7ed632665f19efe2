/*
 * Feeds failures to the assert manager and compares what reaches its two outputs, the logger and
 * the callback. Most manager tests build a local AssertManager, call ReportAssertFailure directly
 * and read back the captured log records and the echoed texts. The macro tests go through the
 * process-wide manager with a capturing logger installed globally, so they compare its failure
 * count before and after. The remaining tests cover the source locations and console prefixes that
 * reports are built from.
 */
#include "nativetools/assert.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "logcapture.h"

using namespace Tavrin;
using Tavrin::Testing::CaptureLogger;
using Tavrin::Testing::ScopedGlobalLogger;

namespace {

// Both vectors grow by one per callback call, so the same index in each describes the same report.
struct Echo {
    std::vector<std::string> texts;
    std::vector<int32_t> hits;
};

// The callback holds a reference to the echo, so the echo must outlive the manager. The tests
// declare it first, which destroys it last.
AssertManager::Callback Recorder(Echo& echo)
{
    return [&echo](const AssertFailure& failure, const char* text) {
        echo.texts.push_back(text);
        echo.hits.push_back(failure.hitCount);
    };
}

std::string Narrow(const std::wstring& text) { return ToNarrowString(text); }

// The fixed location of one check, so that repeats are the same failure.
SourceLocation CheckSite() { return SourceLocation(__FILE__, "void Ns::Mesh::Build(int)", 42); }

}  // namespace

// Twelve identical failures: hits 1 to 9 are logged and echoed, hits 10 to 12 are merely counted.
TEST(AssertManager, RepeatsAreReportedNineTimesWithCountsAndOneStackTrace)
{
    CaptureLogger capture;
    Echo echo;
    AssertManager manager(&capture.logger, Recorder(echo));
    for (int i = 0; i < 12; ++i)
        ReportAssertFailure(&manager, CheckSite(), "n > 2", "need 3 points");

    EXPECT_EQ(manager.GetFailureCount(), 12u);
    std::vector<std::wstring> logged = capture.Messages();
    // These sizes are asserted rather than expected because the lines below index into both
    // vectors.
    ASSERT_EQ(logged.size(), 9u);
    ASSERT_EQ(echo.texts.size(), 9u);
    EXPECT_EQ(echo.texts[0], "Assert failed: n > 2, need 3 points");
    // A result of 0 from rfind with start 0 means "begins with". The frames after the heading vary
    // by build, so they are not compared.
    EXPECT_EQ(Narrow(logged[0]).rfind("Assert failed: n > 2, need 3 points\nStack trace:\n", 0), 0u);
    // Starts at 1 because the first report has no number; index 1 is the second hit and reads
    // "Assert failed (2)".
    for (int i = 1; i < 9; ++i) {
        std::string expected = "Assert failed (" + std::to_string(i + 1) + "): n > 2, need 3 points";
        EXPECT_EQ(echo.texts[i], expected);
        EXPECT_EQ(Narrow(logged[i]), expected) << "only the first report carries a stack trace";
        EXPECT_EQ(echo.hits[i], i + 1);
    }
    EXPECT_EQ(capture.writer->records[0].level, Log::Error);
    EXPECT_EQ(capture.writer->records[0].location.line, 42);
    ASSERT_NE(manager.GetLatestFailure(), nullptr);
    // The hit count goes on past the ninth report, so it matches the total here.
    EXPECT_EQ(manager.GetLatestFailure()->hitCount, 12);
}

TEST(AssertManager, ComposesTextFromExpressionAndMessage)
{
    struct Case {
        const char* expression;
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"a < b", "", "Assert failed: a < b"},
        {"a < b", nullptr, "Assert failed: a < b"},
        {"", "index 3", "Assert failed: index 3"},
        {nullptr, "index 3", "Assert failed: index 3"},
        {nullptr, nullptr, "Assert failed"},
        {"", "", "Assert failed"},
    };
    for (const Case& c : cases) {
        Echo echo;
        AssertManager manager(nullptr, Recorder(echo));
        manager.stackTraceDepth = 0;
        // Passing null to the constructor selects a fallback logger, so the member is cleared
        // afterwards to leave the callback as the sole output.
        manager.logger = nullptr;
        ReportAssertFailure(&manager, SourceLocation(nullptr, nullptr, 0), c.expression, c.message);
        ASSERT_EQ(echo.texts.size(), 1u);
        EXPECT_EQ(echo.texts[0], c.text);
    }
}

// A failure is recognised by its location, expression and message together, and a bounded ring
// remembers the recent ones. With ten slots, a, b, c and eight x entries make eleven, so the
// oldest is pushed out and loses its hit count.
TEST(AssertManager, DistinctChecksAndRingRotation)
{
    CaptureLogger capture;
    Echo echo;
    AssertManager manager(&capture.logger, Recorder(echo));
    manager.stackTraceDepth = 0;
    static const char file[] = "nativetools/geometry.cpp";

    // Same line, different expressions: two entries.
    ReportAssertFailure(&manager, SourceLocation(file, "f", 7), "a", nullptr);
    ReportAssertFailure(&manager, SourceLocation(file, "f", 7), "b", nullptr);
    ReportAssertFailure(&manager, SourceLocation(file, "f", 7), "a", nullptr);
    EXPECT_EQ(echo.texts.back(), "Assert failed (2): a");

    // Null and empty messages are the same failure.
    ReportAssertFailure(&manager, SourceLocation(file, "f", 8), "c", nullptr);
    ReportAssertFailure(&manager, SourceLocation(file, "f", 8), "c", "");
    EXPECT_EQ(echo.texts.back(), "Assert failed (2): c");

    // Fill the ring (three entries so far) with eight more: "a" drops out and starts afresh.
    for (int line = 100; line < 108; ++line)
        ReportAssertFailure(&manager, SourceLocation(file, "f", line), "x", nullptr);
    EXPECT_EQ(manager.GetLatestFailure()->location.line, 107);
    ReportAssertFailure(&manager, SourceLocation(file, "f", 7), "a", nullptr);
    EXPECT_EQ(echo.texts.back(), "Assert failed: a");
    // The returning failure takes a new slot with a fresh count, becomes the latest and pushes out
    // the next oldest entry.
    EXPECT_EQ(manager.GetLatestFailure()->hitCount, 1);
    // "b" was the oldest then and has been dropped as well.
    ReportAssertFailure(&manager, SourceLocation(file, "f", 7), "b", nullptr);
    EXPECT_EQ(echo.texts.back(), "Assert failed: b");
    // A repeat of an older entry does not move the latest failure.
    ReportAssertFailure(&manager, SourceLocation(file, "f", 105), "x", nullptr);
    EXPECT_EQ(echo.texts.back(), "Assert failed (2): x");
    // Still the line of "b", the last entry added. The repeat at 105 raised the count of its
    // existing slot to 2 without becoming the latest.
    EXPECT_EQ(manager.GetLatestFailure()->location.line, 7);
    EXPECT_STREQ(manager.GetLatestFailure()->expression.get(), "b");
}

// The total and the per-failure counts are separate. After two hits and a reset, the third hit
// makes the total 1 but is still reported as number 3.
TEST(AssertManager, ResetKeepsHitCounts)
{
    Echo echo;
    CaptureLogger capture;
    AssertManager manager(&capture.logger, Recorder(echo));
    manager.stackTraceDepth = 0;
    ReportAssertFailure(&manager, CheckSite(), "x", nullptr);
    ReportAssertFailure(&manager, CheckSite(), "x", nullptr);
    manager.ResetFailureCount();
    EXPECT_EQ(manager.GetFailureCount(), 0u);
    ReportAssertFailure(&manager, CheckSite(), "x", nullptr);
    EXPECT_EQ(manager.GetFailureCount(), 1u);
    EXPECT_EQ(echo.texts.back(), "Assert failed (3): x");
}

TEST(AssertManager, LoggerLevelAndThreadRules)
{
    // A logger at None drops the record; the callback still runs on the main thread.
    CaptureLogger silent(Log::None);
    Echo echo;
    AssertManager manager(&silent.logger, Recorder(echo));
    ReportAssertFailure(&manager, CheckSite(), "x", nullptr);
    EXPECT_TRUE(silent.Messages().empty());
    EXPECT_EQ(echo.texts.size(), 1u);

    // Another thread: logged, not echoed.
    CaptureLogger capture;
    Echo other;
    AssertManager threaded(&capture.logger, Recorder(other));
    threaded.stackTraceDepth = 0;
    // Joined at once, so the results are read after the thread has finished and need no lock here.
    std::thread([&] { ReportAssertFailure(&threaded, CheckSite(), "y", nullptr); }).join();
    EXPECT_EQ(capture.Messages().size(), 1u);
    EXPECT_TRUE(other.texts.empty());

    // Null manager: nothing happens.
    ReportAssertFailure(nullptr, CheckSite(), "z", nullptr);
}

// Four threads with 250 failures each must give exactly 1000, so no increment may be lost. They
// share one location and text, so the limit of nine reports holds across threads too.
TEST(AssertManager, CountsFailuresFromManyThreads)
{
    CaptureLogger capture;
    AssertManager manager(&capture.logger, nullptr);
    manager.stackTraceDepth = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&manager] {
            for (int i = 0; i < 250; ++i)
                ReportAssertFailure(&manager, CheckSite(), "x", nullptr);
        });
    }
    // Joining must come before the checks, and a std::thread destroyed while joinable would
    // terminate the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(manager.GetFailureCount(), 1000u);
    EXPECT_EQ(capture.Messages().size(), 9u);
}

// The logger is chosen at construction: the assert logger while no global one is installed,
// otherwise the global one.
TEST(AssertManager, ExplicitNullLoggerUsesAssertLoggerWhileGlobalIsDefault)
{
    AssertManager manager(nullptr, nullptr);
    EXPECT_EQ(manager.logger, GetAssertLogger());

    CaptureLogger capture;
    Log::SetLogger(&capture.logger);
    AssertManager installed(nullptr, nullptr);
    EXPECT_EQ(installed.logger, &capture.logger);
    // Unhooks the local logger before it is destroyed, so that later tests do not log through a
    // dangling pointer.
    Log::SetLogger(nullptr);
}

TEST(Checks, ThreeFormsReportAndThrow)
{
    CaptureLogger capture;
    ScopedGlobalLogger scope(&capture.logger);
    // Other tests in the process may already have raised this shared count, so the end of the test
    // looks at the difference.
    const uint32_t before = AssertManagerInstance()->GetFailureCount();
    int n = 1;

    // The macro yields the condition's value, so callers can branch on it; a passing check logs
    // nothing.
    EXPECT_TRUE(TAVRIN_CHECK(n == 1));
    EXPECT_FALSE(TAVRIN_CHECK(n > 2, "need {} points, got {}", 3, n));
    std::vector<std::wstring> logged = capture.Messages();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(Narrow(logged[0]).rfind("Assert failed: n > 2, need 3 points, got 1", 0), 0u);

    // The throwing forms report first and then throw. The exception text is the formatted message
    // if there is one, otherwise the expression.
    try {
        TAVRIN_CHECK_RANGE(n < 0);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "n < 0");
    }
    try {
        TAVRIN_CHECK_LOGIC(n < 0, "n is {}", n);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "n is 1");
    }
    EXPECT_THROW(TAVRIN_CHECK_ARGUMENT(n < 0), std::invalid_argument);
    EXPECT_NO_THROW(TAVRIN_CHECK_ARGUMENT(n > 0));
    try {
        TAVRIN_FAIL("unknown kind {}", 7);
    } catch (const std::logic_error& e) {
        // Here the exception carries the bare text, while the formatted message goes to the log,
        // as the last record checked below shows.
        EXPECT_STREQ(e.what(), "Assert failed");
    }
    logged = capture.Messages();
    // Five failures: the plain check, range, logic, argument and the unconditional one. The two
    // passing checks add nothing.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(Narrow(logged[4]).rfind("Assert failed: unknown kind 7", 0), 0u);
    EXPECT_EQ(AssertManagerInstance()->GetFailureCount() - before, 5u);
}

// Message arguments are not evaluated when the condition holds, so they may be costly, but code
// must not rely on their side effects.
TEST(Checks, MessageIsFormattedOnlyOnFailure)
{
    int formatted = 0;
    auto count = [&formatted] {
        ++formatted;
        return 1;
    };
    EXPECT_TRUE(TAVRIN_CHECK(true, "{}", count()));
    EXPECT_EQ(formatted, 0);
}

TEST(SourceLocation, ShortensAbsolutePathsByTheSourcePrefix)
{
    // The line check below subtracts 3, its distance from this statement, so nothing may be
    // inserted between the two.
    SourceLocation here = TAVRIN_SOURCE_LOCATION;
    EXPECT_STREQ(here.file, "nativetools/tests/assert_test.cpp");
    EXPECT_STREQ(here.fullFile, __FILE__);
    EXPECT_EQ(here.line, __LINE__ - 3);
    // GoogleTest turns the test into a class whose TestBody method holds this code, hence the
    // expected name.
    EXPECT_NE(std::string(here.function).find("TestBody"), std::string::npos);

    // EXPECT_EQ on these char pointers compares addresses, so an unshortened path must come back
    // as the very pointer passed in. This one is long but relative, the next absolute but short.
    const char* relative = "some/relative/path/that/is/long/enough/to/shorten.cpp";
    EXPECT_EQ(SourceLocation(relative, nullptr, 1).file, relative);
    const char* shortAbsolute = "/a.cpp";
    EXPECT_EQ(SourceLocation(shortAbsolute, nullptr, 1).file, shortAbsolute);
    EXPECT_EQ(SourceLocation(nullptr, nullptr, 1).file, nullptr);
}

TEST(FormatPrefix, FileAndLineForDevelopmentEnvironments)
{
    SourceLocation location("/src/x.cpp", "f", 12);
    EXPECT_EQ(FormatPrefix(location), "/src/x.cpp(12): error: ");
    EXPECT_EQ(FormatPrefix(location, "warning"), "/src/x.cpp(12): warning: ");
    // Without a file there is no prefix at all, not even the line number or the severity.
    EXPECT_EQ(FormatPrefix(SourceLocation(nullptr, "f", 12)), "");
}

TEST(PrintToConsole, WritesPrefixAndText)
{
    // Output is held back from here until GetCapturedStdout, which also ends the capture.
    testing::internal::CaptureStdout();
    AssertFailure failure;
    failure.location = SourceLocation("/src/x.cpp", "f", 3);
    PrintToConsole(failure, "Assert failed: x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "/src/x.cpp(3): error: Assert failed: x\n");
}
