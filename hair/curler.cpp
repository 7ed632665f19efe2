/*
 * Bends strands into waves or helices around their own path. Apply checks the settings, gathers
 * texture coordinates, samplers and strand lengths for the whole hair, then processes the strands
 * in parallel. For each strand it combines settings, maps and channels into a CurlState, lets
 * DeviateCurlParams shift it by noise, and adds Wave offsets along the axes of frames computed
 * from the uncurled points. The noise reads fixed tables that are built on first use and shared by
 * all threads.
 */
#include "hair/curler.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "hair/ihair.h"
#include "hair/strandchannelaccessor.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandvertexframes.h"
#include "nativetools/assert.h"
#include "nativetools/finite.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"

namespace Tavrin::Kavrilon {

namespace {

// Must stay a power of two: CurlNoise2 wraps cell numbers with a mask of kLattice - 1.
constexpr int32_t kLattice = 512;
constexpr int32_t kTableSize = kLattice + kLattice + 2;
// Moves coordinates above -10000 into the positive range, where the integer cast rounds down. So
// -0.25 becomes 9999.75, cell 9999 with fraction 0.75, instead of cell 0 with a negative fraction.
constexpr float kOffset = 10000.0f;

struct NoiseTables {
    int32_t p[kTableSize];
    float g1[kTableSize];
    float g2[kTableSize][2];
    float g3[kTableSize][3];
    float g4[kTableSize][4];
    float poisson[9];
    float uniform[kLattice];
};

// Redraws until the point falls inside the unit ball, which keeps the directions evenly spread,
// and rejects zero so that the division is valid. The number of values drawn therefore varies.
template <int N>
void DrawUnitGradient(RandomGenerator& random, float (&g)[N])
{
    for (;;) {
        float squared = 0.0f;
        for (int k = 0; k < N; ++k) {
            g[k] = random.NextSignedUnitFloat();
            squared += g[k] * g[k];
        }
        if (squared <= 1.0f && squared > 0.0f) {
            const float length = std::sqrt(squared);
            for (int k = 0; k < N; ++k)
                g[k] /= length;
            return;
        }
    }
}

const NoiseTables& GetNoiseTables()
{
    static const NoiseTables* tables = [] {
        auto* t = new NoiseTables();
        RandomGenerator random(RandomKey(1, 1, 0, 1));
        // One generator feeds all the tables, so dropping or reordering any of these draws changes
        // the values drawn later and with them the curl pattern.
        for (int32_t i = 0; i < kLattice; ++i) {
            t->p[i] = i;
            t->g1[i] = random.NextSignedUnitFloat();
            DrawUnitGradient(random, t->g2[i]);
            DrawUnitGradient(random, t->g3[i]);
            DrawUnitGradient(random, t->g4[i]);
        }
        for (int32_t k = kLattice - 1; k > 0; --k) {
            UniformIntDistribution pick(random, kLattice);
            std::swap(t->p[k], t->p[pick()]);
        }
        // The tables are repeated so that a permutation entry plus a cell number, at most 511 +
        // 511 = 1022, needs no second wrap. The last two steps read entries 512 and 513, which the
        // first two have filled, so i must count upwards.
        for (int32_t i = 0; i < kLattice + 2; ++i) {
            t->p[kLattice + i] = t->p[i];
            t->g1[kLattice + i] = t->g1[i];
            for (int k = 0; k < 2; ++k)
                t->g2[kLattice + i][k] = t->g2[i][k];
            for (int k = 0; k < 3; ++k)
                t->g3[kLattice + i][k] = t->g3[i][k];
            for (int k = 0; k < 4; ++k)
                t->g4[kLattice + i][k] = t->g4[i][k];
        }
        double term = std::exp(-3.0);
        double sum = 0.0;
        for (int32_t k = 0; k < 9; ++k) {
            sum += term;
            t->poisson[k] = static_cast<float>(sum);
            term *= 3.0 / (k + 1);
        }
        for (int32_t i = 0; i < kLattice; ++i)
            t->uniform[i] = random.NextUnitFloat();
        return t;
    }();
    return *tables;
}

float SCurve(float t) { return t * t * (3.0f - 2.0f * t); }
float Lerp(float t, float a, float b) { return a + t * (b - a); }

}  // namespace

float CurlNoise2(float x, float y)
{
    const NoiseTables& t = GetNoiseTables();
    const float tx = x + kOffset;
    const float ty = y + kOffset;
    // The bound stays under the int32_t limit of 2147483647, beyond which the casts below are
    // undefined; such input gives no noise.
    if (!std::isfinite(tx) || !std::isfinite(ty) || std::fabs(tx) > 2.0e9f || std::fabs(ty) > 2.0e9f)
        return 0.0f;
    const int32_t ix = static_cast<int32_t>(tx);
    const int32_t iy = static_cast<int32_t>(ty);
    const int32_t bx0 = ix & (kLattice - 1);
    const int32_t bx1 = (bx0 + 1) & (kLattice - 1);
    const int32_t by0 = iy & (kLattice - 1);
    const int32_t by1 = (by0 + 1) & (kLattice - 1);
    const float rx0 = tx - static_cast<float>(ix);
    const float rx1 = rx0 - 1.0f;
    const float ry0 = ty - static_cast<float>(iy);
    const float ry1 = ry0 - 1.0f;
    const int32_t i = t.p[bx0];
    const int32_t j = t.p[bx1];
    const float* g00 = t.g2[t.p[i + by0]];
    const float* g10 = t.g2[t.p[j + by0]];
    const float* g01 = t.g2[t.p[i + by1]];
    const float* g11 = t.g2[t.p[j + by1]];
    const float sx = SCurve(rx0);
    const float sy = SCurve(ry0);
    // Each corner contributes the dot product of its gradient with the offset from that corner. At
    // whole coordinates the near corner's offset is zero and the others have no weight, so the
    // noise is 0 there.
    const float a = Lerp(sx, rx0 * g00[0] + ry0 * g00[1], rx1 * g10[0] + ry0 * g10[1]);
    const float b = Lerp(sx, rx0 * g01[0] + ry1 * g01[1], rx1 * g11[0] + ry1 * g11[1]);
    return Lerp(sy, a, b);
}

// The angle is quadratic in t, so with a positive stretch the turns tighten towards the tip. With
// stretch 1 and phase 2 it makes 1.25 turns by t = 0.5 and 3 turns by t = 1.
float Curler::Wave(float t, float amplitude, const CurlState& state) const
{
    const float sine = std::sin((t * state.stretch + state.phase) * 6.2831855f * t + state.phaseAngle);
    if (!TAVRIN_CHECK(sine == sine)) {
        TAVRIN_LOG_ERROR("Invalid values {} {} {} {}", state.stretch, t, state.phase, state.phaseAngle);
        return 0.0f;
    }
    return sine * amplitude * state.magnitude;
}

void Curler::DeviateCurlParams(const Vector3& textureCoordinate, CurlState& state) const
{
    if (noiseAmount < 1e-5f)
        return;
    const float x = textureCoordinate[0];
    const float y = textureCoordinate[1];
    // One noise value moves all three parameters together. At d = 0.5 and noiseAmount 1, phase
    // grows by 0.01, the angle by a quarter turn and magnitude by 1.5.
    const float d = CurlNoise2(x * noiseScale, y * noiseScale);
    state.phase += d * 0.02f * noiseAmount;
    state.phaseAngle += d * 3.1415927f * noiseAmount;
    state.magnitude += d * 3.0f * noiseAmount;
    if (!TAVRIN_CHECK(state.phase == state.phase)) {
        TAVRIN_LOG_ERROR("Invalid noise value: {}, ({}, {}), {}, {}", d, x, y, noiseScale, noiseAmount);
        state.phase = 0.0f;
        state.phaseAngle = 0.0f;
    }
}

// Returns false only when a setting is not finite, before the hair is touched; a hair without
// strands counts as success.
bool Curler::Apply(IHair& hair) const
{
    if (!AreFinite("Curl", {{"range start", rangeStart}, {"range end", rangeEnd}, {"phase", phase},
                            {"magnitude", magnitude}, {"stretch", stretch}, {"phase offset", phaseOffset},
                            {"noise scale", noiseScale}, {"noise amount", noiseAmount}}))
        return false;
    const int32_t strandCount = hair.GetStrandCount();
    if (strandCount <= 0)
        return true;
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);

    // A missing channel yields zero coordinates, so the samplers and the noise still find one
    // entry per strand.
    auto readCoordinates = [&](int32_t channel) {
        std::vector<Vector3> coordinates(static_cast<size_t>(strandCount), Vector3(0.0f));
        if (channel >= 0 && channel < hair.GetTextureCoordinateChannelCount())
            hair.GetTextureCoordinates(channel, 0, strandCount, coordinates.data(), IHair::StrandDataType::PerStrand);
        return coordinates;
    };
    // Read even without a magnitude map, because DeviateCurlParams uses these coordinates too.
    const std::vector<Vector3> textureCoordinates = readCoordinates(magnitudeMap.channel);
    auto makeSampler = [&](const CurlerMapInput& input, bool ownChannel) -> std::shared_ptr<IMapSampler> {
        if (!input.map)
            return nullptr;
        std::vector<Vector3> coordinates = ownChannel ? readCoordinates(input.channel) : textureCoordinates;
        return input.map->CreateSampler(std::move(coordinates), 0);
    };
    const std::shared_ptr<IMapSampler> phaseSampler = makeSampler(phaseMap, true);
    const std::shared_ptr<IMapSampler> stretchSampler = makeSampler(stretchMap, true);
    const std::shared_ptr<IMapSampler> magnitudeSampler = makeSampler(magnitudeMap, false);

    std::vector<int32_t> pointCounts(static_cast<size_t>(strandCount), 0);
    hair.GetStrandPointCounts(0, strandCount, pointCounts.data());
    std::vector<float> lengths(static_cast<size_t>(strandCount), 0.0f);
    // The longest strand has to be known before any strand is curled, so lengths are measured in a
    // pass of their own.
    float largestLength = 0.0f;
    {
        std::vector<Vector3> points;
        for (int32_t s = 0; s < strandCount; ++s) {
            points.resize(static_cast<size_t>(std::max(0, pointCounts[s])));
            if (points.empty() ||
                !hair.GetStrandPoints(s, 0, pointCounts[s], points.data(), IHair::CoordinateSpace::Strand))
                continue;
            for (size_t i = 1; i < points.size(); ++i)
                lengths[s] += Geometry::Distance(points[i], points[i - 1]);
            largestLength = std::max(largestLength, lengths[s]);
        }
    }
    // With no strand of any length there is nothing to scale by.
    const bool scaleByLength = largestLength > 1e-6f;

    ITriangleMesh* mesh = distributionMesh.get();
    const StrandChannelAccessor phaseAccessor(phaseChannel, &hair, mesh);
    const StrandChannelAccessor magnitudeAccessor(magnitudeChannel, &hair, mesh);
    const StrandChannelAccessor stretchAccessor(stretchChannel, &hair, mesh);
    StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet(strandGroupPattern.c_str());
    const bool filterBySelection = respectSelection && hair.GetSelectedStrandIdCount() > 0 &&
                                   hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand) > 0;
    const bool fixedUp = hair.GetOption(1);

    ParallelFor(0u, static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        std::vector<Vector3> points;
        std::vector<Geometry::Matrix34> frames;
        for (uint32_t strand = begin; strand < end; ++strand) {
            const int32_t s = static_cast<int32_t>(strand);
            if (!tester.IsOperatorApplicableToStrand(s))
                continue;
            if (filterBySelection) {
                // Starts as selected, so a read that writes nothing leaves the strand to be
                // curled.
                float selected = 1.0f;
                hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, s, 1, &selected);
                if (selected == 0.0f)
                    continue;
            }
            const int32_t n = pointCounts[s];
            // Two points are the least that give a strand a direction and keep n - 1 from being
            // zero.
            if (n < 2)
                continue;
            points.resize(static_cast<size_t>(n));
            if (!hair.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Strand))
                continue;
            Vector3 up(0.0f, 0.0f, 1.0f);
            hair.GetStrandData(IHair::StrandDataKind::SurfaceTangent, s, 1, &up);
            frames.resize(static_cast<size_t>(n));
            ComputeStrandVertexFrames(points.data(), n, frames.data(), up, fixedUp);
            const float lengthFactor = scaleByLength ? lengths[s] / largestLength : 1.0f;

            CurlState state{phase, magnitude, stretch, phaseOffset};
            if (phaseSampler)
                state.phase *= phaseSampler->GetValue(s, 0.0f);
            if (stretchSampler)
                state.stretch *= stretchSampler->GetValue(s, 0.0f);
            state.phase *= phaseAccessor.GetValue(s, 0);
            state.stretch *= stretchAccessor.GetValue(s, 0);
            DeviateCurlParams(textureCoordinates[s], state);
            CurlState quarter = state;
            // A quarter turn ahead, the sine becomes a cosine, so a helix gets a circle across the
            // strand. The copy is made after the noise so that both axes share it.
            quarter.phaseAngle += 1.5707964f;

            // Starts at 1 so that the root stays in place; the distances below are measured from
            // it.
            for (int32_t i = 1; i < n; ++i) {
                const float u = static_cast<float>(i) / static_cast<float>(n - 1);
                if (u < rangeStart || u > rangeEnd)
                    continue;
                // A distance of 50 from the root gives t = 0.5 whatever the strand's length, so
                // longer strands get more turns. The range test above uses u in either case.
                const float t = isLengthDependent ? 0.01f * Geometry::Distance(points[0], points[i]) : u;
                float a = lengthFactor;
                if (magnitudeCurve != nullptr)
                    a *= magnitudeCurve->Evaluate(t);
                a *= magnitudeAccessor.GetValue(s, i);
                if (magnitudeSampler)
                    a *= magnitudeSampler->GetValue(s, t);
                // Subtracting the wave's value at t = 0 makes the offset start from zero, so the
                // curl leaves the root without a jump even when phaseAngle is not zero.
                const float x = Wave(t, a, state) - a * state.magnitude * std::sin(state.phaseAngle);
                const float y = waveform == Helix
                                    ? Wave(t, a, quarter) - a * quarter.magnitude * std::sin(quarter.phaseAngle)
                                    : 0.0f;
                const Geometry::Matrix34& frame = frames[i];
                points[i] = frame.GetTranslation() + frame.XAxis() * x + frame.YAxis() * y;
            }
            hair.SetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Strand);
        }
    }, false);
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

}  // namespace Tavrin::Kavrilon
