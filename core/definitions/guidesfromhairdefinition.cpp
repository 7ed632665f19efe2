/*
 * Describes the GuidesFromHair operator, which has an empty parameter list and one shared
 * definition.
 */
#include "core/definitions/operatordefinitions.h"

namespace Tavrin::Plugins::Kavrilon {

const Core::OperatorDefinition& GetGuidesFromHairOperatorDefinition()
{
    static const Core::OperatorDefinition definition("GuidesFromHair", Core::OperatorType_GuidesFromHair, {});
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
