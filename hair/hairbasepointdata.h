#pragma once
// Values at strands and points of a hair base: data channels, mesh colours under the roots, root and
// point texture coordinates (from the hair's own channels, the distribution mesh, or the guides the
// strands came from), widths from rendering records, groups from a channel, strand lengths and the
// nearest root.

#include <cstdint>
#include <vector>

#include "hair/hairbase.h"

namespace Tavrin::Plugins::Kavrilon {

class IHairRenderingProperties2;

// Channel types: 0 per-strand channel, 1 per-vertex channel, 2 mapping channel of the distribution
// mesh read as a colour. An out-of-range strand is reported and gives 0; another type throws.
float GetPointData(const HairBase& hair, int32_t channelType, int32_t channelIndex, int32_t strandIndex,
                   int32_t pointIndex);
// Three channels from channelIndex on (stopping at the first failed read), or the mesh colour itself.
void GetPointData3(const HairBase& hair, Vector3& out, int32_t channelType, int32_t channelIndex,
                   int32_t strandIndex, int32_t pointIndex);

// count -1 means to the end.
bool GetStrandTextureCoordinates(const HairBase& hair, Vector3* out, int32_t channel, int32_t firstStrand,
                                 int32_t count);
bool GetRootTextureCoordinates(const HairBase& hair, Vector3* out, int32_t channel);
Vector3 GetVertexTextureCoordinate(const HairBase& hair, int32_t vertexIndex, int32_t channel);
// w is the point's position along the strand.
Vector3 GetPointTextureCoordinate(const HairBase& hair, int32_t strandIndex, int32_t pointIndex, int32_t channel);

// The root coordinates of the first count strands in a mapping channel of the mesh.
bool GetRootTextureCoordinatesFromMesh(const HairBase& hair, const TriangleMeshAccessHandle& mesh,
                                       int32_t mappingChannel, int32_t count, Vector3* out);
// Hair channel i from mapping channel i + 1, per strand.
bool SetTextureCoordinatesFromMesh(HairBase& hair, const TriangleMeshAccessHandle& mesh);
// Channel 0 from mapping channel 0, per strand.
bool SetRootTextureCoordinatesFromMesh(HairBase& hair, const TriangleMeshAccessHandle& mesh);

void ApplyWidthProperties(HairBase& hair, const IHairRenderingProperties2& properties);
// Groups from the per-strand channel "Groups", truncated toward zero.
bool SetStrandGroupsFromChannel(HairBase& hair);
// Over the stored space; the segment lengths are written when asked for.
float GetStrandLength(const IHair& hair, int32_t strandIndex, float* segmentLengths);
// The strand whose root (object space) is nearest to the point, among all strands or those with the
// given ids; nothing is written when there is no candidate.
void FindClosestStrandRoot(const IHair& hair, const Vector3& point, int32_t* outIndex,
                           const std::vector<int32_t>* strandIds = nullptr);

}  // namespace Tavrin::Plugins::Kavrilon
