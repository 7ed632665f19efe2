/*
 * Declares the RenderSettings parameters: a radius, its curve and a strand group.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetRenderSettingsOperatorDefinition()
{
    // The radius default follows DefaultLengthScale at compile time: 0.5 * 1.0 gives 0.5 now.
    static const Core::OperatorDefinition definition("RenderSettings", Core::OperatorType_RenderSettings, {
        {"radius", 0.5f * DefaultLengthScale, ParameterPurpose::Length},
        FloatArrayParameter("radiusCurve"),
        {"strandGroup", 0, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
