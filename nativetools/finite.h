#pragma once
// Refusing settings that are not numbers: a NaN or infinite parameter would run through every point of
// a hair and leave NaN strands behind while the operation reports success.

#include <initializer_list>
#include <string_view>
#include <utility>

namespace Tavrin {

// True when every value is finite; otherwise logs "<operation>: <name> is not a finite number ..." at
// level Error for the first one that is not, and answers false.
bool AreFinite(std::string_view operation, std::initializer_list<std::pair<const char*, float>> values);

}  // namespace Tavrin
