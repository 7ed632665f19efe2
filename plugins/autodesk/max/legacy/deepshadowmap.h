#pragma once
// The host-free core of deep shadow maps: per map pixel a compressed, piecewise-linear visibility
// function of the distance from the light, accumulated from anti-aliased hair lines drawn from the
// light, and its Gaussian-filtered lookup.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "platform/max/values/point3.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"

// What a sample outside the map (or behind the light) answers: unshadowed, and told apart from
// a lit sample inside it.
constexpr float kDeepShadowOutside = -1.0e-30f;

// One hair segment in light space (visible z below 0) with its radius factor.
struct KvDeepShadowSegment {
    Point3 p0, p1;
    float radius = 1.0f;
};

class KvDeepShadowMap {
public:
    enum class Status { Ready, SizeClamped, OutOfMemory };

    KvDeepShadowMap() = default;
    ~KvDeepShadowMap() { Free(); }
    KvDeepShadowMap(const KvDeepShadowMap&) = delete;
    KvDeepShadowMap& operator=(const KvDeepShadowMap&) = delete;

    // Empties the map and makes room for size x size pixels (at most 16384 on a side); a failed
    // allocation leaves an empty map that samples unshadowed.
    Status Allocate(int requestedSize, float errTol);
    void Free();

    // One hair fragment of a pixel: the running transmittance falls by alpha and the pixel's
    // function gains the step at distance (compressed within the tolerance). A fragment nearer than
    // the pixel's last vertex is not recorded, though the transmittance still falls.
    void AddFragment(int x, int y, float distance, float alpha);
    // Closes every pixel's open segment at its last sample and drops the accumulation state.
    void Finish();

    // The segments drawn as anti-aliased lines from the light, nearest first (by the light-space z
    // of their midpoints); opacity coefficient x |mapScaleY x radius / z| at each end.
    void DrawSegments(std::vector<KvDeepShadowSegment> segments, float mapScaleX, float mapScaleY, float coefficient);

    // The map position of a light-space point.
    float MapX(const Point3& p, float mapScaleX) const;
    float MapY(const Point3& p, float mapScaleY) const;

    // The filtered lookup at a map position and light-space z: -1e-30 outside the map, 1 for a
    // failed map. sceneDepth (size x size, the light's object depth map) is null when objects
    // cast no shadow. A kernel of 0 weighs its single pixel 1.
    float Sample(float x, float y, float z, int filtKernel, float rayBias, const float* sceneDepth) const;

    // The pixel's visibility at a distance from the light (1 before its first vertex).
    float Visibility(int x, int y, float distance) const;
    // (distance, transmittance) pairs once finished.
    const std::vector<float>& Vertices(int x, int y) const;
    size_t VertexFloatCount() const;

    int Size() const { return size_; }
    bool Failed() const { return failed_; }
    // Allocations beyond this many bytes count as failed (a lower figure tries the failure path).
    size_t byteBudget = std::numeric_limits<size_t>::max();

private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(size_) + static_cast<size_t>(x); }
    void Compress(std::vector<float>& list, size_t pixel, float x, float y);

    // Both tables come zeroed from the system, so a large map costs memory only where hair falls:
    // all zeros is an empty pixel.
    struct PixelState {
        float shade;             // 1 - the running transmittance
        float sampleX, sampleT;  // the last sample
        float keptX, keptT;      // the last sample the open segment holds
    };
    struct FreeMemory {
        void operator()(void* p) const { std::free(p); }
    };
    int size_ = 0;
    size_t pixels_ = 0;
    float errTol_ = 0.1f;
    bool failed_ = false;
    std::unique_ptr<std::vector<float>*[], FreeMemory> lists_;
    std::unique_ptr<PixelState[], FreeMemory> state_;
};

// The pixel sink of the deep shadow map's lines: the colour's second component is the distance
// from the light.
class DSMDrawUser : public KavrDrawUser {
public:
    explicit DSMDrawUser(KvDeepShadowMap& map) : map_(map) {}
    int GetWidth() override { return map_.Size(); }
    int GetHeight() override { return map_.Size(); }
    void DrawPixel(int x, int y, const Color& colour, float depth, float alpha) override;

private:
    KvDeepShadowMap& map_;
};
