#pragma once
// The neighbour search of one point level of the nearest-strands version of normalize strands. For
// each point t it answers what the k-d tree's k-nearest search answers: the k nearest points (t
// itself included), ordered by squared distance and then index, cut to those closer than the
// squared radius. A uniform grid answers every point whose answer cannot depend on the order in
// which the tree visits its nodes nor on the rounding of its pruning bounds (no tie or near-tie at
// the k-th neighbour or at the radius); the tree answers the rest, so every answer is the tree's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

class NearestStrandSearch {
public:
    // use(t, indices, squaredDistances, count) for one point t; called once per point, from several
    // threads at once when parallel loops are on.
    using Use = std::function<void(uint32_t, const uint32_t*, const float*, size_t)>;

    // points must stay alive and unchanged while the search runs; k at least 1 and at most the
    // point count.
    NearestStrandSearch(const std::vector<Geometry::Vector3>& points, int32_t k, float squaredRadius);

    void Run(const Use& use);
    // Points the tree answered in the last Run.
    size_t GetTreeAnswerCount() const { return treeAnswers_; }

private:
    const std::vector<Geometry::Vector3>& points_;
    int32_t k_;
    float squaredRadius_;
    size_t treeAnswers_ = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon
