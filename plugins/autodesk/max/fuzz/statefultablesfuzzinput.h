#pragma once
// Arbitrary bytes as the stored tables a loaded scene hands the adopt external guides modifier
// (reference topology, strand ids, vertices) or the strand animation modifier (legacy "nodeSID"
// over "nodeData"): a byte choosing the modifier, three 32-bit counts (the int table, the second
// table, the vertices), then int32 values read until the bytes run out and repeated to the count.
// The fuzz target and the corpus replay of the test run share it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "geometry/native/matrix.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/adoptexternalguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandanimationmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

namespace statefultablesfuzz {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;

enum class Target { Adopt, LegacyAnimation };

// Tables past this stay this long: far past any reference a scene holds for a test's strands.
constexpr uint32_t kMaxEntries = 1u << 12;

struct Tables {
    Target target = Target::Adopt;
    std::vector<int32_t> ints;
    uint32_t secondCount = 0;
    uint32_t vertexCount = 0;
};

inline uint32_t ReadCount(std::span<const uint8_t> bytes, size_t at)
{
    uint32_t value = 0;
    if (bytes.size() >= at + sizeof(value))
        std::memcpy(&value, bytes.data() + at, sizeof(value));
    return std::min(value, kMaxEntries);
}

inline Tables TablesOf(std::span<const uint8_t> bytes)
{
    Tables tables;
    tables.target = (!bytes.empty() && bytes[0] % 2 == 1) ? Target::LegacyAnimation : Target::Adopt;
    const uint32_t count = ReadCount(bytes, 1);
    tables.secondCount = ReadCount(bytes, 5);
    tables.vertexCount = ReadCount(bytes, 9);
    const size_t given = bytes.size() > 13 ? (bytes.size() - 13) / sizeof(int32_t) : 0;
    tables.ints.assign(count, 0);
    for (uint32_t i = 0; i < count && given > 0; ++i)
        std::memcpy(&tables.ints[i], bytes.data() + 13 + (i % given) * sizeof(int32_t), sizeof(int32_t));
    return tables;
}

// The tables into the block of a modifier of the chosen kind.
inline void FillTables(IParamBlock2* block, const Tables& tables)
{
    using Tavrin::Plugins::Autodesk::Max::SetIntTab;
    if (tables.target == Target::Adopt) {
        using A = Kv::AdoptExternalGuidesModifier;
        SetIntTab(block, A::Parameter_ReferenceHairTopology, tables.ints);
        std::vector<int32_t> ids(tables.secondCount);
        for (uint32_t i = 0; i < tables.secondCount; ++i)
            ids[i] = static_cast<int32_t>(i);
        SetIntTab(block, A::Parameter_ReferenceHairStrandIds, ids);
        std::vector<Tavrin::Geometry::Vector3> vertices(tables.vertexCount);
        for (uint32_t i = 0; i < tables.vertexCount; ++i)
            vertices[i] = Tavrin::Geometry::Vector3(static_cast<float>(i % 8), 0.0f, static_cast<float>(i / 8));
        Tavrin::Plugins::Autodesk::Max::SetPoint3Tab(block, A::Parameter_ReferenceHairVertices, vertices);
        return;
    }
    using S = Kv::StrandAnimationModifier;
    SetIntTab(block, S::Parameter_NodeSID, tables.ints);
    block->SetCount(S::Parameter_NodeData, static_cast<int>(tables.secondCount));
}

}  // namespace statefultablesfuzz
