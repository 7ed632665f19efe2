#pragma once
// Performance tests: repeated timed runs compared with the time recorded before, classified, kept
// in a per-user history ("TestRegistry.json") and reported to the build server as tags.
//
//   Tavrin::PerformanceTester tester("MyModule", {}, Json::Value());
//   Tavrin::PerformanceTester::RunRange range = tester.BeginTest("Sort", 0);
//   for (int32_t runIndex : range)
//       for (Tavrin::PerformanceTester::Run run(range, runIndex); run.IsRunning();)
//           Sort(data);

#include <cstdint>
#include <string>

#include <jsoncpp/json/json.h>

#include "nativetools/profiler.h"

namespace Tavrin {

class PerformanceTester {
public:
    enum ResultCategory : int32_t {
        Skipped = 0,
        Error = 1,
        ConsistentFail = 2,
        Fail = 3,
        FirstTime = 4,
        Pass = 5,
        PassWithImprovement = 6,
        ConsistentImprovement = 7,
    };

    struct Options {
        int32_t mode = 1;  // 0 tests disabled, 1 normal, 2 run once
        bool reportToBuildServer = true;
        bool recordResults = true;
        bool saveRegistry = true;
        int32_t runLogLevel = 5;
        std::string resetRegex;
        int32_t revision = -1;
        std::string changeset;
    };

    class Run;

    class RunRange {
    public:
        RunRange(PerformanceTester& tester, std::string testName, int32_t requestedRuns);

        // Called before run 0, 1, 2, ...; false ends the test (and records it when it was measured).
        bool IsRunning(int32_t runIndex);
        // For tests that measure themselves: the too-fast check and the best-time rule of one run.
        void RecordRun(double time);

        class Iterator {
        public:
            int32_t operator*() const { return index; }
            Iterator& operator++()
            {
                ++index;
                return *this;
            }
            bool operator!=(const Iterator&) const { return range->IsRunning(index); }

        private:
            friend class RunRange;
            Iterator(RunRange* range, int32_t index) : range(range), index(index) {}
            RunRange* range;
            int32_t index;
        };
        Iterator begin() { return Iterator(this, 0); }
        Iterator end() { return Iterator(this, maximumRuns); }

        const std::string& GetTestName() const { return testName; }
        int32_t GetMaximumRuns() const { return maximumRuns; }
        int32_t GetSleepMilliseconds() const { return sleepMilliseconds; }
        double GetReferenceTime() const { return referenceTime; }
        double GetTolerance() const { return tolerance; }
        double GetBestTime() const { return bestTime; }
        int32_t GetIterationTarget() const { return iterationTarget; }

    private:
        friend class Run;
        int32_t Classify(std::string& details) const;

        PerformanceTester* tester;
        std::string testName;
        int32_t requestedRuns;
        int32_t maximumRuns = 3;
        int32_t sleepMilliseconds = 200;
        double referenceTime = 0.0;
        double tolerance = 0.0;
        double bestTime = 0.0;
        int32_t iterationTarget = 1;
        bool tooFast = false;
    };

    class Run {
    public:
        Run(RunRange& range, int32_t runIndex);
        // Called before each iteration of the measured code; false ends the run.
        bool IsRunning();
        double GetTimePerIteration() const { return timePerIteration; }

    private:
        int32_t count = -1;
        int32_t runIndex;
        RunRange& range;
        int64_t start = 0;
        int32_t iterationTarget;
        double timePerIteration = 0.0;
    };

    // A null registry is read from the user's "Tavrin/TestRegistry.json"; a given one is never saved.
    PerformanceTester(std::string moduleName, Options options, Json::Value registry);
    ~PerformanceTester();
    PerformanceTester(const PerformanceTester&) = delete;
    PerformanceTester& operator=(const PerformanceTester&) = delete;

    RunRange BeginTest(std::string testName, int32_t requestedRuns);
    void WriteResults(const std::string& testName, double time, double referenceTime, int32_t category,
                      const std::string& details);
    void PrintBuildServerTags();

    int32_t GetLastResult() const { return lastResult; }
    Json::Value& GetModule() { return *module; }
    const Json::Value& GetRegistry() const { return registry; }
    const std::wstring& GetRegistryPath() const { return registryPath; }
    const Options& GetOptions() const { return options; }

    static const char* GetCategoryName(int32_t category);
    static bool IsSuccessful(int32_t category);
    static int32_t GetTimeDecimals(double time);
    static std::string FormatTime(double time);
    static std::string FormatTimes(double a, double b);
    // A value for the build server's service messages, with its escape characters.
    static std::string EscapeServiceMessageValue(std::string_view text);

private:
    Json::Value LoadRegistry();
    bool BackUpRegistry(const std::wstring& folder);
    void SaveRegistry() const;
    Json::Value& GetTest(const std::string& testName);

    std::string moduleName;
    std::wstring registryPath;
    Json::Value registry;
    Json::Value* module = nullptr;
    Options options;
    std::string currentTestName;
    int32_t lastResult = Error;
    bool improved = false;
    bool warned = false;
};

// Switches the current profiler on or off for its lifetime.
class ScopedProfilerEnable {
public:
    explicit ScopedProfilerEnable(bool enabled);
    ~ScopedProfilerEnable();
    ScopedProfilerEnable(const ScopedProfilerEnable&) = delete;
    ScopedProfilerEnable& operator=(const ScopedProfilerEnable&) = delete;

private:
    Profile::Profiler* profiler;
    bool previous;
};

}  // namespace Tavrin
