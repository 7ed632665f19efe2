#include "core/definitions/operatordefinitions.h"

namespace Tavrin::Plugins::Kavrilon {

// Templates store the geometry of the inputs themselves.
const Core::OperatorDefinition& GetPolygonMeshOperatorDefinition()
{
    static const Core::OperatorDefinition definition("PolygonMesh", Core::OperatorType_PolygonMesh, {});
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
