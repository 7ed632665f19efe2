#include "deps/alembic/Ogawa/IArchive.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deps/alembic/Util/Exception.h"

namespace Alembic::Ogawa {

namespace {
const unsigned char kMagic[5] = {'O', 'g', 'a', 'w', 'a'};
}

FileBytes::FileBytes(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    ABCA_ASSERT(fd >= 0, "Could not open file: " << fileName);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        ABCA_THROW("Not a regular file: " << fileName);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > 0)
    {
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED)
        {
            ::close(fd);
            ABCA_THROW("Could not map file: " << fileName);
        }
        mapping_ = map;
        data_ = static_cast<const unsigned char*>(map);
    }
    ::close(fd);
}

FileBytes::FileBytes(const void* data, std::size_t size)
    : copy_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size)
{
    data_ = copy_.data();
    size_ = size;
}

FileBytes::~FileBytes()
{
    if (mapping_)
    {
        ::munmap(mapping_, size_);
    }
}

std::uint64_t FileBytes::readU64(std::uint64_t offset) const
{
    ABCA_ASSERT(contains(offset, 8), "Corrupt archive: read past the end of the file at offset " << offset);
    std::uint64_t v;
    std::memcpy(&v, data_ + offset, 8);
    return v;
}

IData::IData(std::shared_ptr<const FileBytes> file, std::uint64_t offset) : file_(std::move(file)), offset_(offset)
{
    if (offset_ == 0)
    {
        return;
    }
    size_ = file_->readU64(offset_);
    ABCA_ASSERT(file_->contains(offset_ + 8, size_),
                "Corrupt archive: data block at " << offset_ << " claims " << size_ << " bytes past the end");
    bytes_ = file_->data() + offset_ + 8;
}

IGroup::IGroup(std::shared_ptr<const FileBytes> file, std::uint64_t offset) : file_(std::move(file)), offset_(offset)
{
    if (offset_ == 0)
    {
        return;
    }
    ABCA_ASSERT(offset_ >= kHeaderSize, "Corrupt archive: group inside the file header");
    const std::uint64_t count = file_->readU64(offset_);
    // The count is trusted only as far as the file can hold that many offsets.
    ABCA_ASSERT(count <= (file_->size() - offset_ - 8) / 8,
                "Corrupt archive: group at " << offset_ << " claims " << count << " children");
    children_.resize(static_cast<std::size_t>(count));
    if (count > 0)
    {
        std::memcpy(children_.data(), file_->data() + offset_ + 8, static_cast<std::size_t>(count) * 8);
    }
}

IGroupPtr IGroup::getGroup(std::size_t i) const
{
    if (!isChildGroup(i))
    {
        return {};
    }
    return std::make_shared<IGroup>(file_, children_[i]);
}

IDataPtr IGroup::getData(std::size_t i) const
{
    if (!isChildData(i))
    {
        return {};
    }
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
    static const unsigned char kHdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    ABCA_ASSERT(!(file_->size() >= 8 && std::memcmp(file_->data(), kHdf5, 8) == 0),
                "HDF5 Alembic archives are not supported");
    ABCA_ASSERT(file_->size() >= kHeaderSize && HasMagic(file_->data(), file_->size()),
                "Not an Ogawa archive");
    frozen_ = file_->data()[5] == 0xff;
    version_ = static_cast<std::uint16_t>((file_->data()[6] << 8) | file_->data()[7]);
    ABCA_ASSERT(version_ == 1, "Unsupported Ogawa version: " << version_);
    const std::uint64_t rootPos = file_->readU64(8);
    // An unfrozen file was never closed by its writer: its root is missing or stale.
    ABCA_ASSERT(frozen_ && rootPos >= kHeaderSize && rootPos < file_->size(),
                "Incomplete Ogawa archive: the writer did not finish it");
    root_ = std::make_shared<IGroup>(file_, rootPos);
}

} // namespace Alembic::Ogawa
