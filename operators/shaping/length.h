#pragma once
// Length: strands made shorter or longer by one factor each (relative, or a target length turned
// into a factor), lowered at random, scaled by a root map and a channel and clamped; the strand keeps
// its point count and is scaled about its root or re-walked along its old polyline by point index.

#include <cstdint>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class Lengthener : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        Value = 0,
        Randomize,
        RandomSeed,
        StrandGroup,
        MinimumValue,
        MaximumValue,
        StrandGroupPattern,
        UseScaling,
        SetAbsoluteLength,
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    Lengthener();
    ~Lengthener() override;

    void SetLengthMap(const TextureMapWithChannel& map);
    void SetLengthChannel(const StrandChannel& channel) { lengthChannel_ = channel; }

    // False when the pass failed; the points are then as they were.
    bool Apply(IHair& hair);

private:
    struct Output {
        // Empty when each strand is written to the hair as it is done.
        std::vector<Vector3> points;
        std::vector<int32_t> firstVertices;  // -1 for a strand left alone
        std::vector<int32_t> counts;
        IHair::CoordinateSpace space = IHair::CoordinateSpace::Strand;
        int32_t vertexCount = 0;
        bool inPlace = false;
    };

    void ApplyToStrandRange(uint32_t first, uint32_t end, Output& output) const;

    IHair* hair_ = nullptr;
    TextureMapInput lengthMap_;
    int32_t lengthMapChannel_ = 0;
    StrandChannel lengthChannel_;
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester_;
};

// Point i of the k new points of a strand re-walked with factor f (t = i f in point-index units);
// points beyond the tip continue along the last segment. Needs k >= 2 when t > 0.
Vector3 RewalkStrandPoint(const Vector3* points, int32_t k, float t);

}  // namespace Tavrin::Plugins::Kavrilon
