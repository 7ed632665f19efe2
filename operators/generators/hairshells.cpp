/*
 * Grows strands through a stack of meshes: each strand gets one point at its root and one per
 * shell, in the order the shells were added. A shell point is found by evaluating the strand's
 * stored face index and barycentric coordinate on that shell, so shells need the same face
 * numbering as the surface carrying the roots. The output hair must already hold its strands and
 * surface dependencies, and the shells must be added before generating. All points are computed in
 * strand space in one buffer and written back together.
 */
#include "operators/generators/hairshells.h"

#include <algorithm>

#include "nativetools/assert.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

HairShellsGenerator::HairShellsGenerator(const IHair* rootHair, IHair* outputHair)
    : rootHair_(rootHair), outputHair_(outputHair)
{
}

void HairShellsGenerator::AddShell(std::shared_ptr<const IHostTriangleMesh> mesh, const Matrix34& shellToWorld)
{
    // Refusing null here lets the generation loop dereference each shell's mesh without a test.
    if (!TAVRIN_CHECK(mesh != nullptr))
        return;
    shells_.push_back({std::move(mesh), shellToWorld});
}

void HairShellsGenerator::Generate(int32_t)
{
    // A failure leaves no half-made hair behind.
    if (!RunGuarded("HairShells", [&] {
            // Early returns inside the call also end in true, so unusable input leaves the output
            // hair as it was; only a failure reported by the guard empties it.
            GenerateUnguarded();
            return true;
        }) && outputHair_ != nullptr) {
        outputHair_->SetStrandCount(0);
        outputHair_->SetVertexCount(0);
    }
}

void HairShellsGenerator::GenerateUnguarded()
{
    const int32_t shellCount = static_cast<int32_t>(shells_.size());
    if (shellCount == 0 || !TAVRIN_CHECK(outputHair_ != nullptr) || !outputHair_->HasSurfaceDependency())
        return;
    IHair& hair = *outputHair_;
    // The extra point is the root. Three shells give 4 points per strand, so strand 2 starts at
    // vertex 8.
    const int32_t points = shellCount + 1;
    const int32_t strandCount = hair.GetStrandCount();
    // The product is formed in 64 bits, because the 32-bit multiplication below would overflow
    // before it could be tested.
    if (!TAVRIN_CHECK(static_cast<int64_t>(strandCount) * points <= INT32_MAX))
        return;
    const int32_t vertexCount = strandCount * points;
    hair.SetVertexCount(vertexCount);
    // Hair with its own strand topology gets a start and point count per strand further down;
    // other hair shares one global point count.
    const bool topology = hair.UsesStrandTopology();
    if (!topology)
        hair.SetGlobalStrandPointCount(points);
    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(strandCount));
    std::vector<Vector3> work(static_cast<size_t>(vertexCount), Vector3(0.0f));
    std::vector<Matrix34> transforms(static_cast<size_t>(strandCount), Matrix34::Identity());
    if (strandCount > 0) {
        hair.GetSurfaceDependencies(0, strandCount, positions.data());
        hair.GetVertices(0, vertexCount, work.data(), IHair::CoordinateSpace::Strand);
        hair.GetStrandToObjectTransforms(0, strandCount, transforms.data());
    }
    const Matrix34 worldToObject = Geometry::Inverse(objectTransform_);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(topology ? static_cast<size_t>(strandCount) : 0);
    const int32_t rootStrandCount = rootHair_ != nullptr ? rootHair_->GetStrandCount() : 0;

    for (int32_t i = 0; i < strandCount; ++i) {
        const size_t f = static_cast<size_t>(i) * static_cast<size_t>(points);
        if (topology)
            topologies[static_cast<size_t>(i)] = {static_cast<int32_t>(f), points};
        Vector3 root(0.0f);
        // Strands beyond the root hair's count, or all of them without a root hair, start at the
        // origin of their strand space.
        if (i < rootStrandCount)
            rootHair_->GetStrandPoints(i, 0, 1, &root, IHair::CoordinateSpace::Strand);
        work[f] = root;
        // Read from right to left: world to object, then object to strand. Multiplied by a shell's
        // toWorld, it brings mesh points straight into strand space.
        const Matrix34 worldToStrand = Geometry::Inverse(transforms[static_cast<size_t>(i)]) * worldToObject;
        const int32_t face = positions[static_cast<size_t>(i)].faceIndex;
        const Vector3& b = positions[static_cast<size_t>(i)].barycentricCoordinate;
        for (int32_t k = 0; k < shellCount; ++k) {
            const size_t e = f + static_cast<size_t>(k) + 1;
            const IHostTriangleMesh& mesh = *shells_[static_cast<size_t>(k)].mesh;
            // A shell without the root's face holds no point for it: the strand stays where it was.
            if (face < 0 || face >= mesh.GetFaceCount()) {
                work[e] = work[e - 1];
                continue;
            }
            Vector3 q(0.0f), n(0.0f);
            for (int32_t corner = 0; corner < 3; ++corner) {
                const int32_t v = mesh.GetFaceVertexIndex(face, corner);
                q += mesh.GetVertex(v) * b[corner];
                // Without vertex normals, all three corners use the face normal, so the weighted
                // sum keeps its direction.
                n += (mesh.HasVertexNormals() ? mesh.GetVertexNormal(v) : mesh.GetFaceNormal(face)) * b[corner];
            }
            n.Normalize();
            const Matrix34 shellToStrand = worldToStrand * shells_[static_cast<size_t>(k)].toWorld;
            const Vector3 shellPoint = shellToStrand * q;
            // A normal is a direction: the translation must not move it.
            const Vector3 shellNormal = Geometry::TransformVector(shellToStrand, n);
            // The direction runs from the previous point, which is the root for the first shell
            // and a repeated point after a shell without the face.
            const Vector3 d = Geometry::Normalized(shellPoint - work[e - 1]);
            if (stopAtBackfacingShell_ && Geometry::Dot(shellNormal, d) < 0.0f) {
                // The strand keeps its full point count, so the rest of its points collapse onto
                // the last good one. With 4 points and a stop at the second shell, points 2 and 3
                // both take the position of point 1.
                std::fill(work.begin() + static_cast<ptrdiff_t>(e), work.begin() + static_cast<ptrdiff_t>(f + static_cast<size_t>(points)),
                          work[e - 1]);
                break;
            }
            work[e] = shellPoint;
        }
    }
    if (topology && strandCount > 0)
        hair.SetStrandTopologies(0, strandCount, topologies.data());
    if (vertexCount > 0)
        hair.SetVertices(0, vertexCount, work.data(), IHair::CoordinateSpace::Strand);
    // This comes last because the vertices were computed with the strand transforms read above;
    // dropping those before the write could change the space they are interpreted in.
    hair.InvalidateStrandTransformsAndBoundingBox();
}

}  // namespace Tavrin::Plugins::Kavrilon
