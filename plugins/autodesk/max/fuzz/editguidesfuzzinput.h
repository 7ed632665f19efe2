#pragma once
// Arbitrary bytes as the scene chunks of the Edit Guides modifier and of its per-node data. Any
// load keeps the selection level inside 0..3; a load that succeeds must save, and what it saved must
// load back to the same state. The fuzz target and the corpus replay of the tests share it.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"

namespace editguidesfuzz {

using Modifier = Tavrin::Plugins::Autodesk::Max::Kavrilon::EditGuidesModifier;

inline bool SameKnots(const Modifier::Knots& a, const Modifier::Knots& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

inline bool SameState(const Modifier& a, const Modifier& b)
{
    for (int d = 0; d < 2; ++d) {
        const auto& x = a.GetOverrideMap(d);
        const auto& y = b.GetOverrideMap(d);
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !SameKnots(i->second, j->second))
                return false;
    }
    // Floats by their bits: a NaN read from a file must come back as the same NaN.
    auto sameFloats = [](const Modifier::BrushMap<float>& x, const Modifier::BrushMap<float>& y) {
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || std::memcmp(&i->second, &j->second, sizeof(float)) != 0)
                return false;
        return true;
    };
    return a.selectionLevel == b.selectionLevel && a.modifierFlags == b.modifierFlags &&
           sameFloats(a.brushSizeOverrides, b.brushSizeOverrides) && sameFloats(a.brushStrengthOverrides, b.brushStrengthOverrides) &&
           sameFloats(a.brushLimitMaxOverrides, b.brushLimitMaxOverrides) && sameFloats(a.brushLimitMinOverrides, b.brushLimitMinOverrides) &&
           a.brushShapeOverrides == b.brushShapeOverrides && a.brushAlongSurfaceOverrides == b.brushAlongSurfaceOverrides &&
           a.brushAffectSelectedOnlyOverrides == b.brushAffectSelectedOnlyOverrides &&
           a.brushAffectByRootsOnlyOverrides == b.brushAffectByRootsOnlyOverrides &&
           a.brushRespectVertexWeightsOverrides == b.brushRespectVertexWeightsOverrides &&
           a.brushPreserveStrandLengthOverrides == b.brushPreserveStrandLengthOverrides &&
           a.brushSmoothOverrides == b.brushSmoothOverrides;
}

// False when the modifier broke one of the rules above.
inline bool CheckModifierLoad(std::span<const uint8_t> bytes)
{
    Modifier object(true);
    ChunkReader reader(bytes);
    const IOResult loaded = object.Load(&reader);
    reader.DropPostLoadCallbacks();
    if (object.selectionLevel < 0 || object.selectionLevel > 3)
        return false;
    if (loaded != IO_OK)
        return true;
    ChunkWriter writer;
    if (object.Save(&writer) != IO_OK || !writer.Ok())
        return false;
    Modifier again(true);
    ChunkReader back(writer.Bytes());
    const IOResult reloaded = again.Load(&back);
    back.DropPostLoadCallbacks();
    return reloaded == IO_OK && SameState(object, again);
}

inline std::vector<float> DeltaList(const Modifier::Data& data)
{
    std::vector<float> list;
    data.GetDelta().WriteFloatList(list);
    return list;
}

// False when the data broke the round trip.
inline bool CheckDataLoad(std::span<const uint8_t> bytes)
{
    Modifier::Data data;
    ChunkReader reader(bytes);
    if (data.Load(&reader) != IO_OK)
        return true;
    ChunkWriter writer;
    if (data.Save(&writer) != IO_OK || !writer.Ok())
        return false;
    Modifier::Data again;
    ChunkReader back(writer.Bytes());
    if (again.Load(&back) != IO_OK)
        return false;
    const std::vector<float> a = DeltaList(data), b = DeltaList(again);
    return again.reserved == data.reserved && a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The first byte picks the loader: even the modifier, odd the data.
inline bool CheckLoad(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return true;
    const std::span<const uint8_t> rest = bytes.subspan(1);
    return (bytes[0] & 1) == 0 ? CheckModifierLoad(rest) : CheckDataLoad(rest);
}

}  // namespace editguidesfuzz
