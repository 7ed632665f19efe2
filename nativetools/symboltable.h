#pragma once
// Function names for code addresses from the symbol tables of the loaded files themselves, so that
// stack traces name static and non-exported functions without exporting every symbol.

#include <string>

namespace Tavrin {

// The mangled name of the function containing address, or empty when no symbol table knows it.
std::string FindSymbolName(const void* address);

}  // namespace Tavrin
