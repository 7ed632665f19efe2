// Strand expressions from arbitrary text (a groom file carries it): no crash, hang or broken answer.

#include <cstddef>
#include <cstdint>

#include "hair/fuzz/expressionrun.h"
#include "nativetools/parallel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tavrin::ParallelForEnabled = false;
    if (!Tavrin::Plugins::Kavrilon::Fuzz::RunExpressionBytes(data, size))
        __builtin_trap();
    return 0;
}
