/*
 * Turns fatal signals into a text report and then lets the signal end the process. Installing
 * routes the signals to SignalHandler, which packs its arguments into an ExceptionPointers and
 * calls UnhandledExceptionFilter; that writes the report through WriteMiniDump and then calls the
 * handler that was replaced. The path, the report type and the replaced handlers live in one
 * CrashState shared by the installer, the filter and the uninstaller. WriteMiniDump takes its type
 * and path as arguments and reads none of that state, so it can also be called on its own.
 */
#include "nativetools/crash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "nativetools/datetime.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin {

namespace {

constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Signal numbers index the arrays in CrashState directly, so this must stay above the highest
// number in kHandledSignals. The filter turns away numbers from 32 upwards before it indexes.
constexpr int kSignalSlots = 32;

// An entry of previous means something only where hasPrevious is true for the same signal number.
struct CrashState {
    bool installed = false;
    CrashDumpType type = CrashDumpNone;
    std::wstring path;
    bool hasPrevious[kSignalSlots] = {};
    struct sigaction previous[kSignalSlots] = {};
};

// Built on first use, so the initializer of g_defaultPathSet below can already reach it while the
// module's globals are being set up.
CrashState& GetCrashState()
{
    static CrashState state;
    return state;
}

std::wstring MakeDefaultCrashDumpPath()
{
    // The time uses hyphens instead of colons to stay usable in file names: loading at 14:05:09
    // gives a name ending in "_14-05-09.dmp".
    std::wstring name = L"Crash_" + FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d_%H-%M-%S") + L".dmp";
    return CombinePaths(GetTempDirectory(), name);
}

// The default path carries the time the module was loaded.
const bool g_defaultPathSet = [] {
    // An install with an empty path keeps this value, so there is a report path even if nobody
    // sets one.
    GetCrashState().path = MakeDefaultCrashDumpPath();
    return true;
}();

// A fault from running out of stack needs a stack of its own to be reported.
alignas(16) char g_alternateStack[256 * 1024];

void SignalHandler(int signal, siginfo_t* info, void* context)
{
    ExceptionPointers exception;
    exception.signal = signal;
    exception.info = info;
    exception.context = context;
    // The result is not looked at: the default action follows even when a previous handler has run
    // and returned.
    UnhandledExceptionFilter(&exception);
    // Ends the process the default way once this handler returns (the signal is blocked until then).
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // SA_RESETHAND already restored the default on entry. Setting it again covers a previous
    // handler that changed the disposition while it ran.
    sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

const char* GetSignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// write may take only part of the text, so the loop drops what was taken and goes on: 1000 of 4096
// bytes written leaves 3096 for the next call. An interrupted call is repeated, and empty text
// succeeds without a call.
bool WriteAll(int file, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = ::write(file, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The result speaks for the output only. A source that can't be opened leaves a placeholder in the
// report and still counts as success if that text was written.
bool CopyFileInto(int file, const char* sourcePath)
{
    int source = ::open(sourcePath, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return WriteAll(file, "(unavailable)\n");
    char buffer[4096];
    bool good = true;
    // Reads until read reports the end instead of asking for a size first, because files under
    // /proc give their size as 0.
    for (;;) {
        ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        if (!WriteAll(file, std::string_view(buffer, static_cast<size_t>(count)))) {
            good = false;
            break;
        }
    }
    ::close(source);
    return good;
}

std::string FormatRegisters(const void* context)
{
    if (!context)
        return "(unavailable)\n";
    std::string text;
#if defined(__x86_64__)
    // The order has to match the register indexes of gregs, from r8 at 0 to rip at 16, since the
    // loop pairs names and values by position.
    static const char* const kNames[] = {"r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rdi",
                                         "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp", "rip"};
    const auto* machine = static_cast<const ucontext_t*>(context);
    for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); ++i)
        text += fmt::format("{} 0x{:016x}\n", kNames[i], static_cast<uint64_t>(machine->uc_mcontext.gregs[i]));
#else
    text = "(unavailable)\n";
#endif
    return text;
}

std::string FormatReportHeader(const ExceptionPointers* exception)
{
    // A null exception is allowed and is reported as signal 0, which GetSignalName calls "signal".
    // The code and address lines need info and are left out without it.
    const int signal = exception ? exception->signal : 0;
    std::string text = "Crash report\n";
    text += fmt::format("Signal: {} ({})\n", GetSignalName(signal), signal);
    if (exception && exception->info) {
        text += fmt::format("Code: {}\n", exception->info->si_code);
        text += fmt::format("Address: {}\n", exception->info->si_addr);
    }
    text += fmt::format("Process: {}\nThread: {}\n", GetCurrentProcessId(), GetCurrentThreadId());
    text += "Time: " + ToNarrowString(FormatDateTime(GetCurrentLocalTime(), L"%Y-%m-%d %H:%M:%S")) + "\n";
    return text;
}

}  // namespace

void InstallUnhandledExceptionFilter(CrashDumpType type, std::wstring_view path)
{
    CrashState& state = GetCrashState();
    if (state.installed)
        return;

    stack_t current{};
    // Only a thread without an alternate stack gets ours; one set up by someone else stays in use.
    // The setting belongs to the calling thread, not to the process.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alternate{};
        alternate.ss_sp = g_alternateStack;
        alternate.ss_size = sizeof g_alternateStack;
        sigaltstack(&alternate, nullptr);
    }

    struct sigaction action{};
    action.sa_sigaction = SignalHandler;
    // SA_SIGINFO selects the three-argument handler form, and SA_ONSTACK moves the handler to the
    // alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // A second fault while the report is written ends the process instead of nesting.
    sigemptyset(&action.sa_mask);
    for (int signal : kHandledSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kHandledSignals) {
        struct sigaction previous{};
        // A signal that refuses the handler is skipped; the others are still taken over and the
        // filter counts as installed.
        if (sigaction(signal, &action, &previous) != 0)
            continue;
        // A handler of our own left from before keeps the one it had replaced.
        const bool ours = (previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == SignalHandler;
        if (!ours) {
            state.previous[signal] = previous;
            state.hasPrevious[signal] = true;
        }
    }
    state.type = type;
    state.installed = true;
    if (!path.empty())
        state.path = std::wstring(path);
}

// Puts back the saved handlers but keeps the saved entries, the report path and the alternate
// stack. A later install that finds SignalHandler still in place therefore knows which handler to
// call next.
void UninstallUnhandledExceptionFilter()
{
    CrashState& state = GetCrashState();
    if (!state.installed)
        return;
    for (int signal : kHandledSignals) {
        if (state.hasPrevious[signal]) {
            sigaction(signal, &state.previous[signal], nullptr);
        } else {
            // Reached when nothing was saved for the signal, for instance because sigaction failed
            // during the install.
            struct sigaction fallback{};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            sigaction(signal, &fallback, nullptr);
        }
    }
    state.installed = false;
}

bool IsUnhandledExceptionFilterInstalled() { return GetCrashState().installed; }

void SetCrashDumpFilePath(std::wstring_view path)
{
    if (!path.empty())
        GetCrashState().path = std::wstring(path);
}

const std::wstring& GetCrashDumpFilePath() { return GetCrashState().path; }

bool WriteMiniDump(const ExceptionPointers* exception, CrashDumpType type, const wchar_t* filePath)
{
    // Checked before the file is opened, so type 0 neither creates nor empties a file.
    if (type == CrashDumpNone)
        return false;
    const std::wstring_view path = filePath ? std::wstring_view(filePath) : std::wstring_view();
    // An existing report at the same path is overwritten. The default path is fixed at load time,
    // so later reports of one run replace earlier ones.
    int file = ::open(ToFileSystemPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        // Copied at once, because the calls made for logging may change errno.
        const int code = errno;
        TAVRIN_LOG_WIDE(Log::Warning, L"Could not create dump file {}, error: {}", path,
                        ToWideString(GetErrorText(code)));
        return false;
    }
    TAVRIN_LOG_WIDE(Log::Info, L"Unhandled exception detected, writing dump file {}", path);

    // Each section is written only while good holds, so the first failed write skips the rest. The
    // file is still closed, and what was written so far stays on disk.
    bool good = WriteAll(file, FormatReportHeader(exception));
    good = good && WriteAll(file, "Stack trace:\n" + GetStackTrace(100));
    if (type != CrashDumpNormal)
        good = good && WriteAll(file, "Memory map:\n") && CopyFileInto(file, "/proc/self/maps");
    if (type == CrashDumpWithFullMemory)
        good = good && WriteAll(file, "Registers:\n" + FormatRegisters(exception ? exception->context : nullptr));
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(file) != 0)
        good = false;
    return good;
}

int32_t UnhandledExceptionFilter(const ExceptionPointers* exception)
{
    CrashState& state = GetCrashState();
    // Building the report allocates and formats and may throw; an exception must not leave a
    // signal handler.
    try {
        if (GetCurrentThreadId() != GetMainThreadId()) {
            TAVRIN_LOG_ERROR("Unhandled exception in worker thread");
        } else if (WriteMiniDump(exception, state.type, state.path.c_str())) {
            TAVRIN_LOG_WIDE(Log::Error, L"Unhandled exception, wrote dump file to {}", state.path);
        } else {
            TAVRIN_LOG_ERROR("Unhandled exception, could not write dump");
        }
    } catch (...) {
        // The signal still goes on to the previous handler.
    }

    const int signal = exception ? exception->signal : 0;
    // A null exception gives signal 0 and returns here, so exception can be dereferenced further
    // down.
    if (signal <= 0 || signal >= kSignalSlots || !state.hasPrevious[signal])
        return 0;
    const struct sigaction& previous = state.previous[signal];
    // The two handler members may share storage; this flag tells which one is valid.
    if (previous.sa_flags & SA_SIGINFO) {
        if (!previous.sa_sigaction)
            return 0;
        previous.sa_sigaction(signal, const_cast<siginfo_t*>(exception->info), exception->context);
        return 1;
    }
    // Both are marker values and not functions, so calling them would itself fault.
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)
        return 0;
    previous.sa_handler(signal);
    return 1;
}

}  // namespace Tavrin
