/*
 * Records the hair with its strand and vertex counts, and notes when they differ from those
 * recorded before.
 */
#include "python/simulation/hairsimulatorbase.h"

#include "core/definitions/operatordefinitions.h"

namespace Tavrin::Plugins::Kavrilon {

void HairSimulatorBase::SetHair(IHair* newHair)
{
    hair = newHair;
    const int32_t strands = hair ? hair->GetStrandCount() : 0;
    const int32_t vertices = hair ? hair->GetVertexCount() : 0;
    // Compared before the counts are overwritten below; a null hair counts as 0 and 0.
    hairChanged = hairChanged || strands != strandCount || vertices != vertexCount;
    strandCount = strands;
    vertexCount = vertices;
}

const Core::OperatorDefinition& HairSimulatorBase::GetOperatorDefinition()
{
    return GetHairDynamicsOperatorDefinition();
}

}  // namespace Tavrin::Plugins::Kavrilon
