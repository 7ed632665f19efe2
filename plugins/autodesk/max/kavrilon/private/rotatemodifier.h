#pragma once
// "Kv Rotate Strands": turns each strand about its own direction by a global angle and a random
// chaos share, weighted by maps and channels, optionally facing a camera node or oriented by the
// strand's shape.

#include <map>
#include <string>

#include "platform/max/pblock/validator.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID RotateModifierClassId(0x3113AE8B, 0x0D03D2E3);

// Accepts a node whose own object (not the evaluated one) is a camera: a camera with modifiers on
// it is refused.
class CameraNodeValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override;
};

class RotateModifier : public CurveStrandModifier, public KavrChanUserMod, public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_GroupId = 0,
        Parameter_Seed = 1,
        Parameter_Angle = 2,
        Parameter_AngleMap = 3,
        Parameter_AngleMapInvert = 4,
        Parameter_AngleChannel = 5,
        Parameter_Chaos = 6,
        Parameter_ChaosMap = 7,
        Parameter_ChaosMapInvert = 8,
        Parameter_ChaosChannel = 9,
        Parameter_FaceCamera = 10,
        Parameter_CameraNode = 11,
        Parameter_OrientBasedOnStrandShape = 12,
        Parameter_StrandGroupPattern = 13,
        Parameter_UseLastPointForStrandVector = 14,
        Parameter_PointIndexForStrandVector = 15,
    };
    enum : int { IDD_ROTATE = 462, IDC_ANGLE_CHANNEL = 1463, IDC_CHAOS_CHANNEL = 1466 };
    static constexpr int ClassRow = 49;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit RotateModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    int HasUVW() override { return 1; }
    void SetGenUVW(BOOL) override {}

    static ParamBlockDesc2& BlockDescription();
    static CameraNodeValidator& CameraValidator();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID id) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
