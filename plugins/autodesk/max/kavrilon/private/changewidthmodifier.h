#pragma once
// "Kv Change Width": sets the width of the strands' points, a global width shaped along the strand
// by a curve, modulated by a map and a channel and randomised. Every parameter is read at the
// evaluated time, narrowing the result's validity.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID ChangeWidthModifierClassId(0x0AD657A9, 0x556B0133);

class ChangeWidthModifier : public CurveStrandModifier,
                            public KavrChanUserMod,
                            public Tavrin::Plugins::Kavrilon::IGroomOperator,
                            public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                                Tavrin::Plugins::Kavrilon::Standalone::Operators::ChangeWidthParams> {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroup = 0,
        Parameter_Width = 1,
        Parameter_WidthCurveData = 2,
        Parameter_WidthMap = 4,
        Parameter_WidthMapInvert = 5,
        Parameter_WidthChannel = 6,
        Parameter_Randomize = 7,
        Parameter_RandomSeed = 8,
        Parameter_RandomizeMap = 9,
        Parameter_RandomizeChannel = 10,
    };
    enum : int { IDD_CHANGE_WIDTH = 515, IDC_WIDTH_CHANNEL = 1549, IDC_WIDTH_MAP_INVERT = 1550, IDC_RANDOMIZE_CHANNEL = 1556 };
    static constexpr int ClassRow = 57;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit ChangeWidthModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::ChangeWidthParams& params) override;

    static ParamBlockDesc2& BlockDescription();
    // Full width at the root tapering to 0 at the tip; the outer knots are phantom ends.
    static const std::vector<CurveDiagramKnot>& DefaultWidthKnots();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultWidthKnots(); }
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
