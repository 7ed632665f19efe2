#include "plugins/autodesk/max/legacy/kvscreentracer.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <sys/mman.h>

#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "nativetools/parallel.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/maxscript/listener.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace {

constexpr size_t kMaxTracedObjects = 65536;
// Strands one piece of the parallel loop generates into lists of its own before it copies them
// into place: few enough that the copy reads what is still in cache.
constexpr uint32_t kStrandPiece = 256;
constexpr uint32_t kNoRootTM = ~0u;

// What generating one strand reads of its hair object. The object's accessors are for one thread
// at a time (they bring the hair up to date as they read), so the calling thread fills these.
struct TracedStrand {
    const Point3* points = nullptr;  // count stored points in a row
    const Tavrin::Plugins::Kavrilon::IHairRenderingProperties* group = nullptr;  // enabled, or null
    float u = 0.0f, v = 0.0f;
    uint32_t firstPoint = 0;
    uint32_t rootTM = kNoRootTM;
    int count = 0;
    uint16_t object = 0;
};

// Sizes a table about to be written whole. Its first touch costs a page fault per 4 KB page, more
// than the writing itself; where the system gives huge pages on request, they are asked for.
template <class T>
void SizeForWriting(std::vector<T>& table, size_t count)
{
    table.clear();
    table.reserve(count);
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(table.data()) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(table.data() + count) & ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    table.resize(count);
}

// SortSegsBackToFront's order (by the first point's z, farthest first; generation order among
// equals) on the parallel loop: pieces sorted stably, then merged pairwise, a merge taking the
// earlier piece's segment first among equals. A z that is not a number orders nothing: such lists,
// and short ones, keep the plain sort.
void SortSegsOnThreads(std::vector<KvSeg>& segs, const std::vector<KvPoint>& points)
{
    constexpr size_t kSortPiece = size_t{1} << 16;
    const size_t n = segs.size();
    struct Keyed {
        float z;
        uint32_t seg;
    };
    std::vector<Keyed, KvUnsetAllocator<Keyed>> keyed(n), merged(n);
    const uint32_t pieces = static_cast<uint32_t>((n + kSortPiece - 1) / kSortPiece);
    std::vector<uint8_t> numbers(pieces, 1);
    Tavrin::ParallelFor(pieces, [&](uint32_t begin, uint32_t end) {
        for (uint32_t p = begin; p < end; ++p)
            for (size_t i = p * kSortPiece, last = std::min(n, i + kSortPiece); i < last; ++i) {
                keyed[i] = Keyed{points[segs[i].firstPoint].z, static_cast<uint32_t>(i)};
                if (std::isnan(keyed[i].z))
                    numbers[p] = 0;
            }
    });
    if (pieces < 2 || std::find(numbers.begin(), numbers.end(), 0) != numbers.end()) {
        SortSegsBackToFront(segs, points);
        return;
    }
    const auto nearer = [](const Keyed& a, const Keyed& b) { return a.z < b.z; };
    Tavrin::ParallelFor(pieces, [&](uint32_t begin, uint32_t end) {
        for (uint32_t p = begin; p < end; ++p)
            std::stable_sort(keyed.begin() + static_cast<ptrdiff_t>(p * kSortPiece),
                             keyed.begin() + static_cast<ptrdiff_t>(std::min(n, (p + 1) * kSortPiece)), nearer);
    });
    for (size_t width = kSortPiece; width < n; width *= 2) {
        const uint32_t pairs = static_cast<uint32_t>((n + 2 * width - 1) / (2 * width));
        Tavrin::ParallelFor(pairs, [&](uint32_t begin, uint32_t end) {
            for (uint32_t p = begin; p < end; ++p) {
                const size_t first = p * 2 * width, middle = std::min(n, first + width), last = std::min(n, first + 2 * width);
                std::merge(keyed.begin() + static_cast<ptrdiff_t>(first), keyed.begin() + static_cast<ptrdiff_t>(middle),
                           keyed.begin() + static_cast<ptrdiff_t>(middle), keyed.begin() + static_cast<ptrdiff_t>(last),
                           merged.begin() + static_cast<ptrdiff_t>(first), nearer);
            }
        });
        keyed.swap(merged);
    }
    std::vector<KvSeg> sorted;
    SizeForWriting(sorted, n);
    Tavrin::ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            sorted[i] = segs[keyed[i].seg];
    });
    segs.swap(sorted);
}

}  // namespace

KvScreenTracer::KvScreenTracer(RenderGlobalContext& context) : KvRasterizer(context)
{
    clampWidths = 0;
    minWidth = 0.0f;
    maxWidth = 1.0f;
    selfShadowDefault = 0;
}

void KvScreenTracer::GenerateStrandSegs()
{
    if (hairObjects.empty())
        return;
    const RenderGlobalContext& rc = *renderContext;
    const TimeValue t = rc.time;
    renderData.assign(hairObjects.size(), KavrRDAccess());
    for (size_t j = 0; j < hairObjects.size(); ++j)
        renderData[j].Set(hairObjects[j], t, nullptr);
    if (radiusMap != nullptr) {
        Interval valid = FOREVER;
        radiusMap->Update(t, valid);
        LoadMapFilesTree(radiusMap, t);
    }

    std::vector<TracedStrand> strands;
    std::vector<Matrix3> rootTMs, objectToCams(hairObjects.size());
    // The points of a strand whose stored points do not lie in a row, one by one, and the strands
    // reading them (their points an offset into these until the copying is done).
    std::vector<Point3> gathered;
    std::vector<std::pair<size_t, size_t>> gatheredStrands;
    size_t counted = 0, generated = 0;
    objectFirstPoint.assign(hairObjects.size(), 0);
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        objectFirstPoint[j] = static_cast<int>(counted);
        StrandsObject* object = hairObjects[j];
        const int roots = object->NumRoots(0);
        if (j >= kMaxTracedObjects) {
            for (int c = 0; c < roots; ++c)
                counted += static_cast<size_t>(std::max(0, object->NumPts(c, 0)));
            mprintf(L"I can handle a maximum of 65536 hair objects.\n");
            continue;
        }
        objectToCams[j] = objectTMs[j] * rc.worldToCam;
        Tab<Point3> uvws;
        object->GetRootUVWs(uvws, 0);
        const bool rootTransforms = object->HasRootTM(0);
        for (int c = 0; c < roots; ++c) {
            const int n = object->NumPts(c, 0);
            if (n <= 0)
                continue;
            TracedStrand strand;
            strand.object = static_cast<uint16_t>(j);
            strand.count = n;
            strand.firstPoint = static_cast<uint32_t>(generated);
            counted += static_cast<size_t>(n);
            generated += static_cast<size_t>(n);
            if (c < uvws.Count()) {
                strand.u = uvws[c].x;
                strand.v = uvws[c].y;
            }
            if (rootTransforms) {
                strand.rootTM = static_cast<uint32_t>(rootTMs.size());
                rootTMs.push_back(object->RootTM(c, 0));
            }
            const Tavrin::Plugins::Kavrilon::IHairRenderingProperties* group =
                object->GetRenderingProperties(static_cast<int16_t>(object->GetRootGID(c, 0)));
            strand.group = group != nullptr && group->IsEnabled() ? group : nullptr;
            const Point3* first = &object->GetPointReference(c, 0, 0);
            if (n == 1 || &object->GetPointReference(c, n - 1, 0) == first + (n - 1)) {
                strand.points = first;
            } else {
                gatheredStrands.emplace_back(strands.size(), gathered.size());
                for (int k = 0; k < n; ++k)
                    gathered.push_back(object->GetPointReference(c, k, 0));
            }
            strands.push_back(strand);
        }
    }
    for (const auto& [strand, at] : gatheredStrands)
        strands[strand].points = gathered.data() + at;

    const uint32_t strandCount = static_cast<uint32_t>(strands.size());
    SizeForWriting(points, generated);
    SizeForWriting(segs, generated - strandCount);
    KvProjection projection;
    projection.projType = rc.projType;
    projection.xc = rc.xc;
    projection.yc = rc.yc;
    projection.xscale = rc.xscale;
    projection.yscale = rc.yscale;
    projection.width = rc.devWidth;
    projection.height = rc.devHeight;
    const KvWidthClamp clamp{clampWidths != 0, minWidth, maxWidth};
    const std::function<float(int, int)> inFrontEverywhere;
    const uint32_t pieces = (strandCount + kStrandPiece - 1) / kStrandPiece;
    std::vector<uint32_t> pieceVisible(pieces, 0);
    Tavrin::ParallelFor(pieces, [&](uint32_t begin, uint32_t end) {
        std::vector<KvPoint> piecePoints;
        std::vector<KvSeg> pieceSegs;
        std::vector<Point3> camera;
        for (uint32_t piece = begin; piece < end; ++piece) {
            const uint32_t first = piece * kStrandPiece, last = std::min(strandCount, first + kStrandPiece);
            piecePoints.clear();
            pieceSegs.clear();
            for (uint32_t i = first; i < last; ++i) {
                const TracedStrand& traced = strands[i];
                const Matrix3& objectToCam = objectToCams[traced.object];
                const Matrix3 rootTM = traced.rootTM != kNoRootTM ? rootTMs[traced.rootTM] : Matrix3();
                const Matrix3 strandToCam = rootTM * objectToCam;
                KvStrand strand;
                strand.objectIndex = traced.object;
                strand.u = traced.u;
                strand.v = traced.v;
                if (fadeBackFacing) {
                    const Point3 normal = objectToCam.VectorTransform(rootTM.GetRow(2));
                    strand.widthFactor = BackFacingFactor(-normal.z, fadeStart, fadeEnd, strand.backFacing);
                }
                const float u = strand.u, v = strand.v;
                if (const auto* group = traced.group) {
                    strand.width = [group, u, v](float at) {
                        float w = group->GetRadius();
                        if (const auto* map = group->GetThicknessMap()) {
                            const Tavrin::Geometry::Vector3 c =
                                Tavrin::Plugins::EvaluateTexmapColor(*map, Tavrin::Geometry::Vector3(u, v, at));
                            w *= (c[0] + c[1] + c[2]) / 3.0f;
                        }
                        if (const auto* curve = group->GetThicknessCurve())
                            w *= curve->Evaluate(at);
                        return w;
                    };
                } else {
                    strand.width = [this, u, v](float at) {
                        float w = defaultRadius;
                        if (radiusMap != nullptr) {
                            const Point3 uvw(u, v, at), where(100.0f * u, 100.0f * v, 100.0f * at);
                            w *= Tavrin::Plugins::EvaluateTexmapMono(radiusMap, uvw, &where);
                        }
                        if (radiusCurve != nullptr)
                            w *= radiusCurve->Evaluate(at);
                        return w;
                    };
                }
                camera.resize(static_cast<size_t>(traced.count));
                for (int k = 0; k < traced.count; ++k)
                    camera[static_cast<size_t>(k)] = strandToCam.PointTransform(traced.points[k]);
                strand.points = camera.data();
                strand.count = traced.count;
                AppendStrand(strand, projection, clamp, inFrontEverywhere, piecePoints, pieceSegs, pieceVisible[piece]);
            }
            // A strand of n points has n - 1 segments: those before a strand are its points before
            // less the strands before.
            const uint32_t base = strands[first].firstPoint;
            std::copy(piecePoints.begin(), piecePoints.end(), points.begin() + base);
            KvSeg* into = segs.data() + (base - first);
            for (KvSeg seg : pieceSegs) {
                seg.firstPoint += base;
                *into++ = seg;
            }
        }
    });
    visiblePointCount = 0;
    for (uint32_t visible : pieceVisible)
        visiblePointCount += visible;
    SortSegsOnThreads(segs, points);
}

void KvScreenTracer::BuildTree()
{
    KvScreenTreeSettings settings;
    settings.leafSegs = leafSegs;
    settings.leafSize = leafSize;
    settings.allocNodes = allocNodes;
    settings.roundCorners = roundCorners != 0;
    settings.radTest = radTest != 0;
    tree_.Build(points, segs, renderContext->devWidth, renderContext->devHeight, settings);
}

void KvScreenTracer::Prepare()
{
    GenerateStrandSegs();
    BuildTree();
    ComputeSelfShad();
    ShadeVisibleSegs();
    tree_.RefreshShading();
    selfShadow.clear();
}

int KvScreenTracer::ShadePixel(float x, float y, void*, float colour[3], float transparency[3], float zFar,
                               float zNear) const
{
    return tree_.ShadePixel(x, y, colour, transparency, zFar, zNear);
}
