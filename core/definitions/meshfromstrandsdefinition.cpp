/*
 * Declares the MeshFromStrands parameters, two of them choices from labelled lists.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetMeshFromStrandsOperatorDefinition()
{
    // Labels count from 0: meshType 1 is Ribbon and conformToSurface 0 is IgnoreSurface. Here
    // randomSeed has the purpose None, not Seed as in the Length definition.
    static const Core::OperatorDefinition definition("MeshFromStrands", Core::OperatorType_MeshFromStrands, {
        {"meshType", 1, {L"Cylindrical", L"Ribbon", L"ProxyMesh"}},
        {"strandGroup", 0, ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
        {"conformToSurface", 0, {L"IgnoreSurface", L"SurfaceNormal"}},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
