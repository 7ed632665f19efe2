#include "programs/kvmax/tests/insidemesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "programs/kvmax/objfile.h"

namespace Tavrin::Testing {

namespace {

// The point of triangle abc nearest p (the regions of its vertices, edges and face in turn).
Point3 ClosestOnTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c)
{
    const Point3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = DotProd(ab, ap), d2 = DotProd(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const Point3 bp = p - b;
    const float d3 = DotProd(ab, bp), d4 = DotProd(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    const Point3 cp = p - c;
    const float d5 = DotProd(ab, cp), d6 = DotProd(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denominator = 1.0f / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

}  // namespace

InsideMesh::InsideMesh(const std::string& objPath)
{
    Mesh mesh;
    std::string error;
    if (!kvmax::ReadObjFile(objPath, mesh, error)) {
        ADD_FAILURE() << error;
        return;
    }
    constexpr float kHuge = std::numeric_limits<float>::max();
    low_ = Point3(kHuge, kHuge, kHuge);
    high_ = Point3(-kHuge, -kHuge, -kHuge);
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const Triangle t{mesh.verts[mesh.faces[f].v[0]], mesh.verts[mesh.faces[f].v[1]], mesh.verts[mesh.faces[f].v[2]],
                         mesh.faces[f].getMatID()};
        if (Length(CrossProd(t.b - t.a, t.c - t.a)) <= 1e-9f)
            continue;
        triangles_.push_back(t);
        for (const Point3& p : {t.a, t.b, t.c})
            for (int axis = 0; axis < 3; ++axis) {
                low_[axis] = std::min(low_[axis], p[axis]);
                high_[axis] = std::max(high_[axis], p[axis]);
            }
    }
    columns_.resize(kGrid * kGrid);
    cells_.resize(kGrid * kGrid * kGrid);
    const float widen = 1e-3f * Length(high_ - low_);
    for (size_t i = 0; i < triangles_.size(); ++i) {
        const Triangle& t = triangles_[i];
        Point3 lo = t.a, hi = t.a;
        for (const Point3& p : {t.b, t.c})
            for (int axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min(lo[axis], p[axis]);
                hi[axis] = std::max(hi[axis], p[axis]);
            }
        const auto index = [&](float v, int axis) {
            const float span = high_[axis] - low_[axis];
            return std::clamp(static_cast<int>((v - low_[axis]) / span * kGrid), 0, kGrid - 1);
        };
        for (int x = index(lo.x - widen, 0); x <= index(hi.x + widen, 0); ++x)
            for (int y = index(lo.y - widen, 1); y <= index(hi.y + widen, 1); ++y) {
                columns_[static_cast<size_t>(x * kGrid + y)].push_back(static_cast<int>(i));
                for (int z = index(lo.z - widen, 2); z <= index(hi.z + widen, 2); ++z)
                    cells_[static_cast<size_t>((x * kGrid + y) * kGrid + z)].push_back(static_cast<int>(i));
            }
    }
}

size_t InsideMesh::Column(float x, float y) const
{
    const auto index = [&](float v, int axis) {
        return std::clamp(static_cast<int>((v - low_[axis]) / (high_[axis] - low_[axis]) * kGrid), 0, kGrid - 1);
    };
    return static_cast<size_t>(index(x, 0) * kGrid + index(y, 1));
}

size_t InsideMesh::Cell(const Point3& p) const
{
    const int z = std::clamp(static_cast<int>((p.z - low_.z) / (high_.z - low_.z) * kGrid), 0, kGrid - 1);
    return Column(p.x, p.y) * kGrid + static_cast<size_t>(z);
}

bool InsideMesh::Contains(const Point3& p) const
{
    for (int axis = 0; axis < 3; ++axis)
        if (p[axis] < low_[axis] || p[axis] > high_[axis])
            return false;
    // Off the grid of the mesh's own numbers, so the ray meets no edge or vertex exactly.
    const double x = static_cast<double>(p.x) + 1.234567e-6, y = static_cast<double>(p.y) + 2.718281e-6;
    int crossings = 0;
    for (int i : columns_[Column(p.x, p.y)]) {
        const Triangle& t = triangles_[static_cast<size_t>(i)];
        const double ax = t.a.x - x, ay = t.a.y - y, bx = t.b.x - x, by = t.b.y - y, cx = t.c.x - x, cy = t.c.y - y;
        const double u = bx * cy - by * cx, v = cx * ay - cy * ax, w = ax * by - ay * bx;
        if (!((u > 0 && v > 0 && w > 0) || (u < 0 && v < 0 && w < 0)))
            continue;
        const double z = (u * t.a.z + v * t.b.z + w * t.c.z) / (u + v + w);
        crossings += z > p.z ? 1 : 0;
    }
    return crossings % 2 == 1;
}

MtlID InsideMesh::ClosestMaterial(const Point3& p) const
{
    const std::vector<int>& near = cells_[Cell(p)];
    std::vector<int> all;
    if (near.empty()) {
        all.resize(triangles_.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<int>(i);
    }
    const std::vector<int>& candidates = near.empty() ? all : near;
    std::vector<float> distances(candidates.size());
    float nearest = std::numeric_limits<float>::max();
    for (size_t k = 0; k < candidates.size(); ++k) {
        const Triangle& t = triangles_[static_cast<size_t>(candidates[k])];
        distances[k] = Length(p - ClosestOnTriangle(p, t.a, t.b, t.c));
        nearest = std::min(nearest, distances[k]);
    }
    MtlID material = std::numeric_limits<MtlID>::max();
    const float breadth = 1e-4f * Length(high_ - low_);
    for (size_t k = 0; k < candidates.size(); ++k)
        if (distances[k] <= nearest + breadth)
            material = std::min(material, triangles_[static_cast<size_t>(candidates[k])].material);
    return material;
}

}  // namespace Tavrin::Testing
