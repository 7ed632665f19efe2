#pragma once
// The host-free core of the hair rasterizer: strand points projected into the render camera's
// pixels, segments with their visibility, the back-to-front order, per-light self-shadow factors
// from an opacity map and screen velocities. Positions are in camera space (visible z below 0).

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"
#include "plugins/autodesk/max/legacy/kvparts.h"

struct KvPoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float sx = 0.0f, sy = 0.0f;
    float u = 0.0f, v = 0.0f, t = 0.0f;  // root uv and position along the strand; the colour once shaded
    float alpha = 0.0f;
    float screenWidth = 0.0f;
    float width = 0.0f;
    uint16_t objectIndex = 0;
    uint8_t needsShading = 0;
};

struct KvSeg {
    uint32_t firstPoint = 0;  // the second point follows it
    uint8_t isLast = 0;       // the second point is the tip
    uint8_t visible = 0;
};

// Grown without a fill: the pass that makes the records writes each one whole.
using KvPointList = KvList<KvPoint>;
using KvSegList = KvList<KvSeg>;

struct KvShadowSample {
    float mapX = 0.0f, mapY = 0.0f;
    float depth = 0.0f;
    uint32_t pointIndex = 0;
};

// The render camera's projection: 0 perspective, 1 parallel.
struct KvProjection {
    int projType = 0;
    float xc = 0.0f, yc = 0.0f;
    float xscale = 1.0f, yscale = 1.0f;
    int width = 0, height = 0;
    Point2 Project(const Point3& p) const;
    float ProjectY(float y, float z) const;
};

// Width factor of a strand whose root normal, in camera space, has the given facing value f (minus
// its z): 1 facing the camera, fading over [fadeStart, fadeEnd], back-facing beyond.
float BackFacingFactor(float f, float fadeStart, float fadeEnd, bool& backFacing);

// Everything one strand contributes, in camera space.
struct KvStrand {
    const Point3* points = nullptr;
    int count = 0;
    float u = 0.0f, v = 0.0f;  // root texture coordinate
    uint16_t objectIndex = 0;
    bool backFacing = false;
    float widthFactor = 1.0f;
    // World width at position t along the strand (before the fade factor).
    std::function<float(float t)> width;
};

struct KvWidthClamp {
    bool clamp = false;
    float minWidth = 0.0f, maxWidth = 0.0f;
};


// Appends the strand's points and segments. depthAt answers the scene's camera-space z at a pixel
// (a far value outside); without it every point counts as in front.
void AppendStrand(const KvStrand& strand, const KvProjection& projection, const KvWidthClamp& widths,
                  const std::function<float(int x, int y)>& depthAt, KvPointList& points,
                  KvSegList& segs, uint32_t& visiblePointCount);
// The same into places already made: the strand's points from points[firstPoint] on, its
// segments from segs[firstSeg] on. Answers how many of its points became visible.
uint32_t WriteStrand(const KvStrand& strand, const KvProjection& projection, const KvWidthClamp& widths,
                     const std::function<float(int x, int y)>& depthAt, KvPoint* points, uint32_t firstPoint,
                     KvSeg* segs);

// Farthest first; segments at one depth keep the order they were generated in.
void SortSegsBackToFront(KvSegList& segs, const KvPointList& points);

// One light's view for self-shadowing.
struct KvShadowLight {
    int projType = 0;  // 0 perspective, 1 parallel; other types cast no self-shadow
    Matrix3 camToLight;
    float zoom = 1.0f;  // parallel lights
    float fov = 1.0f;   // perspective lights, radians
};

// What a strand group says about self-shadowing; hasSettings false takes the defaults.
struct KvShadowGroup {
    bool hasSettings = false;
    bool selfShadow = false;
    float coefficient = 0.0f;
};

struct KvShadowSettings {
    int mapSize = 512;
    int filterRadius = 2;
    bool selfShadowDefault = true;
    float shadowCoefficient = 2.05f;
};

constexpr int kMaxShadowMapSize = 16384;

// The map size a render uses: a larger one would allocate its square of floats unchecked.
int ShadowMapSizeFor(int requested, bool& clamped);

enum class KvShadowResult { Done, NotCast, MapSizeClamped, OutOfMemory };

// The light's factors (selfShadow[L x point + light]) from an opacity map drawn from the light:
// each visible point samples the map after the segments nearer to the light than it are drawn.
// groupOf answers the settings of a point's strand group, on the parallel loop. Factors stay as they are when the light
// casts none or the map cannot be had.
KvShadowResult ComputeSelfShadowFactors(const KvPointList& points, const KvSegList& segs,
                                        const KvShadowLight& light, const KvShadowSettings& settings,
                                        const std::function<KvShadowGroup(uint32_t point)>& groupOf, int lightCount,
                                        int lightIndex, std::vector<float>& selfShadow);

// Screen motion of each point to its position in the next frame; false (and all zero) when the
// next frame has another number of points.
bool ComputeVelocities(const KvPointList& points, const std::vector<Point2>& nextScreen,
                       std::vector<Point2>& velocities);
