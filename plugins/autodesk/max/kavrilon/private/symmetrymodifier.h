#pragma once
// "Kv Strand Symmetry": a new hair or guides object of the incoming class holding the incoming
// strands and their mirror images across a plane. The plane is a gizmo in the modifier's object
// space, moved and turned in the viewport; the axis buttons and "Flip" reset it.

#include <map>
#include <string>

#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

class SelectModBoxCMode;
class RotateModBoxCMode;
class MoveModBoxCMode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID SymmetryModifierClassId(0x18877F34, 0x7505D150);

class SymmetryModifier : public CurveStrandModifier,
                         public Tavrin::Plugins::Kavrilon::IGroomOperator,
                         public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                             Tavrin::Plugins::Kavrilon::Standalone::Operators::SymmetryParams> {
public:
    enum ParameterId : ParamID {
        Parameter_PlaneTM = 0,
        Parameter_MirrorAxis = 1,
        Parameter_GroundMirroredStrands = 2,
        Parameter_UseIgnoreDistance = 3,
        Parameter_IgnoreDistance = 4,
        Parameter_FlipSymmetryAxis = 5,
        Parameter_StrandGroup = 6,
    };
    enum : int { IDD_SYMMETRY = 165 };
    static constexpr int ClassRow = 14;

    explicit SymmetryModifier(bool loading = false);

    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::SymmetryParams& params) override;

    int HasUVW() override { return 1; }
    void SetGenUVW(BOOL) override {}
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;

    // ---- the plane ----
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags, ModContext* mc) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext* mc) override;
    int NumSubObjTypes() override { return 1; }
    ISubObjType* GetSubObjType(int i) override;
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    void GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    void GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    void Move(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Point3& val, BOOL localOrigin = FALSE) override;
    void Rotate(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Quat& val, BOOL localOrigin = FALSE) override;

    int SubObjectLevel() const { return subObjectLevel_; }
    bool PlaneSelected() const { return planeSelected_; }
    // "planeTM" at t through the node's object transform.
    Matrix3 PlaneWorldTM(TimeValue t, INode* node);
    // The plane of the axis buttons and "Flip", through the object's origin.
    void ResetPlane();

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID id) override;

private:
    bool Edited() const;
    // The object transform of the first node the edited modifier is applied to.
    bool FirstEditedNodeTM(TimeValue t, Matrix3& tm) const;
    void NotifySelectionChanged();

    int subObjectLevel_ = 0;
    bool planeSelected_ = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
