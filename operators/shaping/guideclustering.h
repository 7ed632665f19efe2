#pragma once
// Guide clustering: every strand of interpolated hair is pulled towards the first guide of its guide
// dependency, point by point at the same relative position, by an amount shaped along the strand by
// a curve and scaled by a map and a guide channel. With wisps the points are drawn onto a ring around
// the guide at a random radius per strand; a twist turns the strands about the guide's tangent.
// A plain class the host fills for one evaluation.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/mapaccess.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"
#include "operators/generators/randomrealarray.h"

namespace Tavrin::Plugins::Kavrilon {

class HairBase;
using Geometry::Vector3;
using Tavrin::Kavrilon::StrandChannel;

class GuideClusterer {
public:
    static const Core::OperatorDefinition& GetOperatorDefinition();

    void SetStrandGroup(int32_t group) { strandGroup = group; }
    // The amounts, "isUsingWisps" and "strandGroup" from a container over the "GuideCluster"
    // definition; names it lacks leave their values alone.
    void CopyParameters(const Core::IParameterContainer& parameters);

    // False, with the hair unchanged, for hair without guide dependencies, without guides, or when the
    // pass failed inside the loop.
    bool Apply();

    RandomRealArray randomValues;
    std::vector<Vector3> rootCoordinates;
    HairBase* guideHair_ = nullptr;  // not owned
    HairBase* hair = nullptr;        // not owned
    TextureMapInput clusterMap;
    TextureMapInput wispSizeMap;
    TextureMapInput twistMap;
    const Tavrin::Kavrilon::IFunction<float, float>* clusterCurve = nullptr;
    const Tavrin::Kavrilon::IFunction<float, float>* twistCurve = nullptr;
    StrandChannel clusterChannel;
    StrandChannel twistChannel;
    StrandChannel wispSizeChannel;
    float clusterAmount = 1.0f;
    float twistAmount = 0.0f;
    bool isUsingWisps = false;
    float wispOffset = 0.1f;
    float wispAmount = 10.0f;
    bool twistEnabled = false;
    int32_t strandGroup = 0;
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester;

private:
    struct Output {
        std::vector<Vector3> points;
        std::vector<int32_t> firstVertices;  // -1 for a strand left alone
        std::vector<int32_t> counts;
    };
    void ClusterStrandRange(uint32_t first, uint32_t end, Output& output) const;
};

}  // namespace Tavrin::Plugins::Kavrilon
