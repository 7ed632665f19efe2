#pragma once
// Guide strands of a braid: a few strands winding around the Z axis, each a sideways and an
// up-and-down sine wave, from a table of preset strand shapes.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/curvediagramdata.h"

namespace Tavrin::Kavrilon {

class IHair;

struct BraidStrand {
    float offsetX = 0.0f;       // phase of the sideways wave
    float offsetY = 0.0f;       // phase of the up-and-down wave
    float periodFactor = 0.0f;  // multiplies the wave parameter
    float ratioY = 0.0f;        // up-and-down frequency relative to the sideways one
};

class Braider : public Core::ParameterContainer {
public:
    enum ParameterIndex : int32_t {
        Length = 0,
        PointCount = 1,
        Frequency = 2,
        Scale = 3,
        VerticalScale = 4,
        Phase = 5,
    };
    static constexpr int32_t PresetCount = 5;

    // Not registered in the operator library.
    static const Core::OperatorDefinition& GetOperatorDefinition();

    Braider();
    ~Braider() override = default;

    // Presets 0 to 4; any other number is reported and leaves the strands as they were.
    bool SetPreset(int32_t preset);
    // Replaces the hair's strands by the braid, in strand space along Z from the origin to the length.
    void Generate(IHair& guides) const;

    const std::vector<BraidStrand>& GetBraidStrands() const { return braidStrands_; }

    const IFunction<float, float>* phaseCurve = nullptr;  // not owned
    const IFunction<float, float>* scaleCurve = nullptr;  // not owned

private:
    std::vector<BraidStrand> braidStrands_;
};

}  // namespace Tavrin::Kavrilon
