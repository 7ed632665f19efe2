#include "programs/kvmax/scriptmode.h"

#include <fstream>
#include <iterator>
#include <ostream>

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/primitives.h"

namespace kvmax {
namespace {

// The plug-in's count of failed checks since it was last asked (asking resets it); 0 without it.
int TakeFailedCheckCount()
{
    const Primitive* count = MaxScript::FindPrimitive(L"KvGetAssertCount");
    if (!count)
        return 0;
    try {
        const Value* result = count->apply(nullptr, 0);
        return is_integer(result) ? static_cast<const Integer*>(result)->value : 0;
    } catch (const MAXScriptException&) {
        return 0;
    }
}

int RunAndPrint(const std::string& utf8Text, bool echo, std::ostream& out)
{
    std::string_view text(utf8Text);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    MaxScript::ClearListener();
    TakeFailedCheckCount();
    const bool succeeded = MaxScript::RunInListener(Tavrin::Utf8ToUtf16(text), echo);
    out << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    // A plug-in function whose check failed answered a value, but the script did not do its work.
    const int failedChecks = succeeded ? TakeFailedCheckCount() : 0;
    if (failedChecks > 0)
        out << "-- Runtime error: the plug-in reported " << failedChecks
            << (failedChecks == 1 ? " failed check" : " failed checks") << " (above)\n";
    out.flush();
    MaxScript::ClearListener();
    return succeeded && failedChecks == 0 ? 0 : 1;
}

}  // namespace

int RunScriptFile(const std::string& path, std::ostream& out, std::ostream& err)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "kvmax: cannot read the script '" << path << "'\n";
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return RunAndPrint(text, false, out);
}

int RunExpression(const std::string& expression, std::ostream& out) { return RunAndPrint(expression, true, out); }

}  // namespace kvmax
