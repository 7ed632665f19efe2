#include "platform/max/scenefile/chunkreader.h"

#include <algorithm>
#include <cstring>

#include "platform/max/scenefile/chunkwriter.h"

ChunkReader::ChunkReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
ChunkReader::~ChunkReader() { DropPostLoadCallbacks(); }

uint64_t ChunkReader::LevelEnd() const { return open_.empty() ? bytes_.size() : open_.back().end; }

bool ChunkReader::ReadHeader(uint64_t at, Header& header) const
{
    const uint64_t end = LevelEnd();
    if (at > end || end - at < CHUNK_HEADER_SIZE)
        return false;
    const uint8_t* p = bytes_.data() + at;
    header.id = static_cast<USHORT>(p[0] | (p[1] << 8));
    header.kind = p[2];
    header.length = 0;
    for (int i = 0; i < 8; ++i)
        header.length |= uint64_t(p[3 + i]) << (8 * i);
    // The payload must fit inside the enclosing chunk.
    return header.kind <= CHUNK_KIND_CHUNKS && header.length <= end - at - CHUNK_HEADER_SIZE;
}

IOResult ChunkReader::OpenChunk()
{
    // Chunks open only inside a chunk of chunks (or at the top level).
    if (!open_.empty() && open_.back().kind != CHUNK_KIND_CHUNKS)
        return IO_END;
    if (position_ >= LevelEnd())
        return IO_END;
    Header header{};
    if (!ReadHeader(position_, header))
        return IO_ERROR;
    const uint64_t begin = position_ + CHUNK_HEADER_SIZE;
    open_.push_back({header.id, header.kind, begin, begin + header.length});
    position_ = begin;
    return IO_OK;
}

IOResult ChunkReader::CloseChunk()
{
    if (open_.empty())
        return IO_ERROR;
    position_ = open_.back().end;
    open_.pop_back();
    return IO_OK;
}

USHORT ChunkReader::CurChunkID() { return open_.empty() ? 0 : open_.back().id; }

uint64_t ChunkReader::CurChunkLength() { return open_.empty() ? 0 : open_.back().end - open_.back().begin; }

USHORT ChunkReader::PeekNextChunkID()
{
    if (!open_.empty() && open_.back().kind != CHUNK_KIND_CHUNKS)
        return 0;
    Header header{};
    return ReadHeader(position_, header) ? header.id : 0;
}

IOResult ChunkReader::Read(void* buffer, ULONG bytes, ULONG* read)
{
    if (read)
        *read = 0;
    if (open_.empty() || open_.back().kind != CHUNK_KIND_BYTES)
        return IO_ERROR;
    const uint64_t available = open_.back().end - position_;
    const uint64_t count = std::min<uint64_t>(bytes, available);
    if (count > 0)
        std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    if (read)
        *read = static_cast<ULONG>(count);
    return count == bytes ? IO_OK : IO_ERROR;
}

uint64_t ChunkReader::CurChunkRemaining()
{
    if (open_.empty() || open_.back().kind != CHUNK_KIND_BYTES)
        return 0;
    return open_.back().end - position_;
}

uint64_t ChunkReader::EnclosingChunkRemaining()
{
    if (open_.empty())
        return 0;
    const uint64_t outerEnd = open_.size() > 1 ? open_[open_.size() - 2].end : bytes_.size();
    return outerEnd - open_.back().end;
}

void ChunkReader::RegisterPostLoadCallback(PostLoadCallback* callback)
{
    if (callback)
        callbacks_.push_back(callback);
}

void ChunkReader::DropPostLoadCallbacks()
{
    std::vector<PostLoadCallback*> callbacks;
    callbacks.swap(callbacks_);
    for (PostLoadCallback* callback : callbacks)
        delete callback;
}

void ChunkReader::RunPostLoadCallbacks()
{
    std::vector<PostLoadCallback*> callbacks;
    callbacks.swap(callbacks_);
    std::stable_sort(callbacks.begin(), callbacks.end(),
                     [](PostLoadCallback* a, PostLoadCallback* b) { return a->Priority() < b->Priority(); });
    for (PostLoadCallback* callback : callbacks)
        callback->proc(this);
}
