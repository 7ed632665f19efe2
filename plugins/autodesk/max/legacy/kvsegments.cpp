#include "plugins/autodesk/max/legacy/kvsegments.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"

Point2 KvProjection::Project(const Point3& p) const
{
    if (projType == 1)
        return Point2(p.x * xscale + xc, p.y * yscale + yc);
    const float z = p.z == 0.0f ? 1e-6f : p.z;
    return Point2(p.x * xscale / z + xc, p.y * yscale / z + yc);
}

float KvProjection::ProjectY(float y, float z) const
{
    if (projType == 1)
        return y * yscale + yc;
    if (z == 0.0f)
        z = 1e-6f;
    return y * yscale / z + yc;
}

float BackFacingFactor(float f, float fadeStart, float fadeEnd, bool& backFacing)
{
    backFacing = f > fadeEnd;
    if (f < fadeStart || backFacing)
        return 1.0f;
    if (fadeEnd <= fadeStart)
        return 0.0f;
    const float x = (f - fadeStart) / (fadeEnd - fadeStart);
    return 1.0f - x * x * (3.0f - 2.0f * x);
}

void AppendStrand(const KvStrand& strand, const KvProjection& projection, const KvWidthClamp& widths,
                  const std::function<float(int, int)>& depthAt, std::vector<KvPoint>& points,
                  std::vector<KvSeg>& segs, uint32_t& visiblePointCount)
{
    const int n = strand.count;
    if (n <= 0)
        return;
    const size_t firstPoint = points.size(), firstSeg = segs.size();
    points.resize(firstPoint + static_cast<size_t>(n));
    segs.resize(firstSeg + static_cast<size_t>(n - 1));
    visiblePointCount += WriteStrand(strand, projection, widths, depthAt, points.data(), static_cast<uint32_t>(firstPoint),
                                     segs.data() + firstSeg);
}

uint32_t WriteStrand(const KvStrand& strand, const KvProjection& projection, const KvWidthClamp& widths,
                     const std::function<float(int, int)>& depthAt, KvPoint* points, uint32_t firstPoint, KvSeg* segs)
{
    const int n = strand.count;
    uint32_t visible = 0;
    bool previousInFront = false;
    for (int k = 0; k < n; ++k) {
        KvPoint point;
        const Point3 p = strand.points[k];
        point.x = p.x;
        point.y = p.y;
        point.z = p.z;
        const Point2 screen = projection.Project(p);
        point.sx = screen.x;
        point.sy = screen.y;
        point.u = strand.u;
        point.v = strand.v;
        point.t = n > 1 ? float(k) / float(n - 1) : 0.0f;
        point.width = (strand.width ? strand.width(point.t) : 0.0f) * strand.widthFactor;
        point.screenWidth = std::fabs(projection.ProjectY(p.y + point.width, p.z) - point.sy);
        if (widths.clamp)
            point.screenWidth = std::max(std::min(point.screenWidth, widths.maxWidth), widths.minWidth);
        point.objectIndex = strand.objectIndex;
        const bool inFront = !depthAt || point.z >= depthAt(static_cast<int>(point.sx), static_cast<int>(point.sy));
        KvPoint& second = points[firstPoint + static_cast<uint32_t>(k)];
        second = point;
        if (k == 0) {
            second.needsShading = 1;
            ++visible;
        } else {
            KvSeg seg;
            seg.firstPoint = firstPoint + static_cast<uint32_t>(k - 1);
            seg.isLast = k == n - 1;
            KvPoint& first = points[seg.firstPoint];
            seg.visible = !strand.backFacing && (previousInFront || inFront) && first.z < 0.0f && second.z < 0.0f &&
                          KavrLineClip(Point2(first.sx, first.sy), Point2(second.sx, second.sy), 0, 0,
                                       projection.width, projection.height) != 0;
            if (seg.visible) {
                for (KvPoint* end : {&first, &second})
                    if (!end->needsShading) {
                        end->needsShading = 1;
                        ++visible;
                    }
            }
            segs[k - 1] = seg;
        }
        previousInFront = inFront;
    }
    return visible;
}

namespace {

// Places 0..n-1 ordered by their keys, ties in place order: the stable sort's order. Without a key
// that is not a number, a least-significant-digit radix sort over the keys' bits gives exactly that
// order (each pass is stable) in four passes over the list instead of n log n comparisons; -0 is
// keyed as 0, which it equals. Keys with one that is not a number order nothing, and keep the
// plain stable sort.
std::vector<uint32_t> StableOrder(const std::vector<float>& keys)
{
    const size_t n = keys.size();
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    const bool numbers = std::none_of(keys.begin(), keys.end(), [](float k) { return std::isnan(k); });
    if (!numbers || n < 4096) {
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        return order;
    }
    // Bits that order as the floats do: negative ones flipped whole, positive ones their sign set.
    std::vector<uint32_t> bits(n);
    for (size_t i = 0; i < n; ++i) {
        const float key = keys[i] == 0.0f ? 0.0f : keys[i];
        uint32_t b;
        std::memcpy(&b, &key, sizeof b);
        bits[i] = (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
    }
    std::vector<uint32_t> otherBits(n), otherOrder(n);
    for (int shift = 0; shift < 32; shift += 8) {
        size_t count[257] = {};
        for (size_t i = 0; i < n; ++i)
            ++count[((bits[i] >> shift) & 0xFFu) + 1];
        if (count[((bits[0] >> shift) & 0xFFu) + 1] == n)
            continue;  // every key has this digit: the pass would keep the order
        for (int d = 0; d < 256; ++d)
            count[d + 1] += count[d];
        for (size_t i = 0; i < n; ++i) {
            const size_t to = count[(bits[i] >> shift) & 0xFFu]++;
            otherBits[to] = bits[i];
            otherOrder[to] = order[i];
        }
        bits.swap(otherBits);
        order.swap(otherOrder);
    }
    return order;
}

}  // namespace

void SortSegsBackToFront(std::vector<KvSeg>& segs, const std::vector<KvPoint>& points)
{
    std::vector<float> depths(segs.size());
    for (size_t i = 0; i < segs.size(); ++i)
        depths[i] = points[segs[i].firstPoint].z;
    const std::vector<uint32_t> order = StableOrder(depths);
    std::vector<KvSeg> sorted(segs.size());
    for (size_t i = 0; i < segs.size(); ++i)
        sorted[i] = segs[order[i]];
    segs.swap(sorted);
}

int ShadowMapSizeFor(int requested, bool& clamped)
{
    clamped = requested > kMaxShadowMapSize;
    return clamped ? kMaxShadowMapSize : requested;
}

KvShadowResult ComputeSelfShadowFactors(const std::vector<KvPoint>& points, const std::vector<KvSeg>& segs,
                                        const KvShadowLight& light, const KvShadowSettings& settings,
                                        const std::function<KvShadowGroup(uint32_t)>& groupOf, int lightCount,
                                        int lightIndex, std::vector<float>& selfShadow)
{
    if (light.projType != 0 && light.projType != 1)
        return KvShadowResult::NotCast;
    if (lightIndex < 0 || lightIndex >= lightCount ||
        selfShadow.size() < points.size() * static_cast<size_t>(lightCount))
        return KvShadowResult::NotCast;
    bool clamped = false;
    const int d = ShadowMapSizeFor(settings.mapSize, clamped);
    const KvShadowResult result = clamped ? KvShadowResult::MapSizeClamped : KvShadowResult::Done;
    if (d < 1)
        return KvShadowResult::NotCast;
    const float h = float(d / 2);
    const bool parallel = light.projType == 1;
    const float s = parallel ? h / (light.zoom * 400.0f) : -h / std::tan(light.fov / 2.0f);

    std::vector<KvShadowSample> samples(points.size());
    std::vector<uint8_t> behind(points.size(), 0);
    std::vector<uint32_t> sampleOrder;
    Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const KvPoint& p = points[i];
            const Point3 q = light.camToLight.PointTransform(Point3(p.x, p.y, p.z));
            KvShadowSample& sample = samples[i];
            sample.depth = q.z;
            sample.pointIndex = i;
            if (parallel) {
                sample.mapX = q.x * s + h;
                sample.mapY = -q.y * s + h;
            } else if (!(q.z < 0.0f)) {
                // Behind the light: the projection would mirror it into the map. It neither casts
                // nor takes a shadow of this light.
                behind[i] = 1;
            } else {
                sample.mapX = q.x * s / q.z + h;
                sample.mapY = -q.y * s / q.z + h;
            }
        }
    });
    for (uint32_t i = 0; i < points.size(); ++i)
        if (points[i].needsShading && !behind[i])
            sampleOrder.push_back(i);
    if (sampleOrder.empty())
        return result;
    // Without the default no point receives a shadow: the factors stay as they are, and only the
    // map's memory is still tried, for the same result.
    if (!settings.selfShadowDefault) {
        try {
            const std::vector<float> map(static_cast<size_t>(d) * d, 1.0f);
        } catch (const std::bad_alloc&) {
            return KvShadowResult::OutOfMemory;
        }
        return result;
    }
    // Nearest to the light first (the light looks down its negative z); ties in generation order.
    std::vector<float> nearness(sampleOrder.size());
    for (size_t i = 0; i < sampleOrder.size(); ++i)
        nearness[i] = -samples[sampleOrder[i]].depth;
    std::vector<uint32_t> order = StableOrder(nearness);
    for (uint32_t& place : order)
        place = sampleOrder[place];
    sampleOrder.swap(order);
    nearness.resize(segs.size());
    for (size_t i = 0; i < segs.size(); ++i)
        nearness[i] = -samples[segs[i].firstPoint].depth;
    const std::vector<uint32_t> segOrder = StableOrder(nearness);

    std::vector<float> map;
    try {
        map.assign(static_cast<size_t>(d) * d, 1.0f);
    } catch (const std::bad_alloc&) {
        return KvShadowResult::OutOfMemory;
    }
    const int r = std::max(1, settings.filterRadius);
    // Each point's group read once, in order, on this thread (the hair's accessors are for one
    // thread); then what the walk reads of each sample and segment is laid out in walk order on the
    // parallel loop, so the walk itself reads its steps one after another.
    std::vector<KvShadowGroup> groups(points.size());
    if (groupOf) {
        std::vector<uint8_t> needed(points.size(), 0);
        for (const uint32_t i : sampleOrder)
            needed[i] = 1;
        for (const uint32_t i : segOrder)
            needed[segs[i].firstPoint] = 1;
        for (uint32_t i = 0; i < points.size(); ++i)
            if (needed[i])
                groups[i] = groupOf(i);
    }
    struct SampleStep {
        float mapX, mapY, depth;
        uint32_t pointIndex;
        bool receives;
    };
    struct SegStep {
        Point2 a, b;
        float nearest, da, db, oa, ob;
        bool draws;
    };
    std::vector<SampleStep> sampleSteps(sampleOrder.size());
    std::vector<SegStep> segSteps(segOrder.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(sampleOrder.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            const KvShadowSample& sample = samples[sampleOrder[k]];
            const KvShadowGroup& group = groups[sample.pointIndex];
            sampleSteps[k] = {sample.mapX, sample.mapY, sample.depth, sample.pointIndex,
                              settings.selfShadowDefault && (!group.hasSettings || group.selfShadow)};
        }
    });
    Tavrin::ParallelFor(static_cast<uint32_t>(segOrder.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const KvSeg& seg = segs[segOrder[i]];
            const KvShadowSample& a = samples[seg.firstPoint];
            const KvShadowSample& b = samples[seg.firstPoint + 1];
            SegStep& step = segSteps[i];
            step.a = Point2(a.mapX, a.mapY);
            step.b = Point2(b.mapX, b.mapY);
            step.nearest = std::min(a.depth, b.depth);
            step.da = a.depth;
            step.db = b.depth;
            const KvShadowGroup& group = groups[seg.firstPoint];
            step.draws = !behind[seg.firstPoint] && !behind[seg.firstPoint + 1] &&
                         (group.hasSettings ? group.selfShadow : settings.selfShadowDefault);
            step.oa = step.ob = 0.0f;
            if (!step.draws)
                continue;
            const float coefficient = group.hasSettings ? group.coefficient : settings.shadowCoefficient;
            const KvPoint& pa = points[seg.firstPoint];
            const KvPoint& pb = points[seg.firstPoint + 1];
            step.oa = coefficient * std::fabs(parallel ? s * pa.screenWidth : s * pa.screenWidth / a.depth);
            step.ob = coefficient * std::fabs(parallel ? s * pb.screenWidth : s * pb.screenWidth / b.depth);
        }
    });
    KavrLineDraw draw(nullptr, d, d, map.data());
    draw.antialias = 1;
    size_t nextSeg = 0;
    for (size_t k = 0; k < sampleSteps.size(); ++k) {
        const SampleStep& sample = sampleSteps[k];
        if (sample.receives) {
            double sum = 0.0;
            int count = 0;
            if (sample.mapX >= 0.0f && sample.mapX < d && sample.mapY >= 0.0f && sample.mapY < d) {
                const int y0 = std::max(0, int(std::floor(sample.mapY - r))), y1 = std::min(d, int(std::floor(sample.mapY + r)));
                const int x0 = std::max(0, int(std::floor(sample.mapX - r))), x1 = std::min(d, int(std::floor(sample.mapX + r)));
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        sum += map[static_cast<size_t>(y) * d + x];
                        ++count;
                    }
            }
            const double a = count > 0 ? sum / count : 0.0;
            selfShadow[static_cast<size_t>(lightCount) * sample.pointIndex + lightIndex] =
                static_cast<float>(std::clamp(std::exp(-2.2 * (1.0 - a)), 0.0, 1.0));
        }
        if (k + 1 == sampleSteps.size())
            break;
        const float nextDepth = sampleSteps[k + 1].depth;
        for (; nextSeg < segSteps.size(); ++nextSeg) {
            const SegStep& step = segSteps[nextSeg];
            if (!(step.nearest > nextDepth + FLT_MIN))
                break;
            if (step.draws)
                draw.DrawLine(step.a, step.b, Color(1, 1, 1), Color(1, 1, 1), step.oa, step.ob, step.da, step.db);
        }
    }
    return result;
}

bool ComputeVelocities(const std::vector<KvPoint>& points, const std::vector<Point2>& nextScreen,
                       std::vector<Point2>& velocities)
{
    velocities.assign(points.size(), Point2(0.0f, 0.0f));
    if (nextScreen.size() != points.size())
        return false;
    for (size_t i = 0; i < points.size(); ++i)
        velocities[i] = Point2(nextScreen[i].x - points[i].sx, nextScreen[i].y - points[i].sy);
    return true;
}
