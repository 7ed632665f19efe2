#pragma once
// The object that carries guides down a modifier stack. Guide generators derive from it and fill
// the guides in UpdateGuides, which runs at most once until they invalidate it; host deformers
// move guide points through it, and it converts to hair, to a spline shape and to baked guides.

#include "platform/max/fp/interface.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class GuidesFPInterfaceWrapper;

// The scripting mix-in "GuidesObject": one function, "GetGuides".
class GuidesObjectFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return GuidesObjectInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual ClassDesc* MixinOwner() = 0;
    // What "GetGuides" answers: the "Guides" interface of the object's own guides, without an update.
    virtual GuidesFPInterfaceWrapper* ScriptedGuides() = 0;
};

class GuidesObject : public StrandsObject, public GuidesObjectFPInterface {
public:
    GuidesObject();
    ~GuidesObject() override;

    // ---- legacy strand access ----
    int LegacyReserved(int) override { return 0; }
    int GetVertexStrandIndex(int vertex, int guideLevel) override;
    int VertId(int strand, int guideLevel) override;
    int SetRootTM(int strand, const Matrix3& tm, int guideLevel) override;
    void UpdateBoundingBox(int guideLevel) override;
    int NumSelected(int guideLevel) override;
    bool StrandSel(int strand, int guideLevel) override;
    void GetRootUVWs(Tab<Point3>& out, int guideLevel) override;
    Point3 GetPointUVW(int strand, int point, int guideLevel) override;
    bool HasGuides(int guideLevel) override;
    int NumGuideLevels(int guideLevel) override;
    int GetGuideDepCSR(int strand, int i, int guideLevel) override;
    float GetGuideDepDSR(int strand, int i, int guideLevel) override;
    int GetRootGID(int strand, int guideLevel) override;
    bool SetRootGID(int strand, int group, int guideLevel) override;
    bool HasRootTM(int guideLevel) override;
    int NumChannels(int type, int guideLevel) override;
    const wchar_t* ChannelName(int type, int index, int guideLevel) override;
    float GetPointData(int type, int channel, int strand, int point, int guideLevel) override;

    // ---- own virtual operations ----
    // With the one-time update at the current scene time.
    virtual Hair* GetGuides(int guideLevel);
    virtual void UpdateGuides(TimeValue, Interval&, INode*) {}

    // Never updates; the deepest level reached, with one logged error, when the links end.
    Hair* GetGuides(int guideLevel) const;
    void UpdateGuidesOnce(TimeValue t, Interval& valid, INode* node);
    void InvalidateGuides() { isGuidesUpdated = false; }
    Guides& GetOwnGuides() { return guides; }

    // ---- host operations ----
    void GetClassName(MSTR& name, bool localized = true) const override;
    Class_ID ClassID() override { return GuidesObjectClassId; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    void InitNodeName(MSTR& name) override { name = "GuidesObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    void* GetInterface(ULONG id) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    void FreeCaches() override {}
    void RescaleWorldUnits(float) override { NotifyRescaled(); }
    int NumSubObjTypes() override { return 0; }
    DWORD GetSubselState() override { return static_cast<DWORD>(guides.displayMode); }
    void SetSubSelState(DWORD state) override { guides.displayMode = static_cast<int32_t>(state); }
    ObjectState Eval(TimeValue t) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override { return ContinueAlwaysCreateCallBack(); }

    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;

    int IsDeformable() override { return 1; }
    int NumPoints() override { return guides.GetVertexCount(); }
    Point3 GetPoint(int i) override;
    void SetPoint(int i, const Point3& p) override;
    BOOL IsPointSelected(int i) override;
    float PointSelection(int i) override;
    void PointsWereChanged() override { guides.InvalidateStrandTransformsAndBoundingBox(); }
    int PolygonCount(TimeValue t, int& numFaces, int& numVerts) override;
    void Deform(Deformer* deformer, int useSel = 0) override;

    int CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    Object* CollapseObject() override;

    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    void NewAndCopyChannels(ChannelMask channels) override;
    void FreeChannels(ChannelMask channels) override;

    ReferenceTarget* Clone(RemapDir& remap) override;

    bool IsGuidesUpdated() const { return isGuidesUpdated; }

    // A mesh of the guides' own that roots are distributed over instead of the distribution mesh
    // (empty when the guides have none).
    TriangleMeshAccessHandle ownGuideMesh;

protected:
    ClassDesc* MixinOwner() override;
    Hair* GetLevelHair(int guideLevel) override { return GetGuides(guideLevel); }
    GuidesFPInterfaceWrapper* ScriptedGuides() override;
    // The strand of a vertex of the own guides, or -1.
    int StrandOfVertex(int vertex);

    Guides guides;
    bool isGuidesUpdated = false;
};

// A new guides object made through its class descriptor.
GuidesObject* CreateGuidesObject();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
