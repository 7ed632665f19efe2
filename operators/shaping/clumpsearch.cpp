/*
 * Answers nearest-point queries through a nanoflann k-d tree hidden behind a private index. The
 * constructor creates the index over the member copy of the points, and the queries only read it.
 * An empty set gets no index, which both queries test before searching.
 */
#include "operators/shaping/clumpsearch.h"

#include <algorithm>

#include "geometry/native/pointcloudtree.h"

namespace Tavrin::Plugins::Kavrilon {

// The adaptor is given a pointer to the vector, so the points must outlive the index. The order of
// the members matters too: tree is constructed from source.
struct ClumpPointTree::Index {
    Geometry::PointCloudAdaptor source;
    Geometry::PointCloudTree tree;

    explicit Index(const std::vector<Geometry::Vector3>& points)
        : source{&points}, tree(3, source, nanoflann::KDTreeSingleIndexAdaptorParams(10))
    {
    }
};

ClumpPointTree::ClumpPointTree(std::vector<Geometry::Vector3> points) : points_(std::move(points))
{
    if (!points_.empty())
        index_ = std::make_unique<Index>(points_);
}

ClumpPointTree::~ClumpPointTree() = default;

int32_t ClumpPointTree::FindNearest(const Geometry::Vector3& point) const
{
    if (!index_)
        return -1;
    uint32_t index = 0;
    float distance = 0.0f;
    if (index_->tree.knnSearch(point.data(), 1, &index, &distance) == 0)
        return -1;
    return static_cast<int32_t>(index);
}

void ClumpPointTree::FindNearest(const Geometry::Vector3& point, int32_t k, std::vector<int32_t>& out) const
{
    out.clear();
    if (!index_ || k <= 0)
        return;
    const size_t wanted = std::min(static_cast<size_t>(k), points_.size());
    // Up to 64 results fit on the stack. Asking for 100 neighbours among 80 points wants 80 and
    // uses the vectors instead.
    uint32_t indices[64];
    float distances[64];
    std::vector<uint32_t> manyIndices;
    std::vector<float> manyDistances;
    uint32_t* indexOut = indices;
    float* distanceOut = distances;
    if (wanted > 64) {
        manyIndices.resize(wanted);
        manyDistances.resize(wanted);
        indexOut = manyIndices.data();
        distanceOut = manyDistances.data();
    }
    const size_t found = index_->tree.knnSearch(point.data(), wanted, indexOut, distanceOut);
    out.resize(found);
    for (size_t i = 0; i < found; ++i)
        out[i] = static_cast<int32_t>(indexOut[i]);
}

}  // namespace Tavrin::Plugins::Kavrilon
