/*
 * Puts hair grown from guides into the host's modifier stack and keeps its parameter block, panel
 * and render state in step. A block change reaches OnBlockChanged, which couples the view count,
 * render count and share and notifies dependents; the next Evaluate passes the input to the Data
 * object kept in that modifier context. Rendering and collapse switch the render state on before
 * the hair is evaluated and off afterwards. The panel state is shared by the whole class and
 * filled between BeginEditParams and EndEditParams, so code that reads it has to expect null
 * outside an edit.
 */
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "nativetools/log.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/hairrootscache.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/fp/paramtype.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/viewport/hitrecords.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/cpparammap.h"
#include "plugins/autodesk/max/services/pluginmodule.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier/hairfromguidesmodifierdlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier/hairfromguidesmodifiermodes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesmodifier_detail {

// Set by BeginEditParams and cleared by EndEditParams. Null means that no modifier of the class is
// being edited, and EditedData, SetSubObjectLevel and EnterIsolateHairLevel test it for that.
IObjParam* editedInterface = nullptr;

using M = HairFromGuidesModifier;

// Changes that move roots or change what is made from them.
bool IsRootAffecting(ParamID id)
{
    // OnBlockChanged returns right after handling an id listed here. The view count, render count
    // and share must therefore stay out of this list, or the code that keeps the three consistent
    // would no longer run.
    switch (id) {
    case M::Parameter_Method:
    case M::Parameter_UseMatId:
    case M::Parameter_MatId:
    case M::Parameter_UseSubSel:
    case M::Parameter_Interpolation:
    case M::Parameter_DistrMap:
    case M::Parameter_GuideProx:
    case M::Parameter_GpDist:
    case M::Parameter_PartMap:
    case M::Parameter_RootTopo:
    case M::Parameter_RootTM:
    case M::Parameter_SurfaceDependency:
    case M::Parameter_GuideDep:
    case M::Parameter_DistrChan:
    case M::Parameter_UvChannel:
    case M::Parameter_DisplacementMap:
    case M::Parameter_DisplacementOffset:
    case M::Parameter_DisplacementMapInvert:
    case M::Parameter_DistrMapInvert:
    case M::Parameter_CacheFilePath:
        return true;
    default:
        return false;
    }
}

// The view count from the render count and the share, rounded up in single precision as the
// block stores them.
int ViewCountFromShare(int denseCount, float share)
{
    // The product must be rounded to float before ceil sees it. 0.1f is slightly above 0.1, so
    // 10000 * 0.1f carried in double is a little over 1000 and would round up to 1001; as a float
    // it is exactly 1000.
    const float product = static_cast<float>(denseCount) * share;
    return static_cast<int>(std::ceil(product));
}

}  // namespace hairfromguidesmodifier_detail

namespace hfgm = hairfromguidesmodifier_detail;

// Gives code outside this source file read access to the pointer; it returns null outside an edit.
IObjParam* HairFromGuidesEditedInterface() { return hfgm::editedInterface; }

// ---- the scripting mix-in ----

FPInterfaceDesc* HairFromGuidesModifierFPInterface::GetDescByID(Interface_ID id)
{
    // The description comes from the class table, so the script functions are published with the
    // class and not built here.
    return PublishedDescriptionOf(TableDescriptor(HairFromGuidesModifier::ClassRow), id);
}

FPStatus HairFromGuidesModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    // Rejects unknown ids before the host entry is opened. After this test the default case below
    // stands for the getter, so a function id added to the range needs its own case.
    if (fid < Function_InvalidateCache || fid > Function_GetCacheRenderHairPositions)
        return FPS_NO_SUCH_FUNCTION;
    // A script call is a host entry: a failure is logged and goes no further.
    const bool done = RunHostEntry("Hair from Guides script function", [&] {
        switch (fid) {
        case Function_InvalidateCache:
            InvalidateCache();
            break;
        case Function_CreatePartings:
            CreatePartings();
            break;
        case Function_DeleteSelPartings:
            DeleteSelPartings();
            break;
        case Function_SetCacheRenderHairPositions:
            // A call without an argument is read as false.
            SetCacheRenderHairPositions(params && params->Count() > 0 ? params->params[0].i != 0 : false);
            break;
        default:
            result = FPValue(TYPE_BOOL, GetCacheRenderHairPositions() ? 1 : 0);
            break;
        }
    });
    // A failed host entry becomes FPS_FAIL, so the script sees a failed call instead of an
    // exception crossing into the host.
    return done ? FPS_OK : FPS_FAIL;
}

// ---- the block ----

ParamBlockDesc2& HairFromGuidesModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        // Built on the first call and shared by every instance, since the constructor passes this
        // one description to its base.
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        // The cache and parting tables have no fixed length and get no initial value; they start
        // empty and are filled at run time.
        constexpr DWORD tab = P_VARIABLE_SIZE | P_NO_INIT;
        // The map ids, dialogs and titles here are the same as in kRollouts, which opens the
        // rollouts. A rollout added or renumbered in one place has to be changed in the other too.
        d->AddMap({0, 101, 19, 4000, nullptr});
        d->AddMap({1, 163, 277, 4000, nullptr});
        d->AddMap({2, 112, 115, 4000, nullptr});
        d->AddMap({3, 142, 201, 4000, nullptr});
        d->AddMap({4, 527, 967, 4000, nullptr});
        d->AddParam(Parameter_Method, "method", TYPE_INT, P_ANIMATABLE, 106).Default(2).Range(0, 7);
        d->AddParam(Parameter_UvChannel, "uvChannel", TYPE_INT, P_ANIMATABLE, 425)
            .Default(1).Range(1, 999).Spinner(EDITTYPE_INT, 1492, 1498, 1.0f);
        d->AddParam(Parameter_Count, "count", TYPE_INT, P_ANIMATABLE, 105)
            .Default(1000).Range(1, 999999999).Spinner(EDITTYPE_INT, 1490, 1496, -1.0f);
        d->AddParam(Parameter_UseMatId, "useMatID", TYPE_BOOL, 0, 104).Default(0).Control(TYPE_SINGLECHECKBOX, {1000});
        d->AddParam(Parameter_MatId, "matID", TYPE_INT, P_ANIMATABLE, 103)
            .Default(2).Range(1, 9999).Spinner(EDITTYPE_INT, 1491, 1497, -1.0f);
        d->AddParam(Parameter_UseSubSel, "useSubSel", TYPE_BOOL, 0, 102).Default(0).Control(TYPE_SINGLECHECKBOX, {1001});
        d->AddParam(Parameter_RandSeed, "randSeed", TYPE_INT, P_ANIMATABLE, 7)
            .Default(2).Range(1, 9999).Spinner(EDITTYPE_INT, 1493, 1499, -1.0f);
        d->AddParam(Parameter_TopoOrient, "topoOrient", TYPE_BOOL, 0, 276).Default(1).Control(TYPE_SINGLECHECKBOX, {1003});
        d->AddParam(Parameter_GlobalSegmentOrientations, "globalSegmentOrientations", TYPE_BOOL, 0, 969)
            .Default(0).Control(TYPE_SINGLECHECKBOX, {1007});
        d->AddParam(Parameter_DisplacementMap, "displacementMap", TYPE_TEXMAP, 0, 1847).Control(TYPE_TEXMAPBUTTON, {1844});
        d->AddParam(Parameter_DisplacementMapInvert, "displacementMapInvert", TYPE_BOOL, 0, 486)
            .Default(0).Control(TYPE_CHECKBUTTON, {1467});
        d->AddParam(Parameter_DisplacementOffset, "displacementOffset", TYPE_FLOAT, P_ANIMATABLE, 1848)
            .Default(0.0f).Range(-9999.0f, 9999.0f).Spinner(EDITTYPE_FLOAT, 1845, 1846, -1.0f);
        d->AddParam(Parameter_DisplacementMapMinimumValue, "displacementMapMinimumValue", TYPE_FLOAT, P_ANIMATABLE, 868)
            .Default(0.0f).Range(-9999.0f, 9999.0f).Spinner(EDITTYPE_FLOAT, 1847, 1848, -1.0f);
        d->AddParam(Parameter_RememberPositions, "rememberPositions", TYPE_BOOL, 0, 426)
            .Default(0).Control(TYPE_CHECKBUTTON, {1420});
        d->AddParam(Parameter_CacheFilePath, "cacheFilePath", TYPE_FILENAME, P_RESET_DEFAULT, 1085)
            .Default("").Control(TYPE_EDITBOX, {1682});
        d->AddParam(Parameter_CacheFaces, "cacheFaces", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_CacheBarycentricCoordinates, "cacheBarycentricCoordinates", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_CachedGuideDependencyOffsets, "cachedGuideDependencyOffsets", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_CacheGuideDependencyIndices, "cacheGuideDependencyIndices", TYPE_INT_TAB, tab, 0);
        d->AddParam(Parameter_CacheGuideDependencyWeights, "cacheGuideDependencyWeights", TYPE_FLOAT_TAB, tab, 0);
        d->AddParam(Parameter_CacheStrandIds, "cacheStrandIds", TYPE_INT_TAB, tab, 0);
        // Ties a check box to its rollout and its control in one step. The definition arrives by
        // reference with its default already set, so the order of the calls in each line matters.
        auto checkBox = [](ParamDef& def, MapID map, int control) { def.Map(map).Control(TYPE_SINGLECHECKBOX, {control}); };
        checkBox(d->AddParam(Parameter_RootTopo, "rootTopo", TYPE_BOOL, 0, 278).Default(0), 1, 1010);
        checkBox(d->AddParam(Parameter_RootTM, "rootTM", TYPE_BOOL, 0, 279).Default(1), 1, 1011);
        checkBox(d->AddParam(Parameter_SurfaceDependency, "surfaceDependency", TYPE_BOOL, 0, 280).Default(1), 1, 1012);
        checkBox(d->AddParam(Parameter_GuideDep, "guideDep", TYPE_BOOL, 0, 281).Default(1), 1, 1013);
        checkBox(d->AddParam(Parameter_GeneratePerStrandData, "generatePerStrandData", TYPE_BOOL, 0, 849).Default(1), 1, 1014);
        checkBox(d->AddParam(Parameter_GeneratePerVertexData, "generatePerVertexData", TYPE_BOOL, 0, 851).Default(0), 1, 1015);
        checkBox(d->AddParam(Parameter_ViewCountFromRender, "viewCountFromRender", TYPE_BOOL, P_ANIMATABLE, 1842)
                     .Default(0)
                     .EnableControls({Parameter_ViewCountPercentage}),
                 2, 1838);
        // A fraction from 0 to 1 that the host shows as a percentage. The three defaults agree
        // with each other: 1000 view hairs out of 10000 render hairs is 0.1.
        d->AddParam(Parameter_ViewCountPercentage, "viewCountPercentage", TYPE_PCNT_FRAC, P_ANIMATABLE, 1843)
            .Default(0.1f).Range(0.0f, 1.0f).Map(2).Spinner(EDITTYPE_FLOAT, 1839, 1840, 0.1f);
        d->AddParam(Parameter_DenseCount, "denseCount", TYPE_INT, P_ANIMATABLE, 116)
            .Default(10000).Range(3, 999999999).Map(2).Spinner(EDITTYPE_INT, 1020, 1021, -1.0f);
        checkBox(d->AddParam(Parameter_Instance, "instance", TYPE_BOOL, 0, 117).Default(0), 2, 1022);
        d->AddParam(Parameter_GuideArea, "guideArea", TYPE_INT, P_ANIMATABLE, 1861).Default(2).Range(0, 2).Map(2);
        d->AddParam(Parameter_Interpolation2, "interpolation2", TYPE_INT, P_ANIMATABLE, 120).Default(1).Range(0, 2).Map(2);
        checkBox(d->AddParam(Parameter_GuideAreaCircleThroughNearest, "guideAreaCircleThroughNearest", TYPE_BOOL, 0, 1862)
                     .Default(1),
                 2, 1045);
        // The lower bound of 0.001 keeps the radius above zero.
        d->AddParam(Parameter_GuideAreaCircleRadius, "guideAreaCircleRadius", TYPE_WORLD, P_ANIMATABLE, 1920)
            .Default(5.0f).Range(0.001f, 1e9f).Map(2).Spinner(EDITTYPE_UNIVERSE, 1046, 1047, -1.0f);
        // 4: turned into guideArea and interpolation2 (the first evaluation stores it).
        d->AddParam(Parameter_Interpolation, "interpolation", TYPE_INT, P_ANIMATABLE, 120).Default(2).Range(0, 4);
        d->AddParam(Parameter_InterpNum, "interpNum", TYPE_INT, P_ANIMATABLE, 121).Default(3).Range(1, 3).Map(2);
        d->AddParam(Parameter_DistrMap, "distrMap", TYPE_TEXMAP, 0, 114).Map(2).Control(TYPE_TEXMAPBUTTON, {1023});
        d->AddParam(Parameter_DistrMapInvert, "distrMapInvert", TYPE_BOOL, 0, 486)
            .Default(0).Map(2).Control(TYPE_CHECKBUTTON, {1468});
        checkBox(d->AddParam(Parameter_GuideProx, "guideProx", TYPE_BOOL, P_ANIMATABLE, 135).Default(0), 2, 1024);
        d->AddParam(Parameter_GpDist, "gpDist", TYPE_WORLD, P_ANIMATABLE, 136)
            .Default(50.0f).Range(0.001f, 1e9f).Map(2).Spinner(EDITTYPE_UNIVERSE, 1028, 1029, -1.0f);
        checkBox(d->AddParam(Parameter_UseGuideFaces, "useGuideFaces", TYPE_BOOL, P_ANIMATABLE, 286).Default(0), 2, 1034);
        d->AddParam(Parameter_GfIter, "gfIter", TYPE_INT, P_ANIMATABLE, 285)
            .Default(1).Range(1, 99999999).Map(2).Spinner(EDITTYPE_INT, 1035, 1036, -1.0f);
        checkBox(d->AddParam(Parameter_UseUVCoords, "useUVCoords", TYPE_BOOL, P_ANIMATABLE, 140).Default(1), 2, 1030);
        d->AddParam(Parameter_ExportType, "exportType", TYPE_INT, 0, 363).Default(0).Map(2).Control(TYPE_RADIO, {1042, 1043});
        d->AddParam(Parameter_PartPts, "partPts", TYPE_POINT3_TAB, tab, 0);
        d->AddParam(Parameter_PartNorm, "partNorm", TYPE_POINT3_TAB, tab, 0);
        checkBox(d->AddParam(Parameter_AutoPart, "autoPart", TYPE_BOOL, P_ANIMATABLE, 259).Default(0), 2, 1031);
        d->AddParam(Parameter_ApAngThresh, "apAngThresh", TYPE_FLOAT, P_ANIMATABLE, 260)
            .Default(0.7f).Range(0.0f, 1.0f).Map(2).Spinner(EDITTYPE_FLOAT, 1032, 1033, -1.0f);
        d->AddParam(Parameter_ApDistThresh, "apDistThresh", TYPE_WORLD, P_ANIMATABLE, 348)
            .Default(999.0f).Range(0.0f, 1e9f).Map(2).Spinner(EDITTYPE_UNIVERSE, 1037, 1038, -1.0f);
        d->AddParam(Parameter_PartMap, "partMap", TYPE_TEXMAP, 0, 261).Map(2).Control(TYPE_TEXMAPBUTTON, {1039});
        d->AddParam(Parameter_PartChan, "partChan", TYPE_INT, 0, 683).Default(0).Map(2);
        d->AddParam(Parameter_GuideWeightsChannel, "guideWeightsChannel", TYPE_INT, 0, 742).Default(0).Map(2);
        d->AddParam(Parameter_DistrChan, "distrChan", TYPE_INT, P_RESET_DEFAULT, 684).Default(0).Map(2);
        checkBox(d->AddParam(Parameter_InterpolateLength, "interpolateLength", TYPE_BOOL, P_ANIMATABLE, 439).Default(1), 2, 1040);
        d->AddParam(Parameter_UniformRandomness, "uniformRandomness", TYPE_FLOAT, P_ANIMATABLE, 444)
            .Default(0.0f).Range(0.0f, 9999.0f).Spinner(EDITTYPE_FLOAT, 1494, 1500, -1.0f);
        d->AddParam(Parameter_CachedInputGuideCount, "cachedInputGuideCount", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_IsoIvr, "iso_ivr", TYPE_FLOAT, 0, 990)
            .Default(1.0f).Range(0.0f, 1.0f).Map(4).Spinner(EDITTYPE_FLOAT, 1645, 1646, -1.0f);
        d->AddParam(Parameter_IsoCvr, "iso_cvr", TYPE_FLOAT, 0, 991)
            .Default(0.0f).Range(0.0f, 1.0f).Map(4).Spinner(EDITTYPE_FLOAT, 1647, 1648, -1.0f);
        return d;
    }();
    return *desc;
}

// Sets up the base with the shared description. While a scene is loading, the block is left alone,
// so that the start values below do not get in the way of the stored ones.
HairFromGuidesModifier::HairFromGuidesModifier(bool loading) : GenerationModifier(ClassRow, BlockDescription())
{
    if (!loading && pblock) {
        // A new modifier starts with method 7 and with useUVCoords off, although the block's
        // defaults are 2 and 1. Code that resets parameters to their defaults therefore does not
        // arrive at the state of a new modifier.
        pblock->SetValue(Parameter_Method, 0, 7);
        pblock->SetValue(Parameter_UseUVCoords, 0, 0);
    }
    // A new instance starts from a clean state whatever the setters above triggered.
    evaluatedSinceChange = false;
}

HairFromGuidesModifier::~HairFromGuidesModifier() = default;

// Names the guides object as the input, so the host offers the modifier on objects that are or can
// become one.
Class_ID HairFromGuidesModifier::InputType() { return GuidesObjectClassId; }

// The outside names differ from the block's own in places: viewCount stands for count, renderCount
// for denseCount and distribution for method. Look parameters up through this map and not by their
// block names.
const std::map<std::string, int32_t>& HairFromGuidesModifier::GetParameterNameMap() const
{
    // Built once, so the returned reference stays valid after the call.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"distribution", Parameter_Method},
        {"viewCount", Parameter_Count},
        {"renderCount", Parameter_DenseCount},
        {"guideArea", Parameter_GuideArea},
        {"guideAreaCircleThroughNearest", Parameter_GuideAreaCircleThroughNearest},
        {"guideAreaCircleRadius", Parameter_GuideAreaCircleRadius},
        {"interpolation2", Parameter_Interpolation2},
        {"interpolation", Parameter_Interpolation},
        {"interpolationGuideCount", Parameter_InterpNum},
        {"topologyBasedOrientation", Parameter_TopoOrient},
        {"useGuideProximity", Parameter_GuideProx},
        {"guideProximityDistance", Parameter_GpDist},
        {"useGuideFaces", Parameter_UseGuideFaces},
        {"guideFacesIterationCount", Parameter_GfIter},
        {"interpolateGuidesInUvSpace", Parameter_UseUVCoords},
        {"generatePerStrandData", Parameter_GeneratePerStrandData},
        {"generatePerVertexData", Parameter_GeneratePerVertexData},
    });
    return names;
}

BaseInterface* HairFromGuidesModifier::GetInterface(Interface_ID id)
{
    // The static_cast comes first because it moves the pointer to the mix-in part of the object;
    // reinterpret_cast alone would keep the address of the whole modifier and the host would call
    // through the wrong table.
    if (id == HairFromGuidesModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return GenerationModifier::GetInterface(id);
}

// ---- evaluation entry ----

void HairFromGuidesModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // Each place where the modifier is applied has its own context, so the data is made on the
    // first evaluation there and found again on later ones.
    if (!mc.localData)
        mc.localData = new Data();
    auto* data = static_cast<Data*>(mc.localData);
    // Set on every evaluation, so that the data refers to the modifier evaluating now even if the
    // context came from elsewhere, such as a copy.
    data->modifier = this;
    data->Apply(t, os);
    // Comes after Apply, so an evaluation that throws does not count as one.
    evaluatedSinceChange = true;
}

// ---- change handling ----

void HairFromGuidesModifier::NotifyRootsChanged()
{
    // Cleared before the notification: a dependent may evaluate at once, and Evaluate then sets
    // the flag to true. Clearing it afterwards would wipe out that newer result.
    evaluatedSinceChange = false;
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_TEXMAP, REFMSG_CHANGE);
}

void HairFromGuidesModifier::OnBlockChanged(ParamID changed, PartID, RefMessage)
{
    // Writes the modifier makes itself while ownBlockWrites_ is above zero must not come back as
    // user changes. The same counter makes BlockChangeAnswer stop the message.
    if (!pblock || ownBlockWrites_ > 0)
        return;
    // These need no coupling with other parameters, so they notify, refresh the panel's enabling
    // and leave.
    if (hfgm::IsRootAffecting(changed)) {
        NotifyRootsChanged();
        RefreshHairRootDistributionEnabling(*this);
        return;
    }
    switch (changed) {
    case Parameter_Count: {
        // True while one of the other two cases writes the count. Without this guard the three
        // values would keep setting each other off.
        if (ignoreCountChange)
            return;
        // Set before the writes below, because SetValue can call back into this function before it
        // returns.
        ignorePercentageChange = ignoreRenderCountChange = true;
        const int count = pblock->GetInt(Parameter_Count, 0);
        int dense = pblock->GetInt(Parameter_DenseCount, 0);
        // The render count may not be smaller than the view count. With a count of 20000 and 10000
        // render hairs, the render count is raised to 20000 and the share becomes 1.
        if (count > dense) {
            pblock->SetValue(Parameter_DenseCount, 0, count);
            dense = count;
        }
        // Both sides are cast first, since an integer division would give 0 for each share below
        // 1. A count of 2500 out of 10000 gives 0.25.
        pblock->SetValue(Parameter_ViewCountPercentage, 0, static_cast<float>(count) / static_cast<float>(dense));
        NotifyRootsChanged();
        ignorePercentageChange = ignoreRenderCountChange = false;
        break;
    }
    case Parameter_DenseCount: {
        if (ignoreRenderCountChange)
            return;
        // This case writes either the count or the share, so both of their handlers are held back
        // until the notification is done.
        ignoreCountChange = ignorePercentageChange = true;
        const int count = pblock->GetInt(Parameter_Count, 0);
        const float share = pblock->GetFloat(Parameter_ViewCountPercentage, 0);
        const int dense = pblock->GetInt(Parameter_DenseCount, 0);
        // Decides which value gives way when the render count changes. From 10000 to 50000 with a
        // share of 0.1 and a count of 1000: with the option on, the count becomes 5000 and the
        // share stays; with it off, the count stays and the share becomes 0.02. A render count
        // below 1 gives a share of 1 and avoids the division by zero.
        if (pblock->GetInt(Parameter_ViewCountFromRender, 0) != 0)
            pblock->SetValue(Parameter_Count, 0, hfgm::ViewCountFromShare(dense, share));
        else
            pblock->SetValue(Parameter_ViewCountPercentage, 0,
                             dense < 1 ? 1.0f : static_cast<float>(count) / static_cast<float>(dense));
        NotifyRootsChanged();
        ignoreCountChange = ignorePercentageChange = false;
        break;
    }
    case Parameter_ViewCountPercentage: {
        if (ignorePercentageChange)
            return;
        // Holds back the other two handlers while the share drives the count.
        ignoreCountChange = ignoreRenderCountChange = true;
        const int dense = pblock->GetInt(Parameter_DenseCount, 0);
        const float share = pblock->GetFloat(Parameter_ViewCountPercentage, 0);
        // A share of 0.25 with 10000 render hairs gives 2500. The render count is the fixed side
        // here and is not written.
        pblock->SetValue(Parameter_Count, 0, hfgm::ViewCountFromShare(dense, share));
        NotifyRootsChanged();
        ignoreCountChange = ignoreRenderCountChange = false;
        break;
    }
    case Parameter_RememberPositions:
        SetCacheRenderHairPositions(pblock->GetInt(Parameter_RememberPositions, 0) != 0);
        break;
    default:
        break;
    }
}

// Decides how far the host passes a block change on. Parameters other than the two iso values are
// passed on as usual.
RefResult HairFromGuidesModifier::BlockChangeAnswer(ParamID changed)
{
    // The modifier's own writes end here, so dependents do not see intermediate values.
    if (ownBlockWrites_ > 0)
        return REF_STOP;
    if (changed != Parameter_IsoIvr && changed != Parameter_IsoCvr)
        return REF_SUCCEED;
    // The iso values matter only once hair has been selected. One edited data object with selected
    // strands is enough to pass the change on.
    for (Data* data : EditedData())
        if (!data->selectedStrandIds.empty())
            return REF_SUCCEED;
    // Nothing is selected, or nothing is being edited, so the change has no visible effect to
    // report.
    return REF_DONTCARE;
}

// A change of selection moves the roots only when they are limited to the sub-object selection.
// Then only the context that received the message loses its roots; other uses of the modifier keep
// theirs.
void HairFromGuidesModifier::OnInputChanged(const Interval&, PartID part, RefMessage, ModContext* mc)
{
    if (mc && mc->localData && IsSelectionOnlyChange(part) && pblock && pblock->GetInt(Parameter_UseSubSel, 0) != 0)
        static_cast<Data*>(mc->localData)->InvalidateRoots();
}

// Collects the data of the modifier contexts being edited, without duplicates and in the order of
// the host's list. The pointers are borrowed: the contexts own the data. Outside an edit the
// result is empty.
std::vector<HairFromGuidesModifier::Data*> HairFromGuidesModifier::EditedData()
{
    std::vector<Data*> out;
    if (!hfgm::editedInterface)
        return out;
    std::vector<LocalModData*> list = GetLocalModDataList();
    // The marks from an earlier call are still set, so they have to be cleared in a full pass
    // before the collecting pass begins.
    for (LocalModData* entry : list)
        if (auto* data = dynamic_cast<Data*>(entry))
            data->visited = false;
    for (LocalModData* entry : list) {
        // Null entries and data of another type give null here and are skipped. For a list A, B, A
        // the result is A, B, because the second A is already marked.
        auto* data = dynamic_cast<Data*>(entry);
        if (!data || data->visited)
            continue;
        data->visited = true;
        out.push_back(data);
    }
    return out;
}

void HairFromGuidesModifier::InvalidateAllRoots()
{
    // Reaches the contexts that EditedData returns, so outside an edit there are none to visit.
    for (Data* data : EditedData())
        data->InvalidateRoots();
}

void HairFromGuidesModifier::RefreshViews(TimeValue t)
{
    // Only the display part is announced, so the hair is redrawn without being grown again.
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

// ---- the roots cache ----

void HairFromGuidesModifier::ClearRootsCache(IParamBlock2* block, bool deleteFile)
{
    if (!block)
        return;
    // The six tables describe the same set of roots and are emptied together.
    // GetCacheRenderHairPositions looks at the faces alone, so a table missing from this list
    // would keep old entries while the cache counts as empty.
    for (ParamID id : {Parameter_CacheFaces, Parameter_CacheBarycentricCoordinates, Parameter_CachedGuideDependencyOffsets,
                       Parameter_CacheGuideDependencyIndices, Parameter_CacheGuideDependencyWeights, Parameter_CacheStrandIds})
        block->ZeroCount(id);
    if (!deleteFile)
        return;
    const MCHAR* path = block->GetStr(Parameter_CacheFilePath, 0);
    if (!path || !*path)
        return;
    // Only a file our reader takes for a hair-roots archive is ours to delete.
    Tavrin::Plugins::Kavrilon::HairRootsCacheState state;
    state.cacheFilePath = Tavrin::ToWideString(path);
    if (Tavrin::FileExists(state.cacheFilePath) && Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(state.cacheFilePath))
        TAVRIN_LOG_INFO("Removed the hair roots cache '{}'", path);
    state.Forget();
}

void HairFromGuidesModifier::SetCacheRenderHairPositions(bool)
{
    using Tavrin::Plugins::Kavrilon::RenderNotifier;
    // The roots go first, so that the evaluation triggered below cannot reuse those made for the
    // viewport.
    InvalidateAllRoots();
    // Remembered instead of assuming false: a call made during a render must leave the render
    // state on.
    const bool wasRendering = RenderNotifier::IsRenderingScene();
    // The message below is sent with the render state on, so hair evaluated in answer to it is
    // made as for a render.
    RenderNotifier::SetRenderingScene(true, true);
    const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
    // The state is shared beyond this modifier, so it has to be put back on the failing path too
    // before the exception travels on.
    try {
        NotifyDependents(Interval(now, now), OBJ_CHANNELS, REFMSG_MOD_EVAL);
    } catch (...) {
        RenderNotifier::SetRenderingScene(wasRendering, true);
        throw;
    }
    RenderNotifier::SetRenderingScene(wasRendering, true);
    // Whether a cache exists may have changed, and the panel's controls depend on it.
    RefreshHairRootDistributionEnabling(*this);
}

bool HairFromGuidesModifier::GetCacheRenderHairPositions()
{
    // Without a block there is no place for a cache.
    if (!pblock)
        return false;
    // The tables are tested first because that costs nothing, while the test below has to look at
    // the file.
    if (pblock->Count(Parameter_CacheFaces) > 0)
        return true;
    // A cache kept in its file counts as filled.
    const MCHAR* path = pblock->GetStr(Parameter_CacheFilePath, 0);
    return path && *path && Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(Tavrin::ToWideString(path));
}

// ---- rendering and collapse ----

int HairFromGuidesModifier::RenderBegin(TimeValue, ULONG)
{
    // Goes through this class's own SetRenderingScene, which also tells dependents that the
    // viewport hair no longer fits.
    SetRenderingScene(true, true);
    return 1;
}

int HairFromGuidesModifier::RenderEnd(TimeValue)
{
    SetRenderingScene(false, true);
    return 1;
}

// Returns whether the state changed, even when no notification was needed. NotifyPreCollapse and
// NotifyPostCollapse call the base version instead and decide on the notification themselves.
bool HairFromGuidesModifier::SetRenderingScene(bool rendering, bool invalidate)
{
    const bool changed = RenderRepresentable::SetRenderingScene(rendering, invalidate);
    // At a viewport share of 100 % the viewport shows the render's density already: the hair
    // made stays right, and a render grows it from the evaluation made.
    const bool sameDensity = pblock && std::fabs(pblock->GetFloat(Parameter_ViewCountPercentage, 0) - 1.0f) < 1e-5f;
    // With a share of 0.1 the render needs ten times the hair shown, so the hair is announced as
    // changed; with 1.0 it is not. Without a block the density is unknown and counts as different.
    if (changed && invalidate && !sameDensity)
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_TEXMAP, REFMSG_CHANGE);
    return changed;
}

namespace hairfromguidesmodifier_detail {

// Confirms that the host's collapse message is about this modifier. A null object or an index out
// of range gives null and fails the check instead of reading past the list.
bool IsThisModifierAt(HairFromGuidesModifier* self, IDerivedObject* derived, int index)
{
    Modifier* found = derived && index >= 0 && index < derived->NumModifiers() ? derived->GetModifier(index) : nullptr;
    return TAVRIN_CHECK(found != nullptr && found == static_cast<Modifier*>(self), "modifier != nullptr");
}

}  // namespace hairfromguidesmodifier_detail

void HairFromGuidesModifier::NotifyPreCollapse(INode*, IDerivedObject* derived, int index)
{
    // The check comes first in the condition, so the render state stays untouched when the message
    // is for something else. The notification goes out even at a share of 1, because the base
    // setter is used and the density shortcut does not apply.
    RunHostEntry("Collapse", [&] {
        // The stack's last result may be a valid viewport one: the collapse must grow the render hair.
        if (hfgm::IsThisModifierAt(this, derived, index) && RenderRepresentable::SetRenderingScene(true, false))
            NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_TEXMAP, REFMSG_CHANGE);
    });
}

void HairFromGuidesModifier::NotifyPostCollapse(INode* node, Object* collapsed, IDerivedObject* derived, int index)
{
    RunHostEntry("Collapse", [&] {
        // Whatever the baked object makes of its settings, the modifier goes back to the viewport.
        struct EndRendering {
            // The pointer is needed because a local struct has no access to the enclosing method's
            // this.
            HairFromGuidesModifier* modifier;
            // A stack that stays (the collapse failed) must not keep the render hair as its result.
            bool stackStays;
            ~EndRendering()
            {
                // Runs on each way out of the block, including the early return and an exception,
                // so the state set by NotifyPreCollapse does not stay on. Nothing is sent when the
                // state was already off or when the stack has been replaced by the collapsed
                // object.
                if (modifier->RenderRepresentable::SetRenderingScene(false, false) && stackStays)
                    modifier->NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_TEXMAP, REFMSG_CHANGE);
            }
        } endRendering{this, collapsed == nullptr};
        // The guard object above already exists at this point, so leaving here still ends the
        // render state.
        if (!hfgm::IsThisModifierAt(this, derived, index))
            return;
        // Only a baked hair object takes over the settings; a collapse to another type needs no
        // more than the end of the render state.
        if (collapsed && collapsed->ClassID() == BakedHairObjectClassId && pblock) {
            IParamBlock2* baked = collapsed->GetParamBlock(0);
            const int method = pblock->GetInt(Parameter_Method, 0);
            // Methods 4 and 5 hand over the full amount whatever the share says. For the others
            // the share is passed on, so 0.1 stays 0.1 in the baked object.
            const float fraction = method == 4 || method == 5 ? 1.0f : pblock->GetFloat(Parameter_ViewCountPercentage, 0);
            INode* surface = nullptr;
            ReferenceTarget* base = derived->GetObjRef();
            auto* baseObject = dynamic_cast<Object*>(base);
            // An object that is already baked keeps its surface node in its own block, so the node
            // is read from there. For other bases it is looked up through the dependents.
            if (baseObject && (baseObject->ClassID() == BakedHairObjectClassId || baseObject->ClassID() == BakedGuidesObjectClassId)) {
                if (IParamBlock2* block = baseObject->GetParamBlock(0))
                    surface = block->GetINode(0, 0);
            } else {
                surface = FindDependentNode(base);
            }
            // The node whose stack this was now holds the baked hair: it is no surface to grow on.
            if (surface == node)
                surface = nullptr;
            // Entry 3 of the baked object's block receives the fraction and entry 0 the surface
            // node. When no surface was found, entry 0 keeps what it had.
            if (baked) {
                baked->SetValue(3, 0, fraction);
                if (surface)
                    baked->SetValue(0, 0, surface);
            }
        }
    });
}

// ---- editing ----

namespace hairfromguidesmodifier_detail {

// What exists only while a modifier of the class is being edited: its rollouts by map and its
// command modes.
struct EditingState {
    // Indexed by map id, with null for a rollout that is not open. The maps are plain pointers
    // that FreeMaps has to destroy before this state is replaced.
    IParamMap2* maps[5] = {};
    // The state owns the command modes, while the host gets plain pointers to them. They must be
    // taken out of the host before the state is reset.
    std::unique_ptr<MoveModBoxCMode> move;
    std::unique_ptr<RotateModBoxCMode> rotate;
    std::unique_ptr<UScaleModBoxCMode> uscale;
    std::unique_ptr<NUScaleModBoxCMode> nuscale;
    std::unique_ptr<SquashModBoxCMode> squash;
    std::unique_ptr<SelectModBoxCMode> select;
    std::unique_ptr<CreatePartingsCMode> partings;
};

// One state for the whole class, created on first use. The host edits one modifier of the class at
// a time, so instances do not need their own.
EditingState& Editing()
{
    static EditingState state;
    return state;
}

// One rollout of the modify panel: its map, dialog template, title string and sub-object level.
struct RolloutPage {
    // Also the index into EditingState::maps, so it has to stay within 0 to 4.
    MapID map;
    int dialog;
    int title;
    int level;
};

// Level 0 shows maps 0, 1 and 2, level 1 shows map 3 and level 2 shows map 4.
constexpr RolloutPage kRollouts[] = {{0, 101, 19, 0}, {1, 163, 277, 0}, {2, 112, 115, 0}, {3, 142, 201, 1}, {4, 527, 967, 2}};

}  // namespace hairfromguidesmodifier_detail

IParamMap2* HairFromGuidesModifier::GetRolloutMap(MapID id)
{
    // Null for an id outside 0 to 4 and also for a rollout that is not open now, so callers have
    // to test the result.
    return id >= 0 && id < 5 ? hfgm::Editing().maps[id] : nullptr;
}

// Null outside an edit. The mode belongs to the editing state and must not be deleted by the
// caller.
CommandMode* HairFromGuidesModifier::GetPartingsMode() { return hfgm::Editing().partings.get(); }

void HairFromGuidesModifier::CreateRollouts(IObjParam* ip)
{
    if (!pblock)
        return;
    for (const hfgm::RolloutPage& page : hfgm::kRollouts) {
        // Opens only the pages of the current level and skips those already open. BeginEditParams
        // can therefore call this after the host has already triggered it through a change of
        // level, without doubling a rollout.
        if (page.level != subObjectLevel || hfgm::Editing().maps[page.map])
            continue;
        // Map 1 starts rolled up, the others open.
        hfgm::Editing().maps[page.map] =
            CreateCPParamMap2(page.map, pblock, ip, ModuleHandle(), MAKEINTRESOURCEW(page.dialog), GetString(page.title),
                              page.map == 1 ? APPENDROLL_CLOSED : 0, HairFromGuidesDlgProcOf(page.map), nullptr, ROLLUP_CAT_STANDARD);
    }
}

void HairFromGuidesModifier::FreeMaps()
{
    for (IParamMap2*& map : hfgm::Editing().maps) {
        if (!map)
            continue;
        const bool destroyed = DestroyCPParamMap2(map);
        // Cleared before the result is looked at, so that a rollout whose destruction failed is
        // not destroyed a second time.
        map = nullptr;
        if (!destroyed) {
            TAVRIN_LOG_ERROR("Hair From Guides: a rollout could not be destroyed");
            return;
        }
    }
}

// Changes the level and, during an edit, exchanges the rollouts for those of the new level. The
// notification goes out even when the level is the same.
void HairFromGuidesModifier::SetSubObjectLevel(int level)
{
    const bool changed = level != subObjectLevel;
    // Has to be stored before CreateRollouts, which picks its pages by this value.
    subObjectLevel = level;
    IObjParam* ip = hfgm::editedInterface;
    if (changed && ip) {
        // The partings mode is ended before its rollout goes away, so it cannot go on running with
        // the panel closed.
        ip->DeleteMode(GetPartingsMode());
        FreeMaps();
        CreateRollouts(ip);
    }
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
    if (ip)
        ip->RedrawViews(ip->GetTime());
}

void HairFromGuidesModifier::EnterIsolateHairLevel()
{
    // Asks the host for the change instead of setting the level directly, so the host's own
    // sub-object display follows. Outside an edit nothing happens.
    if (IObjParam* ip = hfgm::editedInterface)
        ip->SetSubObjectLevel(2);
}

void HairFromGuidesModifier::ClearHairSelection()
{
    // "Unhide All" ends the isolation whatever the last region test found.
    lastHairHitEmpty = false;
    // Level 2 is the one on which hair is selected, the same level that EnterIsolateHairLevel
    // opens.
    ClearSelection(2);
}

void HairFromGuidesModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Hair from Guides editing", [&] {
        // Set before anything else, because the level change below can lead back into methods that
        // read it.
        hfgm::editedInterface = ip;
        hfgm::EditingState& editing = hfgm::Editing();
        // The modes have to exist before the level is set: the host may answer with
        // ActivateSubobjSel, which hands out these pointers.
        editing.move = std::make_unique<MoveModBoxCMode>(this, ip);
        editing.rotate = std::make_unique<RotateModBoxCMode>(this, ip);
        editing.uscale = std::make_unique<UScaleModBoxCMode>(this, ip);
        editing.nuscale = std::make_unique<NUScaleModBoxCMode>(this, ip);
        editing.squash = std::make_unique<SquashModBoxCMode>(this, ip);
        editing.select = std::make_unique<SelectModBoxCMode>(this, ip);
        editing.partings = std::make_unique<CreatePartingsCMode>(*this);
        BeginEditing(nullptr, ip, flags, prev);
        // Restores the level this modifier had when it was last edited.
        if (ip)
            ip->SetSubObjectLevel(subObjectLevel);
        // Covers the case in which the call above opened no rollouts, for example because the
        // level did not change.
        CreateRollouts(ip);
    });
}

void HairFromGuidesModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("Hair from Guides editing", [&] {
        hfgm::EditingState& editing = hfgm::Editing();
        if (ip) {
            // The host may still hold these modes, so they are withdrawn here while the objects
            // are alive. Resetting the state first would leave the host with dangling pointers.
            ip->DeleteMode(editing.partings.get());
            for (CommandMode* mode : std::initializer_list<CommandMode*>{editing.move.get(), editing.rotate.get(),
                                                                         editing.uscale.get(), editing.nuscale.get(),
                                                                         editing.squash.get(), editing.select.get()})
                ip->DeleteMode(mode);
        }
        // Needs the map pointers that the reset below wipes out.
        FreeMaps();
        EndEditing(nullptr, ip, flags, next);
        // From here on EditedData returns an empty list and level changes leave the panel alone.
        hfgm::editedInterface = nullptr;
        // Assigning a fresh state destroys the modes and clears the map pointers, so the next edit
        // starts from empty.
        editing = hfgm::EditingState();
    });
}

void HairFromGuidesModifier::ActivateSubobjSel(int level, XFormModes& modes)
{
    hfgm::EditingState& editing = hfgm::Editing();
    SetSubObjectLevel(level);
    // Level 1 offers the full set of transforms, while level 2 allows selecting only and passes
    // null for the rest. At other levels modes keeps what the caller put in it.
    if (level == 1)
        modes = XFormModes(editing.move.get(), editing.rotate.get(), editing.nuscale.get(), editing.uscale.get(),
                           editing.squash.get(), editing.select.get());
    else if (level == 2)
        modes = XFormModes(nullptr, nullptr, nullptr, nullptr, nullptr, editing.select.get());
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    // Sent after the modes are in place, so a dependent that reacts to the new selection level
    // finds it complete.
    NotifyDependents(FOREVER, PART_SELECT | PART_SUBSEL_TYPE | PART_DISPLAY, REFMSG_CHANGE);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
