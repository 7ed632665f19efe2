/*
 * Times tests in repeated runs, compares the best time with a reference kept in a JSON registry,
 * and classifies the outcome. A PerformanceTester loads or receives the registry, BeginTest hands
 * out a RunRange that decides how many runs are made, and a Run repeats the measured body until
 * the time is long enough to trust. When the range ends, it classifies the best time against the
 * stored history first and then has WriteResults log and record it. The range and its runs work on
 * the tester's own registry and options, so the tester must outlive them. On destruction the
 * tester prints build server tags for the warnings and improvements it collected.
 */
#include "nativetools/test/performancetest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "nativetools/datetime.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin {

namespace {

// A registry with another version number is not converted: LoadRegistry tries to back it up and
// the tester starts with an empty one.
constexpr int32_t kRegistryVersion = 4;
// Both thresholds are relative to the reference: for 100, up to 105 is no failure and below 98
// counts towards a consistent improvement.
constexpr double kFailThreshold = 0.05;
constexpr double kImprovementThreshold = -0.02;
// Compared with "greater than", so a batch has to last at least 100 ms.
constexpr int64_t kMinimumMeasuringNanoseconds = 99999999;
constexpr int32_t kIterationCap = 1000000;
constexpr Json::ArrayIndex kHistoryLength = 10;

bool IsValidRegistry(const Json::Value& registry)
{
    return registry.isObject() && registry["version"].isInt() && registry["version"].asInt() == kRegistryVersion &&
           registry["modules"].isObject();
}

// Every member the harness reads is made the kind it expects, so a hand-edited file cannot stop a test.
Json::Value& ObjectMember(Json::Value& parent, const std::string& name)
{
    // Indexing creates a missing member, so the returned reference points into parent and changes
    // through it are kept.
    Json::Value& member = parent[name];
    if (!member.isObject())
        member = Json::Value(Json::objectValue);
    return member;
}

Json::Value& ArrayMember(Json::Value& parent, const char* name)
{
    Json::Value& member = parent[name];
    if (!member.isArray())
        member = Json::Value(Json::arrayValue);
    return member;
}

// Missing and non-numeric members read as 0, which the callers treat as "no reference time".
double NumberMember(const Json::Value& parent, const char* name)
{
    const Json::Value& member = parent[name];
    return member.isNumeric() ? member.asDouble() : 0.0;
}

void AppendBounded(Json::Value& array, const Json::Value& record)
{
    array.append(record);
    // The oldest record sits at index 0; an eleventh one pushes it out.
    if (array.size() > kHistoryLength) {
        Json::Value removed;
        array.removeIndex(0, &removed);
    }
}

std::string FormatNow(const wchar_t* pattern) { return ToNarrowString(FormatDateTime(GetCurrentLocalTime(), pattern)); }

// The leading decimal number of a text, 0 when it does not begin with one.
int32_t LeadingNumber(const std::string& text)
{
    // A number beyond the 32-bit range becomes -1, which the constructor's check for 0 to 2
    // rejects.
    long value = std::strtol(text.c_str(), nullptr, 10);
    return value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

}  // namespace

PerformanceTester::PerformanceTester(std::string moduleName, Options options, Json::Value given)
    : moduleName(std::move(moduleName)), registry(Json::objectValue), options(std::move(options))
{
    Json::Value loaded;
    // A registry passed in by the caller stays in memory: saving is switched off and registryPath
    // is not set. Otherwise LoadRegistry may itself switch saving off, so options must be
    // initialised before this point.
    if (given.isNull()) {
        loaded = LoadRegistry();
    } else {
        loaded = std::move(given);
        this->options.saveRegistry = false;
    }
    if (IsValidRegistry(loaded)) {
        registry = std::move(loaded);
    } else {
        registry = Json::Value(Json::objectValue);
        registry["version"] = kRegistryVersion;
        registry["modules"] = Json::Value(Json::objectValue);
    }
    // This pointer leads into registry, so registry must not be replaced as a whole after this.
    module = &ObjectMember(registry["modules"], this->moduleName);

    // For reporting and recording, the environment can switch an enabled option off but not a
    // disabled one on. The mode variable overrides the option, while the reset pattern is taken
    // from the environment when the option is empty.
    if (this->options.reportToBuildServer && GetEnvironmentVariable("TriggeredBy").empty())
        this->options.reportToBuildServer = false;
    if (this->options.recordResults && GetEnvironmentVariable("PerformanceTestsRecordResults") == "0")
        this->options.recordResults = false;
    const std::string mode = GetEnvironmentVariable("PerformanceTestsMode");
    if (!mode.empty()) {
        const int32_t value = LeadingNumber(mode);
        if (value >= 0 && value <= 2)
            this->options.mode = value;
    }
    if (this->options.resetRegex.empty())
        this->options.resetRegex = GetEnvironmentVariable("PerformanceTestsToResetRegex");
    if (this->options.revision < 0)
        this->options.revision = Profile::BuildRevision;
    if (this->options.changeset.empty())
        this->options.changeset = Profile::BuildChangeset;
}

PerformanceTester::~PerformanceTester()
{
    // An exception leaving a destructor would terminate the process, so a failed report is
    // dropped.
    try {
        PrintBuildServerTags();
    } catch (...) {
    }
}

// Returns null when there is no usable file, which makes the constructor build an empty registry.
// registryPath is set before the existence check so that a first save can create the file.
Json::Value PerformanceTester::LoadRegistry()
{
    const std::wstring folder = CombinePaths(GetUserProfilePath(), L"Tavrin");
    if (!DirectoryExists(folder))
        CreateDirectory(folder);
    registryPath = CombinePaths(folder, L"TestRegistry.json");
    if (!FileExists(registryPath))
        return Json::Value();

    Json::Value document;
    bool parsed = false;
    try {
        std::ifstream stream(ToFileSystemPath(registryPath), std::ios::in | std::ios::binary);
        Json::CharReaderBuilder builder;
        std::string errors;
        parsed = stream.good() && Json::parseFromStream(builder, stream, &document, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (parsed && IsValidRegistry(document))
        return document;
    // Whatever is there is history that the next save would overwrite.
    if (options.saveRegistry && !BackUpRegistry(folder))
        options.saveRegistry = false;
    return Json::Value();
}

bool PerformanceTester::BackUpRegistry(const std::wstring& folder)
{
    // The stamp is exact to the second; overwrite_existing lets a second backup within the same
    // second replace the first instead of failing.
    const std::wstring backupPath =
        CombinePaths(folder, L"TestRegistry" + FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d_%H-%M-%S") + L".json");
    std::cout << "Backing up old TestRegistry.json to " << ToNarrowString(backupPath) << "\n";
    std::cout.flush();
    std::error_code error;
    std::filesystem::copy_file(ToFileSystemPath(registryPath), ToFileSystemPath(backupPath),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        TAVRIN_LOG_WIDE(Log::Warning, L"Could not back up {} to {}, the registry will not be rewritten", registryPath,
                        backupPath);
        return false;
    }
    return true;
}

void PerformanceTester::SaveRegistry() const
{
    std::ofstream stream(ToFileSystemPath(registryPath), std::ios::out | std::ios::trunc | std::ios::binary);
    Json::StyledStreamWriter writer;
    writer.write(stream, registry);
    // Buffered data may fail to reach the disk as late as the flush, so the stream is tested after
    // it.
    stream.flush();
    if (!stream)
        TAVRIN_LOG_WIDE(Log::Warning, L"Could not write {}", registryPath);
}

Json::Value& PerformanceTester::GetTest(const std::string& testName) { return ObjectMember(*module, testName); }

PerformanceTester::RunRange PerformanceTester::BeginTest(std::string testName, int32_t requestedRuns)
{
    // The name is copied here because it is moved into the range below. The result stays Error
    // until the range ends, so a loop left early does not count as successful.
    currentTestName = testName;
    lastResult = Error;
    return RunRange(*this, std::move(testName), requestedRuns);
}

PerformanceTester::RunRange::RunRange(PerformanceTester& tester, std::string testName, int32_t requestedRuns)
    : tester(&tester), testName(std::move(testName)), requestedRuns(requestedRuns)
{
    Json::Value& module = tester.GetModule();
    // Must be asked before GetTest, which creates the entry and would make every test look known.
    const bool known = module.isMember(this->testName);
    Json::Value& test = tester.GetTest(this->testName);
    if (known) {
        maximumRuns = 5;
        referenceTime = NumberMember(test, "time");
        // The option holds patterns separated by blanks, and a pattern must match the whole test
        // name. A match clears the reference, so the test is classified as FirstTime and its new
        // time becomes the reference. An invalid pattern is skipped and the remaining ones are
        // still tried.
        const std::string& resetRegex = tester.options.resetRegex;
        if (referenceTime > 0 && !resetRegex.empty()) {
            std::vector<std::string> pieces;
            Split(resetRegex, ' ', pieces);
            for (const std::string& piece : pieces) {
                if (piece.empty())
                    continue;
                try {
                    if (std::regex_match(this->testName, std::regex(piece, std::regex::ECMAScript))) {
                        referenceTime = 0;
                        break;
                    }
                } catch (const std::regex_error&) {
                    TAVRIN_LOG_WARNING("Ignoring the reset pattern {}, it is not a regular expression", piece);
                }
            }
        }
    }
    if (requestedRuns > 0)
        maximumRuns = requestedRuns;
    ArrayMember(test, "latestRuns");
    // At least 1 unit, so that small times are not judged by tiny differences: a reference of 10
    // gives 1, a reference of 100 gives 5.
    tolerance = referenceTime != 0 ? std::max(1.0, 0.05 * referenceTime) : 0.0;
}

// Loop condition of a test; the call that returns false also sets the tester's lastResult. Tests
// that were too fast, disabled or set to run once end here without a record.
bool PerformanceTester::RunRange::IsRunning(int32_t runIndex)
{
    if (tooFast) {
        tester->lastResult = Error;
        return false;
    }
    if (tester->options.mode == 0) {
        TAVRIN_LOG_INFO("Performance tests are globally disabled");
        tester->lastResult = Skipped;
        return false;
    }
    if (tester->options.mode == 2 && runIndex > 0) {
        TAVRIN_LOG_INFO("Performance tests are set to \"run once\", stopping");
        tester->lastResult = Skipped;
        return false;
    }
    // Without a requested count, runs stop as soon as the best time is within tolerance. With a
    // reference of 100, a best time of 104 ends the loop, while 106 leads to another run until
    // maximumRuns is reached. A requested count is run in full.
    if (runIndex < maximumRuns &&
        (requestedRuns > 0 || referenceTime == 0 || bestTime == 0 || bestTime > referenceTime + tolerance)) {
        // Repeats wait first, and with a reference the wait doubles until it reaches 2000 ms or
        // more, giving a passing load on the machine time to end.
        if (runIndex > 0 && requestedRuns <= 0) {
            SleepMilliseconds(sleepMilliseconds);
            if (referenceTime > 0 && sleepMilliseconds < 2000)
                sleepMilliseconds *= 2;
        }
        return true;
    }
    std::string details;
    // Classify has to come before WriteResults, which appends this result to the history that
    // Classify compares with.
    const int32_t category = Classify(details);
    tester->WriteResults(testName, bestTime, referenceTime, category, details);
    tester->lastResult = category;
    return false;
}

// Judges the best time by its relative change and by the last four stored runs. With a reference
// of 100, 104 is Pass and 99 is PassWithImprovement; 97 is ConsistentImprovement if the last four
// stored runs were all below 98.
int32_t PerformanceTester::RunRange::Classify(std::string& details) const
{
    if (referenceTime == 0)
        return FirstTime;
    const Json::Value& runs = tester->GetTest(testName)["latestRuns"];
    const int32_t stored = static_cast<int32_t>(runs.size());
    auto relative = [&](Json::ArrayIndex index) { return NumberMember(runs[index], "time") / referenceTime - 1; };
    auto isFast = [&](Json::ArrayIndex index) { return NumberMember(runs[index], "time") < referenceTime + tolerance; };

    const double change = bestTime / referenceTime - 1;
    if (change <= kFailThreshold) {
        int32_t category = change >= 0 ? Pass : PassWithImprovement;
        if (change < kImprovementThreshold && stored > 3) {
            bool consistent = true;
            for (int32_t i = stored - 4; i < stored; ++i)
                consistent = consistent && relative(static_cast<Json::ArrayIndex>(i)) < kImprovementThreshold;
            category = consistent ? ConsistentImprovement : PassWithImprovement;
        }
        return category;
    }
    // A slow result stays a plain Fail unless at least four runs are stored and the last four were
    // all slow too. The check also keeps stored - 4 from going negative.
    if (stored <= 3)
        return Fail;
    for (int32_t i = stored - 4; i < stored; ++i)
        if (isFast(static_cast<Json::ArrayIndex>(i)))
            return Fail;
    // Walks back to the latest fast run; the slow streak starts right after it. With eight stored
    // runs and index 2 the latest fast one, index 3 is reported. If no stored run was fast, the
    // oldest one kept is named.
    int32_t firstSlow = 0;
    for (int32_t i = stored - 1; i >= 0; --i) {
        if (isFast(static_cast<Json::ArrayIndex>(i))) {
            firstSlow = i + 1;
            break;
        }
    }
    const Json::Value& run = runs[static_cast<Json::ArrayIndex>(firstSlow)];
    const std::string changeset = run["changeset"].isString() ? run["changeset"].asString() : std::string();
    const int64_t revision = run["revision"].isIntegral() ? run["revision"].asInt64() : 0;
    details = fmt::format("First failed changeset: {} / revision: {}", changeset, revision);
    return ConsistentFail;
}

// Takes a time the caller measured, as an alternative to a Run. A time below 1 makes the next
// IsRunning call end the range with Error.
void PerformanceTester::RunRange::RecordRun(double time)
{
    if (time < 1) {
        TAVRIN_LOG_WARNING("Test {} is too fast or optimized out", testName);
        tooFast = true;
    }
    if (bestTime == 0 || time < bestTime)
        bestTime = time;
}

// Starts from the iteration count left by earlier runs of the range, so calibration need not begin
// again.
PerformanceTester::Run::Run(RunRange& range, int32_t runIndex)
    : runIndex(runIndex), range(range), iterationTarget(range.iterationTarget)
{
}

bool PerformanceTester::Run::IsRunning()
{
    // A negative count marks a run that has not started: the clock starts now, and no iteration
    // has been completed yet.
    if (count < 0) {
        count = 0;
        start = Profile::GetClockNanoseconds();
        return true;
    }
    ++count;
    // The clock is not read inside a batch, which keeps its cost out of the measured time.
    if (count < iterationTarget)
        return true;
    const int64_t elapsed = Profile::GetClockNanoseconds() - start;
    if (elapsed > kMinimumMeasuringNanoseconds || iterationTarget >= kIterationCap) {
        // Nanoseconds become microseconds per iteration: 150000000 ns over 1000 iterations give
        // 150. A batch accepted at the cap in under 100 ms comes out below 0.1 and is therefore
        // marked as too fast.
        timePerIteration = static_cast<double>(elapsed / 1000) / iterationTarget;
        TAVRIN_LOG(range.tester->options.runLogLevel, "Test {} run {} iterations {} time: {}", range.testName, runIndex,
                   iterationTarget, FormatTimes(timePerIteration, range.referenceTime));
        if (timePerIteration < 1) {
            TAVRIN_LOG_WARNING("Test {} is too fast or optimized out", range.testName);
            range.tooFast = true;
        }
        if (range.bestTime == 0 || timePerIteration < range.bestTime)
            range.bestTime = timePerIteration;
        return false;
    }
    // Keeps the target that was just too short, so if 1000 iterations turn out to be enough, the
    // next run begins at 100. The short batch is discarded by resetting count and clock.
    range.iterationTarget = iterationTarget;
    iterationTarget *= 10;
    count = 0;
    start = Profile::GetClockNanoseconds();
    return true;
}

void PerformanceTester::WriteResults(const std::string& testName, double time, double referenceTime, int32_t category,
                                     const std::string& details)
{
    // Returning here also leaves warned and improved unset, so unrecorded results add no build
    // tags.
    if (!options.recordResults) {
        TAVRIN_LOG_INFO("Test {} time: {}, {}, result not recorded", testName, FormatTimes(time, referenceTime),
                        GetCategoryName(category));
        return;
    }
    // For FirstTime the reference is 0 and this value has no meaning; that case does not print it.
    const double difference = (time / referenceTime - 1) * 100;
    switch (category) {
    case FirstTime:
        TAVRIN_LOG_INFO("Test {} initial time recorded: {}", testName, FormatTime(time));
        break;
    case Fail:
        TAVRIN_LOG_INFO("Test {} time: {}, performance may be degrading! {:.1f}% decrease", testName,
                        FormatTimes(time, referenceTime), difference);
        warned = true;
        break;
    case ConsistentFail:
        TAVRIN_LOG_WARNING("Test {} time: {}, {:.1f}% performance degradation! {}", testName,
                           FormatTimes(time, referenceTime), difference, details);
        break;
    default:
        TAVRIN_LOG_INFO("Test {} time: {}{}, difference: {:.1f}%", testName, FormatTimes(time, referenceTime),
                        category == ConsistentImprovement ? ", improved result recorded" : "", difference);
        if (category == ConsistentImprovement)
            improved = true;
        break;
    }

    Json::Value record(Json::objectValue);
    record["date"] = FormatNow(L"%Y-%m-%d %H:%M:%S");
    record["revision"] = options.revision;
    record["changeset"] = options.changeset;
    record["time"] = time;
    Json::Value& test = GetTest(testName);
    AppendBounded(ArrayMember(test, "latestRuns"), record);
    // The reference moves on a first time or a consistent improvement, not on slower results. A
    // slow drift is therefore still measured against the old, faster time.
    if (category == FirstTime || category == ConsistentImprovement) {
        test["time"] = time;
        AppendBounded(ArrayMember(test, "improvementsHistory"), record);
    }
    if (options.saveRegistry && !registryPath.empty())
        SaveRegistry();
}

void PerformanceTester::PrintBuildServerTags()
{
    if (!options.reportToBuildServer)
        return;
    // The message sets the whole parameter, so the tags already in the environment are kept and
    // new ones appended. Nothing is printed when there is nothing to add.
    std::string tags = GetEnvironmentVariable("TagsToAdd");
    bool appended = false;
    if (warned) {
        tags += " PerformanceWarning";
        appended = true;
    }
    if (improved) {
        tags += " PerformanceImproved";
        appended = true;
    }
    if (!appended)
        return;
    std::cout << "##teamcity[setParameter name='env.TagsToAdd' value='" << EscapeServiceMessageValue(tags) << "']\n";
    std::cout.flush();
}

// In TeamCity service messages "|" is the escape character and a single quote ends the value. For
// example, a|b's becomes a||b|'s.
std::string PerformanceTester::EscapeServiceMessageValue(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '|':
            escaped += "||";
            break;
        case '\'':
            escaped += "|'";
            break;
        case '[':
            escaped += "|[";
            break;
        case ']':
            escaped += "|]";
            break;
        case '\n':
            escaped += "|n";
            break;
        case '\r':
            escaped += "|r";
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

const char* PerformanceTester::GetCategoryName(int32_t category)
{
    switch (category) {
    case Skipped:
        return "skipped";
    case Error:
        return "error";
    case ConsistentFail:
        return "consistent fail";
    case Fail:
        return "fail";
    case FirstTime:
        return "first time";
    case Pass:
        return "pass";
    case PassWithImprovement:
        return "pass with improvement";
    case ConsistentImprovement:
        return "consistent improvement";
    default:
        return "undefined";
    }
}

// Fail still counts as successful, as does Skipped: one slow result is a warning, and it takes a
// consistent slowdown to fail the test.
bool PerformanceTester::IsSuccessful(int32_t category) { return category != Error && category != ConsistentFail; }

// Keeps about four significant digits from 1 upwards: 1234, 123.4, 12.34, 1.234.
int32_t PerformanceTester::GetTimeDecimals(double time)
{
    if (time >= 1000)
        return 0;
    if (time >= 100)
        return 1;
    if (time >= 10)
        return 2;
    return 3;
}

std::string PerformanceTester::FormatTime(double time) { return fmt::format("{:.{}f}", time, GetTimeDecimals(time)); }

std::string PerformanceTester::FormatTimes(double a, double b)
{
    // Both numbers get the decimals of the smaller one, so 150 against 12 prints as "150.00 /
    // 12.00". Without a reference, b is 0 and a decides.
    const int32_t decimals = b > 0 && a > b ? GetTimeDecimals(b) : GetTimeDecimals(a);
    return fmt::format("{:.{}f} / {:.{}f}", a, decimals, b, decimals);
}

// The former state is read before it is changed and restored by the destructor, so nested scopes
// unwind correctly. previous is read through profiler, which must therefore be declared before it
// in the class.
ScopedProfilerEnable::ScopedProfilerEnable(bool enabled)
    : profiler(Profile::GetProfilerInstance()), previous(profiler->IsEnabled())
{
    profiler->SetEnabled(enabled);
}

ScopedProfilerEnable::~ScopedProfilerEnable() { profiler->SetEnabled(previous); }

}  // namespace Tavrin
