#pragma once
// Byte-built inputs for the script context, shared by the fuzz targets and the regression tests over
// their corpora: a parameter collection built from bytes, and bytes run as a script.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "nativetools/log.h"
#include "python/context/pythonstate.h"
#include "python/context/zelkpythoncontext.h"

namespace Tavrin::Plugins::Kavrilon::Fuzz {

// Counts records by level, so a run can be judged by what it logged.
class CountingLogger : public Log::ILogger {
public:
    CountingLogger() : Log::ILogger(Log::Debug) {}
    void Log(Log::Record& record) override
    {
        if (record.level == Log::Error)
            ++errors;
        ++records;
    }
    int32_t errors = 0;
    int32_t records = 0;
};

// A context whose runner picks up nothing: the runner alone is under test.
class BareContext : public PythonContext {
public:
    bool InitializePythonObjects() override { return true; }
};

// Python source of one entry value chosen by a byte.
inline std::string FuzzValue(uint8_t code, const uint8_t*& data, const uint8_t* end)
{
    const auto next = [&] { return data < end ? *data++ : uint8_t(0); };
    static const char* const words[] = {"int", "float", "bool", "string", "enum", "DataGenerator", "ChannelSelector",
                                        "RampCurve", "time", "Group", "Separator", "Float", "x"};
    switch (code % 10) {
    case 0: return std::to_string(static_cast<int>(next()) - 128);
    case 1: return std::to_string(static_cast<double>(next()) / 7.0 - 10.0);
    case 2: return "'" + std::string(words[next() % 13]) + "'";
    case 3: return "'n" + std::to_string(next() % 6) + "'";
    case 4: return next() % 2 ? "True" : "None";
    case 5: return "2**" + std::to_string(next() % 70);
    case 6: return "[]";
    case 7: return "'\\u00e9" + std::to_string(next() % 3) + "'";
    case 8: return "float('nan')";
    default: return "(1, 2)";
    }
}

// A collection of up to 16 entries of up to 8 elements each, the first two usually a name and a type
// word, as a list, a tuple or a stray value.
inline std::string FuzzCollection(const uint8_t* data, size_t size)
{
    const uint8_t* end = data + size;
    const auto next = [&] { return data < end ? *data++ : uint8_t(0); };
    std::string text = "ZelkDefaultParameters = [";
    const int entries = next() % 17;
    for (int e = 0; e < entries && data < end; ++e) {
        const uint8_t shape = next();
        if (shape % 11 == 0) {
            text += FuzzValue(next(), data, end) + ", ";
            continue;
        }
        const int elements = shape % 9;
        text += shape % 2 ? "(" : "[";
        for (int k = 0; k < elements; ++k) {
            const uint8_t code = next();
            if (k == 0 && code % 4)
                text += "'n" + std::to_string(code % 6) + "'";
            else if (k == 1 && code % 4)
                text += FuzzValue(2, data, end);
            else
                text += FuzzValue(code, data, end);
            text += ", ";
        }
        text += shape % 2 ? "), " : "], ";
    }
    return text + "]\ndef Evaluate(*arguments):\n    return True\n";
}

// False when a parsed list breaks its promises: every kept record valid and named once, or an
// exception escaping.
inline bool RunParameterBytes(ZelkPythonContext& context, const uint8_t* data, size_t size)
{
    const std::string script = FuzzCollection(data, size);
    try {
        if (!context.InitFromPythonScript(script.c_str(), nullptr, nullptr))
            return true;
        context.CreateParametersFromPythonTuple();
    } catch (...) {
        return false;
    }
    std::set<std::string> names;
    for (const auto& p : context.GetParameters()) {
        if (p.type == ZelkPythonContext::Invalid || !names.insert(p.name).second)
            return false;
        if (p.type == ZelkPythonContext::Enum && (p.i < 0 || p.i >= static_cast<int32_t>(p.enumNames.size())))
            return false;
    }
    const GilState gil;
    return PyErr_Occurred() == nullptr;
}

// False when a failed run logged anything but one Error record, or left a Python error pending.
inline bool RunScriptBytes(BareContext& context, const uint8_t* data, size_t size)
{
    // Text stops at a zero byte, as the runner reads it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CountingLogger counter;
    Log::ILogger* previous = Log::GetLogger();
    Log::SetLogger(&counter);
    bool ran = false;
    try {
        ran = context.InitFromPythonScript(text.c_str(), nullptr, nullptr);
    } catch (...) {
        Log::SetLogger(previous == Log::GetDefaultLogger() ? nullptr : previous);
        return false;
    }
    Log::SetLogger(previous == Log::GetDefaultLogger() ? nullptr : previous);
    const bool empty = text.c_str()[0] == '\0';
    if (!ran && counter.errors != (empty ? 0 : 1))
        return false;
    const GilState gil;
    return PyErr_Occurred() == nullptr;
}

}  // namespace Tavrin::Plugins::Kavrilon::Fuzz
