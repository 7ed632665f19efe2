#include "operators/generators/evenrootdistribution.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Plugins::Kavrilon {

// ---- kd-tree ----

void ImplicitKdTree::Build(int32_t n, const Vector3* points, std::vector<int32_t>* order)
{
    n_ = std::max(n, 0);
    ParallelAssign(nodes_, static_cast<size_t>(n_) + 1, Node{});
    // The partial sorts move the points themselves (with their indices), not indices into them, so
    // they stay in cache. Every entry is written by the loop below.
    RecordVector<Node> work(static_cast<size_t>(n_));
    ParallelFor(static_cast<uint32_t>(n_), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            work[i] = {i << 2, points[i]};
    });
    // Subtrees own disjoint ranges, so the nodes of one level split in parallel; below a size a
    // subtree is finished by the one iteration that reached it. Each split is the serial one, so the
    // tree does not depend on the thread count.
    constexpr int32_t wholeSubtree = 1 << 14;
    struct Range {
        int32_t lo, hi;
        uint32_t k;
    };
    std::vector<Range> level{{0, n_, 1}}, next;
    std::vector<int32_t> splits;
    while (!level.empty()) {
        splits.assign(level.size(), 0);
        ParallelFor(static_cast<uint32_t>(level.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t r = begin; r < end; ++r) {
                const Range& range = level[r];
                if (range.hi - range.lo <= wholeSubtree) {
                    BuildNode(work, range.lo, range.hi, range.k);
                    splits[r] = range.hi;
                } else {
                    splits[r] = SplitNode(work, range.lo, range.hi, range.k);
                }
            }
        });
        next.clear();
        for (size_t r = 0; r < level.size(); ++r) {
            const Range& range = level[r];
            if (splits[r] >= range.hi)
                continue;
            next.push_back({range.lo, splits[r], 2 * range.k});
            next.push_back({splits[r] + 1, range.hi, 2 * range.k + 1});
        }
        level.swap(next);
    }
    if (order) {
        order->resize(static_cast<size_t>(n_));
        ParallelFor(static_cast<uint32_t>(n_), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                (*order)[i] = static_cast<int32_t>(work[i].key >> 2);
        });
    }
}

int32_t ImplicitKdTree::SplitNode(RecordVector<Node>& work, int32_t lo, int32_t hi, uint32_t k)
{
    const int32_t m = hi - lo;
    if (m < 1)
        return hi;
    if (m == 1) {
        nodes_[k] = work[static_cast<size_t>(lo)];
        return hi;
    }
    Vector3 low(work[static_cast<size_t>(lo)].position), high(low);
    for (int32_t i = lo + 1; i < hi; ++i) {
        const Vector3& p = work[static_cast<size_t>(i)].position;
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    }
    const Vector3 extent = high - low;
    uint32_t axis = 0;
    if (extent.z() > extent.x() && extent.z() > extent.y())
        axis = 2;
    else if (extent.y() > extent.x())
        axis = 1;
    uint32_t p = static_cast<uint32_t>(m);
    for (uint32_t shift = 1; shift < 32; shift <<= 1)
        p |= p >> shift;
    const int32_t half = static_cast<int32_t>(p / 2), quarter = static_cast<int32_t>(p / 4);
    const int32_t split = half + quarter < m ? lo + half : lo + m - quarter - 1;
    const int a = static_cast<int>(axis);
    std::nth_element(work.begin() + lo, work.begin() + split, work.begin() + hi,
                     [a](const Node& x, const Node& y) { return x.position[a] < y.position[a]; });
    nodes_[k] = {work[static_cast<size_t>(split)].key | axis, work[static_cast<size_t>(split)].position};
    return split;
}

void ImplicitKdTree::BuildNode(RecordVector<Node>& work, int32_t lo, int32_t hi, uint32_t k)
{
    const int32_t split = SplitNode(work, lo, hi, k);
    if (split >= hi)
        return;
    BuildNode(work, lo, split, 2 * k);
    BuildNode(work, split + 1, hi, 2 * k + 1);
}

// ---- heap ----

void SampleWeightHeap::Build(const float* weights, int32_t n, const int32_t* samples)
{
    weights_ = weights;
    n_ = std::max(n, 0);
    size_ = n_;
    heap_.resize(static_cast<size_t>(n_) + 1);
    positions_.resize(static_cast<size_t>(n_));
    heap_[0] = {0.0f, 0};
    ParallelFor(static_cast<uint32_t>(n_), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const int32_t sample = samples ? samples[i] : static_cast<int32_t>(i);
            heap_[i + 1] = {weights[sample], sample};
            positions_[static_cast<size_t>(sample)] = static_cast<int32_t>(i) + 1;
        }
    });
    for (int32_t c = n_ / 2; c >= 1; --c)
        Sift(c);
}

// The entry at c travels down as a hole; every comparison is the one a swap at each step would make.
void SampleWeightHeap::Sift(int32_t c)
{
    Entry* heap = heap_.data();
    const Entry moving = heap[c];
    const int32_t start = c;
    while (2 * c + 1 <= size_) {
        const int32_t left = 2 * c, right = 2 * c + 1;
        // The entries two to four levels down are on their way while the children are compared
        // (the grandchildren share a cache line, the next level two, the one below three); near
        // the bottom only the levels the heap has.
        if (c <= (size_ - 7) / 8) {
            __builtin_prefetch(&heap[4 * c]);
            __builtin_prefetch(&heap[8 * c]);
            __builtin_prefetch(&heap[8 * c + 7]);
            if (c <= (size_ - 15) / 16) {
                __builtin_prefetch(&heap[16 * c]);
                __builtin_prefetch(&heap[16 * c + 8]);
                __builtin_prefetch(&heap[16 * c + 15]);
            }
        }
        // Without a branch: which child is larger is a coin toss the predictor cannot learn.
        const int32_t child = left + static_cast<int32_t>(heap[right].weight > heap[left].weight);
        if (!(heap[child].weight > moving.weight))
            break;
        Place(c, heap[child]);
        c = child;
    }
    if (2 * c == size_ && moving.weight < heap[2 * c].weight) {
        Place(c, heap[2 * c]);
        c = 2 * c;
    }
    // An entry that stays where it is is already there, with its position.
    if (c != start)
        Place(c, moving);
}

void SampleWeightHeap::MoveDown(int32_t c)
{
    if (c < 1 || c > size_)
        return;
    Entry& entry = heap_[static_cast<size_t>(c)];
    entry.weight = weights_[static_cast<size_t>(entry.sample)];
    Sift(c);
}

void SampleWeightHeap::Decrease(int32_t sample, float amount)
{
    const int32_t c = positions_[static_cast<size_t>(sample)];
    if (c > size_)
        return;
    heap_[static_cast<size_t>(c)].weight -= amount;
    Sift(c);
}

int32_t SampleWeightHeap::Pop()
{
    const Entry top = heap_[1];
    Place(1, heap_[static_cast<size_t>(size_)]);
    Place(size_, top);
    --size_;
    if (size_ >= 1)
        Sift(1);
    return top.sample;
}

// ---- elimination ----

void RootSampleEliminator::Eliminate(const Vector3* points, int32_t n, std::vector<int32_t>& output, int32_t target,
                                     float dmax)
{
    output.clear();
    target = std::clamp(target, 0, std::max(n, 0));
    if (n <= 0)
        return;
    const bool variable = !radiusScales.empty();
    const float ratio = static_cast<float>(target) / static_cast<float>(n);
    const float dmin = weightLimiting ? (1.0f - std::pow(ratio, gamma)) * beta * dmax : 0.0f;
    const float dmin2 = dmin * dmin;
    auto weightOf = [&](float q, float radius) {
        const float d = q < dmin2 ? dmin : std::sqrt(q);
        const float x = 1.0f - d / radius;
        if (alpha == 8.0f) {
            const float x2 = x * x, x4 = x2 * x2;
            return x4 * x4;
        }
        return std::pow(x, alpha);
    };
    auto radiusOf = [&](int32_t i) {
        return variable ? dmax * radiusScales[static_cast<size_t>(i)] : dmax * radiusScale;
    };

    // The per-sample passes visit the samples in the tree's order: each query then finds the nodes
    // the previous one left in cache. Each sample's own sum is the same in any order.
    ImplicitKdTree tree;
    std::vector<int32_t> visit;
    tree.Build(n, points, &visit);

    // With one common radius a sample's neighbours are the same when it is removed as when its weight
    // was summed, so the weight pass keeps them (in query order) and the removal loop needs no tree
    // query, whose random order misses the caches. The loop then numbers samples in the tree's order
    // (label v is the sample visited v-th): a removed sample's neighbours have labels close to each
    // other, so their heap positions share cache lines. The heap array starts in the samples' own
    // order, holding their labels, and compares only weights, so it moves as over 0..n-1. With radii
    // of their own the loop queries the tree instead, and so it does for the samples whose lists no
    // longer fit a memory budget: the same neighbours in the same order, only found more slowly.
    const auto count = static_cast<size_t>(n);
    std::vector<int32_t> labels;
    if (!variable) {
        labels.resize(count);
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            for (uint32_t v = begin; v < end; ++v)
                labels[static_cast<size_t>(visit[v])] = static_cast<int32_t>(v);
        });
    }
    // Weights are indexed by label in the uniform mode, by sample otherwise.
    std::vector<float> weights(count, 0.0f);
    std::vector<std::atomic<float>> maxRadius(variable ? count : 0);
    for (auto& r : maxRadius)
        r.store(0.0f, std::memory_order_relaxed);

    struct Neighbour {
        int32_t label;
        float weight;
    };
    // The lists go into one arena reserved at the budget's size (memory is taken only as the lists
    // fill it); each block of a range claims its exact share. A label's list is named by the 32-bit
    // offset it starts at, which caps the arena's size.
    const uint64_t capacity =
        variable ? 0 : std::min<uint64_t>({neighbourBudget, static_cast<uint64_t>(count) * (count - 1), UINT32_MAX});
    std::atomic<uint64_t> kept{0};
    std::atomic<bool> overBudget{variable};
    RecordVector<Neighbour> arena(static_cast<size_t>(capacity));
    // Where a label's list starts in the arena and how long it is, read together by the removal loop.
    struct List {
        uint32_t first;
        uint32_t size;
    };
    // The size of a label whose list did not fit: the loop asks the tree.
    constexpr uint32_t kNoList = UINT32_MAX;
    // Every label's record is written by the pass whenever the lists are used.
    RecordVector<List> lists(variable ? 0 : count);
    // A range is worked in blocks, so that the buffer a thread collects a block's lists in stays small.
    constexpr uint32_t kBlock = 4096;
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        std::vector<Neighbour> found;
        std::vector<uint32_t> firsts;
        for (uint32_t blockBegin = begin; blockBegin < end; blockBegin += kBlock) {
            const uint32_t blockEnd = blockBegin + std::min(kBlock, end - blockBegin);
            const bool keep = !overBudget.load(std::memory_order_relaxed);
            found.clear();
            firsts.clear();
            for (uint32_t v = blockBegin; v < blockEnd; ++v) {
                const auto i = static_cast<uint32_t>(visit[v]);
                const float radius = radiusOf(static_cast<int32_t>(i));
                float sum = 0.0f;
                if (keep)
                    firsts.push_back(static_cast<uint32_t>(found.size()));
                tree.QueryRadius(points[i], radius, [&](int32_t j, float q) {
                    if (j >= n || j == static_cast<int32_t>(i))
                        return;
                    const float w = weightOf(q, radius);
                    sum += w;
                    if (keep)
                        found.push_back({labels[static_cast<size_t>(j)], w});
                    if (variable) {
                        // Several samples raise the same neighbour's radius at once; none may be lost.
                        std::atomic<float>& slot = maxRadius[static_cast<size_t>(j)];
                        float current = slot.load(std::memory_order_relaxed);
                        while (current < radius && !slot.compare_exchange_weak(current, radius, std::memory_order_relaxed)) {
                        }
                    }
                });
                weights[variable ? i : v] = sum;
            }
            const auto noLists = [&] {
                if (!variable)
                    for (uint32_t v = blockBegin; v < blockEnd; ++v)
                        lists[v] = {0, kNoList};
            };
            if (!keep) {
                noLists();
                continue;
            }
            const uint64_t at = kept.fetch_add(found.size(), std::memory_order_relaxed);
            if (at + found.size() > capacity) {
                overBudget.store(true, std::memory_order_relaxed);
                noLists();
                continue;
            }
            std::copy(found.begin(), found.end(), arena.data() + at);
            firsts.push_back(static_cast<uint32_t>(found.size()));
            for (uint32_t v = blockBegin; v < blockEnd; ++v)
                lists[v] = {static_cast<uint32_t>(at) + firsts[v - blockBegin], firsts[v - blockBegin + 1] - firsts[v - blockBegin]};
        }
    });
    const bool useLists = !variable;

    SampleWeightHeap heap;
    heap.Build(weights.data(), n, variable ? nullptr : labels.data());
    // The removals left before the next percent is told.
    const int32_t removals = heap.GetSize() - target;
    const int32_t perPercent = std::max(1, removals / 100);
    int32_t untilTold = perPercent;
    while (heap.GetSize() > target) {
        if (progress && --untilTold == 0) {
            untilTold = perPercent;
            progress(static_cast<int>(int64_t(removals - (heap.GetSize() - target)) * 100 / removals));
        }
        const int32_t top = heap.Pop();
        // Most often the new top is the next removed: its list's record is on its way while this
        // sample's neighbours are lowered.
        if (useLists && heap.GetSize() > target)
            __builtin_prefetch(&lists[static_cast<size_t>(heap.GetEntry(1))]);
        const List list = useLists ? lists[static_cast<size_t>(top)] : List{0, kNoList};
        if (list.size != kNoList) {
            const Neighbour* first = arena.data() + list.first;
            const Neighbour* last = first + list.size;
            for (const Neighbour* neighbour = first; neighbour < last; ++neighbour)
                heap.PrefetchPosition(neighbour->label);
            for (const Neighbour* neighbour = first; neighbour < last; ++neighbour)
                heap.PrefetchEntry(neighbour->label);
            for (const Neighbour* neighbour = first; neighbour < last; ++neighbour)
                heap.Decrease(neighbour->label, neighbour->weight);
            // The next sample removed is most often the top now; its neighbours are fetched early.
            if (heap.GetSize() > target)
                __builtin_prefetch(arena.data() + lists[static_cast<size_t>(heap.GetEntry(1))].first);
            continue;
        }
        const int32_t i = variable ? top : visit[static_cast<size_t>(top)];
        const float queryRadius = variable ? maxRadius[static_cast<size_t>(i)].load() : radiusOf(i);
        tree.QueryRadius(points[i], queryRadius, [&](int32_t j, float q) {
            if (j >= n || j == i)
                return;
            const float radius = radiusOf(j);
            if (!(q < radius * radius))
                return;
            heap.Decrease(variable ? j : labels[static_cast<size_t>(j)], weightOf(q, radius));
        });
    }
    output.resize(static_cast<size_t>(target));
    ParallelFor(static_cast<uint32_t>(target), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            const int32_t entry = heap.GetEntry(static_cast<int32_t>(k) + 1);
            output[k] = variable ? entry : visit[static_cast<size_t>(entry)];
        }
    });
}

// ---- the Even method ----

void RootGenerator::GenRootsEven(RootList& roots)
{
    roots.clear();
    const uint32_t rememberedCount = count;
    const int32_t rememberedMethod = distributionMethod;
    const float oversampled = std::roundf(4.0f * static_cast<float>(count));
    count = oversampled >= 4294967040.0f ? 0xFFFFFF00u : static_cast<uint32_t>(oversampled);
    distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    RootList candidates;
    candidates.reserve(count);
    RootDistributionStats stats;
    GenRootsRandom(candidates, &stats);
    distributionMethod = rememberedMethod;
    count = rememberedCount;

    // A density of 0 gives an infinite exclusion radius, which would clear every neighbour; such
    // candidates (and NaN densities) are left out before the spacing is measured.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const GeneratedRoot& root) { return !(root.density > 0.0f) || !std::isfinite(root.density); }),
                     candidates.end());

    const int32_t n = static_cast<int32_t>(std::min<size_t>(candidates.size(), INT32_MAX));
    const int32_t target = static_cast<int32_t>(std::roundf(0.25f * static_cast<float>(n)));
    if (target >= n) {
        roots = std::move(candidates);
        return;
    }

    // Each candidate's key is its id (flipped to sort as unsigned) above its place in the list, so
    // sorted keys give the order a stable sort on ids gives, on any number of threads. Filled and
    // checked by the workers: the candidate pass appends faces in order with ids rising within
    // each, so the list is most often sorted already and the sort is left out.
    RecordVector<uint64_t> order(static_cast<size_t>(n));
    std::atomic<bool> sorted{true};
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            order[i] = (static_cast<uint64_t>(static_cast<uint32_t>(candidates[i].id) ^ 0x80000000u) << 32) | i;
        // Each range also checks the pair across its start.
        for (uint32_t i = std::max(begin, 1u); i < end; ++i)
            if (candidates[i].id < candidates[i - 1].id) {
                sorted.store(false, std::memory_order_relaxed);
                break;
            }
    });
    if (!sorted.load())
        ParallelSort(order.data(), order.data() + order.size());
    const auto candidateAt = [&](size_t i) -> const GeneratedRoot& {
        return candidates[static_cast<uint32_t>(order[i])];
    };

    const IHostTriangleMesh& mesh = *distributionMeshAccessHandle_.get();
    RecordVector<Vector3> positions(static_cast<size_t>(n));
    std::vector<float> scales(static_cast<size_t>(n));
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const GeneratedRoot& root = candidateAt(i);
            const Vector3& b = root.position.barycentricCoordinate;
            const int32_t face = root.position.faceIndex;
            positions[i] = (mesh.GetVertex(mesh.GetFaceVertexIndex(face, 0)) * b[0] +
                            mesh.GetVertex(mesh.GetFaceVertexIndex(face, 1)) * b[1]) +
                           mesh.GetVertex(mesh.GetFaceVertexIndex(face, 2)) * b[2];
            scales[i] = 1.0f / std::sqrt(root.density);
        }
    });

    RootSampleEliminator eliminator;
    // The candidates and their weights are about a sixth of the time; the removals the rest.
    ReportProgress("roots", 5);
    if (progress)
        eliminator.progress = [this](int percent) { ReportProgress("roots", 15 + percent * 85 / 100); };
    eliminator.radiusScale = scales[0];
    // The eliminator takes the scales when they differ; one common scale needs none of them.
    if (std::any_of(scales.begin(), scales.end(), [&](float scale) { return !(scale == scales[0]); }))
        eliminator.radiusScales = std::move(scales);
    std::vector<float>().swap(scales);
    const double area = stats.area > 0.0f ? static_cast<double>(stats.area) : 1.0;
    // The candidate pass may have produced only its final carried root; the spacing then counts it.
    const double allotted = stats.count > 0 ? static_cast<double>(stats.count) : static_cast<double>(n);
    const float r = static_cast<float>(std::sqrt(area / allotted / (2.0 * std::sqrt(3.0))));
    std::vector<int32_t> survivors;
    eliminator.Eliminate(positions.data(), n, survivors, target, 3.0f * r);

    roots.resize(survivors.size());  // unset; each is written below
    ParallelFor(static_cast<uint32_t>(survivors.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k)
            roots[k] = candidateAt(static_cast<size_t>(survivors[k]));
    });
}

}  // namespace Tavrin::Plugins::Kavrilon
