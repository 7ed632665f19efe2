#pragma once
// The command line of kvmax.

#include <optional>
#include <string>
#include <vector>

namespace kvmax {

enum class Mode { ListClasses, ListFunctions, Describe, Script, Expression, Scene, SavedScene, Help };

struct Arguments {
    Mode mode = Mode::Help;
    std::string pluginFolder;
    // The script file (Script), the expression text (Expression), the JSON scene (Scene), the
    // saved scene (SavedScene) or the class name (Describe).
    std::string input;
    // The script run on a saved scene, when one is given after it.
    std::string script;
    // Run without the host's physics integration, as a host without it would.
    bool noPhysics = false;
    // Where a scene's outputs go instead of the scene file's folder (--output-dir).
    std::string outputFolder;
    // At most this many threads (--threads); 0: the machine's cores.
    unsigned threads = 0;
    // The scripts an opened saved scene carries may run (--allow-scripts).
    bool allowScripts = false;
};

// Parses the arguments; on a mistake, error holds one line saying what is wrong.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& arguments, std::string& error);

extern const char* const kUsage;

}  // namespace kvmax
