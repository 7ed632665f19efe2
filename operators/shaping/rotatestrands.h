#pragma once
// Rotate strands: every strand of the allowed groups is turned about its root axis by writing its
// rotation angle (a global angle, an angle map and channel, an orientation towards a point or along
// the strand's own shape, a random chaos term); the strand frames are then rebuilt with the new
// rotations and the strands follow them.

#include <cstdint>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class StrandRotator : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        GlobalAngle = 0,
        GlobalChaos,
        FaceCoordinate,
        RandomSeed,
        StrandGroup,
        OrientBasedOnStrandShape,
        StrandGroupPattern,
        UseLastPointForStrandVector,
        PointIndexForStrandVector,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    StrandRotator();
    ~StrandRotator() override;

    // False when the pass failed; the rotations are then as they were.
    bool Apply(IHair& hair);

    TextureMapInput angleMap_;
    TextureMapInput chaosMap_;
    StrandChannel angleChannel_;
    StrandChannel chaosChannel_;
    bool isAngleMapInverted_ = false;
    bool isChaosMapInverted_ = false;
    Vector3 faceCoordinatePoint_ = Vector3(0.0f);  // object space
};

// The signed angle about the strand's root axis from its root frame's Y axis to the direction
// (object space) laid onto the root plane.
float GetStrandRotationAngle(const IHair& hair, int32_t strandIndex, const Vector3& direction);

}  // namespace Tavrin::Plugins::Kavrilon
