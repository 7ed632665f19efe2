#pragma once
// The native chunk streams run directly on the host's scene-file streams: every chunk the
// host-neutral code opens is one host chunk, with no framing of its own.

#include "nativetools/chunkstreams.h"

class ISave;
class ILoad;

class ChunkOutputStreamMax : public Tavrin::IChunkOutputStream {
public:
    explicit ChunkOutputStreamMax(ISave* save) : save_(save) {}
    virtual ~ChunkOutputStreamMax() = default;

    int32_t CurrentChunkLevel() const override;
    bool HasError() const override { return failed_; }
    // Null once a write has failed; the host is then not touched.
    Tavrin::IOutputChunk* BeginChunkRaw(uint16_t id) override;
    // Chunks of other streams are ignored.
    void EndChunkRaw(Tavrin::IOutputChunk* chunk) override;

    ISave* GetISave() const { return save_; }
    void MarkFailed() { failed_ = true; }

private:
    ISave* save_;
    bool failed_ = false;
};

class OutputChunkMax : public Tavrin::IOutputChunk {
public:
    OutputChunkMax(ChunkOutputStreamMax* stream, uint16_t id) : stream_(stream), id_(id) {}
    virtual ~OutputChunkMax() = default;

    uint16_t Id() const override { return id_; }
    Tavrin::IChunkOutputStream* Stream() const override { return stream_; }
    // True without writing for a count of 0 or less; the first failed host write fails the stream.
    bool Write(const void* bytes, int32_t count) override;
    ISave* GetISave() const { return stream_->GetISave(); }

private:
    ChunkOutputStreamMax* stream_;
    uint16_t id_;
};

class ChunkInputStreamMax : public Tavrin::IChunkInputStream {
public:
    explicit ChunkInputStreamMax(ILoad* load) : load_(load) {}
    virtual ~ChunkInputStreamMax() = default;

    int32_t CurrentChunkLevel() const override;
    // The host gives no size before a chunk is opened: size reads 0.
    uint16_t PeekNextChunk(int32_t* size) override;
    // A host chunk that cannot be opened (not the end) marks the stream failed.
    bool HasError() const override { return failed_; }
    Tavrin::IInputChunk* OpenChunkRaw() override;
    void CloseChunkRaw(Tavrin::IInputChunk* chunk) override;

    ILoad* GetILoad() const { return load_; }

private:
    ILoad* load_;
    bool failed_ = false;
};

class InputChunkMax : public Tavrin::IInputChunk {
public:
    explicit InputChunkMax(ChunkInputStreamMax* stream) : stream_(stream) {}
    virtual ~InputChunkMax() = default;

    // Id and size are the host's current chunk's, which this chunk is while innermost.
    uint16_t Id() const override;
    Tavrin::IChunkInputStream* Stream() const override { return stream_; }
    int32_t Size() const override;
    // -1 when the host read fails.
    int32_t Read(void* buffer, int32_t count) override;
    ILoad* GetILoad() const { return stream_->GetILoad(); }

private:
    ChunkInputStreamMax* stream_;
};
