#include "plugins/autodesk/max/legacy/deepshadow.h"

#include <cmath>

#include "hair/curvediagramdata.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/render/lights.h"
#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/kavrcore/kavrrdaccess.h"
#include "plugins/autodesk/max/legacy/hairlists.h"
#include "plugins/autodesk/max/legacy/kvsegments.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;

namespace {

constexpr int kDeepShadowNameString = 308;
constexpr int kDeepShadowHelpTopic = 4;
constexpr ULONG kDeepShadowListFlag = 4;

KavrHairValidator& DeepShadowHairValidator()
{
    static KavrHairValidator validator;
    return validator;
}

// Rollouts 0 and 2: the help button, and nothing else.
class DeepShadowOpsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2*, HWND dialog, UINT message, WPARAM wParam, LPARAM) override
    {
        if (message == WM_INITDIALOG)
            Max::Kavrilon::SetupHelpButton(dialog);
        else if (message == WM_COMMAND && LOWORD(wParam) == Max::Kavrilon::kHelpButtonControl)
            Max::Kavrilon::ComposeHelpTopicPath(kDeepShadowHelpTopic);
        return FALSE;
    }
    void DeleteThis() override {}
};

DeepShadowOpsDlgProc& DeepShadowProc()
{
    static DeepShadowOpsDlgProc proc;
    return proc;
}

class DeepShadowDialog : public ShadowParamDlg {
public:
    DeepShadowDialog(DeepShadow* owner, Interface* ip) : owner_(owner)
    {
        const std::pair<MapID, int> rollouts[] = {{0, 129}, {1, 174}, {2, 173}};
        const int titles[] = {71, 313, 311};
        for (int i = 0; i < 3; ++i) {
            const auto [map, dialogId] = rollouts[i];
            maps_[i] = CreateCPParamMap2(map, owner->pblock, ip, Max::Kavrilon::ModuleHandle(), MAKEINTRESOURCEW(dialogId),
                                         GetString(titles[i]), 0, map == 1 ? nullptr : &DeepShadowProc(), nullptr, 4000);
        }
    }
    ~DeepShadowDialog() override
    {
        for (IParamMap2* map : maps_)
            if (map != nullptr)
                DestroyCPParamMap2(map);
        if (owner_ != nullptr && owner_->dialog == this)
            owner_->dialog = nullptr;
    }
    void DeleteThis() override { delete this; }
    void Forget() { owner_ = nullptr; }

private:
    DeepShadow* owner_;
    IParamMap2* maps_[3] = {};
};

Object* DeepShadowStrandsOf(INode* node, TimeValue t)
{
    Object* object = node != nullptr ? node->EvalWorldState(t).obj : nullptr;
    return object != nullptr && object->CanConvertToType(Max::Kavrilon::StrandsInputTypeClassId) ? object : nullptr;
}

}  // namespace

ParamBlockDesc2& DeepShadow::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, Max::TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_MULTIMAP, 0);
        d->AddMap({0, 129, 71, 4000, nullptr});
        d->AddMap({1, 174, 313, 4000, nullptr});
        d->AddMap({2, 173, 311, 4000, nullptr});
        d->AddParam(ObjObj, "objObj", TYPE_BOOL, P_ANIMATABLE, 72).Default(1).Map(0).Control(TYPE_SINGLECHECKBOX, {1069});
        d->AddParam(InclAll, "inclAll", TYPE_BOOL, P_ANIMATABLE, 73).Default(1).Map(0).Control(TYPE_SINGLECHECKBOX, {1070});
        d->AddParam(InclHair, "inclHair", TYPE_INODE_TAB, kDeepShadowListFlag, 74)
            .TabSize(0)
            .Map(0)
            .Control(TYPE_NODELISTBOX, {1073, 1074, 0, 1075})
            .Validator(&DeepShadowHairValidator());
        d->AddParam(MapSize, "mapSize", TYPE_INT, P_ANIMATABLE, 75).Default(512).Range(2, 99999999).Map(1).Spinner(EDITTYPE_INT, 1076, 1077, 1.0f);
        d->AddParam(RayBias, "rayBias", TYPE_FLOAT, P_ANIMATABLE, 76)
            .Default(2.0f)
            .Range(0.0f, 100000000.0f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1065, 1066, 0.01f);
        d->AddParam(FiltKernel, "filtKernel", TYPE_INT, P_ANIMATABLE, 77).Default(2).Range(0, 99999999).Map(1).Spinner(EDITTYPE_INT, 1067, 1068, 1.0f);
        d->AddParam(Coefficient, "coefficient", TYPE_FLOAT, P_ANIMATABLE, 78)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Map(0)
            .Spinner(EDITTYPE_FLOAT, 1071, 1072, 0.01f);
        d->AddParam(ErrTol, "errTol", TYPE_FLOAT, P_ANIMATABLE, 312)
            .Default(0.1f)
            .Range(0.0f, 1.0f)
            .Map(2)
            .Spinner(EDITTYPE_FLOAT, 1284, 1285, 0.01f);
        return d;
    }();
    return *desc;
}

DeepShadow::DeepShadow()
{
    BlockDescription();
    if (ClassDesc2* desc = Max::TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
}

DeepShadow::~DeepShadow()
{
    if (dialog != nullptr)
        static_cast<DeepShadowDialog*>(dialog)->Forget();
}

void DeepShadow::GetClassName(MSTR& name, bool) const { name = GetString(kDeepShadowNameString); }

Animatable* DeepShadow::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR DeepShadow::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

RefTargetHandle DeepShadow::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void DeepShadow::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* DeepShadow::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* DeepShadow::GetParamBlockByID(BlockID id) { return pblock != nullptr && pblock->ID() == id ? pblock : nullptr; }

RefResult DeepShadow::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool)
{
    if (message == REFMSG_CHANGE)
        BlockDescription().InvalidateUI(pblock != nullptr ? pblock->LastNotifyParamID() : -1);
    return REF_SUCCEED;
}

ReferenceTarget* DeepShadow::Clone(RemapDir& remap)
{
    auto* clone = new DeepShadow();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

ShadowParamDlg* DeepShadow::CreateShadowParamDlg(Interface* ip)
{
    if (dialog != nullptr)
        static_cast<DeepShadowDialog*>(dialog)->Forget();
    dialog = new DeepShadowDialog(this, ip);
    return dialog;
}

ShadowGenerator* DeepShadow::CreateShadowGenerator(LightObject* light, ObjLightDesc* lightDesc, ULONG)
{
    auto* generator = new DeepShadowGenerator(this, light, lightDesc);
    if (pblock == nullptr)
        return generator;
    const TimeValue t = GetCOREInterface()->GetTime();
    generator->objObj = pblock->GetInt(ObjObj, t);
    generator->mapSize = pblock->GetInt(MapSize, t);
    generator->filtKernel = pblock->GetInt(FiltKernel, t);
    generator->rayBias = pblock->GetFloat(RayBias, t);
    generator->coefficient = pblock->GetFloat(Coefficient, t);
    generator->errTol = pblock->GetFloat(ErrTol, t);
    if (pblock->GetInt(InclAll, t)) {
        // Depth first from the root, a node before its children.
        std::vector<INode*> pending{GetCOREInterface()->GetRootNode()};
        while (!pending.empty()) {
            INode* node = pending.back();
            pending.pop_back();
            if (node != nullptr && DeepShadowStrandsOf(node, t) != nullptr)
                generator->hairNodes.push_back(node);
            for (int i = node != nullptr ? node->NumberOfChildren() - 1 : -1; i >= 0; --i)
                pending.push_back(node->GetChildNode(i));
        }
    } else {
        for (int i = 0; i < pblock->Count(InclHair); ++i)
            generator->hairNodes.push_back(pblock->GetINode(InclHair, t, i));
    }
    return generator;
}

DeepShadowGenerator::DeepShadowGenerator(DeepShadow* owner_, LightObject* light_, ObjLightDesc* desc)
    : owner(owner_), light(light_), lightDesc(desc)
{
}

int DeepShadowGenerator::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& ltw,
                                float aspect, float fov, float clipDist)
{
    lightToWorld = ltw;
    worldToLight = Inverse(ltw);
    FreeBuffer();
    unshadowed_ = lightDesc != nullptr && lightDesc->ls.type == DIRECT_LGT;
    if (unshadowed_) {
        if (!warnedParallel_)
            TAVRIN_LOG_WARNING("Kv Deep Shadow Maps: a parallel light has no deep shadow map; it is not shadowed");
        warnedParallel_ = true;
        return 1;
    }
    const KvDeepShadowMap::Status status = map_.Allocate(mapSize, errTol);
    if (status == KvDeepShadowMap::Status::OutOfMemory) {
        if (!warnedMemory_)
            mprintf(L"Memory error\n");
        warnedMemory_ = true;
        return 1;
    }
    if (status == KvDeepShadowMap::Status::SizeClamped && !warnedClamp_) {
        TAVRIN_LOG_WARNING("Kv Deep Shadow Maps: the map size {} is above {}; {} is used", mapSize, kMaxShadowMapSize,
                           kMaxShadowMapSize);
        warnedClamp_ = true;
    }
    const int size = map_.Size();
    sceneDepth.clear();
    if (objObj) {
        try {
            sceneDepth.assign(static_cast<size_t>(size) * static_cast<size_t>(size), kShadBufEmpty);
        } catch (const std::bad_alloc&) {
            map_.Free();
            if (!warnedMemory_)
                mprintf(L"Memory error\n");
            warnedMemory_ = true;
            return 1;
        }
        ShadBufRenderer* renderer = NewDefaultShadBufRenderer();
        renderer->Render(rc, rgc, sceneDepth.data(), FALSE, size, fov, aspect, clipDist, lightDesc, worldToLight);
        renderer->DeleteThis();
    }
    const float scale = -1.0f / std::tan(fov * 0.5f);
    mapScaleX = static_cast<float>(size) * 0.5f * scale;
    mapScaleY = -(mapScaleX * aspect);
    BuildMap(t);
    if (map_.Failed() && !warnedMemory_) {
        mprintf(L"Memory error\n");
        warnedMemory_ = true;
    }
    return 1;
}

void DeepShadowGenerator::BuildMap(TimeValue t)
{
    std::vector<KvDeepShadowSegment> segments;
    for (INode* node : hairNodes) {
        if (node == nullptr || node->IsNodeHidden(FALSE))
            continue;
        Object* evaluated = DeepShadowStrandsOf(node, t);
        if (evaluated == nullptr)
            continue;
        Object* converted = evaluated->ConvertToType(t, Max::Kavrilon::StrandsInputTypeClassId);
        if (converted == nullptr)
            continue;
        auto* strands = static_cast<StrandsObject*>(converted);
        const Matrix3 objectToLight = node->GetObjectTM(t) * worldToLight;
        Tab<Point3> uvws;
        strands->GetRootUVWs(uvws, 0);
        const bool rootTransforms = strands->HasRootTM(0);
        for (int c = 0, roots = strands->NumRoots(0); c < roots; ++c) {
            const int n = strands->NumPts(c, 0);
            if (n < 2)
                continue;
            const Matrix3 strandToLight = (rootTransforms ? strands->RootTM(c, 0) : Matrix3()) * objectToLight;
            const float u = c < uvws.Count() ? uvws[c].x : 0.0f, v = c < uvws.Count() ? uvws[c].y : 0.0f;
            Tavrin::Plugins::Kavrilon::IHairRenderingProperties* group =
                strands->GetRenderingProperties(static_cast<int16_t>(strands->GetRootGID(c, 0)));
            const bool applies = group != nullptr && group->IsEnabled();
            Point3 previous = strandToLight.PointTransform(strands->GetPointReference(c, 0, 0));
            for (int k = 0; k + 1 < n; ++k) {
                const Point3 next = strandToLight.PointTransform(strands->GetPointReference(c, k + 1, 0));
                float radius = 1.0f;
                if (applies) {
                    const float at = static_cast<float>(k) / static_cast<float>(n - 1);
                    radius = group->GetRadius();
                    if (const auto* curve = group->GetThicknessCurve())
                        radius *= curve->Evaluate(at);
                    if (group->GetThicknessMap() != nullptr)
                        radius *= group->EvaluateThicknessMap(u, v);
                }
                segments.push_back({previous, next, radius});
                previous = next;
            }
        }
        if (converted != evaluated)
            converted->DeleteThis();
    }
    map_.DrawSegments(std::move(segments), mapScaleX, mapScaleY, coefficient);
    map_.Finish();
}

int DeepShadowGenerator::UpdateViewDepParams(const Matrix3& worldToCam)
{
    camToLight = Inverse(lightToWorld * worldToCam);
    return 1;
}

void DeepShadowGenerator::FreeBuffer() { map_.Free(); }

float DeepShadowGenerator::Sample(ShadeContext& sc, Point3&, Color&)
{
    if (unshadowed_)
        return 1.0f;
    const Point3 q = camToLight.PointTransform(sc.P());
    // Behind the light the projection would mirror the point into the map.
    if (!(q.z < 0.0f))
        return kDeepShadowOutside;
    const float half = map_.Size() * 0.5f;
    return Sample(sc, mapScaleX * q.x / q.z + half, mapScaleY * q.y / q.z + half, q.z, 0.0f, 0.0f);
}

float DeepShadowGenerator::Sample(ShadeContext&, float x, float y, float z, float, float)
{
    if (unshadowed_)
        return 1.0f;
    return map_.Sample(x, y, z, filtKernel, rayBias, objObj && !sceneDepth.empty() ? sceneDepth.data() : nullptr);
}
