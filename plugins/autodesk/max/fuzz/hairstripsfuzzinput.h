#pragma once
// Arbitrary bytes as the scene chunks of a Hair Strips object. A refused load must leave the
// object's curve and overrides as a new object has them; a load that succeeds must save, and what
// it saved must load back to the same curve and overrides. The fuzz target and the corpus replay
// of the tests share it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"

namespace hairstripsfuzz {

using Strips = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromMeshStripsObject;

inline bool SameKnots(const Strips::Knots& a, const Strips::Knots& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

inline bool SameState(Strips& a, Strips& b)
{
    if (!SameKnots(a.globalVolumeDiagram.GetKnots(), b.globalVolumeDiagram.GetKnots()))
        return false;
    if (a.generator.volumeOverrides != b.generator.volumeOverrides ||
        a.generator.hairCountOverrides != b.generator.hairCountOverrides ||
        a.generator.distributionMethodOverrides != b.generator.distributionMethodOverrides ||
        a.generator.volumeCurveOverrides.size() != b.generator.volumeCurveOverrides.size())
        return false;
    for (auto i = a.generator.volumeCurveOverrides.begin(), j = b.generator.volumeCurveOverrides.begin();
         i != a.generator.volumeCurveOverrides.end(); ++i, ++j)
        if (i->first != j->first || !SameKnots(i->second, j->second))
            return false;
    return true;
}

// False when the object broke one of the rules above.
inline bool CheckLoad(std::span<const uint8_t> bytes)
{
    Strips object(true), fresh(true);
    ChunkReader reader(bytes);
    const IOResult loaded = object.Load(&reader);
    reader.DropPostLoadCallbacks();
    if (loaded != IO_OK)
        return SameState(object, fresh);
    for (const auto& [key, method] : object.generator.distributionMethodOverrides)
        if (method < 0 || method > 2)
            return false;
    // Nothing that is not a number reaches the generator.
    const auto finite = [](const Strips::Knots& knots) {
        for (const auto& k : knots)
            if (!std::isfinite(k.position) || !std::isfinite(k.value))
                return false;
        return true;
    };
    if (!finite(object.globalVolumeDiagram.GetKnots()))
        return false;
    for (const auto& [key, volume] : object.generator.volumeOverrides)
        if (!std::isfinite(volume))
            return false;
    for (const auto& [key, knots] : object.generator.volumeCurveOverrides)
        if (!finite(knots))
            return false;
    ChunkWriter writer;
    if (object.Save(&writer) != IO_OK || !writer.Ok())
        return false;
    Strips again(true);
    ChunkReader back(writer.Bytes());
    const IOResult reloaded = again.Load(&back);
    back.DropPostLoadCallbacks();
    return reloaded == IO_OK && SameState(object, again);
}

}  // namespace hairstripsfuzz
