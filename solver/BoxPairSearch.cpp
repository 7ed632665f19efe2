#include "solver/BoxPairSearch.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "nativetools/parallel.h"
#include "solver/CollisionDetection.h"

namespace Tavrin::Zelk {

namespace boxpairsearch_detail {

constexpr int kCellBits = 21;
constexpr int64_t kLastCell = (int64_t(1) << kCellBits) - 1;
// Below this many boxes every pair is tested.
constexpr size_t kDirectLimit = 64;
// A box wider than this many cells on an axis is tested against every box instead.
constexpr float kMaxCellsAcross = 4.0f;

using PairList = std::vector<std::pair<int32_t, int32_t>>;

struct CellEntry {
    uint64_t cell;
    uint32_t item;
};

bool IsOrdinary(const AxisAlignedBox& box)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(box.min[k]) || !std::isfinite(box.max[k]) || box.min[k] > box.max[k])
            return false;
    return true;
}

float Extent(const AxisAlignedBox& box)
{
    return std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
}

class Search {
public:
    Search(const std::vector<AxisAlignedBox>& a, const std::vector<AxisAlignedBox>* b)
        : a_(a), b_(b), countA_(a.size()), count_(a.size() + (b ? b->size() : 0))
    {
    }

    void Run(PairList& found)
    {
        found.clear();
        if (count_ < kDirectLimit) {
            for (uint32_t s = 0; s < count_; ++s)
                for (uint32_t t = s + 1; t < count_; ++t)
                    if (Crossing(s, t) && BoxesOverlap(Box(s), Box(t)))
                        Emit(s, t, found);
        } else {
            const bool oddA = b_ && !AnyOrdinary(0, uint32_t(countA_));
            if (oddA || (b_ && !AnyOrdinary(uint32_t(countA_), uint32_t(count_)))) {
                // One list holds only unbounded or inverted boxes (planes, meshes): no grid to build.
                for (uint32_t t = oddA ? 0 : uint32_t(countA_); t < (oddA ? countA_ : count_); ++t)
                    wide_.push_back(t);
            } else {
                ChooseGrid();
                FillCells();
                TestCells();
            }
            TestWide();
            for (const PairList& list : perThread_)
                found.insert(found.end(), list.begin(), list.end());
        }
        tbb::parallel_sort(found.begin(), found.end());
    }

private:
    const AxisAlignedBox& Box(uint32_t item) const { return item < countA_ ? a_[item] : (*b_)[item - countA_]; }
    bool AnyOrdinary(uint32_t begin, uint32_t end) const
    {
        for (uint32_t t = begin; t < end; ++t)
            if (IsOrdinary(Box(t)))
                return true;
        return false;
    }
    bool Crossing(uint32_t s, uint32_t t) const { return !b_ || ((s < countA_) != (t < countA_)); }

    void Emit(uint32_t s, uint32_t t, PairList& out) const
    {
        if (!b_)
            out.emplace_back(int32_t(std::max(s, t)), int32_t(std::min(s, t)));
        else if (s < countA_)
            out.emplace_back(int32_t(s), int32_t(t - countA_));
        else
            out.emplace_back(int32_t(t), int32_t(s - countA_));
    }

    // Cells of twice the median box size, so a typical box covers one to eight cells.
    void ChooseGrid()
    {
        std::vector<float> extents;
        extents.reserve(count_);
        bool any = false;
        float low[3], high[3];
        for (uint32_t t = 0; t < count_; ++t) {
            const AxisAlignedBox& box = Box(t);
            if (!IsOrdinary(box))
                continue;
            extents.push_back(Extent(box));
            for (int k = 0; k < 3; ++k) {
                low[k] = any ? std::min(low[k], box.min[k]) : box.min[k];
                high[k] = any ? std::max(high[k], box.max[k]) : box.max[k];
            }
            any = true;
        }
        if (!any) {
            cellSize_ = 1.0f;
            return;
        }
        std::nth_element(extents.begin(), extents.begin() + extents.size() / 2, extents.end());
        double size = 2.0 * double(extents[extents.size() / 2]);
        double range = 0.0;
        for (int k = 0; k < 3; ++k) {
            origin_[k] = low[k];
            range = std::max(range, double(high[k]) - double(low[k]));
        }
        if (!(size > 0.0))
            size = range > 0.0 ? range / std::cbrt(double(extents.size())) : 1.0;
        // Keeps every cell coordinate within its bits.
        size = std::max(size, range / double(kLastCell - 2));
        cellSize_ = float(size);
        inverse_ = 1.0 / double(cellSize_);
    }

    // Monotone in v, so a point inside a box falls in one of the box's cells.
    int64_t Cell(float v, int k) const
    {
        const double c = std::floor(double(v - origin_[k]) * inverse_);
        return c < 0.0 ? 0 : (c > double(kLastCell) ? kLastCell : int64_t(c));
    }

    static uint64_t Key(int64_t x, int64_t y, int64_t z)
    {
        return (uint64_t(x) << (2 * kCellBits)) | (uint64_t(y) << kCellBits) | uint64_t(z);
    }

    bool IsWide(const AxisAlignedBox& box) const
    {
        return !IsOrdinary(box) || Extent(box) > kMaxCellsAcross * cellSize_;
    }

    void FillCells()
    {
        std::vector<uint64_t> start(count_ + 1, 0);
        ParallelFor(uint32_t(count_), [&](uint32_t begin, uint32_t end) {
            for (uint32_t t = begin; t < end; ++t) {
                const AxisAlignedBox& box = Box(t);
                if (IsWide(box))
                    continue;
                uint64_t cells = 1;
                for (int k = 0; k < 3; ++k)
                    cells *= uint64_t(Cell(box.max[k], k) - Cell(box.min[k], k) + 1);
                start[t + 1] = cells;
            }
        });
        for (uint32_t t = 0; t < count_; ++t) {
            if (start[t + 1] == 0)
                wide_.push_back(t);
            start[t + 1] += start[t];
        }
        entries_.resize(start[count_]);
        ParallelFor(uint32_t(count_), [&](uint32_t begin, uint32_t end) {
            for (uint32_t t = begin; t < end; ++t) {
                if (start[t + 1] == start[t])
                    continue;
                const AxisAlignedBox& box = Box(t);
                uint64_t at = start[t];
                for (int64_t x = Cell(box.min[0], 0); x <= Cell(box.max[0], 0); ++x)
                    for (int64_t y = Cell(box.min[1], 1); y <= Cell(box.max[1], 1); ++y)
                        for (int64_t z = Cell(box.min[2], 2); z <= Cell(box.max[2], 2); ++z)
                            entries_[at++] = {Key(x, y, z), t};
            }
        });
        tbb::parallel_sort(entries_.begin(), entries_.end(), [](const CellEntry& x, const CellEntry& y) {
            return x.cell != y.cell ? x.cell < y.cell : x.item < y.item;
        });
        for (size_t i = 0; i < entries_.size(); ++i)
            if (i == 0 || entries_[i].cell != entries_[i - 1].cell)
                runStarts_.push_back(i);
        runStarts_.push_back(entries_.size());
    }

    // A pair is kept only in the cell holding the low corner of the two boxes' overlap, so a pair
    // sharing several cells is listed once.
    void TestCells()
    {
        ParallelFor(uint32_t(runStarts_.size() - 1), [&](uint32_t begin, uint32_t end) {
            PairList& out = perThread_.local();
            for (uint32_t r = begin; r < end; ++r) {
                const size_t first = runStarts_[r], last = runStarts_[r + 1];
                const uint64_t cell = entries_[first].cell;
                // A cell lists its items in order, so with two lists a's items come first and only
                // pairs across the split are tested.
                size_t split = first;
                if (b_)
                    while (split < last && entries_[split].item < countA_)
                        ++split;
                for (size_t u = first; u < (b_ ? split : last); ++u) {
                    const uint32_t s = entries_[u].item;
                    const AxisAlignedBox& boxS = Box(s);
                    for (size_t v = b_ ? split : u + 1; v < last; ++v) {
                        const uint32_t t = entries_[v].item;
                        const AxisAlignedBox& boxT = Box(t);
                        if (!BoxesOverlap(boxS, boxT))
                            continue;
                        const uint64_t home = Key(Cell(std::max(boxS.min[0], boxT.min[0]), 0),
                                                  Cell(std::max(boxS.min[1], boxT.min[1]), 1),
                                                  Cell(std::max(boxS.min[2], boxT.min[2]), 2));
                        if (home == cell)
                            Emit(s, t, out);
                    }
                }
            }
        });
    }

    // Wide boxes against every box; two wide boxes once, from the first.
    void TestWide()
    {
        std::vector<bool> isWide(count_, false);
        for (const uint32_t s : wide_)
            isWide[s] = true;
        ParallelFor(uint32_t(wide_.size()), [&](uint32_t begin, uint32_t end) {
            PairList& out = perThread_.local();
            for (uint32_t w = begin; w < end; ++w) {
                const uint32_t s = wide_[w];
                for (uint32_t t = 0; t < count_; ++t) {
                    if (t == s || (isWide[t] && t < s) || !Crossing(s, t))
                        continue;
                    if (BoxesOverlap(Box(s), Box(t)))
                        Emit(s, t, out);
                }
            }
        });
    }

    const std::vector<AxisAlignedBox>& a_;
    const std::vector<AxisAlignedBox>* b_;
    size_t countA_;
    size_t count_;
    float origin_[3] = {0.0f, 0.0f, 0.0f};
    float cellSize_ = 1.0f;
    double inverse_ = 1.0;
    std::vector<CellEntry> entries_;
    std::vector<size_t> runStarts_;
    std::vector<uint32_t> wide_;
    tbb::enumerable_thread_specific<PairList> perThread_;
};

}  // namespace boxpairsearch_detail

void FindOverlappingBoxPairs(const std::vector<AxisAlignedBox>& a, const std::vector<AxisAlignedBox>* b,
                             std::vector<std::pair<int32_t, int32_t>>& found)
{
    boxpairsearch_detail::Search(a, b).Run(found);
}

}  // namespace Tavrin::Zelk
