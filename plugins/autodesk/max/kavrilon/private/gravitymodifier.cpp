/*
 * Implements the gravity modifier's host side: its parameter block, its panel editing, its single
 * rotatable gizmo and the export of its settings. The direction lives in the block as a matrix,
 * which the viewport methods read through GizmoTM, Rotate rewrites, and both evaluation and export
 * turn into a vector with DirectionOf. The command modes and the panel interface sit in one static
 * state shared by the gravity modifiers, filled by BeginEditParams and emptied by EndEditParams.
 * The sub-object level and the selection flag belong to the single modifier. Evaluate hands the
 * real work to the Data object kept in the modifier context.
 */
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"

#include <array>
#include <memory>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/values/quat.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/gizmoshapes.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodeskmaxtypes.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace gravitymodifier_detail {

// The parameter map description keeps a pointer to this object, so it has static lifetime. It
// serves the rollout of whichever modifier is open and holds no modifier of its own.
GravityModifier::OpsDlgProc& Procedure()
{
    static GravityModifier::OpsDlgProc procedure;
    return procedure;
}

// What exists only while the modify panel edits a gravity modifier.
struct GravityEditing {
    // Non-null from BeginEditParams until the end of EndEditParams; Edited() tests exactly this.
    IObjParam* ip = nullptr;
    std::unique_ptr<SelectModBoxCMode> select;
    std::unique_ptr<RotateModBoxCMode> rotate;
};

GravityEditing& Editing()
{
    static GravityEditing editing;
    return editing;
}

// Built on first use, so the name is looked up when the host first asks for the type.
GenSubObjType& GravitySubObjectType()
{
    static GenSubObjType type(GetString(207), "SubObjectIcons", 1);
    return type;
}

// The square and the arrow along negative Z, in gizmo space.
constexpr std::array<Point3, 4> kGravitySquare = {Point3(50, 50, 0), Point3(-50, 50, 0), Point3(-50, -50, 0), Point3(50, -50, 0)};
// One open line draws the whole arrow by passing through the tip three times: a triangle in the YZ
// plane, a triangle in the XZ plane, then the shaft from (0, 0, -50) to the origin.
constexpr std::array<Point3, 8> kGravityArrow = {Point3(0, 0, -50), Point3(0, 10, -40), Point3(0, -10, -40), Point3(0, 0, -50),
                                                 Point3(10, 0, -40), Point3(-10, 0, -40), Point3(0, 0, -50), Point3(0, 0, 0)};
// The entries are spans into the two arrays above, which must therefore keep static storage.
constexpr GizmoPolyline kGravityLines[] = {{kGravitySquare, true}, {kGravityArrow, false}};

}  // namespace gravitymodifier_detail

namespace gmd = gravitymodifier_detail;

ParamBlockDesc2& GravityModifier::BlockDescription()
{
    // Built once, on the first call, and kept for the life of the process because parameter blocks
    // refer to their description.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        // Map 0 is the settings rollout with its own procedure, map 1 the curve rollout handled by
        // the shared curve procedure.
        d->AddMap({0, IDD_GRAVITY, 203, 4000, &gmd::Procedure()});
        d->AddMap({1, 508, 694, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_GravDir, "gravDir", TYPE_MATRIX3, P_ANIMATABLE, 204).Default(DefaultGizmo());
        d->AddParam(Parameter_GravForce, "gravForce", TYPE_WORLD, P_ANIMATABLE, 205)
            .Default(1.0f)
            .Range(0.0f, 1e9f)
            .Spinner(EDITTYPE_UNIVERSE, 1156, 1157, -1.0f);
        d->AddParam(Parameter_Objects, "objects", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_Repel, "repel", TYPE_WORLD, P_ANIMATABLE, 206)
            .Default(1.0f)
            .Range(0.0f, 1e9f)
            .Spinner(EDITTYPE_UNIVERSE, 1022, 1023, -1.0f);
        d->AddParam(Parameter_ForceMap, "forceMap", TYPE_TEXMAP, 0, 208).Control(TYPE_TEXMAPBUTTON, {IDC_FORCE_MAP});
        d->AddParam(Parameter_ForceChannel, "forceChannel", TYPE_INT, 0, 756).Default(0);
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_GroupId, "groupID", TYPE_INT, P_ANIMATABLE, 422).Default(0);
        // Starting at 0 makes the first evaluation aim the gizmo; once it is 1 the stored
        // direction is kept.
        d->AddParam(Parameter_WasInitialized, "wasInitialized", TYPE_BOOL, P_RESET_DEFAULT, 0).Default(0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        return d;
    }();
    return *desc;
}

// Serves both the constructor and DefaultKnots, so a new modifier and a curve reset start from the
// same five knots. The list is static, which keeps the returned reference valid.
const std::vector<CurveDiagramKnot>& GravityModifier::DefaultAmountKnots()
{
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 0.0f, 0, 3}, {0.0f, 0.8f, 0, 3}, {0.6f, 0.1f, 0, 3}, {1.0f, 0.2f, 0, 3}, {1.5f, 0.2f, 0, 3}};
    return knots;
}

// MatrixFromNormal builds a frame whose Z axis is the given normal. This is a starting value: the
// first evaluation replaces it with a gizmo fitted to the node.
Matrix3 GravityModifier::DefaultGizmo()
{
    Matrix3 gizmo;
    MatrixFromNormal(Point3(0.0f, 0.0f, -1.0f), gizmo);
    gizmo.NoTrans();
    return gizmo;
}

// Rows of a host matrix are its axes, so row 2 is Z. For an identity gizmo the row is (0, 0, 1)
// and the result (0, 0, -1).
Point3 GravityModifier::DirectionOf(const Matrix3& gizmo) { return -gizmo.GetRow(2); }

GravityModifier::GravityModifier(bool loading) : CurveStrandModifier(ClassRow, 1, CloneAs::New)
{
    // The description has to exist before MakeAutoParamBlocks, which creates the block from the
    // descriptions registered with the class.
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_DiagData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    // A modifier being loaded gets its curve and direction from the scene file, so the defaults
    // are written for new ones alone.
    if (!loading) {
        SetDefaultKnots(0, DefaultAmountKnots());
        if (parameterBlock)
            parameterBlock->SetValue(Parameter_GravDir, 0, DefaultGizmo());
    }
}

// Names map to block ids, not to positions. The curve is reached through the table that stores its
// data, and the gizmo matrix is not listed here.
const std::map<std::string, int32_t>& GravityModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"force", Parameter_GravForce},
        {"repel", Parameter_Repel},
        {"amountCurve", Parameter_DiagData},
        {"strandGroup", Parameter_GroupId},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
    });
    return names;
}

void GravityModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

bool GravityModifier::Edited() const { return gmd::Editing().ip != nullptr; }

void GravityModifier::OnBlockChanged(ParamID id)
{
    // The time comes from the panel interface, so without an open panel there is nothing to
    // refresh with. The state is shared, so Edited() is also true while another gravity modifier
    // is open.
    if (Edited() && id == Parameter_ForceMap)
        RefreshViews(gmd::Editing().ip->GetTime());
}

void GravityModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    auto* data = dynamic_cast<Data*>(mc.localData);
    if (!data) {
        data = new Data();
        mc.localData = data;
    }
    // Set on each evaluation because Clone copies the pointer, and a copied context would
    // otherwise still name the modifier it was copied from.
    data->modifier = this;
    data->Apply(t, os, this);
}

void GravityModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                     Tavrin::Plugins::Kavrilon::Standalone::Operators::GravityParams& params)
{
    MapStrandModifierGroupPattern(mapper, params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_GroupId);
    mapper.MapLength(params.force, Parameter_GravForce);
    // The direction is exported as one vector sampled at the host's current time, or at time 0
    // when there is no interface.
    const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
    Point3 direction;
    if (parameterBlock && parameterBlock->GetInt(Parameter_WasInitialized, 0) != 0) {
        direction = DirectionOf(parameterBlock->GetMatrix3(Parameter_GravDir, now));
    } else {
        // Not evaluated yet: what the first evaluation would choose, world down on the node.
        INode* sceneNode = FindDependentNode(this);
        TAVRIN_CHECK_LOGIC(sceneNode != nullptr, "sceneNode != nullptr");
        Matrix3 objectTM = sceneNode->GetObjectTM(now);
        objectTM.NoTrans();
        // The same formula as in Data::Apply, but nothing is stored, so exporting leaves the
        // modifier uninitialised.
        direction = DirectionOf(Inverse(objectTM));
    }
    params.forceDirection = ToVector3(direction);
    mapper.MapTextureMapWithMapChannel(params.mapAndChannel.mapOrNull, Parameter_ForceMap, -1);
    mapper.MapChannel(params.mapAndChannel.channelOrNull, Parameter_ForceChannel);
    mapper.MapCurve(params.curveData, diagrams[0]);
}

// ---- the gizmo ----

void GravityModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    // Filled before the base class call, so whatever that call triggers already finds the
    // interface and the modes.
    RunHostEntry("Gravity editing", [&] {
        gmd::GravityEditing& editing = gmd::Editing();
        editing.ip = ip;
        editing.select = std::make_unique<SelectModBoxCMode>(this, ip);
        editing.rotate = std::make_unique<RotateModBoxCMode>(this, ip);
    });
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
}

void GravityModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("Gravity editing", [&] {
        gmd::GravityEditing& editing = gmd::Editing();
        if (ip) {
            // The host may still hold these modes as raw pointers, so they are taken off its
            // command stack before the objects are destroyed below.
            ip->DeleteMode(editing.rotate.get());
            ip->DeleteMode(editing.select.get());
            ip->ClearPickMode();
        }
        editing.select.reset();
        editing.rotate.reset();
    });
    CurveStrandModifier::EndEditParams(ip, flags, next);
    // Cleared last, so Edited() still holds while the base class closes its part of the panel.
    gmd::Editing().ip = nullptr;
}

Matrix3 GravityModifier::GizmoTM(TimeValue t, INode* node)
{
    Matrix3 gizmo = parameterBlock ? parameterBlock->GetMatrix3(Parameter_GravDir, t) : DefaultGizmo();
    // Matrices apply from left to right: gizmo to object space first, then object to world.
    // Without a node the result stays in object space.
    return node ? gizmo * node->GetObjectTM(t) : gizmo;
}

int GravityModifier::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext*)
{
    RunHostEntry("Gravity display", [&] {
        if (subObjectLevel_ == 1 && node && vpt)
            DrawGizmo(vpt, GizmoTM(t, node), gizmoSelected_, gmd::kGravityLines);
    });
    return 0;
}

int GravityModifier::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                             ModContext* mc)
{
    // Stays 0 unless the gizmo level is active and both a node and a view are given.
    int hits = 0;
    RunHostEntry("Gravity hit test", [&] {
        if (subObjectLevel_ == 1 && node && vpt)
            hits = HitTestGizmo(node, mc, type, crossing, flags, p, vpt, GizmoTM(t, node), gizmoSelected_, gmd::kGravityLines);
    });
    return hits;
}

ISubObjType* GravityModifier::GetSubObjType(int i)
{
    // The index -1 asks for the type of the current level, which at level 0 is none.
    if (i == 0 || (i == -1 && subObjectLevel_ > 0))
        return &gmd::GravitySubObjectType();
    return nullptr;
}

void GravityModifier::ActivateSubobjSel(int level, XFormModes& modes)
{
    gmd::GravityEditing& editing = gmd::Editing();
    // The modes handed out below exist only during editing, so without a panel the level is left
    // unchanged.
    if (!editing.ip)
        return;
    // Stored before the notifications and the redraw, because Display decides by this level
    // whether to draw the gizmo.
    subObjectLevel_ = level;
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    editing.ip->RedrawViews(editing.ip->GetTime());
    // Only rotation and selection get a mode; the empty slots leave moving and scaling unavailable
    // for the gizmo.
    if (level == 1)
        modes = XFormModes(nullptr, editing.rotate.get(), nullptr, nullptr, nullptr, editing.select.get());
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    editing.ip->PipeSelLevelChanged();
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
}

void GravityModifier::NotifySelectionChanged() { NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE); }

void GravityModifier::SelectSubComponent(HitRecord*, BOOL, BOOL, BOOL)
{
    // No level is passed in, so the stored one is tested. There is a single gizmo, so the hit
    // record need not be read.
    if (subObjectLevel_ == 0 || !Edited())
        return;
    gizmoSelected_ = true;
    NotifySelectionChanged();
}

void GravityModifier::ClearSelection(int level)
{
    if (level == 0 || !Edited())
        return;
    gizmoSelected_ = false;
    NotifySelectionChanged();
}

void GravityModifier::SelectAll(int level)
{
    if (level == 0 || !Edited())
        return;
    gizmoSelected_ = true;
    NotifySelectionChanged();
}

void GravityModifier::InvertSelection(int level)
{
    if (level == 0 || !Edited())
        return;
    gizmoSelected_ = !gizmoSelected_;
    NotifySelectionChanged();
}

void GravityModifier::GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext*)
{
    // The centre is the object's origin in world space, reported under index 0, the index that hit
    // testing logs.
    if (cb && node)
        cb->Center(node->GetObjectTM(t).GetTrans(), 0);
}

void GravityModifier::GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext*)
{
    if (cb && node)
        cb->TM(GizmoTM(t, node), 0);
}

void GravityModifier::Rotate(TimeValue t, Matrix3& partm, Matrix3& tmAxis, Quat& val, BOOL)
{
    RunHostEntry("Gravity rotate", [&] {
        if (!parameterBlock)
            return;
        // Takes object space to the space of the active rotation axis.
        const Matrix3 m = partm * Inverse(tmAxis);
        Matrix3 r;
        QuatToMatrix(val, r);
        // The gizmo is carried into axis space, turned there and carried back. With an identity
        // rotation m and its inverse cancel and the gizmo is unchanged. An axis away from the
        // origin also shifts the gizmo's translation, which DirectionOf does not read.
        const Matrix3 gizmo = parameterBlock->GetMatrix3(Parameter_GravDir, t) * m * r * Inverse(m);
        parameterBlock->SetValue(Parameter_GravDir, t, gizmo);
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    });
}

INT_PTR GravityModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    // The block is taken from the map on each message, because the procedure object is shared; a
    // block owned by another class is ignored.
    if (!block || !dynamic_cast<GravityModifier*>(block->GetOwner()))
        return 0;
    RunHostEntry("Gravity rollout", [&] {
        if (message == WM_INITDIALOG)
            SetupChanButton(dialog, IDC_FORCE_CHANNEL, block, Parameter_ForceChannel, false);
        else if (message == WM_COMMAND && LOWORD(wParam) == IDC_FORCE_CHANNEL)
            OnChanButton(dialog, IDC_FORCE_CHANNEL, block, Parameter_ForceChannel, 0xFFF, 0);
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
