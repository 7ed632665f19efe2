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
    const size_t base = points.size();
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
        points.push_back(point);
        if (k == 0) {
            points.back().needsShading = 1;
            ++visiblePointCount;
        } else {
            KvSeg seg;
            seg.firstPoint = static_cast<uint32_t>(base + k - 1);
            seg.isLast = k == n - 1;
            KvPoint& first = points[base + k - 1];
            KvPoint& second = points.back();
            seg.visible = !strand.backFacing && (previousInFront || inFront) && first.z < 0.0f && second.z < 0.0f &&
                          KavrLineClip(Point2(first.sx, first.sy), Point2(second.sx, second.sy), 0, 0,
                                       projection.width, projection.height) != 0;
            if (seg.visible) {
                for (KvPoint* end : {&first, &second})
                    if (!end->needsShading) {
                        end->needsShading = 1;
                        ++visiblePointCount;
                    }
            }
            segs.push_back(seg);
        }
        previousInFront = inFront;
    }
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
    for (uint32_t i = 0; i < points.size(); ++i) {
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
        if (p.needsShading && !behind[i])
            sampleOrder.push_back(i);
    }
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
    const auto receives = [&](uint32_t point) {
        const KvShadowGroup group = groupOf ? groupOf(point) : KvShadowGroup{};
        return settings.selfShadowDefault && (!group.hasSettings || group.selfShadow);
    };
    // The walk in order, planned on this thread (the groups are read here): sample k reads its
    // window of the map, then the segments nearer to the light than sample k + 1 are drawn.
    struct Draw {
        uint32_t after;  // drawn after this sample's read
        Point2 a, b;
        float oa, ob, da, db;
    };
    struct Window {
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        size_t at = 0;  // where its values are kept
        bool read = false;
    };
    const size_t n = sampleOrder.size();
    std::vector<Window> windows(n);
    std::vector<Draw> draws;
    size_t values = 0, nextSeg = 0;
    for (size_t k = 0; k < n; ++k) {
        const KvShadowSample& sample = samples[sampleOrder[k]];
        if (receives(sample.pointIndex)) {
            Window& w = windows[k];
            w.read = true;
            if (sample.mapX >= 0.0f && sample.mapX < d && sample.mapY >= 0.0f && sample.mapY < d) {
                w.y0 = std::max(0, int(std::floor(sample.mapY - r)));
                w.y1 = std::min(d, int(std::floor(sample.mapY + r)));
                w.x0 = std::max(0, int(std::floor(sample.mapX - r)));
                w.x1 = std::min(d, int(std::floor(sample.mapX + r)));
                w.y1 = std::max(w.y1, w.y0);
                w.x1 = std::max(w.x1, w.x0);
            }
            w.at = values;
            values += static_cast<size_t>(w.y1 - w.y0) * static_cast<size_t>(w.x1 - w.x0);
        }
        if (k + 1 == n)
            break;
        const float nextDepth = samples[sampleOrder[k + 1]].depth;
        for (; nextSeg < segOrder.size(); ++nextSeg) {
            const KvSeg& seg = segs[segOrder[nextSeg]];
            const KvShadowSample& a = samples[seg.firstPoint];
            const KvShadowSample& b = samples[seg.firstPoint + 1];
            if (!(std::min(a.depth, b.depth) > nextDepth + FLT_MIN))
                break;
            if (behind[seg.firstPoint] || behind[seg.firstPoint + 1])
                continue;
            const KvShadowGroup group = groupOf ? groupOf(seg.firstPoint) : KvShadowGroup{};
            const bool casts = group.hasSettings ? group.selfShadow : settings.selfShadowDefault;
            if (!casts)
                continue;
            const float coefficient = group.hasSettings ? group.coefficient : settings.shadowCoefficient;
            const KvPoint& pa = points[seg.firstPoint];
            const KvPoint& pb = points[seg.firstPoint + 1];
            const float oa = coefficient * std::fabs(parallel ? s * pa.screenWidth : s * pa.screenWidth / a.depth);
            const float ob = coefficient * std::fabs(parallel ? s * pb.screenWidth : s * pb.screenWidth / b.depth);
            draws.push_back({static_cast<uint32_t>(k), Point2(a.mapX, a.mapY), Point2(b.mapX, b.mapY), oa, ob, a.depth, b.depth});
        }
    }

    // The map in bands of rows, each walked by its own drawer on the parallel loop: a pixel gets the
    // same writes in the same order as from one walk, and each window keeps the values it read of
    // the band's rows at its turn. The sums then run over the kept values in the walk's order.
    // Very wide filters would keep too much: they sum in one walk.
    constexpr int kBandRows = 32;
    constexpr size_t kMostKeptValues = size_t(1) << 25;
    const bool keep = values <= kMostKeptValues;
    const int bandCount = keep ? std::max(1, (d + kBandRows - 1) / kBandRows) : 1;
    std::vector<float> kept(keep ? values : 0);
    const auto bandsOf = [&](double lo, double hi) {
        const double first = std::floor(lo / kBandRows), last = std::floor(hi / kBandRows);
        return std::pair<int, int>(first >= 0.0 ? static_cast<int>(std::min(first, double(bandCount))) : 0,
                                   last < double(bandCount - 1) ? static_cast<int>(std::max(last, -1.0)) : bandCount - 1);
    };
    std::vector<std::vector<uint32_t>> bandSamples(static_cast<size_t>(bandCount)), bandDraws(static_cast<size_t>(bandCount));
    for (uint32_t k = 0; k < n; ++k) {
        const Window& w = windows[k];
        if (!w.read || w.y1 == w.y0 || w.x1 == w.x0)
            continue;
        const auto [first, last] = bandsOf(w.y0, w.y1 - 1);
        for (int band = first; band <= last; ++band)
            bandSamples[static_cast<size_t>(band)].push_back(k);
    }
    for (uint32_t i = 0; i < draws.size(); ++i) {
        // An antialiased line reaches two pixels across; a range that is not finite reaches all.
        const Draw& draw = draws[i];
        const auto [first, last] = bandsOf(std::min(double(draw.a.y), double(draw.b.y)) - 4.0, std::max(double(draw.a.y), double(draw.b.y)) + 4.0);
        for (int band = first; band <= last; ++band)
            bandDraws[static_cast<size_t>(band)].push_back(i);
    }
    std::vector<double> sums(keep ? 0 : n, 0.0);
    const auto walkBand = [&](int band) {
        KavrLineDraw draw(nullptr, d, d, map.data());
        draw.antialias = 1;
        draw.rowBegin = band * kBandRows;
        draw.rowEnd = keep ? std::min(d, draw.rowBegin + kBandRows) : d;
        const std::vector<uint32_t>& mine = bandDraws[static_cast<size_t>(band)];
        size_t next = 0;
        for (const uint32_t k : bandSamples[static_cast<size_t>(band)]) {
            for (; next < mine.size() && draws[mine[next]].after < k; ++next) {
                const Draw& line = draws[mine[next]];
                draw.DrawLine(line.a, line.b, Color(1, 1, 1), Color(1, 1, 1), line.oa, line.ob, line.da, line.db);
            }
            const Window& w = windows[k];
            const int from = std::max(w.y0, draw.rowBegin), to = std::min(w.y1, draw.rowEnd);
            for (int y = from; y < to; ++y)
                for (int x = w.x0; x < w.x1; ++x) {
                    const float value = map[static_cast<size_t>(y) * d + x];
                    if (keep)
                        kept[w.at + static_cast<size_t>(y - w.y0) * static_cast<size_t>(w.x1 - w.x0) + static_cast<size_t>(x - w.x0)] = value;
                    else
                        sums[k] += value;
                }
        }
    };
    Tavrin::ParallelFor(static_cast<uint32_t>(bandCount), [&](uint32_t begin, uint32_t end) {
        for (uint32_t band = begin; band < end; ++band)
            walkBand(static_cast<int>(band));
    });
    Tavrin::ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            const Window& w = windows[k];
            if (!w.read)
                continue;
            const size_t count = static_cast<size_t>(w.y1 - w.y0) * static_cast<size_t>(w.x1 - w.x0);
            double sum = 0.0;
            if (keep)
                for (size_t i = 0; i < count; ++i)
                    sum += kept[w.at + i];
            else
                sum = sums[k];
            const double a = count > 0 ? sum / static_cast<double>(count) : 0.0;
            selfShadow[static_cast<size_t>(lightCount) * samples[sampleOrder[k]].pointIndex + lightIndex] =
                static_cast<float>(std::clamp(std::exp(-2.2 * (1.0 - a)), 0.0, 1.0));
        }
    });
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
