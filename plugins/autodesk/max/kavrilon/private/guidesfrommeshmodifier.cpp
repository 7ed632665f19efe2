/*
 * Turns the mesh flowing up a 3ds Max modifier stack into a guides object. Each evaluation finds
 * or creates the data of its modifier context, copies the input mesh, lets the shared base place
 * the roots and grow the strands, and puts a new guides object into the object state. The
 * context's data keeps its guides between evaluations, and change notices mark roots stale through
 * isUpToDate or InvalidateRoots. The rest declares the parameter block, upgrades it after loading,
 * passes the surface node on when the stack collapses and maps the parameters to a standalone
 * operator.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"

#include <algorithm>

#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "operators/generators/guidesfrommesh.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier/guidesfrommeshmodifierdlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "platform/max/core/inode.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace guidesfrommeshmodifier_detail {

// One pointer for all instances, set while a modifier is open for editing and null otherwise.
// ForceRootRegeneration does nothing while it is null.
IObjParam* editedInterface = nullptr;

using M = GuidesFromMeshModifier;

// Filled by position, so the entries must follow the field order of RootCacheParameterIds. A swap
// between two ids would still compile.
const RootCacheParameterIds kRootCacheIds = {
    M::Parameter_RememberPositions,     M::Parameter_CacheFaces,           M::Parameter_CacheBarycentricCoordinates,
    M::Parameter_CachedRootRotations,   M::Parameter_CachedStrandIds,      M::Parameter_DetachRoots,
    M::Parameter_DetachedRootPositions, M::Parameter_DetachedRootDirections, M::Parameter_ForceSequentialStrandIds,
};


// Also filled by position. The -1 stands in the uniformRandomness slot, which this modifier lacks,
// so ReadGeneratorParameters leaves the generator's jitter alone.
const GeneratorParameterIds kGeneratorIds = {
    M::Parameter_GuideLength,     M::Parameter_Count,           M::Parameter_UvChannel,       M::Parameter_RandSeed,
    -1,                           M::Parameter_NumSegs,         M::Parameter_UseMatId,        M::Parameter_MatId,
    M::Parameter_Method,          M::Parameter_Randomness,      M::Parameter_UseSubSel,       M::Parameter_DistrMap,
    M::Parameter_DistrChan,       M::Parameter_DistrMapInvert,  M::Parameter_DisplacementMap, M::Parameter_DisplacementOffset,
    M::Parameter_DisplacementMapInvert, M::Parameter_TopoOrient, M::Parameter_GlobalSegmentOrientations,
};

// Deleter for the shared pointer below: a Max object is released through DeleteThis rather than
// with plain delete.
void DeleteTriObject(TriObject* object)
{
    if (object)
        object->DeleteThis();
}

}  // namespace guidesfrommeshmodifier_detail

namespace gfmm = guidesfrommeshmodifier_detail;

IObjParam* GuidesFromMeshEditedInterface() { return gfmm::editedInterface; }

// Built once, on the first call, by the lambda that initialises the static pointer; later calls
// return the same descriptor. Parameter ids tie it to the id tables above and to the name map, so
// a new parameter may need an entry in those too.
ParamBlockDesc2& GuidesFromMeshModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        // P_MULTIMAP lets the block feed two rollouts: map 0 for root distribution and map 1 for
        // guide generation. Parameters marked Map(1) have their control in the second.
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        constexpr DWORD tab = P_VARIABLE_SIZE;
        d->AddMap({0, 101, 19, 4000, GetRootDistributionDlgProc()});
        d->AddMap({1, 108, 101, 4000, GetGuideGenerationDlgProc()});
        // This default serves blocks whose scene holds no method and is the fallback for an
        // out-of-range one. A newly created modifier gets 7 from the constructor instead.
        d->AddParam(Parameter_Method, "method", TYPE_INT, P_ANIMATABLE, 106).Default(2).Range(0, 7);
        d->AddParam(Parameter_UvChannel, "uvChannel", TYPE_INT, P_ANIMATABLE, 425)
            .Default(1).Range(1, 999).Spinner(EDITTYPE_INT, 1492, 1498, 1.0f);
        d->AddParam(Parameter_Count, "count", TYPE_INT, P_ANIMATABLE, 105)
            .Default(300).Range(1, 999999999).Spinner(EDITTYPE_INT, 1490, 1496, -1.0f);
        d->AddParam(Parameter_UseMatId, "useMatID", TYPE_BOOL, 0, 104).Default(0).Control(TYPE_SINGLECHECKBOX, {1000});
        d->AddParam(Parameter_MatId, "matID", TYPE_INT, P_ANIMATABLE, 103)
            .Default(2).Range(1, 9999).Spinner(EDITTYPE_INT, 1491, 1497, -1.0f);
        d->AddParam(Parameter_UseSubSel, "useSubSel", TYPE_BOOL, 0, 102).Default(1).Control(TYPE_SINGLECHECKBOX, {1001});
        d->AddParam(Parameter_RandSeed, "randSeed", TYPE_INT, P_ANIMATABLE, 7)
            .Default(1).Range(1, 9999).Spinner(EDITTYPE_INT, 1493, 1499, -1.0f);
        d->AddParam(Parameter_TopoOrient, "topoOrient", TYPE_BOOL, 0, 276).Default(1).Control(TYPE_SINGLECHECKBOX, {1003});
        d->AddParam(Parameter_GlobalSegmentOrientations, "globalSegmentOrientations", TYPE_BOOL, 0, 969)
            .Default(0).Control(TYPE_SINGLECHECKBOX, {1007});
        d->AddParam(Parameter_DisplacementMap, "displacementMap", TYPE_TEXMAP, 0, 1847).Control(TYPE_TEXMAPBUTTON, {1844});
        d->AddParam(Parameter_DisplacementMapInvert, "displacementMapInvert", TYPE_BOOL, 0, 486)
            .Default(0).Control(TYPE_CHECKBUTTON, {1467});
        d->AddParam(Parameter_DisplacementOffset, "displacementOffset", TYPE_WORLD, P_ANIMATABLE, 1848)
            .Default(0.0f).Range(-999999.0f, 999999.0f).Spinner(EDITTYPE_POS_UNIVERSE, 1845, 1846, -1.0f);
        d->AddParam(Parameter_DisplacementMapMinimumValue, "displacementMapMinimumValue", TYPE_FLOAT, P_ANIMATABLE, 868)
            .Default(0.0f).Range(-9999.0f, 9999.0f).Spinner(EDITTYPE_FLOAT, 1847, 1848, -1.0f);
        d->AddParam(Parameter_RememberPositions, "rememberPositions", TYPE_BOOL, P_RESET_DEFAULT, 426)
            .Default(0).Control(TYPE_CHECKBUTTON, {1420});
        d->AddParam(Parameter_DetachRoots, "detachRoots", TYPE_BOOL, P_RESET_DEFAULT, 549)
            .Default(0).Control(TYPE_CHECKBUTTON, {1005});
        // The six tables have no control. They start empty and are sized by the root cache code,
        // and because they belong to the block they are saved with the scene.
        d->AddParam(Parameter_DetachedRootPositions, "detachedRootPositions", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_DetachedRootDirections, "detachedRootDirections", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_CacheFaces, "cacheFaces", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_CacheBarycentricCoordinates, "cacheBarycentricCoordinates", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_CachedRootRotations, "cachedRootRotations", TYPE_FLOAT_TAB, tab, 0);
        d->AddParam(Parameter_CachedStrandIds, "cachedStrandIds", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_DistrMap, "distrMap", TYPE_TEXMAP, 0, 114).Map(1).Control(TYPE_TEXMAPBUTTON, {1164});
        d->AddParam(Parameter_DistrMapInvert, "distrMapInvert", TYPE_BOOL, 0, 486)
            .Default(0).Map(1).Control(TYPE_CHECKBUTTON, {1469});
        // The default is 50 times the plug-in's length scale, so it depends on that scale rather
        // than being a fixed number of units.
        d->AddParam(Parameter_GuideLength, "guideLength", TYPE_WORLD, P_ANIMATABLE, 107)
            .Default(50.0f * Tavrin::Plugins::GetDefaultLengthScale()).Range(0.00001f, 999999.0f).Map(1)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1492, 1498, -1.0f);
        d->AddParam(Parameter_NumSegs, "numSegs", TYPE_INT, P_ANIMATABLE, 8)
            .Default(10).Range(2, 9999).Map(1).Spinner(EDITTYPE_INT, 1003, 1500, -1.0f);
        d->AddParam(Parameter_Randomness, "randomness", TYPE_PCNT_FRAC, P_ANIMATABLE, 20)
            .Default(0.2f).Range(0.0f, 1.0f).Map(1).Spinner(EDITTYPE_POS_FLOAT, 1493, 1499, -1.0f);
        // 0 means no mesh channel drives the distribution; OnInputChanged tests for exactly that.
        d->AddParam(Parameter_DistrChan, "distrChan", TYPE_INT, P_RESET_DEFAULT, 0).Default(0);
        d->AddParam(Parameter_ForceSequentialStrandIds, "forceSequentialStrandIds", TYPE_BOOL, 0, 841)
            .Default(0).Map(1).Control(TYPE_SINGLECHECKBOX, {1603});
        // The default of 0 marks a block loaded from a scene that holds no version, which the
        // upgrade then treats as old.
        d->AddParam(Parameter_Version, "version", TYPE_INT, 0, 840).Default(0);
        return d;
    }();
    return *desc;
}

// New modifiers start at the current version and with method 7. When loading, both are left alone,
// since writing version 2 would hide an old block from the upgrade that runs after the load.
GuidesFromMeshModifier::GuidesFromMeshModifier(bool loading) : GenerationModifier(ClassRow, BlockDescription())
{
    if (!loading && pblock) {
        pblock->SetValue(Parameter_Version, 0, 2);
        pblock->SetValue(Parameter_Method, 0, 7);
    }
}

GuidesFromMeshModifier::~GuidesFromMeshModifier() = default;

// The names differ in places from those in the block: "length" leads to guideLength and
// "pointCount" to numSegs. The map is built on the first call and shared by all instances.
const std::map<std::string, int32_t>& GuidesFromMeshModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"distribution", Parameter_Method},
        {"count", Parameter_Count},
        {"length", Parameter_GuideLength},
        {"lengthRandomness", Parameter_Randomness},
        {"pointCount", Parameter_NumSegs},
        {"randomSeed", Parameter_RandSeed},
        {"topologyBasedOrientation", Parameter_TopoOrient},
        {"detachRoots", Parameter_DetachRoots},
        {"detachedRootPositions", Parameter_DetachedRootPositions},
        {"detachedRootDirections", Parameter_DetachedRootDirections},
        {"rememberRoots", Parameter_RememberPositions},
    });
    return names;
}

// Copies the mark but neither guides, mesh nor face counts. The copy's counts therefore start at
// -1, and its first evaluation restores remembered roots or generates its own.
LocalModData* GuidesFromMeshModifier::Data::Clone()
{
    auto* copy = new Data(modifier);
    copy->regenerationMark = regenerationMark;
    return copy;
}

const RootCacheParameterIds& GuidesFromMeshModifier::Data::GetParameterIds() { return gfmm::kRootCacheIds; }

// The texture adapter is kept in a member, so it outlives the generator, which exists only inside
// Apply.
void GuidesFromMeshModifier::Data::SetGeneratorParameters(TimeValue t,
                                                          Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator,
                                                          Guides& target, Interval& validity)
{
    ReadGeneratorParameters(GetOwnerParamBlock(), gfmm::kGeneratorIds, t, generator, target, validity, distributionMap_);
}

// Builds the whole output before touching os->obj. Every early return therefore leaves the
// incoming object in the stack, and the mesh passes through unchanged.
void GuidesFromMeshModifier::Data::ApplyModifier(TimeValue t, ObjectState* os, GuidesFromMeshModifier* mod)
{
    if (!TAVRIN_CHECK(mod != nullptr, "modifierInstance != nullptr"))
        return;
    if (!os || !os->obj || !os->obj->CanConvertToType(triObjectClassID))
        return;
    Object* converted = os->obj->ConvertToType(t, triObjectClassID);
    if (!converted)
        return;
    // Drops the counts so that Apply makes new roots even though the mesh may have the same size
    // as before.
    if (!mod->isUpToDate)
        InvalidateRoots();
    TriObject* made = nullptr;
    // A conversion that made a new object hands it to us. If the input was already a TriObject,
    // conversion returns that same object, which belongs to the pipeline, so a clone is taken;
    // otherwise the deleter below would destroy the stack's own mesh.
    if (converted != os->obj) {
        made = static_cast<TriObject*>(converted);
    } else {
        RemapDir remap;
        made = static_cast<TriObject*>(os->obj->Clone(remap));
    }
    if (!made)
        return;
    meshObject = std::shared_ptr<TriObject>(made, gfmm::DeleteTriObject);
    // Shares ownership with meshObject while pointing at the mesh inside it, so holding the mesh
    // keeps the whole TriObject alive.
    mesh = std::shared_ptr<Mesh>(meshObject, &meshObject->mesh);
    if (mesh->getNumVerts() < 3 || mesh->getNumFaces() < 1)
        return;

    // Set before Apply and before the guides are copied to the output, so both see the current
    // displacement map and offset.
    StoreDisplacementSettings(mod->pblock, gfmm::kGeneratorIds, t, guides);

    // Starts from how long the input mesh holds and is narrowed by each animated parameter that
    // Apply reads. The final interval goes to the output's channels below.
    Interval validity = meshObject->ObjectValidity(t);
    if (!Apply(t, guides, *mesh, mesh, validity))
        return;
    GuidesObject* output = CreateGuidesObject();
    if (!output)
        return;
    // The output shares ownership of the mesh, because the next evaluation replaces meshObject
    // while this output may still be in use.
    output->distributionMeshOwner = meshObject;
    output->distributionMesh = &meshObject->mesh;
    // The output receives a copy. The guides kept here must survive, as an evaluation that does
    // not regenerate reuses their roots. Channel updates on the next line thus go to the copy
    // alone.
    output->GetOwnGuides() = guides;
    mod->UpdateChannels(&output->GetOwnGuides());
    // Each of these channels gets the same interval, so outside it Max asks for a new evaluation
    // instead of reusing cached strands.
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, validity);
    os->obj = output;
}

void GuidesFromMeshModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // One modifier can sit on several nodes, each with its own context, so roots and guides are
    // kept per context and created on first use.
    if (!mc.localData)
        mc.localData = new Data(this);
    auto* data = static_cast<Data*>(mc.localData);
    // Set on each evaluation because cloned data still points to the modifier it was cloned from.
    data->modifier = this;
    data->ApplyModifier(t, os, this);
    if (rememberRootsChangePending) {
        data->rememberRootsChanged = true;
        rememberRootsChangePending = false;
    }
    isUpToDate = true;
}

// The listed parameters change where roots lie or how they are numbered, or displace them, so they
// mark the roots stale. Guide length, for one, is left to the default branch: it is read on each
// attached evaluation and needs no new roots.
void GuidesFromMeshModifier::OnBlockChanged(ParamID changed, PartID, RefMessage)
{
    switch (changed) {
    case Parameter_Method:
    case Parameter_Count:
    case Parameter_DistrMap:
    case Parameter_DistrChan:
    case Parameter_UvChannel:
    case Parameter_DisplacementMap:
    case Parameter_DisplacementOffset:
    case Parameter_DistrMapInvert:
    case Parameter_DisplacementMapInvert:
    case Parameter_ForceSequentialStrandIds:
        isUpToDate = false;
        // Follows the clearing of isUpToDate, so an evaluation set off by this message already
        // finds the roots stale.
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
        break;
    case Parameter_RememberPositions:
        UpdateRootCachingControls(*this);
        rememberRootsChangePending = true;
        break;
    default:
        break;
    }
}

// Covers input changes that leave the face and vertex counts alone and that Apply could not notice
// from the counts.
void GuidesFromMeshModifier::OnInputChanged(const Interval&, PartID part, RefMessage message, ModContext* mc)
{
    if (!pblock)
        return;
    // Matters when a mesh colour channel steers the distribution: new colours then call for new
    // roots. The part must be exactly these two bits, so a wider change does not match here.
    if (message == REFMSG_CHANGE && part == (PART_TEXMAP | PART_VERTCOLOR) && pblock->GetInt(Parameter_DistrChan, 0) != 0)
        isUpToDate = false;
    // With the selection filter on, picking other faces changes which ones may carry roots. Just
    // the context that reported the change is invalidated.
    if (IsSelectionOnlyChange(part) && pblock->GetInt(Parameter_UseSubSel, 0) != 0 && mc && mc->localData)
        static_cast<Data*>(mc->localData)->InvalidateRoots();
}

void GuidesFromMeshModifier::OnBeginEdit(IObjParam* ip) { gfmm::editedInterface = ip; }

void GuidesFromMeshModifier::OnEndEdit(IObjParam*) { gfmm::editedInterface = nullptr; }

// Marks the roots of every listed context stale while the modifier is open for editing. Remembered
// roots still win: Apply restores them and does not generate.
void GuidesFromMeshModifier::ForceRootRegeneration()
{
    if (!gfmm::editedInterface)
        return;
    // The first loop clears all marks and the second skips entries already marked, so data that
    // appears twice in the list is invalidated once. The marks stay set until the next call clears
    // them.
    std::vector<LocalModData*> list = GetLocalModDataList();
    for (LocalModData* data : list)
        static_cast<Data*>(data)->regenerationMark = false;
    for (LocalModData* data : list) {
        auto* own = static_cast<Data*>(data);
        if (own->regenerationMark)
            continue;
        own->InvalidateRoots();
        own->regenerationMark = true;
    }
}

void GuidesFromMeshModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

// After a collapse to baked guides, records in parameter 0 of the baked object the node whose
// surface the guides grew on. It does nothing if the result is another kind of object or there is
// no derived object.
void GuidesFromMeshModifier::NotifyPostCollapse(INode*, Object* collapsed, IDerivedObject* derived, int)
{
    RunHostEntry("Collapse", [&] {
        if (!collapsed || collapsed->ClassID() != BakedGuidesObjectClassId || !derived)
            return;
        ReferenceTarget* base = derived->GetObjRef();
        INode* surface = nullptr;
        auto* baseObject = dynamic_cast<Object*>(base);
        // If the stack already stood on baked guides or hair, that object is not the surface
        // itself, so the node it recorded is carried over. For any other base the node that
        // depends on it is looked up.
        if (baseObject && (baseObject->ClassID() == BakedGuidesObjectClassId || baseObject->ClassID() == BakedHairObjectClassId)) {
            if (IParamBlock2* block = baseObject->GetParamBlock(0))
                surface = block->GetINode(0, 0);
        } else {
            surface = FindDependentNode(base);
        }
        // When no node was found, a null is written.
        if (IParamBlock2* block = collapsed->GetParamBlock(0))
            block->SetValue(0, 0, surface);
    });
}

// The lambda reads pblock when the load has finished, so the upgrade works on the block this
// modifier holds by then, not on the one from before loading.
IOResult GuidesFromMeshModifier::Load(ILoad* load)
{
    RegisterGuidesFromMeshUpgrade(load, [this] { return pblock; }, Parameter_Version, Parameter_ForceSequentialStrandIds);
    return GenerationModifier::Load(load);
}


// Fills the operator's parameters from the same block ids the modifier evaluates with. Cached
// rotations and detached roots are not passed on.
void GuidesFromMeshModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                            Tavrin::Plugins::Kavrilon::Standalone::Operators::GuidesFromMeshParams& params)
{
    using Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper;
    using Tavrin::Plugins::Kavrilon::Standalone::Operators::RememberedGuideRootParam;
    mapper.MapInt(params.randomSeed, Parameter_RandSeed);
    mapper.MapSourceObject(params.distributionMeshPtr);
    auto& distribution = params.rootDistribution;
    mapper.MapBool(distribution.rememberRootPositions, Parameter_RememberPositions);
    // Has to come before the sequential id test further down, which reads the mapped method.
    mapper.MapEnum(distribution.method, Parameter_Method);
    mapper.MapInt(distribution.desiredRootCount, Parameter_Count);
    mapper.MapInt16(distribution.uvChannel, Parameter_UvChannel);
    bool useMaterialId = false;
    if (mapper.GetBool(Parameter_UseMatId, useMaterialId)) {
        uint16_t materialId = 0;
        mapper.MapInt16(materialId, Parameter_MatId);
        distribution.faceFilter.materialIDOrNull = materialId;
    }
    mapper.MapBool(distribution.faceFilter.selectedOnly, Parameter_UseSubSel);
    // No block parameter supplies this list, so anything already in the struct is removed.
    distribution.faceFilter.includedFaces.clear();
    mapper.MapBool(distribution.topologyBasedOrientation, Parameter_TopoOrient);
    // Both textures are mapped with the distribution's UV channel, here and for the density map
    // below.
    mapper.MapTextureMap(distribution.displacement.mapOrNull, Parameter_DisplacementMap, Parameter_DisplacementMapInvert,
                         Parameter_UvChannel);
    mapper.MapLength(distribution.displacement.multiplier, Parameter_DisplacementOffset);
    mapper.MapTextureMap(distribution.map.mapOrNull, Parameter_DistrMap, Parameter_DistrMapInvert, Parameter_UvChannel);
    mapper.MapMeshColorChannel(distribution.map.meshColorChannelOrNull, Parameter_DistrChan);
    // Mapped first and then possibly overruled: with method 4 or 6 the option ends up false even
    // if the user turned it on.
    mapper.MapBool(params.useSequentialStrandIDs, Parameter_ForceSequentialStrandIds);
    // Vertex and face-centre roots take their order from the mesh, not from a sequence.
    if (distribution.method == 4 || distribution.method == 6)
        params.useSequentialStrandIDs = false;
    mapper.MapLength(params.guide.length, Parameter_GuideLength);
    mapper.MapFloat(params.guide.lengthRandomness, Parameter_Randomness);
    mapper.MapInt(params.guide.pointCount, Parameter_NumSegs);
    // Zips two parallel tables into one array of roots. The calls in the lambda follow the order
    // of the ids: the integer comes from the face table, the vector from the barycentric one. Two
    // weights are enough, since the three sum to 1: 0.2 and 0.3 leave 0.5.
    mapper.MapArray(params.rememberedRoots.roots, {Parameter_CacheFaces, Parameter_CacheBarycentricCoordinates},
                    [](ParamStructMapper::ElementMapper& element, RememberedGuideRootParam& root) {
                        element.MapInt(root.meshSurfacePosition.faceIndex);
                        element.MapVector2(root.meshSurfacePosition.barycentricCoordinate);
                    });
    // Ids travel as a separate array, matched to the roots above by index.
    mapper.MapIntArray(params.rememberedRoots.strandIDs, Parameter_CachedStrandIds);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
