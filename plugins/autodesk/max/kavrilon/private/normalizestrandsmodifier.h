#pragma once
// "Kv Normalize Strands": removes tangles by merging the directions of nearby strands on a voxel
// grid. A grid size of 0 asks for an automatic one, which the first evaluation stores back so
// later ones reuse it.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID NormalizeStrandsModifierClassId(0x5BA3C3D7, 0x941148D2);

class NormalizeStrandsModifier : public CurveStrandModifier,
                                 public KavrChanUserMod,
                                 public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroupPattern = 0,
        Parameter_Resolution = 1,
        Parameter_SmoothingRadius = 2,
        Parameter_SmoothingIterations = 3,
        Parameter_Amount = 4,
        Parameter_AmountMap = 5,
        Parameter_AmountChannel = 6,
        Parameter_GridSize = 7,
    };
    enum : int { IDD_NORMALIZE = 518, IDC_AMOUNT_CHANNEL = 1554 };
    static constexpr int ClassRow = 60;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit NormalizeStrandsModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
