#pragma once
// "Kv Zelk Physics": a simulation script run at every evaluated frame in its own script context,
// driving the solver library through the solver module. This class holds the script's file and text,
// the display settings, the initial-state file name of its scene chunk, and the script context.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/max/fp/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/dynamics/dynamicsmodifierbase.h"
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsdrawing.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodeskmaxtypes.h"
#include "python/context/zelkpythoncontext.h"

class ParamBlockDesc2;
class ParamMap2UserDlgProc;

namespace Tavrin::Plugins::Autodesk::Max {
class ProgressGuard;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID ZelkPhysicsModifierClassId(0x0EE23DE9, 0xFA432946);
constexpr Interface_ID ZelkPhysicsModifierInterfaceId(0x2F6A5C31, 0x1B9E4D07);

// The scripting mix-in "ZelkPhysicsModifier": "CaptureInitialState" (0), no arguments, answering
// whether a state was captured.
class ZelkPhysicsModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return ZelkPhysicsModifierInterfaceId; }
    virtual bool CaptureInitialState() = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

// The initial-state chunk: a 64-bit count of UTF-16 units, then the units. Read back only when the
// count fits the chunk exactly.
std::vector<uint8_t> EncodeInitialStateChunk(const std::wstring& fileName);
bool DecodeInitialStateChunk(const uint8_t* bytes, size_t length, std::wstring& fileName);

// The initial-state file of a modifier: beside the scene, named after the scene, the modifier (only
// letters, digits, ' ', '-' and '_' of it, the rest '_') and the modifier's own token; empty without
// a scene path, so that nothing is written where no scene is.
std::wstring InitialStateFileName(const std::wstring& scenePath, const std::wstring& modifierName, const std::wstring& token);
// How far a capture has come: never less than before, from the largest move of a point between
// two iterations against the settling threshold of 0.1.
int CaptureProgressPercent(float displacement, int previousPercent);
constexpr float kCaptureSettledDisplacement = 0.1f;

class ZelkPhysicsModifier : public DynamicsModifierBase,
                            public KavrChanUserMod,
                            public MaxParameterContainer,
                            public Tavrin::Plugins::Kavrilon::IGroomOperator,
                            public ZelkPhysicsModifierFPInterface {
public:
    enum ParameterId : ParamID {
        Parameter_PythonFileName = 0,
        Parameter_PythonScript = 1,
        Parameter_ExplicitUpdate = 2,
        Parameter_CaptureFileName = 4,
        Parameter_CollisionMeshes = 5,
        Parameter_ForceFields = 6,
        Parameter_VisualizeSolver = 7,
        Parameter_ParticleSize = 8,
        Parameter_VelocityScale = 9,
        Parameter_MaxConstraintForce = 10,
        Parameter_ContactScale = 11,
        Parameter_ShowParticles = 12,
        Parameter_ShowMeshes = 13,
        Parameter_ShowConstraints = 14,
        Parameter_ShowVelocity = 15,
        Parameter_ShowContacts = 16,
        Parameter_ParamFileName = 17,
    };
    enum : BlockID { Block_Params = 0, Block_ScriptParams = 1, Block_Display = 2 };
    enum : int { IDD_ZELK_SETTINGS = 528 };
    static constexpr int ClassRow = 64;

    explicit ZelkPhysicsModifier(bool loading = false);
    ~ZelkPhysicsModifier() override;

    // True once the solver library is bound; the first call of the process loads it from the host's
    // root folder, later calls neither retry nor log.
    static bool WrappersOk();

    Class_ID ClassID() override { return ZelkPhysicsModifierClassId; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void DeleteThis() override { delete this; }
    CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    BOOL ChangeTopology() override { return FALSE; }
    ChannelMask ChannelsUsed() override { return 0x93; }
    ChannelMask ChannelsChanged() override { return 0x2; }
    Class_ID InputType() override;

    int NumRefs() override { return 4; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 4; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 3; }
    IParamBlock2* GetParamBlock(int i) override { return GetParamBlockByID(static_cast<BlockID>(i)); }
    // A foreign id answers null.
    IParamBlock2* GetParamBlockByID(BlockID id) override;

    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    // The solver of the node's last evaluation, while it lives and visualizeSolver is on.
    int Display(TimeValue t, INode* node, ViewExp* viewport, int flags, ModContext* mc) override;
    // Guarded: a failure is logged and the strands pass unchanged.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void RefreshViews(TimeValue t) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override { return DynamicsModifierBase::GetInterface(id); }

    void UpdateCollisionMeshes(TimeValue t, Interval& valid) override;
    Tavrin::Plugins::Kavrilon::HairSimulatorBase* GetSimulator() override;
    float GetForceScale() override { return 15000.0f; }
    float GetVelocityScale() override { return 3.125f; }
    const Tavrin::Plugins::MaxTriangleMeshAccess* GetDistributionMesh() override;

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return paramBlock_; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    // A new script context from the text; the text is kept in pythonScript. False keeps the old one.
    bool LoadScript(const std::string& text, const std::string& name);
    // Loads the script file of that name (absolute, or looked for beside the scene, in the scripts
    // folder and among the plug-in's own scripts); false, said in one line, when no place holds it,
    // it cannot be read or it does not run.
    bool EvalPythonFile(const std::wstring& fileName);

    // The script's parameters as the block "scriptParams" (reference 1); the block it replaces goes
    // into the container of reference 2 and hands its values over by name.
    void RebuildScriptParameterBlock();
    // Reads every script parameter back from the block at t before a step.
    void SetInputParams(TimeValue t, Interval& valid);
    // The descriptions this modifier made for the block, the newest last.
    const std::vector<std::unique_ptr<ParamBlockDesc2>>& GetScriptParameterDescs() const { return scriptParamBlockDescs_; }
    // One curve per ramp parameter of the script, in order, bound to the ramp's two block parameters:
    // what the script's ramps evaluate.
    const std::vector<std::shared_ptr<MaxCurveDiagramData>>& GetCurveDiagrams() const { return curveDiagrams_; }
    // Parameter id of the block to index in the script's list.
    const std::unordered_map<ParamID, int>& GetScriptParameterIndices() const { return scriptParamIndices_; }

    // The initial solver state: the script context's capture, written beside the scene on save and
    // read back whenever a script is loaded.
    std::shared_ptr<Tavrin::Zelk::CaptureHandle> GetInitialState() const;
    void SetInitialState(std::shared_ptr<Tavrin::Zelk::CaptureHandle> state);
    std::wstring GetDefaultCaptureFileName();
    void SaveInitialState();
    void LoadAndSetInitialState();
    void CaptureCurrentState();
    // Runs the simulation on at the current time until the strands settle, the user cancels or the
    // iteration limit is reached, then captures. True when a state was captured.
    bool CaptureInitialState(ProgressGuard& progress);
    // Under a progress window titled with the class name.
    bool CaptureInitialState() override;
    // At most this many iterations of a capture; 0: the frames of the animation range.
    void SetCaptureIterationLimit(int limit) { captureIterationLimit_ = limit; }
    bool IsInitialStateSaved() const { return initialStateSaved_; }
    const std::wstring& GetStateToken() const { return stateToken_; }

    bool IsReloadPending() const { return reloadScriptFile_; }
    const std::wstring& GetInitialStateFileName() const { return initialStateFileName_; }
    void SetInitialStateFileName(const std::wstring& name) { initialStateFileName_ = name; }
    Tavrin::Plugins::Kavrilon::ZelkPythonContext* GetPythonContext() const { return pythonContext_.get(); }
    bool IsVisualizingSolver() const { return visualizeSolver_; }
    const Zelk_VisualizerSettings& GetVisualizerSettings() const { return visualizerSettings_; }

    static ParamBlockDesc2& BlockDescription();
    static ParamBlockDesc2& DisplayBlockDescription();

private:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node);
    void Step(TimeValue t, Interval& valid);
    void UpdateVisualizerSettings();
    bool AddScriptParameter(ParamBlockDesc2& desc, ParamID id,
                            const Tavrin::Plugins::Kavrilon::ZelkPythonContext::InputParameter& parameter);
    bool SetParameterFromParamBlock(Tavrin::Plugins::Kavrilon::ZelkPythonContext::InputParameter& parameter, TimeValue t,
                                    Interval& valid, int& rampIndex);
    void UpdateDataGeneratorMeshes(TimeValue t, Interval& valid, ParamID id,
                                   Tavrin::Plugins::Kavrilon::ZelkDataGeneratorContainer& generator);
    void CopyDistributionMesh(const Tavrin::Kavrilon::IHair& hair);

    std::unordered_map<ParamID, int> scriptParamIndices_;
    IParamBlock2* paramBlock_ = nullptr;
    IParamBlock2* scriptParamBlock_ = nullptr;
    IParamBlock2* displayParamBlock_ = nullptr;
    ReferenceTarget* scriptBlockContainer_ = nullptr;
    std::unique_ptr<Tavrin::Plugins::Kavrilon::ZelkPythonContext> pythonContext_;
    bool reloadScriptFile_ = false;
    std::wstring loadedScriptFile_;
    bool hasEvaluated_ = false;
    TimeValue lastEvaluationTime_ = -9999999;
    // A copy of the incoming hair's surface, refreshed by each evaluation.
    ::Mesh distributionSurface_;
    Tavrin::Plugins::MaxTriangleMeshAccess distributionMesh_;
    std::wstring initialStateFileName_;
    bool isCapturing_ = false;
    TimeValue captureTime_ = 0;
    std::vector<Tavrin::Geometry::Vector3> capturedPositions_;
    bool initialStateSaved_ = false;
    // Names this modifier's state file apart from a same-named modifier's; kept in the scene.
    std::wstring stateToken_;
    int captureIterationLimit_ = 0;
    std::vector<std::unique_ptr<ParamBlockDesc2>> scriptParamBlockDescs_;
    std::vector<std::shared_ptr<MaxCurveDiagramData>> curveDiagrams_;
    bool visualizeSolver_ = false;
    Zelk_VisualizerSettings visualizerSettings_ = DefaultVisualizerSettings();
    // Read from a scene: its script runs only with the user's consent for that scene.
    bool fromScene_ = false;
    bool sceneScriptAllowed_ = false;
    bool sceneScriptRefusalSaid_ = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
