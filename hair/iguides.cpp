/*
 * Translates guide operations into calls on the underlying hair, which holds all the data. Bit
 * arrays from callers become index lists for deletion, or strand ids for the selected, hidden and
 * frozen sets; reading those sets runs the other way, from ids to indices to bits. Vertex data
 * maps to the hair's per-vertex channels and root data to its per-strand channels, and the
 * strand-and-point overloads first work out a vertex index, then call the vertex overloads.
 */
#include "hair/iguides.h"

#include <cstring>
#include <functional>

#include "hair/hairhelpers.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using StrandDataType = IHair::StrandDataType;

// Positions of the set bits in ascending order, without duplicates. Bits at or past the limit are
// dropped, and a shorter array just ends early: bits 0,1,1,0,1 with limit 4 give 1 and 2. The
// comparison is signed, so a negative limit gives an empty list.
std::vector<int32_t> SetIndices(const GuideBitArray& bits, int32_t limit)
{
    std::vector<int32_t> indices;
    for (size_t i = 0; i < bits.size() && static_cast<int64_t>(i) < limit; ++i)
        if (bits[i])
            indices.push_back(static_cast<int32_t>(i));
    return indices;
}

// Guide indices of the listed ids as bits.
GuideBitArray IdsToBits(const IHair& hair, const std::vector<int32_t>& ids)
{
    const int32_t count = hair.GetStrandCount();
    GuideBitArray bits(static_cast<size_t>(std::max(count, 0)), false);
    // Starting at -1 lets the loop below skip an id for which the lookup leaves no index, so stale
    // ids simply set no bit.
    std::vector<int32_t> indices(ids.size(), -1);
    Tavrin::Kavrilon::GetStrandIndicesFromIds(hair, ids.data(), static_cast<int32_t>(ids.size()), indices.data());
    for (int32_t index : indices)
        if (index >= 0 && index < count)
            bits[static_cast<size_t>(index)] = true;
    return bits;
}

// The inverse of IdsToBits for the current guides. The hair keeps these sets by strand id, so
// indices must be converted before they are stored.
std::vector<int32_t> BitsToIds(const IHair& hair, const GuideBitArray& bits)
{
    std::vector<int32_t> ids;
    for (int32_t index : SetIndices(bits, hair.GetStrandCount()))
        ids.push_back(Tavrin::Kavrilon::GetStrandIdOrIndex(hair, index));
    return ids;
}

// Sizes the buffer from a count asked for beforehand, then lets the getter fill it. A zero or
// negative count skips the getter.
std::vector<int32_t> ReadList(int32_t count, const std::function<bool(int32_t*, int32_t)>& get)
{
    std::vector<int32_t> ids(static_cast<size_t>(std::max(count, 0)));
    // On failure the list is emptied, since its zero-filled entries would otherwise be taken for
    // strand id 0.
    if (count > 0 && !get(ids.data(), count))
        ids.clear();
    return ids;
}

// Names are written in ranges of channels; this passes a range of one, starting at the channel.
void SetName(IHair& hair, StrandDataType type, int32_t channel, const wchar_t* name)
{
    const StrandChannelName value(name);
    hair.SetStrandChannelNames(type, channel, 1, &value);
}

StrandChannelName GetName(const IHair& hair, StrandDataType type, int32_t channel)
{
    // Returned in its default-constructed state if the call below writes nothing.
    StrandChannelName name;
    hair.GetStrandChannelNames(type, channel, 1, &name);
    return name;
}

}  // namespace

bool HairGuides::DeleteGuides(const GuideBitArray& guides)
{
    const std::vector<int32_t> indices = SetIndices(guides, hair_->GetStrandCount());
    // With no bit set this still calls the hair, with a count of 0, and passes its answer on.
    return hair_->DeleteStrands(indices.data(), static_cast<int32_t>(indices.size()));
}

int32_t HairGuides::GetVertexDataChannelCount() const { return hair_->GetStrandChannelCount(StrandDataType::PerVertex); }

void HairGuides::SetVertexDataChannelCount(int32_t count) { hair_->SetStrandChannelCount(StrandDataType::PerVertex, count); }

bool HairGuides::DeleteVertexDataChannels(const GuideBitArray& channels)
{
    // The channel count is the limit here, so bits beyond the existing channels are ignored.
    const std::vector<int32_t> indices = SetIndices(channels, GetVertexDataChannelCount());
    return hair_->DeleteStrandChannels(StrandDataType::PerVertex, indices.data(), static_cast<int32_t>(indices.size()));
}

float HairGuides::GetVertexData(int32_t channel, int32_t strand, int32_t point) const
{
    int32_t first = 0;
    // The point must be checked against its own strand, because the sum below would otherwise run
    // on into vertices outside it. A failed test gives 0.
    if (point < 0 || point >= Tavrin::Kavrilon::GetStrandPointCount(*hair_, strand) ||
        !hair_->GetStrandFirstVertexIndices(strand, 1, &first))
        return 0.0f;
    // With a first vertex of 10, point 2 is vertex 12.
    return GetVertexData(channel, first + point);
}

float HairGuides::GetVertexData(int32_t channel, int32_t vertex) const
{
    // The result of the read is not examined; 0 stays in place when nothing is written.
    float value = 0.0f;
    hair_->GetStrandChannelData(StrandDataType::PerVertex, channel, vertex, 1, &value);
    return value;
}

float HairGuides::GetVertexDataDeprecated(int32_t, int32_t) const
{
    TAVRIN_CHECK(false, "GetVertexDataDeprecated is not supported");
    return 0.0f;
}

void HairGuides::SetVertexData(int32_t channel, int32_t strand, int32_t point, float value)
{
    int32_t first = 0;
    // The same test as in the getter, but here a bad strand or point makes the call do nothing,
    // with no report to the caller.
    if (point < 0 || point >= Tavrin::Kavrilon::GetStrandPointCount(*hair_, strand) ||
        !hair_->GetStrandFirstVertexIndices(strand, 1, &first))
        return;
    SetVertexData(channel, first + point, value);
}

void HairGuides::SetVertexData(int32_t channel, int32_t vertex, float value)
{
    hair_->SetStrandChannelData(StrandDataType::PerVertex, channel, vertex, 1, &value);
}

void HairGuides::SetVertexDataChannelName(int32_t channel, const wchar_t* name)
{
    SetName(*hair_, StrandDataType::PerVertex, channel, name);
}

StrandChannelName HairGuides::GetVertexDataChannelName(int32_t channel) const
{
    return GetName(*hair_, StrandDataType::PerVertex, channel);
}

void HairGuides::SetRootDataCount(int32_t count) { hair_->SetStrandChannelCount(StrandDataType::PerStrand, count); }

int32_t HairGuides::GetRootDataCount() const { return hair_->GetStrandChannelCount(StrandDataType::PerStrand); }

bool HairGuides::DeleteRootDataChannels(const GuideBitArray& channels)
{
    const std::vector<int32_t> indices = SetIndices(channels, GetRootDataCount());
    return hair_->DeleteStrandChannels(StrandDataType::PerStrand, indices.data(), static_cast<int32_t>(indices.size()));
}

void HairGuides::SetRootDataChannelName(int32_t channel, const wchar_t* name)
{
    SetName(*hair_, StrandDataType::PerStrand, channel, name);
}

StrandChannelName HairGuides::GetRootDataChannelName(int32_t channel) const
{
    return GetName(*hair_, StrandDataType::PerStrand, channel);
}

float HairGuides::GetRootData(int32_t channel, int32_t strand) const
{
    float value = 0.0f;
    // Unlike the per-vertex read, this tests the result, so a failed call gives 0 whatever it left
    // in value.
    if (!hair_->GetStrandChannelData(StrandDataType::PerStrand, channel, strand, 1, &value))
        return 0.0f;
    return value;
}

void HairGuides::SetRootData(int32_t channel, int32_t strand, float value)
{
    hair_->SetStrandChannelData(StrandDataType::PerStrand, channel, strand, 1, &value);
}

float HairGuides::GetRootDataDeprecated(int32_t, int32_t) const
{
    TAVRIN_CHECK(false, "GetRootDataDeprecated is not supported");
    return 0.0f;
}

GuideBitArray HairGuides::GetSelectedGuides() const
{
    // The count is read first and sizes the list; the ids are then fetched from position 0 and
    // turned into flags, one per current strand.
    return IdsToBits(*hair_, ReadList(hair_->GetSelectedStrandIdCount(),
                                      [&](int32_t* out, int32_t n) { return hair_->GetSelectedStrandIds(0, n, out); }));
}

void HairGuides::SetSelectedGuides(const GuideBitArray& guides)
{
    // Hands over the complete new list, not a change to the old one; an array without set bits
    // passes a count of 0.
    const std::vector<int32_t> ids = BitsToIds(*hair_, guides);
    hair_->SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

GuideBitArray HairGuides::GetHiddenGuides() const
{
    return IdsToBits(*hair_, ReadList(hair_->GetHiddenStrandIdCount(),
                                      [&](int32_t* out, int32_t n) { return hair_->GetHiddenStrandIds(0, n, out); }));
}

void HairGuides::SetHiddenGuides(const GuideBitArray& guides)
{
    const std::vector<int32_t> ids = BitsToIds(*hair_, guides);
    hair_->SetHiddenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

GuideBitArray HairGuides::GetFrozenGuides() const
{
    return IdsToBits(*hair_, ReadList(hair_->GetFrozenStrandIdCount(),
                                      [&](int32_t* out, int32_t n) { return hair_->GetFrozenStrandIds(0, n, out); }));
}

void HairGuides::SetFrozenGuides(const GuideBitArray& guides)
{
    const std::vector<int32_t> ids = BitsToIds(*hair_, guides);
    hair_->SetFrozenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

void HairGuides::SetAllVertexData(int32_t channel, float value)
{
    // Builds one value per vertex so that the whole channel is written in a single call from
    // vertex 0, at the cost of a temporary array as long as the vertex list.
    const std::vector<float> values(static_cast<size_t>(std::max(hair_->GetVertexCount(), 0)), value);
    hair_->SetStrandChannelData(StrandDataType::PerVertex, channel, 0, static_cast<int32_t>(values.size()), values.data());
}

uint64_t HairGuides::GetGuidesHash() const
{
    const int32_t count = std::max(hair_->GetVertexCount(), 0);
    std::vector<Vector3> points(static_cast<size_t>(count));
    uint64_t h = 0xcbf29ce484222325ull;
    // Points are requested in the hair's own coordinate space. No vertices, or a failed read,
    // gives the starting value of h.
    if (count > 0 && !hair_->GetVertices(0, count, points.data(), hair_->GetCoordinateSpace()))
        return h;
    const auto* bytes = reinterpret_cast<const uint8_t*>(points.data());
    // Hashes the raw bytes of the coordinates, so any change in bits counts: 0.0 and -0.0 differ
    // although they compare equal. How the vertices are divided into strands does not enter the
    // hash.
    for (size_t i = 0; i < points.size() * sizeof(Vector3); ++i) {
        // XOR before multiply is what makes this the 1a variant; swapping the two steps would
        // change the hashes. The product wraps modulo 2^64.
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace Tavrin::Plugins::Kavrilon
