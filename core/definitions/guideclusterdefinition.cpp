/*
 * Describes the GuideCluster operator through one definition created on first use.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetGuideClusterOperatorDefinition()
{
    // Wisps are off by default even though their amount and offset are nonzero, so turning on
    // isUsingWisps brings in 10 and 0.1 as starting values.
    static const Core::OperatorDefinition definition("GuideCluster", Core::OperatorType_GuideCluster, {
        {"clusterAmount", 1.0f, ParameterPurpose::Fraction},
        {"twistAmount", 0.0f, ParameterPurpose::Fraction},
        {"wispAmount", 10.0f, ParameterPurpose::Fraction},
        {"wispOffset", 0.1f, ParameterPurpose::Length},
        {"isUsingWisps", false},
        FloatArrayParameter("clusterCurve"),
        FloatArrayParameter("twistCurve"),
        {"strandGroup", 0, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
