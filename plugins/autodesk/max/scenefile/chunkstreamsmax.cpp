#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"

#include <limits>

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

int32_t ChunkOutputStreamMax::CurrentChunkLevel() const { return save_->CurChunkDepth(); }

Tavrin::IOutputChunk* ChunkOutputStreamMax::BeginChunkRaw(uint16_t id)
{
    if (failed_)
        return nullptr;
    save_->BeginChunk(id);
    return new OutputChunkMax(this, id);
}

void ChunkOutputStreamMax::EndChunkRaw(Tavrin::IOutputChunk* chunk)
{
    auto* own = dynamic_cast<OutputChunkMax*>(chunk);
    if (!own)
        return;
    save_->EndChunk();
    delete own;
}

bool OutputChunkMax::Write(const void* bytes, int32_t count)
{
    if (stream_->HasError())
        return false;
    if (count <= 0)
        return true;
    ULONG written = 0;
    if (stream_->GetISave()->Write(bytes, static_cast<ULONG>(count), &written) != IO_OK) {
        stream_->MarkFailed();
        return false;
    }
    return true;
}

int32_t ChunkInputStreamMax::CurrentChunkLevel() const { return load_->CurChunkDepth(); }

uint16_t ChunkInputStreamMax::PeekNextChunk(int32_t* size)
{
    if (size)
        *size = 0;
    return load_->PeekNextChunkID();
}

Tavrin::IInputChunk* ChunkInputStreamMax::OpenChunkRaw()
{
    const IOResult result = load_->OpenChunk();
    if (result == IO_ERROR)
        failed_ = true;
    return result == IO_OK ? new InputChunkMax(this) : nullptr;
}

void ChunkInputStreamMax::CloseChunkRaw(Tavrin::IInputChunk* chunk)
{
    auto* own = dynamic_cast<InputChunkMax*>(chunk);
    if (!own)
        return;
    load_->CloseChunk();
    delete own;
}

uint16_t InputChunkMax::Id() const { return stream_->GetILoad()->CurChunkID(); }

int32_t InputChunkMax::Size() const
{
    // Chunk payloads of more than 2 GiB do not fit the interface's size.
    const uint64_t length = stream_->GetILoad()->CurChunkLength();
    return length > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                   : static_cast<int32_t>(length);
}

int32_t InputChunkMax::Read(void* buffer, int32_t count)
{
    if (count <= 0)
        return count;
    ULONG read = 0;
    if (stream_->GetILoad()->Read(buffer, static_cast<ULONG>(count), &read) != IO_OK)
        return -1;
    return static_cast<int32_t>(read);
}
