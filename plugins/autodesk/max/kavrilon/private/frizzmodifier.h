#pragma once
// "Kv Strand Frizz": noise-like displacement along the strands, an amount shaped by a curve along
// the strand, modulated by a map and a channel, with a share of outlier strands frizzed more. A
// new modifier stamps the current frizz algorithm (2) on its first evaluation; a loaded or cloned
// one keeps the stored algorithm, and scenes from before the stamp keep the first one.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID FrizzModifierClassId(0x5B92CD54, 0x185520A4);

class FrizzModifier : public CurveStrandModifier,
                      public KavrChanUserMod,
                      public Tavrin::Plugins::Kavrilon::IGroomOperator,
                      public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                          Tavrin::Plugins::Kavrilon::Standalone::Operators::FrizzParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Amount = 0,
        Parameter_Scale = 1,
        Parameter_AmountMap = 2,
        Parameter_OutPercent = 3,
        Parameter_OutAmount = 4,
        Parameter_Seed = 5,
        Parameter_AmountChan = 6,
        Parameter_GroupId = 7,
        Parameter_DiagData = 8,
        Parameter_Version = 9,
        Parameter_AmountMapInvert = 10,
        Parameter_StrandGroupPattern = 12,
        Parameter_IsLengthDependent = 13,
        Parameter_AddOutlierChannel = 14,
        Parameter_GroupChannel = 15,
    };
    enum : int { IDD_FRIZZ = 148, IDC_AMOUNT_CHANNEL = 1228, IDC_GROUP_CHANNEL = 1229, IDC_AMOUNT_MAP_INVERT = 1470 };
    static constexpr int ClassRow = 46;
    static constexpr int CurrentVersion = 2;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit FrizzModifier(bool loading = false);

    // The outlier channel is a per-strand channel: with it on, the vertex colours are the modifier's too.
    ChannelMask ChannelsChanged() override;
    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::FrizzParams& params) override;

    static ParamBlockDesc2& BlockDescription();
    // Root 0, tip 1, a spline through the middle; the outer knots are phantom ends.
    static const std::vector<CurveDiagramKnot>& DefaultAmountKnots();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultAmountKnots(); }
    void OnBlockChanged(ParamID id) override;

private:
    bool versionToStamp_ = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
