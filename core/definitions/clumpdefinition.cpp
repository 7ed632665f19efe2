/*
 * Describes the Clump operator, mixing user settings with array parameters that store computed
 * clump data. The table is built once, on the first call, and handed out by reference. Position in
 * the list matters as well as name, since the stored state is identified by parameter index.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// Parameters 4 to 19, 21 and 29 hold the clump state, so clumps travel with the parameter values.
const Core::OperatorDefinition& GetClumpOperatorDefinition()
{
    // Indices count from zero: clumpBarycentricCoordinates is 4, perClumpTwists is 19,
    // perClumpPatternIndices is 21 and clumpCenterGuideIds is 29. The pattern list at 20 lies
    // between state entries but is not part of the state. Inserting or removing an entry ahead of
    // these shifts the indices, so a new parameter disturbs them least at the end of the list.
    static const Core::OperatorDefinition definition("Clump", Core::OperatorType_Clump, {
        {"amount", 1.0f, ParameterPurpose::None},
        {"twist", 0.0f, ParameterPurpose::Angle},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::Seed},
        Vector3ArrayParameter("clumpBarycentricCoordinates"),
        IntArrayParameter("clumpFaceIndices"),
        Vector3ArrayParameter("rootBarycentricCoordinates"),
        IntArrayParameter("rootFaceIndices"),
        IntArrayParameter("rootClosestClumpIndices"),
        IntArrayParameter("perClumpIndices"),
        IntArrayParameter("clumpAmountCurvesKnotCounts"),
        FloatArrayParameter("clumpValueCurvesPositions"),
        FloatArrayParameter("clumpValueCurvesValues"),
        IntArrayParameter("clumpValueCurvesInterpolations"),
        IntArrayParameter("clumpTwistCurvesKnotCounts"),
        FloatArrayParameter("clumpTwistCurvesPositions"),
        FloatArrayParameter("clumpTwistCurvesValues"),
        IntArrayParameter("clumpTwistCurvesInterpolations"),
        FloatArrayParameter("perClumpAmounts"),
        FloatArrayParameter("perClumpTwists"),
        IntArrayParameter("clumpPatternIndices"),
        IntArrayParameter("perClumpPatternIndices"),
        {"flyawayFraction", 0.05f, ParameterPurpose::Fraction},
        {"flyawayAmount", 0.1f, ParameterPurpose::None},
        {"rootBlendingPosition", 0.1f, ParameterPurpose::None},
        {"roundClumps", false},
        {"setClumpSize", false},
        {"clumpSize", 10.0f, ParameterPurpose::None},
        {"clumpCreateMethod", 0, ParameterPurpose::None},
        IntArrayParameter("clumpCenterGuideIds"),
        {"addClumpIndexChannel", false},
        {"preserveStrandLengths", false},
        {"attractToClosestStemPoint", false},
        {"maximumClosestRegionClumpCandidates", 10, ParameterPurpose::None},
        {"setGuideClumpShapes", true},
        {"regionDifferenceThreshold", 0.05f, ParameterPurpose::None},
        {"clumpPatternRotation", 0.0f, ParameterPurpose::None},
        {"useUvSpace", false},
        {"uvMappingChannel", 0, ParameterPurpose::None},
        {"respectHairParts", false},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
