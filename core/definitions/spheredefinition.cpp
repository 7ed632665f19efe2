/*
 * Declares the Sphere input, whose only parameter is a radius of 50, tagged as a Length.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetSphereOperatorDefinition()
{
    static const Core::OperatorDefinition definition("Sphere", Core::OperatorType_Sphere, {
        {"radius", 50.0f, ParameterPurpose::Length},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
