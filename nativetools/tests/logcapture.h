#pragma once
// Test helpers: a writer that keeps every record, and a logger that uses it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nativetools/log.h"

namespace Tavrin::Testing {

class CaptureWriter : public Log::IWriter {
public:
    void Write(const Log::Record& record) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record);
    }
    std::vector<std::wstring> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::wstring> texts;
        for (const auto& record : records)
            texts.push_back(record.message);
        return texts;
    }

    std::mutex mutex;
    std::vector<Log::Record> records;
};

struct CaptureLogger {
    explicit CaptureLogger(int32_t maxLevel = Log::Debug) : logger(maxLevel)
    {
        logger.writers.push_back(writer);
    }
    std::vector<std::wstring> Messages() { return writer->Messages(); }

    Log::Logger logger;
    std::shared_ptr<CaptureWriter> writer = std::make_shared<CaptureWriter>();
};

// Installs a logger as the global one and points the global assertion manager at it.
class ScopedGlobalLogger {
public:
    explicit ScopedGlobalLogger(Log::ILogger* logger)
        : previousManagerLogger(AssertManagerInstance()->logger)
    {
        Log::SetLogger(logger);
        AssertManagerInstance()->logger = logger;
    }
    ~ScopedGlobalLogger()
    {
        Log::SetLogger(nullptr);
        AssertManagerInstance()->logger = previousManagerLogger;
    }

private:
    Log::ILogger* previousManagerLogger;
};

}  // namespace Tavrin::Testing
