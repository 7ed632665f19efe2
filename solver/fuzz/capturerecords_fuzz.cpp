// Decoded captures recreated in and written back into a small solver.

#include <cstddef>
#include <cstdint>

#include "solver/fuzz/capturerun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Tavrin::Zelk::Fuzz::RunCaptureRecords(data, size))
        __builtin_trap();
    return 0;
}
