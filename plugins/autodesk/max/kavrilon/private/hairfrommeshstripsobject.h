/*
 * Joins a strand generator to the host's object protocol, so that parameter block, node
 * references, curve editor, sub-object selection, undo and scripting meet in one class. Scripts
 * enter through the mix-in's pure virtuals, which the object implements, and the options rollout
 * calls some of the same methods. To make strands, the strip nodes are gathered into the
 * generator's input list, which is usable only while the answer of the collecting call is held.
 * Settings exist as one global value and as maps by strip id, and their setters take a complete
 * value, so an undo record can put back an earlier state.
 */
#pragma once
// "Hair Strips": hair grown along picked polygon strips (hair cards), from each strip's root edge to
// its tip. Single strips can carry their own hair count, distribution, volume and volume curve;
// those overrides are keyed by strip id (node handle and ordinal), so they survive reordering the
// strip nodes, and are saved in the object's own chunks. Every host evaluation regenerates.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "operators/generators/hairfrommeshstrips.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/fp/interface.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/baseobject.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"

class ParamBlockDesc2;
class BitArray;
class GraphicsWindow;
class SelectModBoxCMode;
struct NotifyInfo;

namespace Tavrin::Plugins::Autodesk::Max {
class ConvertObjectGuard;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The host stores this id in scene files to find the class again, so a changed value would cut
// saved objects off from their plugin.
constexpr Class_ID HairFromMeshStripsObjectClassId(0x3063B8CE, 0x6A37E642);
constexpr Interface_ID HairFromMeshStripsInterfaceId(0x64E15816, 0x06CD7B14);

// The scripting mix-in "HairFromMeshStripsObject".
class HairFromMeshStripsFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return HairFromMeshStripsInterfaceId; }

    virtual bool AddStripObject(INode* node) = 0;
    virtual bool RemoveStripObject(int index) = 0;
    virtual void InvalidateMeshStrips() = 0;
    virtual void RotateStripOrientations(int method) = 0;
    virtual void SelectStrips(const BitArray& selection) = 0;
    virtual void SelectNext() = 0;
    virtual void SelectPrevious() = 0;

protected:
    // The host passes a function number in fid and packed arguments in params, and takes the
    // answer from result. The numbers handled here therefore have to agree with those published by
    // the descriptor from GetDescByID.
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    // The mix-in does not derive from HairObject and so cannot reach ScriptedHair itself; the
    // object overrides this to hand it over.
    virtual HairFPInterfaceWrapper* ScriptedStripsHair() = 0;
};

// The override maps share one uint64_t key type, so a single strip id finds a strip's count,
// method, volume and curve, while each of the four can be overridden without the others.
class HairFromMeshStripsObject : public QtDiagramUserModifier<HairObject>,
                                 public HairFromMeshStripsFPInterface,
                                 public Tavrin::Plugins::Kavrilon::RenderRepresentable {
public:
    using Generator = Tavrin::Plugins::Kavrilon::HairFromMeshStripsGenerator;
    using DistributionMethod = Generator::DistributionMethod;
    using Knots = std::vector<CurveDiagramKnot>;
    using CountOverrides = std::map<uint64_t, uint32_t>;
    using MethodOverrides = std::map<uint64_t, DistributionMethod>;
    using VolumeOverrides = std::map<uint64_t, float>;
    using CurveOverrides = std::map<uint64_t, Knots>;

    // The host's parameter blocks save values under these numbers, so existing entries must keep
    // theirs; 14 is skipped, not a slip in counting. Ids 10 to 12 go through the accessor pair
    // GetSelectionValue and SetSelectionValue, whereas 2, 8 and 4 are the corresponding plain
    // settings.
    enum ParameterId : ParamID {
        Parameter_MeshStripObjects = 0,
        Parameter_RootBoundaryIndices = 1,
        Parameter_HairsPerStrip = 2,
        Parameter_PointsPerStrand = 3,
        Parameter_DistributionMethod = 4,
        Parameter_RandomSeed = 5,
        Parameter_ViewPercentage = 6,
        Parameter_InheritUvsFromStrips = 7,
        Parameter_Volume = 8,
        Parameter_VolumeAlongDiag = 9,
        Parameter_HairsPerStripSelected = 10,
        Parameter_VolumeSelected = 11,
        Parameter_DistributionMethodSelected = 12,
        Parameter_UseMaterialIdsAsStrandGroups = 13,
        Parameter_VolumeNormalBias = 15,
    };
    // These tag the object's own chunks in a saved file, one for the global curve and one for each
    // override map. Save and Load must agree on them, and renumbering would make older files
    // unreadable to Load.
    enum : USHORT {
        Chunk_GlobalCurve = 0x542A,
        Chunk_VolumeOverride = 0x542B,
        Chunk_CurveOverride = 0x542C,
        Chunk_CountOverride = 0x542D,
        Chunk_MethodOverride = 0x542E,
    };
    static constexpr int ClassRow = 47;
    static constexpr int kCurveControl = 1141;

    explicit HairFromMeshStripsObject(bool loading = false);
    ~HairFromMeshStripsObject() override;

    Class_ID ClassID() override { return HairFromMeshStripsObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override { name = "HairFromMeshStripsObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    // Ends in a plain delete, so an instance has to come from new and must not be touched after
    // this call.
    void DeleteThis() override { delete this; }
    using HairObject::GetInterface;
    // Overriding one GetInterface would hide the base overloads of that name; the using
    // declaration above keeps them callable on this class.
    BaseInterface* GetInterface(Interface_ID id) override;

    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    bool SetRenderingScene(bool rendering, bool invalidate) override;

    ObjectState Eval(TimeValue t) override;
    void UpdateHair(TimeValue t) override;
    TimeValue GetUpdateTime() override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;

    // ---- the curve ----
    int GetCurveDiagramCount() override { return 1; }
    // The pointer is to a member and is valid only as long as the object. Index 0 is the sole
    // curve, in step with the count of 1 above; other indices answer null.
    MaxCurveDiagramData* GetCurveDiagram(int index) override { return index == 0 ? &volumeDiagram : nullptr; }
    void BeginCurveEdit(int index) override;
    void OnCurveEdited() override;
    void EndCurveEdit(bool accept) override;

    // ---- sub-objects and the viewport ----
    int NumSubObjTypes() override { return 1; }
    // With one sub-object type, level 0 means the whole object and level 1 means strips.
    ISubObjType* GetSubObjType(int i) override;
    DWORD GetSubselState() override { return static_cast<DWORD>(selectionLevel); }
    // Forwards to the virtual SetSelectionLevel, so a level change from the host takes the same
    // route as a direct call.
    void SetSubSelState(DWORD level) override { SetSelectionLevel(static_cast<int>(level)); }
    virtual void SetSelectionLevel(int level);
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void SelectSubComponent(HitRecord* hits, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, ModContext* mc);
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    // The icon keeps its size on screen, so its extent in the scene changes with the view.
    // Answering FALSE would let the host reuse bounds worked out for another viewport.
    BOOL HasViewDependentBoundingBox() override { return TRUE; }
    int GetObjectDisplayRequirement() const override;

    // ---- scripting ----
    bool AddStripObject(INode* node) override;
    bool RemoveStripObject(int index) override;
    void InvalidateMeshStrips() override;
    void RotateStripOrientations(int method) override;
    void SelectStrips(const BitArray& selection) override;
    void SelectNext() override { MoveStripSelection(1); }
    void SelectPrevious() override;
    void MoveStripSelection(int step);

    // ---- values outside the block, and the targets of their undo records ----
    uint32_t GetHairCountGlobal();
    float GetHairVolumeGlobal();
    DistributionMethod GetDistributionMethodGlobal();
    void SetHairCountGlobal(const uint32_t& count);
    void SetHairVolumeGlobal(const float& volume);
    void SetDistributionMethodGlobal(const DistributionMethod& method);
    // Each map setter takes the complete map rather than one entry. That gives them the signature
    // ApplySelectionValue expects for its setter argument.
    void SetHairCountOverrides(const CountOverrides& map);
    void SetHairVolumeOverrides(const VolumeOverrides& map);
    void SetDistributionMethodOverrides(const MethodOverrides& map);
    void SetDiagramGlobal(const Knots& points);
    void SetDiagramOverrides(const CurveOverrides& map);
    void SetHairRotations(const std::vector<int32_t>& indices);
    void SetSelection(const std::vector<bool>& selection);
    void GetHairRotations();
    void SetHairRotationsFromGenerator();
    void CopyVolumeDiagramToStrips();
    void CopyVolumeDiagramToUI();
    void OnStripSelectionChanged();
    void RefreshDistributionToolbar();
    // The accessor's two sides for ids 10 to 12.
    void GetSelectionValue(PB2Value& value, ParamID id, TimeValue t, Interval& valid);
    void SetSelectionValue(PB2Value& value, ParamID id, TimeValue t);
    // The node-list accessor: deleted entries drop the root boundary entries of their strips.
    void OnStripNodesDeleted(int first, int count);

    void GenerateHair(TimeValue t, const Matrix3& hairTransform);
    // The icon's transform: the node's object transform without scale, sized to stay the same on screen.
    Matrix3 GetIconTransform(TimeValue t, INode* node, ViewExp* vpt);
    // Draws (hits == null) or hit-tests the icon or the strips; answers the hits counted.
    int DrawStrips(TimeValue t, INode* node, ViewExp* vpt, bool hitTest, int flags,
                   std::vector<std::pair<DWORD, int>>* hits);
    bool IsStripNode(INode* node);
    // Filters the nodes offered by the "Add Multiple" dialog, so it is asked about nodes that are
    // not yet in the list.
    bool CanBeStripNode(INode* node);

    static const Mesh& IconMesh();
    static ParamBlockDesc2& BlockDescription();
    static const Knots& DefaultVolumeCurve();
    // The rollouts' owner while they are open (null otherwise).
    static HairFromMeshStripsObject* EditedObject();

    Generator generator;
    Matrix3 nodeTransform;
    // Holds 0 for the object and 1 for strips. The rollout enables Next and Previous only if this
    // is 1 when the dialog is set up.
    int32_t selectionLevel = 0;
    // Index from 0 to 11 into HairStripsRotationMethodNames. The rollout stores a choice here
    // after a range check, and its rotate button passes the value to RotateStripOrientations.
    int32_t rotationMethod = 0;
    TimeValue renderTime = 0;
    // This is the curve handed out by GetCurveDiagram; globalVolumeDiagram below is a separate
    // copy that the call does not expose.
    MaxCurveDiagramData volumeDiagram;
    MaxCurveDiagramData globalVolumeDiagram;
    // The record's value type is a whole knot list, matching SetDiagramGlobal, while the next one
    // holds the whole curve map, matching SetDiagramOverrides. Null means that no record is
    // pending.
    RestoreTemplate<HairFromMeshStripsObject, Knots>* pendingGlobalDiagramUndo = nullptr;
    RestoreTemplate<HairFromMeshStripsObject, CurveOverrides>* pendingDiagramOverridesUndo = nullptr;
    bool isWritingRotations = false;

protected:
    ClassDesc* MixinOwner() override;
    HairFPInterfaceWrapper* ScriptedStripsHair() override { return ScriptedHair(); }

private:
    // Incomplete in this header, so the unique_ptr that CollectStripMeshes answers can be
    // destroyed only in code that sees the full definition.
    struct StripMeshes;
    // Static because the host's notification callbacks are plain function pointers; the pointer
    // given at registration comes back in param.
    static void OnRenderFrame(void* param, NotifyInfo* info);
    // Fills the generator's input list for t; the meshes, and the list, live as long as the answer.
    std::unique_ptr<StripMeshes> CollectStripMeshes(TimeValue t);
    IOResult LoadChunks(ILoad* load);
    void NotifyStrandsChanged(PartID parts);
    void Redraw();
    bool HasStrands();
    bool RollupsOpen() const;
    void RekeyOverrides(PartID part);
    // The node-table index of each input mesh of the last collection.
    std::vector<int> stripMeshNodes_;
    // Map's mapped_type fixes the value type, so one template fits every override map. With
    // CountOverrides, for example, value is a uint32_t and SetHairCountOverrides fits as the
    // setter.
    template <class Map>
    void ApplySelectionValue(Map& map, const typename Map::mapped_type& value, void (HairFromMeshStripsObject::*setter)(const Map&));
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
