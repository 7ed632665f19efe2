#pragma once
// Keeps the log records and failed checks of one test, so tests can tell a reported failure from a
// silent one.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Core::Testing {

class CapturingWriter : public Log::IWriter {
public:
    void Write(const Log::Record& record) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(record.message);
        functions.emplace_back(record.location.function ? record.location.function : "");
    }

    std::mutex mutex;
    std::vector<std::wstring> messages;
    std::vector<std::string> functions;
};

// Installs a capturing logger as the global one for its lifetime; failed checks go to it as well.
class CaptureLog {
public:
    CaptureLog() : logger(Log::Debug)
    {
        logger.writers.push_back(writer);
        manager = AssertManagerInstance();
        previousLogger = manager->logger;
        previousCallback = manager->callback;
        manager->logger = &logger;
        manager->callback = nullptr;
        previousStackTraceDepth = manager->stackTraceDepth;
        manager->stackTraceDepth = 0;
        manager->ResetFailureCount();
        Log::SetLogger(&logger);
    }
    ~CaptureLog()
    {
        Log::SetLogger(nullptr);
        manager->logger = previousLogger;
        manager->callback = previousCallback;
        manager->stackTraceDepth = previousStackTraceDepth;
    }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    uint32_t FailureCount() const { return manager->GetFailureCount(); }
    // Whether a record (a log line or a failed check with its expression) contains the text.
    bool Logged(const std::wstring& part)
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        for (const std::wstring& message : writer->messages)
            if (message.find(part) != std::wstring::npos)
                return true;
        return false;
    }
    // Whether a record came from a function whose name contains the text.
    bool LoggedFrom(const std::string& function)
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        for (const std::string& name : writer->functions)
            if (name.find(function) != std::string::npos)
                return true;
        return false;
    }
    size_t MessageCount()
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        return writer->messages.size();
    }

private:
    Log::Logger logger;
    std::shared_ptr<CapturingWriter> writer = std::make_shared<CapturingWriter>();
    AssertManager* manager = nullptr;
    Log::ILogger* previousLogger = nullptr;
    AssertManager::Callback previousCallback;
    int32_t previousStackTraceDepth = 0;
};

}  // namespace Tavrin::Core::Testing
