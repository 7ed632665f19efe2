/*
 * Compares the major and minor numbers at the start of an interpreter's version text with the
 * constants in the header.
 */
#include "python/pythonversion.h"

#include <cstdio>

#include <fmt/format.h>

namespace Tavrin::Zelk {

std::string CheckInterpreterVersion(const char* versionText)
{
    int major = 0;
    int minor = 0;
    // "3.11.2" converts two numbers and passes; "3" converts one and is refused.
    if (!versionText || std::sscanf(versionText, "%i.%i", &major, &minor) < 2)
        return "Can't parse Python version.";
    if (major != ModulePythonMajor || minor != ModulePythonMinor)
        return fmt::format("Python version mismatch: module was compiled for version {}.{}, while the interpreter is "
                           "running version {}.{}.",
                           ModulePythonMajor, ModulePythonMinor, major, minor);
    return {};
}

}  // namespace Tavrin::Zelk
