#pragma once
// The rule the physics modifier's initial-state chunk loader keeps on any bytes: a chunk is read
// only when its count fits it exactly, and then writes back to the same bytes; a refused chunk
// leaves the name as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"

namespace initialstatefuzz {

inline bool CheckInitialStateChunk(const std::vector<uint8_t>& bytes)
{
    namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    const std::wstring before = L"kept";
    std::wstring name = before;
    if (!Kv::DecodeInitialStateChunk(bytes.data(), bytes.size(), name))
        return name == before;
    return Kv::EncodeInitialStateChunk(name) == bytes;
}

}  // namespace initialstatefuzz
