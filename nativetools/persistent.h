#pragma once
// Objects that store themselves in chunk streams and are recreated by persistent id.
//
// Stored form: chunk 0 holding the uint32 id, then the chunks of SaveContents. A class registers a
// factory once (before concurrent use) so that Create can make it without knowing its type.

#include <cstdint>
#include <memory>
#include <vector>

#include "nativetools/chunkstreams.h"

namespace Tavrin {

class IPersistent {
public:
    using Factory = std::shared_ptr<IPersistent> (*)();

    virtual uint32_t GetPersistentId() const = 0;
    // Writes the object's chunks into the innermost open chunk of the stream.
    virtual bool SaveContents(IChunkOutputStream& stream) const = 0;
    // Reads the object's chunks that follow in the innermost open chunk; by default each through LoadChunk.
    virtual bool Load(IChunkInputStream& stream);
    // One chunk of the object's data; by default accepted and ignored.
    virtual bool LoadChunk(IInputChunk& chunk);

    // A second registration of an id is refused and keeps the first factory.
    static bool Register(uint32_t persistentId, Factory factory);
    static Factory GetFactory(uint32_t persistentId);

    // The id chunk and the contents; only registered classes can be saved so.
    bool Save(IChunkOutputStream& stream) const;
    // The same inside a new chunk chunkId.
    bool Save(IChunkOutputStream& stream, uint16_t chunkId) const;
    // Reads the id chunk and recreates the object, unless a factory is given: then the stream must be
    // at the object's data. Empty on any failure.
    static std::shared_ptr<IPersistent> Create(IChunkInputStream& stream, Factory factory = nullptr);

protected:
    ~IPersistent() = default;
};

// An array as the payload of one chunk: chunk 0 with the count, then per element chunk 1 (the object)
// or chunk 2 (four zero bytes: null).
bool SavePersistentArray(IOutputChunk& chunk, const std::vector<std::shared_ptr<IPersistent>>& objects);
bool LoadPersistentArray(IInputChunk& chunk, std::vector<std::shared_ptr<IPersistent>>& objects);

}  // namespace Tavrin
