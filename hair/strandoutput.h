#pragma once
// How strands lie in a hair's points, and the buffer of a pass that writes its strands back only once
// all are computed (so a failed pass leaves the hair as it was).
//
// Records may share points. One strand at a time, a later strand's points then win where records
// overlap; a parallel pass gets the same only if every strand computes into a range of its own and
// the write-back goes in strand order. Strands that share nothing compute straight into their own
// points' places and are written back in parallel.

#include <cstdint>
#include <vector>

#include "hair/ihair.h"
#include "hair/parallelarrays.h"

namespace Tavrin::Kavrilon {

struct StrandRecordLayout {
    bool separate = true;  // in strand order and sharing no points; false too when records can't be read
    int32_t longest = 0;   // the most points of one strand
};

StrandRecordLayout GetStrandRecordLayout(const IHair& hair);

// The longest strand a pass works on in place, from buffers on the stack.
constexpr int32_t kInPlaceStrandPoints = 256;

class StrandOutputBuffer {
public:
    // Sized for every strand of the hair; the memory is first touched by the strands that fill it.
    StrandOutputBuffer(const IHair& hair, const StrandRecordLayout& layout);

    // Room for the count points of strand s, whose first vertex is firstVertex.
    Geometry::Vector3* For(int32_t s, int32_t firstVertex);
    // Marks strand s as computed; only marked strands are written back.
    void MarkWritten(int32_t s, int32_t firstVertex, int32_t count);
    void WriteBack(IHair& hair, IHair::CoordinateSpace space) const;

private:
    bool separate_;
    std::vector<int64_t> offsets_;  // per strand into points_ when strands share points
    Tavrin::Plugins::Kavrilon::RecordVector<Geometry::Vector3> points_;
    std::vector<int32_t> firstVertices_;  // -1 for a strand left alone
    std::vector<int32_t> counts_;
};

}  // namespace Tavrin::Kavrilon
