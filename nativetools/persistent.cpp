/*
 * Saves objects as chunks and rebuilds them through factories found by persistent id. Save writes
 * an id chunk, then the contents; Create reads that id, asks the registry for a factory and hands
 * the rest of the level to the new object's Load. The array functions wrap this per element, with
 * a count in front. Failures travel up as false or an empty pointer.
 */
#include "nativetools/persistent.h"

#include <map>

#include "nativetools/assert.h"

namespace Tavrin {

namespace {

// Both are 0 without clashing: the id opens an object's level, the count an array's.
constexpr uint16_t kIdChunk = 0;
constexpr uint16_t kCountChunk = 0;
constexpr uint16_t kElementChunk = 1;
constexpr uint16_t kNullElementChunk = 2;
// The smallest stored element: a null chunk, six header bytes and four zero bytes.
constexpr uint64_t kMinElementBytes = 10;

// Being a function-local static, the map exists from its first use, so static initialisers
// elsewhere can register in any order.
std::map<uint32_t, IPersistent::Factory>& Registry()
{
    static std::map<uint32_t, IPersistent::Factory> registry;
    return registry;
}

bool ReadUint32(IInputChunk& chunk, uint32_t& value)
{
    uint8_t bytes[4];
    if (chunk.Read(bytes, 4) != 4)
        return false;
    // Least significant byte first on any host: 01 02 00 00 gives 513.
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

}  // namespace

bool IPersistent::Load(IChunkInputStream& stream)
{
    while (auto chunk = OpenNextChunk(stream)) {
        if (!LoadChunk(*chunk) || stream.HasError())
            return false;
    }
    // The level may also have ended on corrupt data.
    return !stream.HasError();
}

bool IPersistent::LoadChunk(IInputChunk&) { return true; }

bool IPersistent::Register(uint32_t persistentId, Factory factory)
{
    // Checked first because the assignment below would replace an existing factory.
    if (!TAVRIN_CHECK(Registry().count( persistentId ) == 0))
        return false;
    Registry()[persistentId] = factory;
    return true;
}

IPersistent::Factory IPersistent::GetFactory(uint32_t persistentId)
{
    const auto& registry = Registry();
    const auto found = registry.find(persistentId);
    return found == registry.end() ? nullptr : found->second;
}

bool IPersistent::Save(IChunkOutputStream& stream) const
{
    // An id without a factory could be written but not recreated by Create.
    if (!TAVRIN_CHECK(GetFactory( GetPersistentId() )))
        return false;
    if (!WriteValueChunk(stream, kIdChunk, GetPersistentId()))
        return false;
    return SaveContents(stream);
}

bool IPersistent::Save(IChunkOutputStream& stream, uint16_t chunkId) const
{
    auto chunk = BeginChunk(stream, chunkId);
    if (!chunk)
        return false;
    return Save(stream);
}

std::shared_ptr<IPersistent> IPersistent::Create(IChunkInputStream& stream, Factory factory)
{
    if (factory == nullptr) {
        uint32_t persistentId = 0;
        {
            // The inner scope drops the id chunk's handle before Load opens the chunks behind it.
            auto chunk = OpenNextChunk(stream);
            if (!chunk || chunk->Id() != kIdChunk || !ReadUint32(*chunk, persistentId))
                return {};
        }
        factory = GetFactory(persistentId);
        if (factory == nullptr)
            return {};
    }
    std::shared_ptr<IPersistent> object = factory();
    if (!object || !object->Load(stream) || stream.HasError())
        return {};
    return object;
}

bool SavePersistentArray(IOutputChunk& chunk, const std::vector<std::shared_ptr<IPersistent>>& objects)
{
    IChunkOutputStream& stream = *chunk.Stream();
    if (!WriteValueChunk(stream, kCountChunk, static_cast<uint32_t>(objects.size())))
        return false;
    for (const auto& object : objects) {
        const bool written =
            object ? object->Save(stream, kElementChunk) : WriteValueChunk(stream, kNullElementChunk, 0u);
        if (!written)
            return false;
    }
    return true;
}

bool LoadPersistentArray(IInputChunk& chunk, std::vector<std::shared_ptr<IPersistent>>& objects)
{
    IChunkInputStream& stream = *chunk.Stream();
    uint32_t count = 0;
    {
        auto countChunk = OpenNextChunk(stream);
        if (!countChunk || !ReadUint32(*countChunk, count))
            return false;
    }
    // A count the chunk cannot hold is corrupt: refuse it before sizing anything by it.
    const uint64_t room = chunk.Size() > 0 ? static_cast<uint64_t>(chunk.Size()) : 0;
    // The product is formed in 64 bits and cannot wrap. With 25 bytes of room, a count of 2 needs
    // 20 and passes; 3 needs 30 and is refused.
    if (count * kMinElementBytes > room)
        return false;
    // Null elements need no further work, as every slot starts out null.
    objects.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        auto element = OpenNextChunk(stream);
        if (!element)
            return false;
        if (element->Id() == kNullElementChunk)
            continue;
        // The element's handle is still held here, so Create reads inside that element.
        objects[i] = IPersistent::Create(stream);
        if (!objects[i])
            return false;
    }
    return true;
}

}  // namespace Tavrin
