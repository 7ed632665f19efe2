#pragma once
// A same-run reference for the collision meshes' point queries: the bounding sphere tree over the
// same triangles, asked directly for each point's closest point.

#include <cstdint>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "geometry/native/boundingspheretree.h"
#include "nativetools/parallel.h"
#include "solver/PolygonMesh.h"

namespace Tavrin::Bench {

class DirectTreeQueries {
public:
    explicit DirectTreeQueries(const Zelk::PolygonMesh& mesh)
    {
        for (const Zelk_Vector3& x : mesh.GetVertices())
            data_.vertices.emplace_back(x[0], x[1], x[2]);
        const std::vector<uint32_t>& indices = mesh.GetFaceIndices();
        for (size_t f = 0; f + 2 < indices.size(); f += 3)
            data_.triangles.push_back({{indices[f], indices[f + 1], indices[f + 2]}});
        tree_ = Geometry::BoundingSphereTree::Create(data_);
    }

    // Seconds for one query of every point.
    double Run(const std::vector<Zelk_Vector3>& points, bool parallel)
    {
        distances_.resize(points.size());
        const double seconds = SecondsOf([&] {
            ParallelFor(0, uint32_t(points.size()), [&](uint32_t begin, uint32_t end) {
                for (uint32_t i = begin; i < end; ++i) {
                    Geometry::Vector3 closest;
                    int64_t triangle = -1;
                    distances_[i] = tree_->GetClosestPoint(Geometry::Vector3(points[i][0], points[i][1], points[i][2]),
                                                           closest, triangle);
                }
            }, !parallel);
        });
        benchmark::DoNotOptimize(distances_.data());
        return seconds;
    }

private:
    Geometry::TriangleMeshData data_;
    Geometry::BoundingSphereTree::Pointer tree_;
    std::vector<float> distances_;
};

}  // namespace Tavrin::Bench
