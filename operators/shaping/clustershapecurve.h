#pragma once
// The shape of a hair cluster along its center strand: knots at positions 0 to 1, each a transform
// applied in the local frame of the center strand's vertex. Member strands are drawn towards the
// blend of the two knots around their position. The host owns the curve and edits it through the
// knot operations of its curve diagram.

#include <cstdint>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/mapaccess.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;

class ClusterShapeCurve {
public:
    struct Knot {
        Matrix34 transform = Matrix34::Identity();
        float position = 0.0f;
        int32_t index = 0;
    };

    // Scale(|v|, |v|, 1): X and Y scaled, Z and translation unchanged.
    static Matrix34 MakeKnotTransform(float value);

    // Clicking within 0.05 of a knot selects it; otherwise, with add, a knot is inserted there and
    // selected. The selected knot or -1.
    int32_t SelectOrAddKnot(float position, float value, bool add);
    int32_t MoveSelectedKnot(float position, float value);
    // The last knot is never deleted.
    void DeleteSelectedKnot();
    // The selection follows its knot through a sort; every index becomes the knot's position.
    void RenumberKnots();

    // Pulls points 1 .. N - 1 of a member strand (its own strand space, in and out) towards the
    // curve's target in the frames of the center strand. centerFrames holds the center's L vertex
    // frames in its strand space. False, without changes, for fewer than 2 points or knots.
    bool ApplyToStrand(const Matrix34* centerFrames, int32_t centerPointCount, const Matrix34& centerTransform,
                       Vector3* points, int32_t pointCount, const Matrix34& strandTransform, int32_t strandIndex,
                       const TextureMapInput* clusterMap, float factor) const;

    float distanceThreshold = 1.0f;
    int32_t selectedKnot = -1;
    std::vector<Knot> knots;
};

}  // namespace Tavrin::Plugins::Kavrilon
