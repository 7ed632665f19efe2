/*
 * Runs a stateful oscillator over the hair that passes through the modifier stack, keeping the
 * operator from one evaluation to the next. A block description built once ties the parameters to
 * the rollout's controls, and a dialog procedure handles the channel buttons and the picking of
 * several space warps. Evaluation copies the parameters into the operator, attaches maps and
 * channels from one shared table, then either starts afresh or steps from the previous time to the
 * current one. The result therefore depends on the order of evaluated times: going forward
 * continues the motion, going back starts it again.
 */
#include "plugins/autodesk/max/dynamics/oscillator/oscillatormodifier.h"

#include <vector>

#include "core/operatordefinition.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/refs/remapdir.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/forcefieldvalidator.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodeskmaxtypes.h"
#include "python/simulation/oscillator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace oscillatormodifier_detail {

using M = OscillatorModifier;
using Tavrin::Plugins::Kavrilon::Oscillator;

// Each scaled quantity: its map and channel parameters and where the operator takes them.
struct ScaledQuantity {
    ParamID map;
    ParamID channel;
    // The rollout's channel button; the dialog procedure uses it to find the channel parameter a
    // click belongs to.
    int button;
    // Pointers to members rather than to data, because the operator is replaced at each restart;
    // they are applied to whichever one is current.
    Tavrin::Kavrilon::TextureChannelSampler Oscillator::*sampler;
    Tavrin::Kavrilon::StrandChannel Oscillator::*strandChannel;
};

// The row order is a contract: the row index also selects the slot in the modifier's kept maps,
// and the evaluation passes the four maps on by position as amount, damping, stiffness and
// inertia. A new or moved row needs the same change there.
constexpr ScaledQuantity kScaledQuantities[] = {
    {M::Parameter_AmountMap, M::Parameter_AmountChannel, M::IDC_AMOUNT_CHANNEL, &Oscillator::amountMap,
     &Oscillator::amountChannel},
    {M::Parameter_DampingMap, M::Parameter_DampingChannel, M::IDC_DAMPING_CHANNEL, &Oscillator::dampingMap,
     &Oscillator::dampingChannel},
    {M::Parameter_StiffnessMap, M::Parameter_StiffnessChannel, M::IDC_STIFFNESS_CHANNEL, &Oscillator::stiffnessMap,
     &Oscillator::stiffnessChannel},
    {M::Parameter_InertiaMap, M::Parameter_InertiaChannel, M::IDC_INERTIA_CHANNEL, &Oscillator::inertiaMap,
     &Oscillator::inertiaChannel},
};

class OscillatorDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
        // Without a block there is no parameter to show or change, so the message is left
        // unhandled.
        if (!block)
            return FALSE;
        RunHostEntry("Oscillator rollout", [&] {
            if (message == WM_INITDIALOG) {
                // The buttons are set up from the stored channels as soon as the dialog exists,
                // before a click can arrive.
                for (const ScaledQuantity& q : kScaledQuantities)
                    SetupChanButton(dialog, q.button, block, q.channel, false);
                return;
            }
            if (message != WM_COMMAND)
                return;
            // The low word of a command message is the control's id; the notification code in the
            // high word is not looked at.
            const int control = LOWORD(wParam);
            for (const ScaledQuantity& q : kScaledQuantities)
                if (control == q.button)
                    OnChanButton(dialog, q.button, block, q.channel, 4095, 1);
            if (control == M::IDC_FORCE_FIELDS_ADD_MULTIPLE) {
                AddMultipleHitCallback& callback = AddMultipleHitCallback::Instance();
                // The callback is one shared instance, so it has to be pointed at this block and
                // its force field table before the dialog opens; otherwise the picks would follow
                // an earlier setup.
                callback.Setup(block, M::Parameter_ForceFields, IsSpaceWarpNode);
                if (Interface* core = GetCOREInterface())
                    core->DoHitByNameDialog(&callback);
            }
        });
        return FALSE;
    }
};

}  // namespace oscillatormodifier_detail

namespace osm = oscillatormodifier_detail;

// Rounds the number of frames in a step up, so that no substep has to cover more than about one
// frame. With 160 ticks per frame, a step of 400 gives (400 + 159) / 160 = 3, and a step of 160
// gives 1. Zero, negative and unusable inputs also give 1, which matters because the caller
// divides by the result. The sum is made in 64 bits so that a very long step cannot overflow it.
int32_t OscillatorSubstepCount(TimeValue step, TimeValue ticksPerFrame)
{
    if (step <= 0 || ticksPerFrame <= 0 || step <= ticksPerFrame)
        return 1;
    return static_cast<int32_t>((static_cast<int64_t>(step) + ticksPerFrame - 1) / ticksPerFrame);
}

ParamMap2UserDlgProc* OscillatorModifier::DlgProc()
{
    // The procedure has no fields of its own and takes the block from the map in each message, so
    // one instance can serve every rollout.
    static osm::OscillatorDlgProc procedure;
    return &procedure;
}

ParamBlockDesc2& OscillatorModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        // The map brings in the dialog procedure; the control ids in the parameters below refer to
        // controls of this dialog.
        d->AddMap({0, IDD_OSCILLATOR, 798, 4000, DlgProc()});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        struct FloatRow {
            ParamID id;
            const char* name;
            int label;
            float value;
            float high;
            int edit;
            int spinner;
        };
        struct MapRow {
            ParamID map;
            const char* mapName;
            int mapLabel;
            int mapButton;
            ParamID channel;
            const char* channelName;
            int channelLabel;
        };
        // The lower limit is fixed at zero for these quantities; a row chooses just the default
        // and the upper limit.
        const auto addFloat = [d](const FloatRow& row) {
            d->AddParam(row.id, row.name, TYPE_FLOAT, P_ANIMATABLE, row.label)
                .Default(row.value)
                .Range(0.0f, row.high)
                .Spinner(EDITTYPE_FLOAT, row.edit, row.spinner, -1.0f);
        };
        // Adds a map and its channel together. The channel gets no control here, because its
        // button is served by the dialog procedure through the table of scaled quantities.
        const auto addMap = [d](const MapRow& row) {
            d->AddParam(row.map, row.mapName, TYPE_TEXMAP, 0, row.mapLabel).Control(TYPE_TEXMAPBUTTON, {row.mapButton});
            d->AddParam(row.channel, row.channelName, TYPE_INT, 0, row.channelLabel).Default(0);
        };
        addFloat({Parameter_Amount, "amount", 785, 1.0f, 1.0f, 1551, 1552});
        addMap({Parameter_AmountMap, "amountMap", 786, 1553, Parameter_AmountChannel, "amountChannel", 682});
        d->AddParam(Parameter_IterationCount, "iterationCount", TYPE_INT, P_ANIMATABLE, 787)
            .Default(4)
            .Range(1, 100)
            .Spinner(EDITTYPE_INT, 1569, 1570, -1.0f);
        addFloat({Parameter_Damping, "damping", 788, 0.3f, 10.0f, 1555, 1556});
        addMap({Parameter_DampingMap, "dampingMap", 789, 1557, Parameter_DampingChannel, "dampingChannel", 790});
        addFloat({Parameter_TimeScale, "timeScale", 668, 1.0f, 100.0f, 1361, 1362});
        addFloat({Parameter_Stiffness, "stiffness", 791, 1.0f, 100.0f, 1559, 1560});
        addMap({Parameter_StiffnessMap, "stiffnessMap", 792, 1561, Parameter_StiffnessChannel, "stiffnessChannel", 793});
        addFloat({Parameter_Inertia, "inertia", 794, 0.1f, 100.0f, 1563, 1564});
        addMap({Parameter_InertiaMap, "inertiaMap", 795, 1565, Parameter_InertiaChannel, "inertiaChannel", 796});
        // Three edit and spinner pairs, one per axis: 1573 with 1574, 1577 with 1578, and 1579
        // with 1580.
        d->AddParam(Parameter_Gravity, "gravity", TYPE_POINT3, P_ANIMATABLE, 797)
            .Default(Point3(0.0f, 0.0f, 0.0f))
            .Range(Point3(-100.0f, -100.0f, -100.0f), Point3(100.0f, 100.0f, 100.0f))
            .Spinner(EDITTYPE_FLOAT, 1573, 1574, -1.0f)
            .Control(TYPE_SPINNER, {1573, 1574, 1577, 1578, 1579, 1580});
        // The table starts empty and grows with the picks. The 0 among the control ids stands in
        // the place of a replace button, which this rollout does not have.
        d->AddParam(Parameter_ForceFields, "forceFields", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {IDC_FORCE_FIELDS_LIST, IDC_FORCE_FIELDS_ADD, 0, IDC_FORCE_FIELDS_REMOVE})
            .Validator(GetForceFieldValidator());
        return d;
    }();
    return *desc;
}

OscillatorModifier::OscillatorModifier(bool)
{
    SetNodeListParamIds(-1, Parameter_ForceFields);
    // The description has to exist before the next step, since the automatic blocks are made from
    // the descriptions attached to the class descriptor.
    BlockDescription();
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
}

OscillatorModifier::~OscillatorModifier() = default;

void OscillatorModifier::GetClassName(MSTR& name, bool) const { name = GetString(784); }

MSTR OscillatorModifier::GetObjectName() { return MSTR(GetString(784)); }

Class_ID OscillatorModifier::InputType() { return StrandsInputTypeClassId; }

// Lists the parameters with plain values. Maps and channels are left out because the evaluation
// sets them on the operator itself, row by row.
const std::map<std::string, int32_t>& OscillatorModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"amount", Parameter_Amount},
        {"damping", Parameter_Damping},
        {"timeScale", Parameter_TimeScale},
        {"stiffness", Parameter_Stiffness},
        {"inertia", Parameter_Inertia},
        {"gravity", Parameter_Gravity},
        {"iterationCount", Parameter_IterationCount},
    });
    return names;
}

// Null until the first evaluation creates the operator. A restart destroys the old operator, so a
// pointer obtained here must not be kept across evaluations.
Tavrin::Plugins::Kavrilon::HairSimulatorBase* OscillatorModifier::GetSimulator() { return oscillator_.get(); }

// While the evaluation copies parameters, this answers with the evaluated time, so animated values
// are read at that frame; at other times the container's own time applies.
TimeValue OscillatorModifier::GetContainerTime() const
{
    return evaluationTime_ ? *evaluationTime_ : MaxParameterContainer::GetContainerTime();
}

RefResult OscillatorModifier::NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                                               RefMessage message, bool propagate)
{
    RunHostEntry("Parameter change", [&] {
        DynamicsModifierBase::NotifyRefChanged(changeInterval, target, part, message, propagate);
    });
    // The base's own result is not passed on; the host receives success for every change.
    return REF_SUCCEED;
}

void OscillatorModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

ReferenceTarget* OscillatorModifier::Clone(RemapDir& remap)
{
    auto* clone = new OscillatorModifier(false);
    remap.AddEntry(this, clone);
    BaseClone(this, clone, remap);
    return clone;
}

void OscillatorModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Begin editing", [&] { BeginEditing(TableDescriptor(ClassRow), ip, flags, prev); });
}

void OscillatorModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("End editing", [&] { EndEditing(TableDescriptor(ClassRow), ip, flags, next); });
}

void OscillatorModifier::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    RunHostEntry("Modifier evaluation", [&] { Evaluate(t, os); });
}

// Needs an object that offers the hair interface and a parameter block; both are checked before
// any state changes. The strands are then simulated in place, so the object leaves with the moved
// points.
void OscillatorModifier::Evaluate(TimeValue t, ObjectState* os)
{
    using Tavrin::Plugins::Kavrilon::Oscillator;
    Object* object = os ? os->obj : nullptr;
    auto* hair = object ? static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId)))
                        : nullptr;
    TAVRIN_CHECK_LOGIC(hair != nullptr, "hair != nullptr");
    TAVRIN_CHECK_LOGIC(parameterBlock != nullptr, "pblock != nullptr");
    UpdateChannels(hair);

    // Saved before the member is overwritten, because both the restart test and the length of the
    // step need the old time.
    const TimeValue previous = previousTime_;
    // The hash is kept at every evaluation, so the frame after a restart does not restart again.
    const uint64_t hash = hair->GetTopologyHash();
    // A missing operator, a step back in time or a different topology invalidates the stored
    // motion. Evaluating the same time again is no restart: it runs one substep of zero length.
    const bool restart = !oscillator_ || t < previous || hash != topologyHash_;
    topologyHash_ = hash;
    previousTime_ = t;
    if (restart)
        oscillator_ = std::make_unique<Oscillator>();

    Interval validity = FOREVER;
    {
        // The destructor clears the time on leaving the block, even by an exception, so later
        // reads outside the evaluation do not keep using this frame.
        struct EvaluationTime {
            std::optional<TimeValue>& time;
            ~EvaluationTime() { time.reset(); }
        } scoped{evaluationTime_};
        scoped.time = t;
        // Parameters are copied once, at the evaluated time, and hold for all substeps below.
        Tavrin::Core::CopyParameters(*this, *oscillator_, Oscillator::GetOperatorDefinition());
    }
    Texmap* maps[4] = {};
    for (size_t i = 0; i < std::size(osm::kScaledQuantities); ++i) {
        const osm::ScaledQuantity& q = osm::kScaledQuantities[i];
        ReferenceTarget* target = nullptr;
        parameterBlock->GetValue(q.map, t, target, validity);
        // A target that is no texture map becomes null, and the quantity then has no map.
        maps[i] = dynamic_cast<Texmap*>(target);
        // The modifier owns the wrapper and the sampler gets a raw pointer to it. Replacing the
        // wrapper frees the one given out at the previous evaluation, so the sampler has to be
        // reassigned straight afterwards, before anything samples it.
        maps_[i] = maps[i] ? std::make_unique<HostTextureMap>(maps[i], -1) : nullptr;
        (*oscillator_).*(q.sampler) = Tavrin::Kavrilon::TextureChannelSampler(maps_[i].get());
        int channel = 0;
        parameterBlock->GetValue(q.channel, t, channel, validity);
        (*oscillator_).*(q.strandChannel) = Tavrin::Kavrilon::UnpackStrandChannel(channel);
    }
    UpdateTexmaps(validity, t, maps[0], maps[1], maps[2], maps[3]);
    UpdateCollisionMeshes(t, validity);

    INode* modifierNode = FindDependentNode(this);
    // Without a node there is no transform to simulate with, so the evaluation ends before any
    // step.
    if (!TAVRIN_CHECK(modifierNode != nullptr, "modifierNode != nullptr"))
        return;
    // The host counts 4800 ticks to the second, so 160 ticks are a thirtieth of a second.
    const auto secondsOf = [](TimeValue ticks) { return static_cast<float>(ticks) / 4800.0f; };
    if (restart) {
        // A fresh operator only records where the strands are.
        oscillator_->Simulate(*hair, ToMatrix34(modifierNode->GetObjectTM(t)), -1.0f, secondsOf(t));
    } else {
        const TimeValue step = t - previous;
        const int32_t substeps = OscillatorSubstepCount(step, GetTicksPerFrame());
        std::vector<Vector3> input;
        // Simulating writes into the hair, so its incoming points are saved when more than one
        // substep will run. A single substep needs no copy.
        if (substeps > 1) {
            input.resize(static_cast<size_t>(hair->GetVertexCount()));
            if (!input.empty())
                hair->GetVertices(0, hair->GetVertexCount(), input.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        }
        TimeValue at = previous;
        for (int32_t k = 0; k < substeps; ++k) {
            // Cuts the step into nearly equal parts ending exactly at the evaluated time. From 0
            // to 400 in three substeps the ends are 133, 266 and 400, so the parts are 133, 133
            // and 134 ticks. The product is formed in 64 bits because a long step times the
            // substep number may not fit in 32.
            const TimeValue next = k + 1 == substeps ? t : previous + static_cast<TimeValue>((int64_t(step) * (k + 1)) / substeps);
            // Every substep after the first gets the incoming points back, so it works from the
            // stack's input and not from the previous substep's output; the motion itself is
            // carried by the operator.
            if (k > 0 && !input.empty())
                hair->SetVertices(0, static_cast<int32_t>(input.size()), input.data(),
                                  Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
            // The node's transform is taken at the end of each substep, so its movement during a
            // long step is followed piece by piece instead of in one jump.
            oscillator_->Simulate(*hair, ToMatrix34(modifierNode->GetObjectTM(next)), secondsOf(next - at), secondsOf(next));
            at = next;
        }
    }
    // The geometry is valid for this one instant, whatever the parameters allow, because it
    // depends on the operator's history. A wider interval would let the host reuse it at other
    // times and skip the steps between.
    object->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
