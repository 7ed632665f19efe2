#pragma once
// Chunk-stream output into a byte vector, for parameter fields that hold chunk data. Chunks lie flat
// one after another (a 2-byte id, a 4-byte payload length, the payload, little-endian): there is no
// nesting, so a chunk must end before the next begins.

#include <cstdint>
#include <memory>
#include <vector>

#include "nativetools/chunkstreams.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

class MemoryChunkOutputStream final : public Tavrin::IChunkOutputStream {
public:
    explicit MemoryChunkOutputStream(std::vector<uint8_t>& data) : data_(data) {}
    ~MemoryChunkOutputStream() = default;

    // Not kept: reports the failed check and throws std::logic_error.
    int32_t CurrentChunkLevel() const override;
    bool HasError() const override { return false; }
    Tavrin::IOutputChunk* BeginChunkRaw(uint16_t id) override;
    void EndChunkRaw(Tavrin::IOutputChunk* chunk) override;

private:
    std::vector<uint8_t>& data_;
    // The chunk begun and not yet ended: a chunk begun inside it would get a wrong length.
    Tavrin::IOutputChunk* open_ = nullptr;
};

namespace Helper {
// data must be empty ("data.empty()" otherwise) and must outlive the stream.
std::shared_ptr<Tavrin::IChunkOutputStream> MakeChunkOutputStream(std::vector<uint8_t>& data);
}  // namespace Helper

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
