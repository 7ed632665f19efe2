#include "nativetools/log.h"

#include <cctype>

#include "nativetools/logformat.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"

namespace Tavrin {
namespace Log {

namespace {

constexpr const char* kLevelNames[] = {"None", "Error", "Warning", "Info", "Verbose", "Debug"};

std::atomic<ILogger*>& GlobalLoggerPointer()
{
    static std::atomic<ILogger*> pointer{GetDefaultLogger()};
    return pointer;
}

}  // namespace

const char* GetLevelName(int32_t level)
{
    if (level < None || level > Debug)
        return nullptr;
    return kLevelNames[level - 1];
}

int32_t ParseLevel(std::string_view text)
{
    if (text.empty())
        return 0;
    for (int32_t level = None; level <= Debug; ++level) {
        std::string_view name = kLevelNames[level - 1];
        if (text.size() > name.size())
            continue;
        bool matches = true;
        for (size_t i = 0; i < text.size() && matches; ++i) {
            matches = std::toupper(static_cast<unsigned char>(text[i])) ==
                      std::toupper(static_cast<unsigned char>(name[i]));
        }
        if (matches)
            return level;
    }
    return 0;
}

Record::Record(int32_t level, int32_t ticks, const SourceLocation& location)
    : level(level),
      ticks(ticks),
      threadId(GetCurrentThreadId()),
      memoryKilobytes(static_cast<int32_t>(GetProcessMemoryKilobytes())),
      location(location),
      time(GetCurrentLocalTime())
{
}

ILogger::ILogger(int32_t maxLevel)
    : maxLevel(maxLevel <= 0 ? Info : maxLevel), startTicks(static_cast<int32_t>(GetElapsedMilliseconds()))
{
}

void ILogger::Write(int32_t level, std::string_view text, const SourceLocation& location, uint64_t object)
{
    Record record(level, GetElapsedTicks(), location);
    record.message = ToWideString(text);
    record.object = object;
    Log(record);
}

void ILogger::WriteWide(int32_t level, std::wstring_view text, const SourceLocation& location, uint64_t object)
{
    Record record(level, GetElapsedTicks(), location);
    record.message.assign(text);
    record.object = object;
    Log(record);
}

void ILogger::WriteChecked(int32_t level, std::string_view text, const SourceLocation& location)
{
    if (level > maxLevel)
        return;
    Write(level, text, location, 1);
}

void ILogger::WriteCheckedWide(int32_t level, std::wstring_view text, const SourceLocation& location)
{
    if (level > maxLevel)
        return;
    WriteWide(level, text, location, 1);
}

int32_t ILogger::GetElapsedTicks() const
{
    return static_cast<int32_t>(GetElapsedMilliseconds() - startTicks);
}

Logger::Logger(int32_t maxLevel) : ILogger(maxLevel) {}

void Logger::Log(Record& record)
{
    if (record.level > maxLevel)
        return;
    for (const auto& modifier : modifiers)
        modifier->Modify(record);
    for (const auto& writer : writers)
        writer->Write(record);
}

void Logger::AddTemplateFormatter(std::string_view templateText)
{
    modifiers.insert(modifiers.begin(), std::make_shared<TemplateFormatter>(templateText));
}

LoggerAggregator::LoggerAggregator(ILogger* a, ILogger* b, ILogger* c, ILogger* d, ILogger* e) : ILogger(Verbose)
{
    for (ILogger* logger : {a, b, c, d, e}) {
        if (logger)
            loggers.push_back(std::shared_ptr<ILogger>(logger, NullDeleter()));
    }
}

void LoggerAggregator::Log(Record& record)
{
    if (record.level > maxLevel)
        return;
    const std::wstring text = record.message;
    for (const auto& logger : loggers) {
        logger->Log(record);
        record.message = text;
    }
}

void ErrorCounter::Write(const Record& record)
{
    if (record.level == Error)
        errorCount.fetch_add(1, std::memory_order_relaxed);
    else if (record.level == Warning)
        warningCount.fetch_add(1, std::memory_order_relaxed);
}

int32_t ErrorCounter::TakeErrorCount() { return errorCount.exchange(0); }

int32_t ErrorCounter::TakeWarningCount() { return warningCount.exchange(0); }

ErrorCounter& ErrorCounter::Instance()
{
    // Held by shared pointers with a NullDeleter where it is added as a writer; never destroyed, so
    // records written during process exit stay safe.
    static ErrorCounter* counter = new ErrorCounter();
    return *counter;
}

ILogger* GetLogger() { return GlobalLoggerPointer().load(std::memory_order_acquire); }

void SetLogger(ILogger* logger)
{
    GlobalLoggerPointer().store(logger ? logger : GetDefaultLogger(), std::memory_order_release);
}

ILogger* GetDefaultLogger()
{
    static Logger* logger = [] {
        auto* created = new Logger(Info);
        created->AddTemplateFormatter("[{level:{0}}] {message}");
        created->writers.push_back(std::make_shared<SystemDebugWriter>());
        return created;
    }();
    return logger;
}

}  // namespace Log
}  // namespace Tavrin
