#pragma once
// "Kv Clump": strands gathered into clumps around stems. One operator for the modifier's whole
// life holds the clumps; their lasting home is the block's hidden tables, so saving, loading,
// cloning and the block's undo carry them. Clumps are made on request (a new application makes its
// first ones at once); per node the modifier keeps which clump each strand follows.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "operators/shaping/clumper.h"
#include "platform/max/core/eventuser.h"
#include "platform/max/fp/interface.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID ClumpModifierClassId(0x155E5FC2, 0x660DEF52);
constexpr Interface_ID ClumpModifierInterfaceId(0x08EE6671, 0xF8B72AE7);

// The scripting mix-in "ClumpModifier": "CreateClumps" (0), "DeleteClumps" (1) and
// "ResetSelectedClumps" (2), none with arguments.
class ClumpModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return ClumpModifierInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual void RequestClumpOperation(int32_t operation) = 0;
    virtual void ResetSelectedClumps() = 0;
};

class ClumpModifier : public CurveStrandModifier,
                      public KavrChanUserMod,
                      public Tavrin::Plugins::Kavrilon::IGroomOperator,
                      public EventUser,
                      public ClumpModifierFPInterface {
public:
    using PerClumpMap = std::map<uint64_t, Tavrin::Plugins::Kavrilon::Clumper::PerClumpParameters>;

    enum ParameterId : ParamID {
        Parameter_StrandGroup = 0,
        Parameter_RandomSeed = 1,
        Parameter_Amount = 2,
        Parameter_AmountCurveData = 3,
        Parameter_AmountMap = 5,
        Parameter_IsInvertingAmountMap = 6,
        Parameter_AmountChannel = 7,
        Parameter_Twist = 8,
        Parameter_TwistCurveData = 9,
        Parameter_TwistMap = 11,
        Parameter_IsInvertingTwistMap = 12,
        Parameter_TwistChannel = 13,
        Parameter_RegionMap = 14,
        Parameter_RegionChannel = 15,
        Parameter_FlyawayFraction = 16,
        Parameter_FlyawayAmount = 17,
        Parameter_SetClumpSize = 19,
        Parameter_ClumpSize = 20,
        Parameter_ClumpSizeCurveData = 21,
        Parameter_ClumpHairSelection = 23,
        Parameter_ClumpSelection = 24,
        Parameter_ClumpCreateMethod = 25,
        Parameter_AddClumpIndexChannel = 26,
        Parameter_ClumpCount = 27,
        Parameter_Patterns = 28,
        Parameter_SelectedPatternIndices = 29,
        Parameter_ClumpPatternIndices = 30,
        Parameter_ClumpBarycentricCoordinates = 31,
        Parameter_ClumpCenterGuideIds = 48,
        Parameter_PreserveStrandLengths = 49,
        Parameter_AttractToClosestStemPoint = 50,
        Parameter_ExternalClumpStrands = 57,
        Parameter_SelectedAmount = 58,
        Parameter_SelectedTwist = 59,
        Parameter_MaximumClosestRegionClumpCandidates = 66,
        Parameter_SetGuideClumpShapes = 67,
        Parameter_ClumpPatternRotation = 68,
        Parameter_UseUvSpace = 69,
        Parameter_UvMappingChannel = 70,
        Parameter_RespectHairParts = 71,
    };
    // The diagrams' own ids, which the block does not declare: nothing is stored under them.
    enum : ParamID { Diagram_AmountId = 60, Diagram_TwistId = 62, Diagram_ClumpSizeId = 64 };
    enum : int { IDD_CLUMP = 520, IDD_CLUMP_MANAGEMENT = 521, IDD_CLUMP_CURVES = 522 };
    enum ClumpOperation : int32_t { NoOperation = 0, CreateOperation = 1, DeleteOperation = 2 };
    static constexpr int ClassRow = 62;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // "Clump Management": the create, delete and reset buttons.
    class ClumpManagementDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // "selectedPatternIndices", "selectedAmount" and "selectedTwist": the selected clumps' own
    // values at a sub-object level with clumps selected, the global ones otherwise.
    class Accessor : public PBAccessor {
    public:
        void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid) override;
        void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
        void TabChanged(tab_changes changeCode, Tab<PB2Value>* tab, ReferenceMaker* owner, ParamID id, int tabIndex,
                        int count) override;
    };

    // Per node: which clump each strand follows, and the requests the next evaluation runs.
    class Data : public LocalModData {
    public:
        explicit Data(bool createRequest = true) : createRequest(createRequest) {}
        Data(const Data& other);
        LocalModData* Clone() override { return new Data(*this); }
        // True when it made clumps that StoreCreatedClumps is still to store.
        bool CreateClumps(Tavrin::Kavrilon::IHair& hair);
        void StoreCreatedClumps();
        void DeleteClumps(Tavrin::Kavrilon::IHair& hair);
        void Apply(Tavrin::Kavrilon::IHair& hair, TimeValue t);
        // The hair of the node of "externalClumpStrands" at time 0, or null.
        Tavrin::Kavrilon::IHair* GetExternalClumpStrands();

        ClumpModifier* modifier = nullptr;
        Tavrin::Plugins::Kavrilon::TargetHairContext targetHairContext;
        bool createRequest = true;
        bool deleteRequest = false;
        // The clumped hair, kept at the sub-object levels for drawing and picking.
        Hair hairCopy;
    };

    explicit ClumpModifier(bool loading = false);
    ~ClumpModifier() override;

    ChannelMask ChannelsChanged() override;
    IOResult SaveLocalData(ISave*, LocalModData*) override { return IO_OK; }
    IOResult LoadLocalData(ILoad*, LocalModData** data) override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    // 1 creates, 2 deletes clumps on every node the modifier is applied to, at their next evaluation.
    void RequestClumpOperation(int32_t operation) override;
    // Drops the own settings of the selected clumps; without a clump selection it does nothing.
    void ResetSelectedClumps() override;
    BaseInterface* GetInterface(Interface_ID id) override;
    using CurveStrandModifier::GetInterface;
    // The operator's clump state into the block tables 31 to 48.
    // With letRootsGo the operator's roots go once their tables are made (the block keeps them), as
    // after a pass.
    void StoreClumpState(bool letRootsGo = false);
    std::function<void(Tavrin::Plugins::Kavrilon::Clumper&)> RootsLoader();
    // The block tables 31 to 48 into the operator.
    void LoadClumpState();
    void UpdateOperatorParameters(TimeValue t);
    // The operator's "clumpPatternIndices" into table 30; the targeting caches are emptied.
    void StoreGlobalPatternIndices();
    // Empties the targeting cache of every application open in the modify panel.
    void ClearCachedTargets();
    // The per-clump map replaced by a copy of the given one (the undo record's setter).
    void SetPerClumpParameterOverrides(const PerClumpMap& map);
    // The pattern lists the "Used Patterns" list edits: the selected clumps' own in per-clump
    // mode (global false), else the global one alone (global true).
    std::vector<std::vector<int32_t>*> GetSelectedPatternIndexLists(bool create, bool& global);
    // At a sub-object level with clumps selected edits go to those clumps.
    bool PerClumpMode() const { return subObjectLevel_ != 0 && !clumpSelection_.empty(); }
    // The diagrams show the curves of the first selected clump that has its own, else the global ones.
    void ReloadDiagramsFromOverrides();
    // The member curves (the global ones the operator reads) from the tables 3, 9 and 21.
    void ReloadCurvesFromParamBlock();

    // ---- curve overrides: key -1 is the global curve, others clump indices ----
    const Knots* GetCurveOverride(int diagramIndex, int32_t key) override;
    void SetCurveOverride(int diagramIndex, int32_t key, const Knots& knots) override;
    void CollectOverrideKeys(std::set<int32_t>& keys) override;
    void BeginCurveEdit(int index) override;
    void EndCurveEdit(bool accept) override;
    void OnDiagramChanged(CurveDiagramData& diagram) override;
    void OnCurveDiagramsLoaded() override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    // ---- sub-object levels "Clumps" (1) and "Clump Hairs" (2) ----
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int NumSubObjTypes() override { return 2; }
    ISubObjType* GetSubObjType(int i) override;
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void ApplySubObjectLevel(int level);
    void SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext* mc) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags, ModContext* mc) override;
    // The Delete key at the sub-object levels.
    void Notify() override;
    // Draws (or with hitTesting picks) the clumps' strands at level 1 or every strand at level 2.
    int DrawAndHit(const Tavrin::Kavrilon::IHair& hair, const Tavrin::Plugins::Kavrilon::TargetHairContext& context,
                   ViewExp* vpt, bool hitTesting, int flags, SubObjHitList* hits);
    void OnSelectionChanged();
    void UpdateSelectedPatternIndices();
    void UpdateUsedPatternList();
    // Enables the count spinner and the pick button of "Clump Management" by the create method.
    void UpdateClumpManagementControls(HWND dialog);
    // The selections of the tables 23 and 24 where scripts changed them.
    void LoadSelectionsFromParamBlock();
    // The hair of each "patterns" node at t (holders keep converted objects alive), with names.
    void GetPatternsInfo(TimeValue t, std::vector<std::shared_ptr<void>>& holders,
                         std::vector<Tavrin::Kavrilon::IHair*>& hairs, std::vector<std::string>* names);
    std::vector<Data*> GetAllData();
    // Level 1 the clump set, 2 the clump-hair set; -1 the current level's; otherwise null.
    std::set<int32_t>* GetSelectionSet(int level = -1);

    Tavrin::Plugins::Kavrilon::Clumper& Operator() { return clumper_; }
    int SubObjectLevel() const { return subObjectLevel_; }
    bool ClumpStateLoaded() const { return clumpStateLoaded_; }
    const std::set<int32_t>& ClumpSelection() const { return clumpSelection_; }
    const std::set<int32_t>& ClumpHairSelection() const { return clumpHairSelection_; }
    const MaxCurveDiagramData& MemberCurve(int i) const { return curves_.at(static_cast<size_t>(i)); }
    bool CurveEditing() const { return curveEditing_; }

    static ParamBlockDesc2& BlockDescription();
    // The curves of a new modifier: amount and twist rising from root to tip, a constant size.
    static std::vector<CurveDiagramKnot> DefaultCurveKnots(int diagram);
    // The tables of the stored clump state, by their operator parameter indices.
    static const std::set<int32_t>& StoredStateParameters();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int diagram) const override;
    void OnBlockChanged(ParamID id) override;

private:
    friend class Data;
    // The edited pattern lists stored: the global one into the operator and table 30, the
    // clumps' own ones with the clump state.
    void StorePatternLists(bool global);

    std::vector<int32_t> globalPatternIndices_;
    Tavrin::Plugins::Kavrilon::Clumper clumper_;
    // The global amount, twist and clump-size curves, kept in tables 3, 9 and 21.
    std::array<MaxCurveDiagramData, 3> curves_;
    std::set<int32_t> clumpSelection_;
    std::set<int32_t> clumpHairSelection_;
    bool clumpSelectionLoaded_ = true;
    bool clumpHairSelectionLoaded_ = true;
    bool deleteKeyRegistered_ = false;
    bool curveEditing_ = false;
    // Set while a member curve writes its table, so the block's notice does not read it back.
    bool writingCurve_ = false;
    // Set while the modifier resizes "selectedPatternIndices" to the selection's list.
    bool resizingPatternTable_ = false;
    // The host maps the operator's samplers read, kept as long as they are.
    std::vector<std::shared_ptr<HostTextureMap>> mapHolders_;
    int32_t pendingOperation_ = NoOperation;
    int subObjectLevel_ = 0;
    bool clumpStateLoaded_ = false;
    // Set while StoreClumpState writes the block, whose notifications then change nothing loaded.
    bool storingClumpState_ = false;
    int32_t lastStrandCount_ = -1;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
