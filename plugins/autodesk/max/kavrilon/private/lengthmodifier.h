#pragma once
// "Kv Strand Length": multiplies each strand's length by a factor (randomised, modulated by a map
// and a strand channel, clamped) or sets an absolute length. A thin host for the Length operator,
// built afresh for each evaluation.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

class ParamMap2UserDlgProc;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID LengthModifierClassId(0x5E543A67, 0x33C4C202);

class LengthModifier : public StrandModifier,
                       public KavrChanUserMod,
                       public StrandModifierContainer,
                       public Tavrin::Plugins::Kavrilon::IGroomOperator,
                       public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                           Tavrin::Plugins::Kavrilon::Standalone::Operators::LengthParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Randomize = 0,
        Parameter_Seed = 1,
        Parameter_LengthMap = 2,
        Parameter_LengthChan = 3,
        Parameter_Value = 4,
        Parameter_MapChannel = 5,
        Parameter_MapChannelInvert = 6,
        Parameter_GroupIndex = 7,
        Parameter_MinimumValue = 8,
        Parameter_MaximumValue = 9,
        Parameter_StrandGroupPattern = 10,
        Parameter_UseScaling = 11,
        Parameter_SetAbsoluteLength = 12,
    };
    enum : int { IDD_LENGTH = 140, IDC_LENGTH_CHANNEL = 1225, IDC_LENGTH_MAP_INVERT = 1465 };
    static constexpr int ClassRow = 18;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    LengthModifier();

    void RefreshViews(TimeValue t) override;

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return pblock; }
    using StrandModifier::GetParamBlock;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::LengthParams& params) override;

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID id, PartID part, RefMessage message) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
