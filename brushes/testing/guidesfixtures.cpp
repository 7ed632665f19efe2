/*
 * Builds small, fully deterministic meshes and guide sets, and reads guides back into plain
 * vectors for comparison. MakeGuides fills a Hair in stages: strand layout first, then the surface
 * roots and rotations, then the points, and last the channels and groups, which rely on the strand
 * and vertex counts fixed at the start. CopyGuides duplicates such a set, and the getters flatten
 * points and ids in strand order.
 */
#include "brushes/testing/guidesfixtures.h"

#include <algorithm>
#include <string>

#include "hair/hairhelpers.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using Space = IHair::CoordinateSpace;

// Square grid in the plane z = 0 from -half to half, with (cells + 1) squared vertices and two
// triangles per cell. cells must be at least 1, since it is the divisor of the coordinates.
std::shared_ptr<TriangleMesh> MakePlaneMesh(float half, int32_t cells)
{
    std::vector<Vector3> v;
    std::vector<int32_t> f;
    for (int32_t j = 0; j <= cells; ++j)
        for (int32_t i = 0; i <= cells; ++i)
            v.emplace_back(-half + 2.0f * half * static_cast<float>(i) / static_cast<float>(cells),
                           -half + 2.0f * half * static_cast<float>(j) / static_cast<float>(cells), 0.0f);
    for (int32_t j = 0; j < cells; ++j)
        for (int32_t i = 0; i < cells; ++i) {
            // Corners run counterclockwise seen from +z, so both triangles face +z. With 2 cells,
            // the first has a = 0, b = 1, c = 4 and d = 3.
            const int32_t a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
            f.insert(f.end(), {a, b, c, a, c, d});
        }
    return std::make_shared<TriangleMesh>(std::move(v), std::move(f));
}

// Starts from an octahedron and splits each triangle into four per subdivision, giving 8, 32, 128
// faces and 6, 18, 66 vertices. The outward winding is kept.
std::shared_ptr<TriangleMesh> MakeSphereMesh(float radius, int32_t subdivisions)
{
    std::vector<Vector3> v{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<int32_t> f{0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    for (int32_t s = 0; s < subdivisions; ++s) {
        std::vector<int32_t> next;
        auto midpoint = [&](int32_t a, int32_t b) {
            const Vector3 m = Geometry::Normalized(v[static_cast<size_t>(a)] + v[static_cast<size_t>(b)]);
            // Neighbouring triangles ask for the same edge midpoint, and reusing it keeps the mesh
            // closed. The search is linear in the vertices, so the cost climbs quickly with the
            // subdivisions.
            for (size_t i = 0; i < v.size(); ++i)
                if (Geometry::Distance(v[i], m) < 1e-6f)
                    return static_cast<int32_t>(i);
            v.push_back(m);
            return static_cast<int32_t>(v.size() - 1);
        };
        for (size_t t = 0; t < f.size(); t += 3) {
            const int32_t a = f[t], b = f[t + 1], c = f[t + 2];
            const int32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        f = std::move(next);
    }
    // The radius comes last because the midpoints are normalized to length 1 and compared with a
    // fixed tolerance.
    for (Vector3& p : v)
        p = p * radius;
    return std::make_shared<TriangleMesh>(std::move(v), std::move(f));
}

std::unique_ptr<Hair> MakeGuides(const GuidesOptions& options)
{
    const std::shared_ptr<TriangleMesh> mesh = options.mesh ? options.mesh : MakePlaneMesh();
    auto hair = std::make_unique<Hair>();
    const int32_t s = options.strandCount;
    std::vector<int32_t> counts(static_cast<size_t>(s), options.pointCount);
    // Differing counts need per-strand topology, since without it a single global count holds for
    // all strands. A pointCount of 5 gives 5, 6, 7, 5 and so on.
    if (options.varyPointCounts && options.topology)
        for (int32_t i = 0; i < s; ++i)
            counts[static_cast<size_t>(i)] += i % 3;
    hair->SetUsesStrandTopology(options.topology);
    hair->SetStrandCount(s);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    int32_t vertices = 0;
    for (int32_t n : counts) {
        // Each entry holds the first vertex and the count, so the strands lie back to back: counts
        // 5, 6, 7 start at 0, 5, 11.
        topologies.push_back({vertices, n});
        vertices += n;
    }
    if (!options.topology)
        hair->SetGlobalStrandPointCount(options.pointCount);
    hair->SetVertexCount(vertices);
    if (options.topology && s > 0)
        hair->SetStrandTopologies(0, s, topologies.data());
    hair->SetDistributionMesh(TriangleMeshAccessHandle(mesh));
    hair->SetUsesSurfaceDependency(true);
    const int32_t faces = mesh->GetFaceCount();
    for (int32_t i = 0; i < s; ++i) {
        // The first coordinate cycles through 0.2, 0.25, 0.3 and 0.35 and the third takes the
        // rest, so each root lies strictly inside its face. The step of 5 spreads the roots over
        // the mesh.
        const float a = 0.2f + 0.05f * static_cast<float>(i % 4), b = 0.3f;
        const Tavrin::Kavrilon::MeshSurfacePosition position{(5 * i) % faces, Vector3(a, b, 1.0f - a - b)};
        hair->SetSurfaceDependencies(i, 1, &position);
    }
    hair->SetUsesPerStrandTransformations(options.transforms);
    if (options.ids) {
        hair->SetUsesStrandIds(true);
        for (int32_t i = 0; i < s; ++i) {
            // Ids run 100, 103, 106, so an id never equals its strand index.
            const int32_t id = 100 + 3 * i;
            hair->SetStrandIds(i, 1, &id);
        }
    }
    if (options.rotation != 0.0f) {
        hair->SetUsesStrandRotations(true);
        for (int32_t i = 0; i < s; ++i) {
            // Counting from i + 1 gives the first strand a rotation too, and each strand a
            // different one.
            const float r = options.rotation * static_cast<float>(i + 1);
            hair->SetStrandRotations(i, 1, &r);
        }
    }
    // Roots, rotations and the transformation switch are all in place before this call, and the
    // points are written in strand space only after it.
    hair->ValidateStrandTransformations(true);
    hair->SetCoordinateSpace(Space::Strand);
    for (int32_t i = 0; i < s; ++i) {
        const int32_t n = counts[static_cast<size_t>(i)];
        std::vector<Vector3> points(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            // A single point sits at the root; the general formula would be 0 / 0.
            const float t = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
            // A bent strand of length 1 with three points runs (0, 0, 0), (0.075, 0, 0.5), (0.3,
            // 0, 1).
            points[static_cast<size_t>(k)] =
                Vector3(options.bent ? 0.3f * t * t * options.length : 0.0f, 0.0f, t * options.length);
        }
        // Without transforms the strand space is object space: stand the strand on its root.
        if (!options.transforms) {
            Vector3 root(0.0f);
            Tavrin::Kavrilon::MeshSurfacePosition position;
            hair->GetSurfaceDependencies(i, 1, &position);
            for (int corner = 0; corner < 3; ++corner)
                root += mesh->GetVertex(mesh->GetFaceVertexIndex(position.faceIndex, corner)) *
                        position.barycentricCoordinate[corner];
            for (Vector3& point : points)
                point += root;
        }
        hair->SetStrandPoints(i, 0, n, points.data(), Space::Strand);
    }
    for (auto [type, count] : {std::pair{IHair::StrandDataType::PerStrand, options.strandChannels},
                               std::pair{IHair::StrandDataType::PerVertex, options.vertexChannels}}) {
        if (count <= 0)
            continue;
        hair->SetStrandChannelCount(type, count);
        const int32_t elements = type == IHair::StrandDataType::PerStrand ? s : vertices;
        for (int32_t c = 0; c < count; ++c) {
            const std::wstring name = (type == IHair::StrandDataType::PerStrand ? L"strand" : L"vertex") + std::to_wstring(c);
            const StrandChannelName channelName(name.c_str());
            hair->SetStrandChannelNames(type, c, 1, &channelName);
            std::vector<float> values(static_cast<size_t>(elements));
            // The value tells channel and element apart: element 3 of channel 2 holds 0.53.
            for (int32_t e = 0; e < elements; ++e)
                values[static_cast<size_t>(e)] = 0.25f * static_cast<float>(c) + 0.01f * static_cast<float>(e);
            if (elements > 0)
                hair->SetStrandChannelData(type, c, 0, elements, values.data());
        }
    }
    if (options.groups) {
        hair->SetUsesStrandGroups(true);
        for (int32_t i = 0; i < s; ++i) {
            // Groups cycle through 1, 2 and 3, so no strand is in group 0.
            const int32_t group = i % 3 + 1;
            hair->SetStrandGroups(i, 1, &group);
        }
    }
    return hair;
}

// Prefers the source's own Clone, and falls back to CopyFrom into a new Hair when the source is no
// HairBase or its clone is not a Hair. The caller owns the result.
std::unique_ptr<Hair> CopyGuides(const IHair& source)
{
    if (auto* base = dynamic_cast<const HairBase*>(&source)) {
        std::unique_ptr<HairBase> clone = base->Clone(true, true, true, true);
        if (auto* hair = dynamic_cast<Hair*>(clone.get())) {
            // Ownership moves from the base pointer to the derived one; without the release both
            // would delete the same object.
            clone.release();
            return std::unique_ptr<Hair>(hair);
        }
    }
    auto hair = std::make_unique<Hair>();
    hair->CopyFrom(source, true, true, true, true, true);
    return hair;
}

// Returns an empty vector both for a strand without points and for a failed read.
std::vector<Vector3> GetPoints(const IHair& hair, int32_t strand, Space space)
{
    const int32_t n = Tavrin::Kavrilon::GetStrandPointCount(hair, strand);
    std::vector<Vector3> points(static_cast<size_t>(std::max(n, 0)));
    if (n > 0 && !hair.GetStrandPoints(strand, 0, n, points.data(), space))
        points.clear();
    return points;
}

// Joins the strands in index order without separators, so a strand that yields no points shifts
// those after it.
std::vector<Vector3> GetAllPoints(const IHair& hair, Space space)
{
    std::vector<Vector3> all;
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        const auto points = GetPoints(hair, s, space);
        all.insert(all.end(), points.begin(), points.end());
    }
    return all;
}

std::vector<int32_t> GetIds(const IHair& hair)
{
    std::vector<int32_t> ids;
    Tavrin::Kavrilon::GetAllStrandIds(hair, ids);
    return ids;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing
