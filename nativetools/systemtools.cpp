/*
 * Wraps the Linux and glibc services the program needs: clocks, process and thread facts, debug
 * output, stack traces, environment, floating-point traps, memory, error texts, child processes
 * and a lock. Most functions stand alone; state that several calls share sits in function-local
 * statics, with a mutex beside it where it can change. Stack traces go from CaptureFrames, which
 * trims the raw frames, to GetSymbolName, which asks the dynamic loader and then FindSymbolName.
 * Debug text goes to the installed handler, or else to standard error when the environment or an
 * attached debugger asks for it.
 */
#include "nativetools/systemtools.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fenv.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "nativetools/stringtools.h"
#include "nativetools/symboltable.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

extern char** environ;

namespace Tavrin {

namespace {

using Clock = std::chrono::steady_clock;

// The origin is the moment of the first call, and both elapsed-time functions share it. They fetch
// it before reading the clock again, so the difference can't be negative.
Clock::time_point GetClockOrigin()
{
    static const Clock::time_point origin = Clock::now();
    return origin;
}

// Records the loading thread as the main thread while the module's initialisers run.
const uint32_t g_mainThreadIdAtLoad = GetMainThreadId();

std::mutex& FloatingPointMutex()
{
    static std::mutex mutex;
    return mutex;
}
const bool g_defaultFloatingPointExceptions = false;

struct DebugOutput {
    std::mutex mutex;
    DebugOutputHandler handler;
};

DebugOutput& GetDebugOutput()
{
    // Never destroyed: records may still be written while other statics are torn down at exit.
    static DebugOutput* output = new DebugOutput();
    return *output;
}

// Unset, empty and "0" mean no; any other value, even "false", means yes.
bool DebugOutputRequested()
{
    const char* value = std::getenv("KAVRILON_DEBUG_OUTPUT");
    return value && *value && std::strcmp(value, "0") != 0;
}

// The text is held in this process's memory only. hasText tells a stored empty text from no text
// at all.
struct Clipboard {
    std::mutex mutex;
    bool hasText = false;
    std::string text;
};

Clipboard& GetClipboard()
{
    static Clipboard clipboard;
    return clipboard;
}

constexpr int32_t kMaxStackFrames = 100;
constexpr size_t kMaxSymbolLength = 255;

std::string GetSymbolName(void* address)
{
    // The return address points after the call; look up the instruction before it.
    void* lookup = static_cast<char*>(address) - 1;
    Dl_info info{};
    std::string mangled;
    // dladdr knows only dynamic symbols; static and other non-exported functions are left to
    // FindSymbolName.
    if (dladdr(lookup, &info) != 0 && info.dli_sname)
        mangled = info.dli_sname;
    else
        mangled = FindSymbolName(lookup);
    if (mangled.empty())
        return "n/a";
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    // Names that don't demangle, such as those of C functions, are used as they are.
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    if (name.size() > kMaxSymbolLength)
        name.resize(kMaxSymbolLength);
    return name;
}

// Frames from the caller of the public function, whose return address is the anchor.
int32_t CaptureFrames(void** frames, int32_t depth, void* anchor)
{
    // Room for the frames above the anchor, which are captured but not returned. For depth 3, 19
    // frames are requested; with the anchor at index 2, entries 2 to 4 are returned. A depth below
    // 1 or above 100 means 100.
    constexpr int kSlack = 16;
    int32_t count = depth < 1 || depth > kMaxStackFrames ? kMaxStackFrames : depth;
    void* buffer[kMaxStackFrames + kSlack];
    int captured = backtrace(buffer, count + kSlack);
    int start = -1;
    for (int i = 0; i < captured && i < kSlack; ++i) {
        if (buffer[i] == anchor) {
            start = i;
            break;
        }
    }
    if (start < 0)
        start = captured > 2 ? 2 : captured;
    int32_t available = captured - start;
    if (available > count)
        available = count;
    for (int32_t i = 0; i < available; ++i)
        frames[i] = buffer[i + start];
    return available;
}

void NoOpSignalHandler(int) {}

// Debug output may be sent for every log record; the debugger question is asked again at most
// twice a second.
bool DebuggerWantsOutput()
{
    // Starting at -1000 makes the first call ask at once, even when the elapsed time is still 0.
    static std::atomic<int64_t> checkedAt{-1000};
    static std::atomic<bool> attached{false};
    const int64_t now = GetElapsedMilliseconds();
    if (now - checkedAt.load(std::memory_order_relaxed) >= 500) {
        attached.store(IsDebuggerAttached(), std::memory_order_relaxed);
        checkedAt.store(now, std::memory_order_relaxed);
    }
    return attached.load(std::memory_order_relaxed);
}

}  // namespace

int64_t GetElapsedMilliseconds()
{
    Clock::time_point origin = GetClockOrigin();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count();
}

// Wraps to 0 after 2^32 microseconds, about 71.6 minutes. An unsigned difference of two readings
// stays right across one wrap.
uint32_t GetElapsedMicroseconds()
{
    Clock::time_point origin = GetClockOrigin();
    auto micro = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(micro));
}

// Zero and negative times return at once, without yielding the processor.
void SleepMilliseconds(int32_t milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

// Keeps the id of whichever thread calls first, so the call made during static initialisation has
// to come before any from another thread.
uint32_t GetMainThreadId()
{
    static const uint32_t id = GetCurrentThreadId();
    return id;
}

uint32_t GetProcessorCount()
{
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

bool QueryProcessorInfo(ProcessorInfo& out)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    // Leaf 0 gives the highest supported leaf; the signature and feature flags need leaf 1.
    if (eax < 1)
        return false;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    out.signature = eax;
    out.featureFlagsEcx = ecx;
    out.featureFlagsEdx = edx;
    return true;
#else
    (void)out;
    return false;
#endif
}

uint64_t GetProcessMemoryKilobytes()
{
    // Called for every log record: plain system calls, no stdio buffer.
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    unsigned long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3)
        return 0;
    // Counts resident pages that aren't shared. With 5000 resident, 2000 shared and 4096-byte
    // pages, 3000 * 4096 >> 10 gives 12000 kilobytes. The test keeps the unsigned subtraction from
    // wrapping.
    unsigned long long privatePages = resident > shared ? resident - shared : 0;
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    return static_cast<uint64_t>(privatePages) * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096) >> 10;
}

void ReleaseFreeMemory() { malloc_trim(0); }

bool IsDebuggerAttached()
{
    FILE* file = std::fopen("/proc/self/status", "r");
    if (!file)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // The kernel writes the tracer's process id here, or 0 when nothing traces the
            // process.
            attached = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(file);
    return attached;
}

void BreakIntoDebugger()
{
    if (!IsDebuggerAttached())
        return;
    // A tracer sees the signal before it is delivered; the handler keeps a tracer that passes it on
    // (strace, for one) from ending the process.
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = NoOpSignalHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, &previous);
    ::raise(SIGTRAP);
    sigaction(SIGTRAP, &previous, nullptr);
}

// Raises the signal whether or not a debugger is attached; under the default action, that ends the
// process when no tracer takes it.
void TriggerBreakpoint() { ::raise(SIGTRAP); }

void OutputDebugText(std::string_view text)
{
    DebugOutput& output = GetDebugOutput();
    DebugOutputHandler handler;
    {
        std::lock_guard<std::mutex> lock(output.mutex);
        // The handler is copied so that it runs outside the lock and may itself write debug output
        // or replace the handler. For the same reason, a replaced handler may still be running
        // after SetDebugOutputHandler returns.
        handler = output.handler;
    }
    if (handler) {
        handler(text);
        return;
    }
    if (DebugOutputRequested() || DebuggerWantsOutput()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void OutputDebugText(std::wstring_view text) { OutputDebugText(std::string_view(Utf16ToUtf8(text))); }

// Returns the handler that was installed before, so that a caller can put it back. An empty
// handler restores the standard error route.
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler)
{
    DebugOutput& output = GetDebugOutput();
    std::lock_guard<std::mutex> lock(output.mutex);
    std::swap(output.handler, handler);
    return handler;
}

// Must not be inlined: its return address is the anchor by which CaptureFrames finds the caller's
// frame. The same holds for WalkStackTrace.
__attribute__((noinline)) std::string GetStackTrace(int32_t depth)
{
    void* frames[kMaxStackFrames];
    int32_t count = CaptureFrames(frames, depth, __builtin_return_address(0));
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        text += GetSymbolName(frames[i]);
        text += '\n';
    }
    return text;
}

// Stops at the first callback that returns false. The result is that of the last callback made, or
// false when there were no frames.
__attribute__((noinline)) bool WalkStackTrace(StackFrameCallback callback, void* userData, int32_t depth)
{
    void* frames[kMaxStackFrames];
    int32_t count = CaptureFrames(frames, depth, __builtin_return_address(0));
    bool result = false;
    for (int32_t i = 0; i < count; ++i) {
        std::string name = GetSymbolName(frames[i]);
        result = callback(userData, name);
        if (!result)
            break;
    }
    return result;
}

void* GetSymbolProcessHandle()
{
    static void* handle = dlopen(nullptr, RTLD_LAZY);
    return handle;
}

// An unset variable and one with an empty value both give an empty string.
std::string GetEnvironmentVariable(std::string_view name)
{
    TemporaryCString key(name);
    const char* value = std::getenv(key);
    return value ? std::string(value) : std::string();
}

bool SetEnvironmentVariable(std::string_view name, std::string_view value)
{
    TemporaryCString key(name);
    TemporaryCString text(value);
    return ::setenv(key, text, 1) == 0;
}

const char* GetPathVariableName() { return "PATH"; }

char GetPathListSeparator() { return ':'; }

// Switches the trap for division by zero only, and only for the calling thread.
void EnableFloatingPointExceptions(bool enable)
{
    if (enable)
        feenableexcept(FE_DIVBYZERO);
    else
        fedisableexcept(FE_DIVBYZERO);
}

// A scope that turns traps on holds the shared mutex until it ends, so such scopes run one at a
// time across threads. Don't nest two of them on one thread: the mutex isn't recursive, and the
// inner one would wait for the outer.
ScopedFloatingPointExceptions::ScopedFloatingPointExceptions(bool enable) : mutex(&FloatingPointMutex())
{
    if (enable != g_defaultFloatingPointExceptions) {
        mutex->lock();
        ownsLock = true;
    }
    EnableFloatingPointExceptions(enable);
}

ScopedFloatingPointExceptions::~ScopedFloatingPointExceptions()
{
    // Goes back to the default, not to the setting found on entry, and does so before the mutex is
    // released.
    EnableFloatingPointExceptions(g_defaultFloatingPointExceptions);
    if (ownsLock)
        mutex->unlock();
}

bool SetClipboardText(std::string_view text)
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    // Like CF_TEXT, the stored text ends at its first NUL.
    clipboard.text.assign(text.substr(0, text.find('\0')));
    clipboard.hasText = true;
    return true;
}

bool GetClipboardText(std::string& out)
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    if (!clipboard.hasText)
        return false;
    out = clipboard.text;
    return true;
}

void ClearClipboard()
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> lock(clipboard.mutex);
    clipboard.text.clear();
    clipboard.hasText = false;
}

// Returns zero-filled pages, or an empty pointer for size 0 or when the mapping fails. The deleter
// keeps the size because munmap needs it.
std::shared_ptr<void> AllocateVirtualMemory(uint32_t size)
{
    if (size == 0)
        return std::shared_ptr<void>();
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return std::shared_ptr<void>();
    return std::shared_ptr<void>(memory, [size](void* p) { ::munmap(p, size); });
}

// The copy ends at the first NUL and belongs to the caller, who releases it with FreeTaskMemory. A
// text too long for the limit becomes an empty string; null means only that the allocation failed.
char* CopyToTaskMemory(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    if (text.size() > 2147483646u)
        text = {};
    auto* memory = static_cast<char*>(std::malloc(text.size() + 1));
    if (!memory)
        return nullptr;
    std::copy(text.begin(), text.end(), memory);
    memory[text.size()] = '\0';
    return memory;
}

char16_t* CopyToTaskMemory(std::wstring_view text)
{
    text = text.substr(0, text.find(L'\0'));
    // Sizes are counted after conversion, since one wchar_t can become two units. The letter a
    // followed by U+1F600 gives 3 units, which with the NUL take 8 bytes.
    std::u16string units = text.size() > 2147483646u ? std::u16string() : ToUtf16Units(text);
    auto* memory = static_cast<char16_t*>(std::malloc((units.size() + 1) * sizeof(char16_t)));
    if (!memory)
        return nullptr;
    std::copy(units.begin(), units.end(), memory);
    memory[units.size()] = u'\0';
    return memory;
}

void FreeTaskMemory(void* memory) { std::free(memory); }

std::string GetErrorText(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    if (!message || !*message)
        return {};
    // The code is appended in hex, so error 2 reads "No such file or directory (0x2)" in the C
    // locale.
    return fmt::format("{} (0x{:x})", message, static_cast<unsigned int>(code));
}

std::string GetLastErrorText()
{
    // Saved first, since the dlerror call may change errno. A pending loader error takes
    // precedence, and reading it clears it, so the next call reports errno.
    const int code = errno;
    if (const char* loaderError = dlerror())
        return loaderError;
    return GetErrorText(code);
}

// Splits at unquoted blanks. Quotes may start or end within an argument, and a missing closing
// quote extends it to the end of the text. For example, x" y"z "" gives two arguments: "x yz" and
// an empty one, which is kept because inArgument records the quotes.
std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        char c = commandLine[i];
        // A backslash escapes only a quote or another backslash, inside quotes too; elsewhere it
        // is an ordinary character, so C:\dir stays unchanged.
        if (c == '\\' && i + 1 < commandLine.size() && (commandLine[i + 1] == '"' || commandLine[i + 1] == '\\')) {
            current.push_back(commandLine[++i]);
            inArgument = true;
        } else if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inArgument)
                arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

bool RunProcess(std::string_view commandLine, int32_t* exitCode, std::string* output,
                ProcessOutputCallback onOutput, void* userData)
{
    return RunProcess(SplitCommandLine(commandLine), exitCode, output, onOutput, userData);
}

// Runs the program without a shell and waits for it. False means it was not started: output then
// holds the error text and exitCode is untouched. True means only that it ran, so success must be
// read from exitCode. Only standard output is collected; onOutput gets it on the calling thread in
// NUL-terminated chunks of up to 4096 bytes, which may break anywhere, even inside a line or a
// UTF-8 character.
bool RunProcess(const std::vector<std::string>& arguments, int32_t* exitCode, std::string* output,
                ProcessOutputCallback onOutput, void* userData)
{
    auto fail = [&](int code) {
        if (output)
            *output = GetErrorText(code);
        return false;
    };
    if (arguments.empty())
        return fail(ENOENT);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return fail(errno);
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        // Kept before the close calls, which may overwrite errno.
        int code = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        return fail(code);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 don't inherit the close-on-exec flag, so the child keeps these and
    // loses the original pipe ends.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The array must end with a null pointer. The others borrow from arguments, which stays alive
    // throughout the call.
    argv.push_back(nullptr);

    // The child starts with no signal blocked, whatever this thread blocks (the program takes its
    // termination signals on a thread of its own).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // Searches PATH when the name has no slash. The error comes back as the result, not through
    // errno.
    int spawnResult = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawnResult != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return fail(spawnResult);
    }

    // The parent's write ends had to be closed before this point, or the reads below would never
    // see the end of the pipes. Any descendant that still holds a write end also keeps the loop
    // going.
    if (output)
        output->clear();
    // Drain both pipes together so that a child writing much to standard error never blocks.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4097];
    while (open > 0) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            ssize_t count = ::read(fds[k].fd, buffer, 4096);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                ::close(fds[k].fd);
                // poll ignores negative descriptors, so the other pipe can go on alone.
                fds[k].fd = -1;
                --open;
                continue;
            }
            // Standard error is read just to keep its pipe from filling up; its text is dropped.
            if (k == 0) {
                if (output)
                    output->append(buffer, static_cast<size_t>(count));
                if (onOutput) {
                    // The buffer is one byte longer than the largest read, to leave room for this
                    // NUL.
                    buffer[count] = '\0';
                    onOutput(userData, buffer);
                }
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // An exit with 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
    // If no status could be obtained, the result is 1.
    if (exitCode) {
        *exitCode = 1;
        if (waited == pid && WIFEXITED(status))
            *exitCode = WEXITSTATUS(status);
        else if (waited == pid && WIFSIGNALED(status))
            *exitCode = 128 + WTERMSIG(status);
    }
    return true;
}

LightMutex::LightMutex() : impl(std::make_shared<Impl>()) {}

void LightMutex::Lock()
{
    impl->mutex.lock();
    // The flag and owner are written only once the mutex is held.
    impl->locked = true;
    impl->ownerThreadId = GetCurrentThreadId();
}

void LightMutex::Unlock()
{
    // Cleared while the mutex is still held; done after the release, it could wipe out the flag of
    // the next owner.
    impl->locked = false;
    impl->mutex.unlock();
}

bool LightMutex::IsLocked() const { return impl->locked; }

// Unlock leaves the id in place, so it names the last owner and says nothing about whether the
// mutex is held now.
uint32_t LightMutex::GetOwnerThreadId() const { return impl->ownerThreadId; }

}  // namespace Tavrin
