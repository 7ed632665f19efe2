// The visit functions of the parameter structs. Each visits its fields in record order under their
// literal top-level keys; a condition only ever tests a value visited before it, so a reader can
// tell from the record itself which entries follow.

#include "standalone/operators/generatorparams.h"
#include "standalone/operators/groundguidesparams.h"
#include "standalone/operators/guideeditingparams.h"
#include "standalone/operators/paramserializer.h"
#include "standalone/operators/shapingparams.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

namespace serializeparams_detail {

// Methods 4 (every vertex) and 6 (every face centre) take their root count from the mesh.
bool RootCountFromMesh(int32_t method) { return ((static_cast<uint32_t>(method) - 4u) & ~2u) == 0; }

void VisitRememberedGuideRoot(ParamSerializer& s, const char* key, RememberedGuideRootParam& root)
{
    std::string storage;
    s.Process(s.Compose(storage, key, "meshSurfacePosition"), root.meshSurfacePosition);
}

void VisitGuideWeight(ParamSerializer& s, const char* key, GuideWeightParam& guide)
{
    std::string storage;
    s.Process(s.Compose(storage, key, "strandId"), guide.strandId);
    s.Process(s.Compose(storage, key, "weight"), guide.weight);
}

void VisitPartingPlane(ParamSerializer& s, const char* key, PartingPlaneParam& plane)
{
    std::string storage;
    s.Process(s.Compose(storage, key, "point1"), plane.point1);
    s.Process(s.Compose(storage, key, "point2"), plane.point2);
    s.Process(s.Compose(storage, key, "normal"), plane.normal);
    s.Process(s.Compose(storage, key, "threshold"), plane.threshold);
}

void VisitMappingChannel(ParamSerializer& s, const char* key, MappingChannelParam& channel,
                         const MeshFromHairParams& params)
{
    const bool proxies = params.meshType == 2;
    std::string storage;
    if (!proxies)
        s.Process(s.Compose(storage, key, "method"), channel.method);
    const bool perStrand = s.Process(s.Compose(storage, key, "perStrandUVCoordinates"), channel.perStrandUVCoordinates);
    if (proxies || !perStrand)
        s.Process(s.Compose(storage, key, "baseChannel"), channel.baseChannel);
    if (!proxies && (channel.method == 0 || channel.method == 2) && !perStrand)
        s.Process(s.Compose(storage, key, "coordinatesStretch"), channel.coordinatesStretch);
    if (!proxies && channel.method == 0 && perStrand &&
        s.Process(s.Compose(storage, key, "createTextureAtlas"), channel.createTextureAtlas))
        s.Process(s.Compose(storage, key, "oneTextureIslandPerStrandGroup"), channel.oneTextureIslandPerStrandGroup);
}

void VisitSink(ParamSerializer& s, const char* key, SinkParam& sink)
{
    std::string storage;
    s.Process(s.Compose(storage, key, "type"), sink.type);
    s.Process(s.Compose(storage, key, "position"), sink.position);
    if (sink.type == 2)
        s.Process(s.Compose(storage, key, "direction"), sink.direction);
    s.Process(s.Compose(storage, key, "meshSurfacePosition"), sink.meshSurfacePosition);
    s.Process(s.Compose(storage, key, "length"), sink.length);
}

void VisitRememberedRoot(ParamSerializer& s, const char* key, RememberedRootParam& root,
                         const GroundGuidesParams& params)
{
    const bool full = params.rememberedRootsHasStrandIDAndInitialRootOffsets;
    std::string storage;
    if (full)
        s.Process(s.Compose(storage, key, "strandId"), root.strandId);
    s.Process(s.Compose(storage, key, "firstSegmentDirection"), root.firstSegmentDirection);
    s.Process(s.Compose(storage, key, "faceTangent"), root.faceTangent);
    s.Process(s.Compose(storage, key, "flip"), root.flip);
    s.Process(s.Compose(storage, key, "meshSurfacePosition"), root.meshSurfacePosition);
    if (full)
        s.Process(s.Compose(storage, key, "initialRootOffsetInFaceSpace"), root.initialRootOffsetInFaceSpace);
}

void VisitShapeKnot(ParamSerializer& s, const char* key, ShapeKnotParam& knot)
{
    std::string storage;
    s.Process(s.Compose(storage, key, "transform"), knot.transform);
    s.Process(s.Compose(storage, key, "position"), knot.position);
}

}  // namespace serializeparams_detail

using namespace serializeparams_detail;

void SerializeParams(RootDistributionParams& p, ParamSerializer& s)
{
    const bool remembered = s.Process("rememberRootPositions", p.rememberRootPositions);
    if (!remembered) {
        s.Process("method", p.method);
        if (!RootCountFromMesh(p.method))
            s.Process("desiredRootCount", p.desiredRootCount);
        s.Process("uvChannel", p.uvChannel);
        s.Process("faceFilter.materialIDOrNull", p.faceFilter.materialIDOrNull);
        s.Process("faceFilter.selectedOnly", p.faceFilter.selectedOnly);
        s.Process("faceFilter.includedFaces", p.faceFilter.includedFaces);
    }
    s.Process("topologyBasedOrientation", p.topologyBasedOrientation);
    if (s.Process("displacement.mapOrNull", p.displacement.mapOrNull))
        s.Process("displacement.multiplier", p.displacement.multiplier);
    if (!remembered) {
        s.Process("map.mapOrNull", p.map.mapOrNull);
        s.Process("map.meshColorChannelOrNull", p.map.meshColorChannelOrNull);
    }
}

void SerializeParams(GuidesFromMeshParams& p, ParamSerializer& s)
{
    s.Process("randomSeed", p.randomSeed);
    s.Process("distributionMeshPtr", p.distributionMeshPtr);
    SerializeParams(p.rootDistribution, s);
    const bool remembered = p.rootDistribution.rememberRootPositions;
    if (!remembered)
        s.Process("useSequentialStrandIDs", p.useSequentialStrandIDs);
    s.Process("guide.length", p.guide.length);
    s.Process("guide.lengthRandomness", p.guide.lengthRandomness);
    s.Process("guide.pointCount", p.guide.pointCount);
    if (remembered) {
        s.ProcessArray("rememberedRoots.roots", p.rememberedRoots.roots, VisitRememberedGuideRoot);
        s.Process("rememberedRoots.strandIDs", p.rememberedRoots.strandIDs);
    }
}

void SerializeParams(HairFromGuidesParams& p, ParamSerializer& s)
{
    if (s.Process("useGuidesAsHair", p.useGuidesAsHair))
        return;
    s.Process("randomSeed", p.randomSeed);
    SerializeParams(p.rootDistribution, s);
    const bool remembered = p.rootDistribution.rememberRootPositions;
    if (!RootCountFromMesh(p.rootDistribution.method) &&
        !s.Process("viewport.desiredRootCountPercent", p.viewport.desiredRootCountPercent))
        s.Process("viewport.desiredRootCount", p.viewport.desiredRootCount);
    const bool makeGuides = s.Process("makeGuides", p.makeGuides);
    s.Process("instanceStrands", p.instanceStrands);
    if (!remembered)
        s.Process("uniformDistributionRandomness", p.uniformDistributionRandomness);
    s.Process("rootDistributionPerStrandChannelIndexOrNull", p.rootDistributionPerStrandChannelIndexOrNull);
    if (remembered) {
        s.Process("rememberedRoots.meshSurfacePositions", p.rememberedRoots.meshSurfacePositions);
        s.Process("rememberedRoots.guideDependency.indices", p.rememberedRoots.guideDependency.indices);
        s.ProcessArray("rememberedRoots.guideDependency.guides", p.rememberedRoots.guideDependency.guides,
                       VisitGuideWeight);
        s.Process("rememberedRoots.strandIDs", p.rememberedRoots.strandIDs);
    }
    if (!makeGuides) {
        s.Process("rootData.usePerRootTopology", p.rootData.usePerRootTopology);
        s.Process("rootData.usePerStrandTransforms", p.rootData.usePerStrandTransforms);
    }
    if (!remembered)
        s.Process("guideFaceIterationsOrNull", p.guideFaceIterationsOrNull);
    auto& area = p.guideAreaCalculation;
    s.Process("guideAreaCalculation.method", area.method);
    if (area.method <= 1)
        s.Process("guideAreaCalculation.guideCount", area.guideCount);
    if (area.method == 2 && !s.Process("guideAreaCalculation.circle.throughNearest", area.circle.throughNearest))
        s.Process("guideAreaCalculation.circle.radius", area.circle.radius);
    if (!remembered)
        s.Process("guideAreaCalculation.useUVCoordinates", area.useUVCoordinates);
    s.Process("interpolation.method", p.interpolation.method);
    s.Process("interpolation.guideWeightStrandChannelOrNull", p.interpolation.guideWeightStrandChannelOrNull);
    if (p.interpolation.method == 1)
        s.Process("interpolation.interpolateLength", p.interpolation.interpolateLength);
    if (!remembered) {
        if (s.Process("parting.automatic", p.parting.automatic)) {
            s.Process("parting.angleThreshold", p.parting.angleThreshold);
            s.Process("parting.distanceThreshold", p.parting.distanceThreshold);
        }
        s.Process("parting.groupMapOrNull", p.parting.groupMapOrNull);
        s.Process("parting.groupChannelOrNull", p.parting.groupChannelOrNull);
        s.ProcessArray("parting.custom", p.parting.custom, VisitPartingPlane);
    }
}

void SerializeParams(MeshFromHairParams& p, ParamSerializer& s)
{
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("meshType", p.meshType);
    const bool guideData = s.Process("exportGuideMeshData", p.exportGuideMeshData);
    if (p.meshType != 2)
        s.Process("tangentNormals", p.tangentNormals);
    if (p.meshType == 1 && !guideData && s.Process("cameraFacingBillboards", p.cameraFacingBillboards))
        s.Process("cameraViewPointInObjectCoordinates", p.cameraViewPointInObjectCoordinates);
    if (!guideData)
        s.ProcessArray("mappingChannels", p.mappingChannels,
                       [&p](ParamSerializer& serializer, const char* key, MappingChannelParam& channel) {
                           VisitMappingChannel(serializer, key, channel, p);
                       });
    else
        s.Process("mappingChannelCount", p.mappingChannelCount);
    auto& ids = p.materialIDs;
    if (!s.Process("materialIDs.useStrandGroupAsID", ids.useStrandGroupAsID) &&
        !s.Process("materialIDs.channelOrNull", ids.channelOrNull)) {
        const bool hasMap = s.Process("materialIDs.mapOrNull", ids.mapOrNull);
        const bool scatter = !hasMap && s.Process("materialIDs.scatterRandomly", ids.scatterRandomly);
        if (hasMap || scatter)
            s.Process("materialIDs.count", ids.count);
    }
    if (!guideData && p.meshType != 2)
        s.Process("crossSection.sideCount", p.crossSection.sideCount);
    if (!guideData && p.meshType != 1)
        s.Process("crossSection.shape", p.crossSection.shape);
    if (p.meshType == 2) {
        auto& proxy = p.proxyMesh;
        s.Process("proxyMesh.meshPtrs", proxy.meshPtrs);
        if (!s.Process("proxyMesh.distributionChannelOrNull", proxy.distributionChannelOrNull) &&
            !s.Process("proxyMesh.distributionMapOrNull", proxy.distributionMapOrNull))
            s.Process("proxyMesh.randomSeed", proxy.randomSeed);
        s.Process("proxyMesh.inheritRotation", proxy.inheritRotation);
        if (s.Process("proxyMesh.inheritShape", proxy.inheritShape) &&
            !s.Process("proxyMesh.uniformScale", proxy.uniformScale))
            s.Process("proxyMesh.inheritWidth", proxy.inheritWidth);
        s.Process("proxyMesh.inheritUVCoordinates", proxy.inheritUVCoordinates);
    }
}

void SerializeParams(ChangeWidthParams& p, ParamSerializer& s)
{
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("width", p.width);
    s.Process("widthMultiplier.mapOrNull", p.widthMultiplier.mapOrNull);
    s.Process("widthMultiplier.channelOrNull", p.widthMultiplier.channelOrNull);
    s.Process("widthMultiplier.alongStrand", p.widthMultiplier.alongStrand);
}

void SerializeParams(CurlParams& p, ParamSerializer& s)
{
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("form", p.form);
    s.Process("isLengthDependent", p.isLengthDependent);
    s.Process("magnitude", p.magnitude);
    s.Process("phase", p.phase);
    s.Process("phaseOffset", p.phaseOffset);
    s.Process("stretch", p.stretch);
    s.Process("noise.amount", p.noise.amount);
    s.Process("noise.scale", p.noise.scale);
    s.Process("magnitudeMapAndChannel", p.magnitudeMapAndChannel);
    s.Process("phaseMapAndChannel", p.phaseMapAndChannel);
    s.Process("stretchMapAndChannel", p.stretchMapAndChannel);
    s.Process("magnitudeCurveData", p.magnitudeCurveData);
}

void SerializeParams(DetailParams& p, ParamSerializer& s)
{
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("renderCount", p.renderCount);
    s.Process("viewportCount", p.viewportCount);
    s.Process("smoothing", p.smoothing);
    s.Process("sampleByThreshold", p.sampleByThreshold);
    s.Process("sampleSize", p.sampleSize);
    s.Process("angleThreshold", p.angleThreshold);
    s.Process("sampleByLength", p.sampleByLength);
    s.Process("distance", p.distance);
    s.Process("minPointCount", p.minPointCount);
    s.Process("maxPointCount", p.maxPointCount);
}

void SerializeParams(FrizzParams& p, ParamSerializer& s)
{
    s.Process("version", p.version);
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("amount", p.amount);
    s.Process("scale", p.scale);
    s.Process("seed", p.seed);
    s.Process("mapOrNull", p.mapOrNull);
    s.Process("channelOrNull", p.channelOrNull);
    s.Process("outlier.percent", p.outlier.percent);
    s.Process("outlier.amount", p.outlier.amount);
    s.Process("amountCurveData", p.amountCurveData);
}

void SerializeParams(GravityParams& p, ParamSerializer& s)
{
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("force", p.force);
    s.Process("forceDirection", p.forceDirection);
    s.Process("mapAndChannel", p.mapAndChannel);
    s.Process("curveData", p.curveData);
}

void SerializeParams(LengthParams& p, ParamSerializer& s)
{
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("value", p.value);
    s.Process("minimumValue", p.minimumValue);
    s.Process("maximumValue", p.maximumValue);
    s.Process("randomize", p.randomize);
    s.Process("randomSeed", p.randomSeed);
    s.Process("useScaling", p.useScaling);
    s.Process("mapAndChannel", p.mapAndChannel);
}

void SerializeParams(SurfaceCombParams& p, ParamSerializer& s)
{
    if (s.Process("detachSinks", p.detachSinks))
        return;
    s.Process("strandGroupPattern", p.strandGroupPattern);
    s.Process("applyToShape", p.applyToShape);
    s.Process("applyToDirection", p.applyToDirection);
    s.Process("slopeMapAndChannel", p.slopeMapAndChannel);
    s.Process("minimumBendValue", p.minimumBendValue);
    s.Process("maximumBendValue", p.maximumBendValue);
    s.Process("chaos", p.chaos);
    s.Process("seed", p.seed);
    s.Process("chaosMapAndChannel", p.chaosMapAndChannel);
    s.Process("orientationType", p.orientationType);
    s.Process("orientationMapAndChannel", p.orientationMapAndChannel);
    s.Process("useVectorOrientationMap", p.useVectorOrientationMap);
    s.Process("affectWholeStrand", p.affectWholeStrand);
    s.Process("slopeDiagram", p.slopeDiagram);
    s.ProcessArray("sinks", p.sinks, VisitSink);
}

void SerializeParams(SymmetryParams& p, ParamSerializer& s)
{
    s.Process("planeTransform", p.planeTransform);
    s.Process("ignoreDistance", p.ignoreDistance);
    s.Process("groundMirroredStrands", p.groundMirroredStrands);
}

void SerializeParams(EditGuidesParams& p, ParamSerializer& s)
{
    s.Process("useStrandGroups", p.useStrandGroups);
    s.Process("applyAmount", p.applyAmount);
    s.Process("guidesDeltaData", p.guidesDeltaData);
    if (s.Process("softSelection.enabled", p.softSelection.enabled)) {
        s.Process("softSelection.neighbourCount", p.softSelection.neighbourCount);
        s.Process("softSelection.maxDistance", p.softSelection.maxDistance);
    }
}

void SerializeParams(GroundGuidesParams& p, ParamSerializer& s)
{
    s.Process("version", p.version);
    s.Process("distributionMeshOrNull", p.distributionMeshOrNull);
    s.Process("distributionMeshToWorldTransform", p.distributionMeshToWorldTransform);
    s.Process("guidesToWorldTransform", p.guidesToWorldTransform);
    s.Process("originalGuidesToWorldTransform", p.originalGuidesToWorldTransform);
    s.Process("closestEnd", p.closestEnd);
    s.Process("topologyOrientation", p.topologyOrientation);
    const bool detached = s.Process("rootsDetached", p.rootsDetached);
    s.Process("setStrandPositions", p.setStrandPositions);
    s.Process("setStrandRotations", p.setStrandRotations);
    if (!detached || p.version < 2) {
        s.Process("rememberedRootsHasStrandIDAndInitialRootOffsets", p.rememberedRootsHasStrandIDAndInitialRootOffsets);
        s.ProcessArray("rememberedRoots", p.rememberedRoots,
                       [&p](ParamSerializer& serializer, const char* key, RememberedRootParam& root) {
                           VisitRememberedRoot(serializer, key, root, p);
                       });
    }
}

void SerializeParams(GuideClusteringParams& p, ParamSerializer& s)
{
    s.Process("strandGroup", p.strandGroup);
    s.Process("clusterAmount", p.clusterAmount);
    s.Process("clusterMapAndChannel", p.clusterMapAndChannel);
    s.Process("wisp.used", p.wisp.used);
    s.Process("wisp.size", p.wisp.size);
    s.Process("wisp.offset", p.wisp.offset);
    s.Process("wisp.sizeMapAndChannel", p.wisp.sizeMapAndChannel);
    s.Process("twist.amount", p.twist.amount);
    s.Process("twist.mapAndChannel", p.twist.mapAndChannel);
    s.Process("amountDiagram", p.amountDiagram);
}

void SerializeParams(HairClusteringParams& p, ParamSerializer& s)
{
    s.Process("strandGroup", p.strandGroup);
    s.Process("clusterCount", p.clusterCount);
    s.Process("randomSeed", p.randomSeed);
    const bool remember = s.Process("rememberClusters", p.rememberClusters);
    s.ProcessArray("shapeKnots", p.shapeKnots, VisitShapeKnot);
    s.Process("useUVCoordinates", p.useUVCoordinates);
    s.Process("threshhold", p.threshhold);
    s.Process("clusterMapOrNull", p.clusterMapOrNull);
    s.Process("clusterChannelOrNull", p.clusterChannelOrNull);
    s.Process("threshholdMapOrNull", p.threshholdMapOrNull);
    if (remember) {
        s.Process("rememberedClusters.clusterIndices", p.rememberedClusters.clusterIndices);
        s.Process("rememberedClusters.strandClusterIndices", p.rememberedClusters.strandClusterIndices);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators
