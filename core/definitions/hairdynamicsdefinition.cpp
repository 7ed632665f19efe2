/*
 * Declares the HairDynamics parameters and their defaults in one static definition, from
 * strandGroup at position 0 to strandGroupPattern at 17.
 */
#include "core/definitions/operatordefinitions.h"
#include "core/definitions/parameterbuilders.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace Definitions;

const Core::OperatorDefinition& GetHairDynamicsOperatorDefinition()
{
    // No entry here names a type, so it follows from the default: latticeCount starts at the
    // integer 1, latticeSize at the float 0.0f. Writing 0 for 0.0f would declare an integer, and
    // the finite check would pass over it. Only particleRadius is tagged as a Length.
    static const Core::OperatorDefinition definition("HairDynamics", Core::OperatorType_HairDynamics, {
        {"strandGroup", 0, ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"collideWithSurface", false},
        {"surfaceSdfResolution", 64, ParameterPurpose::None},
        {"damping", 0.0f, ParameterPurpose::None},
        {"particleRadius", 0.0f, ParameterPurpose::Length},
        {"subStepCount", 10, ParameterPurpose::None},
        {"iterationCount", 5, ParameterPurpose::None},
        {"stiffness", 0.5f, ParameterPurpose::None},
        {"spacingOffset", 0.0f, ParameterPurpose::None},
        {"useAutomaticMaximumVelocity", false},
        {"maximumVelocity", 600.0f, ParameterPurpose::None},
        {"latticeCount", 1, ParameterPurpose::None},
        {"latticeSize", 0.0f, ParameterPurpose::None},
        {"groupStiffness", 0.0f, ParameterPurpose::None},
        {"groupHolderGridPosition", 1.0f, ParameterPurpose::None},
        {"holderParticlePosition", 0.15f, ParameterPurpose::None},
        {"strandGroupPattern", L"", ParameterPurpose::None},
    });
    return definition;
}

}  // namespace Tavrin::Plugins::Kavrilon
