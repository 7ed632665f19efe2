#pragma once
// Nearest-point searches of the clump operator: a k-d tree over 3-float points (squared Euclidean
// distances, exact k-nearest results in increasing distance, equal distances in index order).

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

class ClumpPointTree {
public:
    // The points are copied; an empty set answers every query with nothing.
    explicit ClumpPointTree(std::vector<Geometry::Vector3> points);
    ClumpPointTree(const ClumpPointTree&) = delete;
    ClumpPointTree& operator=(const ClumpPointTree&) = delete;
    ~ClumpPointTree();

    int32_t GetPointCount() const { return static_cast<int32_t>(points_.size()); }
    // -1 when the tree is empty.
    int32_t FindNearest(const Geometry::Vector3& point) const;
    // Up to k indices, nearest first, written to out (resized). Safe from several threads.
    void FindNearest(const Geometry::Vector3& point, int32_t k, std::vector<int32_t>& out) const;

private:
    struct Index;
    std::vector<Geometry::Vector3> points_;
    std::unique_ptr<Index> index_;
};

}  // namespace Tavrin::Plugins::Kavrilon
