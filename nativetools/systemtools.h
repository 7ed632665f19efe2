#pragma once
// Services of the running process: clock, identities, memory, debugger output and breakpoints,
// stack traces, environment, floating-point exceptions, clipboard, pages, error texts, child processes
// and a light recursive mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {

// Time, identity and memory.
int64_t GetElapsedMilliseconds();
uint32_t GetElapsedMicroseconds();  // wraps after about 71.6 minutes
void SleepMilliseconds(int32_t milliseconds);
uint32_t GetCurrentProcessId();
uint32_t GetCurrentThreadId();
// The thread that loaded the module (ran its static initialisers).
uint32_t GetMainThreadId();
uint32_t GetProcessorCount();

struct ProcessorInfo {
    uint32_t signature = 0;        // CPUID leaf 1 EAX
    uint32_t featureFlagsEcx = 0;  // leaf 1 ECX
    uint32_t featureFlagsEdx = 0;  // leaf 1 EDX
};
bool QueryProcessorInfo(ProcessorInfo& out);

// Private resident memory of the process in KiB (anonymous resident pages from /proc/self/statm).
uint64_t GetProcessMemoryKilobytes();
// Gives the pages of freed heap memory back to the system. Large tables freed in the middle of the
// heap leave holes that stay resident until reused; after dropping a whole hair this keeps the
// process's footprint at what it holds.
void ReleaseFreeMemory();

// Debugging.
bool IsDebuggerAttached();
// Stops an attached debugger; without one the call simply returns.
void BreakIntoDebugger();
// Raises SIGTRAP unconditionally.
void TriggerBreakpoint();
// The debugger output channel. Texts go to the handler when one is set; otherwise to standard error
// when a debugger is attached or KAVRILON_DEBUG_OUTPUT is set to a non-empty value other than "0";
// otherwise nowhere. No line break is added.
void OutputDebugText(std::string_view text);
void OutputDebugText(std::wstring_view text);
using DebugOutputHandler = std::function<void(std::string_view utf8Text)>;
// Replaces the handler (an empty function restores the default); returns the previous one.
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler);

// Symbol names of the calling thread's frames, innermost (the caller) first, one per line ended by
// "\n"; at most 100 frames (depth outside 1..100 means 100); "n/a" for a frame without a symbol.
std::string GetStackTrace(int32_t depth);
using StackFrameCallback = bool (*)(void* userData, std::string_view name);
bool WalkStackTrace(StackFrameCallback callback, void* userData, int32_t depth);
// The handle symbols are looked up through: the process's own dynamic-loader handle, opened once.
void* GetSymbolProcessHandle();

// Environment.
std::string GetEnvironmentVariable(std::string_view name);
bool SetEnvironmentVariable(std::string_view name, std::string_view value);
const char* GetPathVariableName();
char GetPathListSeparator();

// Floating point: only the divide-by-zero trap of the calling thread.
void EnableFloatingPointExceptions(bool enable);

class ScopedFloatingPointExceptions {
public:
    explicit ScopedFloatingPointExceptions(bool enable);
    ~ScopedFloatingPointExceptions();
    ScopedFloatingPointExceptions(const ScopedFloatingPointExceptions&) = delete;
    ScopedFloatingPointExceptions& operator=(const ScopedFloatingPointExceptions&) = delete;

private:
    std::mutex* mutex;
    bool ownsLock = false;
};

// Clipboard: an in-process text slot.
bool SetClipboardText(std::string_view text);
bool GetClipboardText(std::string& out);
void ClearClipboard();

// Pages reserved and committed at once; null on failure.
std::shared_ptr<void> AllocateVirtualMemory(uint32_t size);

// Task memory handed to a receiver that frees it with FreeTaskMemory. The wide form holds UTF-16 units.
char* CopyToTaskMemory(std::string_view text);
char16_t* CopyToTaskMemory(std::wstring_view text);
void FreeTaskMemory(void* memory);

// "<message> (0x<code>)" for the calling thread's errno, read once; a pending dynamic-loader error
// (dlerror) takes precedence and is returned as the loader's text.
std::string GetLastErrorText();
// "<message> (0x<code>)" for an errno value.
std::string GetErrorText(int code);

// Child processes, started with posix_spawnp from an argument vector; no shell is involved.
using ProcessOutputCallback = void (*)(void* userData, const char* text);
// True when the process was started and waited for. exitCode (1 when unknown, 128 + signal when the
// child was killed), output and onOutput may be null. On failure output receives the error text.
bool RunProcess(const std::vector<std::string>& arguments, int32_t* exitCode, std::string* output,
                ProcessOutputCallback onOutput = nullptr, void* userData = nullptr);
// The same for a command line, split into arguments by SplitCommandLine.
bool RunProcess(std::string_view commandLine, int32_t* exitCode, std::string* output,
                ProcessOutputCallback onOutput = nullptr, void* userData = nullptr);
// Splits at blanks; double quotes group, a backslash before a quote or backslash escapes it.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// A recursive mutex; copies share it.
class LightMutex {
public:
    LightMutex();
    void Lock();
    void Unlock();
    bool IsLocked() const;
    uint32_t GetOwnerThreadId() const;

private:
    struct Impl {
        std::recursive_mutex mutex;
        uint32_t ownerThreadId = 0;
        bool locked = false;
    };
    std::shared_ptr<Impl> impl;
};

}  // namespace Tavrin
