#include "plugins/autodesk/max/legacy/kavrraytrace.h"

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/shadow.h"
#include "platform/max/scenefile/iload.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/hairlists.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::RunHostEntry;

namespace {

constexpr int kRayTraceNameString = 41;
constexpr ULONG kRayTraceListFlag = 4;
// A light whose own shadow generator is of this class receives no hair shadows.
constexpr Class_ID kRayTraceNoShadowGenerator(0x20016D4E, 0x58AB60F8);
// Hair whose top modifier is of this class is left to its own renderer.
constexpr Class_ID kRayTraceSkippedTopModifier(0x5A683BAC, 0x69585E1E);

KavrHairValidator& RayTraceHairValidator()
{
    static KavrHairValidator validator;
    return validator;
}

void AddRayTraceBool(ParamBlockDesc2& d, ParamID id, const char* name, int label, int value, MapID map, int control)
{
    d.AddParam(id, name, TYPE_BOOL, P_ANIMATABLE, label).Default(value).Map(map).Control(TYPE_SINGLECHECKBOX, {control});
}

LightObject* RayTraceLightOf(INode* node, TimeValue t)
{
    Object* object = node != nullptr ? node->EvalWorldState(t).obj : nullptr;
    return object != nullptr && object->SuperClassID() == LIGHT_CLASS_ID ? static_cast<LightObject*>(object) : nullptr;
}

class RayTraceRendContext : public RendContext {
public:
    int Progress(int, int) const override { return 1; }
    Color GlobalLightLevel() const override { return Color(1.0f, 1.0f, 1.0f); }
};

bool RayTraceSkipsTopModifier(INode* node)
{
    ReferenceTarget* reference = node->GetObjectRef();
    if (reference == nullptr || reference->SuperClassID() != GEN_DERIVOB_CLASS_ID)
        return false;
    auto* derived = dynamic_cast<IDerivedObject*>(reference);
    if (derived == nullptr)
        return false;
    return derived->NumModifiers() > 0 && derived->GetModifier(0) != nullptr &&
           derived->GetModifier(0)->ClassID() == kRayTraceSkippedTopModifier;
}

}  // namespace

ParamBlockDesc2& KavrRayTrace::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        static KavrRenderHitCallback pick;
        static KavrRenderHairDlgProc main(pick);
        d->AddMap({0, 113, 122, 4000, &main});
        d->AddMap({1, 114, 42, 4000, nullptr});
        d->AddMap({2, 116, 46, 4000, nullptr});
        d->AddMap({3, 115, 129, 4000, nullptr});
        d->AddParam(HairObjects, "hairObjects", TYPE_INODE_TAB, kRayTraceListFlag, 123)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1030, 1031, 0, 1032})
            .Validator(&RayTraceHairValidator());
        d->AddParam(LightExclude, "lightExclude", TYPE_INODE_TAB, kRayTraceListFlag, 124)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1034, 1035, 0, 1036});
        d->AddParam(ThicknessMap, "thicknessMap", TYPE_TEXMAP, 0, 24).Map(0).Control(TYPE_TEXMAPBUTTON, {1039});
        d->AddParam(Radius, "radius", TYPE_FLOAT, P_ANIMATABLE, 26)
            .Default(0.5f)
            .Range(0.0001f, 1e9f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1040, 1041, 0.01f);
        d->AddParam(LeafSegs, "leafSegs", TYPE_INT, P_ANIMATABLE, 1044).Default(10).Range(1, 99999999).Map(1).Spinner(EDITTYPE_INT, 1044, 1045, 1.0f);
        d->AddParam(LeafSize, "leafSize", TYPE_FLOAT, P_ANIMATABLE, 1045)
            .Default(20.0f)
            .Range(1.0f, 100000000.0f)
            .Map(1)
            .Spinner(EDITTYPE_FLOAT, 1026, 1027, 0.1f);
        d->AddParam(MaxDepth, "maxDepth", TYPE_INT, P_ANIMATABLE, 1046).Default(10000).Range(1, 99999999).Map(1).Spinner(EDITTYPE_INT, 1028, 1029, 1.0f);
        d->AddParam(AllocNodes, "allocNodes", TYPE_INT, P_ANIMATABLE, 1047).Default(40000).Range(1, 99999999).Map(1).Spinner(EDITTYPE_INT, 1030, 1031, 1.0f);
        AddRayTraceBool(*d, RoundCorners, "roundCorners", 1048, 0, 1, 1042);
        AddRayTraceBool(*d, RadTest, "radTest", 1049, 0, 1, 1043);
        AddRayTraceBool(*d, UseVolAtten, "useVolAtten", 1050, 1, 3, 1052);
        d->AddParam(Absorption, "absorption", TYPE_FLOAT, P_ANIMATABLE, 125).Default(0.05f).Range(0.0f, 999.0f).Map(3).Spinner(EDITTYPE_FLOAT, 1048, 1049, 0.01f);
        d->AddParam(Scattering, "scattering", TYPE_FLOAT, P_ANIMATABLE, 126).Default(0.05f).Range(0.0f, 999.0f).Map(3).Spinner(EDITTYPE_FLOAT, 1050, 1051, 0.01f);
        AddRayTraceBool(*d, UseClipPlanes, "useClipPlanes", 127, 0, 3, 1046);
        AddRayTraceBool(*d, PerPixelSampling, "perPixelSampling", 128, 0, 3, 1047);
        AddRayTraceBool(*d, RecShadows, "recShadows", 130, 1, 3, 1053);
        AddRayTraceBool(*d, SelfShad, "selfShad", 131, 1, 2, 1054);
        d->AddParam(MapSize, "mapSize", TYPE_INT, P_ANIMATABLE, 132).Default(1024).Range(4, 99999999).Map(2).Spinner(EDITTYPE_INT, 1055, 1056, 1.0f);
        d->AddParam(FiltSize, "filtSize", TYPE_INT, P_ANIMATABLE, 133).Default(4).Range(1, 99999999).Map(2).Spinner(EDITTYPE_INT, 1057, 1058, 1.0f);
        d->AddParam(Coefficient, "coefficient", TYPE_FLOAT, P_ANIMATABLE, 43)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Map(2)
            .Spinner(EDITTYPE_FLOAT, 1061, 1062, 0.01f);
        d->AddParam(DiagData, "diagData", TYPE_FLOAT_TAB, kRayTraceListFlag, 0).TabSize(0);
        AddRayTraceBool(*d, OccUse, "occUse", 229, 0, 0, 1178);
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

KavrRayTrace::KavrRayTrace() : diameterCurve(DiagData, 1038, 0, -1)
{
    BlockDescription();
    if (ClassDesc2* desc = Max::TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (pblock != nullptr)
        SaveAllDiagrams();
}

KavrRayTrace::~KavrRayTrace()
{
    if (registered_)
        UnRegisterNotification(&KavrRayTrace::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
    FreeLights();
}

void KavrRayTrace::GetClassName(MSTR& name, bool) const { name = GetString(kRayTraceNameString); }

MSTR KavrRayTrace::GetName() { return MSTR(GetString(kRayTraceNameString)); }

BaseInterface* KavrRayTrace::GetInterface(Interface_ID id)
{
    if (id == KavrRenderInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return Atmospheric::GetInterface(id);
}

FPInterfaceDesc* KavrRayTrace::GetDescByID(Interface_ID id)
{
    return Max::PublishedDescriptionOf(Max::TableDescriptor(ClassRow), id);
}

Animatable* KavrRayTrace::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR KavrRayTrace::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

RefTargetHandle KavrRayTrace::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void KavrRayTrace::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* KavrRayTrace::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* KavrRayTrace::GetParamBlockByID(BlockID id) { return pblock != nullptr && pblock->ID() == id ? pblock : nullptr; }

RefResult KavrRayTrace::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    if (message == REFMSG_CHANGE)
        BlockDescription().InvalidateUI(pblock != nullptr ? pblock->LastNotifyParamID() : -1);
    if (message == REFMSG_TARGET_DELETED && target != pblock)
        DeleteTargetGizmos(pblock, HairObjects, target, *this);
    OnParameterBlockChanged(message);
    return REF_SUCCEED;
}

ReferenceTarget* KavrRayTrace::Clone(RemapDir& remap)
{
    auto* clone = new KavrRayTrace();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    clone->LoadAllDPParams();
    return clone;
}

IOResult KavrRayTrace::Load(ILoad* load)
{
    Atmospheric::Load(load);
    RegisterPostLoadCallback(load);
    return IO_OK;
}

void KavrRayTrace::FreeLights()
{
    for (auto& [node, desc] : collectedLights)
        if (desc != nullptr)
            desc->DeleteThis();
    collectedLights.clear();
    lightDescs.clear();
}

bool KavrRayTrace::IsLightExcluded(INode* node)
{
    for (int i = 0; pblock != nullptr && i < pblock->Count(LightExclude); ++i)
        if (pblock->GetINode(LightExclude, 0, i) == node)
            return true;
    Object* object = node->EvalWorldState(0).obj;
    return object == nullptr || object->ClassID() == SkyLightClassId;
}

void KavrRayTrace::CollectLights(INode* top, TimeValue t)
{
    const bool receiveShadows = pblock != nullptr && pblock->GetInt(RecShadows, t) != 0;
    std::vector<INode*> pending{top};
    // Depth first, children in order, without recursion: a scene may nest deeply.
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        if (LightObject* light = RayTraceLightOf(node, t); light != nullptr && light->GetUseLight() && !IsLightExcluded(node)) {
            const int shadow = light->GetShadow();
            bool receives = receiveShadows;
            if (shadow != 0 && light->GetShadowGenerator() != nullptr &&
                light->GetShadowGenerator()->ClassID() == kRayTraceNoShadowGenerator)
                receives = false;
            if (!receives)
                light->SetShadow(0);
            ObjLightDesc* desc = nullptr;
            try {
                desc = light->CreateLightDesc(node, FALSE);
            } catch (...) {
                if (!receives)
                    light->SetShadow(shadow);
                throw;
            }
            if (!receives)
                light->SetShadow(shadow);
            if (desc != nullptr)
                collectedLights.emplace_back(node, desc);
        }
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->GetChildNode(i));
    }
}

int KavrRayTrace::RenderBegin(TimeValue t, ULONG)
{
    if (!Active(t))
        return 0;
    int answer = 0;
    RunHostEntry("Kv Hair Raytrace Fast: render begin", [&] {
        FreeLights();
        CollectLights(GetCOREInterface()->GetRootNode(), t);
        for (auto& entry : collectedLights)
            lightDescs.push_back(entry.second);
        if (!registered_)
            RegisterNotification(&KavrRayTrace::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
        registered_ = true;
        answer = 1;
    });
    return answer;
}

int KavrRayTrace::RenderEnd(TimeValue t)
{
    if (!Active(t))
        return 0;
    tracer.reset();
    if (registered_)
        UnRegisterNotification(&KavrRayTrace::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
    registered_ = false;
    FreeLights();
    return 1;
}

void KavrRayTrace::NotifyPreRender(void* param, NotifyInfo* info)
{
    auto* effect = static_cast<KavrRayTrace*>(param);
    // A failure leaves the frame without this effect's hair; the render goes on.
    const bool done = RunHostEntry("Kv Hair Raytrace Fast: frame begin", [&] {
        TAVRIN_CHECK_LOGIC(param != nullptr && info != nullptr, "Assert failed");
        TAVRIN_CHECK_LOGIC(info->callParam != nullptr, "Assert failed");
        effect->PrepareFrame(*static_cast<RenderGlobalContext*>(info->callParam));
    });
    if (!done && effect != nullptr)
        effect->tracer.reset();
}

void KavrRayTrace::PrepareFrame(RenderGlobalContext& context)
{
    const TimeValue T = context.time;
    const BOOL receiveShadows = pblock != nullptr && pblock->GetInt(RecShadows, T) != 0;
    RayTraceRendContext rendContext;
    const Matrix3 worldToCam = Inverse(context.camToWorld);
    for (auto& [node, desc] : collectedLights)
        if (desc != nullptr) {
            desc->Update(T, rendContext, &context, receiveShadows, receiveShadows);
            desc->UpdateViewDepParams(worldToCam);
        }
    tracer.reset();
    if (pblock == nullptr)
        return;
    auto next = std::make_unique<KvScreenTracer>(context);
    Interval valid = FOREVER;
    next->radiusCurve = &diameterCurve;
    next->radiusMap = static_cast<Texmap*>(pblock->GetReferenceTarget(ThicknessMap, T));
    pblock->GetValue(Radius, T, next->defaultRadius, valid);
    next->selfShadowDefault = pblock->GetInt(SelfShad, T);
    next->shadowMapSize = pblock->GetInt(MapSize, T);
    next->shadowFilterRadius = pblock->GetInt(FiltSize, T);
    next->shadowCoefficient = pblock->GetFloat(Coefficient, T);
    next->fadeBackFacing = pblock->GetInt(OccUse, T) == 1;
    next->fadeStart = pblock->GetFloat(OccStart, T);
    next->fadeEnd = pblock->GetFloat(OccEnd, T);
    next->leafSegs = pblock->GetInt(LeafSegs, T);
    next->leafSize = pblock->GetFloat(LeafSize, T);
    next->maxDepth = pblock->GetInt(MaxDepth, T);
    next->allocNodes = pblock->GetInt(AllocNodes, T);
    next->roundCorners = pblock->GetInt(RoundCorners, T);
    next->radTest = pblock->GetInt(RadTest, T);
    next->useVolAtten = pblock->GetInt(UseVolAtten, T);
    next->extinction = pblock->GetFloat(Absorption, T) + pblock->GetFloat(Scattering, T);
    (void)pblock->GetInt(PerPixelSampling, T);
    useClipPlanes_ = pblock->GetInt(UseClipPlanes, T) != 0;

    // Converted copies are deleted however the preparation ends.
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
    next->hairObjects.reserve(static_cast<size_t>(count));
    next->hairNodes.reserve(static_cast<size_t>(count));
    next->objectTMs.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        INode* node = pblock->GetINode(HairObjects, 0, i);
        if (node == nullptr || node->IsNodeHidden(FALSE))
            continue;
        Object* evaluated = node->EvalWorldState(T).obj;
        if (evaluated == nullptr || !evaluated->CanConvertToType(Max::Kavrilon::StrandsInputTypeClassId))
            continue;
        Object* converted = evaluated->ConvertToType(T, Max::Kavrilon::StrandsInputTypeClassId);
        if (converted == nullptr)
            continue;
        held.objects.emplace_back(evaluated, converted);
        if (RayTraceSkipsTopModifier(node))
            continue;
        Matrix3 tm = node->GetObjectTM(T);
        next->AddHair(static_cast<StrandsObject*>(converted), node, tm);
    }
    next->lights.assign(lightDescs.begin(), lightDescs.end());
    next->lightViews.resize(collectedLights.size());
    for (size_t i = 0; i < collectedLights.size(); ++i) {
        ViewParams view;
        GetViewParamsFromNode(collectedLights[i].first, view, T);
        next->lightViews[i].projType = view.projType;
        next->lightViews[i].worldToLight = view.affineTM;
        next->lightViews[i].zoom = view.zoom;
        next->lightViews[i].fov = view.fov;
    }
    next->Prepare();
    if (next->shadowMapClamped)
        TAVRIN_LOG_WARNING("Kv Hair Raytrace Fast: the self-shadow map size is above 16384; 16384 is used");
    if (next->shadowMapFailed)
        TAVRIN_LOG_WARNING("Kv Hair Raytrace Fast: no memory for a self-shadow map; the hair is traced without self-shadows");
    // The tree and the shaded points are all Shade reads; the converted strands go now.
    next->hairObjects.clear();
    tracer = std::move(next);
}

void KavrRayTrace::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL)
{
    const KvScreenTracer* current = tracer.get();
    if (current == nullptr)
        return;
    const IPoint2 pixel = sc.ScreenCoord();
    float farDepth = p1.z, nearDepth = p0.z;
    if (useClipPlanes_) {
        farDepth = std::max(p1.z, -sc.CamFarRange());
        nearDepth = std::min(p0.z, -sc.CamNearRange());
    }
    float colour[3] = {color.r, color.g, color.b};
    float transparency[3] = {trans.r, trans.g, trans.b};
    current->ShadePixel(pixel.x + 0.5f, pixel.y + 0.5f, nullptr, colour, transparency, farDepth, nearDepth);
    color = Color(colour[0], colour[1], colour[2]);
    trans = Color(transparency[0], transparency[1], transparency[2]);
}

AtmosParamDlg* KavrRayTrace::CreateParamDialog(IRendParams*)
{
    class RayTracePanel : public AtmosParamDlg {
    public:
        explicit RayTracePanel(KavrRayTrace* effect) : effect_(effect) {}
        void DeleteThis() override
        {
            effect_->DetachDiagramWindows();
            KavrRayTrace::BlockDescription().CloseMaps(effect_);
            delete this;
        }

    private:
        KavrRayTrace* effect_;
    };
    BlockDescription().OpenMaps(this);
    AttachDiagramWindows();
    return new RayTracePanel(this);
}

int KavrRayTrace::NumGizmos() { return pblock != nullptr ? pblock->Count(HairObjects) : 0; }

INode* KavrRayTrace::GetGizmo(int i) { return HairGizmo(pblock, HairObjects, i); }

void KavrRayTrace::DeleteGizmo(int i)
{
    if (!DeleteHairGizmo(pblock, HairObjects, i))
        return;
    BlockDescription().InvalidateUI();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void KavrRayTrace::AppendGizmo(INode* node) { AddListNode(pblock, HairObjects, node); }

BOOL KavrRayTrace::OKGizmo(INode* node) { return OKHairGizmo(pblock, HairObjects, node); }

void KavrRayTrace::InsertGizmo(int i, INode* node) { SetHairGizmo(pblock, HairObjects, i, node); }

void KavrRayTrace::AddHair(INode* node) { AddListNode(pblock, HairObjects, node); }

void KavrRayTrace::RemoveHair(INode* node) { RemoveListNode(pblock, HairObjects, node); }

void KavrRayTrace::AddLightExcl(INode* node) { AddListNode(pblock, LightExclude, node); }

void KavrRayTrace::RemoveLightExcl(INode* node) { RemoveListNode(pblock, LightExclude, node); }
