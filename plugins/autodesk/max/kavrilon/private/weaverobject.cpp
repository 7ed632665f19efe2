/*
 * Weaves strands over a target mesh by feeding the operator weaver_ with meshes, curves, patterns
 * and settings, and draws the flattened mesh and its guides beside the result. NotifyRefChanged
 * clears the flags of whatever a changed parameter affects, and the Validate methods rebuild those
 * inputs when evaluation, drawing, hit testing or bounds next need them. Per-face and per-edge
 * settings are held by the operator while working and by tables in the block for storage. The
 * first evaluation loads the tables, and from then on the operator's copy is the current one. The
 * target has to reach the operator before the flattened mesh is requested.
 */
#include "plugins/autodesk/max/kavrilon/private/weaverobject.h"

#include <memory>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"
#include "plugins/autodesk/max/kavrilon/private/weavepatternobject.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weavedrawing.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weaverdialogs.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weaversettings.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace weaverobject_detail {

using W = WeaverObject;

bool IsShapeNode(INode* node)
{
    return IsNodeOfSuperClass(node, SHAPE_CLASS_ID);
}

// Target and reference: a node whose object becomes a triangle mesh, or none; never the current
// target again.
class WeaverMeshValidator : public PBValidator {
public:
    // A null node passes, so that the target or the reference can be cleared.
    BOOL Validate(PB2Value& v) override
    {
        auto* node = static_cast<INode*>(v.r);
        return !node || EvaluatesToMesh(node) ? TRUE : FALSE;
    }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) override
    {
        auto* weaver = dynamic_cast<WeaverObject*>(owner);
        IParamBlock2* block = weaver ? weaver->GetParamBlock() : nullptr;
        // Serves both pick buttons, so the current target is refused as reference too. The test of
        // v.r matters: a null value would equal an empty target slot and clearing would be
        // refused.
        if (block && v.r)
            for (int i = 0; i < block->Count(W::Parameter_TargetGeometry); ++i)
                if (block->GetINode(W::Parameter_TargetGeometry, 0, i) == static_cast<INode*>(v.r))
                    return FALSE;
        return Validate(v);
    }
};

class WeaverOpsDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT message, WPARAM wParam, LPARAM) override
    {
        if (message != WM_COMMAND || LOWORD(wParam) != 1522 || !map)
            return FALSE;
        // The callback is a shared instance, so it is set up again on each press with this
        // weaver's block, the list to fill and the filter for shape nodes.
        RunHostEntry("Weaver add multiple", [&] {
            AddMultipleHitCallback& callback = AddMultipleHitCallback::Instance();
            callback.Setup(map->GetParamBlock(), W::Parameter_SourceCurves, IsShapeNode);
            if (Interface* core = GetCOREInterface())
                core->DoHitByNameDialog(&callback);
        });
        return TRUE;
    }
};

// The world-state object of a node at t as a polygon-mesh object; a converted temporary is
// deleted with the holder.
struct PolyOfNode {
    // On a missing or unconvertible object poly stays null and owned false, so callers test poly
    // before use.
    PolyOfNode(INode* node, TimeValue t)
    {
        Object* object = node ? node->EvalWorldState(t).obj : nullptr;
        if (!object || !object->CanConvertToType(polyObjectClassID))
            return;
        poly = static_cast<PolyObject*>(object->ConvertToType(t, polyObjectClassID));
        // ConvertToType can return the object itself when it already has the type. That one
        // belongs to the node's pipeline and must not be deleted here.
        owned = poly && poly != object;
    }
    ~PolyOfNode()
    {
        if (owned)
            poly->DeleteThis();
    }
    // A copy would delete the same temporary twice.
    PolyOfNode(const PolyOfNode&) = delete;
    PolyOfNode& operator=(const PolyOfNode&) = delete;
    PolyObject* poly = nullptr;
    bool owned = false;
};

// Booleans are stored in the block as integers. The block must not be null here, unlike in
// ReadNode.
bool ReadBool(IParamBlock2* block, ParamID id, TimeValue t, Interval& valid)
{
    int value = 0;
    block->GetValue(id, t, value, valid);
    return value != 0;
}

bool ReadBoolAt0(IParamBlock2* block, ParamID id)
{
    Interval ignored = FOREVER;
    return ReadBool(block, id, 0, ignored);
}

INode* ReadNode(IParamBlock2* block, ParamID id, TimeValue t)
{
    return block ? block->GetINode(id, t) : nullptr;
}

}  // namespace weaverobject_detail

namespace wvo = weaverobject_detail;

// Builds the descriptor once and keeps it for the life of the process. The block has four
// rollouts, so each parameter with a control names its map. The validators and the dialog
// procedure are static because the descriptor holds their addresses.
ParamBlockDesc2& WeaverObject::BlockDescription()
{
    static wvo::WeaverMeshValidator meshValidator;
    static SceneObjectValidator curvesValidator(Parameter_SourceCurves, WeavePatternObjectClassId, SHAPE_CLASS_ID);
    static wvo::WeaverOpsDlgProc opsProc;
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        d->AddMap({Map_Weaver, 509, 699, 4000, &opsProc});
        d->AddMap({Map_FaceSettings, 511, 732, 4000, &WeaverFacesDlgProc()});
        d->AddMap({Map_EdgeSettings, 512, 733, 4000, nullptr});
        d->AddMap({Map_Curves, 508, 928, 4000, nullptr});
        // One accessor serves the parameters that show the settings of the selected faces and
        // edges.
        PBAccessor* accessor = &WeaverAccessor();
        d->AddParam(Parameter_TargetGeometry, "targetGeometry", TYPE_INODE, 0, 700)
            .Map(Map_Weaver).Control(TYPE_PICKNODEBUTTON, {1518}).Validator(&meshValidator);
        d->AddParam(Parameter_ReferenceGeometry, "referenceGeometry", TYPE_INODE, 0, 0)
            .Map(Map_Weaver).Control(TYPE_PICKNODEBUTTON, {1531}).Validator(&meshValidator);
        d->AddParam(Parameter_SourceCurves, "sourceCurves", TYPE_INODE_TAB, P_VARIABLE_SIZE, 701)
            .TabSize(0).Map(Map_Weaver).Control(TYPE_NODELISTBOX, {1521, 1519, 0, 1520}).Validator(&curvesValidator);
        d->AddParam(Parameter_PutIntoTargetSpace, "putIntoTargetSpace", TYPE_BOOL, P_ANIMATABLE, 702)
            .Default(1).Map(Map_Weaver).Control(TYPE_SINGLECHECKBOX, {1523});
        d->AddParam(Parameter_CurveSampleCount, "curveSampleCount", TYPE_INT, P_ANIMATABLE, 703)
            .Default(50).Range(2, 999999999).Map(Map_Weaver).Spinner(EDITTYPE_INT, 1524, 1525, SPIN_AUTOSCALE);
        d->AddParam(Parameter_UvSpaceScale, "uvSpaceScale", TYPE_PCNT_FRAC, P_ANIMATABLE, 704)
            .Default(1.0f).Range(0.001f, 9999999.0f).Map(Map_Weaver).Spinner(EDITTYPE_FLOAT, 1526, 1527, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ShowUvMesh, "showUvMesh", TYPE_BOOL, 0, 708)
            .Default(1).Map(Map_Weaver).Control(TYPE_SINGLECHECKBOX, {1528});
        d->AddParam(Parameter_ShowUvGuides, "showUvGuides", TYPE_BOOL, 0, 709)
            .Default(1).Map(Map_Weaver).Control(TYPE_SINGLECHECKBOX, {1529});
        d->AddParam(Parameter_GenerateTargetGuides, "generateTargetGuides", TYPE_BOOL, P_ANIMATABLE, 710)
            .Default(1).Map(Map_Weaver).Control(TYPE_SINGLECHECKBOX, {1530});
        d->AddParam(Parameter_UsePatternSmoothing, "usePatternSmoothing", TYPE_BOOL, P_ANIMATABLE, 729)
            .Default(1).Map(Map_Weaver).Control(TYPE_SINGLECHECKBOX, {1532});
        // The four ids are the spinner controls of the next two parameters, which are usable only
        // while this box is checked.
        d->AddParam(Parameter_ConnectNearbyBoundaryEdges, "connectNearbyBoundaryEdges", TYPE_BOOL, P_ANIMATABLE, 735)
            .Default(1).Map(Map_Weaver).Control(TYPE_SINGLECHECKBOX, {1533}).EnableControls({1534, 1535, 1350, 1351});
        d->AddParam(Parameter_BoundaryEdgesSampleCount, "boundaryEdgesSampleCount", TYPE_INT, P_ANIMATABLE, 737)
            .Default(10).Range(2, 99999).Map(Map_Weaver).Spinner(EDITTYPE_INT, 1534, 1535, SPIN_AUTOSCALE);
        d->AddParam(Parameter_BoundaryEdgesDistanceThreshold, "boundaryEdgesDistanceThreshold", TYPE_WORLD, P_ANIMATABLE, 739)
            .Default(1.0f).Range(0.0f, 99999.0f).Map(Map_Weaver).Spinner(EDITTYPE_POS_UNIVERSE, 1350, 1351, SPIN_AUTOSCALE);
        d->AddParam(Parameter_SelectedFacePatternRotation, "selectedFacePatternRotation", TYPE_INT, 0, 0)
            .Default(0).Range(-999, 999).Map(Map_FaceSettings).Spinner(EDITTYPE_INT, 1536, 1537, SPIN_AUTOSCALE).Accessor(accessor);
        d->AddParam(Parameter_SelectedFacePatterns, "selectedFacePatterns", TYPE_INT_TAB, P_VARIABLE_SIZE, 0)
            .TabSize(0).Map(Map_FaceSettings).Accessor(accessor);
        // After the control id come the number of entries, 4, and the string ids of those entries.
        d->AddParam(Parameter_SelectedEdgesDivisionMethod, "selectedEdgesDivisionMethod", TYPE_INT, P_ANIMATABLE, 0)
            .Default(1).Map(Map_EdgeSettings).Control(TYPE_COMBOBOX, {1540, 4, 713, 734, 587, 714}).Accessor(accessor);
        d->AddParam(Parameter_SelectedEdgesDivisionLength, "selectedEdgesDivisionLength", TYPE_WORLD, P_ANIMATABLE, 0)
            .Default(10.0f).Range(0.001f, 9999999.0f).Map(Map_EdgeSettings)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1542, 1543, SPIN_AUTOSCALE).Accessor(accessor);
        d->AddParam(Parameter_SelectedEdgesDivisionCount, "selectedEdgesDivisionCount", TYPE_INT, P_ANIMATABLE, 0)
            .Default(1).Range(0, 99999).Map(Map_EdgeSettings).Spinner(EDITTYPE_INT, 1544, 1545, SPIN_AUTOSCALE).Accessor(accessor);
        const struct {
            ParamID id;
            const char* name;
            ParamType2 type;
        } tables[] = {
            {Parameter_PerFaceDataFaceIndices, "perFaceDataFaceIndices", TYPE_INT_TAB},
            {Parameter_PerFaceDataBoundaryRotations, "perFaceDataBoundaryRotations", TYPE_INT_TAB},
            {Parameter_PerFaceDataPatternIndicesOffsets, "perFaceDataPatternIndicesOffsets", TYPE_INT_TAB},
            {Parameter_PerFaceDataPatternIndices, "perFaceDataPatternIndices", TYPE_INT_TAB},
            {Parameter_PerEdgeDataVertexIndices, "perEdgeDataVertexIndices", TYPE_INT_TAB},
            {Parameter_PerEdgeDataDivisionMethods, "perEdgeDataDivisionMethods", TYPE_INT_TAB},
            {Parameter_PerEdgeDataDivisionLengths, "perEdgeDataDivisionLengths", TYPE_FLOAT_TAB},
            {Parameter_PerEdgeDataDivisionCounts, "perEdgeDataDivisionCounts", TYPE_INT_TAB},
        };
        // These tables are storage only: they get no map and no control, and start empty.
        // NotifyRefChanged recognises them by the range from the first to the last id listed here.
        for (const auto& table : tables)
            d->AddParam(table.id, table.name, table.type, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_PatternSmoothingDiagramData, "patternSmoothingDiagramData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0)
            .TabSize(0).Map(Map_Curves);
        return d;
    }();
    return *desc;
}

// The names under which parameters are copied to the operator, so they have to match its own
// parameter names. Display switches such as showUvMesh are left out, as only this class reads
// them.
const std::map<std::string, int32_t>& WeaverObject::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> map = MakeParameterNameMap({
        {"curveSampleCount", Parameter_CurveSampleCount},
        {"uvSpaceScale", Parameter_UvSpaceScale},
        {"usePatternSmoothing", Parameter_UsePatternSmoothing},
        {"putIntoTargetSpace", Parameter_PutIntoTargetSpace},
        {"connectNearbyBoundaryEdges", Parameter_ConnectNearbyBoundaryEdges},
        {"boundaryEdgesSampleCount", Parameter_BoundaryEdgesSampleCount},
        {"boundaryEdgesDistanceThreshold", Parameter_BoundaryEdgesDistanceThreshold},
        {"perFaceDataFaceIndices", Parameter_PerFaceDataFaceIndices},
        {"perFaceDataBoundaryRotations", Parameter_PerFaceDataBoundaryRotations},
        {"perFaceDataPatternIndicesOffsets", Parameter_PerFaceDataPatternIndicesOffsets},
        {"perFaceDataPatternIndices", Parameter_PerFaceDataPatternIndices},
        {"perEdgeDataVertexIndices", Parameter_PerEdgeDataVertexIndices},
        {"perEdgeDataDivisionMethods", Parameter_PerEdgeDataDivisionMethods},
        {"perEdgeDataDivisionLengths", Parameter_PerEdgeDataDivisionLengths},
        {"perEdgeDataDivisionCounts", Parameter_PerEdgeDataDivisionCounts},
    });
    return map;
}

// The order matters: the diagram is described and the block built before InitializeCurveDiagrams
// runs, and the descriptor has to exist before MakeAutoParamBlocks.
WeaverObject::WeaverObject() : QtDiagramUserModifier<GuidesObject>(1, false)
{
    diagrams[0] = MaxCurveDiagramData(Parameter_PatternSmoothingDiagramData, 1141, Map_Curves, -1);
    BlockDescription();
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    // The host keeps the raw pointer to this object until the destructor unregisters it with the
    // same three arguments.
    RegisterNotification(&WeaverObject::NotifyPreSave, this, NOTIFY_FILE_PRE_SAVE);
}

WeaverObject::~WeaverObject() { UnRegisterNotification(&WeaverObject::NotifyPreSave, this, NOTIFY_FILE_PRE_SAVE); }

void WeaverObject::GetClassName(MSTR& name, bool) const { name = GetString(699); }

MSTR WeaverObject::GetObjectName()
{
    MSTR name;
    GetClassName(name);
    return name;
}

bool WeaverObject::IsSubClassOf(Class_ID classID) { return classID == WeaverObjectClassId || classID == GuidesObjectClassId; }

// The static casts choose which of the several base subobjects is handed out; the last cast only
// changes the type of that address. Other ids go to the base class.
BaseInterface* WeaverObject::GetInterface(Interface_ID id)
{
    if (id == WeaverObjectInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<GuidesSkinObjectFPInterface*>(this)));
    return GuidesObject::GetInterface(id);
}

CreateMouseCallBack* WeaverObject::GetCreateMouseCallBack() { return SingleClickCreateMouseCallBack::For(this); }

ReferenceTarget* WeaverObject::Clone(RemapDir& remap)
{
    // The tables are written only if an evaluation has already loaded them into the operator.
    // Before that the block holds the true settings, and writing would replace them with the
    // operator's unloaded ones.
    auto* clone = new WeaverObject();
    RunHostEntry("Weaver clone", [&] {
        // The clone reads its settings from the block: bring the edits since the last save into it.
        if (areAllParametersCopied_)
            WritePerElementTables();
        // Entered before BaseClone so that the mapping from this weaver to its clone is known
        // while the rest is copied.
        remap.AddEntry(this, clone);
        BaseClone(this, clone, remap);
        if (clone->parameterBlock)
            clone->parameterBlock->SetOwner(clone);
        // Comes after the block has been copied and given its new owner, since the settings are
        // read from it.
        clone->LoadAllDPParams();
    });
    return clone;
}

// Each case clears only the flags that depend on the changed parameter, so moving one slider does
// not convert the meshes again. Cases that set "invalidate" also discard the guides and redraw at
// the end.
RefResult WeaverObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    RunHostEntry("Weaver change", [&] {
        if (!target || target != parameterBlock)
            return;
        OnParameterBlockChanged(message);
        const ParamID changed = parameterBlock->LastNotifyParamID();
        bool invalidate = false;
        switch (changed) {
        // The block names no single parameter, so the guides are recomputed without looking
        // further.
        case -1:
            invalidate = true;
            break;
        // A new target brings a new mesh, a new placement and a new flattened mesh, so all three
        // are fetched again.
        case Parameter_TargetGeometry:
            isTargetMeshValid_ = isTargetTransformValid_ = isUvMeshValid_ = false;
            invalidate = true;
            break;
        // The watched pattern nodes and the lists in the panel follow the new entries, and the
        // operator gets a new set of patterns at the next evaluation.
        case Parameter_SourceCurves:
            FollowPatternNodes();
            arePatternsValid_ = false;
            invalidate = true;
            RefreshPatternLists();
            break;
        case Parameter_ReferenceGeometry:
            // Without a reference the flattened target is the weaving mesh again.
            isTargetMeshValid_ = isUvMeshValid_ = false;
            [[fallthrough]];
        // With these settings changed, the reference mesh has to pass through the operator again
        // to get a new layout. A changed reference node falls through to here for the same reason.
        case Parameter_ConnectNearbyBoundaryEdges:
        case Parameter_BoundaryEdgesSampleCount:
        case Parameter_BoundaryEdgesDistanceThreshold:
            isReferenceMeshValid_ = false;
            invalidate = true;
            break;
        // These need only new strands; the meshes and patterns already in the operator stay
        // usable.
        case Parameter_PutIntoTargetSpace:
        case Parameter_CurveSampleCount:
        case Parameter_UvSpaceScale:
        case Parameter_ShowUvGuides:
        case Parameter_GenerateTargetGuides:
        case Parameter_UsePatternSmoothing:
        case Parameter_PatternSmoothingDiagramData:
            UpdateEdgeSettingsEnabling();
            invalidate = true;
            break;
        // No strands depend on these two directly, so the panel's controls are updated and the
        // guides are kept.
        case Parameter_ShowUvMesh:
        case Parameter_SelectedEdgesDivisionMethod:
            UpdateEdgeSettingsEnabling();
            break;
        default:
            // A groom or script wrote the saved tables: they replace the operator's, which the
            // first evaluation would otherwise never read again.
            if (changed >= Parameter_PerFaceDataFaceIndices && changed <= Parameter_PerEdgeDataDivisionCounts &&
                !isWritingTables_ && areAllParametersCopied_) {
                // Reached only for writes from outside: isWritingTables_ holds back the weaver's
                // own writes, and before the first evaluation there is no need to load, since
                // UpdateGuides does it.
                LoadPerElementTables();
                invalidate = true;
            }
            break;
        }
        if (!invalidate)
            return;
        InvalidateGuides();
        if (Interface* core = GetCOREInterface())
            core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
    });
    return REF_SUCCEED;
}

// ---- evaluation ----

void WeaverObject::ValidateTargetTransform(TimeValue t, const Matrix3& objectToLocal)
{
    // The flag is also set when there is no target, so the lookup is not repeated until another
    // target is chosen.
    if (isTargetTransformValid_)
        return;
    // Matrices apply from left to right: target space to world, then world to the weaver's object
    // space.
    if (INode* target = wvo::ReadNode(parameterBlock, Parameter_TargetGeometry, t))
        weaver_.SetTargetTransform(ToMatrix34(target->GetNodeTM(t) * objectToLocal));
    isTargetTransformValid_ = true;
}

// Passes the target's mesh in its own space; its placement goes to the operator separately, in
// ValidateTargetTransform.
void WeaverObject::ValidateTargetMesh(TimeValue t)
{
    if (isTargetMeshValid_)
        return;
    if (INode* target = wvo::ReadNode(parameterBlock, Parameter_TargetGeometry, t)) {
        // The holder may delete its mesh at the end of this block, so the data is copied into
        // "mesh" first.
        wvo::PolyOfNode converted(target, t);
        if (converted.poly) {
            Geometry::PolygonMesh mesh;
            ConvertFromMNMesh(converted.poly->GetMesh(), mesh, true, true, true, true);
            weaver_.SetTargetMesh(mesh);
            // Without a reference the target itself is what gets woven. With one, the weaving mesh
            // is set by ValidateReferenceMesh and must not be overwritten here.
            if (!wvo::ReadNode(parameterBlock, Parameter_ReferenceGeometry, t))
                weaver_.SetMesh(mesh, false);
        }
    }
    isTargetMeshValid_ = true;
}

// Drawing, hit testing, bounds and evaluation share this one cached mesh. The returned reference
// is to the member, so its contents change at the next rebuild.
MNMesh& WeaverObject::ValidateUvMesh(TimeValue t)
{
    if (isUvMeshValid_)
        return uvMesh_;
    // The operator flattens the target mesh it holds, so a stale target has to be replaced first.
    ValidateTargetMesh(t);
    uvMesh_.ClearAndFree();
    ConvertToMNMesh(weaver_.ValidateUvMesh(), uvMesh_);
    // The converted mesh has no edges yet; drawing and edge highlighting need them.
    uvMesh_.FillInMesh();
    isUvMeshValid_ = true;
    return uvMesh_;
}

// Unlike the target, the reference is moved into the weaver's object space vertex by vertex before
// the operator sees it. Without a reference node nothing is sent, and the target set earlier
// remains the weaving mesh.
void WeaverObject::ValidateReferenceMesh(TimeValue t, const Matrix3& objectToLocal)
{
    if (isReferenceMeshValid_)
        return;
    if (INode* reference = wvo::ReadNode(parameterBlock, Parameter_ReferenceGeometry, t)) {
        const Matrix3 toLocal = reference->GetNodeTM(t) * objectToLocal;
        wvo::PolyOfNode converted(reference, t);
        if (converted.poly) {
            Geometry::PolygonMesh mesh;
            ConvertFromMNMesh(converted.poly->GetMesh(), mesh, true, true, true, true);
            for (uint32_t i = 0; i < mesh.GetVertexCount(); ++i) {
                // Taken by reference, so the result is written back into the mesh. A toLocal that
                // only shifts by (5, 0, 0) moves (1, 2, 3) to (6, 2, 3).
                Vector3& v = mesh.GetVertex(i);
                const Point3 moved = Point3(v.x(), v.y(), v.z()) * toLocal;
                v = Vector3(moved.x, moved.y, moved.z);
            }
            weaver_.SetMesh(mesh, true);
            referenceMesh_.ClearAndFree();
            // The drawn copy comes from the operator's layout, so it has to be fetched after
            // SetMesh.
            ConvertToMNMesh(weaver_.GetLayoutMesh(), referenceMesh_);
            referenceMesh_.FillInMesh();
        }
    }
    isReferenceMeshValid_ = true;
}

// The source list mixes plain shapes and patterns; only patterns are returned, in list order. For
// the entries shape, pattern A, shape, pattern B, A gets position 0 and B position 1. Empty slots
// and nodes without an object are skipped.
std::vector<INode*> WeaverObject::PatternNodes(TimeValue t)
{
    std::vector<INode*> nodes;
    if (!parameterBlock)
        return nodes;
    for (int i = 0; i < parameterBlock->Count(Parameter_SourceCurves); ++i) {
        INode* node = parameterBlock->GetINode(Parameter_SourceCurves, 0, i);
        Object* object = node ? node->EvalWorldState(t).obj : nullptr;
        if (object && object->ClassID() == WeavePatternObjectClassId)
            nodes.push_back(node);
    }
    return nodes;
}

// The returned pointers lead into the pattern objects themselves, so they are good only while
// those objects exist. Names, when asked for, run parallel to the patterns.
std::vector<Tavrin::Plugins::Kavrilon::WeavePattern*> WeaverObject::CollectPatterns(TimeValue t, std::vector<std::string>* names)
{
    std::vector<Tavrin::Plugins::Kavrilon::WeavePattern*> patterns;
    for (INode* node : PatternNodes(t)) {
        // The cast is sound because PatternNodes has already checked the class id at the same time
        // t.
        auto* pattern = static_cast<WeavePatternObject*>(node->EvalWorldState(t).obj);
        Interval all = FOREVER;
        patterns.push_back(&pattern->GetPattern(t, all));
        if (names)
            names->emplace_back(node->GetName());
    }
    return patterns;
}

void WeaverObject::ValidatePatterns(TimeValue t)
{
    if (arePatternsValid_)
        return;
    weaver_.SetPatterns(CollectPatterns(t, nullptr));
    arePatternsValid_ = true;
}

// Settings go to the operator first, then meshes, curves and patterns, and only then are strands
// generated. Animated values read on the way narrow valid.
void WeaverObject::UpdateGuides(TimeValue t, Interval& valid, INode* node)
{
    RunHostEntry("Weaver update", [&] {
        IParamBlock2* block = parameterBlock;
        if (!block)
            return;
        using Index = Operator::Parameter;
        int sampleCount = 50;
        block->GetValue(Parameter_CurveSampleCount, t, sampleCount, valid);
        weaver_.SetValue(Index::CurveSampleCount, static_cast<int32_t>(sampleCount));
        const bool targetSpace = wvo::ReadBool(block, Parameter_PutIntoTargetSpace, t, valid);
        weaver_.SetValue(Index::PutIntoTargetSpace, targetSpace);
        Core::ParameterContainer::CopyParameter(*this, weaver_, "uvSpaceScale", Core::ParameterType::Float);
        Core::ParameterContainer::CopyParameter(*this, weaver_, "usePatternSmoothing", Core::ParameterType::Bool);
        // The operator reads the smoothing curve through this pointer to a member of the weaver,
        // not from a copy.
        weaver_.smoothingCurve_ = &diagrams[0];
        if (!node)
            node = FindDependentNode(this);
        // After the first run only individually named parameters are copied. A full copy would put
        // the block's older tables over face and edge edits that so far exist only in the
        // operator.
        if (areAllParametersCopied_) {
            Core::ParameterContainer::CopyParameter(*this, weaver_, "connectNearbyBoundaryEdges", Core::ParameterType::Bool);
            Core::ParameterContainer::CopyParameter(*this, weaver_, "boundaryEdgesSampleCount", Core::ParameterType::Int);
            Core::ParameterContainer::CopyParameter(*this, weaver_, "boundaryEdgesDistanceThreshold", Core::ParameterType::Float);
        } else {
            Core::CopyParameters(*this, weaver_, Operator::GetOperatorDefinition());
            // The saved tables reach the operator checked, once; later writes come through
            // NotifyRefChanged.
            LoadPerElementTables();
            areAllParametersCopied_ = true;
        }
        Matrix3 objectToLocal;
        // A moving weaver changes this matrix, so the node's transform narrows valid as well.
        if (node)
            objectToLocal = Inverse(node->GetObjectTM(t, &valid));
        if (targetSpace)
            ValidateTargetTransform(t, objectToLocal);
        // Runs before the reference, because on the way it sets the target mesh; the reference
        // then takes its place as the weaving mesh.
        ValidateUvMesh(t);
        ValidateReferenceMesh(t, objectToLocal);

        // The curves are used through pointers, so these vectors have to live until both
        // GenerateStrands calls have returned.
        std::vector<MaxCurve> curves;
        std::vector<Geometry::Matrix34> transforms;
        std::vector<std::shared_ptr<NURBSSet>> nurbsSets;
        GatherShapeCurves(block, Parameter_SourceCurves, t, valid, objectToLocal, curves, transforms, nurbsSets);
        ValidatePatterns(t);
        const std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers = CurvePointers(curves);

        // Emptied whether or not strands follow, so switching off the target guides leaves none
        // behind.
        guides.FreeAllData();
        if (wvo::ReadBoolAt0(block, Parameter_GenerateTargetGuides))
            weaver_.GenerateStrands(pointers, transforms, static_cast<Tavrin::Plugins::Kavrilon::IHair2__deprecated&>(guides),
                                    false);
        // When the switch is off the old UV guides stay in memory, but Display and DisplayBox test
        // the same switch and ignore them. The last argument selects the flattened layout instead
        // of the target.
        if (wvo::ReadBoolAt0(block, Parameter_ShowUvGuides)) {
            uvGuides_.FreeAllData();
            weaver_.GenerateStrands(pointers, transforms, static_cast<Tavrin::Plugins::Kavrilon::IHair2__deprecated&>(uvGuides_),
                                    true);
        }
    });
}

// ---- drawing ----

Mesh& WeaverObject::PlaceholderMesh()
{
    // Built once and shared by all weavers. It shows two rectangles, 40 wide and 18 high, with a
    // gap of 4 between them, and stands in for the flattened mesh while no target is set.
    static Mesh* mesh = [] {
        auto* m = new Mesh();
        m->setNumVerts(8);
        const Point3 corners[8] = {Point3(-20, 2, 0), Point3(-20, 20, 0),  Point3(20, 20, 0),  Point3(20, 2, 0),
                                   Point3(-20, -20, 0), Point3(-20, -2, 0), Point3(20, -2, 0), Point3(20, -20, 0)};
        for (int i = 0; i < 8; ++i)
            m->setVert(i, corners[i]);
        m->setNumFaces(4);
        // Each call fills two triangles for one quad, so the second quad starts at face 2 of the
        // 4.
        SetQuadFaces(&m->faces[0], 0, 1, 2, 3, 1, 0);
        SetQuadFaces(&m->faces[2], 4, 5, 6, 7, 1, 0);
        // Derived from the vertices and faces, so both calls come after these are complete.
        m->buildNormals();
        m->BuildStripsAndEdges();
        return m;
    }();
    return *mesh;
}

// Gives the transform shared by drawing, hit testing and world bounds, so the three agree. With a
// target the size follows uvSpaceScale; without one it follows the view.
Matrix3 WeaverObject::GetDisplayTransform(TimeValue t, INode* node, ViewExp* vpt)
{
    Matrix3 tm = UnscaledObjectTM(node, t);
    float f = 1.0f;
    if (wvo::ReadNode(parameterBlock, Parameter_TargetGeometry, 0)) {
        Interval ignored = FOREVER;
        parameterBlock->GetValue(Parameter_UvSpaceScale, t, f, ignored);
    } else if (vpt) {
        // Keeps the placeholder at a constant size on screen. With a non-scaling size of 1 and a
        // view 720 units wide, f is 2 and the shape is 80 wide; at 360 units it is 40 wide, a
        // ninth of the view both times.
        f = vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(tm.GetTrans()) / 360.0f;
    }
    // Only the three axis rows are scaled. The translation row stays, so the mesh grows about its
    // own origin and does not drift.
    if (f != 1.0f) {
        for (int row = 0; row < 3; ++row)
            tm.SetRow(row, tm.GetRow(row) * f);
    }
    return tm;
}

// The base class draws the woven guides; the flattened mesh, the UV guides and the reference
// follow under their own transforms.
int WeaverObject::Display(TimeValue t, INode* node, ViewExp* vpt, int flags)
{
    GuidesObject::Display(t, node, vpt, flags);
    if (!vpt || !node)
        return 0;
    RunHostEntry("Weaver display", [&] {
        IParamBlock2* block = parameterBlock;
        if (!block)
            return;
        GraphicsWindow* gw = vpt->getGW();
        const GraphicsWindowScope restored(gw);
        gw->setRndLimits(gw->getRndLimits() | GW_WIREFRAME | GW_Z_BUFFER | GW_EDGES_ONLY);
        // The reference mesh is already in the weaver's object space, so it is drawn later with
        // this transform and without the UV scale.
        const Matrix3 kept = gw->getTransform();
        gw->setTransform(GetDisplayTransform(t, node, vpt));
        // Level 1 highlights the selected faces and level 2 the selected edges; other levels
        // highlight nothing.
        const DWORD highlight = subObjectLevel_ == 1 ? MNDISP_SELFACES : subObjectLevel_ == 2 ? MNDISP_SELEDGES : 0;
        const bool hasReference = wvo::ReadNode(block, Parameter_ReferenceGeometry, 0) != nullptr;
        Interval ignored = FOREVER;
        if (wvo::ReadNode(block, Parameter_TargetGeometry, 0)) {
            if (wvo::ReadBool(block, Parameter_ShowUvMesh, t, ignored)) {
                MNMesh& mesh = ValidateUvMesh(t);
                // The mesh is cached between draws, so the flags of the previous level are removed
                // before the new ones are set.
                mesh.ClearDispFlag(MNDISP_SELFACES | MNDISP_SELEDGES);
                mesh.SetDispFlag(highlight);
                // With a reference, the selection material goes to the reference mesh, and the
                // flattened target is drawn in plain dark grey to set it back.
                Material material = hasReference ? Material() : NodeMaterial(node, true);
                if (hasReference) {
                    material.Kd = Color(0.2f, 0.2f, 0.2f);
                    material.Ka = material.Kd;
                    material.opacity = 1.0f;
                }
                mesh.render(gw, &material, nullptr, COMP_ALL);
            }
            if (wvo::ReadBool(block, Parameter_ShowUvGuides, t, ignored)) {
                const Matrix3 view = vpt->GetAffineTM();
                uvGuides_.DisplayStrands(*gw, &view);
            }
        } else {
            Material material = NodeMaterial(node, false);
            PlaceholderMesh().render(gw, &material, nullptr, COMP_ALL);
        }
        if (hasReference) {
            gw->setTransform(kept);
            referenceMesh_.ClearDispFlag(MNDISP_SELFACES | MNDISP_SELEDGES);
            referenceMesh_.SetDispFlag(highlight);
            Material material = NodeMaterial(node, true);
            referenceMesh_.render(gw, &material, nullptr, COMP_ALL);
        }
    });
    return 0;
}

// Tests whatever Display shows at level 0: the placeholder without a target, or the flattened mesh
// while it is switched on. In other cases, and on a miss, the strands are tested by the base
// class.
int WeaverObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (!vpt || !node)
        return 0;
    bool hit = false;
    RunHostEntry("Weaver hit test", [&] {
        IParamBlock2* block = parameterBlock;
        if (!block || subObjectLevel_ != 0)
            return;
        Interval ignored = FOREVER;
        const Matrix3 tm = GetDisplayTransform(t, node, vpt);
        if (!wvo::ReadNode(block, Parameter_TargetGeometry, 0))
            hit = HitTestMeshAt(*vpt->getGW(), tm, type, crossing, flags, p, nullptr, &PlaceholderMesh());
        else if (wvo::ReadBool(block, Parameter_ShowUvMesh, t, ignored))
            hit = HitTestMeshAt(*vpt->getGW(), tm, type, crossing, flags, p, &ValidateUvMesh(t));
    });
    if (hit)
        return 1;
    return GuidesObject::HitTest(t, node, type, crossing, flags, p, vpt);
}

namespace weaverobject_detail {

// The display box of the weaver under tm.
Box3 DisplayBox(WeaverObject& weaver, TimeValue t, const Matrix3& tm)
{
    // Starts empty and is returned that way when there is no block or nothing is shown; adding an
    // empty box leaves the caller's box unchanged.
    Box3 box;
    IParamBlock2* block = weaver.GetParamBlock();
    if (!block)
        return box;
    if (!ReadNode(block, W::Parameter_TargetGeometry, 0))
        return WeaverObject::PlaceholderMesh().getBoundingBox() * tm;
    Interval ignored = FOREVER;
    if (ReadBool(block, W::Parameter_ShowUvMesh, t, ignored))
        box += weaver.ValidateUvMesh(t).getBoundingBox(&tm);
    // Guides without vertices have no meaningful box, so they are skipped. The qualified call uses
    // the Hair version of the bounds directly.
    if (ReadBool(block, W::Parameter_ShowUvGuides, t, ignored) && weaver.GetUvGuides().GetVertexCount() > 0)
        box += ToHostBox(weaver.GetUvGuides().Hair::GetBoundingBox()) * tm;
    return box;
}

}  // namespace weaverobject_detail

// Works in object space, so only the UV scale is applied and no node transform. With a scale of 2,
// a flattened mesh spanning 0 to 1 adds a box from 0 to 2.
void WeaverObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box)
{
    GetDeformBBox(t, box, nullptr, FALSE);
    RunHostEntry("Weaver bounds", [&] {
        float scale = 1.0f;
        Interval ignored = FOREVER;
        if (parameterBlock)
            parameterBlock->GetValue(Parameter_UvSpaceScale, t, scale, ignored);
        box += wvo::DisplayBox(*this, t, ScaleMatrix(Point3(scale, scale, scale)));
    });
}

// Uses the display transform of this view, so the bounds follow the placeholder as its size
// changes with the zoom. Without a node the result is left in object space.
void WeaverObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    GetDeformBBox(t, box, nullptr, FALSE);
    if (!node)
        return;
    // Transforming an empty box could turn it into one that seems to have content.
    if (!box.IsEmpty())
        box = box * node->GetObjectTM(t);
    RunHostEntry("Weaver bounds", [&] { box += wvo::DisplayBox(*this, t, GetDisplayTransform(t, node, vpt)); });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
