/*
 * Describes the Cache operator, whose strand data is held in array parameters.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetCacheOperatorDefinition()
{
    // The default of -1 cannot be a real count, so it stays distinct from zero strands.
    static const Core::OperatorDefinition definition("Cache", Core::OperatorType_Cache, {
        {"strandCount", -1, ParameterPurpose::None},
        IntArrayParameter("pointsPerStrandCounts"),
        FloatArrayParameter("vertices"),
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
