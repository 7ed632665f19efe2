#pragma once
// "Weaver": guides woven over a mesh. Shape curves are laid over the flat texture-space image of
// the target and carried onto its surface; weave patterns are tiled face by face over the weaving
// mesh (the flattened target, or a reference mesh) and joined across edges. Faces and edges may
// carry their own settings, edited through the face and edge sub-object levels; they live in the
// operator's tables and are written into hidden block tables for saving. The result is rebuilt
// only when a parameter, a listed node or a setting changes: not when time moves, so an animated
// target keeps the mesh it had until then.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "operators/shaping/weaver.h"
#include "platform/max/core/notify.h"
#include "platform/max/fp/interface.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/pblock/paramtypes.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/qtdiagramusermodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/singleclickcreatemousecallback.h"

class ParamBlockDesc2;
class SelectModBoxCMode;
class Mesh;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID WeaverObjectClassId(0x39DF1F36, 0xAA11C73E);
constexpr Interface_ID WeaverObjectInterfaceId(0x1AA8C620, 0x03295ECB);

// The scripting mix-in "WeaverObject": "SetFaceSelection" (0) and "SetEdgeSelection" (1).
class GuidesSkinObjectFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return WeaverObjectInterfaceId; }

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
    virtual void ScriptFaceSelection(const std::vector<bool>& bits) = 0;
    virtual void ScriptEdgeSelection(const std::vector<bool>& bits) = 0;
};

class WeaverObject : public QtDiagramUserModifier<GuidesObject>,
                     public MaxParameterContainer,
                     public GuidesSkinObjectFPInterface,
                     public Tavrin::Plugins::Kavrilon::IGroomOperator,
                     public ISingleClickCreateMouseCallBackUser {
public:
    using Operator = Tavrin::Plugins::Kavrilon::Weaver;
    using PerFaceTable = std::unordered_map<int32_t, Operator::PerFaceData>;      // key -1: the defaults
    using PerEdgeTable = std::map<Operator::EdgeKey, Operator::PerEdgeData>;      // key (-1, -1): the defaults

    enum ParameterId : ParamID {
        Parameter_TargetGeometry = 0,
        Parameter_SourceCurves = 1,
        Parameter_PutIntoTargetSpace = 2,
        Parameter_CurveSampleCount = 3,
        Parameter_UvSpaceScale = 4,
        Parameter_ShowUvMesh = 5,
        Parameter_ShowUvGuides = 6,
        Parameter_GenerateTargetGuides = 7,
        Parameter_SelectedFacePatternRotation = 8,
        Parameter_SelectedFacePatterns = 9,
        Parameter_SelectedEdgesDivisionMethod = 11,
        Parameter_SelectedEdgesDivisionLength = 12,
        Parameter_SelectedEdgesDivisionCount = 13,
        Parameter_PerFaceDataFaceIndices = 14,
        Parameter_PerFaceDataBoundaryRotations = 15,
        Parameter_PerFaceDataPatternIndicesOffsets = 16,
        Parameter_PerFaceDataPatternIndices = 17,
        Parameter_PerEdgeDataVertexIndices = 18,
        Parameter_PerEdgeDataDivisionMethods = 19,
        Parameter_PerEdgeDataDivisionLengths = 20,
        Parameter_PerEdgeDataDivisionCounts = 21,
        Parameter_ReferenceGeometry = 22,
        Parameter_UsePatternSmoothing = 23,
        Parameter_PatternSmoothingDiagramData = 24,
        Parameter_ConnectNearbyBoundaryEdges = 26,
        Parameter_BoundaryEdgesSampleCount = 27,
        Parameter_BoundaryEdgesDistanceThreshold = 28,
    };
    enum MapId : MapID { Map_Weaver = 0, Map_FaceSettings = 1, Map_EdgeSettings = 2, Map_Curves = 3 };
    static constexpr int ClassRow = 55;

    WeaverObject();
    ~WeaverObject() override;

    Class_ID ClassID() override { return WeaverObjectClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    MSTR GetObjectName();
    void InitNodeName(MSTR& name) override { name = "WeaverObject"; }
    bool IsSubClassOf(Class_ID classID) override;
    void DeleteThis() override { delete this; }
    BOOL HasViewDependentBoundingBox() override { return TRUE; }
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override { return GuidesObject::GetInterface(id); }

    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    void OnCreation(bool) override {}

    void UpdateGuides(TimeValue t, Interval& valid, INode* node) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
    // Elements are picked by the host's commands and scripts; the sub-object test reports none.
    int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*, ModContext*) override { return 0; }
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;

    // ---- the groom and operator view of the block ----
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    void OnBeforeGroomRead() override;
    void OnAfterGroomWrite() override;
    IParamBlock2* GetParamBlock() const override { return parameterBlock; }
    IParamBlock2* GetParamBlock() override { return parameterBlock; }
    using QtDiagramUserModifier<GuidesObject>::GetParamBlock;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using MaxParameterContainer::GetValue;
    using MaxParameterContainer::SetValue;

    // ---- sub-object selection (virtual: the panel's calls reach the loaded copy) ----
    virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev);
    virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next);
    virtual void SetSubObjectLevel(int level);
    int NumSubObjTypes() override { return 2; }
    ISubObjType* GetSubObjType(int i) override;
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void SelectSubComponent(HitRecord* hits, BOOL selected, BOOL all, BOOL invert) override;
    void ClearSelection(int level) override;
    void SelectAll(int level) override;
    void InvertSelection(int level) override;
    int GetSubObjectLevel() const { return subObjectLevel_; }
    void SetFaceSelection(const std::vector<bool>& bits);
    void SetEdgeSelection(const std::vector<bool>& bits);
    const std::vector<bool>& GetFaceSelection() const { return faceSelection_; }
    const std::vector<bool>& GetEdgeSelection() const { return edgeSelection_; }
    std::vector<int32_t> GetSelectedFaces() const;
    std::vector<int32_t> GetSelectedEdges() const;
    void UpdateRolloutVisibility();

    // ---- per-face and per-edge settings ----
    PerFaceTable GetPerFaceTable() const;
    PerEdgeTable GetPerEdgeTable() const;
    void SetPerFacePatternRotationOverrides(const PerFaceTable& table);
    void SetPerEdgePatternRotationOverrides(const PerEdgeTable& table);
    void RefreshPatternLists(HWND window = nullptr);
    void UpdateEdgeSettingsEnabling();
    void SetSelectedFacePatternCount();
    static void NotifyPreSave(void* param, NotifyInfo* info);

    // ---- meshes and patterns ----
    MNMesh& ValidateUvMesh(TimeValue t);
    // The reference mesh when a reference is set, else the flattened target.
    MNMesh& GetSelectionMesh();
    // The pattern objects of the source list at t in list order (their position is the pattern
    // index), with their node names when asked.
    std::vector<Tavrin::Plugins::Kavrilon::WeavePattern*> CollectPatterns(TimeValue t, std::vector<std::string>* names);
    const Operator& GetOperator() const { return weaver_; }
    Guides& GetUvGuides() { return uvGuides_; }
    // The bars drawn while no target is set.
    static Mesh& PlaceholderMesh();
    Matrix3 GetDisplayTransform(TimeValue t, INode* node, ViewExp* vpt);

    static ParamBlockDesc2& BlockDescription();

protected:
    void ScriptFaceSelection(const std::vector<bool>& bits) override { SetFaceSelection(bits); }
    void ScriptEdgeSelection(const std::vector<bool>& bits) override { SetEdgeSelection(bits); }

private:
    friend class WeaverObjectAccessor;

    void ValidateTargetTransform(TimeValue t, const Matrix3& objectToLocal);
    void ValidateTargetMesh(TimeValue t);
    void ValidateReferenceMesh(TimeValue t, const Matrix3& objectToLocal);
    void ValidatePatterns(TimeValue t);
    // Block tables 14 to 21, checked, into the operator's tables.
    void LoadPerElementTables();
    // The operator's tables into block tables 14 to 21.
    void WritePerElementTables();
    // Face entries follow their patterns when pattern nodes leave or move in the source list.
    void FollowPatternNodes();
    std::vector<INode*> PatternNodes(TimeValue t);
    void OnElementSelectionChanged();
    void ApplyFaceSelection();
    void ApplyEdgeSelection();
    std::vector<bool>* GetElementSelection(int level);
    void FinishSelectionRecord(int level);
    // Clear, select or flip every element of the current level, as one undo record.
    void ChangeWholeSelection(const char* entry, void (*change)(std::vector<bool>&));
    bool Editing() const { return editing_ != nullptr; }

    Operator weaver_;
    MNMesh uvMesh_;
    MNMesh referenceMesh_;
    Guides uvGuides_;
    std::vector<bool> faceSelection_;
    std::vector<bool> edgeSelection_;
    int32_t subObjectLevel_ = 0;
    bool isTargetMeshValid_ = false;
    bool isTargetTransformValid_ = false;
    bool isUvMeshValid_ = false;
    bool isReferenceMeshValid_ = false;
    bool arePatternsValid_ = false;
    bool areAllParametersCopied_ = false;
    bool isWritingTables_ = false;
    std::vector<INode*> patternNodes_;
    bool patternNodesKnown_ = false;
    IObjParam* editing_ = nullptr;
    SelectModBoxCMode* selectMode_ = nullptr;
    RestoreObj* pendingSelectionRecord_ = nullptr;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
