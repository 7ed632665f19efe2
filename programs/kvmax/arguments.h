#pragma once
// The command line of kvmax.

#include <optional>
#include <string>
#include <vector>

namespace kvmax {

enum class Mode { ListClasses, Script, Expression, Help };

struct Arguments {
    Mode mode = Mode::Help;
    std::string pluginFolder;
    // The script file (Script) or the expression text (Expression).
    std::string input;
};

// Parses the arguments; on a mistake, error holds one line saying what is wrong.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& arguments, std::string& error);

extern const char* const kUsage;

}  // namespace kvmax
