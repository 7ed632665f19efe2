#pragma once
// Propagation: straight side strands grown out of existing (base) strands. Candidates are placed
// along each selected base strand (evenly, randomly or at its vertices) and thinned by a density
// test; each accepted one becomes a strand of a fixed point count hanging on its base strand, with
// an id derived from the base strand's id, so ids stay stable across evaluations.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"
#include "nativetools/random.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;

class Propagator : public Core::ParameterContainer {
public:
    using Curve = Tavrin::Kavrilon::IFunction<float, float>;

    enum GenerationMethod : int32_t { Uniform = 0, Random = 1, Vertex = 2 };
    enum TextureMappingMethod : int32_t { None = 0, InheritFromBaseStrand = 1, FlatMap = 2 };

    // The values and curves one side uses instead of the operator's.
    struct SideOverride {
        float twist = 0.0f;
        float twistRandomness = 0.0f;
        float fanning = 0.0f;
        float fanningRandomness = 0.0f;
        float length = 10.0f;
        float lengthRandomness = 0.0f;
        std::shared_ptr<const Curve> twistCurve;  // null: the operator's curve
        std::shared_ptr<const Curve> fanningCurve;
        std::shared_ptr<const Curve> lengthCurve;
        std::shared_ptr<const Curve> distributionCurve;
    };

    Propagator();

    static const Core::OperatorDefinition& GetOperatorDefinition();

    using Core::ParameterContainer::SetValue;
    // "operatorId" 0 takes the next process-wide id; any stored id pushes that counter past it.
    void SetValue(int32_t index, int32_t value) override;

    void InvalidateLayout() { layout_.valid = false; }
    // Appends the new strands; false when an exception stopped the work (the hair is then unchanged).
    bool Apply(IHair& hair);

    // Curves are not owned; null means none.
    void SetTwistCurve(const Curve* curve) { twistCurve_ = curve; }
    void SetFanningCurve(const Curve* curve) { fanningCurve_ = curve; }
    void SetLengthCurve(const Curve* curve) { lengthCurve_ = curve; }
    void SetDistributionCurve(const Curve* curve) { distributionCurve_ = curve; }
    void SetSideOverride(int32_t side, const SideOverride& values) { sideOverrides_[side + 1] = values; }

    Tavrin::Kavrilon::StrandChannel distributionChannel;
    TextureMapInput distributionMap;

private:
    struct Layout {
        bool valid = false;
        uint64_t topologyHash = 0;
        int32_t strandCount = 0;  // before propagation
        int32_t vertexCount = 0;
        std::vector<int32_t> baseIds;  // the base's index when the hair has no ids
        std::vector<float> positions;  // along the base strand
        std::vector<uint32_t> newIds;
        std::vector<int32_t> sides;
    };

    void BuildLayout(const IHair& hair);
    bool IsCandidateAccepted(const IHair& hair, int32_t strand, int32_t baseVertex, float t,
                             const Curve* distributionCurve, RandomGenerator& test) const;
    const SideOverride* FindSideOverride(int32_t side) const;
    int32_t GetInt(const char* name) const;
    float GetFloat(const char* name) const;
    bool GetBool(const char* name) const;

    const Curve* twistCurve_ = nullptr;
    const Curve* fanningCurve_ = nullptr;
    const Curve* lengthCurve_ = nullptr;
    const Curve* distributionCurve_ = nullptr;
    std::map<int32_t, SideOverride> sideOverrides_;
    Layout layout_;
};

}  // namespace Tavrin::Plugins::Kavrilon
