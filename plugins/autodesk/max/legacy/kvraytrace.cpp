#include "plugins/autodesk/max/legacy/kvraytrace.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "hair/curvediagramdata.h"
#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/texmap.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

constexpr float kTraceRayLongest = 100000.0f;
// A shadow ray stops this far short of its point, so the hair there does not shadow itself.
constexpr float kShadowRayShortening = 2.0f;

// The camera-space points as a world ray: origin, unit direction and the camera-space length.
// A far end at the camera's far range may lie 1e30 away: its square would overflow, so the
// direction is scaled before it is measured.
bool TraceWorldRay(ShadeContext& sc, const Point3& p0, const Point3& p1, KvTraceRay& ray, float& length)
{
    const Point3 d = p1 - p0;
    const float largest = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    if (!(largest > 0.0f) || !std::isfinite(largest))
        return false;
    const Point3 unit = (d / largest).Normalize();
    length = largest * Length(d / largest);
    const Point3 w0 = sc.PointTo(p0, REF_WORLD);
    const Point3 w = sc.PointTo(p0 + unit, REF_WORLD) - w0;
    const float worldLength = Length(w);
    if (!(worldLength > 0.0f))
        return false;
    ray = KvTraceRay::Make(w0, w / worldLength);
    return true;
}

}  // namespace

KvRayTraceBase::~KvRayTraceBase()
{
    FreeTree();
    renderData.Free();
    if (ownsHair && hair != nullptr)
        hair->DeleteThis();
}

void KvRayTraceBase::Init()
{
    TAVRIN_CHECK_LOGIC(hair != nullptr, "Assert failed");
    time = GetCOREInterface()->GetTime();
    Box3 local;
    hair->GetDeformBBox(time, local);
    bounds = local * objectTM;
    renderData.Set(hair, time, nullptr);

    const int strands = hair->NumRoots(0);
    int points = 0;
    for (int i = 0; i < strands; ++i)
        points += std::max(0, hair->NumPts(i, 0));
    vertices.SetCount(0);
    vertices.Resize(points);
    segFirstVertex.SetCount(0);
    segFirstVertex.Resize(std::max(0, points - strands));
    segBoxes.SetCount(0);
    segBoxes.Resize(std::max(0, points - strands));
    if (radiusMap != nullptr) {
        Interval valid = FOREVER;
        radiusMap->Update(time, valid);
    }

    vertexStrand.clear();
    vertexStrand.reserve(static_cast<size_t>(points));
    strandFirstVertex.assign(static_cast<size_t>(std::max(0, strands)), -1);
    strandPointCount.assign(static_cast<size_t>(std::max(0, strands)), 0);
    Tab<Point3> uvws;
    hair->GetRootUVWs(uvws, 0);
    auto* object = static_cast<Kavrilon::StrandsObject*>(hair);
    pointUVWs = object->ReadPointUVWs();
    const Tavrin::Plugins::Kavrilon::CurveDiagramData* objectCurve = object->defaultRenderingProperties.GetThicknessCurve();
    for (int i = 0; i < strands; ++i) {
        const int n = hair->NumPts(i, 0);
        if (n <= 0)
            continue;
        const float u = i < uvws.Count() ? uvws[i].x : 0.0f, v = i < uvws.Count() ? uvws[i].y : 0.0f;
        auto* record = reinterpret_cast<Kavrilon::KavrRenderData*>(renderData.GetData(hair->GetRootGID(i, 0)));
        const bool applies = record != nullptr && record->IsEnabled();
        // The points in object space (the root transform applied, however the hair stores them).
        std::vector<Point3> inObject(static_cast<size_t>(n));
        if (!hair->GetPointsT(i, inObject.data(), 0))
            continue;
        for (int k = 0; k < n; ++k) {
            const float t = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
            float radius;
            if (applies) {
                radius = record->GetRadius();
                if (record->GetThicknessMap() != nullptr)
                    radius *= record->EvaluateThicknessMap(u, v);
                if (objectCurve != nullptr)
                    radius *= objectCurve->Evaluate(t);
            } else {
                radius = defaultRadius;
                if (radiusMap != nullptr) {
                    const Point3 uvw(u, v, t), where(100.0f * u, 100.0f * v, 100.0f * t);
                    radius *= Tavrin::Plugins::EvaluateTexmapMono(radiusMap, uvw, &where);
                }
                if (radiusCurve != nullptr)
                    radius *= radiusCurve->Evaluate(t);
            }
            const Point3 p = inObject[static_cast<size_t>(k)] * objectTM;
            const KvTraceVertex vertex{p.x, p.y, p.z, radius};
            if (k == 0) {
                strandFirstVertex[static_cast<size_t>(i)] = vertices.Count();
                strandPointCount[static_cast<size_t>(i)] = n;
            }
            vertices.Append(1, &vertex);
            vertexStrand.push_back(i);
            if (k == 0)
                continue;
            const uint32_t first = static_cast<uint32_t>(vertices.Count() - 2);
            const KvTraceVertex& a = vertices[first];
            const float grow = std::max(a.radius, radius);
            Box3 box;
            box += a.P();
            box += p;
            box = Box3(box.pmin - Point3(grow, grow, grow), box.pmax + Point3(grow, grow, grow));
            segFirstVertex.Append(1, &first);
            segBoxes.Append(1, &box);
        }
    }
    // The root covers every segment's box, radius included: a box of the points alone (flat for
    // a single straight strand) would turn away the rays that pass within a hair's radius of its
    // edge. A box the hair has not brought up to date is covered the same way.
    for (const Box3& box : segBoxes)
        bounds += box;
    BuildRoot(bounds, this);
}

bool KvRayTraceEx::TraceRay(ShadeContext& sc, const Point3& p0, const Point3& p1, float, float, Tab<KvTraceHit>& hits)
{
    TAVRIN_CHECK_LOGIC(root != nullptr, "Assert failed");
    // No lock: the tree splits each node once under its own once-flag, so any number of render
    // threads trace it at once and find the same hits as one would.
    KvTraceRay ray;
    float length = 0.0f;
    if (!TraceWorldRay(sc, p0, p1, ray, length))
        return false;
    return Trace(ray, std::min(length, kTraceRayLongest), KvTraceProjection::Of(sc.globContext), hits);
}

bool KvRayTraceEx::TraceShadowRay(ShadeContext& sc, const Point3& p0, const Point3& p1, float* transmittance, int ownStrand)
{
    if (root == nullptr)
        return false;
    KvTraceRay ray;
    float length = 0.0f;
    if (!TraceWorldRay(sc, p0, p1, ray, length))
        return false;
    const float tmax = length - kShadowRayShortening;
    if (!(tmax > 0.0f))
        return false;
    Tab<KvTraceHit> hits;
    hits.Resize(40);
    if (!Trace(ray, tmax, KvTraceProjection::Of(sc.globContext), hits))
        return false;
    if (ownStrand >= 0) {
        Tab<KvTraceHit> others;
        for (const KvTraceHit& hit : hits)
            if (hit.vertex >= vertexStrand.size() || vertexStrand[hit.vertex] != ownStrand)
                others.Append(1, &hit);
        if (others.Count() == 0)
            return false;
        hits = others;
    }
    KvAttenuateByHits(hits, transmittance);
    return true;
}
