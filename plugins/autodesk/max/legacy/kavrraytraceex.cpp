#include "plugins/autodesk/max/legacy/kavrraytraceex.h"

#include <algorithm>
#include <exception>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/illumparams.h"
#include "platform/max/render/lights.h"
#include "platform/max/scenefile/iload.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"
#include "plugins/autodesk/max/legacy/hairlists.h"
#include "plugins/autodesk/max/legacy/sharedhairmaterial.h"
#include "platform/max/render/stdmat.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::RunHostEntry;

namespace {

constexpr int kAccurateNameString = 274;
constexpr ULONG kAccurateListFlag = 4;
// Rays cast by the hair's own shading this many levels deep and shallower receive no hair.
constexpr int kAccurateOwnDepth = 5;

KavrHairValidator& AccurateHairValidator()
{
    static KavrHairValidator validator;
    return validator;
}

// Neighbouring segments of one strand: the same tracer, vertices one apart. Hits of two hair
// objects whose vertex numbers happen to be neighbours are two hairs.
bool AccurateAdjacent(const KvTraceHit& a, const KvTraceHit& b)
{
    return a.tracer == b.tracer && (a.vertex + 1 == b.vertex || b.vertex + 1 == a.vertex);
}

}  // namespace

KavrRayTraceExData::KavrRayTraceExData(KavrRayTraceEx* effect) : owner(effect) {}

KavrRayTraceExData::~KavrRayTraceExData() = default;

ParamBlockDesc2& KavrRayTraceEx::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        static KavrRenderHitCallback pick;
        static KavrRenderHairDlgProc main(pick);
        d->AddMap({0, 113, 122, 4000, &main});
        d->AddMap({1, 175, 314, 4000, nullptr});
        d->AddParam(HairObjects, "hairObjects", TYPE_INODE_TAB, kAccurateListFlag, 123)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1030, 1031, 0, 1032})
            .Validator(&AccurateHairValidator());
        d->AddParam(LightExclude, "lightExclude", TYPE_INODE_TAB, kAccurateListFlag, 124)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1034, 1035, 0, 1036});
        d->AddParam(ThicknessMap, "thicknessMap", TYPE_TEXMAP, 0, 24).Map(0).Control(TYPE_TEXMAPBUTTON, {1039});
        d->AddParam(Radius, "radius", TYPE_FLOAT, P_ANIMATABLE, 26)
            .Default(0.5f)
            .Range(0.0001f, 1e9f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1040, 1041, 0.01f);
        d->AddParam(DiagData, "diagData", TYPE_FLOAT_TAB, kAccurateListFlag, 0).TabSize(0);
        d->AddParam(OccUse, "occUse", TYPE_BOOL, P_ANIMATABLE, 229).Default(0).Map(0).Control(TYPE_SINGLECHECKBOX, {1178});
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
        d->AddParam(LeafSegs, "leafSegs", TYPE_INT, P_ANIMATABLE, 1044)
            .Default(10)
            .Range(1, 99999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1286, 1287, 1.0f);
        d->AddParam(LeafSize, "leafSize", TYPE_FLOAT, P_ANIMATABLE, 1045)
            .Default(20.0f)
            .Range(1.0f, 100000000.0f)
            .Map(1)
            .Spinner(EDITTYPE_FLOAT, 1288, 1289, 0.1f);
        d->AddParam(MaxDepth, "maxDepth", TYPE_INT, P_ANIMATABLE, 1046)
            .Default(1000)
            .Range(1, 99999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1290, 1291, 1.0f);
        d->AddParam(ColNodes, "colNodes", TYPE_BOOL, P_ANIMATABLE, 317).Default(0).Map(1).Control(TYPE_SINGLECHECKBOX, {1296});
        d->AddParam(ColInt, "colInt", TYPE_INT, P_ANIMATABLE, 315)
            .Default(10000)
            .Range(1, 99999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1292, 1293, 1.0f);
        d->AddParam(NodeTimeout, "nodeTimeout", TYPE_INT, P_ANIMATABLE, 316)
            .Default(5000)
            .Range(1, 99999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1294, 1295, 1.0f);
        return d;
    }();
    return *desc;
}

KavrRayTraceEx::KavrRayTraceEx() : diameterCurve(DiagData, 1038, 0, -1)
{
    BlockDescription();
    if (ClassDesc2* desc = Max::TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (pblock != nullptr)
        SaveAllDiagrams();
}

KavrRayTraceEx::~KavrRayTraceEx()
{
    if (registered_)
        UnRegisterNotification(&KavrRayTraceEx::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
}

void KavrRayTraceEx::GetClassName(MSTR& name, bool) const { name = GetString(kAccurateNameString); }

MSTR KavrRayTraceEx::GetName() { return MSTR(GetString(kAccurateNameString)); }

BaseInterface* KavrRayTraceEx::GetInterface(Interface_ID id)
{
    if (id == KavrRenderInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return Atmospheric::GetInterface(id);
}

FPInterfaceDesc* KavrRayTraceEx::GetDescByID(Interface_ID id)
{
    return Max::PublishedDescriptionOf(Max::TableDescriptor(ClassRow), id);
}

Animatable* KavrRayTraceEx::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR KavrRayTraceEx::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

RefTargetHandle KavrRayTraceEx::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void KavrRayTraceEx::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* KavrRayTraceEx::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* KavrRayTraceEx::GetParamBlockByID(BlockID id) { return pblock != nullptr && pblock->ID() == id ? pblock : nullptr; }

RefResult KavrRayTraceEx::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    if (message == REFMSG_CHANGE)
        BlockDescription().InvalidateUI(pblock != nullptr ? pblock->LastNotifyParamID() : -1);
    if (message == REFMSG_TARGET_DELETED && target != pblock)
        DeleteTargetGizmos(pblock, HairObjects, target, *this);
    OnParameterBlockChanged(message);
    return REF_SUCCEED;
}

ReferenceTarget* KavrRayTraceEx::Clone(RemapDir& remap)
{
    auto* clone = new KavrRayTraceEx();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    clone->LoadAllDPParams();
    return clone;
}

IOResult KavrRayTraceEx::Load(ILoad* load)
{
    const IOResult result = Atmospheric::Load(load);
    // The diameter curve is kept in the block: without the curves' post-load step a loaded effect
    // would render with a default curve.
    RegisterPostLoadCallback(load);
    return result == IO_OK ? IO_OK : result;
}

KavrRayTraceExData* KavrRayTraceEx::DataOf(INode* node) const
{
    auto* data = node != nullptr ? dynamic_cast<KavrRayTraceExData*>(node->GetRenderData()) : nullptr;
    return data != nullptr && data->owner == this ? data : nullptr;
}

void KavrRayTraceEx::FreeNodeData(bool hiddenToo)
{
    frameNodes_.clear();
    for (int i = 0; pblock != nullptr && i < pblock->Count(HairObjects); ++i) {
        INode* node = pblock->GetINode(HairObjects, 0, i);
        if (node == nullptr || (!hiddenToo && node->IsNodeHidden(FALSE)))
            continue;
        if (KavrRayTraceExData* data = DataOf(node)) {
            node->SetRenderData(nullptr);
            data->DeleteThis();
        }
    }
}

int KavrRayTraceEx::RenderBegin(TimeValue t, ULONG)
{
    RunHostEntry("Kv Hair Raytrace Accurate: render begin", [&] {
        collectedLights.clear();
        lightDescs.clear();
        std::vector<INode*> pending{GetCOREInterface()->GetRootNode()};
        // Depth first, children in order.
        while (!pending.empty()) {
            INode* node = pending.back();
            pending.pop_back();
            Object* object = node->EvalWorldState(t).obj;
            if (object != nullptr && object->SuperClassID() == LIGHT_CLASS_ID && static_cast<LightObject*>(object)->GetUseLight() &&
                (pblock == nullptr || !ListHolds(pblock, LightExclude, node))) {
                // The renderer's descriptor of the light is its node's render data.
                if (auto* desc = dynamic_cast<ObjLightDesc*>(node->GetRenderData()))
                    collectedLights.emplace_back(node, desc);
            }
            for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
                pending.push_back(node->GetChildNode(i));
        }
        for (auto& entry : collectedLights)
            lightDescs.push_back(entry.second);
        SharedHairMaterial(SharedHairMaterialUser::AccurateRayTrace);
        if (!registered_)
            RegisterNotification(&KavrRayTraceEx::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
        registered_ = true;
    });
    return 0;
}

int KavrRayTraceEx::RenderEnd(TimeValue)
{
    collectedLights.clear();
    lightDescs.clear();
    if (registered_)
        UnRegisterNotification(&KavrRayTraceEx::NotifyPreRender, this, NOTIFY_PRE_RENDERFRAME);
    registered_ = false;
    // Every listed node, hidden ones too: a node hidden after it got data must not keep it.
    FreeNodeData(true);
    return 0;
}

void KavrRayTraceEx::NotifyPreRender(void* param, NotifyInfo* info)
{
    auto* effect = static_cast<KavrRayTraceEx*>(param);
    const bool prepared = RunHostEntry("Kv Hair Raytrace Accurate: frame begin", [&] {
        TAVRIN_CHECK_LOGIC(effect != nullptr && info != nullptr, "Assert failed");
        TAVRIN_CHECK_LOGIC(info->callParam != nullptr, "Assert failed");
        effect->PrepareFrame(*static_cast<RenderGlobalContext*>(info->callParam));
    });
    // A failed frame renders without this effect's hair.
    if (!prepared && effect != nullptr)
        effect->FreeNodeData(true);
}

void KavrRayTraceEx::PrepareFrame(RenderGlobalContext& context)
{
    frameNodes_.clear();
    if (pblock == nullptr)
        return;
    const TimeValue t = context.time;
    auto* thickness = static_cast<Texmap*>(pblock->GetReferenceTarget(ThicknessMap, t));
    const float radius = pblock->GetFloat(Radius, t);
    const Class_ID strandsClass = Max::Kavrilon::StrandsInputTypeClassId;
    for (int i = 0, n = pblock->Count(HairObjects); i < n; ++i) {
        INode* node = pblock->GetINode(HairObjects, 0, i);
        if (node == nullptr || node->IsNodeHidden(FALSE))
            continue;
        // An earlier frame's tracer goes first, so hair that stops converting is not drawn stale.
        if (KavrRayTraceExData* old = DataOf(node)) {
            node->SetRenderData(nullptr);
            old->DeleteThis();
        }
        Object* evaluated = node->EvalWorldState(t).obj;
        if (evaluated == nullptr || !evaluated->CanConvertToType(strandsClass))
            continue;
        Object* converted = evaluated->ConvertToType(t, strandsClass);
        if (converted == nullptr)
            continue;
        auto data = std::make_unique<KavrRayTraceExData>(this);
        ReferenceTarget* copy = CloneRefHierarchy(converted);
        if (converted != evaluated)
            converted->DeleteThis();
        data->tracer.hair = static_cast<StrandsObject*>(static_cast<Object*>(copy));
        data->tracer.ownsHair = true;
        if (data->tracer.hair == nullptr)
            continue;
        Mtl* material = dynamic_cast<Mtl*>(node->GetMtlRef());
        if (material == nullptr)
            material = SharedHairMaterial(SharedHairMaterialUser::AccurateRayTrace);
        Interval valid = FOREVER;
        material->Update(t, valid);
        data->tracer.material = material;
        data->tracer.hairShader = IsHairShaderMaterial(material) ? 1 : 0;
        data->tracer.objectTM = node->GetObjectTM(t);
        data->tracer.defaultRadius = radius;
        data->tracer.radiusMap = thickness;
        data->tracer.radiusCurve = &diameterCurve;
        data->tracer.leafSegs = pblock->GetInt(LeafSegs, t);
        data->tracer.maxDepth = pblock->GetInt(MaxDepth, t);
        data->tracer.leafSize = pblock->GetFloat(LeafSize, t);
        data->tracer.colNodes = pblock->GetInt(ColNodes, t);
        data->tracer.colInt = pblock->GetInt(ColInt, t);
        data->tracer.nodeTimeout = pblock->GetInt(NodeTimeout, t);
        data->tracer.Init();
        node->SetRenderData(data.get());
        frameNodes_.emplace_back(node, data.release());
    }
}

void KavrRayTraceEx::Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL)
{
    using PluginContext = Max::ShadeContext;
    int depth = 0;
    if (sc.ClassID() == PluginContext::kClassID) {
        const int incoming = static_cast<PluginContext&>(sc).depth;
        if (incoming < kAccurateOwnDepth)
            return;
        depth = incoming + 1;
    }
    Tab<KvTraceHit> hits;
    hits.Resize(100);
    bool found = false;
    for (auto& [node, data] : frameNodes_) {
        if (node->IsNodeHidden(FALSE))
            continue;
        found |= data->tracer.TraceRay(sc, p0, p1, 0.0f, 0.0f, hits);
    }
    if (!found || hits.Count() == 0)
        return;
    std::stable_sort(hits.begin(), hits.end(), [](const KvTraceHit& a, const KvTraceHit& b) { return a.distance > b.distance; });

    Max::KavrLightDesc light;
    light.lights = lightDescs.empty() ? nullptr : lightDescs.data();
    const int count = hits.Count();
    for (int k = 0; k < count; ++k) {
        const KvTraceHit& hit = hits[k];
        if (k > 0 && AccurateAdjacent(hit, hits[k - 1]))
            continue;
        auto* tracer = static_cast<KvRayTraceEx*>(hit.tracer);
        if (tracer == nullptr || tracer->hair == nullptr)
            continue;
        StrandsObject* hair = tracer->hair;
        const uint32_t c = hit.vertex;
        const float f = hit.along;
        // The strand by the tracer's own numbering: the hair's vertex-to-strand answer needs a
        // table the hair may not keep, and the tracer leaves out strands without points.
        if (c + 1 >= static_cast<uint32_t>(tracer->vertices.Count()) || c >= tracer->vertexStrand.size())
            continue;
        const int s = tracer->vertexStrand[c];
        const int firstVertex = tracer->strandFirstVertex[static_cast<size_t>(s)];
        const Point3 a = tracer->vertices[c].P(), b = tracer->vertices[c + 1].P();
        const Point3 before = static_cast<int>(c) != firstVertex ? a - tracer->vertices[c - 1].P() : b - a;
        const Point3 tangent = sc.VectorFrom((b - a) * f + before * (1.0f - f), REF_WORLD).Normalize();
        const Point3 at = sc.PointFrom(b * f + a * (1.0f - f), REF_WORLD);

        PluginContext hc;
        hc.depth = depth;
        hc.faceNumber = s;
        hc.light = &light;
        hc.nLights = static_cast<int>(lightDescs.size());
        hc.duvw = Point3(0.01f, 0.01f, 0.01f);
        hc.dp = Point3(0.01f, 0.01f, 0.01f);
        for (auto& entry : frameNodes_)
            if (&entry.second->tracer == tracer)
                hc.node = entry.first;
        hc.screenCoordinate = sc.ScreenCoord();
        hc.globContext = sc.globContext;
        Point3 normal = tangent;
        if (!tracer->hairShader)
            normal = CrossProd(CrossProd(Point3(0.0f, 0.0f, -1.0f), tangent), tangent).Normalize();
        hc.normal = normal;
        hc.position = at;
        hc.view = at.Normalize();
        const int points = tracer->strandPointCount[static_cast<size_t>(s)];
        const int local = static_cast<int>(c) - firstVertex;
        const Point3 uv = tracer->pointUVWs != nullptr ? tracer->pointUVWs->At(s, local) : hair->GetPointUVW(s, local, 0);
        hc.uvw = Point3(uv.x, uv.y, points > 1 ? static_cast<float>(local) / static_cast<float>(points - 1) : 0.0f);
        Color shaded(0.0f, 0.0f, 0.0f);
        if (tracer->material != nullptr) {
            tracer->material->Shade(hc);
            shaded = hc.out.c;
        }
        float opacity = hit.opacity;
        if (k + 1 < count && AccurateAdjacent(hits[k + 1], hit))
            opacity = std::max(opacity, hits[k + 1].opacity);
        color = shaded * opacity + color * (1.0f - opacity);
        trans = trans * (1.0f - opacity);
    }
    color.ClampMinMax();
}

AtmosParamDlg* KavrRayTraceEx::CreateParamDialog(IRendParams*)
{
    class AccuratePanel : public AtmosParamDlg {
    public:
        explicit AccuratePanel(KavrRayTraceEx* effect) : effect_(effect) {}
        void DeleteThis() override
        {
            effect_->DetachDiagramWindows();
            KavrRayTraceEx::BlockDescription().CloseMaps(effect_);
            delete this;
        }

    private:
        KavrRayTraceEx* effect_;
    };
    BlockDescription().OpenMaps(this);
    AttachDiagramWindows();
    return new AccuratePanel(this);
}

int KavrRayTraceEx::NumGizmos() { return pblock != nullptr ? pblock->Count(HairObjects) : 0; }

INode* KavrRayTraceEx::GetGizmo(int i) { return HairGizmo(pblock, HairObjects, i); }

void KavrRayTraceEx::DeleteGizmo(int i)
{
    if (!DeleteHairGizmo(pblock, HairObjects, i))
        return;
    BlockDescription().InvalidateUI();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void KavrRayTraceEx::AppendGizmo(INode* node) { AddListNode(pblock, HairObjects, node); }

BOOL KavrRayTraceEx::OKGizmo(INode* node) { return OKHairGizmo(pblock, HairObjects, node); }

void KavrRayTraceEx::InsertGizmo(int i, INode* node) { SetHairGizmo(pblock, HairObjects, i, node); }

void KavrRayTraceEx::AddHair(INode* node) { AddListNode(pblock, HairObjects, node); }

void KavrRayTraceEx::RemoveHair(INode* node) { RemoveListNode(pblock, HairObjects, node); }

void KavrRayTraceEx::AddLightExcl(INode* node) { AddListNode(pblock, LightExclude, node); }

void KavrRayTraceEx::RemoveLightExcl(INode* node) { RemoveListNode(pblock, LightExclude, node); }
