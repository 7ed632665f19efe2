/*
 * Implements a scene object that grows guides on the triangle mesh of another node. Setting the
 * surface parameter places the object's node on that surface and reads its mesh; evaluation reads
 * it again. UpdateDistributionMesh copies the mesh into surfaceMesh and hands on to UpdateGuides,
 * which runs the generator with the values of the parameter block. A change to a parameter that
 * decides where roots lie drops the old roots and regrows from the mesh already held. The guides
 * may point into surfaceMesh, so the two must live and be copied together.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshobject.h"

#include <algorithm>

#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/generators/guidesfrommesh.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/helpbutton.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesfrommeshobject_detail {

using O = GuidesFromMeshObject;

constexpr Class_ID kPatchObjectClassId(0x1030, 0);
constexpr int kGuidesFromSurfaceHelpTopic = 7;

// The entries are matched to the struct's fields by position. They are all parameter ids, so two
// swapped entries would still compile and send cached data to the wrong parameter.
const RootCacheParameterIds kObjectRootCacheIds = {
    O::Parameter_RememberPositions,     O::Parameter_CachedFaceIndices,      O::Parameter_CachedBarycentricCoordinates,
    O::Parameter_CachedRootRotations,   O::Parameter_CachedStrandIds,        O::Parameter_DetachRoots,
    O::Parameter_DetachedRootPositions, O::Parameter_DetachedRootDirections, O::Parameter_ForceSequentialStrandIds,
};

// This table is positional too. Both StoreDisplacementSettings and ReadGeneratorParameters use it,
// so an entry in the wrong place affects the stored displacement as well as the generator.
const GeneratorParameterIds kObjectGeneratorIds = {
    O::Parameter_GuideLength,     O::Parameter_Count,           O::Parameter_UvChannel,         O::Parameter_RandSeed,
    O::Parameter_UniformRandomness, O::Parameter_NumSegs,       O::Parameter_UseMatId,          O::Parameter_MatId,
    O::Parameter_Method,          O::Parameter_Randomness,      O::Parameter_UseSubSel,         O::Parameter_DistrMap,
    O::Parameter_DistrChan,       O::Parameter_DistrMapInvert,  O::Parameter_DisplacementMap,   O::Parameter_DisplacementOffset,
    O::Parameter_DisplacementMapInvert, O::Parameter_TopoOrient, O::Parameter_GlobalSegmentOrientations,
};

// The casts go down one base at a time and are not checked at run time, so the owner must really
// be a GuidesFromMeshObject. Null stays null.
GuidesFromMeshObject* ObjectOf(ReferenceMaker* owner)
{
    return owner ? static_cast<GuidesFromMeshObject*>(static_cast<Object*>(static_cast<ReferenceTarget*>(owner))) : nullptr;
}

GuidesFromMeshObject* ObjectOfMap(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? ObjectOf(block->GetOwner()) : nullptr;
}

// Refuses the node already set and nodes that do not become a triangle mesh.
class SurfaceValidator : public PBValidator {
public:
    // Without an owner there is no current value to compare with, so this overload accepts
    // anything; the checks are in the one below.
    BOOL Validate(PB2Value&) override { return TRUE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override
    {
        auto* candidate = static_cast<INode*>(v.r);
        GuidesFromMeshObject* object = ObjectOf(owner);
        // Picking the node that is already set is refused, so the same surface does not trigger
        // the move and mesh read again. The comparison uses the value stored at time 0.
        if (object && object->pblock && candidate && object->pblock->GetINode(id, 0, tabIndex) == candidate)
            return FALSE;
        if (!candidate)
            return FALSE;
        return EvaluatesToMesh(candidate) ? TRUE : FALSE;
    }
};

// The object's node goes onto the surface and under it; the surface mesh is read at once.
class SurfaceAccessor : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) override
    {
        TAVRIN_CHECK_LOGIC(owner != nullptr, "owner != nullptr");
        GuidesFromMeshObject* object = ObjectOf(owner);
        // The object may have no node yet, for instance while it is being created. The placement
        // is then skipped, but the mesh is still read below.
        if (INode* own = FindDependentNode(object)) {
            auto* surface = static_cast<INode*>(v.r);
            // Clearing the surface ends here: the node keeps its place and parent, and the mesh
            // and guides stay as they were.
            if (!surface)
                return;
            // The node is first put at the surface's object transform and then attached with its
            // position kept, so it starts on the surface and follows it afterwards. A node cannot
            // become its own child, hence the test.
            own->SetNodeTM(t, surface->GetObjectTM(t));
            if (own != surface)
                surface->AttachChild(own, 1);
        }
        if (id == GuidesFromMeshObject::Parameter_DistrSurf)
            object->UpdateDistributionMesh(t);
    }
};

// The controls can be edited only while remembering is off, since remembered roots must not be
// moved by a new count or seed. Map 0 is the root rollout and map 2 the generation rollout, the
// ids given in BlockDescription.
void UpdateObjectRootCachingControls(GuidesFromMeshObject& object)
{
    IParamBlock2* block = object.pblock;
    if (!block)
        return;
    const bool editable = block->GetInt(O::Parameter_RememberPositions, 0) == 0;
    EnableRootPlacementControls(block->GetMap(0), block->GetMap(2),
                                {O::Parameter_Count, O::Parameter_UseMatId, O::Parameter_MatId, O::Parameter_UseSubSel,
                                 O::Parameter_RandSeed, O::Parameter_UniformRandomness, O::Parameter_UvChannel},
                                O::Parameter_DistrMap, editable);
}

// Unlike the modifier's procedure, this one never asks for new roots itself. Writing the method
// makes the block send a change message, and NotifyRefChanged then drops the roots and regrows the
// guides.
class MainRootDistributionDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override
    {
        GuidesFromMeshObject* object = ObjectOfMap(map);
        if (!object || !object->pblock)
            return 0;
        RunHostEntry("Root distribution rollout", [&] {
            if (message == WM_INITDIALOG) {
                CreateDistributionToolbars(dialog);
                RefreshDistributionToolbars(object->pblock->GetInt(O::Parameter_Method, 0), dialog);
                Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1467);
                UpdateObjectRootCachingControls(*object);
            } else if (message == WM_NOTIFY) {
                AnswerDistributionTooltip(lParam);
            } else if (message == WM_COMMAND) {
                const int32_t method = GetDistributionMethodForButton(LOWORD(wParam));
                // Commands from other controls give kNoDistributionMethod and are ignored here;
                // the parameter map handles those bound to a parameter.
                if (method != kNoDistributionMethod) {
                    object->pblock->SetValue(O::Parameter_Method, 0, method);
                    RefreshDistributionToolbars(object->pblock->GetInt(O::Parameter_Method, 0), dialog);
                }
            }
        });
        return 0;
    }
};

class ObjectGuideGenerationDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(::TimeValue, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        GuidesFromMeshObject* object = ObjectOfMap(map);
        if (!object || !object->pblock)
            return 0;
        RunHostEntry("Guide generation rollout", [&] {
            if (message == WM_INITDIALOG) {
                SetupHelpButton(dialog);
                SetupChanButton(dialog, 1375, object->pblock, O::Parameter_DistrChan, true);
                Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1469);
            } else if (message == WM_COMMAND && LOWORD(wParam) == kHelpButtonControl) {
                ComposeHelpTopicPath(kGuidesFromSurfaceHelpTopic);
            } else if (message == WM_COMMAND && LOWORD(wParam) == 1375) {
                // The button opens the choice of channel for Parameter_DistrChan, which has no
                // control of its own in the block description.
                OnChanButton(dialog, 1375, object->pblock, O::Parameter_DistrChan, 256, 2);
            }
        });
        return 0;
    }
};

// Creation by a click on a surface node.
class GuidesFromMeshCreateCallBack : public CreateMouseCallBack {
public:
    // A press on a suitable node finishes creation with that single click. A press on empty space
    // aborts it, and free movement only updates the hover state.
    int proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) override
    {
        HitRegion region;
        MakeHitRegion(region, POINT_RGN, 1, 4, &m);
        Interface* core = GetCOREInterface();
        if (!vpt || !core)
            return CREATE_ABORT;
        KavrMGuideGenObjPickNodeCallback filter;
        switch (msg) {
        case MOUSE_POINT: {
            // The filter runs for candidate nodes, so a hit that cannot serve as a surface counts
            // as no hit.
            INode* node = PickNode(*core, *vpt, m, &filter, core->GetTime());
            if (!node || !object)
                return CREATE_ABORT;
            // Writing the parameter goes through SurfaceAccessor, so the mesh is read during the
            // click. The new object has no node for the accessor to move at this point, which is
            // why the matrix is filled in below.
            if (object->pblock)
                object->pblock->SetValue(O::Parameter_DistrSurf, 0, node);
            // The stand-in viewports' construction plane is the world.
            mat = node->GetObjectTM(core->GetTime());
            return CREATE_STOP;
        }
        case MOUSE_FREEMOVE: {
            // The hand cursor over a surface (the stand-in has no cursor to set).
            overSurface = PickNode(*core, *vpt, m, &filter, core->GetTime()) != nullptr;
            IPoint2 snapped;
            vpt->SnapPreview(m, snapped, nullptr, 0x20);
            return CREATE_CONTINUE;
        }
        case MOUSE_ABORT:
            return CREATE_ABORT;
        default:
            return CREATE_CONTINUE;
        }
    }
    // Borrowed, not owned. GetCreateMouseCallBack sets it before the callback is handed out.
    GuidesFromMeshObject* object = nullptr;
    bool overSurface = false;
};

}  // namespace guidesfrommeshobject_detail

namespace gfmo = guidesfrommeshobject_detail;

// Evaluates the node at the current time, or at 0 without a core interface, and accepts a result
// that converts to a triangle mesh, a patch or an editable NURBS surface. A node that yields no
// object is refused.
BOOL KavrMGuideGenObjPickNodeCallback::Filter(INode* node)
{
    if (!node)
        return FALSE;
    Interface* core = GetCOREInterface();
    const ObjectState os = node->EvalWorldState(core ? core->GetTime() : 0);
    if (!os.obj)
        return FALSE;
    return os.obj->CanConvertToType(triObjectClassID) || os.obj->CanConvertToType(gfmo::kPatchObjectClassId) ||
                   os.obj->CanConvertToType(EDITABLE_SURF_CLASS_ID)
               ? TRUE
               : FALSE;
}

ParamBlockDesc2& GuidesFromMeshObject::BlockDescription()
{
    // The description keeps the addresses of these helpers, so they are static and shared by all
    // objects of the class. They must hold nothing that belongs to one object.
    static gfmo::SurfaceValidator validator;
    static gfmo::SurfaceAccessor accessor;
    static gfmo::MainRootDistributionDlgProc distributionProc;
    static gfmo::ObjectGuideGenerationDlgProc generationProc;
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        // The last argument is the reference slot for the automatically made block. It must be 0,
        // the one slot that SetReference accepts.
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        // The first number is the map id that Map and GetMap refer to, whatever the order of these
        // calls. A parameter that names no map belongs to map 0, the root rollout.
        d->AddMap({1, 172, 305, 4000, nullptr});
        d->AddMap({0, 101, 19, 4000, &distributionProc});
        d->AddMap({2, 108, 101, 4000, &generationProc});
        constexpr DWORD tab = P_VARIABLE_SIZE;
        d->AddParam(Parameter_DistrSurf, "distrSurf", TYPE_INODE, 0, 306)
            .Map(1).Control(TYPE_PICKNODEBUTTON, {1277}).Validator(&validator).Accessor(&accessor);
        d->AddParam(Parameter_ConvTime, "convTime", TYPE_INT, P_ANIMATABLE, 307)
            .Default(0).Range(-9999999, 9999999).Map(1).Spinner(EDITTYPE_INT, 1494, 1501, -1.0f);
        // It has no control because the toolbar buttons are not bound to a parameter; the root
        // rollout's procedure writes the value. The range covers eight methods, 0 to 7.
        d->AddParam(Parameter_Method, "method", TYPE_INT, P_ANIMATABLE, 106).Default(2).Range(0, 7);
        // A spinner scale of 1.0 moves the channel by whole steps. The -1.0 used by the other
        // spinners asks for automatic scaling, which grows with the value.
        d->AddParam(Parameter_UvChannel, "uvChannel", TYPE_INT, P_ANIMATABLE, 425)
            .Default(1).Range(1, 999).Spinner(EDITTYPE_INT, 1492, 1498, 1.0f);
        d->AddParam(Parameter_Count, "count", TYPE_INT, P_ANIMATABLE, 105)
            .Default(300).Range(1, 999999999).Spinner(EDITTYPE_INT, 1490, 1496, -1.0f);
        d->AddParam(Parameter_UseMatId, "useMatID", TYPE_BOOL, 0, 104).Default(0).Control(TYPE_SINGLECHECKBOX, {1000});
        d->AddParam(Parameter_MatId, "matID", TYPE_INT, P_ANIMATABLE, 103)
            .Default(2).Range(1, 9999).Spinner(EDITTYPE_INT, 1491, 1497, -1.0f);
        d->AddParam(Parameter_UseSubSel, "useSubSel", TYPE_BOOL, 0, 102).Default(1).Control(TYPE_SINGLECHECKBOX, {1001});
        d->AddParam(Parameter_RandSeed, "randSeed", TYPE_INT, P_ANIMATABLE, 7)
            .Default(2).Range(1, 9999).Spinner(EDITTYPE_INT, 1493, 1499, -1.0f);
        d->AddParam(Parameter_TopoOrient, "topoOrient", TYPE_BOOL, 0, 276).Default(1).Control(TYPE_SINGLECHECKBOX, {1003});
        d->AddParam(Parameter_GlobalSegmentOrientations, "globalSegmentOrientations", TYPE_BOOL, 0, 969)
            .Default(0).Control(TYPE_SINGLECHECKBOX, {1007});
        d->AddParam(Parameter_DisplacementMap, "displacementMap", TYPE_TEXMAP, 0, 1847).Control(TYPE_TEXMAPBUTTON, {1844});
        d->AddParam(Parameter_DisplacementMapInvert, "displacementMapInvert", TYPE_BOOL, 0, 486)
            .Default(0).Control(TYPE_CHECKBUTTON, {1467});
        d->AddParam(Parameter_DisplacementOffset, "displacementOffset", TYPE_WORLD, P_ANIMATABLE, 1848)
            .Default(0.0f).Range(0.0f, 9999.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1845, 1846, -1.0f);
        d->AddParam(Parameter_DisplacementMapMinimumValue, "displacementMapMinimumValue", TYPE_FLOAT, P_ANIMATABLE, 868)
            .Default(0.0f).Range(-9999.0f, 9999.0f).Spinner(EDITTYPE_FLOAT, 1847, 1848, -1.0f);
        d->AddParam(Parameter_DistrMap, "distrMap", TYPE_TEXMAP, 0, 114).Map(2).Control(TYPE_TEXMAPBUTTON, {1164});
        d->AddParam(Parameter_DistrMapInvert, "distrMapInvert", TYPE_BOOL, 0, 486)
            .Default(0).Map(2).Control(TYPE_CHECKBUTTON, {1469});
        // Control ids 1492 and 1498 also serve the UV channel above. They do not clash, because
        // Map(2) looks them up in dialog 108 instead of 101.
        d->AddParam(Parameter_GuideLength, "guideLength", TYPE_WORLD, P_ANIMATABLE, 107)
            .Default(50.0f).Range(0.1f, 999999.0f).Map(2).Spinner(EDITTYPE_POS_UNIVERSE, 1492, 1498, -1.0f);
        d->AddParam(Parameter_NumSegs, "numSegs", TYPE_INT, P_ANIMATABLE, 8)
            .Default(10).Range(2, 9999).Map(2).Spinner(EDITTYPE_INT, 1003, 1500, -1.0f);
        // Stored as a fraction and shown as a percentage, so the default of 0.2 appears as 20 and
        // the upper limit of 1.0 as 100.
        d->AddParam(Parameter_Randomness, "randomness", TYPE_PCNT_FRAC, P_ANIMATABLE, 20)
            .Default(0.2f).Range(0.0f, 1.0f).Map(2).Spinner(EDITTYPE_POS_FLOAT, 1493, 1499, -1.0f);
        d->AddParam(Parameter_ForceSequentialStrandIds, "forceSequentialStrandIds", TYPE_BOOL, 0, 841)
            .Default(0).Map(2).Control(TYPE_SINGLECHECKBOX, {1603});
        d->AddParam(Parameter_DistrChan, "distrChan", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_UniformRandomness, "uniformRandomness", TYPE_FLOAT, P_ANIMATABLE, 444)
            .Default(0.0f).Range(0.0f, 9999.0f).Spinner(EDITTYPE_FLOAT, 1494, 1500, -1.0f);
        d->AddParam(Parameter_RememberPositions, "rememberPositions", TYPE_BOOL, P_RESET_DEFAULT, 426)
            .Default(0).Control(TYPE_CHECKBUTTON, {1420});
        d->AddParam(Parameter_DetachRoots, "detachRoots", TYPE_BOOL, P_RESET_DEFAULT, 549)
            .Default(0).Control(TYPE_CHECKBUTTON, {1005});
        // This table and the five after it start empty and have no controls. The shared root code
        // reaches them through kObjectRootCacheIds, and as block parameters they are saved with
        // the scene.
        d->AddParam(Parameter_DetachedRootPositions, "detachedRootPositions", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_DetachedRootDirections, "detachedRootDirections", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_CachedFaceIndices, "cachedFaceIndices", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_CachedBarycentricCoordinates, "cachedBarycentricCoordinates", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_CachedRootRotations, "cachedRootRotations", TYPE_FLOAT_TAB, tab, 0);
        d->AddParam(Parameter_CachedStrandIds, "cachedStrandIds", TYPE_INT_TAB, tab, 0);
        // The default of 0 marks a block that has no version stored. The constructor writes 2 for
        // new objects, so the two can be told apart after loading.
        d->AddParam(Parameter_Version, "version", TYPE_INT, 0, 840).Default(0);
        return d;
    }();
    return *desc;
}

// The description must exist before the class descriptor can build a block from it. With loading
// true the version is left alone: an object from a file that stores none then reads 0 and can be
// upgraded, where a 2 written here would hide its age.
GuidesFromMeshObject::GuidesFromMeshObject(bool loading)
{
    BlockDescription();
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    if (!loading && pblock)
        pblock->SetValue(Parameter_Version, 0, 2);
}

GuidesFromMeshObject::~GuidesFromMeshObject() = default;

void GuidesFromMeshObject::GetClassName(MSTR& name, bool) const { name = GetString(304); }

void GuidesFromMeshObject::InitNodeName(MSTR& name) { name = GetString(304); }

// Answering for GuidesObjectClassId too lets code that looks for a guides object in general accept
// this class.
bool GuidesFromMeshObject::IsSubClassOf(Class_ID classID) { return classID == ClassID() || classID == GuidesObjectClassId; }

void GuidesFromMeshObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

MSTR GuidesFromMeshObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

// A block is returned only if its id matches; without a block the result is null.
IParamBlock2* GuidesFromMeshObject::GetParamBlockByID(BlockID id) { return pblock && pblock->ID() == id ? pblock : nullptr; }

ClassDesc* GuidesFromMeshObject::MixinOwner() { return TableDescriptor(ClassRow); }

const RootCacheParameterIds& GuidesFromMeshObject::GetParameterIds() { return gfmo::kObjectRootCacheIds; }

// Goes through the block and not straight to surfaceMesh, so the accessor places the node and
// reads the mesh just as it does for a pick in the panel.
void GuidesFromMeshObject::SetDistributionSurface(INode* node)
{
    if (pblock)
        pblock->SetValue(Parameter_DistrSurf, 0, node);
}

// Kind 2 asks for mapping channels, counted on the mesh last read. The answer can therefore change
// when the surface does.
int GuidesFromMeshObject::NumChans(int kind) { return kind == 2 ? surfaceMesh.getNumMaps() : 0; }

const wchar_t* GuidesFromMeshObject::GetChanName(int kind, int index)
{
    if (kind != 2)
        return L"";
    // Index 0 is the vertex color channel; higher indices share one label. The strings are
    // literals and must not be freed by the caller.
    return index == 0 ? L"Vertex colors" : L"Mapping";
}

int GuidesFromMeshObject::RenderBegin(TimeValue, ULONG)
{
    // While this is set, NotifyRefChanged ignores parameter changes, so the guides are not regrown
    // from there during a render. RenderEnd must follow, or later edits would have no effect on
    // the roots.
    isRendering = true;
    return 1;
}

int GuidesFromMeshObject::RenderEnd(TimeValue)
{
    isRendering = false;
    return 1;
}

CreateMouseCallBack* GuidesFromMeshObject::GetCreateMouseCallBack()
{
    // One callback serves the whole class, so it points at the object that asked last. Two
    // creations cannot run side by side.
    static gfmo::GuidesFromMeshCreateCallBack callback;
    callback.object = this;
    return &callback;
}

void GuidesFromMeshObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->BeginEditParams(ip, this, flags, prev);
}

void GuidesFromMeshObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->EndEditParams(ip, this, flags, next);
}

// The surface is read again at each evaluation, so edits to it show up without a message from it.
// With no usable surface the object still returns itself, holding the guides it already had.
ObjectState GuidesFromMeshObject::Eval(TimeValue t)
{
    RunHostEntry("Guides evaluation", [&] { UpdateDistributionMesh(t); });
    return ObjectState(this);
}

void GuidesFromMeshObject::UpdateDistributionMesh(TimeValue t)
{
    if (!pblock)
        return;
    Interval validity = FOREVER;
    INode* node = nullptr;
    pblock->GetValue(Parameter_DistrSurf, t, node, validity);
    // With no node, or one that gives no mesh, the method leaves the old mesh, guides and channel
    // validity untouched.
    if (!node)
        return;
    Object* object = node->EvalWorldState(t).obj;
    if (!object || !object->CanConvertToType(triObjectClassID))
        return;
    Object* converted = object->ConvertToType(t, triObjectClassID);
    auto* tri = static_cast<TriObject*>(converted);
    if (!tri)
        return;
    // The mesh is copied because the converted object may be deleted a few lines below, while the
    // guides go on reading surfaceMesh.
    surfaceMesh = tri->mesh;
    // The interval only shrinks: if the surface parameter holds forever and the mesh from 0 to 50,
    // the result is 0 to 50. It has to be asked for before the converted object is deleted.
    validity &= tri->ObjectValidity(t);
    // Conversion returns the same object when it already is a triangle mesh. That one belongs to
    // the node's pipeline and must not be deleted; a different one is a temporary that this method
    // has to free.
    if (converted != object)
        converted->DeleteThis();
    previousSurfaceMesh = surfaceMesh;
    UpdateGuides(t, validity);
    // Set last, when UpdateGuides has had its chance to narrow the interval. Geometry, topology,
    // mapping and selection share one interval because they come out of the same run.
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        SetChannelValidity(channel, validity);
}

void GuidesFromMeshObject::UpdateGuides(TimeValue t, Interval& validity)
{
    if (!pblock)
        return;
    // The displacement settings are put on the guides before the generator runs on them. If Apply
    // fails, that is only logged and the caller is not told.
    StoreDisplacementSettings(pblock, gfmo::kObjectGeneratorIds, t, guides);
    if (!Apply(t, guides, surfaceMesh, nullptr, validity))
        TAVRIN_LOG_INFO("Cannot apply guides from mesh generator");
}

void GuidesFromMeshObject::SetGeneratorParameters(TimeValue t, Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator,
                                                  Guides& target, Interval& validity)
{
    // The texture map wrapper is handed over in a member, so it outlives this call and is still
    // there when the generator samples it.
    ReadGeneratorParameters(pblock, gfmo::kObjectGeneratorIds, t, generator, target, validity, distributionMap_);
}

RefResult GuidesFromMeshObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    if (!pblock)
        return REF_FAIL;
    // Only a change message from the block itself is of interest. The others still report success,
    // since ignoring a message is not a failure.
    if (isRendering || target != pblock || message != REFMSG_CHANGE)
        return REF_SUCCEED;
    RunHostEntry("Parameter change", [&] {
        // The block tells which parameter changed last. Those listed first require new roots;
        // guide length, for example, lands in the default case and is taken up at the next Eval
        // without dropping them.
        switch (pblock->LastNotifyParamID()) {
        case Parameter_Method:
        case Parameter_Count:
        case Parameter_UseMatId:
        case Parameter_MatId:
        case Parameter_UseSubSel:
        case Parameter_RandSeed:
        case Parameter_DistrMap:
        case Parameter_TopoOrient:
        case Parameter_DistrChan:
        case Parameter_UvChannel:
        case Parameter_DisplacementMap:
        case Parameter_DisplacementOffset:
        case Parameter_DistrMapInvert:
        case Parameter_DisplacementMapInvert:
        case Parameter_ForceSequentialStrandIds: {
            // The roots must be dropped first, or the generator could reuse the cached ones and
            // the edit would have no effect. The regrowth uses the mesh already held, so the
            // surface node is not evaluated here.
            InvalidateRoots();
            Interval validity = FOREVER;
            Interface* core = GetCOREInterface();
            UpdateGuides(core ? core->GetTime() : 0, validity);
            break;
        }
        case Parameter_RememberPositions:
            gfmo::UpdateObjectRootCachingControls(*this);
            // Toggling this keeps the roots as they are. It enables or disables the controls and
            // leaves a flag for the root caching to act on.
            rememberRootsChanged = true;
            break;
        default:
            break;
        }
    });
    return REF_SUCCEED;
}

ReferenceTarget* GuidesFromMeshObject::Clone(RemapDir& remap)
{
    auto* clone = new GuidesFromMeshObject(false);
    // Registered before the block is cloned, so that a reference back to this object met on the
    // way is mapped to the clone.
    remap.AddEntry(this, clone);
    if (pblock) {
        // Replaces the block the constructor made with a copy of this one, so the version written
        // there gives way to the source's.
        clone->ReplaceReference(0, remap.CloneRef(pblock));
        // The accessor, validator and dialog procedures find their object through the block's
        // owner. With the old owner, an edit to the clone would act on the original.
        if (clone->pblock)
            clone->pblock->SetOwner(clone);
    }
    clone->guides = guides;
    clone->surfaceMesh = surfaceMesh;
    clone->previousSurfaceMesh = previousSurfaceMesh;
    // The copied guides would still read this object's mesh, which goes with it.
    if (guides.GetDistributionHostMesh() == &surfaceMesh)
        clone->guides.SetDistributionMesh(&clone->surfaceMesh);
    BaseClone(this, clone, remap);
    return clone;
}

IOResult GuidesFromMeshObject::Load(ILoad* load)
{
    // Registered before the base class reads the data, so the upgrade can run once loading is
    // done. The block is fetched through a lambda because pblock may be set or replaced during the
    // load, and a pointer taken now could be stale.
    RegisterGuidesFromMeshUpgrade(load, [this] { return pblock; }, Parameter_Version, Parameter_ForceSequentialStrandIds);
    return GuidesObject::Load(load);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
