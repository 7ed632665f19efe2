/*
 * Holds the settings of the strand shaping operators as plain values, which a record visits field
 * by field through the matching SerializeParams overload. The same visit runs twice: a collecting
 * pass gathers the referenced maps, then a writing pass emits values, with maps replaced by their
 * table indices. Scalars and transforms start at zero or false, while map, channel and curve
 * members rely on the defaults of their own types. A keyless record identifies a value by its
 * place alone, so a change to the visiting order changes the record's layout.
 */
#pragma once
// Parameter structs of the strand shaping operators an operator-stack record can hold. Members are
// declared in visiting order, which is also the value order of a keyless record; a nested struct
// gives its members' keys a prefix ("noise.amount").

#include <cstdint>
#include <string>
#include <vector>

#include "standalone/operators/paramtypes.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

struct ChangeWidthParams {
    struct WidthMultiplier {
        TextureMapParam mapOrNull;
        // A null channel writes its isNull flag and nothing else; a set one adds value.type and
        // value.index after the flag.
        NullableParam<ChannelParam> channelOrNull;
        CurveParam alongStrand;
    };
    std::string strandGroupPattern;
    DistanceParam width = 0.0f;
    WidthMultiplier widthMultiplier;
};

struct CurlParams {
    struct Noise {
        float amount = 0.0f;
        DistanceParam scale = 0.0f;
    };
    std::string strandGroupPattern;
    // The curl waveform as the parameter mapper stores it.
    int32_t form = 0;
    bool isLengthDependent = false;
    DistanceParam magnitude = 0.0f;
    DistanceParam phase = 0.0f;
    DistanceParam phaseOffset = 0.0f;
    DistanceParam stretch = 0.0f;
    Noise noise;
    MapAndChannelParam magnitudeMapAndChannel;
    MapAndChannelParam phaseMapAndChannel;
    MapAndChannelParam stretchMapAndChannel;
    CurveParam magnitudeCurveData;
};

// The record carries eleven of these thirteen members.
struct DetailParams {
    std::string strandGroupPattern;
    uint32_t renderCount = 0;
    uint32_t viewportCount = 0;
    float smoothing = 0.0f;
    bool sampleByThreshold = false;
    float sampleSize = 0.0f;
    float angleThreshold = 0.0f;
    // Read by the modifier, carried by no record key.
    int32_t smoothingPointCount = 0;
    // Also left out of the record, unlike the version in FrizzParams: the keys go from
    // angleThreshold straight to sampleByLength.
    int32_t version = 0;
    bool sampleByLength = false;
    float distance = 0.0f;
    int32_t minPointCount = 0;
    int32_t maxPointCount = 0;
};

struct FrizzParams {
    struct Outlier {
        float percent = 0.0f;
        float amount = 0.0f;
    };
    // Visited ahead of the strand group pattern, so it leads the record.
    int32_t version = 0;
    std::string strandGroupPattern;
    float amount = 0.0f;
    DistanceParam scale = 0.0f;
    int32_t seed = 0;
    TextureMapParam mapOrNull;
    NullableParam<ChannelParam> channelOrNull;
    Outlier outlier;
    CurveParam amountCurveData;
};

struct GravityParams {
    std::string strandGroupPattern;
    DistanceParam force = 0.0f;
    Vector3 forceDirection{};
    MapAndChannelParam mapAndChannel;
    CurveParam curveData;
};

struct LengthParams {
    std::string strandGroupPattern;
    float value = 0.0f;
    float minimumValue = 0.0f;
    float maximumValue = 0.0f;
    float randomize = 0.0f;
    int32_t randomSeed = 0;
    bool useScaling = false;
    MapAndChannelParam mapAndChannel;
};

// "direction" is visited only for type 2.
struct SinkParam {
    int32_t type = 0;
    Vector3 position{};
    // A sink of type 0 or 1 goes from position straight to meshSurfacePosition, so whoever reads a
    // keyless record must look at type before placing the values after it.
    Vector3 direction{};
    SurfacePositionParam meshSurfacePosition;
    float length = 0.0f;
};

// With detachSinks true nothing but detachSinks is visited.
struct SurfaceCombParams {
    // Has to come first, since it decides whether anything follows. A slope map set on a detached
    // struct does not even enter the texture table.
    bool detachSinks = false;
    std::string strandGroupPattern;
    bool applyToShape = false;
    bool applyToDirection = false;
    TexmapAndChannelParam slopeMapAndChannel;
    float minimumBendValue = 0.0f;
    float maximumBendValue = 0.0f;
    float chaos = 0.0f;
    int32_t seed = 0;
    TexmapAndChannelParam chaosMapAndChannel;
    int32_t orientationType = 0;
    TexmapAndChannelParam orientationMapAndChannel;
    bool useVectorOrientationMap = false;
    bool affectWholeStrand = false;
    CurveParam slopeDiagram;
    std::vector<SinkParam> sinks;
};

struct SymmetryParams {
    Matrix3x4 planeTransform{};
    // Null is distinct from a distance of zero: null writes one flag, while a distance of 2 writes
    // the flag and then ignoreDistance.value.
    NullableParam<DistanceParam> ignoreDistance;
    bool groundMirroredStrands = false;
};

// These overloads share a namespace with the structs so that templates can call SerializeParams
// unqualified and find the right one by argument-dependent lookup. The struct is taken by mutable
// reference, so a caller holding a const struct or a temporary needs a copy.
void SerializeParams(ChangeWidthParams& params, ParamSerializer& serializer);
void SerializeParams(CurlParams& params, ParamSerializer& serializer);
void SerializeParams(DetailParams& params, ParamSerializer& serializer);
void SerializeParams(FrizzParams& params, ParamSerializer& serializer);
void SerializeParams(GravityParams& params, ParamSerializer& serializer);
void SerializeParams(LengthParams& params, ParamSerializer& serializer);
void SerializeParams(SurfaceCombParams& params, ParamSerializer& serializer);
void SerializeParams(SymmetryParams& params, ParamSerializer& serializer);

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
