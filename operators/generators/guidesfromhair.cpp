#include "operators/generators/guidesfromhair.h"

#include <algorithm>
#include <stdexcept>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::GuideDependency;

GuidesFromHairGenerator::GuidesFromHairGenerator(HairBase* guides, HairBase* sourceHair)
    : RootGenerator(GetOperatorDefinition(), 3, static_cast<uint16_t>(Core::OperatorType_GuidesFromHair)),
      guides_(guides),
      sourceHair_(sourceHair)
{
    if (!TAVRIN_CHECK(guides_ != nullptr && sourceHair_ != nullptr))
        throw std::invalid_argument("guides");
    distributionMeshAccessHandle_ = sourceHair_->GetDistributionMesh();
}

const Core::OperatorDefinition& GuidesFromHairGenerator::GetOperatorDefinition()
{
    return GetGuidesFromHairOperatorDefinition();
}

bool GuidesFromHairGenerator::GenRoots()
{
    return RunGuarded("GuidesFromHair", [&] { return GenRootsUnguarded(); });
}

bool GuidesFromHairGenerator::GenRootsUnguarded()
{
    if (!IsBeingEdited(distributionMeshAccessHandle_))
        return true;
    ResetRandomGenerator(2048);
    count = static_cast<uint32_t>(std::max(0, static_cast<int32_t>(static_cast<float>(sourceHair_->GetStrandCount()) * 0.5f)));
    RootList roots;
    roots.reserve(count);
    if (!GenRootsRandom(roots, nullptr))
        return false;
    // The allotment may fall short of count by a root; a guide without a surface position would be
    // left at face -1, so only generated roots become guides.
    const int32_t guideCount = static_cast<int32_t>(std::min<size_t>(count, roots.size()));
    HairBase& guides = *guides_;
    guides.SetStrandCount(guideCount);
    guides.SetDistributionMesh(distributionMeshAccessHandle_);
    if (guideCount > 0) {
        std::vector<MeshSurfacePosition> positions(static_cast<size_t>(guideCount));
        std::vector<int32_t> ids(static_cast<size_t>(guideCount));
        for (int32_t i = 0; i < guideCount; ++i) {
            positions[static_cast<size_t>(i)] = roots[static_cast<size_t>(i)].position;
            ids[static_cast<size_t>(i)] = roots[static_cast<size_t>(i)].id;
        }
        if (!guides.HasSurfaceDependency())
            guides.SetUsesSurfaceDependency(true);
        guides.SetSurfaceDependencies(0, guideCount, positions.data());
        if (!guides.HasStrandIds())
            guides.SetUsesStrandIds(true);
        guides.SetStrandIds(0, guideCount, ids.data());
    }
    GenerateHairGuideDependencies();
    return true;
}

bool GuidesFromHairGenerator::GenerateHairGuideDependencies()
{
    return RunGuarded("GuidesFromHair", [&] { return GenerateHairGuideDependenciesUnguarded(); });
}

bool GuidesFromHairGenerator::GenerateHairGuideDependenciesUnguarded()
{
    HairBase& guides = *guides_;
    HairBase& hair = *sourceHair_;
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    if (!IsBeingEdited(mesh) || !HasTextureChannel(mesh, mappingChannel)) {
        TAVRIN_LOG_WARNING("Cannot interpolate in UV space because mesh does not contain texture coordinates. Turn "
                           "\"Use UV Coords\" option off to fix.");
        return false;
    }
    const int32_t guideCount = guides.GetStrandCount();
    std::vector<Vector3> guideRoots(static_cast<size_t>(guideCount), Vector3(0.0f));
    std::vector<MeshSurfacePosition> guidePositions(static_cast<size_t>(guideCount));
    if (guideCount > 0) {
        GetRootTextureCoordinatesFromMesh(guides, mesh, 0, guideCount, guideRoots.data());
        if (guides.GetSurfaceDependencies(0, guideCount, guidePositions.data()))
            for (int32_t i = 0; i < guideCount; ++i)
                if (guidePositions[static_cast<size_t>(i)].barycentricCoordinate.z() < 0.0f)
                    guideRoots[static_cast<size_t>(i)] = Vector3(9999999.0f);
    }

    const IHostTriangleMesh& triangles = *mesh.get();
    const int32_t vertexCount = triangles.GetVertexCount();
    const int32_t faceCount = triangles.GetFaceCount();
    std::vector<int32_t> nearestGuide(static_cast<size_t>(std::max(vertexCount, 0)), -1);
    if (guideCount > 0) {
        Geometry::PointCloudAdaptor cloud{&guideRoots};
        Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        std::vector<bool> visited(nearestGuide.size(), false);
        for (int32_t face = 0; face < faceCount; ++face)
            for (int32_t corner = 0; corner < 3; ++corner) {
                const int32_t v = triangles.GetFaceVertexIndex(face, corner);
                if (v < 0 || v >= vertexCount || visited[static_cast<size_t>(v)])
                    continue;
                visited[static_cast<size_t>(v)] = true;
                const Vector3 uvw = triangles.GetTextureCoordinate(
                    mappingChannel, triangles.GetFaceTextureCoordinateIndex(mappingChannel, face, corner));
                uint32_t index = 0;
                float distance = 0.0f;
                if (tree.knnSearch(uvw.data(), 1, &index, &distance) == 1)
                    nearestGuide[static_cast<size_t>(v)] = static_cast<int32_t>(index);
            }
    }
    guides.ValidateStrandTransformations(true);

    const int32_t strandCount = hair.GetStrandCount();
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(strandCount));
    if (strandCount > 0 && !hair.GetSurfaceDependencies(0, strandCount, positions.data()))
        std::fill(positions.begin(), positions.end(), MeshSurfacePosition{});
    std::vector<int32_t> guideIds(static_cast<size_t>(guideCount));
    const bool useIds = guides.HasStrandIds() && guideCount > 0 && guides.GetStrandIds(0, guideCount, guideIds.data());
    std::vector<GuideDependency> dependencies(static_cast<size_t>(strandCount));
    ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s) {
            GuideDependency& dependency = dependencies[s];
            const MeshSurfacePosition& position = positions[s];
            // A strand without a face of the mesh under its root gets no guides.
            if (position.faceIndex < 0 || position.faceIndex >= faceCount)
                continue;
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t v = triangles.GetFaceVertexIndex(position.faceIndex, k);
                dependency.guideIndex[k] = v >= 0 && v < vertexCount ? nearestGuide[static_cast<size_t>(v)] : -1;
                dependency.weight[k] = position.barycentricCoordinate[k];
            }
            int32_t firstValid = -1;
            for (int32_t k = 0; k < 3 && firstValid < 0; ++k)
                firstValid = dependency.guideIndex[k];
            for (int32_t k = 0; k < 3; ++k) {
                if (dependency.guideIndex[k] < 0)
                    dependency.guideIndex[k] = firstValid;
                if (useIds && dependency.guideIndex[k] >= 0)
                    dependency.guideIndex[k] = guideIds[static_cast<size_t>(dependency.guideIndex[k])];
            }
        }
    });
    if (!hair.HasGuideDependency())
        hair.SetUsesGuideDependency(true);
    if (strandCount > 0)
        hair.SetGuideDependencies(0, strandCount, dependencies.data());
    return true;
}

void CopyHairToGuides(const HairBase& source, HairBase& guides)
{
    guides.CopyFromDeprecated(source, true, true, true, true);
    guides.SetUsesStrandTopology(true);
    if (guides.GetStrandChannelCount(IHair::StrandDataType::PerVertex) == 0)
        guides.SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
    if (guides.GetStrandChannelCount(IHair::StrandDataType::PerStrand) == 0)
        guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const int32_t strandCount = source.GetStrandCount();
    guides.SetStrandCountDeprecated(strandCount, false);
    std::vector<int32_t> firsts(static_cast<size_t>(strandCount), -1), counts(static_cast<size_t>(strandCount), -1);
    if (strandCount > 0) {
        if (!source.GetStrandFirstVertexIndices(0, strandCount, firsts.data()))
            std::fill(firsts.begin(), firsts.end(), -1);
        if (!source.GetStrandPointCounts(0, strandCount, counts.data()))
            std::fill(counts.begin(), counts.end(), -1);
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strandCount));
        for (int32_t i = 0; i < strandCount; ++i)
            topologies[static_cast<size_t>(i)] = {firsts[static_cast<size_t>(i)], counts[static_cast<size_t>(i)]};
        guides.SetStrandTopologies(0, strandCount, topologies.data());
    }
    guides.SetNoStrandTopologyDeprecated(false);
}

}  // namespace Tavrin::Plugins::Kavrilon
