/*
 * Composes the text of script errors and hands it down to MAXScriptException, which keeps it in
 * UTF-16 for Text() and in UTF-8 for what(). Derived constructors add only their prefix and
 * details, writing "undefined" for a null value. The check_arg_count overloads return quietly when
 * the counts match and throw otherwise.
 */
#include "platform/max/maxscript/exceptions.h"

#include "nativetools/stringtools.h"
#include "platform/max/maxscript/values.h"

// The parameter has been moved from by the time narrow is built, so narrow reads the member
// through this->text; that relies on text being declared before narrow.
MAXScriptException::MAXScriptException(std::wstring text) : text(std::move(text)), narrow(Tavrin::Utf16ToUtf8(this->text)) {}

void MAXScriptException::Append(const std::wstring& more)
{
    text += more;
    // Rebuilt in full to keep what() in step with Text(); pointers taken earlier from either may
    // dangle.
    narrow = Tavrin::Utf16ToUtf8(text);
}

RuntimeError::RuntimeError(const std::wstring& message) : MAXScriptException(L"-- Runtime error: " + message) {}

RuntimeError::RuntimeError(const char* utf8Message) : RuntimeError(Tavrin::Utf8ToUtf16(utf8Message ? utf8Message : "")) {}

RuntimeError::RuntimeError(const std::wstring& message, const Value* value)
    : MAXScriptException(L"-- Runtime error: " + message + (value ? value->Print() : L"undefined"))
{
}

ArgCountError::ArgCountError(const std::wstring& function, int wanted, int given)
    : MAXScriptException(L"-- Argument count error: " + function + L" wanted " + std::to_wstring(wanted) + L", got " +
                         std::to_wstring(given))
{
}

ConversionError::ConversionError(const Value* value, const std::wstring& type)
    : MAXScriptException(L"-- Unable to convert: " + (value ? value->Print() : std::wstring(L"undefined")) +
                         L" to type: " + type)
{
}

ArgCountError::ArgCountError(const char* function, int wanted, int given)
    : ArgCountError(Tavrin::Utf8ToUtf16(function ? function : ""), wanted, given)
{
}

TypeError::TypeError(const std::wstring& message) : MAXScriptException(L"-- Type error: " + message) {}

// HasLine() searches for this exact line break and "In line" wording, so change both together.
SyntaxError::SyntaxError(const std::wstring& token, const std::wstring& expected, int line)
    : MAXScriptException(L"-- Syntax error: at " + token + L", expected " + expected + L"\n--  In line: " +
                         std::to_wstring(line))
{
}

NotSupportedError::NotSupportedError(const std::wstring& form) : RuntimeError(form + L" is not supported by this host") {}

// For foo with wanted 2 and count 3 the error reads "foo wanted 2, got 3".
void check_arg_count(const wchar_t* function, int wanted, int count)
{
    if (wanted != count)
        throw ArgCountError(function, wanted, count);
}

void check_arg_count(const char* function, int wanted, int count)
{
    if (wanted != count)
        throw ArgCountError(function, wanted, count);
}
