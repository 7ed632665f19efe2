/*
 * Declares the SurfaceComb parameters, including the two arrays that together describe the sinks.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// Sinks live only in "integerSinkData" (two per sink) and "vector3SinkData" (three per sink).
const Core::OperatorDefinition& GetSurfaceCombOperatorDefinition()
{
    // Both sink arrays start empty, so the defaults hold no sinks. They must grow together: four
    // sinks take 8 integers at position 8 of this list and 12 vectors at position 9.
    // sinkOrientationType 1 is Relative, as labels count from 0.
    static const Core::OperatorDefinition definition("SurfaceComb", Core::OperatorType_SurfaceComb, {
        {"affectWholeStrand", false},
        {"chaos", 0.1f, ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::None},
        FloatArrayParameter("slopeCurve"),
        {"strandGroup", 0, ParameterPurpose::None},
        {"applyToShape", true},
        {"applyToDirection", true},
        {"sinkOrientationType", 1, {L"Absolute", L"Relative"}},
        IntArrayParameter("integerSinkData"),
        Vector3ArrayParameter("vector3SinkData"),
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"minimumBendValue", 0.0f, ParameterPurpose::None},
        {"maximumBendValue", 0.5f, ParameterPurpose::None},
        {"useVectorOrientationMap", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
