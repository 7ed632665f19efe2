// Loads arbitrary bytes as a saved hair; a hair that loads is read back, its frames and bounds are
// computed, and it is saved and loaded again.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "hair/hair.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"
#include "nativetools/fuzz/quietlog.h"

namespace {
using Quiet = Tavrin::Fuzz::QuietLog;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    using namespace Tavrin;
    using Plugins::Kavrilon::Hair;
    using CoordinateSpace = Kavrilon::IHair::CoordinateSpace;
    auto stream = MakeMemoryChunkInputStream(data, size);
    Hair hair;
    if (!hair.Load(*stream))
        return 0;
    std::vector<Geometry::Vector3> points;
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        int32_t count = 0;
        if (!hair.GetStrandPointCounts(s, 1, &count) || count <= 0)
            continue;
        points.resize(static_cast<size_t>(count));
        hair.GetStrandPoints(s, 0, count, points.data(), CoordinateSpace::Object);
        hair.GetStrandPoints(s, 0, count, points.data(), CoordinateSpace::Strand);
    }
    hair.GetTopologyHash();
    hair.ValidateVertexStrandIndices();
    try {
        hair.GetBoundingBox();
    } catch (const std::logic_error&) {
        // Failed checks of the frame computation throw by design.
    }
    std::vector<uint8_t> bytes;
    {
        auto output = MakeMemoryChunkOutputStream(bytes);
        if (!hair.Save(*output))
            __builtin_trap();
    }
    Hair again;
    auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    if (!again.Load(*input))
        __builtin_trap();
    return 0;
}
