/*
 * Gives each chosen strand a length factor and places its points anew, by scaling them about the
 * root or by re-walking the old polyline. Apply prepares the map samples, the group pattern and
 * the output mode, then runs ApplyToStrandRange in parallel, which forms the factor and computes
 * the points. Results go straight into the hair or are collected in Output and written once the
 * whole pass has succeeded. The workers share hair_, the map, the channel and the group tester, so
 * these must be set up before the pass and stay unchanged during it.
 */
#include "operators/shaping/length.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/strandoutput.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// floor(t) as an index; keeps a huge factor (a target length over a tiny strand) inside int32.
constexpr double kMaximumPointIndex = 1.0e9;

}  // namespace

// The whole part of t picks a segment and the rest, u, blends within it: t = 1.5 gives the middle
// of p[1] and p[2]. With k = 4, t = 4.5 lies past the tip and gives p[3] plus 1.5 times the last
// segment. A negative t stays on segment 0 with a negative u and so extends backwards from the
// root.
Vector3 RewalkStrandPoint(const Vector3* p, int32_t k, float t)
{
    const double whole = std::floor(static_cast<double>(t));
    int32_t c = 0;
    if (whole > kMaximumPointIndex)
        c = static_cast<int32_t>(kMaximumPointIndex);
    else if (whole >= 0.0)
        c = static_cast<int32_t>(whole);
    const float u = t - static_cast<float>(c);
    const int32_t last = k - 1;
    if (c > last)
        return p[last] + (p[last] - p[last - 1]) * (static_cast<float>(c - last) + u);
    // Also serves a one-point strand at t = 0; the blend below would read p[c + 1], one past the
    // last point.
    if (c == last)
        return p[last];
    return p[c] * (1.0f - u) + p[c + 1] * u;
}

const Core::OperatorDefinition& Lengthener::GetOperatorDefinition() { return GetLengthOperatorDefinition(); }

Lengthener::Lengthener() : Core::ParameterContainer(GetOperatorDefinition()) {}

Lengthener::~Lengthener() = default;

void Lengthener::SetLengthMap(const TextureMapWithChannel& map)
{
    lengthMap_ = map.input;
    lengthMapChannel_ = map.channel;
}

bool Lengthener::Apply(IHair& hair)
{
    hair_ = &hair;
    const int32_t n = hair.GetStrandCount();
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    std::vector<Vector3> rootCoordinates;
    if (lengthMap_.HasMap() && n > 0 && base != nullptr) {
        rootCoordinates.assign(static_cast<size_t>(n), Vector3(0.0f));
        GetStrandTextureCoordinates(*base, rootCoordinates.data(), lengthMapChannel_, 0, -1);
        lengthMap_.SetSamplePoints(rootCoordinates);
    }
    groupTester_.SetHair(hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    groupTester_.SetAllowedGroupSet(narrowPattern.c_str());

    Output output;
    output.space = hair.GetCoordinateSpace();
    output.vertexCount = std::max(hair.GetVertexCount(), 0);
    const size_t strandSlots = static_cast<size_t>(std::max(n, 0));
    // Nothing that can throw once strands are written (no texture map sampled, a channel read from
    // the hair) and strands that share no points: each strand is written as it is done, with no
    // copy of the points.
    const bool channelReadable = lengthChannel_.type == Tavrin::Kavrilon::StrandChannelType_None ||
                                 lengthChannel_.type == Tavrin::Kavrilon::StrandChannelType_PerStrand ||
                                 lengthChannel_.type == Tavrin::Kavrilon::StrandChannelType_PerVertex;
    // The limit on the longest strand is the size of the workers' stack buffer; one longer strand
    // sends the whole hair through the collected output.
    if (!lengthMap_.HasMap() && channelReadable) {
        const Tavrin::Kavrilon::StrandRecordLayout layout = Tavrin::Kavrilon::GetStrandRecordLayout(hair);
        output.inPlace = layout.separate && layout.longest <= Tavrin::Kavrilon::kInPlaceStrandPoints;
    }
    // The collected points use the hair's own vertex numbering, so a strand's room starts at its
    // first vertex. The -1 entries mark strands that the second pass must not write.
    if (!output.inPlace) {
        output.points.resize(static_cast<size_t>(output.vertexCount));
        output.firstVertices.assign(strandSlots, -1);
        output.counts.assign(strandSlots, 0);
    }
    const bool computed = RunGuarded("Length", [&] {
        ParallelFor(static_cast<uint32_t>(strandSlots),
                    [&](uint32_t first, uint32_t end) { ApplyToStrandRange(first, end, output); });
        return true;
    });
    // Writing starts after the whole computation, so in this mode a failure above leaves the
    // hair's points untouched.
    if (computed && !output.inPlace) {
        ParallelFor(static_cast<uint32_t>(strandSlots), [&](uint32_t begin, uint32_t end) {
            for (uint32_t s = begin; s < end; ++s)
                if (output.firstVertices[s] >= 0)
                    hair.SetStrandPoints(static_cast<int32_t>(s), 0, output.counts[s],
                                         output.points.data() + output.firstVertices[s], output.space);
        });
    }
    hair.InvalidateStrandTransformsAndBoundingBox();
    lengthMap_.Clear();
    hair_ = nullptr;
    return computed;
}

// Handles strands first to end - 1 on one worker. It reads the hair through hair_, so it can run
// only inside Apply.
void Lengthener::ApplyToStrandRange(uint32_t first, uint32_t end, Output& output) const
{
    const IHair& hair = *hair_;
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    int32_t seed = 1;
    float value = 1.0f, randomize = 0.0f, minimumValue = 0.0f, maximumValue = 0.0f;
    bool useScaling = false, absolute = false;
    GetValue(RandomSeed, seed);
    GetValue(Value, value);
    GetValue(Randomize, randomize);
    GetValue(MinimumValue, minimumValue);
    GetValue(MaximumValue, maximumValue);
    GetValue(UseScaling, useScaling);
    GetValue(SetAbsoluteLength, absolute);
    // The key is the same in every range and the number is looked up by strand, so the result does
    // not depend on how the strands are divided among workers.
    const RandomKey key(3, Core::OperatorType_Length, 0, static_cast<uint32_t>(seed));
    const bool useChannel = lengthChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;
    const int32_t vertexCount = output.vertexCount;
    std::vector<Vector3> input;
    Vector3 stackOut[Tavrin::Kavrilon::kInPlaceStrandPoints];

    for (uint32_t u = first; u < end; ++u) {
        const int32_t s = static_cast<int32_t>(u);
        if (!groupTester_.IsOperatorApplicableToStrand(s))
            continue;
        int32_t k = 0, v = 0;
        // The sum is taken in 64 bits so that a large first index cannot wrap past the test; empty
        // strands and ranges outside the vertices are left alone.
        if (!hair.GetStrandPointCounts(s, 1, &k) || !hair.GetStrandFirstVertexIndices(s, 1, &v) || k < 1 || v < 0 ||
            int64_t(v) + k > vertexCount)
            continue;
        if (input.size() != static_cast<size_t>(k))
            input.resize(static_cast<size_t>(k));
        if (!hair.GetStrandPoints(s, 0, k, input.data(), output.space))
            continue;
        float f = value;
        if (randomize > 0.0f) {
            int32_t offset = s;
            int32_t id = 0;
            if (hair.HasStrandIds() && hair.GetStrandIds(s, 1, &id))
                offset = id;
            const float r = GetRandomFloat(key, static_cast<uint32_t>(offset));
            // With value 0.8, randomize 0.5 and r 0.4 the factor becomes 0.6. For a target length
            // the reduction is relative to it: 10 becomes 10 - 0.4 * 0.5 * 10 = 8.
            f = f - r * randomize * (absolute ? value : 1.0f);
        }
        if (lengthMap_.HasMap())
            f *= lengthMap_.GetValue(s, 0.0f, 1.0f);
        if (useChannel)
            f *= GetPointData(*base, lengthChannel_.type, static_cast<int32_t>(lengthChannel_.index), s, 0);
        // The maximum is applied last and wins if the two limits cross. In absolute mode both
        // limits are lengths, because the division by the strand's length comes later.
        if (f < minimumValue)
            f = minimumValue;
        if (f > maximumValue)
            f = maximumValue;
        // Turns the target length into a factor: a polyline of length 4 with target 6 gets 1.5. A
        // strand without length gets 0, which avoids the division and puts its points on the root.
        if (absolute) {
            if (k < 2) {
                f = 0.0f;
            } else {
                float length = 0.0f;
                for (int32_t i = 1; i < k; ++i)
                    length += (input[static_cast<size_t>(i)] - input[static_cast<size_t>(i - 1)]).Length();
                f = length > 0.0f ? f / length : 0.0f;
            }
        }
        Vector3* out = output.inPlace ? stackOut : output.points.data() + v;
        const Vector3& root = input[0];
        // A single point has no segment to walk along, so it is copied here whatever the mode.
        if (useScaling || k < 2) {
            out[0] = root;
            for (int32_t i = 1; i < k; ++i)
                out[i] = root + (input[static_cast<size_t>(i)] - root) * f;
        } else {
            // With k = 3 and f = 0.5 the points sit at t = 0, 0.5 and 1: the root, the middle of
            // the first segment and the old second point.
            for (int32_t i = 0; i < k; ++i)
                out[i] = RewalkStrandPoint(input.data(), k, static_cast<float>(i) * f);
        }
        if (output.inPlace) {
            hair_->SetStrandPoints(s, 0, k, out, output.space);
            continue;
        }
        output.firstVertices[u] = v;
        output.counts[u] = k;
    }
}

}  // namespace Tavrin::Plugins::Kavrilon
