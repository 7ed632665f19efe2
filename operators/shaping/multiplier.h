#pragma once
// Multiplier: every selected strand that passes a probability test becomes a number of copies fanned
// out in the strand's moving frame by a random spread, a random fluff, a shift and a twist that grow
// along user curves; other strands are written unchanged. The result goes into a second hair.

#include <cstdint>
#include <functional>
#include <string>

#include "core/parametercontainer.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;
using MultiplierCurve = Tavrin::Kavrilon::IFunction<float, float>;

// Filled by the host before each call. Curves are the caller's; a missing one acts as the constant 1.
struct MultiplierParameters {
    std::string strandGroupPattern;
    int32_t randomSeed = 1;
    float probability = 1.0f;
    TextureMapWithChannel probabilityMap;
    StrandChannel probabilityChannel;
    // Already scaled by the host's viewport percentage.
    int32_t copies = 3;
    TextureMapWithChannel copiesMap;
    StrandChannel copiesChannel;
    const MultiplierCurve* spreadCurve = nullptr;
    TextureMapWithChannel spreadMap;
    StrandChannel spreadChannel;
    float spreadRoot = 0.0f;
    float spreadTip = 3.0f;
    const MultiplierCurve* fluffCurve = nullptr;
    TextureMapWithChannel fluffMap;
    StrandChannel fluffChannel;
    float fluffRoot = 0.0f;
    float fluffTip = 3.0f;
    const MultiplierCurve* shiftCurve = nullptr;
    TextureMapWithChannel shiftMap;
    StrandChannel shiftChannel;
    float shiftRoot = 0.0f;
    float shiftTip = 0.0f;
    // Half turns over the strand.
    float twist = 0.0f;
    const MultiplierCurve* twistCurve = nullptr;
    bool preserveStrandLengths = false;
    bool preserveOriginalStrand = false;
    int32_t resultStrandGroup = 0;
    bool groundGenStrands = false;

    // The scalar settings by their parameter names (seed, pattern or legacy group, probability, copies
    // scaled by copiesViewPercent when not rendering, root and tip values, twist and the switches).
    void CopyParameters(const Core::IParameterContainer& parameters, bool rendering = true);
};

// Writes the copies into output, which must be another hair and is expected empty. When the computation
// fails (a curve or channel that throws) the output is left without strands or vertices; the failure is
// logged.
// An input that is the caller's to drop may be let go of on the way: strandTablesWritten runs once
// the output's per-strand tables are written, before its points are made, and pointsWritten after
// the points. Neither runs when the computation fails before that point.
// With both reserveOutputPoints and pointsReadBelow set, the points are written a band of strands
// at a time instead of beside the whole input: the output is first given room for its vertex count
// (reserveOutputPoints, before it grows band by band), and after each band pointsReadBelow is told
// the input vertex below which no point will be read again, so that those pages can go. When a
// later band fails, the points told of are gone all the same: the input is the caller's to drop.
struct MultiplierInputRelease {
    std::function<void()> strandTablesWritten;
    std::function<void()> pointsWritten;
    std::function<void(int32_t vertexCount)> reserveOutputPoints;
    std::function<void(int32_t vertex)> pointsReadBelow;
};
void MultiplyStrands(const MultiplierParameters& parameters, IHair& input, IHair& output,
                     const MultiplierInputRelease& release = {});

}  // namespace Tavrin::Plugins::Kavrilon
