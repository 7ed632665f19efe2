/*
 * Declares the Symmetry parameters: a distance with its own switch, and a group pattern.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetSymmetryOperatorDefinition()
{
    // The distance keeps a default of 1.0 even though its switch starts off.
    static const Core::OperatorDefinition definition("Symmetry", Core::OperatorType_Symmetry, {
        {"useIgnoreDistance", false},
        {"ignoreDistance", 1.0f, ParameterPurpose::Length},
        {"strandGroupPattern", L"", ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
