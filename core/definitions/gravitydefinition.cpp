/*
 * Describes the Gravity operator through one definition created on first use. The force and repel
 * defaults are both 1 and marked as lengths, while the curve is a separate float array.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetGravityOperatorDefinition()
{
    static const Core::OperatorDefinition definition("Gravity", Core::OperatorType_Gravity, {
        {"strandGroup", 0, ParameterPurpose::None},
        {"force", 1.0f, ParameterPurpose::Length},
        {"repel", 1.0f, ParameterPurpose::Length},
        FloatArrayParameter("amountCurve"),
        {"strandGroupPattern", L"", ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
