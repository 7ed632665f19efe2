/*
 * Declares the one-parameter WeavePattern container, which has no operator type.
 */
#include "core/definitions/operatordefinitions.h"

namespace Tavrin::Plugins::Kavrilon {

const Core::ParameterContainerDefinition& GetWeavePatternParameterContainerDefinition()
{
    // The outer braces are the parameter list, the inner ones its single entry.
    static const Core::ParameterContainerDefinition definition(
        "WeavePattern", {{"boundaryCount", 4, Core::ParameterPurpose::None}});
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
