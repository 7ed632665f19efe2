#pragma once
// Corrupt input is what a fuzz target is fed: its warnings and failed checks go to a logger that
// keeps nothing, and no stack is walked, so the fuzzer's output holds only findings.

#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Fuzz {

struct QuietLog {
    QuietLog() : logger(Log::None)
    {
        Log::SetLogger(&logger);
        AssertManager* manager = AssertManagerInstance();
        manager->logger = &logger;
        manager->callback = nullptr;
        manager->stackTraceDepth = 0;
    }
    Log::Logger logger;
};

}  // namespace Tavrin::Fuzz
