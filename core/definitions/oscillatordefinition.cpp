/*
 * Declares the Oscillator parameters, which are floats apart from a string pattern, a gravity
 * vector and an integer iteration count.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetOscillatorOperatorDefinition()
{
    // The gravity vector starts at zero and needs Vector3Parameter, which states the type
    // explicitly. It counts as one parameter at position 6, so iterationCount is 7.
    static const Core::OperatorDefinition definition("Oscillator", Core::OperatorType_Oscillator, {
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"amount", 1.0f, ParameterPurpose::None},
        {"damping", 0.3f, ParameterPurpose::None},
        {"timeScale", 1.0f, ParameterPurpose::None},
        {"stiffness", 1.0f, ParameterPurpose::None},
        {"inertia", 0.1f, ParameterPurpose::None},
        Vector3Parameter("gravity", Core::Vector3(0.0f, 0.0f, 0.0f), ParameterPurpose::None),
        {"iterationCount", 4, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
