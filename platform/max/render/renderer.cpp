#include "platform/max/render/renderer.h"

#include <embree3/rtcore.h>

#include <algorithm>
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
#include "platform/max/render/effect.h"
#include "platform/max/render/lights.h"
#include "platform/max/viewport/pngfile.h"

namespace {

constexpr float kRenderAmbient = 0.1f;

// A scene light as the mesh pass lights with it, in world space.
struct MeshPassLight {
    bool directional = false;
    Point3 position;
    Point3 towards;  // for a directional light
    Color colour;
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
        lights.push_back(made);
        return true;
    });
    return lights;
}

Color WireColour(INode* node)
{
    const DWORD wire = node != nullptr ? node->GetWireColor() : 0x808080;
    return Color((wire & 0xFF) / 255.0f, ((wire >> 8) & 0xFF) / 255.0f, ((wire >> 16) & 0xFF) / 255.0f);
}

// Owns an Embree device and scene for one frame.
struct MeshPassScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    ~MeshPassScene()
    {
        if (scene != nullptr)
            rtcReleaseScene(scene);
        if (device != nullptr)
            rtcReleaseDevice(device);
    }
};

bool MeshPass(Interface& core, TimeValue t, const RenderCamera& camera, const RenderGlobalContext& rc,
              const std::vector<RenderedNode>& meshes, Bitmap& bitmap, std::string& error)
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
    std::vector<const RenderedNode*> drawn;
    for (const RenderedNode& node : meshes)
        if (!node.mesh.faces.empty() && !node.mesh.verts.empty())
            drawn.push_back(&node);
    if (drawn.empty())
        return true;

    MeshPassScene pass;
    pass.device = rtcNewDevice(nullptr);
    if (pass.device == nullptr) {
        error = "the ray caster could not be started";
        return false;
    }
    pass.scene = rtcNewScene(pass.device);
    rtcSetSceneBuildQuality(pass.scene, RTC_BUILD_QUALITY_HIGH);
    for (const RenderedNode* node : drawn) {
        const Mesh& mesh = node->mesh;
        RTCGeometry geometry = rtcNewGeometry(pass.device, RTC_GEOMETRY_TYPE_TRIANGLE);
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
        rtcAttachGeometry(pass.scene, geometry);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(pass.scene);

    const std::vector<MeshPassLight> lights = SceneLights(core, t);
    const Point3 eye = camera.cameraTM.GetTrans();
    // Rows in parallel: each pixel is its own ray and writes only itself, so the picture is the
    // same at any thread count.
    Tavrin::ParallelFor(static_cast<uint32_t>(height), [&](uint32_t firstRow, uint32_t endRow) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (int y = static_cast<int>(firstRow); y < static_cast<int>(endRow); ++y) {
            BMM_Color_fl* row = bitmap.Row(y);
            for (int x = 0; x < width; ++x) {
                // Through the pixel's centre: camera-space (x, y) at z = -1.
                const Point3 onPlane(-(x + 0.5f - rc.xc) / rc.xscale, -(y + 0.5f - rc.yc) / rc.yscale, -1.0f);
                const Point3 direction = VectorTransform(rc.camToWorld, onPlane).Normalize();
                RTCRayHit hit{};
                hit.ray.org_x = eye.x;
                hit.ray.org_y = eye.y;
                hit.ray.org_z = eye.z;
                hit.ray.dir_x = direction.x;
                hit.ray.dir_y = direction.y;
                hit.ray.dir_z = direction.z;
                hit.ray.tnear = 0.0f;
                hit.ray.tfar = std::numeric_limits<float>::infinity();
                hit.ray.mask = 0xFFFFFFFFu;
                hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(pass.scene, &context, &hit);
                if (hit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                    continue;
                const Point3 p = eye + direction * hit.ray.tfar;
                Point3 n = Point3(hit.hit.Ng_x, hit.hit.Ng_y, hit.hit.Ng_z).Normalize();
                if (DotProd(n, direction) > 0.0f)
                    n = -n;
                Color lit(kRenderAmbient, kRenderAmbient, kRenderAmbient);
                for (const MeshPassLight& light : lights) {
                    const Point3 l = light.directional ? light.towards : (light.position - p).Normalize();
                    const float lambert = std::max(0.0f, DotProd(n, l));
                    lit = lit + light.colour * lambert;
                }
                const Color c = lit * WireColour(drawn[hit.hit.geomID]->node);
                row[x] = BMM_Color_fl{c.r, c.g, c.b, 1.0f};
                const size_t at = static_cast<size_t>(y) * width + x;
                if (z != nullptr)
                    z[at] = (p * rc.worldToCam).z;
                if (coverage != nullptr)
                    coverage[at] = 255;
            }
        }
    });
    return true;
}

}  // namespace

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

Effect* EffectList::Get(int i) const { return i >= 0 && i < Count() ? effects_[static_cast<size_t>(i)] : nullptr; }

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
    return rc;
}

bool RenderSceneFrame(Interface& core, TimeValue t, const RenderCamera& camera, const EffectList* effects,
                      Bitmap& bitmap, std::string& error)
{
    if (bitmap.Width() != camera.width || bitmap.Height() != camera.height) {
        error = "the bitmap does not have the camera's size";
        return false;
    }
    std::vector<Effect*> active;
    for (int i = 0; effects != nullptr && i < effects->Count(); ++i)
        if (Effect* effect = effects->Get(i); effect != nullptr && effect->Active(t))
            active.push_back(effect);
    RenderGlobalContext rc = MakeRenderGlobalContext(camera, t);
    ULONG channels = BMM_CHAN_Z | BMM_CHAN_COVERAGE;
    for (Effect* effect : active)
        channels |= effect->GBufferChannelsRequired(t);
    bitmap.CreateChannels(channels);

    RenderSession session(core);
    session.Begin(t);
    std::vector<Effect*> begun;
    bool ok = true;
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
    if (ok)
        guarded("the frame could not be prepared", [&] { BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc); });
    if (ok) {
        View view = MakeRenderView(camera.cameraTM, camera.fov, camera.width, camera.height);
        const std::vector<RenderedNode> meshes = session.RenderFrame(t, view);
        ok = MeshPass(core, t, camera, rc, meshes, bitmap, error);
    }
    for (size_t i = 0; ok && i < active.size(); ++i)
        guarded("an effect failed", [&] { active[i]->Apply(t, &bitmap, &rc, nullptr); });
    for (Effect* effect : begun) {
        try {
            effect->RenderEnd(t);
        } catch (const std::exception&) {
            // Ending goes on for the other effects; the first failure is the one reported.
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
