// The evaluation of Hair from Guides inside the stack: when roots are generated, restored from
// the remembered-roots cache or kept, and how the block is handed to the generator.

#include <algorithm>
#include <cmath>
#include <string>

#include "hair/hairhelpers.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/paths.h"
#include "nativetools/stringtools.h"
#include "operators/generators/hairfromguides.h"
#include "operators/generators/hairrootscache.h"
#include "operators/generators/meshfromstrands.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesdata_detail {

using M = HairFromGuidesModifier;
using Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator;
using Tavrin::Plugins::Kavrilon::HairRootsCacheArrays;

// Gives null both when the slot is empty and when the reference it holds is not a texture map, so
// callers need only one test. The validity interval the block reports is thrown away here.
Texmap* ReadMap(IParamBlock2* block, ParamID id, TimeValue t)
{
    ReferenceTarget* value = nullptr;
    Interval ignored = FOREVER;
    block->GetValue(id, t, value, ignored);
    return dynamic_cast<Texmap*>(value);
}

// An empty result is what selects the storage: with a path the remembered roots live in that file,
// without one they live in the block's own tables. Loading, writing and the check in Apply all
// follow this rule.
std::wstring CacheFilePath(IParamBlock2* block)
{
    const MCHAR* path = block ? block->GetStr(M::Parameter_CacheFilePath, 0) : nullptr;
    return path && *path ? Tavrin::ToWideString(path) : std::wstring();
}

// The remembered-root tables of the block as the cache reader takes them.
HairRootsCacheArrays ReadCacheTables(IParamBlock2* block)
{
    // The block's point tables are read as Core::Vector3, so the barycentric coordinates pass
    // through a local vector and are converted element by element at the end.
    HairRootsCacheArrays arrays;
    std::vector<Core::Vector3> coordinates;
    GetIntTab(block, M::Parameter_CacheFaces, arrays.faces);
    GetPoint3Tab(block, M::Parameter_CacheBarycentricCoordinates, coordinates);
    GetIntTab(block, M::Parameter_CachedGuideDependencyOffsets, arrays.guideOffsets);
    GetIntTab(block, M::Parameter_CacheGuideDependencyIndices, arrays.guideIndices);
    GetFloatTab(block, M::Parameter_CacheGuideDependencyWeights, arrays.guideWeights);
    GetIntTab(block, M::Parameter_CacheStrandIds, arrays.strandIds);
    arrays.barycentricCoordinates.assign(coordinates.begin(), coordinates.end());
    return arrays;
}

// Scene data is outside input: tables that read past each other, name guides the cache was not
// made for or carry non-finite weights are refused as a whole.
bool AreCacheTablesUsable(const HairRootsCacheArrays& arrays, const Tavrin::Kavrilon::IHair& guides)
{
    if (!Tavrin::Plugins::Kavrilon::ValidateHairRootsCacheArrays(arrays))
        return false;
    // Offsets may be missing altogether, but when present there must be exactly one for each root:
    // 500 faces with 499 offsets are refused.
    if (!arrays.guideOffsets.empty() && arrays.guideOffsets.size() != arrays.faces.size()) {
        TAVRIN_LOG_WARNING("Hair From Guides: the remembered roots have {} guide offsets for {} roots",
                           arrays.guideOffsets.size(), arrays.faces.size());
        return false;
    }
    if (!arrays.strandIds.empty() && arrays.strandIds.size() != arrays.faces.size()) {
        TAVRIN_LOG_WARNING("Hair From Guides: the remembered roots have {} ids for {} roots", arrays.strandIds.size(),
                           arrays.faces.size());
        return false;
    }
    // Entries name guides by id when the guides have ids, else by position.
    const int32_t guideCount = guides.GetStrandCount();
    // Every position starts at -1, so an id that the lookup leaves unresolved fails the range test
    // below instead of passing as guide 0.
    std::vector<int32_t> positions(arrays.guideIndices.size(), -1);
    if (guides.HasStrandIds() && !positions.empty())
        guides.GetStrandIndices(arrays.guideIndices.data(), static_cast<int32_t>(positions.size()), positions.data());
    for (size_t k = 0; k < arrays.guideIndices.size(); ++k) {
        const int32_t guide = arrays.guideIndices[k];
        // With 20 guides and no ids, entries 0 to 19 pass and 20 is refused. With ids, an entry
        // such as 731 passes if the lookup placed it at a position from 0 to 19.
        const bool known = guides.HasStrandIds() ? positions[k] >= 0 && positions[k] < guideCount
                                                 : guide >= 0 && guide < guideCount;
        if (!known) {
            TAVRIN_LOG_WARNING("Hair From Guides: a remembered root names guide {}, which the {} guides do not hold", guide,
                               guideCount);
            return false;
        }
    }
    // One NaN or infinite weight would spread into every point interpolated with it, so a single
    // bad value refuses the whole set.
    for (float weight : arrays.guideWeights)
        if (!std::isfinite(weight)) {
            TAVRIN_LOG_WARNING("Hair From Guides: a remembered root has a weight that is not a number");
            return false;
        }
    for (const Vector3& c : arrays.barycentricCoordinates)
        if (!std::isfinite(c.x()) || !std::isfinite(c.y()) || !std::isfinite(c.z())) {
            TAVRIN_LOG_WARNING("Hair From Guides: a remembered root has a surface position that is not a number");
            return false;
        }
    for (int32_t face : arrays.faces)
        if (face < 0) {
            TAVRIN_LOG_WARNING("Hair From Guides: a remembered root names face {}", face);
            return false;
        }
    return true;
}

// The returned input holds only a raw pointer to the wrapper in holder, so holder must outlive the
// generator's use of it. Filling holder again destroys the previous wrapper. Host map channels
// count from 1 and the generator's from 0, so channel 1 becomes 0; without a map the pointer is
// null and the channel is 0.
Tavrin::Plugins::Kavrilon::TextureMapWithChannel MapInput(std::unique_ptr<HostTextureMap>& holder, Texmap* map, bool inverted)
{
    holder = map ? std::make_unique<HostTextureMap>(map, -1) : nullptr;
    const int channel = map ? map->GetMapChannel() - 1 : 0;
    return Tavrin::Plugins::Kavrilon::TextureMapWithChannel(Tavrin::Plugins::Kavrilon::TextureMapInput(holder.get(), inverted), channel);
}

// All six channels get the same interval. The host combines channel validities into the object's
// own, so one channel left out could keep a stale result alive or force needless evaluations.
void SetOutputChannelValidity(Object* output, const Interval& validity)
{
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, validity);
}

// A generation of this many roots or more shows its phases on the host's progress bar; a smaller
// one takes well under a second.
constexpr uint32_t kProgressRootCount = 100000;

// The generator's phases on the host's progress bar, opened at the first it tells of and closed
// however the evaluation ends.
class GenerationProgress {
public:
    explicit GenerationProgress(HairFromGuidesGenerator& generator) : generator_(generator)
    {
        // A small generation leaves the callback unset, and the destructor then has no bar to
        // close.
        if (generator.count < kProgressRootCount)
            return;
        // The callback captures this object, so it must not outlive it; the destructor takes it
        // off the generator for that reason.
        generator.progress = [this](const char* phase, int percent) {
            Interface* core = GetCOREInterface();
            // The bar stays up until ProgressEnd, whatever the start routine answers.
            if (!open_) {
                core->ProgressStart(phase, TRUE, [](void*) -> DWORD { return 1; }, nullptr);
                open_ = true;
            }
            core->ProgressUpdate(percent, TRUE, phase);
        };
    }
    // Runs on every way out of the scope, including an exception. The bar is closed only if a
    // phase was reported, so ProgressEnd stays paired with ProgressStart.
    ~GenerationProgress()
    {
        generator_.progress = nullptr;
        if (open_)
            GetCOREInterface()->ProgressEnd();
    }
    // A copy would close the same progress bar a second time, while the callback went on pointing
    // at the original.
    GenerationProgress(const GenerationProgress&) = delete;
    GenerationProgress& operator=(const GenerationProgress&) = delete;

private:
    HairFromGuidesGenerator& generator_;
    bool open_ = false;
};

}  // namespace hairfromguidesdata_detail

namespace hfgd = hairfromguidesdata_detail;
using hfgd::HairFromGuidesGenerator;
using hfgd::HairRootsCacheArrays;

// The guides are held by shared pointer because Apply hands the same object to the output hair.
// Later evaluations assign new contents to it rather than replace the pointer.
HairFromGuidesModifier::Data::Data() : inputGuides(std::make_shared<Guides>()) {}

HairFromGuidesModifier::Data::~Data() { rootsStore.FreeChannels(OBJ_CHANNELS); }

LocalModData* HairFromGuidesModifier::Data::Clone()
{
    // Only the visited flag is carried over. The kept roots, the isolated strand ids and the
    // viewport mesh are not copied, so the clone has to build its own.
    auto* copy = new Data();
    copy->visited = visited;
    return copy;
}

// Frees nothing: the stored roots stay until the next Apply. A face count of -1 makes that Apply
// treat the mesh as changed, which forces a new distribution whatever the mesh and guides look
// like.
void HairFromGuidesModifier::Data::InvalidateRoots()
{
    lastFaceCount = -1;
    lastVertexCount = -1;
    lastGuidesTopologyHash = 0;
}

// True when the full dense root set is wanted: while rendering, when the view percentage is 1
// within 0.00001, or when strands are isolated. A percentage of 0.5 with nothing isolated gives
// false outside a render. Apply also uses the answer to decide whether the cache may be written.
bool HairFromGuidesModifier::Data::IsRenderDensity() const
{
    if (modifier && modifier->IsRendering())
        return true;
    if (modifier && modifier->pblock && std::fabs(modifier->pblock->GetFloat(Parameter_ViewCountPercentage, 0) - 1.0f) < 1e-5f)
        return true;
    return !selectedStrandIds.empty();
}

// Moves a block from the single old interpolation value to the pair of guide area and method. The
// value 4 marks a block that already uses the pair, so a second call does nothing.
void HairFromGuidesModifier::Data::UpgradeInterpolation(TimeValue t, IParamBlock2* block)
{
    const int legacy = block->GetInt(Parameter_Interpolation, t);
    if (legacy == 4)
        return;
    // The mark is set before the range test, so a value outside 0 to 3 is also marked as done; the
    // pair then keeps what the block already holds.
    block->SetValue(Parameter_Interpolation, 0, 4);
    if (legacy < 0 || legacy > 3)
        return;
    // A throwaway generator does the mapping, so the upgraded pair matches what
    // SetGeneratorParameters gets from the same old value.
    Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator converter;
    converter.SetOldInterpolationMethod(legacy);
    block->SetValue(Parameter_GuideArea, 0, static_cast<int>(converter.guideArea));
    block->SetValue(Parameter_Interpolation2, 0, static_cast<int>(converter.interpolationMethod));
}

// Strands get their own topology when the block asks for it, when the guides differ in point
// count, or when strands are instanced. In the last two cases the user's choice is overruled and
// the listener says so.
void HairFromGuidesModifier::Data::SetStrandTopologyFlag(TimeValue t, Hair& output)
{
    IParamBlock2* block = modifier->pblock;
    if (block->GetInt(Parameter_RootTopo, t) == 1) {
        output.SetUsesStrandTopology(true);
        return;
    }
    const int32_t guideCount = inputGuides->GetStrandCount();
    std::vector<int32_t> counts(static_cast<size_t>(guideCount));
    if (guideCount > 0)
        inputGuides->GetStrandPointCounts(0, guideCount, counts.data());
    // Comparing neighbours is enough to find any difference: counts 8, 8, 12 stop at the third
    // guide. With no guide or a single one the loop does not run and the counts pass as equal.
    for (size_t i = 1; i < counts.size(); ++i)
        if (counts[i] != counts[i - 1]) {
            mprintf(L"HairFromGuidesModifier::Data::Apply(): You have specified not to use rootTopo, however not all "
                    L"strands have equal number of segments: switching rootTopo on\n");
            output.SetUsesStrandTopology(true);
            return;
        }
    if (block->GetInt(Parameter_Instance, t) == 1) {
        mprintf(L"HairFromGuidesModifier::Data::Apply(): Instanced strands require rootTopo data: switching rootTopo on\n");
        output.SetUsesStrandTopology(true);
        return;
    }
    output.SetUsesStrandTopology(false);
}

void HairFromGuidesModifier::Data::SetDisplacementParameters(TimeValue t, Hair& output)
{
    IParamBlock2* block = modifier->pblock;
    Texmap* map = hfgd::ReadMap(block, Parameter_DisplacementMap, t);
    // The output gets only the raw pointer, so the wrapper is held by this object. It is separate
    // from displacementMap_, which serves the generator and the root store.
    outputDisplacementMap_ = map ? std::make_unique<HostTextureMap>(map, -1) : nullptr;
    output.SetNormalOffsetMap(outputDisplacementMap_.get());
    output.SetNormalOffsetChannel(block->GetInt(Parameter_UvChannel, t));
    output.SetNormalOffsetMultiplier(block->GetFloat(Parameter_DisplacementOffset, t));
    output.SetNormalOffsetInverted(block->GetInt(Parameter_DisplacementMapInvert, t) == 1);
}

void HairFromGuidesModifier::Data::SetOrientationParameters(TimeValue t, Hair& output)
{
    IParamBlock2* block = modifier->pblock;
    output.SetTangentFromFirstFaceEdge(block->GetInt(Parameter_TopoOrient, t) == 1);
    output.SetFixedVertexFrameAxis(block->GetInt(Parameter_GlobalSegmentOrientations, t) == 1);
}

// Apply calls this after the strands are grown, because growing needs transforms and surface data
// that the user may not want kept in the output.
void HairFromGuidesModifier::Data::SetHairFlags(TimeValue t, Hair& output)
{
    IParamBlock2* block = modifier->pblock;
    bool rootTM = block->GetInt(Parameter_RootTM, t) == 1;
    if (block->GetInt(Parameter_Instance, t) != 0 && !rootTM) {
        TAVRIN_LOG_WARNING("Instanced strands require rootTM data: switching rootTM on");
        rootTM = true;
    }
    // Order matters here. Transforms are switched on while the points are brought to object space,
    // and only then is the user's choice applied. Dropping them first would leave points in root
    // space with nothing to place them by.
    output.SetUsesPerStrandTransformations(true);
    if (!rootTM)
        output.SetCoordinateSpace(Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    output.SetUsesPerStrandTransformations(rootTM);
    if (block->GetInt(Parameter_SurfaceDependency, t) != 0)
        output.SetUsesSurfaceDependency(true);
    if (block->GetInt(Parameter_GuideDep, t) != 0)
        output.SetUsesGuideDependency(true);
    // The vertex strand table is asked for only when the output has both transforms and strand
    // topology, so the two flags must be settled first; SetStrandTopologyFlag has done its part
    // earlier in Apply.
    if (output.UsesPerStrandTransformations() && output.UsesStrandTopology())
        output.SetUsesVertexStrandTable(true);
}

// Copies the block into the generator for time t and refills the map wrappers this object owns.
// Apply relies on displacementMap_ and the generator's count being set when this returns.
void HairFromGuidesModifier::Data::SetGeneratorParameters(TimeValue t, HairFromGuidesGenerator& generator,
                                                          IParamBlock2* block)
{
    auto readInt = [&](ParamID id) { return CheckedBlockInt(block, id, block->GetInt(id, t)); };
    auto readFloat = [&](ParamID id) { return CheckedBlockFloat(block, id, block->GetFloat(id, t)); };
    const int count = readInt(Parameter_Count);
    generator.mappingChannel = static_cast<uint16_t>(readInt(Parameter_UvChannel));
    // A seed below 1 is not passed on, so the generator keeps its own default.
    const int seed = readInt(Parameter_RandSeed);
    if (seed >= 1)
        generator.SetRandomSeed(seed);
    generator.jitter = readFloat(Parameter_UniformRandomness);
    generator.useFaceIdFilter = readInt(Parameter_UseMatId) == 1;
    // Only the low 16 bits of the id are kept and read as signed: 40000 becomes -25536, and 65535
    // becomes -1.
    generator.faceId = static_cast<int16_t>(static_cast<uint16_t>(readInt(Parameter_MatId)));
    generator.distributionMethod = readInt(Parameter_Method);
    generator.instanceGuides = readInt(Parameter_Instance) == 1;
    // The value 4 means the newer pair is in use, while 0 to 3 are still mapped on the fly for a
    // block that was not upgraded. Any other value leaves the generator's defaults.
    const int legacy = readInt(Parameter_Interpolation);
    if (legacy == 4) {
        // Clamping keeps a stray number from becoming an enum value that does not exist: 7 turns
        // into 2 and -1 into 0.
        generator.guideArea = static_cast<HairFromGuidesGenerator::GuideArea>(std::clamp(readInt(Parameter_GuideArea), 0, 2));
        generator.interpolationMethod =
            static_cast<HairFromGuidesGenerator::InterpolationMethod>(std::clamp(readInt(Parameter_Interpolation2), 0, 2));
    } else if (legacy >= 0 && legacy <= 3) {
        generator.SetOldInterpolationMethod(legacy);
    }
    generator.circleThroughNearest = readInt(Parameter_GuideAreaCircleThroughNearest) != 0;
    generator.circleRadius = readFloat(Parameter_GuideAreaCircleRadius);
    const int guides = readInt(Parameter_InterpNum);
    // Zero interpolation guides would leave a strand with nothing to follow, so zero is raised to
    // one.
    generator.guideCount_ = guides == 0 ? 1 : guides;
    const int dense = readInt(Parameter_DenseCount);
    generator.useFaceSelection = readInt(Parameter_UseSubSel) == 1;
    Texmap* distrMap = hfgd::ReadMap(block, Parameter_DistrMap, t);
    Texmap* partMap = hfgd::ReadMap(block, Parameter_PartMap, t);
    Texmap* displacementMap = hfgd::ReadMap(block, Parameter_DisplacementMap, t);
    Interval ignored = FOREVER;
    // Host maps have to be updated for a time before they are sampled, so this comes before the
    // generator gets them.
    UpdateTexmaps(ignored, t, distrMap, partMap, displacementMap);
    generator.distributionMap = hfgd::MapInput(distributionMap_, distrMap, readInt(Parameter_DistrMapInvert) == 1);
    generator.distributionChannel = Tavrin::Kavrilon::UnpackStrandChannel(readInt(Parameter_DistrChan));
    generator.SetValue(HairFromGuidesGenerator::ParameterInterpolateGuidesInUvSpace, readInt(Parameter_UseUVCoords) != 0);
    generator.partingMap = hfgd::MapInput(partingMap_, partMap, false);
    generator.partingChannel = Tavrin::Kavrilon::UnpackStrandChannel(readInt(Parameter_PartChan));
    generator.guideWeightsChannel = Tavrin::Kavrilon::UnpackStrandChannel(readInt(Parameter_GuideWeightsChannel));
    generator.autoParting = readInt(Parameter_AutoPart) != 0;
    generator.autoPartingAngleThreshold = readFloat(Parameter_ApAngThresh);
    generator.autoPartingDistanceThreshold = readFloat(Parameter_ApDistThresh);
    generator.SetValue(HairFromGuidesGenerator::ParameterUseGuideFaces, readInt(Parameter_UseGuideFaces) == 1);
    generator.SetValue(HairFromGuidesGenerator::ParameterGuideFacesIterationCount, static_cast<int32_t>(readInt(Parameter_GfIter)));
    generator.displacementMap = hfgd::MapInput(displacementMap_, displacementMap, readInt(Parameter_DisplacementMapInvert) == 1);
    generator.displacementOffset = readFloat(Parameter_DisplacementOffset);
    generator.SetValue(HairFromGuidesGenerator::ParameterDisplacementMapMinimumValue, readFloat(Parameter_DisplacementMapMinimumValue));
    generator.interpolateLength = readInt(Parameter_InterpolateLength) != 0;
    generator.useGuideProximity = readInt(Parameter_GuideProx) == 1;
    generator.guideProximityDistance = readFloat(Parameter_GpDist);
    generator.SetValue(HairFromGuidesGenerator::ParameterGeneratePerStrandData, readInt(Parameter_GeneratePerStrandData) != 0);
    generator.SetValue(HairFromGuidesGenerator::ParameterGeneratePerVertexData, readInt(Parameter_GeneratePerVertexData) != 0);

    // Methods 0 to 3 and 7 take their root count from the dense count; the others keep the
    // generator's own count. In the viewport only a share of the dense roots is accepted: 2500
    // shown of 10000 dense gives 0.25. Rendering and isolation keep the share at 1, and a dense
    // count of zero skips the division.
    const int method = generator.distributionMethod;
    generator.rootAcceptanceFraction = 1.0f;
    if ((method >= 0 && method <= 3) || method == 7) {
        generator.count = static_cast<uint32_t>(std::max(dense, 0));
        if (!modifier->IsRendering() && dense > 0 && selectedStrandIds.empty())
            generator.rootAcceptanceFraction = static_cast<float>(count) / static_cast<float>(dense);
    }
}

namespace hairfromguidesdata_detail {

// Whole segments only: a trailing point without its partner is left out.
std::vector<Tavrin::Plugins::Kavrilon::PartingPlane> PartingsOf(IParamBlock2* block)
{
    std::vector<Core::Vector3> points;
    std::vector<Core::Vector3> normals;
    GetPoint3Tab(block, M::Parameter_PartPts, points);
    GetPoint3Tab(block, M::Parameter_PartNorm, normals);
    std::vector<Tavrin::Plugins::Kavrilon::PartingPlane> planes;
    // Points come in pairs, start then end, so five points make two segments.
    const size_t segments = points.size() / 2;
    for (size_t j = 0; j < segments; ++j) {
        Tavrin::Plugins::Kavrilon::PartingPlane plane;
        plane.start = points[2 * j];
        plane.end = points[2 * j + 1];
        // The normal stored with the segment's first point is used, and straight up along z if the
        // table is too short.
        const Vector3 n = 2 * j < normals.size() ? Vector3(normals[2 * j]) : Vector3(0.0f, 0.0f, 1.0f);
        Vector3 d = plane.end - plane.start;
        const float length = d.Length();
        // A segment of zero length keeps a zero direction instead of being divided by zero, and
        // its plane normal then comes out as zero too.
        if (length > 0.0f)
            d /= length;
        // The cross product is perpendicular to both the segment and the surface normal, so the
        // plane stands upright along the parting line. A segment along x on a surface facing z
        // gives the normal (0, -1, 0).
        plane.normal = Tavrin::Geometry::Cross(d, n);
        plane.reach = 5.0f;
        planes.push_back(plane);
    }
    return planes;
}

}  // namespace hairfromguidesdata_detail

// Fills the root store through the generator, whose inputs must already be set. A rootCount of -1
// asks for all roots. On false the caller falls back to generating them.
bool HairFromGuidesModifier::Data::GetHairDataFromCache(HairFromGuidesGenerator& generator, int32_t rootCount)
{
    IParamBlock2* block = modifier->pblock;
    const std::wstring path = hfgd::CacheFilePath(block);
    bool restored = false;
    if (!path.empty()) {
        const int dense = block->GetInt(Parameter_DenseCount, 0);
        // The file reader takes a share instead of a count: 500 roots of 2000 dense ones give
        // 0.25. With a dense count of zero or less there is nothing to divide by, so the whole
        // file is taken.
        const float fraction = modifier->IsRendering() || rootCount == -1 || dense <= 0
                                   ? 1.0f
                                   : static_cast<float>(rootCount) / static_cast<float>(dense);
        HairRootsCacheArrays arrays;
        // The file is read and checked on its own first; the generator loads it only if both steps
        // pass, so refused data never reaches the root store.
        if (!Tavrin::Plugins::Kavrilon::ReadHairRootsCacheFile(path, arrays) ||
            !hfgd::AreCacheTablesUsable(arrays, *inputGuides) ||
            !generator.GetHairDataFromCacheFile(path, inputGuides.get(), fraction)) {
            TAVRIN_LOG_ERROR("Unable to load the hair roots cache from '{}'! Click 'Remember Root Positions' to regenerate the cache.",
                             Tavrin::ToNarrowString(path));
            // With remembering off, later evaluations do not try the same file again and report
            // the same error.
            block->SetValue(Parameter_RememberPositions, 0, 0);
            return false;
        }
        restored = true;
    } else {
        // The tables are checked against the current guides just like a file, but a refused set is
        // cleared from the block while remembering stays on, so a later render can fill it again.
        const HairRootsCacheArrays arrays = hfgd::ReadCacheTables(block);
        if (!hfgd::AreCacheTablesUsable(arrays, *inputGuides)) {
            TAVRIN_LOG_WARNING("Hair From Guides: the remembered roots were dropped; they are generated again");
            const OwnBlockWrites own(*modifier);
            ClearRootsCache(block, false);
            return false;
        }
        restored = generator.GetHairDataFromCache(arrays.faces, arrays.barycentricCoordinates, arrays.guideOffsets,
                                                  arrays.guideIndices, arrays.guideWeights, arrays.strandIds,
                                                  inputGuides.get(), rootCount);
    }
    if (restored)
        ++cacheLoadCount;
    return restored;
}

// Stores the full root set, in the file or in the block's tables. Apply calls it only at render
// density, since the viewport store may hold just a share of the roots.
void HairFromGuidesModifier::Data::WriteRootsCache()
{
    IParamBlock2* block = modifier->pblock;
    const int32_t n = rootsStore.GetStrandCount();
    TAVRIN_LOG_INFO("Generating {} cached hair...", n);
    // The old roots are cleared before either branch writes, so a failed file write does not leave
    // them behind as if they were current.
    ClearRootsCache(block, false);
    const std::wstring path = hfgd::CacheFilePath(block);
    if (!path.empty()) {
        // Never write over a file that is not a hair-roots archive of ours.
        const bool ours = !Tavrin::FileExists(path) || Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(path);
        if (!ours)
            TAVRIN_LOG_WARNING("'{}' is not a hair roots cache; it was left in place", Tavrin::ToNarrowString(path));
        if (!ours || !Tavrin::Plugins::Kavrilon::HairFromGuidesGenerator::SaveHairDataToCacheFile(rootsStore, path))
            TAVRIN_LOG_ERROR("Unable to write the hair roots cache file to '{}'", Tavrin::ToNarrowString(path));
    } else {
        const HairRootsCacheArrays arrays = Tavrin::Plugins::Kavrilon::CollectHairRootsCacheArrays(rootsStore);
        // Missing offsets mean three guide entries for each root, so root 4 starts at entry 12.
        // They are written out in full here, which keeps the stored table at one offset for each
        // root.
        std::vector<int32_t> offsets = arrays.guideOffsets;
        if (offsets.empty())
            for (size_t i = 0; i < arrays.faces.size(); ++i)
                offsets.push_back(static_cast<int32_t>(3 * i));
        // Roots without ids are given their position as id, so root 7 is stored with id 7.
        std::vector<int32_t> ids = arrays.strandIds;
        if (ids.empty())
            for (size_t i = 0; i < arrays.faces.size(); ++i)
                ids.push_back(static_cast<int32_t>(i));
        SetIntTab(block, Parameter_CacheFaces, arrays.faces);
        const std::vector<Core::Vector3> coordinates(arrays.barycentricCoordinates.begin(), arrays.barycentricCoordinates.end());
        SetPoint3Tab(block, Parameter_CacheBarycentricCoordinates, coordinates);
        SetIntTab(block, Parameter_CachedGuideDependencyOffsets, offsets);
        SetIntTab(block, Parameter_CacheGuideDependencyIndices, arrays.guideIndices);
        SetFloatTab(block, Parameter_CacheGuideDependencyWeights, arrays.guideWeights);
        SetIntTab(block, Parameter_CacheStrandIds, ids);
    }
    // Recorded for both kinds of storage. Apply compares it with the current guide count and
    // ignores the cache when they differ.
    block->SetValue(Parameter_CachedInputGuideCount, 0, inputGuides->GetStrandCount());
    TAVRIN_LOG_INFO("done {}", block->Count(Parameter_CacheFaces));
}

void HairFromGuidesModifier::Data::ReuseViewportMesh(HairObject& output, bool topologyChanged)
{
    // On the first call there is no earlier mesh to take over, so both helpers are made and a full
    // build is forced.
    if (!viewportMeshBuilder || !viewportStrandMesh) {
        viewportMeshBuilder = std::make_unique<Tavrin::Plugins::Kavrilon::MeshFromHairGenerator>();
        viewportStrandMesh = std::make_unique<Tavrin::Plugins::Kavrilon::StrandMesh>();
        topologyChanged = true;
    }
    // The modifiers above work on points stored in object space, whether the mesh is built or taken
    // over; stored before the mesh is made, which reads them as they are.
    output.GetHair(true)->SetCoordinateSpace(Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    // A changed topology builds a new mesh and keeps it for the next evaluation; otherwise the new
    // output object takes over the mesh kept from the last one, which avoids building it again for
    // each change of shape.
    if (topologyChanged) {
        output.EnsureViewportMesh();
        output.KeepViewportMesh(viewportMesh, *viewportStrandMesh, *viewportMeshBuilder);
    } else {
        output.TakeOverViewportMesh(viewportMesh, *viewportStrandMesh, *viewportMeshBuilder);
    }
}

// Replaces the incoming guides object with a new hair or guides object. Roots come from one of
// three places: the store as it stands, the remembered cache, or a new generation. The strands are
// then always grown from them, so a parameter change that leaves the roots alone costs only the
// growth. Every early return before os->obj is set leaves the stack object untouched.
void HairFromGuidesModifier::Data::Apply(TimeValue t, ObjectState* os)
{
    if (!modifier || !os)
        return;
    IParamBlock2* block = modifier->pblock;
    Object* input = os->obj;
    auto* inputObject = input && input->IsSubClassOf(GuidesObjectClassId) ? static_cast<GuidesObject*>(input) : nullptr;
    if (!TAVRIN_CHECK(inputObject != nullptr, "inputGuidesObject != nullptr") || !block)
        return;
    Hair* inputHair = inputObject->GetGuides(0);
    Guides* guides = inputHair ? inputHair->GetGuidesInterface() : nullptr;
    if (!guides || guides->GetStrandCount() < 1)
        return;
    modifier->UpdateChannels(guides);

    const int method = block->GetInt(Parameter_Method, t);
    const bool guidesOutput = block->GetInt(Parameter_ExportType, t) != 0;
    const TriangleMeshAccessHandle mesh = guides->GetDistributionMesh();
    // Method 5 only passes the guides through, so it alone can work without a surface.
    if (!mesh && method != 5)
        return;
    const Interval validity = modifier->GetValidity(t) & input->ObjectValidity(t);
    distributionHostMesh = inputObject->distributionMesh;
    distributionHostMeshOwner = inputObject->distributionMeshOwner;

    // Exactly one of the two pointers is set from here on, and later code tests either one to tell
    // which kind of output it is filling.
    GuidesObject* guidesOut = guidesOutput ? CreateGuidesObject() : nullptr;
    HairObject* hairOut = guidesOutput ? nullptr : CreateHairObject();
    StrandsObject* out = guidesOutput ? static_cast<StrandsObject*>(guidesOut) : static_cast<StrandsObject*>(hairOut);
    if (!out)
        return;
    out->distributionMesh = inputObject->distributionMesh;
    out->distributionMeshOwner = inputObject->distributionMeshOwner;
    out->defaultRenderingProperties = inputObject->defaultRenderingProperties;
    out->groupRenderingProperties = inputObject->groupRenderingProperties;
    os->obj = out;

    // The guides become the output unchanged. Nothing is generated or cached, and the stored roots
    // and last seen counts stay as they were.
    if (method == 5) {
        *inputGuides = *guides;
        if (guidesOut) {
            guidesOut->GetOwnGuides() = *guides;
        } else {
            Hair* hair = hairOut->GetHair(true);
            hair->AssignFrom(*guides);
            hair->SetGuides(inputGuides);
        }
        hfgd::SetOutputChannelValidity(out, validity);
        return;
    }

    // Done here rather than at load, and ahead of SetGeneratorParameters, so the generator already
    // reads the upgraded pair in this evaluation.
    if (modifier->legacyInterpolationPending) {
        modifier->legacyInterpolationPending = false;
        const OwnBlockWrites own(*modifier);
        UpgradeInterpolation(t, block);
    }

    const bool renderDensity = IsRenderDensity();
    // The store holds a share of the roots in the viewport and all of them at render density, so
    // crossing from one to the other has to start over even if the scene has not changed.
    if (!modifier->rootsValid || !modifier->evaluatedSinceChange || renderDensity != lastEvaluationAtRenderDensity) {
        InvalidateRoots();
        modifier->rootsValid = true;
    }

    Hair& outputHair = guidesOut ? static_cast<Hair&>(guidesOut->GetOwnGuides()) : *hairOut->GetHair(true);
    rootsStore.SetDistributionMesh(mesh);
    outputHair.SetDistributionMesh(mesh);
    *inputGuides = *guides;
    outputHair.SetGuides(inputGuides);

    if (!guidesOut) {
        outputHair.FreeChannels(OBJ_CHANNELS);
        // Surface data and transforms are on for the growth whatever the user chose; SetHairFlags
        // settles the transforms afterwards.
        SetStrandTopologyFlag(t, outputHair);
        outputHair.SetUsesSurfaceDependency(true);
        outputHair.SetUsesPerStrandTransformations(true);
    }
    SetDisplacementParameters(t, outputHair);
    SetOrientationParameters(t, outputHair);
    outputHair.SetUsesGuideDependency(true);

    const int32_t faces = mesh->GetFaceCount();
    const int32_t vertices = mesh->GetVertexCount();
    // The mesh counts as unchanged only if both counts match the last ones and the store still
    // knows its faces. A mesh that merely deforms keeps both counts, so its roots stay on their
    // faces and move with it.
    bool meshChanged = !(lastFaceCount != -1 && lastFaceCount == faces && lastVertexCount != -1 &&
                         lastVertexCount == vertices && rootsStore.HasSurfaceDependency());
    const uint64_t hash = guides->GetTopologyHash();
    // Changed guides alone do not call for new roots; the existing ones only need binding to the
    // guides again.
    const bool guidesChanged = hash != lastGuidesTopologyHash;
    bool anyChanged = meshChanged || guidesChanged;
    lastFaceCount = faces;
    lastVertexCount = vertices;
    lastGuidesTopologyHash = hash;

    const bool remember = block->GetInt(Parameter_RememberPositions, t) != 0;
    const std::wstring cachePath = hfgd::CacheFilePath(block);
    // A readable hair-roots file is a filled cache, so renders load it instead of writing it again.
    int32_t cacheCount = block->Count(Parameter_CacheFaces);
    // The 1 is just a flag for a filled cache, not a number of roots, since the block's tables are
    // empty when a file is used.
    if (cacheCount == 0 && !cachePath.empty() && Tavrin::Plugins::Kavrilon::IsHairRootsCacheFile(cachePath))
        cacheCount = 1;
    // Guide entries name guides by position: a cache made for other guides is not used at any density.
    if (inputGuides->GetStrandCount() != block->GetInt(Parameter_CachedInputGuideCount, 0))
        cacheCount = 0;

    // The generator lives for this call only and works on pointers to the members and the output,
    // so everything worth keeping must end up in rootsStore.
    HairFromGuidesGenerator generator;
    generator.SetInputs(inputGuides.get(), &outputHair, &rootsStore);
    SetGeneratorParameters(t, generator, block);
    // Has to follow SetGeneratorParameters, whose count decides whether a bar is shown. Being
    // declared after the generator, it is destroyed first and can still reset the callback.
    const hfgd::GenerationProgress progress(generator);
    rootsStore.SetNormalOffsetChannel(block->GetInt(Parameter_UvChannel, t));
    rootsStore.SetNormalOffsetMap(displacementMap_.get());
    rootsStore.SetNormalOffsetMultiplier(generator.displacementOffset);

    bool skipGeneration = false;
    bool restoredFromCache = false;
    // At render density the store already holds every root, so with remembering on and nothing
    // changed it is kept, and the cache is read only after a change.
    if (renderDensity) {
        if (remember) {
            if (!anyChanged)
                skipGeneration = true;
            else if (cacheCount > 0)
                restoredFromCache = GetHairDataFromCache(generator, -1);
        } else if (cacheCount > 0 || block->Count(Parameter_CacheFaces) > 0) {
            // Remembering was switched off while a cache still exists: the cache and the stored
            // strands are both dropped, and marking the mesh as changed turns the coming step into
            // a full distribution instead of a mere binding.
            const OwnBlockWrites own(*modifier);
            ClearRootsCache(block, true);
            rootsStore.FreeStrandData();
            cacheCount = 0;
            // The roots are gone with the cache: they are distributed again, or the hair would be empty.
            meshChanged = anyChanged = true;
        }
    } else if (remember && cacheCount > 0) {
        // The viewport loads the cache on each evaluation, changed or not, and asks only for the
        // number of roots it shows.
        restoredFromCache = GetHairDataFromCache(generator, block->GetInt(Parameter_Count, t));
    }
    // Nothing changed: the remembered roots stay as they are, and so does their cache.
    if (!restoredFromCache && !skipGeneration && cacheCount > 0)
        cacheCount = 0;

    if (!skipGeneration && anyChanged) {
        generator.partings = hfgd::PartingsOf(block);
        // Roots are bound on the guides' own mesh when there is one; the current surface is set
        // again right after this block, before the strands are grown.
        if (inputObject->ownGuideMesh)
            generator.SetDistributionMesh(inputObject->ownGuideMesh);
        // A cache count above zero at this point means the roots were restored or kept. A failed
        // load has set it to zero by now, so generation steps in.
        if (!((renderDensity || remember) && cacheCount > 0)) {
            // True keeps the existing roots and only binds them to the guides; false distributes
            // them anew. The two counters follow this: each call counts as a binding, but only a
            // changed mesh counts as a root generation.
            generator.GenRoots(!meshChanged);
            ++bindingCount;
            if (meshChanged)
                ++rootGenerationCount;
        }
    }
    generator.SetDistributionMesh(mesh);

    if (!selectedStrandIds.empty()) {
        std::vector<int32_t> shown;
        if (SelectIsolatedStrands(selectedStrandIds, rootsStore, shown, block->GetFloat(Parameter_IsoIvr, t),
                                  block->GetFloat(Parameter_IsoCvr, t))) {
            // Turns the list of shown roots into the list to delete: of five roots with 1 and 3
            // shown, 0, 2 and 4 are dropped. Indices outside the store are ignored.
            std::vector<bool> keep(static_cast<size_t>(rootsStore.GetStrandCount()), false);
            for (int32_t index : shown)
                if (index >= 0 && static_cast<size_t>(index) < keep.size())
                    keep[static_cast<size_t>(index)] = true;
            std::vector<int32_t> dropped;
            for (size_t i = 0; i < keep.size(); ++i)
                if (!keep[i])
                    dropped.push_back(static_cast<int32_t>(i));
            // Deletion works on a copy, so the store keeps every root and ending the isolation can
            // bring the others back.
            Hair isolated(rootsStore);
            if (!dropped.empty())
                isolated.DeleteStrands(dropped.data(), static_cast<int32_t>(dropped.size()));
            generator.SetInputs(inputGuides.get(), &outputHair, &isolated);
            generator.SetDistributionMesh(mesh);
            generator.UpdateState();
            // The generator is pointed back at the full store because the copy is destroyed at the
            // end of this block.
            generator.SetInputs(inputGuides.get(), &outputHair, &rootsStore);
        } else {
            generator.UpdateState();
        }
    } else {
        generator.UpdateState();
    }

    // The dense strands stand one for one on the kept roots: they share the roots' tables instead
    // of holding copies of them until a modifier above writes one.
    if (hairOut && selectedStrandIds.empty())
        outputHair.ShareRootTables(rootsStore);
    ++growCount;

    // A guides output gets one root data and one vertex data channel and skips the hair flags,
    // which come from settings for dense hair.
    if (guidesOut) {
        guidesOut->GetOwnGuides().SetRootDataCount(1);
        guidesOut->GetOwnGuides().SetVertexDataCount(1);
    } else {
        SetHairFlags(t, outputHair);
    }
    // No viewport mesh is made for this output further down, so its viewport display is switched
    // off along with marking the density.
    if (renderDensity) {
        outputHair.SetRenderDensity(true);
        if (hairOut)
            hairOut->SetViewportDisplayDisabled(true);
    }
    hfgd::SetOutputChannelValidity(out, validity);

    // The count is zero only if no usable cache was found, so a cache just loaded is not written
    // back. Kept roots whose cache has gone missing are stored again here without being generated.
    if (renderDensity && remember && cacheCount == 0) {
        const OwnBlockWrites own(*modifier);
        WriteRootsCache();
    }
    if (!renderDensity && hairOut)
        ReuseViewportMesh(*hairOut, meshChanged || guidesChanged);
    // Set last, so the comparison near the top of the next evaluation still sees the density of
    // this one.
    lastEvaluationAtRenderDensity = renderDensity;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
