// Arbitrary bytes as the physics modifier's initial-state chunk (scripts/fuzz
// kavrilon_max_fuzz_initialstate).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugins/autodesk/max/fuzz/initialstatefuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    if (!initialstatefuzz::CheckInitialStateChunk(bytes))
        std::abort();
    return 0;
}
