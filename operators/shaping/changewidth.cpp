/*
 * Widths are computed per point as a product of base width, random reduction, curve, map and
 * channel, then written to the hair. Apply gathers parameters and strand layout first, fills a
 * buffer in a guarded parallel pass and commits only the strands flagged as written. Map inputs
 * get their sample points before the pass and are cleared after it, whether it succeeded or not.
 */
#include "operators/shaping/changewidth.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

const Core::OperatorDefinition& WidthChanger::GetOperatorDefinition() { return GetChangeWidthOperatorDefinition(); }

WidthChanger::WidthChanger() : Core::ParameterContainer(GetOperatorDefinition()) {}

WidthChanger::~WidthChanger() = default;

bool WidthChanger::Apply(IHair& hair)
{
    const int32_t n = hair.GetStrandCount();
    // An empty hair still has widths switched on and counts as success.
    if (n <= 0) {
        hair.SetUsesWidths(true);
        return true;
    }
    // Null when the hair is not a HairBase. The random channel and a mesh vertex colour channel
    // are read through it, and without it they leave the width unscaled.
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    std::vector<int32_t> counts(static_cast<size_t>(n), 0), firsts(static_cast<size_t>(n), -1);
    if (!hair.GetStrandPointCounts(0, n, counts.data()) || !hair.GetStrandFirstVertexIndices(0, n, firsts.data()))
        return false;
    int32_t seed = 1;
    float width = 1.0f, randomize = 0.0f;
    GetValue(RandomSeed, seed);
    GetValue(Width, width);
    GetValue(Randomize, randomize);
    const RandomKey key(3, Core::OperatorType_ChangeWidth, 0, static_cast<uint32_t>(seed));

    std::vector<Vector3> rootCoordinates;
    // Root coordinates matter only to a map.
    if (hair.GetTextureCoordinateChannelCount() > 0 && (widthMap_.HasMap() || randomizeMap_.HasMap())) {
        Tavrin::Kavrilon::GetPerStrandTextureCoordinates(hair, rootCoordinates, 0);
        widthMap_.SetSamplePoints(rootCoordinates);
        randomizeMap_.SetSamplePoints(rootCoordinates);
    }
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    tester.SetAllowedGroupSet(narrowPattern.c_str());

    std::vector<float> curveTable;
    // The curve is tabulated for the first strand's point count, on the chance that other strands
    // share it; strands of another length evaluate the curve directly.
    const int32_t tableLength = counts[0];
    const int32_t vertexCount = hair.GetVertexCount();
    std::vector<float> widths(static_cast<size_t>(std::max(vertexCount, 0)));
    std::vector<uint8_t> written(static_cast<size_t>(n), 0);
    const bool useRandomizeChannel = randomizeChannel_.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;

    const bool computed = RunGuarded("ChangeWidth", [&] {
        // Filled before the parallel loop, which then only reads it. Five points sample the curve
        // at 0, 0.25, 0.5, 0.75 and 1; fewer than two would divide by zero.
        if (widthCurve_ != nullptr && tableLength >= 2) {
            curveTable.resize(static_cast<size_t>(tableLength));
            for (int32_t j = 0; j < tableLength; ++j)
                curveTable[static_cast<size_t>(j)] =
                    widthCurve_->Evaluate(static_cast<float>(j) / static_cast<float>(tableLength - 1));
        }
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            // One buffer per work range, reused from strand to strand without being shared between
            // threads.
            std::vector<float> channelValues;
            for (uint32_t u = begin; u < end; ++u) {
                const int32_t s = static_cast<int32_t>(u);
                const int32_t k = counts[u];
                const int32_t q = firsts[u];
                // The two-point minimum also protects the division by k - 1 below.
                if (k < 2 || q < 0 || int64_t(q) + k > vertexCount || !tester.IsOperatorApplicableToStrand(s))
                    continue;
                // The size tells how the values apply: empty means no scaling, one value scales
                // the whole strand, and k values scale point by point. Since k is at least 2, the
                // cases cannot be confused. A per-strand or per-vertex channel that cannot be read
                // becomes 0 and brings the width to 0.
                channelValues.clear();
                switch (widthChannel_.type) {
                case Tavrin::Kavrilon::StrandChannelType_PerStrand:
                    channelValues.resize(1);
                    if (!hair.GetStrandChannelData(IHair::StrandDataType::PerStrand,
                                                   static_cast<int32_t>(widthChannel_.index), s, 1, channelValues.data()))
                        channelValues[0] = 0.0f;
                    break;
                case Tavrin::Kavrilon::StrandChannelType_PerVertex:
                    channelValues.resize(static_cast<size_t>(k));
                    // Per-vertex data is addressed by the strand's first vertex, whereas the
                    // per-strand case above uses the strand index.
                    if (!hair.GetStrandChannelData(IHair::StrandDataType::PerVertex,
                                                   static_cast<int32_t>(widthChannel_.index), q, k, channelValues.data()))
                        std::fill(channelValues.begin(), channelValues.end(), 0.0f);
                    break;
                case Tavrin::Kavrilon::StrandChannelType_MeshVertexColor:
                    if (base != nullptr)
                        channelValues.push_back(
                            GetPointData(*base, widthChannel_.type, static_cast<int32_t>(widthChannel_.index), s, 0));
                    break;
                default:
                    break;
                }
                // Drawn once per strand from the key and the strand's id or index, so all its
                // points share it and the split into work ranges has no influence.
                float random = 0.0f;
                if (randomize > 0.0f)
                    random = GetRandomFloat(key, static_cast<uint32_t>(Tavrin::Kavrilon::GetStrandIdOrIndex(hair, s)));
                float* out = widths.data() + q;
                for (int32_t j = 0; j < k; ++j) {
                    const float t = static_cast<float>(j) / static_cast<float>(k - 1);
                    float w = width;
                    if (randomize > 0.0f) {
                        // With width 2, randomize 0.5, a map value of 1 and a random value of 0.6,
                        // the reduction is 0.6 * 0.5 * 2 = 0.6 and leaves 1.4. A curve value of
                        // 0.5 then gives 0.7.
                        float o = randomize * randomizeMap_.GetValue(s, t, 1.0f);
                        // Always read at point 0, so the channel scales the randomness equally
                        // along the strand.
                        if (useRandomizeChannel)
                            o *= GetPointData(*base, randomizeChannel_.type, static_cast<int32_t>(randomizeChannel_.index),
                                              s, 0);
                        w = w - random * o * width;
                    }
                    if (widthCurve_ != nullptr)
                        w *= k == tableLength && !curveTable.empty() ? curveTable[static_cast<size_t>(j)]
                                                                     : widthCurve_->Evaluate(t);
                    if (widthMap_.HasMap())
                        w *= widthMap_.GetValue(s, t, 1.0f);
                    if (channelValues.size() == 1)
                        w *= channelValues[0];
                    else if (!channelValues.empty())
                        w *= channelValues[static_cast<size_t>(j)];
                    out[j] = w;
                }
                // Set last, after every point of the strand has its width. Unflagged strands still
                // hold zeros in the buffer, which must not reach the hair.
                written[u] = 1;
            }
        });
        return true;
    });
    // Placed before the result check so that a failed pass clears the inputs too.
    widthMap_.Clear();
    randomizeMap_.Clear();
    if (!computed)
        return false;
    // Widths are switched on only after a successful pass, so a failure leaves the hair unchanged.
    hair.SetUsesWidths(true);
    // Each strand writes its own vertex range from the matching place in the buffer.
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s)
            if (written[s] != 0)
                hair.SetWidths(firsts[s], counts[s], widths.data() + firsts[s]);
    });
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
