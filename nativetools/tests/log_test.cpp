/*
 * Checks the path of a log message from the macros or Write calls through level limits, conversion
 * to wide text and modifiers to the writers. Most tests use a capturing logger and compare the
 * texts that arrive. The global logger, the debug output handler and the error counter are shared
 * by the whole process, so tests that touch them put them back or clear them first. Loggers
 * installed globally are local objects and must be removed before they go out of scope.
 */
#include "nativetools/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nativetools/logformat.h"
#include "nativetools/systemtools.h"
#include "logcapture.h"

using namespace Tavrin;
using namespace Tavrin::Log;
using Tavrin::Testing::CaptureLogger;
using Tavrin::Testing::CaptureWriter;

namespace {

// Counts how often a modifier ran.
class CountingModifier : public IModifier {
public:
    void Modify(Record& record) override
    {
        ++calls;
        // Changes the record itself, so the mark appears in the captured text and shows that
        // modifiers run before writers.
        record.message += L"!";
    }
    int calls = 0;
};

// Reads a debug output text while installed.
class DebugOutputCapture {
public:
    DebugOutputCapture()
    {
        // The handler captures this object, so it must stay at its address until the destructor
        // removes the handler. The parameter hides the member of the same name, hence the explicit
        // this.
        previous = SetDebugOutputHandler([this](std::string_view text) { this->text.append(text); });
    }
    ~DebugOutputCapture() { SetDebugOutputHandler(previous); }
    std::string text;

private:
    // The handler that was in place before, put back on destruction.
    DebugOutputHandler previous;
};

}  // namespace

TEST(LogLevels, NamesAndParsing)
{
    EXPECT_STREQ(GetLevelName(None), "None");
    EXPECT_STREQ(GetLevelName(Warning), "Warning");
    EXPECT_STREQ(GetLevelName(Debug), "Debug");
    // The numbers 0 and 7 lie outside the named levels and give a null pointer, not an empty name.
    EXPECT_EQ(GetLevelName(0), nullptr);
    EXPECT_EQ(GetLevelName(7), nullptr);
    struct Case {
        const char* text;
        int32_t level;
    };
    // A text matches when it is a beginning of a level name, in upper or lower case: "w" and
    // "WARNING" both give Warning. Text that runs past the name, such as "Errors", gives 0 like an
    // unknown word.
    const Case cases[] = {{"", 0},        {"x", 0},       {"Debugging", 0}, {"DEB", Debug}, {"n", None},
                          {"warn", Warning}, {"WARNING", Warning}, {"w", Warning}, {"verbose", Verbose},
                          {"e", Error},   {"Errors", 0},  {"info", Info}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseLevel(c.text), c.level) << c.text;
}

TEST(Logger, LevelLimitsAndOrder)
{
    // Zero and negative limits are replaced by Info.
    EXPECT_EQ(Logger(0).maxLevel, Info);
    EXPECT_EQ(Logger(-3).maxLevel, Info);

    CaptureLogger capture(Warning);
    auto counting = std::make_shared<CountingModifier>();
    capture.logger.modifiers.push_back(counting);
    // Taken once and reused, so that the line in the record can be compared with a known one.
    SourceLocation here = TAVRIN_SOURCE_LOCATION;
    capture.logger.WriteChecked(Info, "dropped early", here);
    // A record above the limit must be dropped before the modifiers see it; this holds for both
    // ways of writing.
    EXPECT_EQ(counting->calls, 0);
    capture.logger.Write(Info, "built, then dropped", here);
    EXPECT_EQ(counting->calls, 0);
    capture.logger.Write(Warning, "kept", here, 0x1234);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], L"kept!");
    const Record& record = capture.writer->records[0];
    EXPECT_EQ(record.level, Warning);
    EXPECT_EQ(record.object, 0x1234u);
    EXPECT_EQ(record.threadId, GetCurrentThreadId());
    EXPECT_EQ(record.location.line, here.line);
    EXPECT_FALSE(record.time.IsZero());
    EXPECT_GE(record.ticks, 0);
}

TEST(Logger, NarrowTextIsConvertedFromUtf8)
{
    CaptureLogger capture;
    capture.logger.Write(Info, "caf\xC3\xA9 \xF0\x9F\x98\x80", SourceLocation());
    capture.logger.WriteCheckedWide(Info, L"wide", SourceLocation());
    std::vector<std::wstring> messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The four bytes encode U+1F600, which is expected as the surrogate pair D83D DE00 even where
    // wchar_t is wide enough for a single unit.
    EXPECT_EQ(messages[0], std::wstring(L"caf\u00E9 ") + wchar_t(0xD83D) + wchar_t(0xDE00));
    EXPECT_EQ(messages[1], L"wide");
}

TEST(LoggerAggregator, EachLoggerSeesTheTextAsWritten)
{
    CaptureLogger file(Verbose);
    file.logger.AddTemplateFormatter("F:{message}");
    CaptureLogger debug(Warning);
    debug.logger.AddTemplateFormatter("D:{message}");
    // The null entry is skipped, which leaves two loggers. The aggregator's limit is the highest
    // among them, Verbose.
    LoggerAggregator aggregator(&file.logger, nullptr, &debug.logger);
    EXPECT_EQ(aggregator.maxLevel, Verbose);
    EXPECT_EQ(aggregator.loggers.size(), 2u);

    // Passes the aggregator and the first logger but not the second, which applies its own Warning
    // limit.
    aggregator.Write(Verbose, "detail", SourceLocation());
    aggregator.Write(Warning, "careful", SourceLocation());
    aggregator.Write(Debug, "dropped by the aggregator", SourceLocation());
    // Each formatter adds its prefix to the original text. If the loggers shared one record, the
    // second would show both prefixes.
    EXPECT_EQ(file.Messages(), (std::vector<std::wstring>{L"F:detail", L"F:careful"}));
    EXPECT_EQ(debug.Messages(), (std::vector<std::wstring>{L"D:careful"}));
}

TEST(GlobalLogger, DefaultAndReplacement)
{
    ILogger* defaultLogger = GetDefaultLogger();
    // Relies on earlier tests having removed their own loggers.
    EXPECT_EQ(GetLogger(), defaultLogger);
    EXPECT_EQ(defaultLogger->maxLevel, Info);
    CaptureLogger capture;
    SetLogger(&capture.logger);
    EXPECT_EQ(GetLogger(), &capture.logger);
    TAVRIN_LOG_INFO("value {}", 42);
    TAVRIN_LOG_WIDE(Warning, L"wide {}", 7);
    // Null brings the default logger back. This must happen before capture is destroyed, or the
    // global pointer would dangle.
    SetLogger(nullptr);
    EXPECT_EQ(GetLogger(), defaultLogger);
    EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{L"value 42", L"wide 7"}));
}

TEST(GlobalLogger, DisabledLevelsDoNotFormat)
{
    CaptureLogger capture(Warning);
    SetLogger(&capture.logger);
    int formatted = 0;
    // Has a side effect on purpose: the count shows whether a macro evaluated its arguments.
    // Verbose and Debug lie above the Warning limit and must not, so the Error line is the first
    // to count and prints 1.
    auto count = [&formatted] { return ++formatted; };
    TAVRIN_LOG_VERBOSE("{}", count());
    TAVRIN_LOG_DEBUG("{}", count());
    TAVRIN_LOG_ERROR("{}", count());
    SetLogger(nullptr);
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{L"1"}));
}

TEST(GlobalLogger, DefaultLoggerWritesToTheDebugOutput)
{
    DebugOutputCapture output;
    TAVRIN_LOG_WARNING("before start-up");
    TAVRIN_LOG_VERBOSE("too detailed");
    // The default limit is Info, so the verbose line is missing.
    EXPECT_EQ(output.text, "[Warning] before start-up\n");
}

TEST(ErrorCounter, CountsAndResets)
{
    ErrorCounter& counter = ErrorCounter::Instance();
    // The counter is a single shared instance, so counts left by other tests are taken out first.
    counter.TakeErrorCount();
    counter.TakeWarningCount();
    Logger logger(Debug);
    // The shared pointer must not delete the instance, which it does not own; NullDeleter makes
    // releasing it do nothing.
    logger.writers.push_back(std::shared_ptr<IWriter>(&counter, NullDeleter()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger] {
            for (int i = 0; i < 100; ++i) {
                logger.Write(Error, "e", SourceLocation());
                logger.Write(Warning, "w", SourceLocation());
                logger.Write(Info, "i", SourceLocation());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads write 100 errors each. Taking the count also resets it, so the second call
    // gives 0, and Info records add to neither count.
    EXPECT_EQ(counter.TakeErrorCount(), 400);
    EXPECT_EQ(counter.TakeErrorCount(), 0);
    EXPECT_EQ(counter.TakeWarningCount(), 400);
}
