/*
 * Describes the GuidesFromMesh operator, including arrays that can store detached roots, through
 * one definition created on first use.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

// The values of "distribution" are the root distribution methods; 5 names none.
const Core::OperatorDefinition& GetGuidesFromMeshOperatorDefinition()
{
    // The distribution default 7 is Even. The Unused label at index 5 must stay, because removing
    // it would shift FaceCenter and Even down by one. The detachRoots and rememberRoots flags are
    // integers, not booleans like the switches of other operators.
    static const Core::OperatorDefinition definition("GuidesFromMesh", Core::OperatorType_GuidesFromMesh, {
        {"distribution", 7, {L"Uniform", L"RandomUV", L"RandomArea", L"RandomFace", L"Vertex", L"Unused", L"FaceCenter", L"Even"}},
        {"count", 300, ParameterPurpose::None},
        {"length", 50.0f * DefaultLengthScale, ParameterPurpose::Length},
        {"lengthRandomness", 0.2f, ParameterPurpose::Fraction},
        {"pointCount", 10, ParameterPurpose::Count},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"topologyBasedOrientation", 1, ParameterPurpose::None},
        {"detachRoots", 0, ParameterPurpose::None},
        Vector3ArrayParameter("detachedRootPositions"),
        Vector3ArrayParameter("detachedRootDirections"),
        {"rememberRoots", 0, ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
