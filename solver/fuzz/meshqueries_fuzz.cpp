// Collision meshes from arbitrary arrays, then point queries.

#include <cstddef>
#include <cstdint>

#include "solver/fuzz/meshrun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Tavrin::Zelk::Fuzz::RunMeshQueries(data, size))
        __builtin_trap();
    return 0;
}
