#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Alembic::Ogawa {

// Child offsets carry this bit for data blocks; without it they name groups.
constexpr std::uint64_t kDataBit = 0x8000000000000000ULL;
constexpr std::uint64_t kOffsetMask = 0x7fffffffffffffffULL;
constexpr std::size_t kHeaderSize = 16;

// The bytes of one opened file, read on demand (not mapped: a file that another program shrinks
// then gives read errors, not a signal). Every read is checked against the size at opening.
class FileBytes
{
public:
    // Refuses what is not a regular file (a pipe or device would block or never end).
    explicit FileBytes(const std::string& fileName);
    FileBytes(const void* data, std::size_t size);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::uint64_t size() const { return size_; }
    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }
    // Throws Util::Exception when the range is outside the file or cannot be read.
    void read(std::uint64_t offset, std::uint64_t length, void* out) const;
    std::uint64_t readU64(std::uint64_t offset) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> copy_;
};

class IData
{
public:
    IData(std::shared_ptr<const FileBytes> file, std::uint64_t offset);

    std::uint64_t getSize() const { return size_; }
    // The block's bytes; valid while this object lives.
    const unsigned char* bytes() const { return bytes_.data(); }
    std::uint64_t getPos() const { return offset_; }

private:
    std::uint64_t offset_ = 0;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> bytes_;
};

class IGroup;
using IGroupPtr = std::shared_ptr<IGroup>;
using IDataPtr = std::shared_ptr<IData>;

class IGroup
{
public:
    // Offset 0 is the empty group.
    IGroup(std::shared_ptr<const FileBytes> file, std::uint64_t offset);

    std::size_t getNumChildren() const { return children_.size(); }
    bool isChildGroup(std::size_t i) const { return i < children_.size() && !(children_[i] & kDataBit); }
    bool isChildData(std::size_t i) const { return i < children_.size() && (children_[i] & kDataBit); }
    bool isEmptyChildData(std::size_t i) const { return isChildData(i) && (children_[i] & kOffsetMask) == 0; }
    // Empty pointer when the child is missing or of the other kind.
    IGroupPtr getGroup(std::size_t i) const;
    IDataPtr getData(std::size_t i) const;
    std::uint64_t getPos() const { return offset_; }
    std::uint64_t getChildPos(std::size_t i) const { return children_[i] & kOffsetMask; }

private:
    std::shared_ptr<const FileBytes> file_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint64_t> children_;
};

class IArchive
{
public:
    // Throws Util::Exception when the file cannot be read or is not an Ogawa container.
    explicit IArchive(const std::string& fileName);
    IArchive(const void* data, std::size_t size);

    IGroupPtr getGroup() const { return root_; }
    bool isFrozen() const { return frozen_; }
    std::uint16_t getVersion() const { return version_; }

    // True when the first bytes are the Ogawa magic.
    static bool HasMagic(const unsigned char* bytes, std::size_t size);

private:
    void init();

    std::shared_ptr<const FileBytes> file_;
    IGroupPtr root_;
    bool frozen_ = false;
    std::uint16_t version_ = 0;
};

} // namespace Alembic::Ogawa
