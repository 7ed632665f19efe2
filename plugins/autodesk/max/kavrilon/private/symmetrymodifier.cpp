#include "plugins/autodesk/max/kavrilon/private/symmetrymodifier.h"

#include <array>
#include <memory>
#include <string>

#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/symmetry.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/values/quat.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/gizmoshapes.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodeskmaxtypes.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace symmetrymodifier_detail {

struct SymmetryEditing {
    IObjParam* ip = nullptr;
    std::unique_ptr<SelectModBoxCMode> select;
    std::unique_ptr<RotateModBoxCMode> rotate;
    std::unique_ptr<MoveModBoxCMode> move;
};

SymmetryEditing& Editing()
{
    static SymmetryEditing editing;
    return editing;
}

GenSubObjType& PlaneSubObjectType()
{
    static GenSubObjType type(GetString(283), "SubObjectIcons", 1);
    return type;
}

// The square of the plane and the arrowhead of its normal, in plane space.
constexpr std::array<Point3, 4> kPlaneSquare = {Point3(50, 50, 0), Point3(-50, 50, 0), Point3(-50, -50, 0), Point3(50, -50, 0)};
constexpr std::array<Point3, 7> kPlaneArrow = {Point3(0, 0, 50), Point3(0, 10, 40), Point3(0, -10, 40), Point3(0, 0, 50),
                                               Point3(10, 0, 40), Point3(-10, 0, 40), Point3(0, 0, 50)};
constexpr GizmoPolyline kPlaneLines[] = {{kPlaneSquare, true}, {kPlaneArrow, false}};

}  // namespace symmetrymodifier_detail

namespace smyd = symmetrymodifier_detail;

ParamBlockDesc2& SymmetryModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_SYMMETRY, 282, 0, nullptr});
        d->AddParam(Parameter_PlaneTM, "planeTM", TYPE_MATRIX3, P_ANIMATABLE, 284);
        d->AddParam(Parameter_MirrorAxis, "mirrorAxis", TYPE_INT, 0, 716).Default(1).Range(0, 2).Control(TYPE_RADIO, {1850, 1851, 1852});
        d->AddParam(Parameter_FlipSymmetryAxis, "flipSymmetryAxis", TYPE_BOOL, 0, 717).Default(0).Control(TYPE_SINGLECHECKBOX, {1856});
        d->AddParam(Parameter_GroundMirroredStrands, "groundMirroredStrands", TYPE_BOOL, 0, 719)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1849});
        d->AddParam(Parameter_UseIgnoreDistance, "useIgnoreDistance", TYPE_BOOL, 0, 721).Default(0).Control(TYPE_SINGLECHECKBOX, {1853});
        d->AddParam(Parameter_IgnoreDistance, "ignoreDistance", TYPE_WORLD, P_ANIMATABLE, 723)
            .Default(1.0f)
            .Range(0.0f, 9999.0f)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1854, 1855, -1.0f);
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_STRING, P_ANIMATABLE, 541).Default("").Control(TYPE_EDITBOX, {1493});
        return d;
    }();
    return *desc;
}

SymmetryModifier::SymmetryModifier(bool loading) : CurveStrandModifier(ClassRow, 0, CloneAs::New)
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    if (!loading && parameterBlock) {
        ResetPlane();
        parameterBlock->SetValue(Parameter_GroundMirroredStrands, 0, 1);
    }
}

const std::map<std::string, int32_t>& SymmetryModifier::GetParameterNameMap() const
{
    // The operator names its pattern "strandGroupPattern"; under the block's own name a copy by
    // the operator's definition would find none.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"useIgnoreDistance", Parameter_UseIgnoreDistance},
        {"ignoreDistance", Parameter_IgnoreDistance},
        {"strandGroupPattern", Parameter_StrandGroup},
    });
    return names;
}

void SymmetryModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                      Tavrin::Plugins::Kavrilon::Standalone::Operators::SymmetryParams& params)
{
    mapper.MapMatrix(params.planeTransform, Parameter_PlaneTM);
    bool useIgnore = false;
    mapper.MapBool(useIgnore, Parameter_UseIgnoreDistance);
    params.ignoreDistance = {};
    if (useIgnore) {
        float distance = 0.0f;
        mapper.MapLength(distance, Parameter_IgnoreDistance);
        params.ignoreDistance = distance;
    }
    mapper.MapBool(params.groundMirroredStrands, Parameter_GroundMirroredStrands);
    // The record has no strand group: a re-run mirrors every strand, which the user must hear of.
    std::string group;
    mapper.MapString(group, Parameter_StrandGroup);
    if (!group.empty())
        TAVRIN_LOG_WARNING("Symmetry: the record has no strand group; the mirroring limited to \"{}\" is recorded as applying "
                           "to every strand",
                           group);
}

void SymmetryModifier::ResetPlane()
{
    if (!parameterBlock)
        return;
    const bool flip = parameterBlock->GetInt(Parameter_FlipSymmetryAxis, 0) != 0;
    const int axis = parameterBlock->GetInt(Parameter_MirrorAxis, 0);
    if (axis < 0 || axis > 2)
        return;
    Point3 normal(0.0f, 0.0f, 0.0f);
    normal[axis] = flip ? -1.0f : 1.0f;
    Matrix3 plane;
    MatrixFromNormal(normal, plane);
    plane.NoTrans();
    parameterBlock->SetValue(Parameter_PlaneTM, 0, plane);
}

void SymmetryModifier::OnBlockChanged(ParamID id)
{
    if (id == Parameter_MirrorAxis || id == Parameter_FlipSymmetryAxis)
        ResetPlane();
    else if (id == Parameter_GroundMirroredStrands)
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

int SymmetryModifier::RenderBegin(TimeValue, ULONG)
{
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    return 1;
}

int SymmetryModifier::RenderEnd(TimeValue)
{
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    return 1;
}

void SymmetryModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Object* input = os ? os->obj : nullptr;
    if (!input || !parameterBlock)
        return;
    const Interval validity = input->ChannelValidity(t, GEOM_CHAN_NUM);
    StrandsObject* output = nullptr;
    Hair* source = nullptr;
    Hair* target = nullptr;
    if (input->ClassID() == GuidesObjectClassId) {
        auto* guides = static_cast<GuidesObject*>(input);
        GuidesObject* made = CreateGuidesObject();
        if (!made)
            return;
        made->GetOwnGuides().displayFlags = guides->GetOwnGuides().displayFlags;
        source = guides->GetGuides(0);
        target = made->GetGuides(0);
        output = made;
    } else if (input->ClassID() == StrandModifierHairObjectClassId) {
        auto* hair = static_cast<HairObject*>(input);
        HairObject* made = CreateHairObject();
        if (!made)
            return;
        made->SetViewportDisplayDisabled(hair->IsViewportDisplayDisabled());
        source = hair->GetHair(true);
        target = made->GetHair(true);
        output = made;
    } else {
        return;
    }
    auto* from = static_cast<StrandsObject*>(input);
    output->defaultRenderingProperties = from->defaultRenderingProperties;
    output->groupRenderingProperties = from->groupRenderingProperties;
    output->distributionMesh = from->distributionMesh;
    output->distributionMeshOwner = from->distributionMeshOwner;
    // Handed over first, so that a failure below frees the new object with the object state.
    os->obj = output;
    if (!source || !target)
        return;

    Tavrin::Plugins::Kavrilon::Symmetry symmetry;
    IParamBlock2* block = parameterBlock;
    symmetry.useIgnoreDistance = block->GetInt(Parameter_UseIgnoreDistance, 0) == 1;
    symmetry.ignoreDistance = block->GetFloat(Parameter_IgnoreDistance, 0);
    symmetry.planeTransform = Tavrin::Plugins::ToMatrix34(block->GetMatrix3(Parameter_PlaneTM, t));
    symmetry.groundMirroredStrands = block->GetInt(Parameter_GroundMirroredStrands, 0) == 1;
    const MCHAR* pattern = block->GetStr(Parameter_StrandGroup, 0);
    symmetry.strandGroupPattern = pattern ? std::string(pattern) : std::string();
    symmetry.Apply(*source, *target);
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, validity);
}

// ---- the plane ----

bool SymmetryModifier::Edited() const { return smyd::Editing().ip != nullptr; }

void SymmetryModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Symmetry editing", [&] {
        smyd::SymmetryEditing& editing = smyd::Editing();
        editing.ip = ip;
        editing.select = std::make_unique<SelectModBoxCMode>(this, ip);
        editing.rotate = std::make_unique<RotateModBoxCMode>(this, ip);
        editing.move = std::make_unique<MoveModBoxCMode>(this, ip);
    });
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
}

void SymmetryModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    CurveStrandModifier::EndEditParams(ip, flags, next);
    RunHostEntry("Symmetry editing", [&] {
        smyd::SymmetryEditing& editing = smyd::Editing();
        if (ip) {
            ip->DeleteMode(editing.select.get());
            ip->DeleteMode(editing.rotate.get());
            ip->DeleteMode(editing.move.get());
        }
        editing = smyd::SymmetryEditing();
    });
}

Matrix3 SymmetryModifier::PlaneWorldTM(TimeValue t, INode* node)
{
    const Matrix3 plane = parameterBlock ? parameterBlock->GetMatrix3(Parameter_PlaneTM, t) : Matrix3();
    return node ? plane * node->GetObjectTM(t) : plane;
}

int SymmetryModifier::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext*)
{
    RunHostEntry("Symmetry display", [&] {
        if (subObjectLevel_ == 1 && node && vpt)
            DrawGizmo(vpt, PlaneWorldTM(t, node), planeSelected_, smyd::kPlaneLines);
    });
    return 0;
}

int SymmetryModifier::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                              ModContext* mc)
{
    int hits = 0;
    RunHostEntry("Symmetry hit test", [&] {
        if (subObjectLevel_ == 1 && node && vpt)
            hits = HitTestGizmo(node, mc, type, crossing, flags, p, vpt, PlaneWorldTM(t, node), planeSelected_, smyd::kPlaneLines);
    });
    return hits;
}

ISubObjType* SymmetryModifier::GetSubObjType(int i)
{
    if (i == 0 || (i == -1 && subObjectLevel_ > 0))
        return &smyd::PlaneSubObjectType();
    return nullptr;
}

void SymmetryModifier::ActivateSubobjSel(int level, XFormModes& modes)
{
    smyd::SymmetryEditing& editing = smyd::Editing();
    subObjectLevel_ = level;
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    if (editing.ip)
        editing.ip->RedrawViews(editing.ip->GetTime());
    if (level == 1)
        modes = XFormModes(editing.move.get(), editing.rotate.get(), nullptr, nullptr, nullptr, editing.select.get());
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (editing.ip)
        editing.ip->PipeSelLevelChanged();
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
}

void SymmetryModifier::NotifySelectionChanged() { NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE); }

void SymmetryModifier::SelectSubComponent(HitRecord*, BOOL, BOOL, BOOL)
{
    if (subObjectLevel_ == 0 || !Edited())
        return;
    planeSelected_ = true;
    NotifySelectionChanged();
}

void SymmetryModifier::ClearSelection(int level)
{
    if (level == 0 || !Edited())
        return;
    planeSelected_ = false;
    NotifySelectionChanged();
}

void SymmetryModifier::SelectAll(int level)
{
    if (level == 0 || !Edited())
        return;
    planeSelected_ = true;
    NotifySelectionChanged();
}

void SymmetryModifier::InvertSelection(int level)
{
    if (level == 0 || !Edited())
        return;
    planeSelected_ = !planeSelected_;
    NotifySelectionChanged();
}

void SymmetryModifier::GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext*)
{
    if (cb && node && parameterBlock)
        cb->Center(parameterBlock->GetMatrix3(Parameter_PlaneTM, t).GetTrans() * node->GetObjectTM(t), 0);
}

void SymmetryModifier::GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext*)
{
    if (cb && node)
        cb->TM(PlaneWorldTM(t, node), 0);
}

bool SymmetryModifier::FirstEditedNodeTM(TimeValue t, Matrix3& tm) const
{
    IObjParam* ip = smyd::Editing().ip;
    if (!ip)
        return false;
    Tab<ModContext*> contexts;
    Tab<INode*> nodes;
    ip->GetModContexts(contexts, nodes);
    if (nodes.Count() < 1 || !nodes[0])
        return false;
    tm = nodes[0]->GetObjectTM(t);
    return true;
}

void SymmetryModifier::Move(TimeValue t, Matrix3&, Matrix3&, Point3& val, BOOL)
{
    RunHostEntry("Symmetry move", [&] {
        Matrix3 n;
        if (!parameterBlock || !FirstEditedNodeTM(t, n))
            return;
        Matrix3 offset;
        offset.SetTrans(val);
        const Matrix3 plane = parameterBlock->GetMatrix3(Parameter_PlaneTM, t) * n * offset * Inverse(n);
        parameterBlock->SetValue(Parameter_PlaneTM, t, plane);
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    });
}

void SymmetryModifier::Rotate(TimeValue t, Matrix3&, Matrix3&, Quat& val, BOOL)
{
    RunHostEntry("Symmetry rotate", [&] {
        Matrix3 n;
        if (!parameterBlock || !FirstEditedNodeTM(t, n))
            return;
        const Matrix3 plane = parameterBlock->GetMatrix3(Parameter_PlaneTM, t);
        Matrix3 world = plane * n;
        world.NoTrans();
        Matrix3 r;
        QuatToMatrix(val, r);
        Matrix3 turned = world * r * Inverse(n);
        turned.SetTrans(plane.GetTrans());
        parameterBlock->SetValue(Parameter_PlaneTM, t, turned);
        NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
