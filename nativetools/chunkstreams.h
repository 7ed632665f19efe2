#pragma once
// Nested chunk streams: the persistent binary format of the system.
//
// A chunk is a uint16 id, an int32 payload length and the payload (little-endian); payloads hold
// raw bytes, nested chunks or both. Readers skip chunks they do not know, so formats can grow.
//
//   auto stream = MakeMemoryChunkOutputStream(bytes);
//   if (auto chunk = BeginChunk(*stream, 5))
//       chunk->Write(data, size);               // the length is patched when the handle goes
//
//   auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
//   while (auto chunk = OpenNextChunk(*input))  // unread rest is skipped when the handle goes
//       Dispatch(chunk->Id(), *chunk);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tavrin {

// Reserved: never written as an id; a reader meeting it stops as at the end of the data.
constexpr uint16_t ChunkIdEnd = 0xFFFF;

class IOutputChunk;
class IInputChunk;

class IChunkOutputStream {
public:
    virtual int32_t CurrentChunkLevel() const = 0;
    virtual bool HasError() const = 0;
    // Opens a chunk inside the innermost open one (or at top level); null on failure.
    virtual IOutputChunk* BeginChunkRaw(uint16_t id) = 0;
    // Closes the chunk (and any chunk opened after it that is still open) and releases it.
    virtual void EndChunkRaw(IOutputChunk* chunk) = 0;

protected:
    ~IChunkOutputStream() = default;
};

class IOutputChunk {
public:
    virtual uint16_t Id() const = 0;
    virtual IChunkOutputStream* Stream() const = 0;
    virtual bool Write(const void* bytes, int32_t count) = 0;

protected:
    ~IOutputChunk() = default;
};

class IChunkInputStream {
public:
    virtual int32_t CurrentChunkLevel() const = 0;
    // Id of the next header without moving; ChunkIdEnd when there is none.
    virtual uint16_t PeekNextChunk(int32_t* size) = 0;
    virtual bool HasError() const = 0;
    // Opens the next chunk inside the innermost open one (or at top level); null at the end.
    virtual IInputChunk* OpenChunkRaw() = 0;
    // Closes the chunk, skipping what was not read, and releases it.
    virtual void CloseChunkRaw(IInputChunk* chunk) = 0;

protected:
    ~IChunkInputStream() = default;
};

class IInputChunk {
public:
    virtual uint16_t Id() const = 0;
    virtual IChunkInputStream* Stream() const = 0;
    virtual int32_t Size() const = 0;
    // Reads up to count bytes of the payload; returns the number read (-1 when misused).
    virtual int32_t Read(void* buffer, int32_t count) = 0;

protected:
    ~IInputChunk() = default;
};

// Scoped chunks: the chunk closes when the last copy of the pointer goes.
std::shared_ptr<IOutputChunk> BeginChunk(IChunkOutputStream& stream, uint16_t id);
std::shared_ptr<IInputChunk> OpenNextChunk(IChunkInputStream& stream);

// A complete chunk whose payload is the 4 bytes of the value.
bool WriteValueChunk(IChunkOutputStream& stream, uint16_t id, uint32_t value);
bool WriteValueChunk(IChunkOutputStream& stream, uint16_t id, int32_t value);
bool WriteValueChunk(IChunkOutputStream& stream, uint16_t id, float value);

// Booleans packed least significant bit first; returns the bit count.
int32_t PackBits(const std::vector<bool>& bits, std::vector<uint8_t>& bytes);
// The inverse; false (and bits empty) when bitCount is negative or the bytes are too few.
bool UnpackBits(const std::vector<uint8_t>& bytes, int32_t bitCount, std::vector<bool>& bits);

// Byte streams under the chunk streams. Positions are 32-bit.
class IOutputByteStream {
public:
    virtual bool IsGood() const = 0;
    virtual uint32_t Tell() = 0;
    virtual void Seek(uint32_t position) = 0;
    virtual void Write(const void* bytes, uint32_t count) = 0;

protected:
    ~IOutputByteStream() = default;
};

class IInputByteStream {
public:
    virtual bool IsGood() const = 0;
    virtual bool IsEof() const = 0;
    // -1 when the position cannot be told.
    virtual int32_t Tell() = 0;
    // Also clears a failed or end-of-data state.
    virtual void Seek(uint32_t position) = 0;
    virtual void Read(void* buffer, uint32_t count) = 0;
    // Total length of the data in bytes, -1 when unknown; chunks running past it are refused.
    virtual int64_t Length() const = 0;

protected:
    ~IInputByteStream() = default;
};

// Over a caller's byte vector, writing from its current end; the vector must outlive the stream.
class MemoryOutputByteStream final : public IOutputByteStream {
public:
    explicit MemoryOutputByteStream(std::vector<uint8_t>& bytes);
    bool IsGood() const override;
    uint32_t Tell() override;
    void Seek(uint32_t position) override;
    void Write(const void* bytes, uint32_t count) override;

private:
    std::vector<uint8_t>* bytes_;
    size_t position_;
    bool good_ = true;
};

// Over caller-owned bytes, which must outlive the stream.
class MemoryInputByteStream final : public IInputByteStream {
public:
    MemoryInputByteStream(const uint8_t* data, size_t size);
    bool IsGood() const override;
    bool IsEof() const override;
    int32_t Tell() override;
    void Seek(uint32_t position) override;
    void Read(void* buffer, uint32_t count) override;
    int64_t Length() const override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool good_ = true;
    bool eof_ = false;
};

// The chunk streams over a byte stream. They must be owned by a shared pointer before the first
// chunk is opened (each chunk keeps its stream alive); otherwise opening throws std::bad_weak_ptr.
class ChunkOutputStreamStl final : public IChunkOutputStream,
                                   public std::enable_shared_from_this<ChunkOutputStreamStl> {
public:
    explicit ChunkOutputStreamStl(IOutputByteStream& out);
    // Owns the byte stream.
    explicit ChunkOutputStreamStl(std::shared_ptr<IOutputByteStream> out);
    ChunkOutputStreamStl(const ChunkOutputStreamStl&) = delete;
    ChunkOutputStreamStl& operator=(const ChunkOutputStreamStl&) = delete;

    int32_t CurrentChunkLevel() const override;
    bool HasError() const override;
    IOutputChunk* BeginChunkRaw(uint16_t chunkId) override;
    void EndChunkRaw(IOutputChunk* chunk) override;

    class OutputChunkStl;

private:
    void CloseTopChunk();

    IOutputByteStream* out_;
    std::vector<OutputChunkStl*> chunks_;
    bool error_ = false;
    std::shared_ptr<IOutputByteStream> owned_;

    friend class OutputChunkStl;
};

class ChunkOutputStreamStl::OutputChunkStl final : public IOutputChunk {
public:
    OutputChunkStl(std::shared_ptr<ChunkOutputStreamStl> stream, uint16_t id, uint32_t startPosition);
    uint16_t Id() const override;
    IChunkOutputStream* Stream() const override;
    bool Write(const void* bytes, int32_t count) override;

private:
    std::shared_ptr<ChunkOutputStreamStl> stream_;
    uint16_t id_;
    uint32_t startPosition_;

    friend class ChunkOutputStreamStl;
};

class ChunkInputStreamStl final : public IChunkInputStream,
                                  public std::enable_shared_from_this<ChunkInputStreamStl> {
public:
    // limit > 0: no chunk may end more than limit bytes past the start position.
    ChunkInputStreamStl(IInputByteStream& in, int32_t limit);
    ChunkInputStreamStl(std::shared_ptr<IInputByteStream> in, int32_t limit);
    ChunkInputStreamStl(const ChunkInputStreamStl&) = delete;
    ChunkInputStreamStl& operator=(const ChunkInputStreamStl&) = delete;

    int32_t CurrentChunkLevel() const override;
    uint16_t PeekNextChunk(int32_t* size) override;
    bool HasError() const override;
    IInputChunk* OpenChunkRaw() override;
    void CloseChunkRaw(IInputChunk* chunk) override;

    class InputChunkStl;

private:
    // Position from the start, or INT32_MIN when there is none (end of the data).
    int32_t CurrentPosition();
    uint16_t ReadChunkHeader(int32_t& size);
    void CloseTopChunk();
    void SeekBack(int32_t position);

    IInputByteStream* in_;
    std::vector<InputChunkStl*> chunks_;
    uint32_t startPosition_;
    int32_t limit_;
    bool error_ = false;
    std::shared_ptr<IInputByteStream> owned_;

    friend class InputChunkStl;
};

class ChunkInputStreamStl::InputChunkStl final : public IInputChunk {
public:
    InputChunkStl(std::shared_ptr<ChunkInputStreamStl> stream, uint16_t id, uint32_t startPosition,
                  int32_t size);
    uint16_t Id() const override;
    IChunkInputStream* Stream() const override;
    int32_t Size() const override;
    int32_t Read(void* buffer, int32_t count) override;

private:
    int32_t CurrentPosition();
    bool IsAtEnd();

    std::shared_ptr<ChunkInputStreamStl> stream_;
    uint16_t id_;
    uint32_t startPosition_;
    int32_t size_;

    friend class ChunkInputStreamStl;
};

// The byte stream is not owned and must outlive the chunk stream.
std::shared_ptr<ChunkOutputStreamStl> MakeChunkOutputStreamStl(IOutputByteStream& out);
// limit <= 0 means none.
std::shared_ptr<ChunkInputStreamStl> MakeChunkInputStreamStl(IInputByteStream& in, int32_t limit = 0);

// Chunk streams over memory that own their byte adapter; the bytes must outlive the stream.
std::shared_ptr<ChunkOutputStreamStl> MakeMemoryChunkOutputStream(std::vector<uint8_t>& bytes);
std::shared_ptr<ChunkInputStreamStl> MakeMemoryChunkInputStream(const uint8_t* data, size_t size,
                                                                int32_t limit = 0);

}  // namespace Tavrin
