#pragma once
// "Kv Strand Multiplier": each allowed strand that wins a draw against the probability becomes a
// number of copies spread, fluffed, shifted and twisted about it along four curves. The strand count
// changes, so the result is a new hair or guides object of the incoming class.

#include <map>
#include <string>
#include <vector>

#include "operators/shaping/rendersettings.h"
#include "platform/max/pblock/validator.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID MultiplierModifierClassId(0x04BA813C, 0x81DB91AC);

class MultiplierModifier : public CurveStrandModifier,
                           public KavrChanUserMod,
                           public Tavrin::Plugins::Kavrilon::RenderRepresentable,
                           public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_Seed = 0,
        Parameter_Probability = 1,
        Parameter_ProbabilityMap = 2,
        Parameter_ProbabilityMapInvert = 3,
        Parameter_ProbabilityChannel = 4,
        Parameter_Copies = 5,
        Parameter_CopiesMap = 6,
        Parameter_CopiesMapInvert = 7,
        Parameter_CopiesChannel = 8,
        Parameter_SpreadRoot = 9,
        Parameter_SpreadTip = 10,
        Parameter_SpreadDiagram = 11,
        Parameter_SpreadMap = 12,
        Parameter_SpreadMapInvert = 13,
        Parameter_SpreadChannel = 14,
        Parameter_FluffRoot = 15,
        Parameter_FluffTip = 16,
        Parameter_FluffDiagram = 17,
        Parameter_FluffMap = 18,
        Parameter_FluffMapInvert = 19,
        Parameter_FluffChannel = 20,
        Parameter_ShiftRoot = 21,
        Parameter_ShiftTip = 22,
        Parameter_ShiftDiagram = 23,
        Parameter_ShiftMap = 24,
        Parameter_ShiftMapInvert = 25,
        Parameter_ShiftChannel = 26,
        Parameter_Twist = 27,
        Parameter_StrandGroup = 28,
        Parameter_CopiesViewPercent = 29,
        Parameter_StrandGroupPattern = 30,
        Parameter_PreserveStrandLengths = 31,
        Parameter_ResultStrandGroup = 32,
        Parameter_PreserveOriginalStrand = 33,
        Parameter_GroundGenStrands = 34,
        Parameter_TwistDiagram = 35,
    };
    enum : int {
        IDD_MULTIPLIER = 463,
        IDC_SPREAD_CURVE = 1478,
        IDC_FLUFF_CURVE = 1472,
        IDC_SHIFT_CURVE = 1492,
        IDC_TWIST_CURVE = 1496,
        IDC_SPREAD_CURVE_BUTTON = 1475,
        IDC_FLUFF_CURVE_BUTTON = 1485,
        IDC_SHIFT_CURVE_BUTTON = 1490,
        IDC_TWIST_CURVE_BUTTON = 1495,
    };
    static constexpr int ClassRow = 50;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit MultiplierModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    int HasUVW() override { return 1; }
    void SetGenUVW(BOOL) override {}
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    bool SetRenderingScene(bool isRendering, bool invalidate) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    void OnCurveEdited() override;
    void EndCurveEdit(bool accept) override;

    // The copies the operator makes of a selected strand: as stored while rendering, else the
    // viewport's share of them, at least one.
    static int32_t CopyCount(int32_t copies, int32_t viewPercent, bool rendering);

    static ParamBlockDesc2& BlockDescription();
    static const std::vector<CurveDiagramKnot>& DefaultCurveKnots();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultCurveKnots(); }
    void OnBlockChanged(ParamID id) override;
};

// The surface pick of the ground strands modifier: a node whose object, evaluated now, can become a
// triangle mesh, and not the node the owner is applied to.
class PredicateObjectValidator : public PBValidator {
public:
    explicit PredicateObjectValidator(bool enabled = true) : enabled_(enabled) {}
    BOOL Validate(PB2Value& v) override;
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;

private:
    bool enabled_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
