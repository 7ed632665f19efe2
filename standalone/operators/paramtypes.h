#pragma once
// The field types every operator parameter struct is built from. A struct is created value-initialised
// right before the mapper fills it: numbers 0, flags false, containers empty, references null and
// every NullableParam null. Host textures and meshes are held by pointer only, never owned.

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/native/matrix.h"
#include "nativetools/assert.h"

class Texmap;
class Mesh;

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

class ParamSerializer;

using Vector2 = Tavrin::Geometry::Matrix<2, 1, float>;
using Vector3 = Tavrin::Geometry::Matrix<3, 1, float>;
// Four columns: X axis, Y axis, Z axis, translation.
using Matrix3x4 = Tavrin::Geometry::Matrix<3, 4, float>;

// A length already multiplied by the record's length scale.
using DistanceParam = float;

template <class T>
class NullableParam {
public:
    NullableParam() = default;
    NullableParam(const T& v) : isNull_(false), value(v) {}

    bool IsNull() const { return isNull_; }
    const T& Get() const
    {
        TAVRIN_CHECK_LOGIC(!isNull_);
        return value;
    }

    friend bool operator==(const NullableParam& a, const NullableParam& b)
    {
        return a.isNull_ == b.isNull_ && (a.isNull_ || a.value == b.value);
    }

    bool isNull_ = true;
    T value{};
};

// A data channel of the hair: type 0 per strand, 1 per vertex, 2 a vertex-colour channel of the
// distribution mesh; index within its kind.
struct ChannelParam {
    int32_t type = 0;
    uint16_t index = 0;
    friend bool operator==(const ChannelParam&, const ChannelParam&) = default;
};

// No map when textureMap is null; inverted and uvChannel mean something only with a map.
// uvChannel is the host's map channel, counted from 1 as the host counts them (0 without a map);
// the strands' texture channel it samples counts from 0: StrandTextureChannel.
struct TextureMapParam {
    Texmap* textureMap = nullptr;
    bool inverted = false;
    uint16_t uvChannel = 0;
    friend bool operator==(const TextureMapParam&, const TextureMapParam&) = default;
};

// The strands' texture channel a map of the host's map channel samples, for the modifier's
// evaluation and for a run of its record alike: one below the map channel, 0 for channel 0 or 1.
constexpr int32_t StrandTextureChannel(int32_t mapChannel) { return mapChannel > 1 ? mapChannel - 1 : 0; }

struct TexmapAndChannelParam {
    Texmap* textureMapOrNull = nullptr;
    NullableParam<ChannelParam> channelOrNull;
    friend bool operator==(const TexmapAndChannelParam&, const TexmapAndChannelParam&) = default;
};

struct MapAndChannelParam {
    TextureMapParam mapOrNull;
    NullableParam<ChannelParam> channelOrNull;
    friend bool operator==(const MapAndChannelParam&, const MapAndChannelParam&) = default;
};

struct CurvePointParam {
    float position = 0.0f;
    float value = 0.0f;
    friend bool operator==(const CurvePointParam&, const CurvePointParam&) = default;
};

struct CurveParam {
    std::vector<CurvePointParam> controlPoints;
    friend bool operator==(const CurveParam&, const CurveParam&) = default;
};

struct SurfacePositionParam {
    uint32_t faceIndex = 0;
    Vector2 barycentricCoordinate{};
    friend bool operator==(const SurfacePositionParam& a, const SurfacePositionParam& b)
    {
        return a.faceIndex == b.faceIndex && a.barycentricCoordinate == b.barycentricCoordinate;
    }
};

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
