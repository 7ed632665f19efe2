// libFuzzer entry: see deltarun.h for the properties checked.

#include <cstddef>
#include <cstdint>

#include "brushes/fuzz/deltarun.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Corrupt data is expected here: keep its warnings and failed checks off the fuzzer's output.
    static const bool quiet = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        Tavrin::AssertManagerInstance()->callback = nullptr;
        Tavrin::AssertManagerInstance()->stackTraceDepth = 0;
        return true;
    }();
    (void)quiet;
    try {
        if (!Tavrin::Plugins::Kavrilon::Fuzz::RunDeltaLoad(data, size))
            __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
