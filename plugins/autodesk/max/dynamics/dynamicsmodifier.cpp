#include "plugins/autodesk/max/dynamics/dynamicsmodifier.h"

#include <iterator>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierdata.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace dynamicsmodifier_detail {

using M = DynamicsModifier;

constexpr int kChannelKinds = 0xFFF;
constexpr Class_ID kNoClassAccepted(0xFFFFFFFFu, 0xFFFFFFFFu);
constexpr SClass_ID kNoSuperClassAccepted = static_cast<SClass_ID>(-1);

const std::vector<CurveDiagramKnot> kFlatRamp = {
    {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};

struct Preset {
    const char* name;
    float damping;
    float flex;
};
constexpr Preset kPresets[] = {
    {"Default", 0.5f, 1000.0f},        {"Short springy hair", 100.0f, 100000.0f}, {"Long springy hair", 1000.0f, 10000.0f},
    {"Long heavy hair", 100.0f, 1.0f}, {"Light fur", 100.0f, 100.0f},             {"Wet hair", 100.0f, 1.0f},
};

IObjParam*& RememberedInterface()
{
    static IObjParam* ip = nullptr;
    return ip;
}

DynamicsModifier* OwnerOf(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? dynamic_cast<DynamicsModifier*>(block->GetOwner()) : nullptr;
}

// The channel buttons of one rollout and the parameters they set.
struct ChannelButton {
    int control;
    ParamID parameter;
};

// A rollout procedure: its channel buttons, and what its own buttons do.
class DynamicsRolloutDlgProc : public KavrObjBaseDlgProc {
public:
    DynamicsRolloutDlgProc(const char* name, std::vector<ChannelButton> buttons) : name_(name), buttons_(std::move(buttons)) {}

    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        DynamicsModifier* modifier = OwnerOf(map);
        IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
        if (!modifier || !block)
            return FALSE;
        RunHostEntry(name_, [&] {
            if (message == WM_INITDIALOG) {
                for (const ChannelButton& b : buttons_)
                    SetupChanButton(dialog, b.control, block, b.parameter, false);
                Initialize(dialog);
                return;
            }
            if (message != WM_COMMAND)
                return;
            const int control = LOWORD(wParam);
            for (const ChannelButton& b : buttons_)
                if (control == b.control)
                    OnChanButton(dialog, b.control, block, b.parameter, kChannelKinds, map->GetMapID());
            Command(*modifier, dialog, control, HIWORD(wParam));
        });
        return FALSE;
    }

protected:
    virtual void Initialize(HWND) {}
    virtual void Command(DynamicsModifier&, HWND, int, int) {}

private:
    const char* name_;
    std::vector<ChannelButton> buttons_;
};

class PresetsProcedure final : public DynamicsRolloutDlgProc {
public:
    PresetsProcedure() : DynamicsRolloutDlgProc("Dynamics presets rollout", {}) {}

protected:
    void Initialize(HWND dialog) override
    {
        SendDlgItemMessageW(dialog, M::IDC_PRESETS, CB_RESETCONTENT, 0, 0);
        for (const Preset& p : kPresets) {
            const std::wstring name = Tavrin::Utf8ToUtf16(p.name);
            SendDlgItemMessageW(dialog, M::IDC_PRESETS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        }
        SendDlgItemMessageW(dialog, M::IDC_PRESETS, CB_SETCURSEL, 0, 0);
    }
    void Command(DynamicsModifier& modifier, HWND dialog, int control, int notification) override
    {
        if (control != M::IDC_PRESETS || notification != CBN_SELCHANGE)
            return;
        const auto index = static_cast<int>(SendDlgItemMessageW(dialog, M::IDC_PRESETS, CB_GETCURSEL, 0, 0));
        modifier.ApplyPreset(index);
    }
};

class OpsProcedure final : public DynamicsRolloutDlgProc {
public:
    OpsProcedure() : DynamicsRolloutDlgProc("Dynamics simulation rollout", {{M::IDC_START_SEG_CHAN, M::Parameter_StartSegChan}}) {}

protected:
    void Command(DynamicsModifier& modifier, HWND, int control, int) override
    {
        if (control == M::IDC_RESET)
            modifier.ResetRecordedData();
        else if (control == M::IDC_CAPTURE_STATE)
            modifier.CaptureStateFromScene();
    }
};

}  // namespace dynamicsmodifier_detail

namespace dmd = dynamicsmodifier_detail;

ParamMap2UserDlgProc* DynamicsModifier::PresetsDlgProc()
{
    static dmd::PresetsProcedure procedure;
    return &procedure;
}

ParamMap2UserDlgProc* DynamicsModifier::OpsDlgProc()
{
    static dmd::OpsProcedure procedure;
    return &procedure;
}

ParamMap2UserDlgProc* DynamicsModifier::PPDlgProc()
{
    static dmd::DynamicsRolloutDlgProc procedure("Dynamics physical rollout", {{IDC_MASS_CHAN, Parameter_MassChan}});
    return &procedure;
}

ParamMap2UserDlgProc* DynamicsModifier::IFDlgProc()
{
    static dmd::DynamicsRolloutDlgProc procedure("Dynamics internal forces rollout",
                                                 {{IDC_DAMP_CHAN, Parameter_DampChan}, {IDC_FLEX_CHAN, Parameter_FlexChan}});
    return &procedure;
}

ParamMap2UserDlgProc* DynamicsModifier::MFDlgProc()
{
    static dmd::DynamicsRolloutDlgProc procedure(
        "Dynamics mutual forces rollout", {{IDC_WISP_SCALE_CHAN, Parameter_WispScaleChan}, {IDC_SOFT_CHAN, Parameter_SoftChan}});
    return &procedure;
}

IObjParam* DynamicsModifier::EditInterface() { return dmd::RememberedInterface(); }

ParamBlockDesc2& DynamicsModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({0, IDD_DYNAMICS_PRESETS, 400, 4000, PresetsDlgProc()});
        d->AddMap({1, IDD_DYNAMICS_OPS, 67, 4000, OpsDlgProc()});
        d->AddMap({2, IDD_DYNAMICS_PHYSICAL, 325, 4000, PPDlgProc()});
        d->AddMap({3, IDD_DYNAMICS_INTERNAL, 321, 4000, IFDlgProc()});
        d->AddMap({4, IDD_DYNAMICS_EXTERNAL, 87, 4000, nullptr});
        d->AddMap({5, IDD_DYNAMICS_MUTUAL, 324, 4000, MFDlgProc()});
        d->AddMap({6, IDD_DYNAMICS_SURFACES, 91, 4000, nullptr});

        struct FloatRow {
            ParamID id;
            const char* name;
            int label;
            float value;
            float low;
            float high;
            MapID map;
            int edit;  // -1: no control
            int spinner;
            int editType;
        };
        const auto addFloat = [d](const FloatRow& r, ParamType2 type = TYPE_FLOAT) {
            ParamDef& p = d->AddParam(r.id, r.name, type, P_ANIMATABLE, r.label).Default(r.value).Range(r.low, r.high);
            if (r.edit != -1)
                p.Map(r.map).Spinner(r.editType, r.edit, r.spinner, SPIN_AUTOSCALE);
        };
        const auto addBool = [d](ParamID id, const char* name, int label, int value, MapID map, int check) {
            ParamDef& p = d->AddParam(id, name, TYPE_BOOL, P_ANIMATABLE, label).Default(value);
            if (check != -1)
                p.Map(map).Control(TYPE_SINGLECHECKBOX, {check});
        };
        const auto addMap = [d](ParamID id, const char* name, int label, MapID map, int button) {
            ParamDef& p = d->AddParam(id, name, TYPE_TEXMAP, 0, label);
            if (button != -1)
                p.Map(map).Control(TYPE_TEXMAPBUTTON, {button});
        };
        const auto addInt = [d](ParamID id, const char* name) { d->AddParam(id, name, TYPE_INT, 0, 0).Default(0); };
        const auto addKnots = [d](ParamID id, const char* name) {
            d->AddParam(id, name, TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        };

        d->AddParam(Parameter_NodeData, "nodeData", TYPE_REFTARG_TAB, P_NO_INIT, 0).TabSize(1);
        d->AddParam(Parameter_RecordedVertexPositions, "recordedVertexPositions", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        addInt(Parameter_RecordedFrameTickCount, "recordedFrameTickCount");
        addInt(Parameter_RecordedVertexCount, "recordedVertexCount");
        addInt(Parameter_RecordedFirstFrame, "recordedFirstFrame");
        addInt(Parameter_RecordedKeyStep, "recordedKeyStep");
        d->AddParam(Parameter_NodeSID, "nodeSID", TYPE_INT_TAB, P_NO_INIT, 68).TabSize(0);
        d->AddParam(Parameter_KeyStep, "keyStep", TYPE_INT, 0, 1105)
            .Default(1)
            .Range(1, 999999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1069, 1070, SPIN_AUTOSCALE);
        d->AddParam(Parameter_StartSeg, "startSeg", TYPE_INT, 0, 1104)
            .Default(0)
            .Range(0, 999999999)
            .Map(1)
            .Spinner(EDITTYPE_INT, 1085, 1086, SPIN_AUTOSCALE);
        addBool(Parameter_PreviewCol, "previewCol", 364, 1, 1, 1351);
        addFloat({Parameter_Scale, "scale", 329, 1.0f, 0.0001f, 1e9f, 2, 1300, 1301, EDITTYPE_FLOAT});
        addFloat({Parameter_Mass, "mass", 328, 1.0f, 0.01f, 1e9f, 2, 1313, 1314, EDITTYPE_FLOAT});
        addFloat({Parameter_Damping, "damping", 322, 0.5f, 0.0f, 1e9f, 3, 1298, 1299, EDITTYPE_FLOAT});
        addFloat({Parameter_Flex, "flex", 323, 1000.0f, 0.0f, 1e9f, 3, 1311, 1312, EDITTYPE_FLOAT});
        addFloat({Parameter_ForceMult, "forceMult", 89, 1000.0f, -1e8f, 1e9f, 4, 1305, 1307, EDITTYPE_FLOAT});
        static SceneObjectValidator efValidator(Parameter_Forces, dmd::kNoClassAccepted, WSM_OBJECT_CLASS_ID);
        d->AddParam(Parameter_Forces, "forces", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 90)
            .TabSize(0)
            .Map(4)
            .Control(TYPE_NODELISTBOX, {1089, 1302, 0, 1303})
            .Validator(&efValidator);
        addBool(Parameter_AutoWisp, "autoWisp", 330, 0, 5, 1316);
        addFloat({Parameter_WispRad, "wispRad", 331, 2.0f, 0.0001f, 1e9f, 5, 1317, 1318, EDITTYPE_POS_UNIVERSE});
        addFloat({Parameter_WispScale, "wispScale", 332, 0.7f, 0.0001f, 1.0f, 5, 1314, 1315, EDITTYPE_FLOAT});
        addBool(Parameter_SelfCol, "selfCol", 333, 1, 5, 1319);
        d->AddParam(Parameter_SelfSkip, "selfSkip", TYPE_INT, P_ANIMATABLE, 334)
            .Default(1)
            .Range(0, 99999999)
            .Map(5)
            .Spinner(EDITTYPE_INT, 1305, 1307, SPIN_AUTOSCALE);
        addBool(Parameter_MutCol, "mutCol", 335, 1, 5, 1211);
        addBool(Parameter_OrientDep, "orientDep", 336, 1, 0, -1);
        addFloat({Parameter_Soft, "soft", 337, 0.5f, 0.0f, 1e8f, 0, -1, -1, 0});
        addFloat({Parameter_Bounce, "bounce", 338, 0.0f, 0.0f, 1e8f, 5, 1310, 1311, EDITTYPE_FLOAT});
        addFloat({Parameter_Frict, "frict", 339, 0.0f, 0.0f, 1e8f, 5, 1312, 1313, EDITTYPE_FLOAT});
        static SceneObjectValidator ocValidator(Parameter_Objects, triObjectClassID, dmd::kNoSuperClassAccepted);
        d->AddParam(Parameter_Objects, "objects", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 94)
            .TabSize(0)
            .Map(6)
            .Control(TYPE_NODELISTBOX, {1308, 1309, 0, 1310})
            .Validator(&ocValidator);
        // Their controls (1322, 1092) are in no template: the rollout leaves them out.
        addBool(Parameter_ColEnable, "colEnable", 341, 1, 6, -1);
        addBool(Parameter_UsePrim, "usePrim", 342, 1, 6, -1);
        addFloat({Parameter_SurfFrict, "surfFrict", 343, 0.0f, 0.0f, 1e8f, 6, 1320, 1321, EDITTYPE_FLOAT});
        addFloat({Parameter_SurfBounce, "surfBounce", 344, 0.0f, 0.0f, 1e8f, 6, 1093, 1096, EDITTYPE_FLOAT});
        addFloat({Parameter_SurfBounceVel, "surfBounceVel", 345, 0.0f, 0.0f, 1e8f, 0, -1, -1, 0});
        addFloat({Parameter_SurfSoft, "surfSoft", 346, 0.01f, 0.0f, 1e8f, 0, -1, -1, 0});
        addFloat({Parameter_SurfVelU, "surfVelU", 347, 0.0f, 0.0f, 1e8f, 0, -1, -1, 0});
        addFloat({Parameter_SurfVelV, "surfVelV", 1103, 0.0f, 0.0f, 1e8f, 0, -1, -1, 0});
        addKnots(Parameter_MassDiagData, "massDiagData");
        addMap(Parameter_MassMap, "massMap", 349, 2, 1331);
        addInt(Parameter_MassChan, "massChan");
        addKnots(Parameter_DampDiagData, "dampDiagData");
        addMap(Parameter_DampMap, "dampMap", 350, 3, 1336);
        addInt(Parameter_DampChan, "dampChan");
        addKnots(Parameter_FlexDiagData, "flexDiagData");
        addMap(Parameter_FlexMap, "flexMap", 351, 3, 1333);
        addInt(Parameter_FlexChan, "flexChan");
        addKnots(Parameter_WispScaleDiagData, "wispScaleDiagData");
        addMap(Parameter_WispScaleMap, "wispScaleMap", 352, 5, 1342);
        addInt(Parameter_WispScaleChan, "wispScaleChan");
        addKnots(Parameter_SoftDiagData, "softDiagData");
        // The map button 1339 is in no template.
        addMap(Parameter_SoftMap, "softMap", 353, 5, -1);
        addInt(Parameter_SoftChan, "softChan");
        addMap(Parameter_StartSegMap, "startSegMap", 378, 1, 1373);
        addInt(Parameter_StartSegChan, "startSegChan");
        addFloat({Parameter_SwingLimit, "swingLimit", 401, 0.3490659f, 0.0f, 3.14159265f, 3, 1313, 1314, EDITTYPE_FLOAT}, TYPE_ANGLE);
        return d;
    }();
    return *desc;
}

DynamicsModifier::DynamicsModifier(bool) : QtDiagramUserModifier<DefaultModifier>(DiagramCount, false)
{
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_MassDiagData, IDC_MASS_DIAGRAM, 2, -1);
    diagrams[1] = MaxCurveDiagramData(Parameter_DampDiagData, IDC_DAMP_DIAGRAM, 3, -1);
    diagrams[2] = MaxCurveDiagramData(Parameter_FlexDiagData, IDC_FLEX_DIAGRAM, 3, -1);
    diagrams[3] = MaxCurveDiagramData(Parameter_WispScaleDiagData, IDC_WISP_SCALE_DIAGRAM, 5, -1);
    diagrams[4] = MaxCurveDiagramData(Parameter_SoftDiagData, IDC_SOFT_DIAGRAM, 5, -1);
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    ResetDiagrams();
}

DynamicsModifier::~DynamicsModifier() = default;

void DynamicsModifier::GetClassName(MSTR& name, bool) const { name = GetString(318); }

MSTR DynamicsModifier::GetObjectName() { return MSTR(GetString(318)); }

Class_ID DynamicsModifier::InputType() { return StrandsInputTypeClassId; }

void DynamicsModifier::ResetDiagrams()
{
    InitializeCurveDiagrams();
    if (!parameterBlock)
        return;
    for (int i = 0; i < GetCurveDiagramCount(); ++i) {
        MaxCurveDiagramData* diagram = GetCurveDiagram(i);
        if (!TAVRIN_CHECK(diagram != nullptr, "cdp != nullptr"))
            return;
        diagram->SetKnots(dmd::kFlatRamp, false);
        diagram->SetSelectedKnot(-1);
        diagram->UpdateValueCache();
        OnDiagramChanged(*diagram);
    }
}

void DynamicsModifier::ApplyPreset(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(dmd::kPresets)) || !parameterBlock)
        return;
    if (!AskYesNo("Are you sure you want to let Kv alter dynamics parameters?\n\nThis isn't undoable."))
        return;
    Interface* core = GetCOREInterface();
    const TimeValue t = core ? core->GetTime() : 0;
    parameterBlock->ResetAll(TRUE, TRUE);
    for (const ParamDef& def : parameterBlock->GetDesc()->paramdefs) {
        switch (def.type) {
        case TYPE_FLOAT:
        case TYPE_ANGLE:
        case TYPE_PCNT_FRAC:
        case TYPE_WORLD:
        case TYPE_COLOR_CHANNEL:
            parameterBlock->SetValue(def.ID, t, def.def.f);
            break;
        case TYPE_INT:
        case TYPE_BOOL:
        case TYPE_TIMEVALUE:
        case TYPE_RADIOBTN_INDEX:
        case TYPE_INDEX:
            parameterBlock->SetValue(def.ID, t, def.def.i);
            break;
        case TYPE_RGBA:
        case TYPE_POINT3:
        case TYPE_HSV:
            parameterBlock->SetValue(def.ID, t, def.def.p);
            break;
        default:
            break;
        }
    }
    ResetDiagrams();
    parameterBlock->SetValue(Parameter_Damping, t, dmd::kPresets[index].damping);
    parameterBlock->SetValue(Parameter_Flex, t, dmd::kPresets[index].flex);
}

void DynamicsModifier::ResetRecordedData()
{
    IObjParam* ip = EditInterface();
    if (!ip)
        return;
    Tab<ModContext*> contexts;
    Tab<INode*> nodes;
    ip->GetModContexts(contexts, nodes);
    for (int i = 0; i < contexts.Count(); ++i)
        if (contexts[i] && contexts[i]->localData)
            if (auto* data = dynamic_cast<Data*>(contexts[i]->localData))
                data->ClearRecording();
}

void DynamicsModifier::CaptureStateFromScene()
{
    IObjParam* ip = EditInterface();
    if (!ip)
        return;
    const TimeValue t = ip->GetTime();
    Object* evaluated = nullptr;
    Object* state = nullptr;
    if (INode* node = FindDependentNode(this)) {
        evaluated = node->EvalWorldState(t).obj;
        if (evaluated && evaluated->CanConvertToType(StrandsInputTypeClassId))
            state = evaluated->ConvertToType(t, StrandsInputTypeClassId);
    }
    Tab<ModContext*> contexts;
    Tab<INode*> nodes;
    ip->GetModContexts(contexts, nodes);
    for (int i = 0; i < contexts.Count(); ++i) {
        auto* data = contexts[i] ? dynamic_cast<Data*>(contexts[i]->localData) : nullptr;
        if (!data)
            continue;
        if (state)
            data->CaptureState(state);
        else
            NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_MOD_EVAL);
    }
    if (state && state != evaluated)
        state->DeleteThis();
}

bool DynamicsModifier::ClearsSimulationSetup(ParamID id)
{
    switch (id) {
    case Parameter_AutoWisp:
    case Parameter_WispRad:
    case Parameter_WispScale:
    case Parameter_SelfCol:
    case Parameter_SelfSkip:
    case Parameter_MutCol:
    case Parameter_OrientDep:
    case Parameter_ColEnable:
    case Parameter_UsePrim:
    case Parameter_StartSeg:
        return true;
    default:
        return false;
    }
}

RefResult DynamicsModifier::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    RunHostEntry("Parameter change", [&] {
        if (target != parameterBlock || !parameterBlock)
            return;
        if (message == REFMSG_CHANGE && ClearsSimulationSetup(parameterBlock->LastNotifyParamID()))
            simulationInitialized_ = false;
        OnParameterBlockChanged(message);
    });
    return REF_SUCCEED;
}

void DynamicsModifier::NotifyInputChanged(const Interval&, PartID, RefMessage, ModContext* mc)
{
    RunHostEntry("Input change", [&] {
        if (mc && mc->localData)
            if (auto* data = dynamic_cast<Data*>(mc->localData))
                data->ReleaseHeldHair();
    });
}

int DynamicsModifier::RenderBegin(TimeValue t, ULONG)
{
    RunHostEntry("Render begin", [&] {
        if (!parameterBlock)
            return;
        const int count = parameterBlock->Count(Parameter_Objects);
        renderStash_.assign(static_cast<size_t>(count), nullptr);
        for (int i = 0; i < count; ++i)
            renderStash_[static_cast<size_t>(i)] = parameterBlock->GetINode(Parameter_Objects, t, i);
        parameterBlock->ZeroCount(Parameter_Objects);
    });
    return 1;
}

int DynamicsModifier::RenderEnd(TimeValue)
{
    RunHostEntry("Render end", [&] {
        if (!parameterBlock)
            return;
        parameterBlock->ZeroCount(Parameter_Objects);
        if (!renderStash_.empty())
            parameterBlock->Append(Parameter_Objects, static_cast<int>(renderStash_.size()), renderStash_.data());
        renderStash_.clear();
    });
    return 1;
}

void DynamicsModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void DynamicsModifier::OnCurveEdited()
{
    if (Interface* core = GetCOREInterface())
        RefreshViews(core->GetTime());
}

ReferenceTarget* DynamicsModifier::Clone(RemapDir& remap)
{
    auto* clone = new DynamicsModifier(true);
    remap.AddEntry(this, clone);
    BaseClone(this, clone, remap);
    clone->LoadAllDPParams();
    return clone;
}

void DynamicsModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Begin editing", [&] {
        dmd::RememberedInterface() = ip;
        BeginEditing(TableDescriptor(ClassRow), ip, flags, prev);
        AttachDiagramWindows();
    });
}

void DynamicsModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("End editing", [&] {
        DetachDiagramWindows();
        EndEditing(TableDescriptor(ClassRow), ip, flags, next);
        dmd::RememberedInterface() = nullptr;
    });
}

void DynamicsModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node)
{
    RunHostEntry("Modifier evaluation", [&] {
        if (!mc.localData) {
            MassFXCallbacksHandler::Instance().Register();
            mc.localData = new Data();
        }
        auto* data = dynamic_cast<Data*>(mc.localData);
        if (!data)
            return;
        data->modifier_ = this;
        data->Apply(t, os, node);
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
