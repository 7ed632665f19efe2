/*
 * Describes the Detail operator through a single definition created on first use and shared
 * afterwards.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetDetailOperatorDefinition()
{
    // Both sampling switches, by threshold and by length, start off. The view and render counts
    // are separate parameters that merely share the default of 10, so changing one leaves the
    // other alone.
    static const Core::OperatorDefinition definition("Detail", Core::OperatorType_Detail, {
        {"viewCount", 10, ParameterPurpose::Count},
        {"renderCount", 10, ParameterPurpose::Count},
        {"angleThreshold", 0.1f, ParameterPurpose::None},
        {"sampleByThreshold", false},
        {"sampleSize", 0.01f, ParameterPurpose::None},
        {"smoothing", 0.4f, ParameterPurpose::None},
        {"strandGroup", 0, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"smoothingPointCount", 10, ParameterPurpose::None},
        {"sampleByLength", false},
        {"distance", 1.0f, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
