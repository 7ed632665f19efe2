/*
 * Describes the AdoptExternalGuides operator: its name, type and parameter defaults. The
 * definition is built on the first call, and later calls return a reference to the same object, so
 * callers must not free it.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetAdoptExternalGuidesOperatorDefinition()
{
    static const Core::OperatorDefinition definition("AdoptExternalGuides", Core::OperatorType_AdoptExternalGuides, {
        {"strandGroup", 0, ParameterPurpose::None},
        {"amount", 1.0f, ParameterPurpose::Fraction},
        {"controlPoint", 0.0f, ParameterPurpose::Fraction},
        {"matchControlStrandsByDistance", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
