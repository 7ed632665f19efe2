// Loads arbitrary bytes as the scene chunks of a Hair Strips object (scripts/fuzz
// kavrilon_max_fuzz_hairstrips 240 CORPUS plugins/autodesk/max/fuzz/corpus/hairstrips).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/fuzz/hairstripsfuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace {

using QuietStrips = Tavrin::Fuzz::QuietHost;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietStrips quiet;
    if (!hairstripsfuzz::CheckLoad(std::span<const uint8_t>(data, size)))
        std::abort();
    return 0;
}
