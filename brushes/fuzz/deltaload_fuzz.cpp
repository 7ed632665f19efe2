// Loading a guide delta's chunk form from arbitrary bytes: no crash, no exception, no allocation
// beyond what the bytes hold; a record that loads saves and loads back to the same bytes and applies
// to guides without fault.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Tavrin::Log::GetLogger()->maxLevel = Tavrin::Log::None;
        Tavrin::AssertManagerInstance()->callback = nullptr;
        Tavrin::AssertManagerInstance()->stackTraceDepth = 0;
        return true;
    }();
    (void)quiet;
    using namespace Tavrin::Plugins::Kavrilon;
    try {
        GuidesDelta delta;
        auto input = Tavrin::MakeMemoryChunkInputStream(data, size);
        if (!delta.Load(*input))
            return 0;
        std::vector<uint8_t> saved;
        {
            auto output = Tavrin::MakeMemoryChunkOutputStream(saved);
            if (!delta.Save(*output))
                __builtin_trap();
        }
        GuidesDelta again;
        auto reread = Tavrin::MakeMemoryChunkInputStream(saved.data(), saved.size());
        if (!again.Load(*reread))
            __builtin_trap();
        std::vector<uint8_t> resaved;
        {
            auto output = Tavrin::MakeMemoryChunkOutputStream(resaved);
            again.Save(*output);
        }
        if (resaved != saved)
            __builtin_trap();
        // Records of absurd size are refused by the loader's bounds; keep replay cheap anyway.
        if (delta.GetCreatedRootPoints().size() < 4096 && delta.GetShapeChanges().size() < 4096) {
            auto guides = Testing::MakeGuides({.strandCount = 3, .strandChannels = 1, .vertexChannels = 1});
            delta.Apply(*guides);
        }
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
