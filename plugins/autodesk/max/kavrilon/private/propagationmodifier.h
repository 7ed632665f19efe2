#pragma once
// "Kv Strand Propagation": new strands grown out of the strands reaching the modifier, placed along
// each base strand, turned around it and tilted, shaped along their length by three curves. The
// work is the Propagator operator's; this class binds its block and curves to it, one operator per
// node the modifier is applied to.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operators/generators/propagation.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class ParamBlockDesc2;
class ParamMap2UserDlgProc;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID PropagationModifierClassId(0x46C0CFE5, 0x6577BE83);

class PropagationModifier : public QtDiagramUserModifier<DefaultModifier>,
                            public KavrChanUserMod,
                            public Tavrin::Plugins::Kavrilon::RenderRepresentable,
                            public MaxParameterContainer,
                            public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_PropOnGroupId = 0,
        Parameter_AssignGroupId = 1,
        Parameter_PerStrCount = 2,
        Parameter_Method = 3,
        Parameter_Count = 4,
        Parameter_RendCount = 5,
        Parameter_RandSeed = 6,
        Parameter_NumSegs = 7,
        Parameter_LowRange = 8,
        Parameter_HighRange = 9,
        Parameter_GlobLength = 10,
        Parameter_LengthRand = 11,
        Parameter_NumTwistSides = 12,
        Parameter_GlobTwist = 13,
        Parameter_TwistRand = 14,
        Parameter_GlobFanDir = 15,
        Parameter_FanRand = 16,
        Parameter_LengthDiagData = 17,
        Parameter_TwistDiagData = 18,
        Parameter_FanDiagData = 19,
        Parameter_FaceSurf = 20,
        Parameter_IsLengthRelativeToBaseStrand = 21,
        Parameter_StrandGroupPattern = 22,
        Parameter_PropagatorId = 26,
        Parameter_DistributionCurveData = 27,
        Parameter_PerStrandSideIndices = 29,
        Parameter_PerStrandSideLengthsRandomness = 51,
        Parameter_TextureMappingMethod = 52,
    };
    enum : int {
        IDD_PROPAGATION_SETTINGS = 200,
        IDD_PROPAGATION_CURVES = 514,
        IDC_PROPAGATION_TOOLBAR = 1388,
        IDC_UNIFORM_BUTTON = 17776,
        IDC_RANDOM_BUTTON = 17777,
        IDC_VERTEX_BUTTON = 17778,
    };
    static constexpr int ClassRow = 17;

    // One operator per node, with the placement it keeps between evaluations.
    class Data : public LocalModData {
    public:
        explicit Data(PropagationModifier* owner) : modifier(owner) {}
        LocalModData* Clone() override { return new Data(*this); }
        void Apply(TimeValue t, ObjectState* os);

        PropagationModifier* modifier;
        Tavrin::Plugins::Kavrilon::Propagator propagator;
    };

    explicit PropagationModifier(bool loading = false);
    ~PropagationModifier() override;

    Class_ID ClassID() override { return PropagationModifierClassId; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void DeleteThis() override { delete this; }
    Class_ID InputType() override { return defObjectClassID; }
    ChannelMask ChannelsUsed() override { return 0x23FF; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    BOOL ChangeTopology() override { return TRUE; }
    int HasUVW() override { return 1; }

    // Guarded: a failure is logged and the stack keeps its input.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

    bool SetRenderingScene(bool isRendering, bool invalidate) override;
    void RefreshViews(TimeValue t) override;
    void OnCurveEdited() override;

    // The container the operator and groom templates read: the block under the operator's names,
    // the three curves served from their diagrams.
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return parameterBlock; }
    IParamBlock2* GetParamBlock() override { return parameterBlock; }
    using QtDiagramUserModifier<DefaultModifier>::GetParamBlock;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using MaxParameterContainer::GetValue;
    using MaxParameterContainer::SetValue;
    void GetValue(int32_t index, std::vector<float>& values) const override;
    void SetValue(int32_t index, Span<const float> values) override;

    // False until the next evaluation after a change that moves the new strands.
    bool IsOperatorPrepared() const { return operatorPrepared; }
    static bool ClearsOperatorPreparation(ParamID id);

    static ParamBlockDesc2& BlockDescription();
    // The procedure of the settings rollout: its distribution toolbar.
    static ParamMap2UserDlgProc* MainDlgProc();
    // Presses exactly the button of "method" at time 0.
    static void RefreshDistributionToolbar(HWND dialog, IParamBlock2* block);

protected:
    // The evaluation's time while the operator copies its values, so a stack evaluated at another
    // time than the host's (a render of a later frame) reads that time's values.
    TimeValue GetContainerTime() const override;

private:
    friend class Data;
    const MaxCurveDiagramData* DiagramOfParameter(int32_t id) const;
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os);

    bool operatorPrepared = false;
    std::optional<TimeValue> evaluationTime;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
