#pragma once
// MAXScript's errors. Each carries the text the listener shows, "-- " and the kind first.

#include <stdexcept>
#include <string>

class Value;

class MAXScriptException : public std::exception {
public:
    explicit MAXScriptException(std::wstring text);
    const wchar_t* Text() const { return text.c_str(); }
    const char* what() const noexcept override { return narrow.c_str(); }
    // More of the text: what a name meant, the line the error came from.
    void Append(const std::wstring& more);
    bool HasLine() const { return text.find(L"\n--  In line: ") != std::wstring::npos; }

private:
    std::wstring text;
    std::string narrow;
};

// "-- Runtime error: " + message
class RuntimeError : public MAXScriptException {
public:
    explicit RuntimeError(const std::wstring& message);
    explicit RuntimeError(const char* utf8Message);
    RuntimeError(const std::wstring& message, const Value* value);  // message then the value's form
};

// "-- Argument count error: <function> wanted <wanted>, got <given>"
class ArgCountError : public MAXScriptException {
public:
    ArgCountError(const std::wstring& function, int wanted, int given);
    ArgCountError(const char* function, int wanted, int given);
};

// "-- Unable to convert: <value> to type: <type>"
class ConversionError : public MAXScriptException {
public:
    ConversionError(const Value* value, const std::wstring& type);
};

// "-- Type error: <message>"
class TypeError : public MAXScriptException {
public:
    explicit TypeError(const std::wstring& message);
};

// "-- Syntax error: at <token>, expected <what>" with the line number.
class SyntaxError : public MAXScriptException {
public:
    SyntaxError(const std::wstring& token, const std::wstring& expected, int line);
};

// A form of the language that this host's evaluator does not run:
// "-- Runtime error: <form> is not supported by this host".
class NotSupportedError : public RuntimeError {
public:
    explicit NotSupportedError(const std::wstring& form);
};

// Raises ArgCountError unless count equals wanted.
void check_arg_count(const wchar_t* function, int wanted, int count);
void check_arg_count(const char* function, int wanted, int count);
