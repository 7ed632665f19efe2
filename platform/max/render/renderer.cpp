#include "platform/max/render/renderer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>

#include "nativetools/parallel.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/render.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/effect.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/shadow.h"
#include "platform/max/render/stdmat.h"
#include "platform/max/viewport/pngfile.h"

namespace {

constexpr float kRenderAmbient = 0.1f;

// A scene light as the mesh pass lights with it, in world space, with the descriptor the frame
// made for its node (for its shadows).
struct MeshPassLight {
    bool directional = false;
    Point3 position;
    Point3 towards;  // for a directional or spot light
    Color colour;
    LightState state;
    ObjLightDesc* desc = nullptr;
};

std::vector<MeshPassLight> SceneLights(Interface& core, TimeValue t)
{
    std::vector<MeshPassLight> lights;
    VisitNodesBelow(core.GetRootNode(), NodeOrder::ParentsFirst, [&](INode* node) {
        Object* object = node->EvalWorldState(t).obj;
        if (object == nullptr || object->SuperClassID() != LIGHT_CLASS_ID)
            return true;
        auto* light = static_cast<LightObject*>(object);
        const LightState state = light->EvalLightState(t);
        if (!light->GetUseLight() || !state.on || object->ClassID() == SkyLightClassId)
            return true;
        const Matrix3 tm = node->GetObjectTM(t);
        MeshPassLight made;
        made.directional = state.type == DIRECT_LGT;
        made.position = tm.GetTrans();
        made.towards = VectorTransform(tm, Point3(0.0f, 0.0f, 1.0f)).Normalize();
        made.colour = state.color * state.intens;
        made.state = state;
        made.desc = dynamic_cast<ObjLightDesc*>(node->GetRenderData());
        lights.push_back(made);
        return true;
    });
    return lights;
}

// The colour a mesh is lit with: its material's diffuse colour, else its wire colour.
Color WireColour(INode* node)
{
    if (node != nullptr) {
        auto* material = dynamic_cast<Mtl*>(node->GetMtlRef());
        if (material != nullptr)
            return material->GetDiffuse();
    }
    const DWORD wire = node != nullptr ? node->GetWireColor() : 0x808080;
    return Color((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
}

// The frame's meshes in one Embree scene, for the camera and the shadow buffers.
struct FrameScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<const RenderedNode*> drawn;
    FrameScene() = default;
    FrameScene(const FrameScene&) = delete;
    FrameScene& operator=(const FrameScene&) = delete;
    ~FrameScene()
    {
        if (scene != nullptr)
            rtcReleaseScene(scene);
        if (device != nullptr)
            rtcReleaseDevice(device);
    }

    bool Build(const std::vector<RenderedNode>& meshes, std::string& error)
    {
        for (const RenderedNode& node : meshes)
            if (!node.mesh.faces.empty() && !node.mesh.verts.empty())
                drawn.push_back(&node);
        if (drawn.empty())
            return true;
        device = rtcNewDevice(nullptr);
        if (device == nullptr) {
            error = "the ray caster could not be started";
            return false;
        }
        scene = rtcNewScene(device);
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
        for (const RenderedNode* node : drawn) {
            const Mesh& mesh = node->mesh;
            RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                         3 * sizeof(float), mesh.verts.size()));
            auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                           3 * sizeof(unsigned), mesh.faces.size()));
            if (vertices == nullptr || indices == nullptr) {
                rtcReleaseGeometry(geometry);
                error = "not enough memory for the meshes";
                return false;
            }
            for (size_t i = 0; i < mesh.verts.size(); ++i) {
                vertices[3 * i] = mesh.verts[i].x;
                vertices[3 * i + 1] = mesh.verts[i].y;
                vertices[3 * i + 2] = mesh.verts[i].z;
            }
            const auto vertexCount = static_cast<DWORD>(mesh.verts.size());
            for (size_t f = 0; f < mesh.faces.size(); ++f)
                for (int k = 0; k < 3; ++k) {
                    // A face naming a vertex past the table collapses onto the first vertex.
                    const DWORD v = mesh.faces[f].v[k];
                    indices[3 * f + static_cast<size_t>(k)] = v < vertexCount ? v : 0;
                }
            rtcCommitGeometry(geometry);
            rtcAttachGeometry(scene, geometry);
            rtcReleaseGeometry(geometry);
        }
        rtcCommitScene(scene);
        return true;
    }

    // The nearest hit along the ray within tfar: its distance and geometry, or false.
    bool Intersect(const Point3& origin, const Point3& direction, float tfar, RTCRayHit& hit) const
    {
        if (scene == nullptr)
            return false;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        hit = RTCRayHit{};
        hit.ray.org_x = origin.x;
        hit.ray.org_y = origin.y;
        hit.ray.org_z = origin.z;
        hit.ray.dir_x = direction.x;
        hit.ray.dir_y = direction.y;
        hit.ray.dir_z = direction.z;
        hit.ray.tnear = 0.0f;
        hit.ray.tfar = tfar;
        hit.ray.mask = 0xFFFFFFFFu;
        hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &hit);
        return hit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
};

// The frame being rendered, for the default shadow buffer (one render at a time).
std::atomic<const FrameScene*> currentFrame{nullptr};

class DefaultShadBufRenderer : public ShadBufRenderer {
public:
    int Render(const RendContext&, RenderGlobalContext*, float* buf, BOOL parallel, int size, float fov, float aspect,
               float clipDist, ObjLightDesc*, const Matrix3& worldToLight) override
    {
        if (buf == nullptr || size <= 0)
            return 0;
        const size_t n = static_cast<size_t>(size);
        std::fill(buf, buf + n * n, kShadBufEmpty);
        const FrameScene* frame = currentFrame.load();
        if (frame == nullptr || frame->scene == nullptr)
            return 1;
        const Matrix3 lightToWorld = Inverse(worldToLight);
        const float half = static_cast<float>(size) * 0.5f;
        const float sx = -(1.0f / std::tan(fov * 0.5f)) * half, sy = -(sx * aspect);
        Tavrin::ParallelFor(static_cast<uint32_t>(size), [&](uint32_t firstRow, uint32_t endRow) {
            for (uint32_t i = firstRow; i < endRow; ++i)
                for (uint32_t j = 0; j < n; ++j) {
                    const float x = static_cast<float>(j) + 0.5f - half, y = static_cast<float>(i) + 0.5f - half;
                    Point3 origin, direction;
                    if (parallel) {
                        origin = Point3(x * fov / static_cast<float>(size), y * fov / (static_cast<float>(size) * aspect), 0.0f) *
                                 lightToWorld;
                        direction = VectorTransform(lightToWorld, Point3(0.0f, 0.0f, -1.0f)).Normalize();
                    } else {
                        origin = lightToWorld.GetTrans();
                        direction = VectorTransform(lightToWorld, Point3(-x / sx, -y / sy, -1.0f)).Normalize();
                    }
                    RTCRayHit hit;
                    if (!frame->Intersect(origin, direction, std::numeric_limits<float>::infinity(), hit))
                        continue;
                    const float depth = -((origin + direction * hit.ray.tfar) * worldToLight).z;
                    if (depth <= clipDist)
                        buf[j + n * i] = depth;
                }
        });
        return 1;
    }
};

// The context the renderer shades a camera ray's end with: the pixel, the point and normal in
// camera space, the camera's ranges.
class FrameShadeContext : public ShadeContext {
public:
    Class_ID ClassID() override { return RenderShadeContextClassId; }
    IPoint2 ScreenCoord() override { return pixel; }
    Point3 P() override { return point; }
    Point3 Normal() override { return normal; }
    Point3 OrigNormal() override { return normal; }
    Point3 GNormal() override { return normal; }
    Point3 V() override { return view; }
    Point3 OrigView() override { return view; }
    float CamNearRange() override { return globContext != nullptr ? globContext->nearRange : 0.0f; }
    float CamFarRange() override { return globContext != nullptr ? globContext->farRange : 0.0f; }
    int ProjType() override { return globContext != nullptr ? globContext->projType : 0; }
    Point3 PointTo(const Point3& p, int toSpace) override
    {
        return toSpace == REF_WORLD && globContext != nullptr ? p * globContext->camToWorld : p;
    }
    Point3 PointFrom(const Point3& p, int fromSpace) override
    {
        return fromSpace == REF_WORLD && globContext != nullptr ? p * globContext->worldToCam : p;
    }
    Point3 VectorTo(const Point3& p, int toSpace) override
    {
        return toSpace == REF_WORLD && globContext != nullptr ? VectorTransform(globContext->camToWorld, p) : p;
    }
    Point3 VectorFrom(const Point3& p, int fromSpace) override
    {
        return fromSpace == REF_WORLD && globContext != nullptr ? VectorTransform(globContext->worldToCam, p) : p;
    }
    IPoint2 pixel{0, 0};
    Point3 point{0.0f, 0.0f, 0.0f};
    Point3 normal{0.0f, 0.0f, 1.0f};
    Point3 view{0.0f, 0.0f, -1.0f};
};

bool MeshPass(const FrameScene& frame, const std::vector<MeshPassLight>& lights, const RenderCamera& camera,
              RenderGlobalContext& rc, const std::vector<Atmospheric*>& atmospheres, Bitmap& bitmap)
{
    const int width = bitmap.Width(), height = bitmap.Height();
    GBuffer* gbuffer = bitmap.GetGBuffer();
    float* z = gbuffer != nullptr ? gbuffer->Z() : nullptr;
    BYTE* coverage = gbuffer != nullptr ? gbuffer->Coverage() : nullptr;
    bitmap.Fill(BMM_Color_fl{});
    if (z != nullptr)
        std::fill(z, z + static_cast<size_t>(width) * height, GBUFFER_FAR_Z);
    if (coverage != nullptr)
        std::fill(coverage, coverage + static_cast<size_t>(width) * height, BYTE(0));
    if (frame.scene == nullptr && atmospheres.empty())
        return true;

    const Point3 eye = camera.cameraTM.GetTrans();
    // Rows in parallel: each pixel is its own ray and writes only itself, so the picture is the
    // same at any thread count.
    Tavrin::ParallelFor(static_cast<uint32_t>(height), [&](uint32_t firstRow, uint32_t endRow) {
        FrameShadeContext sc;
        sc.globContext = &rc;
        for (int y = static_cast<int>(firstRow); y < static_cast<int>(endRow); ++y) {
            BMM_Color_fl* row = bitmap.Row(y);
            for (int x = 0; x < width; ++x) {
                // Through the pixel's centre: camera-space (x, y) at z = -1.
                const Point3 onPlane(-(x + 0.5f - rc.xc) / rc.xscale, -(y + 0.5f - rc.yc) / rc.yscale, -1.0f);
                const Point3 direction = VectorTransform(rc.camToWorld, onPlane).Normalize();
                sc.pixel = IPoint2(x, y);
                RTCRayHit hit;
                const bool struck = frame.Intersect(eye, direction, std::numeric_limits<float>::infinity(), hit);
                Color colour(0.0f, 0.0f, 0.0f), transparency(1.0f, 1.0f, 1.0f);
                Point3 endPoint;
                if (struck) {
                    const Point3 p = eye + direction * hit.ray.tfar;
                    Point3 n = Point3(hit.hit.Ng_x, hit.hit.Ng_y, hit.hit.Ng_z).Normalize();
                    if (DotProd(n, direction) > 0.0f)
                        n = -n;
                    endPoint = p * rc.worldToCam;
                    sc.point = endPoint;
                    sc.normal = VectorTransform(rc.worldToCam, n).Normalize();
                    sc.view = endPoint.Normalize();
                    Color lit(kRenderAmbient, kRenderAmbient, kRenderAmbient);
                    for (const MeshPassLight& light : lights) {
                        const Point3 l = light.directional ? light.towards : (light.position - p).Normalize();
                        const float lambert = std::max(0.0f, DotProd(n, l));
                        if (lambert <= 0.0f)
                            continue;
                        float reach = 1.0f;
                        if (light.state.type == SPOT_LGT) {
                            const float cosine = std::clamp(DotProd(-l, -light.towards), -1.0f, 1.0f);
                            reach = SpotConeFactor(light.state, std::acos(cosine) * 57.29577951f);
                            if (reach <= 0.0f)
                                continue;
                        }
                        if (light.desc != nullptr)
                            reach *= light.desc->ShadowFactor(sc, sc.normal);
                        lit = lit + light.colour * (lambert * reach);
                    }
                    colour = lit * WireColour(frame.drawn[hit.hit.geomID]->node);
                    transparency = Color(0.0f, 0.0f, 0.0f);
                    const size_t at = static_cast<size_t>(y) * width + x;
                    if (z != nullptr)
                        z[at] = endPoint.z;
                    if (coverage != nullptr)
                        coverage[at] = 255;
                } else {
                    const Point3 d = onPlane.Normalize();
                    endPoint = d * (rc.farRange / -d.z);
                }
                if (!atmospheres.empty()) {
                    const Point3 d = onPlane.Normalize();
                    const Point3 start = d * (rc.nearRange / -d.z);
                    for (Atmospheric* atmosphere : atmospheres)
                        atmosphere->Shade(sc, start, endPoint, colour, transparency, struck ? FALSE : TRUE);
                    const float alpha = 1.0f - (transparency.r + transparency.g + transparency.b) / 3.0f;
                    row[x] = BMM_Color_fl{colour.r, colour.g, colour.b, std::clamp(alpha, 0.0f, 1.0f)};
                } else if (struck) {
                    row[x] = BMM_Color_fl{colour.r, colour.g, colour.b, 1.0f};
                }
            }
        }
    });
    return true;
}

// Every light node's descriptor for the frame, kept on the node as its render data.
class FrameLights {
public:
    explicit FrameLights(Interface& core, TimeValue t) : core_(core)
    {
        VisitNodesBelow(core.GetRootNode(), NodeOrder::ParentsFirst, [&](INode* node) {
            Object* object = node->EvalWorldState(t).obj;
            if (object == nullptr || object->SuperClassID() != LIGHT_CLASS_ID)
                return true;
            ObjLightDesc* desc = static_cast<LightObject*>(object)->CreateLightDesc(node, FALSE);
            if (desc != nullptr) {
                node->SetRenderData(desc);
                lights_.emplace_back(node, desc);
            }
            return true;
        });
    }
    ~FrameLights()
    {
        for (auto& [node, desc] : lights_) {
            if (node->GetRenderData() == desc)
                node->SetRenderData(nullptr);
            desc->DeleteThis();
        }
    }
    FrameLights(const FrameLights&) = delete;
    FrameLights& operator=(const FrameLights&) = delete;

    void Update(TimeValue t, RenderGlobalContext& rc)
    {
        const RendContext rendContext;
        for (auto& [node, desc] : lights_) {
            desc->Update(t, rendContext, &rc, TRUE, TRUE);
            desc->UpdateViewDepParams(rc.worldToCam);
        }
    }

private:
    Interface& core_;
    std::vector<std::pair<INode*, ObjLightDesc*>> lights_;
};

}  // namespace

ShadBufRenderer* NewDefaultShadBufRenderer() { return new DefaultShadBufRenderer(); }

AtmosphereList::~AtmosphereList() { DeleteAllRefsFromMe(); }

RefTargetHandle AtmosphereList::GetReference(int i)
{
    return i >= 0 && i < Count() ? atmospheres_[static_cast<size_t>(i)] : nullptr;
}

void AtmosphereList::SetReference(int i, RefTargetHandle target)
{
    if (i >= 0 && i < Count())
        atmospheres_[static_cast<size_t>(i)] = dynamic_cast<Atmospheric*>(target);
}

void AtmosphereList::Append(Atmospheric* atmosphere)
{
    atmospheres_.push_back(nullptr);
    ReplaceReference(Count() - 1, atmosphere);
}

void AtmosphereList::Clear()
{
    DeleteAllRefsFromMe();
    atmospheres_.clear();
}

Atmospheric* AtmosphereList::Get(int i) const
{
    return i >= 0 && i < Count() ? atmospheres_[static_cast<size_t>(i)] : nullptr;
}

EffectList::~EffectList() { DeleteAllRefsFromMe(); }

RefTargetHandle EffectList::GetReference(int i)
{
    return i >= 0 && i < Count() ? effects_[static_cast<size_t>(i)] : nullptr;
}

void EffectList::SetReference(int i, RefTargetHandle target)
{
    if (i >= 0 && i < Count())
        effects_[static_cast<size_t>(i)] = dynamic_cast<Effect*>(target);
}

void EffectList::Append(Effect* effect)
{
    effects_.push_back(nullptr);
    ReplaceReference(Count() - 1, effect);
}

void EffectList::Clear()
{
    DeleteAllRefsFromMe();
    effects_.clear();
}

Effect* EffectList::Get(int i) const { return i >= 0 && i < Count() ? effects_[static_cast<size_t>(i)] : nullptr; }

EffectList& GetSceneRenderEffects()
{
    static EffectList* effects = new EffectList();
    return *effects;
}

AtmosphereList& GetSceneAtmospherics()
{
    static AtmosphereList* atmospherics = new AtmosphereList();
    return *atmospherics;
}

void ClearSceneRenderLists()
{
    GetSceneRenderEffects().Clear();
    GetSceneAtmospherics().Clear();
}

RenderGlobalContext MakeRenderGlobalContext(const RenderCamera& camera, TimeValue t)
{
    RenderGlobalContext rc;
    rc.camToWorld = camera.cameraTM;
    rc.worldToCam = Inverse(camera.cameraTM);
    rc.time = t;
    rc.devWidth = camera.width;
    rc.devHeight = camera.height;
    rc.projType = 0;
    const float scale = static_cast<float>(camera.width) * 0.5f / std::tan(camera.fov * 0.5f);
    rc.xscale = -scale;
    rc.yscale = scale;
    rc.xc = static_cast<float>(camera.width) * 0.5f;
    rc.yc = static_cast<float>(camera.height) * 0.5f;
    rc.nearRange = camera.nearRange;
    rc.farRange = camera.farRange;
    return rc;
}

bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      Bitmap& bitmap, std::string& error)
{
    return RenderSceneFrame(core, t, camera, effects, nullptr, bitmap, error);
}

bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      const AtmosphereList* atmospheres, Bitmap& bitmap, std::string& error)
{
    return RenderSceneFrame(core, t, camera, effects, atmospheres, bitmap, error, RenderStageListener());
}

bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      const AtmosphereList* atmospheres, Bitmap& bitmap, std::string& error,
                      const RenderStageListener& stages)
{
    if (bitmap.Width() != camera.width || bitmap.Height() != camera.height) {
        error = "the bitmap does not have the camera's size";
        return false;
    }
    std::vector<Effect*> active;
    for (int i = 0; effects != nullptr && i < effects->Count(); ++i)
        if (Effect* effect = effects->Get(i); effect != nullptr && effect->Active(t))
            active.push_back(effect);
    std::vector<Atmospheric*> activeAtmospheres;
    for (int i = 0; atmospheres != nullptr && i < atmospheres->Count(); ++i)
        if (Atmospheric* atmosphere = atmospheres->Get(i); atmosphere != nullptr && atmosphere->Active(t))
            activeAtmospheres.push_back(atmosphere);
    // The scene's evaluation, the meshes, then each effect: a share each.
    const int stageCount = static_cast<int>(active.size()) + 2;
    const auto stage = [&](int index, const std::string& what) {
        if (stages)
            stages(100 * index / stageCount, what);
    };
    RenderGlobalContext rc = MakeRenderGlobalContext(camera, t);
    ULONG channels = BMM_CHAN_Z | BMM_CHAN_COVERAGE;
    for (Effect* effect : active)
        channels |= effect->GBufferChannelsRequired(t);
    bitmap.CreateChannels(channels);

    RenderSession session(core);
    session.Begin(t);
    bool ok = true;
    {
        FrameLights frameLights(core, t);
        std::vector<SpecialFX*> begun;
        const auto guarded = [&](const char* what, const auto& call) {
            try {
                call();
            } catch (const std::exception& e) {
                error = std::string(what) + ": " + e.what();
                ok = false;
            }
        };
        for (Effect* effect : active) {
            guarded("an effect failed as the render began", [&] { effect->RenderBegin(t, 0); });
            if (!ok)
                break;
            begun.push_back(effect);
        }
        for (size_t i = 0; ok && i < activeAtmospheres.size(); ++i) {
            guarded("an atmospheric failed as the render began", [&] { activeAtmospheres[i]->RenderBegin(t, 0); });
            if (ok)
                begun.push_back(activeAtmospheres[i]);
        }
        if (ok)
            guarded("the frame could not be prepared", [&] { BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc); });
        if (ok) {
            stage(0, "the scene");
            View view = MakeRenderView(camera.cameraTM, camera.fov, camera.width, camera.height);
            const std::vector<RenderedNode> meshes = session.RenderFrame(t, view);
            // Materials come to the frame's time before any pixel asks them, and before the effects
            // shade hair with them.
            for (const RenderedNode& drawnNode : meshes)
                if (auto* material = drawnNode.node != nullptr ? dynamic_cast<Mtl*>(drawnNode.node->GetMtlRef()) : nullptr) {
                    Interval valid = FOREVER;
                    material->Update(t, valid);
                }
            stage(1, "meshes");
            FrameScene frame;
            ok = frame.Build(meshes, error);
            if (ok) {
                currentFrame.store(&frame);
                guarded("the lights could not be prepared", [&] { frameLights.Update(t, rc); });
                if (ok) {
                    const std::vector<MeshPassLight> lights = SceneLights(core, t);
                    guarded("an atmospheric failed", [&] { ok = MeshPass(frame, lights, camera, rc, activeAtmospheres, bitmap); });
                }
                currentFrame.store(nullptr);
            }
        }
        for (size_t i = 0; ok && i < active.size(); ++i) {
            const MSTR name = active[i]->GetName();
            stage(static_cast<int>(i) + 2, name.Length() > 0 ? name.data() : "an effect");
            guarded("an effect failed", [&] { active[i]->Apply(t, &bitmap, &rc, nullptr); });
        }
        for (SpecialFX* fx : begun) {
            try {
                fx->RenderEnd(t);
            } catch (const std::exception&) {
                // Ending goes on for the others; the first failure is the one reported.
            }
        }
    }
    session.End(t);
    return ok;
}

bool WriteBitmapPng(Bitmap& bitmap, const std::string& path, std::string& error)
{
    RasterImage image(bitmap.Width(), bitmap.Height());
    const auto byte = [](float v) {
        return static_cast<uint8_t>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f));
    };
    for (int y = 0; y < bitmap.Height(); ++y) {
        const BMM_Color_fl* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            uint8_t* out = image.At(x, y);
            out[0] = byte(row[x].r);
            out[1] = byte(row[x].g);
            out[2] = byte(row[x].b);
            out[3] = 255;
        }
    }
    return WritePng(image, path, &error);
}
