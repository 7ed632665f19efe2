#include "programs/kvmax/scenechecks.h"
#include "programs/kvmax/scenekeys.h"

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/paramblockdesc2.h"

namespace kvmax {

namespace {

// Whole numbers are read as doubles first: 1e12 is integral in JSON but no int.
int WholeNumberBetween(const Json::Value& v, long long low, long long high, const std::string& path, const char* what)
{
    const bool whole = v.isIntegral() && v.asDouble() >= static_cast<double>(low) && v.asDouble() <= static_cast<double>(high);
    if (!whole)
        throw SceneError{path, fmt::format("expected a {} between {} and {}", what, low, high)};
    return static_cast<int>(v.asInt64());
}

std::map<std::string, std::string>& NodePaths()
{
    static std::map<std::string, std::string> paths;
    return paths;
}

// A record the plug-in logged as an error reaches the listener as "<prefix> Error: <text>".
bool IsErrorLine(const std::string& line)
{
    const size_t at = line.find(" Error: ");
    return at != std::string::npos && at > 0 && line.find(' ') == at;
}

}  // namespace

void RememberNodePath(const std::string& name, const std::string& path) { NodePaths()[name] = path; }

void ForgetNodePaths() { NodePaths().clear(); }

std::string NodePath(const std::string& name)
{
    const auto found = NodePaths().find(name);
    return found != NodePaths().end() ? found->second : "node '" + name + "'";
}

void WatchListener() { MaxScript::ClearListener(); }

void CheckListener(const std::string& nodeName, int time, std::ostream& err)
{
    const std::string text = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    MaxScript::ClearListener();
    if (text.empty())
        return;
    err << text << (text.back() == '\n' ? "" : "\n");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (IsErrorLine(line))
            throw SceneError{NodePath(nodeName),
                             fmt::format("'{}' could not be evaluated at {} (the plug-in reported an error)", nodeName, time)};
}

std::string FirstPluginError(const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (IsErrorLine(line)) {
            line.erase(0, line.find(" Error: ") + 8);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            return line;
        }
    return {};
}

void CheckStepListener(const std::string& at, std::ostream& err)
{
    const std::string text = Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    const std::string error = FirstPluginError(text);
    if (error.empty())
        return;
    MaxScript::ClearListener();
    err << text << (text.back() == '\n' ? "" : "\n");
    throw SceneError{at, "the plug-in reported an error: " + error};
}

std::string Join(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

void CheckKeys(const Json::Value& object, const SceneKeyTable& known, const std::string& path)
{
    if (!object.isObject())
        return;
    for (const std::string& key : object.getMemberNames()) {
        bool found = false;
        for (const char* name : known.keys)
            found = found || key == name;
        if (!found)
            throw SceneError{(path.empty() ? "" : path + ".") + key,
                             "unknown key (known: " + Join(std::vector<std::string>(known.keys.begin(), known.keys.end())) + ")"};
    }
}

int ReadWholeNumber(const Json::Value& v, const std::string& path, const char* what)
{
    return WholeNumberBetween(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), path, what);
}

int ReadIntParameter(const ParamDef& def, const Json::Value& v, const std::string& path)
{
    if (!def.has_range)
        return ReadWholeNumber(v, path);
    return WholeNumberBetween(v, def.range_low.i, def.range_high.i, path, "whole number");
}

float ReadFloatParameter(const ParamDef& def, const Json::Value& v, const std::string& path)
{
    const bool number = v.isNumeric() && std::isfinite(v.asDouble());
    if (!def.has_range) {
        if (!number || std::abs(v.asDouble()) > std::numeric_limits<float>::max())
            throw SceneError{path, "expected a number"};
        return v.asFloat();
    }
    if (!number || v.asDouble() < def.range_low.f || v.asDouble() > def.range_high.f)
        throw SceneError{path, fmt::format("expected a number between {} and {}", def.range_low.f, def.range_high.f)};
    return v.asFloat();
}

SceneError OutOfMemory(const std::string& nodeName, int time)
{
    return SceneError{NodePath(nodeName), fmt::format("not enough memory to evaluate '{}' at {}", nodeName, time)};
}

ReferenceTarget* CreateBuiltClass(ClassDesc* desc, const std::string& path)
{
    void* made = desc->Create(FALSE);
    if (!made) {
        const char* name = desc->ClassName() ? desc->ClassName() : desc->InternalName();
        throw SceneError{path, fmt::format("'{}' is not part of this build", name ? name : ""), 2};
    }
    return static_cast<ReferenceTarget*>(made);
}

}  // namespace kvmax
