/*
 * Declares the Multiplier parameters, in which spread, fluff and shift each take a curve followed
 * by a root and a tip value.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetMultiplierOperatorDefinition()
{
    // The groups sit at positions 5 to 7, 8 to 10 and 11 to 13; twist breaks the pattern, with its
    // single value at 14 ahead of its curve at 15. The curves start as empty arrays. Units differ
    // between neighbours: probability is a float where 1.0 is the whole, copiesViewPercent an
    // integer out of 100.
    static const Core::OperatorDefinition definition("Multiplier", Core::OperatorType_Multiplier, {
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"strandGroup", 0, ParameterPurpose::None},
        {"probability", 1.0f, ParameterPurpose::Fraction},
        {"copies", 3, ParameterPurpose::None},
        {"copiesViewPercent", 100, ParameterPurpose::None},
        FloatArrayParameter("spreadCurve"),
        {"spreadRoot", 0.0f, ParameterPurpose::None},
        {"spreadTip", 3.0f, ParameterPurpose::None},
        FloatArrayParameter("fluffCurve"),
        {"fluffRoot", 0.0f, ParameterPurpose::None},
        {"fluffTip", 3.0f, ParameterPurpose::None},
        FloatArrayParameter("shiftCurve"),
        {"shiftRoot", 0.0f, ParameterPurpose::None},
        {"shiftTip", 0.0f, ParameterPurpose::None},
        {"twist", 0.0f, ParameterPurpose::None},
        FloatArrayParameter("twistCurve"),
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"preserveStrandLengths", false},
        {"preserveOriginalStrand", false},
        {"resultStrandGroup", 0, ParameterPurpose::None},
        {"groundGenStrands", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
