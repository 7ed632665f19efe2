#include "nativetools/atomicfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nativetools/paths.h"

namespace Tavrin {

namespace {

std::atomic<int32_t> failingStep{0};
std::atomic<int32_t> stepsTaken{0};

// Counts one fallible step; true when the test hook wants it to fail.
bool InjectedFailure()
{
    const int32_t failing = failingStep.load();
    const int32_t step = stepsTaken.fetch_add(1) + 1;
    if (failing == 0 || step != failing)
        return false;
    errno = EIO;
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The end of a chain of symbolic links; the path itself when it is none. A loop gives up on the link.
std::string FollowLinks(std::string path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::string link(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size())
            return path;
        link.resize(static_cast<size_t>(length));
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
    return path;
}

// Temporaries are named target.tmp<pid>-<n>; those of processes that no longer run are left over from
// a save that was killed.
void RemoveStaleTemporaries(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string prefix = NameOf(target) + ".tmp";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string_view rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string_view::npos)
            continue;
        const long pid = std::stol(std::string(rest.substr(0, dash)));
        if (pid == self || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        ::unlink((folder + "/" + std::string(name)).c_str());
    }
    ::closedir(directory);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::wstring_view path)
{
    const std::string named = ToFileSystemPath(path);
    if (!named.empty())
        target_ = FollowLinks(named);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::Fail(const char* what)
{
    if (error_.empty())
        error_ = std::string(what) + ": " + std::strerror(errno);
    Discard();
    return false;
}

void AtomicFileWriter::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty() && !committed_)
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool AtomicFileWriter::Open()
{
    static std::atomic<uint32_t> counter{0};
    if (target_.empty()) {
        error_ = "the path does not name a file";
        return false;
    }
    if (fd_ >= 0 || committed_) {
        error_ = "the file is open already";
        return false;
    }
    struct stat existing{};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = EISDIR;
        return Fail("the target is not a regular file");
    }
    // Replacing by rename would succeed on a read-only file; refuse as writing in place would.
    if (exists && ::access(target_.c_str(), W_OK) != 0)
        return Fail("the file is read-only");
    RemoveStaleTemporaries(target_);
    temporary_ = target_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd_ = InjectedFailure() ? -1
                            : ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                     exists ? (existing.st_mode & 07777) : 0666);
    if (fd_ < 0) {
        const int code = errno;
        temporary_.clear();  // not ours to remove
        errno = code;
        return Fail("cannot create the temporary file");
    }
    // The creation mode passes through the umask; an existing file's bits are kept whole.
    if (exists)
        (void)::fchmod(fd_, existing.st_mode & 07777);
    return true;
}

bool AtomicFileWriter::Write(const void* data, size_t size)
{
    if (fd_ < 0) {
        if (error_.empty())
            error_ = "the file is not open";
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    constexpr size_t kPiece = 1 << 20;
    while (size > 0) {
        const ssize_t written = InjectedFailure() ? -1 : ::write(fd_, bytes, std::min(size, kPiece));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return Fail("cannot write the temporary file");
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool AtomicFileWriter::Commit()
{
    if (fd_ < 0) {
        if (error_.empty())
            error_ = "the file is not open";
        Discard();
        return false;
    }
    if (InjectedFailure() || ::fsync(fd_) != 0)
        return Fail("cannot flush the temporary file");
    const int fd = fd_;
    fd_ = -1;
    bool closed = false;
    if (InjectedFailure()) {
        ::close(fd);
        errno = EIO;
    } else {
        closed = ::close(fd) == 0;
    }
    if (!closed)
        return Fail("cannot close the temporary file");
    if (InjectedFailure() || ::rename(temporary_.c_str(), target_.c_str()) != 0)
        return Fail("cannot replace the file");
    committed_ = true;
    temporary_.clear();
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool ReplaceFileContents(std::wstring_view path, std::string_view bytes, std::string* error)
{
    AtomicFileWriter writer(path);
    const bool written = writer.Open() && writer.Write(bytes) && writer.Commit();
    if (!written && error != nullptr)
        *error = writer.Error();
    return written;
}

namespace Testing {
int32_t FailAtomicFileStep(int32_t step)
{
    failingStep.store(step);
    return stepsTaken.exchange(0);
}
}  // namespace Testing

}  // namespace Tavrin
