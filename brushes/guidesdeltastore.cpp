// The two stored forms of a guide delta: the tagged value list and the chunk form. Both readers
// treat their input as outside data: counts are bounded by what the input still holds, and a
// failed read leaves the record as it was.

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>

#include "brushes/guidesdelta.h"
#include "nativetools/bitarrayencoding.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/floatarray.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

// The byte writer and reader copy values straight from and to memory, so on a big-endian machine
// they would produce and expect swapped bytes. Refusing to compile keeps the two forms portable.
static_assert(std::endian::native == std::endian::little, "the stored forms are written as in memory");

namespace {

// These numbers are part of the stored format: Save writes them and LoadChunks switches on them.
// Changing one makes existing records lose that chunk, because an unknown id is skipped without an
// error.
enum ChunkId : uint16_t {
    // Written first, because the layout of many later chunks is chosen by the version read so far.
    ChunkVersion = 0x2849,
    ChunkInputStrandCount = 0x2810,
    ChunkInputVertexCount = 0x2820,
    ChunkInputVertexChannelCount = 0x2830,
    ChunkInputStrandChannelCount = 0x2845,
    // Tells whether the selection was recorded at all, separately from the ids. An empty id list
    // with the flag set means that nothing is selected. The hidden and frozen pairs work the same
    // way.
    ChunkSelectedIsSet = 0x284C,
    ChunkSelectedIds = 0x2750,
    ChunkHiddenIsSet = 0x284D,
    ChunkHiddenIds = 0x2761,
    ChunkFrozenIsSet = 0x284E,
    ChunkFrozenIds = 0x2840,
    ChunkDeletedIds = 0x2800,
    // The payload has two possible encodings, and LoadChunks tries one after the other.
    ChunkVertexFlags = 0x2790,
    ChunkDeletedStrandChannels = 0x2772,
    ChunkDeletedVertexChannels = 0x2776,
    ChunkCreatedRoots = 0x284F,
    ChunkCreatedPoints = 0x285A,
    ChunkCreatedStrandChannels = 0x2771,
    ChunkCreatedVertexChannels = 0x2765,
    ChunkShapeChanges = 0x2760,
    // Runs parallel to ChunkShapeChanges: entry i belongs to shape change i, so this chunk has to
    // follow that one.
    ChunkShapeSurfacePositions = 0x284B,
    ChunkVertexDataChanges = 0x2846,
    ChunkStrandChannelValues = 0x285B,
    ChunkStrandGroups = 0x285C,
    ChunkRootModifications = 0x2848,
    ChunkStrandRotations = 0x284A,
    // Renamed channels: per strand, then per vertex, each the list length and per entry a uint8
    // (holds a name) and the 32-byte name. Older readers skip it.
    ChunkNewChannelNames = 0x285D,
    // The ids the created roots hold: the count, then per root a uint8 (holds an id) and the int32
    // id. Older readers skip it; a root without one takes its id by the rule.
    ChunkCreatedRootIds = 0x285E,
    // The legacy ids are only read, not written by Save. The first two share their layout, and
    // their reading code, with the current points and roots chunks.
    ChunkLegacyCreatedPoints = 0x2770,
    ChunkLegacyCreatedRoots = 0x2775,
    ChunkLegacyStrandData = 0x2847,
};

// ---- bytes ----

class ByteWriter {
public:
    // Appends the value exactly as it lies in memory, so T must be a plain value without padding
    // or pointers. An int32_t of 258 becomes the bytes 2, 1, 0, 0.
    template <class T>
    void Put(const T& value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    // Writes the three components one by one, so the stored size is 12 bytes however Vector3 is
    // laid out in memory.
    void PutVector3(const Vector3& v)
    {
        Put(v.x());
        Put(v.y());
        Put(v.z());
    }
    // Each character is narrowed to 16 bits, so a name has the same size in the file whether
    // wchar_t is two or four bytes wide. Unused places are written too, which keeps the records at
    // a fixed length.
    void PutName(const StrandChannelName& name)
    {
        for (int32_t i = 0; i < StrandChannelName::MaximumNameLength; ++i)
            Put(static_cast<uint16_t>(name.name[i]));
    }
    // PackBits fills packed and its result goes in front of the bytes, where GetBoolVector reads
    // it as the number of bits. Ten bits take a count and two bytes.
    void PutBoolVector(const std::vector<bool>& bits)
    {
        std::vector<uint8_t> packed;
        Put(PackBits(bits, packed));
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    // Hash sets have no fixed order, so the ids are sorted first. Equal sets then give equal
    // bytes.
    template <class Set>
    void PutIdList(const Set& ids)
    {
        std::vector<int32_t> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        Put(static_cast<int32_t>(sorted.size()));
        for (int32_t id : sorted)
            Put(id);
    }

    std::vector<uint8_t> bytes;
};

// A bounded cursor over one chunk's payload; every read checks what is left.
class ByteReader {
public:
    // Keeps a pointer without owning or copying the data, so the payload must stay alive and must
    // not be resized while the reader is in use.
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The cursor moves only after a check against what is left, so position_ stays at or below
    // size_ and this subtraction cannot wrap.
    size_t Remaining() const { return size_ - position_; }
    // Comparing with Remaining() instead of adding to position_ first keeps a huge count from
    // overflowing the sum.
    bool Skip(size_t count)
    {
        if (count > Remaining())
            return false;
        position_ += count;
        return true;
    }
    // Copies with memcpy because the cursor may stand at any byte, where a direct typed read could
    // be misaligned. On failure neither the value nor the cursor changes.
    template <class T>
    bool Get(T& value)
    {
        if (sizeof(T) > Remaining())
            return false;
        std::memcpy(&value, data_ + position_, sizeof(T));
        position_ += sizeof(T);
        return true;
    }
    // Stops at the first component that does not fit, so a failed call may already have replaced
    // the earlier ones.
    bool GetVector3(Vector3& v) { return Get(v.x()) && Get(v.y()) && Get(v.z()); }
    // A count whose elements of elementSize bytes all fit in what is left.
    bool GetCount(int32_t& count, size_t elementSize)
    {
        // Rejects negative counts, then checks the total size in 64 bits so that the product
        // cannot wrap. Ten elements of 24 bytes with 200 bytes left fail, since 240 are needed.
        // After a success, callers can size a vector by the count and read that many elements
        // without checking each one.
        if (!Get(count) || count < 0)
            return false;
        return static_cast<uint64_t>(count) * elementSize <= Remaining();
    }
    // unitBytes is the stored width of one character: 2 for the form PutName writes, and any other
    // value reads 4 bytes per character.
    bool GetName(StrandChannelName& name, int32_t unitBytes)
    {
        for (int32_t i = 0; i < StrandChannelName::MaximumNameLength; ++i) {
            uint32_t unit = 0;
            if (unitBytes == 2) {
                uint16_t u = 0;
                if (!Get(u))
                    return false;
                unit = u;
            } else if (!Get(unit)) {
                return false;
            }
            // Keeps the low 16 bits, so names stored with wide characters come out like those
            // stored with narrow ones.
            name.name[i] = static_cast<wchar_t>(unit & 0xFFFFu);
        }
        return true;
    }
    bool GetBoolVector(std::vector<bool>& bits)
    {
        int32_t count = 0;
        if (!Get(count) || count < 0)
            return false;
        // Rounds up to whole bytes, so 10 bits need (10 + 7) / 8 = 2 bytes. The sum is done in 64
        // bits because a count near the int32_t limit would overflow.
        const uint64_t bytes = (static_cast<uint64_t>(count) + 7) / 8;
        if (bytes > Remaining())
            return false;
        std::vector<uint8_t> packed(data_ + position_, data_ + position_ + bytes);
        position_ += bytes;
        return UnpackBits(packed, count, bits);
    }
    // The encoding carries its own length, so the decoder reports how many bytes it used and the
    // cursor moves by that amount.
    bool GetBitArray(std::vector<bool>& bits)
    {
        size_t consumed = 0;
        if (!DecodeBitArray(data_ + position_, Remaining(), bits, &consumed))
            return false;
        position_ += consumed;
        return true;
    }
    const uint8_t* Here() const { return data_ + position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// An empty payload still produces a chunk, one with no content. The result is false when the chunk
// cannot be opened or its bytes cannot be written.
bool WriteChunk(IChunkOutputStream& stream, uint16_t id, const std::vector<uint8_t>& bytes)
{
    auto chunk = BeginChunk(stream, id);
    if (!chunk)
        return false;
    return bytes.empty() || chunk->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

template <class T>
bool WriteValue(IChunkOutputStream& stream, uint16_t id, const T& value)
{
    ByteWriter writer;
    writer.Put(value);
    return WriteChunk(stream, id, writer.bytes);
}

// The hash maps have no stable order, so the writers go through sorted keys to give the same
// output for the same content. Values are then fetched by key.
template <class Map>
std::vector<typename Map::key_type> SortedKeys(const Map& map)
{
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map)
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool AnySet(const std::vector<bool>& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); }

// ---- the lossless float list ----

// No older list starts with a non-integer: their first value is an integer count.
constexpr float kLosslessMarker = -1.5f;

}  // namespace

// ---- value list ----

void GuidesDelta::Write(IValueWriter& writer) const
{
    auto vector3 = [](const Vector3& v) { return Vector3Value{v.x(), v.y(), v.z()}; };
    auto size = [](const auto& c) { return static_cast<int32_t>(c.size()); };
    // Layout: the tag, the number of ids, then the ids in ascending order.
    auto writeIds = [&](const wchar_t* tag, const std::unordered_set<int32_t>& ids) {
        writer.WriteString(tag);
        std::vector<int32_t> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        writer.WriteInt(size(sorted));
        for (int32_t id : sorted)
            writer.WriteInt(id);
    };
    // A list in which no flag is set says nothing, so its tag is left out and the reader sees no
    // deletions. Otherwise the full list is written, because a flag's position names its channel.
    auto writeFlags = [&](const wchar_t* tag, const std::vector<bool>& flags) {
        if (!AnySet(flags))
            return;
        writer.WriteString(tag);
        writer.WriteInt(size(flags));
        for (bool flag : flags)
            writer.WriteInt(flag ? 1 : 0);
    };
    auto writeCreated = [&](const wchar_t* tag, const std::vector<CreatedChannel>& channels) {
        if (channels.empty())
            return;
        writer.WriteString(tag);
        writer.WriteInt(size(channels));
        for (const CreatedChannel& channel : channels)
            writer.WriteString(std::wstring(channel.name.View()).c_str());
    };
    // Only the entries that hold a name are written, each with its index. The list {none, x, none,
    // y} becomes the count 2, then 1, x, 3, y.
    auto writeNames = [&](const wchar_t* tag, const std::vector<std::optional<StrandChannelName>>& names) {
        const int32_t named = static_cast<int32_t>(std::count_if(names.begin(), names.end(), [](const auto& n) {
            return n.has_value();
        }));
        if (named == 0)
            return;
        writer.WriteString(tag);
        writer.WriteInt(named);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i]) {
                writer.WriteInt(static_cast<int32_t>(i));
                writer.WriteString(std::wstring(names[i]->View()).c_str());
            }
    };

    writer.WriteString(L"v");
    writer.WriteInt(CurrentVersion);
    // Finding this tag also tells the reader not to derive the strand count from the number of
    // shape entries. The vertex counts are stored in the chunk form but not in this one.
    writer.WriteString(L"init");
    writer.WriteInt(inputStrandCount_);
    writer.WriteInt(inputStrandChannelCount_);
    if (!createdRoots_.empty()) {
        writer.WriteString(L"cg");
        writer.WriteInt(size(createdRoots_));
        for (const CreatedRoot& root : createdRoots_) {
            writer.WriteInt(root.surfacePosition.faceIndex);
            writer.WriteInt(root.firstPointIndex);
            writer.WriteInt(root.pointCount);
            writer.WriteVector3(vector3(root.surfacePosition.barycentricCoordinate));
        }
        // Written only when at least one root holds an id. The list then covers all roots, with 0
        // filling the place of a missing id, so that entry i belongs to root i.
        if (std::any_of(createdRoots_.begin(), createdRoots_.end(), [](const CreatedRoot& root) { return root.reservedId; })) {
            writer.WriteString(L"cgi");
            writer.WriteInt(size(createdRoots_));
            for (const CreatedRoot& root : createdRoots_) {
                writer.WriteInt(root.reservedId ? 1 : 0);
                writer.WriteInt(root.reservedId.value_or(0));
            }
        }
    }
    if (!deletedGuideIds_.empty())
        writeIds(L"dg", deletedGuideIds_);
    if (!createdRootPoints_.empty()) {
        writer.WriteString(L"cv");
        writer.WriteInt(size(createdRootPoints_));
        for (const Vector3& point : createdRootPoints_)
            writer.WriteVector3(vector3(point));
    }
    writeFlags(L"drc", deletedStrandChannels_);
    writeFlags(L"dvc", deletedVertexChannels_);
    writeCreated(L"crc", createdStrandChannels_);
    writeCreated(L"cvc", createdVertexChannels_);
    writeNames(L"rcn", newStrandChannelNames_);
    writeNames(L"rvc", newVertexChannelNames_);
    if (!strandChannelValues_.empty()) {
        writer.WriteString(L"sd");
        writer.WriteInt(size(strandChannelValues_));
        for (int32_t id : SortedKeys(strandChannelValues_)) {
            const auto& values = strandChannelValues_.at(id);
            writer.WriteInt(id);
            writer.WriteInt(size(values));
            for (int32_t channel : SortedKeys(values)) {
                writer.WriteInt(channel);
                writer.WriteFloat(values.at(channel));
            }
        }
    }
    // Nested three deep: strands, then channels in ascending order, then one float per point. The
    // inner counts are needed because strands differ in length and in the channels they changed.
    if (!vertexDataChanges_.empty()) {
        writer.WriteString(L"vcd");
        writer.WriteInt(size(vertexDataChanges_));
        for (const VertexDataChange& change : vertexDataChanges_) {
            writer.WriteInt(change.strandId);
            writer.WriteInt(size(change.values));
            for (int32_t channel : SortedKeys(change.values)) {
                const std::vector<float>& values = change.values.at(channel);
                writer.WriteInt(channel);
                writer.WriteInt(size(values));
                for (float value : values)
                    writer.WriteFloat(value);
            }
        }
    }
    if (!shapeChanges_.empty()) {
        // Surface positions are added to the shape entries only when roots were moved. The
        // different tag tells the reader which of the two layouts follows.
        const bool withPositions = !rootModifications_.empty();
        writer.WriteString(withPositions ? L"eg2" : L"eg");
        writer.WriteInt(size(shapeChanges_));
        for (const GuideShapeChange& change : shapeChanges_) {
            writer.WriteInt(change.strandId);
            if (withPositions) {
                writer.WriteInt(change.surfacePosition.faceIndex);
                writer.WriteVector3(vector3(change.surfacePosition.barycentricCoordinate));
            }
            writer.WriteInt(size(change.offsets));
            for (const Vector3& offset : change.offsets)
                writer.WriteVector3(vector3(offset));
        }
    }
    if (!rootModifications_.empty()) {
        writer.WriteString(L"rm");
        writer.WriteInt(size(rootModifications_));
        for (const RootModification& modification : rootModifications_) {
            writer.WriteInt(modification.strandId);
            // Each flag is followed by its field even when the flag is 0, so the record keeps a
            // fixed length.
            writer.WriteInt(modification.hasFaceIndex ? 1 : 0);
            writer.WriteInt(modification.faceIndex);
            writer.WriteInt(modification.hasBarycentricCoordinate ? 1 : 0);
            writer.WriteVector3(vector3(modification.barycentricCoordinate));
            writer.WriteFloat(modification.rotation);
        }
    }
    if (!strandRotations_.empty()) {
        writer.WriteString(L"sr");
        writer.WriteInt(size(strandRotations_));
        for (int32_t id : SortedKeys(strandRotations_)) {
            writer.WriteInt(id);
            writer.WriteFloat(strandRotations_.at(id));
        }
    }
    // The test is on isSet and not on the ids, so an edit that cleared the selection is stored as
    // a list of length 0. Leaving the tag out means that the selection was not changed.
    if (selectedStrandIds_.isSet)
        writeIds(L"s", selectedStrandIds_.ids);
    if (hiddenStrandIds_.isSet)
        writeIds(L"h", hiddenStrandIds_.ids);
    if (frozenStrandIds_.isSet)
        writeIds(L"f", frozenStrandIds_.ids);
    if (!strandGroups_.empty()) {
        writer.WriteString(L"sg");
        writer.WriteInt(size(strandGroups_));
        for (int32_t id : SortedKeys(strandGroups_)) {
            writer.WriteInt(id);
            writer.WriteInt(strandGroups_.at(id));
        }
    }
}

namespace {

Vector3 ReadVector(IValueReader& reader)
{
    const Vector3Value v = reader.ReadVector3();
    return Vector3(v.x, v.y, v.z);
}

// Counts are never used to size anything up front: a list can only grow by what it really holds.
int32_t ReadCount(IValueReader& reader) { return std::max(reader.ReadInt(), 0); }

}  // namespace

// Looks for each tag in an order fixed here, whatever the order in the list, because some sections
// depend on others. Running off the end of the list leaves this method with std::out_of_range and
// the record half filled, which is why Read calls it on a copy.
void GuidesDelta::ReadValues(IValueReader& reader)
{
    // A list without a version tag is taken as version 1. The number later decides whether root
    // modifications hold a rotation and whether created root ids need translating.
    version_ = 1;
    bool hasInit = false;
    auto readIds = [&](std::vector<int32_t>& ids) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i)
            ids.push_back(reader.ReadInt());
    };
    auto readFlags = [&](std::vector<bool>& flags) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i)
            flags.push_back(reader.ReadInt() != 0);
    };
    // Serves both shape tags. Entries without points are read past but not recorded, and a
    // negative point count is treated the same way because the loop does not run.
    auto readShapes = [&](bool withPositions) {
        const int32_t n = reader.ReadInt();
        for (int32_t e = 0; e < n; ++e) {
            const int32_t id = reader.ReadInt();
            MeshSurfacePosition position;
            if (withPositions) {
                position.faceIndex = reader.ReadInt();
                position.barycentricCoordinate = ReadVector(reader);
            }
            const int32_t k = reader.ReadInt();
            std::vector<Vector3> offsets;
            for (int32_t i = 0; i < k; ++i)
                offsets.push_back(ReadVector(reader));
            if (k > 0)
                SetGuideShape(id, offsets.data(), k,
                              withPositions ? std::optional<MeshSurfacePosition>(position) : std::nullopt);
        }
        // Old lists carry no "init"; only then does the entry count stand for the input strands.
        if (!hasInit)
            SetInputStrandCount(std::max(n, 0));
    };
    // Adds one unnamed entry to the rename list for each created channel. This has to happen
    // before the rename section of the same channel kind is read, since that section addresses
    // channels by index.
    auto readCreated = [&](IHair::StrandDataType type) {
        const int32_t n = ReadCount(reader);
        auto& names = type == IHair::StrandDataType::PerStrand ? newStrandChannelNames_ : newVertexChannelNames_;
        for (int32_t i = 0; i < n; ++i) {
            const std::wstring name = reader.ReadString();
            CreateStrandChannel(name.c_str(), type);
            names.emplace_back();
        }
    };
    auto readNewNames = [&](bool isPerStrand) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t index = reader.ReadInt();
            const std::wstring name = reader.ReadString();
            SetNewStrandChannelName(index, name.c_str(), isPerStrand);
        }
    };
    auto readSet = [&](OptionalStrandIdSet& set) {
        std::vector<int32_t> ids;
        readIds(ids);
        set.Assign(Span<const int32_t>(ids.data(), static_cast<int32_t>(ids.size())));
    };

    if (reader.FindKey(L"v") >= 0)
        version_ = reader.ReadInt();
    // Read before the shape entries, since readShapes consults hasInit to decide whether its own
    // entry count should become the strand count.
    if (reader.FindKey(L"init") >= 0) {
        SetInputStrandCount(reader.ReadInt());
        SetInputStrandChannelCount(reader.ReadInt());
        hasInit = true;
    }
    if (reader.FindKey(L"eg") >= 0)
        readShapes(false);
    if (reader.FindKey(L"crc") >= 0)
        readCreated(IHair::StrandDataType::PerStrand);
    if (reader.FindKey(L"drc") >= 0) {
        std::vector<bool> flags;
        readFlags(flags);
        DeleteStrandChannels(flags, true);
    }
    // Recorded values name the channels left after the deletions, so deletions of either kind are
    // read before any values: reading the per-vertex ones last would erase and shift those values.
    if (reader.FindKey(L"dvc") >= 0) {
        std::vector<bool> flags;
        readFlags(flags);
        DeleteStrandChannels(flags, false);
    }
    // An older layout that Write does not produce: a full table stored channel by channel, with
    // the strand index used as id. For 2 channels and 3 strands, the first three floats belong to
    // channel 0 of strands 0, 1 and 2.
    if (reader.FindKey(L"rcd") >= 0) {
        const int32_t c = ReadCount(reader);
        const int32_t s = ReadCount(reader);
        for (int32_t i = 0; i < c; ++i)
            for (int32_t j = 0; j < s; ++j)
                SetStrandChannelValue(j, i, static_cast<float>(reader.ReadFloat()));
    }
    if (reader.FindKey(L"rcn") >= 0)
        readNewNames(true);
    if (reader.FindKey(L"cg") >= 0) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i) {
            CreatedRoot root;
            root.surfacePosition.faceIndex = reader.ReadInt();
            root.firstPointIndex = reader.ReadInt();
            root.pointCount = reader.ReadInt();
            root.surfacePosition.barycentricCoordinate = ReadVector(reader);
            createdRoots_.push_back(root);
        }
        // The ids the roots hold; a list that does not match the roots leaves them to the rule.
        if (reader.FindKey(L"cgi") >= 0 && reader.ReadInt() == n)
            for (int32_t i = 0; i < n; ++i) {
                // Both numbers are read in any case, because the id's place is filled even when
                // the root holds none. Skipping it would shift the entries that follow.
                const bool has = reader.ReadInt() == 1;
                const int32_t id = reader.ReadInt();
                // The roots just read are the last n in the list, which may have held others
                // before. With 5 roots and n = 2, entry 0 goes to index 3 and entry 1 to index 4.
                if (has)
                    createdRoots_[createdRoots_.size() - static_cast<size_t>(n) + static_cast<size_t>(i)].reservedId = id;
            }
    }
    if (reader.FindKey(L"cv") >= 0) {
        const int32_t n = ReadCount(reader);
        // The pool is collected aside and then replaces the old one as a whole, since roots refer
        // to points by absolute index.
        std::vector<Vector3> pool;
        for (int32_t i = 0; i < n; ++i)
            pool.push_back(ReadVector(reader));
        createdRootPoints_ = std::move(pool);
    }
    if (reader.FindKey(L"rm") >= 0) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i) {
            RootModification modification;
            modification.strandId = reader.ReadInt();
            // Both fields follow their flags whatever the flag says: that is how every writer lays them out.
            modification.hasFaceIndex = reader.ReadInt() == 1;
            modification.faceIndex = reader.ReadInt();
            modification.hasBarycentricCoordinate = reader.ReadInt() == 1;
            modification.barycentricCoordinate = ReadVector(reader);
            // Lists before version 8 end the record after the barycentric coordinate. Reading a
            // float there would consume the first number of the next record.
            modification.rotation = version_ >= 8 ? static_cast<float>(reader.ReadFloat()) : 0.0f;
            rootModifications_.push_back(modification);
        }
    }
    // An older form of the deletion list, with one flag per strand where the position is the id.
    // The flags {0, 1, 1} name strands 1 and 2. The indices are brought up to date once, after the
    // whole list.
    if (reader.FindKey(L"ds") >= 0) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i)
            if (reader.ReadInt() != 0)
                RemoveDeletedId(i);
        UpdateIndices();
    }
    if (reader.FindKey(L"vcd") >= 0) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t id = reader.ReadInt();
            const int32_t m = ReadCount(reader);
            for (int32_t c = 0; c < m; ++c) {
                const int32_t channel = reader.ReadInt();
                const int32_t k = ReadCount(reader);
                std::vector<float> values;
                for (int32_t v = 0; v < k; ++v)
                    values.push_back(static_cast<float>(reader.ReadFloat()));
                // A channel entry without values is read past and not recorded.
                if (k > 0)
                    SetVertexDataChange(id, channel, values.data(), k);
            }
        }
    }
    if (reader.FindKey(L"dg") >= 0) {
        std::vector<int32_t> ids;
        readIds(ids);
        for (int32_t id : ids)
            RemoveDeletedId(id);
        UpdateIndices();
    }
    if (reader.FindKey(L"s") >= 0)
        readSet(selectedStrandIds_);
    if (reader.FindKey(L"h") >= 0)
        readSet(hiddenStrandIds_);
    if (reader.FindKey(L"f") >= 0)
        readSet(frozenStrandIds_);
    if (reader.FindKey(L"eg2") >= 0)
        readShapes(true);
    if (reader.FindKey(L"sd") >= 0) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t id = reader.ReadInt();
            const int32_t m = ReadCount(reader);
            for (int32_t v = 0; v < m; ++v) {
                const int32_t channel = reader.ReadInt();
                SetStrandChannelValue(id, channel, static_cast<float>(reader.ReadFloat()));
            }
        }
    }
    // The groups are collected in a fresh map that replaces the old one. If an id appears twice,
    // its last group stays.
    if (reader.FindKey(L"sg") >= 0) {
        const int32_t n = ReadCount(reader);
        std::unordered_map<int32_t, int32_t> groups;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t id = reader.ReadInt();
            groups[id] = reader.ReadInt();
        }
        strandGroups_ = std::move(groups);
    }
    if (reader.FindKey(L"sr") >= 0) {
        const int32_t n = ReadCount(reader);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t id = reader.ReadInt();
            strandRotations_[id] = static_cast<float>(reader.ReadFloat());
        }
    }
    // Creations come before the rename list, as for the per-strand channels, so that the entries
    // for the new channels exist when names are assigned by index.
    if (reader.FindKey(L"cvc") >= 0)
        readCreated(IHair::StrandDataType::PerVertex);
    if (reader.FindKey(L"rvc") >= 0)
        readNewNames(false);
    UpdateIndices();
    ResolveLegacyCreatedRootIds();
    positionCacheDirty_ = true;
}

// Reads into a copy and takes it over only after the whole list went through. A list that ends too
// early throws std::out_of_range, which becomes a false result with this record untouched.
bool GuidesDelta::Read(IValueReader& reader)
{
    GuidesDelta copy(*this);
    try {
        copy.ReadValues(reader);
    } catch (const std::out_of_range&) {
        return false;
    }
    ReplaceWith(copy);
    return true;
}

// Stores the chunk form inside a float list: a marker, the byte count in two halves, then two
// bytes per float. A float holds whole numbers up to 65535 exactly, so the bytes survive the trip
// without rounding.
void GuidesDelta::WriteFloatList(std::vector<float>& values) const
{
    std::vector<uint8_t> bytes;
    {
        // The inner block ends the stream's life before the bytes are counted and packed below.
        auto stream = MakeMemoryChunkOutputStream(bytes);
        Save(*stream);
    }
    const uint32_t byteCount = static_cast<uint32_t>(bytes.size());
    values.push_back(kLosslessMarker);
    // The byte count is split because a float cannot hold every 32-bit number exactly. A count of
    // 70000 is stored as 4464 and 1, since 70000 = 1 * 65536 + 4464.
    values.push_back(static_cast<float>(byteCount & 0xFFFFu));
    values.push_back(static_cast<float>(byteCount >> 16));
    // The first byte of each pair goes into the low half, so the bytes 0x49 and 0x28 become
    // 0x2849, or 10313. With an odd number of bytes the last high half is 0.
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint32_t low = bytes[i];
        const uint32_t high = i + 1 < bytes.size() ? bytes[i + 1] : 0u;
        values.push_back(static_cast<float>(low | (high << 8)));
    }
}

// Reads either form, told apart by the first value. An empty list is accepted and changes nothing.
bool GuidesDelta::ReadFloatList(Span<const float> values)
{
    if (values.size() == 0)
        return true;
    // Without the marker the floats are an ordinary tagged value list, and Read handles them.
    if (values[0] != kLosslessMarker) {
        FloatArrayValueReader reader(values);
        return Read(reader);
    }
    // Accepts only whole numbers from 0 to 65535. The range test comes first because converting a
    // NaN or an out-of-range float to an integer is undefined, and its negated form also rejects
    // NaN.
    auto unit = [&](int32_t i, uint32_t& out) {
        const float v = values[i];
        if (!(v >= 0.0f && v <= 65535.0f) || v != static_cast<float>(static_cast<uint32_t>(v)))
            return false;
        out = static_cast<uint32_t>(v);
        return true;
    };
    uint32_t low = 0, high = 0;
    if (values.size() < 3 || !unit(1, low) || !unit(2, high))
        return false;
    const uint64_t byteCount = static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 16);
    // The count must match the number of floats after the three header values exactly: 5 bytes
    // need (5 + 1) / 2 = 3 floats. This also bounds the reservation below by the size of the list.
    if ((byteCount + 1) / 2 != static_cast<uint64_t>(values.size() - 3))
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(byteCount));
    for (int32_t i = 3; i < values.size(); ++i) {
        uint32_t pair = 0;
        if (!unit(i, pair))
            return false;
        bytes.push_back(static_cast<uint8_t>(pair & 0xFFu));
        // The second byte is kept only while bytes are still missing. With 5 bytes, the third
        // float supplies the fifth one, and its high half must be 0 because it is only padding.
        if (bytes.size() < byteCount)
            bytes.push_back(static_cast<uint8_t>(pair >> 8));
        else if ((pair >> 8) != 0)
            return false;
    }
    // The result is that of Load, which changes this record only if the chunks read through to the
    // end.
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    return Load(*stream);
}

// ---- chunk form ----

bool GuidesDelta::Save(IChunkOutputStream& stream) const
{
    // These helpers drop the result of WriteChunk. Failure is taken from the stream's own error
    // state, tested midway and at the end of Save.
    auto boolVectorChunk = [&](uint16_t id, const std::vector<bool>& bits) {
        ByteWriter writer;
        writer.PutBoolVector(bits);
        WriteChunk(stream, id, writer.bytes);
    };
    auto idListChunk = [&](uint16_t id, const std::unordered_set<int32_t>& ids) {
        ByteWriter writer;
        writer.PutIdList(ids);
        WriteChunk(stream, id, writer.bytes);
    };
    auto createdChannelsChunk = [&](uint16_t id, const std::vector<CreatedChannel>& channels) {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(channels.size()));
        for (const CreatedChannel& channel : channels)
            writer.PutName(channel.name);
        WriteChunk(stream, id, writer.bytes);
    };

    // The version goes first because LoadChunks assumes version 1 until it meets this chunk, and
    // would read the following ones in old layouts.
    WriteValue(stream, ChunkVersion, static_cast<int32_t>(CurrentVersion));
    WriteValue(stream, ChunkInputStrandCount, inputStrandCount_);
    WriteValue(stream, ChunkInputVertexCount, inputVertexCount_);
    WriteValue(stream, ChunkInputVertexChannelCount, inputVertexChannelCount_);
    WriteValue(stream, ChunkInputStrandChannelCount, inputStrandChannelCount_);
    // The flag and the ids are separate chunks, and both are written even when the set is not in
    // use.
    WriteValue(stream, ChunkSelectedIsSet, static_cast<uint8_t>(selectedStrandIds_.isSet ? 1 : 0));
    idListChunk(ChunkSelectedIds, selectedStrandIds_.ids);
    WriteValue(stream, ChunkHiddenIsSet, static_cast<uint8_t>(hiddenStrandIds_.isSet ? 1 : 0));
    idListChunk(ChunkHiddenIds, hiddenStrandIds_.ids);
    WriteValue(stream, ChunkFrozenIsSet, static_cast<uint8_t>(frozenStrandIds_.isSet ? 1 : 0));
    idListChunk(ChunkFrozenIds, frozenStrandIds_.ids);
    idListChunk(ChunkDeletedIds, deletedGuideIds_);
    if (auto chunk = BeginChunk(stream, ChunkVertexFlags)) {
        // The type of the opened chunk decides the encoding. A host that wants a bool vector gets
        // one as a second chunk with the same id, nested in the open one. Otherwise the host's bit
        // encoding is written directly.
        if (dynamic_cast<IHostElementSelectionWriteAsBoolVector*>(chunk.get())) {
            boolVectorChunk(ChunkVertexFlags, vertexFlags_);
        } else {
            std::vector<uint8_t> bytes;
            EncodeBitArray(vertexFlags_, bytes);
            chunk->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        }
    }
    boolVectorChunk(ChunkDeletedStrandChannels, deletedStrandChannels_);
    boolVectorChunk(ChunkDeletedVertexChannels, deletedVertexChannels_);
    {
        // Each root takes 24 bytes: a face index, three floats, the first point and the point
        // count. The reader relies on this size to check the count. The order of the fields
        // differs from the value list.
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(createdRoots_.size()));
        for (const CreatedRoot& root : createdRoots_) {
            writer.Put(root.surfacePosition.faceIndex);
            writer.PutVector3(root.surfacePosition.barycentricCoordinate);
            writer.Put(root.firstPointIndex);
            writer.Put(root.pointCount);
        }
        WriteChunk(stream, ChunkCreatedRoots, writer.bytes);
    }
    // As in the value list, the ids are left out when no root holds one. The reader requires the
    // number of entries to equal the number of roots, so roots without an id get a filler entry.
    if (std::any_of(createdRoots_.begin(), createdRoots_.end(), [](const CreatedRoot& root) { return root.reservedId; })) {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(createdRoots_.size()));
        for (const CreatedRoot& root : createdRoots_) {
            writer.Put(static_cast<uint8_t>(root.reservedId ? 1 : 0));
            writer.Put(root.reservedId.value_or(0));
        }
        WriteChunk(stream, ChunkCreatedRootIds, writer.bytes);
    }
    {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(createdRootPoints_.size()));
        for (const Vector3& point : createdRootPoints_)
            writer.PutVector3(point);
        WriteChunk(stream, ChunkCreatedPoints, writer.bytes);
    }
    createdChannelsChunk(ChunkCreatedStrandChannels, createdStrandChannels_);
    createdChannelsChunk(ChunkCreatedVertexChannels, createdVertexChannels_);
    // Stops before the larger sections if the stream has already failed.
    if (stream.HasError())
        return false;

    {
        // The headers come first, then the total number of points, then the offsets of all strands
        // in one run. Two strands with 3 and 2 offsets give two headers, the total 5 and five
        // vectors. The reader compares the total with the sum of the header counts.
        ByteWriter writer;
        writer.Put(static_cast<uint32_t>(shapeChanges_.size()));
        uint32_t total = 0;
        for (const GuideShapeChange& change : shapeChanges_) {
            writer.Put(change.strandId);
            // A filler that the reader reads and ignores, which makes each header 12 bytes long.
            writer.Put(int32_t(0));
            writer.Put(static_cast<int32_t>(change.offsets.size()));
            total += static_cast<uint32_t>(change.offsets.size());
        }
        writer.Put(total);
        for (const GuideShapeChange& change : shapeChanges_)
            for (const Vector3& offset : change.offsets)
                writer.PutVector3(offset);
        WriteChunk(stream, ChunkShapeChanges, writer.bytes);
    }
    {
        // Goes through the same list in the same order as the chunk above, since the reader
        // matches positions to shape changes by index alone.
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(shapeChanges_.size()));
        for (const GuideShapeChange& change : shapeChanges_) {
            writer.Put(change.surfacePosition.faceIndex);
            writer.PutVector3(change.surfacePosition.barycentricCoordinate);
        }
        WriteChunk(stream, ChunkShapeSurfacePositions, writer.bytes);
    }
    if (!vertexDataChanges_.empty()) {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(vertexDataChanges_.size()));
        for (const VertexDataChange& change : vertexDataChanges_) {
            writer.Put(change.strandId);
            writer.Put(static_cast<int32_t>(change.values.size()));
            for (int32_t channel : SortedKeys(change.values)) {
                const std::vector<float>& values = change.values.at(channel);
                writer.Put(channel);
                writer.Put(static_cast<int32_t>(values.size()));
                for (float value : values)
                    writer.Put(value);
            }
        }
        WriteChunk(stream, ChunkVertexDataChanges, writer.bytes);
    }
    {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(strandChannelValues_.size()));
        for (int32_t id : SortedKeys(strandChannelValues_)) {
            const auto& values = strandChannelValues_.at(id);
            writer.Put(id);
            writer.Put(static_cast<int32_t>(values.size()));
            for (int32_t channel : SortedKeys(values)) {
                writer.Put(channel);
                writer.Put(values.at(channel));
            }
        }
        WriteChunk(stream, ChunkStrandChannelValues, writer.bytes);
    }
    {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(strandGroups_.size()));
        for (int32_t id : SortedKeys(strandGroups_)) {
            writer.Put(id);
            writer.Put(strandGroups_.at(id));
        }
        WriteChunk(stream, ChunkStrandGroups, writer.bytes);
    }
    {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(rootModifications_.size()));
        for (const RootModification& modification : rootModifications_) {
            writer.Put(modification.strandId);
            // The flags are written as 32-bit numbers. The reader takes the first byte and skips
            // three, which works because the low byte comes first. Together with the id,
            // coordinate, face and rotation this makes 32 bytes.
            writer.Put(static_cast<uint32_t>(modification.hasBarycentricCoordinate ? 1 : 0));
            writer.PutVector3(modification.barycentricCoordinate);
            writer.Put(static_cast<uint32_t>(modification.hasFaceIndex ? 1 : 0));
            writer.Put(modification.faceIndex);
            writer.Put(modification.rotation);
        }
        WriteChunk(stream, ChunkRootModifications, writer.bytes);
    }
    {
        ByteWriter writer;
        writer.Put(static_cast<int32_t>(strandRotations_.size()));
        for (int32_t id : SortedKeys(strandRotations_)) {
            writer.Put(id);
            writer.Put(strandRotations_.at(id));
        }
        WriteChunk(stream, ChunkStrandRotations, writer.bytes);
    }
    auto named = [](const std::vector<std::optional<StrandChannelName>>& names) {
        return std::any_of(names.begin(), names.end(), [](const auto& name) { return name.has_value(); });
    };
    // Written only if something was renamed. Both lists are then stored, an unnamed one with
    // length 0, because the reader expects per-strand names followed by per-vertex names.
    if (named(newStrandChannelNames_) || named(newVertexChannelNames_)) {
        ByteWriter writer;
        for (const auto* names : {&newStrandChannelNames_, &newVertexChannelNames_}) {
            // Up to the last name: entries after it rename nothing.
            size_t n = names->size();
            while (n > 0 && !(*names)[n - 1])
                --n;
            writer.Put(static_cast<int32_t>(n));
            for (size_t i = 0; i < n; ++i) {
                const std::optional<StrandChannelName>& name = (*names)[i];
                // An entry without a name still writes an empty one, so each entry takes 33 bytes
                // and the index follows from its place.
                writer.Put(static_cast<uint8_t>(name ? 1 : 0));
                writer.PutName(name ? *name : StrandChannelName());
            }
        }
        WriteChunk(stream, ChunkNewChannelNames, writer.bytes);
    }
    return !stream.HasError();
}

// Works on a copy and takes it over once each chunk was read and the final checks passed. A
// failure partway therefore leaves this record as it was.
bool GuidesDelta::Load(IChunkInputStream& stream)
{
    GuidesDelta copy(*this);
    if (!copy.LoadChunks(stream))
        return false;
    ReplaceWith(copy);
    return true;
}

// Reads chunk after chunk into this object, choosing layouts by the version seen so far. After the
// last chunk it checks what spans several chunks: root ranges against the pool, and root ids
// against the roots. On failure the object may be half filled, so Load runs it on a copy.
bool GuidesDelta::LoadChunks(IChunkInputStream& stream)
{
    // Holds until a version chunk says otherwise, so data without one is read in the oldest
    // layouts.
    version_ = 1;
    std::vector<uint8_t> payload;
    // Kept aside until the end, so that the ids can be matched to the roots whichever of the two
    // chunks comes first.
    std::vector<std::optional<int32_t>> rootIds;
    while (auto chunk = OpenNextChunk(stream)) {
        const int32_t size = chunk->Size();
        if (size < 0)
            return false;
        // The buffer is reused for each chunk. The reader built on it below lives only for one
        // pass of the loop, so resizing does not leave it with a stale pointer.
        payload.resize(static_cast<size_t>(size));
        if (size > 0 && chunk->Read(payload.data(), size) != size)
            return false;
        ByteReader in(payload.data(), payload.size());
        const uint16_t id = chunk->Id();
        bool ok = true;

        auto readIdSet = [&](std::unordered_set<int32_t>& ids, bool invert) {
            // Up to version 3 a set was stored as bits, with the position as the id. The bits {1,
            // 0, 1} give ids 0 and 2, or id 1 when inverted. Later versions store a count and the
            // ids.
            if (version_ <= 3) {
                std::vector<bool> bits;
                if (!in.GetBitArray(bits))
                    return false;
                for (size_t i = 0; i < bits.size(); ++i)
                    if (bits[i] != invert)
                        ids.insert(static_cast<int32_t>(i));
                return true;
            }
            int32_t n = 0;
            if (!in.GetCount(n, 4))
                return false;
            // The results of Get are ignored here because GetCount has already confirmed that n
            // ids of 4 bytes fit.
            for (int32_t i = 0; i < n; ++i) {
                int32_t value = 0;
                in.Get(value);
                ids.insert(value);
            }
            return true;
        };
        // Deleted channel flags changed their encoding after version 3, as the id sets did.
        auto readFlags = [&](std::vector<bool>& flags) {
            return version_ <= 3 ? in.GetBitArray(flags) : in.GetBoolVector(flags);
        };
        auto readCreatedRoots = [&]() {
            int32_t n = 0;
            // 24 is the size of one root record: 4 bytes for the face, 12 for the coordinate, and
            // 4 each for the first point and the count.
            if (!in.GetCount(n, 24))
                return false;
            std::vector<CreatedRoot> roots(static_cast<size_t>(n));
            for (CreatedRoot& root : roots) {
                in.Get(root.surfacePosition.faceIndex);
                in.GetVector3(root.surfacePosition.barycentricCoordinate);
                in.Get(root.firstPointIndex);
                in.Get(root.pointCount);
            }
            createdRoots_ = std::move(roots);
            return true;
        };
        // Reads the points without looking at the roots. Whether the roots' ranges lie inside the
        // pool is checked after the last chunk, when both are known.
        auto readPool = [&]() {
            int32_t n = 0;
            if (!in.GetCount(n, 12))
                return false;
            std::vector<Vector3> pool(static_cast<size_t>(n));
            for (Vector3& point : pool)
                in.GetVector3(point);
            createdRootPoints_ = std::move(pool);
            return true;
        };
        auto readCreatedChannels = [&](std::vector<CreatedChannel>& channels) {
            int32_t n = 0;
            if (!in.GetCount(n, 32))
                return false;
            // A record holds 16 characters in one of three sizes: 32 bytes with 2-byte characters,
            // 36 before version 3, or 64 with 4-byte characters. The last is recognised only by
            // the payload being exactly 64 bytes per channel.
            size_t recordBytes = 32;
            int32_t unitBytes = 2;
            if (version_ < 3) {
                recordBytes = 36;
            } else if (n > 0 && in.Remaining() == static_cast<size_t>(n) * 64) {
                recordBytes = 64;
                unitBytes = 4;
            }
            // GetCount checked only the smallest record size, so the count has to be tested again
            // with the size actually chosen.
            if (static_cast<uint64_t>(n) * recordBytes > in.Remaining())
                return false;
            std::vector<CreatedChannel> read(static_cast<size_t>(n));
            for (CreatedChannel& channel : read) {
                in.GetName(channel.name, unitBytes);
                // Skips what follows the name in the record: 36 - 32 = 4 bytes in the old layout
                // and nothing in the other two.
                in.Skip(recordBytes - 16 * static_cast<size_t>(unitBytes));
            }
            channels = std::move(read);
            return true;
        };

        switch (id) {
        case ChunkVersion:
            ok = in.Get(version_);
            break;
        case ChunkInputStrandCount:
            ok = in.Get(inputStrandCount_);
            break;
        case ChunkInputVertexCount:
            ok = in.Get(inputVertexCount_);
            break;
        case ChunkInputVertexChannelCount:
            ok = in.Get(inputVertexChannelCount_);
            break;
        case ChunkInputStrandChannelCount:
            ok = in.Get(inputStrandChannelCount_);
            break;
        // The three flags share one case, and the chunk id selects the set. The ids arrive in
        // chunks of their own.
        case ChunkSelectedIsSet:
        case ChunkHiddenIsSet:
        case ChunkFrozenIsSet: {
            uint8_t flag = 0;
            ok = in.Get(flag);
            OptionalStrandIdSet& set = id == ChunkSelectedIsSet ? selectedStrandIds_
                                       : id == ChunkHiddenIsSet ? hiddenStrandIds_
                                                                : frozenStrandIds_;
            set.isSet = flag != 0;
            break;
        }
        case ChunkSelectedIds:
            ok = readIdSet(selectedStrandIds_.ids, false);
            break;
        case ChunkHiddenIds:
            // Version 3 alone stored the hidden and frozen bits inverted, with a set bit standing
            // for a strand outside the set. The selection and the deleted ids are not inverted in
            // any version.
            ok = readIdSet(hiddenStrandIds_.ids, version_ == 3);
            break;
        case ChunkFrozenIds:
            ok = readIdSet(frozenStrandIds_.ids, version_ == 3);
            break;
        case ChunkDeletedIds:
            ok = readIdSet(deletedGuideIds_, false);
            break;
        case ChunkVertexFlags: {
            // Written either in the host encoding or as one nested chunk holding a bool vector.
            ByteReader plain(payload.data(), payload.size());
            std::vector<bool> bits;
            // The host encoding is accepted only if it uses up the whole payload. Leftover bytes
            // mean the data is something else, and the nested form is tried from the start with a
            // fresh reader.
            if (plain.GetBitArray(bits) && plain.Remaining() == 0) {
                vertexFlags_ = std::move(bits);
                break;
            }
            uint16_t nestedId = 0;
            int32_t nestedSize = 0;
            ByteReader nested(payload.data(), payload.size());
            // The nested form must have the same id and a size that covers exactly the rest of the
            // payload. This mirrors how Save opens a second chunk inside the first.
            ok = nested.Get(nestedId) && nestedId == ChunkVertexFlags && nested.Get(nestedSize) &&
                 nestedSize >= 0 && static_cast<size_t>(nestedSize) == nested.Remaining() &&
                 nested.GetBoolVector(bits);
            if (ok)
                vertexFlags_ = std::move(bits);
            break;
        }
        case ChunkDeletedStrandChannels:
            ok = readFlags(deletedStrandChannels_);
            break;
        case ChunkDeletedVertexChannels:
            ok = readFlags(deletedVertexChannels_);
            break;
        case ChunkCreatedRoots:
        case ChunkLegacyCreatedRoots:
            ok = readCreatedRoots();
            break;
        case ChunkCreatedPoints:
        case ChunkLegacyCreatedPoints:
            ok = readPool();
            break;
        case ChunkCreatedStrandChannels:
            ok = readCreatedChannels(createdStrandChannels_);
            break;
        case ChunkCreatedVertexChannels:
            ok = readCreatedChannels(createdVertexChannels_);
            break;
        case ChunkShapeChanges: {
            uint32_t count = 0;
            // Checks that the headers of 12 bytes each fit before the vectors are sized by count.
            // This is GetCount's test written out, because the count here is unsigned.
            if (!in.Get(count) || static_cast<uint64_t>(count) * 12 > in.Remaining()) {
                ok = false;
                break;
            }
            std::vector<GuideShapeChange> changes(count);
            std::vector<int32_t> pointCounts(count);
            uint64_t sum = 0;
            for (uint32_t i = 0; i < count && ok; ++i) {
                int32_t reserved = 0;
                in.Get(changes[i].strandId);
                in.Get(reserved);
                in.Get(pointCounts[i]);
                ok = pointCounts[i] >= 0;
                // Summed in 64 bits, so that large point counts cannot wrap around to a sum that
                // happens to match the total.
                sum += static_cast<uint64_t>(std::max(pointCounts[i], 0));
            }
            uint32_t total = 0;
            // The total must equal the sum of the header counts, and that many vectors of 12 bytes
            // must be left. Only then are the offsets sized and read, so the reads below cannot
            // run short.
            if (!ok || !in.Get(total) || total != sum || static_cast<uint64_t>(total) * 12 > in.Remaining()) {
                ok = false;
                break;
            }
            for (uint32_t i = 0; i < count; ++i) {
                changes[i].offsets.resize(static_cast<size_t>(pointCounts[i]));
                for (Vector3& offset : changes[i].offsets)
                    in.GetVector3(offset);
            }
            shapeChanges_ = std::move(changes);
            positionCacheDirty_ = true;
            break;
        }
        case ChunkShapeSurfacePositions: {
            int32_t n = 0;
            if (!in.GetCount(n, 16)) {
                ok = false;
                break;
            }
            for (int32_t i = 0; i < n; ++i) {
                MeshSurfacePosition position;
                in.Get(position.faceIndex);
                in.GetVector3(position.barycentricCoordinate);
                // Positions attach to the shape changes read so far, by index. Entries beyond that
                // list are read and dropped.
                if (static_cast<size_t>(i) < shapeChanges_.size())
                    shapeChanges_[static_cast<size_t>(i)].surfacePosition = position;
            }
            break;
        }
        case ChunkVertexDataChanges: {
            // The records are rebuilt one by one through SetVertexDataChange, so the old list and
            // its index table have to be emptied together first.
            vertexDataChanges_.clear();
            vertexDataChangeIndices_.clear();
            // Up to version 5 the chunk held fixed headers followed by one shared run of floats.
            // Later versions keep each channel's values next to its index.
            if (version_ <= 5) {
                uint32_t records = 0;
                if (!in.Get(records) || static_cast<uint64_t>(records) * 16 > in.Remaining()) {
                    ok = false;
                    break;
                }
                // One record of the old layout, 16 bytes long. Its floats number valueCount *
                // channelCount, and where they begin follows from the records before it.
                struct Header {
                    int32_t strandId, ignored, valueCount, channelCount;
                };
                std::vector<Header> headers(records);
                for (Header& h : headers)
                    ok = ok && in.Get(h.strandId) && in.Get(h.ignored) && in.Get(h.valueCount) &&
                         in.Get(h.channelCount) && h.valueCount >= 0 && h.channelCount >= 0;
                uint32_t floatCount = 0;
                if (!ok || !in.Get(floatCount) || static_cast<uint64_t>(floatCount) * 4 > in.Remaining()) {
                    ok = false;
                    break;
                }
                std::vector<float> floats(floatCount);
                for (float& f : floats)
                    in.Get(f);
                uint64_t start = 0;
                for (const Header& h : headers) {
                    // Both factors are non-negative 32-bit numbers, so the product fits in 64
                    // bits. start never exceeds the number of floats, so adding the length cannot
                    // wrap either.
                    const uint64_t length = static_cast<uint64_t>(h.valueCount) * static_cast<uint64_t>(h.channelCount);
                    if (start + length > floats.size()) {
                        ok = false;
                        break;
                    }
                    // Without values the channel count is bounded by nothing in the bytes: such a
                    // record changes nothing.
                    if (h.valueCount == 0)
                        continue;
                    // The old floats are stored point by point, with the channels of one point
                    // side by side. For 3 values and 2 channels starting at 0, channel 1 is
                    // gathered from indices 1, 3 and 5.
                    for (int32_t c = 0; c < h.channelCount; ++c) {
                        std::vector<float> values(static_cast<size_t>(h.valueCount));
                        for (int32_t j = 0; j < h.valueCount; ++j)
                            values[static_cast<size_t>(j)] =
                                floats[static_cast<size_t>(start + static_cast<uint64_t>(c) +
                                                           static_cast<uint64_t>(j) * static_cast<uint64_t>(h.channelCount))];
                        SetVertexDataChange(h.strandId, c, values.data(), h.valueCount);
                    }
                    start += length;
                }
                break;
            }
            int32_t n = 0;
            // 8 bytes is the least a strand record can take, an id and a channel count. The nested
            // counts are checked again as they are met, because records vary in length.
            if (!in.GetCount(n, 8)) {
                ok = false;
                break;
            }
            for (int32_t i = 0; i < n && ok; ++i) {
                int32_t strandId = 0, channels = 0;
                // GetCount is measured against the rest of the whole chunk, and the loop stops at
                // the first count that does not fit. Values already set remain in the copy, which
                // Load then throws away.
                ok = in.Get(strandId) && in.GetCount(channels, 8);
                for (int32_t c = 0; c < channels && ok; ++c) {
                    int32_t channel = 0, k = 0;
                    ok = in.Get(channel) && in.GetCount(k, 4);
                    if (!ok)
                        break;
                    std::vector<float> values(static_cast<size_t>(k));
                    for (float& value : values)
                        in.Get(value);
                    SetVertexDataChange(strandId, channel, values.data(), k);
                }
            }
            break;
        }
        case ChunkStrandChannelValues: {
            int32_t n = 0;
            ok = in.GetCount(n, 8);
            for (int32_t i = 0; i < n && ok; ++i) {
                int32_t strandId = 0, m = 0;
                // Each value takes 8 bytes, a channel and a float, so once this count passes, the
                // inner reads cannot run out of data.
                ok = in.Get(strandId) && in.GetCount(m, 8);
                for (int32_t v = 0; v < m && ok; ++v) {
                    int32_t channel = 0;
                    float value = 0.0f;
                    in.Get(channel);
                    in.Get(value);
                    strandChannelValues_[strandId][channel] = value;
                }
            }
            break;
        }
        case ChunkStrandGroups: {
            int32_t n = 0;
            ok = in.GetCount(n, 8);
            for (int32_t i = 0; i < n && ok; ++i) {
                int32_t strandId = 0, group = 0;
                in.Get(strandId);
                in.Get(group);
                strandGroups_[strandId] = group;
            }
            break;
        }
        case ChunkRootModifications: {
            // The rotation was added in version 8. Without it a record is 4 + 4 + 12 + 4 + 4 = 28
            // bytes, with it 32. Using the wrong size would misalign each record after the first.
            const size_t recordBytes = version_ < 8 ? 28 : 32;
            int32_t n = 0;
            if (!in.GetCount(n, recordBytes)) {
                ok = false;
                break;
            }
            std::vector<RootModification> modifications(static_cast<size_t>(n));
            for (RootModification& m : modifications) {
                uint8_t flag = 0;
                in.Get(m.strandId);
                // Only the low byte of the 32-bit flag is read and the other three are skipped.
                // The face flag below is handled the same way.
                in.Get(flag);
                m.hasBarycentricCoordinate = flag != 0;
                in.Skip(3);
                in.GetVector3(m.barycentricCoordinate);
                in.Get(flag);
                m.hasFaceIndex = flag != 0;
                in.Skip(3);
                in.Get(m.faceIndex);
                if (recordBytes == 32)
                    in.Get(m.rotation);
            }
            rootModifications_ = std::move(modifications);
            break;
        }
        case ChunkStrandRotations: {
            int32_t n = 0;
            // Up to version 4 the chunk was a plain list of angles, with the position as the
            // strand id. Later versions store pairs of id and angle, so strands without a rotation
            // can be left out.
            if (version_ <= 4) {
                ok = in.GetCount(n, 4);
                for (int32_t i = 0; i < n && ok; ++i)
                    in.Get(strandRotations_[i]);
            } else {
                ok = in.GetCount(n, 8);
                for (int32_t i = 0; i < n && ok; ++i) {
                    int32_t strandId = 0;
                    float angle = 0.0f;
                    in.Get(strandId);
                    in.Get(angle);
                    strandRotations_[strandId] = angle;
                }
            }
            break;
        }
        case ChunkNewChannelNames:
            for (auto* names : {&newStrandChannelNames_, &newVertexChannelNames_}) {
                int32_t n = 0;
                // 33 bytes is one entry: a byte for the flag and 32 for the name. The check runs
                // once for each of the two lists, as the second starts where the first ended.
                if (!in.GetCount(n, 33)) {
                    ok = false;
                    break;
                }
                // Grows the list but does not shorten it, so entries beyond the stored ones stay.
                // Save cuts off trailing unnamed entries, which makes a shorter stored list
                // normal.
                names->resize(std::max(names->size(), static_cast<size_t>(n)));
                for (int32_t i = 0; i < n; ++i) {
                    uint8_t has = 0;
                    StrandChannelName name;
                    in.Get(has);
                    in.GetName(name, 2);
                    if (has)
                        (*names)[static_cast<size_t>(i)] = name;
                }
            }
            break;
        case ChunkCreatedRootIds: {
            int32_t n = 0;
            // 5 bytes is one entry, a byte for the flag and 4 for the id. The id is read even when
            // the flag is 0, to reach the next entry.
            if (!in.GetCount(n, 5)) {
                ok = false;
                break;
            }
            rootIds.assign(static_cast<size_t>(n), std::nullopt);
            for (std::optional<int32_t>& rootId : rootIds) {
                uint8_t has = 0;
                int32_t value = 0;
                in.Get(has);
                in.Get(value);
                if (has)
                    rootId = value;
            }
            break;
        }
        // Save does not write this chunk. Its floats are kept as they are in legacyStrandData_ and
        // not interpreted here.
        case ChunkLegacyStrandData: {
            int32_t n = 0;
            if (!in.GetCount(n, 4)) {
                ok = false;
                break;
            }
            std::vector<float> values(static_cast<size_t>(n));
            for (float& value : values)
                in.Get(value);
            legacyStrandData_ = std::move(values);
            break;
        }
        // Unknown chunks are passed over, which lets newer writers add some. Their payload was
        // already read in full above, so the stream stands at the next chunk.
        default:
            break;
        }
        if (!ok || stream.HasError())
            return false;
    }
    if (stream.HasError())
        return false;
    // Created roots name their points in the pool; a range outside it is a corrupt record.
    for (const CreatedRoot& root : createdRoots_)
        if (!root.FitsPool(createdRootPoints_.size()))
            return false;
    // An absent id chunk leaves the roots without stored ids, to get them by the rule. If the
    // chunk is present, its length must match the number of roots, because the entries are matched
    // by position.
    if (!rootIds.empty()) {
        if (rootIds.size() != createdRoots_.size())
            return false;
        for (size_t i = 0; i < rootIds.size(); ++i)
            createdRoots_[i].reservedId = rootIds[i];
    }
    ResolveLegacyCreatedRootIds();
    UpdateIndices();
    positionCacheDirty_ = true;
    return true;
}

// Records before version 7 numbered created roots differently. This translates the strand ids in
// the shape changes and in the group map from the old numbering to the current one, and leaves the
// other sections alone.
void GuidesDelta::ResolveLegacyCreatedRootIds()
{
    // From version 7 on, the ids already follow the current numbering, and without created roots
    // there is nothing to translate.
    if (version_ >= 7 || createdRoots_.empty())
        return;
    // The two lists are walked side by side, so position i must mean the same root in both. If an
    // old id occurs twice, emplace keeps the first translation.
    const std::vector<int32_t> current = GetCreatedRootIds();
    const std::vector<int32_t> old = GetLegacyCreatedRootIds();
    std::unordered_map<int32_t, int32_t> table;
    for (size_t i = 0; i < current.size(); ++i)
        table.emplace(old[i], current[i]);
    for (GuideShapeChange& change : shapeChanges_) {
        // Ids not found in the table belong to strands that were not created by this record, and
        // they stay as they are.
        auto it = table.find(change.strandId);
        if (it != table.end())
            change.strandId = it->second;
    }
    // The map is rebuilt because its keys cannot be changed in place. Building it aside also keeps
    // an entry that was just renamed from being looked up a second time.
    std::unordered_map<int32_t, int32_t> groups;
    for (const auto& [id, group] : strandGroups_) {
        auto it = table.find(id);
        groups[it != table.end() ? it->second : id] = group;
    }
    strandGroups_ = std::move(groups);
}

}  // namespace Tavrin::Plugins::Kavrilon
