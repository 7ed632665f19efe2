#pragma once
// Number lists as wide text, the form templates and curve presets store them in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nativetools/span.h"

namespace Tavrin::Core {

// Separator value meaning "write the numbers with nothing between them".
constexpr wchar_t NoSeparator = static_cast<wchar_t>(0xFFFF);

// Default stream formatting, independent of the process locale: ints in decimal, floats with six
// significant digits (0.5, 0.333333, 1.23457e+06, 1e-07).
std::wstring JoinFloats(Span<const float> values, wchar_t separator);
std::wstring JoinInts(Span<const int32_t> values, wchar_t separator);

// One number, read as the list readers read a piece (the text is narrowed unit by unit to Latin-1).
// False, with the reason logged and the output untouched, when no number can be read or it does not fit.
bool ReadIntText(std::wstring_view text, int32_t& value);
bool ReadFloatText(std::wstring_view text, float& value);

// Cut at every delimiter (adjacent delimiters give an empty piece, a trailing one no piece) and read
// each piece as a number; leading blanks and text after the number are ignored. An empty or
// non-numeric piece, or a number out of range, logs the reason and gives false with the output empty.
bool SplitToFloats(std::wstring_view text, wchar_t delimiter, std::vector<float>& values);
bool SplitToInts(std::wstring_view text, wchar_t delimiter, std::vector<int32_t>& values);

}  // namespace Tavrin::Core
