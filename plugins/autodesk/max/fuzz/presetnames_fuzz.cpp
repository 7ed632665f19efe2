// Stored preset category and file names and script literals over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plugins/autodesk/max/fuzz/presetnamesfuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!presetnamesfuzz::CheckPresetNames(std::span<const uint8_t>(data, size)))
        std::abort();
    return 0;
}
