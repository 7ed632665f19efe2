#include "core/definitions/operatordefinitions.h"

namespace Tavrin::Plugins::Kavrilon {

// Templates store the geometry of the inputs themselves.
const Core::OperatorDefinition& GetCurvesOperatorDefinition()
{
    static const Core::OperatorDefinition definition("Curves", Core::OperatorType_Curves, {});
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
