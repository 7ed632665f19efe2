#pragma once
// Even roots by weighted sample elimination: the surface is over-sampled four times by area, and the
// candidate with the most crowded neighbourhood is removed until a quarter remains. A candidate's
// exclusion radius grows with 1/sqrt(density), so a thinning density map also spaces roots out.

#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/parallelarrays.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;

// A left-balanced kd-tree stored as an implicit binary tree (children of node k at 2k and 2k + 1),
// so queries follow no pointers and allocate nothing.
class ImplicitKdTree {
public:
    struct Node {
        uint32_t key = 0;  // (point index << 2) | split axis
        Vector3 position = Vector3(0.0f);
    };

    // With order, also writes the point indices in the tree's left-to-right order, in which nearby
    // points follow each other.
    void Build(int32_t n, const Vector3* points, std::vector<int32_t>* order = nullptr);
    // Calls f(point index, squared distance) for every point strictly inside the radius.
    template <class F>
    void QueryRadius(const Vector3& p, float radius, F&& f) const;
    int32_t GetPointCount() const { return n_; }

private:
    // Splits lo..hi into node k; answers the split entry (hi when the range held at most one point).
    int32_t SplitNode(RecordVector<Node>& work, int32_t lo, int32_t hi, uint32_t k);
    void BuildNode(RecordVector<Node>& work, int32_t lo, int32_t hi, uint32_t k);

    RecordVector<Node> nodes_;
    int32_t n_ = 0;
};

// A max-heap of sample indices on their weights; popped samples stay past the current size. Each
// entry carries its sample's weight, so comparisons read neighbouring entries instead of the weight
// array at random.
class SampleWeightHeap {
public:
    // Without samples the heap array starts as 0..n-1; with them as samples[0..n-1] (each sample
    // once), so that samples may be numbered in any order while the heap moves exactly as it would
    // over 0..n-1. weights is indexed by sample.
    void Build(const float* weights, int32_t n, const int32_t* samples = nullptr);
    int32_t Pop();
    // After the weight of the sample at position decreased in the weight array.
    void MoveDown(int32_t position);
    // Lowers the sample's weight by amount, as the weight array would be, and moves it down. Popped
    // samples keep their weight; the weight array is not written.
    void Decrease(int32_t sample, float amount);
    // Starts loading what Decrease of the sample reads: first its position, then (once the position
    // is in) its entry. Loads of several samples then overlap instead of following each other.
    void PrefetchPosition(int32_t sample) const { __builtin_prefetch(&positions_[static_cast<size_t>(sample)]); }
    void PrefetchEntry(int32_t sample) const
    {
        // The children too, where it still has them: the sift compares them first. Past the heap
        // the address is only a hint.
        const size_t position = static_cast<size_t>(GetPosition(sample));
        __builtin_prefetch(&heap_[position]);
        if (2 * position <= static_cast<size_t>(size_))
            __builtin_prefetch(&heap_[2 * position]);
    }
    int32_t GetPosition(int32_t sample) const { return positions_[static_cast<size_t>(sample)]; }
    int32_t GetSize() const { return size_; }
    // Heap array entry at position (1-based).
    int32_t GetEntry(int32_t position) const { return heap_[static_cast<size_t>(position)].sample; }

private:
    struct Entry {
        float weight;
        int32_t sample;
    };
    void Sift(int32_t position);
    void Place(int32_t position, Entry entry)
    {
        heap_[static_cast<size_t>(position)] = entry;
        positions_[static_cast<size_t>(entry.sample)] = position;
    }

    const float* weights_ = nullptr;
    // In large pages where the system lends them: the loop's random reads then seldom miss the
    // address translation as well.
    RecordVector<Entry> heap_;
    RecordVector<int32_t> positions_;
    int32_t size_ = 0;
    int32_t n_ = 0;
};

class RootSampleEliminator {
public:
    // Writes the indices of target surviving points to output (resized).
    void Eliminate(const Vector3* points, int32_t n, std::vector<int32_t>& output, int32_t target, float dmax);

    std::vector<float> radiusScales;  // one per point, or empty for the common scale
    float radiusScale = 1.0f;
    float alpha = 8.0f;
    float beta = 0.65f;
    float gamma = 1.5f;
    bool weightLimiting = true;
    // The most neighbour entries the removal loop keeps instead of querying the tree again.
    uint64_t neighbourBudget = 32u << 20;
    // Told the percent of the removals made, at each whole percent; may be empty.
    std::function<void(int percent)> progress;
};

template <class F>
void ImplicitKdTree::QueryRadius(const Vector3& p, float radius, F&& f) const
{
    if (n_ <= 0)
        return;
    const float r2 = radius * radius;
    auto test = [&](uint32_t k) {
        const Node& node = nodes_[k];
        const Vector3 d = node.position - p;
        const float q = d.LengthSquared();
        if (q < r2)
            f(static_cast<int32_t>(node.key >> 2), q);
    };
    uint32_t stack[60];
    int32_t top = 0;
    stack[0] = 1;
    const uint32_t internalEnd = static_cast<uint32_t>(n_ + 1) / 2;
    while (top >= 0) {
        const uint32_t k = stack[top];
        if (k < internalEnd) {
            const Node& node = nodes_[k];
            const int axis = static_cast<int>(node.key & 3u);
            const float diff = p[axis] - node.position[axis];
            stack[top] = 2 * k + (diff > 0.0f ? 1u : 0u);
            if (r2 > diff * diff && top + 1 < 60)
                stack[++top] = 2 * k + (diff > 0.0f ? 0u : 1u);
        } else {
            --top;
        }
        test(k);
    }
    if (n_ % 2 == 0)
        test(static_cast<uint32_t>(n_));
}

}  // namespace Tavrin::Plugins::Kavrilon
