#include "programs/kvmax/arguments.h"

namespace kvmax {

const char* const kUsage =
    "usage: kvmax [--plugins DIR] [--no-physics] --list-classes | --list-functions | --describe CLASS\n"
    "       kvmax [--plugins DIR] SCRIPT.ms | -e EXPRESSION\n"
    "       kvmax [--plugins DIR] [--output-dir DIR] [--threads N] SCENE.json\n"
    "       kvmax [--plugins DIR] [--allow-scripts] SCENE.kvscene [SCRIPT.ms]\n"
    "  --list-classes   load the plug-in folder and print every class it registers\n"
    "  --list-functions print the plug-in's script functions with their arguments\n"
    "  --describe CLASS print the parameter blocks and published functions of a class (its display or\n"
    "                   internal name)\n"
    "  --plugins DIR    the plug-in folder (default: the build's)\n"
    "  --no-physics     run without the host's physics integration (kvPhysics)\n"
    "  --output-dir DIR the folder a scene's outputs go to (default: the scene file's)\n"
    "  --threads N      run parallel work on at most N threads (default: every core)\n"
    "  SCENE.json       build, evaluate, save and export a scene (see examples/)\n"
    "  SCENE.kvscene    open a saved scene and run the script on it\n"
    "  --allow-scripts  let the saved scene run the scripts it carries (simulation and preset scripts;\n"
    "                   also KAVRILON_RUN_SCENE_SCRIPTS=1); a JSON scene's own scripts always run\n";

std::optional<Arguments> ParseArguments(const std::vector<std::string>& arguments, std::string& error)
{
    Arguments parsed;
    parsed.pluginFolder = KAVRILON_MAX_PLUGIN_DIR;
    bool haveMode = false;
    auto endsWith = [](const std::string& text, const char* end) {
        const size_t n = std::char_traits<char>::length(end);
        return text.size() > n && text.compare(text.size() - n, n, end) == 0;
    };
    auto setMode = [&](Mode mode, std::string input) {
        if (haveMode) {
            error = "only one of --list-classes, a script, a scene and -e may be given";
            return false;
        }
        parsed.mode = mode;
        parsed.input = std::move(input);
        haveMode = true;
        return true;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") {
            parsed.mode = Mode::Help;
            return parsed;
        }
        if (a == "--no-physics") {
            parsed.noPhysics = true;
        } else if (a == "--allow-scripts") {
            parsed.allowScripts = true;
        } else if (a == "--list-classes" || a == "--list-functions") {
            if (!setMode(a == "--list-classes" ? Mode::ListClasses : Mode::ListFunctions, ""))
                return std::nullopt;
        } else if (a == "--threads") {
            const std::string value = i + 1 < arguments.size() ? arguments[++i] : "";
            const bool digits = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(value) < 1 || std::stoi(value) > 1024) {
                error = "--threads needs a whole number from 1 to 1024";
                return std::nullopt;
            }
            parsed.threads = static_cast<unsigned>(std::stoi(value));
        } else if (a == "--plugins" || a == "--output-dir" || a == "-e" || a == "--describe") {
            if (i + 1 >= arguments.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            if (a == "--plugins")
                parsed.pluginFolder = arguments[++i];
            else if (a == "--output-dir")
                parsed.outputFolder = arguments[++i];
            else if (!setMode(a == "-e" ? Mode::Expression : Mode::Describe, arguments[++i]))
                return std::nullopt;
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        } else if (endsWith(a, ".json")) {
            if (!setMode(Mode::Scene, a))
                return std::nullopt;
        } else if (endsWith(a, ".kvscene")) {
            if (!setMode(Mode::SavedScene, a))
                return std::nullopt;
        } else if (parsed.mode == Mode::SavedScene && parsed.script.empty()) {
            parsed.script = a;  // the script run on the saved scene
        } else if (!setMode(Mode::Script, a)) {
            return std::nullopt;
        }
    }
    if (!haveMode) {
        error = "nothing to do (try --list-classes)";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace kvmax
