#pragma once
// The logging library: levels, records, loggers, the global logger and the log statements.
// Formatters and writers are in nativetools/logformat.h.
//
//   TAVRIN_LOG_WARNING("cannot open {}", path);
//
// A statement compares its level with the global logger's maxLevel first; a disabled level costs
// one comparison and builds nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "nativetools/assert.h"
#include "nativetools/datetime.h"

namespace Tavrin {

// A deleter that does nothing, for shared pointers that refer without owning.
struct NullDeleter {
    template <class T>
    void operator()(T*) const noexcept {}
};

namespace Log {

enum Level : int32_t { None = 1, Error = 2, Warning = 3, Info = 4, Verbose = 5, Debug = 6 };

// "None" .. "Debug" for 1..6; null for any other level.
const char* GetLevelName(int32_t level);
// The first level whose name begins with the text (case-insensitive); 0 when none or empty.
int32_t ParseLevel(std::string_view text);

struct Record {
    int32_t level = 0;
    std::wstring message;
    int32_t ticks = 0;
    uint32_t threadId = 0;
    int32_t memoryKilobytes = 0;
    SourceLocation location;
    DateTime time;
    uint64_t object = 1;

    Record() = default;
    // Fills thread, memory and time from the current state.
    Record(int32_t level, int32_t ticks, const SourceLocation& location);
};

// Modifiers and writers are held through shared pointers made for their concrete type, so the
// interfaces need no virtual destructor.
class IModifier {
public:
    virtual void Modify(Record& record) = 0;

protected:
    ~IModifier() = default;
};

class IWriter {
public:
    virtual void Write(const Record& record) = 0;

protected:
    ~IWriter() = default;
};

class ILogger {
public:
    explicit ILogger(int32_t maxLevel);
    virtual void Log(Record& record) = 0;
    virtual ~ILogger() = default;

    void Write(int32_t level, std::string_view text, const SourceLocation& location, uint64_t object = 1);
    void WriteWide(int32_t level, std::wstring_view text, const SourceLocation& location, uint64_t object = 1);
    void WriteChecked(int32_t level, std::string_view text, const SourceLocation& location);
    void WriteCheckedWide(int32_t level, std::wstring_view text, const SourceLocation& location);
    int32_t GetElapsedTicks() const;

    int32_t maxLevel;
    int32_t startTicks;
};

class Logger : public ILogger {
public:
    explicit Logger(int32_t maxLevel = Info);
    void Log(Record& record) override;
    // A formatter with this template for Error, Warning, Info and Verbose, inserted first.
    void AddTemplateFormatter(std::string_view templateText);

    std::vector<std::shared_ptr<IModifier>> modifiers;
    std::vector<std::shared_ptr<IWriter>> writers;
};

// Fans records out to loggers it does not own; each sees the text as it was written.
class LoggerAggregator : public ILogger {
public:
    explicit LoggerAggregator(ILogger* a = nullptr, ILogger* b = nullptr, ILogger* c = nullptr,
                              ILogger* d = nullptr, ILogger* e = nullptr);
    void Log(Record& record) override;

    std::vector<std::shared_ptr<ILogger>> loggers;
};

class ErrorCounter : public IWriter {
public:
    void Write(const Record& record) override;
    int32_t TakeErrorCount();
    int32_t TakeWarningCount();
    static ErrorCounter& Instance();

private:
    std::atomic<int32_t> errorCount{0};
    std::atomic<int32_t> warningCount{0};
};

// The global logger; the default logger until SetLogger installs another (null restores it).
ILogger* GetLogger();
void SetLogger(ILogger* logger);
// Info and above, "[{level:{0}}] {message}", to the debugger output.
ILogger* GetDefaultLogger();

}  // namespace Log
}  // namespace Tavrin

#define TAVRIN_LOG(level, ...)                                                                   \
    do {                                                                                         \
        ::Tavrin::Log::ILogger* tavrinLogger_ = ::Tavrin::Log::GetLogger();                      \
        if (tavrinLogger_->maxLevel >= (level))                                                  \
            tavrinLogger_->Write((level), ::fmt::format(__VA_ARGS__), TAVRIN_SOURCE_LOCATION, 1); \
    } while (false)

// Wide statements take a wide template: TAVRIN_LOG_WIDE(Info, L"file {}", path).
#define TAVRIN_LOG_WIDE(level, ...)                                                                  \
    do {                                                                                             \
        ::Tavrin::Log::ILogger* tavrinLogger_ = ::Tavrin::Log::GetLogger();                          \
        if (tavrinLogger_->maxLevel >= (level))                                                      \
            tavrinLogger_->WriteWide((level), ::fmt::format(__VA_ARGS__), TAVRIN_SOURCE_LOCATION, 1); \
    } while (false)

#define TAVRIN_LOG_ERROR(...) TAVRIN_LOG(::Tavrin::Log::Error, __VA_ARGS__)
#define TAVRIN_LOG_WARNING(...) TAVRIN_LOG(::Tavrin::Log::Warning, __VA_ARGS__)
#define TAVRIN_LOG_INFO(...) TAVRIN_LOG(::Tavrin::Log::Info, __VA_ARGS__)
#define TAVRIN_LOG_VERBOSE(...) TAVRIN_LOG(::Tavrin::Log::Verbose, __VA_ARGS__)
#define TAVRIN_LOG_DEBUG(...) TAVRIN_LOG(::Tavrin::Log::Debug, __VA_ARGS__)
