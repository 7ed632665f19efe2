#pragma once
// "Kv Strand Gravity": strands bent towards a direction, weighted along the strand by a curve and
// per strand by a map and a channel. The direction is a gizmo in the modifier's object space, its
// only sub-object, turned in the viewport; a new modifier points it at world down on its node at
// its first evaluation.

#include <map>
#include <string>

#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvestrandmodifier.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/shapingparams.h"

class SelectModBoxCMode;
class RotateModBoxCMode;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GravityModifierClassId(0x4B584A86, 0x358DAFD2);

class GravityModifier : public CurveStrandModifier,
                        public KavrChanUserMod,
                        public Tavrin::Plugins::Kavrilon::IGroomOperator,
                        public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                            Tavrin::Plugins::Kavrilon::Standalone::Operators::GravityParams> {
public:
    enum ParameterId : ParamID {
        Parameter_GravDir = 0,
        Parameter_GravForce = 1,
        Parameter_Objects = 2,
        Parameter_Repel = 3,
        Parameter_ForceMap = 4,
        Parameter_DiagData = 5,
        Parameter_GroupId = 6,
        Parameter_WasInitialized = 7,
        Parameter_ForceChannel = 9,
        Parameter_StrandGroupPattern = 10,
    };
    enum : int { IDD_GRAVITY = 143, IDC_FORCE_CHANNEL = 1544, IDC_FORCE_MAP = 1163 };
    static constexpr int ClassRow = 13;

    class OpsDlgProc : public KavrObjBaseDlgProc {
    public:
        INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
    };

    // Per node: the modifier it belongs to, set at every evaluation.
    class Data : public LocalModData {
    public:
        LocalModData* Clone() override { return new Data(*this); }
        void Apply(TimeValue t, ObjectState* os, GravityModifier* modifier);
        GravityModifier* modifier = nullptr;
    };

    explicit GravityModifier(bool loading = false);

    void RefreshViews(TimeValue t) override;
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::GravityParams& params) override;

    // ---- the gizmo ----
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
    void Rotate(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Quat& val, BOOL localOrigin = FALSE) override;

    int SubObjectLevel() const { return subObjectLevel_; }
    bool GizmoSelected() const { return gizmoSelected_; }
    // The gizmo in world space: "gravDir" at t through the node's object transform.
    Matrix3 GizmoTM(TimeValue t, INode* node);
    // The pull in object space: the gizmo's negative Z axis, not normalised.
    static Point3 DirectionOf(const Matrix3& gizmo);

    static ParamBlockDesc2& BlockDescription();
    static const std::vector<CurveDiagramKnot>& DefaultAmountKnots();
    // The gizmo of a new modifier: Z along (0, 0, -1), no translation.
    static Matrix3 DefaultGizmo();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    std::vector<CurveDiagramKnot> DefaultKnots(int) const override { return DefaultAmountKnots(); }
    void OnBlockChanged(ParamID id) override;

private:
    bool Edited() const;
    void NotifySelectionChanged();

    int subObjectLevel_ = 0;
    bool gizmoSelected_ = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
