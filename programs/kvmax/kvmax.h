#pragma once
// The command-line host: parses the arguments and runs one mode.

#include <iosfwd>
#include <string>
#include <vector>

namespace kvmax {

int Run(int argc, char** argv);
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kvmax
