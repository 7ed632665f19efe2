// Random sequences of create, discard, remove, join, select, clear and step through the manager.

#include <cstddef>
#include <cstdint>

#include "solver/fuzz/managerrun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Tavrin::Zelk::Fuzz::RunManagerSequence(data, size))
        __builtin_trap();
    return 0;
}
