/*
 * Puts surface grounding into the modifier stack of 3ds Max, with its parameter block, a scripting
 * function and the transfer to a standalone parameter record. Each node's Data holds a captured
 * copy of the incoming strands; evaluation starts from that copy and writes the moved strands into
 * the passing object. Two flags on the modifier steer this: inputCaptured lets later evaluations
 * reuse the copy, and groundingRequested marks a run that captures and then stops. ModifyObject
 * enters this path from the stack, Ground from a script.
 */
#include "plugins/autodesk/max/kavrilon/private/groundstrandsmodifier.h"

#include "nativetools/assert.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/valuecurverollout.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodeskmaxtypes.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace groundstrandsmodifier_detail {

// Row of this modifier in the class table. The block description, the published interface and the
// edit calls use the same number, so they must agree on one descriptor.
constexpr int GroundStrandsModifierRow = 16;

// Filled by position, so the order must follow the fields of GroundingParameterIds. The fields
// share one type, so two swapped entries would still compile and send data to the wrong table. No
// entry is NoGroundingParameter: this modifier has the whole set, initial root offsets included.
constexpr GroundingParameterIds ModifierGroundingIds{
    GroundStrandsModifier::Parameter_GdataFace,       GroundStrandsModifier::Parameter_GdataBary,          GroundStrandsModifier::Parameter_StrandIds,
    GroundStrandsModifier::Parameter_FirstSegmentDirections, GroundStrandsModifier::Parameter_Flip,        GroundStrandsModifier::Parameter_Surface,
    GroundStrandsModifier::Parameter_Otm,             GroundStrandsModifier::Parameter_ClosestEnd,         GroundStrandsModifier::Parameter_SetStrandPositions,
    GroundStrandsModifier::Parameter_SetStrandRotations, GroundStrandsModifier::Parameter_SetTextureCoordinates, GroundStrandsModifier::Parameter_PositionBlendCurveData,
    GroundStrandsModifier::Parameter_Version,         GroundStrandsModifier::Parameter_DetachRoots,
    GroundStrandsModifier::Parameter_InitialRootOffsetsInFaceSpace,
};

// Gives null when the owner is of another class, which the accessor below tests for.
GroundStrandsModifier* GroundModifierOf(ReferenceMaker* owner)
{
    return dynamic_cast<GroundStrandsModifier*>(static_cast<Animatable*>(owner));
}

class GroundSurfaceAccessor : public PBAccessor {
public:
    // Reacts to a node being set; clearing the surface passes a null reference and starts nothing.
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID, int, TimeValue) override
    {
        if (GroundStrandsModifier* modifier = GroundModifierOf(owner); modifier && v.r)
            modifier->SurfacePicked();
    }
};

// Built on the first call and shared by later ones. The constructor calls it before asking for its
// block, because the class descriptor must know the layout by then.
ParamBlockDesc2& ModifierBlockDescription()
{
    // Refuses the modifier's own node; accepts nodes whose object becomes a triangle mesh.
    static PredicateObjectValidator validator(true);
    // Static like the validator, because the description receives the addresses of both and is
    // itself kept for the rest of the process.
    static GroundSurfaceAccessor accessor;
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(GroundStrandsModifierRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, 171, 301, 4000, nullptr});
        // The map number 1 has to match PositionBlendCurveMap, through which the curve diagram
        // finds its rollout.
        d->AddMap({1, 508, 938, 4000, GetValueCurveRolloutDlgProc()});
        d->AddParam(GroundStrandsModifier::Parameter_Surface, "surface", TYPE_INODE, 0, 302)
            .Control(TYPE_PICKNODEBUTTON, {1145})
            .Validator(&validator)
            .Accessor(&accessor);
        d->AddParam(GroundStrandsModifier::Parameter_ReOrient, "reOrient", TYPE_BOOL, 0, 303);
        d->AddParam(GroundStrandsModifier::Parameter_TopoOrient, "topoOrient", TYPE_BOOL, 0, 303).Default(1).Control(TYPE_SINGLECHECKBOX, {1277});
        // Tables of strand data start with size 0. For this one the size carries meaning: zero
        // entries on an attached modifier is what starts grounding.
        d->AddParam(GroundStrandsModifier::Parameter_GdataFace, "gdataFace", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(GroundStrandsModifier::Parameter_GdataBary, "gdataBary", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(GroundStrandsModifier::Parameter_Otm, "otm", TYPE_MATRIX3, 0, 0);
        d->AddParam(GroundStrandsModifier::Parameter_Flip, "flip", TYPE_BOOL_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(GroundStrandsModifier::Parameter_RootMatrix, "rootMatrix", TYPE_MATRIX3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(GroundStrandsModifier::Parameter_ClosestEnd, "closestEnd", TYPE_BOOL, 0, 428).Default(1).Control(TYPE_SINGLECHECKBOX, {1278});
        d->AddParam(GroundStrandsModifier::Parameter_FirstSegmentDirections, "firstSegmentDirections", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(GroundStrandsModifier::Parameter_InitialRootOffsetsInFaceSpace, "initialRootOffsetsInFaceSpace", TYPE_POINT3_TAB, P_NO_INIT, 0)
            .TabSize(0);
        // A point table for integer ids: each 32-bit id is split into two 16-bit halves by
        // GroundingPointOfId, as a single float holds whole numbers exactly only up to 2^24.
        d->AddParam(GroundStrandsModifier::Parameter_StrandIds, "strandIds", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(GroundStrandsModifier::Parameter_SetStrandPositions, "setStrandPositions", TYPE_BOOL, 0, 511)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1279});
        d->AddParam(GroundStrandsModifier::Parameter_SetStrandRotations, "setStrandRotations", TYPE_BOOL, 0, 512)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1280});
        d->AddParam(GroundStrandsModifier::Parameter_SetTextureCoordinates, "setTextureCoordinates", TYPE_BOOL, 0, 971)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1281});
        // Starts at 1, so a new modifier is detached and leaves strands ungrounded until this is
        // turned off. Turning it off reaches OnParameterChanged, which moves the node under the
        // surface.
        d->AddParam(GroundStrandsModifier::Parameter_DetachRoots, "detachRoots", TYPE_BOOL, P_RESET_DEFAULT, 549).Default(1).Control(TYPE_CHECKBUTTON, {1005});
        // The default is 1 although new modifiers get 2 from InitializeGrounding. One built while
        // loading is not given the 2, so without a stored value it stays at 1 and keeps its tables
        // while detached.
        d->AddParam(GroundStrandsModifier::Parameter_Version, "version", TYPE_INT, 0, 0).Default(1);
        d->AddParam(GroundStrandsModifier::Parameter_PositionBlendCurveData, "positionBlendCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        return d;
    }();
    return *desc;
}

}  // namespace groundstrandsmodifier_detail

using namespace groundstrandsmodifier_detail;

// ---- the scripting mix-in ----

FPInterfaceDesc* GroundStrandsModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(GroundStrandsModifierRow), id);
}

// Function 0 is the one function published here. A grounding that fails still returns FPS_OK; the
// failure is in the bool result.
FPStatus GroundStrandsModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*)
{
    if (fid != 0)
        return FPS_NO_SUCH_FUNCTION;
    result = FPValue(TYPE_BOOL, Ground() ? 1 : 0);
    return FPS_OK;
}

// ---- per-node data ----

GroundStrandsModifier::Data::Data() { SurfaceGrounding::PrepareGroundedHair(captured); }

// The copy still points to the same modifier as its source; ModifyObject sets owner_ again before
// each Apply.
LocalModData* GroundStrandsModifier::Data::Clone()
{
    auto* copy = new Data();
    copy->owner_ = owner_;
    copy->captured = captured;
    return copy;
}

// Grounds in two steps: first an evaluation is asked for, in which Apply captures the current
// input and stops, then the captured strands are grounded. The result of true says that the
// request ran, not that a surface was found. GroundStrands throws when the modifier belongs to no
// node in the scene.
bool GroundStrandsModifier::Data::Ground()
{
    if (!TAVRIN_CHECK(owner_ != nullptr))
        return false;
    const TimeValue now = GetCOREInterface()->GetTime();
    // Cleared before the notification; otherwise Apply would reuse the old copy and the strands
    // would be grounded as they were at an earlier capture.
    owner_->inputCaptured = false;
    owner_->groundingRequested = true;
    owner_->NotifyDependents(Interval(now, now), PART_OBJ, REFMSG_MOD_EVAL);
    // Reset before grounding, so that evaluations from here on move strands again.
    owner_->groundingRequested = false;
    owner_->GroundStrands(captured);
    return true;
}

// Expects owner_ to be set. An object without a hair interface passes through unchanged.
void GroundStrandsModifier::Data::Apply(TimeValue t, ObjectState* os)
{
    // An attached modifier with empty tables first asks for a capture run. The test of
    // groundingRequested keeps the nested evaluation from asking again and recursing without end.
    // Afterwards this call goes on, and ApplyGrounding does the actual grounding from the fresh
    // copy.
    if (!owner_->groundingRequested && owner_->NeedsGrounding()) {
        owner_->inputCaptured = false;
        owner_->groundingRequested = true;
        owner_->NotifyDependents(Interval(t, t), PART_OBJ, REFMSG_MOD_EVAL);
        owner_->groundingRequested = false;
    }
    auto* input = os && os->obj ? static_cast<Hair*>(os->obj->GetInterface(static_cast<ULONG>(MaxHairInterfaceId))) : nullptr;
    if (!input)
        return;
    if (!owner_->inputCaptured) {
        // When the input has guides, they are what gets captured; otherwise the strands themselves
        // are.
        if (Guides* guides = input->GetGuidesInterface())
            captured = *guides;
        else
            captured.AssignFrom(*input);
        owner_->inputCaptured = true;
        // A capture run ends here, so the input leaves this modifier unmoved.
        if (owner_->groundingRequested)
            return;
    }
    // The captured strands serve both as grounding source and as the strands to move; the input
    // receives the result. The last argument keeps a run made for a request from grounding or
    // clearing tables itself.
    owner_->ApplyGrounding(captured, captured, *input, t, !owner_->groundingRequested);
}

// ---- the modifier ----

GroundStrandsModifier::GroundStrandsModifier(bool loading) : GroundStrandsBase<DefaultModifier>(ModifierGroundingIds)
{
    // The order matters: the description, then the block made from it, then InitializeGrounding,
    // which writes the version and the curve into that block.
    ModifierBlockDescription();
    if (ClassDescriptor* desc = TableDescriptor(GroundStrandsModifierRow))
        desc->MakeAutoParamBlocks(this);
    InitializeGrounding(loading);
}

GroundStrandsModifier::~GroundStrandsModifier() = default;

void GroundStrandsModifier::GetClassName(MSTR& name, bool) const { name = GetString(300); }

// Besides moving the strands, it limits how long the result may be reused. The geometry channel's
// validity is cut down to the time in which both the block and the surface stay the same: with
// block and channel valid forever and the surface valid from 0 to 160, the result holds from 0 to
// 160. Without the surface's share, strands would stand still while the surface moves.
void GroundStrandsModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    if (!mc.localData)
        mc.localData = new Data();
    // The interval starts at negative infinity, and a new mesh brings its own. Clearing the flag
    // makes UpdateSurfaceMesh evaluate the surface again at this time.
    if (!grounding.surfaceMeshValidity.InInterval(t))
        grounding.surfaceMeshValid = false;
    auto* data = static_cast<Data*>(mc.localData);
    // Must precede Apply, which uses owner_ without a test, and a new Data has none yet.
    data->owner_ = this;
    data->Apply(t, os);
    Interval valid = FOREVER;
    if (parameterBlock) {
        valid &= parameterBlock->GetValidity(t);
        if (INode* surface = parameterBlock->GetINode(Parameter_Surface, 0))
            valid &= surface->EvalWorldState(t, TRUE).Validity(t);
    }
    // Through the object's own channel validity: strand objects keep theirs themselves.
    if (os && os->obj)
        os->obj->SetChannelValidity(GEOM_CHAN_NUM, os->obj->ChannelValidity(t, GEOM_CHAN_NUM) & valid);
}

void GroundStrandsModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    BeginEditing(TableDescriptor(GroundStrandsModifierRow), ip, flags, prev);
}

void GroundStrandsModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    EndEditing(TableDescriptor(GroundStrandsModifierRow), ip, flags, next);
}

ReferenceTarget* GroundStrandsModifier::Clone(RemapDir& remap)
{
    // The clone's block comes from BaseClone; counting its tables as read, it applies no grounding
    // until it grounds again or is saved and loaded.
    auto* copy = new GroundStrandsModifier(false);
    BaseClone(this, copy, remap);
    return copy;
}

// The static_cast moves the pointer to the mix-in's part of this object; reinterpret_cast keeps
// the address as it is, so casting from this directly could hand out the wrong part. Other ids go
// to the base class.
BaseInterface* GroundStrandsModifier::GetInterface(Interface_ID id)
{
    if (id == GroundStrandsModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return DefaultModifier::GetInterface(id);
}

// Grounds the captured strands of each node the modifier is applied to and stops at the first
// failure, leaving nodes done before it as they are. Entries of another type are skipped, and an
// empty list gives true.
bool GroundStrandsModifier::Ground()
{
    for (LocalModData* data : GetLocalModDataList())
        if (auto* own = dynamic_cast<Data*>(data); own && !own->Ground())
            return false;
    return true;
}

// Ties the operator's parameter names to block ids. These names differ from the block's own:
// "flipStrands" here is "flip" there. The map is built once, on the first call.
const std::map<std::string, int32_t>& GroundStrandsModifier::GetParameterNameMap() const
{
    static const auto map = MakeParameterNameMap({{"setPositions", Parameter_SetStrandPositions},
                                                  {"setRotations", Parameter_SetStrandRotations},
                                                  {"strandFaceIndices", Parameter_GdataFace},
                                                  {"strandFaceBarycentricCoordinates", Parameter_GdataBary},
                                                  {"firstSegmentDirections", Parameter_FirstSegmentDirections},
                                                  {"initialRootOffsetsInFaceSpace", Parameter_InitialRootOffsetsInFaceSpace},
                                                  {"flipStrands", Parameter_Flip},
                                                  {"strandIds", Parameter_StrandIds},
                                                  {"setTextureCoordinates", Parameter_SetTextureCoordinates}});
    return map;
}

// Needs a block and a node in the scene; both are checked. Node transforms are taken at the
// current time, while the strands' original transform comes from the stored parameter, as it does
// in grounding.
void GroundStrandsModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                           Tavrin::Plugins::Kavrilon::Standalone::Operators::GroundGuidesParams& params)
{
    using Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper;
    using Tavrin::Plugins::Kavrilon::Standalone::Operators::Matrix3x4;
    using Tavrin::Plugins::Kavrilon::Standalone::Operators::RememberedRootParam;
    using Tavrin::Plugins::Kavrilon::Standalone::Operators::Vector3;
    TAVRIN_CHECK_LOGIC(parameterBlock != nullptr);
    const TimeValue now = GetCOREInterface()->GetTime();
    mapper.MapInt(params.version, Parameter_Version);
    mapper.MapNullableMesh(params.distributionMeshOrNull, Parameter_Surface);
    INode* surface = parameterBlock->GetINode(Parameter_Surface, now);
    // With no surface picked the mesh may be null, and the identity stands in for its transform.
    params.distributionMeshToWorldTransform = surface ? ToMatrix34(surface->GetObjectTM(now)) : Matrix3x4::Identity();
    INode* strandsNode = FindDependentNode(this);
    TAVRIN_CHECK_LOGIC(strandsNode != nullptr);
    params.guidesToWorldTransform = ToMatrix34(strandsNode->GetObjectTM(now));
    mapper.MapMatrix(params.originalGuidesToWorldTransform, Parameter_Otm);
    mapper.MapBool(params.closestEnd, Parameter_ClosestEnd);
    mapper.MapBool(params.topologyOrientation, Parameter_TopoOrient);
    mapper.MapBool(params.rootsDetached, Parameter_DetachRoots);
    mapper.MapBool(params.setStrandPositions, Parameter_SetStrandPositions);
    mapper.MapBool(params.setStrandRotations, Parameter_SetStrandRotations);
    // Grounding keeps strand ids and initial offsets with every root, so they go into the record
    // too; tables of another length than the roots fail the mapper's length checks.
    const bool withIds = parameterBlock->Count(Parameter_StrandIds) > 0 ||
                         parameterBlock->Count(Parameter_InitialRootOffsetsInFaceSpace) > 0;
    params.rememberedRootsHasStrandIDAndInitialRootOffsets = withIds;
    // The order of ids must match the order of the Map calls in the lambda below, one entry per
    // call. FirstSegmentDirections stands twice because firstSegmentDirection and faceTangent each
    // take an entry.
    std::vector<int16_t> ids = {Parameter_FirstSegmentDirections, Parameter_FirstSegmentDirections, Parameter_Flip,
                                Parameter_GdataFace, Parameter_GdataBary};
    // The strand id goes to the front because the lambda reads it first, and the offset to the end
    // because it is read last. That makes seven entries for seven calls, against five for five
    // without them.
    if (withIds) {
        ids.insert(ids.begin(), Parameter_StrandIds);
        ids.push_back(Parameter_InitialRootOffsetsInFaceSpace);
    }
    mapper.MapArray(params.rememberedRoots, ids, [withIds](ParamStructMapper::ElementMapper& element, RememberedRootParam& root) {
        if (withIds) {
            Vector3 idPoint{};
            element.MapVector3(idPoint);
            // The id comes back from its two halves: a stored point (5, 3, 0) gives strand id
            // 196613.
            root.strandId = static_cast<uint32_t>(GroundingIdOfPoint(idPoint));
        }
        element.MapVector3(root.firstSegmentDirection);
        element.MapVector3(root.faceTangent);
        element.MapBool(root.flip);
        element.MapInt(root.meshSurfacePosition.faceIndex);
        // Two of the three stored coordinates are enough: barycentric coordinates add up to one,
        // so (0.2, 0.3) implies 0.5 for the third.
        element.MapVector2(root.meshSurfacePosition.barycentricCoordinate);
        if (withIds)
            element.MapVector3(root.initialRootOffsetInFaceSpace);
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
