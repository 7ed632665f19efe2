/*
 * Pushes hair strands away from a set of collision meshes, building a fresh operator at each
 * evaluation. The constructor creates the parameter block and ties the curve diagram to it;
 * Evaluate then reads the block at the requested time, gathers the distribution mesh and the
 * listed nodes as targets, and runs the operator on the hair in place. One validity interval is
 * passed through the reads and stored on the object at the end, which tells the host when to
 * evaluate again.
 */
#include "plugins/autodesk/max/kavrilon/private/pushawayfromsurfacemodifier.h"

#include <vector>

#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/pushawayfromsurface.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/core/inode.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ParamBlockDesc2& PushAwayFromSurfaceModifier::BlockDescription()
{
    // Static because the descriptor below keeps its address. An owner of another type gives a null
    // block, in which case AcceptsObject skips the duplicate test and checks only the node itself.
    static GenericValidator validator([](PB2Value& value, ReferenceMaker* owner) {
        auto* modifier = dynamic_cast<PushAwayFromSurfaceModifier*>(owner);
        return AcceptsObject(modifier ? modifier->GetParamBlock() : nullptr, static_cast<INode*>(value.r));
    });
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_PUSH_AWAY, 540, 4000, nullptr});
        d->AddMap({1, 508, 692, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541).Default(0);
        d->AddParam(Parameter_Distance, "distance", TYPE_FLOAT, P_ANIMATABLE, 542)
            .Default(0.1f)
            .Range(0.0f, 9999999.0f)
            .Spinner(EDITTYPE_FLOAT, 1491, 1492, SPIN_AUTOSCALE);
        // The list starts empty and grows by the add button; the 0 among the control ids leaves
        // out the replace button.
        d->AddParam(Parameter_Objects, "objects", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 0)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {IDC_OBJECTS, IDC_ADD_OBJECT, 0, IDC_REMOVE_OBJECT})
            .Validator(&validator);
        d->AddParam(Parameter_CollideWithDistributionMesh, "collideWithDistributionMesh", TYPE_BOOL, P_ANIMATABLE, 725)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1541});
        // Belongs to map 1, the curve rollout, and holds the data of diagrams[0], which the
        // constructor binds to this id.
        d->AddParam(Parameter_AmountCurveData, "amountCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0).Map(1);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        return d;
    }();
    return *desc;
}

const std::vector<CurveDiagramKnot>& PushAwayFromSurfaceModifier::DefaultAmountKnots()
{
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
    return knots;
}

// Duplicates are found by node pointer. With A and B listed, A is refused at i = 0, while C passes
// the loop and is judged by its object. That object is evaluated at the host's current time, or at
// 0 without a core interface, so the answer reflects that one moment.
bool PushAwayFromSurfaceModifier::AcceptsObject(IParamBlock2* block, INode* node)
{
    if (!node)
        return false;
    if (block)
        for (int i = 0; i < block->Count(Parameter_Objects); ++i)
            if (block->GetINode(Parameter_Objects, 0, i) == node)
                return false;
    Interface* core = GetCOREInterface();
    Object* object = node->EvalWorldState(core ? core->GetTime() : 0).obj;
    return object && object->CanConvertToType(triObjectClassID);
}

PushAwayFromSurfaceModifier::PushAwayFromSurfaceModifier(bool loading) : CurveStrandModifier(ClassRow, 1)
{
    // The order matters: the block descriptor has to exist before MakeAutoParamBlocks can build a
    // block from it, and the default knots come last, once block and diagram are set up. While
    // loading, the defaults are left out.
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_AmountCurveData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (!loading)
        SetDefaultKnots(0, DefaultAmountKnots());
}

const std::map<std::string, int32_t>& PushAwayFromSurfaceModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroup", Parameter_StrandGroup},
        {"distance", Parameter_Distance},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
    });
    return names;
}

void PushAwayFromSurfaceModifier::RefreshViews(TimeValue t)
{
    // The base call must stay qualified: a plain RefreshViews(t) would call this override again
    // without end.
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void PushAwayFromSurfaceModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode* node)
{
    using P = Tavrin::Plugins::Kavrilon::PushAwayFromSurface;
    IParamBlock2* block = parameterBlock;
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    auto* host = os && os->obj ? static_cast<Hair*>(os->obj->GetInterface(static_cast<ULONG>(MaxHairInterfaceId))) : nullptr;
    if (!hair || !host || !block)
        return;
    const TriangleMeshAccessHandle distribution = host->GetDistributionMesh();
    if (!IsBeingEdited(distribution))
        return;
    UpdateChannels(hair);
    // Starts from the validity of the incoming geometry and is narrowed by the reads below. If the
    // hair holds for frames 0 to 100 but the distance is animated, the result holds only for as
    // long as the distance does.
    Interval validity = os->obj->ChannelValidity(t, GEOM_CHAN_NUM);

    // The node found through the modifier's dependents comes first, the one passed in is the
    // fallback, and with neither the identity is used.
    INode* own = FindDependentNode(this);
    if (!own)
        own = node;
    const Geometry::Matrix34 transform = own ? ToMatrix34(own->GetObjectTM(t)) : Geometry::Matrix34::Identity();

    std::vector<Tavrin::Plugins::Kavrilon::HostMeshWithTransform> targets;
    int collide = 1;
    block->GetValue(Parameter_CollideWithDistributionMesh, t, collide, validity);
    // Has to be added before the listed nodes: the operator is told below that the distribution
    // mesh is target 0. It takes the identity, whereas the listed nodes come with a transform.
    if (collide == 1)
        targets.push_back({distribution, Geometry::Matrix34::Identity()});
    // Each listed node from its object space into the hair's; the hair's own node is no collider.
    NodeTabMeshes colliders;
    GetNodeTabMeshes(t, validity, block, Parameter_Objects, transform, colliders, own);
    // The converted meshes live as long as colliders does, past the operator's run.
    for (const auto& [mesh, tm] : colliders.meshes)
        targets.push_back({BorrowedMeshHandle(mesh.mesh), tm});

    P push;
    // Borrowed, not copied; push is a local and is gone before the modifier's diagram can be.
    push.distanceCurve = &diagrams[0];
    push.strandGroupPattern = GetStrandGroupPattern(block, t, Parameter_StrandGroup, Parameter_StrandGroupPattern, validity);
    float distance = 0.1f;
    block->GetValue(Parameter_Distance, t, distance, validity);
    push.distance = distance;
    // The second argument is the index of the distribution mesh among the targets, -1 when it is
    // not one of them.
    push.SetTargetCollisionObjects(targets, collide == 1 ? 0 : -1);
    // With the mesh switched off and no usable node there is nothing to push from. The validity is
    // still stored below, so an animated switch that turns on at a later frame leads to a new
    // evaluation.
    if (!targets.empty())
        push.Apply(*hair);
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
    host->UpdateBoundingBox();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
