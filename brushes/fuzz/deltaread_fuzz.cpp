// Reading a guide delta's float list from arbitrary bytes: the old form (bytes taken as floats) and
// the lossless form (bytes wrapped as its chunk payload). Either reads or is refused, without a
// crash or an exception, and a refused read leaves the record unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brushes/guidesdelta.h"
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
    if (size == 0)
        return 0;
    std::vector<float> list;
    if (data[0] & 1) {
        list.resize((size - 1) / 4);
        if (!list.empty())
            std::memcpy(list.data(), data + 1, list.size() * 4);
    } else {
        const size_t bytes = size - 1;
        list = {-1.5f, static_cast<float>(bytes & 0xFFFFu), static_cast<float>(bytes >> 16)};
        for (size_t i = 1; i < size; i += 2)
            list.push_back(static_cast<float>(data[i] | (i + 1 < size ? data[i + 1] << 8 : 0)));
    }
    try {
        GuidesDelta delta;
        std::vector<uint8_t> before, after;
        {
            auto out = Tavrin::MakeMemoryChunkOutputStream(before);
            delta.Save(*out);
        }
        if (!delta.ReadFloatList(Tavrin::Span<const float>(list.data(), static_cast<int32_t>(list.size())))) {
            auto out = Tavrin::MakeMemoryChunkOutputStream(after);
            delta.Save(*out);
            if (after != before)
                __builtin_trap();
        }
    } catch (...) {
        __builtin_trap();
    }
    return 0;
}
