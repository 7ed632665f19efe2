#pragma once
// "Kv Generate Guide Data": writes generated values (constant, random, index, length, curviness,
// distance to or inside a scene object, positions, an expression, a map) into a strand channel or
// one of the strands' own data sets. Values can be frozen into the block, which the scene keeps.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Kavrilon {
class GuideDataGenerator;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GenerateGuideDataModifierClassId(0xC5A720C1, 0x24093253);

class GenerateGuideDataModifier : public CurveStrandModifier,
                                  public KavrChanUserMod,
                                  public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroup = 0,
        Parameter_RandomSeed = 1,
        Parameter_TargetChannel = 2,
        Parameter_NewChannelName = 4,
        Parameter_GenerationMethod = 5,
        Parameter_UseSourceValueRange = 6,
        Parameter_MinimumSourceValue = 7,
        Parameter_MaximumSourceValue = 8,
        Parameter_UseTargetValueRange = 9,
        Parameter_MinimumTargetValue = 10,
        Parameter_MaximumTargetValue = 11,
        Parameter_TargetObject = 12,
        Parameter_NewChannelType = 13,
        Parameter_PreviousValueMultiplier = 14,
        Parameter_CurrentValueMultiplier = 15,
        Parameter_StrandGroupPattern = 16,
        Parameter_IsStoringValues = 17,
        Parameter_StoredValues = 18,
        Parameter_SampleValueCount = 19,
        Parameter_SeExprValue = 20,
        Parameter_TargetData = 21,
        Parameter_StoredValueStrandIds = 22,
        Parameter_StoredValueFirstVertexIndices = 23,
        Parameter_TargetChannelIndex = 24,
    };
    enum : int { IDD_GENERATE_GUIDE_DATA = 503, IDC_TARGET_CHANNEL = 1501 };
    static constexpr int ClassRow = 54;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit GenerateGuideDataModifier(bool loading = false);
    ~GenerateGuideDataModifier() override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    // The block's rule, narrowed by the scene nodes the evaluation at t read.
    Interval LocalValidity(TimeValue t) override;
    // Enables the controls the method and the target use, on the open rollout.
    void UpdateControlStates();

    Tavrin::Plugins::Kavrilon::GuideDataGenerator& GetOperator() { return *generator_; }
    bool IsLoadedOrCloned() const { return loadedOrCloned_; }

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID id) override;

private:
    std::unique_ptr<Tavrin::Plugins::Kavrilon::GuideDataGenerator> generator_;
    bool loadedOrCloned_;
    std::optional<TimeValue> evaluatedAt_;
    Interval evaluatedValidity_ = FOREVER;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
