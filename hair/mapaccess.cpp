/*
 * Turns texture coordinates into colours or scalar values, and reads mapping channels of a host
 * mesh. There are two routes. A map adapter creates a sampler that keeps its coordinates and asks
 * the map at each read, while a TextureMapInput record is given sample points first and is then
 * read by index. A process-wide flag, looked at when the points are given, decides whether the
 * record stores the points for later or evaluates their colours at once. Later reads go by which
 * list is filled, not by the flag.
 */
#include "hair/mapaccess.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "nativetools/assert.h"

namespace Tavrin::Kavrilon {

namespace {

float Mean(const Vector3& color) { return (color[0] + color[1] + color[2]) / 3.0f; }

// Holds the map by reference, so the map must outlive the sampler; the coordinates are its own.
class InMemoryMapSampler final : public IMapSampler {
public:
    InMemoryMapSampler(InMemoryTextureMap& map, std::vector<Vector3>&& coordinates, bool inverted)
        : map_(map), coordinates_(std::move(coordinates)), inverted_(inverted)
    {
    }

    float GetValue(int32_t sampleIndex, float w) const override
    {
        Vector3 color;
        GetColor(color, sampleIndex, w);
        // GetColor leaves the colour uninverted, so the inversion happens once, on the mean: (0.2,
        // 0.4, 0.6) gives 0.4, or 0.6 when inverted.
        const float mean = Mean(color);
        return inverted_ ? 1.0f - mean : mean;
    }

    void GetColor(Vector3& out, int32_t sampleIndex, float w) const override
    {
        const Vector3& uv = Span<const Vector3>(coordinates_)[sampleIndex];
        // The caller's w replaces the third component of the stored coordinate.
        out = map_.EvaluateColor(Vector3(uv[0], uv[1], w));
    }

    ITextureMap& GetTextureMap() const override { return map_; }

private:
    InMemoryTextureMap& map_;
    std::vector<Vector3> coordinates_;
    bool inverted_;
};

// A host map seen through the host-neutral interface; colours come from the host on demand.
class HostTextureMap final : public InMemoryTextureMap {
public:
    explicit HostTextureMap(const Plugins::IHostTextureMap* map) : map_(map) {}
    Vector3 EvaluateColor(const Vector3& uvw) const override { return Plugins::EvaluateTexmapColor(*map_, uvw); }

private:
    const Plugins::IHostTextureMap* map_;
};

}  // namespace

std::shared_ptr<ITextureMap> MakeITextureMap(const Plugins::IHostTextureMap* map)
{
    if (map == nullptr)
        return nullptr;
    return std::make_shared<HostTextureMap>(map);
}

std::shared_ptr<ITriangleMesh> MakeITriangleMesh(std::shared_ptr<const Plugins::IHostTriangleMesh> mesh)
{
    if (mesh == nullptr)
        return nullptr;
    return std::make_shared<HostTriangleMesh>(std::move(mesh));
}

std::shared_ptr<IMapSampler> InMemoryTextureMap::CreateSampler(std::vector<Vector3>&& sampleCoordinates,
                                                               int32_t inverted)
{
    return std::make_shared<InMemoryMapSampler>(*this, std::move(sampleCoordinates), inverted != 0);
}

Vector3 UvRampTextureMap::EvaluateColor(const Vector3& uvw) const
{
    // An axis other than 1 reads u. With low 0.2 and high 0.6, a coordinate of 0.5 gives 0.4, and
    // 3 is clamped to 1 and gives 0.6.
    const float t = std::clamp(uvw[axis_ == 1 ? 1 : 0], 0.0f, 1.0f);
    const float value = low_ + (high_ - low_) * t;
    return Vector3(value, value, value);
}

ImageTextureMap::ImageTextureMap(int32_t width, int32_t height, std::vector<Vector3> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels))
{
    // Widening the width before multiplying keeps the product from overflowing int32_t.
    TAVRIN_CHECK_ARGUMENT(width > 0 && height > 0 && pixels_.size() == static_cast<size_t>(width) * height);
}

Vector3 ImageTextureMap::EvaluateColor(const Vector3& uvw) const
{
    // Keeps the fractional part, so -0.25 becomes 0.75. An infinite or NaN coordinate yields NaN
    // here and is replaced by 0, which keeps the integer casts below defined.
    auto wrap = [](float value) {
        const float f = value - std::floor(value);
        return std::isfinite(f) ? f : 0.0f;
    };
    // Pixel centres lie at half-pixel offsets: with width 4, u = 0.375 gives x = 1 and reads pixel
    // 1 unblended, while u = 0 gives x = -0.5 and blends pixels 3 and 0 equally.
    const float x = wrap(uvw[0]) * static_cast<float>(width_) - 0.5f;
    const float y = wrap(uvw[1]) * static_cast<float>(height_) - 0.5f;
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const float tx = x - fx;
    const float ty = y - fy;
    auto pixel = [&](int32_t px, int32_t py) {
        // The remainder of a negative number is negative in C++, hence the added width and second
        // remainder: for width 4, -1 becomes 3 and 4 becomes 0.
        px = ((px % width_) + width_) % width_;
        py = ((py % height_) + height_) % height_;
        return pixels_[static_cast<size_t>(py) * width_ + px];
    };
    const int32_t x0 = static_cast<int32_t>(fx);
    const int32_t y0 = static_cast<int32_t>(fy);
    const Vector3 bottom = pixel(x0, y0) * (1.0f - tx) + pixel(x0 + 1, y0) * tx;
    const Vector3 top = pixel(x0, y0 + 1) * (1.0f - tx) + pixel(x0 + 1, y0 + 1) * tx;
    return bottom * (1.0f - ty) + top * ty;
}

int32_t HostTriangleMesh::GetMapChannelCount() const { return mesh_ ? mesh_->GetMapChannelCount() : 0; }

Vector3 HostTriangleMesh::GetMapChannelValue(int32_t face, const Vector3& barycentric, int32_t channel) const
{
    // The face range is tested before any index lookup, and a null mesh ends the test first.
    if (!mesh_ || face < 0 || face >= mesh_->GetFaceCount() || !mesh_->HasMapChannel(channel))
        return Vector3(0.0f);
    Vector3 value(0.0f);
    for (int32_t corner = 0; corner < 3; ++corner) {
        const int32_t index = mesh_->GetFaceTextureCoordinateIndex(channel, face, corner);
        // The weights are used as given, without normalising, so they should sum to 1.
        value = value + mesh_->GetTextureCoordinate(channel, index) * barycentric[corner];
    }
    return value;
}

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins {

namespace {
std::atomic<bool> textureEvaluationDeferred{true};
}

bool IsTextureEvaluationDeferred() { return textureEvaluationDeferred.load(); }
void SetTextureEvaluationDeferred(bool deferred) { textureEvaluationDeferred.store(deferred); }

// The caller provides room for count colours; a count of zero or less writes nothing.
void EvaluateTexmapColors(const IHostTextureMap& map, const Vector3* uvw, int32_t count, Vector3* colors)
{
    for (int32_t i = 0; i < count; ++i)
        colors[i] = map.EvaluateColor(uvw[i]);
}

float EvaluateTexmapMono(const IHostTextureMap& map, const Vector3& uvw, const Vector3*)
{
    const Vector3 color = map.EvaluateColor(uvw);
    return (color[0] + color[1] + color[2]) / 3.0f;
}

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Kavrilon {

namespace {
Vector3 Inverted(const Vector3& color) { return Vector3(1.0f - color[0], 1.0f - color[1], 1.0f - color[2]); }
}  // namespace

void TextureMapInput::SetSamplePoints(const std::vector<Vector3>& points)
{
    if (map == nullptr)
        return;
    if (IsTextureEvaluationDeferred()) {
        // A caller may pass the record's own list, which then needs no copy.
        if (&points != &samplePoints)
            samplePoints = points;
        return;
    }
    sampledColors.resize(points.size());
    // Each point's own third coordinate is used here, so the w passed to later reads has no effect
    // on these colours.
    EvaluateTexmapColors(*map, points.data(), static_cast<int32_t>(points.size()), sampledColors.data());
}

void TextureMapInput::SetSampleSpan(Span<const Vector3> points)
{
    if (map == nullptr)
        return;
    if (IsTextureEvaluationDeferred()) {
        // Only the view is stored, not the coordinates.
        sampleSpan = points;
        return;
    }
    sampledColors.resize(static_cast<size_t>(points.size()));
    EvaluateTexmapColors(*map, points.data(), points.size(), sampledColors.data());
}

void TextureMapInput::Clear()
{
    sampledColors.clear();
    samplePoints.clear();
}

Vector3 TextureMapInput::GetRawColor(int32_t sampleIndex, float w) const
{
    // Colours evaluated ahead take precedence, then the span, then the copied points.
    if (!sampledColors.empty())
        return Span<const Vector3>(sampledColors)[sampleIndex];
    if (!sampleSpan.empty()) {
        const Vector3& uv = sampleSpan[sampleIndex];
        return EvaluateTexmapColor(*map, Vector3(uv[0], uv[1], w));
    }
    if (!samplePoints.empty()) {
        const Vector3& uv = Span<const Vector3>(samplePoints)[sampleIndex];
        return EvaluateTexmapColor(*map, Vector3(uv[0], uv[1], w));
    }
    return Vector3(0.0f);
}

Vector3 TextureMapInput::GetColor(int32_t sampleIndex, float w) const
{
    if (map == nullptr)
        return Vector3(0.0f);
    const Vector3 color = GetRawColor(sampleIndex, w);
    return !sampledColors.empty() && inverted ? Inverted(color) : color;
}

float TextureMapInput::GetValue(int32_t sampleIndex, float w, float fallback) const
{
    // Must come before GetRawColor, which dereferences the map when it evaluates on demand.
    if (map == nullptr)
        return fallback;
    const Vector3 color = GetRawColor(sampleIndex, w);
    const float mean = (color[0] + color[1] + color[2]) / 3.0f;
    // The stored colours are kept uninverted, so this single inversion is right for both ways of
    // sampling.
    return inverted ? 1.0f - mean : mean;
}

float TextureMapInput::Evaluate(const Vector3& uvw, const Vector3* surfacePoint) const
{
    // There is no fallback value here, so callers test HasMap first.
    TAVRIN_CHECK_LOGIC(map != nullptr);
    const float value = EvaluateTexmapMono(*map, uvw, surfacePoint);
    return inverted ? 1.0f - value : value;
}

Vector3 TextureMapInput::GetColorAt(const Vector3& uvw) const
{
    TAVRIN_CHECK_LOGIC(map != nullptr);
    const Vector3 color = EvaluateTexmapColor(*map, uvw);
    return inverted ? Inverted(color) : color;
}

}  // namespace Tavrin::Plugins::Kavrilon
