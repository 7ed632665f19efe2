#pragma once
// The records the solver code logs in-process, kept for checking; installed as the global logger
// for its lifetime. The default maximum level is the library logger's (Info).

#include <string>
#include <utility>
#include <vector>

#include "nativetools/stringtools.h"
#include "nativetools/tests/logcapture.h"

namespace Tavrin::Zelk::Testing {

class LogCapture {
public:
    explicit LogCapture(int32_t maxLevel = Log::Info) : capture(maxLevel), scope(&capture.logger) {}

    std::vector<std::pair<int32_t, std::string>> Records()
    {
        std::lock_guard lock(capture.writer->mutex);
        std::vector<std::pair<int32_t, std::string>> records;
        for (const Log::Record& record : capture.writer->records)
            records.emplace_back(record.level, ToNarrowString(record.message));
        return records;
    }
    int Count(int32_t level, const std::string& text)
    {
        int count = 0;
        for (const auto& [l, t] : Records())
            count += l == level && t == text;
        return count;
    }
    void Clear()
    {
        std::lock_guard lock(capture.writer->mutex);
        capture.writer->records.clear();
    }

private:
    Tavrin::Testing::CaptureLogger capture;
    Tavrin::Testing::ScopedGlobalLogger scope;
};

}  // namespace Tavrin::Zelk::Testing
