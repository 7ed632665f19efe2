#include "programs/kvmax/scriptmode.h"

#include <fstream>
#include <iterator>
#include <ostream>

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/listener.h"

namespace kvmax {
namespace {

int RunAndPrint(const std::string& utf8Text, bool echo, std::ostream& out)
{
    std::string_view text(utf8Text);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    MaxScript::ClearListener();
    const bool succeeded = MaxScript::RunInListener(Tavrin::Utf8ToUtf16(text), echo);
    out << Tavrin::Utf16ToUtf8(MaxScript::GetListenerText());
    out.flush();
    MaxScript::ClearListener();
    return succeeded ? 0 : 1;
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
