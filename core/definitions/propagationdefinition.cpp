/*
 * Declares the Propagation parameters: single settings and shared curves first, then flat arrays
 * that hold the settings per strand side. The order is regular from position 25 to 46, so an entry
 * added in the middle moves the positions of those after it.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// Stored names are part of the format: "strandSideTwistCurvesPositionsCounts" keeps its spelling.
const Core::OperatorDefinition& GetPropagationOperatorDefinition()
{
    // Positions 25 to 40 hold four curves of four arrays each, in the order twist, fanning,
    // length, distribution. Within a curve the order is knot counts, positions, values,
    // interpolations; counts and interpolations are integers, the other two floats. Fanning, the
    // second curve, thus takes 29 to 32, with its values at 31. The oddly spelled twist array at
    // 26 is a float array in the positions slot, not a list of counts. Positions 41 to 46 pair
    // each per-side value with its randomness. By default strandGroup is 0 but resultStrandGroup
    // is 1.
    static const Core::OperatorDefinition definition("Propagation", Core::OperatorType_Propagation, {
        {"generationMethod", 1, {L"Uniform", L"Random", L"Vertex"}},
        {"count", 50, ParameterPurpose::None},
        {"verticesPerRootCount", 4, ParameterPurpose::None},
        {"strandGroup", 0, ParameterPurpose::None},
        {"countPerStrand", true},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"lowRange", 0.0f, ParameterPurpose::None},
        {"highRange", 1.0f, ParameterPurpose::None},
        {"lengthRelativeToBaseStrand", false},
        {"faceSurface", true},
        {"sideCount", 2, ParameterPurpose::None},
        {"twist", 0.0f, ParameterPurpose::None},
        {"twistRandomness", 0.1f, ParameterPurpose::None},
        FloatArrayParameter("twistCurve"),
        {"fanning", 0.0f, ParameterPurpose::None},
        {"fanningRandomness", 0.0f, ParameterPurpose::None},
        FloatArrayParameter("fanningCurve"),
        {"length", 10.0f, ParameterPurpose::None},
        {"lengthRandomness", 0.2f, ParameterPurpose::None},
        FloatArrayParameter("lengthCurve"),
        FloatArrayParameter("distributionCurve"),
        {"resultStrandGroup", 1, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"operatorId", 0, ParameterPurpose::None},
        IntArrayParameter("perStrandSideIndices"),
        IntArrayParameter("strandSideTwistCurveKnotCounts"),
        FloatArrayParameter("strandSideTwistCurvesPositionsCounts"),
        FloatArrayParameter("strandSideTwistCurvesValues"),
        IntArrayParameter("strandSideTwistCurvesInterpolations"),
        IntArrayParameter("strandSideFanningCurveKnotCounts"),
        FloatArrayParameter("strandSideFanningCurvesPositions"),
        FloatArrayParameter("strandSideFanningCurvesValues"),
        IntArrayParameter("strandSideFanningCurvesInterpolations"),
        IntArrayParameter("strandSideLengthCurveKnotCounts"),
        FloatArrayParameter("strandSideLengthCurvesPositions"),
        FloatArrayParameter("strandSideLengthCurvesValues"),
        IntArrayParameter("strandSideLengthCurvesInterpolations"),
        IntArrayParameter("strandSideDistributionCurveKnotCounts"),
        FloatArrayParameter("strandSideDistributionCurvesPositions"),
        FloatArrayParameter("strandSideDistributionCurvesValues"),
        IntArrayParameter("strandSideDistributionCurvesInterpolations"),
        FloatArrayParameter("perStrandSideTwists"),
        FloatArrayParameter("perStrandSideTwistsRandomness"),
        FloatArrayParameter("perStrandSideFannings"),
        FloatArrayParameter("perStrandSideFanningsRandomness"),
        FloatArrayParameter("perStrandSideLengths"),
        FloatArrayParameter("perStrandSideLengthsRandomness"),
        {"distributionChannel", 0, ParameterPurpose::None},
        {"textureMappingMethod", 0, {L"None", L"InheritFromBaseStrand", L"FlatMap"}},
    });
    // The object has static storage, so the reference stays valid after the call, and being const
    // it can't be altered by one caller for the others.
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
