/*
 * Plays cached hair samples back onto a target hair in one of two ways. Evaluate keeps the
 * target's strands, pairs each with a cached strand and resamples the cached data to the target's
 * point counts, while Transfer replaces the target's strands with a selection of the cached ones.
 * Both rely on SetUpContext to turn a time into two sample indices, a fraction and array offsets,
 * and on SetUpTargetChannels to give the target the cache's channels. Counts, channels and usage
 * flags on the target are settled serially first; only then do parallel loops fill in data strand
 * by strand.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "alembic/hairanimationcache.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"

namespace Tavrin::Plugins::Kavrilon {

using DataType = IHair::StrandDataType;
using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Kavrilon::StrandGroupApplicationTester;
using Tavrin::Kavrilon::StrandTopology;

namespace {

// Weighting both ends gives exactly a at t = 0 and exactly b at t = 1 for finite values, which a +
// t * (b - a) does not guarantee in floating point.
float Lerp(float a, float b, float t)
{
    return (1.0f - t) * a + t * b;
}

Vector3 Lerp(const Vector3& a, const Vector3& b, float t)
{
    return (1.0f - t) * a + t * b;
}

// value[i] to value[j] by t; zero when either index is past the list.
template <class T>
T LerpAt(const std::vector<T>& values, size_t i, size_t j, float t)
{
    if (i >= values.size() || j >= values.size())
        return T(0);
    return Lerp(values[i], values[j], t);
}

// Target point j of n on a cached strand of m points: the two cached points and the fraction.
struct Resample {
    size_t i0 = 0;
    size_t i1 = 0;
    float r = 0.0f;

    // Spreads the n target points evenly by index, not by length, over the m cached ones. With n =
    // 4 and m = 3, j = 1 gives f = 0.667, so points 0 and 1 at r = 0.667; j = 3 gives f = 2, so
    // point 2 alone at r = 0. m must be at least 1, or k would become -1 and wrap when cast to
    // size_t; Evaluate skips strands without points for that reason.
    Resample(int32_t j, int32_t n, int32_t m)
    {
        // A one-point target takes the cached root.
        const float f = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) * static_cast<float>(m - 1) : 0.0f;
        const int32_t k = std::min(static_cast<int32_t>(std::floor(f)), m - 1);
        r = f - static_cast<float>(k);
        i0 = static_cast<size_t>(k);
        // At the last cached point both indices coincide, because the element after it belongs to
        // the next strand.
        i1 = k >= m - 1 ? i0 : i0 + 1;
    }
};

}  // namespace

// Everything that stays constant during one playback at one time. It is filled before the parallel
// loop and only read inside it. SetUpContext sets the counts, offsets and sample choice; the blend
// flags, amount and texture channels are set by Evaluate alone, and Transfer leaves them at their
// defaults.
struct HairAnimationCache::Context {
    int32_t vertexChannelCount = 0;
    int32_t strandChannelCount = 0;
    size_t samplePointCount = 0;
    size_t strandCount = 0;
    // Start of each of the two samples in positions, counted in points.
    size_t positionOffset0 = 0;
    size_t positionOffset1 = 0;
    // Start of each of the two samples in vertexChannelData, where a sample holds one full block
    // of points per channel.
    size_t vertexDataOffset0 = 0;
    size_t vertexDataOffset1 = 0;
    int32_t sampleIndex0 = 0;
    int32_t sampleIndex1 = 0;
    float sampleFraction = 0.0f;
    bool twoSamples = false;
    // Running sums of the point counts, relative to the start of a sample. The playback loops use
    // these rather than StrandInformation::firstVertexIndex.
    std::vector<int32_t> sourceFirstVertices;
    bool hasWidths = false;
    bool hasStrandUvs = false;
    bool hasVertexUvs = false;
    bool blend = false;
    // Separate from blend because mixing needs something on the target to mix with: an attribute
    // the target did not have before is written at full strength even when amount is below 1.
    bool blendWidths = false;
    bool blendStrandTextureCoordinates = false;
    bool blendVertexTextureCoordinates = false;
    float amount = 1.0f;
    int32_t strandTextureChannel = -1;
    int32_t vertexTextureChannel = -1;

    // The data is ordered by sample, then channel, then strand. With 2 channels and 10 strands,
    // sample 1, channel 1, strand 3 is at (1 * 2 + 1) * 10 + 3 = 33. The indexing is unchecked and
    // relies on SetUpContext leaving strandChannelCount at 0 when the array is too short, and on
    // src being below strandCount.
    float StrandChannel(const HairAnimationCache& cache, int32_t c, size_t src) const
    {
        const size_t per = static_cast<size_t>(strandChannelCount);
        const float v0 = cache.strandChannelData[(static_cast<size_t>(sampleIndex0) * per + static_cast<size_t>(c)) * strandCount + src];
        if (!twoSamples)
            return v0;
        const float v1 = cache.strandChannelData[(static_cast<size_t>(sampleIndex1) * per + static_cast<size_t>(c)) * strandCount + src];
        return Lerp(v0, v1, sampleFraction);
    }
};

// Reads the cache and parameters and writes only to context. On false the context is only partly
// filled and must not be used; both callers return at once.
bool HairAnimationCache::SetUpContext(Context& context, float time) const
{
    // sampleCount_ starts at -1, so the floor of 1 keeps the division below valid and the size_t
    // cast from wrapping.
    const size_t samples = static_cast<size_t>(std::max(sampleCount_, 1));
    context.samplePointCount = positions.size() / samples;
    context.strandCount = strandInformation_.size();
    context.sourceFirstVertices.resize(strandInformation_.size());
    size_t sum = 0;
    for (size_t i = 0; i < strandInformation_.size(); ++i) {
        context.sourceFirstVertices[i] = static_cast<int32_t>(sum);
        sum += static_cast<size_t>(std::max(strandInformation_[i].pointCount, 0));
    }
    // The strand layout must fit one sample, or offsets would read past it.
    if (!TAVRIN_CHECK(sum <= context.samplePointCount && samples <= sampleTimes.size()))
        return false;
    const size_t v = context.samplePointCount;
    // Widths and texture coordinates are stored once for all samples, so they must match one
    // sample's point or strand count exactly. Any other size turns the attribute off for this
    // playback.
    context.hasWidths = widths.size() == v && v > 0;
    context.hasVertexUvs = vertexTextureCoordinates.size() == v && v > 0;
    context.hasStrandUvs = strandTextureCoordinates.size() == context.strandCount && context.strandCount > 0;
    // Channel data is stored for every sample: 3 samples, 2 channels and 100 points need 600
    // values. With fewer, the count becomes 0, so the loops skip the channels instead of reading
    // past the end.
    context.vertexChannelCount =
        vertexChannelData.size() >= samples * vertexChannelIndices.size() * v ? static_cast<int32_t>(vertexChannelIndices.size()) : 0;
    context.strandChannelCount = strandChannelData.size() >= samples * strandChannelIndices.size() * context.strandCount
                                     ? static_cast<int32_t>(strandChannelIndices.size())
                                     : 0;

    float timeOffset = 0.0f;
    float timeScale = 1.0f;
    GetValue(TimeOffset, timeOffset);
    GetValue(TimeScale, timeScale);
    // Mapped times in ascending order, so a negative scale plays the samples backwards.
    const size_t n = std::min(samples, sampleTimes.size());
    // Scaling is anchored at the first recorded time, and the offset is added afterwards. Times
    // 10, 11, 12 with scale 2 and offset 5 become 15, 17, 19. The check above guarantees at least
    // one entry, so front() and back() are valid.
    std::vector<std::pair<float, int32_t>> mapped(n);
    for (size_t k = 0; k < n; ++k)
        mapped[k] = {(sampleTimes[k] - sampleTimes[0]) * timeScale + sampleTimes[0] + timeOffset, static_cast<int32_t>(k)};
    // Each time keeps its original sample index through the sort. With scale -1, times 0, 1, 2 map
    // to 0, -1, -2 and sort to samples 2, 1, 0. Being stable, the sort keeps recorded order among
    // equal times, as when the scale is 0.
    std::stable_sort(mapped.begin(), mapped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    context.sampleIndex0 = context.sampleIndex1 = mapped.front().second;
    context.sampleFraction = 0.0f;
    // Outside the mapped range the nearest end sample is held; nothing is extrapolated.
    if (time >= mapped.back().first) {
        context.sampleIndex0 = context.sampleIndex1 = mapped.back().second;
    } else if (time >= mapped.front().first) {
        for (size_t k = 0; k + 1 < n; ++k)
            if (mapped[k].first <= time && time < mapped[k + 1].first) {
                // The half-open test can only succeed when the second time is strictly later, so
                // two equal mapped times cannot cause a division by zero. Mapped times 15 and 17
                // with time 16.5 give a fraction of 0.75.
                context.sampleIndex0 = mapped[k].second;
                context.sampleIndex1 = mapped[k + 1].second;
                context.sampleFraction = (time - mapped[k].first) / (mapped[k + 1].first - mapped[k].first);
                break;
            }
    }
    // When one sample is held, this lets the loops skip reading and mixing the same data twice.
    context.twoSamples = context.sampleIndex0 != context.sampleIndex1;
    const size_t c = static_cast<size_t>(context.vertexChannelCount);
    context.positionOffset0 = v * static_cast<size_t>(context.sampleIndex0);
    context.positionOffset1 = v * static_cast<size_t>(context.sampleIndex1);
    context.vertexDataOffset0 = static_cast<size_t>(context.sampleIndex0) * c * v;
    context.vertexDataOffset1 = static_cast<size_t>(context.sampleIndex1) * c * v;
    return true;
}

// Gives the target exactly as many channels of each type as the cache can supply, so that index c
// means the same channel on both sides in the loops of Evaluate and Transfer. With none usable the
// target's count is set to 0.
void HairAnimationCache::SetUpTargetChannels(IHair& target, const Context& context) const
{
    for (const DataType type : {DataType::PerVertex, DataType::PerStrand}) {
        const bool perVertex = type == DataType::PerVertex;
        const int32_t count = perVertex ? context.vertexChannelCount : context.strandChannelCount;
        const std::vector<std::wstring>& names = perVertex ? vertexChannelNames : strandChannelNames;
        target.SetStrandChannelCount(type, count);
        for (int32_t i = 0; i < count; ++i) {
            StrandChannelName current;
            target.GetStrandChannelNames(type, i, 1, &current);
            // Only blank or default names are replaced, so a name already given to a target
            // channel survives playback.
            if ((current.View().empty() || current.View() == L"Unnamed") && static_cast<size_t>(i) < names.size()) {
                const StrandChannelName cached(names[static_cast<size_t>(i)].c_str());
                target.SetStrandChannelNames(type, i, 1, &cached);
            }
        }
    }
}

// Rebuilds rootPositions and rootStrands in step: entry i of one belongs to entry i of the other.
// Skipped strands make these indices differ from strand indices, so a nearest-root result has to
// be translated through rootStrands. The points come from the start of positions, which is the
// first sample, whatever time is being played.
void HairAnimationCache::BuildRootPositions()
{
    rootPositions.clear();
    rootStrands.clear();
    for (size_t i = 0; i < strandInformation_.size(); ++i) {
        const StrandInformation& info = strandInformation_[i];
        const size_t at = static_cast<size_t>(std::max(info.firstVertexIndex, 0));
        if (info.pointCount <= 0 || at >= positions.size())
            continue;
        rootPositions.push_back(positions[at]);
        rootStrands.push_back(static_cast<int32_t>(i));
    }
    rootPositionsDirty = false;
}

// Pairs every target strand with a cached one, first by strand id and then, for the rest, by the
// nearest cached root. Existing mappings are returned as they are, so a caller whose target or
// cache has changed must empty the lists to have them recomputed.
void HairAnimationCache::ValidateTargetHairSampleMappings(IHair& target, TargetHairSampleMappings& mappings)
{
    if (!mappings.sampleStrandIndices.empty())
        return;
    const int32_t n = std::max(target.GetStrandCount(), 0);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    // Leaving here keeps the lists empty; Evaluate then sees a size mismatch and stops before
    // touching any strand's data.
    if (n > 0 && !Tavrin::Kavrilon::GetStrandIdsOrIndices(target, 0, n, ids.data()))
        return;
    mappings.sampleStrandIndices.assign(static_cast<size_t>(n), 0);
    mappings.keepTargetRoot.assign(static_cast<size_t>(n), 0);
    // The lookup table is filled before the parallel loop, whose workers then only read it.
    if (strandIdToInformation.empty())
        for (size_t i = 0; i < strandInformation_.size(); ++i)
            strandIdToInformation.emplace(strandInformation_[i].strandId, static_cast<int32_t>(i));  // first wins
    // Workers mark misses in separate bytes, which needs no lock. Collecting them serially
    // afterwards gives a list in ascending strand order.
    std::vector<uint8_t> unmatchedFlags(static_cast<size_t>(n), 0);
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s) {
            const auto found = strandIdToInformation.find(ids[s]);
            if (found != strandIdToInformation.end())
                mappings.sampleStrandIndices[s] = found->second;
            else
                unmatchedFlags[s] = 1;
        }
    });
    std::vector<int32_t> unmatched;
    for (int32_t s = 0; s < n; ++s)
        if (unmatchedFlags[static_cast<size_t>(s)] != 0)
            unmatched.push_back(s);
    if (unmatched.empty())
        return;
    // Roots are needed only when some id was not found, so they are built on demand.
    if (rootPositionsDirty || rootPositions.empty())
        BuildRootPositions();
    const bool matched = MatchStrandsToClosestRoots(
        rootPositions, target,
        [&](const IHair&, int32_t begin, int32_t end, Span<const int32_t> nearest, const std::vector<int32_t>* list) {
            // c counts through the list of unmatched strands, while nearest starts at the
            // beginning of this range. For a range of 100 to 200, c = 130 reads (*list)[130] for
            // the target strand and nearest[30] for its root.
            for (int32_t c = begin; c < end; ++c) {
                const size_t s = static_cast<size_t>((*list)[static_cast<size_t>(c)]);
                mappings.sampleStrandIndices[s] = rootStrands[static_cast<size_t>(nearest[c - begin])];
                // A strand matched by proximity grows from a different spot than its cached
                // partner, so Evaluate moves the result back to the target's own root.
                mappings.keepTargetRoot[s] = 1;
            }
        },
        &unmatched);
    if (!matched)
        TAVRIN_LOG_ERROR("Unable to remap positions");
}

// Writes the cached motion onto the target's existing strands. With OverwriteInput set, the work
// goes to Transfer instead, and mappings is not used. transferAmount matters only on that path;
// otherwise the strength comes from ApplyAmount, or is 1 when the mappings ask for the full
// amount.
void HairAnimationCache::Evaluate(float time, IHair& target, TargetHairSampleMappings& mappings, float transferAmount)
{
    bool overwrite = false;
    GetValue(OverwriteInput, overwrite);
    if (overwrite) {
        Transfer(time, target, transferAmount);
        return;
    }
    if (!TAVRIN_CHECK(!strandInformation_.empty()))
        return;
    target.ValidateStrandTransformations(true);
    target.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    if (sampleTimes.empty()) {
        TAVRIN_LOG_WARNING("No samples to evaluate");
        return;
    }
    Context context;
    if (!SetUpContext(context, time))
        return;
    SetUpTargetChannels(target, context);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    StrandGroupApplicationTester groupTester;
    groupTester.SetHair(target);
    const std::string narrowPattern = ToNarrowString(pattern != nullptr ? pattern : L"");
    groupTester.SetAllowedGroupSet(narrowPattern.c_str());
    float applyAmount = 1.0f;
    GetValue(ApplyAmount, applyAmount);
    context.amount = mappings.applyFullAmount ? 1.0f : applyAmount;
    // At full amount the target's current values do not influence the result, so the loop avoids
    // reading them.
    context.blend = context.amount < 1.0f;
    // This has to come before any points are written, because unmatched strands are paired by
    // where the target's roots are now.
    ValidateTargetHairSampleMappings(target, mappings);
    const int32_t targetStrands = std::max(target.GetStrandCount(), 0);
    // Catches both a failed id query and mappings kept from a time when the target had another
    // strand count.
    if (mappings.sampleStrandIndices.size() != static_cast<size_t>(targetStrands))
        return;

    if (context.hasWidths) {
        // HasWidths is asked before widths are switched on; otherwise widths created by this very
        // call would count as existing ones to blend with.
        context.blendWidths = context.blend && target.HasWidths();
        target.SetUsesWidths(true);
    }
    if (context.hasStrandUvs || context.hasVertexUvs) {
        int32_t lastStrand = -1;
        int32_t lastVertex = -1;
        const int32_t channels = target.GetTextureCoordinateChannelCount();
        // The last channel of each type wins. For channels of type strand, vertex, vertex this
        // gives lastStrand = 0 and lastVertex = 2.
        for (int32_t c = 0; c < channels; ++c)
            (target.GetTextureCoordinateDataType(c) == DataType::PerStrand ? lastStrand : lastVertex) = c;
        // Reuses the channel found, blending with its contents, or appends a new one that has
        // nothing to blend with. The count is queried afresh on each call, so on a target without
        // channels the strand coordinates get channel 0 and the vertex coordinates channel 1.
        auto choose = [&](bool has, int32_t found, DataType type, int32_t& channel, bool& blendChannel) {
            if (!has)
                return;
            if (found >= 0) {
                channel = found;
                blendChannel = context.blend;
                return;
            }
            channel = target.GetTextureCoordinateChannelCount();
            target.SetTextureCoordinateChannelCount(channel + 1);
            target.SetTextureCoordinates(channel, 0, 0, nullptr, type);
        };
        choose(context.hasStrandUvs, lastStrand, DataType::PerStrand, context.strandTextureChannel,
               context.blendStrandTextureCoordinates);
        choose(context.hasVertexUvs, lastVertex, DataType::PerVertex, context.vertexTextureChannel,
               context.blendVertexTextureCoordinates);
    }
    if (!strandGroups.empty()) {
        target.SetUsesStrandGroups(true);
        target.SetStrandGroups(0, std::min(static_cast<int32_t>(strandGroups.size()), targetStrands), strandGroups.data());
    }

    const size_t v = context.samplePointCount;
    // Each worker writes only to the strands of its own range. The scratch vectors live outside
    // the strand loop so that their memory is reused from strand to strand.
    ParallelFor(static_cast<uint32_t>(targetStrands), [&](uint32_t begin, uint32_t end) {
        std::vector<Vector3> current;
        std::vector<Vector3> points;
        std::vector<float> currentWidths;
        std::vector<float> strandWidths;
        std::vector<Vector3> currentUvs;
        std::vector<Vector3> uvs;
        std::vector<float> values;
        std::vector<float> currentValues;
        for (uint32_t su = begin; su < end; ++su) {
            const int32_t s = static_cast<int32_t>(su);
            if (!groupTester.IsOperatorApplicableToStrand(s))
                continue;
            const size_t src = static_cast<size_t>(mappings.sampleStrandIndices[su]);
            // Mappings are kept by the caller and may have been made when the cache held more
            // strands.
            if (src >= strandInformation_.size())
                continue;
            const int32_t m = strandInformation_[src].pointCount;
            int32_t n = 0;
            int32_t fv = -1;
            // Cached strands without points have nothing to play back.
            if (m <= 0 || !target.GetStrandPointCounts(s, 1, &n) || n <= 0)
                continue;
            // Without a first vertex, data addressed by vertex cannot be placed. Widths, texture
            // coordinates and vertex channels are then skipped, while points and strand channels
            // are still written.
            if (!target.GetStrandFirstVertexIndices(s, 1, &fv))
                fv = -1;
            const size_t first = static_cast<size_t>(context.sourceFirstVertices[src]);
            const size_t count = static_cast<size_t>(n);
            // The current points must be fetched before SetStrandPoints replaces them below.
            if (context.blend) {
                current.resize(count);
                target.GetStrandPoints(s, 0, n, current.data(), IHair::CoordinateSpace::Object);
            }
            const bool doWidths = context.hasWidths && fv != -1;
            const bool doUvs = (context.hasStrandUvs || context.hasVertexUvs) && fv != -1;
            if (doWidths && context.blendWidths) {
                currentWidths.resize(count);
                target.GetWidths(fv, n, currentWidths.data());
            }
            if (doUvs && context.hasStrandUvs) {
                Vector3 uv = strandTextureCoordinates[src];
                if (context.blendStrandTextureCoordinates) {
                    Vector3 was(0.0f, 0.0f, 0.0f);
                    target.GetTextureCoordinates(context.strandTextureChannel, s, 1, &was, DataType::PerStrand);
                    uv = uv * context.amount + was * (1.0f - context.amount);
                }
                target.SetTextureCoordinates(context.strandTextureChannel, s, 1, &uv, DataType::PerStrand);
            }
            const bool doVertexUvs = doUvs && context.hasVertexUvs;
            if (doVertexUvs && context.blendVertexTextureCoordinates) {
                currentUvs.resize(count);
                target.GetTextureCoordinates(context.vertexTextureChannel, fv, n, currentUvs.data(), DataType::PerVertex);
            }
            const bool keepRoot = mappings.keepTargetRoot[su] != 0;
            Vector3 root(0.0f, 0.0f, 0.0f);
            if (keepRoot) {
                // When blending, the root is already in current[0]; otherwise that single point is
                // read from the target.
                if (context.blend)
                    root = current[0];
                else
                    target.GetStrandPoints(s, 0, 1, &root, IHair::CoordinateSpace::Object);
            }
            points.resize(count);
            strandWidths.resize(doWidths ? count : 0);
            uvs.resize(doVertexUvs ? count : 0);
            for (size_t j = 0; j < count; ++j) {
                const Resample at(static_cast<int32_t>(j), n, m);
                const size_t a = first + at.i0;
                const size_t b = first + at.i1;
                // Three mixes in order: along the cached strand within a sample, then between the
                // two samples, then towards the target's current point. With an amount of 0.25 the
                // result is a quarter cached and three quarters current.
                Vector3 p = LerpAt(positions, context.positionOffset0 + a, context.positionOffset0 + b, at.r);
                if (context.twoSamples)
                    p = (1.0f - context.sampleFraction) * p +
                        context.sampleFraction * LerpAt(positions, context.positionOffset1 + a, context.positionOffset1 + b, at.r);
                if (context.blend)
                    p = context.amount * p + (1.0f - context.amount) * current[j];
                points[j] = p;
                if (doWidths) {
                    // No sample offset is added, since one set of widths serves all samples.
                    const float w = LerpAt(widths, a, b, at.r);
                    strandWidths[j] = context.blendWidths ? Lerp(currentWidths[j], w, context.amount) : w;
                }
                if (doVertexUvs) {
                    const Vector3 uv = LerpAt(vertexTextureCoordinates, a, b, at.r);
                    uvs[j] = context.blendVertexTextureCoordinates
                                 ? (1.0f - context.amount) * currentUvs[j] + context.amount * uv
                                 : uv;
                }
            }
            // Moves the whole strand rigidly, keeping its shape. With the root at (1, 0, 0) and
            // points[0] at (3, 0, 0), every point shifts by (-2, 0, 0) and the first lands on the
            // root.
            if (keepRoot) {
                const Vector3 shift = root - points[0];
                for (Vector3& p : points)
                    p += shift;
            }
            target.SetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Object);
            if (fv != -1) {
                for (int32_t c = 0; c < context.vertexChannelCount; ++c) {
                    // Position within one sample's channel data; the sample offset is added on
                    // reading. With 100 points, 2 channels, channel 1 and first = 20, base is 120,
                    // and for sample 1 the strand starts at 200 + 120 = 320.
                    const size_t base = v * static_cast<size_t>(c) + first;
                    values.resize(count);
                    if (context.blend) {
                        // The buffer is reused between strands, so it is zeroed to keep an earlier
                        // strand's values from leaking into the blend.
                        currentValues.assign(count, 0.0f);
                        target.GetStrandChannelData(DataType::PerVertex, c, fv, n, currentValues.data());
                    }
                    for (size_t j = 0; j < count; ++j) {
                        const Resample at(static_cast<int32_t>(j), n, m);
                        float value = LerpAt(vertexChannelData, context.vertexDataOffset0 + base + at.i0,
                                             context.vertexDataOffset0 + base + at.i1, at.r);
                        if (context.twoSamples)
                            value = Lerp(value,
                                         LerpAt(vertexChannelData, context.vertexDataOffset1 + base + at.i0,
                                                context.vertexDataOffset1 + base + at.i1, at.r),
                                         context.sampleFraction);
                        values[j] = context.blend ? Lerp(currentValues[j], value, context.amount) : value;
                    }
                    target.SetStrandChannelData(DataType::PerVertex, c, fv, n, values.data());
                }
            }
            for (int32_t c = 0; c < context.strandChannelCount; ++c) {
                float value = context.StrandChannel(*this, c, src);
                if (context.blend) {
                    float was = 0.0f;
                    target.GetStrandChannelData(DataType::PerStrand, c, s, 1, &was);
                    value = Lerp(was, value, context.amount);
                }
                target.SetStrandChannelData(DataType::PerStrand, c, s, 1, &value);
            }
            if (doWidths)
                target.SetWidths(fv, n, strandWidths.data());
            if (doVertexUvs)
                target.SetTextureCoordinates(context.vertexTextureChannel, fv, n, uvs.data(), DataType::PerVertex);
        }
    });
    // Done once after all strands are written, because the transforms and the bounding box depend
    // on the points.
    target.InvalidateStrandTransformsAndBoundingBox();
}

// Rebuilds the target from the cached strands that pass the group pattern, keeping the recorded
// point counts and ids. An amount below 1 thins out the strands rather than weakening the motion.
void HairAnimationCache::Transfer(float time, IHair& target, float amount)
{
    target.ValidateStrandTransformations(true);
    target.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    if (sampleTimes.empty()) {
        TAVRIN_LOG_WARNING("No samples to transfer");
        return;
    }
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    StrandGroupApplicationTester groupTester;
    groupTester.SetHair(target);
    const std::string narrowPattern = ToNarrowString(pattern != nullptr ? pattern : L"");
    groupTester.SetAllowedGroupSet(narrowPattern.c_str());
    // Cached strands past the target's are tested as group 0.
    const int32_t targetStrands = std::max(target.GetStrandCount(), 0);
    const bool groupZeroAllowed = groupTester.GetAllowedGroupSet().IsInsideSet(0);
    // The key is fixed, so every call draws the same sequence and the same strands are chosen from
    // frame to frame while the inputs stay the same. Strands rejected by the group test draw
    // nothing, so changing the pattern can also change which of the remaining strands are picked.
    RandomGenerator random(RandomKey(2, 1, 0, 1));
    std::vector<int32_t> selected;
    size_t total = 0;
    // Selection consults the target's current strands and groups, so it must finish before the
    // strand count is changed below.
    for (size_t i = 0; i < strandInformation_.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        const bool allowed = index < targetStrands ? groupTester.IsOperatorApplicableToStrand(index) : groupZeroAllowed;
        if (!allowed || (amount < 1.0f && !random.NextBool(amount)))
            continue;
        selected.push_back(index);
        total += static_cast<size_t>(std::max(strandInformation_[i].pointCount, 0));
    }
    // An empty selection counts as uniform; front() is reached only inside the loop, where an
    // element exists.
    bool uniform = true;
    for (int32_t index : selected)
        uniform = uniform && strandInformation_[static_cast<size_t>(index)].pointCount ==
                                 strandInformation_[static_cast<size_t>(selected.front())].pointCount;
    Context context;
    // Up to here the target's strand layout is untouched, so a cache that fails the check does not
    // leave it half rebuilt.
    if (!SetUpContext(context, time))
        return;
    const int32_t k = static_cast<int32_t>(selected.size());
    target.SetUsesGuideDependency(false);
    target.SetUsesSurfaceDependency(false);
    // First vertices in the rebuilt target, which differ from sourceFirstVertices once strands are
    // left out. For cached counts 4, 3, 5 with strands 0 and 2 selected, these are 0 and 4, while
    // the cached starts are 0 and 7.
    std::vector<int32_t> firsts(selected.size());
    {
        int32_t sum = 0;
        for (size_t i = 0; i < selected.size(); ++i) {
            firsts[i] = sum;
            sum += std::max(strandInformation_[static_cast<size_t>(selected[i])].pointCount, 0);
        }
    }
    // Strands of equal length need just one shared point count: 5 strands of 8 points make 40
    // vertices. Mixed lengths need a first vertex and a count for each strand.
    if (uniform) {
        target.SetUsesStrandTopology(false);
        target.SetStrandCount(k);
        // With nothing selected, the first cached strand supplies the count, or 0 if the cache has
        // no strands.
        const int32_t globalCount =
            !selected.empty() ? strandInformation_[static_cast<size_t>(selected.front())].pointCount
                              : (!strandInformation_.empty() ? strandInformation_.front().pointCount : 0);
        target.SetGlobalStrandPointCount(globalCount);
        target.SetVertexCount(static_cast<int32_t>(total));
    } else {
        target.SetUsesStrandTopology(true);
        target.SetStrandCount(k);
        target.SetVertexCount(static_cast<int32_t>(total));
        std::vector<StrandTopology> topologies(selected.size());
        for (size_t i = 0; i < selected.size(); ++i)
            topologies[i] = {firsts[i], strandInformation_[static_cast<size_t>(selected[i])].pointCount};
        target.SetStrandTopologies(0, k, topologies.data());
    }
    SetUpTargetChannels(target, context);
    std::vector<int32_t> ids(selected.size());
    // Strands keep their recorded ids although their indices close up over the ones left out.
    for (size_t i = 0; i < selected.size(); ++i)
        ids[i] = strandInformation_[static_cast<size_t>(selected[i])].strandId;
    target.SetUsesStrandIds(true);
    target.SetStrandIds(0, k, ids.data());
    if (target.UsesPerStrandTransformations()) {
        // The points are written in object space, so leftover per-strand transforms are reset to
        // identity.
        const std::vector<Matrix34> identities(selected.size(), Matrix34::Identity());
        target.SetStrandToObjectTransforms(0, k, identities.data());
    }
    // Unlike Evaluate, this also switches attributes off: widths, groups and texture channels the
    // cache cannot supply do not remain on the rebuilt target.
    target.SetUsesWidths(context.hasWidths);
    target.SetUsesStrandGroups(!strandGroups.empty());
    target.SetTextureCoordinateChannelCount((context.hasStrandUvs ? 1 : 0) + (context.hasVertexUvs ? 1 : 0));
    // Strand coordinates take channel 0 when present and push vertex coordinates to channel 1;
    // alone, vertex coordinates use channel 0.
    const int32_t vertexUvChannel = context.hasStrandUvs ? 1 : 0;
    if (context.hasStrandUvs)
        target.SetTextureCoordinates(0, 0, 0, nullptr, DataType::PerStrand);
    if (context.hasVertexUvs)
        target.SetTextureCoordinates(vertexUvChannel, 0, 0, nullptr, DataType::PerVertex);

    const size_t v = context.samplePointCount;
    // No resampling is needed, since each target strand has exactly the cached number of points.
    // ku and fv address the target, src and first the cache; mixing them up goes unnoticed until a
    // strand is left out.
    ParallelFor(static_cast<uint32_t>(k), [&](uint32_t begin, uint32_t end) {
        std::vector<Vector3> points;
        std::vector<float> values;
        for (uint32_t ku = begin; ku < end; ++ku) {
            const int32_t strand = static_cast<int32_t>(ku);
            const size_t src = static_cast<size_t>(selected[ku]);
            const int32_t m = strandInformation_[src].pointCount;
            if (m <= 0)
                continue;
            const size_t first = static_cast<size_t>(context.sourceFirstVertices[src]);
            const int32_t fv = firsts[ku];
            const size_t count = static_cast<size_t>(m);
            points.resize(count);
            for (size_t j = 0; j < count; ++j) {
                // Read without a bounds check: SetUpContext has verified that all strands together
                // fit into one sample.
                Vector3 p = positions[context.positionOffset0 + first + j];
                if (context.twoSamples)
                    p = Lerp(p, positions[context.positionOffset1 + first + j], context.sampleFraction);
                points[j] = p;
            }
            target.SetStrandPoints(strand, 0, m, points.data(), IHair::CoordinateSpace::Object);
            for (int32_t c = 0; c < context.vertexChannelCount; ++c) {
                values.resize(count);
                const size_t base = v * static_cast<size_t>(c) + first;
                for (size_t j = 0; j < count; ++j) {
                    float value = vertexChannelData[context.vertexDataOffset0 + base + j];
                    if (context.twoSamples)
                        value = Lerp(value, vertexChannelData[context.vertexDataOffset1 + base + j], context.sampleFraction);
                    values[j] = value;
                }
                target.SetStrandChannelData(DataType::PerVertex, c, fv, m, values.data());
            }
            for (int32_t c = 0; c < context.strandChannelCount; ++c) {
                const float value = context.StrandChannel(*this, c, src);
                target.SetStrandChannelData(DataType::PerStrand, c, strand, 1, &value);
            }
            if (context.hasWidths)
                target.SetWidths(fv, m, widths.data() + first);
            // The group list may be shorter than the strand layout; strands past its end get no
            // group from here.
            if (!strandGroups.empty() && src < strandGroups.size())
                target.SetStrandGroups(strand, 1, &strandGroups[src]);
            if (context.hasStrandUvs)
                target.SetTextureCoordinates(0, strand, 1, &strandTextureCoordinates[src], DataType::PerStrand);
            if (context.hasVertexUvs)
                target.SetTextureCoordinates(vertexUvChannel, fv, m, vertexTextureCoordinates.data() + first,
                                             DataType::PerVertex);
        }
    });
    target.InvalidateStrandTransformsAndBoundingBox();
}

}  // namespace Tavrin::Plugins::Kavrilon
