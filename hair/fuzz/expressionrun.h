#pragma once
// Runs arbitrary text as a strand expression over a small hair, per strand and per vertex, at a result
// width taken from the first byte. Shared by the fuzz target and the regression test over its corpus.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hair/hair.h"
#include "hair/strandexpression.h"

namespace Tavrin::Plugins::Kavrilon::Fuzz {

// Two strands of 3 and 2 points with a channel of each kind and texture coordinates.
inline const Hair& ExpressionHair()
{
    // Never freed: reachable until the process ends.
    static const Hair* const hair = [] {
        using Tavrin::Kavrilon::IHair;
        using Tavrin::Kavrilon::StrandChannelName;
        Hair& made = *new Hair;
        made.SetUsesStrandTopology(true);
        made.SetStrandCount(2);
        made.SetVertexCount(5);
        const Tavrin::Kavrilon::StrandTopology topologies[] = {{0, 3}, {3, 2}};
        made.SetStrandTopologies(0, 2, topologies);
        const Vector3 points[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}, {1, 1, 1}};
        made.SetCoordinateSpace(IHair::CoordinateSpace::Object);
        made.SetVertices(0, 5, points, IHair::CoordinateSpace::Object);
        for (const auto type : {IHair::StrandDataType::PerStrand, IHair::StrandDataType::PerVertex}) {
            made.SetStrandChannelCount(type, 1);
            const StrandChannelName name(type == IHair::StrandDataType::PerStrand ? L"w" : L"c");
            made.SetStrandChannelNames(type, 0, 1, &name);
        }
        made.SetTextureCoordinateChannelCount(1);
        const Vector3 uvs[] = {{0.25f, 0.5f, 0}, {1, 0, 0}};
        made.SetTextureCoordinates(0, 0, 2, uvs, IHair::StrandDataType::PerStrand);
        return &made;
    }();
    return *hair;
}

// False when a valid expression gives the wrong number of values or an invalid one explains nothing.
inline bool RunExpressionBytes(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    const int32_t dimension = 1 + data[0] % 20;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Hair& hair = ExpressionHair();
    KvSeExpr expression(text);
    for (const bool perStrand : {true, false}) {
        expression.Bind(hair, dimension, perStrand);
        expression.SetFrame(3.0);
        std::vector<double> values;
        const uint32_t count = expression.EvaluateAll(values);
        const uint32_t elements = perStrand ? 2u : 5u;
        if (expression.IsValid() ? count != elements || values.size() != size_t(count) * dimension
                                 : count != 0 || expression.GetErrorText().empty())
            return false;
    }
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon::Fuzz
