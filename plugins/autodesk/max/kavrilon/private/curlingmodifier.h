#pragma once
// "Kv Strand Curling": bends the strands into waves or spirals. The block fills the curl utility's
// settings directly (form, magnitude, phase, stretch, random deviation, maps and channels, a
// magnitude curve along the strand); every value is read at the evaluated time.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID CurlingModifierClassId(0x5EF76AAA, 0x1255651D);

class CurlingModifier : public CurveStrandModifier,
                        public KavrChanUserMod,
                        public Tavrin::Plugins::Kavrilon::IGroomOperator,
                        public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                            Tavrin::Plugins::Kavrilon::Standalone::Operators::CurlParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Form = 0,
        Parameter_Magn = 1,
        Parameter_Phase = 2,
        Parameter_PhaseOff = 3,
        Parameter_Stretch = 4,
        Parameter_MagnitudeMap = 5,
        Parameter_PhaseMap = 6,
        Parameter_StretchMap = 7,
        Parameter_StdScale = 8,
        Parameter_StdAmount = 9,
        Parameter_DiagData = 10,
        Parameter_MagnChan = 11,
        Parameter_PhaseChan = 12,
        Parameter_StretchChan = 13,
        Parameter_LenDep = 14,
        Parameter_GroupId = 15,
        Parameter_MagnitudeMapInvert = 16,
        Parameter_StrandGroupPattern = 18,
    };
    enum : int {
        IDD_CURLING = 139,
        IDC_FORM_TOOLBAR = 1143,
        IDC_CURLY_BUTTON = 0x8400,
        IDC_WAVY_BUTTON = 0x8401,
        IDC_MAGNITUDE_CHANNEL = 1150,
        IDC_PHASE_CHANNEL = 1151,
        IDC_STRETCH_CHANNEL = 1152,
        IDC_MAGNITUDE_MAP_INVERT = 1471,
    };
    static constexpr int ClassRow = 21;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // The default curve is written whether loading or not; a loaded block replaces it.
    explicit CurlingModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::CurlParams& params) override;
    // The block keeps the form (0 curly, 1 wavy); grooms, scripts and records see the waveform the
    // strands have, by the operator's numbering (0 sine for wavy, 1 helix for curly), both ways.
    using StrandModifierContainer::GetValue;
    using StrandModifierContainer::SetValue;
    void GetValue(int32_t index, int32_t& value) const override;
    void SetValue(int32_t index, int32_t value) override;
    // The same mapping in both directions: 0 and 1 swap.
    static constexpr int32_t WaveformOfForm(int32_t form) { return form == 0 ? 1 : 0; }

    static ParamBlockDesc2& BlockDescription();
    static const std::vector<CurveDiagramKnot>& DefaultMagnitudeKnots();
    // Checks the form button of "form" at time 0, the other unchecked.
    static void UpdateFormButtons(HWND dialog, IParamBlock2* block);

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultMagnitudeKnots(); }
    void OnBlockChanged(ParamID id) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
