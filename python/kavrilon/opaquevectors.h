#pragma once
// Float and integer vectors cross to Python as the module's FloatVector and IntVector objects, never as
// converted lists: every translation unit that binds or casts them includes this before any use.

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

PYBIND11_MAKE_OPAQUE(std::vector<float>)
PYBIND11_MAKE_OPAQUE(std::vector<int32_t>)
