#include "plugins/autodesk/max/kavrilon/private/braidguidesobject.h"

#include <algorithm>

#include "nativetools/log.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace braidguides_detail {

using B = BraidGuidesObject;
constexpr int kScaleCurveControl = 1623;
constexpr int kPhaseCurveControl = 1625;

B::OpsDlgProc opsDlgProc;

}  // namespace braidguides_detail

ParamBlockDesc2& BraidGuidesObject::BlockDescription()
{
    using namespace braidguides_detail;
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({0, 523, 909, 4000, &opsDlgProc});
        d->AddMap({1, 524, 1910, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_PresetIndex, "presetIndex", TYPE_INT, P_ANIMATABLE, 1911).Default(1);
        d->AddParam(Parameter_Length, "length", TYPE_WORLD, P_ANIMATABLE, 1912)
            .Default(10.0f).Range(0.0f, 100000000.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1497, 1498, SPIN_AUTOSCALE);
        d->AddParam(Parameter_PointCount, "pointCount", TYPE_INT, P_ANIMATABLE, 1913)
            .Default(50).Range(2, 999999999).Spinner(EDITTYPE_INT, 1495, 1496, 1.0f);
        d->AddParam(Parameter_Frequency, "frequency", TYPE_FLOAT, P_ANIMATABLE, 1914)
            .Default(0.5f).Range(0.001f, 100000000.0f).Spinner(EDITTYPE_FLOAT, 1620, 1621, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Scale, "scale", TYPE_WORLD, P_ANIMATABLE, 1915)
            .Default(1.0f).Range(0.001f, 100000000.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1622, 1623, SPIN_AUTOSCALE);
        d->AddParam(Parameter_VerticalScale, "verticalScale", TYPE_WORLD, P_ANIMATABLE, 1916)
            .Default(0.5f).Range(0.001f, 100000000.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1624, 1625, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Phase, "phase", TYPE_WORLD, P_ANIMATABLE, 1917)
            .Default(0.0f).Range(-999999.0f, 999999.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1626, 1627, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ScaleCurveData, "scaleCurveData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_PhaseCurveData, "phaseCurveData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        return d;
    }();
    return *desc;
}

BraidGuidesObject::BraidGuidesObject(bool loading) : QtDiagramUserModifier<GuidesObject>(2, false)
{
    using namespace braidguides_detail;
    diagrams[0] = MaxCurveDiagramData(Parameter_ScaleCurveData, kScaleCurveControl, 1, -1);
    diagrams[1] = MaxCurveDiagramData(Parameter_PhaseCurveData, kPhaseCurveControl, 1, -1);
    BlockDescription();
    if (!loading)
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
}

BraidGuidesObject::~BraidGuidesObject() = default;

void BraidGuidesObject::GetClassName(MSTR& name, bool) const { name = GetString(909); }

bool BraidGuidesObject::IsSubClassOf(Class_ID classID)
{
    return classID == BraidGuidesObjectClassId || classID == GuidesObjectClassId;
}

RefResult BraidGuidesObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, bool)
{
    if (!target || target != parameterBlock)
        return REF_SUCCEED;
    const ParamID changed = parameterBlock->LastNotifyParamID();
    if ((changed >= Parameter_PresetIndex && changed <= Parameter_Phase) || changed == Parameter_ScaleCurveData ||
        changed == Parameter_PhaseCurveData) {
        InvalidateGuides();
        if (Interface* core = GetCOREInterface())
            core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
    }
    return REF_SUCCEED;
}

void BraidGuidesObject::UpdateGuides(TimeValue t, Interval& valid, INode*)
{
    RunHostEntry("Braid guides update", [&] {
        IParamBlock2* block = parameterBlock;
        if (!block)
            return;
        if (!braider)
            braider = std::make_unique<Tavrin::Kavrilon::Braider>();
        int preset = 1;
        block->GetValue(Parameter_PresetIndex, t, preset, valid);
        // A script may set any number; the braider knows presets 0 to 4 only.
        const int clamped = std::clamp(preset, 0, Tavrin::Kavrilon::Braider::PresetCount - 1);
        if (clamped != preset)
            TAVRIN_LOG_WARNING("Braid Guides: preset {} does not exist; preset {} is used", preset, clamped);
        if (clamped != cachedPreset) {
            braider->SetPreset(clamped);
            cachedPreset = clamped;
        }
        int pointCount = 50;
        float length = 10.0f, frequency = 0.5f, scale = 1.0f, verticalScale = 0.5f, phase = 0.0f;
        block->GetValue(Parameter_PointCount, t, pointCount, valid);
        block->GetValue(Parameter_Length, t, length, valid);
        block->GetValue(Parameter_Frequency, t, frequency, valid);
        block->GetValue(Parameter_Scale, t, scale, valid);
        block->GetValue(Parameter_VerticalScale, t, verticalScale, valid);
        block->GetValue(Parameter_Phase, t, phase, valid);
        using Index = Tavrin::Kavrilon::Braider::ParameterIndex;
        braider->SetValue(Index::PointCount, static_cast<int32_t>(pointCount));
        braider->SetValue(Index::Length, length);
        braider->SetValue(Index::Frequency, frequency);
        braider->SetValue(Index::Scale, scale);
        braider->SetValue(Index::VerticalScale, verticalScale);
        braider->SetValue(Index::Phase, phase);
        braider->scaleCurve = &diagrams[0];
        braider->phaseCurve = &diagrams[1];
        braider->Generate(guides);
    });
}

ReferenceTarget* BraidGuidesObject::Clone(RemapDir& remap)
{
    auto* copy = new BraidGuidesObject(true);
    remap.AddEntry(this, copy);
    BaseClone(this, copy, remap);
    if (copy->parameterBlock)
        copy->parameterBlock->SetOwner(copy);
    copy->LoadAllDPParams();
    return copy;
}

void BraidGuidesObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDescriptor* desc = TableDescriptor(ClassRow))
        desc->BeginEditParams(ip, this, flags, prev);
}

void BraidGuidesObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDescriptor* desc = TableDescriptor(ClassRow))
        desc->EndEditParams(ip, this, flags, next);
}

CreateMouseCallBack* BraidGuidesObject::GetCreateMouseCallBack() { return SingleClickCreateMouseCallBack::For(this); }

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
