#pragma once
// The value of one strand data channel (per strand, per vertex, or a mesh colour under the root) at a
// strand and point, as a float; 1 when no channel is chosen, so callers multiply unconditionally.

#include <cstdint>
#include <string_view>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Kavrilon {
class ITriangleMesh;
}

namespace Tavrin::Plugins::Kavrilon {

class HairBase;

// Reads through the hair base's point data.
class StrandChannelAccessor {
public:
    // The hair must be a hair base; another hair is reported and reads as no channel.
    bool SetHair(const Tavrin::Kavrilon::IHair& hair);
    // False, changing nothing, for no channel.
    bool Initialize(const Tavrin::Kavrilon::IHair& hair, const Tavrin::Kavrilon::StrandChannel& channel);
    float GetValue(uint32_t strandIndex, int32_t vertexIndex) const;
    const Tavrin::Kavrilon::StrandChannel& GetStrandChannel() const { return strandChannel_; }

private:
    Tavrin::Kavrilon::StrandChannel strandChannel_;
    const HairBase* hair_ = nullptr;
};

}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Kavrilon {

// Reads the hair interface, and mesh colours from the given source.
class StrandChannelAccessor {
public:
    StrandChannelAccessor() = default;
    StrandChannelAccessor(const StrandChannel& channel, const IHair* hair, ITriangleMesh* vertexColorSource);
    // Throws for a strand out of range, a mesh colour on hair without surface dependency and an
    // unknown channel type.
    float GetValue(int32_t strandIndex, int32_t vertexIndex) const;

private:
    StrandChannel channel_;
    const IHair* hair_ = nullptr;
    ITriangleMesh* vertexColorSource_ = nullptr;
};

// The first channel of the type with that name, or 4294967295.
uint32_t FindStrandChannel(const IHair& hair, IHair::StrandDataType type, std::wstring_view name);

}  // namespace Tavrin::Kavrilon
