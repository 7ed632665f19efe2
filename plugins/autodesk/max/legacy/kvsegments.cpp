#include "plugins/autodesk/max/legacy/kvsegments.h"

#include <algorithm>
#include <atomic>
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
#include "plugins/autodesk/max/legacy/kvparts.h"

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


// A list of n records, asking for large pages where its memory is fresh, left unset: the parallel
// loop that writes every one of them is the first to touch them.
template <typename T>
KvList<T> FreshList(size_t n)
{
    KvList<T> list;
    list.reserve(n);
    AdviseLargePages(list.data(), n * sizeof(T));
    list.resize(n);
    return list;
}

// The same, every record set to value on the parallel loop.
template <typename T>
KvList<T> FilledList(size_t n, const T& value = T())
{
    KvList<T> list = FreshList<T>(n);
    Tavrin::Plugins::Kavrilon::ParallelFill(list.data(), n, value);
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
                  const std::function<float(int, int)>& depthAt, KvPointList& points,
                  KvSegList& segs, uint32_t& visiblePointCount)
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
KvList<uint32_t> StableOrder(const KvList<float>& keys)
{
    const size_t n = keys.size();
    KvList<uint32_t> order = FreshList<uint32_t>(n);
    Tavrin::ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            order[i] = i;
    });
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
    KvList<uint32_t> bits = FreshList<uint32_t>(n);
    Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
        for (size_t i = firstBlock * blockSize, end = std::min(n, endBlock * blockSize); i < end; ++i) {
            const float key = keys[i] == 0.0f ? 0.0f : keys[i];
            uint32_t b;
            std::memcpy(&b, &key, sizeof b);
            bits[i] = (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
        }
    });
    KvList<uint32_t> otherBits = FreshList<uint32_t>(n), otherOrder = FreshList<uint32_t>(n);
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

// What the shadow walk reads of each sample and each segment, in walk order.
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

constexpr uint32_t kNever = UINT32_MAX;

// For each segment, the sample after whose read the walk draws it: the first k, from the one the
// segment before it took, at which it lies nearer to the light than sample k + 1 (kNever for
// none). That is the largest up to it of the first k each segment alone would take, as the
// samples' depths fall along the walk: blocks of segments are walked on the parallel loop, each
// from its first segment's own k found by halving, then raised to the largest answer of the
// blocks before it. Depths that are not all numbers keep the one walk.
KvList<uint32_t> DrawnAfter(const KvList<SampleStep>& samples, const KvList<SegStep>& segs)
{
    KvList<uint32_t> drawnAfter = FilledList<uint32_t>(segs.size(), kNever);
    const size_t n = samples.size();
    const auto walk = [&](size_t first, size_t end, size_t k) {
        for (size_t i = first; i < end; ++i) {
            for (; k + 1 < n && !(segs[i].nearest > samples[k + 1].depth + FLT_MIN); ++k) {
            }
            if (k + 1 >= n)
                return;
            drawnAfter[i] = static_cast<uint32_t>(k);
        }
    };
    if (std::any_of(samples.begin(), samples.end(), [](const SampleStep& s) { return std::isnan(s.depth); })) {
        walk(0, segs.size(), 0);
        return drawnAfter;
    }
    if (n < 2 || segs.empty())
        return drawnAfter;
    constexpr uint32_t kBlocks = 64;
    const size_t blockSize = (segs.size() + kBlocks - 1) / kBlocks;
    Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
        for (uint32_t block = firstBlock; block < endBlock; ++block) {
            const size_t first = block * blockSize, end = std::min(segs.size(), first + blockSize);
            if (first >= end)
                continue;
            size_t lo = 1, hi = n;  // the first sample past the first it lies nearer than, or n
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                if (segs[first].nearest > samples[mid].depth + FLT_MIN)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            walk(first, end, lo - 1);
        }
    });
    std::vector<uint32_t> before(kBlocks, 0);
    for (uint32_t block = 1; block < kBlocks; ++block) {
        const size_t last = std::min(segs.size(), block * blockSize) - 1;
        before[block] = std::max(before[block - 1], last < segs.size() ? drawnAfter[last] : 0u);
    }
    Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
        for (uint32_t block = firstBlock; block < endBlock; ++block)
            for (size_t i = block * blockSize, end = std::min(segs.size(), (block + 1) * blockSize); i < end; ++i)
                drawnAfter[i] = std::max(drawnAfter[i], before[block]);
    });
    return drawnAfter;
}

}  // namespace

void SortSegsBackToFront(KvSegList& segs, const KvPointList& points)
{
    KvList<float> depths = FreshList<float>(segs.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            depths[i] = points[segs[i].firstPoint].z;
    });
    const KvList<uint32_t> order = StableOrder(depths);
    // Placed back into the list's own memory, already in, from a copy in fresh memory.
    KvList<KvSeg> unsorted = FreshList<KvSeg>(segs.size());
    Tavrin::Plugins::Kavrilon::ParallelCopy(segs.data(), segs.size(), unsorted.data());
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            segs[i] = unsorted[order[i]];
    });
}

int ShadowMapSizeFor(int requested, bool& clamped)
{
    clamped = requested > kMaxShadowMapSize;
    return clamped ? kMaxShadowMapSize : requested;
}

KvShadowResult ComputeSelfShadowFactors(const KvPointList& points, const KvSegList& segs,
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

    // Without the default no point receives a shadow: the factors stay as they are, and only the
    // map's memory is still tried, for the same result, when some point would read it (one to be
    // shaded and not behind the light).
    if (!settings.selfShadowDefault) {
        std::atomic<bool> reads{false};
        Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end && !reads.load(std::memory_order_relaxed); ++i) {
                const KvPoint& p = points[i];
                if (p.needsShading && (parallel || light.camToLight.PointTransform(Point3(p.x, p.y, p.z)).z < 0.0f))
                    reads.store(true, std::memory_order_relaxed);
            }
        });
        if (!reads.load())
            return result;
        try {
            const std::vector<float> map(static_cast<size_t>(d) * d, 1.0f);
        } catch (const std::bad_alloc&) {
            return KvShadowResult::OutOfMemory;
        }
        return result;
    }
    KvList<KvShadowSample> samples = FilledList<KvShadowSample>(points.size());
    KvList<uint8_t> behind = FilledList<uint8_t>(points.size(), 0);
    KvList<uint32_t> sampleOrder;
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
    {
        std::vector<uint32_t> start;
        KvListByPart(points.size(), 1, [&](size_t i, auto&& to) {
            if (points[i].needsShading && !behind[i])
                to(0);
        }, start, sampleOrder);
    }
    if (sampleOrder.empty())
        return result;
    // Nearest to the light first (the light looks down its negative z); ties in generation order.
    KvList<float> nearness = FreshList<float>(sampleOrder.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(sampleOrder.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            nearness[i] = -samples[sampleOrder[i]].depth;
    });
    KvList<uint32_t> order = StableOrder(nearness);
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
    const KvList<uint32_t> segOrder = StableOrder(nearness);

    const int r = std::max(1, settings.filterRadius);
    // Each point's group read once, then what the walk reads of each sample and segment laid out
    // in walk order, all on the parallel loop, so the walk itself reads its steps one after another.
    KvList<KvShadowGroup> groups = FilledList<KvShadowGroup>(points.size());
    if (groupOf) {
        KvList<uint8_t> needed = FilledList<uint8_t>(points.size(), 0);
        Tavrin::ParallelFor(static_cast<uint32_t>(sampleOrder.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t k = begin; k < end; ++k)
                needed[sampleOrder[k]] = 1;
        });
        // Segments may share a first point: the flag is written as one.
        Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                std::atomic_ref<uint8_t>(needed[segs[i].firstPoint]).store(1, std::memory_order_relaxed);
        });
        Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                if (needed[i])
                    groups[i] = groupOf(i);
        });
    }
    KvList<SampleStep> sampleSteps = FreshList<SampleStep>(sampleOrder.size());
    KvList<SegStep> segSteps = FreshList<SegStep>(segOrder.size());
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
    // The map is then drawn and read in tiles, each tile in its own buffer by its own walk over
    // the samples that read it and the segments that reach it, in the same order: each pixel gets
    // the same writes in the same order, and each read sees what one walk would show it.
    const KvList<uint32_t> drawnAfter = DrawnAfter(sampleSteps, segSteps);
    const auto inMap = [d](const SampleStep& sample) {
        return sample.mapX >= 0.0f && sample.mapX < d && sample.mapY >= 0.0f && sample.mapY < d;
    };
    const auto factor = [](double a) { return static_cast<float>(std::clamp(std::exp(-2.2 * (1.0 - a)), 0.0, 1.0)); };
    // The first pixel each sample reads (a sample outside the map reads nothing: its factor is set
    // here) and the rows and columns each drawn segment can reach.
    struct Reach {
        int row0 = 0, row1 = -1, column0 = 0, column1 = -1;
    };
    // Each record written once, by the loop that fills it.
    KvList<std::pair<int, int>> sampleFirst = FreshList<std::pair<int, int>>(sampleSteps.size());
    KvList<Reach> segReach = FreshList<Reach>(segSteps.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(sampleSteps.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            const SampleStep& sample = sampleSteps[k];
            sampleFirst[k] = {-1, -1};
            if (!sample.receives)
                continue;
            if (!inMap(sample)) {
                selfShadow[static_cast<size_t>(lightCount) * sample.pointIndex + lightIndex] = factor(0.0);
                continue;
            }
            sampleFirst[k] = {std::max(0, int(std::floor(sample.mapY - r))), std::max(0, int(std::floor(sample.mapX - r)))};
        }
    });
    Tavrin::ParallelFor(static_cast<uint32_t>(segSteps.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const SegStep& step = segSteps[i];
            segReach[i] = Reach();
            if (!step.draws || drawnAfter[i] == kNever || !std::isfinite(step.a.y) || !std::isfinite(step.b.y) ||
                !std::isfinite(step.a.x) || !std::isfinite(step.b.x))
                continue;
            // An anti-aliased line reaches a few pixels beyond its ends across its direction.
            constexpr float kReach = 6.0f;
            const float lo = std::min(step.a.y, step.b.y) - kReach, hi = std::max(step.a.y, step.b.y) + kReach;
            const float left = std::min(step.a.x, step.b.x) - kReach, right = std::max(step.a.x, step.b.x) + kReach;
            if (hi < 0.0f || lo >= float(d) || right < 0.0f || left >= float(d))
                continue;
            segReach[i] = {static_cast<int>(std::max(lo, 0.0f)), static_cast<int>(std::min(hi, float(d - 1))),
                           static_cast<int>(std::max(left, 0.0f)), static_cast<int>(std::min(right, float(d - 1)))};
        }
    });
    // Bands of rows of about equal work, weighed by the reads and the segments that start in them,
    // then each band's columns split the same way: hair often covers only some of the map's rows.
    // A read covers 2r rows and columns from its first, so a tile's buffer holds the 2r rows and
    // columns past its end too.
    const auto samplesAndSegs = [&](size_t bins, const auto& binOf) {
        std::vector<uint32_t> work = KvWorkByBin(sampleFirst.size(), bins, [&](size_t k, auto&& add) {
            if (sampleFirst[k].first >= 0)
                add(binOf(sampleFirst[k].first, sampleFirst[k].second), 1);
        });
        const std::vector<uint32_t> segWork = KvWorkByBin(segReach.size(), bins, [&](size_t i, auto&& add) {
            if (segReach[i].row1 >= segReach[i].row0)
                add(binOf(segReach[i].row0, segReach[i].column0), 1);
        });
        for (size_t bin = 0; bin < bins; ++bin)
            work[bin] += segWork[bin];
        return work;
    };
    // Few tiles, and one on one thread: a segment near a tile's edge is drawn by each tile it reaches.
    const bool oneThread = Tavrin::ParallelThreadCount() <= 1;
    const size_t kBands = oneThread ? 1 : 8, kTiles = oneThread ? 1 : 16;
    const int minRows = std::max(32, 4 * r);
    const KvTiling tiling = KvTileByWork(
        d, d, samplesAndSegs(static_cast<size_t>(d), [](int row, int) { return static_cast<size_t>(row); }),
        [&](const std::vector<int>& rowBand) {
            const size_t bands = static_cast<size_t>(rowBand.back()) + 1;
            return samplesAndSegs(bands * d, [&](int row, int column) {
                return static_cast<size_t>(rowBand[static_cast<size_t>(row)]) * d + column;
            });
        },
        kBands, kTiles, minRows, minRows);
    const std::vector<KvTiling::Tile>& tiles = tiling.tiles;
    const int tileCount = static_cast<int>(tiles.size());
    const auto bufferEnd = [&](int end) { return std::min(d, end + 2 * r); };
    std::vector<size_t> tileOffset(static_cast<size_t>(tileCount) + 1, 0);
    for (int t = 0; t < tileCount; ++t) {
        const KvTiling::Tile& tile = tiles[static_cast<size_t>(t)];
        tileOffset[static_cast<size_t>(t) + 1] = tileOffset[static_cast<size_t>(t)] +
                                                  static_cast<size_t>(bufferEnd(tile.row1) - tile.row0) *
                                                      static_cast<size_t>(bufferEnd(tile.column1) - tile.column0);
    }
    std::vector<float> map;
    try {
        map.assign(tileOffset.back(), 1.0f);
    } catch (const std::bad_alloc&) {
        return KvShadowResult::OutOfMemory;
    }
    // Each tile's samples and segments, in walk order: a segment in every tile whose buffer it can reach.
    std::vector<uint32_t> sampleStart, segStart;
    KvList<uint32_t> tileSamples, tileSegs;
    KvListByPart(sampleSteps.size(), tileCount, [&](size_t k, auto&& to) {
        const auto [row, column] = sampleFirst[k];
        if (row >= 0)
            tiling.ForTilesReaching(row, row, column, column, to);
    }, sampleStart, tileSamples);
    KvListByPart(segSteps.size(), tileCount, [&](size_t i, auto&& to) {
        const Reach& reach = segReach[i];
        if (reach.row1 >= reach.row0)
            tiling.ForTilesReaching(std::max(0, reach.row0 - 2 * r), reach.row1, std::max(0, reach.column0 - 2 * r),
                                    reach.column1, to);
    }, segStart, tileSegs);
    // The busiest tiles first, so that those taken last are short ones.
    std::vector<uint32_t> byWork(static_cast<size_t>(tileCount));
    for (uint32_t t = 0; t < byWork.size(); ++t)
        byWork[t] = t;
    const auto tileWork = [&](uint32_t t) { return sampleStart[t + 1] - sampleStart[t] + segStart[t + 1] - segStart[t]; };
    std::stable_sort(byWork.begin(), byWork.end(), [&](uint32_t a, uint32_t b) { return tileWork(a) > tileWork(b); });
    Tavrin::ParallelFor(static_cast<uint32_t>(tileCount), [&](uint32_t firstTile, uint32_t endTile) {
        for (uint32_t at = firstTile; at < endTile; ++at) {
            const uint32_t t = byWork[at];
            if (sampleStart[t] == sampleStart[t + 1])
                continue;  // nothing reads this tile
            const KvTiling::Tile& tile = tiles[t];
            const int stride = bufferEnd(tile.column1) - tile.column0;
            float* pixels = map.data() + tileOffset[t];
            KavrLineDraw draw(nullptr, d, d, pixels);
            draw.antialias = 1;
            draw.rowBegin = draw.bufferFirstRow = tile.row0;
            draw.rowEnd = bufferEnd(tile.row1);
            draw.columnBegin = draw.bufferFirstColumn = tile.column0;
            draw.columnEnd = bufferEnd(tile.column1);
            draw.bufferStride = stride;
            uint32_t nextSeg = segStart[t];
            for (uint32_t s = sampleStart[t]; s < sampleStart[t + 1]; ++s) {
                const uint32_t k = tileSamples[s];
                for (; nextSeg < segStart[t + 1] && drawnAfter[tileSegs[nextSeg]] < k; ++nextSeg) {
                    const SegStep& step = segSteps[tileSegs[nextSeg]];
                    draw.DrawLine(step.a, step.b, Color(1, 1, 1), Color(1, 1, 1), step.oa, step.ob, step.da, step.db);
                }
                const SampleStep& sample = sampleSteps[k];
                double sum = 0.0;
                int count = 0;
                const int y0 = std::max(0, int(std::floor(sample.mapY - r))), y1 = std::min(d, int(std::floor(sample.mapY + r)));
                const int x0 = std::max(0, int(std::floor(sample.mapX - r))), x1 = std::min(d, int(std::floor(sample.mapX + r)));
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        sum += pixels[static_cast<size_t>(y - tile.row0) * stride + (x - tile.column0)];
                        ++count;
                    }
                const double a = count > 0 ? sum / count : 0.0;
                selfShadow[static_cast<size_t>(lightCount) * sample.pointIndex + lightIndex] = factor(a);
            }
        }
    }, tileCount < 2);
    return result;
}

bool ComputeVelocities(const KvPointList& points, const std::vector<Point2>& nextScreen,
                       std::vector<Point2>& velocities)
{
    velocities.assign(points.size(), Point2(0.0f, 0.0f));
    if (nextScreen.size() != points.size())
        return false;
    for (size_t i = 0; i < points.size(); ++i)
        velocities[i] = Point2(nextScreen[i].x - points[i].sx, nextScreen[i].y - points[i].sy);
    return true;
}
