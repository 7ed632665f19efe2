#include "core/definitions/operatordefinitions.h"

namespace Tavrin::Plugins::Kavrilon {

// Templates store the geometry of the inputs themselves.
const Core::OperatorDefinition& GetPolylineMeshOperatorDefinition()
{
    static const Core::OperatorDefinition definition("PolylineMesh", Core::OperatorType_PolylineMesh, {});
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
