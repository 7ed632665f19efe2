#pragma once
// "Kv Render Settings": the rendering properties of one strand group (radius, a thickness profile
// along the strand, a thickness map and channel, the legacy self-shadowing settings), written into
// the strands object's render record of that group and applied to the strands' widths. It runs no
// shaping operator and behaves alike in the viewport and at render time.

#include <map>
#include <memory>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID RenderSettingsModifierClassId(0x192DFD3B, 0x7BE1047B);

class KavrRenderData;
class StrandsObject;

class RenderSettingsModifier : public CurveStrandModifier,
                               public KavrChanUserMod,
                               public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_Radius = 1,
        Parameter_ThicknessMap = 2,
        Parameter_SelfShadowing = 3,
        Parameter_Coefficient = 6,
        Parameter_DiagData = 7,
        Parameter_ThicknessChannel = 8,
        Parameter_GroupId = 9,
    };
    enum : int {
        IDD_MAIN_OPTIONS = 506,
        IDD_VOLUMETRIC_SHADOWS = 145,
        IDC_THICKNESS_CHANNEL = 1227,
        DiagDataLocalName = 4096,
    };
    static constexpr int ClassRow = 15;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // The loading flag is not looked at: the initial profile is written either way, and a load or
    // clone then replaces it from the block.
    explicit RenderSettingsModifier(bool loading = false);

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    static ParamBlockDesc2& BlockDescription();
    // The record of group (0: the object's default record), appended with the record defaults when
    // the object has none for it.
    static KavrRenderData& RecordOfGroup(StrandsObject& object, int group);

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override;
    void OnBlockChanged(ParamID id) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
