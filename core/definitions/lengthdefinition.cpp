/*
 * Declares the Length operator's parameters, with defaults that put value 1.0 between the minimum
 * 0.001 and the maximum 99999.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetLengthOperatorDefinition()
{
    // The Fraction purpose does not mean a range of 0 to 1, since maximumValue carries it with a
    // default of 99999.
    static const Core::OperatorDefinition definition("Length", Core::OperatorType_Length, {
        {"value", 1.0f, ParameterPurpose::Fraction},
        {"randomize", 0.0f, ParameterPurpose::Fraction},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"strandGroup", 0, ParameterPurpose::None},
        {"minimumValue", 0.001f, ParameterPurpose::Fraction},
        {"maximumValue", 99999.0f, ParameterPurpose::Fraction},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"useScaling", false},
        {"setAbsoluteLength", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
