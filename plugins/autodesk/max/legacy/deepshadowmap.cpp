#include "plugins/autodesk/max/legacy/deepshadowmap.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "plugins/autodesk/max/legacy/kvsegments.h"

namespace {

constexpr float kOpenHi = 9999999.0f;
constexpr float kOpenLo = -9999999.0f;

}  // namespace

KvDeepShadowMap::Status KvDeepShadowMap::Allocate(int requestedSize, float errTol)
{
    Free();
    failed_ = false;
    errTol_ = errTol;
    bool clamped = false;
    const int size = std::max(ShadowMapSizeFor(requestedSize, clamped), 1);
    const size_t pixels = static_cast<size_t>(size) * static_cast<size_t>(size);
    const size_t bytes = pixels * (sizeof(std::vector<float>*) + sizeof(PixelState));
    if (bytes <= byteBudget) {
        lists_.reset(static_cast<std::vector<float>**>(std::calloc(pixels, sizeof(std::vector<float>*))));
        state_.reset(static_cast<PixelState*>(std::calloc(pixels, sizeof(PixelState))));
    }
    if (lists_ == nullptr || state_ == nullptr) {
        Free();
        failed_ = true;
        return Status::OutOfMemory;
    }
    size_ = size;
    pixels_ = pixels;
    return clamped ? Status::SizeClamped : Status::Ready;
}

void KvDeepShadowMap::Free()
{
    if (lists_ != nullptr)
        for (size_t pixel = 0; pixel < pixels_; ++pixel)
            delete lists_[pixel];
    lists_.reset();
    state_.reset();
    size_ = 0;
    pixels_ = 0;
}

const std::vector<float>& KvDeepShadowMap::Vertices(int x, int y) const
{
    static const std::vector<float> none;
    const std::vector<float>* list = lists_ != nullptr ? lists_[Index(x, y)] : nullptr;
    return list != nullptr ? *list : none;
}

float KvDeepShadowMap::MapX(const Point3& p, float mapScaleX) const { return mapScaleX * p.x / p.z + size_ * 0.5f; }
float KvDeepShadowMap::MapY(const Point3& p, float mapScaleY) const { return mapScaleY * p.y / p.z + size_ * 0.5f; }

// The open segment starts at the last vertex; its slope bounds keep every sample it holds within
// the tolerance. A sample outside them closes the segment at the last sample it held (exact), and
// a new one starts there: the compressed function never strays more than the tolerance.
void KvDeepShadowMap::Compress(std::vector<float>& list, size_t pixel, float x, float y)
{
    PixelState& s = state_[pixel];
    for (int attempt = 0; attempt < 2; ++attempt) {
        const size_t n = list.size();
        const float x0 = list[n - 4], y0 = list[n - 3];
        float hi = list[n - 2], lo = list[n - 1];
        float dx = x - x0;
        if (dx < 0.0f)
            return;
        dx = std::max(dx, 1e-6f);
        const float dy = y - y0;
        const float slope = dy / dx;
        if (lo < slope && slope < hi) {
            list[n - 2] = std::min(hi, (dy + errTol_) / dx);
            list[n - 1] = std::max(lo, (dy - errTol_) / dx);
            s.keptX = x;
            s.keptT = y;
            return;
        }
        list[n - 2] = s.keptX;
        list[n - 1] = s.keptT;
        list.push_back(kOpenHi);
        list.push_back(kOpenLo);
        hi = kOpenHi;
        lo = kOpenLo;
    }
}

void KvDeepShadowMap::AddFragment(int x, int y, float distance, float alpha)
{
    if (failed_ || state_ == nullptr || x < 0 || y < 0 || x >= size_ || y >= size_)
        return;
    const size_t pixel = Index(x, y);
    PixelState& s = state_[pixel];
    const float t0 = 1.0f - s.shade, t1 = (1.0f - std::clamp(alpha, 0.0f, 1.0f)) * t0;
    s.shade = 1.0f - t1;
    try {
        if (lists_[pixel] == nullptr)
            lists_[pixel] = new std::vector<float>();
        std::vector<float>& list = *lists_[pixel];
        if (list.empty()) {
            list.insert(list.end(), {distance, t0, distance, t1, kOpenHi, kOpenLo});
            s.keptX = distance;
            s.keptT = t1;
        } else {
            Compress(list, pixel, distance, t0);
            Compress(list, pixel, distance, t1);
        }
    } catch (const std::bad_alloc&) {
        // The map cannot be trusted any more: it answers unshadowed.
        Free();
        failed_ = true;
        return;
    }
    s.sampleX = distance;
    s.sampleT = t1;
}

void KvDeepShadowMap::Finish()
{
    if (failed_ || state_ == nullptr)
        return;
    for (size_t pixel = 0; pixel < pixels_; ++pixel) {
        if (lists_[pixel] == nullptr || lists_[pixel]->empty())
            continue;
        std::vector<float>& list = *lists_[pixel];
        const PixelState& s = state_[pixel];
        list[list.size() - 2] = s.keptX;
        list[list.size() - 1] = s.keptT;
        // Fragments nearer than the last vertex still darkened what lies behind.
        if (s.sampleT != s.keptT) {
            list.push_back(std::max(s.keptX, s.sampleX));
            list.push_back(s.sampleT);
        }
        list.shrink_to_fit();
    }
    state_.reset();
}

size_t KvDeepShadowMap::VertexFloatCount() const
{
    size_t total = 0;
    for (size_t pixel = 0; lists_ != nullptr && pixel < pixels_; ++pixel)
        total += lists_[pixel] != nullptr ? lists_[pixel]->size() : 0;
    return total;
}

float KvDeepShadowMap::Visibility(int x, int y, float distance) const
{
    const std::vector<float>& list = Vertices(x, y);
    const size_t count = list.size() / 2;
    if (count == 0 || !(distance > list[0]))
        return 1.0f;
    if (distance > list[2 * (count - 1)])
        return list[2 * count - 1];
    // The first vertex beyond the distance; the one before it is at or before it.
    size_t upper = 1;
    while (upper < count && list[2 * upper] <= distance)
        ++upper;
    const float xa = list[2 * (upper - 1)], ta = list[2 * (upper - 1) + 1];
    const float xb = list[2 * upper], tb = list[2 * upper + 1];
    const float span = xb - xa;
    return span > 0.0f ? ta + (tb - ta) * (distance - xa) / span : tb;
}

float KvDeepShadowMap::Sample(float x, float y, float z, int filtKernel, float rayBias, const float* sceneDepth) const
{
    if (failed_ || size_ == 0)
        return 1.0f;
    if (x < 0.0f || y < 0.0f || x >= static_cast<float>(size_) || y >= static_cast<float>(size_))
        return kDeepShadowOutside;
    const int k = std::max(filtKernel, 0);
    const int rowFirst = std::max(0, static_cast<int>(y - k)), rowLast = std::min(static_cast<int>(y + k), size_ - 1);
    const int colFirst = std::max(0, static_cast<int>(x - k)), colLast = std::min(static_cast<int>(x + k), size_ - 1);
    const float zb = z + std::abs(z) * rayBias * 0.001f;
    const float sigma = static_cast<float>(k) * 0.5f;
    float sum = 0.0f, weights = 0.0f;
    for (int i = rowFirst; i <= rowLast; ++i)
        for (int j = colFirst; j <= colLast; ++j) {
            float w = 1.0f;
            if (k > 0) {
                const float dx = j + 0.5f - x, dy = i + 0.5f - y;
                w = std::exp(-0.5f * (dx * dx + dy * dy) / (sigma * sigma)) * 0.15915494f / (sigma * sigma);
            }
            const size_t pixel = Index(j, i);
            float v = sceneDepth == nullptr || zb >= -sceneDepth[pixel] ? 1.0f : 0.0f;
            const std::vector<float>* list = lists_[pixel];
            if (list != nullptr && !list->empty() && zb < -(*list)[0])
                v = v - 1.0f + Visibility(j, i, -zb);
            sum += std::max(v, 0.0f) * w;
            weights += w;
        }
    return weights > 0.0f ? sum / weights : 1.0f;
}

void KvDeepShadowMap::DrawSegments(std::vector<KvDeepShadowSegment> segments, float mapScaleX, float mapScaleY,
                                   float coefficient)
{
    if (failed_ || size_ == 0)
        return;
    // Nearest to the light first: the largest midpoint z.
    std::stable_sort(segments.begin(), segments.end(), [](const KvDeepShadowSegment& a, const KvDeepShadowSegment& b) {
        return a.p0.z + a.p1.z > b.p0.z + b.p1.z;
    });
    DSMDrawUser user(*this);
    KavrLineDraw draw(&user);
    draw.antialias = 1;
    for (const KvDeepShadowSegment& s : segments) {
        const float z0 = s.p0.z, z1 = s.p1.z;
        // Behind the light the projection would mirror the segment into the map.
        if (!(z0 < 0.0f) || !(z1 < 0.0f))
            continue;
        const Point2 a(MapX(s.p0, mapScaleX), MapY(s.p0, mapScaleY));
        const Point2 b(MapX(s.p1, mapScaleX), MapY(s.p1, mapScaleY));
        const float a0 = coefficient * std::abs(mapScaleY * s.radius / z0);
        const float a1 = coefficient * std::abs(mapScaleY * s.radius / z1);
        draw.DrawLine(a, b, Color(coefficient, -z0, 0.0f), Color(coefficient, -z1, 0.0f), a0, a1, -z0, -z1);
        if (failed_)
            return;
    }
}

void DSMDrawUser::DrawPixel(int x, int y, const Color& colour, float, float alpha)
{
    map_.AddFragment(x, y, colour.g, alpha);
}
