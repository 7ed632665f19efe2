// The host's own primitives: print and format, through which scripts write to the listener.

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/maxscript/primitives.h"

namespace {

void Write(const std::wstring& text)
{
    if (the_listener && the_listener->edit_stream)
        the_listener->edit_stream->puts(text.c_str());
}

}  // namespace

// print <value>: the value's form and a line break; answers the value.
def_visible_primitive(print, "print")
{
    check_arg_count_with_keys(print, 1, count);
    Write(arg_list[0]->Print() + L"\n");
    return arg_list[0];
}

// format <text> <values...>: each % of the text takes the next value, strings and names bare.
def_visible_primitive(format, "format")
{
    const int positional = MaxScript::PositionalCount(arg_list, count);
    if (positional < 1)
        throw ArgCountError(L"format", 1, positional);
    const std::wstring text = Tavrin::Utf8ToUtf16(arg_list[0]->to_string());
    std::wstring out;
    int next = 1;
    for (wchar_t c : text) {
        if (c != L'%') {
            out += c;
            continue;
        }
        if (next >= positional)
            throw RuntimeError(L"format arguments don't match format string: ", arg_list[0]);
        out += arg_list[next++]->ToText();
    }
    Write(out);
    return &ok;
}

// matrix3 <row1> <row2> <row3> <row4>, or matrix3 1 for the identity and matrix3 0 for zero.
def_visible_primitive(matrix3, "matrix3")
{
    const int positional = MaxScript::PositionalCount(arg_list, count);
    if (positional == 1) {
        const int kind = arg_list[0]->to_int();
        if (kind != 0 && kind != 1)
            throw RuntimeError(L"matrix3 takes 0, 1 or four rows, got: ", arg_list[0]);
        Matrix3 m;
        if (kind == 0)
            m.Zero();
        return new Matrix3Value(m);
    }
    check_arg_count(L"matrix3", 4, positional);
    return new Matrix3Value(Matrix3(arg_list[0]->to_point3(), arg_list[1]->to_point3(), arg_list[2]->to_point3(),
                                    arg_list[3]->to_point3()));
}

namespace MaxScript {
// Referenced by the evaluator so that the registrations above are linked in.
void LinkBuiltins() {}
}  // namespace MaxScript
