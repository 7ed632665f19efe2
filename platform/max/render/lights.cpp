#include "platform/max/render/lights.h"

#include <algorithm>
#include <cmath>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/render/shadow.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

namespace {
constexpr float kLightDegreesPerRadian = 57.29577951f;
// How far a shadow generator's map reaches from its light.
constexpr float kShadowClipDistance = 100000.0f;
constexpr USHORT kGenLightChunk = 0x0100;

// Written as it is in memory: 4-byte fields only, so no padding.
struct GenLightRecord {
    int32_t type;
    int32_t on;
    int32_t shadow;
    float colour[3];
    float intensity;
    float hotsize;
    float fallsize;
};

template <int Type>
void* MakeGenLight(BOOL) { return new GenLight(Type); }
void* MakeSkyLight(BOOL) { return new SkyLight(); }
}  // namespace

ClassDesc* GetLightClassDesc(int type)
{
    static HostClassDesc omni("Omni", "Omnilight", LIGHT_CLASS_ID, OmniLightClassId, MakeGenLight<OMNI_LGT>, "Lights");
    static HostClassDesc spot("Target Spot", "Targetspot", LIGHT_CLASS_ID, SpotLightClassId, MakeGenLight<SPOT_LGT>, "Lights");
    static HostClassDesc direct("Directional", "Directionallight", LIGHT_CLASS_ID, DirLightClassId, MakeGenLight<DIRECT_LGT>,
                                "Lights");
    return type == SPOT_LGT ? &spot : type == DIRECT_LGT ? &direct : &omni;
}

ClassDesc* GetSkyLightClassDesc()
{
    static HostClassDesc sky("Skylight", "IES_Sky", LIGHT_CLASS_ID, SkyLightClassId, MakeSkyLight, "Lights");
    return &sky;
}

IOResult GenLight::Save(ISave* save)
{
    const GenLightRecord record{type_, on_ ? 1 : 0, shadow_ ? 1 : 0, {colour_.r, colour_.g, colour_.b}, intensity_, hotsize_, fallsize_};
    save->BeginChunk(kGenLightChunk);
    const bool written = WriteChunkValue(*save, record);
    save->EndChunk();
    return written ? IO_OK : IO_ERROR;
}

IOResult GenLight::Load(ILoad* load)
{
    while (load->OpenChunk() == IO_OK) {
        if (load->CurChunkID() == kGenLightChunk) {
            GenLightRecord record{};
            // A short record or one of another kind of light is a damaged file.
            if (!ReadChunkValue(*load, record) || record.type != type_ || !std::isfinite(record.intensity) ||
                !std::isfinite(record.hotsize) || !std::isfinite(record.fallsize))
                return IO_ERROR;
            on_ = record.on != 0 ? TRUE : FALSE;
            shadow_ = record.shadow != 0 ? TRUE : FALSE;
            colour_ = Color(record.colour[0], record.colour[1], record.colour[2]);
            intensity_ = record.intensity;
            hotsize_ = record.hotsize;
            fallsize_ = record.fallsize;
        }
        load->CloseChunk();
    }
    return IO_OK;
}

ObjLightDesc::~ObjLightDesc()
{
    if (shadowGen != nullptr) {
        shadowGen->FreeBuffer();
        shadowGen->DeleteThis();
    }
}

int ObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* context, BOOL shadows, BOOL)
{
    Object* object = inode != nullptr ? inode->EvalWorldState(t).obj : nullptr;
    if (object == nullptr || object->SuperClassID() != LIGHT_CLASS_ID)
        return 0;
    auto* light = static_cast<LightObject*>(object);
    ls = light->EvalLightState(t);
    ls.tm = inode->GetObjectTM(t);
    const Color level = rc.GlobalLightLevel();
    ls.color = Color(ls.color.r * level.r, ls.color.g * level.g, ls.color.b * level.b);
    castsShadows = shadows && ls.shadow;
    ShadowType* type = castsShadows ? light->GetShadowGenerator() : nullptr;
    if (type != nullptr && shadowGen == nullptr)
        shadowGen = type->CreateShadowGenerator(light, this, 0);
    if (type != nullptr && shadowGen != nullptr) {
        const float fov = ls.type == SPOT_LGT ? ls.fallsize / kLightDegreesPerRadian
                          : ls.type == DIRECT_LGT ? 100.0f : 1.5707964f;
        Matrix3 lightToWorld = ls.tm;
        if (!shadowGen->Update(t, rc, context, lightToWorld, 1.0f, fov, kShadowClipDistance))
            castsShadows = FALSE;
    }
    return 1;
}

float ObjLightDesc::ShadowFactor(ShadeContext& sc, Point3& normal)
{
    if (!castsShadows || shadowGen == nullptr)
        return 1.0f;
    Color colour = ls.color;
    const float lit = shadowGen->Sample(sc, normal, colour);
    return lit < 0.0f ? 1.0f : lit;
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam)
{
    lightToCam = ls.tm * worldToCam;
    lightPos = lightToCam.GetTrans();
    // A directional light shines down its -Z.
    lightDir = VectorTransform(lightToCam, Point3(0.0f, 0.0f, 1.0f)).Normalize();
    if (shadowGen != nullptr)
        shadowGen->UpdateViewDepParams(worldToCam);
    return 1;
}

BOOL ObjLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dotNL,
                              float& diffuseCoef)
{
    if (!ls.on)
        return FALSE;
    dir = ls.type == DIRECT_LGT ? lightDir : (lightPos - sc.P()).Normalize();
    color = ls.color * ls.intens;
    if (ls.type == SPOT_LGT) {
        const float cosine = std::clamp(DotProd(-dir, -lightDir), -1.0f, 1.0f);
        const float cone = SpotConeFactor(ls, std::acos(cosine) * kLightDegreesPerRadian);
        if (cone <= 0.0f)
            return FALSE;
        color = color * cone;
    }
    color = color * ShadowFactor(sc, normal);
    dotNL = DotProd(normal, dir);
    diffuseCoef = std::max(0.0f, dotNL);
    return TRUE;
}

float SpotConeFactor(const LightState& state, float angleDegrees)
{
    const float hot = 0.5f * state.hotsize, fall = 0.5f * std::max(state.fallsize, state.hotsize);
    if (angleDegrees <= hot)
        return 1.0f;
    if (angleDegrees >= fall)
        return 0.0f;
    return (fall - angleDegrees) / (fall - hot);
}

GenLight::~GenLight() { DeleteAllRefsFromMe(); }

RefTargetHandle GenLight::GetReference(int i) { return i == 0 ? shadowType_ : nullptr; }

void GenLight::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        shadowType_ = dynamic_cast<ShadowType*>(target);
}

void GenLight::SetShadowGenerator(ShadowType* type) { ReplaceReference(0, type); }

ObjLightDesc* GenLight::CreateLightDesc(INode* node, BOOL) { return new ObjLightDesc(node); }

LightState GenLight::EvalLightState(TimeValue)
{
    LightState state;
    state.type = type_;
    state.color = colour_;
    state.intens = intensity_;
    state.on = on_;
    state.shadow = shadow_;
    state.hotsize = hotsize_;
    state.fallsize = fallsize_;
    return state;
}

ObjLightDesc* SkyLight::CreateLightDesc(INode* node, BOOL)
{
    auto* desc = new ObjLightDesc(node);
    desc->ambientOnly = TRUE;
    return desc;
}

LightState SkyLight::EvalLightState(TimeValue)
{
    LightState state;
    state.on = on_;
    return state;
}

BOOL GetViewParamsFromNode(INode* node, ViewParams& params, TimeValue t)
{
    if (node == nullptr)
        return FALSE;
    params = ViewParams();
    params.affineTM = Inverse(node->GetObjectTM(t));
    Object* object = node->EvalWorldState(t).obj;
    if (object != nullptr && object->SuperClassID() == LIGHT_CLASS_ID) {
        const LightState state = static_cast<LightObject*>(object)->EvalLightState(t);
        if (state.type == DIRECT_LGT) {
            // A parallel view half as wide as the map covers zoom x 400 units: the falloff's
            // radius fills it.
            params.projType = 1;
            params.zoom = std::max(state.fallsize, 1e-3f) / 400.0f;
        } else if (state.type == SPOT_LGT) {
            params.fov = state.fallsize / kLightDegreesPerRadian;
        }
    }
    return TRUE;
}
