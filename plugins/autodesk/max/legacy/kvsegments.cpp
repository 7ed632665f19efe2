#include "plugins/autodesk/max/legacy/kvsegments.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "hair/parallelarrays.h"
#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"

using Tavrin::Plugins::Kavrilon::AdviseLargePages;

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

namespace {

// A list of n values in fresh memory, taken in large pages.
template <typename T>
std::vector<T> LargeList(size_t n, const T& value = T())
{
    std::vector<T> list;
    list.reserve(n);
    AdviseLargePages(list.data(), n * sizeof(T));
    list.assign(n, value);
    return list;
}

}  // namespace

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
    std::vector<uint32_t> order = LargeList<uint32_t>(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    const bool numbers = std::none_of(keys.begin(), keys.end(), [](float k) { return std::isnan(k); });
    if (!numbers || n < 4096) {
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        return order;
    }
    // Bits that order as the floats do: negative ones flipped whole, positive ones their sign set.
    // Each pass counts and places the list in blocks on the parallel loop: a block's keys go after
    // those of every earlier block with the same digit, which is the one stable order.
    constexpr uint32_t kBlocks = 64;
    const size_t blockSize = (n + kBlocks - 1) / kBlocks;
    std::vector<uint32_t> bits = LargeList<uint32_t>(n);
    Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
        for (size_t i = firstBlock * blockSize, end = std::min(n, endBlock * blockSize); i < end; ++i) {
            const float key = keys[i] == 0.0f ? 0.0f : keys[i];
            uint32_t b;
            std::memcpy(&b, &key, sizeof b);
            bits[i] = (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
        }
    });
    std::vector<uint32_t> otherBits = LargeList<uint32_t>(n), otherOrder = LargeList<uint32_t>(n);
    std::vector<size_t> place(static_cast<size_t>(kBlocks) * 256);
    for (int shift = 0; shift < 32; shift += 8) {
        std::fill(place.begin(), place.end(), 0);
        Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
            for (uint32_t block = firstBlock; block < endBlock; ++block) {
                size_t* count = place.data() + static_cast<size_t>(block) * 256;
                for (size_t i = block * blockSize, end = std::min(n, (block + 1) * blockSize); i < end; ++i)
                    ++count[(bits[i] >> shift) & 0xFFu];
            }
        });
        const uint32_t firstDigit = (bits[0] >> shift) & 0xFFu;
        size_t same = 0;
        for (uint32_t block = 0; block < kBlocks; ++block)
            same += place[static_cast<size_t>(block) * 256 + firstDigit];
        if (same == n)
            continue;  // every key has this digit: the pass would keep the order
        size_t at = 0;
        for (int digit = 0; digit < 256; ++digit)
            for (uint32_t block = 0; block < kBlocks; ++block) {
                size_t& slot = place[static_cast<size_t>(block) * 256 + static_cast<size_t>(digit)];
                const size_t count = slot;
                slot = at;
                at += count;
            }
        Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
            for (uint32_t block = firstBlock; block < endBlock; ++block) {
                size_t* next = place.data() + static_cast<size_t>(block) * 256;
                for (size_t i = block * blockSize, end = std::min(n, (block + 1) * blockSize); i < end; ++i) {
                    const size_t to = next[(bits[i] >> shift) & 0xFFu]++;
                    otherBits[to] = bits[i];
                    otherOrder[to] = order[i];
                }
            }
        });
        bits.swap(otherBits);
        order.swap(otherOrder);
    }
    return order;
}

}  // namespace

void SortSegsBackToFront(std::vector<KvSeg>& segs, const std::vector<KvPoint>& points)
{
    std::vector<float> depths(segs.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            depths[i] = points[segs[i].firstPoint].z;
    });
    const std::vector<uint32_t> order = StableOrder(depths);
    std::vector<KvSeg> sorted = LargeList<KvSeg>(segs.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            sorted[i] = segs[order[i]];
    });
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

    std::vector<KvShadowSample> samples = LargeList<KvShadowSample>(points.size());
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
    Tavrin::ParallelFor(static_cast<uint32_t>(sampleOrder.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            nearness[i] = -samples[sampleOrder[i]].depth;
    });
    std::vector<uint32_t> order = StableOrder(nearness);
    Tavrin::ParallelFor(static_cast<uint32_t>(order.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            order[i] = sampleOrder[order[i]];
    });
    sampleOrder.swap(order);
    nearness.resize(segs.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            nearness[i] = -samples[segs[i].firstPoint].depth;
    });
    const std::vector<uint32_t> segOrder = StableOrder(nearness);

    const int r = std::max(1, settings.filterRadius);
    // Each point's group read once, then what the walk reads of each sample and segment laid out
    // in walk order, all on the parallel loop, so the walk itself reads its steps one after another.
    std::vector<KvShadowGroup> groups = LargeList<KvShadowGroup>(points.size());
    if (groupOf) {
        std::vector<uint8_t> needed(points.size(), 0);
        for (const uint32_t i : sampleOrder)
            needed[i] = 1;
        for (const uint32_t i : segOrder)
            needed[segs[i].firstPoint] = 1;
        Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                if (needed[i])
                    groups[i] = groupOf(i);
        });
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
    std::vector<SampleStep> sampleSteps = LargeList<SampleStep>(sampleOrder.size());
    std::vector<SegStep> segSteps = LargeList<SegStep>(segOrder.size());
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
    // After sample k reads the map, the segments nearer to the light than sample k + 1 are
    // drawn: which segments come before which read follows from the depths alone, found here.
    // The map is then drawn and read in bands of rows, each band in its own buffer by its own walk
    // over the samples that read it and the segments that reach it, in the same order: each pixel
    // gets the same writes in the same order, and each read sees what one walk would show it.
    constexpr uint32_t kNever = UINT32_MAX;
    std::vector<uint32_t> drawnAfter(segSteps.size(), kNever);
    for (size_t k = 0, nextSeg = 0; k + 1 < sampleSteps.size(); ++k) {
        const float nextDepth = sampleSteps[k + 1].depth;
        for (; nextSeg < segSteps.size() && segSteps[nextSeg].nearest > nextDepth + FLT_MIN; ++nextSeg)
            drawnAfter[nextSeg] = static_cast<uint32_t>(k);
    }
    const auto inMap = [d](const SampleStep& sample) {
        return sample.mapX >= 0.0f && sample.mapX < d && sample.mapY >= 0.0f && sample.mapY < d;
    };
    const auto factor = [](double a) { return static_cast<float>(std::clamp(std::exp(-2.2 * (1.0 - a)), 0.0, 1.0)); };
    // The first row each sample reads (a sample outside the map reads nothing: its factor is set
    // here) and the rows each drawn segment can reach.
    std::vector<int> sampleRow(sampleSteps.size(), -1);
    std::vector<std::pair<int, int>> segRows(segSteps.size(), {0, -1});
    Tavrin::ParallelFor(static_cast<uint32_t>(sampleSteps.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            const SampleStep& sample = sampleSteps[k];
            if (!sample.receives)
                continue;
            if (!inMap(sample)) {
                selfShadow[static_cast<size_t>(lightCount) * sample.pointIndex + lightIndex] = factor(0.0);
                continue;
            }
            sampleRow[k] = std::max(0, int(std::floor(sample.mapY - r)));
        }
    });
    Tavrin::ParallelFor(static_cast<uint32_t>(segSteps.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const SegStep& step = segSteps[i];
            if (!step.draws || drawnAfter[i] == kNever || !std::isfinite(step.a.y) || !std::isfinite(step.b.y))
                continue;
            // An anti-aliased line reaches a few pixels beyond its ends across its direction.
            constexpr float kReach = 6.0f;
            const float lo = std::min(step.a.y, step.b.y) - kReach, hi = std::max(step.a.y, step.b.y) + kReach;
            if (hi < 0.0f || lo >= float(d))
                continue;
            segRows[i] = {static_cast<int>(std::max(lo, 0.0f)), static_cast<int>(std::min(hi, float(d - 1)))};
        }
    });
    // Bands of rows of about equal work, weighed by the reads and the segments that start in them.
    // A read covers 2r rows from its first, so a band's buffer holds the 2r rows past its end too.
    std::vector<uint32_t> rowWork(static_cast<size_t>(d), 0);
    size_t work = 0;
    for (const int row : sampleRow)
        if (row >= 0) {
            ++rowWork[static_cast<size_t>(row)];
            ++work;
        }
    for (const auto& rows : segRows)
        if (rows.second >= rows.first) {
            ++rowWork[static_cast<size_t>(rows.first)];
            ++work;
        }
    constexpr size_t kBands = 16;
    const size_t bandWork = std::max<size_t>(1, work / kBands);
    const int minRows = std::max(32, 4 * r);
    std::vector<int> bandBegin{0};
    std::vector<int> rowBand(static_cast<size_t>(d), 0);
    size_t done = 0;
    for (int y = 0; y < d; ++y) {
        rowBand[static_cast<size_t>(y)] = static_cast<int>(bandBegin.size()) - 1;
        done += rowWork[static_cast<size_t>(y)];
        if (done >= bandWork && y + 1 - bandBegin.back() >= minRows && y + 1 < d) {
            bandBegin.push_back(y + 1);
            done = 0;
        }
    }
    bandBegin.push_back(d);
    const int bandCount = static_cast<int>(bandBegin.size()) - 1;
    const auto bandEnd = [&](int band) { return std::min(d, bandBegin[static_cast<size_t>(band) + 1] + 2 * r); };
    std::vector<size_t> bandOffset(static_cast<size_t>(bandCount) + 1, 0);
    for (int band = 0; band < bandCount; ++band)
        bandOffset[static_cast<size_t>(band) + 1] =
            bandOffset[static_cast<size_t>(band)] +
            static_cast<size_t>(bandEnd(band) - bandBegin[static_cast<size_t>(band)]) * static_cast<size_t>(d);
    std::vector<float> map;
    try {
        map.assign(bandOffset.back(), 1.0f);
    } catch (const std::bad_alloc&) {
        return KvShadowResult::OutOfMemory;
    }
    // Each band's samples and segments, in walk order.
    std::vector<uint32_t> sampleStart(static_cast<size_t>(bandCount) + 1, 0), segStart(static_cast<size_t>(bandCount) + 1, 0);
    const auto segBands = [&](const std::pair<int, int>& rows) {
        return std::pair<int, int>(rowBand[static_cast<size_t>(std::max(0, rows.first - 2 * r))],
                                   rowBand[static_cast<size_t>(rows.second)]);
    };
    for (const int row : sampleRow)
        if (row >= 0)
            ++sampleStart[static_cast<size_t>(rowBand[static_cast<size_t>(row)]) + 1];
    for (const auto& rows : segRows)
        if (rows.second >= rows.first) {
            const auto [first, last] = segBands(rows);
            for (int band = first; band <= last; ++band)
                ++segStart[static_cast<size_t>(band) + 1];
        }
    for (int band = 0; band < bandCount; ++band) {
        sampleStart[static_cast<size_t>(band) + 1] += sampleStart[static_cast<size_t>(band)];
        segStart[static_cast<size_t>(band) + 1] += segStart[static_cast<size_t>(band)];
    }
    std::vector<uint32_t> bandSamples(sampleStart.back()), bandSegs(segStart.back());
    {
        std::vector<uint32_t> fill(sampleStart.begin(), sampleStart.end() - 1);
        for (size_t k = 0; k < sampleRow.size(); ++k)
            if (sampleRow[k] >= 0)
                bandSamples[fill[static_cast<size_t>(rowBand[static_cast<size_t>(sampleRow[k])])]++] = static_cast<uint32_t>(k);
        fill.assign(segStart.begin(), segStart.end() - 1);
        for (size_t i = 0; i < segRows.size(); ++i)
            if (segRows[i].second >= segRows[i].first) {
                const auto [first, last] = segBands(segRows[i]);
                for (int band = first; band <= last; ++band)
                    bandSegs[fill[static_cast<size_t>(band)]++] = static_cast<uint32_t>(i);
            }
    }
    Tavrin::ParallelFor(static_cast<uint32_t>(bandCount), [&](uint32_t firstBand, uint32_t endBand) {
        for (uint32_t band = firstBand; band < endBand; ++band) {
            const int rowBegin = bandBegin[band];
            float* rows = map.data() + bandOffset[band];
            KavrLineDraw draw(nullptr, d, d, rows);
            draw.antialias = 1;
            draw.rowBegin = draw.bufferFirstRow = rowBegin;
            draw.rowEnd = bandEnd(static_cast<int>(band));
            if (sampleStart[band] == sampleStart[band + 1])
                continue;  // nothing reads this band
            uint32_t nextSeg = segStart[band];
            for (uint32_t s = sampleStart[band]; s < sampleStart[band + 1]; ++s) {
                const uint32_t k = bandSamples[s];
                for (; nextSeg < segStart[band + 1] && drawnAfter[bandSegs[nextSeg]] < k; ++nextSeg) {
                    const SegStep& step = segSteps[bandSegs[nextSeg]];
                    draw.DrawLine(step.a, step.b, Color(1, 1, 1), Color(1, 1, 1), step.oa, step.ob, step.da, step.db);
                }
                const SampleStep& sample = sampleSteps[k];
                double sum = 0.0;
                int count = 0;
                const int y0 = std::max(0, int(std::floor(sample.mapY - r))), y1 = std::min(d, int(std::floor(sample.mapY + r)));
                const int x0 = std::max(0, int(std::floor(sample.mapX - r))), x1 = std::min(d, int(std::floor(sample.mapX + r)));
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        sum += rows[static_cast<size_t>(y - rowBegin) * d + x];
                        ++count;
                    }
                const double a = count > 0 ? sum / count : 0.0;
                selfShadow[static_cast<size_t>(lightCount) * sample.pointIndex + lightIndex] = factor(a);
            }
        }
    }, bandCount < 2);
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
