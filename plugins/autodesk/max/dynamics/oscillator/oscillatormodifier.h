#pragma once
// "Kv Oscillator": strands swing and settle after their roots move. The simulation is the
// host-free Oscillator's; this class maps its block, maps and channels onto it, steps it once per
// evaluated time and hands it the space warps of its force-field list.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierbase.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class ParamBlockDesc2;
class ParamMap2UserDlgProc;

namespace Tavrin::Plugins::Kavrilon {
class Oscillator;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HostTextureMap;

constexpr Class_ID OscillatorModifierClassId(0xC2EA9326, 0x8C67E993);

// Below this step the oscillator is stepped as it comes; a longer one (a jump forward in time) is
// split into steps of at most one frame, so that the integration stays stable.
int32_t OscillatorSubstepCount(TimeValue step, TimeValue ticksPerFrame);

class OscillatorModifier : public QtDiagramUserModifier<DynamicsModifierBase>,
                           public KavrChanUserMod,
                           public MaxParameterContainer,
                           public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroupPattern = 0,
        Parameter_Amount = 1,
        Parameter_AmountMap = 2,
        Parameter_AmountChannel = 3,
        Parameter_IterationCount = 4,
        Parameter_Damping = 5,
        Parameter_DampingMap = 6,
        Parameter_DampingChannel = 7,
        Parameter_TimeScale = 8,
        Parameter_Stiffness = 9,
        Parameter_StiffnessMap = 10,
        Parameter_StiffnessChannel = 11,
        Parameter_Inertia = 12,
        Parameter_InertiaMap = 13,
        Parameter_InertiaChannel = 14,
        Parameter_Gravity = 15,
        Parameter_ForceFields = 16,
    };
    enum : int {
        IDD_OSCILLATOR = 516,
        IDC_AMOUNT_CHANNEL = 1554,
        IDC_DAMPING_CHANNEL = 1558,
        IDC_STIFFNESS_CHANNEL = 1562,
        IDC_INERTIA_CHANNEL = 1566,
        IDC_FORCE_FIELDS_LIST = 1639,
        IDC_FORCE_FIELDS_ADD = 1640,
        IDC_FORCE_FIELDS_REMOVE = 1641,
        IDC_FORCE_FIELDS_ADD_MULTIPLE = 1642,
    };
    static constexpr int ClassRow = 58;

    explicit OscillatorModifier(bool loading = false);
    ~OscillatorModifier() override;

    Class_ID ClassID() override { return OscillatorModifierClassId; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void DeleteThis() override { delete this; }
    CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    BOOL ChangeTopology() override { return FALSE; }
    ChannelMask ChannelsUsed() override { return 0x93; }
    ChannelMask ChannelsChanged() override { return 0x2; }
    Class_ID InputType() override;

    // Guarded: a failure is logged and the stack keeps its input.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    // The block's values; the simulation state starts afresh.
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    // Only block 0 is the modifier's.
    IParamBlock2* GetParamBlockByID(BlockID id) override { return id == 0 ? parameterBlock : nullptr; }

    void RefreshViews(TimeValue t) override;

    Tavrin::Plugins::Kavrilon::HairSimulatorBase* GetSimulator() override;
    float GetForceScale() override { return 25.0f; }

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return parameterBlock; }
    IParamBlock2* GetParamBlock() override { return parameterBlock; }
    using QtDiagramUserModifier<DynamicsModifierBase>::GetParamBlock;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    // Null before the first evaluation and after a clone.
    const Tavrin::Plugins::Kavrilon::Oscillator* GetOscillator() const { return oscillator_.get(); }

    static ParamBlockDesc2& BlockDescription();
    static ParamMap2UserDlgProc* DlgProc();

protected:
    // The evaluation's time while the operator copies its values.
    TimeValue GetContainerTime() const override;

private:
    void Evaluate(TimeValue t, ObjectState* os);

    TimeValue previousTime_ = 99999;
    std::unique_ptr<Tavrin::Plugins::Kavrilon::Oscillator> oscillator_;
    uint64_t topologyHash_ = 0;
    std::optional<TimeValue> evaluationTime_;
    // The four maps as the operator samples them; kept while the operator may read them.
    std::unique_ptr<HostTextureMap> maps_[4];
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
