#include "programs/kvmax/scriptmode.h"

#include <ostream>
#include <vector>

#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/scenefile/scenefile.h"
#include "programs/kvmax/inputfiles.h"
#include "programs/kvmax/scenechecks.h"

namespace kvmax {
namespace {

std::wstring WithoutMark(const std::string& utf8Text)
{
    std::string_view text(utf8Text);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return Tavrin::Utf8ToUtf16(text);
}

void PrintListener(std::ostream& out)
{
    out << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    out.flush();
    MaxScript::ClearListener();
}

// The plug-in's count of failed checks since it was last asked (asking resets it); 0 without it.
int TakeFailedCheckCount()
{
    const Value* result = CallPluginPrimitive(L"KvGetAssertCount", {});
    return is_integer(result) ? static_cast<const Integer*>(result)->value : 0;
}

std::string FailedChecksText(int failedChecks)
{
    return "the plug-in reported " + std::to_string(failedChecks) + (failedChecks == 1 ? " failed check" : " failed checks");
}

int RunAndPrint(const std::string& utf8Text, bool echo, std::ostream& out)
{
    MaxScript::ClearListener();
    TakeFailedCheckCount();
    const bool succeeded = MaxScript::RunInListener(WithoutMark(utf8Text), echo);
    // A plug-in function whose check failed answered a value, but the script did not do its work.
    const int failedChecks = succeeded ? TakeFailedCheckCount() : 0;
    PrintListener(out);
    if (failedChecks > 0)
        out << "-- Runtime error: " << FailedChecksText(failedChecks) << " (above)\n" << std::flush;
    return succeeded && failedChecks == 0 ? 0 : 1;
}

}  // namespace

const Value* CallPluginPrimitive(const wchar_t* name, std::vector<Value*> arguments)
{
    const Primitive* function = MaxScript::FindPrimitive(name);
    if (!function)
        return nullptr;
    try {
        return function->apply(arguments.data(), static_cast<int>(arguments.size()));
    } catch (const MAXScriptException&) {
        return nullptr;
    }
}

bool ReadScriptFile(const std::string& path, std::string& text)
{
    std::string why;
    return ReadRegularFile(path, text, why);
}

int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err)
{
    std::string text;
    if (!ReadScriptFile(path, text)) {
        err << "kvmax: cannot read the script '" << path << "'\n";
        return 2;
    }
    return RunAndPrint(text, false, out);
}

int RunExpression(const std::string& expression, std::ostream& out) { return RunAndPrint(expression, true, out); }

bool RunSceneScript(const std::string& utf8Text, std::ostream& out, std::string& error)
{
    MaxScript::ClearListener();
    TakeFailedCheckCount();
    bool succeeded = true;
    try {
        MaxScript::Evaluate(WithoutMark(utf8Text));
        if (const int failedChecks = TakeFailedCheckCount(); failedChecks > 0) {
            succeeded = false;
            error = FailedChecksText(failedChecks);
        }
    } catch (const MAXScriptException& e) {
        succeeded = false;
        error = e.what();
    } catch (const std::exception& e) {
        succeeded = false;
        error = std::string("-- Unknown system exception: ") + e.what();
    }
    MaxScript::CollectGarbage();
    // A modifier that failed while the script evaluated its node: its error would go unread, and
    // the failed result stay cached for the steps after.
    if (const std::string failed = FirstPluginError(Tavrin::Utf16ToUtf8(MaxScript::GetListenerText())); succeeded && !failed.empty()) {
        succeeded = false;
        error = "the plug-in reported an error: " + failed;
    }
    PrintListener(out);
    // One line: the line number follows the message.
    for (size_t at; (at = error.find("\n--  In line: ")) != std::string::npos;)
        error.replace(at, 14, " (line ");
    if (!error.empty() && error.find(" (line ") != std::string::npos)
        error += ")";
    for (char& c : error)
        if (c == '\n')
            c = ' ';
    return succeeded;
}

int CountSceneNodes()
{
    // Without recursion: a loaded scene may hold a parent chain of any depth.
    int count = 0;
    std::vector<INode*> pending{GetCOREInterface()->GetRootNode()};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->NumberOfChildren(); ++i) {
            pending.push_back(node->GetChildNode(i));
            ++count;
        }
    }
    return count;
}

void ForgetScriptValues()
{
    MaxScript::ClearGlobals();
    MaxScript::CollectGarbage();
}

int RunSavedScene(const std::string& scenePath, const std::string& scriptPath, std::ostream& out, std::ostream& err)
{
    std::string script;
    if (!scriptPath.empty() && !ReadScriptFile(scriptPath, script)) {
        err << "kvmax: cannot read the script '" << scriptPath << "'\n";
        return 2;
    }
    Interface* core = GetCOREInterface();
    std::string bytes;
    std::string error;
    // Read as a regular file only: a FIFO or a device under the name would block or never end.
    if (!ReadRegularFile(scenePath, bytes, error)) {
        err << "kvmax: cannot open the scene file '" << scenePath << "': " << (error.empty() ? "cannot open " + scenePath : error)
            << "\n";
        return 2;
    }
    // The scene knows its file: what it holds finds what lies beside it, and its scripts ask by its name.
    if (LoadSceneFromBytesAs(*core, std::vector<uint8_t>(bytes.begin(), bytes.end()), scenePath, error) != IO_OK) {
        err << "kvmax: cannot open the scene file '" << scenePath << "': " << error << "\n";
        return 2;
    }
    int result = 0;
    if (scriptPath.empty()) {
        out << "kvmax: opened " << scenePath << ": " << CountSceneNodes() << " nodes\n";
    } else {
        result = RunAndPrint(script, false, out);
    }
    ForgetScriptValues();
    core->ResetScene();
    return result;
}

}  // namespace kvmax
