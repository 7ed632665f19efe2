#pragma once
// Parameter structs of the three generating operators and the root-distribution group that the
// first two share. Members are declared in visiting order (one exception is noted).

#include <cstdint>
#include <string>
#include <vector>

#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

// Visited without a key prefix: its keys stand at the top level of the enclosing struct.
struct RootDistributionParams {
    struct FaceFilter {
        NullableParam<uint16_t> materialIDOrNull;
        bool selectedOnly = false;
        // One flag per face of the distribution mesh.
        std::vector<bool> includedFaces;
    };
    struct Displacement {
        TextureMapParam mapOrNull;
        DistanceParam multiplier = 0.0f;
    };
    struct Map {
        TextureMapParam mapOrNull;
        NullableParam<uint16_t> meshColorChannelOrNull;
    };

    bool rememberRootPositions = false;
    // 0 uniform, 1 random by UV, 2 random by area, 3 random per face, 4 every vertex, 5 none of its
    // own, 6 every face centre, 7 even.
    int32_t method = 0;
    uint32_t desiredRootCount = 0;
    uint16_t uvChannel = 0;
    FaceFilter faceFilter;
    bool topologyBasedOrientation = false;
    Displacement displacement;
    Map map;
};

struct RememberedGuideRootParam {
    SurfacePositionParam meshSurfacePosition;
    friend bool operator==(const RememberedGuideRootParam&, const RememberedGuideRootParam&) = default;
};

struct GuidesFromMeshParams {
    struct Guide {
        DistanceParam length = 0.0f;
        float lengthRandomness = 0.0f;
        uint32_t pointCount = 0;
    };
    struct RememberedRoots {
        std::vector<RememberedGuideRootParam> roots;
        std::vector<uint32_t> strandIDs;
    };

    int32_t randomSeed = 0;
    const Mesh* distributionMeshPtr = nullptr;
    RootDistributionParams rootDistribution;
    bool useSequentialStrandIDs = false;
    Guide guide;
    RememberedRoots rememberedRoots;
};

struct GuideWeightParam {
    uint32_t strandId = 0;
    float weight = 0.0f;
    friend bool operator==(const GuideWeightParam&, const GuideWeightParam&) = default;
};

struct PartingPlaneParam {
    Vector3 point1{};
    Vector3 point2{};
    Vector3 normal{};
    DistanceParam threshold = 0.0f;
    friend bool operator==(const PartingPlaneParam&, const PartingPlaneParam&) = default;
};

struct HairFromGuidesParams {
    struct Viewport {
        NullableParam<float> desiredRootCountPercent;
        uint32_t desiredRootCount = 0;
    };
    struct GuideDependency {
        std::vector<uint32_t> indices;
        std::vector<GuideWeightParam> guides;
    };
    struct RememberedRoots {
        std::vector<SurfacePositionParam> meshSurfacePositions;
        GuideDependency guideDependency;
        std::vector<uint32_t> strandIDs;
    };
    struct RootData {
        bool usePerRootTopology = false;
        bool usePerStrandTransforms = false;
    };
    struct GuideAreaCalculation {
        struct Circle {
            bool throughNearest = false;
            DistanceParam radius = 0.0f;
        };
        int32_t method = 0;
        uint32_t guideCount = 0;
        Circle circle;
        bool useUVCoordinates = false;
    };
    struct Interpolation {
        int32_t method = 0;
        NullableParam<uint16_t> guideWeightStrandChannelOrNull;
        bool interpolateLength = false;
    };
    struct Parting {
        bool automatic = false;
        float angleThreshold = 0.0f;
        DistanceParam distanceThreshold = 0.0f;
        // Declared before groupMapOrNull, visited after it.
        NullableParam<ChannelParam> groupChannelOrNull;
        TextureMapParam groupMapOrNull;
        std::vector<PartingPlaneParam> custom;
    };

    bool useGuidesAsHair = false;
    int32_t randomSeed = 0;
    RootDistributionParams rootDistribution;
    Viewport viewport;
    bool makeGuides = false;
    bool instanceStrands = false;
    float uniformDistributionRandomness = 0.0f;
    NullableParam<uint16_t> rootDistributionPerStrandChannelIndexOrNull;
    RememberedRoots rememberedRoots;
    RootData rootData;
    NullableParam<uint32_t> guideFaceIterationsOrNull;
    GuideAreaCalculation guideAreaCalculation;
    Interpolation interpolation;
    Parting parting;
};

struct MeshFromHairParams;

// Which members are visited depends on the enclosing struct's meshType.
struct MappingChannelParam {
    int32_t method = 0;
    bool perStrandUVCoordinates = false;
    uint32_t baseChannel = 0;
    float coordinatesStretch = 0.0f;
    bool createTextureAtlas = false;
    bool oneTextureIslandPerStrandGroup = false;
    friend bool operator==(const MappingChannelParam&, const MappingChannelParam&) = default;
};

struct MeshFromHairParams {
    struct MaterialIDs {
        bool useStrandGroupAsID = false;
        NullableParam<ChannelParam> channelOrNull;
        TextureMapParam mapOrNull;
        bool scatterRandomly = false;
        uint32_t count = 0;
    };
    struct CrossSection {
        uint32_t sideCount = 0;
        CurveParam shape;
    };
    struct ProxyMesh {
        std::vector<const Mesh*> meshPtrs;
        NullableParam<ChannelParam> distributionChannelOrNull;
        TextureMapParam distributionMapOrNull;
        int32_t randomSeed = 0;
        bool inheritRotation = false;
        bool inheritShape = false;
        bool uniformScale = false;
        bool inheritWidth = false;
        bool inheritUVCoordinates = false;
    };

    std::string strandGroupPattern;
    // 0 (and any other value) meshes with sides and a cross-section shape, 1 ribbons, 2 proxy meshes.
    int32_t meshType = 0;
    bool exportGuideMeshData = false;
    bool tangentNormals = false;
    bool cameraFacingBillboards = false;
    Vector3 cameraViewPointInObjectCoordinates{};
    std::vector<MappingChannelParam> mappingChannels;
    uint32_t mappingChannelCount = 0;
    MaterialIDs materialIDs;
    CrossSection crossSection;
    ProxyMesh proxyMesh;
};

// Visit functions. The root-distribution group is visited by the first two at their place.
void SerializeParams(RootDistributionParams& params, ParamSerializer& serializer);
void SerializeParams(GuidesFromMeshParams& params, ParamSerializer& serializer);
void SerializeParams(HairFromGuidesParams& params, ParamSerializer& serializer);
void SerializeParams(MeshFromHairParams& params, ParamSerializer& serializer);

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
