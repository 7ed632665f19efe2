#include "standalone/operators/paramserializer.h"

#include <charconv>

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

ParamSerializer::ParamSerializer(Processor* recordProcessor, bool collectObjects, SerializedObjectTables* objects)
    : recordProcessor(recordProcessor), collectObjects(collectObjects), objects(objects)
{
    TAVRIN_CHECK_LOGIC(collectObjects == ( recordProcessor == nullptr ));
    TAVRIN_CHECK_LOGIC(objects != nullptr);
    hasKeys_ = !collectObjects && recordProcessor->HasKeys();
}

Serialization::Direction ParamSerializer::GetDirection() const
{
    return collectObjects ? Serialization::Direction::Serialization : recordProcessor->GetDirection();
}

bool ParamSerializer::HasKeys() const { return hasKeys_; }

const char* ParamSerializer::Compose(std::string& storage, const char* key, const char* member) const
{
    if (!HasKeys())
        return nullptr;
    storage.assign(key);
    storage.push_back('.');
    storage.append(member);
    return storage.c_str();
}

const char* ParamSerializer::ComposeIndex(std::string& storage, const char* key, uint32_t index) const
{
    if (!HasKeys())
        return nullptr;
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    storage.assign(key);
    storage.push_back('[');
    storage.append(digits, end);
    storage.push_back(']');
    return storage.c_str();
}

uint32_t ParamSerializer::Count(const char* key, size_t size)
{
    TAVRIN_CHECK_LOGIC(size <= std::numeric_limits<uint32_t>::max(),
                       "The record array \"{}\" has more entries than a record can count", key ? key : "");
    return static_cast<uint32_t>(size);
}

bool ParamSerializer::Process(const char* key, bool& value)
{
    if (!collectObjects)
        recordProcessor->ProcessBool(key, value);
    return value;
}

void ParamSerializer::Process(const char* key, int32_t& value)
{
    if (!collectObjects)
        recordProcessor->ProcessInt32(key, value);
}

void ParamSerializer::Process(const char* key, uint32_t& value)
{
    if (!collectObjects)
        recordProcessor->ProcessUInt32(key, value);
}

void ParamSerializer::Process(const char* key, uint16_t& value)
{
    if (!collectObjects)
        recordProcessor->ProcessUInt16(key, value);
}

void ParamSerializer::Process(const char* key, float& value)
{
    if (!collectObjects)
        recordProcessor->ProcessFloat(key, value);
}

void ParamSerializer::Process(const char* key, std::string& value)
{
    if (!collectObjects)
        recordProcessor->ProcessString(key, value);
}

void ParamSerializer::Process(const char* key, std::vector<uint8_t>& value)
{
    if (!collectObjects)
        recordProcessor->ProcessBytes(key, value);
}

void ParamSerializer::Process(const char* key, Vector2& value)
{
    std::string storage;
    Process(Compose(storage, key, "x"), value[0]);
    Process(Compose(storage, key, "y"), value[1]);
}

void ParamSerializer::Process(const char* key, Vector3& value)
{
    std::string storage;
    Process(Compose(storage, key, "x"), value[0]);
    Process(Compose(storage, key, "y"), value[1]);
    Process(Compose(storage, key, "z"), value[2]);
}

void ParamSerializer::Process(const char* key, Matrix3x4& value)
{
    std::string columns;
    std::string storage;
    const char* columnsKey = Compose(columns, key, "columns");
    for (uint32_t column = 0; column < 4; ++column)
        Process(ComposeIndex(storage, columnsKey, column), value.Column(static_cast<int>(column)));
}

void ParamSerializer::Process(const char* key, std::array<uint32_t, 3>& value)
{
    std::string storage;
    for (uint32_t i = 0; i < 3; ++i)
        Process(ComposeIndex(storage, key, i), value[i]);
}

void ParamSerializer::Process(const char* key, ChannelParam& value)
{
    std::string storage;
    Process(Compose(storage, key, "type"), value.type);
    Process(Compose(storage, key, "index"), value.index);
}

bool ParamSerializer::Process(const char* key, Texmap*& value)
{
    bool isNull = value == nullptr;
    std::string storage;
    Process(Compose(storage, key, "isNull"), isNull);
    if (isNull)
        return false;
    ProcessObject(key, value, objects->textures);
    return true;
}

void ParamSerializer::Process(const char* key, const Mesh*& value) { ProcessObject(key, value, objects->meshes); }

bool ParamSerializer::Process(const char* key, TextureMapParam& value)
{
    std::string storage;
    if (!Process(Compose(storage, key, "textureMap"), value.textureMap))
        return false;
    Process(Compose(storage, key, "inverted"), value.inverted);
    // The host's map channel, as the map holds it; the strands sample StrandTextureChannel of it.
    Process(Compose(storage, key, "uvChannel"), value.uvChannel);
    return true;
}

void ParamSerializer::Process(const char* key, TexmapAndChannelParam& value)
{
    std::string storage;
    Process(Compose(storage, key, "textureMapOrNull"), value.textureMapOrNull);
    Process(Compose(storage, key, "channelOrNull"), value.channelOrNull);
}

void ParamSerializer::Process(const char* key, MapAndChannelParam& value)
{
    std::string storage;
    Process(Compose(storage, key, "mapOrNull"), value.mapOrNull);
    Process(Compose(storage, key, "channelOrNull"), value.channelOrNull);
}

void ParamSerializer::Process(const char* key, CurvePointParam& value)
{
    std::string storage;
    Process(Compose(storage, key, "position"), value.position);
    Process(Compose(storage, key, "value"), value.value);
}

void ParamSerializer::Process(const char* key, CurveParam& value)
{
    std::string storage;
    Process(Compose(storage, key, "controlPoints"), value.controlPoints);
}

void ParamSerializer::Process(const char* key, SurfacePositionParam& value)
{
    std::string storage;
    Process(Compose(storage, key, "faceIndex"), value.faceIndex);
    Process(Compose(storage, key, "barycentricCoordinate"), value.barycentricCoordinate);
}

void ParamSerializer::Process(const char* key, std::vector<bool>& value)
{
    uint32_t count = Count(key, value.size());
    std::string storage;
    Process(Compose(storage, key, "length"), count);
    for (uint32_t i = 0; i < count; ++i) {
        bool bit = value[i];
        Process(ComposeIndex(storage, key, i), bit);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
