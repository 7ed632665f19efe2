#pragma once
// The output of one scatter application, gathered before anything is written: the output strands'
// points and per-strand records, and for data channels and texture coordinates only where each output
// element comes from (ranges of source hairs). CopyOutput reads every source first and only then
// writes the output, so the input hair may also be the output.

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/ihair.h"
#include "operators/generators/textureatlas.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector2;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Kavrilon::StrandTopology;

struct SourceRange {
    int32_t source = 0;
    int32_t destination = 0;
    int32_t count = 0;
};

enum ScatterTextureMethod : int32_t {
    ScatterTexture_None = 0,
    ScatterTexture_CopyReference = 1,
    ScatterTexture_CopyInput = 2,
    ScatterTexture_Atlas = 3,
};
enum ScatterAtlasIslands : int32_t {
    ScatterAtlasIslands_PerReferenceHair = 0,
    ScatterAtlasIslands_PerStrandGroup = 1,
    ScatterAtlasIslands_Channel = 2,
};
enum ScatterAtlasScaling : int32_t {
    ScatterAtlasScaling_None = 0,
    ScatterAtlasScaling_Reference = 1,
    ScatterAtlasScaling_Input = 2,
};
enum ScatterPerStrandChannels : uint32_t {
    ScatterChannels_None = 0,
    ScatterChannels_Base = 1,
    ScatterChannels_Scattered = 2,
    ScatterChannels_Both = 3,
};

class ScatterData {
public:
    // Lists of ranges by source hair; the input hair is kept under null and visited first, the
    // references after it in the order they were first met.
    class RangeMap {
    public:
        void Add(IHair* source, int32_t sourceFirst, int32_t destinationFirst, int32_t count);
        const std::vector<std::pair<IHair*, std::vector<SourceRange>>>& Entries() const { return entries_; }

    private:
        std::vector<std::pair<IHair*, std::vector<SourceRange>>> entries_;
    };
    enum MapIndex : int32_t {
        Map_PerStrandChannels = 0,
        Map_PerVertexChannels = 1,
        Map_PerStrandTextures = 2,
        Map_PerVertexTextures = 3,
        Map_SeparatePerStrandTextures = 4,
        Map_SeparatePerVertexTextures = 5,
        Map_GeneratedPerStrandTextures = 6,
        Map_GeneratedPerVertexTextures = 7,
        MapCount = 8,
    };

    ScatterData();
    ~ScatterData();

    void Allocate(int32_t inputStrandCount);
    // False after logging when the strand names a parent that has no output strand.
    bool CopyInputStrand(IHair& hair, int32_t strand, int32_t inputStrandCount, IHair::CoordinateSpace space);
    void AddScatteredStrand(IHair& baseHair, IHair& referenceHair, int32_t baseStrand, int32_t referenceStrand,
                            int32_t referenceFirstVertex, int32_t pointCount, const MeshSurfacePosition& position);
    void AddSourceRange(IHair* source, int32_t sourceFirst, int32_t destinationFirst, int32_t count, MapIndex map);

    struct GatheredChannels {
        std::vector<StrandChannelName> names;
        std::vector<std::vector<float>> values;
    };
    // Channels merged by name over every source of the map's ranges.
    GatheredChannels GatherSelectedChannelData(IHair::StrandDataType type, int32_t elementCount) const;
    void CopySelectedChannelDataToOutput(IHair& output, IHair::StrandDataType type, int32_t elementCount) const;
    // Texture channels of the type matched by ordinal among each source's channels of that type.
    std::vector<std::vector<Vector3>> GetSelectedTextureCoordinatesByChannel(MapIndex map, IHair::StrandDataType type,
                                                                             int32_t elementCount) const;
    // One per-vertex coordinate array per gathered channel that could be laid out.
    // (gathered channel ordinal, coordinates) for each channel that could be laid out.
    std::vector<std::pair<size_t, std::vector<Vector3>>> CreateTextureAtlas(int32_t vertexCount) const;
    // Lays the texture coordinates that copied strands keep (maps 2 and 3) over gathered channels of
    // the same type and ordinal, appending channels the copied strands have beyond them.
    void OverlayCopiedStrandCoordinates(MapIndex map, IHair::StrandDataType type, int32_t elementCount,
                                        std::vector<std::vector<Vector3>>& channels) const;
    std::vector<AtlasCoordinate> LayOutIslandsInGrid(const AtlasIslandStore& islands) const;
    // Gathers everything from the sources, then writes the output in one pass.
    void CopyOutput(IHair& output, IHair::CoordinateSpace space, bool usePerStrandTransforms) const;

    int32_t outputStrandCount_ = 0;
    uint32_t outputVertexCount_ = 0;
    int32_t outputVertexOffset_ = 0;
    int32_t outputStrandIndex_ = 0;
    std::vector<Vector3> vertices_;
    std::vector<StrandTopology> strandTopologies_;
    std::vector<MeshSurfacePosition> surfacePositions_;
    std::vector<int32_t> strandIds_;
    std::vector<float> widths_;
    std::vector<int32_t> strandGroups_;
    std::vector<float> strandRotations_;
    std::vector<int32_t> inputToOutputStrand_;
    // Per output strand: true for an input strand copied unchanged.
    std::vector<bool> copiedStrands_;
    RangeMap sourceRanges_[MapCount];
    bool hasWidths_ = false;
    bool hasStrandRotations_ = false;
    bool hasStrandGroups_ = false;
    bool ignoredStrandsChannels = false;
    bool ignoredStrandsTextureCoordinates = false;
    bool perVertexChannels = false;
    bool perVertexTextureCoordinates = false;
    uint32_t perStrandChannels = 0;
    uint32_t perStrandTextureCoordinates = 0;
    bool separatePerStrandTextureCoordinates = false;
    bool separatePerVertexTextureCoordinates = false;
    bool useAtlas_ = false;
    int32_t textureCoordinateGenerationMethod = ScatterTexture_None;
    int32_t textureAtlasGenerationMethod = ScatterAtlasIslands_PerReferenceHair;
    int32_t textureAtlasScalingMethod = ScatterAtlasScaling_Reference;
    int32_t textureAtlasMaxIslandCount = 2;
    IHair* inputHair_ = nullptr;
    std::vector<int32_t> islandIds_;
    std::vector<Vector2> atlasScales_;
    bool useInputStrandGroups = false;

private:
    IHair& Source(IHair* key) const { return key != nullptr ? *key : *inputHair_; }
    IHair* Key(IHair* hair) const { return hair == inputHair_ ? nullptr : hair; }
};

}  // namespace Tavrin::Plugins::Kavrilon
