/*
 * Describes the ChangeWidth operator through one static definition shared by all callers. Float
 * defaults keep their f suffix and the seed stays an integer, because the literal carries the
 * parameter's type.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetChangeWidthOperatorDefinition()
{
    static const Core::OperatorDefinition definition("ChangeWidth", Core::OperatorType_ChangeWidth, {
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"width", 1.0f, ParameterPurpose::Length},
        FloatArrayParameter("widthCurve"),
        {"randomize", 0.0f, ParameterPurpose::Fraction},
        {"randomSeed", 1, ParameterPurpose::Seed},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
