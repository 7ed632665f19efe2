#include "plugins/autodesk/max/kavrilon/private/cachemodifier.h"

#include "hair/ihair.h"
#include "operators/shaping/cache.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ParamBlockDesc2& CacheModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_CACHE, 573, 4000, nullptr});
        d->AddParam(Parameter_StrandCount, "strandCount", TYPE_INT, 0, 0).Default(-1);
        d->AddParam(Parameter_PointsPerStrandCount, "pointsPerStrandCount", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_Vertices, "vertices", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        return d;
    }();
    return *desc;
}

CacheModifier::CacheModifier(bool)
    : CurveStrandModifier(ClassRow, 0, CloneAs::New), cache_(std::make_unique<Tavrin::Plugins::Kavrilon::HairCache>())
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

CacheModifier::~CacheModifier() = default;

const std::map<std::string, int32_t>& CacheModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandCount", Parameter_StrandCount},
        {"pointsPerStrandCounts", Parameter_PointsPerStrandCount},
        {"vertices", Parameter_Vertices},
    });
    return names;
}

void CacheModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

int CacheModifier::RenderBegin(TimeValue, ULONG)
{
    RunHostEntry("Render begin", [&] { SetRenderingScene(true, true); });
    return 1;
}

int CacheModifier::RenderEnd(TimeValue)
{
    RunHostEntry("Render end", [&] { SetRenderingScene(false, true); });
    return 1;
}

bool CacheModifier::SetRenderingScene(bool rendering, bool invalidate)
{
    const bool changed = RenderRepresentable::SetRenderingScene(rendering, invalidate);
    if (changed && invalidate)
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return changed;
}

Interval CacheModifier::LocalValidity(TimeValue)
{
    return TestAFlag(A_MOD_BEING_EDITED) ? NEVER : FOREVER;
}

void CacheModifier::LoadCache()
{
    IParamBlock2* block = parameterBlock;
    cache_->SetStrandCount(block->GetInt(Parameter_StrandCount, 0));
    GetIntTab(block, Parameter_PointsPerStrandCount, cache_->GetPointsPerStrandCounts());
    GetFloatTab(block, Parameter_Vertices, cache_->GetVertices());
}

void CacheModifier::StoreCache()
{
    IParamBlock2* block = parameterBlock;
    // Written by the evaluation itself: no undo record, no key and no second evaluation.
    StoreQuietly([&] {
        block->SetValue(Parameter_StrandCount, 0, cache_->GetStrandCount());
        SetIntTab(block, Parameter_PointsPerStrandCount, cache_->GetPointsPerStrandCounts());
        SetFloatTab(block, Parameter_Vertices, cache_->GetVertices());
    });
}

void CacheModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!hair || !parameterBlock)
        return;
    // A render plays a frozen hair back like the viewport, but records nothing: the recording is the
    // viewport's.
    if (IsRendering() && hair->GetStrandCount() > 0)
        return;
    if (hair->GetStrandCount() == 0) {
        HairObject* made = CreateHairObject();
        if (!made)
            return;
        // What is shown holds as long as the input stays empty.
        for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM})
            made->SetChannelValidity(channel, os->obj->ChannelValidity(t, channel));
        os->obj = made;
        hair = made->GetHair(true);
        if (!hair)
            return;
    }
    if (needsLoad_) {
        LoadCache();
        needsLoad_ = false;
    }
    bool captured = false;
    cache_->Apply(*hair, captured);
    if (captured)
        StoreCache();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
