#pragma once
// A plain entry for callers without a host: make random clumps on a hair and clump it once.

#include <cstdint>
#include <functional>

#include "core/parametercontainer.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

class Clumper;

// Creates clumpCount random clumps over every strand (seed "randomSeed") and runs one clumping pass.
// setParameters, when given, sets values by name on the operator first, e.g.
//   c.SetValue(c.GetParameterIndex("amount"), 0.8f);
// Returns false when the pass failed; the hair's points are then unchanged.
bool ClumpHair(Tavrin::Kavrilon::IHair& hair, int32_t clumpCount,
               const std::function<void(Core::IParameterContainer&)>& setParameters = {});

// The same with an operator the caller configured (parameters, maps, curves, channels).
bool ClumpHair(Clumper& clumper, Tavrin::Kavrilon::IHair& hair, int32_t clumpCount);

}  // namespace Tavrin::Plugins::Kavrilon
