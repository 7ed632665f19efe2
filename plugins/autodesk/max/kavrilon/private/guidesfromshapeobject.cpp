#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"

#include "nativetools/assert.h"
#include "operators/generators/guidesfromcurves.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/picknode.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesfromshapeobject_detail {

using O = GuidesFromShapeObject;

// Nodes whose object gives curves, each once in the list.
class ShapesValidator : public PBValidator {
public:
    BOOL Validate(PB2Value&) override { return TRUE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int) override
    {
        auto* candidate = static_cast<INode*>(v.r);
        auto* object = dynamic_cast<GuidesFromShapeObject*>(owner);
        if (!candidate)
            return FALSE;
        if (object && object->pblock)
            for (int i = 0; i < object->pblock->Count(id); ++i)
                if (object->pblock->GetINode(id, 0, i) == candidate)
                    return FALSE;
        Interface* core = GetCOREInterface();
        Object* evaluated = candidate->EvalWorldState(core ? core->GetTime() : 0).obj;
        if (!evaluated)
            return FALSE;
        if (evaluated->CanConvertToType(splineShapeClassID))
            return TRUE;
        NURBSSet set;
        return GetNURBSSet(evaluated, 0, set, TRUE);
    }
};

// Creation by a click on a node; the node joins the list as it is, curves or not.
class ShapeCreateCallBack : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int, int, IPoint2 m, Matrix3& mat) override
    {
        Interface* core = GetCOREInterface();
        if (!vpt || !core)
            return CREATE_ABORT;
        KavrMGuideGenObjPickNodeCallback filter;
        switch (msg) {
        case MOUSE_POINT: {
            INode* node = PickNode(*core, *vpt, m, &filter, core->GetTime());
            if (!node || !object || !object->pblock)
                return CREATE_ABORT;
            object->pblock->Append(O::Parameter_Shapes, 1, &node);
            // The stand-in viewports' construction plane is the world.
            mat = node->GetObjectTM(core->GetTime());
            return CREATE_STOP;
        }
        case MOUSE_FREEMOVE: {
            // The hand cursor over an acceptable node (the stand-in has no cursor to set).
            overAcceptedNode = PickNode(*core, *vpt, m, &filter, core->GetTime()) != nullptr;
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
    GuidesFromShapeObject* object = nullptr;
    bool overAcceptedNode = false;
};

}  // namespace guidesfromshapeobject_detail

namespace gfso = guidesfromshapeobject_detail;

void GatherShapeCurves(IParamBlock2* block, ParamID nodeTable, TimeValue t, Interval& validity, const Matrix3& toLocal,
                       std::vector<MaxCurve>& curves, std::vector<Geometry::Matrix34>& transforms,
                       std::vector<std::shared_ptr<NURBSSet>>& nurbsSets)
{
    if (!block)
        return;
    // The length is read again after each entry: evaluating a node may change the table.
    for (int i = 0; i < block->Count(nodeTable); ++i) {
        INode* node = block->GetINode(nodeTable, t, i);
        if (!node)
            continue;
        Object* object = node->EvalWorldState(t).obj;
        if (!object || object->ClassID() == WeavePatternObjectClassId)
            continue;
        const size_t first = curves.size();
        GetShapeCurves(object, t, curves, nurbsSets);
        Interval nodeValidity = FOREVER;
        const Geometry::Matrix34 transform = Tavrin::Plugins::ToMatrix34(node->GetObjectTM(t, &nodeValidity) * toLocal);
        validity &= nodeValidity;
        for (size_t c = first; c < curves.size(); ++c)
            transforms.push_back(transform);
        validity &= object->ObjectValidity(t);
    }
}

std::vector<const Tavrin::Kavrilon::IHostCurve*> CurvePointers(const std::vector<MaxCurve>& curves)
{
    std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers;
    pointers.reserve(curves.size());
    for (const MaxCurve& curve : curves)
        pointers.push_back(&curve);
    return pointers;
}

ParamBlockDesc2& GuidesFromShapeObject::BlockDescription()
{
    static gfso::ShapesValidator validator;
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 499, 546, 4000, nullptr});
        d->AddParam(Parameter_Shapes, "shapes", TYPE_INODE_TAB, P_VARIABLE_SIZE, 547)
            .TabSize(0).Control(TYPE_NODELISTBOX, {1499, 1497, 0, 1498}).Validator(&validator);
        d->AddParam(Parameter_PointCount, "pointCount", TYPE_INT, P_ANIMATABLE, 1004)
            .Default(10).Range(2, 9999).Spinner(EDITTYPE_INT, 1495, 1496, -1.0f);
        d->AddParam(Parameter_NormalizedCoordinates, "normalizedCoordinates", TYPE_BOOL, P_ANIMATABLE, 528)
            .Default(0).Control(TYPE_SINGLECHECKBOX, {1488});
        return d;
    }();
    return *desc;
}

GuidesFromShapeObject::GuidesFromShapeObject()
{
    BlockDescription();
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
}

GuidesFromShapeObject::~GuidesFromShapeObject() = default;

void GuidesFromShapeObject::GetClassName(MSTR& name, bool) const { name = GetString(546); }

void GuidesFromShapeObject::InitNodeName(MSTR& name) { name = GetString(546); }

bool GuidesFromShapeObject::IsSubClassOf(Class_ID classID) { return classID == ClassID() || classID == GuidesObjectClassId; }

void GuidesFromShapeObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        pblock = static_cast<IParamBlock2*>(target);
}

MSTR GuidesFromShapeObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(); }

IParamBlock2* GuidesFromShapeObject::GetParamBlockByID(BlockID id) { return pblock && pblock->ID() == id ? pblock : nullptr; }

ClassDesc* GuidesFromShapeObject::MixinOwner() { return TableDescriptor(ClassRow); }

ReferenceTarget* GuidesFromShapeObject::Clone(RemapDir& remap)
{
    auto* clone = new GuidesFromShapeObject();
    remap.AddEntry(this, clone);
    if (pblock) {
        clone->ReplaceReference(0, remap.CloneRef(pblock));
        if (clone->pblock)
            clone->pblock->SetOwner(clone);
    }
    BaseClone(this, clone, remap);
    return clone;
}

void GuidesFromShapeObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->BeginEditParams(ip, this, flags, prev);
}

void GuidesFromShapeObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->EndEditParams(ip, this, flags, next);
}

CreateMouseCallBack* GuidesFromShapeObject::GetCreateMouseCallBack()
{
    static gfso::ShapeCreateCallBack callback;
    callback.object = this;
    return &callback;
}

ObjectState GuidesFromShapeObject::Eval(TimeValue t)
{
    RunHostEntry("Guides evaluation", [&] {
        Interval validity = FOREVER;
        InvalidateGuides();
        UpdateGuidesOnce(t, validity, nullptr);
    });
    return ObjectState(this);
}

void GuidesFromShapeObject::UpdateGuides(TimeValue t, Interval& validity, INode*)
{
    if (!pblock)
        return;
    Matrix3 toLocal;
    if (INode* own = GetNode(this))
        toLocal = Inverse(own->GetObjectTM(t, &validity));
    std::vector<MaxCurve> curves;
    std::vector<Geometry::Matrix34> transforms;
    std::vector<std::shared_ptr<NURBSSet>> nurbsSets;
    GatherShapeCurves(pblock, Parameter_Shapes, t, validity, toLocal, curves, transforms, nurbsSets);
    int pointCount = 10;
    pblock->GetValue(Parameter_PointCount, t, pointCount, validity);
    int normalized = 0;
    pblock->GetValue(Parameter_NormalizedCoordinates, t, normalized, validity);

    const std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers = CurvePointers(curves);
    Tavrin::Plugins::Kavrilon::GuidesFromCurvesGenerator guideGen(&guides, pointCount);
    guideGen.SetCurves(&pointers);
    guideGen.SetCurveTransforms(&transforms);
    guideGen.SetSampleByLength(normalized == 1);
    // A failed update is logged; the guides stay as the generator left them.
    TAVRIN_CHECK(guideGen.UpdateState());
    for (int channel : {TOPO_CHAN_NUM, GEOM_CHAN_NUM})
        SetChannelValidity(channel, validity);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
