#pragma once
// Arbitrary bytes as the remembered-root and detached-root tables of a Guides from Surface
// modifier's block, then those of a Hair from Guides modifier above it: flags first, then the
// tables, each a count and its entries, all read until the bytes run out. The fuzz target and the corpus replay of the test run share it.

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/max/core/inode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"

namespace rootcachefuzz {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    template <class T>
    T Next()
    {
        T value{};
        if (at_ + sizeof(T) <= bytes_.size()) {
            std::memcpy(&value, bytes_.data() + at_, sizeof(T));
            at_ += sizeof(T);
        } else {
            at_ = bytes_.size();
        }
        return value;
    }
    bool Done() const { return at_ >= bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// Each table: a count byte, then its entries.
inline void FillTables(IParamBlock2* block, ByteReader& in, std::span<const ParamID> tables)
{
    for (ParamID id : tables) {
        const int count = in.Next<uint8_t>();
        block->SetCount(id, count);
        for (int i = 0; i < count; ++i) {
            switch (block->GetParameterType(id) & ~TYPE_TAB) {
            case TYPE_INT:
                block->SetValue(id, 0, in.Next<int32_t>(), i);
                break;
            case TYPE_FLOAT:
                block->SetValue(id, 0, in.Next<float>(), i);
                break;
            default: {
                const float x = in.Next<float>(), y = in.Next<float>(), z = in.Next<float>();
                block->SetValue(id, 0, Point3(x, y, z), i);
                break;
            }
            }
        }
    }
}

// Fills the block's root tables from the bytes; counts are kept small so a run stays short.
inline void FillRootTables(IParamBlock2* block, ByteReader& in)
{
    using M = Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesFromMeshModifier;
    const uint8_t flags = in.Next<uint8_t>();
    block->SetValue(M::Parameter_RememberPositions, 0, flags & 1);
    block->SetValue(M::Parameter_DetachRoots, 0, (flags >> 1) & 1);
    block->SetValue(M::Parameter_ForceSequentialStrandIds, 0, (flags >> 2) & 1);
    const ParamID tables[] = {M::Parameter_CacheFaces, M::Parameter_CacheBarycentricCoordinates, M::Parameter_CachedRootRotations,
                              M::Parameter_CachedStrandIds, M::Parameter_DetachedRootPositions, M::Parameter_DetachedRootDirections};
    FillTables(block, in, tables);
}

inline void FillRootTables(IParamBlock2* block, std::span<const uint8_t> bytes)
{
    ByteReader in(bytes);
    FillRootTables(block, in);
}

// The guide count a Hair from Guides modifier met at its last evaluation.
inline int GuidesMetBy(INode* node, Modifier* hair)
{
    using Data = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromGuidesModifier::Data;
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i) == hair)
            if (auto* data = dynamic_cast<Data*>(derived->GetModContext(i)->localData))
                return data->inputGuides->GetStrandCount();
    return 0;
}

// What follows the guides' tables: the Hair from Guides modifier's remembered roots and partings.
// Flag 1 turns remembering on; with flag 2 the next byte is the guide count the cache claims to be
// made for, else it claims the guides it meets (guideCount), so that it is read, not ignored.
inline void FillHairRootTables(IParamBlock2* block, ByteReader& in, int guideCount)
{
    using M = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairFromGuidesModifier;
    if (in.Done())
        return;
    const uint8_t flags = in.Next<uint8_t>();
    const int claimed = (flags & 2) != 0 ? static_cast<int>(in.Next<uint8_t>()) : guideCount;
    const ParamID tables[] = {M::Parameter_CacheFaces, M::Parameter_CacheBarycentricCoordinates,
                              M::Parameter_CachedGuideDependencyOffsets, M::Parameter_CacheGuideDependencyIndices,
                              M::Parameter_CacheGuideDependencyWeights, M::Parameter_CacheStrandIds,
                              M::Parameter_PartPts, M::Parameter_PartNorm};
    FillTables(block, in, tables);
    block->SetValue(M::Parameter_CachedInputGuideCount, 0, claimed);
    // Last, so that turning remembering on reads the tables just filled.
    block->SetValue(M::Parameter_RememberPositions, 0, flags & 1);
}

}  // namespace rootcachefuzz
