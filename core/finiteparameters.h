#pragma once
// Operators refuse to run on a parameter that is not a number: a NaN or infinite value would leave NaN
// strands behind while the operation reports success.

#include <string_view>

#include "core/parametercontainer.h"
#include "core/parameterdefinition.h"

namespace Tavrin::Core {

// True when every float, vector and float or vector array parameter of the definition holds finite
// values; otherwise logs "<operation>: parameter <name> is not a finite number ..." at level Error
// for the first that does not, and answers false.
bool AreParametersFinite(std::string_view operation, const IParameterContainer& container,
                         const ParameterContainerDefinition& definition);

}  // namespace Tavrin::Core
