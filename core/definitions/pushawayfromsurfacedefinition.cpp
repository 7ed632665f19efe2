/*
 * Declares the PushAwayFromSurface parameters: a distance and two ways to name strand groups.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetPushAwayFromSurfaceOperatorDefinition()
{
    // Only distance is tagged as a Length; its default is 0.1.
    static const Core::OperatorDefinition definition("PushAwayFromSurface", Core::OperatorType_PushAwayFromSurface, {
        {"strandGroup", 0, ParameterPurpose::None},
        {"distance", 0.1f, ParameterPurpose::Length},
        {"strandGroupPattern", L"", ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
