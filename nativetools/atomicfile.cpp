#include "nativetools/atomicfile.h"

#include "nativetools/paths.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nativetools/systemtools.h"

namespace Tavrin {

namespace {

std::atomic<int64_t> injectedBudget{-1};
std::atomic<int64_t> injectedUsed{0};

// False when an injected failure is due; the caller then fails as on a full disk.
bool Allowed()
{
    int64_t budget = injectedBudget.load();
    if (budget < 0)
        return true;
    while (budget >= 0) {
        if (budget == 0) {
            errno = ENOSPC;
            return false;
        }
        if (injectedBudget.compare_exchange_weak(budget, budget - 1)) {
            injectedUsed.fetch_add(1);
            return true;
        }
    }
    return true;
}

// The file a symbolic link stands for, so the link itself survives the rename. A link to nothing
// yet stands for the file it names, which the save then creates.
std::string ResolveLink(const std::string& path)
{
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        if (char* resolved = ::realpath(current.c_str(), nullptr)) {
            std::string result(resolved);
            std::free(resolved);
            return result;
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), buffer, sizeof(buffer) - 1);
        if (length <= 0)
            return current;
        std::string next(buffer, static_cast<size_t>(length));
        const size_t slash = current.find_last_of('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = current.substr(0, slash + 1) + next;
        current = next;
    }
    return current;
}

// Temporaries of target left by saves whose process is gone (killed mid-save) are removed; those
// of a save still running elsewhere stay.
void RemoveStaleTemporaries(const std::string& target)
{
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || *end != '-' || pid == 0 || pid > INT_MAX)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

}  // namespace

int64_t AtomicFile::FailAfter(int64_t count)
{
    injectedBudget.store(count);
    return injectedUsed.exchange(0);
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(const std::string& what)
{
    error = what + ": " + std::strerror(errno);
    return false;
}

bool AtomicFile::Open(const std::string& path, bool followLink)
{
    static std::atomic<uint32_t> counter{0};
    Discard();
    error.clear();
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "invalid file name";
        return false;
    }
    target = followLink ? ResolveLink(path) : path;
    struct stat existing{};
    const bool exists = (followLink ? ::stat(target.c_str(), &existing) : ::lstat(target.c_str(), &existing)) == 0 &&
                        !S_ISLNK(existing.st_mode);
    if (exists && !S_ISREG(existing.st_mode)) {
        error = "not a regular file: " + target;
        return false;
    }
    // Replacing by rename would succeed on a read-only file; refuse as writing in place would.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return Fail("cannot write " + target);
    RemoveStaleTemporaries(target);
    temporary =
        target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (existing.st_mode & 07777) : 0666);
    if (fd < 0) {
        const bool failed = Fail("cannot create a file beside " + target);
        temporary.clear();
        return failed;
    }
    if (exists)
        (void)::fchmod(fd, existing.st_mode & 07777);
    return true;
}

bool AtomicFile::Write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fd < 0)
            return Fail("write after close");
        if (!Allowed())
            return Fail("cannot write " + temporary);
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail("cannot write " + temporary);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fd < 0)
            return Fail("write after close");
        if (offset > static_cast<uint64_t>(LLONG_MAX) || !Allowed())
            return Fail("cannot write " + temporary);
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail("cannot write " + temporary);
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::Commit()
{
    if (fd < 0) {
        error = "no file to save";
        return false;
    }
    bool good = Allowed() && ::fsync(fd) == 0;
    if (!good)
        Fail("cannot sync " + temporary);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0 && good)
        good = Fail("cannot close " + temporary);
    if (good && (!Allowed() || ::rename(temporary.c_str(), target.c_str()) != 0))
        good = Fail("cannot replace " + target);
    if (!good) {
        ::unlink(temporary.c_str());
        temporary.clear();
        return false;
    }
    temporary.clear();
    // The rename is durable only once the folder is synced too.
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::Discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
}

bool ReplaceFileContents(std::wstring_view path, std::string_view bytes, std::string* error)
{
    AtomicFile file;
    const bool written = file.Open(ToFileSystemPath(path)) && file.Write(bytes.data(), bytes.size()) && file.Commit();
    if (!written && error != nullptr)
        *error = file.Error().empty() ? std::string("the path names no file") : file.Error();
    return written;
}

}  // namespace Tavrin
