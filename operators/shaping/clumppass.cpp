// The clumping pass: stems of every clump, then every clumped strand pulled towards the stem it
// follows, in parallel over strands. Unless nothing in the pass can fail, the new points go to a
// buffer of the pass and reach the hair only once every strand has been computed, so a failure
// leaves the hair as it was.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "core/finiteparameters.h"
#include "hair/curvemanipulator.h"
#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/parallelarrays.h"
#include "hair/strandoutput.h"
#include "hair/strandvertexframes.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/clumppassdata.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace ClumpDetail;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;
using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::IFunction;

namespace {
// The longest strand clumped in place, from buffers on the stack.
constexpr int32_t kInPlacePoints = 256;

// The buffers the pass writes instead of the hair.
struct PassOutput {
    // Running sums of the point counts: strands of 4, 0 and 3 points give 0, 4, 4, 7, so strand u
    // owns points offsets[u] up to offsets[u + 1].
    std::vector<int64_t> offsets;  // strand count + 1, into points
    // Left uninitialised: every strand fills its own range, so the pages are first touched in parallel.
    std::unique_ptr<Vector3[]> points;
    // Set to 1 only after a strand has been computed. A strand that was skipped or could not be
    // read stays 0, and the final copy passes over it. Whole bytes let workers mark neighbouring
    // strands without sharing storage.
    std::vector<uint8_t> written;
    // One value per strand, sized only when the channel is wanted. Strands the pass does not clump
    // keep 0.
    std::vector<float> clumpIds;
    bool addClumpIds = false;
};

// Samplers refer to the pass's coordinates; they must let go of them however the pass ends.
struct SamplerRelease {
    TextureMapInput& a;
    TextureMapInput& b;
    ~SamplerRelease()
    {
        a.Clear();
        b.Clear();
    }
};

// Most passes clump strands of one or two point counts; others are worked out per point.
constexpr size_t kClumpStemSampleCounts = 4;
}  // namespace

// Interpolated stem frames are not quite orthonormal, so the way into the frame is the general
// inverse (through the adjugate of the linear part) when it must be; a singular frame has none.
ClumpStemTurn MakeClumpStemTurn(Matrix34 stem)
{
    // Only the three axes are brought to unit length; the translation is left alone because it is
    // the pivot of the turn.
    for (int axis = 0; axis < 3; ++axis)
        stem.Column(axis).Normalize();
    ClumpStemTurn turn;
    turn.stem = stem;
    const Vector3& x = turn.stem.XAxis();
    const Vector3& y = turn.stem.YAxis();
    const Vector3& z = turn.stem.ZAxis();
    // The three cross products are the rows of the adjugate. For right-handed orthonormal axes
    // they equal x, y and z themselves and the determinant is 1, so the inverse reduces to the
    // transpose.
    turn.yz = Geometry::Cross(y, z);
    turn.zx = Geometry::Cross(z, x);
    turn.xy = Geometry::Cross(x, y);
    // The triple product is zero when the axes lie in one plane. TurnAboutClumpStem tests it
    // before dividing.
    turn.determinant = Geometry::Dot(x, turn.yz);
    return turn;
}

// Takes the point into the stem's frame, turns it about the local z axis and brings it back. With
// unit axes at (5, 0, 0), half a turn takes (6, 0, 2) through local (1, 0, 2) and (-1, 0, 2) to
// (4, 0, 2).
Vector3 TurnAboutClumpStem(const ClumpStemTurn& turn, float angle, const Vector3& point)
{
    Vector3 local(0.0f);
    // Without an inverse the local point stays at the origin, so the result is the stem's own
    // position rather than a division by zero.
    if (turn.determinant != 0.0f) {
        const Vector3 d = point - turn.stem.GetTranslation();
        local = Vector3(Geometry::Dot(turn.yz, d), Geometry::Dot(turn.zx, d), Geometry::Dot(turn.xy, d)) / turn.determinant;
    }
    return turn.stem * (Matrix34::RotationZ(angle) * local);
}

// Works in two stages: the guarded call computes the strands, and the code after it copies
// buffered points and adds the channel. True also covers a pass with nothing to do; false means
// the pass could not be carried out.
bool Clumper::Apply(IHair& hair, const IHair* clumpStrands, TargetHairContext& context)
{
    if (!Core::AreParametersFinite("Clump", *this, GetOperatorDefinition()))
        return false;
    const SamplerRelease release{amountMap_, twistMap_};
    PassData pass;
    PassOutput output;
    // Tells "nothing to do" from "points to deliver": it stays false for a hair without strands,
    // and the code after the guarded call then returns success without touching the hair.
    bool write = false;
    bool inPlace = false;
    const Tavrin::Kavrilon::StrandRecordLayout layout = Tavrin::Kavrilon::GetStrandRecordLayout(hair);
    const bool succeeded = RunGuarded("Clump", [&] {
        // No clumps or no strands: nothing to do, which is no failure.
        if ((rootPositions_.empty() && !RootsReleased()) || hair.GetStrandCount() == 0)
            return true;
        // Has to come first: it fills the stems in the pass and the strand assignment in the
        // context, which the in-place test, the strand setup and the stem samples all read.
        write = ComputeClumpedPoints(hair, clumpStrands, context, pass);
        if (!write)
            return false;
        const int32_t strandCount = hair.GetStrandCount();
        // Unfilled: the reads fill them on the workers, and a failed read ends the pass.
        RecordVector<int32_t> counts(static_cast<size_t>(strandCount));
        if (strandCount > 0 && !hair.GetStrandPointCounts(0, strandCount, counts.data()))
            return false;
        // The attraction test reads the points of every strand, so it comes last and only when
        // attraction is on. By then CanClumpInPlace has ensured that no strand is longer than the
        // stack buffers.
        inPlace = CanClumpInPlace(pass, layout) && (!pass.attract || AttractionCannotFail(hair, pass, counts));
        if (!inPlace) {
            output.offsets.assign(static_cast<size_t>(strandCount) + 1, 0);
            for (int32_t i = 0; i < strandCount; ++i)
                output.offsets[static_cast<size_t>(i) + 1] =
                    output.offsets[static_cast<size_t>(i)] + std::max(0, counts[static_cast<size_t>(i)]);
            output.points.reset(new Vector3[static_cast<size_t>(output.offsets.back())]);
            output.written.assign(static_cast<size_t>(strandCount), 0);
        }
        output.addClumpIds = GetBool(AddClumpIndexChannel);
        if (output.addClumpIds)
            output.clumpIds.assign(static_cast<size_t>(strandCount), 0.0f);

        // Empty when the hair has no ids or they cannot be read; the strand index then serves as
        // the id for the random draws.
        RecordVector<int32_t> ids;
        if (hair.HasStrandIds()) {
            ids.resize(static_cast<size_t>(strandCount));
            if (!hair.GetStrandIds(0, strandCount, ids.data()))
                ids.clear();
        }
        // Null for a hair that is not a HairBase. ClumpStrand then leaves the amount and twist
        // channels out of its factors.
        const HairBase* hairBase = dynamic_cast<const HairBase*>(&hair);
        // This key decides which strands are flyaways, the next one draws twist offsets. They
        // differ in the third number only, so both follow the seed yet are drawn under separate
        // keys.
        const RandomKey key(3, 26, 1, static_cast<uint32_t>(GetInt(RandomSeed)));
        // Drawn by strand id, as the flyaways are, so a strand keeps its offset whatever the order.
        const RandomKey offsetKey(3, 26, 2, static_cast<uint32_t>(GetInt(RandomSeed)));
        const float amount = GetFloat(Amount);
        const float twist = GetFloat(Twist);
        const float flyawayFraction = GetFloat(FlyawayFraction);
        const float flyawayAmount = GetFloat(FlyawayAmount);
        const int32_t clumpCount = GetClumpCount();
        // Indexed by strand without a check further down; ComputeClumpedPoints returns true only
        // when there is exactly one entry per strand.
        const std::vector<TargetHairClumpIndex>& assignment = context.targetHairClumpIndices_;
        // The clumps' own curves, made once before any strand is written.
        std::vector<std::unique_ptr<CurveDiagramData>> clumpCurves;
        // A null entry means the clump has no curve of its own, and setUp keeps the operator's
        // curve.
        std::vector<const IFunction<float, float>*> clumpAmountCurves(static_cast<size_t>(clumpCount), nullptr);
        std::vector<const IFunction<float, float>*> clumpTwistCurves(static_cast<size_t>(clumpCount), nullptr);
        for (const auto& [key, entry] : perClumpParameters_) {
            // Parameters may be stored for clumps outside the current range; skipping them keeps
            // the index into the curve tables valid.
            const int64_t c = static_cast<int64_t>(key);
            if (c < 0 || c >= clumpCount)
                continue;
            for (const auto& [knots, curves] : {std::pair{&entry.amountCurveKnots, &clumpAmountCurves},
                                                std::pair{&entry.twistCurveKnots, &clumpTwistCurves}}) {
                if (knots->empty())
                    continue;
                // Each curve is held through a pointer of its own because the tables keep its
                // address, which must survive the growth of this vector.
                clumpCurves.push_back(std::make_unique<CurveDiagramData>());
                clumpCurves.back()->SetKnots(*knots, false);
                (*curves)[static_cast<size_t>(c)] = clumpCurves.back().get();
            }
        }

        // What the pass does to strand u: its clump, amount, twist, curves and stems (false: nothing).
        struct StrandSetup {
            // A worker reuses one setup for its whole range, so setUp must assign every field
            // again before it returns true; otherwise values of the previous strand would leak
            // into the next.
            int32_t clump = -1;
            float amount = 0.0f, twist = 0.0f;
            // The share of the twist the whole strand turns by, in [0, 1).
            float twistOffset = 0.0f;
            const IFunction<float, float>* amountCurve = nullptr;
            const IFunction<float, float>* twistCurve = nullptr;
            // The clump's own stem, which attraction searches for the closest point. The frames
            // the strand is pulled towards are in followed, which may be a pattern stem instead.
            const std::vector<Matrix34>* stem = nullptr;
            const std::vector<Matrix34>* followed = nullptr;
            // Points to an empty list when the strand follows the clump stem itself. That
            // emptiness is what selects the branch in ClumpStrand.
            const std::vector<Matrix34>* inverses = nullptr;
            // Index into the pattern stems of the whole pass, not of the clump; -1 for a strand
            // that follows the clump stem.
            int32_t patternStem = -1;
            int32_t pointCount = 0;
        };
        static const std::vector<Matrix34> none;
        // Runs on the workers and changes nothing but its output. When maps are sampled first it
        // is called twice for a strand, and both calls must come to the same setup, since the
        // second one uses the factors sampled by the first.
        auto setUp = [&](uint32_t u, StrandSetup& out) {
            const int32_t i = static_cast<int32_t>(u);
            // c is the clump and s the stem within that clump, with -1 standing for the clump stem
            // itself.
            const auto [c, s] = assignment[u];
            if (c < 0 || c >= clumpCount || !strandGroupTester_.IsOperatorApplicableToStrand(i))
                return false;
            out.clump = c;
            out.amount = amount;
            out.twist = twist;
            out.amountCurve = amountCurve_;
            out.twistCurve = twistCurve_;
            // A clump's own amount and twist replace the operator's outright, whereas its curves
            // do so only where it has knots of its own.
            if (const PerClumpParameters* entry = FindPerClumpParameters(c)) {
                out.amount = entry->amount;
                out.twist = entry->twist;
                if (const IFunction<float, float>* own = clumpAmountCurves[static_cast<size_t>(c)])
                    out.amountCurve = own;
                if (const IFunction<float, float>* own = clumpTwistCurves[static_cast<size_t>(c)])
                    out.twistCurve = own;
            }
            const int32_t id = ids.empty() ? i : ids[u];
            out.twistOffset = GetRandomFloat(offsetKey, static_cast<uint32_t>(id));
            // Comes after the clump's own values, so a flyaway overrides them too. The comparison
            // is strict: a fraction of 0 picks no strand, and 0.1 picks those that draw less than
            // 0.1. Zero twist also removes the twist offset.
            if (flyawayFraction > GetRandomFloat(key, static_cast<uint32_t>(id))) {
                out.amount = flyawayAmount;
                out.twist = 0.0f;
            }
            out.stem = &pass.clumpStemTransforms[static_cast<size_t>(c)];
            // Clumps for which no stem could be built have an empty list, and their strands keep
            // their points.
            if (out.stem->empty())
                return false;
            out.followed = out.stem;
            out.inverses = &none;
            out.patternStem = -1;
            if (s != -1) {
                // From a stem within the clump to one of the whole pass: if the clump's stems
                // begin at 6, stem 2 is number 8.
                const int32_t k = GetFirstClumpStemIndex(c) + s;
                if (k < 0 || k >= static_cast<int32_t>(pass.patternStemTransforms.size()))
                    return false;
                out.followed = &pass.patternStemTransforms[static_cast<size_t>(k)];
                out.inverses = &pass.inverseRepresentativeTransforms[static_cast<size_t>(k)];
                out.patternStem = k;
            }
            out.pointCount = std::max(0, counts[u]);
            // A single point has no parameter along the strand.
            return !out.followed->empty() && out.pointCount >= 2;
        };
        // In place, maps are sampled for every strand before any is written: a sampler that fails
        // then leaves the hair as it was.
        const bool sampleFirst = inPlace && (amountMap_.HasMap() || twistMap_.HasMap());
        // Stays empty unless sampling comes first; the main loop then samples each strand as it
        // reaches it.
        std::vector<MapFactors> sampled(sampleFirst ? static_cast<size_t>(strandCount) : 0);
        if (sampleFirst)
            ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
                StrandSetup setup;
                // The twist handed to the map is the one after clump and flyaway overrides, so
                // strands left without twist cost no twist lookup.
                for (uint32_t u = begin; u < end; ++u)
                    if (setUp(u, setup))
                        sampled[u] = SampleMaps(static_cast<int32_t>(u), setup.twist);
            });

        StemSampleTable stemSamples;
        // With attraction t depends on where each point lies, not on its index, so frames cannot
        // be prepared by point count.
        if (!pass.attract)
            BuildStemSamples(pass, counts, stemSamples);

        ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
            // In place every strand fits these; otherwise the vector grows to the longest strand.
            Vector3 stackPoints[kInPlacePoints], stackScratch[2 * kInPlacePoints];
            // Lives as long as the worker's range, so its memory is reused from strand to strand.
            std::vector<Vector3> scratch;
            StrandSetup setup;
            for (uint32_t u = begin; u < end; ++u) {
                const int32_t i = static_cast<int32_t>(u);
                if (!setUp(u, setup))
                    continue;
                const int32_t pointCount = setup.pointCount;
                // In both modes the strand is read into its destination buffer and clumped there;
                // the hair's own points are not edited directly.
                Vector3* points = inPlace ? stackPoints : output.points.get() + output.offsets[u];
                // A strand whose points cannot be read is skipped with its written flag still 0,
                // so nothing half-filled is copied to the hair.
                if (!hair.GetStrandPoints(i, 0, pointCount, points, CoordinateSpace::Object))
                    continue;
                Vector3* room = stackScratch;
                if (!inPlace) {
                    // Twice the point count: the first half keeps the unclumped points, the second
                    // is working room for restoring the length.
                    scratch.resize(2 * static_cast<size_t>(pointCount));
                    room = scratch.data();
                }
                const MapFactors maps = sampleFirst ? sampled[u] : SampleMaps(i, setup.twist);
                ClumpStrand(pass, hairBase, context, i, *setup.stem, *setup.followed, *setup.inverses, setup.amount,
                            setup.amountCurve, setup.twist, setup.twistOffset, setup.twistCurve, maps, points, pointCount, room,
                            stemSamples.Find(setup.clump, setup.patternStem, pointCount));
                // Writing from several workers at once relies on CanClumpInPlace having required
                // that strands share no points.
                if (inPlace)
                    hair.SetStrandPoints(i, 0, pointCount, points, CoordinateSpace::Object);
                else
                    output.written[u] = 1;
                if (output.addClumpIds)
                    output.clumpIds[u] = static_cast<float>(setup.clump);
            }
        });
        return true;
    });
    // Past this point the strands are all computed. In place they are already in the hair;
    // otherwise the hair still has its old points.
    if (!succeeded || !write)
        return succeeded;

    const int32_t strandCount = hair.GetStrandCount();
    // Where records share points, the later strand's points stay, as one strand at a time leaves them.
    ParallelFor(
        inPlace ? 0u : static_cast<uint32_t>(output.written.size()),
        [&](uint32_t begin, uint32_t end) {
            // In place the written list is empty and this loop has no strands to visit. Otherwise
            // the difference of two neighbouring offsets is the strand's point count.
            for (uint32_t u = begin; u < end; ++u)
                if (output.written[u])
                    hair.SetStrandPoints(static_cast<int32_t>(u), 0,
                                         static_cast<int32_t>(output.offsets[u + 1] - output.offsets[u]),
                                         output.points.get() + output.offsets[u], CoordinateSpace::Object);
        },
        !layout.separate);
    if (output.addClumpIds) {
        const std::wstring name = Tavrin::Kavrilon::GetUniqueStrandChannelName(hair, StrandDataType::PerStrand, L"ClumpIds");
        // The old channel count is the index of the new channel. The count must be raised before
        // the name and the data are set, as both address that index.
        const int32_t channel = hair.GetStrandChannelCount(StrandDataType::PerStrand);
        hair.SetStrandChannelCount(StrandDataType::PerStrand, channel + 1);
        const Tavrin::Kavrilon::StrandChannelName channelName(name.c_str());
        hair.SetStrandChannelNames(StrandDataType::PerStrand, channel, 1, &channelName);
        hair.SetStrandChannelData(StrandDataType::PerStrand, channel, 0, strandCount, output.clumpIds.data());
    }
    // Both modes get here, since points moved in either case and anything cached from the old ones
    // no longer fits.
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

bool Clumper::CanClumpInPlace(const PassData& pass, const Tavrin::Kavrilon::StrandRecordLayout& layout) const
{
    // An unset channel passes because ClumpStrand does not read it; a set one must hold its values
    // per strand or per vertex.
    auto readable = [](const StrandChannel& channel) {
        return !IsChannelSet(channel) || channel.type == Tavrin::Kavrilon::StrandChannelType_PerStrand ||
               channel.type == Tavrin::Kavrilon::StrandChannelType_PerVertex;
    };
    // Nothing that can throw once strands are written: no host colour sampled, curves of our own, a
    // round shape for every pattern stem, and strands short enough for buffers on the stack that
    // share no points. (Maps are sampled and the clumps' own curves made before the loop;
    // attraction is judged by AttractionCannotFail.)
    if (!EvaluatesWithoutFailing(amountCurve_) || !EvaluatesWithoutFailing(twistCurve_) ||
        !EvaluatesWithoutFailing(clumpSizeCurve_) || !readable(amountChannel_) || !readable(twistChannel_))
        return false;
    if (!roundClumpShapes_.empty() && roundClumpShapes_.size() < pass.patternStemTransforms.size())
        return false;
    return layout.separate && layout.longest <= kInPlacePoints;
}

// A factor that is not read keeps the default of MapFactors. The twist is the strand's own after
// setUp, not the operator's parameter.
Clumper::MapFactors Clumper::SampleMaps(int32_t strand, float twist) const
{
    MapFactors factors;
    if (amountMap_.HasMap())
        factors.amount = amountMap_.GetValue(strand, 1.0f, 1.0f);
    // The twist map is read only where there is a twist to scale.
    if (twist != 0.0f && twistMap_.HasMap())
        factors.twist = twistMap_.GetValue(strand, 0.0f, 1.0f);
    return factors;
}

bool Clumper::AttractionCannotFail(const IHair& hair, const PassData& pass, Span<const int32_t> counts) const
{
    // The closest stem point is found from squared distances: below this size they stay finite, so
    // its parameter is a number and the stem lookup takes it.
    constexpr float kLargest = 1e18f;
    // Two coordinates below 1e18 differ by less than 2e18, so a squared distance stays under 3 *
    // 4e36 = 1.2e37, well inside the float range of about 3.4e38. A NaN fails the comparison and
    // is refused as well.
    auto small = [](const Vector3& p) {
        return std::fabs(p.x()) < kLargest && std::fabs(p.y()) < kLargest && std::fabs(p.z()) < kLargest;
    };
    for (const std::vector<Matrix34>& stem : pass.clumpStemTransforms)
        for (const Matrix34& frame : stem)
            if (!small(frame.GetTranslation()))
                return false;
    // Only ever changed from true to false, so it does not matter which worker gets there first.
    // It is read after the parallel loop has ended.
    std::atomic<bool> fits{true};
    ParallelFor(static_cast<uint32_t>(counts.size()), [&](uint32_t begin, uint32_t end) {
        // Kept locally so that a worker stops at its first unfit strand and touches the shared
        // flag at most once per range.
        bool rangeFits = true;
        Vector3 points[kInPlacePoints];
        for (uint32_t u = begin; u < end && rangeFits; ++u) {
            const int32_t n = std::clamp(counts[u], 0, kInPlacePoints);
            // A strand that cannot be read does not count against the hair, because the main loop
            // skips a strand whose read fails.
            if (n > 0 && hair.GetStrandPoints(static_cast<int32_t>(u), 0, n, points, CoordinateSpace::Object))
                rangeFits = std::all_of(points, points + n, small);
        }
        if (!rangeFits)
            fits.store(false, std::memory_order_relaxed);
    });
    return fits.load();
}

// Reads stem frames ahead for the first few point counts found. Counts 8, 8, 12, 8 give counts {8,
// 12}, offsets {0, 8} and 20 samples per stem, so the samples of stem 2 for 12 points begin at 2 *
// 20 + 8 = 48.
void Clumper::BuildStemSamples(const PassData& pass, Span<const int32_t> counts, StemSampleTable& table) const
{
    int32_t last = -1;
    for (const int32_t n : counts) {
        // Neighbouring strands often have equal counts, and remembering the last one spares the
        // search. Counts below 2 are left out because setUp rejects such strands.
        if (n < 2 || n == last)
            continue;
        last = n;
        if (std::find(table.counts.begin(), table.counts.end(), n) == table.counts.end()) {
            // One more distinct count than the table holds ends the scan. Strands with that count
            // get their frames per point.
            if (table.counts.size() == kClumpStemSampleCounts)
                break;
            table.counts.push_back(n);
        }
    }
    for (const int32_t n : table.counts) {
        table.offsets.push_back(table.perStem);
        table.perStem += n;
    }
    const size_t clumpStems = pass.clumpStemTransforms.size();
    const size_t patternStems = pass.patternStemTransforms.size();
    // Beyond one sample per eight strands the table would cost more memory than it saves time
    // (small tables always pay).
    const size_t samples = (clumpStems + patternStems) * static_cast<size_t>(table.perStem);
    // With 100000 strands up to 12500 samples are kept, so 300 stems of 20 samples (6000) pass. At
    // 32768 strands or fewer the limit is 4096.
    if (table.counts.empty() || samples > std::max<size_t>(static_cast<size_t>(counts.size()) / 8, 4096)) {
        // Reset as a whole, because counts and offsets are already filled while no samples stand
        // behind them.
        table = StemSampleTable();
        return;
    }
    // Sized before the parallel loop, so each worker writes only to the fixed slots of its own
    // stems.
    table.clumpSamples.resize(clumpStems * static_cast<size_t>(table.perStem));
    table.patternSamples.resize(patternStems * static_cast<size_t>(table.perStem));
    ParallelFor(static_cast<uint32_t>(clumpStems + patternStems), [&](uint32_t begin, uint32_t end) {
        for (uint32_t list = begin; list < end; ++list) {
            // One index runs over both kinds of stem, clump stems first: with 10 clump stems, list
            // 12 is pattern stem 2.
            const bool pattern = list >= clumpStems;
            const size_t stem = pattern ? list - clumpStems : list;
            const std::vector<Matrix34>& followed =
                pattern ? pass.patternStemTransforms[stem] : pass.clumpStemTransforms[stem];
            // Strands that follow a clump stem have no inverse frames.
            const bool inverse = pattern && !pass.inverseRepresentativeTransforms[stem].empty();
            // The slots of an empty stem stay as they are; setUp turns away strands that would
            // follow it.
            if (followed.empty())
                continue;
            // The pointer moves on through all counts in table order, which is the layout the
            // offsets describe.
            StemSample* out = (pattern ? table.patternSamples : table.clumpSamples).data() + stem * table.perStem;
            for (const int32_t n : table.counts)
                for (int32_t k = 0; k < n; ++k, ++out) {
                    // As the pass reads them: t = k / (n - 1).
                    const float t = std::clamp(static_cast<float>(k) / static_cast<float>(n - 1), 0.0f, 1.0f);
                    out->frame = Plugins::Kavrilon::GetLinearlyInterpolatedValue(followed, t);
                    // Only one of the two is filled, since ClumpStrand reads the inverse when
                    // there are inverse frames and the turn when there are none.
                    if (inverse)
                        out->inverse = Plugins::Kavrilon::GetLinearlyInterpolatedValue(pass.inverseRepresentativeTransforms[stem], t);
                    else
                        out->turn = MakeClumpStemTurn(out->frame);
                }
        }
    });
}

// Brings the strand assignment up to date, then builds the stems, then prepares the samplers and
// the group tester for the workers. No strand points are written here, so false leaves the hair's
// shape alone.
bool Clumper::ComputeClumpedPoints(IHair& hair, const IHair* clumpStrands, TargetHairContext& context, PassData& pass)
{
    if (rootPositions_.empty() && !RootsReleased())
        return false;
    const int32_t strandCount = hair.GetStrandCount();
    const uint64_t hash = hair.GetTopologyHash();
    // A hair of another strand count under the same hash (strands of one fixed point count) also
    // needs a new assignment.
    const bool stale = !context.targetHairClumpIndices_.empty() &&
                       static_cast<int32_t>(context.targetHairClumpIndices_.size()) != strandCount;
    // Either sign of another hair drops both the stored clump data and the context; the new hash
    // is recorded after the clear so the next pass can recognise the same hair.
    if (hash != context.topologyHash_ || stale) {
        InvalidateClumpStrandData();
        context.Clear();
        context.topologyHash_ = hash;
    }
    // Strands to assign: the stored roots are read.
    if (context.targetHairClumpIndices_.empty())
        EnsureRoots();
    ValidateTargetHairRootClumpIndices(hair, context);
    if (!UpdateTargetStemStrandIndices(hair, context)) {
        // Read only to pick the warning that fits; the pass ends either way.
        const int32_t uvChannel = GetInt(UvMappingChannel);
        if (GetBool(UseUvSpace) && (uvChannel < 0 || uvChannel >= hair.GetTextureCoordinateChannelCount()))
            TAVRIN_LOG_WARNING("Clump: UV space is on but the hair has no texture coordinate channel {}; the hair "
                               "was left unchanged",
                               uvChannel);
        else
            TAVRIN_LOG_WARNING("Clump: the stems of the clumps were not found on the hair (is the distribution mesh "
                               "set?); the hair was left unchanged");
        return false;
    }
    EnsureClumpStemSurfaceDependencies(hair);

    // Settings are read once into the pass, so the workers use plain values instead of asking for
    // parameters at every strand.
    pass.preserveLengths = GetBool(PreserveStrandLengths);
    pass.attract = GetBool(AttractToClosestStemPoint);
    pass.setClumpSize = GetBool(SetClumpSize);
    pass.clumpSize = GetFloat(ClumpSize);
    pass.rootBlending = GetFloat(RootBlendingPosition);
    const int32_t clumpCount = GetClumpCount();
    // All lists start out empty, and each clump skipped in the loop below leaves its list that
    // way, which setUp takes as "no stem".
    pass.clumpStemTransforms.assign(static_cast<size_t>(clumpCount), {});
    pass.patternStemTransforms.assign(clumpStemSurfacePositions_.size(), {});
    pass.inverseRepresentativeTransforms.assign(clumpStemSurfacePositions_.size(), {});
    const int32_t method = GetInt(ClumpCreateMethod);
    // Stems follow guide shapes only when all of this holds; otherwise a clump's stem is taken
    // from the strand of the hair chosen for it.
    const bool guideShapes = GetBool(SetGuideClumpShapes) &&
                             (method == CreateFromGuides || method == CreateFromExternalStrands) &&
                             clumpStrands != nullptr && hair.HasGuideDependency();
    const std::vector<int32_t> centerIds = GetIntArray(ClumpCenterGuideIds);
    const HairBase* hairBase = dynamic_cast<const HairBase*>(&hair);
    // One warning per pass is enough; with 50 guides, clumps 50 and above are all skipped.
    bool warnedTooMany = false;
    std::vector<Vector3> guidePoints;
    for (int32_t j = 0; j < clumpCount; ++j) {
        if (j >= static_cast<int32_t>(context.clumpStemStrandIndices_.size()))
            break;
        const int32_t v = context.clumpStemStrandIndices_[static_cast<size_t>(j)];
        if (v < 0 || v >= strandCount)
            continue;
        const Matrix34 rootFrame = GetSurfaceFrame(hair, clumpRootPositions_[static_cast<size_t>(j)]);
        std::vector<Matrix34>& stem = pass.clumpStemTransforms[static_cast<size_t>(j)];
        if (guideShapes) {
            const int32_t guideCount = clumpStrands->GetStrandCount();
            if (j >= guideCount) {
                if (!warnedTooMany)
                    TAVRIN_LOG_WARNING("Too many clumps, there are only {} guides", guideCount);
                warnedTooMany = true;
                continue;
            }
            int32_t guide = 0;
            // Without chosen centres the clump uses the first guide its stem strand depends on.
            // With a list, the clump takes the entry at its own index, or 0 when the list is too
            // short.
            if (centerIds.empty()) {
                GuideDependency dependency;
                guide = hair.GetGuideDependencies(v, 1, &dependency) ? dependency.guideIndex[0] : -1;
            } else {
                guide = j < static_cast<int32_t>(centerIds.size()) ? centerIds[static_cast<size_t>(j)] : 0;
            }
            if (clumpStrands->HasStrandIds()) {
                const int32_t id = guide;
                if (!clumpStrands->GetStrandIndices(&id, 1, &guide))
                    continue;
            }
            int32_t count = 0;
            // Range and point count are checked before the buffer is sized and read. A guide that
            // fails here leaves the clump without a stem, not the whole pass without a result.
            if (guide < 0 || guide >= guideCount || !clumpStrands->GetStrandPointCounts(guide, 1, &count) || count < 1)
                continue;
            guidePoints.resize(static_cast<size_t>(count));
            if (!clumpStrands->GetStrandPoints(guide, 0, count, guidePoints.data(), CoordinateSpace::Object))
                continue;
            // The vertex frames are worked out relative to the clump's root, so the points go into
            // the root frame here and the finished frames are brought back by rootFrame below.
            const Matrix34 toRoot = Geometry::Inverse(rootFrame);
            for (Vector3& p : guidePoints)
                p = toRoot * p;
            const Vector3 up = hairBase != nullptr ? hairBase->GetStrandSurfaceTangent(v) : Vector3(0.0f, 0.0f, 1.0f);
            stem.resize(static_cast<size_t>(count));
            Tavrin::Kavrilon::ComputeStrandVertexFrames(guidePoints.data(), count, stem.data(), up, hair.GetOption(1));
            for (Matrix34& frame : stem)
                frame = rootFrame * frame;
        } else {
            // Frames are copied out before any strand is moved. The strand that supplies a stem
            // may therefore be clumped itself without changing what the others follow.
            GetStrandObjectFrames(hair, v, stem);
        }
        if (!stem.empty())
            BuildClumpPatternStemTransforms(hair, j, stem, context, pass);
    }
    // Waits for the end of the loop because it takes the inverse frames of all clumps' pattern
    // stems together.
    UpdateRoundClumpShapes(hair, context, pass.inverseRepresentativeTransforms);

    if (amountMap_.HasMap() || twistMap_.HasMap()) {
        if (hair.GetTextureCoordinateChannelCount() > 0)
            Tavrin::Kavrilon::GetPerStrandTextureCoordinates(hair, samplePoints_, 0);
        // The samplers look values up by strand, so there must be a point for each one; without
        // usable coordinates they all sample at the origin.
        if (static_cast<int32_t>(samplePoints_.size()) != strandCount)
            samplePoints_.assign(static_cast<size_t>(strandCount), Vector3(0.0f));
        // The samplers keep a view of samplePoints_, so it must not be resized until
        // SamplerRelease has cleared them.
        amountMap_.SetSampleSpan(Span<const Vector3>(samplePoints_));
        twistMap_.SetSampleSpan(Span<const Vector3>(samplePoints_));
    }

    strandGroupTester_.SetHair(hair);
    hair.SetCoordinateSpace(CoordinateSpace::Object);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    strandGroupTester_.SetAllowedGroupSet(narrowPattern.c_str());

    const TargetHairContext& targetHairContext = context;
    // setUp and ClumpStrand index this list by strand number with no check of their own, so any
    // other size has to end the pass here.
    if (!TAVRIN_CHECK(int( targetHairContext.targetHairClumpIndices_.size() ) == strandCount)) {
        TAVRIN_LOG_WARNING("Clump: the strands could not be assigned to clumps; the hair was left unchanged");
        return false;
    }
    return true;
}

// Replaces the points in place. With inverse frames, a point is carried from its representative's
// frame into that of the followed stem, its offset shrunk on the way; without them it moves
// straight towards the stem. Needs at least two points, which setUp ensures, because t divides by
// n - 1.
void Clumper::ClumpStrand(const PassData& pass, const HairBase* hairBase, const TargetHairContext& context, int32_t strandIndex,
                          const std::vector<Matrix34>& clumpStemTransforms, const std::vector<Matrix34>& clumpStemVertexTransforms,
                          const std::vector<Matrix34>& inverseRepresentativeTransforms, float amount,
                          const IFunction<float, float>* amountCurve, float twist, float twistOffset,
                          const IFunction<float, float>* twistCurve,
                          const MapFactors& maps, Vector3* points, int32_t pointCount, Vector3* scratch,
                          const StemSample* samples) const
{
    TAVRIN_CHECK_LOGIC(!clumpStemVertexTransforms.empty());
    const int32_t i = strandIndex;
    const int32_t n = pointCount;
    const bool preserveLengths = pass.preserveLengths;
    // The loop overwrites the points, and restoring the length afterwards needs the originals.
    if (preserveLengths)
        std::copy(points, points + n, scratch);
    const float f = maps.amount;
    twist *= maps.twist;
    // Constant along the strand, so the root turns as well. The twist already includes the map
    // factor: a twist of 4 and a share of 0.25 give 1.
    const float offsetAngle = twistOffset * twist;
    const bool attract = pass.attract;
    const bool setClumpSize = pass.setClumpSize;
    const float clumpSize = pass.clumpSize;
    const float rootBlending = pass.rootBlending;
    const bool hasAmountChannel = IsChannelSet(amountChannel_);
    const bool hasTwistChannel = IsChannelSet(twistChannel_);
    const RoundClumpShape* shape = nullptr;
    if (!inverseRepresentativeTransforms.empty() && !roundClumpShapes_.empty()) {
        const TargetHairClumpIndex& entry = context.targetHairClumpIndices_[static_cast<size_t>(i)];
        // The same index setUp derived for the pattern stem. Inverse frames are present only for
        // strands that follow one, so stemIndex is not -1 here.
        const int32_t k = GetFirstClumpStemIndex(entry.clumpIndex) + entry.stemIndex;
        shape = &Span<const RoundClumpShape>(roundClumpShapes_)[k];
    }
    const Span<const Matrix34> followed(clumpStemVertexTransforms);
    const Span<const Matrix34> inverses(inverseRepresentativeTransforms);
    const int32_t stemCount = static_cast<int32_t>(clumpStemTransforms.size());
    const IHair* hair = hairBase;

    for (int32_t k = 0; k < n; ++k) {
        const Vector3 p = points[k];
        float t = static_cast<float>(k) / static_cast<float>(n - 1);
        int32_t channelIndex = k;
        if (attract) {
            float phi = 0.0f;
            const int32_t g = FindClosestStemSegment(clumpStemTransforms, p, phi);
            // Segment and fraction become a position along the whole stem: with 5 stem points,
            // segment 2 and phi 0.5 give 2.5 / 4 = 0.625. A stem of one point has no length, hence
            // 0.
            t = stemCount > 1 ? (static_cast<float>(g) + phi) / static_cast<float>(stemCount - 1) : 0.0f;
            // The stem may have more vertices than the strand.
            channelIndex = std::min(g, n - 1);
        }
        t = std::clamp(t, 0.0f, 1.0f);
        // The strength of the pull: 0 leaves the offset from the stem as it is, 1 removes it.
        // Curve, map, amount and channel multiply, so a zero in one of them switches clumping off
        // at this point.
        float I = (amountCurve != nullptr ? amountCurve->Evaluate(t) : 1.0f) * f * amount;
        if (hasAmountChannel && hair != nullptr)
            I *= GetChannelValue(*hair, amountChannel_, i, channelIndex);
        // The largest distance from the stem, used only when a clump size is set; the curve
        // narrows or widens it along the strand.
        float J = clumpSize;
        if (setClumpSize && clumpSizeCurve_ != nullptr)
            J *= clumpSizeCurve_->Evaluate(t);
        // Called only where there is twist. The curve's part grows with t while the offset does
        // not: curve 1, twist 4, t 0.5 and an offset of 1 give 1 * 4 * 0.5 + 1 = 3. The channel
        // scales the growing part only.
        auto twistAngle = [&] {
            float angle = (twistCurve != nullptr ? twistCurve->Evaluate(t) : 0.0f) * twist;
            if (hasTwistChannel && hair != nullptr)
                angle *= GetChannelValue(*hair, twistChannel_, i, channelIndex);
            return angle * t + offsetAngle;
        };
        // Kept samples were read at this same t.
        const StemSample* sample = samples != nullptr ? samples + k : nullptr;
        const Matrix34 S = sample != nullptr ? sample->frame : Plugins::Kavrilon::GetLinearlyInterpolatedValue(followed, t);
        Vector3 result;
        if (!inverses.empty()) {
            // The point as seen from the representative stem at the same t, so its x and y are the
            // offset across the clump.
            const Vector3 q = (sample != nullptr ? sample->inverse : Plugins::Kavrilon::GetLinearlyInterpolatedValue(inverses, t)) * p;
            Vector3 l;
            if (shape != nullptr) {
                // The shape maps the offset to a radius that shrinks with the pull: at strength
                // 0.75 a radius of 2 becomes 0.5. Dropping z puts the point on the cross-section
                // of the stem at t.
                const float radius = setClumpSize ? J : shape->GetOverallRadius();
                const Vector2 mapped = shape->MapOffset(Vector2(q.x(), q.y()), (1.0f - I) * radius);
                l = Vector3(mapped.x(), mapped.y(), 0.0f);
            } else {
                l = q * (1.0f - I);
                // Comparing squares saves a root, and only a vector longer than the limit is
                // normalised, so a zero offset does not reach the division.
                if (setClumpSize && l.LengthSquared() > J * J)
                    l = Geometry::Normalized(l) * J;
            }
            // Turned while still in local coordinates, where the stem runs through the origin
            // along z; after S is applied the axis would no longer be z.
            if (twist != 0.0f)
                l = Matrix34::RotationZ(twistAngle()) * l;
            result = S * l;
            // Eases from the original point to the clumped one: with a blend position of 0.2, t =
            // 0.05 gives a weight of 0.25. At t = 0 the point stays exactly where it was. A
            // position of 0 skips the branch, so there is no division by zero.
            if (t < rootBlending) {
                const float w = t / rootBlending;
                result = p * (1.0f - w) + result * w;
            }
        } else {
            const Vector3 a = S.GetTranslation();
            // A point 4 away from the stem at strength 0.75 ends up 1 away; a clump size of 0.5
            // then draws it in to 0.5.
            result = p + (a - p) * I;
            if (setClumpSize && (result - a).LengthSquared() > J * J)
                result = a + Geometry::Normalized(result - a) * J;
            // Only the rotation reads the axes, which blending has shortened.
            if (twist != 0.0f)
                result = TurnAboutClumpStem(sample != nullptr ? sample->turn : MakeClumpStemTurn(S), twistAngle(), result);
        }
        // Each step reads only its own point, so overwriting it here does not disturb those still
        // to come.
        points[k] = result;
    }
    // Has to follow the loop, since the total length depends on all the new points. The originals
    // are in the first half of scratch and the second half is handed over as working room.
    if (preserveLengths)
        CurveManipulator(Span<Vector3>(points, n)).PreserveTotalLength(Span<const Vector3>(scratch, n), false, scratch + n);
}

}  // namespace Tavrin::Plugins::Kavrilon
