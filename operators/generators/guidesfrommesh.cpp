#include "operators/generators/guidesfrommesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/definitions/operatordefinitions.h"
#include "core/finiteparameters.h"
#include "geometry/native/polygonmesh.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::StrandChannelType_MeshVertexColor;

namespace {

float GetDefaultGuideLength()
{
    float value = 0.0f;
    const Core::OperatorDefinition& definition = GetGuidesFromMeshOperatorDefinition();
    Core::ParameterContainer defaults(definition);
    defaults.GetValue(defaults.GetParameterIndex("length"), value);
    return value;
}

}  // namespace

GuidesFromMeshGenerator::GuidesFromMeshGenerator(HairBase* guides)
    : RootGenerator(GetOperatorDefinition(), 3, static_cast<uint16_t>(Core::OperatorType_GuidesFromMesh)),
      length(GetDefaultGuideLength()),
      guides_(guides)
{
    if (!TAVRIN_CHECK(guides_ != nullptr))
        throw std::invalid_argument("guides");
    distributionMethod = static_cast<int32_t>(RootDistribution::RandomUV);
    useFaceIdFilter = false;
    count = 300;
    distributionMeshAccessHandle_ = guides_->GetDistributionMesh();
}

GuidesFromMeshGenerator::~GuidesFromMeshGenerator() = default;

const Core::OperatorDefinition& GuidesFromMeshGenerator::GetOperatorDefinition()
{
    return GetGuidesFromMeshOperatorDefinition();
}

void GuidesFromMeshGenerator::ThrowNoUVs()
{
    TAVRIN_LOG_ERROR("Mesh doesn't have UV coordinates.\n Please switch to a non-UV dependent method and try again");
}

bool GuidesFromMeshGenerator::AcceptRoot(const Vector3& textureCoordinate, const MeshSurfacePosition& position,
                                         float& density, float randomValue) const
{
    density = 1.0f;
    const bool useChannel = distributionChannel.type == StrandChannelType_MeshVertexColor;
    if (!distributionMap.HasMap() && !useChannel)
        return true;
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    if (distributionMap.HasMap()) {
        Vector3 surfacePoint(0.0f);
        if (IsSurfacePositionNeededForMaps() && IsBeingEdited(mesh)) {
            const Vector3& b = position.barycentricCoordinate;
            for (int32_t corner = 0; corner < 3; ++corner)
                surfacePoint += GetVertex(mesh, GetFaceVertexIndex(mesh, position.faceIndex, corner)) * b[corner];
        }
        density = distributionMap.Evaluate(textureCoordinate, &surfacePoint);
        if (invertDistributionMap)
            density = 1.0f - density;
    }
    if (useChannel && IsBeingEdited(mesh)) {
        const Vector3 c = Tavrin::Kavrilon::BarycentricInterpolateMapChannel(
            mesh, position.faceIndex, position.barycentricCoordinate, static_cast<int32_t>(distributionChannel.index));
        density = (c.x() + c.y() + c.z()) / 3.0f * density;
    }
    return density >= randomValue;
}

bool GuidesFromMeshGenerator::GenRoots()
{
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    // Answering true here would let hosts take the old strands for fresh roots.
    if (!IsBeingEdited(mesh) || GetFaceCount(mesh) <= 0 || GetVertexCount(mesh) <= 0)
        return false;
    const auto method = static_cast<RootDistribution>(distributionMethod);
    if (static_cast<uint32_t>(distributionMethod) <= 1u && !HasTextureChannel(mesh, mappingChannel)) {
        ThrowNoUVs();
        return false;
    }
    for (int32_t v = 0; v < GetVertexCount(mesh); ++v) {
        const Vector3 p = GetVertex(mesh, v);
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) {
            TAVRIN_LOG_ERROR("Guides From Mesh: mesh vertex {} is not a finite point; no guides were made", v);
            return false;
        }
    }
    if (!IsCountUsable())
        return false;
    HairBase& hair = *guides_;
    // The roots are made before the guides are touched, so a failed check in a worker leaves them whole.
    RootList roots;
    bool generated = false;
    if (!RunGuarded("GuidesFromMesh", [&] {
            ResetRandomGenerator(2048);
            roots.reserve(count);
            generated = GenerateRootsByMethod(roots);
            return true;
        }))
        return false;
    hair.FreeAllData();
    if (!generated)
        return false;
    if (roots.empty() && count > 0 && method != RootDistribution::Unused) {
        bool anyFaceHasTheId = !useFaceIdFilter;
        for (int32_t f = 0; !anyFaceHasTheId && f < GetFaceCount(mesh); ++f)
            anyFaceHasTheId = PassesFaceIdFilter(f);
        if (!anyFaceHasTheId)
            TAVRIN_LOG_ERROR("Guides From Mesh: no face of the mesh has material id {}; no guides were made", faceId);
        else
            TAVRIN_LOG_ERROR("Guides From Mesh: no root could be placed on the mesh (no face with a usable area); no guides were made");
        return false;
    }
    if (method != RootDistribution::Unused) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(roots.size(), INT32_MAX));
        hair.SetUsesSurfaceDependency(true);
        if (hair.GetStrandCount() != n)
            hair.SetStrandCount(n);
        if (n > 0) {
            std::vector<MeshSurfacePosition> positions(static_cast<size_t>(n));
            std::vector<int32_t> ids(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                positions[static_cast<size_t>(i)] = roots[static_cast<size_t>(i)].position;
                ids[static_cast<size_t>(i)] = forceSequentialIds ? i : roots[static_cast<size_t>(i)].id;
            }
            hair.SetSurfaceDependencies(0, n, positions.data());
            hair.SetUsesStrandIds(true);
            hair.SetStrandIds(0, n, ids.data());
        }
    }
    if (!SetTextureCoordinatesFromMesh(hair, mesh))
        TAVRIN_LOG_ERROR("Cannot set texture coordinates from mesh");
    if (hair.GetStrandCount() == 0)
        hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand,
                                   hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand));
    return true;
}

bool GuidesFromMeshGenerator::UpdateState()
{
    if (!TAVRIN_CHECK(guides_ != nullptr))
        return false;
    HairBase& hair = *guides_;
    // Fewer than two points would make the step along the guide 1 / 0.
    const int32_t points = std::max(pointCount, 2);
    const int32_t strandCount = hair.GetStrandCount();
    const int64_t vertexCount64 = static_cast<int64_t>(strandCount) * points;
    if (!TAVRIN_CHECK(vertexCount64 <= INT32_MAX, "{} strands of {} points", strandCount, points))
        return false;
    const int32_t vertexCount = static_cast<int32_t>(vertexCount64);
    hair.SetVertexCount(vertexCount);
    hair.SetGlobalStrandPointCount(points);
    if (!hair.UsesStrandTopology())
        hair.SetUsesStrandTopology(true);

    std::vector<Vector3> shape(static_cast<size_t>(points));
    const float step = 1.0f / static_cast<float>(points - 1);
    for (int32_t i = 0; i < points; ++i)
        shape[static_cast<size_t>(i)] = Vector3(0.0f, 0.0f, static_cast<float>(i) * step * length);

    std::vector<int32_t> ids(static_cast<size_t>(strandCount));
    if (!hair.HasStrandIds() || !hair.GetStrandIds(0, strandCount, ids.data()))
        for (int32_t s = 0; s < strandCount; ++s)
            ids[static_cast<size_t>(s)] = s;
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strandCount));
    std::vector<Vector3> vertices(static_cast<size_t>(vertexCount));
    const RandomKey key(3, static_cast<uint16_t>(Core::OperatorType_GuidesFromMesh), 2049,
                        static_cast<uint32_t>(randomSeed_));
    const bool varied = std::fabs(lengthRandomness) > 1e-5f;
    ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s) {
            const size_t first = static_cast<size_t>(s) * static_cast<size_t>(points);
            topologies[s] = {static_cast<int32_t>(first), points};
            const float f =
                varied ? 1.0f - GetRandomFloat(key, static_cast<uint32_t>(ids[s])) * lengthRandomness : 1.0f;
            for (int32_t i = 0; i < points; ++i)
                vertices[first + static_cast<size_t>(i)] = varied ? shape[static_cast<size_t>(i)] * f : shape[static_cast<size_t>(i)];
        }
    });
    if (strandCount > 0) {
        hair.SetStrandTopologies(0, strandCount, topologies.data());
        hair.SetVertices(0, vertexCount, vertices.data(), IHair::CoordinateSpace::Strand);
    }
    hair.ValidateVertexStrandIndicesDeprecated();
    if (hair.GetVertexCount() == 0)
        hair.SetStrandChannelCount(IHair::StrandDataType::PerVertex,
                                   hair.GetStrandChannelCount(IHair::StrandDataType::PerVertex));
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    if (IsBeingEdited(hair.GetDistributionMesh()) && distributionMethod != static_cast<int32_t>(RootDistribution::Unused) &&
        strandCount > 0 && IsBeingEdited(mesh) && GetFaceCount(mesh) > 0 && GetVertexCount(mesh) > 0)
        hair.UpdateStrandTransformations(0, -1);
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

void GuidesFromMeshGenerator::ReadParameters()
{
    int32_t value = 0;
    GetValue(GetParameterIndex("distribution"), value);
    distributionMethod = value;
    GetValue(GetParameterIndex("count"), value);
    count = static_cast<uint32_t>(std::max(value, 0));
    GetValue(GetParameterIndex("length"), length);
    GetValue(GetParameterIndex("lengthRandomness"), lengthRandomness);
    GetValue(GetParameterIndex("pointCount"), pointCount);
    GetValue(GetParameterIndex("randomSeed"), value);
    SetRandomSeed(value);
}

bool GuidesFromMeshGenerator::Run()
{
    if (!Core::AreParametersFinite("Guides From Mesh", *this, GetOperatorDefinition()))
        return false;
    ReadParameters();
    const bool generated = GenRoots();
    return UpdateState() && generated;
}

bool GuidesFromMeshGenerator::AreMembersFinite()
{
    SetValue(GetParameterIndex("length"), length);
    SetValue(GetParameterIndex("lengthRandomness"), lengthRandomness);
    if (!Core::AreParametersFinite("Guides From Mesh", *this, GetOperatorDefinition()))
        return false;
    if (!std::isfinite(jitter)) {
        TAVRIN_LOG_ERROR("Guides From Mesh: the uniform randomness is not a finite number");
        return false;
    }
    return true;
}

bool GrowGuidesOnPolygonMesh(const Geometry::PolygonMesh& mesh, const Core::IParameterContainer& parameters,
                             HairBase& guides)
{
    guides.SetDistributionMesh(TriangleMeshAccessHandle(DistributionTriangleMesh::FromPolygonMesh(mesh)));
    guides.SetUsesPerStrandTransformations(true);
    GuidesFromMeshGenerator generator(&guides);
    Core::CopyParameters(parameters, generator, generator.GetOperatorDefinition());
    return generator.Run();
}

}  // namespace Tavrin::Plugins::Kavrilon
