// The chunk reader on arbitrary bytes: no crash, hang, huge allocation or broken invariant.

#include <cstddef>
#include <cstdint>

#include "nativetools/fuzz/chunkwalk.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Corrupt data is expected here: keep its warnings off the fuzzer's output.
    static const bool quiet = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        return true;
    }();
    (void)quiet;
    if (!Tavrin::Fuzz::WalkChunkBytes(data, size))
        __builtin_trap();
    return 0;
}
