/*
 * Builds the geometry the tests work on: closed meshes with outward faces, a flat open grid with
 * two map channels, straight strands, and a hair rooted on such a grid. Every function returns
 * newly made objects, so one test's changes do not reach another, though a standing hair refers to
 * the grid it was given. MakeStandingHair joins the parts: it looks up each root on the grid with
 * a TriangleMeshQuery, stores the surface positions and the mesh, turns on the strand frames and
 * only then writes the points.
 */
#pragma once
// Meshes and hairs shared by the tests of the grounding and collision operators.

#include <cmath>
#include <memory>
#include <vector>

#include "hair/hair.h"
#include "hair/hostservices.h"
#include "operators/shaping/signeddistance.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandTopology;

inline constexpr IHair::CoordinateSpace Object = IHair::CoordinateSpace::Object;

// A closed sphere made by subdividing an octahedron, outward faces.
inline std::shared_ptr<TriangleMesh> MakeSphere(const Vector3& centre, float radius, int32_t subdivisions)
{
    // Vertices 0 and 1 lie on +X and -X, 2 and 3 on +Y and -Y, 4 and 5 on +Z and -Z. The faces run
    // counter-clockwise seen from outside: 0, 2, 4 has its normal along (1, 1, 1).
    std::vector<Vector3> v{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<int32_t> f{0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    for (int32_t s = 0; s < subdivisions; ++s) {
        std::vector<int32_t> next;
        // Appends the point halfway between two vertices, pushed out to the unit sphere. The sum
        // need not be halved, since normalising removes its length.
        const auto midpoint = [&](int32_t a, int32_t b) {
            v.push_back(Geometry::Normalized(v[static_cast<size_t>(a)] + v[static_cast<size_t>(b)]));
            return static_cast<int32_t>(v.size() - 1);
        };
        for (size_t t = 0; t < f.size(); t += 3) {
            const int32_t a = f[t], b = f[t + 1], c = f[t + 2];
            // Shared edges get duplicate vertices; the tests weld them below.
            const int32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner triangles and the middle one, all wound like the parent. Each pass
            // multiplies the faces by four, so 3 subdivisions turn 8 into 512.
            next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        f = std::move(next);
    }
    // Weld equal positions so that the mesh is closed and edge-connected.
    std::vector<Vector3> welded;
    // Maps each old vertex index to its welded one. The search is quadratic, which is bearable at
    // test sizes: 3 subdivisions give 510 vertices, welded to 258.
    std::vector<int32_t> remap(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        int32_t found = -1;
        for (size_t j = 0; j < welded.size() && found < 0; ++j)
            if (Geometry::Distance(welded[j], v[i]) < 1e-6f)
                found = static_cast<int32_t>(j);
        if (found < 0) {
            found = static_cast<int32_t>(welded.size());
            welded.push_back(v[i]);
        }
        remap[i] = found;
    }
    for (int32_t& index : f)
        index = remap[static_cast<size_t>(index)];
    // Scaling and moving come after the weld, so its tolerance applies to the unit sphere whatever
    // the radius.
    for (Vector3& p : welded)
        p = centre + p * radius;
    return std::make_shared<TriangleMesh>(std::move(welded), std::move(f));
}

// An axis-aligned closed box, outward faces.
inline std::shared_ptr<TriangleMesh> MakeBox(const Vector3& low, const Vector3& high)
{
    // The bits of the index choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5,
    // for example, is (high x, low y, high z). The faces point outward only while low is below
    // high on every axis.
    std::vector<Vector3> v;
    for (int32_t i = 0; i < 8; ++i)
        v.emplace_back((i & 1) ? high.x() : low.x(), (i & 2) ? high.y() : low.y(), (i & 4) ? high.z() : low.z());
    // Two triangles a side, in the order low z, high z, low y, high y, low x, high x.
    std::vector<int32_t> f{0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                           2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return std::make_shared<TriangleMesh>(std::move(v), std::move(f));
}

// A square grid in z = height from (-half, -half) to (half, half), cells x cells quads, normal +Z.
inline std::shared_ptr<TriangleMesh> MakeGrid(float half, int32_t cells, float height)
{
    // Vertices are stored row by row, cells + 1 to a row, so 8 cells make 81 vertices and 128
    // faces.
    std::vector<Vector3> v;
    std::vector<int32_t> f;
    for (int32_t j = 0; j <= cells; ++j)
        for (int32_t i = 0; i <= cells; ++i)
            v.emplace_back(-half + 2.0f * half * static_cast<float>(i) / static_cast<float>(cells),
                           -half + 2.0f * half * static_cast<float>(j) / static_cast<float>(cells), height);
    for (int32_t j = 0; j < cells; ++j)
        for (int32_t i = 0; i < cells; ++i) {
            // The corners of the quad, counter-clockwise seen from +Z. With 2 cells the first quad
            // is 0, 1, 4, 3, and its first face begins with the edge 0 to 1 along +X, on which the
            // surface frame test relies.
            const int32_t a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
            f.insert(f.end(), {a, b, c, a, c, d});
        }
    auto mesh = std::make_shared<TriangleMesh>(std::move(v), std::move(f));
    TriangleMesh::MapChannel colour, uv;
    // Channel 0 is a single white entry that every face corner refers to.
    colour.vertices = {{1, 1, 1}};
    colour.faces.assign(mesh->faces.size(), 0);
    // Channel 1 reuses the mesh faces and maps x and y from -half..half to 0..1.
    uv.vertices = mesh->vertices;
    for (Vector3& p : uv.vertices)
        p = Vector3((p.x() + half) / (2.0f * half), (p.y() + half) / (2.0f * half), 0.0f);
    uv.faces = mesh->faces;
    mesh->mapChannels = {colour, uv};
    return mesh;
}

// A straight strand of count points from root along direction with the given step.
inline std::vector<Vector3> MakeStrand(const Vector3& root, const Vector3& direction, int32_t count, float step)
{
    // The direction is not normalised here, so step is a length only for a unit direction. Six
    // points at 0.2 make a strand of length 1; a count of 0 gives an empty strand.
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i)
        points.push_back(root + direction * (step * static_cast<float>(i)));
    return points;
}

// Strands standing on a flat grid (z = 0) with their surface positions and frames; points in object space.
inline std::unique_ptr<Hair> MakeStandingHair(const std::shared_ptr<TriangleMesh>& grid, const std::vector<std::vector<Vector3>>& strands)
{
    auto hair = MakeHair(strands);
    const TriangleMeshAccessHandle handle(grid);
    const TriangleMeshQuery query(handle, Matrix34::Identity());
    hair->SetUsesSurfaceDependency(true);
    for (int32_t s = 0; s < static_cast<int32_t>(strands.size()); ++s) {
        Tavrin::Kavrilon::MeshSurfacePosition position;
        // A strand without points has no root to look up. It keeps the default position but is
        // still stored below, so every strand has one entry.
        if (!strands[static_cast<size_t>(s)].empty()) {
            const Vector3& root = strands[static_cast<size_t>(s)][0];
            ClosestPoint closest;
            query.FindClosestPoint(Vector3d(root.x(), root.y(), root.z()), closest);
            position.faceIndex = closest.face;
            position.barycentricCoordinate = Vector3(static_cast<float>(closest.barycentricCoordinate.x()),
                                                     static_cast<float>(closest.barycentricCoordinate.y()),
                                                     static_cast<float>(closest.barycentricCoordinate.z()));
        }
        hair->SetSurfaceDependencies(s, 1, &position);
    }
    // The surface positions and the mesh are both in place before the strand transformations are
    // validated.
    hair->SetDistributionMesh(handle);
    hair->SetUsesPerStrandTransformations(true);
    hair->ValidateStrandTransformations(true);
    // Written once more now that the frames are on, so that the given points hold in object space
    // under these frames.
    for (int32_t s = 0; s < static_cast<int32_t>(strands.size()); ++s) {
        const auto& points = strands[static_cast<size_t>(s)];
        if (!points.empty())
            hair->SetStrandPoints(s, 0, static_cast<int32_t>(points.size()), points.data(), IHair::CoordinateSpace::Object);
    }
    return hair;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing
