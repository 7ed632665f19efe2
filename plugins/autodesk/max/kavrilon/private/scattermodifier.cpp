#include "plugins/autodesk/max/kavrilon/private/scattermodifier.h"

#include <memory>
#include <vector>

#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "operators/shaping/scatter.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace scattermodifier_detail {

ScatterModifier::OpsDlgProc& Procedure()
{
    static ScatterModifier::OpsDlgProc procedure;
    return procedure;
}

// Nodes whose object, evaluated now, hands out strands.
bool HandsOutStrands(INode* node)
{
    Interface* core = GetCOREInterface();
    Object* object = node && core ? node->EvalWorldState(core->GetTime(), TRUE).obj : nullptr;
    return object && object->GetInterface(static_cast<ULONG>(HairInterfaceId)) != nullptr;
}

}  // namespace scattermodifier_detail

namespace sctm = scattermodifier_detail;

ParamBlockDesc2& ScatterModifier::BlockDescription()
{
    // Hair and guides nodes, each once; they convert to the strands class.
    static SceneObjectValidator validator(Parameter_ReferenceObjects, StrandsInputTypeClassId, static_cast<SClass_ID>(-1));
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_SCATTER, 1069, 4000, &sctm::Procedure()});
        d->AddParam(Parameter_ReferenceObjects, "referenceObjects", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 929)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {IDC_REFERENCE_LIST, IDC_ADD_REFERENCE, 0, IDC_REMOVE_REFERENCE})
            .Validator(&validator);
        d->AddParam(Parameter_RandomSeed, "randomSeed", TYPE_INT, P_ANIMATABLE, 469)
            .Default(1)
            .Range(1, 9999)
            .Spinner(EDITTYPE_INT, 1449, 1450, SPIN_AUTOSCALE);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_UseBaseStrandShape, "useBaseStrandShape", TYPE_BOOL, 0, 1066).Default(1).Control(TYPE_SINGLECHECKBOX, {1675});
        d->AddParam(Parameter_DistributionChannel, "distributionChannel", TYPE_INT, 0, 684).Default(0);
        d->AddParam(Parameter_DistributionMap, "distributionMap", TYPE_TEXMAP, 0, 1068).Control(TYPE_TEXMAPBUTTON, {1673});
        d->AddParam(Parameter_DistributionMethod, "distributionMethod", TYPE_INT, P_ANIMATABLE, 468).Default(0).Control(TYPE_COMBOBOX, {1677, 3, 588, 1070, 1071});
        d->AddParam(Parameter_TargetWidthMethod, "targetWidthMethod", TYPE_INT, P_ANIMATABLE, 1073).Default(2).Control(TYPE_COMBOBOX, {1003, 3, 1074, 1075, 1076});
        return d;
    }();
    return *desc;
}

ScatterModifier::ScatterModifier(bool)
    : CurveStrandModifier(ClassRow, 0, CloneAs::New), scatter_(std::make_unique<Tavrin::Plugins::Kavrilon::Scatter>())
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

ScatterModifier::~ScatterModifier() = default;

const std::map<std::string, int32_t>& ScatterModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"randomSeed", Parameter_RandomSeed},
        {"useBaseStrandShape", Parameter_UseBaseStrandShape},
        {"distributionMethod", Parameter_DistributionMethod},
        {"targetWidthMethod", Parameter_TargetWidthMethod},
    });
    return names;
}

void ScatterModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void ScatterModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    IParamBlock2* block = parameterBlock;
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !block)
        return;
    UpdateChannels(hair);
    Interval valid = GetValidity(t);
    {
        EvaluationScope scope(*this, t, valid);
        Tavrin::Core::CopyParameters(*this, *scatter_, Tavrin::Plugins::Kavrilon::Scatter::GetOperatorDefinition());
    }
    int channel = 0;
    block->GetValue(Parameter_DistributionChannel, t, channel, valid);
    scatter_->SetDistributionChannel(Tavrin::Kavrilon::UnpackStrandChannel(channel));
    Texmap* map = ReadTexmap(block, Parameter_DistributionMap, t, valid);
    UpdateTexmaps(valid, t, map);
    std::shared_ptr<HostTextureMap> holder;
    scatter_->SetDistributionMap(StrandModifierMap(holder, map, false));

    std::vector<std::unique_ptr<ConvertObjectGuard>> guards;
    std::vector<Tavrin::Kavrilon::IHair*> references;
    for (int i = 0; i < block->Count(Parameter_ReferenceObjects); ++i) {
        INode* reference = block->GetINode(Parameter_ReferenceObjects, t, i);
        if (!reference)
            continue;
        const ObjectState state = reference->EvalWorldState(t, TRUE);
        if (!state.obj)
            continue;
        // The result follows the references' strands and placement, which change apart from the block.
        valid &= state.obj->ObjectValidity(t);
        reference->GetObjectTM(t, &valid);
        auto guard = std::make_unique<ConvertObjectGuard>(state.obj, t, StrandsInputTypeClassId);
        if (!guard->Get())
            continue;
        auto* referenceHair =
            static_cast<Tavrin::Kavrilon::IHair*>(guard->Get()->GetInterface(static_cast<ULONG>(HairInterfaceId)));
        if (!TAVRIN_CHECK(referenceHair != nullptr, "referenceHair != nullptr"))
            continue;
        references.push_back(referenceHair);
        guards.push_back(std::move(guard));
    }
    scatter_->Apply(*hair, references, *hair);
    os->obj->UpdateValidity(GEOM_CHAN_NUM, valid);
}

INT_PTR ScatterModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<ScatterModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Scatter rollout", [&] {
        if (message == WM_INITDIALOG) {
            SetupChanButton(dialog, IDC_DISTRIBUTION_CHANNEL, block, Parameter_DistributionChannel, false);
            return;
        }
        if (message != WM_COMMAND)
            return;
        if (LOWORD(wParam) == IDC_DISTRIBUTION_CHANNEL)
            OnChanButton(dialog, IDC_DISTRIBUTION_CHANNEL, block, Parameter_DistributionChannel, 0x11, 0);
        if (LOWORD(wParam) == IDC_ADD_MULTIPLE) {
            AddMultipleHitCallback& callback = AddMultipleHitCallback::Instance();
            callback.Setup(block, Parameter_ReferenceObjects, sctm::HandsOutStrands);
            if (Interface* core = GetCOREInterface())
                core->DoHitByNameDialog(&callback);
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
