/*
 * Redirects the process-wide logger and assert manager into memory for as long as an instance
 * lives, so that a test can ask whether a message was logged or how many checks failed. The
 * constructor saves the assert manager's settings and the destructor puts them back, so keep an
 * instance in the narrowest scope that covers the calls under test.
 */
#pragma once
// Keeps the log records and failed checks of one test.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Kavrilon::Testing {

class HairCaptureLog {
public:
    HairCaptureLog() : logger(Log::Debug)
    {
        logger.writers.push_back(writer);
        manager = AssertManagerInstance();
        previousLogger = manager->logger;
        previousCallback = manager->callback;
        previousDepth = manager->stackTraceDepth;
        manager->logger = &logger;
        manager->callback = nullptr;
        manager->stackTraceDepth = 0;
        // Starts the count at zero, so FailureCount() leaves out failures from before this
        // instance.
        manager->ResetFailureCount();
        Log::SetLogger(&logger);
    }
    ~HairCaptureLog()
    {
        // Both globals point at the member logger and must let go of it before it is destroyed.
        Log::SetLogger(nullptr);
        manager->logger = previousLogger;
        manager->callback = previousCallback;
        manager->stackTraceDepth = previousDepth;
    }
    HairCaptureLog(const HairCaptureLog&) = delete;
    HairCaptureLog& operator=(const HairCaptureLog&) = delete;

    uint32_t FailureCount() const { return manager->GetFailureCount(); }
    bool Logged(const std::wstring& part) const
    {
        // Records may arrive from other threads while the list is searched.
        std::lock_guard<std::mutex> lock(writer->mutex);
        for (const std::wstring& message : writer->messages)
            if (message.find(part) != std::wstring::npos)
                return true;
        return false;
    }

private:
    struct Writer : Log::IWriter {
        void Write(const Log::Record& record) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(record.message);
        }
        mutable std::mutex mutex;
        std::vector<std::wstring> messages;
    };

    Log::Logger logger;
    std::shared_ptr<Writer> writer = std::make_shared<Writer>();
    AssertManager* manager = nullptr;
    Log::ILogger* previousLogger = nullptr;
    AssertManager::Callback previousCallback;
    int32_t previousDepth = 0;
};

}  // namespace Tavrin::Kavrilon::Testing
