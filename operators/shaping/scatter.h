#pragma once
// Scatter: selected base strands of a hair are replaced by copies of reference hairs (whole hairs
// placed rigidly in the base strand's frame, or with separation one root strand that takes the base
// strand's shape together with the strands propagated from it). The output is gathered first and
// written at the end, so the input may also be the output.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

class ScatterData;

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class Scatter : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        RandomSeed = 0,
        StrandGroupPattern,
        UseBaseStrandShape,
        DistributionMethod,
        IgnoredStrandsChannels,
        IgnoredStrandsTextureCoordinates,
        PerVertexChannels,
        PerVertexTextureCoordinates,
        PerStrandChannels,
        PerStrandTextureCoordinates,
        SeparatePerStrandTextureCoordinates,
        SeparatePerVertexTextureCoordinates,
        TargetWidthMethod,
        TextureCoordinateGenerationMethod,
        TextureAtlasGenerationMethod,
        TextureAtlasScalingMethod,
        TextureAtlasMaxIslandCount,
        UseInputStrandGroups,
    };
    enum Distribution : int32_t { Distribution_Random = 0, Distribution_Channel = 1, Distribution_Map = 2 };
    enum TargetWidth : int32_t { TargetWidth_Reference = 0, TargetWidth_InputWidth = 1, TargetWidth_Proportional = 2 };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    Scatter();
    ~Scatter() override;

    void SetDistributionChannel(const StrandChannel& channel) { distributionChannel_ = channel; }
    void SetDistributionMap(TextureMapWithChannel map) { distributionMap_ = std::move(map); }
    // The channel whose values choose atlas islands with the Channel island method.
    void SetIslandChannel(const StrandChannel& channel) { islandChannel_ = channel; }

    // True when the output was written. On false the output is as it was; the reason is logged.
    bool Apply(IHair& hair, const std::vector<IHair*>& referenceHairs, IHair& outputHair);

    // One entry per strand: the reference (or reference strand group) it receives, -1 for none.
    // Throws std::logic_error when maxCount is not positive.
    std::vector<int32_t> GetDistribution(IHair& hair, int32_t maxCount);

    bool ApplyWithoutSeparation(ScatterData& data, IHair& hair, const std::vector<IHair*>& referenceHairs,
                                IHair& outputHair);
    bool ApplyWithSeparation(ScatterData& data, IHair& hair, const std::vector<IHair*>& referenceHairs,
                             IHair& outputHair);

private:
    TextureMapWithChannel distributionMap_;
    StrandChannel distributionChannel_;
    StrandChannel islandChannel_;
};

}  // namespace Tavrin::Plugins::Kavrilon
