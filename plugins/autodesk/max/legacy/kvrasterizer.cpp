#include "plugins/autodesk/max/legacy/kvrasterizer.h"

#include <cmath>

#include "hair/curvediagramdata.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/maxscript/listener.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

constexpr int kMaxObjects = 65536;

Kavrilon::KavrRenderData* RecordOfHandle(::KavrRenderData* handle) { return reinterpret_cast<Kavrilon::KavrRenderData*>(handle); }

}  // namespace

KvRasterizer::KvRasterizer(RenderGlobalContext& context) : renderContext(&context) {}

KvRasterizer::~KvRasterizer()
{
    for (KavrRDAccess& access : renderData)
        access.Free();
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

    size_t pointTotal = 0, segTotal = 0;
    objectFirstPoint.assign(hairObjects.size(), 0);
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        objectFirstPoint[j] = static_cast<int>(pointTotal);
        StrandsObject* strands = hairObjects[j];
        for (int c = 0, roots = strands->NumRoots(0); c < roots; ++c) {
            const int n = strands->NumPts(c, 0);
            pointTotal += static_cast<size_t>(std::max(0, n));
            segTotal += static_cast<size_t>(std::max(0, n - 1));
        }
    }
    points.clear();
    segs.clear();
    points.reserve(pointTotal);
    segs.reserve(segTotal);
    visiblePointCount = 0;

    // A bitmap without a G-buffer hides nothing.
    GBuffer* gbuffer = bitmap != nullptr ? bitmap->GetGBuffer() : nullptr;
    GBufReader* reader = gbuffer != nullptr ? gbuffer->CreateReader() : nullptr;
    std::function<float(int, int)> depthAt;
    if (reader != nullptr)
        depthAt = [reader](int x, int y) {
            float z = GBUFFER_OUTSIDE_Z;
            if (reader->StartPixel(x, y))
                reader->ReadChannelData(GB_Z, &z);
            return z;
        };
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
    std::vector<Point3> camera;
    for (size_t j = 0; j < hairObjects.size(); ++j) {
        StrandsObject* strands = hairObjects[j];
        if (j >= static_cast<size_t>(kMaxObjects)) {
            mprintf(L"I can handle a maximum of 65536 hair objects.\n");
            continue;
        }
        const Matrix3 objectToCam = objectTMs[j] * rc.worldToCam;
        Tab<Point3> uvws;
        strands->GetRootUVWs(uvws, 0);
        const bool rootTransforms = strands->HasRootTM(0);
        for (int c = 0, roots = strands->NumRoots(0); c < roots; ++c) {
            const int n = strands->NumPts(c, 0);
            if (n <= 0)
                continue;
            const Matrix3 rootTM = rootTransforms ? strands->RootTM(c, 0) : Matrix3();
            const Matrix3 strandToCam = rootTM * objectToCam;
            KvStrand strand;
            strand.objectIndex = static_cast<uint16_t>(j);
            if (c < uvws.Count()) {
                strand.u = uvws[c].x;
                strand.v = uvws[c].y;
            }
            if (fadeBackFacing) {
                const Point3 normal = objectToCam.VectorTransform(rootTM.GetRow(2));
                strand.widthFactor = BackFacingFactor(-normal.z, fadeStart, fadeEnd, strand.backFacing);
            }
            Tavrin::Plugins::Kavrilon::IHairRenderingProperties* group =
                strands->GetRenderingProperties(static_cast<int16_t>(strands->GetRootGID(c, 0)));
            const float u = strand.u, v = strand.v;
            if (group != nullptr && group->IsEnabled()) {
                strand.width = [group, u, v](float at) {
                    float w = group->GetRadius();
                    if (group->GetThicknessMap() != nullptr)
                        w *= group->EvaluateThicknessMap(u, v);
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
            camera.resize(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k)
                camera[static_cast<size_t>(k)] = strandToCam.PointTransform(strands->GetPointT(c, k, 0));
            strand.points = camera.data();
            strand.count = n;
            AppendStrand(strand, projection, clamp, depthAt, points, segs, visiblePointCount);
        }
    }
    if (reader != nullptr)
        gbuffer->DestroyReader(reader);
    if (sortSegs)
        SortSegsBackToFront(segs, points);
}

KvShadowGroup KvRasterizer::ShadowGroupOf(uint32_t pointIndex)
{
    const KvPoint& p = points[pointIndex];
    if (p.objectIndex >= renderData.size() || p.objectIndex >= hairObjects.size())
        return {};
    StrandsObject* strands = hairObjects[p.objectIndex];
    const int vertex = static_cast<int>(pointIndex) - objectFirstPoint[p.objectIndex];
    const int strand = strands->GetVertexStrandIndex(vertex, 0);
    if (strand < 0)
        return {};
    ::KavrRenderData* handle = renderData[p.objectIndex].GetData(strands->GetRootGID(strand, 0));
    if (handle == nullptr)
        return {};
    const Kavrilon::KavrRenderData* record = RecordOfHandle(handle);
    return {true, record->GetSelfShadowing() != 0, record->GetShadowCoefficient()};
}

void KvRasterizer::ComputeSelfShad()
{
    const size_t lightCount = lights.size();
    selfShadow.assign(points.size() * lightCount, 1.0f);
    for (size_t i = 0; i < lightCount; ++i)
        ComputeSelfShad(static_cast<int>(i));
}

void KvRasterizer::ComputeSelfShad(int lightIndex)
{
    if (visiblePointCount == 0 || lightIndex < 0 || static_cast<size_t>(lightIndex) >= lightViews.size())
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
    const KvShadowResult result =
        ComputeSelfShadowFactors(points, segs, light, settings, [this](uint32_t p) { return ShadowGroupOf(p); },
                                 static_cast<int>(lights.size()), lightIndex, selfShadow);
    shadowMapClamped |= result == KvShadowResult::MapSizeClamped;
    shadowMapFailed |= result == KvShadowResult::OutOfMemory;
}
