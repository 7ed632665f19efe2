#pragma once
// The command-line host: parses the arguments and runs one mode.

#include <iosfwd>
#include <string>
#include <vector>

namespace kvmax {

int Run(int argc, char** argv);
// With terminal, progress redraws one line of out in place.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool terminal = false);
// Where the plug-in's log file goes: the host's plug-in configuration folder.
std::string PluginLogPath();

}  // namespace kvmax
