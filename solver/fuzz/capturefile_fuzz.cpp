// Arbitrary bytes read as a capture file, and what reads written and read back.

#include <cstddef>
#include <cstdint>

#include "solver/fuzz/capturefilerun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Tavrin::Zelk::Fuzz::RunCaptureFile(data, size))
        __builtin_trap();
    return 0;
}
