#pragma once
// Arbitrary bytes as the remembered-root and detached-root tables of a Guides from Surface
// modifier's block: flags first, then the tables, each a count and its entries, all read until the
// bytes run out. The fuzz target and the corpus replay of the test run share it.

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"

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

// Fills the block's root tables from the bytes; counts are kept small so a run stays short.
inline void FillRootTables(IParamBlock2* block, std::span<const uint8_t> bytes)
{
    using M = Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesFromMeshModifier;
    ByteReader in(bytes);
    const uint8_t flags = in.Next<uint8_t>();
    block->SetValue(M::Parameter_RememberPositions, 0, flags & 1);
    block->SetValue(M::Parameter_DetachRoots, 0, (flags >> 1) & 1);
    block->SetValue(M::Parameter_ForceSequentialStrandIds, 0, (flags >> 2) & 1);
    const ParamID tables[] = {M::Parameter_CacheFaces, M::Parameter_CacheBarycentricCoordinates, M::Parameter_CachedRootRotations,
                              M::Parameter_CachedStrandIds, M::Parameter_DetachedRootPositions, M::Parameter_DetachedRootDirections};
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

}  // namespace rootcachefuzz
