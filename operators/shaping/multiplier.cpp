/*
 * Replaces chosen strands by several copies fanned out around them and passes the other strands
 * through, building a second hair from the input. MultiplyStrands first decides the copy counts
 * and works out where each copy goes, reading only the input; then it shapes the output, has
 * WriteStrandTables fill the per-strand data and finally computes the points in parallel.
 * MultiplierOutput carries these decisions from the first step to the later ones, which index the
 * output through it. Random numbers are positioned by strand id, so threads and bands do not
 * affect the result. Optional release hooks tell the caller how far the work has come, and moved
 * roots can be grounded at the end.
 */
#include "operators/shaping/multiplier.h"

#include <numbers>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "hair/curvemanipulator.h"
#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/strandchannelaccessor.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandids.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/detail.h"
#include "operators/shaping/hairgrounder.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::StrandChannelName;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;


// A negative count gives an empty vector instead of a huge size after the cast.
template <class T>
std::vector<T> Buffer(int64_t count, const T& value = T())
{
    return std::vector<T>(static_cast<size_t>(count > 0 ? count : 0), value);
}

// A missing curve counts as the constant 1 and leaves the product it enters unchanged.
float Evaluate(const MultiplierCurve* curve, float t) { return curve != nullptr ? curve->Evaluate(t) : 1.0f; }

bool HasChannel(const StrandChannel& channel) { return channel.type != Tavrin::Kavrilon::StrandChannelType_None; }

// The output's counts, worked out before the output is touched; the output's tables are then written
// straight into it, first the per-strand ones and then, once they are done, the points.
struct MultiplierOutput {
    int32_t strandCount = 0;
    // Summed in 64 bits and checked against INT32_MAX before the output is shaped, so later casts
    // of vertex positions to int32_t lose nothing.
    int64_t vertexCount = 0;
    std::vector<StrandChannelName> strandChannelNames;
    std::vector<StrandChannelName> vertexChannelNames;
    std::vector<StrandDataType> textureTypes;
    std::vector<bool> applyToRoot;
    // Per input strand.
    std::vector<int32_t> counts, firsts, copyCounts, inputIds, firstOutput;
    // Copy k of strand i is output strand firstOutput[i] + k and its points start at
    // firstOutputVertex[i] + k * counts[i]. With counts {4, 3} and copies {2, 3}, firstOutput is
    // {0, 2} and firstOutputVertex is {0, 8}; the last copy starts at vertex 14 and the output has
    // 17 vertices.
    std::vector<int64_t> firstOutputVertex;
    // Kept apart from the copy count, because a multiplied strand may also end up with one copy
    // and is then still displaced unless the original is preserved.
    std::vector<bool> multiplied;
    int32_t strandChannelCount = 0;
    int32_t vertexChannelCount = 0;
    bool useWidths = false;
    bool useGroups = false;
};

// Input strands read at a time when their per-strand data is spread over their copies.
constexpr int32_t kMultiplierStrandBlock = 256;

// The first strand of each band of the points pass, then n: one band unless banded, else about
// kBandCount of them, each large enough to keep the workers busy. The input's points not yet read
// are at most a band behind the output's.
constexpr int32_t kBandCount = 32;
constexpr int32_t kMinimumBandStrands = 4096;
// For n = 10000 a banded pass gives {0, 4096, 8192, 10000}, since 10000 / 32 is below the minimum
// size; for n = 200000 the size is 6250 and there are 32 bands. An empty hair gives {0, 0}, so
// callers can rely on at least two entries. The 64-bit counter keeps the last step from
// overflowing.
std::vector<int32_t> StrandBands(int32_t n, bool banded)
{
    std::vector<int32_t> bands{0};
    const int32_t size = banded ? std::max((n + kBandCount - 1) / kBandCount, kMinimumBandStrands) : std::max(n, 1);
    for (int64_t first = size; first < n; first += size)
        bands.push_back(static_cast<int32_t>(first));
    bands.push_back(n);
    return bands;
}

// The guide bindings of every copy, made as one table of entries that the output takes in one call.
void WriteGuideDependencies(IHair& input, IHair& output, const MultiplierOutput& out)
{
    const int32_t n = static_cast<int32_t>(out.counts.size());
    const int32_t S = out.strandCount;
    std::vector<GuideDependency> records = Buffer<GuideDependency>(n);
    input.GetGuideDependencies(0, n, records.data());
    auto* base = dynamic_cast<HairBase*>(&output);
    // Without a HairBase there is no table to hand over, so the records go through the general
    // interface one copy at a time.
    if (base == nullptr) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < out.copyCounts[static_cast<size_t>(i)]; ++k)
                output.SetGuideDependencies(out.firstOutput[static_cast<size_t>(i)] + k, 1, &records[static_cast<size_t>(i)]);
        return;
    }
    // A record's entries end at its first unused guide, as the fixed-size form is stored.
    const auto entriesOf = [](const GuideDependency& d) {
        int32_t e = 0;
        while (e < 3 && d.guideIndex[e] != -1)
            ++e;
        return e;
    };
    // Each output strand gets its own run of entries, even when copies share a parent. Parents
    // with 2 and 3 entries and 2 and 1 copies give the offsets 0, 2, 4 and a total of 7.
    std::vector<uint32_t> offsets = Buffer<uint32_t>(S);
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const size_t si = static_cast<size_t>(i);
        const int32_t e = entriesOf(records[si]);
        for (int32_t k = 0; k < out.copyCounts[si]; ++k) {
            offsets[static_cast<size_t>(out.firstOutput[si] + k)] = static_cast<uint32_t>(total);
            total += e;
        }
    }
    // The offsets were narrowed to 32 bits while they were summed, so they must not be used until
    // this check has passed.
    TAVRIN_CHECK_LOGIC(total <= INT32_MAX);
    std::vector<GuideDependencyEntry> entries(static_cast<size_t>(total));
    // The runs of different copies do not overlap, so the workers can fill the shared table
    // without locking.
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t u = begin; u < end; ++u) {
            const GuideDependency& d = records[u];
            const int32_t e = entriesOf(d);
            for (int32_t k = 0; k < out.copyCounts[u]; ++k) {
                GuideDependencyEntry* to = entries.data() + offsets[static_cast<size_t>(out.firstOutput[u] + k)];
                for (int32_t x = 0; x < e; ++x)
                    to[x] = {d.guideIndex[x], d.weight[x]};
            }
        }
    });
    records = {};
    // Handed over whole: at a million strands the lists are about 28 MB.
    base->TakeVariableGuideDependencies(std::move(offsets), std::move(entries));
}

// The per-strand tables of the copies, written straight into the output. Topologies and ids are
// made as one table each and let go before the next; the rest is read a block of input strands at a
// time and written copy by copy.
void WriteStrandTables(const MultiplierParameters& P, IHair& input, IHair& output, const MultiplierOutput& out)
{
    const int32_t n = static_cast<int32_t>(out.counts.size());
    const int32_t S = out.strandCount;
    // Visits the copies in output order and passes the input strand, the copy number and the
    // output strand. Strands with a copy count of 0 are passed over.
    const auto forEachCopy = [&](auto write) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < out.copyCounts[static_cast<size_t>(i)]; ++k)
                write(static_cast<size_t>(i), k, static_cast<size_t>(out.firstOutput[static_cast<size_t>(i)] + k));
    };
    // Without a topology table the output gets its strand length from the global point count that
    // MultiplyStrands sets beforehand.
    if (input.UsesStrandTopology()) {
        std::vector<StrandTopology> topologies = Buffer<StrandTopology>(S);
        forEachCopy([&](size_t si, int32_t k, size_t o) {
            const int32_t c = out.counts[si];
            topologies[o] = {static_cast<int32_t>(out.firstOutputVertex[si] + int64_t(k) * c), c};
        });
        output.SetStrandTopologies(0, S, topologies.data());
    }
    // A copy's id is made from its parent's id and its copy number, not from its output index, so
    // a change in the copy count of another strand leaves it as it is.
    if (input.HasStrandIds()) {
        std::vector<int32_t> ids = Buffer<int32_t>(S);
        forEachCopy([&](size_t si, int32_t k, size_t o) {
            ids[o] = static_cast<int32_t>(
                Tavrin::Kavrilon::HashStrandIds(static_cast<uint32_t>(out.inputIds[si]), static_cast<uint32_t>(k)));
        });
        output.SetStrandIds(0, S, ids.data());
    }
    if (input.HasGuideDependency())
        WriteGuideDependencies(input, output, out);

    const bool useSurface = input.HasSurfaceDependency();
    const bool useTransforms = input.UsesPerStrandTransformations();
    const bool inputGroups = input.HasStrandGroups();
    const bool useRotations = input.HasStrandRotations();
    const int32_t channels = out.strandChannelCount;
    // Per-vertex coordinates are left to the points pass, since the vertex count is not set yet at
    // this stage.
    std::vector<int32_t> perStrandTextures;
    for (size_t t = 0; t < out.textureTypes.size(); ++t)
        if (out.textureTypes[t] == StrandDataType::PerStrand)
            perStrandTextures.push_back(static_cast<int32_t>(t));
    // The buffers belong to one worker's range and are reused from block to block. Output strands
    // of different input strands are distinct, so each worker writes its own entries.
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        std::vector<MeshSurfacePosition> positions;
        std::vector<Matrix34> transforms;
        std::vector<int32_t> groups;
        std::vector<float> rotations, values;
        std::vector<Vector3> coordinates;
        for (uint32_t b = begin; b < end; b += kMultiplierStrandBlock) {
            const int32_t first = static_cast<int32_t>(b);
            // The last block of a range may be shorter: a range of 600 strands is read as 256, 256
            // and 88.
            const int32_t count = static_cast<int32_t>(std::min<uint32_t>(end - b, kMultiplierStrandBlock));
            const size_t block = static_cast<size_t>(count);
            // Each buffer is refilled with defaults before it is read into, so an entry the input
            // does not supply cannot keep a value from the previous block.
            if (useSurface) {
                positions.assign(block, MeshSurfacePosition{});
                input.GetSurfaceDependencies(first, count, positions.data());
            }
            if (useTransforms) {
                transforms.assign(block, Matrix34::Identity());
                input.GetStrandToObjectTransforms(first, count, transforms.data());
            }
            if (inputGroups) {
                groups.assign(block, 0);
                input.GetStrandGroups(first, count, groups.data());
            }
            if (useRotations) {
                rotations.assign(block, 0.0f);
                input.GetStrandRotations(first, count, rotations.data());
            }
            // One channel after another, with the block's strands side by side inside it: in a
            // full block, strand 5 of channel 2 is at 256 * 2 + 5 = 517. The write below uses the
            // same formula, with the actual block length.
            values.assign(block * static_cast<size_t>(channels), 0.0f);
            for (int32_t j = 0; j < channels; ++j)
                input.GetStrandChannelData(StrandDataType::PerStrand, j, first, count, values.data() + block * static_cast<size_t>(j));
            coordinates.assign(block * perStrandTextures.size(), Vector3(0.0f));
            for (size_t t = 0; t < perStrandTextures.size(); ++t)
                input.GetTextureCoordinates(perStrandTextures[t], first, count, coordinates.data() + block * t,
                                            StrandDataType::PerStrand);
            for (size_t j = 0; j < block; ++j) {
                const size_t si = b + j;
                for (int32_t k = 0; k < out.copyCounts[si]; ++k) {
                    const int32_t o = out.firstOutput[si] + k;
                    if (useSurface) {
                        // A local copy, because the face index may be rewritten for this strand
                        // while the block's record stays as read. For a strand-on-strand
                        // dependency that index is an input strand number, which has to be turned
                        // into output numbering: with firstOutput[7] = 21, a 7 becomes 21.
                        MeshSurfacePosition position = positions[j];
                        // An unmultiplied strand grown on another follows that strand's first copy.
                        if (!out.multiplied[si] && Tavrin::Kavrilon::IsStrandOnStrandDependency(position) &&
                            position.faceIndex >= 0 && position.faceIndex < n)
                            position.faceIndex = out.firstOutput[static_cast<size_t>(position.faceIndex)];
                        output.SetSurfaceDependencies(o, 1, &position);
                    }
                    if (useTransforms)
                        output.SetStrandToObjectTransforms(o, 1, &transforms[j]);
                    // Copy 0 keeps the input's group, or 0 if the input has none; the later copies
                    // get the result group. This goes by copy number alone, whether or not the
                    // original strand is preserved.
                    if (out.useGroups) {
                        const int32_t group = k == 0 ? (inputGroups ? groups[j] : 0) : P.resultStrandGroup;
                        output.SetStrandGroups(o, 1, &group);
                    }
                    if (useRotations)
                        output.SetStrandRotations(o, 1, &rotations[j]);
                    for (int32_t c = 0; c < channels; ++c)
                        output.SetStrandChannelData(StrandDataType::PerStrand, c, o, 1,
                                                    &values[block * static_cast<size_t>(c) + j]);
                    for (size_t t = 0; t < perStrandTextures.size(); ++t)
                        output.SetTextureCoordinates(perStrandTextures[t], o, 1, &coordinates[block * t + j],
                                                     StrandDataType::PerStrand);
                }
            }
        }
    });
}

}  // namespace

// Looks the parameters up by name, and a name the container does not have leaves the member at its
// present value. Maps, channels and curves are not read here and stay as the caller set them.
void MultiplierParameters::CopyParameters(const Core::IParameterContainer& parameters, bool rendering)
{
    const auto index = [&](const char* name) { return parameters.GetParameterIndex(name); };
    const auto readInt = [&](const char* name, int32_t& value) {
        if (const int32_t i = index(name); i >= 0)
            parameters.GetValue(i, value);
    };
    const auto readFloat = [&](const char* name, float& value) {
        if (const int32_t i = index(name); i >= 0)
            parameters.GetValue(i, value);
    };
    const auto readBool = [&](const char* name, bool& value) {
        if (const int32_t i = index(name); i >= 0)
            parameters.GetValue(i, value);
    };
    readInt("randomSeed", randomSeed);
    int32_t group = 0;
    readInt("strandGroup", group);
    const wchar_t* pattern = nullptr;
    if (const int32_t i = index("strandGroupPattern"); i >= 0)
        parameters.GetValue(i, pattern);
    // A written pattern takes precedence over the group number. The number becomes a pattern only
    // when the text is empty, so group 3 gives "3", while group 0 leaves the pattern empty.
    strandGroupPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    if (strandGroupPattern.empty() && group != 0)
        strandGroupPattern = std::to_string(group);
    readFloat("probability", probability);
    readInt("copies", copies);
    int32_t viewPercent = 100;
    readInt("copiesViewPercent", viewPercent);
    // Outside rendering the count is reduced for display and rounded: 10 copies at 25 percent are
    // 2.5 and become 3. The lower bound of 1 keeps a small percentage from removing strands, as
    // with 2 copies at 10 percent, where 0.2 rounds to 0.
    if (!rendering)
        copies = std::max(1, static_cast<int32_t>(std::lround(static_cast<double>(copies) * viewPercent / 100.0)));
    readFloat("spreadRoot", spreadRoot);
    readFloat("spreadTip", spreadTip);
    readFloat("fluffRoot", fluffRoot);
    readFloat("fluffTip", fluffTip);
    readFloat("shiftRoot", shiftRoot);
    readFloat("shiftTip", shiftTip);
    readFloat("twist", twist);
    readBool("preserveStrandLengths", preserveStrandLengths);
    readBool("preserveOriginalStrand", preserveOriginalStrand);
    readInt("resultStrandGroup", resultStrandGroup);
    readBool("groundGenStrands", groundGenStrands);
}

// Works in stages: decide on the input alone, shape the output, write the per-strand tables, write
// the points, ground the roots. A failure in the first stage returns with the output untouched;
// one while the tables or points are written empties it.
void MultiplyStrands(const MultiplierParameters& P, IHair& input, IHair& output, const MultiplierInputRelease& release)
{
    // The output is resized and overwritten while the input is still being read, so the two must
    // be different objects.
    if (&input == &output) {
        TAVRIN_LOG_ERROR("Multiplier: the output must be another hair than the input");
        return;
    }
    const int32_t n = std::max(input.GetStrandCount(), 0);
    const auto* legacyInput = dynamic_cast<const IHair__deprecated*>(&input);

    // Local copies of the map inputs, because sample points are attached to them below and the
    // parameters are const.
    TextureMapInput probabilityMap = P.probabilityMap.input, copiesMap = P.copiesMap.input,
                    spreadMap = P.spreadMap.input, fluffMap = P.fluffMap.input, shiftMap = P.shiftMap.input;
    MultiplierOutput out;
    // Lives outside the guarded block since the maps are given a span over it and the points pass
    // still samples them.
    std::vector<Vector3> rootCoordinates;
    bool sampled = false;
    // Gives the neutral factor 1 when there is no map or the hair has no texture coordinates to
    // sample it with.
    const auto mapValue = [&](const TextureMapInput& map, int32_t i) {
        return sampled && map.HasMap() ? map.GetValue(i, 0.0f, 1.0f) : 1.0f;
    };
    StrandChannelAccessor probabilityChannel, copiesChannel, spreadChannel, fluffChannel, shiftChannel;

    const bool computed = RunGuarded("Multiplier", [&] {
        Tavrin::Kavrilon::StrandGroupApplicationTester tester;
        tester.SetHair(input);
        tester.SetAllowedGroupSet(P.strandGroupPattern.c_str());
        std::vector<int32_t>& counts = out.counts;
        std::vector<int32_t>& firsts = out.firsts;
        counts = Buffer<int32_t>(n);
        firsts = Buffer<int32_t>(n);
        input.GetStrandPointCounts(0, n, counts.data());
        input.GetStrandFirstVertexIndices(0, n, firsts.data());
        const int32_t inputVertexCount = std::max(input.GetVertexCount(), 0);
        for (int32_t i = 0; i < n; ++i) {
            // A strand whose range lies outside the vertices is treated as empty.
            const int32_t c = counts[static_cast<size_t>(i)], f = firsts[static_cast<size_t>(i)];
            // The zeroed pair lets the later passes read f to f + c without another range test.
            // Such a strand falls short of two points and is therefore passed on once, without
            // points.
            if (c < 0 || f < 0 || int64_t(f) + c > inputVertexCount)
                counts[static_cast<size_t>(i)] = 0, firsts[static_cast<size_t>(i)] = 0;
        }
        // The roots' coordinates are read only for a map (12 bytes a strand, kept to the end).
        bool anyMap = false;
        for (const TextureMapInput* map : {&probabilityMap, &copiesMap, &spreadMap, &fluffMap, &shiftMap})
            anyMap = anyMap || map->HasMap();
        sampled = anyMap && input.GetTextureCoordinateChannelCount() > 0 && n > 0;
        if (sampled) {
            Tavrin::Kavrilon::GetPerStrandTextureCoordinates(input, rootCoordinates, 0);
            // Brings the list to exactly one coordinate per strand, with zeros for missing ones,
            // so that the span of n entries handed to the maps is covered.
            rootCoordinates.resize(static_cast<size_t>(n), Vector3(0.0f));
            for (TextureMapInput* map : {&probabilityMap, &copiesMap, &spreadMap, &fluffMap, &shiftMap})
                if (map->HasMap())
                    map->SetSampleSpan(Span<const Vector3>(rootCoordinates.data(), n));
        }
        probabilityChannel.Initialize(input, P.probabilityChannel);
        copiesChannel.Initialize(input, P.copiesChannel);
        spreadChannel.Initialize(input, P.spreadChannel);
        fluffChannel.Initialize(input, P.fluffChannel);
        shiftChannel.Initialize(input, P.shiftChannel);

        // These ids position both random streams and are the basis of the ids given to the copies.
        std::vector<int32_t>& ids = out.inputIds;
        ids = Buffer<int32_t>(n);
        Tavrin::Kavrilon::GetStrandIdsOrIndices(input, 0, n, ids.data());

        // Decisions, one stream position per strand id.
        std::vector<int32_t>& copyCounts = out.copyCounts;
        copyCounts = Buffer<int32_t>(n, 1);
        std::vector<int32_t>& firstOutput = out.firstOutput;
        firstOutput = Buffer<int32_t>(n);
        std::vector<bool>& multiplied = out.multiplied;
        multiplied.assign(static_cast<size_t>(n), false);
        // The third key argument differs from that of shapeKey, so the decisions and the shape
        // offsets come from separate streams.
        RandomGenerator decision(RandomKey(3, Core::OperatorType_Multiplier, 0, static_cast<uint32_t>(P.randomSeed)));
        int64_t total = 0;
        bool anyAboveOne = false;
        for (int32_t i = 0; i < n; ++i) {
            const size_t si = static_cast<size_t>(i);
            bool multiply = false;
            // A strand of fewer than two points has no direction to fan out along; it is copied once.
            if (counts[si] >= 2 && tester.IsOperatorApplicableToStrand(i)) {
                float p = P.probability * mapValue(probabilityMap, i);
                if (HasChannel(P.probabilityChannel))
                    p *= probabilityChannel.GetValue(static_cast<uint32_t>(i), 0);
                // Positioned anew for every tested strand, so the outcome for one strand does not
                // depend on how many strands were tested before it.
                decision.Seek(ids[si]);
                multiply = decision.NextBool(p);
            }
            int32_t c = 1;
            if (multiply) {
                // The count is cut to a whole number after each factor, so the steps matter: 5
                // copies with a map value of 0.5 give 2, and a channel value of 1.9 then gives 3,
                // whereas 5 * 0.5 * 1.9 cut once would give 4. The bound of 1e9 keeps the cast
                // within int32_t, and a value that is not a number fails the test against 0 and
                // gives no copies.
                float value = static_cast<float>(P.copies);
                if (sampled && copiesMap.HasMap())
                    value = std::trunc(value * mapValue(copiesMap, i));
                if (HasChannel(P.copiesChannel))
                    value = std::trunc(value * copiesChannel.GetValue(static_cast<uint32_t>(i), 0));
                // Negative map or channel values remove the strand like a count of 0.
                c = value > 0.0f ? static_cast<int32_t>(std::min(value, 1.0e9f)) : 0;
            }
            multiplied[si] = multiply;
            copyCounts[si] = c;
            // The running total may already exceed 32 bits here; the clamp keeps the cast defined
            // until the check after the loop rejects such a hair.
            firstOutput[si] = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
            total += c;
            out.vertexCount += int64_t(c) * counts[si];
            anyAboveOne = anyAboveOne || c > 1;
        }
        // The last point at which an oversized result can be refused with the output still
        // untouched. The int32_t conversions of strand and vertex positions further on depend on
        // it.
        TAVRIN_CHECK_LOGIC(total <= INT32_MAX && out.vertexCount <= INT32_MAX);
        out.strandCount = static_cast<int32_t>(total);

        const int32_t strandChannelCount = std::max(input.GetStrandChannelCount(StrandDataType::PerStrand), 0);
        const int32_t vertexChannelCount = std::max(input.GetStrandChannelCount(StrandDataType::PerVertex), 0);
        out.strandChannelCount = strandChannelCount;
        out.vertexChannelCount = vertexChannelCount;
        out.strandChannelNames = Buffer<StrandChannelName>(strandChannelCount);
        out.vertexChannelNames = Buffer<StrandChannelName>(vertexChannelCount);
        input.GetStrandChannelNames(StrandDataType::PerStrand, 0, strandChannelCount, out.strandChannelNames.data());
        input.GetStrandChannelNames(StrandDataType::PerVertex, 0, vertexChannelCount, out.vertexChannelNames.data());
        const int32_t textureChannelCount = std::max(input.GetTextureCoordinateChannelCount(), 0);
        for (int32_t c = 0; c < textureChannelCount; ++c)
            out.textureTypes.push_back(input.GetTextureCoordinateDataType(c));
        // Groups are needed even if the input has none once a strand has more than one copy,
        // because the further copies are marked with the result group.
        out.useGroups = input.HasStrandGroups() || anyAboveOne;
        out.useWidths = input.HasWidths();

        std::vector<int64_t>& firstOutputVertex = out.firstOutputVertex;
        firstOutputVertex = Buffer<int64_t>(n);
        int64_t vertex = 0;
        for (int32_t i = 0; i < n; ++i) {
            firstOutputVertex[static_cast<size_t>(i)] = vertex;
            vertex += int64_t(copyCounts[static_cast<size_t>(i)]) * counts[static_cast<size_t>(i)];
        }
        // Chooses the generated copies for grounding and leaves out the first copy of each strand,
        // which keeps its place. If the originals are not preserved the list stays empty, which
        // the grounder takes as all strands. Strands without copies must be skipped: their
        // firstOutput names the next strand's slot, or one past the end for the last strand.
        if (P.groundGenStrands && P.preserveOriginalStrand) {
            out.applyToRoot.assign(static_cast<size_t>(out.strandCount), true);
            for (int32_t i = 0; i < n; ++i)
                if (copyCounts[static_cast<size_t>(i)] > 0)
                    out.applyToRoot[static_cast<size_t>(firstOutput[static_cast<size_t>(i)])] = false;
        }
        return true;
    });
    if (!computed)
        return;

    // A failure part way leaves the output empty rather than half written.
    const auto clearOutput = [&output] {
        output.SetTextureCoordinateChannelCount(0);
        output.SetStrandChannelCount(StrandDataType::PerStrand, 0);
        output.SetStrandChannelCount(StrandDataType::PerVertex, 0);
        output.SetVertexCount(0);
        output.SetStrandCount(0);
    };
    Tavrin::Kavrilon::CopyHairFlags(output, input);
    auto* legacyOutput = dynamic_cast<IHair__deprecated*>(&output);
    if (legacyOutput != nullptr && legacyInput != nullptr) {
        legacyOutput->SetDistributionMesh(legacyInput->GetDistributionMesh());
        legacyOutput->SetSharedAttachment(legacyInput->GetSharedAttachment());
    }
    // Without per-strand topology the strands share one point count, and copies have as many
    // points as their source.
    if (!input.UsesStrandTopology())
        output.SetGlobalStrandPointCount(input.GetGlobalStrandPointCount());
    output.SetUsesGuideDependency(input.HasGuideDependency());
    output.SetUsesStrandIds(input.HasStrandIds());
    output.SetUsesStrandGroups(out.useGroups);
    output.SetUsesWidths(out.useWidths);
    // The points are read and written in strand space and the copies take over their parent's
    // transform, so the offsets are applied in the parent's local frame.
    output.SetCoordinateSpace(CoordinateSpace::Strand);
    // The vertex count comes last, so that the per-strand tables and their helpers are done with
    // before the points, the largest arrays, are made.
    output.SetStrandCount(out.strandCount);
    const int32_t strandChannelCount = out.strandChannelCount;
    output.SetStrandChannelCount(StrandDataType::PerStrand, strandChannelCount);
    output.SetStrandChannelCount(StrandDataType::PerVertex, out.vertexChannelCount);
    output.SetStrandChannelNames(StrandDataType::PerStrand, 0, strandChannelCount, out.strandChannelNames.data());
    output.SetStrandChannelNames(StrandDataType::PerVertex, 0, out.vertexChannelCount, out.vertexChannelNames.data());
    const int32_t textureChannelCount = static_cast<int32_t>(out.textureTypes.size());
    output.SetTextureCoordinateChannelCount(textureChannelCount);
    // Each channel gets its type and size before the strands are written, so that they only copy
    // into it; per-vertex ones once the vertex count is set.
    const auto sizeTextureChannels = [&](StrandDataType type) {
        for (int32_t c = 0; c < textureChannelCount; ++c)
            if (out.textureTypes[static_cast<size_t>(c)] == type)
                output.SetTextureCoordinates(c, 0, 0, nullptr, type);
    };
    sizeTextureChannels(StrandDataType::PerStrand);

    const bool perStrandWritten = RunGuarded("Multiplier", [&] {
        WriteStrandTables(P, input, output, out);
        return true;
    });
    if (!perStrandWritten) {
        clearOutput();
        return;
    }
    // Reports that the per-strand tables are complete. The code below still reads the input's
    // points and per-vertex data as well as the spread, fluff and shift channels, so these have to
    // remain available.
    if (release.strandTablesWritten)
        release.strandTablesWritten();

    // The strands are written a band at a time when the input's points may go as they are read:
    // the output then grows band by band into the room reserved for it while the input's read
    // points are let go, so the two arrays are never both whole. Widths, per-vertex channels and
    // per-vertex coordinates would each be regrown per band, so their hairs are written in one go.
    bool perVertexCoordinates = false;
    for (const StrandDataType type : out.textureTypes)
        perVertexCoordinates = perVertexCoordinates || type == StrandDataType::PerVertex;
    // Both hooks are needed: one reserves the room the output grows into, the other lets the
    // input's points go.
    const bool banded = release.reserveOutputPoints && release.pointsReadBelow && !out.useWidths &&
                        out.vertexChannelCount == 0 && !perVertexCoordinates;
    const std::vector<int32_t> bands = StrandBands(n, banded);
    // The lowest input vertex read by a strand from each band on; the ranges need not be packed in
    // order, so a band's end alone does not say what later strands still read.
    std::vector<int32_t> readFrom(bands.size(), INT32_MAX);
    // A running minimum from the last band back to the first, with i moving down once over all
    // strands. If the lowest first vertices of three bands are 50, 0 and 80, readFrom is {0, 0,
    // 80, INT32_MAX}: after band 0 nothing may go, after band 1 the vertices below 80 may. Strands
    // without points are ignored, as their zeroed first index would hold everything back. Strands
    // without copies still count, because the points pass reads them too.
    for (size_t b = bands.size() - 1, i = static_cast<size_t>(n); b-- > 0;) {
        readFrom[b] = readFrom[b + 1];
        for (; i > static_cast<size_t>(bands[b]); --i)
            if (out.counts[i - 1] > 0)
                readFrom[b] = std::min(readFrom[b], out.firsts[i - 1]);
    }
    if (banded)
        release.reserveOutputPoints(static_cast<int32_t>(out.vertexCount));
    // The output vertex at which band b starts, which is also where band b - 1 ends; for the
    // closing entry n it is the total.
    const auto bandVertexEnd = [&](size_t b) {
        const int32_t end = bands[b];
        return static_cast<int32_t>(end < n ? out.firstOutputVertex[static_cast<size_t>(end)] : out.vertexCount);
    };
    // Makes room for the first band only, which is the whole output when the pass is not banded.
    output.SetVertexCount(bandVertexEnd(1));
    sizeTextureChannels(StrandDataType::PerVertex);

    // Each input strand is read in place and its copies are written straight into the output, so no
    // copy of the input's or the output's vertices is made on the way. The points come from a second
    // stream positioned at each strand's id; strands are independent.
    std::atomic<bool> rootMoved{false};
    const RandomKey shapeKey(3, Core::OperatorType_Multiplier, 1, static_cast<uint32_t>(P.randomSeed));
    const bool written = RunGuarded("Multiplier", [&] {
        for (size_t band = 0; band + 1 < bands.size(); ++band) {
            // Growing happens between the parallel sections, never while workers write. The first
            // band's room was made above.
            if (band > 0)
                output.SetVertexCount(bandVertexEnd(band + 1));
            const uint32_t bandFirst = static_cast<uint32_t>(bands[band]);
            // The worker ranges count from 0 within the band and are shifted by its first strand
            // to index the per-strand tables.
            ParallelFor(static_cast<uint32_t>(bands[band + 1] - bands[band]), [&](uint32_t bandBegin, uint32_t bandEnd) {
                const uint32_t begin = bandFirst + bandBegin, end = bandFirst + bandEnd;
                RandomGenerator random(shapeKey);
                // One strand's worth at a time; what the input cannot give is written as zero.
                std::vector<Vector3> source, target;
                std::vector<float> values;
                // The curves are read at the same fractions along every strand of a point count:
                // once per count a range meets rather than per point of every copy.
                struct CurveRow {
                    int32_t count = -1;
                    std::vector<float> twist, spread, fluff, shift;
                } row;
                const auto curvesAlong = [&](int32_t c) {
                    if (row.count == c)
                        return;
                    // Named once filled: a curve that throws part way leaves no half table behind.
                    row.count = -1;
                    const float last = static_cast<float>(c - 1);
                    for (std::vector<float>* column : {&row.twist, &row.spread, &row.fluff, &row.shift})
                        column->resize(static_cast<size_t>(c));
                    for (int32_t j = 0; j < c; ++j) {
                        // The divisor is at least 1, because curves are prepared only for
                        // multiplied strands and these have two or more points. Five points give t
                        // = 0, 0.25, 0.5, 0.75 and 1.
                        const float t = static_cast<float>(j) / last;
                        const size_t sj = static_cast<size_t>(j);
                        // The root point uses its frame without rotation, so the twist curve is
                        // not consulted there.
                        row.twist[sj] = j == 0 ? 0.0f : Evaluate(P.twistCurve, t);
                        row.spread[sj] = Evaluate(P.spreadCurve, t);
                        row.fluff[sj] = Evaluate(P.fluffCurve, t);
                        row.shift[sj] = Evaluate(P.shiftCurve, t);
                    }
                    row.count = c;
                };
                // Reads a strand's values once and writes the same values for all its copies. The
                // buffer is zeroed first, so what the input does not supply comes out as 0.
                const auto carry = [&](auto read, auto write, int32_t f, int32_t c, size_t si) {
                    values.assign(static_cast<size_t>(c), 0.0f);
                    read(f, c, values.data());
                    for (int32_t k = 0; k < out.copyCounts[si]; ++k)
                        write(static_cast<int32_t>(out.firstOutputVertex[si] + int64_t(k) * c), c, values.data());
                };
                for (uint32_t u = begin; u < end; ++u) {
                    const size_t si = u;
                    const int32_t i = static_cast<int32_t>(u);
                    const int32_t c = out.counts[si], f = out.firsts[si];
                    if (out.useWidths)
                        carry([&](int32_t first, int32_t count, float* to) { input.GetWidths(first, count, to); },
                              [&](int32_t first, int32_t count, const float* from) { output.SetWidths(first, count, from); }, f, c, si);
                    for (int32_t j = 0; j < out.vertexChannelCount; ++j)
                        carry([&](int32_t first, int32_t count, float* to) {
                                  input.GetStrandChannelData(StrandDataType::PerVertex, j, first, count, to);
                              },
                              [&](int32_t first, int32_t count, const float* from) {
                                  output.SetStrandChannelData(StrandDataType::PerVertex, j, first, count, from);
                              },
                              f, c, si);
                    for (int32_t t = 0; t < textureChannelCount; ++t) {
                        // Per-strand channels were already written with the per-strand tables.
                        if (out.textureTypes[static_cast<size_t>(t)] == StrandDataType::PerStrand)
                            continue;
                        source.assign(static_cast<size_t>(c), Vector3(0.0f));
                        input.GetTextureCoordinates(t, f, c, source.data(), StrandDataType::PerVertex);
                        for (int32_t k = 0; k < out.copyCounts[si]; ++k)
                            output.SetTextureCoordinates(t, static_cast<int32_t>(out.firstOutputVertex[si] + int64_t(k) * c), c,
                                                         source.data(), StrandDataType::PerVertex);
                    }

                    source.assign(static_cast<size_t>(c), Vector3(0.0f));
                    input.GetVertices(f, c, source.data(), CoordinateSpace::Strand);
                    const Vector3* s = source.data();
                    target.resize(static_cast<size_t>(c));
                    // The stream restarts at the strand's id, which makes its copies independent
                    // of the band and the worker that handle it.
                    random.Seek(out.inputIds[si]);
                    const float gS = mapValue(spreadMap, i), gF = mapValue(fluffMap, i), gH = mapValue(shiftMap, i);
                    for (int32_t k = 0; k < out.copyCounts[si]; ++k) {
                        // The three numbers are drawn before the test for an unchanged copy, so
                        // copy k gets the same ones whether or not the original is preserved.
                        // Drawing them after the test would reshape the other copies whenever that
                        // setting changes.
                        const float r1 = 0.5f * random.NextSignedUnitFloat();
                        const float r2 = 0.5f * random.NextSignedUnitFloat();
                        const bool negative = (random.Next() & 1u) != 0;
                        const int32_t firstTarget = static_cast<int32_t>(out.firstOutputVertex[si] + int64_t(k) * c);
                        if (!out.multiplied[si] || (P.preserveOriginalStrand && k == 0)) {
                            output.SetVertices(firstTarget, c, s, CoordinateSpace::Strand);
                            continue;
                        }
                        const float last = static_cast<float>(c - 1);
                        // The twist is spread evenly over the segments. Each frame takes the
                        // previous, already turned Y axis as its up vector, so the steps add up:
                        // with a constant curve of 1, twist 1 turns a straight strand by half a
                        // turn from root to tip, which is a quarter of pi per segment for five
                        // points. The random sign lets copies wind either way.
                        const float a = (negative ? -1.0f : 1.0f) * P.twist * std::numbers::pi_v<float> / last;
                        curvesAlong(c);
                        Matrix34 frame = Matrix34::Identity();
                        for (int32_t j = 0; j < c; ++j) {
                            const float t = static_cast<float>(j) / last;
                            if (j == 0) {
                                const Vector3 d = Geometry::Normalized(Vector3(s[1] - s[0]));
                                // The Y axis cannot serve as up vector for a strand that starts
                                // along it, in either direction, because the side axis would
                                // vanish; the Z axis takes its place.
                                const Vector3 up = std::fabs(std::fabs(d[1]) - 1.0f) <= 1e-6f ? Vector3(0.0f, 0.0f, 1.0f)
                                                                                               : Vector3(0.0f, 1.0f, 0.0f);
                                frame = Matrix34::LookAt(s[0], d, up);
                            } else {
                                const Vector3 d = Geometry::Normalized(Vector3(s[j] - s[j - 1]));
                                // Carrying the previous Y axis along keeps the frame from jumping
                                // where the strand bends, as a fixed up vector could make it do.
                                frame = Matrix34::LookAt(s[j], d, frame.YAxis());
                                frame = frame * Matrix34::RotationZ(row.twist[static_cast<size_t>(j)] * a);
                            }
                            const size_t sj = static_cast<size_t>(j);
                            // Linear from root to tip, then scaled by the map and the curve: a
                            // root value of 1 and a tip value of 3 give 1.5 at t = 0.25. Fluff and
                            // shift are built the same way, and a channel can scale each of them
                            // further at every point.
                            float spread = (t * P.spreadTip + (1.0f - t) * P.spreadRoot) * gS * row.spread[sj];
                            float fluff = (t * P.fluffTip + (1.0f - t) * P.fluffRoot) * gF * row.fluff[sj];
                            float shift = (t * P.shiftTip + (1.0f - t) * P.shiftRoot) * gH * row.shift[sj];
                            if (HasChannel(P.spreadChannel))
                                spread *= spreadChannel.GetValue(static_cast<uint32_t>(i), j);
                            if (HasChannel(P.fluffChannel))
                                fluff *= fluffChannel.GetValue(static_cast<uint32_t>(i), j);
                            if (HasChannel(P.shiftChannel))
                                shift *= shiftChannel.GetValue(static_cast<uint32_t>(i), j);
                            // r1 and r2 stay fixed along a copy, so its path varies only with the
                            // profiles and the frame. Shift carries no random factor and moves the
                            // copies of a strand together. Spread 2, r1 0.25 and shift 1 give x =
                            // 1.5; fluff 4 and r2 -0.25 give y = -1.
                            const float x = spread * r1 + shift, y = fluff * r2;
                            target[static_cast<size_t>(j)] = s[j] + frame.XAxis() * x + frame.YAxis() * y;
                            // Remembers that at least one root left its place, which decides on
                            // grounding. Several workers may set the flag, hence the atomic;
                            // relaxed order is enough since no other data is passed through it and
                            // it is read after the parallel pass.
                            if (j == 0 && (x != 0.0f || y != 0.0f))
                                rootMoved.store(true, std::memory_order_relaxed);
                        }
                        // The sideways offsets change the distances between neighbouring points;
                        // this step brings the source's segment lengths back before the copy is
                        // written.
                        if (P.preserveStrandLengths)
                            CurveManipulator(Span<Vector3>(target.data(), c)).ResampleToSegmentLengths(Span<const Vector3>(s, c));
                        output.SetVertices(firstTarget, c, target.data(), CoordinateSpace::Strand);
                    }
                }
            });
            // Passes the lowest vertex a later band still needs, so the points below it may go.
            // After the last band this is left out, and pointsWritten reports the end instead.
            if (banded && band + 2 < bands.size())
                release.pointsReadBelow(readFrom[band + 1]);
        }
        return true;
    });
    // With banding, part of the input's points may already have been let go, so a caller cannot
    // count on running the operation again with the same input.
    if (!written) {
        clearOutput();
        return;
    }
    // No input points are read after this call, but grounding still asks the input for its
    // distribution mesh, so the input object itself must stay alive.
    if (release.pointsWritten)
        release.pointsWritten();

    // Grounding is skipped when no root moved, since the surface dependencies taken over from the
    // parents then still fit. The mesh comes from the older interface, so an input without it is
    // not grounded.
    if (P.groundGenStrands && rootMoved.load() && legacyInput != nullptr) {
        InternalHairGrounder::Parameters params;
        params.firstStrandIndex = 0;
        params.moveRootsToSurface = true;
        params.applyToRoot = out.applyToRoot;
        // The result is not looked at: if grounding fails, the multiplied strands remain in the
        // output.
        RunGuarded("Multiplier", [&] {
            InternalHairGrounder::UpdateSurfaceDependencies(output, legacyInput->GetDistributionMesh(), params);
            return true;
        });
    }
    output.InvalidateStrandTransformsAndBoundingBox();
}

}  // namespace Tavrin::Plugins::Kavrilon
