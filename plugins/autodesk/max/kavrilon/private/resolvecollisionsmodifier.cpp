#include "plugins/autodesk/max/kavrilon/private/resolvecollisionsmodifier.h"

#include <vector>

#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/span.h"
#include "operators/shaping/resolvecollisions.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace resolvecollisions_detail {

ResolveCollisionsModifier::OpsDlgProc& Procedure()
{
    static ResolveCollisionsModifier::OpsDlgProc procedure;
    return procedure;
}

// Degrees as the block stores them: radians computed in double, kept as float.
float ResolveRadians(double degrees) { return static_cast<float>(degrees * 3.14159265358979323846 / 180.0); }

bool IsGeometryNode(INode* node) { return IsNodeOfSuperClass(node, GEOMOBJECT_CLASS_ID); }

}  // namespace resolvecollisions_detail

namespace rcd = resolvecollisions_detail;

ParamBlockDesc2& ResolveCollisionsModifier::BlockDescription()
{
    static GenericValidator validator(
        [](PB2Value& value, ReferenceMaker* owner) { return IsValidCollisionNode(ValueAsNode(value), owner); });
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_RESOLVE_COLLISIONS, 1599, 4000, &rcd::Procedure()});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_ResolveMode, "resolveMode", TYPE_INT, P_ANIMATABLE, 802)
            .Default(0)
            .Range(0, 2)
            .Control(TYPE_COMBOBOX, {1567, 3, 799, 800, 801});
        d->AddParam(Parameter_AngleStep, "angleStep", TYPE_ANGLE, P_ANIMATABLE, 804)
            .Default(rcd::ResolveRadians(0.25))
            .Range(rcd::ResolveRadians(0.001), rcd::ResolveRadians(180.0))
            .Spinner(EDITTYPE_FLOAT, 1568, 1571, SPIN_AUTOSCALE);
        d->AddParam(Parameter_AngleMax, "angleMax", TYPE_ANGLE, P_ANIMATABLE, 806)
            .Default(rcd::ResolveRadians(180.0))
            .Range(rcd::ResolveRadians(0.001), rcd::ResolveRadians(360.0))
            .Spinner(EDITTYPE_FLOAT, 1572, 1575, SPIN_AUTOSCALE);
        d->AddParam(Parameter_AngleMaxBackward, "angleMaxBackward", TYPE_ANGLE, P_ANIMATABLE, 808)
            .Default(rcd::ResolveRadians(15.0))
            .Range(rcd::ResolveRadians(0.001), rcd::ResolveRadians(360.0))
            .Spinner(EDITTYPE_FLOAT, 1576, 1581, SPIN_AUTOSCALE);
        d->AddParam(Parameter_AngleSegmentMax, "angleSegmentMax", TYPE_ANGLE, P_ANIMATABLE, 810)
            .Default(rcd::ResolveRadians(20.0))
            .Range(rcd::ResolveRadians(0.001), rcd::ResolveRadians(360.0))
            .Spinner(EDITTYPE_FLOAT, 1582, 1583, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Plasticity, "plasticity", TYPE_FLOAT, P_ANIMATABLE, 812)
            .Default(0.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1584, 1585, SPIN_AUTOSCALE);
        d->AddParam(Parameter_RecoveryRate, "recoveryRate", TYPE_FLOAT, P_ANIMATABLE, 814)
            .Default(0.02f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1586, 1587, SPIN_AUTOSCALE);
        d->AddParam(Parameter_AffectedSegmentCount, "affectedSegmentCount", TYPE_INT, P_ANIMATABLE, 816)
            .Default(4)
            .Range(1, 1000)
            .Spinner(EDITTYPE_INT, 1588, 1589, SPIN_AUTOSCALE);
        d->AddParam(Parameter_AffectedFalloff, "affectedFalloff", TYPE_FLOAT, P_ANIMATABLE, 1590)
            .Default(0.75f)
            .Range(0.0f, 1000.0f)
            .Spinner(EDITTYPE_FLOAT, 1590, 1591, SPIN_AUTOSCALE);
        d->AddParam(Parameter_CollisionMeshes, "collisionMeshes", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {IDC_MESH_LIST, 1497, 0, 1498})
            .Validator(&validator);
        d->AddParam(Parameter_CollideWithDistributionMesh, "collideWithDistributionMesh", TYPE_BOOL, 0, 725)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1541});
        d->AddParam(Parameter_ScaleMinimum, "scaleMinimum", TYPE_FLOAT, P_ANIMATABLE, 1592)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1592, 1593, SPIN_AUTOSCALE);
        d->AddParam(Parameter_ScaleAngle, "scaleAngle", TYPE_ANGLE, P_ANIMATABLE, 1594)
            .Default(rcd::ResolveRadians(90.0))
            .Range(rcd::ResolveRadians(0.001), rcd::ResolveRadians(360.0))
            .Spinner(EDITTYPE_FLOAT, 1594, 1595, SPIN_AUTOSCALE);
        d->AddParam(Parameter_PreserveRotations, "preserveRotations", TYPE_BOOL, 0, 1596)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1596});
        return d;
    }();
    return *desc;
}

bool ResolveCollisionsModifier::IsValidCollisionNode(INode* node, ReferenceMaker* owner)
{
    if (!node)
        return false;
    auto* modifier = dynamic_cast<ResolveCollisionsModifier*>(owner);
    // The hair's own node would collide with itself.
    if (modifier && FindDependentNode(modifier) == node)
        return false;
    if (modifier && IsInNodeList(modifier, 0, Parameter_CollisionMeshes, node))
        return false;
    Interface* core = GetCOREInterface();
    Object* object = node->EvalWorldState(core ? core->GetTime() : 0).obj;
    return object && object->CanConvertToType(triObjectClassID);
}

ResolveCollisionsModifier::ResolveCollisionsModifier(bool) : CurveStrandModifier(ClassRow, 0, CloneAs::New)
{
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

ResolveCollisionsModifier::~ResolveCollisionsModifier() = default;

const std::map<std::string, int32_t>& ResolveCollisionsModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"resolveMode", Parameter_ResolveMode},
        {"angleStep", Parameter_AngleStep},
        {"angleMax", Parameter_AngleMax},
        {"angleMaxBackward", Parameter_AngleMaxBackward},
        {"angleSegmentMax", Parameter_AngleSegmentMax},
        {"plasticity", Parameter_Plasticity},
        {"recoveryRate", Parameter_RecoveryRate},
        {"affectedSegmentCount", Parameter_AffectedSegmentCount},
        {"affectedFalloff", Parameter_AffectedFalloff},
        {"scaleMinimum", Parameter_ScaleMinimum},
        {"scaleAngle", Parameter_ScaleAngle},
        {"preserveRotations", Parameter_PreserveRotations},
    });
    return names;
}

void ResolveCollisionsModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void ResolveCollisionsModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    using R = Tavrin::Plugins::Kavrilon::ResolveCollisions;
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !parameterBlock)
        return;
    UpdateChannels(hair);

    // Time that does not advance starts from a fresh state.
    if (t <= lastEvaluationTime_)
        operator_.reset();
    lastEvaluationTime_ = t;
    if (!operator_) {
        operator_ = std::make_unique<R>();
        ++operatorsStarted_;
    }
    {
        // Its result holds for this instant only: what the values narrow is of no further use.
        Interval read = FOREVER;
        EvaluationScope scope(*this, t, read);
        Tavrin::Core::CopyParameters(*this, *operator_, R::GetOperatorDefinition());
    }

    INode* modifierNode = FindDependentNode(this);
    if (!TAVRIN_CHECK(modifierNode != nullptr, "modifierNode != nullptr"))
        return;
    const Geometry::Matrix34 modifierTM = ToMatrix34(modifierNode->GetObjectTM(t));

    std::vector<Tavrin::Plugins::Kavrilon::HostMeshWithTransform> records;
    if (parameterBlock->GetInt(Parameter_CollideWithDistributionMesh, t) == 1) {
        // A hair without a surface has no record: an empty handle would throw in the operator.
        auto* host = static_cast<Hair*>(os->obj->GetInterface(static_cast<ULONG>(MaxHairInterfaceId)));
        if (host && host->GetDistributionMesh())
            records.push_back({host->GetDistributionMesh(), Geometry::Matrix34::Identity()});
    }
    Interval scratch = FOREVER;
    NodeTabMeshes meshes;
    GetNodeTabMeshes(t, scratch, parameterBlock, Parameter_CollisionMeshes, modifierTM, meshes, modifierNode);
    for (const auto& [mesh, tm] : meshes.meshes)
        records.push_back({BorrowedMeshHandle(mesh.mesh), tm});
    lastCollisionCount_ = static_cast<int>(records.size());

    operator_->Apply(*hair, Span<const Tavrin::Plugins::Kavrilon::HostMeshWithTransform>(records.data(), records.size()));
    // The operator's state makes the result hold for this instant only.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
}

INT_PTR ResolveCollisionsModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT message, UINT_PTR wParam,
                                                       INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    if (!block || !dynamic_cast<ResolveCollisionsModifier*>(block->GetOwner()))
        return 0;
    RunHostEntry("Resolve Collisions rollout", [&] {
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_ADD_MULTIPLE) {
            AddMultipleHitCallback& callback = AddMultipleHitCallback::Instance();
            callback.Setup(block, Parameter_CollisionMeshes, rcd::IsGeometryNode);
            if (Interface* core = GetCOREInterface())
                core->DoHitByNameDialog(&callback);
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
