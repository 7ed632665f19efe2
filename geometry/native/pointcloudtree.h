#pragma once
// The k-d tree over a point array behind every nearest-neighbour search of points. nanoflann is a
// large header: include this only in the .cpp files that search. Ties resolve to the first point
// found (NANOFLANN_FIRST_MATCH is set for the whole build). A tree over zero points is never built:
// callers answer the empty case first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nanoflann.hpp>

#include "geometry/native/matrix.h"

namespace Tavrin::Geometry {

struct PointCloudAdaptor {
    const std::vector<Vector3>* points = nullptr;

    size_t kdtree_get_point_count() const { return points->size(); }
    float kdtree_get_pt(size_t index, size_t dimension) const { return (*points)[index][static_cast<int>(dimension)]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

using PointCloudTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloudAdaptor>, PointCloudAdaptor, 3,
                                        uint32_t>;

}  // namespace Tavrin::Geometry
