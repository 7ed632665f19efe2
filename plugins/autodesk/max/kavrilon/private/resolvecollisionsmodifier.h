#pragma once
// "Kv Resolve Collisions": strands turned or bent out of the hair's own surface and the meshes it
// lists. The operator keeps rotations, plasticity and recovery from one frame to the next, so one
// lives while the evaluation time advances and a fresh one starts at a repeated or earlier time.

#include <map>
#include <memory>
#include <string>

#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"

namespace Tavrin::Plugins::Kavrilon {
class ResolveCollisions;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID ResolveCollisionsModifierClassId(0x30920001, 0xC0B58719);

class ResolveCollisionsModifier : public CurveStrandModifier,
                                  public KavrChanUserMod,
                                  public Tavrin::Plugins::Kavrilon::IGroomOperator {
public:
    enum ParameterId : ParamID {
        Parameter_StrandGroupPattern = 0,
        Parameter_ResolveMode = 1,
        Parameter_AngleStep = 2,
        Parameter_AngleMax = 3,
        Parameter_AngleMaxBackward = 4,
        Parameter_AngleSegmentMax = 5,
        Parameter_Plasticity = 6,
        Parameter_RecoveryRate = 7,
        Parameter_AffectedSegmentCount = 8,
        Parameter_AffectedFalloff = 9,
        Parameter_CollisionMeshes = 10,
        Parameter_CollideWithDistributionMesh = 11,
        Parameter_ScaleMinimum = 12,
        Parameter_ScaleAngle = 13,
        Parameter_PreserveRotations = 14,
    };
    enum : int { IDD_RESOLVE_COLLISIONS = 517, IDC_ADD_MULTIPLE = 1599, IDC_MESH_LIST = 1598 };
    static constexpr int ClassRow = 59;
    static constexpr TimeValue kNoEvaluation = 99999;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    explicit ResolveCollisionsModifier(bool loading = false);
    ~ResolveCollisionsModifier() override;

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;

    // The operator of the last evaluation (null before the first) and that evaluation's time.
    const Tavrin::Plugins::Kavrilon::ResolveCollisions* Operator() const { return operator_.get(); }
    TimeValue LastEvaluationTime() const { return lastEvaluationTime_; }
    // The collision records the last evaluation handed to the operator, and how many operators
    // this modifier has started.
    int LastCollisionCount() const { return lastCollisionCount_; }
    int OperatorsStarted() const { return operatorsStarted_; }

    static ParamBlockDesc2& BlockDescription();
    // A node the list takes: not listed yet, not the node of the owning modifier, and one whose
    // object can become a triangle mesh.
    static bool IsValidCollisionNode(INode* node, ReferenceMaker* owner);

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

private:
    std::unique_ptr<Tavrin::Plugins::Kavrilon::ResolveCollisions> operator_;
    TimeValue lastEvaluationTime_ = kNoEvaluation;
    int lastCollisionCount_ = 0;
    int operatorsStarted_ = 0;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
