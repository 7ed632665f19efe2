/*
 * Describes the Frizz operator through a single definition created on first use.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetFrizzOperatorDefinition()
{
    // The Fraction purpose does not confine a value to 0 to 1: amount defaults to 20 and
    // outlierAmount to 5, so code reading them cannot assume that range.
    static const Core::OperatorDefinition definition("Frizz", Core::OperatorType_Frizz, {
        {"amount", 20.0f, ParameterPurpose::Fraction},
        FloatArrayParameter("amountCurve"),
        {"scale", 1.0f, ParameterPurpose::Length},
        {"outlierPercent", 0.1f, ParameterPurpose::Fraction},
        {"outlierAmount", 5.0f, ParameterPurpose::Fraction},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"strandGroup", 0, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"isLengthDependent", false},
        {"addOutlierChannel", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
