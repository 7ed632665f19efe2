/*
 * Declares the RotateStrands parameters, from the global angle to the point index used for the
 * strand vector.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetRotateStrandsOperatorDefinition()
{
    // globalAngle skips DegreesToRadians only because zero is the same in both units; a default of
    // 90 degrees would have to go through it to be stored as about 1.5708.
    static const Core::OperatorDefinition definition("RotateStrands", Core::OperatorType_RotateStrands, {
        {"globalAngle", 0.0f, ParameterPurpose::Angle},
        {"globalChaos", 0.0f, ParameterPurpose::Fraction},
        {"faceCoordinate", false},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"strandGroup", 0, ParameterPurpose::None},
        {"orientBasedOnStrandShape", false},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"useLastPointForStrandVector", true},
        {"pointIndexForStrandVector", 3, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
