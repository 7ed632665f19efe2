#pragma once
// The checks scene mode makes on what a scene file asks for, before it builds or writes anything:
// keys it knows, whole numbers that fit, values inside a parameter's declared range, and classes
// that this build can make.

#include <iosfwd>
#include <string>
#include <vector>

#include <jsoncpp/json/json.h>

class ClassDesc;
class ParamDef;
class ReferenceTarget;

namespace kvmax {

struct SceneKeyTable;

// A mistake in the scene file: where (a JSON path) and what; status is the exit code it ends with.
struct SceneError {
    std::string path;
    std::string what;
    int status = 1;
};

std::string Join(const std::vector<std::string>& names);

// Refuses the first member of an object that is not one of the table's keys.
void CheckKeys(const Json::Value& object, const SceneKeyTable& known, const std::string& path);

// A whole number that fits an int; what names it in the message ("whole number of ticks").
int ReadWholeNumber(const Json::Value& v, const std::string& path, const char* what = "whole number");

// The value a parameter may take: inside its declared range, when it has one.
int ReadIntParameter(const ParamDef& def, const Json::Value& v, const std::string& path);
float ReadFloatParameter(const ParamDef& def, const Json::Value& v, const std::string& path);

// The JSON path of the node built under a name (for messages about its evaluation); a node the
// scene file did not list (a groom's) is named by its name.
void RememberNodePath(const std::string& name, const std::string& path);
void ForgetNodePaths();
std::string NodePath(const std::string& name);

// What the plug-in writes to the listener while one node is evaluated: WatchListener starts afresh,
// CheckListener prints what came to err and fails the node when it holds an error.
void WatchListener();
void CheckListener(const std::string& nodeName, int time, std::ostream& err);
// The first error the plug-in wrote in text (the listener's), without its source; empty for none.
std::string FirstPluginError(const std::string& text);
// A step that evaluates before the evaluation step (an edit panel opening): an error the plug-in
// wrote meanwhile fails the run at that step, or it would go unread and its result stay cached.
void CheckStepListener(const std::string& at, std::ostream& err);

// An evaluation that ran out of memory (a failed allocation or a size no container can hold).
SceneError OutOfMemory(const std::string& nodeName, int time);

// An instance of the class, or the error (exit 2) that this build does not have it.
ReferenceTarget* CreateBuiltClass(ClassDesc* desc, const std::string& path);

}  // namespace kvmax
