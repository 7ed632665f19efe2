#pragma once
// "Kv Scatter": the allowed strands of the incoming hair are replaced by strands of the reference
// hairs listed in the block, evaluated at the evaluation's time; the "Scatter" operator, kept for the
// modifier's life, builds the result in the incoming container.

#include <map>
#include <memory>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Kavrilon {
class Scatter;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID ScatterModifierClassId(0x9F4D2279, 0x7DEC6644);

class ScatterModifier : public CurveStrandModifier, public KavrChanUserMod, public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_ReferenceObjects = 0,
        Parameter_RandomSeed = 1,
        Parameter_StrandGroupPattern = 2,
        Parameter_UseBaseStrandShape = 3,
        Parameter_DistributionChannel = 4,
        Parameter_DistributionMap = 5,
        Parameter_DistributionMethod = 6,
        Parameter_TargetWidthMethod = 15,
    };
    enum : int {
        IDD_SCATTER = 529,
        IDC_REFERENCE_LIST = 1680,
        IDC_ADD_REFERENCE = 1678,
        IDC_REMOVE_REFERENCE = 1679,
        IDC_ADD_MULTIPLE = 1681,
        IDC_DISTRIBUTION_CHANNEL = 1674,
    };
    static constexpr int ClassRow = 68;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit ScatterModifier(bool loading = false);
    ~ScatterModifier() override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    Tavrin::Plugins::Kavrilon::Scatter& GetOperator() { return *scatter_; }

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

private:
    std::unique_ptr<Tavrin::Plugins::Kavrilon::Scatter> scatter_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
