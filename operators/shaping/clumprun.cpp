/*
 * The overload without an operator configures a temporary one and passes it on; the other
 * generates clumps over the distribution mesh, stores them to the parameters and then applies a
 * single pass.
 */
#include "operators/shaping/clumprun.h"

#include "operators/shaping/clumper.h"

namespace Tavrin::Plugins::Kavrilon {

bool ClumpHair(Clumper& clumper, Tavrin::Kavrilon::IHair& hair, int32_t clumpCount)
{
    const TriangleMeshAccessHandle mesh = ClumpDetail::GetDistributionMesh(hair);
    clumper.GenerateClumpsRandomly(hair, clumpCount, clumper.GetInt(Clumper::RandomSeed), nullptr, mesh);
    clumper.StoreClumpsToParameters();
    TargetHairContext context;
    return clumper.Apply(hair, nullptr, context);
}

bool ClumpHair(Tavrin::Kavrilon::IHair& hair, int32_t clumpCount,
               const std::function<void(Core::IParameterContainer&)>& setParameters)
{
    Clumper clumper;
    // Calling an empty std::function would throw, so the default argument is skipped.
    if (setParameters)
        setParameters(clumper);
    return ClumpHair(clumper, hair, clumpCount);
}

}  // namespace Tavrin::Plugins::Kavrilon
