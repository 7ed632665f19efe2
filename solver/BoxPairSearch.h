#pragma once
// Every pair of overlapping boxes (BoxesOverlap) between two lists, or within one, found through a
// uniform grid: the work grows with the boxes and the pairs found, not with the boxes squared.

#include <cstdint>
#include <utility>
#include <vector>

namespace Tavrin::Zelk {

struct AxisAlignedBox;

// Pairs (position in a, position in b) of overlapping boxes, or with b null the pairs (j, k), k < j,
// of a's own boxes, sorted ascending. Boxes that are unbounded, inverted or far larger than the
// rest are tested against every box.
void FindOverlappingBoxPairs(const std::vector<AxisAlignedBox>& a, const std::vector<AxisAlignedBox>* b,
                             std::vector<std::pair<int32_t, int32_t>>& found);

}  // namespace Tavrin::Zelk
