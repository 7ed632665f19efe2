#pragma once
// "Guides from Shape": one guide per spline or NURBS curve of the shape nodes in its list,
// resampled to a fixed number of points and kept where each curve lies relative to the object's
// own node. Rebuilt from the current shapes at every evaluation. Created by clicking a node.

#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramtypes.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/maxcurves.h"

class NURBSSet;
class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuidesFromShapeObjectClassId(0x28FEB915, 0x3B70BAEC);
constexpr Class_ID WeavePatternObjectClassId(0xF4DA75D2, 0xF4DA75D2);

// The curves of the nodes of a node table at t, in table order, each with the transform from its
// node's object space into the gathering object's local space (toLocal composed after the node's
// object transform). Empty entries, nodes without an object and weave patterns add nothing. The
// node transforms and the objects' validity narrow validity; nurbsSets keeps NURBS curves alive.
void GatherShapeCurves(IParamBlock2* block, ParamID nodeTable, TimeValue t, Interval& validity, const Matrix3& toLocal,
                       std::vector<Tavrin::Plugins::MaxCurve>& curves, std::vector<Geometry::Matrix34>& transforms,
                       std::vector<std::shared_ptr<NURBSSet>>& nurbsSets);

// The host-neutral view of gathered curves that the curve generator takes.
std::vector<const Tavrin::Kavrilon::IHostCurve*> CurvePointers(const std::vector<Tavrin::Plugins::MaxCurve>& curves);

class GuidesFromShapeObject : public GuidesObject {
public:
    enum ParameterId : ParamID {
        Parameter_PointCount = 0,
        Parameter_NormalizedCoordinates = 1,
        Parameter_Shapes = 2,
    };
    static constexpr int ClassRow = 52;

    GuidesFromShapeObject();
    ~GuidesFromShapeObject() override;

    Class_ID ClassID() override { return GuidesFromShapeObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override;
    bool IsSubClassOf(Class_ID classID) override;
    void DeleteThis() override { delete this; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);

    // Rebuilds the guides at every call; a failure is logged and the guides stay as they were left.
    ObjectState Eval(TimeValue t) override;
    void UpdateGuides(TimeValue t, Interval& validity, INode* node) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;

    static ParamBlockDesc2& BlockDescription();

    IParamBlock2* pblock = nullptr;

protected:
    ClassDesc* MixinOwner() override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
