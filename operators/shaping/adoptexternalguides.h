#pragma once
// Adopt external guides: once, at binding time, every hair vertex is tied to the same fraction of the
// three control strands nearest to the strand; afterwards each evaluation moves the bound vertices by
// the weighted displacement those control vertices have made since binding, scaled by an amount.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"
#include "hair/strandgrouppattern.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

class AdoptExternalGuides : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        StrandGroup = 0,
        Amount,
        ControlPoint,
        MatchControlStrandsByDistance,
    };

    // Entries of weight 0 are ignored.
    struct VertexBinding {
        float weight = 0.0f;
        int32_t vertexIndex = 0;
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    AdoptExternalGuides();
    ~AdoptExternalGuides() override;

    // The transform takes control-guide object space into hair object space. Any failure leaves the
    // operator without bindings.
    bool Bind(IHair& hair, IHair& referenceGuides, IHair& currentGuides, const Matrix34& transform);
    bool CreateReferenceBindings(IHair& hair, IHair& referenceGuides, const Matrix34& transform);
    bool MapVerticesToControl(IHair& referenceGuides, IHair& currentGuides);
    // False, with the hair untouched, when unbound, when the control guides changed their strand or
    // vertex count since binding, or when the pass failed.
    bool Apply(IHair& hair, IHair& currentGuides, const Matrix34& transform);

    const std::vector<VertexBinding>& GetBindings() const { return bindings_; }
    int32_t GetBindingsPerVertex() const { return bindingsPerVertex_; }
    bool HasBindings() const { return !bindings_.empty(); }

private:
    void ClearBindings();

    std::vector<VertexBinding> bindings_;
    std::vector<Vector3> verticesPrev_;
    int32_t bindingsPerVertex_ = 0;
    int32_t referenceStrandCount_ = 0;
    Tavrin::Kavrilon::StrandGroupApplicationTester strandGroupTester;
};

}  // namespace Tavrin::Plugins::Kavrilon
