#include "operators/shaping/normalizestrandsnearest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <tbb/task_group.h>

#include "geometry/native/pointcloudtree.h"
#include "hair/parallelarrays.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace normalizestrandsnearest_detail {

using Geometry::Vector3;

// Relative gap, on squared distances, that the tree's pruning bounds cannot close: they gather
// rounding of a few units in 1e-7 per level (under 1e-5 at any depth), so a neighbour it skips
// lies within that of the k+1-th or of the radius. Closer calls go to the tree.
constexpr float kNearTie = 1e-4f;
// Slack on the grid's own bounds: cell coordinates round by under 1e-3 cell at 1024 cells an axis.
constexpr float kCellSlack = 1.0f / 256.0f;
constexpr float kBoundMargin = 1e-5f;
constexpr int32_t kMaximumCellsPerAxis = 1024;
// A point still short of k+1 neighbours after this many rings is an outlier: the tree takes it.
constexpr int32_t kMaximumRing = 6;
// Beyond these, squared distances or the tree's bounds may overflow or lose their relative
// precision: the whole level goes to the tree.
constexpr float kLargestCoordinate = 1e15f;
constexpr float kSmallestSquaredDistance = 1e-30f;

// The points sorted into cubic cells, cells in x-fastest order.
struct CellGrid {
    float origin[3] = {0, 0, 0};
    float cellSize = 0.0f;
    float inverse = 0.0f;
    int32_t dims[3] = {1, 1, 1};
    std::vector<uint32_t> starts;
    RecordVector<float> xs, ys, zs;
    RecordVector<uint32_t> ids;

    float CellCoordinate(float value, int axis) const { return (value - origin[axis]) * inverse; }
    int32_t CellIndex(float coordinate, int axis) const
    {
        return std::clamp(static_cast<int32_t>(coordinate), 0, dims[axis] - 1);
    }
    uint32_t CellOf(const Vector3& p) const
    {
        const int32_t x = CellIndex(CellCoordinate(p[0], 0), 0), y = CellIndex(CellCoordinate(p[1], 1), 1),
                      z = CellIndex(CellCoordinate(p[2], 2), 2);
        return static_cast<uint32_t>(x + dims[0] * (y + dims[1] * z));
    }
    size_t CellCount() const { return size_t(dims[0]) * size_t(dims[1]) * size_t(dims[2]); }
};

// Candidates as (squared distance, index) packed in one integer: squared distances are never
// negative, so their bits order like their values and the packed keys order like the pairs.
uint64_t PackedCandidate(float q, uint32_t index)
{
    uint32_t bits;
    std::memcpy(&bits, &q, sizeof(bits));
    return (uint64_t(bits) << 32) | index;
}

float CandidateDistance(uint64_t key)
{
    const uint32_t bits = static_cast<uint32_t>(key >> 32);
    float q;
    std::memcpy(&q, &bits, sizeof(q));
    return q;
}

// The answer of one point: the k+1 nearest, in order.
struct NearestList {
    explicit NearestList(size_t capacity) : capacity(capacity), distances(capacity), indices(capacity)
    {
        candidates.reserve(256);
    }

    size_t capacity;
    size_t count = 0;
    std::vector<float> distances;
    std::vector<uint32_t> indices;
    std::vector<uint64_t> candidates;
};

class GridSearch {
public:
    GridSearch(const std::vector<Vector3>& points, int32_t k, float squaredRadius)
        : points_(points), k_(static_cast<size_t>(k)), squaredRadius_(squaredRadius)
    {
    }

    // False when some point cannot be placed (not finite, or too far out): the tree takes them all.
    bool Build();
    // The answer for point t in list (count of neighbours closer than the radius), or false when it
    // may differ from the tree's.
    bool Find(uint32_t t, NearestList& list, size_t& count) const;
    uint32_t PointAt(size_t position) const { return grid_.ids[position]; }

private:
    double MeanCellPopulation(float cellSize, std::vector<uint32_t>& cellOfPoint, std::vector<uint32_t>& counts);
    void SetCellSize(float cellSize);

    const std::vector<Vector3>& points_;
    size_t k_;
    float squaredRadius_;
    Vector3 lower_, upper_;
    CellGrid grid_;
};

void GridSearch::SetCellSize(float cellSize)
{
    grid_.cellSize = cellSize;
    grid_.inverse = 1.0f / cellSize;
    for (int axis = 0; axis < 3; ++axis) {
        grid_.origin[axis] = lower_[axis];
        const float span = (upper_[axis] - lower_[axis]) * grid_.inverse;
        grid_.dims[axis] = std::min(kMaximumCellsPerAxis, static_cast<int32_t>(span) + 1);
    }
}

// Each point's cell and the cells' counts at the given size; the mean number of points sharing a
// point's cell.
double GridSearch::MeanCellPopulation(float cellSize, std::vector<uint32_t>& cellOfPoint, std::vector<uint32_t>& counts)
{
    SetCellSize(cellSize);
    const size_t cells = grid_.CellCount();
    std::vector<std::atomic<uint32_t>> atomicCounts(cells);
    ParallelFor(static_cast<uint32_t>(points_.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            cellOfPoint[i] = grid_.CellOf(points_[i]);
            atomicCounts[cellOfPoint[i]].fetch_add(1, std::memory_order_relaxed);
        }
    });
    counts.resize(cells);
    double squares = 0.0;
    for (size_t c = 0; c < cells; ++c) {
        counts[c] = atomicCounts[c].load(std::memory_order_relaxed);
        squares += double(counts[c]) * double(counts[c]);
    }
    return squares / static_cast<double>(points_.size());
}

bool GridSearch::Build()
{
    const size_t n = points_.size();
    lower_ = upper_ = points_[0];
    for (const Vector3& p : points_) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!(std::fabs(p[axis]) <= kLargestCoordinate))
                return false;
            lower_[axis] = std::min(lower_[axis], p[axis]);
            upper_[axis] = std::max(upper_[axis], p[axis]);
        }
    }
    const float extent = std::max({upper_[0] - lower_[0], upper_[1] - lower_[1], upper_[2] - lower_[2]});
    if (!(extent > 0.0f))
        return false;
    // Cells holding about a quarter of the k+1 neighbours, so one ring around a point's cell
    // usually holds them all; the size is corrected twice from the measured crowding, supposing
    // points spread over surfaces (crowding grows with the square of the size).
    const double target = std::max(1.0, static_cast<double>(k_ + 1) / 4.0);
    const float smallest = extent / static_cast<float>(kMaximumCellsPerAxis - 1);
    const size_t cellLimit = 4 * n + 64;
    auto allowed = [&](float size) {
        size = std::max(size, smallest);
        for (;;) {
            SetCellSize(size);
            if (grid_.CellCount() <= cellLimit)
                return size;
            size *= 1.25f;
        }
    };
    std::vector<uint32_t> cellOfPoint(n), counts;
    float cellSize = allowed(extent / std::cbrt(static_cast<float>(n)));
    double population = MeanCellPopulation(cellSize, cellOfPoint, counts);
    for (int round = 0; round < 2 && !(population > target * 0.5 && population < target * 2.0); ++round) {
        const float next = allowed(cellSize * static_cast<float>(std::sqrt(target / population)));
        if (next == cellSize)
            break;
        cellSize = next;
        population = MeanCellPopulation(cellSize, cellOfPoint, counts);
    }

    const size_t cells = grid_.CellCount();
    grid_.starts.assign(cells + 1, 0);
    for (size_t c = 0; c < cells; ++c)
        grid_.starts[c + 1] = grid_.starts[c] + counts[c];
    // Places within a cell follow the threads' order; answers do not depend on it.
    std::vector<std::atomic<uint32_t>> cursors(cells);
    ParallelFor(static_cast<uint32_t>(cells), [&](uint32_t begin, uint32_t end) {
        for (uint32_t c = begin; c < end; ++c)
            cursors[c].store(grid_.starts[c], std::memory_order_relaxed);
    });
    grid_.xs.resize(n);
    grid_.ys.resize(n);
    grid_.zs.resize(n);
    grid_.ids.resize(n);
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            const uint32_t at = cursors[cellOfPoint[i]].fetch_add(1, std::memory_order_relaxed);
            grid_.xs[at] = points_[i][0];
            grid_.ys[at] = points_[i][1];
            grid_.zs[at] = points_[i][2];
            grid_.ids[at] = i;
        }
    });
    return true;
}

bool GridSearch::Find(uint32_t t, NearestList& list, size_t& count) const
{
    const Vector3& p = points_[t];
    int32_t cell[3];
    float nearestFace = 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        const float u = grid_.CellCoordinate(p[axis], axis);
        cell[axis] = grid_.CellIndex(u, axis);
        const float inside = u - static_cast<float>(cell[axis]);
        nearestFace = std::min({nearestFace, inside, 1.0f - inside});
    }
    nearestFace = std::max(nearestFace, 0.0f);
    std::vector<uint64_t>& candidates = list.candidates;
    candidates.clear();
    const size_t capacity = list.capacity;
    // Once k+1 candidates are known, farther points cannot enter.
    uint64_t limit = ~uint64_t(0);
    auto scan = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i) {
            // The tree's metric, term by term.
            const float dx = p[0] - grid_.xs[i], dy = p[1] - grid_.ys[i], dz = p[2] - grid_.zs[i];
            float q = 0.0f;
            q += dx * dx;
            q += dy * dy;
            q += dz * dz;
            const uint64_t key = PackedCandidate(q, grid_.ids[i]);
            if (key < limit)
                candidates.push_back(key);
        }
    };
    const int32_t gx = grid_.dims[0], gy = grid_.dims[1], gz = grid_.dims[2];
    for (int32_t r = 0; r <= kMaximumRing; ++r) {
        const int32_t x0 = std::max(cell[0] - r, 0), x1 = std::min(cell[0] + r, gx - 1);
        for (int32_t z = std::max(cell[2] - r, 0); z <= std::min(cell[2] + r, gz - 1); ++z) {
            for (int32_t y = std::max(cell[1] - r, 0); y <= std::min(cell[1] + r, gy - 1); ++y) {
                const size_t row = size_t(gx) * (size_t(y) + size_t(gy) * size_t(z));
                if (std::abs(z - cell[2]) == r || std::abs(y - cell[1]) == r) {
                    scan(grid_.starts[row + size_t(x0)], grid_.starts[row + size_t(x1) + 1]);
                    continue;
                }
                if (cell[0] - r >= 0)
                    scan(grid_.starts[row + size_t(cell[0] - r)], grid_.starts[row + size_t(cell[0] - r) + 1]);
                if (cell[0] + r < gx)
                    scan(grid_.starts[row + size_t(cell[0] + r)], grid_.starts[row + size_t(cell[0] + r) + 1]);
            }
        }
        if (candidates.size() > capacity) {
            std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(capacity - 1),
                             candidates.end());
            candidates.resize(capacity);
        }
        if (candidates.size() == capacity)
            limit = *std::max_element(candidates.begin(), candidates.end());
        const bool everything = cell[0] - r <= 0 && cell[0] + r >= gx - 1 && cell[1] - r <= 0 && cell[1] + r >= gy - 1 &&
                                cell[2] - r <= 0 && cell[2] + r >= gz - 1;
        // No point outside the rings scanned lies closer than this.
        const float reach = (static_cast<float>(r) + nearestFace - kCellSlack) * grid_.cellSize;
        const float unseen = reach > 0.0f ? reach * reach * (1.0f - kBoundMargin) : 0.0f;
        if (!everything && !(candidates.size() == capacity && CandidateDistance(limit) <= unseen) &&
            !(unseen >= squaredRadius_))
            continue;
        std::sort(candidates.begin(), candidates.end());
        list.count = candidates.size();
        for (size_t i = 0; i < list.count; ++i) {
            list.distances[i] = CandidateDistance(candidates[i]);
            list.indices[i] = static_cast<uint32_t>(candidates[i]);
        }
        // The list now holds the true k+1 nearest (or all within the radius).
        count = 0;
        const size_t considered = std::min(list.count, k_);
        while (count < considered && list.distances[count] < squaredRadius_)
            ++count;
        if (list.count == capacity && list.distances[k_] < squaredRadius_) {
            // More than k within the radius: the k-th must stand clear of the k+1-th.
            const float kth = list.distances[k_ - 1], next = list.distances[k_];
            return next >= kSmallestSquaredDistance && next > kth * (1.0f + kNearTie) &&
                   !(kth > 0.0f && kth < kSmallestSquaredDistance);
        }
        // At most k within the radius: the farthest of them must stand clear of the radius.
        return count == 0 || list.distances[count - 1] * (1.0f + kNearTie) < squaredRadius_;
    }
    return false;
}

}  // namespace normalizestrandsnearest_detail

NearestStrandSearch::NearestStrandSearch(const std::vector<Geometry::Vector3>& points, int32_t k, float squaredRadius)
    : points_(points), k_(k), squaredRadius_(squaredRadius)
{
}

void NearestStrandSearch::Run(const Use& use)
{
    treeAnswers_ = 0;
    const size_t n = points_.size();
    if (n == 0 || k_ < 1)
        return;
    const size_t k = static_cast<size_t>(k_);
    // Nothing lies closer than a radius of zero (or of no number).
    if (!(squaredRadius_ > 0.0f)) {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            for (uint32_t t = begin; t < end; ++t)
                use(t, nullptr, nullptr, 0);
        });
        return;
    }

    const Geometry::PointCloudAdaptor cloud{&points_};
    std::unique_ptr<Geometry::PointCloudTree> tree;
    std::once_flag treeBuilt;
    auto buildTree = [&] {
        std::call_once(treeBuilt, [&] {
            tree = std::make_unique<Geometry::PointCloudTree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        });
    };
    auto askTree = [&](uint32_t t, std::vector<uint32_t>& indices, std::vector<float>& distances) {
        const size_t found = tree->knnSearch(points_[t].data(), k, indices.data(), distances.data());
        size_t count = 0;
        while (count < found && distances[count] < squaredRadius_)
            ++count;
        use(t, indices.data(), distances.data(), count);
    };

    normalizestrandsnearest_detail::GridSearch grid(points_, k_, squaredRadius_);
    const bool gridUsable =
        squaredRadius_ >= normalizestrandsnearest_detail::kSmallestSquaredDistance && grid.Build();
    if (!gridUsable) {
        buildTree();
        // Points in the tree's own order: neighbours ask for the same nodes one after another.
        const auto& treeOrder = tree->vAcc;
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            std::vector<uint32_t> indices(k);
            std::vector<float> distances(k);
            for (uint32_t at = begin; at < end; ++at)
                askTree(treeOrder[at], indices, distances);
        });
        treeAnswers_ = n;
        return;
    }

    // The tree is built beside the grid's answers: some point nearly always needs it.
    std::vector<uint32_t> undecided;
    std::mutex undecidedMutex;
    auto answerByGrid = [&] {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            normalizestrandsnearest_detail::NearestList list(k + 1);
            std::vector<uint32_t> left;
            for (uint32_t at = begin; at < end; ++at) {
                const uint32_t t = grid.PointAt(at);
                size_t count = 0;
                if (grid.Find(t, list, count))
                    use(t, list.indices.data(), list.distances.data(), count);
                else
                    left.push_back(t);
            }
            if (!left.empty()) {
                const std::lock_guard<std::mutex> lock(undecidedMutex);
                undecided.insert(undecided.end(), left.begin(), left.end());
            }
        });
    };
    if (ParallelForEnabled) {
        tbb::task_group group;
        group.run(buildTree);
        try {
            answerByGrid();
        } catch (...) {
            group.wait();
            throw;
        }
        group.wait();
    } else {
        answerByGrid();
    }
    treeAnswers_ = undecided.size();
    if (undecided.empty())
        return;
    buildTree();
    ParallelFor(static_cast<uint32_t>(undecided.size()), [&](uint32_t begin, uint32_t end) {
        std::vector<uint32_t> indices(k);
        std::vector<float> distances(k);
        for (uint32_t at = begin; at < end; ++at)
            askTree(undecided[at], indices, distances);
    });
}

}  // namespace Tavrin::Plugins::Kavrilon
