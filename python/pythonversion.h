#pragma once
// The interpreter check the solver module makes before it creates anything.

#include <string>

namespace Tavrin::Zelk {

inline constexpr int ModulePythonMajor = 3;
inline constexpr int ModulePythonMinor = 11;

// Empty when an interpreter of this version text ("3.11.2 (main, ...") may import the module, else
// the ImportError text.
std::string CheckInterpreterVersion(const char* versionText);

}  // namespace Tavrin::Zelk
