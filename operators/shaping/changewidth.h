#pragma once
// Change width: a width for every point of the allowed strands, shaped along the strand by a curve,
// scaled by a map and a channel and reduced by one random amount per strand.

#include <cstdint>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class WidthChanger : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        StrandGroupPattern = 0,
        Width,
        WidthCurve,
        Randomize,
        RandomSeed,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    WidthChanger();
    ~WidthChanger() override;

    // Strands with fewer than two points keep their widths. False when the pass failed; the widths
    // are then as they were.
    bool Apply(IHair& hair);

    TextureMapInput widthMap_;
    TextureMapInput randomizeMap_;
    StrandChannel widthChannel_;
    StrandChannel randomizeChannel_;
    const Tavrin::Kavrilon::IFunction<float, float>* widthCurve_ = nullptr;  // not owned
};

}  // namespace Tavrin::Plugins::Kavrilon
