/*
 * Declares the HairCluster parameters and their defaults in one static definition that callers
 * share.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetHairClusterOperatorDefinition()
{
    // AreParametersFinite reads values by position in this list, counted from 0, so clusterCurve
    // is 2 and distanceThreshold 3.
    static const Core::OperatorDefinition definition("HairCluster", Core::OperatorType_HairCluster, {
        {"clusterCount", 500, ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::Seed},
        FloatArrayParameter("clusterCurve"),
        {"distanceThreshold", 999.0f, ParameterPurpose::None},
        {"useUv", false},
        {"strandGroup", 0, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
