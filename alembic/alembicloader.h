#pragma once
// The curves objects of an Alembic archive as one flat record of arrays: points of every loaded
// sample (sample after sample, each holding every loaded object's points), strand point counts,
// widths, texture coordinates, ids, groups and the channel user properties the exporter writes.

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

class HairBase;
using Geometry::Vector3;

class AlembicLoader {
public:
    struct LoadOptions {
        bool loadPositions = true;
        bool loadWidths = true;
        bool loadTextureCoordinates = true;
        bool loadStrandChannels = true;
        bool loadVertexChannels = true;
        bool loadStrandGroups = true;
    };

    struct LoadedHair {
        int32_t vertexCount = 0;
        int32_t sampleCount = 0;
        std::vector<Vector3> positions;
        std::vector<int32_t> pointCounts;
        std::vector<float> widths;
        std::vector<Vector3> textureCoordinates;  // (u, v, 0) per point or per strand
        std::vector<int32_t> strandIds;
        std::vector<int32_t> strandGroups;
        std::vector<float> vertexChannelData;
        std::vector<float> strandChannelData;
        std::vector<int32_t> vertexChannelIndices;
        std::vector<std::wstring> vertexChannelNames;
        std::vector<int32_t> strandChannelIndices;
        std::vector<std::wstring> strandChannelNames;
        std::vector<float> sampleTimes;
    };

    // A path ending in ".abc", in any case.
    static bool CanLoadFromFile(const std::wstring& filePath);
    // False, with the reason logged, for a file that is not a readable archive of curves; a damaged
    // or lying archive never crashes nor allocates what it claims.
    static bool LoadFromFile(LoadedHair& data, const std::wstring& filePath, const LoadOptions& options,
                             bool firstSampleOnly);
};

// The first sample of the archive's curves into the hair; false, with the hair untouched, when the
// archive cannot be read or has no vertices. sampleCount, when given, receives the archive's samples.
bool LoadHairFromAlembicFile(HairBase& hair, const std::wstring& filePath,
                             const AlembicLoader::LoadOptions& options = {}, int32_t* sampleCount = nullptr);

}  // namespace Tavrin::Plugins::Kavrilon
