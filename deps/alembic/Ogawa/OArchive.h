#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Alembic::Ogawa {

class OStream;
class OGroup;
using OGroupPtr = std::shared_ptr<OGroup>;

// A written data block: its position with the data bit, as a group child stores it.
using ODataRef = std::uint64_t;

// Children are written the moment they are added (data) or frozen (groups); a group is written
// after all its child groups, so a file is produced in one pass with no rewriting but the header.
class OGroup : public std::enable_shared_from_this<OGroup>
{
public:
    OGroup(std::shared_ptr<OStream> stream, OGroup* parent, std::size_t slot);
    ~OGroup();

    OGroupPtr addGroup();
    ODataRef addData(std::uint64_t size, const void* data);
    // One block from several pieces, written back to back.
    ODataRef addData(std::size_t numPieces, const std::uint64_t* sizes, const void* const* pieces);
    void addEmptyData();
    // Another reference to a block written before.
    void addData(ODataRef existing);
    std::size_t getNumChildren() const { return children_.size(); }

    // Writes the group (freezing open child groups first); adding afterwards is an error.
    void freeze();
    bool isFrozen() const { return frozen_; }
    std::uint64_t getPos() const { return pos_; }

private:
    std::shared_ptr<OStream> stream_;
    OGroup* parent_;
    std::size_t slot_;
    std::vector<std::uint64_t> children_;
    std::vector<std::pair<std::size_t, OGroupPtr>> openGroups_;
    bool frozen_ = false;
    std::uint64_t pos_ = 0;
};

class OArchive
{
public:
    // Throws Util::Exception when the file cannot be created.
    explicit OArchive(const std::string& fileName);
    ~OArchive();

    OGroupPtr getGroup() const { return root_; }
    // Writes the root group, completes the header and puts the file in place of the target; throws
    // Util::Exception when any of it fails, and the target then keeps what it held. Without a
    // successful close the destructor leaves the target untouched.
    void close();
    void discard();
    bool isClosed() const { return closed_; }
    // Whether a write to the file failed: what was written since cannot be completed.
    bool hasFailed() const;

private:
    std::shared_ptr<OStream> stream_;
    OGroupPtr root_;
    bool closed_ = false;
};

} // namespace Alembic::Ogawa
