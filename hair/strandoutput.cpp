/*
 * Works out whether a hair's strand records are in order and apart, then holds a pass's results
 * until they go back to the hair. The layout scan runs first, and its verdict fixes how the buffer
 * places strands. A pass then takes room for a strand, fills it and marks it, and the write-back
 * sends only marked strands.
 */
#include "hair/strandoutput.h"

#include <algorithm>
#include <mutex>

#include "nativetools/parallel.h"

namespace Tavrin::Kavrilon {

StrandRecordLayout GetStrandRecordLayout(const IHair& hair)
{
    const int32_t strandCount = std::max(hair.GetStrandCount(), 0);
    StrandRecordLayout layout;
    std::mutex mutex;
    ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        // Counts and first vertices are fetched 256 strands at a time into stack arrays, which
        // keeps the calls through the hair interface few.
        constexpr uint32_t kBlock = 256;
        int32_t counts[kBlock], firsts[kBlock];
        int64_t previousEnd = 0;
        bool separate = true;
        int32_t longest = 0;
        // From the strand before the range, so records overlapping across ranges are seen.
        for (uint32_t s = begin > 0 ? begin - 1 : 0; s < end; s += kBlock) {
            const uint32_t k = std::min(kBlock, end - s);
            if (!hair.GetStrandPointCounts(static_cast<int32_t>(s), static_cast<int32_t>(k), counts) ||
                !hair.GetStrandFirstVertexIndices(static_cast<int32_t>(s), static_cast<int32_t>(k), firsts)) {
                separate = false;
                break;
            }
            for (uint32_t i = 0; i < k; ++i) {
                if (counts[i] <= 0 || firsts[i] < 0)
                    continue;
                longest = std::max(longest, counts[i]);
                if (firsts[i] < previousEnd)
                    separate = false;
                // Widened before adding, so a first vertex near the int32 limit can't overflow. A
                // strand at 0 with 5 points gives 5: a next strand at 5 is apart, one at 4 shares
                // a point.
                previousEnd = int64_t(firsts[i]) + counts[i];
            }
        }
        // Ranges finish in no fixed order; AND and max give the same result whichever merges
        // first.
        std::lock_guard<std::mutex> lock(mutex);
        layout.separate = layout.separate && separate;
        layout.longest = std::max(layout.longest, longest);
    });
    return layout;
}

StrandOutputBuffer::StrandOutputBuffer(const IHair& hair, const StrandRecordLayout& layout)
    : separate_(layout.separate)
{
    const int32_t strandCount = std::max(hair.GetStrandCount(), 0);
    firstVertices_.assign(static_cast<size_t>(strandCount), -1);
    counts_.assign(static_cast<size_t>(strandCount), 0);
    if (separate_) {
        points_.resize(static_cast<size_t>(std::max(hair.GetVertexCount(), 0)));
        return;
    }
    // Running sums with one extra entry: counts 3, 0, 4 give 0, 3, 3, 7, and the last is the total
    // to allocate. A strand whose count can't be read gets no room.
    offsets_.assign(static_cast<size_t>(strandCount) + 1, 0);
    for (int32_t s = 0; s < strandCount; ++s) {
        int32_t count = 0;
        if (!hair.GetStrandPointCounts(s, 1, &count))
            count = 0;
        offsets_[static_cast<size_t>(s) + 1] = offsets_[static_cast<size_t>(s)] + std::max(count, 0);
    }
    points_.resize(static_cast<size_t>(offsets_.back()));
}

Geometry::Vector3* StrandOutputBuffer::For(int32_t s, int32_t firstVertex)
{
    return points_.data() + (separate_ ? int64_t(firstVertex) : offsets_[static_cast<size_t>(s)]);
}

void StrandOutputBuffer::MarkWritten(int32_t s, int32_t firstVertex, int32_t count)
{
    firstVertices_[static_cast<size_t>(s)] = firstVertex;
    counts_[static_cast<size_t>(s)] = count;
}

void StrandOutputBuffer::WriteBack(IHair& hair, IHair::CoordinateSpace space) const
{
    const uint32_t strandCount = static_cast<uint32_t>(firstVertices_.size());
    auto write = [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s)
            if (firstVertices_[s] >= 0)
                hair.SetStrandPoints(static_cast<int32_t>(s), 0, counts_[s],
                                     points_.data() + (separate_ ? int64_t(firstVertices_[s]) : offsets_[s]), space);
    };
    // Shared points need strand order, so that the later strand wins; hence one call over the
    // whole range.
    if (separate_)
        ParallelFor(strandCount, write);
    else
        write(0, strandCount);
}

}  // namespace Tavrin::Kavrilon
