#pragma once
// kvmax script.ms and kvmax -e "expression": MAXScript through the host's evaluator, the listener
// printed to the output afterwards. kvmax scene.kvscene [script.ms]: a saved scene opened and the
// script run on it; a scene file itself never runs a script.

#include <iosfwd>
#include <string>
#include <vector>

class Value;

namespace kvmax {

// Runs the file's text; 0 when it ran, 1 when the script failed or a plug-in function it called
// reported a failed check (the error is in the listener),
// 2 with one line on err when the file cannot be read.
int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err);
// Runs the expression and echoes its value, as the listener does for typed text.
int RunExpression(const std::string& expression, std::ostream& out);
// Opens the saved scene and runs the script on it (none: says what the scene holds). 2 with one
// line on err when the scene or the script cannot be read, 1 when the script fails.
int RunSavedScene(const std::string& scenePath, const std::string& scriptPath, std::ostream& out, std::ostream& err);

// Calls one of the plug-in's script functions with values; null when it is not loaded or raises a
// script error.
const Value* CallPluginPrimitive(const wchar_t* name, std::vector<Value*> arguments);

// A script file's text, without a leading byte order mark; false when it cannot be read.
bool ReadScriptFile(const std::string& path, std::string& text);
// Runs a scene's script on the scene as it is; the listener goes to out. False with the error on
// one line.
bool RunSceneScript(const std::string& utf8Text, std::ostream& out, std::string& error);
// The scene's nodes, the root not counted.
int CountSceneNodes();
// Forgets what scripts kept: their variables may refer to the scene about to go.
void ForgetScriptValues();

}  // namespace kvmax
