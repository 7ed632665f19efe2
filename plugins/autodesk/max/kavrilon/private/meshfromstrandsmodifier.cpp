/*
 * Turns a strand object in the 3ds Max modifier stack into a triangle mesh, or into a billboard
 * object for camera-facing ribbons during a render. Settings live in one parameter block, whose
 * per-channel tables are kept as long as the channel count by the constructor, the count's
 * accessor and a repair after loading. Evaluation reads the block at the given time into a
 * generator, hands it the input hair and copies the resulting strand mesh into a host mesh.
 * MapParamStruct reads the same block into an operator record, so a changed parameter may need a
 * change in both readers.
 */
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/generators/meshfromstrands.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/meshnormalspec.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/kavrilon/private/billboardhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsrollouts.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::MeshFromHairGenerator;
using Tavrin::Plugins::Kavrilon::StrandMesh;

namespace meshfromstrandsmodifier_detail {

using M = MeshFromStrandsModifier;

// What a new mapping channel starts with.
constexpr int kNewMapType = 0;
// Like its two neighbours, this value serves twice: it fills new table entries, and it is the
// fallback when a table is shorter than the channel count. Sharing the constant makes both routes
// yield the same channel.
constexpr float kNewCoordStretch = 0.02f;
constexpr int kNewBaseChannel = 1;

// Keeps the per-channel tables as long as the channel count whatever sets it (script, rollout,
// undo of a key).
class NumChansAccessor : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue) override
    {
        // The accessor reacts to the channel count alone; a set of another parameter passes
        // through untouched.
        if (id != M::Parameter_NumChans)
            return;
        // The tables follow the value being set, not one read back from the block. They are held
        // to 1 to 32 entries, the range the parameter declares, so 40 gives 32 entries and 0 gives
        // one. The value v itself is not altered.
        if (auto* mod = dynamic_cast<M*>(owner))
            RunHostEntry("Mapping channel count", [&] { mod->ResizeChannelTables(std::clamp(v.i, 1, 32)); });
    }
};

// The block description keeps the addresses of these two objects for the life of the process, so
// they must be statics. They hold no state of their own; the modifier concerned arrives as the
// owner argument.
NumChansAccessor numChansAccessor;
M::ProxyValidator proxyValidator;

// An integer table entry, or the fallback past the table's end (an animated channel count can
// outrun the tables).
int TabInt(IParamBlock2* block, ParamID id, TimeValue t, int index, int fallback, Interval& valid)
{
    // With a count of 3 at this time and tables of 2 entries, index 2 takes the fallback. The
    // validity interval is then left as it is, since nothing was read.
    if (index >= block->Count(id))
        return fallback;
    int value = fallback;
    // GetValue also narrows valid to the span over which this entry keeps its value, which is how
    // animation reaches the validity of the finished object.
    block->GetValue(id, t, value, valid, index);
    return value;
}

float TabFloat(IParamBlock2* block, ParamID id, TimeValue t, int index, float fallback, Interval& valid)
{
    if (index >= block->Count(id))
        return fallback;
    float value = fallback;
    block->GetValue(id, t, value, valid, index);
    return value;
}

Texmap* TexmapOf(IParamBlock2* block, ParamID id, TimeValue t)
{
    // An empty slot and a reference that is not a texture map both come out as null, so callers
    // need one test.
    return dynamic_cast<Texmap*>(block->GetReferenceTarget(id, t));
}

// Lets a flag table be shorter than the channel count: an index outside it reads as false.
bool BoolAt(const std::vector<bool>& values, int index) { return index >= 0 && static_cast<size_t>(index) < values.size() && values[static_cast<size_t>(index)]; }

// Makes a knot at the middle height, 0.5, so that a curve built from these knots alone starts out
// level and the position is all that differs.
Tavrin::Kavrilon::CurveDiagramKnot Knot(float position, int32_t id)
{
    Tavrin::Kavrilon::CurveDiagramKnot knot;
    knot.position = position;
    knot.value = 0.5f;
    knot.id = id;
    knot.interpolation = 3;
    return knot;
}

}  // namespace meshfromstrandsmodifier_detail

namespace mfsm = meshfromstrandsmodifier_detail;

// ---- the scripting mix-in ----

FPInterfaceDesc* MeshFromStrandsModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(MeshFromStrandsModifier::ClassRow), id);
}

FPStatus MeshFromStrandsModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    if (fid != 0 && fid != 1)
        return FPS_NO_SUCH_FUNCTION;
    // A call without its argument is refused by the argument array itself.
    static FPParams none;
    FPParams& given = params ? *params : none;
    INode* node = given.params[0].n;
    // Function 0 adds and function 1 removes. An add gives the script no value, so a refused node
    // shows up in the log alone, whereas a removal returns whether an entry was deleted.
    if (fid == 0) {
        AddProxyObject(node);
        result = FPValue();
        return FPS_OK;
    }
    result = FPValue(TYPE_BOOL, RemoveProxyObject(node) ? 1 : 0);
    return FPS_OK;
}

// ---- the block ----

Class_ID MeshFromStrandsModifier::StrandsInputClassId() { return StrandsInputTypeClassId; }

// The lambda runs once, at the first call; later calls return the same description, which the
// instances of this modifier share.
ParamBlockDesc2& MeshFromStrandsModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        // The table parameters get no initial value from the block, so their entries are written
        // by ResizeChannelTables or by the curve diagram.
        constexpr DWORD tab = P_NO_INIT;
        // The first number is the map that the .Map calls below refer to, and the second is the
        // dialog id from the rollout templates. Map 2 has no dialog procedure of its own.
        d->AddMap({0, 109, 22, 0, GetMeshFromStrandsMainDlgProc()});
        d->AddMap({1, 189, 373, 0, GetMeshFromStrandsMappingDlgProc()});
        d->AddMap({2, 152, 247, 0, nullptr});
        d->AddMap({3, 110, 45, 0, GetMeshFromStrandsProxyDlgProc()});
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541).Default(0);
        d->AddParam(Parameter_Type, "type", TYPE_INT, 0, 23).Default(1).Range(0, 2);
        // The validator applies ProxyRefusal to nodes picked in the rollout, the same check that a
        // scripted add goes through.
        d->AddParam(Parameter_ProxyMesh, "proxyMesh", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 44)
            .Map(3).Control(TYPE_NODELISTBOX, {1053, 1052, 0, 1032}).Validator(&mfsm::proxyValidator);
        d->AddParam(Parameter_Seed, "seed", TYPE_INT, P_ANIMATABLE, 95)
            .Default(1).Range(1, 99999999).Map(3).Spinner(EDITTYPE_INT, 1100, 1101, -1.0f);
        d->AddParam(Parameter_UniScale, "uniScale", TYPE_BOOL, P_ANIMATABLE, 275).Default(0).Map(3).Control(TYPE_SINGLECHECKBOX, {1102});
        d->AddParam(Parameter_InheritRot, "inheritRot", TYPE_BOOL, P_ANIMATABLE, 96).Default(1).Map(3).Control(TYPE_SINGLECHECKBOX, {1096});
        d->AddParam(Parameter_InheritShape, "inheritShape", TYPE_BOOL, P_ANIMATABLE, 97)
            .Default(1).Map(3).Control(TYPE_SINGLECHECKBOX, {1097});
        d->AddParam(Parameter_InheritWidth, "inheritWidth", TYPE_BOOL, P_ANIMATABLE, 98)
            .Default(1).Map(3).Control(TYPE_SINGLECHECKBOX, {1098});
        d->AddParam(Parameter_InheritUV, "inheritUV", TYPE_BOOL, P_ANIMATABLE, 99).Default(0).Map(3).Control(TYPE_SINGLECHECKBOX, {1099});
        d->AddParam(Parameter_ProxyDistributionMap, "proxyDistributionMap", TYPE_TEXMAP, 0, 445).Map(3).Control(TYPE_TEXMAPBUTTON, {1424});
        d->AddParam(Parameter_ProxyDistributionChannel, "proxyDistributionChannel", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, tab, 0);
        // One bit per mapping channel: bit 0 stands for channel 1, bit 1 for channel 2, and so on.
        // The value 5, binary 101, marks channels 1 and 3. The default of -1 has every bit set, so
        // new channels start with per-strand coordinates.
        d->AddParam(Parameter_PstrUV, "pstrUV", TYPE_INT, 0, 248).Default(-1);
        d->AddParam(Parameter_TangNorm, "tangNorm", TYPE_BOOL, P_ANIMATABLE, 273).Default(0).Map(0).Control(TYPE_SINGLECHECKBOX, {1190});
        d->AddParam(Parameter_FaceCam, "faceCam", TYPE_BOOL, P_ANIMATABLE, 249).Default(1).Map(0).Control(TYPE_SINGLECHECKBOX, {1191});
        d->AddParam(Parameter_StrOrient, "strOrient", TYPE_BOOL, P_ANIMATABLE, 289).Default(1);
        d->AddParam(Parameter_TwistDir, "twistDir", TYPE_FLOAT, P_ANIMATABLE, 250).Default(0.0f).Range(0.0f, 1.0f);
        d->AddParam(Parameter_TwistChaos, "twistChaos", TYPE_FLOAT, P_ANIMATABLE, 251).Default(0.0f).Range(0.0f, 1.0f);
        d->AddParam(Parameter_SeedDeprecated, "seedDeprecated", TYPE_INT, P_ANIMATABLE, 252).Default(2).Range(1, 99999999);
        d->AddParam(Parameter_TwistMap, "twistMap", TYPE_TEXMAP, 0, 253);
        d->AddParam(Parameter_TwistChan, "twistChan", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_NumSides, "numSides", TYPE_INT, P_ANIMATABLE, 254)
            .Default(1).Range(1, 99999999).Map(2).Spinner(EDITTYPE_INT, 1191, 1192, -1.0f);
        d->AddParam(Parameter_MapType, "mapType", TYPE_INT_TAB, tab, 0);
        // The upper limit of 32 is also the number of bits in pstrUV and the clamp used when the
        // tables are resized; raising it means changing those places as well. Control id 1191 is
        // used on maps 0 and 2 too, and the map number keeps them apart.
        d->AddParam(Parameter_NumChans, "numChans", TYPE_INT, P_ANIMATABLE, 374)
            .Default(1).Range(1, 32).Map(1).Spinner(EDITTYPE_INT, 1191, 1194, -1.0f).Accessor(&mfsm::numChansAccessor);
        d->AddParam(Parameter_CoordStretch, "coordStretch", TYPE_FLOAT_TAB, tab, 0);
        d->AddParam(Parameter_CreateTextureAtlas, "createTextureAtlas", TYPE_BOOL_TAB, tab, 0);
        d->AddParam(Parameter_OneTextureIslandPerStrandGroup, "oneTextureIslandPerStrandGroup", TYPE_BOOL_TAB, tab, 0);
        d->AddParam(Parameter_NumMatIds, "numMatIDs", TYPE_INT, P_ANIMATABLE, 375)
            .Default(1).Range(1, 999).Map(1).Spinner(EDITTYPE_INT, 1196, 1197, -1.0f);
        d->AddParam(Parameter_ScatRand, "scatRand", TYPE_BOOL, P_ANIMATABLE, 376).Default(1).Map(1).Control(TYPE_SINGLECHECKBOX, {1198});
        d->AddParam(Parameter_ScatMap, "scatMap", TYPE_TEXMAP, 0, 377).Map(1).Control(TYPE_TEXMAPBUTTON, {1370});
        d->AddParam(Parameter_ScatChan, "scatChan", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_GuideMeshExp, "guideMeshExp", TYPE_BOOL, P_ANIMATABLE, 404)
            .Default(0).Map(1).Control(TYPE_SINGLECHECKBOX, {1193});
        d->AddParam(Parameter_MapIdStrGroup, "mapIdStrGroup", TYPE_BOOL, P_ANIMATABLE, 423)
            .Default(1).Map(1).Control(TYPE_SINGLECHECKBOX, {1199});
        d->AddParam(Parameter_Camera, "camera", TYPE_INODE, 0, 427);
        d->AddParam(Parameter_BaseChannel, "baseChannel", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_CrossSectionDiagramData, "crossSectionDiagramData", TYPE_FLOAT_TAB, tab, 0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("").Map(0).Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_ConformToSurface, "conformToSurface", TYPE_INT, P_ANIMATABLE, 1092)
            .Default(0).Map(0).Control(TYPE_COMBOBOX, {1684, 2, 1094, 1095});
        return d;
    }();
    return *desc;
}

// The base class receives the description, and the block has to exist by the time the body runs.
// The body then fills the tables for the default count of one channel and gives the curve its
// starting knots before the diagrams are saved.
MeshFromStrandsModifier::MeshFromStrandsModifier(bool)
    : GenerationModifier(ClassRow, BlockDescription()),
      crossSectionCurve(Parameter_CrossSectionDiagramData, CrossSectionControlId, 2)
{
    TAVRIN_CHECK_LOGIC(pblock != nullptr, "pblock != nullptr");
    // Loading replaces the tables with what the scene holds.
    ResizeChannelTables(1);
    InitializeCurveDiagrams();
    // The four knots share the value 0.5, which makes a flat profile. The outer two lie at -0.3
    // and 1.3, beyond the 0 to 1 span of the inner pair.
    crossSectionCurve.SetKnots({mfsm::Knot(-0.3f, 0), mfsm::Knot(0.0f, 1), mfsm::Knot(1.0f, 2), mfsm::Knot(1.3f, 3)}, false);
    crossSectionCurve.SetSelectedKnot(-1);
    crossSectionCurve.UpdateValueCache();
    SaveAllDiagrams();
}

MeshFromStrandsModifier::~MeshFromStrandsModifier() = default;

// Offers five parameters under names that need not match the block's own: "meshType" stands for
// the parameter the block calls "type", and "randomSeed" for "seed". The map is built on first use
// and then shared.
const std::map<std::string, int32_t>& MeshFromStrandsModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"meshType", Parameter_Type},
        {"strandGroup", Parameter_StrandGroup},
        {"randomSeed", Parameter_Seed},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"conformToSurface", Parameter_ConformToSurface},
    });
    return names;
}

// Brings the five per-channel tables to the same length. Entries that remain keep their values,
// and a table already at that length is not written at all. Without a block, or with a negative
// count, nothing happens.
void MeshFromStrandsModifier::ResizeChannelTables(int count)
{
    if (!pblock || count < 0)
        return;
    // The fill is a generic parameter so that SetValue is called with the type of the constant:
    // float for the stretch table, int for the others.
    const auto resize = [&](ParamID id, auto fill) {
        const int old = pblock->Count(id);
        if (old == count)
            return;
        pblock->SetCount(id, count);
        // Going from 1 entry to 3 fills indices 1 and 2 and keeps index 0. When the table shrinks
        // the loop does not run, and what was cut off is lost: growing again brings back the
        // new-channel values.
        for (int i = old; i < count; ++i)
            pblock->SetValue(id, 0, fill, i);
    };
    resize(Parameter_MapType, mfsm::kNewMapType);
    resize(Parameter_CoordStretch, mfsm::kNewCoordStretch);
    resize(Parameter_BaseChannel, mfsm::kNewBaseChannel);
    resize(Parameter_CreateTextureAtlas, 0);
    resize(Parameter_OneTextureIslandPerStrandGroup, 0);
}

// Uses the channel count at time 0 and leaves the count parameter as it is. A count animated above
// that later on is covered by the fallbacks in TabInt and TabFloat.
void MeshFromStrandsModifier::RepairChannelTables()
{
    // An older scene lacks the tables, a script may have set the count past them: both end as
    // long as the channel count, new entries with the new-channel values.
    ResizeChannelTables(std::clamp(pblock->GetInt(Parameter_NumChans, 0), 1, 32));
}

IOResult MeshFromStrandsModifier::Load(ILoad* load)
{
    const IOResult result = GenerationModifier::Load(load);
    if (load) {
        RegisterPostLoadCallback(load);
        // The repair waits until the scene has been read, because the block's loaded contents are
        // not dependable while this modifier's own chunk is being loaded.
        load->RegisterPostLoadCallback(new LambdaPostLoadCallback<MeshFromStrandsModifier>(this, [](MeshFromStrandsModifier* mod) {
            TAVRIN_CHECK_LOGIC(mod != nullptr, "modifier != nullptr");
            RunHostEntry("Loading Mesh from Strands", [mod] { mod->RepairChannelTables(); });
        }));
    }
    // An outcome other than IO_ERROR is reported as IO_OK, so that a lesser status does not stop
    // the scene from loading.
    return result == IO_ERROR ? result : IO_OK;
}

BaseInterface* MeshFromStrandsModifier::GetInterface(Interface_ID id)
{
    if (id == MeshFromStrandsModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return GenerationModifier::GetInterface(id);
}

// Raises the flag that Data::Apply checks for the billboard branch. It has to be set before the
// notification, since the dependents that re-evaluate because of it must already see the render
// state.
int MeshFromStrandsModifier::RenderBegin(TimeValue t, ULONG)
{
    isRendering = true;
    NotifyDependents(Interval(t, t), PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return 1;
}

// The mirror of RenderBegin: the flag is cleared first, then the notification makes the viewport
// go back to the ordinary mesh.
int MeshFromStrandsModifier::RenderEnd(TimeValue t)
{
    isRendering = false;
    NotifyDependents(Interval(t, t), PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return 1;
}

// Announces a display change only, so topology and geometry are not declared changed, and then
// lets the base class do its own refresh.
void MeshFromStrandsModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

// The base handling runs for whichever parameter changed; the twist map and the cross-section data
// also ask for a redraw at the current time.
void MeshFromStrandsModifier::OnBlockChanged(ParamID changed, PartID, RefMessage message)
{
    OnParameterBlockChanged(message);
    if (changed == Parameter_TwistMap || changed == Parameter_CrossSectionDiagramData)
        RefreshViews(GetCOREInterface()->GetTime());
}

// The cast is unchecked, so the caller must pass a clone of this same class. The reload works on
// the clone's own block, not on this one's.
void MeshFromStrandsModifier::CopyInto(GenerationModifier& clone, RemapDir&)
{
    auto& copy = static_cast<MeshFromStrandsModifier&>(clone);
    copy.LoadAllDPParams();
}

// Paired with OnEndEdit: diagram windows are attached when the rollouts open and have to be
// detached again when they close.
void MeshFromStrandsModifier::OnBeginEdit(IObjParam*) { AttachDiagramWindows(); }

void MeshFromStrandsModifier::OnEndEdit(IObjParam*) { DetachDiagramWindows(); }

// ---- proxies ----

std::string MeshFromStrandsModifier::ProxyRefusal(INode* node)
{
    // Returns the reason for refusing a node as the end of a log sentence, or an empty string when
    // it may be added. The cheap tests come first, and the block must exist.
    if (!node)
        return "no node";
    for (int i = 0; i < pblock->Count(Parameter_ProxyMesh); ++i)
        if (pblock->GetINode(Parameter_ProxyMesh, 0, i) == node)
            return "it is already a proxy";
    // This test has to precede EvalWorldState below: evaluating the node that carries the modifier
    // would run the modifier again from inside its own check.
    if (node == FindDependentNode(this))
        return "it carries the modifier itself";
    const TimeValue now = GetCOREInterface()->GetTime();
    // The node is judged by its object at the current time, after its own modifiers. What it
    // yields at another time is tested again during evaluation.
    const ObjectState state = node->EvalWorldState(now, TRUE);
    if (!state.obj || !state.obj->CanConvertToType(triObjectClassID))
        return "it does not become a triangle mesh";
    return {};
}

// This form gets no owner to check the node against, so it accepts; the decision is made in the
// overload below.
BOOL MeshFromStrandsModifier::ProxyValidator::Validate(PB2Value&) { return TRUE; }

BOOL MeshFromStrandsModifier::ProxyValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int)
{
    auto* mod = dynamic_cast<MeshFromStrandsModifier*>(owner);
    auto* node = dynamic_cast<INode*>(v.r);
    if (!mod)
        return FALSE;
    // Starts as false so that a check which does not run to its end refuses the node. A value that
    // is no node becomes null in the cast above and is refused as "no node".
    bool accepted = false;
    RunHostEntry("Proxy check", [&] { accepted = mod->ProxyRefusal(node).empty(); });
    return accepted ? TRUE : FALSE;
}

bool MeshFromStrandsModifier::AddProxyObject(INode* node)
{
    bool added = false;
    RunHostEntry("AddProxyObject", [&] {
        const std::string refusal = ProxyRefusal(node);
        if (!refusal.empty()) {
            TAVRIN_LOG_WARNING("The node {} was not added as a proxy: {}.", node ? std::string(node->GetName()) : "(none)", refusal);
            return;
        }
        // The table is first made one longer, then the new last slot is filled. If the host
        // rejects the value, the old length is restored so that no empty slot stays behind.
        const int at = pblock->Count(Parameter_ProxyMesh);
        pblock->SetCount(Parameter_ProxyMesh, at + 1);
        added = pblock->SetValue(Parameter_ProxyMesh, 0, static_cast<ReferenceTarget*>(node), at) != FALSE;
        if (!added)
            pblock->SetCount(Parameter_ProxyMesh, at);
    });
    return added;
}

bool MeshFromStrandsModifier::RemoveProxyObject(INode* node)
{
    bool removed = false;
    RunHostEntry("RemoveProxyObject", [&] {
        // Deletes the first match and leaves at once, because the later indices shift down after a
        // deletion. One match is enough, as ProxyRefusal keeps a node from being added twice.
        for (int i = 0; i < pblock->Count(Parameter_ProxyMesh); ++i) {
            if (pblock->GetINode(Parameter_ProxyMesh, 0, i) == node) {
                pblock->Delete(Parameter_ProxyMesh, i, 1);
                removed = true;
                return;
            }
        }
    });
    return removed;
}

// ---- the operator record ----

void MeshFromStrandsModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                             Tavrin::Plugins::Kavrilon::Standalone::Operators::MeshFromHairParams& params)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    using Mapper = Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper;
    mapper.MapStrandGroupPattern(params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_StrandGroup);
    mapper.MapInt(params.meshType, Parameter_Type);
    mapper.MapBool(params.exportGuideMeshData, Parameter_GuideMeshExp);
    mapper.MapBool(params.tangentNormals, Parameter_TangNorm);
    mapper.MapBool(params.cameraFacingBillboards, Parameter_FaceCam);

    // The per-strand flags are packed in a single integer in the block, so they are fetched into a
    // local and spread over the channels below.
    int32_t perStrandBits = 0;
    mapper.MapInt(perStrandBits, Parameter_PstrUV);
    // Three parallel tables are read as one array of records. The calls in the lambda name no
    // parameter, so their order and types have to match the list of ids: method, stretch, base
    // channel.
    mapper.MapArray(params.mappingChannels, {Parameter_MapType, Parameter_CoordStretch, Parameter_BaseChannel},
                    [](Mapper::ElementMapper& element, Ops::MappingChannelParam& channel) {
                        element.MapInt(channel.method);
                        element.MapFloat(channel.coordinatesStretch);
                        element.MapInt(channel.baseChannel);
                    });
    // Here the index still equals the table index, so bit k belongs to element k. The k < 32 test
    // also protects the shift, which is undefined for a 32-bit value from 32 on.
    for (size_t k = 0; k < params.mappingChannels.size(); ++k)
        params.mappingChannels[k].perStrandUVCoordinates = k < 32 && ((static_cast<uint32_t>(perStrandBits) >> k) & 1u) != 0;
    // The atlas flags travel on the first channel only.
    if (!params.mappingChannels.empty()) {
        if (pblock->Count(Parameter_CreateTextureAtlas) > 0)
            mapper.MapTabBool(params.mappingChannels[0].createTextureAtlas, {Parameter_CreateTextureAtlas, 0});
        if (pblock->Count(Parameter_OneTextureIslandPerStrandGroup) > 0)
            mapper.MapTabBool(params.mappingChannels[0].oneTextureIslandPerStrandGroup, {Parameter_OneTextureIslandPerStrandGroup, 0});
    }
    // The vertex colour channel goes in front last of all, moving the table entries up by one: two
    // entries give three channels, with the tables' at 1 and 2. Done earlier, the insertion would
    // put the bits and atlas flags above on the wrong channels.
    Ops::MappingChannelParam vertexColors;
    vertexColors.perStrandUVCoordinates = true;
    params.mappingChannels.insert(params.mappingChannels.begin(), vertexColors);
    params.mappingChannelCount = static_cast<uint32_t>(params.mappingChannels.size());

    mapper.MapBool(params.materialIDs.useStrandGroupAsID, Parameter_MapIdStrGroup);
    mapper.MapChannel(params.materialIDs.channelOrNull, Parameter_ScatChan);
    mapper.MapTextureMapWithMapChannel(params.materialIDs.mapOrNull, Parameter_ScatMap, -1);
    mapper.MapBool(params.materialIDs.scatterRandomly, Parameter_ScatRand);
    mapper.MapInt(params.materialIDs.count, Parameter_NumMatIds);
    mapper.MapInt(params.crossSection.sideCount, Parameter_NumSides);
    // Mesh type 0 gets at least three sides in the record, so a stored value of 1 or 2 becomes 3.
    // The block keeps what the user entered.
    if (params.meshType == 0 && params.crossSection.sideCount < 3)
        params.crossSection.sideCount = 3;
    mapper.MapCurve(params.crossSection.shape, crossSectionCurve);
    mapper.MapMeshArray(params.proxyMesh.meshPtrs, Parameter_ProxyMesh);
    mapper.MapChannel(params.proxyMesh.distributionChannelOrNull, Parameter_ProxyDistributionChannel);
    mapper.MapTextureMapWithMapChannel(params.proxyMesh.distributionMapOrNull, Parameter_ProxyDistributionMap, -1);
    mapper.MapInt(params.proxyMesh.randomSeed, Parameter_Seed);
    mapper.MapBool(params.proxyMesh.inheritRotation, Parameter_InheritRot);
    mapper.MapBool(params.proxyMesh.inheritShape, Parameter_InheritShape);
    mapper.MapBool(params.proxyMesh.uniformScale, Parameter_UniScale);
    mapper.MapBool(params.proxyMesh.inheritWidth, Parameter_InheritWidth);
    mapper.MapBool(params.proxyMesh.inheritUVCoordinates, Parameter_InheritUV);
}

// ---- evaluation ----

void MeshFromStrandsModifier::SetGeneratorParameters(TimeValue t, MeshFromHairGenerator& generator, Interval& validity)
{
    namespace Gen = Tavrin::Plugins::Kavrilon;
    IParamBlock2* block = pblock;
    // Reading through this helper narrows validity with each parameter, so the finished object is
    // rebuilt as soon as one of them changes over time.
    const auto readInt = [&](ParamID id) {
        int value = 0;
        block->GetValue(id, t, value, validity);
        return value;
    };
    // Exactly 1 counts as true; another nonzero value reads as false.
    const auto readBool = [&](ParamID id) { return readInt(id) == 1; };

    const int type = readInt(Parameter_Type);
    // The clamp matches the parameter's range of 0 to 2, so the cast can't produce a type beyond
    // it.
    generator.SetMeshType(static_cast<Gen::MeshType>(std::clamp(type, 0, 2)));
    generator.strandGroupPattern = GetStrandGroupPattern(block, t, Parameter_StrandGroup, Parameter_StrandGroupPattern, validity);
    generator.proxyMesh.uniformScale = readBool(Parameter_UniScale);
    generator.proxyMesh.inheritRotation = readBool(Parameter_InheritRot);
    generator.proxyMesh.inheritShape = readBool(Parameter_InheritShape);
    generator.proxyMesh.inheritWidth = readBool(Parameter_InheritWidth);
    generator.proxyMesh.inheritUVCoordinates = readBool(Parameter_InheritUV);
    Texmap* proxyMap = mfsm::TexmapOf(block, Parameter_ProxyDistributionMap, t);
    // The wrapper is owned by the modifier while the generator gets a bare pointer, so it must
    // outlive the generator's work. The next call replaces it, which means a generator set up
    // earlier must not be used after that.
    proxyDistributionMap_ = proxyMap ? std::make_unique<HostTextureMap>(proxyMap, -1) : nullptr;
    generator.proxyMesh.distributionMapOrNull = Gen::TextureMapInput(proxyDistributionMap_.get(), false);
    // The host's map channel is shifted down by one for the generator: channel 1 becomes 0.
    // Without a map the value is 0 and there is no map to apply it to.
    generator.proxyDistributionMapChannel = proxyMap ? proxyMap->GetMapChannel() - 1 : 0;
    generator.proxyMesh.distributionChannelOrNull = Tavrin::Kavrilon::UnpackStrandChannel(readInt(Parameter_ProxyDistributionChannel));
    generator.proxyMesh.randomSeed = readInt(Parameter_Seed);
    generator.tangentNormals = readBool(Parameter_TangNorm);
    generator.SetConformToSurface(readInt(Parameter_ConformToSurface) == 1 ? Gen::ConformToSurface_SurfaceNormal
                                                                          : Gen::ConformToSurface_IgnoreSurface);
    const bool guideMesh = readBool(Parameter_GuideMeshExp);
    generator.exportGuideMeshData = guideMesh;

    // Cross-section.
    if (guideMesh) {
        // Guide mesh export uses one open segment without a shape, whatever the number of sides
        // says, and it also skips the per-channel settings further down.
        generator.crossSectionSegments = 1;
        generator.closedCrossSection = false;
        generator.crossSectionShape = nullptr;
    } else {
        const int sides = readInt(Parameter_NumSides);
        // Fewer than one side is raised to one. The curve is passed for ribbons only, as a pointer
        // to this modifier's member, so the modifier must outlive the generator.
        generator.SetSideCount(std::max(sides, 1), type == Gen::MeshType_Ribbon ? &crossSectionCurve : nullptr);
    }

    // Material ids.
    generator.materialIDs.count = readInt(Parameter_NumMatIds);
    generator.materialIDs.scatterRandomly = readBool(Parameter_ScatRand);
    Texmap* scatter = mfsm::TexmapOf(block, Parameter_ScatMap, t);
    scatterMap_ = scatter ? std::make_unique<HostTextureMap>(scatter, -1) : nullptr;
    generator.materialIDs.mapOrNull = Gen::TextureMapInput(scatterMap_.get(), false);
    generator.materialIDMapChannel = scatter ? scatter->GetMapChannel() - 1 : 0;
    generator.materialIDs.channelOrNull = Tavrin::Kavrilon::UnpackStrandChannel(readInt(Parameter_ScatChan));
    generator.materialIDs.useStrandGroupAsID = readBool(Parameter_MapIdStrGroup);

    // Mapping channels; channel 0 (vertex colours) always per strand, per vertex.
    const int numChans = readInt(Parameter_NumChans);
    // One more than the user's count, for the vertex colour channel: a count of 2 gives generator
    // channels 0, 1 and 2, where 1 and 2 read table entries 0 and 1.
    generator.mappingChannelCount = std::max(0, numChans + 1);
    const int perStrandBits = readInt(Parameter_PstrUV);
    if (!guideMesh) {
        const int count = std::max(0, numChans);
        std::vector<bool> atlas;
        std::vector<bool> islands;
        GetBoolTab(block, Parameter_CreateTextureAtlas, atlas);
        GetBoolTab(block, Parameter_OneTextureIslandPerStrandGroup, islands);
        // Slot 0 keeps the per-vertex method it is filled with here, since the loop below starts
        // at 1.
        std::vector<int32_t> methods(static_cast<size_t>(count) + 1, Gen::MappingMethod_PerVertex);
        std::vector<Gen::MappingChannelSettings> settings(static_cast<size_t>(count) + 1);
        settings[0].perStrandUVCoordinates = true;
        for (int k = 1; k <= count; ++k) {
            Gen::MappingChannelSettings& channel = settings[static_cast<size_t>(k)];
            methods[static_cast<size_t>(k)] = mfsm::TabInt(block, Parameter_MapType, t, k - 1, mfsm::kNewMapType, validity);
            channel.coordinatesStretch = mfsm::TabFloat(block, Parameter_CoordStretch, t, k - 1, mfsm::kNewCoordStretch, validity);
            channel.baseChannel = mfsm::TabInt(block, Parameter_BaseChannel, t, k - 1, mfsm::kNewBaseChannel, validity);
            // Channel k uses bit k - 1, the same assignment as in MapParamStruct. The cast to
            // unsigned makes the shift bring in zeros even for the default of -1.
            channel.perStrandUVCoordinates = k - 1 < 32 && (static_cast<uint32_t>(perStrandBits) >> (k - 1) & 1u) != 0;
            channel.createTextureAtlas = mfsm::BoolAt(atlas, k - 1);
            channel.oneTextureIslandPerStrandGroup = mfsm::BoolAt(islands, k - 1);
        }
        // Must run before the loop, which reads the method of each generator channel. That method
        // is copied into the prepared settings first, because assigning the whole record would
        // otherwise overwrite it with the default.
        generator.MapChannelTypes(methods);
        for (size_t i = 0; i < settings.size(); ++i) {
            settings[i].method = generator.mappingChannels[i].method;
            generator.mappingChannels[i] = settings[i];
        }
    }
    // The scatter map is brought up to date for time t before the generator can sample it. The
    // proxy distribution map gets the same in Data::Apply, and only for proxy meshes.
    UpdateTexmaps(validity, t, scatter);
}

void MeshFromStrandsModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // The host keeps one such record per place the modifier is applied. It is created on the first
    // evaluation and reused after that, with its link to the modifier set anew each time.
    if (!mc.localData)
        mc.localData = new Data(this);
    auto* data = static_cast<Data*>(mc.localData);
    data->modifier = this;
    Data::Apply(t, os, this);
}

void MeshFromStrandsModifier::Data::Apply(TimeValue t, ObjectState* os, MeshFromStrandsModifier* mod)
{
    namespace Gen = Tavrin::Plugins::Kavrilon;
    TAVRIN_CHECK_LOGIC(os != nullptr && os->obj != nullptr && mod != nullptr, "os != nullptr && os->obj != nullptr");
    Object* input = os->obj;
    // The interface is asked for by id and is null when the input carries no hair. The code below
    // goes on with a null hair, and the proxy branch then leaves its mesh empty.
    auto* hair = static_cast<Tavrin::Kavrilon::IHair*>(input->GetInterface(static_cast<ULONG>(HairInterfaceId)));
    mod->UpdateChannels(hair);

    // Starts with the validity of the input's geometry, which the settings then narrow. If the
    // input holds from 0 to 100 and a setting is animated at frame 10, what remains is the moment
    // being evaluated.
    Interval validity = input->ChannelValidity(t, GEOM_CHAN_NUM);
    MeshFromHairGenerator generator;
    mod->SetGeneratorParameters(t, generator, validity);
    auto* container = static_cast<Gen::IHairRenderingPropertiesContainer*>(
        input->GetInterface(static_cast<ULONG>(RenderingPropertiesContainerInterfaceId)));
    generator.SetHair(hair, hair ? container : nullptr);
    // Comes after the settings and the hair have been handed over, as this is the step that
    // readies the generator for both output branches.
    generator.Prepare();

    const int faceCam = mod->pblock->GetInt(Parameter_FaceCam, 0);
    Object* output = nullptr;
    // Four conditions must hold together: ribbon type, a running render, no guide mesh export, and
    // camera facing switched on. In the viewport a ribbon therefore takes the other branch and
    // becomes an ordinary mesh.
    if (generator.GetMeshType() == Gen::MeshType_Ribbon && mod->isRendering && !generator.exportGuideMeshData && faceCam == 1) {
        // The billboard object gets a clone of the input, because the input belongs to the
        // pipeline and may be changed or freed while the billboard is still in use.
        RemapDir remap;
        auto* copy = static_cast<Object*>(remap.CloneRef(input));
        output = new BillboardHairObject(copy, generator, validity);
    } else {
        TriObject* made = CreateNewTriObject();
        output = made;
        StrandMesh mesh;
        if (generator.GetMeshType() == Gen::MeshType_ProxyMesh) {
            Texmap* proxyMap = mfsm::TexmapOf(mod->pblock, Parameter_ProxyDistributionMap, t);
            UpdateTexmaps(validity, t, proxyMap);
            std::vector<std::unique_ptr<ConvertObjectGuard>> converted;
            std::vector<StrandMesh> proxies;
            for (int i = 0; i < mod->pblock->Count(Parameter_ProxyMesh); ++i) {
                INode* node = mod->pblock->GetINode(Parameter_ProxyMesh, t, i);
                // Empty slots and nodes that can't become a triangle mesh are passed over, so
                // proxies may be shorter than the table: with the second of three entries empty,
                // proxies 0 and 1 come from entries 0 and 2.
                if (!node)
                    continue;
                const ObjectState state = node->EvalWorldState(t, TRUE);
                if (!state.obj || !state.obj->CanConvertToType(triObjectClassID))
                    continue;
                auto guard = std::make_unique<ConvertObjectGuard>(state.obj, t, triObjectClassID);
                if (!guard->Get())
                    continue;
                proxies.emplace_back();
                CopyMeshToStrandMesh(static_cast<TriObject*>(guard->Get())->mesh, proxies.back());
                converted.push_back(std::move(guard));
            }
            // The addresses are taken in a second loop because emplace_back may move the earlier
            // elements. They hold only as long as the proxies vector, so the generate call has to
            // stay inside this block.
            for (const StrandMesh& proxy : proxies)
                generator.proxyMeshes.push_back(&proxy);
            if (hair)
                generator.GenerateProxyMesh(*hair, mesh);
        } else {
            generator.GenerateMesh(mesh, nullptr, nullptr);
        }
        CopyStrandMeshToMesh(mesh, made->mesh);
    }
    // Topology, geometry and texture coordinates were generated together from the same settings,
    // so they share one interval.
    for (int channel : {TOPO_CHAN_NUM, GEOM_CHAN_NUM, TEXMAP_CHAN_NUM})
        output->SetChannelValidity(channel, validity);
    // Unlocking lets later modifiers in the stack work on this object directly, without copying it
    // first.
    output->UnlockObject();
    os->obj = output;
}

// ---- strand meshes and host meshes ----

void CopyStrandMeshToMesh(const StrandMesh& from, Mesh& to)
{
    const int vertices = from.GetVertexCount();
    const int triangles = from.GetTriangleCount();
    // The host arrays are sized before they are written by index. Sizing them also drops the
    // previous contents, so the target may be a mesh already in use.
    to.setNumVerts(vertices);
    to.setNumFaces(triangles);
    for (int v = 0; v < vertices; ++v) {
        const auto& p = from.vertices[static_cast<size_t>(v)];
        to.verts[static_cast<size_t>(v)] = Point3(p.x(), p.y(), p.z());
    }
    for (int f = 0; f < triangles; ++f) {
        Face& face = to.faces[static_cast<size_t>(f)];
        // Three consecutive indices make a face: face 2 starts at position 6 and uses entries 6, 7
        // and 8.
        face.setVerts(&from.triangles[static_cast<size_t>(3 * f)]);
        face.setEdgeVisFlags(1, 1, 1);
        // Sharing one smoothing group lets the host smooth across every edge where no explicit
        // normal says otherwise.
        face.setSmGroup(1);
        // The id list may be shorter than the face list; faces beyond its end keep the id they
        // have.
        if (static_cast<size_t>(f) < from.materialIds.size())
            face.setMatID(from.materialIds[static_cast<size_t>(f)]);
    }
    const int channels = from.GetTextureChannelCount();
    // At least two maps are reserved, enough for channel 0 with vertex colours and channel 1 with
    // the first texture coordinates, even if the source has fewer.
    to.setNumMaps(std::max(channels, 2));
    for (int c = 0; c < channels; ++c) {
        const StrandMesh::Channel& source = from.channels[static_cast<size_t>(c)];
        to.setMapSupport(c, true);
        const int count = static_cast<int>(source.vertices.size());
        to.setNumMapVerts(c, count);
        // Fetched after the count is set, because resizing may move the array. The face pointer
        // below follows the same order.
        UVVert* uvs = to.mapVerts(c);
        for (int i = 0; i < count; ++i) {
            const auto& uv = source.vertices[static_cast<size_t>(i)];
            uvs[i] = UVVert(uv.x(), uv.y(), uv.z());
        }
        // The division drops an incomplete last triple, so the loop never reads past the end of
        // the index list.
        const int faces = static_cast<int>(source.faces.size() / 3);
        to.setNumMapFaces(c, faces);
        TVFace* tf = to.mapFaces(c);
        for (int f = 0; f < faces; ++f)
            tf[f].setTVerts(source.faces[static_cast<size_t>(3 * f)], source.faces[static_cast<size_t>(3 * f + 1)],
                            source.faces[static_cast<size_t>(3 * f + 2)]);
    }
    // Old explicit normals are removed first; otherwise a source without normals would leave those
    // of a previous mesh on the new faces.
    to.ClearSpecifiedNormals();
    if (!from.normals.empty()) {
        to.SpecifyNormals();
        MeshNormalSpec* spec = to.GetSpecifiedNormals();
        const int normals = static_cast<int>(from.normals.size());
        spec->SetNumNormals(normals);
        for (int n = 0; n < normals; ++n) {
            const auto& v = from.normals[static_cast<size_t>(n)];
            spec->SetNormal(n, Point3(v.x(), v.y(), v.z()));
            // A normal with no flag, or with a flag of 0, is stored as not explicit, which leaves
            // the host free to recompute it from the smoothing groups.
            spec->SetNormalExplicit(n, static_cast<size_t>(n) < from.normalSpecified.size() && from.normalSpecified[static_cast<size_t>(n)] != 0);
        }
        spec->SetNumFaces(triangles);
        for (int f = 0; f < triangles; ++f)
            for (int c = 0; c < 3; ++c)
                spec->Face(f).SetNormalID(c, from.GetNormalIndex(f, c));
    }
    // Vertices and faces were written straight into the arrays, which the host does not notice, so
    // its cached bounds, normals and edge data have to be discarded by hand.
    to.InvalidateGeomCache();
    to.InvalidateTopologyCache();
}

void CopyMeshToStrandMesh(const Mesh& from, StrandMesh& to)
{
    // Starts from an empty mesh, so nothing from an earlier use of the target remains. Vertices
    // and faces are then appended in host order, which keeps the indices valid as they are. Edge
    // visibility and smoothing groups are not carried over.
    to = StrandMesh();
    to.faceVertexCount = 3;
    to.vertices.reserve(from.verts.size());
    for (const Point3& p : from.verts)
        to.vertices.emplace_back(p.x, p.y, p.z);
    to.triangles.reserve(from.faces.size() * 3);
    to.materialIds.reserve(from.faces.size());
    for (const Face& face : from.faces) {
        for (int c = 0; c < 3; ++c)
            to.triangles.push_back(static_cast<int32_t>(face.getVert(c)));
        to.materialIds.push_back(face.getMatID());
    }
    // One slot is made per host map, including those without data. An unsupported map is skipped
    // in the loop but keeps its empty slot, so channel numbers stay the same on both sides.
    to.channels.resize(static_cast<size_t>(std::max(0, from.getNumMaps())));
    for (int c = 0; c < from.getNumMaps(); ++c) {
        if (!from.mapSupport(c))
            continue;
        StrandMesh::Channel& channel = to.channels[static_cast<size_t>(c)];
        const UVVert* uvs = from.mapVerts(c);
        for (int i = 0; i < from.getNumMapVerts(c); ++i)
            channel.vertices.emplace_back(uvs[i].x, uvs[i].y, uvs[i].z);
        const TVFace* tf = from.mapFaces(c);
        for (int f = 0; f < from.getNumMapFaces(c); ++f)
            for (int k = 0; k < 3; ++k)
                channel.faces.push_back(static_cast<int32_t>(tf[f].getTVert(k)));
    }
    // Explicit normals are optional. Without them the three normal lists stay empty, and
    // CopyStrandMeshToMesh takes an empty list to mean that none are to be specified.
    if (const MeshNormalSpec* spec = from.GetSpecifiedNormals(); spec && spec->GetNumNormals() > 0) {
        for (int n = 0; n < spec->GetNumNormals(); ++n) {
            const Point3& v = spec->Normal(n);
            to.normals.emplace_back(v.x, v.y, v.z);
            to.normalSpecified.push_back(spec->GetNormalExplicit(n) ? 1 : 0);
        }
        // Stores three normal indices per face, corner by corner, in the same layout as the vertex
        // indices.
        for (int f = 0; f < spec->GetNumFaces(); ++f)
            for (int c = 0; c < 3; ++c)
                to.normalFaces.push_back(spec->Face(f).GetNormalID(c));
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
