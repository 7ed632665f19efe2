// Script text for the evaluator: any input parses, runs or fails with a MAXScript error.

#include "platform/max/fuzz/scriptrun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Fuzz::RunScriptBytes(data, size))
        __builtin_trap();
    return 0;
}
