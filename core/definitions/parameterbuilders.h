#pragma once
// Short forms for the parameter lists of the definition builders.

#include "core/parameterdefinition.h"

namespace Tavrin::Plugins::Kavrilon::Definitions {

using Core::ParameterDefinition;
using Core::ParameterPurpose;
using Core::ParameterType;
using Core::ParameterValue;

// Arrays start empty and carry no purpose.
inline ParameterDefinition IntArrayParameter(const char* name)
{
    return ParameterDefinition(name, ParameterType::IntArray, ParameterValue(), ParameterPurpose::None);
}

inline ParameterDefinition FloatArrayParameter(const char* name)
{
    return ParameterDefinition(name, ParameterType::FloatArray, ParameterValue(), ParameterPurpose::None);
}

inline ParameterDefinition BoolArrayParameter(const char* name)
{
    return ParameterDefinition(name, ParameterType::BoolArray, ParameterValue(), ParameterPurpose::None);
}

inline ParameterDefinition Vector3ArrayParameter(const char* name)
{
    return ParameterDefinition(name, ParameterType::Vector3Array, ParameterValue(), ParameterPurpose::None);
}

inline ParameterDefinition Vector3Parameter(const char* name, const Core::Vector3& value, ParameterPurpose purpose)
{
    return ParameterDefinition(name, ParameterType::Vector3, ParameterValue(value), purpose);
}

// Angles are declared in degrees and stored in radians, converted in double and rounded once.
inline float DegreesToRadians(double degrees)
{
    return static_cast<float>(degrees * 3.14159265358979323846 / 180.0);
}

}  // namespace Tavrin::Plugins::Kavrilon::Definitions
