#pragma once
// A host-independent copy of one triangle mesh as a record carries it: positions and per-vertex
// normals in the host's object coordinates, every mapping channel's coordinates, a colour set per
// channel (three colours per face, never shared) and 1-based face material ids.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Kavrilon::Standalone {

namespace Operators {
class ParamSerializer;
}

// Corner 0, 1, 2 of a face.
using IndexTriple = std::array<uint32_t, 3>;

struct LocationData {
    std::vector<Operators::Vector3> allLocations;
    std::vector<IndexTriple> faceLocationIndices;
};

struct NormalData {
    std::vector<Operators::Vector3> allNormals;
    std::vector<IndexTriple> faceNormalIndices;
};

struct TextureChannelData {
    std::string name;
    std::vector<Operators::Vector3> allUVs;
    std::vector<IndexTriple> faceUVIndices;
};

struct ColorSetData {
    // Red, green, blue.
    std::vector<Operators::Vector3> allColors;
    std::vector<IndexTriple> faceColorIndices;
};

struct TriangleMeshData {
    LocationData locations;
    NormalData normals;
    std::vector<TextureChannelData> textureChannels;
    std::vector<ColorSetData> colorSets;
    std::vector<uint16_t> faceMaterialIDs;
};

// The keys do not carry the mesh's place in the record: every mesh record uses the same ones.
void SerializeParams(TriangleMeshData& mesh, Operators::ParamSerializer& serializer);

}  // namespace Tavrin::Plugins::Kavrilon::Standalone
