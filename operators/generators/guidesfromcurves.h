#pragma once
// Guides from curves: one strand per curve, its points sampled evenly along the curve and expressed
// in a root frame at the curve's start whose Z axis follows the curve's start direction.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "geometry/native/matrix.h"
#include "hair/hairhelpers.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::IHostCurve;

class GuidesFromCurvesGenerator {
public:
    // Throws std::invalid_argument ("guides") for null guides.
    GuidesFromCurvesGenerator(IHair* guides, int32_t pointCount);

    static const Core::OperatorDefinition& GetOperatorDefinition();

    // Neither list is copied; both must outlive UpdateState.
    void SetCurves(const std::vector<const IHostCurve*>* curves) { curves_ = curves; }
    // One transform per curve, from curve to the guides' object space.
    void SetCurveTransforms(const std::vector<Matrix34>* transforms) { curveTransforms_ = transforms; }
    // Sample by normalised curve length instead of the curve's own parameter.
    void SetSampleByLength(bool value) { sampleByLength_ = value; }

    // Rewrites the guides completely; false only without guides or curves.
    bool UpdateState();

private:
    bool UpdateStateUnguarded();

    Matrix34 transform_ = Matrix34::Identity();
    IHair* guides_;
    int32_t pointCount_;
    bool sampleByLength_ = false;
    const std::vector<const IHostCurve*>* curves_ = nullptr;
    const std::vector<Matrix34>* curveTransforms_ = nullptr;
};

}  // namespace Tavrin::Plugins::Kavrilon
