/*
 * Turns the curves of chosen shape nodes into a weave pattern and shows it as guides over a
 * reference rectangle. A parameter change arrives in NotifyRefChanged, which only clears validity
 * flags; the next UpdateGuides or GetPattern gathers the curves again through ValidatePattern.
 * Pattern points are kept in the rectangle's unit square, so guides and markers are mapped back to
 * object space with the current width and height. The rectangle mesh has a flag of its own because
 * it depends on the size alone. The node list is filled through a validator and a pick dialog that
 * apply the same tests.
 */
#include "plugins/autodesk/max/kavrilon/private/weavepatternobject.h"

#include <memory>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "platform/max/core/hitbyname.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weavedrawing.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace weavepatternobject_detail {

using P = WeavePatternObject;

// Evaluates at the host's current time, or at time 0 when there is no core interface. A null node
// gives a null object, so callers need just one test on the result.
Object* CurrentWorldObject(INode* node)
{
    Interface* core = GetCOREInterface();
    return node ? node->EvalWorldState(core ? core->GetTime() : 0).obj : nullptr;
}

// Compares node pointers, so two nodes that share one object count as different entries. Without a
// block nothing is listed.
bool IsListed(IParamBlock2* block, INode* node)
{
    if (!block)
        return false;
    for (int i = 0; i < block->Count(P::Parameter_SourceCurves); ++i)
        if (block->GetINode(P::Parameter_SourceCurves, 0, i) == node)
            return true;
    return false;
}

// Shapes only; never the pattern itself nor a node listed already.
class PatternCurvesValidator : public PBValidator {
public:
    // Sees only the value, so it can check no more than the kind of object. The overload with the
    // owner adds the tests that need the list and then ends here.
    BOOL Validate(PB2Value& v) override
    {
        Object* object = CurrentWorldObject(static_cast<INode*>(v.r));
        return object && object->SuperClassID() == SHAPE_CLASS_ID ? TRUE : FALSE;
    }
    // For an owner of another class the cast gives null; the self and duplicate tests then drop
    // out and only the shape test remains.
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int) override
    {
        auto* node = static_cast<INode*>(v.r);
        Object* object = CurrentWorldObject(node);
        auto* pattern = dynamic_cast<WeavePatternObject*>(owner);
        if (!object || object == static_cast<Object*>(pattern))
            return FALSE;
        if (pattern && IsListed(pattern->pblock, node))
            return FALSE;
        return Validate(v);
    }
};

// One instance serves all patterns, so "pattern" has to be set before the dialog opens. With a
// null pattern the filter refuses every node and proc adds nothing.
class PatternCurvesHitCallback : public HitByNameDlgCallback {
public:
    const MCHAR* dialogTitle() override { return "Add Curve Object(s)"; }
    const MCHAR* buttonText() override { return "Add Curves"; }
    BOOL singleSelect() override { return FALSE; }
    BOOL useFilter() override { return TRUE; }
    // Repeats the validator's tests, so the dialog offers only nodes that the list would accept.
    int filter(INode* node) override
    {
        if (!pattern || IsListed(pattern->pblock, node))
            return FALSE;
        Object* object = CurrentWorldObject(node);
        return object && object != static_cast<Object*>(pattern) && object->SuperClassID() == SHAPE_CLASS_ID;
    }
    BOOL useProc() override { return TRUE; }
    void proc(Tab<INode*>& nodes) override
    {
        if (!pattern || !pattern->pblock || nodes.Count() == 0)
            return;
        // Append takes a plain array of node pointers, so the picked nodes are copied into
        // contiguous storage and added in one call.
        std::vector<INode*> picked;
        for (int i = 0; i < nodes.Count(); ++i)
            picked.push_back(nodes[i]);
        pattern->pblock->Append(P::Parameter_SourceCurves, static_cast<int>(picked.size()), picked.data());
    }
    WeavePatternObject* pattern = nullptr;
};

PatternCurvesHitCallback& HitCallback()
{
    static PatternCurvesHitCallback callback;
    return callback;
}

class PatternOpsDlgProc : public KavrObjBaseDlgProc {
public:
    // Handles the one button with id 1522 and returns FALSE for other messages, leaving them
    // unhandled. The shared callback is pointed at the block's owner on each press, since the
    // previous press may have come from another pattern.
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT message, WPARAM wParam, LPARAM) override
    {
        if (message != WM_COMMAND || LOWORD(wParam) != 1522 || !map)
            return FALSE;
        HitCallback().pattern = dynamic_cast<WeavePatternObject*>(map->GetParamBlock() ? map->GetParamBlock()->GetOwner() : nullptr);
        if (Interface* core = GetCOREInterface())
            core->DoHitByNameDialog(&HitCallback());
        return TRUE;
    }
};

}  // namespace weavepatternobject_detail

namespace wpo = weavepatternobject_detail;

// Builds the descriptor on the first call and keeps it for the life of the process. The validator
// and the dialog procedure are static too, because the descriptor stores their addresses.
ParamBlockDesc2& WeavePatternObject::BlockDescription()
{
    static wpo::PatternCurvesValidator validator;
    static wpo::PatternOpsDlgProc dialogProc;
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 510, 705, 4000, &dialogProc});
        d->AddParam(Parameter_Width, "referenceShapeWidth", TYPE_WORLD, P_ANIMATABLE, 706)
            .Default(10.0f).Range(0.001f, 1000000000.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1528, 1529, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Height, "referenceShapeHeight", TYPE_WORLD, P_ANIMATABLE, 707)
            .Default(10.0f).Range(0.001f, 1000000000.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1530, 1531, SPIN_AUTOSCALE);
        d->AddParam(Parameter_SourceCurves, "sourceCurves", TYPE_INODE_TAB, P_VARIABLE_SIZE, 701)
            .TabSize(0).Control(TYPE_NODELISTBOX, {1521, 1519, 0, 1520}).Validator(&validator);
        // Two is the smallest count that still samples both ends of a curve.
        d->AddParam(Parameter_CurveSampleCount, "curveSampleCount", TYPE_INT, P_ANIMATABLE, 703)
            .Default(50).Range(2, 999999999).Spinner(EDITTYPE_INT, 1524, 1525, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

WeavePatternObject::WeavePatternObject()
{
    // Called for its side effect: the descriptor has to be registered with the class before
    // MakeAutoParamBlocks can build a block from it.
    BlockDescription();
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
}

// The pick callback outlives each pattern, so a pattern that is its current target removes itself.
// The comparison keeps another pattern's registration intact.
WeavePatternObject::~WeavePatternObject()
{
    if (wpo::HitCallback().pattern == this)
        wpo::HitCallback().pattern = nullptr;
}

void WeavePatternObject::GetClassName(MSTR& name, bool) const { name = GetString(705); }

MSTR WeavePatternObject::GetObjectName()
{
    MSTR name;
    GetClassName(name);
    return name;
}

// Also answers to the guides class, so code that looks for guides accepts a pattern.
bool WeavePatternObject::IsSubClassOf(Class_ID classID)
{
    return classID == WeavePatternObjectClassId || classID == GuidesObjectClassId;
}

// The host sets and clears the block through here. A null target leaves pblock null, which is why
// the methods that read it test it first.
void WeavePatternObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

MSTR WeavePatternObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

IParamBlock2* WeavePatternObject::GetParamBlockByID(BlockID id) { return pblock && pblock->ID() == id ? pblock : nullptr; }

// A size change makes both the rectangle and the pattern stale; the curve list and the sample
// count affect the pattern alone. The range test below relies on the parameter ids running without
// a gap from 0 to 3.
RefResult WeavePatternObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, bool)
{
    RunHostEntry("Weave pattern change", [&] {
        if (!target || target != pblock)
            return;
        const ParamID changed = pblock->LastNotifyParamID();
        if (changed == Parameter_Width || changed == Parameter_Height)
            isShapeMeshValid_ = false;
        if (changed >= Parameter_Width && changed <= Parameter_CurveSampleCount) {
            isPatternValid_ = false;
            InvalidateGuides();
            if (Interface* core = GetCOREInterface())
                core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
        }
    });
    return REF_SUCCEED;
}

ReferenceTarget* WeavePatternObject::Clone(RemapDir& remap)
{
    auto* clone = new WeavePatternObject();
    // The pair is entered before the block is cloned, so a reference back to this object met on
    // the way is mapped to the clone. The clone's validity flags start false, so it builds its own
    // pattern and rectangle.
    remap.AddEntry(this, clone);
    if (pblock) {
        clone->ReplaceReference(0, remap.CloneRef(pblock));
        if (clone->pblock)
            clone->pblock->SetOwner(clone);
    }
    BaseClone(this, clone, remap);
    return clone;
}

void WeavePatternObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    // Set before the rollouts open, because ActivateSubobjSel does nothing while editing_ is null.
    editing_ = ip;
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->BeginEditParams(ip, this, flags, prev);
}

void WeavePatternObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->EndEditParams(ip, this, flags, next);
    editing_ = nullptr;
}

// Levels other than 0 hide the rectangle in Display and take it out of HitTest, hence the redraw.
void WeavePatternObject::SetSubObjectLevel(int level)
{
    subObjectLevel_ = level;
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
}

void WeavePatternObject::ActivateSubobjSel(int level, XFormModes&)
{
    if (!editing_)
        return;
    SetSubObjectLevel(level);
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (Interface* core = GetCOREInterface())
        core->PipeSelLevelChanged();
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
}

CreateMouseCallBack* WeavePatternObject::GetCreateMouseCallBack() { return SingleClickCreateMouseCallBack::For(this); }

// The presets equal the parameter defaults and stand when there is no block. GetValue narrows
// valid to the span in which the size holds.
void WeavePatternObject::ReadSize(TimeValue t, float& width, float& height, Interval& valid)
{
    width = height = 10.0f;
    if (!pblock)
        return;
    pblock->GetValue(Parameter_Width, t, width, valid);
    pblock->GetValue(Parameter_Height, t, height, valid);
}

// Rebuilds the pattern only when it is stale. The curves are brought into the space of the given
// node or, when a caller such as GetPattern has none, of a node found through the object's
// dependents.
void WeavePatternObject::ValidatePattern(TimeValue t, Interval& valid, INode* node)
{
    if (isPatternValid_ || !pblock)
        return;
    if (!node)
        node = FindDependentNode(this);
    float width = 10.0f, height = 10.0f;
    ReadSize(t, width, height, valid);
    Matrix3 objectToLocal;
    if (node)
        objectToLocal = Inverse(node->GetObjectTM(t, &valid));
    // These vectors have to live until SetCurves returns, since it receives pointers to the
    // gathered curves along with their transforms.
    std::vector<MaxCurve> curves;
    std::vector<Geometry::Matrix34> transforms;
    std::vector<std::shared_ptr<NURBSSet>> nurbsSets;
    GatherShapeCurves(pblock, Parameter_SourceCurves, t, valid, objectToLocal, curves, transforms, nurbsSets);
    int sampleCount = 50;
    pblock->GetValue(Parameter_CurveSampleCount, t, sampleCount, valid);
    pattern_.SetCurves(CurvePointers(curves), transforms, sampleCount, width, height);
    isPatternValid_ = true;
}

// Returns the member itself, not a copy. The weaver stores its address, so it is usable only as
// long as this object exists.
Tavrin::Plugins::Kavrilon::WeavePattern& WeavePatternObject::GetPattern(TimeValue t, Interval& valid)
{
    RunHostEntry("Weave pattern", [&] { ValidatePattern(t, valid, nullptr); });
    return pattern_;
}

// Copies the pattern into the guides in unit coordinates first, then reads the vertices back,
// scales them and writes them in place.
void WeavePatternObject::UpdateGuides(TimeValue t, Interval& valid, INode* node)
{
    RunHostEntry("Weave pattern update", [&] {
        ValidatePattern(t, valid, node);
        pattern_.CopyCurvesToHair(static_cast<Tavrin::Plugins::Kavrilon::IHair2__deprecated&>(guides));
        Interval ignored = FOREVER;
        float width = 10.0f, height = 10.0f;
        ReadSize(0, width, height, ignored);
        const int32_t count = guides.GetVertexCount();
        if (count <= 0)
            return;
        std::vector<Vector3> points(static_cast<size_t>(count));
        guides.GetVertices(0, count, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        // Moves the unit square's centre to the origin and scales it. With width 20 and height 10,
        // (0.75, 0.5, 0.1) becomes (5, 0, 2); depth is measured in widths.
        for (Vector3& p : points)
            p = Vector3((p.x() - 0.5f) * width, (p.y() - 0.5f) * height, p.z() * width);
        guides.SetVertices(0, count, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    });
}

MNMesh& WeavePatternObject::GetShapeMesh(TimeValue t)
{
    if (isShapeMeshValid_)
        return shapeMesh_;
    Interval ignored = FOREVER;
    float width = 10.0f, height = 10.0f;
    ReadSize(t, width, height, ignored);
    // The corners are centred on the origin to match the -0.5 shift of the pattern points. Width
    // 20 and height 10 put the first corner at (-10, 5, 0).
    const Vector3 corners[4] = {Vector3(-width / 2, height / 2, 0), Vector3(width / 2, height / 2, 0),
                                Vector3(width / 2, -height / 2, 0), Vector3(-width / 2, -height / 2, 0)};
    const int32_t counts[1] = {4};
    const int32_t indices[4] = {0, 1, 2, 3};
    Geometry::PolygonMesh rectangle;
    rectangle.Set(corners, 4, counts, 1, indices, nullptr, 0, nullptr);
    shapeMesh_.ClearAndFree();
    ConvertToMNMesh(rectangle, shapeMesh_);
    // Builds the edges from the vertices and faces; it has to follow the conversion and precede
    // drawing and hit testing.
    shapeMesh_.FillInMesh();
    isShapeMeshValid_ = true;
    return shapeMesh_;
}

// The base class draws the guides, then the rectangle and the curve-end markers are added at level
// 0. The render limits are saved and put back, as the graphics window is shared with other
// objects.
int WeavePatternObject::Display(TimeValue t, INode* node, ViewExp* vpt, int flags)
{
    GuidesObject::Display(t, node, vpt, flags);
    if (!vpt || !node)
        return 0;
    RunHostEntry("Weave pattern display", [&] {
        GraphicsWindow* gw = vpt->getGW();
        const DWORD limits = gw->getRndLimits();
        if (subObjectLevel_ == 0) {
            gw->setRndLimits(limits | GW_WIREFRAME);
            gw->setTransform(UnscaledObjectTM(node, t));
            Material material = NodeMaterial(node, false);
            GetShapeMesh(t).render(gw, &material, nullptr, COMP_ALL);
            Interval ignored = FOREVER;
            float width = 10.0f, height = 10.0f;
            ReadSize(t, width, height, ignored);
            const Geometry::PolylineMesh& curves = pattern_.GetCurves();
            for (const auto& ends : pattern_.GetEdgePoints(0))
                for (const auto& end : ends) {
                    // An end without a usable curve has an index that is negative or past the last
                    // strip; reading its vertices would go out of bounds.
                    if (end.curveIndex < 0 || static_cast<uint32_t>(end.curveIndex) >= curves.GetStripCount())
                        continue;
                    const int32_t first = curves.GetStripFirstVertexIndex(static_cast<uint32_t>(end.curveIndex));
                    const int32_t count = curves.GetStripVertexCount(static_cast<uint32_t>(end.curveIndex));
                    if (count <= 0)
                        continue;
                    // The last vertex of a strip is first + count - 1: a strip starting at 10 with
                    // 5 vertices ends at 14. An empty strip was skipped above, so this index stays
                    // inside the strip.
                    const Vector3& v = curves.GetVertex(static_cast<uint32_t>(end.isStart ? first : first + count - 1));
                    const Point3 at((v.x() - 0.5f) * width, (v.y() - 0.5f) * height, v.z());
                    gw->marker(&at, BIG_BOX_MRKR);
                }
        }
        gw->setRndLimits(limits);
    });
    return 0;
}

// The rectangle is tried first, under the same transform as in Display; if it is missed, the
// guides get their chance through the base class.
int WeavePatternObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (!vpt || !node)
        return 0;
    bool hit = false;
    RunHostEntry("Weave pattern hit test", [&] {
        if (subObjectLevel_ != 0)
            return;
        hit = HitTestMeshAt(*vpt->getGW(), UnscaledObjectTM(node, t), type, crossing, flags, p, &GetShapeMesh(t));
    });
    if (hit)
        return 1;
    return GuidesObject::HitTest(t, node, type, crossing, flags, p, vpt);
}

// Adding the rectangle gives the object bounds even when no curves are listed.
void WeavePatternObject::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    GuidesObject::GetLocalBoundBox(t, node, vpt, box);
    box += GetShapeMesh(t).getBoundingBox();
}

// The guides' box is in object space and is moved by the object transform, while the rectangle
// uses the unscaled transform it is drawn with. Without a node the box stays in object space.
void WeavePatternObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp*, Box3& box)
{
    GetDeformBBox(t, box, nullptr, FALSE);
    if (!node)
        return;
    // An empty box has its minimum above its maximum; transforming it could produce a box that
    // looks real.
    if (!box.IsEmpty())
        box = box * node->GetObjectTM(t);
    const Matrix3 tm = UnscaledObjectTM(node, t);
    box += GetShapeMesh(t).getBoundingBox(&tm);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
