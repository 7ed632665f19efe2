#include "plugins/autodesk/max/legacy/kavrshadow.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "hair/curvediagramdata.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/lights.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/legacy/hairlists.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"
#include "plugins/autodesk/max/legacy/kavrraytraceex.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;

namespace {

constexpr ULONG kShadowListFlag = 4;
constexpr float kShadowOutside = -1e-30f;
constexpr float kShadowEmptyHairDepth = 9999999.0f;

KavrHairValidator& ShadowHairValidator(int which)
{
    static KavrHairValidator validators[2];
    return validators[which];
}

ParamBlockDesc2* MakeShadowDescription(int row, int objObjDefault)
{
    using P = KavrShadowTypeBase;
    auto* d = new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(row), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
    d->AddMap({0, 129, 71, 4000, nullptr});
    d->AddMap({1, 174, 313, 4000, nullptr});
    d->AddParam(P::ObjObj, "objObj", TYPE_BOOL, P_ANIMATABLE, 72).Default(objObjDefault).Map(0).Control(TYPE_SINGLECHECKBOX, {1069});
    d->AddParam(P::InclAll, "inclAll", TYPE_BOOL, P_ANIMATABLE, 73).Default(1).Map(0).Control(TYPE_SINGLECHECKBOX, {1070});
    d->AddParam(P::InclHair, "inclHair", TYPE_INODE_TAB, kShadowListFlag, 74)
        .TabSize(0)
        .Map(0)
        .Control(TYPE_NODELISTBOX, {1073, 1074, 0, 1075})
        .Validator(&ShadowHairValidator(row == KavrShadow::Row ? 0 : 1));
    d->AddParam(P::MapSize, "mapSize", TYPE_INT, P_ANIMATABLE, 75).Default(512).Range(2, 99999999).Map(1).Spinner(EDITTYPE_INT, 1076, 1077, 1.0f);
    d->AddParam(P::RayBias, "rayBias", TYPE_FLOAT, P_ANIMATABLE, 76)
        .Default(0.5f)
        .Range(0.0f, 100000000.0f)
        .Map(0)
        .Spinner(EDITTYPE_FLOAT, 1065, 1066, 0.01f);
    d->AddParam(P::FiltKernel, "filtKernel", TYPE_INT, P_ANIMATABLE, 77).Default(4).Range(0, 99999999).Map(1).Spinner(EDITTYPE_INT, 1067, 1068, 1.0f);
    d->AddParam(P::Coefficient, "coefficient", TYPE_FLOAT, P_ANIMATABLE, 78)
        .Default(1.0f)
        .Range(0.0f, 1.0f)
        .Map(0)
        .Spinner(EDITTYPE_FLOAT, 1071, 1072, 0.01f);
    return d;
}

}  // namespace

// The light panel's shadow rollups of one type: both maps of its block; deleting it closes them.
class KavrShadowDlg : public ShadowParamDlg {
public:
    KavrShadowDlg(KavrShadowTypeBase* owner, Interface* ip) : owner_(owner)
    {
        const int titles[2] = {71, 313}, dialogs[2] = {129, 174};
        for (int map = 0; map < 2; ++map)
            maps_[map] = CreateCPParamMap2(map, owner->pblock, ip, Max::Kavrilon::ModuleHandle(), MAKEINTRESOURCEW(dialogs[map]),
                                           GetString(titles[map]), 0, nullptr, nullptr, ROLLUP_CAT_STANDARD);
    }
    ~KavrShadowDlg() override
    {
        for (IParamMap2*& map : maps_)
            if (map != nullptr) {
                DestroyCPParamMap2(map);
                map = nullptr;
            }
        if (owner_ != nullptr && owner_->dialog == this)
            owner_->dialog = nullptr;
    }
    void DeleteThis() override { delete this; }
    void Forget() { owner_ = nullptr; }
    IParamMap2* Map(int i) const { return i >= 0 && i < 2 ? maps_[i] : nullptr; }

private:
    KavrShadowTypeBase* owner_;
    IParamMap2* maps_[2] = {nullptr, nullptr};
};

KavrShadowTypeBase::~KavrShadowTypeBase()
{
    if (dialog != nullptr)
        dialog->Forget();
}

void KavrShadowTypeBase::MakeBlock()
{
    Description();
    if (ClassDesc2* desc = Max::TableDescriptor(ClassRow()))
        desc->MakeAutoParamBlocks(this);
}

Animatable* KavrShadowTypeBase::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR KavrShadowTypeBase::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

RefTargetHandle KavrShadowTypeBase::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void KavrShadowTypeBase::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* KavrShadowTypeBase::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* KavrShadowTypeBase::GetParamBlockByID(BlockID id) { return pblock != nullptr && pblock->ID() == id ? pblock : nullptr; }

RefResult KavrShadowTypeBase::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool)
{
    if (message == REFMSG_CHANGE)
        Description().InvalidateUI(pblock != nullptr ? pblock->LastNotifyParamID() : -1);
    return REF_SUCCEED;
}

void KavrShadowTypeBase::GetClassName(MSTR& name, bool) const
{
    name = GetString(const_cast<KavrShadowTypeBase*>(this)->ClassRow() == KavrShadow::Row ? 70 : 309);
}

ShadowParamDlg* KavrShadowTypeBase::CreateShadowParamDlg(Interface* ip)
{
    dialog = new KavrShadowDlg(this, ip);
    return dialog;
}

int KavrShadowTypeBase::GetMapSize(TimeValue t) { return pblock != nullptr ? pblock->GetInt(MapSize, t) : 512; }

KavrShadowTypeBase::Settings KavrShadowTypeBase::ReadSettings()
{
    Settings settings;
    if (pblock == nullptr)
        return settings;
    const TimeValue now = GetCOREInterface()->GetTime();
    settings.objObj = pblock->GetInt(ObjObj, now) != 0;
    settings.mapSize = pblock->GetInt(MapSize, now);
    settings.filtKernel = pblock->GetInt(FiltKernel, now);
    settings.rayBias = pblock->GetFloat(RayBias, now);
    settings.coefficient = pblock->GetFloat(Coefficient, now);
    if (pblock->GetInt(InclAll, now) != 0) {
        // The scene's hair, a node before its children.
        VisitNodesBelow(GetCOREInterface()->GetRootNode(), NodeOrder::ParentsFirst, [&](INode* node) {
            if (HoldsHair(node))
                settings.hairNodes.push_back(node);
            return true;
        });
    } else {
        for (int i = 0, n = pblock->Count(InclHair); i < n; ++i)
            settings.hairNodes.push_back(pblock->GetINode(InclHair, now, i));
    }
    return settings;
}

KavrShadow::KavrShadow() { MakeBlock(); }

ParamBlockDesc2& KavrShadow::BlockDescription()
{
    static ParamBlockDesc2* desc = MakeShadowDescription(Row, 0);
    return *desc;
}

ShadowGenerator* KavrShadow::CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG)
{
    return new KavrShadowGen(this, light, lightDesc, ReadSettings());
}

ReferenceTarget* KavrShadow::Clone(RemapDir& remap)
{
    auto* clone = new KavrShadow();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

KavrRTShadow::KavrRTShadow() { MakeBlock(); }

ParamBlockDesc2& KavrRTShadow::BlockDescription()
{
    static ParamBlockDesc2* desc = MakeShadowDescription(Row, 1);
    return *desc;
}

ShadowGenerator* KavrRTShadow::CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG)
{
    return new KavrRTShadowGen(this, light, lightDesc, ReadSettings());
}

ReferenceTarget* KavrRTShadow::Clone(RemapDir& remap)
{
    auto* clone = new KavrRTShadow();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

KavrShadowGenBase::KavrShadowGenBase(KavrShadowTypeBase* owner, LightObject* lightObject, ObjLightDesc* desc,
                                     KavrShadowTypeBase::Settings settings)
    : type(owner),
      light(lightObject),
      lightDesc(desc),
      objObj(settings.objObj),
      mapSize(settings.mapSize),
      halfSize(static_cast<float>(settings.mapSize) * 0.5f),
      rayBias(settings.rayBias),
      filtKernel(settings.filtKernel),
      coefficient(settings.coefficient),
      hairNodes(std::move(settings.hairNodes))
{
    if (mapSize > kHairShadowLargestMap) {
        TAVRIN_LOG_WARNING("Kv hair shadows: the shadow map size {} is above {}; {} is used", mapSize, kHairShadowLargestMap,
                           kHairShadowLargestMap);
        mapSize = kHairShadowLargestMap;
        halfSize = static_cast<float>(mapSize) * 0.5f;
    }
    mapSize = std::max(mapSize, 1);
}

bool KavrShadowGenBase::SizeMaps(size_t cells)
{
    try {
        objectDepth.assign(cells, 0.0f);
        return true;
    } catch (const std::bad_alloc&) {
        objectDepth.clear();
        objectDepth.shrink_to_fit();
        return false;
    }
}

int KavrShadowGenBase::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& ltw, float aspect, float fov,
                              float clipDist)
{
    lightToWorld = ltw;
    worldToLight = Inverse(ltw);
    const size_t n = static_cast<size_t>(mapSize);
    failed = !SizeMaps(n * n);
    if (failed) {
        if (!warned)
            TAVRIN_LOG_ERROR("Kv hair shadows: no memory for {} by {} shadow maps; the light is unshadowed", mapSize, mapSize);
        warned = true;
        return 1;
    }
    ShadBufRenderer* renderer = NewDefaultShadBufRenderer();
    if (objObj) {
        renderer->Render(rc, rgc, objectDepth.data(), FALSE, mapSize, fov, aspect, clipDist, lightDesc, worldToLight);
        for (float& d : objectDepth)
            d = -d - 10.0f * rayBias;
    }
    sx = -(1.0f / std::tan(fov * 0.5f)) * (static_cast<float>(mapSize) * 0.5f);
    sy = -(sx * aspect);
    BuildHairMaps(t);
    renderer->DeleteThis();
    return 1;
}

int KavrShadowGenBase::UpdateViewDepParams(const Matrix3& worldToCam)
{
    camToLight = Inverse(lightToWorld * worldToCam);
    lightInCamera = Inverse(camToLight).GetTrans();
    return 1;
}

float KavrShadowGenBase::Sample(ShadeContext& sc, Point3&, Color&)
{
    const Point3 p = sc.P() * camToLight;
    // Behind the light the projection would mirror the point into the map.
    if (!(p.z < 0.0f))
        return kShadowOutside;
    return Sample(sc, p.x * sx / p.z + halfSize, p.y * sy / p.z + halfSize, p.z, 0.0f, 0.0f);
}

template <class Lit>
float KavrShadowGenBase::Filtered(float x, float y, const Lit& lit) const
{
    const int n = mapSize, k = filtKernel;
    const int i0 = std::max(0, static_cast<int>(y - static_cast<float>(k))), i1 = std::min(static_cast<int>(y + static_cast<float>(k)), n - 1);
    const int j0 = std::max(0, static_cast<int>(x - static_cast<float>(k))), j1 = std::min(static_cast<int>(x + static_cast<float>(k)), n - 1);
    // In float: a kernel of 1 has a radius of a half pixel, not none.
    const float r = static_cast<float>(k) * 0.5f;
    double sum = 0.0, weights = 0.0;
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
            float weight = 1.0f;
            if (k > 0) {
                const float dx = static_cast<float>(j) + 0.5f - x, dy = static_cast<float>(i) + 0.5f - y;
                weight = std::exp(-0.5f * (dx * dx + dy * dy) / (r * r)) * 0.15915494f / (r * r);
            }
            sum += weight * lit(static_cast<size_t>(j) + static_cast<size_t>(n) * static_cast<size_t>(i));
            weights += weight;
        }
    return weights > 0.0 ? static_cast<float>(sum / weights) : 1.0f;
}

bool KavrShadowGen::SizeMaps(size_t cells)
{
    if (!KavrShadowGenBase::SizeMaps(cells))
        return false;
    try {
        hairDepth.assign(cells, kShadowEmptyHairDepth);
        hairTransmittance.assign(cells, 1.0f);
        return true;
    } catch (const std::bad_alloc&) {
        objectDepth = {};
        hairDepth = {};
        hairTransmittance = {};
        return false;
    }
}

void KavrShadowGen::BuildHairMaps(TimeValue t)
{
    const int n = mapSize;
    KavrLineDraw draw(hairDepth.data(), n, n, hairTransmittance.data());
    draw.antialias = 0;
    const float half = static_cast<float>(n) * 0.5f;
    const Class_ID strandsClass = Max::Kavrilon::StrandsInputTypeClassId;
    for (INode* node : hairNodes) {
        if (node == nullptr || node->IsNodeHidden(FALSE))
            continue;
        Object* evaluated = node->EvalWorldState(t).obj;
        if (evaluated == nullptr || !evaluated->CanConvertToType(strandsClass))
            continue;
        Object* converted = evaluated->ConvertToType(t, strandsClass);
        if (converted == nullptr)
            continue;
        auto* strands = static_cast<StrandsObject*>(converted);
        const Matrix3 objectToLight = node->GetObjectTM(t) * worldToLight;
        KavrRDAccess access(strands, t, nullptr);
        Tab<Point3> uvws;
        strands->GetRootUVWs(uvws, 0);
        std::vector<Point3> inObject;
        for (int s = 0, roots = strands->NumRoots(0); s < roots; ++s) {
            const int points = strands->NumPts(s, 0);
            const int m = points - 1;
            if (m < 1)
                continue;
            auto* record = reinterpret_cast<Max::Kavrilon::KavrRenderData*>(access.GetData(strands->GetRootGID(s, 0)));
            const bool applies = record != nullptr && record->IsEnabled();
            const float radius = applies ? record->GetRadius() : 1.0f;
            const Tavrin::Plugins::Kavrilon::CurveDiagramData* curve = applies ? record->GetThicknessCurve() : nullptr;
            const bool mapped = applies && record->GetThicknessMap() != nullptr;
            const float u0 = s < uvws.Count() ? uvws[s].x : 0.0f, v0 = s < uvws.Count() ? uvws[s].y : 0.0f;
            // In object space whichever way the hair stores its points, then to the light.
            inObject.resize(static_cast<size_t>(points));
            if (!strands->GetPointsT(s, inObject.data(), 0))
                continue;
            const float u = 1.0f / static_cast<float>(m);
            for (int i = 0; i < m; ++i) {
                const Point3 a = inObject[static_cast<size_t>(i)] * objectToLight;
                const Point3 b = inObject[static_cast<size_t>(i) + 1] * objectToLight;
                // Only what lies before the light projects into its map.
                if (!(a.z < 0.0f) || !(b.z < 0.0f))
                    continue;
                float w = radius;
                if (curve != nullptr)
                    w *= curve->Evaluate(u * static_cast<float>(i));
                if (mapped)
                    w *= record->EvaluateThicknessMap(u0, v0);
                const Point2 pa(a.x * sx / a.z + half, a.y * sy / a.z + half);
                const Point2 pb(b.x * sx / b.z + half, b.y * sy / b.z + half);
                draw.DrawLine(pa, pb, Color(), Color(), coefficient * std::fabs(sy * w / a.z), coefficient * std::fabs(sy * w / b.z),
                              -a.z, -b.z);
            }
        }
        access.Free();
        if (converted != evaluated)
            converted->DeleteThis();
    }
    for (float& d : hairDepth)
        d = -d;
}

float KavrShadowGen::Sample(ShadeContext& sc, float x, float y, float z, float, float)
{
    if (failed)
        return 1.0f;
    const float n = static_cast<float>(mapSize);
    if (x < 0.0f || y < 0.0f || x >= n || y >= n || !std::isfinite(x) || !std::isfinite(y))
        return kShadowOutside;
    const bool ownContext = sc.ClassID() == Max::ShadeContext::kClassID;
    return Filtered(x, y, [&](size_t index) {
        float h = 1.0f;
        if (objObj)
            h = z > objectDepth[index] ? 1.0f : 0.0f;
        if (!ownContext && z <= hairDepth[index])
            h -= 1.0f - hairTransmittance[index];
        return std::max(h, 0.0f);
    });
}

float KavrRTShadowGen::Sample(ShadeContext& sc, float x, float y, float z, float, float)
{
    if (failed)
        return 1.0f;
    const float n = static_cast<float>(mapSize);
    if (x < 0.0f || y < 0.0f || x >= n || y >= n || !std::isfinite(x) || !std::isfinite(y))
        return kShadowOutside;
    float lit = Filtered(x, y, [&](size_t index) { return !objObj || z > objectDepth[index] ? 1.0f : 0.0f; });
    // Hair shaded by the accurate effect names its node and strand: that strand casts no shadow
    // on itself.
    const bool ownContext = sc.ClassID() == Max::ShadeContext::kClassID;
    INode* shadedNode = ownContext ? sc.Node() : nullptr;
    const int shadedStrand = ownContext ? sc.FaceNumber() : -1;
    for (INode* node : hairNodes) {
        if (node == nullptr || node->IsNodeHidden(FALSE))
            continue;
        if (auto* data = dynamic_cast<KavrRayTraceExData*>(node->GetRenderData()))
            data->tracer.TraceShadowRay(sc, lightInCamera, sc.P(), &lit, node == shadedNode ? shadedStrand : -1);
    }
    return lit;
}
