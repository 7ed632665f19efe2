/*
 * Builds the strands of a scatter result in plain arrays and moves them to an output hair at the
 * end. The output counts and the flags for optional data must be set before Allocate sizes the
 * arrays; strands are then appended one by one through CopyInputStrand and AddScatteredStrand,
 * which share the cursors outputStrandIndex_ and outputVertexOffset_. Data channels and texture
 * coordinates are not fetched while appending: both methods note ranges in sourceRanges_, so the
 * source hairs must stay alive and unchanged until CopyOutput. CopyOutput resolves those ranges,
 * builds a texture atlas if that method is chosen, and lays the copied strands' own coordinates
 * over the generated ones.
 */
#include "operators/shaping/scatterdata.h"

#include <algorithm>
#include <cmath>

#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/strandids.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// Must stay the reciprocal of kGridPitch: a cell is 1.02 units wide before scaling, and this
// factor brings it back to exactly one cell of the atlas.
constexpr float kGridScale = 0.98039216f;  // 1 / 1.02
constexpr float kGridPitch = 1.02f;
// Half of the 0.02 by which the pitch exceeds a unit island, so the gap is split evenly between
// both sides of the island.
constexpr float kGridMargin = 0.01f;

// Clamps negative counts to zero; a direct cast would turn -1 into a huge size.
size_t Size(int64_t count) { return static_cast<size_t>(count > 0 ? count : 0); }

}  // namespace

// Appends a range to the list of its source, extending the last range when the new one continues
// it on both sides. Strands 4 and 5 going to 0 and 1 become one range {4, 0, 2}, whereas 4 and 6
// going to 0 and 1 stay two. Only the last range is compared, so merging depends on the order of
// the calls, but the elements covered do not.
void ScatterData::RangeMap::Add(IHair* source, int32_t sourceFirst, int32_t destinationFirst, int32_t count)
{
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == source; });
    // The position in entries_ decides who wins later: the gathering methods visit entries in this
    // order, and a later source overwrites an earlier one at the same destination.
    if (entry == entries_.end()) {
        // The input hair (null) always comes first.
        entry = source == nullptr ? entries_.insert(entries_.begin(), {nullptr, {}})
                                  : entries_.insert(entries_.end(), {source, {}});
    }
    std::vector<SourceRange>& ranges = entry->second;
    if (!ranges.empty()) {
        SourceRange& r = ranges.back();
        if (sourceFirst == r.source + r.count && destinationFirst == r.destination + r.count) {
            r.count += count;
            return;
        }
    }
    ranges.push_back({sourceFirst, destinationFirst, count});
}

ScatterData::ScatterData() = default;
ScatterData::~ScatterData() = default;

// Sizes the arrays from outputStrandCount_, outputVertexCount_, the three has flags, useAtlas_ and
// textureAtlasScalingMethod, so these must have their final values first. Arrays of optional data
// that is switched off are left empty and must not be indexed. The two cursors and sourceRanges_
// are not reset here.
void ScatterData::Allocate(int32_t inputStrandCount)
{
    const size_t strands = Size(outputStrandCount_), vertices = outputVertexCount_;
    // -1 marks an input strand that has no output strand yet; CopyInputStrand depends on it to
    // detect a missing parent.
    inputToOutputStrand_.assign(Size(inputStrandCount), -1);
    copiedStrands_.assign(strands, false);
    vertices_.assign(vertices, Vector3(0.0f));
    strandTopologies_.assign(strands, StrandTopology{});
    surfacePositions_.assign(strands, MeshSurfacePosition{});
    strandIds_.assign(strands, 0);
    widths_.assign(hasWidths_ ? vertices : 0, 0.0f);
    strandRotations_.assign(hasStrandRotations_ ? strands : 0, 0.0f);
    strandGroups_.assign(hasStrandGroups_ ? strands : 0, 0);
    // CreateTextureAtlas indexes islandIds_ for each scattered strand, so the atlas method needs
    // useAtlas_ set. A scale of 1 leaves coordinates unchanged until a caller stores another.
    if (useAtlas_) {
        islandIds_.assign(strands, 0);
        atlasScales_.assign(textureAtlasScalingMethod != ScatterAtlasScaling_None ? strands : 0, Vector2(1.0f, 1.0f));
    }
}

// Key turns the input hair into null, so inputHair_ must be set before the first range is added;
// otherwise the input would be filed under its own pointer and lose its place at the front.
void ScatterData::AddSourceRange(IHair* source, int32_t sourceFirst, int32_t destinationFirst, int32_t count, MapIndex map)
{
    sourceRanges_[map].Add(Key(source), sourceFirst, destinationFirst, count);
}

// Appends input strand i at the current cursors. Points, widths, groups and rotation are copied at
// once, while channels and texture coordinates are recorded as ranges. A strand attached to
// another strand needs its parent to have an output strand already, so parents have to be handled
// before their children. On false the cursors have not moved.
bool ScatterData::CopyInputStrand(IHair& hair, int32_t i, int32_t inputStrandCount, IHair::CoordinateSpace space)
{
    const int32_t o = outputStrandIndex_, v = outputVertexOffset_;
    // f is the strand's first vertex in the source and c its point count; -1 stands for a failed
    // query. The points are read by strand and do not need f, but widths and per-vertex ranges do.
    int32_t f = -1, c = -1;
    if (!hair.GetStrandFirstVertexIndices(i, 1, &f))
        f = -1;
    if (!hair.GetStrandPointCounts(i, 1, &c))
        c = -1;
    // The sum is taken in 64 bits so that it cannot overflow before it is compared with the
    // allocated size. A strand with zero points passes.
    bool result = c >= 0 && o < outputStrandCount_ && int64_t(v) + c <= int64_t(vertices_.size()) &&
                  hair.GetStrandPoints(i, 0, c, vertices_.data() + v, space);
    TAVRIN_CHECK_LOGIC(result);

    MeshSurfacePosition position;
    // Set before the query, whose result is ignored, so that a strand for which nothing is filled
    // in keeps -1 as its face.
    position.faceIndex = -1;
    hair.GetSurfaceDependencies(i, 1, &position);
    // For a strand that depends on another strand, faceIndex holds the parent's index in the input
    // hair. It has to be translated because output numbering differs: if parent 7 was placed as
    // output strand 3, the child must store 3.
    if (Tavrin::Kavrilon::IsStrandOnStrandDependency(position)) {
        const int32_t q = position.faceIndex;
        if (q < 0 || q >= inputStrandCount || inputToOutputStrand_[static_cast<size_t>(q)] < 0) {
            TAVRIN_LOG_ERROR("Internal error: Cannot find old parent strand for skipped strand");
            return false;
        }
        position.faceIndex = inputToOutputStrand_[static_cast<size_t>(q)];
    }
    strandTopologies_[static_cast<size_t>(o)] = {v, c};
    surfacePositions_[static_cast<size_t>(o)] = position;
    // The new id is computed from the source strand's id and not from o, so it does not change
    // when the strand lands at another output position.
    const int32_t id = Tavrin::Kavrilon::GetStrandIdOrIndex(hair, i);
    strandIds_[static_cast<size_t>(o)] = static_cast<int32_t>(Tavrin::Kavrilon::HashStrandIds(static_cast<uint32_t>(id), 0, 0));

    if (hasStrandRotations_) {
        float rotation = 0.0f;
        if (hair.HasStrandRotations())
            hair.GetStrandRotations(i, 1, &rotation);
        strandRotations_[static_cast<size_t>(o)] = rotation;
    }
    // A hair without widths or groups of its own gives zeros where another source brought them.
    if (hasWidths_ && hair.HasWidths() && c > 0) {
        result = f >= 0 && hair.GetWidths(f, c, widths_.data() + v);
        TAVRIN_CHECK_LOGIC(result);
    }
    // Groups are per strand, so unlike widths they are read by strand index and do not need f.
    if (hasStrandGroups_ && hair.HasStrandGroups()) {
        result = hair.GetStrandGroups(i, 1, &strandGroups_[static_cast<size_t>(o)]);
        TAVRIN_CHECK_LOGIC(result);
    }
    // Per-strand data goes from i to o and per-vertex data from f to v. The vertex range is left
    // out for an empty strand or an unknown first vertex, and those elements then stay zero.
    if (ignoredStrandsChannels) {
        AddSourceRange(&hair, i, o, 1, Map_PerStrandChannels);
        if (c > 0 && f >= 0)
            AddSourceRange(&hair, f, v, c, Map_PerVertexChannels);
    }
    // Copied strands keep their own texture coordinates; the generated channels cover only scattered
    // strands, so without these a strand that was not scattered would lose its coordinates.
    if (ignoredStrandsTextureCoordinates) {
        AddSourceRange(&hair, i, o, 1, Map_PerStrandTextures);
        if (c > 0 && f >= 0)
            AddSourceRange(&hair, f, v, c, Map_PerVertexTextures);
    }
    // Makes CreateTextureAtlas skip this strand.
    copiedStrands_[static_cast<size_t>(o)] = true;
    // From here on, children of this strand can find their new parent index.
    inputToOutputStrand_[static_cast<size_t>(i)] = o;
    // The cursors move last, because every write above uses the slot they pointed to on entry.
    outputVertexOffset_ += c;
    ++outputStrandIndex_;
    return true;
}

// Records one strand taken from a reference hair and advances both cursors by it. Only its surface
// position, id and source ranges are stored here; points, topology, widths, group and rotation are
// not. A caller that fills those through the cursors has to do so before this call, since
// afterwards they point to the next strand.
void ScatterData::AddScatteredStrand(IHair& base, IHair& reference, int32_t b, int32_t r, int32_t f, int32_t c,
                                     const MeshSurfacePosition& position)
{
    const int32_t o = outputStrandIndex_, v = outputVertexOffset_;
    surfacePositions_[static_cast<size_t>(o)] = position;
    const uint32_t baseId = static_cast<uint32_t>(Tavrin::Kavrilon::GetStrandIdOrIndex(base, b));
    const uint32_t referenceId = static_cast<uint32_t>(Tavrin::Kavrilon::GetStrandIdOrIndex(reference, r));
    // Both ids enter the hash, so copies of one reference strand on different base strands are
    // told apart, as are different reference strands on the same base.
    strandIds_[static_cast<size_t>(o)] = static_cast<int32_t>(Tavrin::Kavrilon::HashStrandIds(baseId, referenceId));
    // With ScatterChannels_Both two sources are recorded for the same destination. The input hair
    // is visited first, so where both have a channel of the same name the reference value replaces
    // the base value: 1 from the base and 2 from the reference gives 2.
    if (perStrandChannels == ScatterChannels_Base || perStrandChannels == ScatterChannels_Both)
        AddSourceRange(&base, b, o, 1, Map_PerStrandChannels);
    if (perStrandChannels == ScatterChannels_Scattered || perStrandChannels == ScatterChannels_Both)
        AddSourceRange(&reference, r, o, 1, Map_PerStrandChannels);
    // The output points follow the reference strand's count, so per-vertex data can only come from
    // the reference; base vertices would not match them one to one.
    if (perVertexChannels && c > 0)
        AddSourceRange(&reference, f, v, c, Map_PerVertexChannels);
    // The atlas starts from the reference coordinates too and rearranges them later in
    // CreateTextureAtlas.
    if (textureCoordinateGenerationMethod == ScatterTexture_CopyReference ||
        textureCoordinateGenerationMethod == ScatterTexture_Atlas) {
        AddSourceRange(&reference, r, o, 1, Map_GeneratedPerStrandTextures);
        if (c > 0)
            AddSourceRange(&reference, f, v, c, Map_GeneratedPerVertexTextures);
    } else if (textureCoordinateGenerationMethod == ScatterTexture_CopyInput) {
        AddSourceRange(&base, b, o, 1, Map_GeneratedPerStrandTextures);
    }
    // Must match the points the caller stored for this strand, since CopyOutput checks that the
    // offsets add up to the full vertex count.
    outputVertexOffset_ += c;
    ++outputStrandIndex_;
}

// Merges channels in order of first appearance. With channel a in the input and b and a in a
// reference, the result is a, b, and the reference's a is written into the first array.
ScatterData::GatheredChannels ScatterData::GatherSelectedChannelData(IHair::StrandDataType type, int32_t elementCount) const
{
    const RangeMap& map = sourceRanges_[type == StrandDataType::PerStrand ? Map_PerStrandChannels : Map_PerVertexChannels];
    GatheredChannels gathered;
    for (const auto& [key, ranges] : map.Entries()) {
        const IHair& source = Source(key);
        const int32_t count = std::max(source.GetStrandChannelCount(type), 0);
        std::vector<StrandChannelName> names(Size(count));
        bool result = count == 0 || source.GetStrandChannelNames(type, 0, count, names.data());
        TAVRIN_CHECK_LOGIC(result);
        for (int32_t j = 0; j < count; ++j) {
            auto found = std::find(gathered.names.begin(), gathered.names.end(), names[static_cast<size_t>(j)]);
            // Taken before the push_back below, which may invalidate found. For a new name it
            // equals the old size, which is exactly the slot about to be added.
            size_t index = static_cast<size_t>(found - gathered.names.begin());
            if (found == gathered.names.end()) {
                gathered.names.push_back(names[static_cast<size_t>(j)]);
                // Filled with zeros over all elements, so an element whose source lacks this
                // channel reads 0.
                gathered.values.emplace_back(Size(elementCount), 0.0f);
            }
            std::vector<float>& values = gathered.values[index];
            for (const SourceRange& range : ranges) {
                // The range is checked before the source writes straight into the array; the
                // 64-bit sum keeps a large destination from wrapping past the test.
                result = range.destination >= 0 && int64_t(range.destination) + range.count <= elementCount &&
                         source.GetStrandChannelData(type, j, range.source, range.count, values.data() + range.destination);
                TAVRIN_CHECK_LOGIC(result);
            }
        }
    }
    return gathered;
}

void ScatterData::CopySelectedChannelDataToOutput(IHair& output, IHair::StrandDataType type, int32_t elementCount) const
{
    // Gathered completely before the channel count changes, because the output may be one of the
    // sources.
    const GatheredChannels gathered = GatherSelectedChannelData(type, elementCount);
    const int32_t count = static_cast<int32_t>(gathered.names.size());
    output.SetStrandChannelCount(type, count);
    bool result = count == 0 || output.SetStrandChannelNames(type, 0, count, gathered.names.data());
    TAVRIN_CHECK_LOGIC(result);
    for (int32_t j = 0; j < count; ++j) {
        result = elementCount == 0 ||
                 output.SetStrandChannelData(type, j, 0, elementCount, gathered.values[static_cast<size_t>(j)].data());
        TAVRIN_CHECK_LOGIC(result);
    }
}

// Each source counts its channels of the given type separately. With types per-strand, per-vertex,
// per-vertex, asking for per-vertex puts channel 1 at ordinal 0 and channel 2 at ordinal 1.
// Elements not covered by a range, or whose source has fewer channels, stay zero.
std::vector<std::vector<Vector3>> ScatterData::GetSelectedTextureCoordinatesByChannel(MapIndex map, IHair::StrandDataType type,
                                                                                      int32_t elementCount) const
{
    std::vector<std::vector<Vector3>> result;
    for (const auto& [key, ranges] : sourceRanges_[map].Entries()) {
        const IHair& source = Source(key);
        const int32_t channels = source.GetTextureCoordinateChannelCount();
        size_t ordinal = 0;
        for (int32_t i = 0; i < channels; ++i) {
            if (source.GetTextureCoordinateDataType(i) != type)
                continue;
            // The ordinal grows by one per match and can never be more than one past the end, so
            // adding a single array is enough.
            if (ordinal == result.size())
                result.emplace_back(Size(elementCount), Vector3(0.0f));
            std::vector<Vector3>& values = result[ordinal];
            for (const SourceRange& range : ranges) {
                const bool read = range.destination >= 0 && int64_t(range.destination) + range.count <= elementCount &&
                                  source.GetTextureCoordinates(i, range.source, range.count,
                                                               values.data() + range.destination, type);
                // Hides the vector of the same name inside this loop body only.
                bool result = read;
                TAVRIN_CHECK_LOGIC(result);
            }
            ++ordinal;
        }
    }
    return result;
}

// Gives each island one equal cell, filled row by row in the order of the island store.
// Coordinates are expected in 0 to 1; values outside that reach into neighbouring cells. With two
// columns, u = 0 in column 1 becomes (0 + 1.02 + 0.01) * 0.4902 = 0.505 and u = 1 becomes 0.995.
std::vector<AtlasCoordinate> ScatterData::LayOutIslandsInGrid(const AtlasIslandStore& islands) const
{
    std::vector<AtlasCoordinate> layout;
    const int32_t k = static_cast<int32_t>(islands.size());
    // Without this return the square root below would be taken of -1.
    if (k == 0)
        return layout;
    // Yields the square root of k rounded up, without testing for exact squares: k = 4 gives 1 + 1
    // = 2 columns and 2 rows, k = 5 gives 2 + 1 = 3 columns and 2 rows.
    const int32_t columns = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(k - 1)))) + 1;
    const int32_t rows = (k - 1) / columns + 1;
    const float sx = kGridScale / static_cast<float>(columns), sy = kGridScale / static_cast<float>(rows);
    int32_t j = 0;
    for (const auto& [key, strands] : islands) {
        const float column = static_cast<float>(j % columns), row = static_cast<float>(j / columns);
        for (const auto& [subKey, strand] : strands) {
            const size_t n = std::min(strand.points.size(), strand.vertexIndices.size());
            for (size_t p = 0; p < n; ++p) {
                const Vector2& uv = strand.points[p];
                layout.push_back({strand.vertexIndices[p],
                                  Vector3((uv[0] + column * kGridPitch + kGridMargin) * sx,
                                          (uv[1] + row * kGridPitch + kGridMargin) * sy, 0.0f)});
            }
        }
        // Advances per island and not per strand, so all strands of an island share its cell.
        ++j;
    }
    return layout;
}

// Expects each array in channels to hold elementCount entries. With one generated channel and two
// copied ones, the first is overlaid and the second is appended whole.
void ScatterData::OverlayCopiedStrandCoordinates(MapIndex map, IHair::StrandDataType type, int32_t elementCount,
                                                 std::vector<std::vector<Vector3>>& channels) const
{
    std::vector<std::vector<Vector3>> copied = GetSelectedTextureCoordinatesByChannel(map, type, elementCount);
    for (size_t k = 0; k < copied.size(); ++k) {
        if (k >= channels.size()) {
            channels.push_back(std::move(copied[k]));
            continue;
        }
        // Only the recorded ranges are copied. The gathered array is zero everywhere else, so
        // copying all of it would wipe the coordinates of the scattered strands.
        for (const auto& [key, ranges] : sourceRanges_[map].Entries())
            for (const SourceRange& range : ranges)
                std::copy_n(copied[k].begin() + range.destination, range.count, channels[k].begin() + range.destination);
    }
}

// Handles each reference texture channel separately: the points of scattered strands are collected
// by island, laid out, and written back by vertex index. Needs the topologies, island ids and,
// with scaling, atlas scales of all strands. The ordinal is returned with the coordinates because
// channels that fail are skipped.
std::vector<std::pair<size_t, std::vector<Vector3>>> ScatterData::CreateTextureAtlas(int32_t vertexCount) const
{
    const int32_t n = outputStrandCount_;
    const std::vector<std::vector<Vector3>> channels =
        GetSelectedTextureCoordinatesByChannel(Map_GeneratedPerVertexTextures, StrandDataType::PerVertex, vertexCount);
    const bool scaled = textureAtlasScalingMethod != ScatterAtlasScaling_None;
    std::vector<std::pair<size_t, std::vector<Vector3>>> result;
    for (size_t i = 0; i < channels.size(); ++i) {
        AtlasIslandStore islands;
        for (int32_t s = 0; s < n; ++s) {
            // A copied strand has no reference coordinates to lay out; it would only stretch its island.
            if (copiedStrands_[static_cast<size_t>(s)])
                continue;
            const StrandTopology& topology = strandTopologies_[static_cast<size_t>(s)];
            // The inner key is always 0, so all strands with the same island id are joined into
            // one point list.
            AtlasIslandStrand& island = islands[islandIds_[static_cast<size_t>(s)]][0];
            const Vector2 scale = scaled ? atlasScales_[static_cast<size_t>(s)] : Vector2(1.0f, 1.0f);
            for (int32_t p = topology.firstVertexIndex; p < topology.firstVertexIndex + topology.pointCount; ++p) {
                const Vector3& uvw = channels[i][static_cast<size_t>(p)];
                island.vertexIndices.push_back(p);
                // The third texture component is dropped; the atlas is flat.
                island.points.emplace_back(uvw[0] * scale[0], uvw[1] * scale[1]);
            }
        }
        // Scaled islands can differ in size, which the grid of equal cells does not account for,
        // so they go to LayoutTextureAtlas.
        const std::vector<AtlasCoordinate> layout = scaled ? LayoutTextureAtlas(islands, true) : LayOutIslandsInGrid(islands);
        // Also reached when every output strand is a copied one, since no island is created then.
        if (layout.empty()) {
            TAVRIN_LOG_WARNING("Cannot generate texture atlas for channel {}", i);
            continue;
        }
        // Vertices without a layout entry, such as those of copied strands, stay zero here;
        // CopyOutput overlays the copied strands' coordinates afterwards.
        std::vector<Vector3> coordinates(Size(vertexCount), Vector3(0.0f));
        for (const AtlasCoordinate& entry : layout)
            if (entry.vertexIndex >= 0 && entry.vertexIndex < vertexCount)
                coordinates[static_cast<size_t>(entry.vertexIndex)] = entry.coordinate;
        result.emplace_back(i, std::move(coordinates));
    }
    return result;
}

// Call once, after all strands have been appended: both cursors must have reached the allocated
// counts, or part of the arrays would still hold defaults.
void ScatterData::CopyOutput(IHair& output, IHair::CoordinateSpace space, bool usePerStrandTransforms) const
{
    TAVRIN_CHECK_LOGIC(outputStrandIndex_ == outputStrandCount_);
    TAVRIN_CHECK_LOGIC(outputVertexOffset_ == static_cast<int32_t>(outputVertexCount_));
    const int32_t S = outputStrandCount_, V = static_cast<int32_t>(outputVertexCount_);

    // Everything that comes from the source hairs is read before the first write: the output may be
    // the input hair itself.
    const GatheredChannels strandChannels = GatherSelectedChannelData(StrandDataType::PerStrand, S);
    const GatheredChannels vertexChannels = GatherSelectedChannelData(StrandDataType::PerVertex, V);
    std::vector<std::pair<StrandDataType, std::vector<Vector3>>> textures;
    const auto addTextures = [&](std::vector<std::vector<Vector3>>&& channels, StrandDataType type) {
        for (std::vector<Vector3>& channel : channels)
            textures.emplace_back(type, std::move(channel));
    };
    std::vector<std::vector<Vector3>> perStrand, perVertex;
    switch (textureCoordinateGenerationMethod) {
    case ScatterTexture_CopyReference:
        perStrand = GetSelectedTextureCoordinatesByChannel(Map_GeneratedPerStrandTextures, StrandDataType::PerStrand, S);
        perVertex = GetSelectedTextureCoordinatesByChannel(Map_GeneratedPerVertexTextures, StrandDataType::PerVertex, V);
        break;
    case ScatterTexture_CopyInput:
        perStrand = GetSelectedTextureCoordinatesByChannel(Map_GeneratedPerStrandTextures, StrandDataType::PerStrand, S);
        break;
    case ScatterTexture_Atlas: {
        for (auto& [ordinal, channel] : CreateTextureAtlas(V)) {
            // Fills gaps left by skipped channels with zeros so that ordinals keep their meaning.
            // If only ordinal 1 could be laid out, channel 0 exists and is all zeros.
            perVertex.resize(std::max(perVertex.size(), ordinal + 1), std::vector<Vector3>(Size(V), Vector3(0.0f)));
            perVertex[ordinal] = std::move(channel);
        }
        break;
    }
    default:
        break;
    }
    // Has to follow the generation above, which leaves copied strands at zero. With
    // ScatterTexture_None nothing is collected and the output ends with no texture channels.
    if (textureCoordinateGenerationMethod != ScatterTexture_None) {
        OverlayCopiedStrandCoordinates(Map_PerStrandTextures, StrandDataType::PerStrand, S, perStrand);
        OverlayCopiedStrandCoordinates(Map_PerVertexTextures, StrandDataType::PerVertex, V, perVertex);
    }
    // Per-strand channels come first in the output, so a channel's number can differ from its
    // number in the source hair.
    addTextures(std::move(perStrand), StrandDataType::PerStrand);
    addTextures(std::move(perVertex), StrandDataType::PerVertex);

    output.SetUsesStrandTopology(true);
    output.SetUsesStrandIds(true);
    output.SetUsesGuideDependency(false);
    output.SetCoordinateSpace(space);
    output.SetUsesPerStrandTransformations(usePerStrandTransforms);
    // The surface positions are written for every strand; an output that cannot hold them would lose
    // the links of propagated strands to their parents and the frames that come from the surface.
    if (inputHair_ != nullptr && (inputHair_->HasSurfaceDependency() || usePerStrandTransforms))
        output.SetUsesSurfaceDependency(true);
    output.SetUsesWidths(hasWidths_);
    output.SetUsesStrandGroups(hasStrandGroups_);
    output.SetUsesStrandRotations(hasStrandRotations_);
    output.SetStrandCount(S);
    output.SetVertexCount(V);
    // Empty arrays are skipped here and below; data() of an empty vector may be null.
    if (V > 0)
        output.SetVertices(0, V, vertices_.data(), space);
    if (S > 0) {
        output.SetStrandTopologies(0, S, strandTopologies_.data());
        output.SetSurfaceDependencies(0, S, surfacePositions_.data());
        output.SetStrandIds(0, S, strandIds_.data());
    }
    bool result = true;
    if (hasWidths_ && V > 0) {
        result = output.SetWidths(0, V, widths_.data());
        TAVRIN_CHECK_LOGIC(result);
    }
    if (hasStrandGroups_ && S > 0) {
        result = output.SetStrandGroups(0, S, strandGroups_.data());
        TAVRIN_CHECK_LOGIC(result);
    }
    if (hasStrandRotations_ && S > 0) {
        result = output.SetStrandRotations(0, S, strandRotations_.data());
        TAVRIN_CHECK_LOGIC(result);
    }
    // Stops at the first failing write and reports through a single check at the end.
    const auto writeChannels = [&](StrandDataType type, const GatheredChannels& gathered, int32_t elements) {
        const int32_t count = static_cast<int32_t>(gathered.names.size());
        // Going through zero discards the output's earlier channels, so none of their contents
        // carry over into the new ones.
        output.SetStrandChannelCount(type, 0);
        output.SetStrandChannelCount(type, count);
        bool written = count == 0 || output.SetStrandChannelNames(type, 0, count, gathered.names.data());
        for (int32_t j = 0; j < count && written; ++j)
            written = elements == 0 ||
                      output.SetStrandChannelData(type, j, 0, elements, gathered.values[static_cast<size_t>(j)].data());
        bool result = written;
        TAVRIN_CHECK_LOGIC(result);
    };
    writeChannels(StrandDataType::PerStrand, strandChannels, S);
    writeChannels(StrandDataType::PerVertex, vertexChannels, V);

    // Points and topology have been replaced above, so anything derived from the former geometry
    // is stale.
    output.InvalidateStrandTransformsAndBoundingBox();
    if (auto* legacy = dynamic_cast<IHair__deprecated*>(&output))
        legacy->InvalidateCachedGeometry();

    // Cleared first for the same reason as the data channels; each write below then passes the
    // type its channel is to have.
    output.SetTextureCoordinateChannelCount(0);
    output.SetTextureCoordinateChannelCount(static_cast<int32_t>(textures.size()));
    for (size_t c = 0; c < textures.size(); ++c) {
        const auto& [type, values] = textures[c];
        result = values.empty() ||
                 output.SetTextureCoordinates(static_cast<int32_t>(c), 0, static_cast<int32_t>(values.size()), values.data(), type);
        TAVRIN_CHECK_LOGIC(result);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
