// The hair interface as scripts see it: channels by index and name, strand ids and points in strand or
// object space. Names cross as UTF-16 units, so the hair's 16-unit name fields count as on Windows.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hair/hairhelpers.h"
#include "hair/strandchannelaccessor.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "python/kavrilon/kavrilonbindings.h"
#include "python/simulation/zelkhairsimulator.h"

namespace Tavrin::Plugins::Kavrilon::Python {

namespace kavrilonwrapper_detail {

using DataType = IHair::StrandDataType;
using HairSpace = IHair::CoordinateSpace;
using Space = ZelkHairSimulator::CoordinateSpace;
using Tavrin::Kavrilon::StrandChannelName;

HairSpace ToHairSpace(Space space) { return space == Space::Strand ? HairSpace::Strand : HairSpace::Object; }

// A refused read gives -1, which keeps a missing strand apart from one with zero points. Callers
// that size a buffer by the result have to test or clamp it first.
int32_t PointCountOf(const IHair& hair, int32_t strand)
{
    int32_t count = -1;
    return hair.GetStrandPointCounts(strand, 1, &count) ? count : -1;
}

// The vertex of a strand's point, or -1 when the hair gives no first vertex or the point lies outside
// the strand: another strand's vertex must not be addressed.
int64_t StrandPointVertex(const IHair& hair, int32_t strand, int32_t point)
{
    int32_t firstVertex = 0;
    if (!hair.GetStrandFirstVertexIndices(strand, 1, &firstVertex))
        return -1;
    const int32_t count = PointCountOf(hair, strand);
    // When the count could not be read it is -1, so point >= count holds for every non-negative
    // point and this one test covers that failure too.
    if (point < 0 || point >= count)
        return -1;
    // Added in 64 bits so that a large first vertex plus a point cannot wrap round to a negative
    // or wrong index. The callers compare the sum with INT32_MAX before they narrow it. With first
    // vertex 3, point 1 gives vertex 4.
    return static_cast<int64_t>(firstVertex) + point;
}

int32_t GetChannelIndex(const IHair* hair, DataType type, const std::u16string& name)
{
    // A null hair is answered with -1 before any lookup; otherwise the result is whatever
    // FindStrandChannel returns, narrowed to 32 bits.
    if (!hair)
        return -1;
    return static_cast<int32_t>(Tavrin::Kavrilon::FindStrandChannel(*hair, type, FromUtf16Units(name)));
}

// In per-strand data the strand number is itself the element index. A refused read gives 0.0,
// which a script cannot tell from a stored zero.
float GetStrandValue(const IHair& hair, int32_t channel, int32_t strand)
{
    float value = 0.0f;
    return hair.GetStrandChannelData(DataType::PerStrand, channel, strand, 1, &value) ? value : 0.0f;
}

// The vertex is taken in 64 bits so that the result of StrandPointVertex can be passed on
// untested: -1 and anything past INT32_MAX are turned into 0.0 here, before the narrowing cast.
float GetVertexValue(const IHair& hair, int32_t channel, int64_t vertex)
{
    float value = 0.0f;
    if (vertex < 0 || vertex > INT32_MAX)
        return 0.0f;
    return hair.GetStrandChannelData(DataType::PerVertex, channel, static_cast<int32_t>(vertex), 1, &value) ? value
                                                                                                             : 0.0f;
}

// The writing counterpart of GetVertexValue. A point outside the strand is dropped without an
// error: on a strand of three points, point 3 changes nothing.
void SetStrandPointValue(IHair& hair, int32_t channel, int32_t strand, int32_t point, float value)
{
    const int64_t vertex = StrandPointVertex(hair, strand, point);
    if (vertex >= 0 && vertex <= INT32_MAX)
        hair.SetStrandChannelData(DataType::PerVertex, channel, static_cast<int32_t>(vertex), 1, &value);
}

// Fills a run of channels with one value, where a count of -1 means all channels from firstChannel
// on. With 5 channels and firstChannel 2, -1 becomes 3 and channels 2, 3 and 4 are written; a
// count of 10 ends at channel 5 as well.
void SetStrandChannelAllData(IHair& hair, DataType type, int32_t firstChannel, int32_t channelCount, float value)
{
    // Every type other than PerStrand is sized by the vertex count, so a further data type would
    // be treated as per-vertex.
    const int32_t elements = type != DataType::PerStrand ? hair.GetVertexCount() : hair.GetStrandCount();
    const int32_t channels = hair.GetStrandChannelCount(type);
    if (channelCount == -1)
        channelCount = channels - firstChannel;
    // One buffer serves all the channels. The clamp matters because a negative element count cast
    // to size_t would ask for an enormous vector.
    const std::vector<float> values(static_cast<size_t>(std::max(elements, 0)), value);
    // Channels the hair does not have are refused by it; not asking for them keeps a huge count quick.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(firstChannel) + channelCount, channels);
    // A negative firstChannel still uses up part of the count: from -2 with a count of 3 the end
    // is 1, so only channel 0 is written.
    for (int64_t c = std::max(firstChannel, 0); c < end; ++c)
        hair.SetStrandChannelData(type, static_cast<int32_t>(c), 0, elements, values.data());
}

std::u16string GetStrandChannelName(const IHair* hair, DataType type, int32_t channel)
{
    StrandChannelName field;
    if (!hair || !hair->GetStrandChannelNames(type, channel, 1, &field))
        return {};
    return ToUtf16Units(field.View());
}

void IHair_SetStrandChannelName(IHair* hair, DataType type, int32_t channel, const std::u16string& name)
{
    if (!hair)
        return;
    // The limit counts UTF-16 units. A longer name is logged and cut, not refused, so the call
    // still renames the channel.
    const size_t length = static_cast<size_t>(StrandChannelName::MaximumNameLength);
    if (name.size() > length)
        TAVRIN_LOG_WIDE(::Tavrin::Log::Warning, L"Strand channel name '{}' too long, truncating to {} symbols",
                        FromUtf16Units(name), length);
    StrandChannelName field;
    // Copied unit by unit and not through FromUtf16Units: where wchar_t is wider than 16 bits, a
    // surrogate pair stays two elements and takes two places of the field.
    for (size_t i = 0; i < std::min(name.size(), length); ++i)
        field.name[i] = static_cast<wchar_t>(name[i]);
    hair->SetStrandChannelNames(type, channel, 1, &field);
}

// Falls back to the strand's own index when the hair has no ids or refuses the read. The cast
// makes the result unsigned, so a stored id of -1 reaches the script as 4294967295.
uint32_t GetStrandId(const IHair& hair, int32_t strand)
{
    int32_t id = 0;
    if (hair.HasStrandIds() && hair.GetStrandIds(strand, 1, &id))
        return static_cast<uint32_t>(id);
    return static_cast<uint32_t>(strand);
}

py::list GetStrandPoints(const IHair& hair, int32_t strand, Space space)
{
    // World has to be turned away before ToHairSpace, which maps everything but Strand to Object
    // and would hand back object-space points as if they were world ones.
    if (space == Space::World)
        return py::list();
    // Without a point count there is nothing to size the result by.
    const int32_t count = PointCountOf(hair, strand);
    if (count <= 0)
        return py::list();
    std::vector<Vector3> points(static_cast<size_t>(count));
    if (!hair.GetStrandPoints(strand, 0, count, points.data(), ToHairSpace(space)))
        return py::list();
    return PointsToList(points.data(), points.size());
}

// Writes from point 0 and returns the hair's own answer. Fewer points than the strand has are
// accepted: two points on a three-point strand replace points 0 and 1.
bool SetStrandPoints(IHair& hair, int32_t strand, const py::list& points, Space space)
{
    if (space == Space::World)
        return false;
    // The whole list is converted before the hair is touched, so an item that is no vector throws
    // and leaves the strand as it was.
    const std::vector<Vector3> values = ListToPoints(points);
    // Points past the strand would land in the next strand's vertices.
    if (values.size() > static_cast<size_t>(std::max(PointCountOf(hair, strand), 0)))
        return false;
    return hair.SetStrandPoints(strand, 0, static_cast<int32_t>(values.size()), values.data(), ToHairSpace(space));
}

}  // namespace kavrilonwrapper_detail

void RegisterIHair(py::module_& m)
{
    using namespace kavrilonwrapper_detail;
    // The nodelete holder means Python never frees a hair. The native owner has to keep it alive
    // for as long as a script may use the object.
    py::class_<IHair, std::unique_ptr<IHair, py::nodelete>>(m, "IHair")
        .def("GetChannelIndex",
             [](const IHair& hair, DataType type, const std::u16string& name) { return GetChannelIndex(&hair, type, name); })
        .def("GetStrandChannelCount", &IHair::GetStrandChannelCount)
        .def("SetStrandChannelCount", &IHair::SetStrandChannelCount)
        .def("GetStrandChannelData", &GetStrandValue)
        .def("GetStrandChannelData",
             [](const IHair& hair, int32_t channel, int32_t strand, int32_t point) {
                 // The overload is picked by argument count: channel and strand read a per-strand
                 // value, a third number reads the per-vertex value at that point.
                 return GetVertexValue(hair, channel, StrandPointVertex(hair, strand, point));
             })
        .def("GetVertexChannelData",
             [](const IHair& hair, int32_t channel, int32_t vertex) { return GetVertexValue(hair, channel, vertex); })
        .def("SetStrandChannelData",
             [](IHair& hair, int32_t channel, int32_t strand, float value) {
                 // The hair's answer is not passed on, so a script gets no sign of a refused
                 // write.
                 hair.SetStrandChannelData(DataType::PerStrand, channel, strand, 1, &value);
             })
        .def("SetStrandChannelData", &SetStrandPointValue)
        .def("SetStrandChannelAllData", &SetStrandChannelAllData)
        .def("GetUniqueStrandChannelName",
             [](const IHair& hair, DataType type, const std::u16string& baseName) {
                 // The converted name is a temporary that lives until the end of this full
                 // expression, so its c_str() stays valid throughout the call.
                 return ToUtf16Units(
                     Tavrin::Kavrilon::GetUniqueStrandChannelName(hair, type, FromUtf16Units(baseName).c_str()));
             })
        .def("GetUniqueStrandChannelName",
             [](const IHair& hair, DataType type, py::none) {
                 // None does not load as a string, so pybind11 moves on to this overload, which
                 // passes a null base name.
                 return ToUtf16Units(Tavrin::Kavrilon::GetUniqueStrandChannelName(hair, type, nullptr));
             })
        .def("GetStrandChannelName",
             [](const IHair& hair, DataType type, int32_t channel) { return GetStrandChannelName(&hair, type, channel); })
        .def("SetStrandChannelName", [](IHair& hair, DataType type, int32_t channel,
                                        const std::u16string& name) { IHair_SetStrandChannelName(&hair, type, channel, name); })
        .def("GetStrandId", &GetStrandId)
        .def("GetStrandPoints", &GetStrandPoints)
        .def("SetStrandPoints", &SetStrandPoints)
        .def("GetStrandPointCount", [](const IHair& hair, int32_t strand) { return PointCountOf(hair, strand); });
}

}  // namespace Tavrin::Plugins::Kavrilon::Python
