#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// The host keeps "applyRamp" with its edit record, but nothing applies it.
const Core::OperatorDefinition& GetEditGuidesOperatorDefinition()
{
    static const Core::OperatorDefinition definition("EditGuides", Core::OperatorType_EditGuides, {
        FloatArrayParameter("delta"),
        {"applyAmount", 1.0f, ParameterPurpose::Fraction},
        FloatArrayParameter("applyRamp"),
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
