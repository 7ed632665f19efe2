/*
 * Finds the overlapping pairs among one or two lists of boxes, numbering a's boxes first and b's
 * after them so that one code path serves both cases. Small inputs are compared pair by pair. For
 * larger ones a cell size is chosen, boxes are entered in the cells they cover, and boxes sharing
 * a cell are compared, while boxes too wide for the grid are scanned against the whole input.
 * Filling the cells also decides which boxes are wide, so the wide scan must come after it.
 * Parallel workers append to per-thread lists, which are joined and sorted at the end.
 */
#include "solver/BoxPairSearch.h"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "nativetools/parallel.h"
#include "solver/CollisionDetection.h"

namespace Tavrin::Zelk {

namespace boxpairsearch_detail {

// Three coordinates of 21 bits take 63 bits, so a whole cell position packs into one 64-bit key.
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

// Good for one Run: wide_, runStarts_ and perThread_ are appended to and not cleared, so a second
// Run would report the earlier pairs again.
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
            // Putting the whole odd list in wide_ loses no pair, since with two lists each pair
            // has one member there. An empty list is odd too: if a is empty, wide_ stays empty and
            // nothing is found.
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
        SortPairs(found);
    }

    // Pairs of non-negative indices in ascending order, by four 16-bit radix passes.
    static void SortPairs(PairList& pairs)
    {
        if (pairs.size() < 4096) {
            std::sort(pairs.begin(), pairs.end());
            return;
        }
        std::vector<uint64_t> keys(pairs.size()), other(pairs.size());
        // The first index fills the high half, so key order is pair order: (5, 3) becomes
        // 0x0000000500000003.
        for (size_t i = 0; i < pairs.size(); ++i)
            keys[i] = (uint64_t(uint32_t(pairs[i].first)) << 32) | uint32_t(pairs[i].second);
        for (int pass = 0; pass < 4; ++pass) {
            const int shift = 16 * pass;
            // Counts sit one slot above their digit, so the running sum leaves in place[d] the
            // position of the first key with digit d.
            std::vector<size_t> place(65537, 0);
            for (const uint64_t key : keys)
                ++place[((key >> shift) & 0xFFFF) + 1];
            for (size_t d = 0; d < 65536; ++d)
                place[d + 1] += place[d];
            // Reading the keys in their current order keeps equal digits in the order set by the
            // lower passes.
            for (const uint64_t key : keys)
                other[place[(key >> shift) & 0xFFFF]++] = key;
            keys.swap(other);
        }
        for (size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = {int32_t(keys[i] >> 32), int32_t(keys[i] & 0xFFFFFFFFu)};
    }

private:
    // Items below countA_ are a's, the rest b's: with countA_ 3, item 4 is b[1].
    const AxisAlignedBox& Box(uint32_t item) const { return item < countA_ ? a_[item] : (*b_)[item - countA_]; }
    bool AnyOrdinary(uint32_t begin, uint32_t end) const
    {
        for (uint32_t t = begin; t < end; ++t)
            if (IsOrdinary(Box(t)))
                return true;
        return false;
    }
    bool Crossing(uint32_t s, uint32_t t) const { return !b_ || ((s < countA_) != (t < countA_)); }

    // Turns item numbers back into list positions, whichever way round s and t come. With countA_
    // 3, items 5 and 1 give (1, 2); with one list, items 2 and 7 give (7, 2).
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
        // Reached with a single list, since Run sets aside two-list input where one list has no
        // ordinary box. FillCells then puts each box in wide_.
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
        // A zero median means more than half of the ordinary boxes are points; the cell size then
        // comes from the spread, for about one box per cell. 1000 boxes over a range of 10 give 10
        // / cbrt(1000) = 1.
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
        // Clamped while still a double, because converting an out-of-range double to int64_t is
        // undefined.
        const double c = std::floor(double(v - origin_[k]) * inverse_);
        return c < 0.0 ? 0 : (c > double(kLastCell) ? kLastCell : int64_t(c));
    }

    static uint64_t Key(int64_t x, int64_t y, int64_t z)
    {
        return (uint64_t(x) << (2 * kCellBits)) | (uint64_t(y) << kCellBits) | uint64_t(z);
    }

    // Normally the limit is eight times the median extent: a median of 0.5 gives cells of 1, and
    // boxes wider than 4 are wide. This bounds the entries one box can add.
    bool IsWide(const AxisAlignedBox& box) const
    {
        return !IsOrdinary(box) || Extent(box) > kMaxCellsAcross * cellSize_;
    }

    // Counts each box's cells, turns the counts into offsets, then lets each box write its entries
    // into its own stretch. Counts of 2, 0 and 8 give start = 0, 2, 2, 10: item 1 goes to wide_,
    // and item 2 fills slots 2 to 9.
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
                // Each item writes its own slot, so the threads need no lock. Zero is left for
                // wide boxes, as a gridded box covers at least one cell.
                start[t + 1] = cells;
            }
        });
        for (uint32_t t = 0; t < count_; ++t) {
            // Must be read before the sum is added, while the slot still holds the bare count.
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
        // Grouped by hashed cell, stably, so each group lists its items in order; a group may hold
        // more than one cell.
        int bits = 4;
        while ((size_t(1) << bits) < entries_.size())
            ++bits;
        const int shift = 64 - bits;
        const auto bucket = [shift](uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift); };
        std::vector<uint32_t> place((size_t(1) << bits) + 1, 0);
        for (const CellEntry& entry : entries_)
            ++place[bucket(entry.cell) + 1];
        // At step b, place[b] is already a start offset while place[b + 1] is still the count of
        // bucket b, so empty buckets are skipped and the others record where their run begins.
        for (size_t b = 0; b + 1 < place.size(); ++b) {
            if (place[b + 1] != 0)
                runStarts_.push_back(place[b]);
            place[b + 1] += place[b];
        }
        // Closes the last run; with no entries it is the sole element and TestCells has no runs.
        runStarts_.push_back(entries_.size());
        std::vector<CellEntry> grouped(entries_.size());
        for (const CellEntry& entry : entries_)
            grouped[place[bucket(entry.cell)]++] = entry;
        entries_.swap(grouped);
    }

    // A pair is kept only in the cell holding the low corner of the two boxes' overlap, so a pair
    // sharing several cells is listed once.
    void TestCells()
    {
        ParallelFor(uint32_t(runStarts_.size() - 1), [&](uint32_t begin, uint32_t end) {
            PairList& out = perThread_.local();
            for (uint32_t r = begin; r < end; ++r) {
                const size_t first = runStarts_[r], last = runStarts_[r + 1];
                // A group lists its items in order, so with two lists a's items come first and only
                // pairs across the split are tested.
                size_t split = first;
                if (b_)
                    while (split < last && entries_[split].item < countA_)
                        ++split;
                for (size_t u = first; u < (b_ ? split : last); ++u) {
                    const uint32_t s = entries_[u].item;
                    const uint64_t cell = entries_[u].cell;
                    const AxisAlignedBox& boxS = Box(s);
                    for (size_t v = b_ ? split : u + 1; v < last; ++v) {
                        // Different cells can share a bucket, so being in one group does not mean
                        // sharing a cell.
                        if (entries_[v].cell != cell)
                            continue;
                        const uint32_t t = entries_[v].item;
                        const AxisAlignedBox& boxT = Box(t);
                        if (!BoxesOverlap(boxS, boxT))
                            continue;
                        // Along one axis with cells of size 1 from origin 0, boxes 0 to 3 and 2 to
                        // 5 share cells 2 and 3; the low corner is at 2, so cell 2 keeps the pair
                        // and cell 3 drops it.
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
                    // With items 2 and 9 both wide, the pair is tested during 2's scan and skipped
                    // during 9's. A wide and a gridded box can meet only here, as wide boxes have
                    // no cell entries.
                    if (t == s || (isWide[t] && t < s) || !Crossing(s, t))
                        continue;
                    if (BoxesOverlap(Box(s), Box(t)))
                        Emit(s, t, out);
                }
            }
        });
    }

    // The lists are referred to, not copied, so they must outlive the Search; b_ is null when a is
    // searched against itself.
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
