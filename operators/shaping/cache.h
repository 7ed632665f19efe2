#pragma once
// The cache operator: remembers the strand layout and object-space points of a non-empty hair and
// replays them into an empty one. The driver saves the three members with its parameters.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;

class HairCache {
public:
    static const Core::OperatorDefinition& GetOperatorDefinition();

    // A hair with strands is captured (captured = true); an empty hair gets the capture replayed
    // (captured = false); an empty hair without a capture is left alone and captured untouched.
    void Apply(IHair& hair, bool& captured);
    // False, with the previous capture kept, when the hair's counts or vertices cannot be read.
    bool Capture(const IHair& hair);
    // False, with the hair untouched and a warning logged, when the capture is inconsistent.
    bool Restore(IHair& hair) const;
    bool HasCapture() const { return !pointsPerStrandCounts.empty(); }
    // The counts and the vertices describe one valid topology.
    bool IsConsistent() const;

    int32_t GetStrandCount() const { return strandCount; }
    void SetStrandCount(int32_t count) { strandCount = count; }
    std::vector<int32_t>& GetPointsPerStrandCounts() { return pointsPerStrandCounts; }
    std::vector<float>& GetVertices() { return vertices; }

    int32_t strandCount = -1;
    // One count per strand with strand topology, else exactly one entry: the global point count.
    std::vector<int32_t> pointsPerStrandCounts;
    std::vector<float> vertices;  // x, y, z per vertex, object space
};

}  // namespace Tavrin::Plugins::Kavrilon
