#pragma once
// "Kv Edit Guides": grooms guides by hand and keeps every edit as a guide delta that is replayed on
// the incoming guides at each evaluation. Each node the modifier sits on keeps its own delta and a
// cached copy of its output in its local data, which is the guides editor that brushes, command
// modes and scripts edit through.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "brushes/brushesparameters.h"
#include "brushes/guidecontrolpointsdata.h"
#include "brushes/guidesdelta.h"
#include "brushes/guideseditor.h"
#include "plugins/autodesk/max/braider/legacybraider.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesbraiding.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesdisplay.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pipeline/hoststandins.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/namedselsets.h"
#include "platform/max/values/interval.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/guideeditingparams.h"

class ParamBlockDesc2;
class CommandMode;
class IParamMap2;
class PBAccessor;

namespace Tavrin::Plugins::Kavrilon {
class HairBase;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Hair;
class Guides;
class MaxView3d;

constexpr Class_ID EditGuidesModifierClassId(0x67530274, 0x622AA5B5);
constexpr Interface_ID EditGuidesModifierInterfaceId(0x59B16A5E, 0x123614C3);

// The scripting mix-in "EditGuidesModifier": the modifier dispatches its functions itself.
class EditGuidesModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return EditGuidesModifierInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual FPStatus DispatchFunction(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) = 0;
};

class EditGuidesModifier : public QtDiagramUserModifier<DefaultModifier>,
                           public EditGuidesModifierFPInterface,
                           public KavrBraidDiagramWindowProcHelper,
                           public KavrBraidStrDiagramWindowProcHelper,
                           public MaxParameterContainer,
                           public Tavrin::Plugins::Kavrilon::IGroomOperator,
                           public IEditGuidesPaintSetup,
                           public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                               Tavrin::Plugins::Kavrilon::Standalone::Operators::EditGuidesParams> {
public:
    enum ParameterId : ParamID {
        Parameter_UseIK = 0,
        Parameter_HDSolver = 1,
        Parameter_Iterations = 2,
        Parameter_CpAttenuation = 3,
        Parameter_UseSoftSelection = 4,
        Parameter_SoftSelectionNeighborCount = 5,
        Parameter_SoftSelectionDistance = 6,
        Parameter_UseSurfaceBrush = 7,
        Parameter_BrushStrengthAttenuationDiagram = 8,
        Parameter_StrandStrengthAttenuationDiagram = 9,
        Parameter_IgnoreBackFacingGuides = 10,
        Parameter_HideBackFacingGuides = 11,
        Parameter_ShowVertexTicks = 12,
        Parameter_HideGuidesGizmo = 13,
        Parameter_ImportCurveCustomPointCount = 14,
        Parameter_ImportCurvePointCount = 15,
        Parameter_ImportCurveDistanceThreshold = 16,
        Parameter_ApplyAmount = 17,
        Parameter_ColorGuideGroups = 18,
        Parameter_UseGuideGroups = 19,
        Parameter_SelectedBrushStrength = 20,
        Parameter_SelectedBrushSize = 21,
        Parameter_SelectedBrushShape = 22,
        Parameter_SelectedBrushAffectSelectedOnly = 23,
        Parameter_SelectedBrushAffectByRootsOnly = 24,
        Parameter_SelectedBrushRespectVertexWeights = 25,
        Parameter_AutoPushAway = 26,
        Parameter_PushAwayDistance = 27,
        Parameter_GuideChannelValue = 28,
        Parameter_MirrorBrushChanges = 29,
        Parameter_BrushMirrorAxis = 30,
        Parameter_SelectByGroup = 31,
        Parameter_SelectedBrushLimitMax = 32,
        Parameter_SelectedBrushLimitMin = 33,
        Parameter_SelectedBrushPreserveStrandLength = 34,
        Parameter_UseTabletPressure = 37,
        Parameter_MirrorBrushInWorldSpace = 38,
        Parameter_OptimizeStrandGeometry = 39,
        Parameter_ResampleStrands = 40,
        Parameter_ApplyRampData = 41,
        Parameter_UseElasticMode = 43,
        Parameter_PoissonRatio = 44,
        Parameter_UseRK4Integration = 45,
        Parameter_UseMultiscale = 46,
        Parameter_Use2dBrush = 47,
        Parameter_ReverseSign = 48,
        Parameter_Pinch = 49,
        Parameter_IsCenterMoving = 50,
        Parameter_IkSmooth = 51,
        Parameter_SelectedBrushSmooth = 52,
        // Not in the block: the recorded delta as a float list, through the parameter container.
        Parameter_Delta = 53,
    };
    static constexpr int ClassRow = 8;
    static constexpr int BrushTypeCount = 12;

    template <class V>
    using BrushMap = std::map<int32_t, V>;

    // The state an interactive edit began from, restored when the edit is cancelled.
    struct EditSnapshot {
        std::unique_ptr<Tavrin::Plugins::Kavrilon::HairBase> guides;
        std::vector<Vector3> controlPointPositions;
        Tavrin::Plugins::Kavrilon::EditContext editContext;
    };

    class GuidesEditRestore;
    class GuidesSelectRestore;
    // The block's accessor of the eleven per-brush settings: at the brush level a read answers the
    // current brush type's entry; a write stores into that entry (undoable) as well as the block.
    class ObjectAccessor;
    static PBAccessor& GetObjectAccessor();
    static const std::vector<ParamID>& PerBrushParameters();
    class RootStateRestore;

    // What the modifier keeps per node: the recorded edits, the cached output and the input copy.
    class Data : public LocalModData, public Tavrin::Plugins::Kavrilon::GuidesEditor {
    public:
        Data();
        ~Data() override;
        LocalModData* Clone() override;

        // The modifier's evaluation entry.
        void Apply(TimeValue t, ObjectState* os, EditGuidesModifier* owner);
        // The cached guides for t, evaluating the stack when needed; null without a modifier.
        Hair* GetOutputGuides(TimeValue t);
        bool IsCacheValid(TimeValue t) const;
        void InvalidateCache(int32_t parts, bool keepCache);
        void EnsureInputRecorded(TimeValue t);
        void MergeDelta(Tavrin::Plugins::Kavrilon::GuidesDelta& incoming, EditGuidesModifier* owner, TimeValue t);
        TimeValue GetEditTime() const;
        bool IsRetargetChangesNeeded() const;
        void RetargetChanges();
        bool IsVisited() const { return visited; }

        // ---- selection, hiding and freezing, mirrored into the delta ----
        // Ensures the input is recorded and, while the host holds, records the selection.
        void BeginSelectionChange(TimeValue t, EditGuidesModifier* owner);
        void SetStrandSelection(const std::vector<bool>& bits, bool writeWeights);
        void SelectStrands(const std::vector<bool>& bits, EditGuidesModifier* owner, TimeValue t, bool writeWeights);
        void SelectStrandIds(const std::vector<int32_t>& ids, EditGuidesModifier* owner, TimeValue t, bool selectControlPoints);
        // Hiding and freezing deselect what they hide or freeze.
        void HideStrands(const std::vector<bool>& bits, EditGuidesModifier* owner, TimeValue t);
        void HideStrandIds(const std::vector<int32_t>& ids, EditGuidesModifier* owner, TimeValue t);
        void UnhideAllStrands(EditGuidesModifier* owner, TimeValue t);
        void FreezeStrands(const std::vector<bool>& bits, EditGuidesModifier* owner, TimeValue t);
        void FreezeStrandIds(const std::vector<int32_t>& ids, EditGuidesModifier* owner, TimeValue t);
        void UnfreezeAllStrands(EditGuidesModifier* owner, TimeValue t);
        // Over the strands of the output at time 0.
        std::vector<bool> GetSelectedStrands();
        std::vector<bool> GetStrandVisibility();
        std::vector<bool> GetStrandSelectability();
        Tavrin::Plugins::Kavrilon::GuideControlPointsData& ControlPoints() { return controlPoints; }
        void SetVisited(bool value) { visited = value; }

        IOResult Save(ISave* save);
        IOResult Load(ILoad* load);

        // ---- named selection sets of strands (bits over strand indices) ----
        class AddNamedSelectionSetRestore;
        class DeleteNamedSelectionSetRestore;
        void ActivateSubSelSet(const MSTR& name, TimeValue t);
        void NewSetFromCurSel(const MSTR& name);
        void RemoveSubSelSet(const MSTR& name);
        void SetupNamedSelDropDown();
        int NumNamedSelSets() const { return namedSelectionSets.Count(); }
        MSTR GetNamedSelSetName(int index) const { return namedSelectionSets.GetName(index); }
        void SetNamedSelSetName(int index, const MSTR& name) { namedSelectionSets.SetName(index, name); }
        // Operation 1 unites, 2 intersects, 3 keeps the bits not in the further sets.
        void NewSetByOperator(const MSTR& name, const std::vector<int>& sets, int operation);
        // Shows the first set equal to the selection as the host's current set; false when none does
        // or at the object level.
        bool ShowMatchingNamedSet();
        GenericNamedSelSetList& NamedSelectionSets() { return namedSelectionSets; }

        // ---- the guides editor ----
        IHair* GetInputGuides() override;
        IHair* GetCurrentGuides() override;
        IHair* GetEditableGuides() override;
        IHair* GetOriginalGuides() override;
        Matrix34 GetObjectTransform() override;
        bool BeginEdit(const EditContext& context) override;
        void EndEdit() override;
        void ApplyDelta(Tavrin::Plugins::Kavrilon::GuidesDelta& delta) override;
        void NotifyChanged() override;
        bool IsCurrentChannelPerStrand() override;
        int GetCurrentChannelIndex() override;
        bool IsChannelDisplayModeThree() override;

        Tavrin::Plugins::Kavrilon::GuidesDelta& Delta() { return delta; }
        const Tavrin::Plugins::Kavrilon::GuidesDelta& GetDelta() const { return delta; }
        const Interval& GetCacheValidity() const { return cacheValidity; }
        Hair* GetCachedGuides() const { return cachedGuides.get(); }
        bool IsInputCopied() const { return inputCopied; }
        bool IsInputRecorded() const { return inputRecorded; }
        bool HaveInputCountsShrunk() const { return inputCountsShrank; }
        void MarkInputRecorded() { inputRecorded = true; }

        int32_t reserved = 0;
        EditGuidesModifier* modifier = nullptr;
        // How often the delta was replayed in full (the cached path copies instead).
        int32_t fullEvaluationCount = 0;

    private:
        friend class GuidesEditRestore;
        friend class GuidesSelectRestore;
        friend class RootStateRestore;
        bool SelectByGroup() const;
        void ApplySelection(Hair& guides, const std::vector<int32_t>& ids, const std::vector<int32_t>& indices,
                            bool selectControlPoints, bool writeWeights);
        void RecordRootStateChange(EditGuidesModifier* owner, TimeValue t, bool hidden, bool deselects);
        void ChangeRootState(const std::vector<int32_t>& ids, bool hidden, bool clearAll);
        // The guides whose hidden, frozen and selected ids change: the cache, else the output evaluated now.
        Hair* StateGuides();
        void CacheOutput(TimeValue t, Hair& output, Object* input);
        void StoreCache(TimeValue t, Hair& output, Object* input);
        // After a selection change: the panel's summary from the guides just evaluated.
        void RefreshSelectionSummary(const IHair& output);
        void FreeCache();

        Interval topologyValidity = NEVER;
        Interval geometryValidity = NEVER;
        bool suppressInvalidation = false;
        Tavrin::Plugins::Kavrilon::GuidesDelta delta;
        Tavrin::Plugins::Kavrilon::GuideControlPointsData controlPoints;
        bool inputCountsShrank = false;
        std::unique_ptr<Hair> cachedGuides;
        std::mutex cacheMutex;
        Hair inputGuides;
        bool inputCopied = false;
        Interval cacheValidity = NEVER;
        bool inputRecorded = false;
        bool evaluating = false;
        bool selectionChanged = false;
        int32_t recordedStrandCount = -1;
        int32_t recordedVertexCount = -1;
        int32_t recordedStrandChannelCount = -1;
        int32_t recordedVertexChannelCount = -1;
        GenericNamedSelSetList namedSelectionSets;
        bool visited = false;
        bool editableHandedOut = false;
        std::unique_ptr<EditSnapshot> editSnapshot;
        Hair originalGuides;
        Tavrin::Plugins::Kavrilon::GuidesDelta editDelta;
    };

    explicit EditGuidesModifier(bool loading = false);
    ~EditGuidesModifier() override;

    // ---- identity ----
    Class_ID ClassID() override { return EditGuidesModifierClassId; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName(bool localized = true) const;
    void DeleteThis() override { delete this; }
    Class_ID InputType() override;
    ChannelMask ChannelsUsed() override { return 0x23FF; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    BOOL ChangeTopology() override { return TRUE; }
    BOOL DependOnTopology(ModContext&) override { return TRUE; }
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override;

    // ---- evaluation and references ----
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void NotifyInputChanged(const Interval& changeInterval, PartID part, RefMessage message, ModContext* mc) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void RescaleWorldUnits(float factor) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    IOResult SaveLocalData(ISave* save, LocalModData* data) override;
    IOResult LoadLocalData(ILoad* load, LocalModData** data) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    // The host's sub-object level becomes the modifier's selection level (0 object, 1 roots, 2
    // strands, 3 brush).
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    // The rollup map ids shown at a sub-object level, in the block's declared order.
    static std::vector<MapID> GetLevelRollups(int level);
    void RebuildRollups();
    void OnSelectionLevelChanged(int oldLevel);
    // The modifier open in the modify panel and the host interface it was opened with (one at a time).
    static EditGuidesModifier* GetEditedModifier();
    // 0 "Add Guide Channel", 1 "Braiding Controls": a modeless map 15 owned by the main window; a
    // dialog already open is closed first. False for any other value. Virtual, so that callers
    // outside the plug-in reach the plug-in's one open dialog.
    virtual bool OpenModelessDialog(int which);
    virtual void CloseModelessDialog();
    // Whether this modifier's dialog 0 ("Add Guide Channel") or 1 ("Braiding Controls") is open.
    virtual bool IsModelessDialogOpen(int which) const;
    static IObjParam* GetEditInterface();

    // ---- named selection sets: every data of the open modifier takes them ----
    BOOL SupportsNamedSubSels() override { return TRUE; }
    void ActivateSubSelSet(MSTR& setName) override;
    void NewSetFromCurSel(MSTR& setName) override;
    void RemoveSubSelSet(MSTR& setName) override;
    void SetupNamedSelDropDown() override;
    int NumNamedSelSets() override;
    MSTR GetNamedSelSetName(int i) override;
    void SetNamedSelSetName(int i, MSTR& newName) override;
    void NewSetByOperator(MSTR& newName, Tab<int>& sets, int op) override;
    void UpdateNamedSelectionDropDown();
    // The data of the contexts the host reports for the modifier open in the panel, each once.
    std::vector<Data*> OpenData() const;

    // ---- viewport display, hit testing and the sub-object levels (roots, strands, brush) ----
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags, ModContext* mc) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                ModContext* mc) override;
    void DrawRoots(Hair& guides, INode* node, ViewExp* vpt, const Matrix3& objectTransform, const Matrix3& cameraTransform);
    int NumSubObjTypes() override { return 3; }
    ISubObjType* GetSubObjType(int i) override;
    void SelectSubComponent(HitRecord* hitRecord, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    void GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    void GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    void Move(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Point3& val, BOOL localOrigin = FALSE) override;
    void Rotate(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Quat& val, BOOL localOrigin = FALSE) override;
    void Scale(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Point3& val, BOOL localOrigin = FALSE) override;
    void TransformStart(TimeValue t) override;
    void TransformHoldingFinish(TimeValue t) override;
    void TransformFinish(TimeValue t) override;
    void TransformCancel(TimeValue t) override;
    virtual void NotifyParts(PartID parts);
    virtual void NotifySelectionChanged();
    // Applies one step of a sub-object transform to the selected roots or control points of every data.
    void ApplySubObjectTransform(TimeValue t, const Matrix3& axis, const Matrix3& step,
                                 const Tavrin::Plugins::Kavrilon::RegularizedKelvinlet& load);
    // The host's sub-object transform modes of the modifier open in the panel; removed when it closes.
    static void RemoveSubObjectModes(IObjParam* ip);
    // The rotate-strands mode's drag, drawn at the roots level.
    RotateStrandsDrag rotateStrandsDrag;

    // ---- curve diagrams ----
    uint16_t GetCurveOverrideChunk(int diagramIndex) override;
    void CollectOverrideKeys(std::set<int32_t>& keys) override;

    // ---- parameter container and record ----
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return parameterBlock; }
    IParamBlock2* GetParamBlock() override { return parameterBlock; }
    using QtDiagramUserModifier<DefaultModifier>::GetParamBlock;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using MaxParameterContainer::GetValue;
    using MaxParameterContainer::SetValue;
    // "delta": reading forces an evaluation and answers the data's delta; writing hands a delta to
    // every data at the next evaluation.
    void GetValue(int32_t index, std::vector<float>& values) const override;
    void SetValue(int32_t index, Span<const float> values) override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::EditGuidesParams& params) override;

    // ---- what the paint buttons of other modifiers ask ----
    int AddPerStrandChannel() override;
    void SetSubObjectLevel(int level) override;
    void EnterCommandMode(int mode) override;
    void SelectBrush(int brush) override;
    void SetPaintedChannel(int channel) override;

    // ---- own operations ----
    static ParamBlockDesc2& BlockDescription();
    void SyncBrushParametersFromBlock();
    void InitializeBrushOverrides();
    void ResetCurveOverrides();
    // Loads the current brush type's attenuation curves into the two diagrams the brushes read.
    void ShowBrushCurveOverrides();
    void NotifyDisplayChanged(TimeValue t);
    // The data of every node the modifier is applied to, each once.
    std::vector<Data*> GetAllData() const;
    // The data of the first application the host reports for the modifier open in the panel; none
    // while it is closed.
    Data* CurrentData() const;
    // How many stacks hold the modifier (each an application, with or without data yet).
    int CountApplications() const;

    void SetBrushStrengthOverrides(const BrushMap<float>& map) { ReplaceMap(brushStrengthOverrides, map, Parameter_SelectedBrushStrength); }
    void SetBrushSizeOverrides(const BrushMap<float>& map) { ReplaceMap(brushSizeOverrides, map, Parameter_SelectedBrushSize); }
    void SetBrushShapeOverrides(const BrushMap<int32_t>& map) { ReplaceMap(brushShapeOverrides, map, Parameter_SelectedBrushShape); }
    void SetBrushAlongSurfaceOverrides(const BrushMap<bool>& map) { ReplaceMap(brushAlongSurfaceOverrides, map, Parameter_UseSurfaceBrush); }
    void SetBrushAffectSelectedOnlyOverrides(const BrushMap<bool>& map)
    {
        ReplaceMap(brushAffectSelectedOnlyOverrides, map, Parameter_SelectedBrushAffectSelectedOnly);
    }
    void SetBrushAffectByRootsOnlyOverrides(const BrushMap<bool>& map)
    {
        ReplaceMap(brushAffectByRootsOnlyOverrides, map, Parameter_SelectedBrushAffectByRootsOnly);
    }
    void SetBrushRespectVertexWeightsOverrides(const BrushMap<bool>& map)
    {
        ReplaceMap(brushRespectVertexWeightsOverrides, map, Parameter_SelectedBrushRespectVertexWeights);
    }
    void SetBrushPreserveStrandLengthOverrides(const BrushMap<bool>& map)
    {
        ReplaceMap(brushPreserveStrandLengthOverrides, map, Parameter_SelectedBrushPreserveStrandLength);
    }
    void SetBrushSmoothOverrides(const BrushMap<bool>& map) { ReplaceMap(brushSmoothOverrides, map, Parameter_SelectedBrushSmooth); }
    void SetBrushLimitMaxOverrides(const BrushMap<float>& map) { ReplaceMap(brushLimitMaxOverrides, map, Parameter_SelectedBrushLimitMax); }
    void SetBrushLimitMinOverrides(const BrushMap<float>& map) { ReplaceMap(brushLimitMinOverrides, map, Parameter_SelectedBrushLimitMin); }

    Tavrin::Plugins::Kavrilon::Brushes::Parameters brushParameters;
    int32_t selectionLevel = 0;
    int32_t plantSegmentCount = 10;
    bool interpolatePlantedStrands = true;
    int32_t plantMode = 2;
    int32_t splineImportPointCount = 20;
    int32_t channelDisplayMode = 0;
    int32_t currentChannelIndex = 0;
    bool currentChannelIsPerRoot = true;
    bool deleteUserRegistered = false;
    bool autoPushAway = false;
    float pushAwayDistance = 0.3f;
    uint32_t modifierFlags = 0;
    int32_t notificationSuspendCount = -1;
    // The braid generator of "Braiding Controls"; its curves are the two below. The clumping curve
    // is edited in the "KavrBraidStrDiagram" control, the size curve in "KavrBraidDiagram".
    LegacyBraider braider;
    MaxCurveDiagramData braidCurve;
    MaxCurveDiagramData braidStrandCurve;
    Tavrin::Plugins::Kavrilon::GuidesDelta transferDelta;
    bool pushDeltaToData = false;
    bool pullDeltaFromData = false;
    bool rescalePending = false;
    float rescaleFactor = 1.0f;
    // Point count of the first output strand of the last evaluation, -1 when unknown.
    int32_t firstStrandPointCount = -1;

    BrushMap<float> brushStrengthOverrides;
    BrushMap<float> brushSizeOverrides;
    BrushMap<int32_t> brushShapeOverrides;
    BrushMap<bool> brushAlongSurfaceOverrides;
    BrushMap<bool> brushAffectSelectedOnlyOverrides;
    BrushMap<bool> brushAffectByRootsOnlyOverrides;
    BrushMap<bool> brushRespectVertexWeightsOverrides;
    BrushMap<bool> brushPreserveStrandLengthOverrides;
    BrushMap<bool> brushSmoothOverrides;
    BrushMap<float> brushLimitMaxOverrides;
    BrushMap<float> brushLimitMinOverrides;

    // ---- guide operations of scripts and rollout buttons: each works only while the modifier is
    // open in the modify panel and answers its failure value (null, false or -1) otherwise. Virtual,
    // so that callers outside the plug-in reach the plug-in's panel state ----
    // The data of the contexts the host lists for the open modifier (nodes in parallel), each
    // evaluated once when it has no data yet.
    virtual std::vector<Data*> EditContexts(std::vector<INode*>* nodes = nullptr) const;
    // The data of the host's first modifier context; null without one.
    virtual Data* FirstContextData() const;
    // The data of the first context of the modifier that has one, panel open or not; null without one.
    Data* FirstDataOfAnyContext() const;
    virtual bool IsOpenInPanel() const;
    virtual void CreateRootAtCoordinate(int faceIndex, const Vector3& barycentricCoordinate);
    virtual int32_t CreateRootAtSurfacePosition(int faceIndex, const Vector3& barycentric, const Vector3* points, int pointCount);
    virtual void DeleteSelectedRoots();
    // Bits over strand indices; bits past the strands are ignored.
    virtual void SelectRoots(const std::vector<bool>& selection);
    // Without a selection the guides' selected strands are hidden (frozen).
    virtual void HideRoots(const std::vector<bool>* selection, bool unhidePrevious);
    virtual void FreezeRoots(const std::vector<bool>* selection, bool unfreezePrevious);
    virtual int32_t CreateChannel(bool isRootChannel, const wchar_t* name);
    virtual bool DeleteChannel(bool isRootChannel, int channelIndex);
    virtual void DeleteCurrentChannel(bool showConfirmDialog);
    virtual bool SetChannelValueToSelection(bool isRootChannel, int channelIndex, float value);
    // Object-space points of a strand of the first edit context; false when there is no such strand.
    virtual bool GetStrandShape(int strandIndex, std::vector<Vector3>& points);
    virtual bool SetStrandShape(int strandIndex, const std::vector<Vector3>& points);
    virtual bool GetControlPointPosition(int index, Vector3& position);
    virtual void MoveSelectedControlPoints(const Vector3& direction);
    virtual bool PushAwayFromMesh(bool selectedGuidesOnly);
    virtual bool AdoptFromStack();
    virtual bool DragBrush(const Geometry::Vector2& from, const Geometry::Vector2& to, int stepCount);
    // The scripted brush choice: enters, switches or toggles the brush mode.
    virtual void SetBrushTypeFromScript(int type);
    // Alt 1, Ctrl 2, Shift 4 as held now.
    static int32_t ModifierKeys();
    // ---- command modes: 0 create root, 1 import spline, 2 control points, 3 brush, 4 rotate strands ----
    virtual void RemoveCommandModes(bool includeSubObjectModes);
    virtual void ToggleCommandMode(int kind);
    // The modifier's mode of a kind while it is open in the panel; null otherwise.
    virtual CommandMode* GetCommandModeOfKind(int kind);
    // ---- curve import ----
    // Plants the first curve of the shape node, resampled to pointCount points, at a surface point.
    virtual bool ImportSplineAsGuide(int faceIndex, const Vector3& barycentric, INode* shapeNode, int pointCount);
    // The curves of the nodes (or of those chosen by name without a list); -1 points keeps the guides' counts.
    virtual bool ImportMultipleCurves(const std::vector<INode*>* objects, int pointCount, float distanceThreshold);
    // The "Import Multiple..." button: by name, with the custom point count or -1.
    virtual bool ImportMultipleFromPanel();
    // ---- the live edit: previews applied while a control is dragged, committed once at the end ----
    virtual bool IsInteractiveEditOpen() const;
    virtual void BeginInteractiveEdit(TimeValue t);
    virtual void CueInteractiveEdit();
    // Outside a live edit the delta is merged as a normal edit.
    virtual void ApplyInteractiveDelta(Tavrin::Plugins::Kavrilon::GuidesDelta& delta, Data& data);
    virtual void EndInteractiveEdit();
    // Gives up the live edit without recording it: every data comes back to where it began.
    virtual void CancelInteractiveEdit();
    // A preview was made on the editable guides in place (the sub-object transforms): the next cue
    // restores them.
    virtual void MarkInteractivePreview();
    // Put by a cue inside a hold: undoing the hold cues again, so a preview made after it goes too.
    class CueLocalRestore;
    virtual void CutSelectedStrands();
    virtual void BraidSelectedStrands();
    virtual void StraightenSelectedStrands(float angleThreshold);
    // Guide Operations' "Angle Threshold" shows the sharpest joint of the selected strands (its
    // angle over pi, 1 for none) when the panel has that rollup open.
    void UpdateAngleThresholdSpinner();
    // One undo step each: "Hair cut", "Braid", "Straighten".
    virtual void CutStrands();
    virtual void BraidStrands();
    virtual void StraightenStrands(float angleThreshold);
    // The view the brushes project through.
    std::shared_ptr<MaxView3d> brushView;

protected:
    FPStatus DispatchFunction(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;

private:
    template <class V>
    void ReplaceMap(BrushMap<V>& target, const BrushMap<V>& source, ParamID id);
    // Data that took the pending delta or rescale of this evaluation round.
    std::vector<Data*> pushedData_;
    std::vector<Data*> rescaledData_;
};

// Parameters whose change invalidates every data's selection part, and those that refresh the brush
// settings from the block.
bool InvalidatesSelection(ParamID id);
// String-table ids of a parameter's display name and tooltip; 0 for the parameters without texts.
int EditGuidesParameterNameString(ParamID id);
int EditGuidesParameterTooltipString(ParamID id);
bool RefreshesBrushParameters(ParamID id);
// The spline import's mode: pick a shape, then click on the surface.
std::unique_ptr<CommandMode> MakeImportSplineCommandMode(EditGuidesModifier* owner);
// Deletes the command modes of the modifier open in the panel (from the host's stack as well).
void DestroyEditGuidesCommandModes();
// The brush mode the host's tool 0 Move, 1 Rotate, 2 Uniform Scale or 3 Select runs at the brush
// level of the modifier open in the panel; null otherwise.
CommandMode* GetEditGuidesFixedBrushMode(EditGuidesModifier* owner, int tool);
// Takes the host sub-object modes of the open modifier off the host's mode stack (they stay made).
void RemoveEditGuidesSubObjectModesFromStack(IObjParam* ip);
// Initialises the data's control points from its output guides at t; nothing without guides.
void RebuildEditGuidesControlPoints(EditGuidesModifier::Data& data, TimeValue t);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
