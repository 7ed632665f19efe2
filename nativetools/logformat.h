#pragma once
// Log formatters (template and prefix) and writers (file, stream, debugger output), and the plain
// record handed to client callbacks.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "nativetools/log.h"

namespace Tavrin {
namespace Log {

// Turns a record's text into a full line from the template of its level. Placeholders: datetime,
// message, this, function, fileline, line, file, memory, process, thread, ticks, level; "{0}" is 7
// (the width of the longest level name). A level without a template keeps its text unchanged.
class TemplateFormatter : public IModifier {
public:
    static constexpr int32_t kAllLevels = 7;

    explicit TemplateFormatter(std::string_view templateText);
    explicit TemplateFormatter(const wchar_t* templateText = nullptr);  // null: the built-in templates
    TemplateFormatter(std::string_view error, std::string_view warning, std::string_view info,
                      std::string_view verbose);
    TemplateFormatter(const wchar_t* error, const wchar_t* warning, const wchar_t* info, const wchar_t* verbose);

    // Null selects the level's built-in template.
    void SetTemplates(const wchar_t* error, const wchar_t* warning, const wchar_t* info, const wchar_t* verbose);
    // Sets the template of each listed level, stopping at the first None; kAllLevels means Error..Debug.
    void SetTemplate(const wchar_t* templateText, int32_t level, int32_t second = None, int32_t third = None,
                     int32_t fourth = None);
    void SetTemplate(const char* templateText, int32_t level, int32_t second = None, int32_t third = None,
                     int32_t fourth = None);
    const std::wstring& GetTemplate(int32_t level) const;

    void Modify(Record& record) override;

    // The built-in template of a level; null for levels without one.
    static const wchar_t* GetBuiltInTemplate(int32_t level);

    std::wstring templates[7];

private:
    void SetOne(const wchar_t* templateText, int32_t level);
};

class PrefixFormatter : public IModifier {
public:
    explicit PrefixFormatter(std::string_view prefix);
    void Modify(Record& record) override;

    std::wstring prefix;
};

// Appends each record to a file as UTF-8 with CR LF line ends; the file is opened and closed for
// every record, so it is complete on disk after each line.
class FileWriter : public IWriter {
public:
    void Open(std::wstring_view path, bool append, std::string_view firstLine = {});
    void Open(std::wstring_view path, bool append, std::wstring_view firstLine);
    void Write(const Record& record) override;
    std::wstring GetPath() const;

private:
    void WriteText(std::wstring_view text);

    mutable std::mutex mutex;
    std::wstring path;
    bool appendNext = false;
};

// Writes records (UTF-8) to a stream that it does not own; null is the standard output.
class StreamWriter : public IWriter {
public:
    explicit StreamWriter(std::ostream* stream = nullptr);
    void Write(const Record& record) override;

    std::ostream* stream;
};

// Sends each record, then a separate "\n", to the debugger output (OutputDebugText).
class SystemDebugWriter : public IWriter {
public:
    void Write(const Record& record) override;
};

// Keeps the last two name components and drops the parameter list: "Ns::A::B::M(int)" gives "B::M".
std::string ShortenFunctionName(const char* function);

// The plain record for client callbacks. The three texts are task memory owned by the receiver
// (FreeTaskMemory); a location without file or function gives empty texts.
struct CallbackRecord {
    int32_t level;
    char* message;
    int32_t ticks;
    uint32_t threadId;
    char* file;
    char* function;
    int32_t line;
};

CallbackRecord MakeCallbackRecord(const Record& record);
// Frees the three texts of a record made by MakeCallbackRecord.
void FreeCallbackRecord(CallbackRecord& record);

template <class Callback>
auto RecordToCallbackRecord(Callback&& callback, const Record& record)
{
    CallbackRecord plain = MakeCallbackRecord(record);
    return callback(&plain);
}

}  // namespace Log
}  // namespace Tavrin
