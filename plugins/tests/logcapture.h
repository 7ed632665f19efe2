#pragma once
// Installs a logger that keeps every record's message, for the life of the object.

#include <memory>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Testing {

class LogCapture {
public:
    LogCapture() : writer(std::make_shared<Writer>()), logger(Log::Debug), previous(Log::GetLogger())
    {
        // The check reporter keeps the logger it finds when it is first made: made under this one,
        // it would write every later failure through this logger once it is gone.
        AssertManagerInstance();
        logger.writers.push_back(writer);
        Log::SetLogger(&logger);
    }
    ~LogCapture() { Log::SetLogger(previous == Log::GetDefaultLogger() ? nullptr : previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Entry {
        int32_t level;
        std::wstring message;
    };
    const std::vector<Entry>& Entries() const { return writer->entries; }

private:
    struct Writer : Log::IWriter {
        void Write(const Log::Record& record) override { entries.push_back({record.level, record.message}); }
        std::vector<Entry> entries;
    };
    std::shared_ptr<Writer> writer;
    Log::Logger logger;
    Log::ILogger* previous;
};

}  // namespace Tavrin::Testing
