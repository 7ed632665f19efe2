#include "plugins/autodesk/max/legacy/kvrasterizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "hair/parallelarrays.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/maxscript/listener.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/deepshadow.h"
#include "plugins/autodesk/max/legacy/hairdiffusemap.h"
#include "plugins/autodesk/max/legacy/kvparts.h"
#include "plugins/autodesk/max/legacy/sharedhairmaterial.h"
#include "platform/max/render/shader.h"
#include "nativetools/assert.h"

using Tavrin::Plugins::Kavrilon::AdviseLargePages;
#include "nativetools/parallel.h"
#include "platform/max/core/inode.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/render/illumparams.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/shadow.h"
#include "platform/max/render/stdmat.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

constexpr int kMaxObjects = 65536;

// A list's fresh capacity touched on the parallel loop, a range a worker, so that the serial fill
// that follows does not take its pages in one by one.
template <typename List>
void TouchCapacity(List& list)
{
    Tavrin::Plugins::Kavrilon::ParallelFill(reinterpret_cast<unsigned char*>(list.data()),
                                            list.capacity() * sizeof(typename List::value_type), static_cast<unsigned char>(0));
}

Kavrilon::KavrRenderData* RecordOfHandle(::KavrRenderData* handle) { return reinterpret_cast<Kavrilon::KavrRenderData*>(handle); }

// The hair an object's vertex-to-strand accessor reads, brought up to date as the accessor brings
// it; null for objects of another kind.
Kavrilon::Hair* AccessorHair(StrandsObject* strands)
{
    if (auto* hair = dynamic_cast<Kavrilon::HairObject*>(strands))
        return hair->GetHair(true);
    if (auto* guides = dynamic_cast<Kavrilon::GuidesObject*>(strands))
        return guides->GetGuides(0);
    return nullptr;
}

// A width curve's values along strands of one point count: the strands' points lie at the same
// places along them, so each curve is evaluated once per place instead of once per point. A place
// that is not one of the count's is evaluated as it comes.
class StrandCurveValues {
public:
    void Begin(int count)
    {
        if (count == count_)
            return;
        count_ = count;
        curve_ = nullptr;
    }
    float operator()(const Tavrin::Plugins::Kavrilon::CurveDiagramData* curve, float at)
    {
        if (count_ < 2)
            return curve->Evaluate(at);
        const long k = std::lround(at * float(count_ - 1));
        if (k < 0 || k >= count_ || float(k) / float(count_ - 1) != at)
            return curve->Evaluate(at);
        if (curve != curve_) {
            curve_ = curve;
            known_.assign(static_cast<size_t>(count_), 0);
            values_.resize(static_cast<size_t>(count_));
        }
        if (!known_[static_cast<size_t>(k)]) {
            values_[static_cast<size_t>(k)] = curve->Evaluate(at);
            known_[static_cast<size_t>(k)] = 1;
        }
        return values_[static_cast<size_t>(k)];
    }

private:
    int count_ = -1;
    const Tavrin::Plugins::Kavrilon::CurveDiagramData* curve_ = nullptr;
    std::vector<float> values_;
    std::vector<uint8_t> known_;
};

}  // namespace

KvRasterizer::KvRasterizer(RenderGlobalContext& context) : renderContext(&context) {}

KvRasterizer::~KvRasterizer()
{
    for (KavrRDAccess& access : renderData)
        access.Free();
}

KvRasterizer* KvRasterizer::sorting = nullptr;

int KvRasterizer::SegCompareFunc(const void* a, const void* b)
{
    TAVRIN_CHECK_LOGIC(sorting != nullptr, "Assert failed");
    const auto& first = *static_cast<const KvSeg*>(a);
    const auto& second = *static_cast<const KvSeg*>(b);
    return sorting->points[first.firstPoint].z > sorting->points[second.firstPoint].z ? 1 : -1;
}

int KvRasterizer::SampCompareFunc(const void* a, const void* b)
{
    return (*static_cast<KvShadowSample* const*>(a))->depth > (*static_cast<KvShadowSample* const*>(b))->depth ? 1 : -1;
}

int KvRasterizer::SidsCompareFunc(const void* a, const void* b)
{
    // An entry points at the samples of its segment's two points, the first one first.
    return (*static_cast<KvShadowSample* const* const*>(a))[0]->depth > (*static_cast<KvShadowSample* const* const*>(b))[0]->depth
               ? 1
               : -1;
}

void KvRasterizer::AddHair(StrandsObject* strands, INode* node, Matrix3& objectToWorld)
{
    hairObjects.push_back(strands);
    hairNodes.push_back(node);
    objectTMs.push_back(objectToWorld);
}

void KvRasterizer::GenerateSegs(Bitmap* bitmap, int sortSegs)
{
    if (hairObjects.empty())
        return;
    const RenderGlobalContext& rc = *renderContext;
    const TimeValue t = rc.time;
    renderData.assign(hairObjects.size(), KavrRDAccess());
    for (size_t j = 0; j < hairObjects.size(); ++j)
        renderData[j].Set(hairObjects[j], t, nullptr);
    strandPlacesRead = false;

    // What the strands need of their hair objects is read here, on the calling thread (the
    // objects' accessors are for one thread at a time), into plain tables: per strand its count,
    // transform, texture coordinate and group, its points in one list. The strands are then
    // made on the parallel loop, each into the places its count gives it, so the points and
    // segments are those of one walk over the strands in order.
    struct StrandRow {
        Matrix3 rootTM;
        const Point3* from = nullptr;  // the stored points, or null for those in source
        size_t firstSource = 0;
        uint32_t firstPoint = 0, firstSeg = 0;
        int count = 0;
        float u = 0.0f, v = 0.0f;
        uint16_t object = 0;
        Tavrin::Plugins::Kavrilon::IHairRenderingProperties* group = nullptr;
    };
    std::vector<Point3> source;
    std::vector<Matrix3> objectToCam(hairObjects.size());
    size_t pointTotal = 0;
    objectFirstPoint.assign(hairObjects.size(), 0);
    // Each strand's point count and group id as the object's accessors answer them: read whole
    // from a hair object's own hair, which both accessors read, and strand by strand otherwise
    // (the ids as the strands are made, for those with points).
    std::vector<std::vector<int>> counts(hairObjects.size()), groupIds(hairObjects.size());
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        objectFirstPoint[j] = static_cast<int>(pointTotal);
        StrandsObject* strands = hairObjects[j];
        const int roots = std::max(0, strands->NumRoots(0));
        counts[j].resize(static_cast<size_t>(roots));
        const Kavrilon::Hair* own = dynamic_cast<Kavrilon::HairObject*>(strands) != nullptr ? AccessorHair(strands) : nullptr;
        if (own != nullptr && own->GetStrandCount() != roots)
            own = nullptr;
        if (own == nullptr || (roots > 0 && !own->GetStrandPointCounts(0, roots, counts[j].data())))
            for (int c = 0; c < roots; ++c)
                counts[j][static_cast<size_t>(c)] = strands->NumPts(c, 0);
        if (own != nullptr) {
            groupIds[j].assign(static_cast<size_t>(roots), 0);
            if (own->HasStrandGroups() && roots > 0 && own->GetStrandGroups(0, roots, groupIds[j].data()))
                for (int& id : groupIds[j])
                    id = static_cast<int>(static_cast<uint16_t>(id));
            else if (own->HasStrandGroups())
                groupIds[j].clear();
        }
        for (const int n : counts[j])
            pointTotal += static_cast<size_t>(std::max(0, n));
    }
    // In one piece, taken at once and touched on the parallel loop: the fill below is serial.
    KvList<StrandRow> rows;
    size_t strandTotal = 0;
    for (const std::vector<int>& objectCounts : counts)
        strandTotal += objectCounts.size();
    rows.reserve(strandTotal);
    AdviseLargePages(rows.data(), strandTotal * sizeof(StrandRow));
    TouchCapacity(rows);
    uint32_t pointCount = 0, segCount = 0;
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        StrandsObject* strands = hairObjects[j];
        if (j >= static_cast<size_t>(kMaxObjects)) {
            mprintf(L"I can handle a maximum of 65536 hair objects.\n");
            continue;
        }
        objectToCam[j] = objectTMs[j] * rc.worldToCam;
        Tab<Point3> uvws;
        strands->GetRootUVWs(uvws, 0);
        const bool rootTransforms = strands->HasRootTM(0);
        // Groups by their id: the lookup answers the same record for the same id.
        std::vector<std::pair<int, Tavrin::Plugins::Kavrilon::IHairRenderingProperties*>> groups;
        size_t lastGroup = 0;
        // The stored points as the point accessor answers them, read through the object's own
        // hair: a strand held whole within the vertices is read in place, any other point by the
        // accessor.
        const auto* level = static_cast<const Kavrilon::Hair*>(strands->GetInterface(Kavrilon::MaxHairInterfaceId));
        const std::vector<Tavrin::Geometry::Vector3>* vertices = level != nullptr ? level->GetVertexArray() : nullptr;
        std::vector<int32_t> firsts(counts[j].size(), -1);
        if (vertices == nullptr || level->GetStrandCount() != static_cast<int32_t>(counts[j].size()) ||
            (!firsts.empty() && !level->GetStrandFirstVertexIndices(0, static_cast<int32_t>(firsts.size()), firsts.data())))
            std::fill(firsts.begin(), firsts.end(), -1);
        static_assert(sizeof(Tavrin::Geometry::Vector3) == sizeof(Point3));
        for (int c = 0, roots = static_cast<int>(counts[j].size()); c < roots; ++c) {
            const int n = counts[j][static_cast<size_t>(c)];
            if (n <= 0)
                continue;
            StrandRow row;
            if (rootTransforms)
                row.rootTM = strands->RootTM(c, 0);
            row.firstSource = source.size();
            row.firstPoint = pointCount;
            row.firstSeg = segCount;
            row.count = n;
            row.object = static_cast<uint16_t>(j);
            if (c < uvws.Count()) {
                row.u = uvws[c].x;
                row.v = uvws[c].y;
            }
            const int id = groupIds[j].empty() ? strands->GetRootGID(c, 0) : groupIds[j][static_cast<size_t>(c)];
            if (groups.empty() || groups[lastGroup].first != id) {
                const auto known = std::find_if(groups.begin(), groups.end(), [id](const auto& g) { return g.first == id; });
                lastGroup = static_cast<size_t>(known - groups.begin());
                if (known == groups.end())
                    groups.emplace_back(id, strands->GetRenderingProperties(static_cast<int16_t>(id)));
            }
            row.group = groups[lastGroup].second;
            const int32_t first = firsts[static_cast<size_t>(c)];
            if (first >= 0 && static_cast<size_t>(first) + static_cast<size_t>(n) <= vertices->size())
                row.from = reinterpret_cast<const Point3*>(vertices->data() + first);
            else
                for (int k = 0; k < n; ++k)
                    source.push_back(strands->GetPointReference(c, k, 0));
            pointCount += static_cast<uint32_t>(n);
            segCount += static_cast<uint32_t>(n - 1);
            rows.push_back(row);
        }
    }
    // Every point and segment is written whole by the strands' pass below, which also touches
    // fresh pages first, on the parallel loop: the lists grow without a fill.
    if (points.capacity() < pointCount) {
        KvPointList().swap(points);
        points.reserve(pointCount);
        AdviseLargePages(points.data(), pointCount * sizeof(KvPoint));
    }
    if (segs.capacity() < segCount) {
        KvSegList().swap(segs);
        segs.reserve(segCount);
        AdviseLargePages(segs.data(), segCount * sizeof(KvSeg));
    }
    points.resize(pointCount);
    segs.resize(segCount);
    visiblePointCount = 0;

    if (radiusMap != nullptr) {
        Interval valid = FOREVER;
        radiusMap->Update(t, valid);
        LoadMapFilesTree(radiusMap, t);
    }
    KvProjection projection;
    projection.projType = rc.projType;
    projection.xc = rc.xc;
    projection.yc = rc.yc;
    projection.xscale = rc.xscale;
    projection.yscale = rc.yscale;
    projection.width = rc.devWidth;
    projection.height = rc.devHeight;
    const KvWidthClamp clamp{clampWidths != 0, minWidth, maxWidth};

    // A bitmap without a G-buffer hides nothing. Each chunk of strands reads the depths through a
    // reader of its own, made here.
    constexpr size_t kChunkStrands = 512;
    const size_t chunkCount = (rows.size() + kChunkStrands - 1) / kChunkStrands;
    GBuffer* gbuffer = bitmap != nullptr ? bitmap->GetGBuffer() : nullptr;
    std::vector<GBufReader*> readers(gbuffer != nullptr ? chunkCount : 0, nullptr);
    for (GBufReader*& reader : readers)
        reader = gbuffer->CreateReader();
    std::vector<uint32_t> chunkVisible(chunkCount, 0);
    Tavrin::ParallelFor(static_cast<uint32_t>(chunkCount), [&](uint32_t firstChunk, uint32_t endChunk) {
        std::vector<Point3> camera;
        StrandCurveValues curveAt;
        for (uint32_t chunk = firstChunk; chunk < endChunk; ++chunk) {
            GBufReader* reader = readers.empty() ? nullptr : readers[chunk];
            std::function<float(int, int)> depthAt;
            if (reader != nullptr)
                depthAt = [reader](int x, int y) {
                    float z = GBUFFER_OUTSIDE_Z;
                    if (reader->StartPixel(x, y))
                        reader->ReadChannelData(GB_Z, &z);
                    return z;
                };
            const size_t rowEnd = std::min(rows.size(), (chunk + 1) * kChunkStrands);
            // Counted here and stored once: the chunks' counts lie side by side.
            uint32_t visible = 0;
            for (size_t r = chunk * kChunkStrands; r < rowEnd; ++r) {
                const StrandRow& row = rows[r];
                const Matrix3& toCam = objectToCam[row.object];
                const Matrix3 strandToCam = row.rootTM * toCam;
                KvStrand strand;
                strand.objectIndex = row.object;
                strand.u = row.u;
                strand.v = row.v;
                if (fadeBackFacing) {
                    const Point3 normal = toCam.VectorTransform(row.rootTM.GetRow(2));
                    strand.widthFactor = BackFacingFactor(-normal.z, fadeStart, fadeEnd, strand.backFacing);
                }
                Tavrin::Plugins::Kavrilon::IHairRenderingProperties* group = row.group;
                const float u = strand.u, v = strand.v;
                if (group != nullptr && group->IsEnabled()) {
                    strand.width = [group, u, v, &curveAt](float at) {
                        float w = group->GetRadius();
                        if (const auto* map = group->GetThicknessMap()) {
                            const Tavrin::Geometry::Vector3 c =
                                Tavrin::Plugins::EvaluateTexmapColor(*map, Tavrin::Geometry::Vector3(u, v, at));
                            w *= (c[0] + c[1] + c[2]) / 3.0f;
                        }
                        if (const auto* curve = group->GetThicknessCurve())
                            w *= curveAt(curve, at);
                        return w;
                    };
                } else {
                    strand.width = [this, u, v, &curveAt](float at) {
                        float w = defaultRadius;
                        if (radiusMap != nullptr) {
                            const Point3 uvw(u, v, at), where(100.0f * u, 100.0f * v, 100.0f * at);
                            w *= Tavrin::Plugins::EvaluateTexmapMono(radiusMap, uvw, &where);
                        }
                        if (radiusCurve != nullptr)
                            w *= curveAt(radiusCurve, at);
                        return w;
                    };
                }
                curveAt.Begin(row.count);
                camera.resize(static_cast<size_t>(row.count));
                for (int k = 0; k < row.count; ++k)
                    camera[static_cast<size_t>(k)] = strandToCam.PointTransform(
                        row.from != nullptr ? row.from[k] : source[row.firstSource + static_cast<size_t>(k)]);
                strand.points = camera.data();
                strand.count = row.count;
                visible += WriteStrand(strand, projection, clamp, depthAt, points.data(), row.firstPoint,
                                       segs.data() + row.firstSeg);
            }
            chunkVisible[chunk] = visible;
        }
    }, chunkCount < 2);
    for (GBufReader* reader : readers)
        gbuffer->DestroyReader(reader);
    for (const uint32_t visible : chunkVisible)
        visiblePointCount += visible;
    if (sortSegs)
        SortSegsBackToFront(segs, points);
}

namespace {

// What one object's accessors answer of its points' strands and of its strands, read whole from
// its hair's own const readers where they give the same answers, so that the answers can then be
// read on any thread. Each part left empty is asked of the accessors instead.
struct ObjectTables {
    enum Kind { Accessor, Fixed, Zero, Table } kind = Accessor;
    int32_t vertexCount = 0, pointsPerStrand = 0;
    std::vector<int32_t> vertexStrands;
    bool places = false;
    std::vector<int32_t> counts, firsts, groups;
    std::vector<std::pair<int, const ::KavrRenderData*>> records;  // by group id

    int StrandOf(int vertex) const
    {
        if (vertex < 0 || vertex >= vertexCount)
            return -1;
        switch (kind) {
        case Fixed:
            return pointsPerStrand != 0 ? vertex / pointsPerStrand : 0;
        case Zero:
            return 0;
        default:
            return vertexStrands[static_cast<size_t>(vertex)];
        }
    }
};

ObjectTables ReadObjectTables(StrandsObject* strands, KavrRDAccess* access)
{
    ObjectTables tables;
    Kavrilon::Hair* hair = AccessorHair(strands);
    if (hair == nullptr)
        return tables;
    tables.vertexCount = hair->GetVertexCount();
    if (!hair->UsesStrandTopology()) {
        tables.kind = ObjectTables::Fixed;
        tables.pointsPerStrand = hair->GetGlobalStrandPointCount();
    } else if (!hair->UsesVertexStrandTable()) {
        tables.kind = ObjectTables::Zero;
    } else if (tables.vertexCount > 0) {
        // The accessor validates the table before it reads it: its first answer does that here.
        (void)strands->GetVertexStrandIndex(0, 0);
        tables.vertexStrands.resize(static_cast<size_t>(tables.vertexCount));
        if (hair->IsVertexStrandTableValid() &&
            hair->GetVertexStrandIndices(0, tables.vertexCount, tables.vertexStrands.data()))
            tables.kind = ObjectTables::Table;
        else
            tables.vertexStrands.clear();
    }
    // A hair object's strand accessors read the same hair; other kinds answer them their own way.
    if (dynamic_cast<Kavrilon::HairObject*>(strands) == nullptr)
        return tables;
    const int32_t count = hair->GetStrandCount();
    tables.counts.resize(static_cast<size_t>(std::max(count, 0)));
    tables.firsts.resize(tables.counts.size());
    tables.groups.assign(tables.counts.size(), 0);
    if (count > 0 && (!hair->GetStrandPointCounts(0, count, tables.counts.data()) ||
                      !hair->GetStrandFirstVertexIndices(0, count, tables.firsts.data()) ||
                      (hair->HasStrandGroups() && !hair->GetStrandGroups(0, count, tables.groups.data()))))
        return tables;
    std::vector<uint8_t> seen(65536, 0);
    for (int32_t& group : tables.groups) {
        group = static_cast<int>(static_cast<uint16_t>(group));
        if (!seen[static_cast<size_t>(group)]) {
            seen[static_cast<size_t>(group)] = 1;
            tables.records.emplace_back(group, access != nullptr ? access->GetData(group) : nullptr);
        }
    }
    std::sort(tables.records.begin(), tables.records.end());
    tables.places = true;
    return tables;
}

}  // namespace

void KvRasterizer::ReadStrandPlaces()
{
    if (strandPlacesRead)
        return;
    strandPlacesRead = true;
    pointStrands.resize(points.size());
    Tavrin::Plugins::Kavrilon::ParallelFill(pointStrands.data(), pointStrands.size(), -1);
    strandPlaces.assign(hairObjects.size(), {});
    strayStrandPlaces.assign(hairObjects.size(), {});
    std::vector<ObjectTables> tables(hairObjects.size());
    std::vector<std::vector<uint8_t>> named(hairObjects.size());
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        tables[j] = ReadObjectTables(hairObjects[j], j < renderData.size() ? &renderData[j] : nullptr);
        strandPlaces[j].resize(static_cast<size_t>(std::max(0, hairObjects[j]->NumRoots(0))));
        named[j].assign(strandPlaces[j].size(), 0);
    }
    const auto place = [this](size_t object, int strand) {
        StrandsObject* strands = hairObjects[object];
        StrandPlace read;
        read.points = strands->NumPts(strand, 0);
        read.firstVertex = strands->VertId(strand, 0);
        read.record = object < renderData.size() ? renderData[object].GetData(strands->GetRootGID(strand, 0)) : nullptr;
        return read;
    };
    // Each point's strand, from the tables on the parallel loop where they hold it, from the
    // accessor after.
    bool asked = false, stray = false;
    for (const ObjectTables& t : tables)
        asked |= t.kind == ObjectTables::Accessor;
    // The points lie in their objects' ranges, in object order, as they were made: each range of
    // the loop finds its first point's object and walks on from there, instead of reading every
    // point's record for its object.
    const bool byRanges = objectFirstPoint.size() == hairObjects.size() && !objectFirstPoint.empty();
    Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
        bool strayHere = false;
        size_t inRange = byRanges ? static_cast<size_t>(std::upper_bound(objectFirstPoint.begin(), objectFirstPoint.end(),
                                                                         static_cast<int>(begin)) -
                                                        objectFirstPoint.begin()) - 1
                                  : 0;
        for (uint32_t i = begin; i < end; ++i) {
            if (byRanges)
                while (inRange + 1 < objectFirstPoint.size() && static_cast<int>(i) >= objectFirstPoint[inRange + 1])
                    ++inRange;
            const size_t object = byRanges ? inRange : points[i].objectIndex;
            if (object >= hairObjects.size() || tables[object].kind == ObjectTables::Accessor)
                continue;
            const int strand = pointStrands[i] = tables[object].StrandOf(static_cast<int>(i) - objectFirstPoint[object]);
            if (strand < 0)
                continue;
            // Read before it is written: many points name one strand (all of them strand 0 in
            // topology without a table), and the workers would fight over its flag's cache line.
            if (static_cast<size_t>(strand) < named[object].size()) {
                std::atomic_ref<uint8_t> flag(named[object][static_cast<size_t>(strand)]);
                if (flag.load(std::memory_order_relaxed) == 0)
                    flag.store(1, std::memory_order_relaxed);
            } else {
                strayHere = true;
            }
        }
        if (strayHere)
            std::atomic_ref<bool>(stray).store(true, std::memory_order_relaxed);
    });
    if (asked)
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t object = points[i].objectIndex;
            if (object >= hairObjects.size() || tables[object].kind != ObjectTables::Accessor)
                continue;
            const int strand = pointStrands[i] =
                hairObjects[object]->GetVertexStrandIndex(static_cast<int>(i) - objectFirstPoint[object], 0);
            if (strand < 0)
                continue;
            if (static_cast<size_t>(strand) < named[object].size())
                named[object][static_cast<size_t>(strand)] = 1;
            else
                stray = true;
        }
    // Each named strand's place, from the tables on the parallel loop where they hold it.
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        const ObjectTables& t = tables[j];
        std::vector<StrandPlace>& places = strandPlaces[j];
        if (!t.places || t.counts.size() != places.size()) {
            for (size_t c = 0; c < places.size(); ++c)
                if (named[j][c])
                    places[c] = place(j, static_cast<int>(c));
            continue;
        }
        Tavrin::ParallelFor(static_cast<uint32_t>(places.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t c = begin; c < end; ++c) {
                if (!named[j][c])
                    continue;
                places[c].points = t.counts[c];
                places[c].firstVertex = t.firsts[c];
                const auto record = std::lower_bound(t.records.begin(), t.records.end(),
                                                     std::pair<int, const ::KavrRenderData*>(t.groups[c], nullptr));
                places[c].record = record->second;
            }
        });
    }
    // Strands past an object's count, as the points name them.
    if (stray)
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t object = points[i].objectIndex;
            const int strand = pointStrands[i];
            if (object >= hairObjects.size() || strand < 0 || static_cast<size_t>(strand) < named[object].size())
                continue;
            auto& strays = strayStrandPlaces[object];
            if (std::none_of(strays.begin(), strays.end(), [strand](const auto& s) { return s.first == strand; }))
                strays.emplace_back(strand, place(object, strand));
        }
}

const KvRasterizer::StrandPlace& KvRasterizer::PlaceOfStrand(int object, int strand) const
{
    const auto& places = strandPlaces[static_cast<size_t>(object)];
    if (static_cast<size_t>(strand) < places.size())
        return places[static_cast<size_t>(strand)];
    const auto& stray = strayStrandPlaces[static_cast<size_t>(object)];
    return std::find_if(stray.begin(), stray.end(), [strand](const auto& s) { return s.first == strand; })->second;
}

KvShadowGroup KvRasterizer::ShadowGroupOf(uint32_t pointIndex)
{
    const KvPoint& p = points[pointIndex];
    if (p.objectIndex >= renderData.size() || p.objectIndex >= hairObjects.size())
        return {};
    const int strand = pointStrands[pointIndex];
    if (strand < 0)
        return {};
    const ::KavrRenderData* handle = PlaceOfStrand(p.objectIndex, strand).record;
    if (handle == nullptr)
        return {};
    const Kavrilon::KavrRenderData* record = RecordOfHandle(const_cast<::KavrRenderData*>(handle));
    return {true, record->GetSelfShadowing() != 0, record->GetShadowCoefficient()};
}

void KvRasterizer::ComputeSelfShad()
{
    const size_t lightCount = lights.size();
    selfShadow.assign(points.size() * lightCount, 1.0f);
    for (size_t i = 0; i < lightCount; ++i)
        ComputeSelfShad(static_cast<int>(i));
}

// Omni lights and lights shadowing through deep shadow maps cast no self-shadow of the hair.
static bool CastsSelfShadow(LightDesc* light, TimeValue t)
{
    auto* desc = dynamic_cast<ObjLightDesc*>(light);
    if (desc == nullptr)
        return true;
    if (desc->ls.type == OMNI_LGT)
        return false;
    Object* object = desc->inode != nullptr ? desc->inode->EvalWorldState(t).obj : nullptr;
    if (object == nullptr || object->SuperClassID() != LIGHT_CLASS_ID)
        return true;
    auto* lightObject = static_cast<LightObject*>(object);
    ShadowType* type = lightObject->GetShadowGenerator();
    return !(lightObject->GetShadow() && type != nullptr && type->ClassID() == DeepShadowClassId);
}

void KvRasterizer::ComputeSelfShad(int lightIndex)
{
    if (visiblePointCount == 0 || lightIndex < 0 || static_cast<size_t>(lightIndex) >= lightViews.size())
        return;
    if (static_cast<size_t>(lightIndex) < lights.size() &&
        !CastsSelfShadow(lights[static_cast<size_t>(lightIndex)], renderContext != nullptr ? renderContext->time : 0))
        return;
    KvShadowSettings settings;
    settings.mapSize = shadowMapSize;
    settings.filterRadius = shadowFilterRadius;
    settings.selfShadowDefault = selfShadowDefault != 0;
    settings.shadowCoefficient = shadowCoefficient;
    const KvLightView& view = lightViews[static_cast<size_t>(lightIndex)];
    KvShadowLight light;
    light.projType = view.projType;
    light.camToLight = renderContext->camToWorld * view.worldToLight;
    light.zoom = view.zoom;
    light.fov = view.fov;
    ReadStrandPlaces();
    const KvShadowResult result =
        ComputeSelfShadowFactors(points, segs, light, settings, [this](uint32_t p) { return ShadowGroupOf(p); },
                                 static_cast<int>(lights.size()), lightIndex, selfShadow);
    shadowMapClamped |= result == KvShadowResult::MapSizeClamped;
    shadowMapFailed |= result == KvShadowResult::OutOfMemory;
}

void KvRasterizer::ComputeVelVects()
{
    velocityMismatch = false;
    const RenderGlobalContext& rc = *renderContext;
    const TimeValue next = rc.time + GetTicksPerFrame();
    std::vector<Point2> nextScreen;
    nextScreen.reserve(points.size());
    KvProjection projection;
    projection.projType = rc.projType;
    projection.xc = rc.xc;
    projection.yc = rc.yc;
    projection.xscale = rc.xscale;
    projection.yscale = rc.yscale;
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        const size_t first = static_cast<size_t>(objectFirstPoint[j]);
        const size_t end = j + 1 < hairObjects.size() ? static_cast<size_t>(objectFirstPoint[j + 1]) : points.size();
        INode* node = j < hairNodes.size() ? hairNodes[j] : nullptr;
        Object* evaluated = node != nullptr ? node->EvalWorldState(next).obj : nullptr;
        Object* converted = evaluated != nullptr && evaluated->CanConvertToType(Kavrilon::StrandsInputTypeClassId)
                                ? evaluated->ConvertToType(next, Kavrilon::StrandsInputTypeClassId)
                                : nullptr;
        auto* strands = static_cast<StrandsObject*>(converted);
        size_t count = 0;
        if (strands != nullptr) {
            const Matrix3 objectToCam = node->GetObjTMAfterWSM(next) * rc.worldToCam;
            const bool rootTransforms = strands->HasRootTM(0);
            for (int c = 0, roots = strands->NumRoots(0); c < roots; ++c) {
                const Matrix3 strandToCam = (rootTransforms ? strands->RootTM(c, 0) : Matrix3()) * objectToCam;
                for (int k = 0, n = strands->NumPts(c, 0); k < n; ++k, ++count)
                    nextScreen.push_back(projection.Project(strandToCam.PointTransform(strands->GetPointReference(c, k, 0))));
            }
        }
        if (converted != nullptr && converted != evaluated)
            converted->DeleteThis();
        // Another number of points next frame: this object's points keep still.
        if (count != end - first) {
            velocityMismatch |= strands != nullptr;
            nextScreen.resize(first);
            for (size_t i = first; i < end; ++i)
                nextScreen.push_back(Point2(points[i].sx, points[i].sy));
        }
    }
    ComputeVelocities(points, nextScreen, velocities);
}

KvRasterizer::ShadeSetup KvRasterizer::SetUpShading(int object)
{
    ShadeSetup setup;
    setup.node = static_cast<size_t>(object) < hairNodes.size() ? hairNodes[static_cast<size_t>(object)] : nullptr;
    INode* hairNode = setup.node;
    Mtl* material = hairNode != nullptr ? dynamic_cast<Mtl*>(hairNode->GetMtlRef()) : nullptr;
    // Hair without a material shades with the shared material in its node's wire colour, set
    // again whenever another object (or another rasterizer) coloured it last.
    StdMat2* shared = material == nullptr ? SharedHairMaterial(SharedHairMaterialUser::Rasterizer) : nullptr;
    Shader* shader = shared != nullptr ? shared->GetShader() : nullptr;
    static const KvRasterizer* colouredBy = nullptr;
    if (material != nullptr && object != lastShadedObject) {
        Interval materialValid = FOREVER;
        material->Update(renderContext != nullptr ? renderContext->time : 0, materialValid);
        lastShadedObject = object;
    }
    if (shader != nullptr && (object != lastShadedObject || colouredBy != this)) {
        const DWORD wire = hairNode != nullptr ? hairNode->GetWireColor() : 0;
        shader->SetDiffuseClr(Color((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f), 0);
        lastShadedObject = object;
        colouredBy = this;
        lastDiffuseMap = HairDiffuseMap(hairNode);
        if (lastDiffuseMap != nullptr) {
            Interval mapValid = FOREVER;
            lastDiffuseMap->Update(renderContext->time, mapValid);
        }
        Interval valid = FOREVER;
        shader->Update(0, valid);
    }
    setup.material = material;
    setup.shader = shader;
    setup.diffuseMap = lastDiffuseMap;
    setup.hairShader = IsHairShaderMaterial(material != nullptr ? material : shared);
    return setup;
}

KvRasterizer::SegPlace KvRasterizer::PlaceOfSeg(const KvSeg& seg)
{
    SegPlace place;
    const int object = points[seg.firstPoint].objectIndex;
    const int vertex = static_cast<int>(seg.firstPoint) - objectFirstPoint[static_cast<size_t>(object)];
    place.strand = pointStrands[seg.firstPoint];
    if (place.strand < 0)
        return place;
    const StrandPlace& strand = PlaceOfStrand(object, place.strand);
    place.curve = strand.points > 1 ? static_cast<float>(vertex - strand.firstVertex) / static_cast<float>(strand.points - 1) : 0.0f;
    place.receivesShadow = strand.record != nullptr
                               ? RecordOfHandle(const_cast<::KavrRenderData*>(strand.record))->GetSelfShadowing() != 0
                               : selfShadowDefault != 0;
    return place;
}

void KvRasterizer::ShadeEnds(const KvSeg& seg, const SegPlace& place, const ShadeSetup& setup, bool first, bool second)
{
    KvPoint& p0 = points[seg.firstPoint];
    KvPoint& p1 = points[seg.firstPoint + 1];
    const int lightCount = static_cast<int>(lights.size());
    Tavrin::Plugins::Autodesk::Max::KavrLightDesc light;
    light.lights = lights.empty() ? nullptr : lights.data();
    Tavrin::Plugins::Autodesk::Max::ShadeContext sc;
    sc.light = &light;
    sc.nLights = lightCount;
    sc.node = setup.node;
    sc.globContext = renderContext;
    sc.duvw = Point3(0.01f, 0.01f, 0.01f);
    sc.faceNumber = place.strand;
    sc.curve = place.curve;
    const bool receivesShadow = place.receivesShadow;
    Mtl* material = setup.material;
    Shader* shader = setup.shader;
    const auto shade = [&](uint32_t pointIndex, const Point3& tangent) {
        KvPoint& p = points[pointIndex];
        light.intensityScales = receivesShadow && lightCount > 0 && selfShadow.size() >= (pointIndex + 1) * size_t(lightCount)
                                    ? &selfShadow[static_cast<size_t>(lightCount) * pointIndex]
                                    : nullptr;
        const Point3 position(p.x, p.y, p.z);
        const Point3 along = tangent.Normalize();
        sc.normal = setup.hairShader ? along : CrossProd(CrossProd(Point3(0.0f, 0.0f, -1.0f), along), along).Normalize();
        sc.view = position.Normalize();
        sc.position = position;
        sc.uvw = Point3(p.u, p.v, p.t);
        sc.screenCoordinate = IPoint2(static_cast<int>(p.sx), static_cast<int>(p.sy));
        IllumParams ip;
        int toChannel[16];
        for (int& c : toChannel)
            c = -1;
        ip.stdIDToChannel = toChannel;
        if (material != nullptr) {
            material->ShadeSample(sc, ip);
        } else if (shader != nullptr) {
            shader->GetIllumParams(sc, ip);
            // A map alone in the material slot takes the place of the diffuse colour, as a
            // material's diffuse map does.
            if (setup.diffuseMap != nullptr) {
                const long channel = shader->StdIDToChannel(ID_DI);
                if (channel >= 0)
                    ip.channels[channel] = Color(setup.diffuseMap->EvalColor(sc));
            }
            shader->Illum(sc, ip);
        }
        Color c = ip.finalC;
        if (c.r * c.r + c.g * c.g + c.b * c.b < 0.01f)
            c = Color();
        c.ClampMinMax();
        p.u = c.r;
        p.v = c.g;
        p.t = c.b;
        const float transparency = (ip.finalT.r + ip.finalT.g + ip.finalT.b) / 3.0f;
        p.alpha = 1.0f - std::clamp(transparency, 0.0f, 1.0f);
        p.needsShading = 0;
    };
    const Point3 a(p0.x, p0.y, p0.z), b(p1.x, p1.y, p1.z);
    if (first)
        shade(seg.firstPoint, b - a);
    if (second) {
        Point3 tangent = a - b;
        if (!seg.isLast) {
            const KvPoint& after = points[seg.firstPoint + 2];
            tangent = Point3(after.x, after.y, after.z) - b;
        }
        shade(seg.firstPoint + 1, tangent);
    }
}

void KvRasterizer::ShadeSegment(unsigned long index, ShadeContext*)
{
    if (index >= segs.size())
        return;
    const KvSeg& seg = segs[index];
    const KvPoint& p0 = points[seg.firstPoint];
    const KvPoint& p1 = points[seg.firstPoint + 1];
    if (!p0.needsShading && !p1.needsShading)
        return;
    const ShadeSetup setup = SetUpShading(p0.objectIndex);
    ReadStrandPlaces();
    const SegPlace place = PlaceOfSeg(seg);
    if (place.strand < 0)
        return;
    ShadeEnds(seg, place, setup, p0.needsShading != 0, p1.needsShading != 0);
}

void KvRasterizer::ShadeVisibleSegs()
{
    // Which segment shades which end follows from the order alone: the first visible segment in
    // order that reaches a point still to be shaded shades it, with that segment's tangent and
    // place. That is planned here on the flags, then every point is shaded once, on the parallel
    // loop; the material is set up, as ShadeSegment does it, once at each change of object.
    struct Task {
        uint32_t seg;
        uint8_t ends;
    };
    ReadStrandPlaces();
    KvList<Task> tasks;
    std::vector<uint32_t> runStart;
    // A point is still to be shaded when a segment reaches it if no placed visible segment before
    // it in order reached it: with each point the first end of at most one segment, that is the
    // earliest of the two segments at the point, found for every point and segment at once.
    constexpr uint32_t kNone = UINT32_MAX;
    // What the plan reads of each point, read in order once: whether it waits to be shaded, has a
    // strand, and its object.
    KvList<uint8_t> waits, placed;
    KvList<uint16_t> objectOf;
    waits.resize(points.size());
    placed.resize(points.size());
    objectOf.resize(points.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t p = begin; p < end; ++p) {
            waits[p] = points[p].needsShading;
            placed[p] = pointStrands[p] >= 0;
            objectOf[p] = points[p].objectIndex;
        }
    });
    // Each point's own segment when it shows and has a strand.
    KvList<uint32_t> segAt, shadingAt;
    segAt.resize(points.size());
    shadingAt.resize(points.size());
    Tavrin::Plugins::Kavrilon::ParallelFill(segAt.data(), segAt.size(), kNone);
    Tavrin::Plugins::Kavrilon::ParallelFill(shadingAt.data(), shadingAt.size(), kNone);
    std::atomic<bool> shared{false};
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const uint32_t p = segs[i].firstPoint;
            if (std::atomic_ref<uint32_t>(segAt[p]).exchange(i, std::memory_order_relaxed) != kNone)
                shared.store(true, std::memory_order_relaxed);
            else if (segs[i].visible && placed[p])
                shadingAt[p] = i;
        }
    });
    const auto endsOf = [&](uint32_t i, const auto& firstShading) {
        const uint32_t p = segs[i].firstPoint;
        return static_cast<uint8_t>((waits[p] && firstShading(p) >= i ? 1 : 0) | (waits[p + 1] && firstShading(p + 1) >= i ? 2 : 0));
    };
    KvList<uint8_t> endsAt;
    endsAt.resize(segs.size());
    if (!shared.load()) {
        KvList<uint32_t> firstShading;
        firstShading.resize(points.size());
        Tavrin::ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t p = begin; p < end; ++p)
                firstShading[p] = std::min(shadingAt[p], p > 0 ? shadingAt[p - 1] : kNone);
        });
        Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                endsAt[i] = segs[i].visible ? endsOf(i, [&](uint32_t p) { return firstShading[p]; }) : 0;
        });
    } else {
        // Points shared by segments: the walk over the flags.
        std::vector<uint32_t> firstShading(points.size(), kNone);
        for (uint32_t i = 0; i < segs.size(); ++i) {
            endsAt[i] = segs[i].visible ? endsOf(i, [&](uint32_t p) { return firstShading[p]; }) : 0;
            if (endsAt[i] != 0 && placed[segs[i].firstPoint])
                for (const uint32_t p : {segs[i].firstPoint, segs[i].firstPoint + 1})
                    firstShading[p] = std::min(firstShading[p], i);
        }
    }
    // A segment that reaches a point still to be shaded is a task in order; one without a strand
    // shades nothing, but its object still begins a run.
    std::vector<uint32_t> start;
    KvList<uint32_t> taskSegs;
    KvListByPart(segs.size(), 1, [&](size_t i, auto&& to) {
        if (endsAt[i] != 0)
            to(0);
    }, start, taskSegs);
    tasks.resize(taskSegs.size());
    KvList<uint16_t> taskObjects;
    taskObjects.resize(taskSegs.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(tasks.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t t = begin; t < end; ++t) {
            const uint32_t i = taskSegs[t];
            tasks[t] = {i, placed[segs[i].firstPoint] ? endsAt[i] : uint8_t(0)};
            taskObjects[t] = objectOf[segs[i].firstPoint];
        }
    });
    {
        std::vector<uint32_t> one;
        KvList<uint32_t> changes;
        KvListByPart(tasks.size(), 1, [&](size_t t, auto&& to) {
            if (t == 0 || taskObjects[t] != taskObjects[t - 1])
                to(0);
        }, one, changes);
        runStart.assign(changes.begin(), changes.end());
    }
    runStart.push_back(static_cast<uint32_t>(tasks.size()));
    for (size_t run = 0; run + 1 < runStart.size(); ++run) {
        const uint32_t begin = runStart[run], end = runStart[run + 1];
        const ShadeSetup setup = SetUpShading(points[segs[tasks[begin].seg].firstPoint].objectIndex);
        Tavrin::ParallelFor(begin, end, [&](uint32_t first, uint32_t last) {
            for (uint32_t t = first; t < last; ++t)
                if (tasks[t].ends != 0) {
                    const KvSeg& seg = segs[tasks[t].seg];
                    ShadeEnds(seg, PlaceOfSeg(seg), setup, (tasks[t].ends & 1) != 0, (tasks[t].ends & 2) != 0);
                }
        }, end - begin < 64);
    }
}
