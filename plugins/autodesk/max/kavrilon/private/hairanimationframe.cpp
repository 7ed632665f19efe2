// The legacy playback of a stored hair onto the strands flowing up a stack.

#include <vector>

#include "hair/ihair.h"
#include "nativetools/log.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// Returns false with the target untouched when the strand count, the point total or the points per
// strand differ. Equal totals are not enough: strands of 3 and 5 points and strands of 4 and 4
// both hold 8, yet the points would land on the wrong strands.
bool Hair::ApplyAnimationFrame(Tavrin::Kavrilon::IHair& target, float) const
{
    // One frame is stored, so every frame position shows it.
    const int32_t strands = GetStrandCount();
    if (target.GetStrandCount() != strands || target.GetVertexCount() != GetVertexCount()) {
        TAVRIN_LOG_WARNING("The stored hair has {} strands and {} points where the animated one has {} and {}; it is not applied",
                           strands, GetVertexCount(), target.GetStrandCount(), target.GetVertexCount());
        return false;
    }
    std::vector<int32_t> counts(static_cast<size_t>(strands));
    std::vector<int32_t> targetCounts(counts.size());
    // Without strands both lists stay empty and compare equal, so neither hair is asked for a
    // range.
    if (strands > 0 && (!GetStrandPointCounts(0, strands, counts.data()) || !target.GetStrandPointCounts(0, strands, targetCounts.data())))
        return false;
    if (counts != targetCounts) {
        TAVRIN_LOG_WARNING("The stored hair's strands have other point counts than the animated ones; it is not applied");
        return false;
    }
    std::vector<Vector3> points(static_cast<size_t>(GetVertexCount()));
    if (!points.empty() && !GetVertices(0, GetVertexCount(), points.data(), CoordinateSpace::Object))
        return false;
    // The points were read in object space, so the target is switched to it before they are
    // written.
    target.SetCoordinateSpace(CoordinateSpace::Object);
    return points.empty() || target.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
