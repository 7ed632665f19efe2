// Reads arbitrary bytes as scene chunks holding curve overrides (curveoverridesfuzzinput.h).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugins/autodesk/max/fuzz/curveoverridesfuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!curveoverridesfuzz::CheckLoad(data, size))
        std::abort();
    return 0;
}
