#pragma once
// Parameter structs of the guide editing and clustering operators an operator-stack record can
// hold (grounding has its own header). Members are declared in visiting order. In the clustering
// structs the strand group is one group number, not a pattern.

#include <cstdint>
#include <vector>

#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

struct EditGuidesParams {
    // neighbourCount and maxDistance are visited only when enabled.
    struct SoftSelection {
        bool enabled = false;
        uint32_t neighbourCount = 0;
        DistanceParam maxDistance = 0.0f;
    };
    bool useStrandGroups = false;
    float applyAmount = 0.0f;
    // The guide delta's chunk save, as a memory chunk output stream writes it.
    std::vector<uint8_t> guidesDeltaData;
    SoftSelection softSelection;
};

struct GuideClusteringParams {
    struct Wisp {
        bool used = false;
        float size = 0.0f;
        DistanceParam offset = 0.0f;
        TexmapAndChannelParam sizeMapAndChannel;
    };
    struct Twist {
        float amount = 0.0f;
        TexmapAndChannelParam mapAndChannel;
    };
    uint32_t strandGroup = 0;
    float clusterAmount = 0.0f;
    TexmapAndChannelParam clusterMapAndChannel;
    Wisp wisp;
    Twist twist;
    CurveParam amountDiagram;
};

struct ShapeKnotParam {
    Matrix3x4 transform{};
    float position = 0.0f;
};

struct HairClusteringParams {
    // Visited only when rememberClusters is true.
    struct RememberedClusters {
        std::vector<uint32_t> clusterIndices;
        std::vector<uint32_t> strandClusterIndices;
    };
    uint32_t strandGroup = 0;
    uint32_t clusterCount = 0;
    int32_t randomSeed = 0;
    bool rememberClusters = false;
    std::vector<ShapeKnotParam> shapeKnots;
    bool useUVCoordinates = false;
    float threshhold = 0.0f;
    TextureMapParam clusterMapOrNull;
    NullableParam<ChannelParam> clusterChannelOrNull;
    TextureMapParam threshholdMapOrNull;
    RememberedClusters rememberedClusters;
};

void SerializeParams(EditGuidesParams& params, ParamSerializer& serializer);
void SerializeParams(GuideClusteringParams& params, ParamSerializer& serializer);
void SerializeParams(HairClusteringParams& params, ParamSerializer& serializer);

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
