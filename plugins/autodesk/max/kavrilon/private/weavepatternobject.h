#pragma once
// "Weave Pattern": curves drawn over a reference rectangle, kept in the rectangle's unit square as
// one weave pattern for the weaver and shown as guides where they were drawn.

#include <cstdint>

#include "operators/shaping/weavepattern.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/pblock/paramtypes.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/singleclickcreatemousecallback.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class WeavePatternObject : public GuidesObject, public ISingleClickCreateMouseCallBackUser {
public:
    enum ParameterId : ParamID {
        Parameter_Width = 0,
        Parameter_Height = 1,
        Parameter_SourceCurves = 2,
        Parameter_CurveSampleCount = 3,
    };
    static constexpr int ClassRow = 56;

    WeavePatternObject();
    ~WeavePatternObject() override;

    Class_ID ClassID() override { return WeavePatternObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void InitNodeName(MSTR& name) override { name = "WeavePatternObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    void DeleteThis() override { delete this; }
    BOOL HasViewDependentBoundingBox() override { return TRUE; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
    MSTR SubAnimName(int i, bool localized = true) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    // Virtual so that the panel's calls reach the loaded copy of the class.
    virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);
    int NumSubObjTypes() override { return 0; }
    void ActivateSubobjSel(int level, XFormModes& modes);
    void SelectSubComponent(HitRecord*, BOOL, BOOL, BOOL) {}
    void ClearSelection(int) {}
    void SelectAll(int) {}
    void InvertSelection(int) {}
    virtual void SetSubObjectLevel(int level);
    int GetSubObjectLevel() const { return subObjectLevel_; }

    CreateMouseCallBack* GetCreateMouseCallBack() override;
    void OnCreation(bool) override {}

    void UpdateGuides(TimeValue t, Interval& valid, INode* node) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    // Elements are picked by the host's commands and scripts; the sub-object test reports none.
    int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*, ModContext*) override { return 0; }
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;

    // The pattern made current at t; the weaver tiles it.
    Tavrin::Plugins::Kavrilon::WeavePattern& GetPattern(TimeValue t, Interval& valid);
    // The reference rectangle as a mesh, rebuilt after a size change.
    MNMesh& GetShapeMesh(TimeValue t);

    static ParamBlockDesc2& BlockDescription();

    IParamBlock2* pblock = nullptr;

private:
    void ValidatePattern(TimeValue t, Interval& valid, INode* node);
    void ReadSize(TimeValue t, float& width, float& height, Interval& valid);

    Tavrin::Plugins::Kavrilon::WeavePattern pattern_;
    MNMesh shapeMesh_;
    bool isShapeMeshValid_ = false;
    bool isPatternValid_ = false;
    int32_t subObjectLevel_ = 0;
    IObjParam* editing_ = nullptr;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
