#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"

#include <memory>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "operators/shaping/guideclustering.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guideclusteringmodifier_detail {

GuideClusteringModifier::OpsDlgProc& Procedure()
{
    static GuideClusteringModifier::OpsDlgProc procedure;
    return procedure;
}

// The channel button of each map and the channel parameter it assigns.
constexpr std::pair<int, ParamID> kChannelButtons[] = {
    {GuideClusteringModifier::IDC_CLUSTER_CHANNEL, GuideClusteringModifier::Parameter_ClusterChannel},
    {GuideClusteringModifier::IDC_TWIST_CHANNEL, GuideClusteringModifier::Parameter_TwistChannel},
    {GuideClusteringModifier::IDC_WISP_SIZE_CHANNEL, GuideClusteringModifier::Parameter_WispSizeChannel},
};

}  // namespace guideclusteringmodifier_detail

namespace gcd = guideclusteringmodifier_detail;

ParamBlockDesc2& GuideClusteringModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_STRAND_CLUSTERING, 263, 4000, &gcd::Procedure()});
        d->AddMap({1, 508, 692, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_TwistDiagData, "twistDiagData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_ClusterAmount, "clustAmt", TYPE_FLOAT, P_ANIMATABLE, 265)
            .Default(1.0f)
            .Range(-1e9f, 1e9f)
            .Spinner(EDITTYPE_FLOAT, 1233, 1234, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ClusterMap, "clustMap", TYPE_TEXMAP, 0, 264).Control(TYPE_TEXMAPBUTTON, {1231});
        d->AddParam(Parameter_ClusterChannel, "clustChan", TYPE_INT, 0, 685).Default(0);
        d->AddParam(Parameter_TwistAmount, "twistAmt", TYPE_FLOAT, P_ANIMATABLE, 266)
            .Default(0.0f)
            .Range(-1e9f, 1e9f)
            .Spinner(EDITTYPE_FLOAT, 1237, 1238, SPIN_AUTOSCALE);
        d->AddParam(Parameter_TwistMap, "twistMap", TYPE_TEXMAP, 0, 267).Control(TYPE_TEXMAPBUTTON, {1235});
        d->AddParam(Parameter_TwistChannel, "twistChan", TYPE_INT, 0, 686).Default(0);
        d->AddParam(Parameter_UseWisps, "useWisps", TYPE_BOOL, P_ANIMATABLE, 268).Default(0).Control(TYPE_SINGLECHECKBOX, {1245});
        d->AddParam(Parameter_WispSize, "wispSize", TYPE_WORLD, P_ANIMATABLE, 269)
            .Default(10.0f)
            .Range(0.0f, 1e9f)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1239, 1240, SPIN_AUTOSCALE);
        d->AddParam(Parameter_WispOffset, "wispOffset", TYPE_FLOAT, P_ANIMATABLE, 270)
            .Default(0.1f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1241, 1242, SPIN_AUTOSCALE);
        d->AddParam(Parameter_WispSizeMap, "wispSizeMap", TYPE_TEXMAP, 0, 271).Control(TYPE_TEXMAPBUTTON, {1243});
        d->AddParam(Parameter_WispSizeChannel, "wispSizeChan", TYPE_INT, 0, 687).Default(0);
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541)
            .Default(0)
            .Range(0, 100)
            .Spinner(EDITTYPE_INT, 1493, 1494, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

const std::vector<CurveDiagramKnot>& GuideClusteringModifier::DefaultCurveKnots()
{
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.6f, 0.7f, 2, 3}, {1.0f, 0.6f, 3, 3}, {1.5f, 0.8f, 4, 3}};
    return knots;
}

GuideClusteringModifier::GuideClusteringModifier(bool) : CurveStrandModifier(ClassRow, 2, CloneAs::New)
{
    BlockDescription();
    diagrams[Diagram_Cluster] = MaxCurveDiagramData(Parameter_DiagData, 1141, 1, -1);
    diagrams[Diagram_Twist] = MaxCurveDiagramData(Parameter_TwistDiagData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    SetDefaultKnots(Diagram_Cluster, DefaultCurveKnots());
    SetDefaultKnots(Diagram_Twist, DefaultCurveKnots());
}

const std::map<std::string, int32_t>& GuideClusteringModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"clusterAmount", Parameter_ClusterAmount},
        {"twistAmount", Parameter_TwistAmount},
        {"wispAmount", Parameter_WispSize},
        {"wispOffset", Parameter_WispOffset},
        {"isUsingWisps", Parameter_UseWisps},
        {"clusterCurve", Parameter_DiagData},
        {"twistCurve", Parameter_TwistDiagData},
        {"strandGroup", Parameter_StrandGroup},
    });
    return names;
}

void GuideClusteringModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void GuideClusteringModifier::OnBlockChanged(ParamID id)
{
    if (id == Parameter_ClusterMap || id == Parameter_TwistMap || id == Parameter_WispSizeMap)
        if (Interface* core = GetCOREInterface())
            RefreshViews(core->GetTime());
}

void GuideClusteringModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    using Tavrin::Kavrilon::UnpackStrandChannel;
    IParamBlock2* block = parameterBlock;
    Object* object = os ? os->obj : nullptr;
    if (!object || !block)
        return;
    auto* host = static_cast<Hair*>(object->GetInterface(static_cast<ULONG>(MaxHairInterfaceId)));
    UpdateChannels(GetStrandHair(os));
    auto* hairObject = dynamic_cast<HairObject*>(object);
    if (!host || !hairObject || !hairObject->HasGuides(0)) {
        mprintf(L"Strand Clustering: I need base guides to cluster strands !\n");
        return;
    }
    if (!host->HasGuideDependency()) {
        mprintf(L"Strand Clustering: I need guide dependance !\n");
        return;
    }
    if (host->GetStrandCount() <= 0)
        return;

    Interval validity = FOREVER;
    Texmap* clusterMap = ReadTexmap(block, Parameter_ClusterMap, t, validity);
    int clusterChannel = 0;
    float clusterAmount = 1.0f;
    GetCheckedValue(block, Parameter_ClusterChannel, t, clusterChannel, validity);
    GetCheckedValue(block, Parameter_ClusterAmount, t, clusterAmount, validity);
    Texmap* twistMap = ReadTexmap(block, Parameter_TwistMap, t, validity);
    int twistChannel = 0;
    float twistAmount = 0.0f;
    GetCheckedValue(block, Parameter_TwistChannel, t, twistChannel, validity);
    GetCheckedValue(block, Parameter_TwistAmount, t, twistAmount, validity);
    int useWisps = 0;
    float wispOffset = 0.1f;
    GetCheckedValue(block, Parameter_UseWisps, t, useWisps, validity);
    GetCheckedValue(block, Parameter_WispOffset, t, wispOffset, validity);
    Texmap* wispSizeMap = ReadTexmap(block, Parameter_WispSizeMap, t, validity);
    int wispSizeChannel = 0;
    float wispSize = 10.0f;
    GetCheckedValue(block, Parameter_WispSizeChannel, t, wispSizeChannel, validity);
    GetCheckedValue(block, Parameter_WispSize, t, wispSize, validity);
    UpdateTexmaps(validity, t, clusterMap, twistMap, wispSizeMap);

    Tavrin::Plugins::Kavrilon::GuideClusterer clusterer;
    clusterer.hair = host;
    clusterer.guideHair_ = host->GetGuides().get();
    int group = 0;
    GetCheckedValue(block, Parameter_StrandGroup, t, group, validity);
    clusterer.SetStrandGroup(group);
    // The operator samples every map at the roots' first texture channel.
    std::shared_ptr<HostTextureMap> clusterHolder, twistHolder, wispHolder;
    clusterer.clusterMap = StrandModifierMap(clusterHolder, clusterMap, false).input;
    clusterer.clusterChannel = UnpackStrandChannel(clusterChannel);
    clusterer.clusterAmount = clusterAmount;
    clusterer.twistMap = StrandModifierMap(twistHolder, twistMap, false).input;
    clusterer.twistChannel = UnpackStrandChannel(twistChannel);
    clusterer.twistAmount = twistAmount;
    clusterer.isUsingWisps = useWisps == 1;
    clusterer.wispOffset = wispOffset;
    clusterer.wispSizeMap = StrandModifierMap(wispHolder, wispSizeMap, false).input;
    clusterer.wispSizeChannel = UnpackStrandChannel(wispSizeChannel);
    clusterer.wispAmount = wispSize;
    clusterer.clusterCurve = &diagrams[Diagram_Cluster];
    // The twist curve the rollout edits shapes the twist along the strand.
    clusterer.twistCurve = &diagrams[Diagram_Twist];
    clusterer.Apply();
    object->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void GuideClusteringModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                             Tavrin::Plugins::Kavrilon::Standalone::Operators::GuideClusteringParams& params)
{
    mapper.MapInt(params.strandGroup, Parameter_StrandGroup);
    mapper.MapFloat(params.clusterAmount, Parameter_ClusterAmount);
    mapper.MapMapOrChannel(params.clusterMapAndChannel, Parameter_ClusterMap, Parameter_ClusterChannel);
    mapper.MapBool(params.wisp.used, Parameter_UseWisps);
    // As stored records have them: the size as it is, the offset as a length.
    mapper.MapFloat(params.wisp.size, Parameter_WispSize);
    mapper.MapLength(params.wisp.offset, Parameter_WispOffset);
    mapper.MapMapOrChannel(params.wisp.sizeMapAndChannel, Parameter_WispSizeMap, Parameter_WispSizeChannel);
    mapper.MapFloat(params.twist.amount, Parameter_TwistAmount);
    mapper.MapMapOrChannel(params.twist.mapAndChannel, Parameter_TwistMap, Parameter_TwistChannel);
    mapper.MapCurve(params.amountDiagram, diagrams[Diagram_Cluster]);
}

INT_PTR GuideClusteringModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                     INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<GuideClusteringModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Strand Clustering rollout", [&] {
        for (const auto& [button, parameter] : gcd::kChannelButtons) {
            if (message == WM_INITDIALOG)
                SetupChanButton(dialog, button, block, parameter, false);
            else if (message == WM_COMMAND && LOWORD(wParam) == button)
                OnChanButton(dialog, button, block, parameter, 0xFFF, 0);
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
