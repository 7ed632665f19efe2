/*
 * Writes and reads nested, length-prefixed chunks over a seekable byte stream. Output puts a zero
 * length into each header and patches it when the chunk closes; input checks the length it reads
 * against the limit, the parent and the data, and seeks to the payload's end on closing. Both
 * directions keep a stack of open chunks, and only the top one may transfer payload bytes. The
 * stack does not own its chunks: whoever opened one hands it back to be closed and deleted, which
 * the scoped handles do, while each chunk keeps its stream alive.
 */
#include "nativetools/chunkstreams.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin {

namespace {

// Two bytes of id, then four of length.
constexpr int32_t kHeaderSize = 6;
// Kept apart from 0, which is a valid position at the very start.
constexpr int32_t kNoPosition = INT32_MIN;

void StoreUint16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Shifting makes the stored order independent of the machine: 0x01020304 becomes 04 03 02 01.
void StoreUint32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t LoadUint16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t LoadUint32(const uint8_t* bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scoped helpers

std::shared_ptr<IOutputChunk> BeginChunk(IChunkOutputStream& stream, uint16_t id)
{
    IOutputChunk* chunk = stream.BeginChunkRaw(id);
    if (chunk == nullptr)
        return {};
    // The stream is captured rather than asked of the chunk: not every implementation answers Stream().
    IChunkOutputStream* owner = &stream;
    // The deleter holds a plain pointer. A ChunkOutputStreamStl is kept alive by its chunk;
    // another implementation must outlive the handle unless its chunks do the same.
    return std::shared_ptr<IOutputChunk>(chunk, [owner](IOutputChunk* c) { owner->EndChunkRaw(c); });
}

std::shared_ptr<IInputChunk> OpenNextChunk(IChunkInputStream& stream)
{
    IInputChunk* chunk = stream.OpenChunkRaw();
    if (chunk == nullptr)
        return {};
    IChunkInputStream* owner = &stream;
    return std::shared_ptr<IInputChunk>(chunk, [owner](IInputChunk* c) { owner->CloseChunkRaw(c); });
}

bool WriteValueChunk(IChunkOutputStream& stream, uint16_t id, uint32_t value)
{
    // The result covers the header and payload only. The length is patched when the handle goes,
    // after the result is known, so a failure there shows in the stream's HasError().
    auto chunk = BeginChunk(stream, id);
    if (!chunk)
        return false;
    uint8_t bytes[4];
    StoreUint32(bytes, value);
    return chunk->Write(bytes, 4);
}

bool WriteValueChunk(IChunkOutputStream& stream, uint16_t id, int32_t value)
{
    return WriteValueChunk(stream, id, static_cast<uint32_t>(value));
}

bool WriteValueChunk(IChunkOutputStream& stream, uint16_t id, float value)
{
    // Stores the bit pattern, not a converted number: 1.0f is written as 00 00 80 3F.
    return WriteValueChunk(stream, id, std::bit_cast<uint32_t>(value));
}

int32_t PackBits(const std::vector<bool>& bits, std::vector<uint8_t>& bytes)
{
    const size_t count = bits.size();
    // Replaces the old content and rounds up to bytes, not to words as EncodeBitArray() does: 9
    // bits take 2 bytes, with the 7 spare bits zero.
    bytes.assign((count + 7) / 8, 0);
    for (size_t i = 0; i < count; ++i)
        if (bits[i])
            bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return static_cast<int32_t>(count);
}

bool UnpackBits(const std::vector<uint8_t>& bytes, int32_t bitCount, std::vector<bool>& bits)
{
    bits.clear();
    // Surplus bytes are accepted and ignored; 9 bits need (9 + 7) / 8 = 2 bytes.
    if (bitCount < 0 || (static_cast<size_t>(bitCount) + 7) / 8 > bytes.size())
        return false;
    bits.resize(static_cast<size_t>(bitCount));
    for (int32_t i = 0; i < bitCount; ++i)
        bits[static_cast<size_t>(i)] = ((bytes[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) != 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Memory byte streams

MemoryOutputByteStream::MemoryOutputByteStream(std::vector<uint8_t>& bytes)
    : bytes_(&bytes), position_(bytes.size())
{
    // A vector already longer than a 32-bit position can express makes the stream bad from the
    // start, as Tell() would truncate.
    if (position_ > UINT32_MAX)
        good_ = false;
}

bool MemoryOutputByteStream::IsGood() const { return good_; }

uint32_t MemoryOutputByteStream::Tell() { return static_cast<uint32_t>(position_); }

void MemoryOutputByteStream::Seek(uint32_t position)
{
    // The position may lie past the end of the vector; the next non-empty write then fills the gap
    // with zeros through resize().
    if (good_)
        position_ = position;
}

void MemoryOutputByteStream::Write(const void* bytes, uint32_t count)
{
    if (!good_ || count == 0)
        return;
    const uint64_t end = static_cast<uint64_t>(position_) + count;
    if (end > UINT32_MAX) {
        good_ = false;  // positions are 32-bit
        return;
    }
    // Growing only when needed lets a write after a seek back overwrite in place and keep the
    // bytes behind it, which the length patch in CloseTopChunk() relies on.
    if (end > bytes_->size())
        bytes_->resize(static_cast<size_t>(end));
    std::memcpy(bytes_->data() + position_, bytes, count);
    position_ = static_cast<size_t>(end);
}

// Null data counts as empty whatever size says, so the copy in Read() never touches it.
MemoryInputByteStream::MemoryInputByteStream(const uint8_t* data, size_t size)
    : data_(data), size_(data == nullptr ? 0 : size)
{
}

bool MemoryInputByteStream::IsGood() const { return good_; }

bool MemoryInputByteStream::IsEof() const { return eof_; }

int32_t MemoryInputByteStream::Tell()
{
    // A bad stream has no position either; the chunk layer takes -1 as the end of what can be
    // read.
    if (!good_ || position_ > static_cast<size_t>(INT32_MAX))
        return -1;
    return static_cast<int32_t>(position_);
}

void MemoryInputByteStream::Seek(uint32_t position)
{
    good_ = true;
    eof_ = false;
    position_ = position;
}

void MemoryInputByteStream::Read(void* buffer, uint32_t count)
{
    if (!good_)
        return;
    // A seek may have gone past the end, where the plain subtraction would wrap around.
    const size_t available = position_ < size_ ? size_ - position_ : 0;
    const size_t n = std::min<size_t>(available, count);
    if (n > 0)
        std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    // Only asking for more than is left ends the data: with 4 bytes left, reading 4 stays good,
    // while reading 5 copies 4 and leaves the stream bad until the next Seek().
    if (n < count) {
        good_ = false;
        eof_ = true;
    }
}

int64_t MemoryInputByteStream::Length() const { return static_cast<int64_t>(size_); }

// ---------------------------------------------------------------------------------------------
// Output

ChunkOutputStreamStl::ChunkOutputStreamStl(IOutputByteStream& out) : out_(&out) {}

// out_ is declared before owned_, so the plain pointer is taken before the shared pointer is moved
// from. Reordering the members would break this.
ChunkOutputStreamStl::ChunkOutputStreamStl(std::shared_ptr<IOutputByteStream> out)
    : out_(out.get()), owned_(std::move(out))
{
}

int32_t ChunkOutputStreamStl::CurrentChunkLevel() const { return static_cast<int32_t>(chunks_.size()); }

bool ChunkOutputStreamStl::HasError() const { return error_; }

IOutputChunk* ChunkOutputStreamStl::BeginChunkRaw(uint16_t chunkId)
{
    // Misuse rather than broken output: nothing is written and error_ stays as it was.
    if (!TAVRIN_CHECK(chunkId != ChunkIdEnd))
        return nullptr;
    // Taken before the first write, so a stream without a shared owner throws without leaving half
    // a header behind.
    auto self = shared_from_this();
    uint8_t header[kHeaderSize];
    StoreUint16(header, chunkId);
    out_->Write(header, 2);
    if (!out_->IsGood()) {
        error_ = true;
        return nullptr;
    }
    // Placeholder for CloseTopChunk() to patch; a chunk without payload keeps the zero.
    StoreUint32(header + 2, 0);
    out_->Write(header + 2, 4);
    if (!out_->IsGood()) {
        error_ = true;
        return nullptr;
    }
    // Tell() now stands at the first payload byte, and the length field is the 4 bytes before it.
    auto* chunk = new OutputChunkStl(std::move(self), chunkId, out_->Tell());
    chunks_.push_back(chunk);
    return chunk;
}

void ChunkOutputStreamStl::EndChunkRaw(IOutputChunk* chunk)
{
    auto* stlChunk = dynamic_cast<OutputChunkStl*>(chunk);
    if (!TAVRIN_CHECK(stlChunk != nullptr && stlChunk->stream_.get() == this))
        return;
    // Deleting the chunk may drop the last owner of this stream.
    auto self = shared_from_this();
    // A chunk missing from the stack was already closed along with an outer one; its length is
    // patched, so only the delete remains.
    auto found = std::find(chunks_.rbegin(), chunks_.rend(), stlChunk);
    if (found != chunks_.rend()) {
        // Turns the reverse iterator into an index. With three chunks open and the middle one
        // found, rend() - found is 2 and the index 1, so the loop closes the innermost and then
        // the middle one.
        const size_t index = static_cast<size_t>(chunks_.rend() - found) - 1;
        while (chunks_.size() > index)
            CloseTopChunk();
    }
    delete stlChunk;
}

// Patches the length of the innermost chunk and takes it off the stack. The object itself lives on
// until its holder passes it to EndChunkRaw().
void ChunkOutputStreamStl::CloseTopChunk()
{
    if (!TAVRIN_CHECK(!chunks_.empty()))
        return;
    const OutputChunkStl* chunk = chunks_.back();
    const uint32_t end = out_->Tell();
    // The length counts nested chunks with their headers. For a payload from 6 to 16, the value 10
    // goes to offset 2.
    if (end > chunk->startPosition_) {
        const uint32_t length = end - chunk->startPosition_;
        if (length > static_cast<uint32_t>(INT32_MAX)) {
            error_ = true;  // a payload must stay below 2 GiB
        } else {
            uint8_t bytes[4];
            StoreUint32(bytes, length);
            out_->Seek(chunk->startPosition_ - 4);
            out_->Write(bytes, 4);
            // A lost patch leaves a wrong length behind: the output is no longer sound.
            if (!out_->IsGood())
                error_ = true;
            // Later writes must append; without this they would overwrite the payload just
            // measured.
            out_->Seek(end);
            if (!out_->IsGood())
                error_ = true;
        }
    }
    chunks_.pop_back();
}

ChunkOutputStreamStl::OutputChunkStl::OutputChunkStl(std::shared_ptr<ChunkOutputStreamStl> stream, uint16_t id,
                                                     uint32_t startPosition)
    : stream_(std::move(stream)), id_(id), startPosition_(startPosition)
{
}

uint16_t ChunkOutputStreamStl::OutputChunkStl::Id() const { return id_; }

IChunkOutputStream* ChunkOutputStreamStl::OutputChunkStl::Stream() const { return stream_.get(); }

bool ChunkOutputStreamStl::OutputChunkStl::Write(const void* bytes, int32_t count)
{
    // An error sticks: once set, no chunk of this stream writes payload again.
    if (stream_->error_)
        return false;
    if (!TAVRIN_CHECK(!stream_->chunks_.empty()))
        return false;
    // Bytes for an outer chunk would land inside the payload of the inner one that is still open.
    if (!TAVRIN_CHECK(stream_->chunks_.back() == this))
        return false;
    if (count <= 0)
        return true;
    stream_->out_->Write(bytes, static_cast<uint32_t>(count));
    if (!stream_->out_->IsGood()) {
        stream_->error_ = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Input

ChunkInputStreamStl::ChunkInputStreamStl(IInputByteStream& in, int32_t limit)
    : in_(&in), startPosition_(static_cast<uint32_t>(std::max(in.Tell(), 0))), limit_(limit > 0 ? limit : 0)
{
}

ChunkInputStreamStl::ChunkInputStreamStl(std::shared_ptr<IInputByteStream> in, int32_t limit)
    : ChunkInputStreamStl(*in, limit)
{
    // Moved only after the delegated constructor has used the byte stream; this member just keeps
    // it alive.
    owned_ = std::move(in);
}

int32_t ChunkInputStreamStl::CurrentChunkLevel() const { return static_cast<int32_t>(chunks_.size()); }

bool ChunkInputStreamStl::HasError() const { return error_; }

int32_t ChunkInputStreamStl::CurrentPosition()
{
    if (in_->IsEof())
        return kNoPosition;
    const int64_t current = in_->Tell();
    if (current == -1)
        return kNoPosition;
    if (!TAVRIN_CHECK(current >= startPosition_))
        return 0;
    return static_cast<int32_t>(current - startPosition_);
}

void ChunkInputStreamStl::SeekBack(int32_t position)
{
    // A negative position means Tell() had already failed, so there is no place to return to.
    // Otherwise the seek also clears the end-of-data state that a header read may have left.
    if (position >= 0)
        in_->Seek(static_cast<uint32_t>(position));
}

// Reads the header at the current position and moves past it. ChunkIdEnd stands for a stored end
// marker as well as for no room, no data or a failed read. The early returns leave size untouched,
// so callers set it to 0 first.
uint16_t ChunkInputStreamStl::ReadChunkHeader(int32_t& size)
{
    const int32_t p = CurrentPosition();
    if (p == kNoPosition)
        return ChunkIdEnd;
    // The whole header must fit: with a limit of 100, one at 94 is read and one at 95 is not.
    if (limit_ > 0 && static_cast<int64_t>(limit_) < static_cast<int64_t>(p) + kHeaderSize)
        return ChunkIdEnd;
    uint8_t header[kHeaderSize];
    in_->Read(header, 2);
    if (in_->IsGood()) {
        size = 0;
        in_->Read(header + 2, 4);
        if (in_->IsGood()) {
            // Taken as stored, even when negative or too large. PeekNextChunk() passes it on
            // unchecked; OpenChunkRaw() is the one to judge it.
            size = static_cast<int32_t>(LoadUint32(header + 2));
            return LoadUint16(header);
        }
    }
    // Running into the end of the data ends the level; failing in the middle of it is an error.
    if (!in_->IsEof())
        error_ = true;
    return ChunkIdEnd;
}

uint16_t ChunkInputStreamStl::PeekNextChunk(int32_t* size)
{
    const int32_t pos = in_->Tell();
    int32_t headerSize = 0;
    const uint16_t id = ReadChunkHeader(headerSize);
    if (size != nullptr)
        *size = headerSize;
    SeekBack(pos);
    return id;
}

IInputChunk* ChunkInputStreamStl::OpenChunkRaw()
{
    auto self = shared_from_this();
    InputChunkStl* parent = chunks_.empty() ? nullptr : chunks_.back();
    if (parent != nullptr) {
        // What follows the parent's payload belongs to an outer level and must not be opened as
        // its child.
        if (parent->IsAtEnd())
            return nullptr;
        // As before a limit: a rest too short for a header ends the level (raw trailing bytes).
        if (static_cast<int64_t>(parent->size_) - parent->CurrentPosition() < kHeaderSize)
            return nullptr;
    }
    const int32_t pos = in_->Tell();
    int32_t size = 0;
    const uint16_t id = ReadChunkHeader(size);
    if (id == ChunkIdEnd) {
        SeekBack(pos);  // an end marker is not consumed
        return nullptr;
    }
    // A header that cannot be right is corrupt data: refuse it rather than read outside its parent.
    const int64_t payloadStart = in_->Tell();
    // limit_ counts from where this stream began, the parent's bounds and Length() from the start
    // of the byte stream. With a start of 100 and a limit of 50, a payload at 106 may hold 44
    // bytes (6 + 44 = 50) but not 45. The sums are 64-bit because a length near INT32_MAX would
    // overflow 32 bits.
    const int64_t relativeStart = payloadStart - startPosition_;
    const int64_t end = relativeStart + size;
    const char* fault = nullptr;
    if (size < 0)
        fault = "a negative length";
    else if (limit_ > 0 && end > limit_)
        fault = "an end past the limit";
    else if (parent != nullptr &&
             payloadStart + size > static_cast<int64_t>(parent->startPosition_) + parent->size_)
        fault = "an end past its parent";
    else if (in_->Length() >= 0 && payloadStart + size > in_->Length())
        fault = "an end past the data";
    if (fault != nullptr) {
        TAVRIN_LOG_WARNING("chunk {} at {} has {} ({} bytes); the data is corrupt", id, relativeStart - kHeaderSize,
                           fault, size);
        error_ = true;
        // Back at the header, another call meets the same fault. Closing the parent still skips to
        // its end, so reading can go on behind it, though error_ stays set.
        SeekBack(pos);
        return nullptr;
    }
    auto* chunk = new InputChunkStl(std::move(self), id, static_cast<uint32_t>(payloadStart), size);
    chunks_.push_back(chunk);
    return chunk;
}

void ChunkInputStreamStl::CloseChunkRaw(IInputChunk* chunk)
{
    auto* stlChunk = dynamic_cast<InputChunkStl*>(chunk);
    if (!TAVRIN_CHECK(stlChunk != nullptr && stlChunk->stream_.get() == this))
        return;
    auto self = shared_from_this();
    auto found = std::find(chunks_.rbegin(), chunks_.rend(), stlChunk);
    // Closing an outer chunk closes the inner ones first. Their handles find them gone from the
    // stack later and only delete them, without moving the stream again.
    if (found != chunks_.rend()) {
        const size_t index = static_cast<size_t>(chunks_.rend() - found) - 1;
        while (chunks_.size() > index)
            CloseTopChunk();
    }
    delete stlChunk;
}

void ChunkInputStreamStl::CloseTopChunk()
{
    if (!TAVRIN_CHECK(!chunks_.empty()))
        return;
    const InputChunkStl* chunk = chunks_.back();
    chunks_.pop_back();
    // The seek only goes forward: with a payload of 10 bytes at 6 and 4 of them read, it goes from
    // 10 to 16; after a full read nothing moves.
    const int64_t end = static_cast<int64_t>(chunk->startPosition_) + chunk->size_;
    // Tell() is -1 after a failed read: seeking to the end also recovers from that.
    if (in_->Tell() < end && end <= UINT32_MAX)
        in_->Seek(static_cast<uint32_t>(end));
}

ChunkInputStreamStl::InputChunkStl::InputChunkStl(std::shared_ptr<ChunkInputStreamStl> stream, uint16_t id,
                                                  uint32_t startPosition, int32_t size)
    : stream_(std::move(stream)), id_(id), startPosition_(startPosition), size_(size)
{
}

uint16_t ChunkInputStreamStl::InputChunkStl::Id() const { return id_; }

IChunkInputStream* ChunkInputStreamStl::InputChunkStl::Stream() const { return stream_.get(); }

int32_t ChunkInputStreamStl::InputChunkStl::Size() const { return size_; }

int32_t ChunkInputStreamStl::InputChunkStl::CurrentPosition()
{
    if (stream_->in_->IsEof())
        return kNoPosition;
    const int64_t current = stream_->in_->Tell();
    if (current == -1)
        return kNoPosition;
    TAVRIN_CHECK(current >= startPosition_);
    return static_cast<int32_t>(current - startPosition_);
}

bool ChunkInputStreamStl::InputChunkStl::IsAtEnd()
{
    const int32_t position = CurrentPosition();
    // A stream that has run out or failed ends the level too, so a loop over nested chunks stops.
    if (position == kNoPosition)
        return true;
    const int32_t size = size_;
    TAVRIN_CHECK(position <= size);
    return position >= size;
}

int32_t ChunkInputStreamStl::InputChunkStl::Read(void* buffer, int32_t count)
{
    if (!TAVRIN_CHECK(!stream_->chunks_.empty()))
        return -1;
    // Reading here while an inner chunk is open would take bytes from under it.
    if (!TAVRIN_CHECK(stream_->chunks_.back() == this))
        return -1;
    const int32_t position = CurrentPosition();
    if (position == kNoPosition)
        return 0;
    // Never below 0, as std::clamp needs an upper bound no smaller than the lower. With 3 bytes
    // left, a request for 8 reads 3, and a negative count reads none.
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(size_) - position);
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(count, 0, left));
    if (n > 0) {
        stream_->in_->Read(buffer, static_cast<uint32_t>(n));
        // A failure returns 0, just like the end of the payload; HasError() tells them apart. The
        // buffer may be partly filled.
        if (!stream_->in_->IsGood()) {
            stream_->error_ = true;
            return 0;
        }
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Factories

std::shared_ptr<ChunkOutputStreamStl> MakeChunkOutputStreamStl(IOutputByteStream& out)
{
    // The shared owner made here is what shared_from_this() needs once a chunk is opened.
    return std::make_shared<ChunkOutputStreamStl>(out);
}

std::shared_ptr<ChunkInputStreamStl> MakeChunkInputStreamStl(IInputByteStream& in, int32_t limit)
{
    return std::make_shared<ChunkInputStreamStl>(in, limit);
}

std::shared_ptr<ChunkOutputStreamStl> MakeMemoryChunkOutputStream(std::vector<uint8_t>& bytes)
{
    return std::make_shared<ChunkOutputStreamStl>(std::make_shared<MemoryOutputByteStream>(bytes));
}

std::shared_ptr<ChunkInputStreamStl> MakeMemoryChunkInputStream(const uint8_t* data, size_t size, int32_t limit)
{
    return std::make_shared<ChunkInputStreamStl>(std::make_shared<MemoryInputByteStream>(data, size), limit);
}

}  // namespace Tavrin
