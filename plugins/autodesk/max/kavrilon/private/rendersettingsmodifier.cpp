/*
 * Writes thickness and self-shadowing settings into a render record kept on the strands object, so
 * they travel down the stack with the geometry. Evaluate reads the block at the requested time,
 * picks the record for the chosen strand group, fills it, and then applies its widths to the hair
 * if the object offers one. The record gets its own hold on the map and a copy of the curve, so it
 * does not depend on the modifier staying alive. The dialog procedure serves only the thickness
 * channel button; the other controls are bound through the block description.
 */
#include "plugins/autodesk/max/kavrilon/private/rendersettingsmodifier.h"

#include <memory>

#include "hair/hairbasepointdata.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace rendersettingsmodifier_detail {

// One procedure serves every instance of the modifier: DlgProc finds its modifier anew from the
// map on each message. It is static because the descriptor keeps its address.
RenderSettingsModifier::OpsDlgProc& Procedure()
{
    static RenderSettingsModifier::OpsDlgProc procedure;
    return procedure;
}

// The thickness map as a render record keeps it: the record holds a reference to the host map, so
// the map lives as long as any record that names it, whatever becomes of the modifier's block.
class RecordThicknessMap final : public ReferenceMaker, public Tavrin::Plugins::IHostTextureMap {
public:
    // ReplaceReference registers the reference and calls SetReference, which fills both members.
    // They are already initialised when the body runs, so their initial values cannot overwrite
    // what it stores.
    explicit RecordThicknessMap(Texmap* map) : adapter_(nullptr, -1) { ReplaceReference(0, map); }
    // Has to happen in this destructor: dropping references goes through the virtual reference
    // methods, which no longer reach this class once its destructor has finished.
    ~RecordThicknessMap() override { DeleteAllRefsFromMe(); }
    // A copy would hold the map's pointer without a reference registered for it, and nothing would
    // then keep the map alive.
    RecordThicknessMap(const RecordThicknessMap&) = delete;
    RecordThicknessMap& operator=(const RecordThicknessMap&) = delete;

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return map_; }
    void SetReference(int, RefTargetHandle target) override
    {
        map_ = dynamic_cast<Texmap*>(target);
        // Rebuilt with map_ each time so the two name the same map. A null target, or one that is
        // not a Texmap, leaves map_ null, and EvaluateColor then returns 1.
        adapter_ = HostTextureMap(map_, -1);
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    // A map the scene freed after all scales nothing.
    Vector3 EvaluateColor(const Vector3& uvw) const override { return map_ ? adapter_.EvaluateColor(uvw) : Vector3(1.0f); }

private:
    Texmap* map_ = nullptr;
    HostTextureMap adapter_;
};

}  // namespace rendersettingsmodifier_detail

namespace rsd = rendersettingsmodifier_detail;

ParamBlockDesc2& RenderSettingsModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_MAIN_OPTIONS, 213, 4000, &rsd::Procedure()});
        // Parameters find their rollout by map id, not by the order of these calls: Map(2) means
        // this one, Map(1) the curve rollout, and those without a Map call go to map 0.
        d->AddMap({2, IDD_VOLUMETRIC_SHADOWS, 214, 4001, nullptr});
        d->AddMap({1, 508, 690, 4000, GetCurveDlgProc()});
        // The lower limit keeps the radius above zero. The default of 0.5 is repeated in Evaluate
        // as the value used if the read fails.
        d->AddParam(Parameter_Radius, "radius", TYPE_WORLD, P_ANIMATABLE, 26)
            .Default(0.5f)
            .Range(0.0001f, 1e9f)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1040, 1041, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ThicknessMap, "thicknessMap", TYPE_TEXMAP, 0, 24).Control(TYPE_TEXMAPBUTTON, {1039});
        d->AddParam(Parameter_SelfShadowing, "selfShad", TYPE_BOOL, P_ANIMATABLE, 131)
            .Default(1)
            .Map(2)
            .Control(TYPE_SINGLECHECKBOX, {1054});
        d->AddParam(Parameter_Coefficient, "coefficient", TYPE_FLOAT, P_ANIMATABLE, 43)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Map(2)
            .Spinner(EDITTYPE_FLOAT, 1061, 1062, SPIN_AUTOSCALE);
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, P_NO_INIT, DiagDataLocalName).TabSize(0).Map(1);
        // No control is bound here; the rollout's channel button works on this parameter through
        // DlgProc.
        d->AddParam(Parameter_ThicknessChannel, "thicknessChan", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_GroupId, "groupID", TYPE_INT, P_ANIMATABLE, 422)
            .Default(0)
            .Range(0, 100)
            .Spinner(EDITTYPE_INT, 1042, 1043, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

RenderSettingsModifier::RenderSettingsModifier(bool) : CurveStrandModifier(ClassRow, 1)
{
    // The descriptor has to exist before MakeAutoParamBlocks can build the block, and the diagram
    // is bound to its parameter before InitializeCurveDiagrams runs.
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_DiagData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    SetDefaultKnots(0, DefaultKnots(0));
}

std::vector<CurveDiagramKnot> RenderSettingsModifier::DefaultKnots(int) const
{
    // Those of a new curve diagram.
    return Tavrin::Plugins::Kavrilon::CurveDiagramData().GetKnots();
}

const std::map<std::string, int32_t>& RenderSettingsModifier::GetParameterNameMap() const
{
    // The keys are the operator's names and differ from the block's: "radiusCurve" stands for
    // diagData and "strandGroup" for groupID.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"radius", Parameter_Radius},
        {"radiusCurve", Parameter_DiagData},
        {"strandGroup", Parameter_GroupId},
    });
    return names;
}

// Group 0 is the object's default record; other groups are searched in the list. With records for
// groups 3 and 5, asking for 5 returns the second and asking for 7 appends a third. An appended
// record does not carry its group yet: the caller must set it, or the next search misses it and
// appends another. Use the reference before the next call, since appending may move the records.
KavrRenderData& RenderSettingsModifier::RecordOfGroup(StrandsObject& object, int group)
{
    if (group == 0)
        return object.defaultRenderingProperties;
    for (KavrRenderData& record : object.groupRenderingProperties)
        if (record.GetStrandGroup() == group)
            return record;
    return object.groupRenderingProperties.emplace_back();
}

void RenderSettingsModifier::OnBlockChanged(ParamID id)
{
    // Only the radius and the map send a geometry change and a redraw from here; other ids return
    // at once.
    if (id != Parameter_Radius && id != Parameter_ThicknessMap)
        return;
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
}

void RenderSettingsModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    // Reported, and the object goes on unchanged: a throw here would end the host.
    if (!TAVRIN_CHECK(os != nullptr && os->obj != nullptr, "Assert failed") || !parameterBlock)
        return;
    auto* strands = dynamic_cast<StrandsObject*>(os->obj);
    if (!TAVRIN_CHECK(strands != nullptr, "the render settings need a strands object"))
        return;
    // May be null without stopping the evaluation: the record is filled anyway, and only the width
    // step at the end needs the host.
    auto* host = static_cast<Hair*>(os->obj->GetInterface(static_cast<ULONG>(MaxHairInterfaceId)));
    UpdateChannels(GetStrandHair(os));

    IParamBlock2* block = parameterBlock;
    // Starts at FOREVER and is narrowed by the reads that follow; UpdateValidity later intersects
    // it with what the object already has. With nothing animated it stays FOREVER and the object's
    // own interval is unchanged.
    Interval validity = FOREVER;
    float radius = 0.5f;
    block->GetValue(Parameter_Radius, t, radius, validity);
    Texmap* map = ReadTexmap(block, Parameter_ThicknessMap, t, validity);
    int channel = 0;
    int selfShadowing = 1;
    float coefficient = 1.0f;
    int group = 0;
    block->GetValue(Parameter_ThicknessChannel, t, channel, validity);
    block->GetValue(Parameter_SelfShadowing, t, selfShadowing, validity);
    block->GetValue(Parameter_Coefficient, t, coefficient, validity);
    block->GetValue(Parameter_GroupId, t, group, validity);
    // Max expects a texture map to be updated for a time before it is sampled, so this comes ahead
    // of handing the map to the record.
    UpdateTexmaps(validity, t, map);

    // An existing record is reused and its settings below are overwritten, so of two such
    // modifiers on group 3 the one evaluated later wins.
    KavrRenderData& record = RecordOfGroup(*strands, group);
    record.SetEnabled(true);
    // Makes a newly appended record findable by RecordOfGroup. The block's range of 0 to 100 fits
    // in 16 bits.
    record.SetStrandGroup(static_cast<uint16_t>(group));
    // The record travels with the object and may outlive this modifier: it shares its curve and map.
    record.ShareThickness(map ? std::make_shared<rsd::RecordThicknessMap>(map) : nullptr,
                          std::make_shared<const Tavrin::Plugins::Kavrilon::CurveDiagramData>(diagrams[0]));
    record.SetRadius(radius);
    record.SetThicknessChannel(channel);
    record.SetSelfShadowing(selfShadowing == 1 ? 1 : 0);
    record.SetShadowCoefficient(coefficient);
    record.SetThicknessMapChannel(map ? map->GetMapChannel() : 0);

    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
    // The cast relies on the class id test. A mesh cached earlier could have been built with the
    // previous thickness.
    if (os->obj->ClassID() == HairObjectClassId)
        static_cast<HairObject*>(os->obj)->InvalidateMeshCache(false);
    // Comes last because it takes its widths from the finished record.
    if (host)
        Tavrin::Plugins::Kavrilon::ApplyWidthProperties(*host, record);
}

INT_PTR RenderSettingsModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                    INT_PTR)
{
    // A missing map, block or owner of this type ends in a null modifier, and the message is left
    // unhandled.
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<RenderSettingsModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Render Settings rollout", [&] {
        if (message == WM_INITDIALOG)
            SetupChanButton(dialog, IDC_THICKNESS_CHANNEL, block, Parameter_ThicknessChannel, false);
        else if (message == WM_COMMAND && LOWORD(wParam) == IDC_THICKNESS_CHANNEL)
            OnChanButton(dialog, IDC_THICKNESS_CHANNEL, block, Parameter_ThicknessChannel, 0xFFF, 0);
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
