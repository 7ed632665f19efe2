// Arbitrary bytes read as a capture file, and what reads written and read back.

#include <cstddef>
#include <cstdint>

#include "solver/fuzz/capturefilerun.h"

// HDF5 sizes some of its metadata buffers from the file and, when malloc fails on a damaged size,
// refuses the file (as the corpus replay in the plain build shows). Under the sanitizer that
// failure must be the same returned null, not a report; operator new still reports.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Tavrin::Zelk::Fuzz::RunCaptureFile(data, size))
        __builtin_trap();
    return 0;
}
