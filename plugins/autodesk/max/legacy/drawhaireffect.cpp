#include "plugins/autodesk/max/legacy/drawhaireffect.h"

#include <exception>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/lights.h"
#include "platform/max/scenefile/iload.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/hairlists.h"
#include "plugins/autodesk/max/legacy/kveffect.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::RunHostEntry;

namespace {

constexpr int kDrawHairNameString = 40;
constexpr ULONG kDrawHairListFlag = 4;

KavrHairValidator& DrawHairValidator()
{
    static KavrHairValidator validator;
    return validator;
}

void AddDrawHairBool(ParamBlockDesc2& d, ParamID id, const char* name, int label, int value, MapID map, int control)
{
    d.AddParam(id, name, TYPE_BOOL, P_ANIMATABLE, label).Default(value).Map(map).Control(TYPE_SINGLECHECKBOX, {control});
}

// The effect's light reading: a light's world-state object when it is one.
LightObject* DrawHairLightOf(INode* node, TimeValue t)
{
    Object* object = node != nullptr ? node->EvalWorldState(t).obj : nullptr;
    return object != nullptr && object->SuperClassID() == LIGHT_CLASS_ID ? static_cast<LightObject*>(object) : nullptr;
}

// What a light descriptor is told of the render.
class KavrRendContext : public RendContext {
public:
    int Progress(int, int) const override { return 1; }
    Color GlobalLightLevel() const override { return Color(1.0f, 1.0f, 1.0f); }
};

}  // namespace

FPStatus KavrRenderInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    if (fid < AddHairId || fid > RemoveLightExclId)
        return FPS_NO_SUCH_FUNCTION;
    // A call without its argument raises the host's index exception, as the host's arrays do.
    INode* node = params != nullptr ? params->params[0].n : FPParams().params[0].n;
    switch (fid) {
    case AddHairId:
        AddHair(node);
        break;
    case RemoveHairId:
        RemoveHair(node);
        break;
    case AddLightExclId:
        AddLightExcl(node);
        break;
    default:
        RemoveLightExcl(node);
        break;
    }
    result = FPValue();
    return FPS_OK;
}

ParamBlockDesc2& DrawHairEffect::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({0, 113, 122, 4000, nullptr});
        d->AddMap({1, 116, 46, 4000, nullptr});
        d->AddMap({2, 117, 47, 4000, nullptr});
        d->AddParam(HairObjects, "hairObjects", TYPE_INODE_TAB, kDrawHairListFlag, 123)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1030, 1031, 0, 1032})
            .Validator(&DrawHairValidator());
        d->AddParam(LightExclude, "lightExclude", TYPE_INODE_TAB, kDrawHairListFlag, 124)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1034, 1035, 0, 1036});
        d->AddParam(Radius, "radius", TYPE_FLOAT, P_ANIMATABLE, 26)
            .Default(0.5f)
            .Range(0.0001f, 1e9f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1040, 1041, 0.01f);
        d->AddParam(ThicknessMap, "thicknessMap", TYPE_TEXMAP, 0, 24).Map(0).Control(TYPE_TEXMAPBUTTON, {1039});
        d->AddParam(Thickness, "thickness", TYPE_TEXMAP, 0, 24);
        AddDrawHairBool(*d, SelfShad, "selfShad", 131, 1, 1, 1054);
        d->AddParam(MapSize, "mapSize", TYPE_INT, P_ANIMATABLE, 132).Default(512).Range(4, 99999999).Map(1).Spinner(EDITTYPE_INT, 1055, 1056, 1.0f);
        d->AddParam(FiltSize, "filtSize", TYPE_INT, P_ANIMATABLE, 133).Default(2).Range(1, 99999999).Map(1).Spinner(EDITTYPE_INT, 1057, 1058, 1.0f);
        d->AddParam(Coefficient, "coefficient", TYPE_FLOAT, P_ANIMATABLE, 43)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Map(1)
            .Spinner(EDITTYPE_FLOAT, 1061, 1062, 0.01f);
        AddDrawHairBool(*d, RecShad, "recShad", 57, 1, 2, 1054);
        AddDrawHairBool(*d, AA, "AA", 58, 1, 2, 1055);
        AddDrawHairBool(*d, ExpImage, "expImage", 48, 1, 2, 1056);
        AddDrawHairBool(*d, ExpZBuffer, "expZBuffer", 49, 0, 2, 1057);
        AddDrawHairBool(*d, ExpMatID, "expMatID", 50, 0, 2, 1058);
        AddDrawHairBool(*d, ExpUV, "expUV", 51, 0, 2, 1060);
        AddDrawHairBool(*d, ExpNormal, "expNormal", 52, 0, 2, 1061);
        AddDrawHairBool(*d, ExpRealPix, "expRealPix", 53, 0, 2, 1063);
        AddDrawHairBool(*d, ExpCoverage, "expCoverage", 54, 0, 2, 1064);
        AddDrawHairBool(*d, ExpBG, "expBG", 55, 0, 2, 1065);
        AddDrawHairBool(*d, ExpVelocity, "expVelocity", 56, 0, 2, 1066);
        d->AddParam(DiagData, "diagData", TYPE_FLOAT_TAB, kDrawHairListFlag, 0).TabSize(0);
        AddDrawHairBool(*d, OccUse, "occUse", 229, 0, 0, 1178);
        d->AddParam(OccStart, "occStart", TYPE_FLOAT, P_ANIMATABLE, 230)
            .Default(-0.05f)
            .Range(-1.0f, 1.0f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1042, 1043, 0.01f);
        d->AddParam(OccEnd, "occEnd", TYPE_FLOAT, P_ANIMATABLE, 231)
            .Default(0.0f)
            .Range(-1.0f, 1.0f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1044, 1045, 0.01f);
        return d;
    }();
    return *desc;
}

DrawHairEffect::DrawHairEffect() : diameterCurve(DiagData, 1038, 0, -1)
{
    BlockDescription();
    if (ClassDesc2* desc = Max::TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (pblock != nullptr)
        SaveAllDiagrams();
}

DrawHairEffect::~DrawHairEffect()
{
    if (registered_)
        UnRegisterNotification(&DrawHairEffect::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
    FreeLights();
}

void DrawHairEffect::GetClassName(MSTR& name, bool) const { name = GetString(kDrawHairNameString); }

MSTR DrawHairEffect::GetName() { return MSTR(GetString(kDrawHairNameString)); }

BaseInterface* DrawHairEffect::GetInterface(Interface_ID id)
{
    if (id == KavrRenderInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return Effect::GetInterface(id);
}

FPInterfaceDesc* DrawHairEffect::GetDescByID(Interface_ID id)
{
    return Max::PublishedDescriptionOf(Max::TableDescriptor(ClassRow), id);
}

Animatable* DrawHairEffect::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR DrawHairEffect::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

RefTargetHandle DrawHairEffect::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void DrawHairEffect::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* DrawHairEffect::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* DrawHairEffect::GetParamBlockByID(BlockID id)
{
    return pblock != nullptr && pblock->ID() == id ? pblock : nullptr;
}

RefResult DrawHairEffect::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool)
{
    if (message == REFMSG_CHANGE)
        BlockDescription().InvalidateUI(pblock != nullptr ? pblock->LastNotifyParamID() : -1);
    OnParameterBlockChanged(message);
    return REF_SUCCEED;
}

ReferenceTarget* DrawHairEffect::Clone(RemapDir& remap)
{
    auto* clone = new DrawHairEffect();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    clone->LoadAllDPParams();
    return clone;
}

IOResult DrawHairEffect::Load(ILoad* load)
{
    const IOResult result = Effect::Load(load);
    RegisterPostLoadCallback(load);
    return result;
}

void DrawHairEffect::FreeLights()
{
    for (auto& [node, desc] : collectedLights)
        if (desc != nullptr)
            desc->DeleteThis();
    collectedLights.clear();
    lightDescs.clear();
}

bool DrawHairEffect::IsLightExcluded(INode* node)
{
    for (int i = 0; pblock != nullptr && i < pblock->Count(LightExclude); ++i)
        if (pblock->GetINode(LightExclude, 0, i) == node)
            return true;
    Object* object = node->EvalWorldState(0).obj;
    return object == nullptr || object->ClassID() == SkyLightClassId;
}

void DrawHairEffect::CollectLights(INode* top, TimeValue t)
{
    const bool receiveShadows = pblock != nullptr && pblock->GetInt(RecShad, t) != 0;
    std::vector<INode*> pending{top};
    // Depth first, children in order, without recursion: a scene may nest deeply.
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        if (LightObject* light = DrawHairLightOf(node, t); light != nullptr && light->GetUseLight() && !IsLightExcluded(node)) {
            const int shadow = light->GetShadow();
            if (!receiveShadows)
                light->SetShadow(0);
            ObjLightDesc* desc = nullptr;
            try {
                desc = light->CreateLightDesc(node, FALSE);
            } catch (...) {
                if (!receiveShadows)
                    light->SetShadow(shadow);
                throw;
            }
            if (!receiveShadows)
                light->SetShadow(shadow);
            if (desc != nullptr)
                collectedLights.emplace_back(node, desc);
        }
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
    }
}

int DrawHairEffect::RenderBegin(TimeValue t, ULONG)
{
    if (!Active(t))
        return 0;
    RunHostEntry("Kv Hair Draw: render begin", [&] {
        FreeLights();
        CollectLights(GetCOREInterface()->GetRootNode(), t);
        for (auto& entry : collectedLights)
            lightDescs.push_back(entry.second);
        RegisterNotification(&DrawHairEffect::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
        registered_ = true;
    });
    return 0;
}

int DrawHairEffect::RenderEnd(TimeValue t)
{
    if (!Active(t))
        return 0;
    UnRegisterNotification(&DrawHairEffect::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
    registered_ = false;
    FreeLights();
    return 0;
}

void DrawHairEffect::NotifyPreRender(void* param, NotifyInfo* info)
{
    RunHostEntry("Kv Hair Draw: frame begin", [&] {
        TAVRIN_CHECK_LOGIC(param != nullptr && info != nullptr && info->callParam != nullptr, "Assert failed");
        auto* effect = static_cast<DrawHairEffect*>(param);
        auto* context = static_cast<RenderGlobalContext*>(info->callParam);
        const BOOL receiveShadows = effect->pblock != nullptr && effect->pblock->GetInt(RecShad, context->time) != 0;
        KavrRendContext rendContext;
        const Matrix3 worldToCam = Inverse(context->camToWorld);
        for (auto& [node, desc] : effect->collectedLights) {
            desc->Update(context->time, rendContext, context, receiveShadows, receiveShadows);
            desc->UpdateViewDepParams(worldToCam);
        }
    });
}

DWORD DrawHairEffect::GBufferChannelsRequired(TimeValue t)
{
    DWORD channels = BMM_CHAN_Z | BMM_CHAN_COVERAGE;
    if (pblock == nullptr)
        return channels;
    if (pblock->GetInt(ExpUV, t))
        channels |= BMM_CHAN_UV;
    if (pblock->GetInt(ExpNormal, t))
        channels |= BMM_CHAN_NORMAL;
    if (pblock->GetInt(ExpVelocity, t))
        channels |= BMM_CHAN_VELOC;
    return channels;
}

EffectParamDlg* DrawHairEffect::CreateParamDialog(IRendParams*)
{
    // The rollouts are the block's automatic ones; closing the panel closes them.
    class DrawHairPanel : public EffectParamDlg {
    public:
        explicit DrawHairPanel(DrawHairEffect* effect) : effect_(effect) {}
        void DeleteThis() override
        {
            effect_->DetachDiagramWindows();
            DrawHairEffect::BlockDescription().CloseMaps(effect_);
            delete this;
        }

    private:
        DrawHairEffect* effect_;
    };
    BlockDescription().OpenMaps(this);
    AttachDiagramWindows();
    return new DrawHairPanel(this);
}

void DrawHairEffect::Apply(TimeValue t, Bitmap* bitmap, RenderGlobalContext* context, CheckAbortCallback*)
{
    if (context == nullptr || bitmap == nullptr || pblock == nullptr)
        return;
    // A failure leaves the frame without this hair; the render goes on.
    RunHostEntry("Kv Hair Draw: apply", [&] { RunApply(t, bitmap, *context); });
}

void DrawHairEffect::RunApply(TimeValue t, Bitmap* bitmap, RenderGlobalContext& context)
{
    KvEffect pass(context);
    const TimeValue T = context.time;
    Interval valid = FOREVER;
    pass.radiusMap = static_cast<Texmap*>(pblock->GetReferenceTarget(ThicknessMap, T));
    pblock->GetValue(Radius, T, pass.defaultRadius, valid);
    pass.radiusCurve = &diameterCurve;
    pass.selfShadowDefault = pblock->GetInt(SelfShad, T);
    pass.shadowMapSize = pblock->GetInt(MapSize, T);
    pass.shadowFilterRadius = pblock->GetInt(FiltSize, T);
    pass.shadowCoefficient = pblock->GetFloat(Coefficient, T);
    pass.fadeBackFacing = pblock->GetInt(OccUse, T) == 1;
    pass.fadeStart = pblock->GetFloat(OccStart, T);
    pass.fadeEnd = pblock->GetFloat(OccEnd, T);
    pass.drawImage = pblock->GetInt(ExpImage, T);
    ULONG channels = 0;
    if (pblock->GetInt(ExpVelocity, T))
        channels |= BMM_CHAN_VELOC;
    if (pblock->GetInt(ExpCoverage, T))
        channels |= BMM_CHAN_COVERAGE;
    if (pblock->GetInt(ExpNormal, T))
        channels |= BMM_CHAN_NORMAL;
    if (pblock->GetInt(ExpUV, T))
        channels |= BMM_CHAN_UV;
    if (pblock->GetInt(ExpZBuffer, T))
        channels |= BMM_CHAN_Z;
    pass.gbufferChannels = channels;

    pass.lights.assign(lightDescs.begin(), lightDescs.end());
    pass.lightViews.resize(collectedLights.size());
    for (size_t i = 0; i < collectedLights.size(); ++i) {
        ViewParams view;
        GetViewParamsFromNode(collectedLights[i].first, view, t);
        pass.lightViews[i].projType = view.projType;
        pass.lightViews[i].worldToLight = view.affineTM;
        pass.lightViews[i].zoom = view.zoom;
        pass.lightViews[i].fov = view.fov;
    }

    // Converted copies are deleted however the pass ends.
    struct Converted {
        std::vector<std::pair<Object*, Object*>> objects;
        ~Converted()
        {
            for (auto& [evaluated, converted] : objects)
                if (converted != nullptr && converted != evaluated)
                    converted->DeleteThis();
        }
    } held;
    const int count = pblock->Count(HairObjects);
    held.objects.assign(static_cast<size_t>(count), {nullptr, nullptr});
    for (int i = 0; i < count; ++i) {
        INode* node = pblock->GetINode(HairObjects, 0, i);
        if (node == nullptr)
            continue;
        Object* evaluated = node->EvalWorldState(t).obj;
        held.objects[static_cast<size_t>(i)].first = evaluated;
        if (evaluated == nullptr)
            continue;
        const Class_ID strands = Max::Kavrilon::StrandsInputTypeClassId;
        if (!evaluated->CanConvertToType(strands)) {
            TAVRIN_LOG_WARNING("Kv Hair Draw: '{}' holds no hair at frame time {}; it is left out", node->GetName(), t);
            continue;
        }
        Object* converted = evaluated->ConvertToType(t, strands);
        held.objects[static_cast<size_t>(i)].second = converted;
        if (converted == nullptr)
            continue;
        Matrix3 tm = node->GetObjectTM(t);
        pass.AddHair(static_cast<StrandsObject*>(converted), node, tm);
    }
    pass.RenderSegs(bitmap);
    if (pass.shadowMapClamped)
        TAVRIN_LOG_WARNING("Kv Hair Draw: the self-shadow map size is above 16384; 16384 is used");
    if (pass.shadowMapFailed)
        TAVRIN_LOG_WARNING("Kv Hair Draw: no memory for a self-shadow map; the hair is drawn without self-shadows");
    if (pass.velocityMismatch)
        TAVRIN_LOG_WARNING("Kv Hair Draw: the strands change in number at the next frame; velocities are zero");
}

void DrawHairEffect::AddHair(INode* node) { AddListNode(pblock, HairObjects, node); }

void DrawHairEffect::RemoveHair(INode* node) { RemoveListNode(pblock, HairObjects, node); }

void DrawHairEffect::AddLightExcl(INode* node) { AddListNode(pblock, LightExclude, node); }

void DrawHairEffect::RemoveLightExcl(INode* node) { RemoveListNode(pblock, LightExclude, node); }
