/*
 * Reads an Ogawa container, a tree of groups and data blocks linked by file offsets. FileBytes
 * supplies range-checked bytes from an open file or a memory copy, and IArchive checks the header
 * before it loads the root group. From there IGroup creates children on request, passing on the
 * shared FileBytes so that it lives as long as some group needs it. Sizes and counts found in the
 * file are compared with the file's length before memory is allocated for them.
 */
#include "deps/alembic/Ogawa/IArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deps/alembic/Util/Exception.h"

namespace Alembic::Ogawa {

namespace {
// An array of characters without a terminating zero, so sizeof gives exactly the five bytes to
// compare.
const unsigned char kMagic[5] = {'O', 'g', 'a', 'w', 'a'};
}

FileBytes::FileBytes(const std::string& fileName)
{
    // Opening a pipe for reading waits for a writer unless it is non-blocking.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    ABCA_ASSERT(fd_ >= 0, "Could not open file: " << fileName);
    struct stat st
    {
    };
    // Asks about the open descriptor and not the path, so the answer concerns the very file that
    // will be read. The descriptor is closed by hand because a constructor that throws gets no
    // destructor call.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd_);
        fd_ = -1;
        ABCA_THROW("Not a regular file: " << fileName);
    }
    // Non-blocking mode was needed just for the opening, so it is taken off again.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
    {
        (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

// Copies the bytes, so the caller's buffer may go away afterwards. fd_ stays -1, which is how
// read() knows to use the copy.
FileBytes::FileBytes(const void* data, std::size_t size)
    : copy_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size)
{
    size_ = size;
}

FileBytes::~FileBytes()
{
    if (fd_ >= 0)
    {
        ::close(fd_);
    }
}

void FileBytes::read(std::uint64_t offset, std::uint64_t length, void* out) const
{
    ABCA_ASSERT(contains(offset, length),
                "Corrupt archive: read of " << length << " bytes past the end of the file at offset " << offset);
    if (length == 0)
    {
        return;
    }
    if (fd_ < 0)
    {
        std::memcpy(out, copy_.data() + offset, static_cast<std::size_t>(length));
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(out);
    while (length > 0)
    {
        // Asks for at most 1 GiB per call, as the system limits how much one read returns. pread
        // takes the offset as an argument and leaves the descriptor's own position alone.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        const ssize_t n = ::pread(fd_, p, chunk, static_cast<off_t>(offset));
        // A signal interrupted the call before any data arrived, so the same range is requested
        // again.
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        ABCA_ASSERT(n >= 0, "Could not read the archive at offset " << offset << ": " << std::strerror(errno));
        // The file was shorter than when it was opened: someone truncated it meanwhile.
        ABCA_ASSERT(n > 0, "Corrupt archive: the file ended at offset " << offset << " while being read");
        // A read may return fewer bytes than requested; the loop moves on by what came and asks
        // for the rest.
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
}

std::uint64_t FileBytes::readU64(std::uint64_t offset) const
{
    std::uint64_t v;
    read(offset, 8, &v);
    return v;
}

// A block is an 8-byte length followed by that many bytes, and offset 0 means an empty block. The
// contents are copied here, so the object does not need the file afterwards.
IData::IData(std::shared_ptr<const FileBytes> file, std::uint64_t offset) : offset_(offset)
{
    if (offset_ == 0)
    {
        return;
    }
    size_ = file->readU64(offset_);
    // Must precede the resize, or a damaged length could demand a huge allocation.
    ABCA_ASSERT(file->contains(offset_ + 8, size_),
                "Corrupt archive: data block at " << offset_ << " claims " << size_ << " bytes past the end");
    bytes_.resize(static_cast<std::size_t>(size_));
    file->read(offset_ + 8, size_, bytes_.data());
}

IGroup::IGroup(std::shared_ptr<const FileBytes> file, std::uint64_t offset) : file_(std::move(file)), offset_(offset)
{
    if (offset_ == 0)
    {
        return;
    }
    ABCA_ASSERT(offset_ >= kHeaderSize, "Corrupt archive: group inside the file header");
    // This read succeeds only if 8 bytes exist at the offset, so the subtraction in the next check
    // cannot wrap. In a 100-byte file a group at 60 can have at most (100 - 60 - 8) / 8 = 4
    // children.
    const std::uint64_t count = file_->readU64(offset_);
    // The count is trusted only as far as the file can hold that many offsets.
    ABCA_ASSERT(count <= (file_->size() - offset_ - 8) / 8,
                "Corrupt archive: group at " << offset_ << " claims " << count << " children");
    children_.resize(static_cast<std::size_t>(count));
    file_->read(offset_ + 8, count * 8, children_.data());
}

IGroupPtr IGroup::getGroup(std::size_t i) const
{
    if (!isChildGroup(i))
    {
        return {};
    }
    // Makes a new object and reads the child's table on each call; nothing is cached, so callers
    // should keep the pointer if they need it again.
    return std::make_shared<IGroup>(file_, children_[i]);
}

IDataPtr IGroup::getData(std::size_t i) const
{
    if (!isChildData(i))
    {
        return {};
    }
    // Removes the bit that marks data to get the real offset. Zero is let through because it
    // denotes an empty block.
    const std::uint64_t pos = children_[i] & kOffsetMask;
    ABCA_ASSERT(pos == 0 || pos >= kHeaderSize, "Corrupt archive: data inside the file header");
    return std::make_shared<IData>(file_, pos);
}

bool IArchive::HasMagic(const unsigned char* bytes, std::size_t size)
{
    return size >= sizeof(kMagic) && std::memcmp(bytes, kMagic, sizeof(kMagic)) == 0;
}

IArchive::IArchive(const std::string& fileName) : file_(std::make_shared<FileBytes>(fileName))
{
    init();
}

IArchive::IArchive(const void* data, std::size_t size) : file_(std::make_shared<FileBytes>(data, size))
{
    init();
}

void IArchive::init()
{
    unsigned char header[kHeaderSize] = {};
    // Limits the read to what exists, so a file shorter than the header ends in the "Not an Ogawa
    // archive" message and not in a read error.
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file_->size(), kHeaderSize));
    file_->read(0, have, header);
    static const unsigned char kHdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    // Tested before the Ogawa magic; in the other order an HDF5 file would be reported as merely
    // not Ogawa.
    ABCA_ASSERT(!(have >= 8 && std::memcmp(header, kHdf5, 8) == 0), "HDF5 Alembic archives are not supported");
    ABCA_ASSERT(have >= kHeaderSize && HasMagic(header, have), "Not an Ogawa archive");
    frozen_ = header[5] == 0xff;
    // The version is stored high byte first: 0x00 0x01 gives 1.
    version_ = static_cast<std::uint16_t>((header[6] << 8) | header[7]);
    ABCA_ASSERT(version_ == 1, "Unsupported Ogawa version: " << version_);
    std::uint64_t rootPos;
    std::memcpy(&rootPos, header + 8, 8);
    // An unfrozen file was never closed by its writer: its root is missing or stale.
    ABCA_ASSERT(frozen_ && rootPos >= kHeaderSize && rootPos < file_->size(),
                "Incomplete Ogawa archive: the writer did not finish it");
    root_ = std::make_shared<IGroup>(file_, rootPos);
}

} // namespace Alembic::Ogawa
