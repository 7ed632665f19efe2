/*
 * Describes the Curl operator through a single definition created on first use.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetCurlOperatorDefinition()
{
    // The waveform default is an index into its labels, counted from zero, so 1 selects Helix.
    // Reordering the labels would change what a stored number means.
    static const Core::OperatorDefinition definition("Curl", Core::OperatorType_Curl, {
        {"waveform", 1, {L"Sine", L"Helix"}},
        {"magnitude", 1.0f, ParameterPurpose::Length},
        FloatArrayParameter("magnitudeCurve"),
        {"phase", 2.0f, ParameterPurpose::Length},
        {"phaseOffset", 0.0f, ParameterPurpose::Length},
        {"stretch", 0.0f, ParameterPurpose::Length},
        {"isLengthDependent", false},
        {"noiseScale", 3.0f, ParameterPurpose::Length},
        {"noiseAmount", 1.0f, ParameterPurpose::Fraction},
        {"strandGroupPattern", L"", ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
