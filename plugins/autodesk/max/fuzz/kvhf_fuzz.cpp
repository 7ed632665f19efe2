// Loads arbitrary bytes as a native hair file into a plain hair and into guides, and as the guides'
// chunk records; what loads is read back, saved in both modes and loaded again (a binary save
// always, a text save without a crash).

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "nativetools/chunkstreams.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/fuzz/quiethost.h"

namespace {
using Quiet = Tavrin::Fuzz::QuietHost;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    using Tavrin::Plugins::Autodesk::Max::Kavrilon::Guides;
    {
        auto chunks = Tavrin::MakeMemoryChunkInputStream(data, size);
        Guides guides;
        if (guides.Load(*chunks)) {
            guides.GetStrandSelection();
            guides.GetVisibleStrands();
            guides.GetUnfrozenStrands();
        }
    }
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
        Guides guides;
        if (guides.LoadFromStream(in, L"fuzz.kvh", nullptr)) {
            std::ostringstream out(std::ios::binary);
            uint32_t flags = 0x4;
            if (!guides.SaveToStream(out, flags))
                __builtin_trap();
            std::istringstream again(out.str(), std::ios::binary);
            Guides back;
            if (!back.LoadFromStream(again, L"again.kvh", nullptr))
                __builtin_trap();
        }
    }
    using Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair;
    using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    Hair hair;
    uint32_t flags = 0;
    if (!hair.LoadFromStream(in, L"fuzz.kvh", &flags))
        return 0;
    std::vector<Tavrin::Geometry::Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), CoordinateSpace::Object);
    for (uint32_t mode : {0u, 1u}) {
        std::ostringstream out(std::ios::binary);
        uint32_t written = (flags & ~1u) | mode;
        if (!hair.SaveToStream(out, written))
            __builtin_trap();
        std::istringstream again(out.str(), std::ios::binary);
        Hair back;
        // Text keeps six significant digits, so frames of nonsense points may not survive it;
        // binary is exact and must load again.
        if (!back.LoadFromStream(again, L"again.kvh", nullptr) && mode == 0)
            __builtin_trap();
    }
    return 0;
}
