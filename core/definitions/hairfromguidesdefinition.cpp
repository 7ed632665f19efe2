/*
 * Declares the HairFromGuides parameters, among them several choices whose default is a position
 * in a list of labels.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// "interpolation" is the older combined setting that "interpolation2" and "guideArea" replace.
const Core::OperatorDefinition& GetHairFromGuidesOperatorDefinition()
{
    // Labels count from 0, so distribution 7 is Even, the last of eight, and guideArea 2 is
    // Circle. The two interpolation lists number their labels differently: 2 is Segment in
    // "interpolation2" but Barycentric in "interpolation", where Segment is 3. A number therefore
    // can't be carried from the old setting to the new one unchanged; Barycentric is now position
    // 1 of guideArea.
    static const Core::OperatorDefinition definition("HairFromGuides", Core::OperatorType_HairFromGuides, {
        {"distribution", 7, {L"Uniform", L"RandomUV", L"RandomArea", L"RandomFace", L"Vertex", L"CopyInput", L"FaceCenter", L"Even"}},
        {"viewCount", 1000, ParameterPurpose::None},
        {"renderCount", 10000, ParameterPurpose::None},
        {"guideArea", 2, {L"NClosestGuides", L"Barycentric", L"Circle"}},
        {"guideAreaCircleThroughNearest", true},
        {"guideAreaCircleRadius", 5.0f, ParameterPurpose::None},
        {"interpolation2", 1, {L"Polar", L"Affine", L"Segment"}},
        {"interpolation", 2, {L"Polar", L"Affine", L"Barycentric", L"Segment", L"Unused"}},
        {"interpolationGuideCount", 3, ParameterPurpose::None},
        {"topologyBasedOrientation", 1, ParameterPurpose::None},
        {"useGuideProximity", false},
        {"guideProximityDistance", 50.0f, ParameterPurpose::None},
        {"useGuideFaces", false},
        {"guideFacesIterationCount", 1, ParameterPurpose::None},
        {"interpolateGuidesInUvSpace", false},
        {"generatePerStrandData", true},
        {"generatePerVertexData", false},
        {"displacementMapMinimumValue", 0.0f, ParameterPurpose::None},
        {"textureGenerationMethod", 1, {L"None", L"InheritFromBase", L"FlatMap"}},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
