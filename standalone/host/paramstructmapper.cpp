/*
 * Carries values from a host modifier's parameter block into the fields of a parameter struct.
 * Single values come from the operator's own parameter container, while matrices, texture maps,
 * nodes and tab entries come from the extended container, which must already be aimed at the same
 * operator. Struct arrays are rebuilt from parallel tabs: the common element count is worked out
 * first, then an element mapper hands out tab entries from counters shared by all elements, and
 * closing checks confirm that nothing was left unread. Meshes are made by the triangle mesh
 * creator, and the struct receives only pointers to them.
 */
#include "standalone/host/paramstructmapper.h"

#include <algorithm>

#include "core/parametercontainer.h"
#include "hair/curvediagramdata.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Host {

namespace paramstructmapper_detail {

// The reference member has to be bound in the initializer list, before the constructor body runs,
// so the null check is done here on the way in.
IExtendedParameterContainer& Required(IExtendedParameterContainer* extendedParameterContainer)
{
    TAVRIN_CHECK_LOGIC(extendedParameterContainer != nullptr);
    return *extendedParameterContainer;
}

}  // namespace paramstructmapper_detail

// Both containers are kept by reference and must outlive the mapper. The mesh creator and the
// source object may be null; they are checked only when a mesh is asked for.
ParamStructMapper::ParamStructMapper(const Core::ExternalParameterContainer& parameterContainer,
                                     IExtendedParameterContainer* extendedParameterContainer, float lengthScale,
                                     ITriangleMeshCreator* triangleMeshCreator, Object* sourceMeshBaseObject,
                                     ModContext* context)
    : parameterContainer(parameterContainer),
      extendedParameterContainer_(paramstructmapper_detail::Required(extendedParameterContainer)),
      lengthScale(lengthScale),
      triangleMeshCreator(triangleMeshCreator),
      sourceMeshBaseObjectRawPtr_(sourceMeshBaseObject),
      context(context)
{
    TAVRIN_CHECK_LOGIC(context != nullptr);
}

// Yields the next field's tab entry and moves both cursors on. With ids {10, 11, 10}, the first
// element gets entries 10[0], 11[0], 10[1] and the second 10[2], 11[1], 10[3], because the
// counters outlive the element while paramIdx_ starts again at 0.
TabReference ParamStructMapper::ElementMapper::NextTabReference()
{
    // An element that maps more fields than ids are listed would read past the list.
    TAVRIN_CHECK_LOGIC(paramIdx_ < int( paramIDs_.size() ));
    const int16_t id = paramIDs_[static_cast<size_t>(paramIdx_)];
    auto counter = std::find_if(counters_.begin(), counters_.end(), [id](const auto& pair) { return pair.first == id; });
    TAVRIN_CHECK_LOGIC(counter != counters_.end());
    // The entry number is copied before the counter moves; the counter is a reference into the
    // shared list, so the next element sees the advance.
    const TabReference reference{id, counter->second};
    ++paramIdx_;
    ++counter->second;
    return reference;
}

bool ParamStructMapper::GetBool(int32_t id, bool& out) const
{
    parameterContainer.GetValue(id, out);
    return out;
}

void ParamStructMapper::GetInt(int32_t id, int32_t& out) const
{
    parameterContainer.GetValue(id, out);
}

// Starts from 0, so the result is defined even if the container writes nothing.
int32_t ParamStructMapper::ReadInt(int32_t id) const
{
    int32_t value = 0;
    GetInt(id, value);
    return value;
}

// A negative host value wraps: -1 becomes 4294967295.
void ParamStructMapper::MapInt(uint32_t& out, int32_t id) const
{
    out = static_cast<uint32_t>(ReadInt(id));
}

// Larger values are cut, not rejected: 65537 becomes 1 and -1 becomes 65535.
void ParamStructMapper::MapInt16(uint16_t& out, int32_t id) const
{
    out = static_cast<uint16_t>(ReadInt(id) & 0xFFFF);
}

void ParamStructMapper::MapFloat(float& out, int32_t id) const
{
    parameterContainer.GetValue(id, out);
}

// Scaled here once, so callers must not scale again: 2.0 with a length scale of 2.54 is stored as
// 5.08.
void ParamStructMapper::MapLength(float& out, int32_t id) const
{
    float value = 0.0f;
    parameterContainer.GetValue(id, value);
    out = value * lengthScale;
}

// A null text gives an empty string, which MapStrandGroupPattern treats as no pattern. Replacement
// is per unit, so a character stored as a surrogate pair becomes two question marks.
std::string ParamStructMapper::GetString(int32_t id) const
{
    const wchar_t* text = nullptr;
    parameterContainer.GetValue(id, text);
    std::string narrow;
    if (text == nullptr)
        return narrow;
    for (const wchar_t* unit = text; *unit != 0; ++unit) {
        const auto code = static_cast<uint32_t>(*unit);
        narrow.push_back(code < 128 ? static_cast<char>(code) : '?');
    }
    return narrow;
}

void ParamStructMapper::MapStrandGroupPattern(std::string& out, int32_t patternId, int32_t legacyGroupId) const
{
    // As the modifiers themselves read it: without a pattern, a non-zero older integer group is the
    // pattern of its decimal digits (dropping it would record a modifier on group 3 as on all strands).
    out = GetString(patternId);
    // A non-empty pattern wins and the older group is then not even read. With an empty pattern,
    // group 12 gives "12", while group 0 leaves the text empty.
    if (out.empty() && legacyGroupId != -1) {
        const int32_t group = ReadInt(legacyGroupId);
        if (group != 0)
            out = std::to_string(group);
    }
}

void ParamStructMapper::MapIntArray(std::vector<int32_t>& out, int32_t id) const
{
    out.clear();
    parameterContainer.GetValue(id, out);
}

// Read as signed first, since that is the form the other overload reads; negative entries wrap on
// conversion.
void ParamStructMapper::MapIntArray(std::vector<uint32_t>& out, int32_t id) const
{
    std::vector<int32_t> values;
    MapIntArray(values, id);
    out.assign(values.begin(), values.end());
}

void ParamStructMapper::MapChannel(NullableParam<ChannelParam>& out, int32_t id) const
{
    const Tavrin::Kavrilon::StrandChannel channel = Tavrin::Kavrilon::UnpackStrandChannel(ReadInt(id));
    // A negative type marks a value that names no channel. The output is reset explicitly so that
    // an earlier channel does not survive.
    if (channel.type < 0) {
        out = NullableParam<ChannelParam>();
        return;
    }
    out = ChannelParam{channel.type, static_cast<uint16_t>(channel.index)};
}

namespace paramstructmapper_detail {

// The decoded index when the packed value names a channel of that kind, else null.
Operators::NullableParam<uint16_t> ChannelIndexOfKind(int32_t packed, int32_t kind)
{
    const Tavrin::Kavrilon::StrandChannel channel = Tavrin::Kavrilon::UnpackStrandChannel(packed);
    // A reference to another kind of channel becomes null, not an error, because its index would
    // mean something else in the field being filled.
    if (channel.type != kind)
        return {};
    return static_cast<uint16_t>(channel.index);
}

}  // namespace paramstructmapper_detail

void ParamStructMapper::MapMeshColorChannel(NullableParam<uint16_t>& out, int32_t id) const
{
    out = paramstructmapper_detail::ChannelIndexOfKind(ReadInt(id), Tavrin::Kavrilon::StrandChannelType_MeshVertexColor);
}

void ParamStructMapper::MapStrandChannel(NullableParam<uint16_t>& out, int32_t id) const
{
    out = paramstructmapper_detail::ChannelIndexOfKind(ReadInt(id), Tavrin::Kavrilon::StrandChannelType_PerStrand);
}

// The extended container takes 16-bit ids, hence the narrowing here and in the other calls to it.
void ParamStructMapper::GetMatrix(int32_t id, Matrix3x4& out)
{
    extendedParameterContainer_.GetMatrix(static_cast<int16_t>(id), out);
}

void ParamStructMapper::MapTextureMap(TextureMapParam& out, int32_t mapId, int32_t invertedId, int32_t uvChannelId)
{
    out.textureMap = extendedParameterContainer_.GetTexmap(static_cast<int16_t>(mapId), nullptr);
    // The null map is already stored, and the inversion and UV ids are not read at all.
    if (out.textureMap == nullptr)
        return;
    MapBool(out.inverted, invertedId);
    // An operator without a UV channel parameter gets channel 0.
    if (uvChannelId == -1)
        out.uvChannel = 0;
    else
        MapInt16(out.uvChannel, uvChannelId);
}

// Unlike MapTextureMap, the UV channel comes back from the same call that fetches the map, cut to
// its low 16 bits, and the inversion parameter is the optional one.
void ParamStructMapper::MapTextureMapWithMapChannel(TextureMapParam& out, int32_t mapId, int32_t invertedId)
{
    int32_t mapChannel = 0;
    out.textureMap = extendedParameterContainer_.GetTexmap(static_cast<int16_t>(mapId), &mapChannel);
    if (out.textureMap == nullptr)
        return;
    if (invertedId == -1)
        out.inverted = false;
    else
        MapBool(out.inverted, invertedId);
    out.uvChannel = static_cast<uint16_t>(mapChannel & 0xFFFF);
}

// Map and channel are read independently, so both, either or neither may be set afterwards.
void ParamStructMapper::MapMapOrChannel(TexmapAndChannelParam& out, int32_t mapId, int32_t channelId)
{
    out.textureMapOrNull = extendedParameterContainer_.GetTexmap(static_cast<int16_t>(mapId), nullptr);
    MapChannel(out.channelOrNull, channelId);
}

void ParamStructMapper::MapNullableMesh(NullableParam<const Mesh*>& out, int32_t id)
{
    // Reset first, so each path that finds no object or no mesh leaves null.
    out = NullableParam<const Mesh*>();
    Object* object = extendedParameterContainer_.GetObject(static_cast<int16_t>(id));
    if (object == nullptr)
        return;
    TAVRIN_CHECK_LOGIC(triangleMeshCreator != nullptr);
    if (const Mesh* mesh = triangleMeshCreator->CreateMesh(object))
        out = mesh;
}

// Skipped entries close up, so a position in the result need not match the tab: with four entries
// and entry 1 empty, entry 2 lands at index 1.
void ParamStructMapper::MapMeshArray(std::vector<const Mesh*>& out, int32_t id)
{
    out.clear();
    const auto tabId = static_cast<int16_t>(id);
    const int32_t count = extendedParameterContainer_.GetArrayParameterLength(tabId);
    for (int32_t tab = 0; tab < count; ++tab) {
        Object* object = extendedParameterContainer_.GetObject(tabId, tab);
        if (object == nullptr)
            continue;
        TAVRIN_CHECK_LOGIC(triangleMeshCreator != nullptr);
        if (const Mesh* mesh = triangleMeshCreator->CreateMesh(object))
            out.push_back(mesh);
    }
}

// Stricter than MapNullableMesh: here a missing object or a failed conversion stops the mapping.
void ParamStructMapper::MapSourceObject(const Mesh*& out)
{
    TAVRIN_CHECK_LOGIC(sourceMeshBaseObjectRawPtr_ != nullptr);
    TAVRIN_CHECK_LOGIC(triangleMeshCreator != nullptr);
    out = triangleMeshCreator->CreateMesh(sourceMeshBaseObjectRawPtr_);
    // A null mesh here would reach the record's mesh writer.
    TAVRIN_CHECK_LOGIC(out != nullptr, "The stack's source object cannot be converted to a triangle mesh");
}

// Divides each tab's length by the times its id is listed and demands the same result for all. For
// {10, 11, 10} with tab lengths 6 and 3, that is 6 / 2 = 3 and 3 / 1 = 3, so there are three
// elements.
int32_t ParamStructMapper::GetParamsArrayLength(const std::vector<int16_t>& paramIDs)
{
    TAVRIN_CHECK_LOGIC(!paramIDs.empty());
    // (id, times listed), in order of first appearance.
    TabCounters multiplicities;
    for (int16_t id : paramIDs) {
        auto found = std::find_if(multiplicities.begin(), multiplicities.end(),
                                  [id](const auto& pair) { return pair.first == id; });
        if (found == multiplicities.end())
            multiplicities.emplace_back(id, 1);
        else
            ++found->second;
    }
    // The first multiplicity belongs to paramIDs[0], since ids are kept in order of appearance.
    // The division may truncate; the loop below covers this first id too, so a length of 5 listed
    // twice fails the remainder check.
    const int32_t valueArrayLength =
        extendedParameterContainer_.GetArrayParameterLength(paramIDs[0]) / multiplicities.front().second;
    for (const auto& pair : multiplicities) {
        const int32_t paramLength = extendedParameterContainer_.GetArrayParameterLength(pair.first);
        TAVRIN_CHECK_LOGIC(paramLength % pair.second == 0);
        TAVRIN_CHECK_LOGIC(paramLength / pair.second == valueArrayLength);
    }
    return valueArrayLength;
}

// Gives a repeated id one shared counter. Built once per array, not per element, so reading
// continues where the previous element stopped.
ParamStructMapper::TabCounters ParamStructMapper::MakeTabCounters(const std::vector<int16_t>& paramIDs)
{
    TabCounters counters;
    for (int16_t id : paramIDs) {
        if (std::none_of(counters.begin(), counters.end(), [id](const auto& pair) { return pair.first == id; }))
            counters.emplace_back(id, 0);
    }
    return counters;
}

// Catches an element that mapped too few fields; one that maps too many already fails in
// NextTabReference.
void ParamStructMapper::CheckElementMapped(const ElementMapper& elementMapper, const std::vector<int16_t>& paramIDs)
{
    TAVRIN_CHECK_LOGIC(elementMapper.paramIdx_ == int( paramIDs.size() ));
}

// After the last element each counter equals the entries handed out from its tab, so it must match
// the tab's full length.
void ParamStructMapper::CheckTabsMapped(const TabCounters& counters)
{
    for (const auto& pair : counters)
        TAVRIN_CHECK_LOGIC(extendedParameterContainer_.GetArrayParameterLength( pair.first ) == pair.second);
}

void ParamStructMapper::MapTabBool(bool& out, TabReference reference)
{
    extendedParameterContainer_.GetBool(reference.id, reference.tab, out);
}

void ParamStructMapper::MapTabInt(int32_t& out, TabReference reference)
{
    extendedParameterContainer_.GetInt(reference.id, reference.tab, out);
}

// The container hands out signed integers only, so the value goes through one and a negative entry
// wraps.
void ParamStructMapper::MapTabInt(uint32_t& out, TabReference reference)
{
    int32_t value = 0;
    MapTabInt(value, reference);
    out = static_cast<uint32_t>(value);
}

void ParamStructMapper::MapTabFloat(float& out, TabReference reference)
{
    extendedParameterContainer_.GetFloat(reference.id, reference.tab, out);
}

// Two-component values are read as three-component points, and z is dropped.
void ParamStructMapper::MapTabVector2(Vector2& out, TabReference reference)
{
    Vector3 point{};
    MapTabVector3(point, reference);
    out = Vector2(point.x(), point.y());
}

void ParamStructMapper::MapTabVector3(Vector3& out, TabReference reference)
{
    extendedParameterContainer_.GetPoint3(reference.id, reference.tab, out);
}

void ParamStructMapper::MapTabMatrix(Matrix3x4& out, TabReference reference)
{
    extendedParameterContainer_.GetMatrix(reference.id, reference.tab, out);
}

void ParamStructMapper::MapCurve(CurveParam& out, const CurveDiagramData& curve) const
{
    std::vector<float> values;
    curve.Save(values);
    out.controlPoints.clear();
    // Testing i + 1 keeps the pair read in range: five floats give two control points and the last
    // float is ignored, and an empty list gives none.
    for (size_t i = 0; i + 1 < values.size(); i += 2)
        out.controlPoints.push_back({values[i], values[i + 1]});
}

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Host
