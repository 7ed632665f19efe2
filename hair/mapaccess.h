#pragma once
// Host-neutral texture and mesh access for operators: a texture map that makes samplers, a sampler
// over fixed texture coordinates, read access to a triangle mesh's mapping channels, and the
// per-parameter texture-map record of generators and operators. The in-memory maps (constant,
// procedural UV ramp, image) serve the standalone paths and the operators' tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/hostservices.h"
#include "nativetools/span.h"

namespace Tavrin::Kavrilon {

using Geometry::Vector3;

class IMapSampler;

class ITextureMap {
public:
    virtual std::shared_ptr<IMapSampler> CreateSampler(std::vector<Vector3>&& sampleCoordinates, int32_t inverted) = 0;
    virtual ~ITextureMap() = default;
};

class IMapSampler {
public:
    // Mean of the colour; 1 - mean when the sampler is inverted.
    virtual float GetValue(int32_t sampleIndex, float w) const = 0;
    // Never inverted.
    virtual void GetColor(Vector3& out, int32_t sampleIndex, float w) const = 0;
    virtual ITextureMap& GetTextureMap() const = 0;
    virtual ~IMapSampler() = default;
};

class ITriangleMesh {
public:
    virtual void PrepareVertexColorSet(int32_t set) = 0;
    virtual int32_t GetMapChannelCount() const = 0;
    // The barycentric combination of the face's three map vertices in the channel.
    virtual Vector3 GetMapChannelValue(int32_t face, const Vector3& barycentric, int32_t channel) const = 0;
    virtual ~ITriangleMesh() = default;
};

// A texture map whose colour is a function of the texture coordinate; samplers read it on demand.
class InMemoryTextureMap : public ITextureMap, public Plugins::IHostTextureMap {
public:
    std::shared_ptr<IMapSampler> CreateSampler(std::vector<Vector3>&& sampleCoordinates, int32_t inverted) override;
};

class ConstantTextureMap final : public InMemoryTextureMap {
public:
    explicit ConstantTextureMap(const Vector3& color) : color_(color) {}
    Vector3 EvaluateColor(const Vector3&) const override { return color_; }

private:
    Vector3 color_;
};

// Grey ramp from low to high along u (axis 0) or v (axis 1), coordinates clamped to [0, 1].
class UvRampTextureMap final : public InMemoryTextureMap {
public:
    UvRampTextureMap(int32_t axis, float low, float high) : axis_(axis), low_(low), high_(high) {}
    Vector3 EvaluateColor(const Vector3& uvw) const override;

private:
    int32_t axis_;
    float low_;
    float high_;
};

// RGB pixels row after row from v = 0 up; u and v wrap, pixels are read bilinearly.
class ImageTextureMap final : public InMemoryTextureMap {
public:
    ImageTextureMap(int32_t width, int32_t height, std::vector<Vector3> pixels);
    Vector3 EvaluateColor(const Vector3& uvw) const override;

private:
    int32_t width_;
    int32_t height_;
    std::vector<Vector3> pixels_;
};

// Mapping channels of an in-memory or host mesh behind the host's mesh interface.
class HostTriangleMesh final : public ITriangleMesh {
public:
    explicit HostTriangleMesh(std::shared_ptr<const Plugins::IHostTriangleMesh> mesh) : mesh_(std::move(mesh)) {}
    void PrepareVertexColorSet(int32_t) override {}
    int32_t GetMapChannelCount() const override;
    // (0, 0, 0) for a face or channel the mesh lacks.
    Vector3 GetMapChannelValue(int32_t face, const Vector3& barycentric, int32_t channel) const override;

private:
    std::shared_ptr<const Plugins::IHostTriangleMesh> mesh_;
};

// Host-neutral views of host objects, for operators run from operator-stack records. The map must
// outlive the view; the mesh is shared.
std::shared_ptr<ITextureMap> MakeITextureMap(const Plugins::IHostTextureMap* map);
std::shared_ptr<ITriangleMesh> MakeITriangleMesh(std::shared_ptr<const Plugins::IHostTriangleMesh> mesh);

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins {

// Whether map samples are evaluated when asked for (true, the host's way) or all at once when the
// sample coordinates are given.
bool IsTextureEvaluationDeferred();
void SetTextureEvaluationDeferred(bool deferred);
// Map samplers want the surface point together with the texture coordinate.
inline bool IsSurfacePositionNeededForMaps() { return true; }
void EvaluateTexmapColors(const IHostTextureMap& map, const Vector3* uvw, int32_t count, Vector3* colors);
// The map's scalar value: the mean of its colour.
float EvaluateTexmapMono(const IHostTextureMap& map, const Vector3& uvw, const Vector3* surfacePoint);

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Kavrilon {

class TextureMapInput {
public:
    TextureMapInput() = default;
    TextureMapInput(const IHostTextureMap* map, bool inverted) : map(map), inverted(inverted) {}
    TextureMapInput(const TextureMapInput&) = default;
    TextureMapInput& operator=(const TextureMapInput&) = default;
    TextureMapInput(TextureMapInput&&) = default;
    TextureMapInput& operator=(TextureMapInput&&) = default;

    bool HasMap() const { return map != nullptr; }
    void SetSamplePoints(const std::vector<Vector3>& points);
    // The caller keeps the coordinates alive while the record is sampled.
    void SetSampleSpan(Span<const Vector3> points);
    void Clear();
    // Black without a map; colours evaluated ahead of time come inverted when the record is.
    Vector3 GetColor(int32_t sampleIndex, float w) const;
    // The fallback without a map; otherwise the mean of the map's colour, inverted once when asked.
    float GetValue(int32_t sampleIndex, float w, float fallback) const;
    // Need a map.
    float Evaluate(const Vector3& uvw, const Vector3* surfacePoint) const;
    Vector3 GetColorAt(const Vector3& uvw) const;

    const IHostTextureMap* map = nullptr;  // not owned
    bool inverted = false;
    std::vector<Vector3> sampledColors;
    std::vector<Vector3> samplePoints;
    Span<const Vector3> sampleSpan;

private:
    Vector3 GetRawColor(int32_t sampleIndex, float w) const;
};

struct TextureMapWithChannel {
    TextureMapWithChannel() = default;
    TextureMapWithChannel(TextureMapInput&& input, int32_t channel) : input(std::move(input)), channel(channel) {}

    TextureMapInput input;
    int32_t channel = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon
