/*
 * Declares the ResolveCollisions parameters, with angle defaults written in degrees and converted
 * as the definition is built.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetResolveCollisionsOperatorDefinition()
{
    // The angles in the definition are radians, so a reader must not take them for degrees:
    // angleStep 0.25 becomes about 0.00436, angleMaxBackward 15 about 0.2618 and angleMax 180
    // about 3.14159. A new angle default needs the same conversion. Labels count from 0, so
    // resolveMode 0 is Stiff.
    static const Core::OperatorDefinition definition("ResolveCollisions", Core::OperatorType_ResolveCollisions, {
        {"strandGroup", 0, ParameterPurpose::None},
        {"resolveMode", 0, {L"Stiff", L"Bend", L"Soft"}},
        {"angleStep", DegreesToRadians(0.25), ParameterPurpose::Angle},
        {"angleMax", DegreesToRadians(180.0), ParameterPurpose::Angle},
        {"angleMaxBackward", DegreesToRadians(15.0), ParameterPurpose::Angle},
        {"angleSegmentMax", DegreesToRadians(20.0), ParameterPurpose::Angle},
        {"plasticity", 0.0f, ParameterPurpose::Fraction},
        {"recoveryRate", 0.02f, ParameterPurpose::Fraction},
        {"affectedSegmentCount", 4, ParameterPurpose::None},
        {"affectedFalloff", 0.75f, ParameterPurpose::Fraction},
        {"scaleMinimum", 1.0f, ParameterPurpose::Fraction},
        {"scaleAngle", DegreesToRadians(90.0), ParameterPurpose::Angle},
        {"preserveRotations", true},
        {"strandGroupPattern", L"", ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
