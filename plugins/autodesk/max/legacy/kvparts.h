#pragma once
// How the hair renderer's parallel passes split their work: places weighed into parts of about
// equal work, and places listed under the parts they reach, each part's list in place order, so
// that every part can walk its own list as one walk over all places would.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include "nativetools/parallel.h"
#include "nativetools/uninitialized.h"

// Leaves records that need no construction unset when a list grows: the parallel loop that writes
// them first is the only pass over them. From the heap, so that a frame takes back the memory the
// one before it let go of instead of faulting in fresh pages on one thread.
template <class T>
class KvRecordAllocator : public Tavrin::DefaultInitAllocator<T> {
public:
    template <class U>
    struct rebind {
        using other = KvRecordAllocator<U>;
    };
    using Tavrin::DefaultInitAllocator<T>::DefaultInitAllocator;
    using Tavrin::DefaultInitAllocator<T>::construct;
    template <class U>
    void construct(U* p)
    {
        if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
            ::new (static_cast<void*>(p)) U();
    }
};

template <class T>
using KvList = std::vector<T, KvRecordAllocator<T>>;

// Splits [0, n) into parts of about partWork each, the work of place i being work[i], none but
// the last narrower than minWidth: the parts' beginnings, then n.
inline std::vector<int> KvSplitByWork(const uint32_t* work, int n, size_t partWork, int minWidth)
{
    std::vector<int> begins{0};
    size_t done = 0;
    for (int i = 0; i < n; ++i) {
        done += work[i];
        if (done >= partWork && i + 1 - begins.back() >= minWidth && i + 1 < n) {
            begins.push_back(i + 1);
            done = 0;
        }
    }
    begins.push_back(n);
    return begins;
}

// The part each place of [0, begins.back()) falls in, from the parts' beginnings KvSplitByWork gives.
inline std::vector<int> KvPartOfEachPlace(const std::vector<int>& begins)
{
    std::vector<int> partOf(static_cast<size_t>(begins.back()), 0);
    for (size_t part = 0; part + 1 < begins.size(); ++part)
        std::fill(partOf.begin() + begins[part], partOf.begin() + begins[part + 1], static_cast<int>(part));
    return partOf;
}

// The work of each bin from places 0..n-1, binsOf(i, add) calling add(bin, work) for the bins
// place i weighs on: summed in blocks on the parallel loop, each range of blocks into sums of its
// own, then added into the whole (the same sums whatever the split).
template <typename BinsOf>
std::vector<uint32_t> KvWorkByBin(size_t n, size_t bins, const BinsOf& binsOf)
{
    constexpr uint32_t kBlocks = 64;
    const size_t blockSize = (n + kBlocks - 1) / kBlocks;
    std::vector<uint32_t> whole(bins, 0);
    std::mutex joining;
    Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
        std::vector<uint32_t> sums(bins, 0);
        for (size_t i = firstBlock * blockSize, end = std::min(n, endBlock * blockSize); i < end; ++i)
            binsOf(i, [&sums](size_t bin, uint32_t work) { sums[bin] += work; });
        const std::lock_guard<std::mutex> lock(joining);
        for (size_t bin = 0; bin < bins; ++bin)
            whole[bin] += sums[bin];
    }, n < 4096);
    return whole;
}

// A rows x columns grid in tiles of about equal work: bands of rows, then each band's columns.
struct KvTiling {
    struct Tile {
        int row0, row1, column0, column1;  // the cells it owns
    };
    std::vector<Tile> tiles;
    std::vector<int> rowBand;     // per row
    std::vector<int> columnTile;  // per band and column
    int columns = 0;

    // to(tile) for each tile the cells [row0, row1] x [column0, column1] reach, in tile order.
    template <typename To>
    void ForTilesReaching(int row0, int row1, int column0, int column1, const To& to) const
    {
        for (int band = rowBand[static_cast<size_t>(row0)]; band <= rowBand[static_cast<size_t>(row1)]; ++band) {
            const int* tileOf = columnTile.data() + static_cast<size_t>(band) * columns;
            for (int t = tileOf[column0]; t <= tileOf[column1]; ++t)
                to(t);
        }
    }
};

// Bands of about a bands-th of the work rowWork weighs on the rows, none but the last lower than
// minRows; then each band's columns split into parts of about a tiles-th of the whole, none but
// the last narrower than minColumns, by the work columnWork(rowBand) weighs on each band and
// column (band x columns + column).
template <typename ColumnWork>
KvTiling KvTileByWork(int rows, int columns, const std::vector<uint32_t>& rowWork, const ColumnWork& columnWork,
                      size_t bands, size_t tiles, int minRows, int minColumns)
{
    KvTiling tiling;
    tiling.columns = columns;
    size_t work = 0;
    for (const uint32_t w : rowWork)
        work += w;
    const std::vector<int> bandBegin = KvSplitByWork(rowWork.data(), rows, std::max<size_t>(1, work / bands), minRows);
    const int bandCount = static_cast<int>(bandBegin.size()) - 1;
    tiling.rowBand = KvPartOfEachPlace(bandBegin);
    const std::vector<uint32_t> byColumn = columnWork(static_cast<const std::vector<int>&>(tiling.rowBand));
    tiling.columnTile.assign(static_cast<size_t>(bandCount) * columns, 0);
    for (int band = 0; band < bandCount; ++band) {
        const size_t first = static_cast<size_t>(band) * columns;
        const std::vector<int> parts =
            KvSplitByWork(byColumn.data() + first, columns, std::max<size_t>(1, work / tiles), minColumns);
        for (size_t c = 0; c + 1 < parts.size(); ++c) {
            std::fill(tiling.columnTile.begin() + static_cast<ptrdiff_t>(first + parts[c]),
                      tiling.columnTile.begin() + static_cast<ptrdiff_t>(first + parts[c + 1]),
                      static_cast<int>(tiling.tiles.size()));
            tiling.tiles.push_back({bandBegin[static_cast<size_t>(band)], bandBegin[static_cast<size_t>(band) + 1], parts[c], parts[c + 1]});
        }
    }
    return tiling;
}

// Places 0..n-1 listed under the parts partsOf(i, to) names for them (to(part) once for each):
// part p's places are list[start[p] .. start[p + 1]), in place order. Counted and placed in blocks
// on the parallel loop: a block's places go after those of every earlier block in the same part.
template <typename PartsOf, typename List>
void KvListByPart(size_t n, int parts, const PartsOf& partsOf, std::vector<uint32_t>& start, List& list)
{
    constexpr uint32_t kBlocks = 64;
    const size_t blockSize = (n + kBlocks - 1) / kBlocks;
    const size_t width = static_cast<size_t>(std::max(parts, 0));
    // Each block's counts on cache lines of their own: the workers count side by side.
    const size_t stride = (width + 15) / 16 * 16;
    std::vector<uint32_t> place(kBlocks * stride, 0);
    const auto eachBlock = [&](const auto& body) {
        Tavrin::ParallelFor(kBlocks, [&](uint32_t firstBlock, uint32_t endBlock) {
            for (uint32_t block = firstBlock; block < endBlock; ++block) {
                uint32_t* slots = place.data() + block * stride;
                for (size_t i = block * blockSize, end = std::min(n, (block + 1) * blockSize); i < end; ++i)
                    partsOf(i, [&](int part) { body(slots[part], i); });
            }
        }, n < 4096);
    };
    eachBlock([](uint32_t& count, size_t) { ++count; });
    start.assign(width + 1, 0);
    uint32_t at = 0;
    for (size_t part = 0; part < width; ++part) {
        start[part] = at;
        for (uint32_t block = 0; block < kBlocks; ++block) {
            uint32_t& slot = place[block * stride + part];
            const uint32_t count = slot;
            slot = at;
            at += count;
        }
    }
    start[width] = at;
    list.resize(at);
    eachBlock([&list](uint32_t& next, size_t i) { list[next++] = static_cast<uint32_t>(i); });
}

