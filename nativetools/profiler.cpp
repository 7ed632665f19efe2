/*
 * Times nested code sections on one thread and reports them as text, a dot graph and trace lines.
 * Locations are numbered names; EnterSection pushes one onto a fixed stack, and LeaveSection pops
 * it, adding its times to the cell for that location and its caller, and its inclusive time to the
 * caller's children. Reports sum these cells and relate them to the time the profiler was enabled.
 * Entry 0 of both the location table and the stack is a permanent root, which is why depth and the
 * loops over named locations start at 1.
 */
#include "nativetools/profiler.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <fmt/format.h>

#include "nativetools/datetime.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin::Profile {

namespace {

// Constant-initialised, so the constructor of the built-in profiler below can already read the
// clock through it.
std::atomic<ClockSource> g_clockSource{nullptr};
// Takes its thread id during static initialisation, so it records only sections of the thread that
// ran that.
Profiler g_builtInProfiler(false);
Profiler* g_currentProfiler = &g_builtInProfiler;

// The low byte of a colour channel as two lowercase hexadecimal digits.
std::string Channel(int value) { return fmt::format("{:02x}", static_cast<unsigned>(value) & 0xFFu); }

// Prefixes end up in file names and in the dot program's arguments.
bool IsAcceptablePrefix(const std::string& prefix)
{
    return prefix.find('\0') == std::string::npos && prefix.find('"') == std::string::npos &&
           prefix.find('\'') == std::string::npos;
}

}  // namespace

int64_t GetClockNanoseconds()
{
    if (ClockSource source = g_clockSource.load(std::memory_order_relaxed))
        return source();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetClockSource(ClockSource source) { g_clockSource.store(source, std::memory_order_relaxed); }

// Digits beyond the hundredths are cut off, not rounded: 12057 gives 12, then 57 / 10 = 5, hence
// "12.05".
std::string FormatTraceTime(int64_t microseconds)
{
    return fmt::format("{}.{:02}", microseconds / 1000, (microseconds % 1000) / 10);
}

Profiler::Profiler(bool enabled, TraceCallback traceCallback)
    : enabled(enabled), threadId(GetCurrentThreadId()), traceCallback(std::move(traceCallback))
{
    // The root has no section of its own to leave; it stands as the caller of top-level sections
    // and collects their time in children.
    fullNames[0] = "Start";
    shortNames[0] = std::string_view();
    locationCount = 1;
    const int64_t now = GetClockNanoseconds();
    stack[0].location = 0;
    stack[0].cell = &cells[0][0];
    stack[0].start = now;
    stack[0].children = 0;
    enableStart = enabled ? now : 0;
}

void Profiler::ClearCells()
{
    for (auto& row : cells)
        for (CallStatistics& cell : row)
            cell = CallStatistics();
}

void Profiler::SetEnabled(bool enable)
{
    // Enabling twice must not restart the running span, and disabling twice must not add it again.
    if (enable == enabled)
        return;
    const int64_t now = GetClockNanoseconds();
    if (enable)
        enableStart = now;
    else
        enabledTime += (now - enableStart) / 1000;
    enabled = enable;
}

bool Profiler::Reset()
{
    // Open stack entries point into the cells and hold start times from before the reset, so
    // leaving them later would put old time into fresh statistics.
    if (depth != 1)
        return false;
    ClearCells();
    stack[0].children = 0;
    enabledTime = 0;
    maxDepthReached = false;
    maxLocationsReached = false;
    workerThreadsIgnored = false;
    // Starts a new span for an enabled profiler. While disabled the value is not read, and
    // SetEnabled sets it again.
    enableStart = GetClockNanoseconds();
    return true;
}

int64_t Profiler::GetEnabledTime() const
{
    int64_t time = enabledTime;
    if (enabled)
        time += (GetClockNanoseconds() - enableStart) / 1000;
    return time;
}

// Only the inclusive times of finished top-level sections arrive here, so nested time is not
// counted twice and a section still open is missing.
int64_t Profiler::GetProfiledTime() const { return stack[0].children; }

int32_t Profiler::RegisterLocation(const char* name, bool parseSignature)
{
    // The root takes one slot, which leaves MaxLocationCount - 1 for names. EnterSection refuses
    // the -1, so a location that found no room is simply not recorded.
    if (locationCount >= MaxLocationCount) {
        maxLocationsReached = true;
        return -1;
    }
    if (!name)
        name = "";
    const int32_t index = locationCount++;
    fullNames[index] = name;
    // The short name is a view into the caller's string, not a copy.
    shortNames[index] = parseSignature ? GetShortName(name) : std::string_view(name);
    return index;
}

int32_t Profiler::FindOrRegisterLocation(const char* name, bool parseSignature)
{
    // Compares text rather than pointers, so equal names from different places share one index. A
    // null name counts as the empty one, as in RegisterLocation.
    for (int32_t index = 1; index < locationCount; ++index)
        if (std::strcmp(fullNames[index], name ? name : "") == 0)
            return index;
    return RegisterLocation(name, parseSignature);
}

void Profiler::RegisterNamespace(std::string_view name)
{
    std::string prefix(name);
    prefix += "::";
    namespacePrefixes.push_back(std::move(prefix));
}

const char* Profiler::StripNamespacePrefix(const char* text) const
{
    // At most one prefix is removed. With "A::" added before "A::B::", "A::B::F" becomes "B::F".
    for (const std::string& prefix : namespacePrefixes)
        if (std::strncmp(text, prefix.c_str(), prefix.size()) == 0)
            return text + prefix.size();
    return text;
}

// Cuts a signature down to its qualified name by working backwards from the first '('. With
// "Tavrin" registered, "void Tavrin::Foo<int>::Run(int)" ends before "(int)", starts after "void "
// and loses "Tavrin::", leaving "Foo<int>::Run". Text without a '(' is returned whole, with its
// prefixes.
std::string_view Profiler::GetShortName(const char* signature) const
{
    if (!signature)
        return {};
    const char* paren = std::strchr(signature, '(');
    if (!paren)
        return std::string_view(signature);

    // Template arguments of the last name component are dropped.
    const char* end = paren;
    if (end > signature && end[-1] == '>') {
        const char* p = end - 1;
        // Going backwards, '>' opens a level and '<' closes it. For "Map<Pair<int>>(" the count
        // runs 1, 2, 1, 0 and stops at the outer '<', leaving "Map".
        int32_t nesting = 0;
        for (;;) {
            if (*p == '>')
                ++nesting;
            else if (*p == '<' && --nesting == 0)
                break;
            if (p == signature)
                break;
            --p;
        }
        end = p;
    }

    // A return type or calling-convention word ends at the last space outside template brackets.
    const char* start = signature;
    // Counted so that the space in an argument such as "<unsigned int>" is not taken for the end
    // of a return type.
    int32_t nesting = 0;
    for (const char* p = end; p > signature;) {
        --p;
        if (*p == '>')
            ++nesting;
        else if (*p == '<')
            --nesting;
        else if (*p == ' ' && nesting <= 0) {
            start = p + 1;
            break;
        }
    }

    const char* stripped = StripNamespacePrefix(start);
    // The prefix test reads the whole signature and may match past end; the stripped start is then
    // dropped, as the length would be negative.
    if (stripped <= end)
        start = stripped;
    return std::string_view(start, static_cast<size_t>(static_cast<int32_t>(end - start)));
}

// Pushes a section if the thread, location and depth allow it. A refusal leaves the stack
// unchanged, so a LeaveSection after it would close the caller's section instead; ScopedSection
// keeps the two paired.
bool Profiler::EnterSection(int32_t location)
{
    if (GetCurrentThreadId() != threadId) {
        workerThreadsIgnored = true;
        return false;
    }
    if (location < 0 || location >= locationCount)
        return false;
    if (depth >= MaxStackDepth) {
        maxDepthReached = true;
        return false;
    }
    StackEntry& entry = stack[depth];
    entry.location = location;
    // The row is the entered location, the column its caller. Direct recursion therefore lands on
    // the diagonal.
    entry.cell = &cells[location][stack[depth - 1].location];
    entry.children = 0;
    // Traced before depth grows, while LeaveSection traces after it shrinks, so both lines of a
    // section get the same indentation.
    if (traceCallback) {
        entry.text.assign(shortNames[location]);
        TraceEnter(entry.text.c_str());
    }
    ++depth;
    // Read last, so that the trace callback's time stays out of this section, though it still
    // counts for its caller.
    entry.start = GetClockNanoseconds();
    return true;
}

void Profiler::LeaveSection()
{
    // The root entry must never be popped, since EnterSection and the line adding to the caller's
    // children rely on an entry below.
    if (depth <= 1)
        return;
    // Read before any bookkeeping, so that this work is not charged to the section.
    const int64_t now = GetClockNanoseconds();
    StackEntry& entry = stack[depth - 1];
    const int64_t inclusive = (now - entry.start) / 1000;
    // A section of 5000 microseconds whose children took 2000 gets 3000 exclusive, and the full
    // 5000 goes to its caller's children.
    const int64_t exclusive = inclusive - entry.children;
    CallStatistics& cell = *entry.cell;
    // The first call sets the value whatever its length, because the initial INT_MAX is smaller
    // than a call of more than about 35 minutes.
    if (cell.calls == 0 || inclusive < cell.fastest)
        cell.fastest = inclusive;
    if (inclusive > cell.slowest)
        cell.slowest = inclusive;
    ++cell.calls;
    cell.inclusive += inclusive;
    cell.exclusive += exclusive;
    --depth;
    // Depth has already dropped, so this index is the caller's entry.
    stack[depth - 1].children += inclusive;
    if (traceCallback)
        TraceExit(entry.text.c_str(), inclusive, exclusive);
}

// Adds up one row of cells, that is, one location over its callers. Exclusive times add up without
// overlap, whereas under recursion the inclusive time of an inner call is also part of the outer
// one.
Profiler::LocationResult Profiler::GetLocationResult(int32_t index) const
{
    LocationResult result;
    if (index < 0 || index >= locationCount)
        return result;
    result.fullName = fullNames[index];
    result.shortName = std::string(shortNames[index]);
    result.fastest = INT_MAX;
    for (int32_t caller = 0; caller < locationCount; ++caller) {
        const CallStatistics& cell = cells[index][caller];
        // Added before the test on fastest: the sum equals the cell's own calls just at the first
        // cell that has any, whose value then replaces INT_MAX.
        result.calls += cell.calls;
        result.inclusive += cell.inclusive;
        result.exclusive += cell.exclusive;
        if (cell.slowest > result.slowest)
            result.slowest = cell.slowest;
        // Cells without calls hold the unset marker, which a call longer than it must not lose to.
        if (cell.calls > 0 && (result.calls == cell.calls || cell.fastest < result.fastest))
            result.fastest = cell.fastest;
    }
    return result;
}

std::vector<Profiler::LocationResult> Profiler::GetResults() const
{
    std::vector<LocationResult> results;
    for (int32_t index = 1; index < locationCount; ++index)
        results.push_back(GetLocationResult(index));
    return results;
}

Profiler::LocationResult Profiler::FindLocationResult(std::string_view name) const
{
    // The first match in registration order wins, so of several overloads sharing a short name
    // only the earliest is found by it.
    for (int32_t index = 1; index < locationCount; ++index)
        if (name == fullNames[index] || name == shortNames[index])
            return GetLocationResult(index);
    return LocationResult();
}

std::string Profiler::Dump(bool withHeader) const
{
    const double enabledTime = static_cast<double>(GetEnabledTime());
    const double profiledTime = static_cast<double>(GetProfiledTime());
    std::ostringstream out;
    if (withHeader)
        out << "Short Name\tFull Name\tCalls\tInclusive\tIncl.%\tExclusive\tExcl.%\tFastest\tAverage\tSlowest\n";
    if (enabledTime > 0) {
        // Times are turned from microseconds into milliseconds. Fastest and slowest are inclusive
        // times, while the average is exclusive time per call. A location without calls shows 0.0
        // instead of the INT_MAX marker.
        for (const LocationResult& result : GetResults()) {
            const bool called = result.calls > 0;
            const double inclusive = static_cast<double>(result.inclusive);
            const double exclusive = static_cast<double>(result.exclusive);
            out << result.shortName << '\t' << result.fullName << '\t' << result.calls;
            out << std::fixed << std::setprecision(2);
            out << '\t' << inclusive / 1000 << '\t' << inclusive * 100 / enabledTime << '\t' << exclusive / 1000
                << '\t' << exclusive * 100 / enabledTime << '\t'
                << (called ? static_cast<double>(result.fastest) / 1000 : 0.0) << '\t'
                << (called ? exclusive / 1000 / static_cast<double>(result.calls) : 0.0) << '\t'
                << static_cast<double>(result.slowest) / 1000 << '\n';
        }
    }
    out << "Revision\t" << BuildRevision << "\tProfiled time\t" << profiledTime / 1000 << '\t'
        << profiledTime * 100 / enabledTime << "\nChangeset\t" << BuildChangeset << "\tEnabled time\t"
        << enabledTime / 1000;
    if (maxDepthReached)
        out << "\nMax Depth Reached!";
    if (maxLocationsReached)
        out << "\nMax Locations Reached!";
    if (workerThreadsIgnored)
        out << "\nWorker threads ignored!";
    out << '\n';
    return out.str();
}

std::string Profiler::GetCallGraph() const
{
    const int64_t enabledMicroseconds = GetEnabledTime();
    // The shares and colours below divide by this time.
    if (enabledMicroseconds <= 0)
        return {};
    const double enabledTime = static_cast<double>(enabledMicroseconds);
    const double profiledTime = static_cast<double>(GetProfiledTime());
    std::string graph = "strict digraph {\n\tnode [shape=box, style=filled]\n";

    std::string rootColour = "ffff00";
    if (!HasWarnings()) {
        // The root pales as more of the enabled time is covered: a share of one half gives 127,
        // "7f", and so "ff7f7f". With a warning set it stays yellow.
        const std::string channel = Channel(static_cast<int>(profiledTime / enabledTime * 255));
        rootColour = "ff" + channel + channel;
    }
    graph += fmt::format("\t0 [label=\"Profiled Time: {:.2f} / {:.2f}%\nEnabled Time: {:.2f}{}\", fillcolor=\"#{}\"]\n",
                         profiledTime / 1000, profiledTime * 100 / enabledTime, enabledTime / 1000,
                         HasWarnings() ? "\nCheck the end of _Results.txt for warnings!" : "", rootColour);

    for (int32_t index = 1; index < locationCount; ++index) {
        const LocationResult result = GetLocationResult(index);
        if (result.calls <= 0)
            continue;
        const double exclusive = static_cast<double>(result.exclusive);
        std::string label = fmt::format("{}\n{}: {:.2f}", result.shortName, result.calls, exclusive / 1000);
        const int share = static_cast<int>(exclusive * 100 / enabledTime);
        if (share >= 1)
            label += fmt::format(" / {}%", share);
        if (result.calls > 1 && result.exclusive > 0)
            label += fmt::format(" = {:.2f} / {:.2f} / {:.2f}", static_cast<double>(result.fastest) / 1000,
                                 exclusive / 1000 / static_cast<double>(result.calls),
                                 static_cast<double>(result.slowest) / 1000);
        // The complement reddens the node as its share grows: one half gives 127, whose inverted
        // low byte is 128, "80", and so "ff8080".
        const std::string channel = Channel(~static_cast<int>(exclusive / enabledTime * 255));
        graph += fmt::format("\t{} [label=\"{}\", fillcolor=\"#ff{}{}\"]\n", index, label, channel, channel);
    }

    for (int32_t callee = 1; callee < locationCount; ++callee) {
        // Caller 0 is included here, so that top-level sections hang from the root node.
        for (int32_t caller = 0; caller < locationCount; ++caller) {
            const CallStatistics& cell = cells[callee][caller];
            if (cell.calls <= 0)
                continue;
            std::string label = fmt::format("{}", cell.calls);
            if (cell.inclusive > 0)
                label += fmt::format(" / {:.2f}", static_cast<double>(cell.inclusive) / 1000);
            const std::string channel = Channel(static_cast<int>(static_cast<double>(cell.inclusive) / enabledTime * 255));
            graph += fmt::format("\t{} -> {} [label=\"{}\", color=\"#{}0000\"]\n", caller, callee, label, channel);
        }
    }
    graph += "}\n";
    return graph;
}

bool Profiler::SaveToFiles(const std::string& pathAndFileNamePrefix, const char* pathToDotExe) const
{
    if (GetEnabledTime() == 0)
        return true;
    if (!IsAcceptablePrefix(pathAndFileNamePrefix)) {
        // Going through c_str ends the logged text at the first NUL.
        TAVRIN_LOG_WARNING("Refusing profiler file prefix with a quote or NUL character: {}",
                           std::string_view(pathAndFileNamePrefix.c_str()));
        return false;
    }
    const std::string resultsPath = pathAndFileNamePrefix + "_Results.txt";
    const std::string graphPath = pathAndFileNamePrefix + "_CallGraph.txt";
    {
        // Both streams close at the end of this block, before the dot program reads the graph.
        // Flushing first brings buffered write errors into the state that is tested.
        std::ofstream results(resultsPath, std::ios::out | std::ios::trunc);
        std::ofstream graph(graphPath, std::ios::out | std::ios::trunc);
        results << Dump(true);
        graph << GetCallGraph();
        results.flush();
        graph.flush();
        if (!results || !graph)
            return false;
    }

    // Rendering is optional: without a usable program the two text files already count as success.
    if (!pathToDotExe || !*pathToDotExe || !FileExists(ToWideString(pathToDotExe)))
        return true;
    std::string program = pathToDotExe;
    // The file that was tested, not a namesake found on the search path.
    if (program.find('/') == std::string::npos)
        program = "./" + program;
    // Swaps the four characters of ".txt": "run_CallGraph.txt" becomes "run_CallGraph.png".
    const std::string imagePath = graphPath.substr(0, graphPath.size() - 4) + ".png";
    int32_t exitCode = 1;
    const bool ran = RunProcess({program, graphPath, "-o" + imagePath, "-Tpng"}, &exitCode, nullptr);
    return ran && exitCode == 0;
}

bool Profiler::SaveToDatedFiles(const std::string& prefix, const char* pathToDotExe) const
{
    // The name resolves to seconds, so a second save with the same prefix within one second
    // overwrites the first.
    const std::string date = ToLatin1String(FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d_%H-%M-%S"));
    return SaveToFiles(prefix + "_" + date, pathToDotExe);
}

void Profiler::TraceEnter(const char* name)
{
    if (!traceCallback)
        return;
    for (int32_t i = 1; i < depth; ++i)
        traceBuffer += "  ";
    traceBuffer += ">>> ";
    traceBuffer += name ? name : "";
    traceBuffer += '\n';
    // The buffer is cleared right after the call, so a callback that wants to keep the line must
    // copy it.
    traceCallback(traceBuffer);
    traceBuffer.clear();
}

void Profiler::TraceExit(const char* name, int64_t firstTime, int64_t secondTime)
{
    if (!traceCallback)
        return;
    for (int32_t i = 1; i < depth; ++i)
        traceBuffer += "  ";
    traceBuffer += "<<< ";
    traceBuffer += name ? name : "";
    traceBuffer += ": ";
    // The second time is printed first. LeaveSection passes inclusive, then exclusive, so 5000 and
    // 3000 read "3.00 / 5.00".
    traceBuffer += FormatTraceTime(secondTime);
    traceBuffer += " / ";
    traceBuffer += FormatTraceTime(firstTime);
    traceBuffer += '\n';
    traceCallback(traceBuffer);
    traceBuffer.clear();
}

Profiler* GetProfilerInstance() { return g_currentProfiler; }

// The pointer is not owned: the instance must outlive its time as the current one.
void SetProfilerInstance(Profiler* instance) { g_currentProfiler = instance ? instance : &g_builtInProfiler; }

}  // namespace Tavrin::Profile
