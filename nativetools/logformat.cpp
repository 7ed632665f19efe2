#include "nativetools/logformat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin {
namespace Log {

namespace {

constexpr const wchar_t* kErrorTemplate =
    L"[{level:{0}}] [{ticks:8}] [{thread:6}] [{memory:8}] {fileline}: error: {function} {this}: {message}";
constexpr const wchar_t* kWarningTemplate =
    L"[{level:{0}}] [{ticks:8}] [{thread:6}] [{memory:8}] {fileline}: warning: {function} {this}: {message}";
constexpr const wchar_t* kInfoTemplate =
    L"[{level:{0}}] [{ticks:8}] [{thread:6}] [{memory:8}] {function} {this}: {message}";

bool IsTemplateLevel(int32_t level) { return level >= 0 && level <= Debug; }

// The record's text as it goes to a file: UTF-8, every "\n" as CR LF, and a line end unless the text
// already ends with one.
std::string ToFileText(std::wstring_view text)
{
    std::string utf8 = Utf16ToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 2);
    for (char c : utf8) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    if (utf8.empty() || utf8.back() != '\n')
        out += "\r\n";
    return out;
}

}  // namespace

TemplateFormatter::TemplateFormatter(std::string_view templateText)
{
    std::wstring wide = ToWideString(templateText);
    for (int32_t level = Error; level <= Verbose; ++level)
        templates[level] = wide;
}

TemplateFormatter::TemplateFormatter(const wchar_t* templateText)
{
    SetTemplates(templateText, templateText, templateText, templateText);
}

TemplateFormatter::TemplateFormatter(std::string_view error, std::string_view warning, std::string_view info,
                                     std::string_view verbose)
{
    templates[Error] = ToWideString(error);
    templates[Warning] = ToWideString(warning);
    templates[Info] = ToWideString(info);
    templates[Verbose] = ToWideString(verbose);
}

TemplateFormatter::TemplateFormatter(const wchar_t* error, const wchar_t* warning, const wchar_t* info,
                                     const wchar_t* verbose)
{
    SetTemplates(error, warning, info, verbose);
}

const wchar_t* TemplateFormatter::GetBuiltInTemplate(int32_t level)
{
    switch (level) {
    case Error:
        return kErrorTemplate;
    case Warning:
        return kWarningTemplate;
    case Info:
    case Verbose:
        return kInfoTemplate;
    default:
        return nullptr;
    }
}

void TemplateFormatter::SetOne(const wchar_t* templateText, int32_t level)
{
    if (!IsTemplateLevel(level))
        return;
    const wchar_t* text = templateText ? templateText : GetBuiltInTemplate(level);
    templates[level] = text ? text : L"";
}

void TemplateFormatter::SetTemplates(const wchar_t* error, const wchar_t* warning, const wchar_t* info,
                                     const wchar_t* verbose)
{
    SetOne(error, Error);
    SetOne(warning, Warning);
    SetOne(info, Info);
    SetOne(verbose, Verbose);
}

void TemplateFormatter::SetTemplate(const wchar_t* templateText, int32_t level, int32_t second, int32_t third,
                                    int32_t fourth)
{
    for (int32_t each : {level, second, third, fourth}) {
        if (each == None)
            break;
        if (each == kAllLevels) {
            for (int32_t all = Error; all <= Debug; ++all)
                SetOne(templateText, all);
        } else {
            SetOne(templateText, each);
        }
    }
}

void TemplateFormatter::SetTemplate(const char* templateText, int32_t level, int32_t second, int32_t third,
                                    int32_t fourth)
{
    if (!templateText) {
        SetTemplate(static_cast<const wchar_t*>(nullptr), level, second, third, fourth);
        return;
    }
    std::wstring wide = ToWideString(templateText);
    SetTemplate(wide.c_str(), level, second, third, fourth);
}

const std::wstring& TemplateFormatter::GetTemplate(int32_t level) const
{
    static const std::wstring empty;
    return IsTemplateLevel(level) ? templates[level] : empty;
}

void TemplateFormatter::Modify(Record& record)
{
    if (record.message.size() == 1 && record.message[0] == L'\n')
        return;
    // Levels without a template keep their text rather than losing it to an empty line.
    if (!IsTemplateLevel(record.level) || templates[record.level].empty())
        return;

    const SourceLocation& location = record.location;
    std::wstring datetime = FormatDateTime(record.time, L"%Y-%m-%d %H:%M:%S");
    std::wstring_view message = record.message;
    std::wstring thisText;
    if (record.object != 1)
        thisText = fmt::format(L"[{:8p}]", reinterpret_cast<const void*>(static_cast<uintptr_t>(record.object)));
    std::wstring function = ToWideString(ShortenFunctionName(location.function));
    std::wstring file = location.file ? ToWideString(location.file) : std::wstring();
    std::wstring fileline = location.file ? fmt::format(L"{}({})", file, location.line) : std::wstring();
    int32_t line = location.line;
    int32_t memory = record.memoryKilobytes;
    uint32_t process = GetCurrentProcessId();
    std::wstring thread = record.threadId == GetMainThreadId() ? std::wstring(L"main")
                                                                : fmt::format(L"{}", record.threadId);
    int32_t ticks = record.ticks;
    const char* levelName = GetLevelName(record.level);
    std::wstring level = levelName ? ToWideString(levelName) : std::wstring();
    unsigned int width = 7;

    auto arguments = fmt::make_wformat_args(width, fmt::arg(L"datetime", datetime), fmt::arg(L"message", message),
                               fmt::arg(L"this", thisText), fmt::arg(L"function", function),
                               fmt::arg(L"fileline", fileline), fmt::arg(L"line", line), fmt::arg(L"file", file),
                               fmt::arg(L"memory", memory), fmt::arg(L"process", process),
                               fmt::arg(L"thread", thread), fmt::arg(L"ticks", ticks), fmt::arg(L"level", level));
    record.message = fmt::vformat(fmt::wstring_view(templates[record.level]), fmt::wformat_args(arguments));
}

PrefixFormatter::PrefixFormatter(std::string_view prefix) : prefix(ToWideString(prefix)) {}

void PrefixFormatter::Modify(Record& record) { record.message.insert(0, prefix); }

void FileWriter::Open(std::wstring_view path, bool append, std::string_view firstLine)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->path.assign(path);
        appendNext = append;
    }
    if (!firstLine.empty())
        WriteText(ToWideString(firstLine));
}

void FileWriter::Open(std::wstring_view path, bool append, std::wstring_view firstLine)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->path.assign(path);
        appendNext = append;
    }
    if (!firstLine.empty())
        WriteText(firstLine);
}

std::wstring FileWriter::GetPath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return path;
}

void FileWriter::Write(const Record& record) { WriteText(record.message); }

namespace {

// The log is opened without following a symbolic link at its name, only as a regular file of this
// user (a planted file or link must neither receive the records nor be cut short), and emptied
// only when starting afresh. -1 when it cannot be used.
int OpenLogFile(const std::string& path, bool append)
{
    if (path.empty())
        return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (!append && st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void FileWriter::WriteText(std::wstring_view text)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int fd = OpenLogFile(ToFileSystemPath(path), appendNext);
    appendNext = true;
    if (fd < 0)
        return;
    // The CR LF line ends are in the text already.
    const std::string bytes = ToFileText(text);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

StreamWriter::StreamWriter(std::ostream* stream) : stream(stream ? stream : &std::cout) {}

void StreamWriter::Write(const Record& record)
{
    std::string text = ToNarrowString(record.message);
    *stream << text;
    if (text.empty() || text.back() != '\n')
        *stream << std::endl;
}

void SystemDebugWriter::Write(const Record& record)
{
    OutputDebugText(std::wstring_view(record.message));
    OutputDebugText(std::wstring_view(L"\n"));
}

std::string ShortenFunctionName(const char* function)
{
    std::string_view text = function ? function : "";
    text = text.substr(0, text.find('('));
    // This compiler spells the return type in front of the name; it is not part of the name.
    int depth = 0;
    size_t nameStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            nameStart = i + 1;
    }
    text = text.substr(nameStart);
    size_t k = text.rfind(':');
    if (k == std::string_view::npos || k < 2)
        return std::string(text);
    size_t r = text.rfind(':', k - 2);
    if (r != std::string_view::npos)
        text.remove_prefix(r + 1);
    return std::string(text);
}

CallbackRecord MakeCallbackRecord(const Record& record)
{
    CallbackRecord plain{};
    plain.level = record.level;
    plain.message = CopyToTaskMemory(std::string_view(ToNarrowString(record.message)));
    plain.ticks = record.ticks;
    plain.threadId = record.threadId;
    plain.file = CopyToTaskMemory(std::string_view(record.location.file ? record.location.file : ""));
    plain.function = CopyToTaskMemory(std::string_view(record.location.function ? record.location.function : ""));
    plain.line = record.location.line;
    return plain;
}

void FreeCallbackRecord(CallbackRecord& record)
{
    FreeTaskMemory(record.message);
    FreeTaskMemory(record.file);
    FreeTaskMemory(record.function);
    record.message = record.file = record.function = nullptr;
}

}  // namespace Log
}  // namespace Tavrin
