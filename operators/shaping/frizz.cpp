/*
 * Disturbs hair strands with one-dimensional gradient noise, either by shifting vertices inside
 * their own frames (version 2) or by bending the strand joint by joint (version 1). Apply prepares
 * the hair, the map, the group filter and the noise tables on the calling thread, then runs one of
 * the two Compute methods over ranges of strands in parallel. The workers share a read-only Pass,
 * and each has its own random generator, repositioned for each strand, so how strands are split
 * over threads does not affect the draws. Results go straight into the hair when CanWorkInPlace
 * allows it, otherwise into a buffer that is written back only after the whole pass succeeded.
 * Re-grounding moved roots and adding the outlier channel follow once the workers are done.
 */
#include "operators/shaping/frizz.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandoutput.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/hairgrounder.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Amounts below this, negative ones included, leave a version 2 vertex at the origin of its frame
// and do not count as moving the root.
constexpr float kMinimumAmount = 1e-5f;
constexpr float kHalfPi = 1.5707964f;
// One unit of accumulated length per fiftieth of the noise parameter.
constexpr float kLengthToParameter = 0.02f;
// Strands whose ids and counts are read at once.
constexpr uint32_t kStrandBlock = 256;

// Draws from the cube and rejects what falls outside the unit ball, which keeps directions
// uniform; normalizing points of the whole cube would favour its corners. A zero sum is rejected
// too, as it would divide by zero. The number of draws consumed therefore varies.
template <int N>
void DrawUnitGradient(RandomGenerator& random, double* out)
{
    float v[N];
    float sum = 0.0f;
    do {
        sum = 0.0f;
        for (int i = 0; i < N; ++i) {
            v[i] = random.NextSignedUnitFloat();
            sum += v[i] * v[i];
        }
    } while (sum > 1.0f || sum == 0.0f);
    const float root = std::sqrt(sum);
    for (int i = 0; i < N; ++i)
        out[i] = static_cast<double>(v[i] / root);
}

}  // namespace

// The key is constant, so every run builds the same tables. Reordering, adding or dropping a draw
// here changes all values after it and with them the look of existing hair.
template <class T>
NoiseGenerator<T>::NoiseGenerator()
{
    RandomGenerator random(RandomKey(1, 1, 0, 1));
    for (int32_t i = 0; i < noiseGeneratorPeriod; ++i) {
        permutation[i] = i;
        gradient1[i] = static_cast<T>(random.NextSignedUnitFloat());
        DrawUnitGradient<2>(random, gradient2[i]);
        DrawUnitGradient<3>(random, gradient3[i]);
        DrawUnitGradient<4>(random, gradient4[i]);
    }
    UniformIntDistribution draw(random, noiseGeneratorPeriod);
    // Only swaps entries, so the table stays a permutation of 0 to the period minus 1.
    for (int32_t k = noiseGeneratorPeriod - 1; k >= 1; --k)
        std::swap(permutation[k], permutation[draw()]);
    // Repeats the start of each table behind its end, so an index up to twice the period plus 1
    // needs no wrapping. The last two rounds read entries that the first two rounds have just
    // written, so the loop has to run upwards.
    for (int32_t i = 0; i < noiseGeneratorPeriod + 2; ++i) {
        const int32_t j = noiseGeneratorPeriod + i;
        permutation[j] = permutation[i];
        gradient1[j] = gradient1[i];
        for (int c = 0; c < 2; ++c)
            gradient2[j][c] = gradient2[i][c];
        for (int c = 0; c < 3; ++c)
            gradient3[j][c] = gradient3[i][c];
        for (int c = 0; c < 4; ++c)
            gradient4[j][c] = gradient4[i][c];
    }
}

template <class T>
const NoiseGenerator<T>& NoiseGenerator<T>::GetInstance()
{
    // Initialization of a local static is thread-safe and happens once. Apply makes the first call
    // before starting its workers, so they find the tables built.
    static const NoiseGenerator instance;
    return instance;
}

// Gradient noise on the integer lattice: each neighbouring lattice point contributes its slope
// times the distance to it, and the two are blended. The result is 0 at whole coordinates, where
// r0 and s are both 0.
template <class T>
T NoiseGenerator<T>::GetValue(T x) const
{
    // The shift keeps coordinates down to -10000 non-negative, where the integer cast below rounds
    // down as the lattice lookup needs. For x = 1234.5, t is 11234.5, whole is 11234 and r0 is
    // 0.5.
    T t = x + T(10000);
    if (std::isnan(t))
        return T(0);
    // The noise repeats every period: a coordinate past what an int holds is taken back into it
    // (its own value would not convert).
    if (!(std::fabs(t) < T(2147483647)))
        t = std::isinf(t) ? T(0) : std::fmod(t, T(noiseGeneratorPeriod));
    const int32_t whole = static_cast<int32_t>(t);
    // Masking replaces a modulo, which requires the period to be a power of two. The second mask
    // wraps the right neighbour of the last cell to entry 0, which makes the noise periodic.
    const int32_t b0 = whole & (noiseGeneratorPeriod - 1);
    const int32_t b1 = (b0 + 1) & (noiseGeneratorPeriod - 1);
    const T r0 = t - static_cast<T>(whole);
    const T r1 = r0 - T(1);
    const T u = r0 * gradient1[permutation[b0]];
    const T v = r1 * gradient1[permutation[b1]];
    // Smoothstep weight with zero slope at both ends, so neighbouring cells join without a kink.
    // An r0 of 0.25 gives 2.5 * 0.0625 = 0.15625.
    const T s = (T(3) - T(2) * r0) * r0 * r0;
    return u + s * (v - u);
}

// The member definitions live in this source file, so other files can link only against the types
// instantiated here. Another T needs its own line.
template class NoiseGenerator<double>;

// What the loop bodies share read-only, and the buffers they fill.
struct Frizzer::Pass {
    const HairBase* base = nullptr;
    int32_t seed = 1;
    float outlierPercent = 0.0f;
    float outlierAmount = 0.0f;
    float amount = 0.0f;
    float scale = 1.0f;
    bool lengthDependent = false;
    bool useOutlierValues = false;
    // Strands written to the hair as they are done; otherwise into output, read back afterwards.
    bool inPlace = false;
    // Upper bound for a strand's first vertex plus its count; strands reaching past it are
    // skipped.
    int32_t vertexCount = 0;
    // Null when inPlace is set. The buffer belongs to Apply and outlives the workers.
    Tavrin::Kavrilon::StrandOutputBuffer* output = nullptr;
};

const Core::OperatorDefinition& Frizzer::GetOperatorDefinition() { return GetFrizzOperatorDefinition(); }

Frizzer::Frizzer(IHair* hair, const Tavrin::Kavrilon::IFunction<float, float>* amountCurve)
    : Core::ParameterContainer(GetOperatorDefinition()), hair_(hair), amountCurve_(amountCurve)
{
}

Frizzer::~Frizzer() = default;

// Takes the map over from the caller. Apply clears it at its end, so a further Apply needs it set
// again.
void Frizzer::SetAmountMap(TextureMapWithChannel&& map)
{
    amountMap_ = std::move(map.input);
    amountMapChannel_ = map.channel;
}

// True for a hair without strands, which is left as it is. False without a hair, for a hair that
// is no HairBase, or when the guarded computation fails.
bool Frizzer::Apply()
{
    if (hair_ == nullptr)
        return false;
    IHair& hair = *hair_;
    const int32_t n = hair.GetStrandCount();
    if (n <= 0)
        return true;
    HairBase* base = dynamic_cast<HairBase*>(&hair);
    if (base == nullptr) {
        TAVRIN_LOG_ERROR("Frizz needs a hair with vertex frames");
        return false;
    }
    // Version 2 computes each strand's vertex frames as it goes, from the same strand-space points.
    hair.ValidateStrandTransformations(true);
    hair.ValidateVertexStrandIndices();

    // Root coordinates matter only to a map; the transforms they might validate are valid already.
    if (amountMap_.HasMap()) {
        std::vector<Vector3> rootCoordinates(static_cast<size_t>(n), Vector3(0.0f));
        GetStrandTextureCoordinates(*base, rootCoordinates.data(), amountMapChannel_, 0, -1);
        amountMap_.SetSamplePoints(rootCoordinates);
    }

    groupTester_.SetHair(hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    // Building a wstring_view from a null pointer is undefined, so an unset pattern becomes an
    // empty string first.
    const std::string narrowPattern = pattern != nullptr ? ToLatin1String(std::wstring_view(pattern)) : std::string();
    groupTester_.SetAllowedGroupSet(narrowPattern.c_str());

    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
    bool addOutlierChannel = false;
    GetValue(AddOutlierChannel, addOutlierChannel);
    // Sized before the workers start: each then writes only the element of its own strand, so
    // neither a lock nor a reallocation comes into play.
    if (addOutlierChannel)
        outlierValues_.assign(static_cast<size_t>(n), 0.0f);
    rootMoved_.store(false);
    const NoiseGenerator<double>& noise = NoiseGenerator<double>::GetInstance();
    // Adding one period must land in the same masked cell with the same remainder. The half is
    // exactly representable, so comparing for equality is sound here.
    TAVRIN_CHECK_LOGIC(noise.GetValue(1234.5) == noise.GetValue(1234.5 + noiseGeneratorPeriod));

    Pass pass;
    const Tavrin::Kavrilon::StrandRecordLayout layout = Tavrin::Kavrilon::GetStrandRecordLayout(hair);
    pass.inPlace = CanWorkInPlace(layout);
    pass.vertexCount = std::max(hair.GetVertexCount(), 0);
    // Filled by the workers; only the strands they write are read back.
    std::optional<Tavrin::Kavrilon::StrandOutputBuffer> output;
    if (!pass.inPlace)
        output.emplace(hair, layout);
    pass.base = base;
    GetValue(RandomSeed, pass.seed);
    GetValue(OutlierPercent, pass.outlierPercent);
    GetValue(OutlierAmount, pass.outlierAmount);
    GetValue(Amount, pass.amount);
    GetValue(Scale, pass.scale);
    GetValue(IsLengthDependent, pass.lengthDependent);
    pass.useOutlierValues = addOutlierChannel;
    pass.output = output ? &*output : nullptr;

    const bool computed = RunGuarded("Frizz", [&] {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t end) {
            if (version_ == 1)
                ComputeV1(pass, first, end);
            else
                ComputeV2(pass, first, end);
        });
        return true;
    });
    // In a buffered pass, a failure skips the write-back, so half-finished results never reach the
    // hair's points.
    if (computed) {
        if (output)
            output->WriteBack(hair, IHair::CoordinateSpace::Strand);
        // Only version 2 sets this, since version 1 starts at vertex 1. It must follow the
        // write-back, because the grounding works on the roots' new positions. Its outcome does
        // not change what Apply returns.
        if (rootMoved_.load()) {
            InternalHairGrounder::Parameters params;
            params.firstStrandIndex = 0;
            params.moveRootsToSurface = true;
            RunGuarded("Frizz", [&] {
                InternalHairGrounder::UpdateSurfaceDependencies(hair, base->GetDistributionMesh(), params);
                return true;
            });
        }
        if (addOutlierChannel) {
            const std::wstring name =
                Tavrin::Kavrilon::GetUniqueStrandChannelName(hair, IHair::StrandDataType::PerStrand, L"FrizzOutliers");
            // The name record holds 16 characters; a longer name would be cut into one already in use.
            if (name.size() >= static_cast<size_t>(Tavrin::Kavrilon::StrandChannelName::MaximumNameLength)) {
                TAVRIN_LOG_WARNING("No unique name left for the outlier channel; the channel is not added");
            } else {
                // The channel is appended, so existing channels keep their indices. The count has
                // to grow before the name and data of index c can be set.
                const int32_t c = hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand);
                hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, c + 1);
                const Tavrin::Kavrilon::StrandChannelName record(name.c_str());
                hair.SetStrandChannelNames(IHair::StrandDataType::PerStrand, c, 1, &record);
                hair.SetStrandChannelData(IHair::StrandDataType::PerStrand, c, 0, n, outlierValues_.data());
            }
        }
    }
    outlierValues_.clear();
    // Done after a failed pass as well, since strands written in place may already have changed.
    hair.InvalidateStrandTransformsAndBoundingBox();
    amountMap_.Clear();
    return computed;
}

bool Frizzer::CanWorkInPlace(const Tavrin::Kavrilon::StrandRecordLayout& layout) const
{
    // The channel types that permit direct writing; any other type sends the pass through the
    // output buffer.
    auto readable = [](const StrandChannel& channel) {
        return channel.type == Tavrin::Kavrilon::StrandChannelType_None ||
               channel.type == Tavrin::Kavrilon::StrandChannelType_PerStrand ||
               channel.type == Tavrin::Kavrilon::StrandChannelType_PerVertex;
    };
    // Nothing that can throw once strands are written: no texture map or host colour sampled, a
    // curve of our own, and strands short enough for buffers on the stack that share no points.
    if (amountMap_.HasMap() || !EvaluatesWithoutFailing(amountCurve_) ||
        !readable(amountChannel_) || !readable(groupChannel_))
        return false;
    return layout.separate && layout.longest <= Tavrin::Kavrilon::kInPlaceStrandPoints;
}

// Shifts each vertex in the x-y plane of its frame by two noise values. The caller must have
// positioned random for strand i, and k must be at least 2, as the code divides by k - 1. The
// three buffers hold k elements each, and out must not overlap points, whose earlier entries are
// still read for segment lengths. False means the points could not be read and out is not filled.
// rootMoved is only ever raised, so it accumulates over strands.
bool Frizzer::FrizzStrandV2(const Pass& pass, int32_t i, int32_t k, Vector3* points, Matrix34* frames, Vector3* out,
                            RandomGenerator& random, UniformFloatDistribution& offsetDistribution, bool& rootMoved)
{
    const HairBase& base = *pass.base;
    const bool useGroupChannel = groupChannel_.type != Tavrin::Kavrilon::StrandChannelType_None;
    const bool useAmountChannel = amountChannel_.type != Tavrin::Kavrilon::StrandChannelType_None;
    const NoiseGenerator<double>& noise = NoiseGenerator<double>::GetInstance();
    // Drawn before the offsets and in both branches. Changing this order changes every strand's
    // result for a given seed.
    const bool outlier = random.NextBool(pass.outlierPercent);
    if (outlier && pass.useOutlierValues)
        outlierValues_[static_cast<size_t>(i)] = 1.0f;
    double offset1 = 0.0, offset2 = 0.0;
    // Strands with an equal group value get equal offsets and so follow the same noise, which
    // moves them as a clump. With g = 2 and seed 1 the offsets are 82.314 and 72.417. The outlier
    // draw remains per strand, so the strength can still differ within a group.
    if (useGroupChannel) {
        const double g = GetPointData(base, groupChannel_.type, static_cast<int32_t>(groupChannel_.index), i, 0);
        offset1 = g * 10.715 + 50.713 + pass.seed * 10.171;
        offset2 = g * 10.541 + 30.614 + pass.seed * 20.721;
    } else {
        offset1 = offsetDistribution();
        offset2 = offsetDistribution();
    }
    // One read serves the frames and the segment lengths: both are taken in strand space.
    if (!hair_->GetStrandPoints(i, 0, k, points, IHair::CoordinateSpace::Strand))
        return false;
    base.ComputeStrandVertexFrames(i, points, k, frames);
    float length = 0.0f;
    const float strandAmount = outlier ? pass.outlierAmount : pass.amount;
    for (int32_t j = 0; j < k; ++j) {
        // Fraction by vertex index, not by length: vertex 2 of 5 is at 0.5 however the points are
        // spaced.
        const float w = static_cast<float>(j) / static_cast<float>(k - 1);
        float t = w;
        // With length dependence, strands of different length show waves of the same size: an
        // accumulated length of 25 gives t = 0.5, and beyond 50 t exceeds 1, also as input to the
        // curve. Without it, t runs from 0 to 1 on each strand, so the waves stretch with the
        // strand.
        if (pass.lengthDependent) {
            if (j > 0)
                length += Geometry::Distance(points[j], points[j - 1]);
            t = length * kLengthToParameter;
        }
        float f = amountMap_.GetValue(i, w, 1.0f);
        if (amountCurve_ != nullptr)
            f *= amountCurve_->Evaluate(t);
        const Matrix34& frame = frames[j];
        const float s = pass.scale * t;
        const float n1 = static_cast<float>(noise.GetValue(static_cast<double>(s) + offset1));
        const float n2 = static_cast<float>(noise.GetValue(static_cast<double>(s) + offset2));
        if (useAmountChannel)
            f *= GetPointData(base, amountChannel_.type, static_cast<int32_t>(amountChannel_.index), i, j);
        const float a = strandAmount * f;
        if (a < kMinimumAmount) {
            out[j] = frame.GetTranslation();
        } else {
            out[j] = frame * Vector3(n1 * a, n2 * a, 0.0f);
            rootMoved = rootMoved || j == 0;
        }
    }
    return true;
}

// Runs concurrently on separate strand ranges, so everything it changes is local, belongs to its
// own strands, or is the atomic rootMoved_.
void Frizzer::ComputeV2(const Pass& pass, uint32_t first, uint32_t end)
{
    IHair& hair = *hair_;
    RandomGenerator random(RandomKey(3, Core::OperatorType_Frizz, 1, static_cast<uint32_t>(pass.seed)));
    UniformFloatDistribution offsetDistribution(random, 0.0f, static_cast<float>(noiseGeneratorPeriod));
    // In place every strand fits these; otherwise the vectors grow to the longest strand.
    Vector3 stackPoints[Tavrin::Kavrilon::kInPlaceStrandPoints], stackOut[Tavrin::Kavrilon::kInPlaceStrandPoints];
    Matrix34 stackFrames[Tavrin::Kavrilon::kInPlaceStrandPoints];
    std::vector<Vector3> points;
    std::vector<Matrix34> frames;
    int32_t ids[kStrandBlock], counts[kStrandBlock];
    bool rootMoved = false;

    for (uint32_t block = first; block < end; block += kStrandBlock) {
        const int32_t blockCount = static_cast<int32_t>(std::min<uint32_t>(kStrandBlock, end - block));
        // When ids are absent or cannot be read, the strand index takes their place. Ids let a
        // strand keep its random values when its index changes.
        const bool hasIds = hair.HasStrandIds() && hair.GetStrandIds(static_cast<int32_t>(block), blockCount, ids);
        if (!hair.GetStrandPointCounts(static_cast<int32_t>(block), blockCount, counts))
            return;
        for (int32_t b = 0; b < blockCount; ++b) {
            const int32_t i = static_cast<int32_t>(block) + b;
            const int32_t k = counts[b];
            if (k < 2 || !groupTester_.IsOperatorApplicableToStrand(i))
                continue;
            int32_t v = 0;
            // The sum is taken in 64 bits so that it cannot overflow. With 100 vertices, a strand
            // starting at 95 with 6 points ends at 101 and is skipped.
            if (!hair.GetStrandFirstVertexIndices(i, 1, &v) || v < 0 || int64_t(v) + k > pass.vertexCount)
                continue;
            // Needed before any draw for the strand: it makes the values depend on the strand
            // alone, not on which strands this thread handled or skipped before.
            random.Seek(hasIds ? ids[b] : i);
            if (pass.inPlace) {
                if (FrizzStrandV2(pass, i, k, stackPoints, stackFrames, stackOut, random, offsetDistribution, rootMoved))
                    hair.SetStrandPoints(i, 0, k, stackOut, IHair::CoordinateSpace::Strand);
                continue;
            }
            points.resize(static_cast<size_t>(k));
            frames.resize(static_cast<size_t>(k));
            // Computes directly into the strand's slot of the buffer. A strand that fails is not
            // marked, so the write-back leaves its points alone.
            if (FrizzStrandV2(pass, i, k, points.data(), frames.data(), pass.output->For(i, v), random,
                              offsetDistribution, rootMoved))
                pass.output->MarkWritten(i, v, k);
        }
    }
    // One store per range rather than one per strand from every thread.
    if (rootMoved)
        rootMoved_.store(true, std::memory_order_relaxed);
}

// Bends strands like a chain: from vertex 1 on, each joint adds a small rotation about the
// previous vertex, and everything further out follows. Roots stay put and segment lengths are
// kept, unlike in version 2, which shifts vertices independently.
void Frizzer::ComputeV1(const Pass& pass, uint32_t first, uint32_t end)
{
    IHair& hair = *hair_;
    const HairBase& base = *pass.base;
    RandomGenerator random(RandomKey(3, Core::OperatorType_Frizz, 0, static_cast<uint32_t>(pass.seed)));
    const bool useGroupChannel = groupChannel_.type != Tavrin::Kavrilon::StrandChannelType_None;
    const bool useAmountChannel = amountChannel_.type != Tavrin::Kavrilon::StrandChannelType_None;
    const NoiseGenerator<double>& noise = NoiseGenerator<double>::GetInstance();
    const float angleScale = kHalfPi;
    Vector3 stackPoints[Tavrin::Kavrilon::kInPlaceStrandPoints];
    int32_t ids[kStrandBlock];

    for (uint32_t block = first; block < end; block += kStrandBlock) {
        const int32_t blockCount = static_cast<int32_t>(std::min<uint32_t>(kStrandBlock, end - block));
        const bool hasIds = hair.HasStrandIds() && hair.GetStrandIds(static_cast<int32_t>(block), blockCount, ids);
        for (int32_t b = 0; b < blockCount; ++b) {
            const int32_t i = static_cast<int32_t>(block) + b;
            // The group value replaces the id as the random position, so a group shares all its
            // draws, the outlier one included. The cast drops fractions: 2.3 and 2.9 belong to the
            // same group.
            if (useGroupChannel)
                random.Seek(static_cast<int32_t>(
                    GetPointData(base, groupChannel_.type, static_cast<int32_t>(groupChannel_.index), i, 0)));
            else
                random.Seek(hasIds ? ids[b] : i);
            if (!groupTester_.IsOperatorApplicableToStrand(i))
                continue;
            const bool outlier = random.NextBool(pass.outlierPercent);
            int32_t k = 0, v = 0;
            if (!hair.GetStrandPointCounts(i, 1, &k) || !hair.GetStrandFirstVertexIndices(i, 1, &v) || k < 1 || v < 0 ||
                int64_t(v) + k > pass.vertexCount)
                continue;
            // The points are read into their destination and bent there, so a buffered strand
            // needs only marking at the end.
            Vector3* points = pass.inPlace ? stackPoints : pass.output->For(i, v);
            if (!hair.GetStrandPoints(i, 0, k, points, IHair::CoordinateSpace::Strand))
                continue;
            float f = amountMap_.GetValue(i, 0.0f, 1.0f);
            Matrix34 m = Matrix34::Identity();
            // A strand of one point passes the checks above; it skips the loop, and the zero
            // avoids dividing by 0.
            const float step = k > 1 ? 1.0f / static_cast<float>(k - 1) : 0.0f;
            // Turns the amount into radians: 0.5 with a noise value of 1 gives about 0.785, an
            // eighth of a turn.
            const float a = (outlier ? pass.outlierAmount : pass.amount) * angleScale;
            for (int32_t j = 1; j < k; ++j) {
                const float t = static_cast<float>(j) * step;
                // f carries over between vertices, so curve values multiply up along the strand: a
                // constant 0.5 leaves 0.125 at vertex 3.
                if (amountCurve_ != nullptr)
                    f *= amountCurve_->Evaluate(t);
                // Two fresh draws per vertex jitter the noise coordinate, so neighbouring vertices
                // do not follow one smooth wave. With scale 2, t = 0.5 and r1 = 0.25 the
                // coordinate is 1.5. The 100 in the second coordinate sets the two angles apart.
                const float r1 = random.NextUnitFloat();
                const float n1 = static_cast<float>(noise.GetValue(static_cast<double>(r1 * pass.scale + pass.scale * t))) * f;
                const float r2 = random.NextUnitFloat();
                const float n2 =
                    static_cast<float>(noise.GetValue(static_cast<double>(r2 * pass.scale + (pass.scale * t + 100.0f)))) * f;
                float angleX = n1 * a;
                float angleZ = n2 * a;
                if (useAmountChannel) {
                    const float c = GetPointData(base, amountChannel_.type, static_cast<int32_t>(amountChannel_.index), i, j);
                    angleX *= c;
                    angleZ *= c;
                }
                const Matrix34 rotation = Matrix34::RotationZ(angleZ) * Matrix34::RotationX(angleX);
                Matrix34 pivot = Matrix34::Identity();
                pivot.SetTranslation(points[j - 1]);
                Matrix34 pivotInverse = Matrix34::Identity();
                pivotInverse.SetTranslation(-points[j - 1]);
                // Read from right to left: apply the bends so far, move the previous vertex to the
                // origin, rotate, move back. points[j - 1] already holds its final position, which
                // is why vertices must be handled from the root outwards.
                m = (pivot * rotation * pivotInverse) * m;
                points[j] = m * points[j];
            }
            if (pass.inPlace) {
                hair.SetStrandPoints(i, 0, k, points, IHair::CoordinateSpace::Strand);
                continue;
            }
            pass.output->MarkWritten(i, v, k);
        }
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
