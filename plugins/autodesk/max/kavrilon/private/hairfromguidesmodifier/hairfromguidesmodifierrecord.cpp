// Hair from Guides as a record of the operator stack: its block mapped field by field onto the
// host-independent parameter struct.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesrecord_detail {

using M = HairFromGuidesModifier;
using Mapper = Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper;
using Record = Tavrin::Plugins::Kavrilon::Standalone::Operators::HairFromGuidesParams;
using RecordVector3 = Tavrin::Plugins::Kavrilon::Standalone::Operators::Vector3;

// The legacy single interpolation setting, as the generator converts it.
int GuideAreaMethod(int interpolation, int guideArea)
{
    // At 4 the separate guide area setting decides. Otherwise 2 becomes 1 and the remaining values
    // become 0, whatever guideArea holds.
    if (interpolation == 4)
        return guideArea;
    return interpolation == 2 ? 1 : 0;
}

// Companion of GuideAreaMethod, called with the same legacy value: 4 hands over to the separate
// setting, 0 stays 0, 3 becomes 2, and 1 and 2 both become 1. A legacy 3 thus ends as area method
// 0 with interpolation method 2.
int InterpolationMethod(int interpolation, int interpolation2)
{
    if (interpolation == 4)
        return interpolation2;
    if (interpolation == 0)
        return 0;
    return interpolation == 3 ? 2 : 1;
}

// Whole segments only: a trailing point without its partner is left out, as the evaluation does.
void MapPartings(Mapper& mapper, IParamBlock2* block, std::vector<Tavrin::Plugins::Kavrilon::Standalone::Operators::PartingPlaneParam>& out)
{
    // Without a block both counts are zero, so the result is an empty list and the mapper is not
    // asked for any entry.
    const int points = block ? block->Count(M::Parameter_PartPts) : 0;
    const int normals = block ? block->Count(M::Parameter_PartNorm) : 0;
    out.clear();
    // Segment k uses entries 2k and 2k + 1. With five points, k = 0 and k = 1 pass and k = 2 fails
    // because 5 < 5 is false, which gives two planes.
    for (int k = 0; 2 * k + 1 < points; ++k) {
        Tavrin::Plugins::Kavrilon::Standalone::Operators::PartingPlaneParam plane;
        mapper.MapTabVector3(plane.point1, {static_cast<int16_t>(M::Parameter_PartPts), 2 * k});
        mapper.MapTabVector3(plane.point2, {static_cast<int16_t>(M::Parameter_PartPts), 2 * k + 1});
        // Stands in when the normal table is shorter than the point table. A segment takes the
        // normal of its first point; the one stored for the second is not read.
        RecordVector3 normal(0.0f, 0.0f, 1.0f);
        if (2 * k < normals)
            mapper.MapTabVector3(normal, {static_cast<int16_t>(M::Parameter_PartNorm), 2 * k});
        RecordVector3 d = plane.point2 - plane.point1;
        // Two equal points give length zero. The division is skipped then, and the cross product
        // below yields a zero normal instead of invalid numbers.
        const float length = d.Length();
        if (length > 0.0f)
            d /= length;
        // The plane contains the segment and the surface normal, so its own normal is
        // perpendicular to both. From (0, 0, 0) to (10, 0, 0) with surface normal (0, 0, 1), d is
        // (1, 0, 0) and the result (0, -1, 0).
        plane.normal = Tavrin::Geometry::Cross(d, normal);
        // A fixed distance brought to the record's units: a length scale of 2 gives 10.
        plane.threshold = 5.0f * mapper.GetLengthScale();
        out.push_back(plane);
    }
}

}  // namespace hairfromguidesrecord_detail

namespace hfgr = hairfromguidesrecord_detail;

// Switches and settings that need converting are read into locals first, and the rest goes
// straight into the record. Values behind a switch are written just when it is on, so an optional
// field otherwise keeps what the caller passed in.
void HairFromGuidesModifier::MapParamStruct(hfgr::Mapper& mapper, hfgr::Record& params)
{
    int method = 0;
    // The same parameter is read twice: here to derive the flag for value 5, and below as the
    // distribution method itself.
    mapper.MapInt(method, Parameter_Method);
    params.useGuidesAsHair = method == 5;
    mapper.MapInt(params.randomSeed, Parameter_RandSeed);

    auto& roots = params.rootDistribution;
    mapper.MapBool(roots.rememberRootPositions, Parameter_RememberPositions);
    mapper.MapInt(roots.method, Parameter_Method);
    mapper.MapInt(roots.desiredRootCount, Parameter_DenseCount);
    mapper.MapInt16(roots.uvChannel, Parameter_UvChannel);
    bool useMatId = false;
    mapper.MapBool(useMatId, Parameter_UseMatId);
    if (useMatId) {
        uint16_t matId = 0;
        mapper.MapInt16(matId, Parameter_MatId);
        roots.faceFilter.materialIDOrNull = matId;
    }
    mapper.MapBool(roots.faceFilter.selectedOnly, Parameter_UseSubSel);
    // No parameter supplies a face list, so entries left in a reused record are removed.
    roots.faceFilter.includedFaces.clear();
    mapper.MapBool(roots.topologyBasedOrientation, Parameter_TopoOrient);
    mapper.MapTextureMap(roots.displacement.mapOrNull, Parameter_DisplacementMap, Parameter_DisplacementMapInvert,
                         Parameter_UvChannel);
    mapper.MapLength(roots.displacement.multiplier, Parameter_DisplacementOffset);
    mapper.MapTextureMap(roots.map.mapOrNull, Parameter_DistrMap, Parameter_DistrMapInvert, Parameter_UvChannel);
    mapper.MapMeshColorChannel(roots.map.meshColorChannelOrNull, Parameter_DistrChan);

    bool fromRender = false;
    mapper.MapBool(fromRender, Parameter_ViewCountFromRender);
    if (fromRender) {
        float share = 0.0f;
        mapper.MapFloat(share, Parameter_ViewCountPercentage);
        params.viewport.desiredRootCountPercent = share;
    }
    uint32_t viewCount = 0;
    uint32_t renderCount = 0;
    mapper.MapInt(viewCount, Parameter_Count);
    mapper.MapInt(renderCount, Parameter_DenseCount);
    // The viewport count is capped by the render count: 5000 asked for with 2000 rendered gives
    // 2000.
    params.viewport.desiredRootCount = std::min(viewCount, renderCount);
    mapper.MapBool(params.makeGuides, Parameter_ExportType);
    mapper.MapBool(params.instanceStrands, Parameter_Instance);
    mapper.MapFloat(params.uniformDistributionRandomness, Parameter_UniformRandomness);
    // The same channel parameter also feeds roots.map above, there as a mesh color channel and
    // here as a strand channel.
    mapper.MapStrandChannel(params.rootDistributionPerStrandChannelIndexOrNull, Parameter_DistrChan);

    auto& remembered = params.rememberedRoots;
    // The two tables run in parallel, one entry per root. The calls in the lambda name no table,
    // so they have to follow the order of the list. Two of the three coordinates are kept, as the
    // third follows from their sum being 1: (0.2, 0.3, 0.5) is stored as (0.2, 0.3).
    mapper.MapArray(remembered.meshSurfacePositions,
                    {static_cast<int16_t>(Parameter_CacheFaces), static_cast<int16_t>(Parameter_CacheBarycentricCoordinates)},
                    [](auto& element, auto& position) {
                        element.MapInt(position.faceIndex);
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::Vector3 coordinate{};
                        element.MapVector3(coordinate);
                        position.barycentricCoordinate = {coordinate.x(), coordinate.y()};
                    });
    // Mind the names: indices receives the offsets table, while the entries of the dependency
    // indices table go to strandId below.
    mapper.MapIntArray(remembered.guideDependency.indices, Parameter_CachedGuideDependencyOffsets);
    mapper.MapArray(remembered.guideDependency.guides,
                    {static_cast<int16_t>(Parameter_CacheGuideDependencyIndices),
                     static_cast<int16_t>(Parameter_CacheGuideDependencyWeights)},
                    [](auto& element, auto& guide) {
                        element.MapInt(guide.strandId);
                        element.MapFloat(guide.weight);
                    });
    mapper.MapIntArray(remembered.strandIDs, Parameter_CacheStrandIds);

    mapper.MapBool(params.rootData.usePerRootTopology, Parameter_RootTopo);
    // Has to come after makeGuides, instanceStrands and the topology switch are mapped. Placed
    // before the switch, the forced value would be overwritten by the block's own.
    if (!params.makeGuides && params.instanceStrands)
        params.rootData.usePerRootTopology = true;
    mapper.MapBool(params.rootData.usePerStrandTransforms, Parameter_RootTM);
    bool useGuideFaces = false;
    mapper.MapBool(useGuideFaces, Parameter_UseGuideFaces);
    if (useGuideFaces) {
        uint32_t iterations = 0;
        mapper.MapInt(iterations, Parameter_GfIter);
        params.guideFaceIterationsOrNull = iterations;
    }

    int interpolation = 0;
    int guideArea = 0;
    int interpolation2 = 0;
    mapper.MapInt(interpolation, Parameter_Interpolation);
    mapper.MapInt(guideArea, Parameter_GuideArea);
    mapper.MapInt(interpolation2, Parameter_Interpolation2);
    // All three settings must be read before either conversion, since each helper takes the legacy
    // value together with its newer counterpart.
    params.guideAreaCalculation.method = hfgr::GuideAreaMethod(interpolation, guideArea);
    mapper.MapInt(params.guideAreaCalculation.guideCount, Parameter_InterpNum);
    mapper.MapBool(params.guideAreaCalculation.useUVCoordinates, Parameter_UseUVCoords);
    mapper.MapBool(params.guideAreaCalculation.circle.throughNearest, Parameter_GuideAreaCircleThroughNearest);
    // Mapped as a length, like the displacement multiplier and the parting distance, while the
    // percentage, randomness and angle go through MapFloat.
    mapper.MapLength(params.guideAreaCalculation.circle.radius, Parameter_GuideAreaCircleRadius);
    params.interpolation.method = hfgr::InterpolationMethod(interpolation, interpolation2);
    mapper.MapStrandChannel(params.interpolation.guideWeightStrandChannelOrNull, Parameter_GuideWeightsChannel);
    mapper.MapBool(params.interpolation.interpolateLength, Parameter_InterpolateLength);

    mapper.MapBool(params.parting.automatic, Parameter_AutoPart);
    mapper.MapFloat(params.parting.angleThreshold, Parameter_ApAngThresh);
    mapper.MapLength(params.parting.distanceThreshold, Parameter_ApDistThresh);
    mapper.MapTextureMapWithMapChannel(params.parting.groupMapOrNull, Parameter_PartMap, -1);
    mapper.MapChannel(params.parting.groupChannelOrNull, Parameter_PartChan);
    hfgr::MapPartings(mapper, pblock, params.parting.custom);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
