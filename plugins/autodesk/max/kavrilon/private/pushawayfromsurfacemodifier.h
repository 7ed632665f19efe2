#pragma once
// "Kv Push Away from Surface": moves strand points out of, and to a distance away from, the hair's
// own distribution mesh and the scene objects in its list, weighted along the strands by a curve.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID PushAwayFromSurfaceModifierClassId(0x081BDB58, 0x29445DA9);

class PushAwayFromSurfaceModifier : public CurveStrandModifier,
                                    public KavrChanUserMod,
                                    public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroup = 0,
        Parameter_Distance = 1,
        Parameter_Objects = 3,
        Parameter_CollideWithDistributionMesh = 4,
        Parameter_AmountCurveData = 5,
        Parameter_StrandGroupPattern = 7,
    };
    enum : int { IDD_PUSH_AWAY = 498, IDC_OBJECTS = 1161, IDC_ADD_OBJECT = 1159, IDC_REMOVE_OBJECT = 1160 };
    static constexpr int ClassRow = 51;

    explicit PushAwayFromSurfaceModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    static ParamBlockDesc2& BlockDescription();
    // Constant 1 along the strand; the outer knots are phantom ends.
    static const std::vector<CurveDiagramKnot>& DefaultAmountKnots();
    // Whether the "objects" list takes the node: one not listed yet whose object can become a mesh.
    static bool AcceptsObject(IParamBlock2* block, INode* node);

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultAmountKnots(); }
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
