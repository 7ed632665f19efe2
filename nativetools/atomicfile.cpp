/*
 * Saves a file by filling a temporary beside the target and renaming it into place, so the name
 * leads to either the old contents or the new ones. Open comes first: it settles the target, holds
 * its folder open and creates the temporary, which Write and WriteAt fill before Commit syncs,
 * closes and renames it. Discard drops an unfinished save and also runs from Open and the
 * destructor. The temporary is created, renamed and removed relative to the held folder, so that
 * descriptor is closed last.
 */
#include "nativetools/atomicfile.h"

#include "nativetools/paths.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nativetools/systemtools.h"

namespace Tavrin {

namespace {

// Negative means injection is off, zero that the next call fails, and a positive value how many
// calls still succeed.
std::atomic<int64_t> injectedBudget{-1};
std::atomic<int64_t> injectedUsed{0};

// False when an injected failure is due; the caller then fails as on a full disk.
bool Allowed()
{
    int64_t budget = injectedBudget.load();
    if (budget < 0)
        return true;
    // A failed exchange reloads budget, so threads never spend the same unit twice. A budget of 2
    // passes two calls and fails every later one until it is set again; the loop ends early if
    // injection is turned off meanwhile.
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
    // The limit ends the walk when links form a circle.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        // realpath follows the whole chain but fails when its end does not exist; such a link is
        // then followed one step at a time with readlink.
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
        // A relative link counts from its own folder: "/a/b/link" pointing to "c.txt" becomes
        // "/a/b/c.txt".
        if (next[0] != '/' && slash != std::string::npos)
            next = current.substr(0, slash + 1) + next;
        current = next;
    }
    return current;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporaries of target left by saves whose process is gone (killed mid-save) are removed; those
// of a save still running elsewhere stay.
void RemoveStaleTemporaries(int folder, const std::string& target)
{
    const std::string prefix = target + ".tmp";
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing needs
    // its own and the caller's folder stays open.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name.c_str() + prefix.size(), &end, 10);
        // For target "a.txt", "a.txt.tmp123-0" yields pid 123. Zero must be refused because kill
        // would then address the whole process group, and larger values would not fit pid_t.
        if (end == name.c_str() + prefix.size() || *end != '-' || pid == 0 || pid > INT_MAX)
            continue;
        // Signal 0 only asks whether the process exists. Just ESRCH proves it gone; a refusal for
        // lack of permission means it is alive, and its file stays.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(dir);
}

std::function<void(const std::string&)> openHook;

}  // namespace

int64_t AtomicFile::FailAfter(int64_t count)
{
    injectedBudget.store(count);
    // Only calls made under a non-negative budget are counted. A test can set a large one, save
    // once and read back how many points it can make fail.
    return injectedUsed.exchange(0);
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(const std::string& what)
{
    // Reads errno, so it must run before any other call that may change it.
    error = what + ": " + std::strerror(errno);
    return false;
}

void AtomicFile::OnOpen(std::function<void(const std::string& target)> hook) { openHook = std::move(hook); }

bool AtomicFile::Open(const std::string& path, bool followLink)
{
    static std::atomic<uint32_t> counter{0};
    // Reusing the object abandons a save not yet committed, temporary included.
    Discard();
    error.clear();
    // An embedded NUL would cut the name short in the system calls and reach a different file.
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "invalid file name";
        return false;
    }
    target = followLink ? ResolveLink(path) : path;
    name = NameOf(target);
    if (name.empty() || name == "." || name == "..") {
        error = "invalid file name";
        return false;
    }
    // Everything from here goes through the folder as opened now: a folder on the way swapped for
    // a link later cannot move the file elsewhere.
    folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Fail("cannot create a file beside " + target);
    if (openHook)
        openHook(target);
    struct stat existing{};
    // With followLink false a link counts as no existing file, so the mode of what it points to is
    // not carried over.
    const bool exists = ::fstatat(folder, name.c_str(), &existing, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                        !S_ISLNK(existing.st_mode);
    if (exists && !S_ISREG(existing.st_mode)) {
        error = "not a regular file: " + target;
        CloseFolder();
        return false;
    }
    // Replacing by rename would succeed on a read-only file; refuse as writing in place would.
    if (exists && ::faccessat(folder, name.c_str(), W_OK, 0) != 0) {
        // Fail comes before CloseFolder because close may overwrite errno.
        const bool failed = Fail("cannot write " + target);
        CloseFolder();
        return failed;
    }
    RemoveStaleTemporaries(folder, name);
    // The process id lets a later save tell whether the owner still runs, and the counter keeps
    // saves within one process apart.
    temporaryName = name + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    // Created new and never through a link: a name taken meanwhile fails here.
    fd = ::openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  exists ? (existing.st_mode & 07777) : 0666);
    if (fd < 0) {
        const bool failed = Fail("cannot create a file beside " + target);
        // The name may belong to someone else's file, so it is forgotten before Discard could
        // unlink it.
        temporaryName.clear();
        CloseFolder();
        return failed;
    }
    temporary = target.substr(0, target.size() - name.size()) + temporaryName;
    // The umask trims the mode given to openat, so the old file's permissions are set again. This
    // is best effort: a failure does not stop the save.
    if (exists)
        (void)::fchmod(fd, existing.st_mode & 07777);
    return true;
}

void AtomicFile::CloseFolder()
{
    if (folder >= 0) {
        ::close(folder);
        folder = -1;
    }
}

bool AtomicFile::Write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fd < 0)
            return Fail("write after close");
        if (!Allowed())
            return Fail("cannot write " + temporary);
        // write may take only part of the data, so the loop carries on from there. Each attempt,
        // retries after EINTR included, spends one unit of the injected budget.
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
        // pwrite leaves the file position alone, so a header can be patched in and the next Write
        // still continues where the last one ended.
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
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents. Sync and rename each spend one budget unit: with a single write call,
    // FailAfter(2) makes the rename fail.
    bool good = Allowed() && ::fsync(fd) == 0;
    if (!good)
        Fail("cannot sync " + temporary);
    const int closing = fd;
    // Cleared before close, whatever close returns, so that Discard cannot close a descriptor
    // number already reused elsewhere.
    fd = -1;
    // The descriptor is closed even after a failed sync, but testing good keeps the first error
    // message.
    if (::close(closing) != 0 && good)
        good = Fail("cannot close " + temporary);
    // The rename replaces whatever stands at the name, a link included, and never follows it.
    if (good && (!Allowed() || ::renameat(folder, temporaryName.c_str(), folder, name.c_str()) != 0))
        good = Fail("cannot replace " + target);
    if (!good) {
        ::unlinkat(folder, temporaryName.c_str(), 0);
        temporary.clear();
        temporaryName.clear();
        CloseFolder();
        return false;
    }
    // After the rename the temporary name no longer exists; clearing it leaves Discard nothing to
    // unlink.
    temporary.clear();
    temporaryName.clear();
    // The rename is durable only once the folder is synced too.
    (void)::fsync(folder);
    CloseFolder();
    return true;
}

void AtomicFile::Discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    // The unlink needs the folder descriptor, so CloseFolder follows it. With everything cleared,
    // a second call does nothing.
    if (!temporaryName.empty()) {
        ::unlinkat(folder, temporaryName.c_str(), 0);
        temporary.clear();
        temporaryName.clear();
    }
    CloseFolder();
}

bool ReplaceFileContents(std::wstring_view path, std::string_view bytes, std::string* error, bool followLink)
{
    AtomicFile file;
    // The first failing step skips the rest, and the destructor removes whatever temporary is
    // left.
    const bool written = file.Open(ToFileSystemPath(path), followLink) && file.Write(bytes.data(), bytes.size()) && file.Commit();
    if (!written && error != nullptr)
        *error = file.Error().empty() ? std::string("the path names no file") : file.Error();
    return written;
}

}  // namespace Tavrin
