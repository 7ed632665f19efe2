/*
 * Declares the Weaver parameters: seven single settings, then flat arrays for faces and edges.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// Parameters 7 to 14 hold the per-face and per-edge settings.
const Core::OperatorDefinition& GetWeaverOperatorDefinition()
{
    // Counting from 0, the face arrays are 7 to 10 and the edge arrays 11 to 14, so a new setting
    // placed before them would shift that whole range. Of these eight only
    // perEdgeDataDivisionLengths, at 13, holds floats, and so it is the only one
    // AreParametersFinite examines.
    static const Core::OperatorDefinition definition("Weaver", Core::OperatorType_Weaver, {
        {"curveSampleCount", 50, ParameterPurpose::None},
        {"uvSpaceScale", 1.0f, ParameterPurpose::None},
        {"putIntoTargetSpace", true},
        {"usePatternSmoothing", true},
        {"connectNearbyBoundaryEdges", true},
        {"boundaryEdgesSampleCount", 10, ParameterPurpose::None},
        {"boundaryEdgesDistanceThreshold", 1.0f, ParameterPurpose::Length},
        IntArrayParameter("perFaceDataFaceIndices"),
        IntArrayParameter("perFaceDataBoundaryRotations"),
        IntArrayParameter("perFaceDataPatternIndicesOffsets"),
        IntArrayParameter("perFaceDataPatternIndices"),
        IntArrayParameter("perEdgeDataVertexIndices"),
        IntArrayParameter("perEdgeDataDivisionMethods"),
        FloatArrayParameter("perEdgeDataDivisionLengths"),
        IntArrayParameter("perEdgeDataDivisionCounts"),
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
