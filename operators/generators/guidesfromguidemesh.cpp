#include "operators/generators/guidesfromguidemesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "nativetools/log.h"
#include "operators/operatorguard.h"
#include "operators/indexing.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {


// The smaller of the face's two vertices other than 0; -1 when the face does not use vertex 0.
int32_t OtherThanZero(const IHostTriangleMesh& mesh, int32_t face)
{
    int32_t other[3];
    int32_t count = 0;
    bool usesZero = false;
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t v = mesh.GetFaceVertexIndex(face, c);
        if (v == 0 && !usesZero)
            usesZero = true;
        else
            other[count++] = v;
    }
    if (!usesZero || count < 2)
        return -1;
    return std::min(other[0], other[1]);
}

}  // namespace

int32_t GuidesFromGuideMeshGenerator::FindCrossSectionVertexCount(const IHostTriangleMesh& mesh)
{
    const int32_t faceCount = mesh.GetFaceCount();
    if (faceCount <= 0)
        return -1;
    std::array<int32_t, 3> first = {mesh.GetFaceVertexIndex(0, 0), mesh.GetFaceVertexIndex(0, 1),
                                    mesh.GetFaceVertexIndex(0, 2)};
    std::sort(first.begin(), first.end());
    static const std::array<std::array<int32_t, 3>, 4> ribbonFaces = {{{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}}};
    for (const auto& ribbon : ribbonFaces)
        if (first == ribbon)
            return 2;
    for (int32_t face = 2; face < faceCount; ++face) {
        const int32_t a = OtherThanZero(mesh, face);
        if (a < 0)
            continue;
        if (face == faceCount - 1)
            return -1;
        const int32_t b = OtherThanZero(mesh, face + 1);
        return (b != -1 && b < a ? b : a) + 1;
    }
    return -1;
}

bool GuidesFromGuideMeshGenerator::Apply(const TriangleMeshAccessHandle& guideMesh,
                                         const TriangleMeshAccessHandle& distributionMesh, HairBase& guides)
{
    if (RunGuarded("GuidesFromGuideMesh", [&] { return ApplyUnguarded(guideMesh, distributionMesh, guides); }))
        return true;
    guides.SetStrandCount(0);
    guides.SetVertexCount(0);
    return false;
}

bool GuidesFromGuideMeshGenerator::ApplyUnguarded(const TriangleMeshAccessHandle& guideMesh,
                                                  const TriangleMeshAccessHandle& distributionMesh, HairBase& guides)
{
    const IHostTriangleMesh* mesh = guideMesh.get();
    if (mesh == nullptr || !mesh->HasMapChannel(guideDataChannel_) || mesh->GetVertexCount() <= 0) {
        TAVRIN_LOG_WARNING("The provided mesh is not a valid guide mesh");
        return false;
    }
    guides.SetDistributionMesh(distributionMesh);
    if (crossSectionVertexCount_ == -1)
        crossSectionVertexCount_ = FindCrossSectionVertexCount(*mesh);
    const int32_t n = crossSectionVertexCount_;
    if (n <= 0) {
        TAVRIN_LOG_WARNING("Invalid guide mesh provided. It does not have valid cross-sections.");
        return false;
    }
    const int32_t strandCount = mesh->GetMapVertexCount(guideDataChannel_) / n;
    const int32_t ringCount = mesh->GetVertexCount() / n;
    std::vector<int32_t> pointCounts(At(strandCount));
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> roots(At(strandCount));
    int64_t total = 0;
    bool valid = true;
    for (int32_t j = 0; j < strandCount; ++j) {
        const Vector3 counts = mesh->GetTextureCoordinate(guideDataChannel_, n * j);
        const Vector3 uv = mesh->GetTextureCoordinate(guideDataChannel_, n * j + 1);
        // Negative counts could still add up to the ring count and would make strands overlap.
        if (!(counts.x() >= 1.0f) || !(counts.x() < 2147483647.0f)) {
            valid = false;
            break;
        }
        pointCounts[At(j)] = static_cast<int32_t>(counts.x());
        const float face = std::isfinite(counts.y()) ? counts.y() : -1.0f;
        roots[At(j)].faceIndex = static_cast<int32_t>(std::clamp(face, -1.0f, 2147483520.0f));
        roots[At(j)].barycentricCoordinate = Vector3(uv.x(), uv.y(), 1.0f - uv.x() - uv.y());
        total += pointCounts[At(j)];
    }
    if (!valid || total != ringCount) {
        TAVRIN_LOG_WARNING("Invalid guide mesh provided. Please make sure guide data export is enabled in MeshFromHair operator.");
        return false;
    }

    guides.SetStrandCount(strandCount);
    guides.SetVertexCount(ringCount);
    guides.SetUsesSurfaceDependency(true);
    guides.SetUsesStrandTopology(true);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(At(strandCount));
    int32_t running = 0;
    for (int32_t j = 0; j < strandCount; ++j) {
        topologies[At(j)] = {running, pointCounts[At(j)]};
        running += pointCounts[At(j)];
    }
    if (strandCount > 0) {
        guides.SetSurfaceDependencies(0, strandCount, roots.data());
        guides.SetStrandTopologies(0, strandCount, topologies.data());
    }

    const auto centroid = [&](int32_t ring) {
        Vector3 sum(0.0f);
        for (int32_t k = 0; k < n; ++k)
            sum += mesh->GetVertex(ring * n + k);
        return sum / static_cast<float>(n);
    };
    guides.SetUsesPerStrandTransformations(true);
    std::vector<Matrix34> transforms(At(strandCount), Matrix34::Identity());
    std::vector<int32_t> reported(At(strandCount));
    if (strandCount > 0)
        guides.GetStrandPointCounts(0, strandCount, reported.data());
    if (distributionMesh != nullptr && IsBeingEdited(distributionMesh)) {
        guides.UpdateStrandTransformations(0, -1);
        if (strandCount > 0)
            guides.GetStrandToObjectTransforms(0, strandCount, transforms.data());
    } else {
        int32_t ring = 0;
        for (int32_t j = 0; j < strandCount; ++j) {
            const Vector3 c0 = centroid(ring);
            if (reported[At(j)] >= 2) {
                const Vector3 towards = centroid(ring + 1) - c0;
                const float length = towards.Length();
                // Coinciding rings give no direction: the identity frame.
                if (length > 0.0f && std::isfinite(length))
                    transforms[At(j)] = Matrix34::LookAt(c0, towards / length, Vector3(0.0f, 1.0f, 0.0f));
            } else {
                transforms[At(j)] = Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, c0);
            }
            ring += std::max(0, reported[At(j)]);
        }
        if (strandCount > 0)
            guides.SetStrandToObjectTransforms(0, strandCount, transforms.data());
    }

    std::vector<Vector3> points(At(ringCount));
    int32_t ring = 0;
    for (int32_t j = 0; j < strandCount; ++j) {
        const Matrix34 inverse = Geometry::Inverse(transforms[At(j)]);
        for (int32_t p = 0; p < reported[At(j)] && ring < ringCount; ++p, ++ring)
            points[At(ring)] = inverse * centroid(ring);
    }
    // The points are in strand space, whatever space the guides were left in.
    if (ringCount > 0)
        guides.SetVertices(0, ringCount, points.data(), IHair::CoordinateSpace::Strand);
    guides.ValidateVertexStrandIndicesDeprecated();
    guides.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon
