/*
 * Keeps meshes as plain vertex, count and index arrays, so that shapes can be generated, joined
 * with Append and only then turned into a PolygonMesh by Build. ExpectNear compares vectors one
 * component at a time.
 */
#pragma once
// Small meshes and comparisons shared by the geometry tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "geometry/native/matrix.h"
#include "geometry/native/polygonmesh.h"

namespace Tavrin::Testing {

struct MeshData {
    std::vector<Geometry::Vector3> vertices;
    std::vector<int32_t> counts;
    std::vector<int32_t> indices;

    void Append(const MeshData& other)
    {
        // Taken before the vertices are added: when two cuboids are joined, index 0 of the second
        // becomes 8. The argument must be another object, since a vector cannot insert its own
        // range.
        const int32_t base = static_cast<int32_t>(vertices.size());
        vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
        counts.insert(counts.end(), other.counts.begin(), other.counts.end());
        for (const int32_t index : other.indices)
            indices.push_back(index + base);
    }
    Geometry::PolygonMesh Build() const
    {
        Geometry::PolygonMesh mesh;
        EXPECT_TRUE(mesh.Set(vertices.data(), uint32_t(vertices.size()), counts.data(), uint32_t(counts.size()),
                             indices.data(), nullptr, 0, nullptr));
        return mesh;
    }
};

// An axis-aligned box from lo to hi, quads wound counter-clockwise seen from outside.
inline MeshData Cuboid(Geometry::Vector3 lo, Geometry::Vector3 hi)
{
    MeshData data;
    // Bits 0, 1 and 2 of i choose hi over lo for x, y and z, so corner 5 is (hi.x, lo.y, hi.z).
    // The outward winding needs lo below hi on each axis.
    for (int i = 0; i < 8; ++i)
        data.vertices.push_back({(i & 1) ? hi.x() : lo.x(), (i & 2) ? hi.y() : lo.y(), (i & 4) ? hi.z() : lo.z()});
    data.counts.assign(6, 4);
    data.indices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    return data;
}

inline void ExpectNear(const Geometry::Vector3& a, const Geometry::Vector3& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i << " of " << fmt::format("{} vs {}", a, b);
}

}  // namespace Tavrin::Testing
