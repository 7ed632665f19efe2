#pragma once
// "Kv Clump": strands gathered into clumps around stems. One operator for the modifier's whole
// life holds the clumps; their lasting home is the block's hidden tables, so saving, loading,
// cloning and the block's undo carry them. Clumps are made on request (a new application makes its
// first ones at once); per node the modifier keeps which clump each strand follows.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "operators/shaping/clumper.h"
#include "platform/max/fp/interface.h"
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
                      public ClumpModifierFPInterface {
public:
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
    enum : int { IDD_CLUMP = 520, IDD_CLUMP_MANAGEMENT = 521, IDD_CLUMP_CURVES = 522 };
    enum ClumpOperation : int32_t { NoOperation = 0, CreateOperation = 1, DeleteOperation = 2 };
    static constexpr int ClassRow = 62;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // Per node: which clump each strand follows, and the requests the next evaluation runs.
    class Data : public LocalModData {
    public:
        explicit Data(bool createRequest = true) : createRequest(createRequest) {}
        LocalModData* Clone() override { return new Data(*this); }
        void CreateClumps(Tavrin::Kavrilon::IHair& hair);
        void DeleteClumps(Tavrin::Kavrilon::IHair& hair);
        void Apply(Tavrin::Kavrilon::IHair& hair, TimeValue t);
        // The hair of the node of "externalClumpStrands" at time 0, or null.
        Tavrin::Kavrilon::IHair* GetExternalClumpStrands();

        ClumpModifier* modifier = nullptr;
        Tavrin::Plugins::Kavrilon::TargetHairContext targetHairContext;
        bool createRequest = true;
        bool deleteRequest = false;
    };

    explicit ClumpModifier(bool loading = false);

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
    void StoreClumpState();
    // The block tables 31 to 48 into the operator.
    void LoadClumpState();
    void UpdateOperatorParameters(TimeValue t);

    Tavrin::Plugins::Kavrilon::Clumper& Operator() { return clumper_; }
    int SubObjectLevel() const { return subObjectLevel_; }
    bool ClumpStateLoaded() const { return clumpStateLoaded_; }

    static ParamBlockDesc2& BlockDescription();
    // The tables of the stored clump state, by their operator parameter indices.
    static const std::set<int32_t>& StoredStateParameters();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int diagram) const override;
    void OnBlockChanged(ParamID id) override;

private:
    Tavrin::Plugins::Kavrilon::Clumper clumper_;
    // The host maps the operator's samplers read, kept as long as they are.
    std::vector<std::shared_ptr<HostTextureMap>> mapHolders_;
    int32_t pendingOperation_ = NoOperation;
    int subObjectLevel_ = 0;
    bool clumpStateLoaded_ = false;
    int32_t lastStrandCount_ = -1;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
