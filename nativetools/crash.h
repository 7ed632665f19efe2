#pragma once
// Crash reports: signal handlers for the fatal signals that write a "Crash_" report with a stack
// trace on the main thread, log what happened and hand the signal on to the handler that was there
// before. Nothing installs them by default.

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tavrin {

// 0 none (no report), 1 normal, 2 with the memory map, 3 with the memory map and the registers;
// other non-zero values are treated like 2.
using CrashDumpType = int32_t;
enum : int32_t {
    CrashDumpNone = 0,
    CrashDumpNormal = 1,
    CrashDumpWithDataSegments = 2,
    CrashDumpWithFullMemory = 3,
};

// What a handler was given for one fatal signal.
struct ExceptionPointers {
    int32_t signal = 0;
    const siginfo_t* info = nullptr;
    void* context = nullptr;
};

// Handles SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Does nothing when installed already; a
// non-empty path replaces the report path.
void InstallUnhandledExceptionFilter(CrashDumpType type, std::wstring_view path);
void UninstallUnhandledExceptionFilter();
bool IsUnhandledExceptionFilterInstalled();

// The temporary directory and "Crash_<date and time of loading>.dmp" until replaced; empty paths
// are ignored.
void SetCrashDumpFilePath(std::wstring_view path);
const std::wstring& GetCrashDumpFilePath();

// True when the report was written.
bool WriteMiniDump(const ExceptionPointers* exception, CrashDumpType type, const wchar_t* filePath);

// Reports on the main thread, only logs on others, then calls the previous handler of the signal.
// 1 when a previous handler ran, 0 when there was none.
int32_t UnhandledExceptionFilter(const ExceptionPointers* exception);

}  // namespace Tavrin
