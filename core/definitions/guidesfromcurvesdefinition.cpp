/*
 * Describes the GuidesFromCurves operator, whose one parameter is a point count of 10, through a
 * static definition shared by all callers.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetGuidesFromCurvesOperatorDefinition()
{
    static const Core::OperatorDefinition definition("GuidesFromCurves", Core::OperatorType_GuidesFromCurves, {
        {"pointCount", 10, ParameterPurpose::Count},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
