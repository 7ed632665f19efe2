/*
 * Hands the name and parameters to the base class and keeps the type id.
 */
#include "core/operatordefinition.h"

namespace Tavrin::Core {

OperatorDefinition::OperatorDefinition(const char* name, int16_t type, const std::vector<ParameterDefinition>& parameters)
    : ParameterContainerDefinition(name, parameters), type(type)
{
}

}  // namespace Tavrin::Core
