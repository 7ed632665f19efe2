/*
 * Writes an Ogawa container from front to back, with child groups placed before the groups that
 * refer to them. Data blocks go to the stream as they are added, while a group gathers its
 * children's offsets in memory and writes them as a table when frozen. OArchive::close() freezes
 * the tree from the root, fills in the header fields left open at the start and commits the
 * temporary file. If close() is not reached or fails, the temporary is discarded.
 */
#include "deps/alembic/Ogawa/OArchive.h"

#include <cstring>

#include "deps/alembic/Ogawa/IArchive.h"
#include "deps/alembic/Util/Exception.h"
#include "nativetools/atomicfile.h"

namespace Alembic::Ogawa {

// Buffered sequential writer that knows its position. The bytes go to a temporary beside the
// target, which replaces it only when the archive is complete.
class OStream
{
public:
    explicit OStream(const std::string& fileName)
    {
        // An archive is an output: a link at its name is replaced, never written through.
        ABCA_ASSERT(file_.Open(fileName, false), "Could not open file: " << fileName << " (" << file_.Error() << ")");
        buffer_.reserve(kBufferSize);
    }

    std::uint64_t pos() const { return pos_; }

    void write(const void* data, std::uint64_t size)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        // A block as large as the buffer goes straight to the file, after a flush that keeps the
        // bytes in order. Smaller ones are gathered, and the buffer does not grow beyond the size
        // reserved for it.
        if (size >= kBufferSize)
        {
            flush();
            put(p, size);
        }
        else
        {
            if (buffer_.size() + size > kBufferSize)
            {
                flush();
            }
            buffer_.insert(buffer_.end(), p, p + size);
        }
        // Counts buffered bytes too, so pos() is the offset the next byte will have in the file
        // even before a flush.
        pos_ += size;
    }

    void writeU64(std::uint64_t v) { write(&v, 8); }

    // Overwrites bytes already produced. The flush ensures they have reached the file first, and
    // pos_ stays as it is because the archive does not grow.
    void writeAt(std::uint64_t offset, const void* data, std::size_t size)
    {
        flush();
        const bool written = file_.WriteAt(offset, data, size);
        failed_ = failed_ || !written;
        ABCA_ASSERT(written, "Could not write to the archive (" << file_.Error() << ")");
    }

    void commit()
    {
        flush();
        ABCA_ASSERT(file_.Commit(), "Could not finish writing the archive (" << file_.Error() << ")");
    }

    void discard() { file_.Discard(); }
    bool failed() const { return failed_; }

    void flush()
    {
        if (!buffer_.empty())
        {
            put(buffer_.data(), buffer_.size());
            buffer_.clear();
        }
    }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;

    void put(const void* data, std::uint64_t size)
    {
        ABCA_ASSERT(file_.IsOpen(), "The archive is already closed");
        const bool written = file_.Write(data, static_cast<std::size_t>(size));
        failed_ = failed_ || !written;
        ABCA_ASSERT(written, "Could not write to the archive (" << file_.Error() << ")");
    }

    Tavrin::AtomicFile file_;
    // Once a write fails the bytes on disk no longer match the positions handed out.
    bool failed_ = false;
    std::vector<unsigned char> buffer_;
    std::uint64_t pos_ = 0;
};

// The parent is a plain pointer, while the parent's list of open groups owns the child. A child
// must therefore be frozen while its parent still exists.
OGroup::OGroup(std::shared_ptr<OStream> stream, OGroup* parent, std::size_t slot)
    : stream_(std::move(stream)), parent_(parent), slot_(slot)
{
}

OGroup::~OGroup() = default;

OGroupPtr OGroup::addGroup()
{
    ABCA_ASSERT(!frozen_, "Cannot add to a written group");
    const std::size_t slot = children_.size();
    // Reserves the child's place with 0 until its position is known, so children keep the order in
    // which they were added however late they are written.
    children_.push_back(0);
    auto child = std::make_shared<OGroup>(stream_, this, slot);
    openGroups_.emplace_back(slot, child);
    return child;
}

ODataRef OGroup::addData(std::uint64_t size, const void* data)
{
    return addData(1, &size, &data);
}

// Writes several pieces as one block under a single length: pieces of 16 and 100 bytes give a
// length of 116. Callers need not join them in memory first.
ODataRef OGroup::addData(std::size_t numPieces, const std::uint64_t* sizes, const void* const* pieces)
{
    ABCA_ASSERT(!frozen_, "Cannot add to a written group");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < numPieces; ++i)
    {
        total += sizes[i];
    }
    // An empty block takes no space in the file; the data bit with offset 0 stands for it.
    if (total == 0)
    {
        children_.push_back(kDataBit);
        return kDataBit;
    }
    // Taken before the length is written, because a reader expects the offset to point at the
    // length and not at the contents.
    const std::uint64_t pos = stream_->pos();
    stream_->writeU64(total);
    for (std::size_t i = 0; i < numPieces; ++i)
    {
        if (sizes[i] > 0)
        {
            stream_->write(pieces[i], sizes[i]);
        }
    }
    children_.push_back(pos | kDataBit);
    return pos | kDataBit;
}

void OGroup::addEmptyData()
{
    ABCA_ASSERT(!frozen_, "Cannot add to a written group");
    children_.push_back(kDataBit);
}

// Adds another reference to a block already written, without storing its bytes again. The
// reference must come from this same archive, since it is an offset into its file.
void OGroup::addData(ODataRef existing)
{
    ABCA_ASSERT(!frozen_, "Cannot add to a written group");
    children_.push_back(existing | kDataBit);
}

void OGroup::freeze()
{
    if (frozen_)
    {
        return;
    }
    // Children are written first because this group's table needs their final positions. A child
    // the caller froze earlier returns at once and just reports its position.
    for (auto& [slot, group] : openGroups_)
    {
        group->freeze();
        children_[slot] = group->getPos();
    }
    openGroups_.clear();
    // A group without children is not written: offset 0 stands for it.
    if (!children_.empty())
    {
        // Read after the loop above, as freezing children moves the stream forward.
        pos_ = stream_->pos();
        stream_->writeU64(children_.size());
        stream_->write(children_.data(), children_.size() * 8);
    }
    frozen_ = true;
    // Covers a child frozen directly by the caller, filling the place that addGroup() reserved.
    // The parent cannot have been written yet, since its own freeze() would have frozen this group
    // first.
    if (parent_)
    {
        parent_->children_[slot_] = pos_;
    }
}

OArchive::OArchive(const std::string& fileName) : stream_(std::make_shared<OStream>(fileName))
{
    // Not frozen and no root yet: a reader refuses the file until close() completes it.
    const unsigned char header[kHeaderSize] = {'O', 'g', 'a', 'w', 'a', 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    stream_->write(header, sizeof(header));
    root_ = std::make_shared<OGroup>(stream_, nullptr, 0);
}

OArchive::~OArchive()
{
    // Not completed: the temporary goes and whatever the target held stays.
    stream_->discard();
}

void OArchive::close()
{
    ABCA_ASSERT(!closed_, "The archive is already closed");
    // Set before any work, so a close that fails cannot be tried again on a partly written
    // archive.
    closed_ = true;
    try
    {
        root_->freeze();
        const std::uint64_t rootPos = root_->getPos();
        // The root offset goes into the header before the byte that marks the file as frozen, and
        // the commit follows both. A reader refuses a file in which either is missing.
        stream_->writeAt(8, &rootPos, 8);
        const unsigned char frozen = 0xff;
        stream_->writeAt(5, &frozen, 1);
        stream_->commit();
    }
    catch (...)
    {
        stream_->discard();
        throw;
    }
}

bool OArchive::hasFailed() const
{
    return stream_->failed();
}

void OArchive::discard()
{
    // Makes a later close() throw, so an abandoned archive cannot be completed.
    closed_ = true;
    stream_->discard();
}

} // namespace Alembic::Ogawa
