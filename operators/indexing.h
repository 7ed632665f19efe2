#pragma once
// Element indices are 64-bit and signed in hair data; standard containers take size_t.

#include <cstddef>
#include <cstdint>

namespace Tavrin::Plugins::Kavrilon {

inline size_t At(int64_t index) { return static_cast<size_t>(index); }

}  // namespace Tavrin::Plugins::Kavrilon
