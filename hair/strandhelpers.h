#pragma once
// Helpers shared by operators and hosts: the strand channel reference and its packed one-integer
// form, channel reads, the strand subset of isolated display, matching strand roots to their closest
// samples in parallel, removing a file, and polyline re-sampling by point index.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "hair/ihair.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {
class HairBase;
class IGuides;
}

namespace Tavrin::Kavrilon {

enum StrandChannelType : int32_t {
    StrandChannelType_None = -1,
    StrandChannelType_PerStrand = 0,
    StrandChannelType_PerVertex = 1,
    StrandChannelType_MeshVertexColor = 2,
};

struct StrandChannel {
    int32_t type = StrandChannelType_None;
    uint32_t index = 0;
};
static_assert(sizeof(StrandChannel) == 8);

// Byte 0: per-strand channel + 1, byte 1: per-vertex channel + 1, byte 2: mesh colour set + 1; the
// first non-zero byte decides, 0 is no channel.
int32_t GetStrandChannelTypeFromPacked(int32_t code);
int32_t GetStrandChannelIndexFromPacked(int32_t code);
StrandChannel UnpackStrandChannel(int32_t code);
// The code of a channel chosen in the host's channel dialog; 0 when the type is above 2 or the
// index does not fit in a byte.
int32_t PackChannelChoice(int32_t type, int32_t index);

bool IsStrandChannelValid(const StrandChannel& channel, const IHair& hair);
// Per-strand, per-vertex or the mean of the mesh colour at the strand's root; false with out untouched
// for no channel or a failed read.
bool GetStrandChannelValue(const StrandChannel& channel, const Plugins::Kavrilon::HairBase& hair, int32_t strandIndex,
                           int32_t pointIndex, float& out);

// The same through the guides view; a mesh colour needs the guides' hair to be a HairBase.
bool IsStrandChannelValid(const StrandChannel& channel, Plugins::Kavrilon::IGuides& guides);
bool GetStrandChannelValue(const StrandChannel& channel, Plugins::Kavrilon::IGuides& guides, int32_t strandIndex,
                           int32_t pointIndex, float& out);

// The isolated strands (thinned by isolatedFraction) and an even spread of otherFraction of the rest;
// indices must be empty. False when isolatedIds is empty.
bool SelectIsolatedStrands(const std::unordered_set<int32_t>& isolatedIds, const IHair& hair, std::vector<int32_t>& indices,
                           float isolatedFraction, float otherFraction);

// chunkFirst and chunkEnd index the strands (or the subset list); the span holds the closest sample of
// each. Called concurrently for disjoint chunks.
using ClosestSampleCallback =
    std::function<void(const IHair& hair, int32_t chunkFirst, int32_t chunkEnd, Span<const int32_t> closestSampleIndices,
                       const std::vector<int32_t>* subset)>;
// False when there are no samples.
bool MapStrandsToClosestSamples(const std::vector<Vector3>& samples, const IHair& hair,
                                const ClosestSampleCallback& callback, const std::vector<int32_t>* subset = nullptr);

void DeleteFileIfExists(const std::wstring& path);

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Geometry {

// Fills the destination's points (its size is the new count) from the part of the source between the
// fractions start and end of its point range, evenly in point index. Fewer than two points on either
// side reports "src.size() >= 2 && dest.size() >= 2" and leaves the destination alone.
void Reinterpolate(Span<const Vector3> source, std::vector<Vector3>& destination, float start, float end);

}  // namespace Tavrin::Geometry
