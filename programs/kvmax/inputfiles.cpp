#include "programs/kvmax/inputfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvmax {

bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& why)
{
    bytes.clear();
    why.clear();
    if (path.find('\0') != std::string::npos)
        return false;
    // Opened without waiting for a FIFO's writer, then judged by what was opened, not by its name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        if (stated)
            why = "not a regular file";
        ::close(fd);
        return false;
    }
    char buffer[1 << 16];
    bool good = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            good = false;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return good;
}

}  // namespace kvmax
