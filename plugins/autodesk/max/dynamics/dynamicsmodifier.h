#pragma once
// "Kv Dynamics": strands handed to the host's rigid-body physics as chains of jointed capsules,
// stepped with the scene's other bodies and read back; a run can be recorded into the block and
// played back without the physics. The class holds the block, its seven rollouts, five ramps along
// the strand and the presets; each node's state is a DynamicsModifier::Data in its ModContext.

#include <vector>

#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

class INode;
class ParamBlockDesc2;
class ParamMap2UserDlgProc;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID DynamicsModifierClassId(0x58833CA2, 0x1F0D53E7);

class DynamicsModifier : public QtDiagramUserModifier<DefaultModifier>, public KavrChanUserMod {
public:
    enum ParameterId : ParamID {
        Parameter_NodeData = 0,
        Parameter_NodeSID = 1,
        Parameter_Mass = 2,
        Parameter_Scale = 3,
        Parameter_Damping = 4,
        Parameter_Flex = 5,
        Parameter_ForceMult = 7,
        Parameter_Forces = 8,
        Parameter_AutoWisp = 9,
        Parameter_WispRad = 10,
        Parameter_WispScale = 11,
        Parameter_SelfCol = 12,
        Parameter_SelfSkip = 13,
        Parameter_MutCol = 14,
        Parameter_OrientDep = 15,
        Parameter_Soft = 16,
        Parameter_Bounce = 17,
        Parameter_Frict = 18,
        Parameter_Objects = 19,
        Parameter_ColEnable = 20,
        Parameter_UsePrim = 21,
        Parameter_SurfFrict = 22,
        Parameter_SurfBounce = 23,
        Parameter_SurfBounceVel = 24,
        Parameter_SurfSoft = 25,
        Parameter_SurfVelU = 26,
        Parameter_SurfVelV = 27,
        Parameter_KeyStep = 28,
        Parameter_StartSeg = 29,
        Parameter_MassDiagData = 30,
        Parameter_MassMap = 31,
        Parameter_MassChan = 32,
        Parameter_DampDiagData = 33,
        Parameter_DampMap = 34,
        Parameter_DampChan = 35,
        Parameter_FlexDiagData = 36,
        Parameter_FlexMap = 37,
        Parameter_FlexChan = 38,
        Parameter_WispScaleDiagData = 39,
        Parameter_WispScaleMap = 40,
        Parameter_WispScaleChan = 41,
        Parameter_SoftDiagData = 42,
        Parameter_SoftMap = 43,
        Parameter_SoftChan = 44,
        Parameter_PreviewCol = 45,
        Parameter_StartSegMap = 46,
        Parameter_StartSegChan = 47,
        Parameter_SwingLimit = 48,
        Parameter_RecordedVertexPositions = 49,
        Parameter_RecordedFrameTickCount = 50,
        Parameter_RecordedVertexCount = 51,
        Parameter_RecordedFirstFrame = 52,
        // The key step the recording stored its frames at; 0 in recordings of older scenes.
        Parameter_RecordedKeyStep = 53,
    };
    enum : int {
        IDD_DYNAMICS_PRESETS = 191,
        IDD_DYNAMICS_OPS = 202,
        IDD_DYNAMICS_PHYSICAL = 208,
        IDD_DYNAMICS_INTERNAL = 177,
        IDD_DYNAMICS_EXTERNAL = 461,
        IDD_DYNAMICS_MUTUAL = 179,
        IDD_DYNAMICS_SURFACES = 180,
        IDC_PRESETS = 1385,
        IDC_RESET = 1063,
        IDC_CAPTURE_STATE = 1064,
        IDC_START_SEG_CHAN = 1374,
        IDC_MASS_CHAN = 1332,
        IDC_DAMP_CHAN = 1337,
        IDC_FLEX_CHAN = 1334,
        IDC_WISP_SCALE_CHAN = 1343,
        IDC_SOFT_CHAN = 1340,
        IDC_MASS_DIAGRAM = 1315,
        IDC_DAMP_DIAGRAM = 1335,
        IDC_FLEX_DIAGRAM = 1316,
        IDC_WISP_SCALE_DIAGRAM = 1341,
        IDC_SOFT_DIAGRAM = 1338,
    };
    static constexpr int ClassRow = 10;
    static constexpr int DiagramCount = 5;

    class Data;
    class MassFXCallbacksHandler;

    explicit DynamicsModifier(bool loading = false);
    ~DynamicsModifier() override;

    Class_ID ClassID() override { return DynamicsModifierClassId; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void DeleteThis() override { delete this; }
    ChannelMask ChannelsUsed() override { return 19; }
    ChannelMask ChannelsChanged() override { return 2; }
    Class_ID InputType() override;

    // Guarded: a failure is logged, the simulation stays idle and the stack keeps its input.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void NotifyInputChanged(const Interval& changeInt, PartID partID, RefMessage message, ModContext* mc) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

    void RefreshViews(TimeValue t) override;
    void OnCurveEdited() override;

    // Asks first; No changes nothing. Every parameter back to its default, flat ramps, then the
    // preset's damping and flex.
    void ApplyPreset(int index);
    // Both work only while the rollouts are open.
    void ResetRecordedData();
    void CaptureStateFromScene();
    void ResetDiagrams();

    bool IsSimulationInitialized() const { return simulationInitialized_; }
    void SetSimulationInitialized(bool initialized) { simulationInitialized_ = initialized; }
    // Whether a change of the parameter stops a running simulation from being stepped.
    static bool ClearsSimulationSetup(ParamID id);

    static ParamBlockDesc2& BlockDescription();
    static ParamMap2UserDlgProc* PresetsDlgProc();
    static ParamMap2UserDlgProc* OpsDlgProc();
    static ParamMap2UserDlgProc* PPDlgProc();
    static ParamMap2UserDlgProc* IFDlgProc();
    static ParamMap2UserDlgProc* MFDlgProc();
    // The interface remembered while the rollouts are open, or null.
    static IObjParam* EditInterface();

private:
    bool simulationInitialized_ = false;
    std::vector<INode*> renderStash_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
