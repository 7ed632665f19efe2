/*
 * Drives the performance test harness with a hand-moved clock and made-up run times, then checks
 * the verdicts, log lines, console output and JSON registry it produces. A tester hands out a
 * RunRange, the loop over that range records times, and the result is read once the loop has
 * ended. Times are either measured through a Run or passed directly to RecordRun. The fixture
 * redirects the user profile to a private folder and clears the harness's environment variables.
 * Variables therefore have to be set before a tester is built, and the registry file starts out
 * missing.
 */
#include "nativetools/test/performancetest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/tests/logcapture.h"

namespace Tavrin {
namespace {

// Counts nanoseconds and moves only when a test adds to it, so measured times are exact and do not
// depend on machine speed.
int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

// Binary mode keeps line endings as stored, which matters for the exact layout checks. A missing
// file reads as an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Creates the parent folders first, because tests plant a registry before the tester has had a
// chance to make its folder.
void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A variable listed here is cleared before a test and restored after it, so a test may set it
// freely; a new variable has to be added here to get the same treatment.
const char* const kVariables[] = {"TriggeredBy", "PerformanceTestsRecordResults", "PerformanceTestsMode",
                                  "PerformanceTestsToResetRegex", "TagsToAdd"};

// A user profile of its own, the harness's environment cleared, the clock in the test's hands and
// every log record kept.
class PerformanceTesterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv invalidates the pointer, and nullopt keeps "not
            // set" apart from "set to empty".
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // The process id and test name keep parallel processes and neighbouring tests from sharing
        // a registry.
        profile = std::filesystem::temp_directory_path() /
                  ("kavrilon-performance-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(profile);
        SetSpecialFolderPath(SpecialFolderProfile, ToWideString(profile.string()));
        g_now = 0;
        Profile::SetClockSource(FakeClock);
    }

    void TearDown() override
    {
        Profile::SetClockSource(nullptr);
        SetSpecialFolderPath(SpecialFolderProfile, L"");
        // The error_code overload keeps a failed cleanup from throwing, so the variables below are
        // still restored.
        std::error_code error;
        std::filesystem::remove_all(profile, error);
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    std::filesystem::path RegistryFile() const { return profile / "Tavrin" / "TestRegistry.json"; }

    // Puts the per-run messages at Debug, below the Info level of the capture logger, so the last
    // captured message is the test's result line.
    static PerformanceTester::Options Quiet()
    {
        PerformanceTester::Options options;
        options.runLogLevel = Log::Debug;
        return options;
    }

    // A registry whose test has a reference time and stored runs of the given times.
    static Json::Value Registry(double reference, const std::vector<double>& stored)
    {
        Json::Value registry(Json::objectValue);
        registry["version"] = 4;
        // Indexing creates the missing objects on the way, so this one line builds the whole path
        // down to the test.
        Json::Value& test = registry["modules"]["Module"]["Test"];
        test["time"] = reference;
        test["latestRuns"] = Json::Value(Json::arrayValue);
        int revision = 1;
        // Runs are appended oldest first. Revision and changeset advance together: the first
        // stored run is 1 and "a", the second 2 and "b".
        for (double time : stored) {
            Json::Value run(Json::objectValue);
            run["date"] = "2024-01-31 09:05:07";
            run["revision"] = revision;
            run["changeset"] = std::string(1, static_cast<char>('a' + revision - 1));
            run["time"] = time;
            test["latestRuns"].append(run);
            ++revision;
        }
        return registry;
    }

    // One run of a test that measures itself.
    static int32_t RecordOnce(PerformanceTester& tester, double time, const char* name = "Test")
    {
        // Asking for one run bypasses the early stop and the sleeps, so the verdict rests on the
        // single given time.
        PerformanceTester::RunRange range = tester.BeginTest(name, 1);
        for (int32_t run : range) {
            (void)run;
            range.RecordRun(time);
        }
        // The verdict is formed when the loop over the range finishes, so reading it inside the
        // loop would be too early.
        return tester.GetLastResult();
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    std::filesystem::path profile;
    Testing::CaptureLogger capture{Log::Info};
    // Declared after the capture because it takes the address of its logger; destruction in
    // reverse order uninstalls the logger before it disappears.
    Testing::ScopedGlobalLogger scopedLogger{&capture.logger};
};

TEST(PerformanceTester, NamesAndFormats)
{
    // The position in this list is the category number, so reordering the categories breaks the
    // check.
    const char* const names[] = {"skipped", "error", "consistent fail", "fail", "first time", "pass",
                                 "pass with improvement", "consistent improvement"};
    for (int32_t category = 0; category < 8; ++category) {
        EXPECT_STREQ(PerformanceTester::GetCategoryName(category), names[category]);
        // Only error (1) and consistent fail (2) count as unsuccessful; a single fail (3) still
        // passes, since one slow result may be noise.
        EXPECT_EQ(PerformanceTester::IsSuccessful(category), category != 1 && category != 2) << category;
    }
    EXPECT_STREQ(PerformanceTester::GetCategoryName(8), "undefined");
    EXPECT_STREQ(PerformanceTester::GetCategoryName(-1), "undefined");

    // Four significant digits are kept: 1234.56 loses its decimals, while 1.23456 keeps three.
    EXPECT_EQ(PerformanceTester::FormatTime(1234.56), "1235");
    EXPECT_EQ(PerformanceTester::FormatTime(123.456), "123.5");
    EXPECT_EQ(PerformanceTester::FormatTime(12.3456), "12.35");
    EXPECT_EQ(PerformanceTester::FormatTime(1.23456), "1.235");
    // Both numbers carry the decimals that the first one needs, so 5 against 100 prints three for
    // each, and 1500 against 0 prints none.
    EXPECT_EQ(PerformanceTester::FormatTimes(110, 100), "110.0 / 100.0");
    EXPECT_EQ(PerformanceTester::FormatTimes(5, 100), "5.000 / 100.000");
    EXPECT_EQ(PerformanceTester::FormatTimes(1500, 0), "1500 / 0");
    // The pipe is the escape character and is doubled itself; line breaks turn into letters so
    // that a message stays on one line.
    EXPECT_EQ(PerformanceTester::EscapeServiceMessageValue("a|b'c[d]e\nf\rg"), "a||b|'c|[d|]e|nf|rg");
}

TEST_F(PerformanceTesterTest, NewTestRunsThreeTimesAndIsRecorded)
{
    {
        // A null registry makes the tester work from the file in the profile, which does not exist
        // yet.
        PerformanceTester tester("Module", Quiet(), Json::Value());
        // Zero requested runs leaves the number to the tester: 3 at most for a test without a
        // reference time, 5 for one that has it.
        PerformanceTester::RunRange range = tester.BeginTest("Test", 0);
        EXPECT_EQ(range.GetMaximumRuns(), 3);
        int32_t runs = 0;
        int64_t iterations = 0;
        for (int32_t runIndex : range) {
            EXPECT_EQ(runIndex, runs++);
            for (PerformanceTester::Run run(range, runIndex); run.IsRunning();) {
                g_now += 20000;  // 20 microseconds an iteration
                ++iterations;
            }
        }
        EXPECT_EQ(runs, 3);
        // 1 + 10 + 100 + 1000 + 10000 in the first run, then 1000 + 10000 twice.
        EXPECT_EQ(iterations, 11111 + 2 * 11000);
        // Batches grow tenfold until one is long enough. At 20 microseconds an iteration, 1000
        // take 20 ms and 10000 take 200 ms; later runs start at 1000 instead of 1.
        EXPECT_EQ(range.GetIterationTarget(), 1000);
        EXPECT_EQ(range.GetBestTime(), 20.0);
        EXPECT_EQ(range.GetSleepMilliseconds(), 200) << "no doubling without a reference time";
        EXPECT_EQ(tester.GetLastResult(), PerformanceTester::FirstTime);
    }
    const std::string text = ReadFile(RegistryFile());
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(text.rfind("{\n\t\"modules\" : \n\t{\n\t\t\"Module\" : \n\t\t{\n\t\t\t\"Test\" : \n\t\t\t{\n", 0), 0u) << text;
    const std::string end = "\t},\n\t\"version\" : 4\n}\n";
    // Keeps the subtraction below from wrapping around when the file is shorter than the expected
    // ending.
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;

    Json::Value registry;
    std::istringstream stream(text);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &registry, nullptr));
    const Json::Value& test = registry["modules"]["Module"]["Test"];
    EXPECT_EQ(test["time"].asDouble(), 20.0);
    ASSERT_EQ(test["latestRuns"].size(), 1u);
    // A first result also opens the improvement history, and the same record goes into both lists.
    ASSERT_EQ(test["improvementsHistory"].size(), 1u);
    const Json::Value& record = test["latestRuns"][0];
    EXPECT_EQ(record["revision"].asInt(), Profile::BuildRevision);
    EXPECT_EQ(record["changeset"].asString(), Profile::BuildChangeset);
    EXPECT_TRUE(std::regex_match(record["date"].asString(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(record, test["improvementsHistory"][0]);

    const auto messages = capture.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), L"Test Test initial time recorded: 20.00");
}

TEST_F(PerformanceTesterTest, KnownTestStopsOnceWithinToleranceAndSleepsLongerEachTime)
{
    PerformanceTester tester("Module", Quiet(), Registry(100, {}));
    PerformanceTester::RunRange range = tester.BeginTest("Test", 0);
    EXPECT_EQ(range.GetMaximumRuns(), 5);
    EXPECT_EQ(range.GetTolerance(), 5.0);
    // Five entries match the maximum number of runs, so the index cannot pass the end even if the
    // early stop fails.
    const double times[] = {200, 200, 104, 100, 100};
    int32_t runs = 0;
    for (int32_t runIndex : range) {
        (void)runIndex;
        range.RecordRun(times[runs++]);
    }
    // The third time, 104, lies within 5 of the reference 100, so the last two entries stay
    // unused.
    EXPECT_EQ(runs, 3);
    // The pause starts at 200 ms and doubles after use: 200 and 400 were slept between the three
    // runs, leaving 800 for a fourth.
    EXPECT_EQ(range.GetSleepMilliseconds(), 800) << "200 and 400 ms were slept";
    EXPECT_EQ(tester.GetLastResult(), PerformanceTester::Pass);
}

TEST_F(PerformanceTesterTest, RequestedRunsRunExactlyWithoutSleeping)
{
    PerformanceTester tester("Module", Quiet(), Registry(100, {}));
    PerformanceTester::RunRange range = tester.BeginTest("Test", 4);
    int32_t runs = 0;
    for (int32_t runIndex : range) {
        (void)runIndex;
        ++runs;
        range.RecordRun(100);
    }
    // The first run already meets the reference, yet an explicit count turns off the early stop.
    EXPECT_EQ(runs, 4);
    // An unchanged starting value shows that no pause took place, as a pause would have doubled
    // it.
    EXPECT_EQ(range.GetSleepMilliseconds(), 200);
}

TEST_F(PerformanceTesterTest, ModeFromTheEnvironment)
{
    struct Case {
        const char* value;
        int32_t mode;
    };
    // Leading digits are enough ("2 runs" is 2), text without a number gives 0, and numbers
    // outside 0 to 2 fall back to the normal mode 1.
    const Case cases[] = {{"2", 2}, {"2 runs", 2}, {"0", 0}, {"off", 0}, {"7", 1}, {"-1", 1}, {"1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("PerformanceTestsMode", c.value, 1);
        PerformanceTester tester("Module", Quiet(), Json::Value(Json::objectValue));
        EXPECT_EQ(tester.GetOptions().mode, c.mode);
        // Mode 1 is the normal course that the other tests cover; what follows applies to the
        // modes that skip recording.
        if (c.mode == 1)
            continue;
        PerformanceTester::RunRange range = tester.BeginTest("Test", 0);
        int32_t runs = 0;
        for (int32_t runIndex : range) {
            (void)runIndex;
            ++runs;
            range.RecordRun(50);
        }
        // Mode 2 still executes the body once, while mode 0 makes the range empty, so the loop
        // body does not run.
        EXPECT_EQ(runs, c.mode == 2 ? 1 : 0);
        EXPECT_EQ(tester.GetLastResult(), PerformanceTester::Skipped);
        EXPECT_EQ(tester.GetModule()["Test"]["latestRuns"].size(), 0u) << "nothing recorded";
        EXPECT_EQ(capture.Messages().back(), c.mode == 2 ? L"Performance tests are set to \"run once\", stopping"
                                                         : L"Performance tests are globally disabled");
    }
}

TEST_F(PerformanceTesterTest, RecordingSwitchedOffOnlyByExactlyZero)
{
    struct Case {
        const char* value;
        bool recorded;
    };
    const Case cases[] = {{"0", false}, {"00", true}, {"false", true}, {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Without this, the file left by the previous case would satisfy the existence check and
        // turn the next result into a comparison.
        std::filesystem::remove(RegistryFile());
        ::setenv("PerformanceTestsRecordResults", c.value, 1);
        PerformanceTester tester("Module", Quiet(), Json::Value());
        RecordOnce(tester, 50);
        // The tester is still alive here, so the file has to be written when the result is
        // recorded, not in the destructor.
        EXPECT_EQ(std::filesystem::exists(RegistryFile()), c.recorded);
        if (!c.recorded) {
            // The verdict is still formed and logged with recording off; the missing reference
            // time shows as 0.00.
            EXPECT_EQ(capture.Messages().back(), L"Test Test time: 50.00 / 0.00, first time, result not recorded");
        }
    }
}

TEST_F(PerformanceTesterTest, Classification)
{
    struct Case {
        const char* name;
        std::vector<double> stored;
        double best;
        int32_t expected;
        const char* details;
    };
    // The reference is 100 throughout. A consistent verdict needs the four latest stored runs to
    // agree with the new one: four at 110 then 110 is a consistent fail, while a single 100 among
    // them, or three stored runs, leaves a plain fail. A stored 99 breaks a consistent
    // improvement, although 99 alone still passes with improvement.
    const Case cases[] = {
        {"on time", {}, 103, PerformanceTester::Pass, ""},
        {"slightly faster", {}, 99, PerformanceTester::PassWithImprovement, ""},
        {"faster again", {97, 97, 97, 97}, 97, PerformanceTester::ConsistentImprovement, ""},
        {"faster but not before", {97, 99, 97, 97}, 97, PerformanceTester::PassWithImprovement, ""},
        {"faster, short history", {97, 97, 97}, 97, PerformanceTester::PassWithImprovement, ""},
        {"within five percent", {110, 110, 110, 110}, 104, PerformanceTester::Pass, ""},
        {"slower, short history", {110, 110, 110}, 110, PerformanceTester::Fail, ""},
        {"slower, a fast run lately", {110, 110, 100, 110}, 110, PerformanceTester::Fail, ""},
        {"slower since b", {100, 110, 110, 110, 110}, 110, PerformanceTester::ConsistentFail,
         "First failed changeset: b / revision: 2"},
        {"slower throughout", {110, 110, 110, 110}, 110, PerformanceTester::ConsistentFail,
         "First failed changeset: a / revision: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerformanceTester::Options options = Quiet();
        options.reportToBuildServer = false;
        PerformanceTester tester("Module", options, Registry(100, c.stored));
        EXPECT_EQ(RecordOnce(tester, c.best), c.expected);
        const Json::Value& test = tester.GetModule()["Test"];
        // The run is stored whatever the verdict, failures included, because later verdicts depend
        // on that history.
        EXPECT_EQ(test["latestRuns"].size(), c.stored.size() + 1);
        const bool improved = c.expected == PerformanceTester::ConsistentImprovement;
        // Only a consistent improvement moves the reference to the new best; one fast run leaves
        // it at 100, so a lucky result does not tighten the limit.
        EXPECT_EQ(test["time"].asDouble(), improved ? c.best : 100.0);
        EXPECT_EQ(test["improvementsHistory"].size(), improved ? 1u : 0u);
        // Details exist only for the consistent fails and name the first run of the unbroken slow
        // stretch: with 100 stored first and 110 from then on, that is "b".
        if (*c.details) {
            EXPECT_EQ(capture.Messages().back(),
                      L"Test Test time: 110.0 / 100.0, 10.0% performance degradation! " + ToWideString(c.details));
        }
    }
}

TEST_F(PerformanceTesterTest, ResetPatternsStartTheTestAfresh)
{
    ::setenv("PerformanceTestsToResetRegex", "( Other Te.t", 1);
    // The variable holds patterns separated by spaces. The lone "(" is not a valid expression and
    // must not stop "Te.t" from matching "Test".
    PerformanceTester tester("Module", Quiet(), Registry(100, {100, 100}));
    EXPECT_EQ(RecordOnce(tester, 150), PerformanceTester::FirstTime);
    // Against the old reference 150 would fail; after the reset it becomes the new reference.
    EXPECT_EQ(tester.GetModule()["Test"]["time"].asDouble(), 150.0);

    PerformanceTester::Options partial = Quiet();
    partial.resetRegex = "Tes";  // the whole name must match
    PerformanceTester other("Module", partial, Registry(100, {}));
    EXPECT_EQ(RecordOnce(other, 150), PerformanceTester::Fail);
}

TEST_F(PerformanceTesterTest, HistoryKeepsTheLastTenRuns)
{
    PerformanceTester::Options options = Quiet();
    options.resetRegex = "Test";  // every result is a first time, so both lists grow
    PerformanceTester tester("Module", options, Registry(100, {}));
    for (int32_t i = 0; i < 11; ++i)
        RecordOnce(tester, 100 + i);
    const Json::Value& test = tester.GetModule()["Test"];
    ASSERT_EQ(test["latestRuns"].size(), 10u);
    ASSERT_EQ(test["improvementsHistory"].size(), 10u);
    // Eleven runs from 100 to 110 exceed the limit of ten, so the oldest is dropped and the lists
    // start at 101.
    EXPECT_EQ(test["latestRuns"][0]["time"].asDouble(), 101.0);
    EXPECT_EQ(test["latestRuns"][9]["time"].asDouble(), 110.0);
    EXPECT_EQ(test["improvementsHistory"][0]["time"].asDouble(), 101.0);
}

TEST_F(PerformanceTesterTest, TooFastTestsEndWithErrorAndRecordNothing)
{
    PerformanceTester tester("Module", Quiet(), Registry(100, {}));
    PerformanceTester::RunRange range = tester.BeginTest("Test", 0);
    int32_t runs = 0;
    int64_t iterations = 0;
    for (int32_t runIndex : range) {
        ++runs;
        for (PerformanceTester::Run run(range, runIndex); run.IsRunning();)
            ++iterations;  // the clock stands still
    }
    // An error ends the range at once instead of repeating a measurement that cannot succeed.
    EXPECT_EQ(runs, 1);
    // The batches 1, 10, 100 and so on up to 1000000 add up to 1111111, after which the run gives
    // up instead of looping forever.
    EXPECT_EQ(iterations, 1111111);
    EXPECT_EQ(tester.GetLastResult(), PerformanceTester::Error);
    EXPECT_EQ(tester.GetModule()["Test"]["latestRuns"].size(), 0u);
    EXPECT_EQ(capture.Messages().back(), L"Test Test is too fast or optimized out");

    // A time reported directly is held to a lower limit too, so 0.5 is an error and not a large
    // improvement over 100.
    EXPECT_EQ(RecordOnce(tester, 0.5), PerformanceTester::Error);
}

TEST_F(PerformanceTesterTest, UnusableRegistryFilesAreBackedUpBeforeTheyAreReplaced)
{
    // An older version, broken JSON, and valid JSON whose root is not an object: three separate
    // ways for a file to be unusable.
    const std::string contents[] = {"{\"version\": 3, \"modules\": {}}", "{ this is not json", "[1, 2]"};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        // Removes the previous case's backup, so the count below covers the current case alone.
        std::filesystem::remove_all(profile / "Tavrin");
        WriteFile(RegistryFile(), content);
        ::testing::internal::CaptureStdout();
        {
            PerformanceTester tester("Module", Quiet(), Json::Value());
            RecordOnce(tester, 50);
        }
        const std::string output = ::testing::internal::GetCapturedStdout();
        std::vector<std::filesystem::path> backups;
        for (const auto& entry : std::filesystem::directory_iterator(profile / "Tavrin"))
            if (entry.path().filename() != "TestRegistry.json")
                backups.push_back(entry.path());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_TRUE(std::regex_match(backups[0].filename().string(),
                                     std::regex(R"(TestRegistry\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.json)")));
        // The backup has to hold the original bytes, including content that could not be parsed.
        EXPECT_EQ(ReadFile(backups[0]), content);
        EXPECT_EQ(output, "Backing up old TestRegistry.json to " + backups[0].string() + "\n");
        EXPECT_NE(ReadFile(RegistryFile()).find("\"version\" : 4"), std::string::npos);
    }

    // Without saving nothing is backed up or overwritten.
    std::filesystem::remove_all(profile / "Tavrin");
    WriteFile(RegistryFile(), contents[1]);
    PerformanceTester::Options options = Quiet();
    options.saveRegistry = false;
    {
        PerformanceTester tester("Module", options, Json::Value());
        RecordOnce(tester, 50);
    }
    EXPECT_EQ(ReadFile(RegistryFile()), contents[1]);
    // A single entry means the registry file itself, so no backup was made either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile / "Tavrin"), {}), 1);
}

TEST_F(PerformanceTesterTest, ValidRegistryIsReadAndKeptWhole)
{
    PerformanceTester::Options options = Quiet();
    {
        // Two modules share one file: the second tester has to load what the first one stored, or
        // writing its own result would drop "Kept".
        PerformanceTester tester("Other", options, Json::Value());
        RecordOnce(tester, 70, "Kept");
    }
    {
        PerformanceTester tester("Module", options, Json::Value());
        EXPECT_EQ(RecordOnce(tester, 50), PerformanceTester::FirstTime);
    }
    // A fresh tester sees only what reached the disk, so both modules must have survived the
    // second write.
    PerformanceTester tester("Other", options, Json::Value());
    EXPECT_EQ(tester.GetModule()["Kept"]["time"].asDouble(), 70.0);
    EXPECT_EQ(tester.GetRegistry()["modules"]["Module"]["Test"]["time"].asDouble(), 50.0);
}

TEST_F(PerformanceTesterTest, BuildServerTags)
{
    struct Case {
        const char* triggeredBy;
        std::vector<double> stored;
        double best;
        std::string expected;
    };
    // Tags are appended after a space to the existing TagsToAdd value, whose quote, brackets and
    // line break are escaped; the "|n" before the tag is that line break.
    const Case cases[] = {
        {"build", {}, 110, "##teamcity[setParameter name='env.TagsToAdd' value='x|'y|[1|]|n PerformanceWarning']\n"},
        {"build", {97, 97, 97, 97}, 97,
         "##teamcity[setParameter name='env.TagsToAdd' value='x|'y|[1|]|n PerformanceImproved']\n"},
        {"build", {110, 110, 110, 110}, 110, ""},  // a consistent fail adds no tag
        {"build", {}, 100, ""},
        {"", {}, 110, ""},
    };
    ::setenv("TagsToAdd", "x'y[1]\n", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.triggeredBy << " " << c.best);
        ::setenv("TriggeredBy", c.triggeredBy, 1);
        ::testing::internal::CaptureStdout();
        {
            PerformanceTester tester("Module", Quiet(), Registry(100, c.stored));
            RecordOnce(tester, c.best);
        }
        // Comparing the whole output also proves that cases without a tag print nothing at all.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(ScopedProfilerEnable, RestoresTheCurrentProfilersState)
{
    Profile::Profiler* profiler = Profile::GetProfilerInstance();
    const bool before = profiler->IsEnabled();
    {
        // Starting from the opposite of the current state guarantees a real change, whichever
        // state the profiler was in.
        ScopedProfilerEnable enable(!before);
        EXPECT_EQ(profiler->IsEnabled(), !before);
        {
            ScopedProfilerEnable nested(before);
            EXPECT_EQ(profiler->IsEnabled(), before);
        }
        // The inner guard must bring back the outer guard's state; one that simply switched the
        // profiler off or on at its end would fail here or in the last check.
        EXPECT_EQ(profiler->IsEnabled(), !before);
    }
    EXPECT_EQ(profiler->IsEnabled(), before);
}

}  // namespace
}  // namespace Tavrin
