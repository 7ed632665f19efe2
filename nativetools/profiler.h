#pragma once
// Instrumentation profiler for named code sections: calls, inclusive and exclusive times and the
// extremes per (location, caller) pair, reported as a tab-separated text and a dot call graph.
//
//   static const int32_t location = profiler->RegisterLocation(__PRETTY_FUNCTION__, true);
//   Tavrin::Profile::ScopedSection section(profiler, location);

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin::Profile {

constexpr int32_t MaxLocationCount = 100;
constexpr int32_t MaxStackDepth = 1000;

// Written into the results footer.
constexpr int32_t BuildRevision = 1;
constexpr const char* BuildChangeset = "000000000000";

// Monotonic clock in nanoseconds.
int64_t GetClockNanoseconds();
// Replaces the clock of the profiler and the performance tests (null restores the monotonic clock),
// so that reports can be checked against fixed times.
using ClockSource = int64_t (*)();
void SetClockSource(ClockSource source);

// Whole milliseconds, '.', and the hundredths as two digits: 12050 -> "12.05".
std::string FormatTraceTime(int64_t microseconds);

class Profiler {
public:
    using TraceCallback = std::function<void(const std::string& line)>;

    // Times are microseconds, accumulated in 64 bits.
    struct CallStatistics {
        int64_t calls = 0;
        int64_t inclusive = 0;
        int64_t exclusive = 0;
        int64_t slowest = 0;
        int64_t fastest = INT_MAX;
    };

    struct StackEntry {
        int32_t location = 0;
        CallStatistics* cell = nullptr;
        int64_t start = 0;
        int64_t children = 0;
        std::string text;
    };

    struct LocationResult {
        std::string fullName;
        std::string shortName;
        int64_t calls = 0;
        int64_t inclusive = 0;
        int64_t exclusive = 0;
        int64_t slowest = 0;
        int64_t fastest = 0;
    };

    explicit Profiler(bool enabled = false, TraceCallback traceCallback = {});
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled; }
    // Only while no section is open; keeps locations, namespaces and the enabled state.
    bool Reset();
    int64_t GetEnabledTime() const;
    int64_t GetProfiledTime() const;
    int32_t GetDepth() const { return depth; }
    int32_t GetLocationCount() const { return locationCount; }

    // The name is kept by pointer and must outlive the profiler. -1 when the table is full.
    int32_t RegisterLocation(const char* name, bool parseSignature);
    // The location of a name registered before, else a new one: for code that may come to the same
    // profiler many times (every solver of a library), so its calls add up on one line.
    int32_t FindOrRegisterLocation(const char* name, bool parseSignature);
    // Adds "name::" to the prefixes removed from short names, tested in the order added.
    void RegisterNamespace(std::string_view name);
    std::string_view GetShortName(const char* signature) const;
    const char* StripNamespacePrefix(const char* text) const;

    // Sections of the profiled thread (the one that made the profiler). Entering returns whether the
    // section was recorded; only a recorded section may be left.
    bool EnterSection(int32_t location);
    void LeaveSection();

    std::vector<LocationResult> GetResults() const;
    LocationResult GetLocationResult(int32_t index) const;
    LocationResult FindLocationResult(std::string_view name) const;

    std::string Dump(bool withHeader) const;
    std::string GetCallGraph() const;
    // Writes prefix + "_Results.txt" and prefix + "_CallGraph.txt", then renders the graph with the
    // dot program when its path names a file.
    bool SaveToFiles(const std::string& pathAndFileNamePrefix, const char* pathToDotExe) const;
    bool SaveToDatedFiles(const std::string& prefix, const char* pathToDotExe) const;

    void TraceEnter(const char* name);
    void TraceExit(const char* name, int64_t firstTime, int64_t secondTime);

    bool maxDepthReached = false;
    bool maxLocationsReached = false;
    bool workerThreadsIgnored = false;
    std::vector<std::string> namespacePrefixes;

private:
    bool HasWarnings() const { return maxDepthReached || maxLocationsReached || workerThreadsIgnored; }
    void ClearCells();

    int32_t depth = 1;
    bool enabled = false;
    int32_t locationCount = 0;
    uint32_t threadId = 0;
    const char* fullNames[MaxLocationCount] = {};
    std::string_view shortNames[MaxLocationCount];
    StackEntry stack[MaxStackDepth];
    CallStatistics cells[MaxLocationCount][MaxLocationCount];
    int64_t enableStart = 0;
    int64_t enabledTime = 0;
    TraceCallback traceCallback;
    std::string traceBuffer;
};

// The current instance: the built-in one unless another was set (null restores the built-in one).
Profiler* GetProfilerInstance();
void SetProfilerInstance(Profiler* instance);

// Records one section of a location while the profiler is enabled.
class ScopedSection {
public:
    ScopedSection(Profiler* profiler, int32_t location)
        : profiler(profiler && profiler->IsEnabled() && profiler->EnterSection(location) ? profiler : nullptr)
    {
    }
    ~ScopedSection()
    {
        if (profiler)
            profiler->LeaveSection();
    }
    ScopedSection(const ScopedSection&) = delete;
    ScopedSection& operator=(const ScopedSection&) = delete;

private:
    Profiler* profiler;
};

}  // namespace Tavrin::Profile
