#include "plugins/autodesk/max/kavrilon/private/guides.h"

#include <algorithm>
#include <cwchar>
#include <cstring>
#include <functional>
#include <limits>

#include "hair/hairhelpers.h"
#include "hair/strandids.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"
#include "plugins/autodesk/max/kavrilon/private/hairstreamio.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "platform/max/scenefile/iload.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

using namespace Stream;
constexpr int32_t NameUnits = StrandChannelName::MaximumNameLength;

std::vector<int32_t> ReadIds(int32_t count, const std::function<bool(int32_t*, int32_t)>& get)
{
    std::vector<int32_t> ids(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && !get(ids.data(), count))
        ids.clear();
    return ids;
}

// At most 15 characters and a terminator.
StrandChannelName ShortName(const wchar_t* text)
{
    StrandChannelName name;
    for (int32_t i = 0; text != nullptr && i < NameUnits - 1 && text[i] != 0; ++i)
        name.name[i] = text[i];
    return name;
}

// A bit array as the host saves it: the size, then 32-bit words.
bool ReadBitArrayChunk(IInputChunk& chunk, BitArray& out)
{
    if (auto* host = dynamic_cast<InputChunkMax*>(&chunk))
        return out.Load(host->GetILoad()) == IO_OK;
    int32_t size = 0;
    if (chunk.Read(&size, 4) != 4 || size < 0)
        return false;
    const int64_t words = (static_cast<int64_t>(size) + 31) / 32;
    if (words * 4 > static_cast<int64_t>(chunk.Size()) - 4)
        return false;
    BitArray bits(size);
    for (int64_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        if (chunk.Read(&word, 4) != 4)
            return false;
        for (int b = 0; b < 32; ++b)
            if (word & (1u << b))
                bits.Set(static_cast<int>(w * 32 + b));
    }
    out = bits;
    return true;
}

GuideBitArray ToGuideBits(const BitArray& bits, bool wanted)
{
    GuideBitArray out(static_cast<size_t>(bits.GetSize()));
    for (int i = 0; i < bits.GetSize(); ++i)
        out[static_cast<size_t>(i)] = (bits[i] != 0) == wanted;
    return out;
}

BitArray FromGuideBits(const GuideBitArray& bits, bool wanted)
{
    BitArray out(static_cast<int>(bits.size()));
    for (size_t i = 0; i < bits.size(); ++i)
        out.Set(static_cast<int>(i), bits[i] == wanted ? 1 : 0);
    return out;
}

}  // namespace

// ---- construction and copies ----

Guides::Guides() : guidesFPInterface_(std::make_unique<GuidesFPInterfaceWrapper>(this))
{
    SetStrandChannelCount(StrandDataType::PerStrand, 1);
    SetUsesSurfaceDependency(true);
    SetUsesPerStrandTransformations(true);
    SetUsesStrandTopology(true);
    AllocateStrandData();
    SetUsesVertexStrandTable(true);
    AllocateVertexData();
}

Guides::Guides(const Guides& source) : Hair(), guidesFPInterface_(std::make_unique<GuidesFPInterfaceWrapper>(this))
{
    SetUsesSurfaceDependency(true);
    SetUsesPerStrandTransformations(true);
    SetUsesStrandTopology(true);
    AllocateStrandData();
    SetUsesVertexStrandTable(true);
    AllocateVertexData();
    DeepCopyGuides(source, AllChannels);
}

Guides& Guides::operator=(const Guides& source)
{
    AssignFrom(source);
    CopyDisplay(source);
    return *this;
}

Guides::~Guides() = default;

std::unique_ptr<HairBase> Guides::CreateNew() const { return std::make_unique<Guides>(); }

void Guides::CopyDisplay(const Guides& source)
{
    displayMode = source.displayMode;
    displayFlags = source.displayFlags;
    channelDisplayType = source.channelDisplayType;
    channelDisplayFirst = source.channelDisplayFirst;
    channelDisplayCount = source.channelDisplayCount;
    showStrandGroups = source.showStrandGroups;
    displacement = source.displacement;
    globalSegmentOrientation = source.globalSegmentOrientation;
}

void Guides::DeepCopyGuides(const Guides& source, uint32_t mask)
{
    DeepCopy(source, mask);
    CopyDisplay(source);
    rootDataHash_ = 0;
}

void Guides::ShallowCopyFrom(const Guides& source, uint32_t mask)
{
    ShallowCopy(source, mask);
    CopyDisplay(source);
    rootDataHash_ = 0;
}

void Guides::CopyFromDeprecated(const IHair__deprecated& source, bool geometry, bool topology, bool selection,
                                bool strandData)
{
    const uint32_t mask = (geometry ? GeometryChannel : 0u) | (topology ? TopologyChannel : 0u) |
                          (selection ? SelectionChannel : 0u) | (strandData ? VertexColorChannel : 0u);
    const Hair* hair = dynamic_cast<const Hair*>(&source);
    if (hair == nullptr) {
        HairBase::CopyFromDeprecated(source, geometry, topology, selection, strandData);
        return;
    }
    if (const Guides* guides = const_cast<Hair*>(hair)->GetGuidesInterface())
        DeepCopyGuides(*guides, mask);
    else
        DeepCopy(*hair, mask);
    rootDataHash_ = 0;
}

Guides& Guides::AddFrame(const Guides& source)
{
    if (GetVertexCount() > 0 || GetStrandCount() > 0)
        InsertFrames(source);
    else
        DeepCopyGuides(source, AllChannels);
    return *this;
}

// ---- counts ----

void Guides::ResizeBits()
{
    const int n = GetStrandCount();
    auto resize = [n](BitArray& bits, bool fill) {
        if (bits.GetSize() == n)
            return;
        const int old = bits.GetSize();
        bits.SetSize(n, 1);
        for (int i = old; i < n; ++i)
            bits.Set(i, fill ? 1 : 0);
    };
    resize(selectionBits_, false);
    resize(visibleBits_, true);
    resize(unfrozenBits_, true);
}

void Guides::SetStrandCount(int32_t count)
{
    Hair::SetStrandCount(count);
    SetRootDataCount(RootDataCount());
    ResizeBits();
}

void Guides::FreeAllData()
{
    Hair::FreeAllData();
    SetStrandChannelCount(StrandDataType::PerStrand, 1);
}

bool Guides::DeleteStrands(const BitArray& set)
{
    std::vector<int32_t> ids;
    const int32_t n = GetStrandCount();
    for (int32_t i = 0; i < std::min(n, set.GetSize()); ++i) {
        if (!set[i])
            continue;
        int32_t id = i;
        if (HasStrandIds() && !GetStrandIds(i, 1, &id))
            continue;
        ids.push_back(id);
    }
    return DeleteStrandsById(ids.data(), static_cast<int32_t>(ids.size()));
}

bool Guides::DeleteGuides(const GuideBitArray& guides) { return DeleteStrands(FromGuideBits(guides, true)); }

// ---- root and vertex data ----

float Guides::GetVertexValue(int32_t channel, int32_t vertex) const
{
    float value = 0.0f;
    if (!GetStrandChannelData(StrandDataType::PerVertex, channel, vertex, 1, &value))
        return 0.0f;
    return value;
}

bool Guides::SetVertexValue(int32_t channel, int32_t vertex, float value)
{
    return SetStrandChannelData(StrandDataType::PerVertex, channel, vertex, 1, &value);
}

namespace {

GuideBitArray ToGuideBits(const BitArray& set)
{
    GuideBitArray bits(static_cast<size_t>(std::max(set.GetSize(), 0)));
    for (int i = 0; i < set.GetSize(); ++i)
        bits[static_cast<size_t>(i)] = set[i] != 0;
    return bits;
}

}  // namespace

bool Guides::DeleteVertexChannels(const BitArray& set) { return DeleteVertexDataChannels(ToGuideBits(set)); }
bool Guides::DeleteRootChannels(const BitArray& set) { return DeleteRootDataChannels(ToGuideBits(set)); }

const wchar_t* Guides::GetVertexChanName(int32_t channel) const
{
    static wchar_t buffer[StrandChannelName::MaximumNameLength];
    const StrandChannelName name = GetVertexDataChannelName(channel);
    std::wcsncpy(buffer, name.name, StrandChannelName::MaximumNameLength - 1);
    buffer[StrandChannelName::MaximumNameLength - 1] = L'\0';
    return buffer;
}

const wchar_t* Guides::GetRootChannelName(int32_t channel) const
{
    static wchar_t buffer[StrandChannelName::MaximumNameLength];
    const StrandChannelName name = GetRootDataChannelName(channel);
    std::wcsncpy(buffer, name.name, StrandChannelName::MaximumNameLength - 1);
    buffer[StrandChannelName::MaximumNameLength - 1] = L'\0';
    return buffer;
}

float Guides::GetVertexData(int32_t channel, int32_t strand, int32_t point) const
{
    TAVRIN_CHECK_LOGIC(strand < GetStrandCount(), "Assert failed");
    int32_t first = 0;
    if (!GetStrandFirstVertexIndices(strand, 1, &first))
        return 0.0f;
    return GetVertexValue(channel, first + point);
}

void Guides::SetVertexData(int32_t channel, int32_t strand, int32_t point, float value)
{
    TAVRIN_CHECK_LOGIC(strand < GetStrandCount(), "Assert failed");
    int32_t first = 0;
    if (GetStrandFirstVertexIndices(strand, 1, &first))
        SetVertexValue(channel, first + point, value);
}

float Guides::GetVertexDataDeprecated(int32_t, int32_t) const
{
    TAVRIN_CHECK_LOGIC(false, "Assert failed");
    return 0.0f;
}

float Guides::GetRootDataDeprecated(int32_t, int32_t) const
{
    TAVRIN_CHECK_LOGIC(false, "Assert failed");
    return 0.0f;
}

void Guides::SetVertexDataChannelName(int32_t channel, const wchar_t* name)
{
    const StrandChannelName value = ShortName(name);
    SetStrandChannelNames(StrandDataType::PerVertex, channel, 1, &value);
}

StrandChannelName Guides::GetVertexDataChannelName(int32_t channel) const
{
    StrandChannelName name;
    GetStrandChannelNames(StrandDataType::PerVertex, channel, 1, &name);
    return name;
}

void Guides::SetRootDataChannelName(int32_t channel, const wchar_t* name)
{
    const StrandChannelName value = ShortName(name);
    SetStrandChannelNames(StrandDataType::PerStrand, channel, 1, &value);
}

StrandChannelName Guides::GetRootDataChannelName(int32_t channel) const
{
    StrandChannelName name;
    GetStrandChannelNames(StrandDataType::PerStrand, channel, 1, &name);
    return name;
}

void Guides::SetRootDataCount(int32_t count)
{
    rootDataHash_ = 0;
    if (count == 0) {
        TAVRIN_LOG_ERROR("RootDataCount: Can't have fewer than GuidesPerRootDataIndex_User channels!");
        return;
    }
    SetStrandChannelCount(StrandDataType::PerStrand, count);
}

float Guides::GetRootData(int32_t channel, int32_t strand) const
{
    float value = 0.0f;
    if (channel >= RootDataCount() || !GetStrandChannelData(StrandDataType::PerStrand, channel, strand, 1, &value))
        return 0.0f;
    return value;
}

void Guides::SetRootData(int32_t channel, int32_t strand, float value)
{
    rootDataHash_ = 0;
    if (channel >= RootDataCount())
        return;
    SetStrandChannelData(StrandDataType::PerStrand, channel, strand, 1, &value);
}

bool Guides::DeleteVertexDataChannels(const GuideBitArray& channels)
{
    std::vector<int32_t> indices;
    for (size_t i = 0; i < channels.size() && static_cast<int32_t>(i) < VertexDataCount(); ++i)
        if (channels[i])
            indices.push_back(static_cast<int32_t>(i));
    return DeleteStrandChannels(StrandDataType::PerVertex, indices.data(), static_cast<int32_t>(indices.size()));
}

bool Guides::DeleteRootDataChannels(const GuideBitArray& channels)
{
    std::vector<int32_t> indices;
    for (size_t i = 0; i < channels.size() && static_cast<int32_t>(i) < RootDataCount(); ++i)
        if (channels[i])
            indices.push_back(static_cast<int32_t>(i));
    rootDataHash_ = 0;
    return DeleteStrandChannels(StrandDataType::PerStrand, indices.data(), static_cast<int32_t>(indices.size()));
}

void Guides::SetAllVertexData(int32_t channel, float value)
{
    const int32_t vertexDataCount = VertexDataCount();
    if (!TAVRIN_CHECK(channel < vertexDataCount, "channelIndex < vertexDataCount"))
        return;
    const std::vector<float> values(static_cast<size_t>(GetVertexCount()), value);
    SetStrandChannelData(StrandDataType::PerVertex, channel, 0, GetVertexCount(), values.data());
}

uint64_t Guides::GetRootDataHash(int32_t) const
{
    if (rootDataHash_ != 0)
        return rootDataHash_;
    const int32_t strands = GetStrandCount();
    const int32_t channels = RootDataCount();
    std::vector<float> values(static_cast<size_t>(strands) * static_cast<size_t>(channels));
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<float> block(static_cast<size_t>(strands));
        GetStrandChannelData(StrandDataType::PerStrand, c, 0, strands, block.data());
        for (int32_t s = 0; s < strands; ++s)
            values[static_cast<size_t>(s) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = block[static_cast<size_t>(s)];
    }
    uint64_t h = 0;
    for (float v : values) {
        uint32_t bits = 0;
        if (v != 0.0f)
            std::memcpy(&bits, &v, 4);
        h = Tavrin::Kavrilon::CombineHash(h, Tavrin::Kavrilon::HashStrandIdFnv1a(bits));
    }
    rootDataHash_ = h;
    return h;
}

uint64_t Guides::GetGuidesHash() const
{
    return Tavrin::Plugins::Kavrilon::HairGuides(const_cast<Guides&>(*this)).GetGuidesHash();
}

// ---- bit arrays ----

void Guides::BuildBits(BitArray& bits, const std::vector<int32_t>& ids, bool fill) const
{
    const int32_t n = GetStrandCount();
    if (fill)
        bits.SetAll();
    else
        bits.ClearAll();
    if (n > 0) {
        bits.SetSize(n, 1);
        if (fill)
            bits.SetAll();
        else
            bits.ClearAll();
    }
    for (int32_t id : ids) {
        const int32_t index = HasStrandIds() ? Tavrin::Kavrilon::GetStrandIndexFromId(*this, id) : id;
        if (index < 0 || index >= n)
            continue;
        bits.Set(index, fill ? 0 : 1);
    }
}

std::vector<int32_t> Guides::IdsOf(const BitArray& bits, bool wanted) const
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < bits.GetSize(); ++i) {
        if ((bits[i] != 0) != wanted)
            continue;
        int32_t id = i;
        if (HasStrandIds() && !GetStrandIds(i, 1, &id))
            continue;
        ids.push_back(id);
    }
    return ids;
}

const BitArray& Guides::GetStrandSelection() const
{
    BuildBits(selectionBits_, ReadIds(GetSelectedStrandIdCount(), [&](int32_t* o, int32_t n) { return GetSelectedStrandIds(0, n, o); }),
              false);
    return selectionBits_;
}

void Guides::SetStrandSelection(const BitArray& bits)
{
    const std::vector<int32_t> ids = IdsOf(bits, true);
    SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

const BitArray& Guides::GetVisibleStrands() const
{
    BuildBits(visibleBits_, ReadIds(GetHiddenStrandIdCount(), [&](int32_t* o, int32_t n) { return GetHiddenStrandIds(0, n, o); }),
              true);
    return visibleBits_;
}

void Guides::SetVisibleStrands(const BitArray& bits)
{
    const std::vector<int32_t> ids = IdsOf(bits, false);
    SetHiddenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

const BitArray& Guides::GetUnfrozenStrands() const
{
    BuildBits(unfrozenBits_, ReadIds(GetFrozenStrandIdCount(), [&](int32_t* o, int32_t n) { return GetFrozenStrandIds(0, n, o); }),
              true);
    return unfrozenBits_;
}

void Guides::SetUnfrozenStrands(const BitArray& bits)
{
    const std::vector<int32_t> ids = IdsOf(bits, false);
    SetFrozenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

GuideBitArray Guides::GetSelectedGuides() const { return ToGuideBits(GetStrandSelection(), true); }
void Guides::SetSelectedGuides(const GuideBitArray& guides) { SetStrandSelection(FromGuideBits(guides, true)); }
GuideBitArray Guides::GetHiddenGuides() const { return ToGuideBits(GetVisibleStrands(), false); }
void Guides::SetHiddenGuides(const GuideBitArray& guides) { SetVisibleStrands(FromGuideBits(guides, false)); }
GuideBitArray Guides::GetFrozenGuides() const { return ToGuideBits(GetUnfrozenStrands(), false); }
void Guides::SetFrozenGuides(const GuideBitArray& guides) { SetUnfrozenStrands(FromGuideBits(guides, false)); }

Geometry::Box<3, float> Guides::GetBoundingBox(bool selectedOnly)
{
    if (!selectedOnly)
        return GetBoundingBox();
    Geometry::Box<3, float> box;
    const BitArray& selected = GetStrandSelection();
    std::vector<Vector3> points;
    for (int32_t s = 0; s < GetStrandCount(); ++s) {
        int32_t count = 0;
        if (!selected[s] || !GetStrandPointCounts(s, 1, &count) || count <= 0)
            continue;
        points.resize(static_cast<size_t>(count));
        if (!GetStrandPoints(s, 0, count, points.data(),
                             UsesPerStrandTransformations() ? CoordinateSpace::Object : GetCoordinateSpace()))
            continue;
        for (const Vector3& p : points)
            box.extend(p);
    }
    return box;
}

// ---- chunks ----

bool Guides::LoadChunk(IInputChunk& chunk, int32_t version)
{
    const uint16_t id = chunk.Id();
    if (id != ChunkSelection && id != ChunkHidden && id != ChunkFrozen)
        return Hair::LoadChunk(chunk, version);
    BitArray bits;
    if (!ReadBitArrayChunk(chunk, bits))
        return false;
    if (id == ChunkSelection)
        SetStrandSelection(bits);
    else if (id == ChunkHidden)
        SetVisibleStrands(bits);
    else
        SetUnfrozenStrands(bits);
    return true;
}

// ---- native hair file ----

void Guides::TakeOverLoaded(Hair& loaded)
{
    Hair::TakeOverLoaded(loaded);
    rootDataHash_ = 0;
}

bool Guides::WriteCounts(std::ostream& stream, uint32_t)
{
    if (!stream.good())
        return false;
    stream << GetStrandCount() << ' ' << GetVertexCount() << ' ' << RootDataCount() << ' ' << VertexDataCount() << ' '
           << 1 << ' ' << GetGlobalStrandPointCount() << ',';
    return stream.good();
}

bool Guides::WriteChannels(std::ostream& stream, uint32_t flags)
{
    const int32_t strands = GetStrandCount(), vertices = GetVertexCount();
    const int32_t rootChannels = RootDataCount(), vertexChannels = VertexDataCount();
    auto gather = [&](StrandDataType type, int32_t elements, int32_t channels) {
        std::vector<float> values(static_cast<size_t>(elements) * static_cast<size_t>(channels));
        std::vector<float> block(static_cast<size_t>(elements));
        for (int32_t c = 0; c < channels; ++c) {
            GetStrandChannelData(type, c, 0, elements, block.data());
            for (int32_t e = 0; e < elements; ++e)
                values[static_cast<size_t>(e) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = block[static_cast<size_t>(e)];
        }
        return values;
    };
    const std::vector<float> roots = gather(StrandDataType::PerStrand, strands, rootChannels);
    const std::vector<float> verts = gather(StrandDataType::PerVertex, vertices, vertexChannels);
    if (flags & StreamText) {
        stream << '\n';
        for (float v : roots) {
            WriteFloat(stream, v);
            stream << ',';
        }
        stream << "\n\n";
        for (float v : verts) {
            WriteFloat(stream, v);
            stream << ',';
        }
        stream << '\n';
        return true;
    }
    auto writeNames = [&](StrandDataType type, int32_t channels) {
        std::vector<StrandChannelName> names(static_cast<size_t>(channels));
        if (channels > 0)
            GetStrandChannelNames(type, 0, channels, names.data());
        for (const StrandChannelName& name : names) {
            uint16_t units[NameUnits] = {};
            for (int32_t i = 0; i < NameUnits - 1 && name.name[i] != 0; ++i)
                units[i] = static_cast<uint16_t>(name.name[i]);
            WriteRaw(stream, units, sizeof(units));
        }
    };
    writeNames(StrandDataType::PerStrand, rootChannels);
    WriteRaw(stream, roots.data(), roots.size() * sizeof(float));
    writeNames(StrandDataType::PerVertex, vertexChannels);
    WriteRaw(stream, verts.data(), verts.size() * sizeof(float));
    return true;
}

bool Guides::ReadCounts(std::istream& stream, uint32_t flags)
{
    LoadCounts counts;
    if (!ReadCountsLine(stream, flags, counts))
        return false;
    load_ = counts;
    FreeVertexData();
    AllocateVertexData();
    SetVertexCount(static_cast<int32_t>(counts.vertices));
    SetGlobalStrandPointCount(static_cast<int32_t>(counts.globalPointCount));
    // The file's layout, whatever a fresh container starts with: guides start with a per-strand one,
    // which would count no strands in a file of one point count.
    SetUsesStrandTopology((flags & StreamTopology) != 0);
    if (flags & StreamTopology) {
        AllocateStrandData();
        SetStrandCount(static_cast<int32_t>(counts.strands));
    }
    // The channels the file holds; the one root channel every guides container has is applied after.
    SetStrandChannelCount(StrandDataType::PerStrand, std::max<int32_t>(static_cast<int32_t>(counts.strandChannels), 1));
    SetStrandChannelCount(StrandDataType::PerVertex, static_cast<int32_t>(counts.vertexChannels));
    rootDataHash_ = 0;
    return true;
}

bool Guides::ReadChannels(std::istream& stream, uint32_t flags)
{
    const int64_t rootChannels = load_.strandChannels, vertexChannels = load_.vertexChannels;
    const int64_t strands = load_.strands, vertices = load_.vertices;
    auto readNames = [&](StrandDataType type, int64_t channels) {
        for (int64_t c = 0; c < channels; ++c) {
            uint16_t units[NameUnits];
            if (!ReadRaw(stream, units, sizeof(units)))
                return false;
            StrandChannelName name;
            for (int32_t i = 0; i < NameUnits - 1 && units[i] != 0; ++i)
                name.name[i] = units[i];
            SetStrandChannelNames(type, static_cast<int32_t>(c), 1, &name);
        }
        return true;
    };
    std::vector<float> roots, verts;
    const bool binary = (flags & StreamText) == 0;
    if ((binary && !readNames(StrandDataType::PerStrand, rootChannels)) ||
        !ReadFloats(stream, flags, static_cast<size_t>(rootChannels * strands), roots) ||
        (binary && !readNames(StrandDataType::PerVertex, vertexChannels)) ||
        !ReadFloats(stream, flags, static_cast<size_t>(vertexChannels * vertices), verts))
        return false;
    for (int64_t i = 0; i < static_cast<int64_t>(roots.size()); ++i)
        SetRootData(static_cast<int32_t>(i % rootChannels), static_cast<int32_t>(i / rootChannels), roots[static_cast<size_t>(i)]);
    for (int64_t i = 0; i < static_cast<int64_t>(verts.size()); ++i)
        SetVertexValue(static_cast<int32_t>(i % vertexChannels), static_cast<int32_t>(i / vertexChannels), verts[static_cast<size_t>(i)]);
    return true;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
