/*
 * Declares the NormalizeStrands parameters and the purpose attached to each of them.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetNormalizeStrandsOperatorDefinition()
{
    // Purposes can't be inferred from the names: resolution and the two smoothing settings are
    // tagged Count but nearestCount is None, and gridSize is tagged Length but radius is None.
    static const Core::OperatorDefinition definition("NormalizeStrands", Core::OperatorType_NormalizeStrands, {
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"resolution", 50, ParameterPurpose::Count},
        {"smoothingRadius", 3, ParameterPurpose::Count},
        {"smoothingIterations", 0, ParameterPurpose::Count},
        {"amount", 1.0f, ParameterPurpose::Fraction},
        {"gridSize", 0.0f, ParameterPurpose::Length},
        {"version", 0, ParameterPurpose::None},
        {"radius", 0.1f, ParameterPurpose::None},
        {"nearestCount", 20, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
