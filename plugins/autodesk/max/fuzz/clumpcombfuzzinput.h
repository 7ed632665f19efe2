#pragma once
// Arbitrary bytes as the stored tables of a loaded Clump modifier (its clumps, roots, per-clump
// curves and values) and of a loaded Surface Comb above it (sinks, mirrors, lengths, the field),
// each table a count byte and its entries, read until the bytes run out: lying lengths and bad
// indices as a damaged scene brings them. The fuzz target and the corpus replay share it.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/fuzz/rootcachefuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"

namespace clumpcombfuzz {

// The clump modifier's stored-state tables: the pattern indices, the ids from the barycentric
// coordinates to the per-clump twists and pattern indices, and the centre guide ids.
inline std::vector<ParamID> ClumpStateTables(IParamBlock2* block)
{
    using Cm = Tavrin::Plugins::Autodesk::Max::Kavrilon::ClumpModifier;
    std::vector<ParamID> ids;
    for (ParamID id = Cm::Parameter_ClumpPatternIndices; id <= Cm::Parameter_ClumpCenterGuideIds; ++id) {
        const ParamDef* def = block->GetDesc() ? block->GetDesc()->GetParamDefByID(id) : nullptr;
        if (def != nullptr && (def->type & TYPE_TAB) != 0)
            ids.push_back(id);
    }
    return ids;
}

inline void FillClumpCombTables(IParamBlock2* clumpBlock, IParamBlock2* combBlock, std::span<const uint8_t> bytes)
{
    using Sc = Tavrin::Plugins::Autodesk::Max::Kavrilon::SurfaceCombModifier;
    rootcachefuzz::ByteReader in(bytes);
    const std::vector<ParamID> clumpTables = ClumpStateTables(clumpBlock);
    rootcachefuzz::FillTables(clumpBlock, in, clumpTables);
    const ParamID combTables[] = {Sc::Parameter_SinkPts,           Sc::Parameter_SinkInd,
                                  Sc::Parameter_SinkLengths,       Sc::Parameter_SinkMirrorTypes,
                                  Sc::Parameter_SinkMirrorSourceIndices, Sc::Parameter_VertexSinkDirections,
                                  Sc::Parameter_VertexFaceAssociations};
    rootcachefuzz::FillTables(combBlock, in, combTables);
}

}  // namespace clumpcombfuzz
