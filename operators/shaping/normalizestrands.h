#pragma once
// Normalize strands: every segment is turned towards the averaged direction of the segments around it
// and keeps its length. Version 0 averages on a sparse voxel grid of directions (optionally box
// filtered) and blends by an amount; version 1 averages, point level by point level, the segments of
// the nearest strands of a hair whose strands all have one point count.

#include <cstdint>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class NormalizeStrands : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        StrandGroupPattern = 0,
        Resolution,
        SmoothingRadius,
        SmoothingIterations,
        Amount,
        GridSize,
        Version,
        Radius,
        NearestCount,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    NormalizeStrands();
    ~NormalizeStrands() override;

    // Version 0 runs ApplyV1, any other version ApplyV2. gridSizeComputed may be null.
    bool Apply(IHair* hair, bool* gridSizeComputed);
    // False, with the hair unchanged and a warning logged, when the voxel size is not a usable
    // positive number for the hair's extent; gridSizeComputed tells whether "gridSize" was derived
    // from the bounding box and stored back.
    bool ApplyV1(IHair* hair, bool* gridSizeComputed);
    // False, with the hair unchanged, for too few strands or strands of different point counts.
    bool ApplyV2(IHair* hair);

    // Inputs the host sets before Apply.
    StrandChannel amountChannel;
    TextureMapInput amountMap;

private:
    IHair* hair_ = nullptr;
};

}  // namespace Tavrin::Plugins::Kavrilon
