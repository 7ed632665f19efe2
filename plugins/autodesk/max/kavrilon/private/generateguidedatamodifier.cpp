#include "plugins/autodesk/max/kavrilon/private/generateguidedatamodifier.h"

#include <set>
#include <vector>

#include "hair/ihair.h"
#include "operators/generators/generatestranddata.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/channels.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/values/interval.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace generateguidedatamodifier_detail {

using G = Tavrin::Plugins::Kavrilon::GuideDataGenerator;

GenerateGuideDataModifier::OpsDlgProc& Procedure()
{
    static GenerateGuideDataModifier::OpsDlgProc procedure;
    return procedure;
}

// The operator's stored arrays, which travel apart from the other parameters.
const std::set<int32_t>& StoredValueSet()
{
    static const std::set<int32_t> set = {G::Parameter_StoredValues, G::Parameter_StoredValueStrandIds,
                                          G::Parameter_StoredValueFirstVertexIndices};
    return set;
}

}  // namespace generateguidedatamodifier_detail

namespace ggd = generateguidedatamodifier_detail;

ParamBlockDesc2& GenerateGuideDataModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_GENERATE_GUIDE_DATA, 584, 4000, &ggd::Procedure()});
        const auto spinner = [d](ParamID id, const char* name, int label, float value, int edit) {
            d->AddParam(id, name, TYPE_FLOAT, P_ANIMATABLE, label)
                .Default(value)
                .Range(-100000000.0f, 100000000.0f)
                .Spinner(EDITTYPE_FLOAT, edit, edit + 1, SPIN_AUTOSCALE);
        };
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541).Default(0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_RandomSeed, "randomSeed", TYPE_INT, P_ANIMATABLE, 469)
            .Default(1)
            .Range(1, 999999999)
            .Spinner(EDITTYPE_INT, 1449, 1450, 1.0f);
        d->AddParam(Parameter_TargetChannel, "targetChannel", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_NewChannelName, "newChannelName", TYPE_STRING, 0, 586).Default("My Channel").Control(TYPE_EDITBOX, {1325});
        d->AddParam(Parameter_NewChannelType, "newChannelType", TYPE_INT, P_ANIMATABLE, 745).Default(0).Control(TYPE_COMBOBOX, {1002, 2, 746, 747});
        d->AddParam(Parameter_GenerationMethod, "generationMethod", TYPE_INT, P_ANIMATABLE, 589)
            .Default(0)
            .Control(TYPE_COMBOBOX, {1001, 11, 587, 588, 596, 593, 594, 595, 749, 763, 764, 833, 844});
        d->AddParam(Parameter_TargetData, "targetData", TYPE_INT, P_ANIMATABLE, 981)
            .Default(1)
            .Control(TYPE_COMBOBOX, {1003, 7, 982, 983, 898, 984, 985, 986, 512});
        d->AddParam(Parameter_UseSourceValueRange, "useSourceValueRange", TYPE_BOOL, 0, 597)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1503})
            .EnableControls({Parameter_MinimumSourceValue, Parameter_MaximumSourceValue});
        spinner(Parameter_MinimumSourceValue, "minimumSourceValue", 598, 0.0f, 1155);
        spinner(Parameter_MaximumSourceValue, "maximumSourceValue", 599, 1.0f, 1157);
        d->AddParam(Parameter_UseTargetValueRange, "useTargetValueRange", TYPE_BOOL, 0, 600)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1504})
            .EnableControls({Parameter_MinimumTargetValue, Parameter_MaximumTargetValue});
        spinner(Parameter_MinimumTargetValue, "minimumTargetValue", 591, 0.0f, 1151);
        spinner(Parameter_MaximumTargetValue, "maximumTargetValue", 592, 1.0f, 1153);
        d->AddParam(Parameter_TargetObject, "targetObject", TYPE_INODE, 0, 610).Control(TYPE_PICKNODEBUTTON, {1505});
        d->AddParam(Parameter_PreviousValueMultiplier, "previousValueMultiplier", TYPE_FLOAT, P_ANIMATABLE, 0).Default(0.0f);
        d->AddParam(Parameter_CurrentValueMultiplier, "currentValueMultiplier", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.0f);
        d->AddParam(Parameter_IsStoringValues, "isStoringValues", TYPE_BOOL, 0, 759).Default(0).Control(TYPE_SINGLECHECKBOX, {1506});
        d->AddParam(Parameter_StoredValues, "storedValues", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_StoredValueStrandIds, "storedValueStrandIds", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_StoredValueFirstVertexIndices, "storedValueFirstVertexIndices", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_SampleValueCount, "sampleValueCount", TYPE_INT, P_ANIMATABLE, 761)
            .Default(1)
            .Range(1, 10)
            .Spinner(EDITTYPE_INT, 1453, 1454, 1.0f);
        d->AddParam(Parameter_SeExprValue, "seExprValue", TYPE_STRING, 0, 833).Default("").Control(TYPE_EDITBOX, {1326});
        d->AddParam(Parameter_TargetChannelIndex, "targetChannelIndex", TYPE_INT, P_ANIMATABLE, 988)
            .Default(1)
            .Range(1, 99999)
            .Spinner(EDITTYPE_INT, 1455, 1456, 1.0f);
        return d;
    }();
    return *desc;
}

GenerateGuideDataModifier::GenerateGuideDataModifier(bool loading)
    : CurveStrandModifier(ClassRow, 0, CloneAs::Loaded),
      generator_(std::make_unique<Tavrin::Plugins::Kavrilon::GuideDataGenerator>()),
      loadedOrCloned_(loading)
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

GenerateGuideDataModifier::~GenerateGuideDataModifier() = default;

const std::map<std::string, int32_t>& GenerateGuideDataModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroup", Parameter_StrandGroup},
        {"randomSeed", Parameter_RandomSeed},
        {"generationMethod", Parameter_GenerationMethod},
        {"newChannelName", Parameter_NewChannelName},
        {"useTargetValueRange", Parameter_UseTargetValueRange},
        {"minimumTargetValue", Parameter_MinimumTargetValue},
        {"maximumTargetValue", Parameter_MaximumTargetValue},
        {"useSourceValueRange", Parameter_UseSourceValueRange},
        {"minimumSourceValue", Parameter_MinimumSourceValue},
        {"maximumSourceValue", Parameter_MaximumSourceValue},
        {"newChannelType", Parameter_NewChannelType},
        {"previousValueMultiplier", Parameter_PreviousValueMultiplier},
        {"currentValueMultiplier", Parameter_CurrentValueMultiplier},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"isStoringValues", Parameter_IsStoringValues},
        {"storedValues", Parameter_StoredValues},
        {"sampleValueCount", Parameter_SampleValueCount},
        {"seExprValue", Parameter_SeExprValue},
        {"targetData", Parameter_TargetData},
        {"storedValueStrandIds", Parameter_StoredValueStrandIds},
        {"storedValueFirstVertexIndices", Parameter_StoredValueFirstVertexIndices},
        {"targetChannelIndex", Parameter_TargetChannelIndex},
    });
    return names;
}

void GenerateGuideDataModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void GenerateGuideDataModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
    RunHostEntry("Generate guide data controls", [&] { UpdateControlStates(); });
}

void GenerateGuideDataModifier::OnBlockChanged(ParamID id)
{
    if (id == Parameter_GenerationMethod || id == Parameter_TargetData)
        UpdateControlStates();
}

void GenerateGuideDataModifier::UpdateControlStates()
{
    IParamBlock2* block = parameterBlock;
    IParamMap2* map = block ? block->GetMap(0) : nullptr;
    if (!map)
        return;
    const int method = block->GetInt(Parameter_GenerationMethod, 0);
    const int target = block->GetInt(Parameter_TargetData, 0);
    map->Enable(Parameter_TargetObject, false);
    map->Enable(Parameter_MaximumTargetValue, block->GetInt(Parameter_UseTargetValueRange, 0) != 0);
    map->Enable(Parameter_UseSourceValueRange, true);
    if (method == 0) {
        map->Enable(Parameter_MaximumTargetValue, false);
        map->Enable(Parameter_UseSourceValueRange, false);
    } else if (method == 1) {
        map->Enable(Parameter_UseSourceValueRange, false);
    } else if (method == 5 || method == 6) {
        map->Enable(Parameter_TargetObject, true);
    }
    for (ParamID id : {Parameter_NewChannelName, Parameter_SampleValueCount, Parameter_TargetChannelIndex, Parameter_NewChannelType})
        map->Enable(id, false);
    if (target == 1) {
        // The name is what the new channels are called: the one target that uses it offers it.
        map->Enable(Parameter_NewChannelName, true);
        map->Enable(Parameter_SampleValueCount, true);
        map->Enable(Parameter_NewChannelType, true);
    } else if (target == 5) {
        map->Enable(Parameter_TargetChannelIndex, true);
        map->Enable(Parameter_NewChannelType, true);
    }
}

void GenerateGuideDataModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode* node)
{
    using G = Tavrin::Plugins::Kavrilon::GuideDataGenerator;
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    IParamBlock2* block = parameterBlock;
    if (!hair || !block)
        return;
    UpdateChannels(hair);
    Interval validity = GetValidity(t);
    G& generator = *generator_;
    {
        EvaluationScope scope(*this, t, validity);
        // A modifier the user made keeps the operator's own stored values; a loaded or cloned one
        // takes them from its block.
        Tavrin::Core::CopyParameters(*this, generator, G::GetOperatorDefinition(), nullptr,
                                     loadedOrCloned_ ? nullptr : &ggd::StoredValueSet());
    }
    int channelIndex = 1;
    block->GetValue(Parameter_TargetChannelIndex, t, channelIndex, validity);
    generator.SetValue(G::Parameter_TargetChannelIndex, channelIndex > 1 ? channelIndex - 1 : 0);
    int packed = 0;
    block->GetValue(Parameter_TargetChannel, t, packed, validity);
    generator.SetTargetChannel(Tavrin::Kavrilon::UnpackStrandChannel(packed));

    INode* own = FindDependentNode(this);
    if (!own)
        own = node;
    const Matrix3 hairTM = own ? own->GetObjectTM(t, &validity) : Matrix3();
    const Geometry::Matrix34 hairTransform = own ? ToMatrix34(hairTM) : Geometry::Matrix34::Identity();

    std::vector<Tavrin::Plugins::Kavrilon::WorldSpacePolygonMesh> targets;
    INode* targetNode = nullptr;
    block->GetValue(Parameter_TargetObject, t, targetNode, validity);
    if (targetNode) {
        const Geometry::Matrix34 targetTransform = ToMatrix34(targetNode->GetObjectTM(t, &validity));
        Tavrin::Plugins::Kavrilon::WorldSpacePolygonMesh target;
        target.transform = Geometry::Inverse(hairTransform) * targetTransform;
        const ObjectState state = targetNode->EvalWorldState(t, TRUE);
        if (state.obj) {
            // A deforming target changes the distances as much as a moving one.
            validity &= state.obj->ObjectValidity(t);
            ConvertObjectGuard tri(state.obj, t, triObjectClassID);
            if (tri.Get()) {
                MNMesh polygons;
                polygons.SetFromTri(static_cast<TriObject*>(tri.Get())->mesh);
                Tavrin::Plugins::ConvertFromMNMesh(polygons, target.mesh, true, true, true, false);
            }
        }
        targets.push_back(std::move(target));
    }
    generator.SetObjects(targets.empty() ? nullptr : targets.data(), static_cast<int32_t>(targets.size()));

    bool storedValuesChanged = false;
    // The expression's "frame" is the evaluated frame.
    const float frame = static_cast<float>(t) / static_cast<float>(GetTicksPerFrame());
    generator.Evaluate(*hair, storedValuesChanged, hairTransform, frame);
    generator.SetObjects(nullptr, 0);
    if (storedValuesChanged)
        StoreQuietly(
            [&] { Tavrin::Core::CopyParameters(generator, *this, G::GetOperatorDefinition(), &ggd::StoredValueSet(), nullptr); });
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
    // The host keeps an object's validity only in the channels a modifier changes (here the vertex
    // colours, which hold no interval of a strands object): the local validity carries it as well.
    evaluatedAt_ = t;
    evaluatedValidity_ = validity;
}

Interval GenerateGuideDataModifier::LocalValidity(TimeValue t)
{
    Interval valid = CurveStrandModifier::LocalValidity(t);
    if (evaluatedAt_ && *evaluatedAt_ == t)
        valid &= evaluatedValidity_;
    return valid;
}

INT_PTR GenerateGuideDataModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                       INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<GenerateGuideDataModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Generate guide data rollout", [&] {
        if (message == WM_INITDIALOG)
            SetupChanButton(dialog, IDC_TARGET_CHANNEL, block, Parameter_TargetChannel, false);
        else if (message == WM_COMMAND && LOWORD(wParam) == IDC_TARGET_CHANNEL)
            OnChanButton(dialog, IDC_TARGET_CHANNEL, block, Parameter_TargetChannel, 0x11, 0);
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
