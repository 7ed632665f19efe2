/*
 * Describes the GroundStrands operator, combining three switches with stored per-strand data.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// Parameters 2 to 7 hold the grounding data, so it travels with the parameter values.
const Core::OperatorDefinition& GetGroundStrandsOperatorDefinition()
{
    // Counting from zero, the stored data runs from strandFaceIndices at 2 to strandIds at 7. The
    // last switch follows that block, which keeps those indices unchanged.
    static const Core::OperatorDefinition definition("GroundStrands", Core::OperatorType_GroundStrands, {
        {"setPositions", true},
        {"setRotations", true},
        IntArrayParameter("strandFaceIndices"),
        Vector3ArrayParameter("strandFaceBarycentricCoordinates"),
        Vector3ArrayParameter("firstSegmentDirections"),
        Vector3ArrayParameter("initialRootOffsetsInFaceSpace"),
        BoolArrayParameter("flipStrands"),
        IntArrayParameter("strandIds"),
        {"setTextureCoordinates", true},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
