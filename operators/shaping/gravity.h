#pragma once
// Gravity: every strand of the allowed groups is pulled towards a direction segment by segment from
// the root, so that it hangs. Segment lengths never change. A plain class the host fills for one
// evaluation; the "Gravity" definition serves the registry and templates only.

#include <cstdint>
#include <string>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class GravityApplier {
public:
    static const Core::OperatorDefinition& GetOperatorDefinition();

    // Neither the hair nor the curve is owned; the curve may be null.
    GravityApplier(IHair& hair, const Tavrin::Kavrilon::IFunction<float, float>* amountCurve);

    void SetForce(float force) { force_ = force; }
    // Object space; not normalised.
    void SetDirection(const Vector3& direction) { direction_ = direction; }
    void SetStrandGroupPattern(std::string pattern) { strandGroupPattern_ = std::move(pattern); }
    void SetForceMap(TextureMapInput map, int32_t textureChannel);
    // What the host hands over beside the pull; the bending reads neither.
    void SetObjectTransform(const Geometry::Matrix34& transform) { objectTransform_ = transform; }
    void SetRepel(float repel) { repel_ = repel; }
    const Geometry::Matrix34& GetObjectTransform() const { return objectTransform_; }
    float GetRepel() const { return repel_; }
    // "force" and "strandGroupPattern" from a container over the "Gravity" definition (a host's
    // parameters, a template); names the container lacks leave their values alone.
    void CopyParameters(const Core::IParameterContainer& parameters);

    // False when the pass failed; the points are then as they were.
    bool Apply();

    StrandChannel forceChannel_;

private:
    IHair* hair_;
    const Tavrin::Kavrilon::IFunction<float, float>* amountCurve_;
    float force_ = 1.0f;
    Vector3 direction_ = Vector3(0.0f, -1.0f, 0.0f);
    std::string strandGroupPattern_;
    TextureMapInput forceMap_;
    int32_t forceMapChannel_ = 0;
    Geometry::Matrix34 objectTransform_ = Geometry::Matrix34::Identity();
    float repel_ = 1.0f;
};

}  // namespace Tavrin::Plugins::Kavrilon
