/*
 * Turns a failed check into an AssertFailure and hands it to the process-wide AssertManager, which
 * counts it, merges repeats, logs it, runs the callback and breaks into the debugger. ReportCheck
 * and ReportUnreachable both go through ReportAssertFailure, then return false or throw whatever
 * the manager did. The manager remembers up to ten distinct failures, and their hit counts decide
 * how much of a repeat is reported.
 */
#include "nativetools/assert.h"

#include <cstdio>
#include <cstring>

#include "nativetools/log.h"
#include "nativetools/logformat.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

#ifndef TAVRIN_SOURCE_PREFIX_LENGTH
#define TAVRIN_SOURCE_PREFIX_LENGTH 0
#endif

namespace Tavrin {

namespace {

constexpr size_t kSourcePrefixLength = TAVRIN_SOURCE_PREFIX_LENGTH;
// Hits 1 to 9 of a remembered failure are reported; from the tenth on only the counters move, so a
// check failing in a loop does not flood the log.
constexpr int32_t kMaxReportedHits = 9;

bool IsAbsoluteSourcePath(const char* file)
{
    if (file[0] == '/' || file[0] == '\\')
        return true;
    return file[0] && file[1] == ':' && (file[2] == '/' || file[2] == '\\');
}

// Failures stay in recentFailures after the caller's strings are gone, so the text is copied, and
// copies of an AssertFailure then share one buffer.
std::shared_ptr<const char[]> CopyText(const char* text)
{
    if (!text || !*text)
        return nullptr;
    size_t length = std::strlen(text);
    std::shared_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

// File names are compared by address, not by text, so the same check matches itself cheaply. The
// message counts too: one check failing with different values gives separate entries.
bool SameFailure(const AssertFailure& a, const AssertFailure& b)
{
    return a.location.file == b.location.file && a.location.line == b.location.line &&
           CompareStrings(a.expression.get(), b.expression.get()) == 0 &&
           CompareStrings(a.message.get(), b.message.get()) == 0;
}

// A third hit reads "Assert failed (3): n > 2, need 3 points". The location is left out because
// the log writer and FormatPrefix take it from the failure itself.
std::string ComposeText(const AssertFailure& failure)
{
    std::string text = "Assert failed";
    if (failure.hitCount > 1)
        text += fmt::format(" ({})", failure.hitCount);
    const char* expression = failure.expression.get();
    const char* message = failure.message.get();
    if (expression && *expression) {
        text += ": ";
        text += expression;
        if (message && *message) {
            text += ", ";
            text += message;
        }
    } else if (message && *message) {
        text += ": ";
        text += message;
    }
    return text;
}

}  // namespace

SourceLocation::SourceLocation(const char* file, const char* function, int32_t line)
    : file(file), function(function), line(line), fullFile(file)
{
    // The prefix is cut by length alone, without comparing its text: with a length of 10,
    // "/home/src/a.cpp" becomes "a.cpp", while fullFile keeps the whole path.
    if (file && kSourcePrefixLength > 0 && std::strlen(file) > kSourcePrefixLength && IsAbsoluteSourcePath(file)) {
        this->file = file + kSourcePrefixLength;
        return;
    }
    // A compiler cache with a base folder compiles with paths relative to the build folder
    // ("../nativetools/span.h"): the leading steps up name no part of the source tree.
    while (file && (std::strncmp(file, "../", 3) == 0 || std::strncmp(file, "./", 2) == 0))
        file += file[1] == '.' ? 3 : 2;
    if (file)
        this->file = file;
}

AssertManager::AssertManager(Log::ILogger* logger, Callback callback) : logger(logger), callback(std::move(callback))
{
    if (!this->logger) {
        Log::ILogger* global = Log::GetLogger();
        // A global logger that someone has installed wins over the assert logger. The choice is
        // made once, so a global logger installed later is not picked up while this field is set.
        this->logger = global != Log::GetDefaultLogger() ? global : GetAssertLogger();
    }
}

void AssertManager::HandleFailure(const AssertFailure& failure)
{
    // Held to the end of the call, so failures from several threads are logged one at a time. The
    // mutex is not recursive: the callback must not enter HandleFailure or ResetFailureCount on
    // this manager.
    std::lock_guard<std::mutex> lock(mutex);
    failureCount.fetch_add(1, std::memory_order_relaxed);

    AssertFailure* current = nullptr;
    for (uint32_t i = 0; i < recentFailureCount; ++i) {
        if (SameFailure(recentFailures[i], failure)) {
            current = &recentFailures[i];
            ++current->hitCount;
            break;
        }
    }
    if (!current) {
        if (recentFailureCount < kRecentCapacity) {
            ++recentFailureCount;
        } else {
            // A full list drops its oldest entry: slots 1 to 9 move down to 0 to 8 and the new
            // failure takes slot 9. A dropped failure that comes back is treated as a first hit
            // again.
            for (uint32_t i = 1; i < kRecentCapacity; ++i)
                recentFailures[i - 1] = std::move(recentFailures[i]);
        }
        current = &recentFailures[recentFailureCount - 1];
        *current = failure;
    }
    if (current->hitCount > kMaxReportedHits)
        return;

    Log::ILogger* target = logger ? logger : Log::GetLogger();
    // Failures on other threads reach the log only, so the callback may rely on running on the
    // main thread.
    const bool useCallback = static_cast<bool>(callback) && GetCurrentThreadId() == GetMainThreadId();
    if (target || useCallback) {
        const std::string text = ComposeText(*current);
        if (target) {
            std::string logged = text;
            if (current->hitCount == 1 && stackTraceDepth != 0) {
                std::string stack = GetStackTrace(stackTraceDepth);
                if (!stack.empty())
                    logged += "\nStack trace:\n" + stack;
            }
            target->WriteChecked(Log::Error, logged, current->location);
        }
        if (useCallback)
            callback(*current, text.c_str());
    }
    // Comes last so that the log and the callback have the failure before the debugger stops the
    // process.
    if (current->hitCount == 1)
        BreakIntoDebugger();
}

uint32_t AssertManager::GetFailureCount() const { return failureCount.load(std::memory_order_relaxed); }

// Clears the total only. The remembered failures keep their hit counts, so one already past nine
// hits stays quiet.
void AssertManager::ResetFailureCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    failureCount.store(0, std::memory_order_relaxed);
}

// Gives the newest distinct failure; a repeat of an older entry does not move it to the end. The
// pointer leads into recentFailures, whose slots later failures reuse.
const AssertFailure* AssertManager::GetLatestFailure() const
{
    uint32_t count = recentFailureCount;
    return count == 0 ? nullptr : &recentFailures[count - 1];
}

// Returning a reference to the pointer lets a host install its own manager, or null to silence
// reports.
AssertManager*& AssertManagerInstance()
{
    // Never destroyed: checks may fail while other statics are torn down at exit.
    static AssertManager* manager = new AssertManager(nullptr, PrintToConsole);
    return manager;
}

Log::ILogger* GetAssertLogger()
{
    static Log::Logger* logger = [] {
        auto* created = new Log::Logger(Log::Info);
        created->modifiers.push_back(std::make_shared<Log::TemplateFormatter>("{fileline}: error: {message}"));
        created->writers.push_back(std::make_shared<Log::SystemDebugWriter>());
        return created;
    }();
    return logger;
}

void ReportAssertFailure(AssertManager* manager, const SourceLocation& location, const char* expression,
                         const char* message)
{
    if (!manager)
        return;
    AssertFailure failure;
    failure.location = location;
    failure.hitCount = 1;
    failure.expression = CopyText(expression);
    failure.message = CopyText(message);
    manager->HandleFailure(failure);
}

void PrintToConsole(const AssertFailure& failure, const char* text)
{
    std::string line = FormatPrefix(failure.location);
    line += text ? text : "";
    line += '\n';
    // The finished line goes out in one write and is flushed at once, so it is visible even if the
    // process stops right afterwards.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string FormatPrefix(const SourceLocation& location, const char* kind)
{
    if (!location.file)
        return {};
    return fmt::format("{}({}): {}: ", location.fullFile ? location.fullFile : location.file, location.line,
                       kind ? kind : "error");
}

void ReportUnreachable(const SourceLocation& location, const std::string& message)
{
    ReportAssertFailure(AssertManagerInstance(), location, nullptr, message.c_str());
    // Thrown even when the manager is null and nothing was reported, so control never returns to
    // the failed branch.
    throw std::logic_error("Assert failed");
}

namespace Detail {

bool ReportCheck(const SourceLocation& location, const char* expression, const std::string& message)
{
    ReportAssertFailure(AssertManagerInstance(), location, expression, message.c_str());
    return false;
}

}  // namespace Detail

}  // namespace Tavrin
