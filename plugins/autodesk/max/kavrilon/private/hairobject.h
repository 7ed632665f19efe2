#pragma once
// The object that carries final hair down a modifier stack: what hair-producing modifiers output,
// what strand modifiers read, and what the host draws, hit-tests, bounds and collapses. It owns
// one host hair container; copies along the stack share its arrays by channel mask.

#include <memory>
#include <unordered_set>

#include "platform/max/fp/interface.h"
#include "platform/max/meshes/chunkedmesh.h"
#include "platform/max/meshes/mesh.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

struct NotifyInfo;

namespace Tavrin::Plugins::Kavrilon {
class MeshFromHairGenerator;
class StrandMesh;
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class HairFPInterfaceWrapper;
using Tavrin::Plugins::Kavrilon::MeshFromHairGenerator;

// The scripting mix-in "HairObject": one function, "GetHair".
class HairObjectFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairObjectInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual ClassDesc* MixinOwner() = 0;
    // What "GetHair" answers: the "Hair" interface of the object's hair, brought up to date.
    virtual HairFPInterfaceWrapper* ScriptedHair() = 0;
};

class HairObject : public StrandsObject, public HairObjectFPInterface {
public:
    HairObject();
    ~HairObject() override;

    // ---- legacy strand access ----
    int LegacyReserved(int) override { return 0; }
    int GetVertexStrandIndex(int vertex, int guideLevel) override;
    int VertId(int strand, int guideLevel) override;
    int SetRootTM(int strand, const Matrix3& tm, int guideLevel) override;
    void UpdateBoundingBox(int guideLevel) override;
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
    virtual void CopyValidity(HairObject& from, ChannelMask channels);
    // With update, brings the hair up to date first (once: an update that asks again gets it as it is).
    virtual Hair* GetHair(bool update);
    virtual void UpdateHair(TimeValue) {}
    virtual TimeValue GetUpdateTime();

    // The hair guideLevel links below; the deepest reached, with one logged error, when the links end.
    Hair* GetHair(int guideLevel);
    bool IsViewportDisplayDisabled() const { return (viewportFlags & 0x2) != 0; }
    void SetViewportDisplayDisabled(bool disabled) { viewportFlags = disabled ? (viewportFlags | 0x2) : (viewportFlags & ~0x2u); }
    // The whole viewport mesh as the last redraw showed it: the redraw hands the viewport its chunks
    // straight from the hair, and the whole mesh is built (or its vertices moved) when asked for.
    Mesh& GetViewportMesh() { return *SharedViewportMesh(); }
    std::shared_ptr<Mesh> SharedViewportMesh();
    MeshFromHairGenerator& GetMeshGenerator() { return *meshGenerator; }
    void SetMeshGeneratorHair(MeshFromHairGenerator& source);
    void EnsureViewportMesh();
    void InvalidateMeshCache(bool freeMesh);
    void InvalidateViewportMesh() { isViewportMeshBuilt = false; }
    bool IsViewportMeshBuilt() const { return isViewportMeshBuilt; }
    // What a modifier keeps of this object's viewport mesh between evaluations, and hands to the
    // next object it makes, whose display then only moves the vertices to the new strands.
    void KeepViewportMesh(Mesh& mesh, Tavrin::Plugins::Kavrilon::StrandMesh& strands, MeshFromHairGenerator& builder) const;
    void TakeOverViewportMesh(const Mesh& mesh, const Tavrin::Plugins::Kavrilon::StrandMesh& strands,
                              const MeshFromHairGenerator& builder);
    // Full builds of the viewport mesh so far.
    int32_t viewportMeshBuilds = 0;
    // The strands the viewport mesh was last built without.
    std::unordered_set<int32_t> meshedHiddenIds;

    // ---- host operations ----
    void GetClassName(MSTR& name, bool localized = true) const override;
    Class_ID ClassID() override { return HairObjectClassId; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    void InitNodeName(MSTR& name) override { name = "HairObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    void* GetInterface(ULONG id) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    void FreeCaches() override {}
    void RescaleWorldUnits(float) override { NotifyRescaled(); }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    int IsRenderable() override { return 1; }
    CreateMouseCallBack* GetCreateMouseCallBack() override { return ContinueAlwaysCreateCallBack(); }

    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    int GetObjectDisplayRequirement() const override;
    bool PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext&) override { return true; }
    bool UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext& context, MaxSDK::Graphics::UpdateNodeContext& node,
                            MaxSDK::Graphics::IRenderItemContainer& items) override;
    bool UpdatePerViewItems(const MaxSDK::Graphics::UpdateDisplayContext& context, MaxSDK::Graphics::UpdateNodeContext& node,
                            MaxSDK::Graphics::UpdateViewContext& view, MaxSDK::Graphics::IRenderItemContainer& items) override;

    int IsDeformable() override { return 1; }
    int NumPoints() override;
    Point3 GetPoint(int i) override;
    void SetPoint(int i, const Point3& p) override;
    BOOL IsPointSelected(int) override { return TRUE; }
    float PointSelection(int) override { return 1.0f; }
    void PointsWereChanged() override {}
    int PolygonCount(TimeValue t, int& numFaces, int& numVerts) override;

    int CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    Class_ID PreferredCollapseType() override { return HairObjectClassId; }
    Object* CollapseObject() override;

    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    void NewAndCopyChannels(ChannelMask channels) override;
    void FreeChannels(ChannelMask channels) override;

    ReferenceTarget* Clone(RemapDir& remap) override;

protected:
    ClassDesc* MixinOwner() override;
    Hair* GetLevelHair(int guideLevel) override { return GetHair(guideLevel); }
    HairFPInterfaceWrapper* ScriptedHair() override;
    // Per-node and per-view items: the mesh faces the given view (null: the active view).
    bool UpdateItems(const MaxSDK::Graphics::UpdateDisplayContext& context, MaxSDK::Graphics::IRenderItemContainer& items,
                     INode* node, ViewExp* view);
    // The first build of the viewport mesh from the hair, facing viewPoint when given; counted in
    // viewportMeshBuilds unless it only makes whole what a redraw drew in chunks.
    void BuildViewportMesh(const Point3* viewPoint, const std::unordered_set<int32_t>* hidden, bool counted = true);
    // The generator set to this object's hair and mapping channels.
    void PrepareMeshGenerator();
    // The whole mesh brought to what the last redraw drew in chunks.
    void CatchUpViewportMesh();
    // The viewport mesh's vertices moved to the strands as they are now, facing viewPoint.
    void MoveViewportMeshVertices(const Tavrin::Geometry::Vector3& viewPoint, const std::unordered_set<int32_t>* hidden);
    // The viewport mesh, to be changed: render items hold it rather than a copy, so while one may
    // still be drawn it is replaced (by a copy with keep, else by an empty mesh), never changed.
    Mesh& ChangeableViewportMesh(bool keep);
    // While the object holds a viewport mesh, a render's evaluation frees it.
    void ListenForRenders(bool listen);
    static void OnRenderEvaluation(void* param, NotifyInfo* info);

    uint32_t viewportFlags = 0;
    std::shared_ptr<Mesh> viewportMesh = std::make_shared<Mesh>();
    std::unique_ptr<MeshFromHairGenerator> meshGenerator;
    std::unique_ptr<Tavrin::Plugins::Kavrilon::StrandMesh> strandMesh;
    Point3 lastCameraPosition{0.0f, 0.0f, 0.0f};
    bool isViewportMeshBuilt = false;
    std::unique_ptr<Hair> hair;
    bool isUpdating = false;
    bool listensForRenders = false;
    void (*renderListener)(void*, NotifyInfo*) = nullptr;
    // What the last redraw drew in chunks, for the whole mesh to catch up with when asked for.
    bool viewportMeshBehind = false;
    Point3 drawnViewPoint{0.0f, 0.0f, 0.0f};
    std::unordered_set<int32_t> drawnHiddenIds;
    std::unordered_set<int32_t> wholeMeshHiddenIds;
    std::weak_ptr<const ChunkedMesh> drawnChunks;
    // Chunks handed out hold it weakly: once the hair they read may have changed under them (its
    // channels freed or copied in, the object gone) they write nothing.
    std::shared_ptr<int> hairToken = std::make_shared<int>(0);

    friend class HairMeshChunks;
};

// A new hair object made through its class descriptor.
HairObject* CreateHairObject();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
