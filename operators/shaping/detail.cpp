/*
 * Resamples the strands of a hair to new point counts, smoothing them on the way. CountPoints
 * first settles the count and first vertex of each strand, and ResampleStrandRange then reads,
 * resamples and writes one strand at a time from those tables. Apply sets up a separate output
 * hair before the points are written, while ApplyInPlace rewrites the hair itself and refuses when
 * its layout would change. The free functions do the geometry: they place points along the
 * polyline, blend them with a fitted cubic curve, or keep points where the direction has turned
 * far enough.
 */
#include "operators/shaping/detail.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/interpolation.h"
#include "geometry/native/linestrip.h"
#include "geometry/native/nurbscurve.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/ihairdeprecated.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/operatorguard.h"

namespace Tavrin::Kavrilon {

// An empty list stands for a strand without points as well as for a failed read, so callers cannot
// tell the two apart.
std::vector<Geometry::Vector3> GetStrandPointList(const IHair& hair, int32_t strandIndex, IHair::CoordinateSpace space)
{
    int32_t count = 0;
    if (!hair.GetStrandPointCounts(strandIndex, 1, &count) || count <= 0)
        return {};
    std::vector<Geometry::Vector3> points(static_cast<size_t>(count));
    if (!hair.GetStrandPoints(strandIndex, 0, count, points.data(), space))
        return {};
    return points;
}

void CopyHairFlags(IHair& target, const IHair& source)
{
    target.SetUsesStrandTopology(source.UsesStrandTopology());
    target.SetUsesPerStrandTransformations(source.UsesPerStrandTransformations());
    target.SetUsesSurfaceDependency(source.HasSurfaceDependency());
    auto* legacyTarget = dynamic_cast<Plugins::Kavrilon::IHair__deprecated*>(&target);
    const auto* legacySource = dynamic_cast<const Plugins::Kavrilon::IHair__deprecated*>(&source);
    // These settings exist only on the deprecated interface, so they are copied only when both
    // hairs implement it.
    if (legacyTarget != nullptr && legacySource != nullptr) {
        legacyTarget->SetTangentFromFirstFaceEdge(legacySource->GetTangentFromFirstFaceEdge());
        legacyTarget->SetUsesVertexStrandTable(legacySource->UsesVertexStrandTable());
    }
    target.SetUsesStrandRotations(source.HasStrandRotations());
    if (legacyTarget != nullptr && legacySource != nullptr)
        legacyTarget->SetGuideDependencyFlag(legacySource->GetGuideDependencyFlag());
}

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins::Kavrilon {

using Geometry::LineStrip;
using Geometry::NurbsCurve;

namespace {

constexpr float kMinimumPointDistance = 1e-5f;
constexpr float kLengthTolerance = 1e-5f;
constexpr int32_t kCurveDegree = 3;

using Strip = LineStrip<3, float>;

Vector3 CurvePoint(const NurbsCurve<3, float>& curve, float t) { return Geometry::ToCartesian(curve.evaluate(t)); }

bool FitCurve(const std::vector<Vector3>& points, int32_t controlPointCount, NurbsCurve<3, float>& curve)
{
    Strip fitted(points);
    // The fit gets at least as many samples as control points: 5 points with 8 control points are
    // resampled to 8, while 20 points stay at 20 samples.
    fitted.ResampleByLength(static_cast<uint32_t>(std::max<int64_t>(controlPointCount, int64_t(points.size()))));
    return curve.leastSquares(fitted.points(), kCurveDegree, controlPointCount);
}

// t accumulates in float; a step too small to move it ends the walk.
template <class Visit>
void WalkParameter(float step, const Visit& visit)
{
    for (float t = step; t < 1.0f;) {
        visit(t);
        const float next = t + step;
        if (!(next > t))
            break;
        t = next;
    }
}

}  // namespace

// Walks the segments until the wanted length is reached. For segments of length 1 and 3 and t =
// 0.5, the target is 2: the first segment ends at 1, so the result lies (2 - 1) / 3, a third of
// the way, along the second.
Vector3 GetPolylinePointAtNormalizedLength(const std::vector<Vector3>& points, float t)
{
    if (points.empty())
        return Vector3(0.0f);
    t = std::clamp(t, 0.0f, 1.0f);
    const float total = Geometry::GetPolylineLength(points);
    const float target = t * total;
    float walked = 0.0f;
    for (size_t i = 1; i < points.size(); ++i) {
        const float segment = (points[i] - points[i - 1]).Length();
        // The tolerance lets t = 1 end on the last segment even when the summed lengths round
        // slightly below the total.
        if (walked + segment >= target - kLengthTolerance) {
            // A segment of zero length yields its start point instead of a division by zero.
            const float f = segment > 0.0f ? std::clamp((target - walked) / segment, 0.0f, 1.0f) : 0.0f;
            return points[i - 1] + (points[i] - points[i - 1]) * f;
        }
        walked += segment;
    }
    if (points.size() == 1)
        return points[0];
    return Vector3(0.0f);
}

// Blends an evenly indexed resampling with a fitted curve, smoothing being the weight of the
// curve. Needs a count of at least 2 to reach the blend, since count - 1 is a divisor; the caller
// handles shorter strands itself.
std::vector<Vector3> ResampleAndSmooth(const std::vector<Vector3>& points, int32_t count, int32_t controlPointCount,
                                       float smoothing)
{
    Strip simplified(points);
    simplified.SimplifyByMinimumDistance(kMinimumPointDistance);
    // When the points, the control points and the wanted count all agree, no resampling is needed
    // and a running average replaces the curve fit. Simplification comes first, so a strand with
    // coincident points may miss this path even if its raw count matches.
    if (controlPointCount == count && simplified.size() == static_cast<uint32_t>(count)) {
        simplified.SmoothRunningAverage(smoothing * 0.5f);
        return simplified.points();
    }
    Strip linear = simplified;
    linear.ResampleByKnotIndex(static_cast<uint32_t>(count));
    if (smoothing == 0.0f || points.size() < 3)
        return linear.points();
    // A failed fit is not an error: the strand falls back to the unsmoothed resampling.
    NurbsCurve<3, float> curve;
    if (!FitCurve(points, controlPointCount, curve))
        return linear.points();
    std::vector<Vector3> result(static_cast<size_t>(count));
    // Both ends are taken from the input, as the least-squares curve need not pass through them.
    result.front() = points.front();
    for (int32_t i = 1; i < count - 1; ++i)
        result[static_cast<size_t>(i)] =
            linear.points()[static_cast<size_t>(i)] * (1.0f - smoothing) +
            CurvePoint(curve, static_cast<float>(i) / static_cast<float>(count - 1)) * smoothing;
    result.back() = points.back();
    return result;
}

std::vector<Vector3> ResampleAndSmoothLegacy(const std::vector<Vector3>& points, int32_t count, float smoothing)
{
    Strip resampled(points);
    resampled.ResampleByKnotIndex(static_cast<uint32_t>(count));
    // Results of three points or fewer are returned without smoothing.
    if (resampled.size() > 3)
        Geometry::SmoothByNurbsFit(resampled.points(), smoothing);
    return resampled.points();
}

// Samples the blend of polyline and curve at steps of sampleSize, keeps a sample whenever the
// direction has turned by more than angleThreshold, and spreads the kept points over count. Bends
// thus attract more points than straight stretches.
std::vector<Vector3> ResampleByAngleThreshold(const std::vector<Vector3>& points, int32_t count,
                                              int32_t controlPointCount, float smoothing, float sampleSize,
                                              float angleThreshold)
{
    Strip linear(points);
    linear.SimplifyByMinimumDistance(kMinimumPointDistance);
    linear.ResampleByKnotIndex(static_cast<uint32_t>(count));
    // A cubic curve needs at least four control points; with fewer, the plain resampling is the
    // result.
    if (controlPointCount <= 3 || points.size() < 3)
        return linear.points();
    NurbsCurve<3, float> curve;
    if (!FitCurve(points, controlPointCount, curve))
        return linear.points();
    Strip kept(std::vector<Vector3>{points.front()});
    Vector3 previous(0.0f);
    float accumulated = 0.0f;
    WalkParameter(sampleSize, [&](float t) {
        const Vector3 x = GetPolylinePointAtNormalizedLength(linear.points(), t) * (1.0f - smoothing) +
                          CurvePoint(curve, t) * smoothing;
        // Directions run from the first point to the sample, not from one sample to the next, so
        // the sum measures how the strand swings as seen from its root.
        const Vector3 d = x - points.front();
        accumulated += Geometry::GetAngle(previous, d);
        // With a threshold of 10 and turns of 4 per step, the sums are 4, 8 and 12: the third
        // sample is kept and the sum starts again from 0, dropping the excess of 2.
        if (accumulated > angleThreshold) {
            kept.points().push_back(x);
            accumulated = 0.0f;
        }
        previous = d;
    });
    // The end point is added whatever the angle sum is, so the strand keeps its full reach even if
    // no sample was kept.
    kept.points().push_back(points.back());
    kept.ResampleByKnotIndex(static_cast<uint32_t>(count));
    return kept.points();
}

// Unlike ResampleByAngleThreshold, this samples the fitted curve alone, without blending in the
// polyline, and fits the points as given without resampling them first. The kept points are then
// spread over count by integer index.
std::vector<Vector3> ResampleByAngleThresholdLegacy(const std::vector<Vector3>& points, int32_t count,
                                                    int32_t controlPointCount, float sampleSize, float angleThreshold)
{
    NurbsCurve<3, float> curve;
    if (controlPointCount < 4 || points.size() < 3 || !curve.leastSquares(points, kCurveDegree, controlPointCount)) {
        Strip resampled(points);
        resampled.ResampleByKnotIndex(static_cast<uint32_t>(count));
        return resampled.points();
    }
    // Directions are measured from the start of the curve, which may differ from the first input
    // point; that offset serves as the first direction.
    const Vector3 base = CurvePoint(curve, 0.0f);
    std::vector<Vector3> kept{points.front()};
    Vector3 previous = base - points.front();
    float accumulated = 0.0f;
    WalkParameter(sampleSize, [&](float t) {
        const Vector3 x = CurvePoint(curve, t);
        const Vector3 d = x - base;
        accumulated += Geometry::GetAngle(previous, d);
        if (accumulated > angleThreshold) {
            kept.push_back(x);
            accumulated = 0.0f;
        }
        previous = d;
    });
    kept.push_back(points.back());
    // The first and last points are in the list by now, so m is at least 2. The index product
    // below is formed in 64 bits, so it cannot overflow for large counts.
    const int64_t m = static_cast<int64_t>(kept.size());
    std::vector<Vector3> result(static_cast<size_t>(count));
    int64_t previousIndex = -1;
    int32_t pending = 0;
    for (int32_t j = 0; j < count; ++j) {
        // Maps output j onto the kept points, with 0 on the first and count - 1 on the last. For m
        // = 3 and count = 5 the indices are 0, 0, 1, 1, 2; a repeated index leaves a gap to fill
        // once the next one appears. Count must be at least 2, as count - 1 is the divisor.
        const int64_t index = (int64_t(j) * (m - 1)) / (count - 1);
        if (index == previousIndex) {
            ++pending;
            continue;
        }
        result[static_cast<size_t>(j)] = kept[static_cast<size_t>(index)];
        // Fills the outputs skipped since the previous kept point with even steps between the two.
        // In the example above, j = 2 arrives with one pending entry, so output 1 becomes the
        // midpoint of kept points 0 and 1. Here index is at least 1, because index 0 is taken at j
        // = 0 with nothing pending.
        for (int32_t q = 1; q <= pending; ++q) {
            const Vector3& a = kept[static_cast<size_t>(index - 1)];
            const Vector3& b = kept[static_cast<size_t>(index)];
            result[static_cast<size_t>(j - pending + q - 1)] =
                a + (b - a) * (static_cast<float>(q) / static_cast<float>(pending + 1));
        }
        pending = 0;
        previousIndex = index;
    }
    return result;
}

const Core::OperatorDefinition& StrandDetailer::GetOperatorDefinition() { return GetDetailOperatorDefinition(); }

int32_t StrandDetailer::GetPointCountForLength(const std::vector<Vector3>& points, float spacing) const
{
    const float length = Geometry::GetPolylineLength(points);
    int32_t n = minPointCount;
    if (spacing != 0.0f) {
        const double quotient = static_cast<double>(length) / static_cast<double>(spacing);
        // The range is tested before the cast, because converting a double that int32_t cannot
        // hold is undefined. NaN fails the test too and leaves n at the minimum.
        if (quotient >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
            quotient <= static_cast<double>(std::numeric_limits<int32_t>::max()))
            n = static_cast<int32_t>(quotient);
    }
    n = std::min(n, maxPointCount);
    // The minimum is applied last, so it wins if the two limits are set the wrong way round.
    return std::max(n, minPointCount);
}

// The strands' counts, from the input; the output hair is set up from them before any point is
// written, and each strand is then resampled straight into it.
struct StrandDetailer::Resampled {
    // Points are read from the input in readSpace and written in space.
    IHair::CoordinateSpace space = IHair::CoordinateSpace::Strand;
    // Differs from space only when ApplyInPlace changes the space the hair is stored in.
    IHair::CoordinateSpace readSpace = IHair::CoordinateSpace::Strand;
    std::vector<int32_t> inputCounts;
    std::vector<int32_t> inputFirsts;
    // Empty where they are the input's (most strands keep their counts and places): a million
    // strands' tables are 8 MB.
    std::vector<int32_t> outputCounts;
    // Running sums of the output counts, so each strand's vertices follow directly on those of the
    // strand before it.
    std::vector<int32_t> outputFirsts;
    int32_t vertexChannelCount = 0;
    int64_t totalVertices = 0;
    bool hasWidths = false;
    bool useTopology = false;

    int32_t OutputCount(size_t i) const { return outputCounts.empty() ? inputCounts[i] : outputCounts[i]; }
    int32_t OutputFirst(size_t i) const { return outputFirsts.empty() ? inputFirsts[i] : outputFirsts[i]; }
    // True while no output entry has differed from the input's, which is what allows a strand to
    // be overwritten in its own place.
    bool KeepsLayout() const { return outputCounts.empty() && outputFirsts.empty(); }
    void SetOutputCount(size_t i, int32_t count) { SetUnlessTheInputs(outputCounts, inputCounts, i, count); }
    void SetOutputFirst(size_t i, int32_t first) { SetUnlessTheInputs(outputFirsts, inputFirsts, i, first); }

private:
    // Sets strand i's entry, the table staying empty while its entries are the input's.
    static void SetUnlessTheInputs(std::vector<int32_t>& table, const std::vector<int32_t>& input, size_t i, int32_t value)
    {
        if (table.empty() && value == input[i])
            return;
        // The first differing entry copies the whole input table. Entries set earlier equalled the
        // input's, so the copy holds them correctly.
        if (table.empty())
            table.assign(input.begin(), input.end());
        table[i] = value;
    }
};

// Handles strands first to last - 1, and is called from ParallelFor with ranges of strands. The
// scratch buffers are local to the call, so ranges share only the settings, the tables and the
// hairs. The counts and the output's layout must be in place beforehand.
void StrandDetailer::ResampleStrandRange(uint32_t first, uint32_t last, const Resampled& r, const IHair& input,
                                         IHair& output) const
{
    // One strand's worth at a time: what a strand misses (a point or a value the input cannot give)
    // is written as zero. A strand is read whole before it is written, so input and output may be
    // one hair when the strand keeps its place.
    std::vector<Vector3> points, strand;
    std::vector<float> values, written;
    for (uint32_t u = first; u < last; ++u) {
        const int32_t i = static_cast<int32_t>(u);
        const int32_t nIn = r.inputCounts[u];
        const int32_t nOut = r.OutputCount(u);
        const int32_t firstIn = r.inputFirsts[u];
        const int32_t firstOut = r.OutputFirst(u);
        if (nOut <= 0)
            continue;
        // Starts from zeros so that a failed read, or a result shorter than nOut, leaves defined
        // values in the remaining points.
        strand.assign(static_cast<size_t>(nOut), Vector3(0.0f));
        Vector3* out = strand.data();
        points.resize(static_cast<size_t>(std::max(nIn, 0)));
        const bool read = nIn > 0 && input.GetStrandPoints(i, 0, nIn, points.data(), r.readSpace);
        if (!read) {
            // Written as zeros, values and all.
        } else if (nIn < 2 || nOut < 2) {
            // Nothing to resample along: the strand is carried over as it is.
            std::copy(points.begin(), points.begin() + std::min(nIn, nOut), out);
        } else {
            std::vector<Vector3> result;
            if (sampleByThreshold && nIn >= 3) {
                if (algorithmVersion == 1) {
                    // More smoothing means fewer control points: 20 points at smoothing 0.25 give
                    // 15, while 0.9 would give about 2 and is raised to the 4 a cubic curve needs.
                    const int32_t k = std::max(static_cast<int32_t>((1.0f - smoothing) * static_cast<float>(nIn)), 4);
                    result = ResampleByAngleThresholdLegacy(points, nOut, k, sampleSize, angleThreshold);
                } else {
                    result = ResampleByAngleThreshold(points, nOut, smoothingPointCount, smoothing, sampleSize,
                                                      angleThreshold);
                }
            } else if (algorithmVersion == 1) {
                result = ResampleAndSmoothLegacy(points, nOut, smoothing);
            } else {
                result = ResampleAndSmooth(points, nOut, smoothingPointCount, smoothing);
            }
            // The resampling may return another number of points than asked for, so the copy is
            // bounded by both sizes.
            std::copy(result.begin(), result.begin() + std::min<int64_t>(nOut, int64_t(result.size())), out);
        }
        // Maps an output vertex to the input vertex at the same fraction, rounding down. With 5
        // input and 9 output vertices, j = 3 gives 4 * 3 / 8 = 1.5 and so vertex 1, and the last
        // output vertex lands on the last input vertex. Strands too short to divide by take the
        // same index, held to the last input vertex.
        auto source = [&](int32_t j) {
            if (nOut < 2 || nIn < 2)
                return std::min(j, nIn - 1);
            return static_cast<int32_t>(static_cast<float>(nIn - 1) *
                                        (static_cast<float>(j) / static_cast<float>(nOut - 1)));
        };
        // Each vertex value is taken from the input vertex it falls on; zero where the input has none.
        const auto resampled = [&](bool got) -> const std::vector<float>& {
            written.assign(static_cast<size_t>(nOut), 0.0f);
            if (got)
                for (int32_t j = 0; j < nOut; ++j)
                    written[static_cast<size_t>(j)] = values[static_cast<size_t>(source(j))];
            return written;
        };
        output.SetStrandPoints(i, 0, nOut, strand.data(), r.space);
        for (int32_t c = 0; c < r.vertexChannelCount; ++c) {
            values.resize(points.size());
            // Skipping the read for a strand whose points failed keeps its channel values at zero
            // along with its points.
            const bool got = read && input.GetStrandChannelData(IHair::StrandDataType::PerVertex, c, firstIn, nIn, values.data());
            output.SetStrandChannelData(IHair::StrandDataType::PerVertex, c, firstOut, nOut, resampled(got).data());
        }
        if (r.hasWidths) {
            values.resize(points.size());
            const bool got = read && input.GetWidths(firstIn, nIn, values.data());
            output.SetWidths(firstOut, nOut, resampled(got).data());
        }
    }
}

bool StrandDetailer::SettingsUsable() const
{
    // The negated comparison also refuses NaN. The step is used only by threshold sampling, so
    // other modes accept a value of zero or less.
    if (sampleByThreshold && !(sampleSize > 0.0f)) {
        TAVRIN_LOG_ERROR("Detail sample size {} is not positive; the hair is left as it was", sampleSize);
        return false;
    }
    return true;
}

// Fills the tables without changing the hair, so both apply methods can call it before they write.
// On false the tables may be half filled and must not be used.
bool StrandDetailer::CountPoints(const IHair& I, Resampled& r) const
{
    const int32_t n = std::max(I.GetStrandCount(), 0);
    const HairBase* inputBase = dynamic_cast<const HairBase*>(&I);
    // Two points are the fewest that form a segment and keep the count - 1 divisors above zero.
    const int32_t targetCount = std::max(pointCount, 2);
    r.space = I.GetCoordinateSpace();
    r.readSpace = r.space;
    r.inputCounts.assign(static_cast<size_t>(n), 0);
    r.inputFirsts.assign(static_cast<size_t>(n), 0);
    r.outputCounts.clear();
    r.outputFirsts.clear();
    r.hasWidths = I.HasWidths();
    r.vertexChannelCount = I.GetStrandChannelCount(IHair::StrandDataType::PerVertex);
    bool& useTopology = r.useTopology;
    useTopology = false;

    return RunGuarded("Detail", [&] {
        if (n > 0 && (!I.GetStrandPointCounts(0, n, r.inputCounts.data()) ||
                      !I.GetStrandFirstVertexIndices(0, n, r.inputFirsts.data())))
            return false;
        const bool useChannel = pointCountChannel.type != Tavrin::Kavrilon::StrandChannelType_None;
        // The output takes the input's topology switch before the decision, so the input's switch counts.
        useTopology = !strandGroupPattern.empty() || useChannel || sampleByLength || I.UsesStrandTopology();
        // A strand of fewer than two points keeps its own count, which one global count could not
        // express, so a single such strand switches the whole hair to per-strand counts.
        for (int32_t count : r.inputCounts)
            if (count < 2)
                useTopology = true;
        if (useTopology) {
            Tavrin::Kavrilon::StrandGroupApplicationTester tester;
            tester.SetHair(I);
            tester.SetAllowedGroupSet(strandGroupPattern.c_str());
            for (int32_t i = 0; i < n; ++i) {
                int32_t count = r.inputCounts[static_cast<size_t>(i)];
                // Strands outside the group pattern, and those with fewer than two points, keep
                // their input count.
                if (count >= 2 && tester.IsOperatorApplicableToStrand(i)) {
                    count = targetCount;
                    if (sampleByLength)
                        count = GetPointCountForLength(Tavrin::Kavrilon::GetStrandPointList(I, i, r.space), distance);
                    if (useChannel && inputBase != nullptr) {
                        const float v = GetPointData(*inputBase, pointCountChannel.type,
                                                     static_cast<int32_t>(pointCountChannel.index), i, 0);
                        // The channel value scales the count by its magnitude: 12 points with a
                        // value of 0.4 give 4.8, truncated to 4, and -0.4 gives the same.
                        const double scaled = std::trunc(static_cast<double>(count) * std::fabs(static_cast<double>(v)));
                        // The cap is applied in double before the cast, so a huge channel value
                        // cannot overflow the integer. A result below 2, or NaN, ends up as 2.
                        count = scaled >= 2.0 ? static_cast<int32_t>(std::min(scaled, double(std::max(maxPointCount, 2))))
                                              : 2;
                    }
                    // GetPointCountForLength can return less than 2 if minPointCount is that low.
                    count = std::max(count, 2);
                }
                r.SetOutputCount(static_cast<size_t>(i), std::max(count, 0));
            }
        } else {
            for (int32_t i = 0; i < n; ++i)
                r.SetOutputCount(static_cast<size_t>(i), targetCount);
        }
        // Counts of 3, 5 and 4 give first vertices 0, 3 and 8. The sum is 64-bit and tested after
        // each strand, so the cast of the next strand's first vertex stays within int32_t.
        int64_t total = 0;
        for (int32_t i = 0; i < n; ++i) {
            r.SetOutputFirst(static_cast<size_t>(i), static_cast<int32_t>(total));
            total += r.OutputCount(static_cast<size_t>(i));
            if (total > std::numeric_limits<int32_t>::max()) {
                TAVRIN_LOG_ERROR("Detail would make {} or more points, more than a hair can hold", total);
                return false;
            }
        }
        r.totalVertices = total;
        return true;
    });
}

// Saves a second hair when the result fits the existing layout. The refusals all come before the
// first change to the hair, so after false a caller can still run Apply with a separate output.
bool StrandDetailer::ApplyInPlace(IHair& hair)
{
    if (!SettingsUsable())
        return false;
    Resampled r;
    if (!CountPoints(hair, r))
        return false;
    // Only where a fresh output would be laid out as the hair is: the same switch, the same
    // strands at the same places, and nothing a fresh output leaves behind.
    const auto* legacy = dynamic_cast<const IHair__deprecated*>(&hair);
    auto* base = dynamic_cast<HairBase*>(&hair);
    // Besides equal totals, each strand must keep its count and first vertex: strands are
    // rewritten one by one, and a shifted strand would overwrite input that another has yet to
    // read.
    if (legacy == nullptr || base == nullptr || r.useTopology != hair.UsesStrandTopology() ||
        r.totalVertices != hair.GetVertexCount() || !r.KeepsLayout())
        return false;
    // Over a distribution mesh a fresh output takes none of the hair's vertex settings: it keeps
    // a fresh hair's space and frame axis, and its frames are made again from the mesh.
    const bool overMesh = IsBeingEdited(legacy->GetDistributionMesh());
    IHair::CoordinateSpace storedSpace = hair.GetCoordinateSpace();
    if (overMesh) {
        const std::unique_ptr<HairBase> fresh = base->CreateNew();
        if (!fresh)
            return false;
        fresh->SetVertexCount(1);
        storedSpace = fresh->GetCoordinateSpace();
        if (fresh->GetFixedVertexFrameAxis() != base->GetFixedVertexFrameAxis())
            return false;
    }
    const int32_t textureChannels = hair.GetTextureCoordinateChannelCount();
    // Apply copies only per-strand texture coordinates, so a hair with per-vertex ones would end
    // up different here and is refused.
    for (int32_t k = 0; k < textureChannels; ++k)
        if (hair.GetTextureCoordinateDataType(k) == IHair::StrandDataType::PerVertex)
            return false;
    const auto n = static_cast<uint32_t>(r.inputCounts.size());
    // A fresh output holds the coordinates the hair gives as its own, also where the hair takes
    // them from the mesh.
    std::vector<Vector3> coordinates(textureChannels > 0 ? n : 0);
    for (int32_t k = 0; k < textureChannels && n > 0; ++k)
        if (hair.GetTextureCoordinates(k, 0, static_cast<int32_t>(n), coordinates.data(), IHair::StrandDataType::PerStrand))
            hair.SetTextureCoordinates(k, 0, static_cast<int32_t>(n), coordinates.data(), IHair::StrandDataType::PerStrand);
    coordinates = {};
    // Points stored in another space than the output keeps are read as they are stored and
    // written in their space into the output's, each strand once.
    r.readSpace = storedSpace;
    // The hair's space must be switched before the strands are written, while r.space still holds
    // the space the hair reported when the points were counted.
    base->SetCoordinateSpaceMember(storedSpace);
    if (overMesh) {
        base->ClearVertexTransforms();
        base->InvalidateSurfaceTransformsAndBoundingBox();
    }
    RunGuarded("Detail", [&] {
        // The hair is both input and output. This works because a strand is read in full before it
        // is written and stays within its own vertices.
        ParallelFor(n, [&](uint32_t first, uint32_t last) { ResampleStrandRange(first, last, r, hair, hair); });
        return true;
    });
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

// Builds the output hair in stages: flags and mesh, strand layout, vertex count, per-strand data,
// and last the resampled points with their per-vertex values. The strand layout has to precede the
// points, because ResampleStrandRange writes to the positions it defines.
bool StrandDetailer::Apply()
{
    if (inputHair == nullptr || outputHair == nullptr || inputHair == outputHair) {
        TAVRIN_LOG_ERROR("Detail needs an input hair and a distinct output hair");
        return false;
    }
    if (!SettingsUsable())
        return false;
    IHair& I = *inputHair;
    IHair& O = *outputHair;
    const int32_t n = std::max(I.GetStrandCount(), 0);
    const int32_t targetCount = std::max(pointCount, 2);
    Resampled r;
    // Counting comes before the first write to the output, so a failure here leaves the output
    // hair untouched.
    if (!CountPoints(I, r))
        return false;
    const bool useTopology = r.useTopology;

    auto* legacyInput = dynamic_cast<IHair__deprecated*>(&I);
    auto* legacyOutput = dynamic_cast<IHair__deprecated*>(&O);
    TriangleMeshAccessHandle mesh;
    if (legacyInput != nullptr)
        mesh = legacyInput->GetDistributionMesh();
    if (legacyOutput != nullptr) {
        legacyOutput->SetDistributionMesh(mesh);
        legacyOutput->SetSharedAttachment(legacyInput != nullptr ? legacyInput->GetSharedAttachment() : nullptr);
    }
    Tavrin::Kavrilon::CopyHairFlags(O, I);
    if (n > 0 && legacyOutput != nullptr && legacyInput != nullptr)
        legacyOutput->CopyFromDeprecated(*legacyInput, !IsBeingEdited(mesh), true, true, true);
    // Must follow CopyHairFlags, which has just set the input's topology switch; the detailed hair
    // may need per-strand counts where the input had a global one.
    O.SetUsesStrandTopology(useTopology);
    if (!useTopology)
        O.SetGlobalStrandPointCount(targetCount);
    O.SetUsesPerStrandTransformations(I.UsesPerStrandTransformations());
    O.SetStrandCount(n);
    if (useTopology && n > 0) {
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(n));
        // Hands over the same first vertices and counts that ResampleStrandRange later uses as
        // write positions.
        for (size_t i = 0; i < topologies.size(); ++i)
            topologies[i] = {r.OutputFirst(i), r.OutputCount(i)};
        O.SetStrandTopologies(0, n, topologies.data());
    }
    if (I.UsesPerStrandTransformations() && n > 0) {
        std::vector<Matrix34> transforms(static_cast<size_t>(n));
        if (I.GetStrandToObjectTransforms(0, n, transforms.data()))
            O.SetStrandToObjectTransforms(0, n, transforms.data());
    }
    if (I.HasStrandIds() && n > 0) {
        std::vector<int32_t> ids(static_cast<size_t>(n));
        O.SetUsesStrandIds(true);
        if (I.GetStrandIds(0, n, ids.data()))
            O.SetStrandIds(0, n, ids.data());
    }
    const int32_t total = static_cast<int32_t>(r.totalVertices);
    // The total was checked against the int32_t limit in CountPoints, so the cast above loses
    // nothing.
    O.SetVertexCount(total);

    std::vector<int32_t> ids;
    ids.resize(static_cast<size_t>(I.GetSelectedStrandIdCount()));
    // An empty list is still passed on, so the output receives an empty selection instead of
    // keeping an earlier one. The hidden and frozen lists follow the same rule and reuse the
    // buffer.
    if (ids.empty() || I.GetSelectedStrandIds(0, static_cast<int32_t>(ids.size()), ids.data()))
        O.SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
    ids.resize(static_cast<size_t>(I.GetHiddenStrandIdCount()));
    if (ids.empty() || I.GetHiddenStrandIds(0, static_cast<int32_t>(ids.size()), ids.data()))
        O.SetHiddenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
    ids.resize(static_cast<size_t>(I.GetFrozenStrandIdCount()));
    if (ids.empty() || I.GetFrozenStrandIds(0, static_cast<int32_t>(ids.size()), ids.data()))
        O.SetFrozenStrandIds(ids.data(), static_cast<int32_t>(ids.size()));

    O.SetUsesWidths(r.hasWidths);
    if (I.HasStrandRotations()) {
        O.SetUsesStrandRotations(true);
        std::vector<float> rotations(static_cast<size_t>(n));
        if (n > 0 && I.GetStrandRotations(0, n, rotations.data()))
            O.SetStrandRotations(0, n, rotations.data());
    }
    for (IHair::StrandDataType type : {IHair::StrandDataType::PerStrand, IHair::StrandDataType::PerVertex}) {
        const int32_t c = I.GetStrandChannelCount(type);
        std::vector<Tavrin::Kavrilon::StrandChannelName> names(static_cast<size_t>(std::max(c, 0)));
        if (c > 0)
            I.GetStrandChannelNames(type, 0, c, names.data());
        // Channels of both types are created here, but only the per-strand values are copied
        // below. The per-vertex ones depend on the new point counts and are written strand by
        // strand during resampling.
        O.SetStrandChannelCount(type, std::max(c, 0));
        if (c > 0)
            O.SetStrandChannelNames(type, 0, c, names.data());
    }
    const int32_t strandChannels = I.GetStrandChannelCount(IHair::StrandDataType::PerStrand);
    std::vector<float> values(static_cast<size_t>(n));
    for (int32_t k = 0; k < strandChannels && n > 0; ++k)
        if (I.GetStrandChannelData(IHair::StrandDataType::PerStrand, k, 0, n, values.data()))
            O.SetStrandChannelData(IHair::StrandDataType::PerStrand, k, 0, n, values.data());
    const int32_t textureChannels = I.GetTextureCoordinateChannelCount();
    O.SetTextureCoordinateChannelCount(textureChannels);
    std::vector<Vector3> coordinates(static_cast<size_t>(n));
    // The channel count is carried over whole, but values are copied only for channels stored per
    // strand.
    for (int32_t k = 0; k < textureChannels && n > 0; ++k)
        if (I.GetTextureCoordinateDataType(k) == IHair::StrandDataType::PerStrand &&
            I.GetTextureCoordinates(k, 0, n, coordinates.data(), IHair::StrandDataType::PerStrand))
            O.SetTextureCoordinates(k, 0, n, coordinates.data(), IHair::StrandDataType::PerStrand);
    if (I.HasStrandGroups()) {
        O.SetUsesStrandGroups(true);
        std::vector<int32_t> groups(static_cast<size_t>(n));
        if (n > 0 && I.GetStrandGroups(0, n, groups.data()))
            O.SetStrandGroups(0, n, groups.data());
    }

    // The points go straight into the output: no copy of the whole detailed hair is made on the way.
    const bool resampled = RunGuarded("Detail", [&] {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t last) { ResampleStrandRange(first, last, r, I, O); });
        return true;
    });
    // Runs after the points are written, also when resampling reports failure, so that transforms
    // and bounds from before the change are not reused.
    O.InvalidateStrandTransformsAndBoundingBox();
    return resampled;
}

}  // namespace Tavrin::Plugins::Kavrilon
