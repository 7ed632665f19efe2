#pragma once
// Arbitrary bytes as scene chunks holding curve overrides: every top-level chunk is handed to the
// override loader of a two-diagram owner with chunk ids 10 and 12. A refused chunk must leave the
// overrides as they were; what loads must save and load back to the same maps. The fuzz target and
// the corpus replay of the test run share it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curveoverrides.h"

namespace curveoverridesfuzz {

using Tavrin::Plugins::Autodesk::Max::Kavrilon::CurveOverrideMap;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::LoadCurveOverrideChunk;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::SaveCurveOverrides;

inline bool Same(const CurveOverrideMap& a, const CurveOverrideMap& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.size() != j->second.size() ||
            (!i->second.empty() && std::memcmp(i->second.data(), j->second.data(), i->second.size() * sizeof(i->second[0])) != 0))
            return false;
    return true;
}

// False when a refused chunk changed the overrides or what loaded does not come back the same.
inline bool CheckLoad(const uint8_t* data, size_t size)
{
    CurveOverrideMap maps[2];
    ChunkReader reader(std::span<const uint8_t>(data, size));
    while (reader.OpenChunk() == IO_OK) {
        const USHORT id = reader.CurChunkID();
        if (id == 10 || id == 12) {
            CurveOverrideMap& map = maps[id == 10 ? 0 : 1];
            const CurveOverrideMap before = map;
            if (LoadCurveOverrideChunk(&reader, id, map) != IO_OK && !Same(before, map))
                return false;
        }
        reader.CloseChunk();
    }
    for (int i = 0; i < 2; ++i) {
        const uint16_t chunk = i == 0 ? 10 : 12;
        ChunkWriter writer;
        if (SaveCurveOverrides(&writer, chunk, maps[i]) != IO_OK || !writer.Ok())
            return false;
        ChunkReader back(writer.Bytes());
        CurveOverrideMap loaded;
        if (back.OpenChunk() != IO_OK || LoadCurveOverrideChunk(&back, chunk, loaded) != IO_OK || !Same(loaded, maps[i]))
            return false;
    }
    return true;
}

}  // namespace curveoverridesfuzz
