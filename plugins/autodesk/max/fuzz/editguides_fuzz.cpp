// Loads arbitrary bytes as the scene chunks of the Edit Guides modifier or of its per-node data
// (scripts/fuzz kavrilon_max_fuzz_editguides 240 CORPUS plugins/autodesk/max/fuzz/corpus/editguides).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "plugins/autodesk/max/fuzz/editguidesfuzzinput.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace {

using QuietEditGuides = Tavrin::Fuzz::QuietHost;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietEditGuides quiet;
    if (!editguidesfuzz::CheckLoad(std::span<const uint8_t>(data, size)))
        std::abort();
    return 0;
}
