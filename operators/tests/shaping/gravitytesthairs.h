#pragma once
// Small hairs built in code for the per-strand shaping operator tests, and the comparisons they share.

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/operatordefinition.h"
#include "hair/curvediagramdata.h"
#include "hair/hair.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// Strands given point by point, stored in strand space without per-strand transforms.
inline std::unique_ptr<Hair> MakeHair(const std::vector<std::vector<Vector3>>& strands)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(static_cast<int32_t>(strands.size()));
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    std::vector<Vector3> points;
    for (const std::vector<Vector3>& strand : strands) {
        topologies.push_back({static_cast<int32_t>(points.size()), static_cast<int32_t>(strand.size())});
        points.insert(points.end(), strand.begin(), strand.end());
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    if (!topologies.empty())
        hair->SetStrandTopologies(0, static_cast<int32_t>(topologies.size()), topologies.data());
    if (!points.empty())
        hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return hair;
}

// A straight strand of count points along +Z from the origin, one unit apart.
inline std::vector<Vector3> StraightStrand(int32_t count, float step = 1.0f)
{
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i)
        points.emplace_back(0.0f, 0.0f, step * static_cast<float>(i));
    return points;
}

// A strand bent in x, rising in y and z.
inline std::vector<Vector3> BentStrand(int32_t count, float bend)
{
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i)
        points.emplace_back(bend * static_cast<float>(i * i), 0.1f * static_cast<float>(i), 0.5f * static_cast<float>(i));
    return points;
}

// Strands laid out for a pass that works in place where it can: one after another, sharing points
// or too long for its buffers on the stack.
struct StrandLayoutCase {
    const char* name;
    std::vector<std::vector<Vector3>> strands;
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;  // empty: one after another
};

// The separate strands first, then strands sharing points and a strand longer than the buffers.
inline std::vector<StrandLayoutCase> StrandLayoutCases(std::vector<std::vector<Vector3>> separate)
{
    return {{"separate strands", std::move(separate), {}},
            {"strands sharing points", {BentStrand(6, 0.05f), BentStrand(4, 0.1f)}, {{0, 6}, {2, 6}, {6, 4}}},
            {"a strand longer than the buffers", {BentStrand(5, 0.05f), BentStrand(300, 0.001f), BentStrand(5, 0.2f)}, {}}};
}

inline std::unique_ptr<Hair> MakeLayoutHair(const StrandLayoutCase& c)
{
    auto hair = MakeHair(c.strands);
    if (!c.topologies.empty()) {
        hair->SetStrandCount(static_cast<int32_t>(c.topologies.size()));
        hair->SetStrandTopologies(0, static_cast<int32_t>(c.topologies.size()), c.topologies.data());
    }
    return hair;
}

// count strands of six bent points, each sharing its last two points with the next strand's first two.
inline std::unique_ptr<Hair> MakeOverlappingHair(int32_t count)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < count; ++s)
        strands.push_back(BentStrand(6, 0.01f * static_cast<float>(s % 7)));
    auto hair = MakeHair(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    for (int32_t s = 0; s < count; ++s)
        topologies.push_back({4 * s, 6});
    hair->SetStrandTopologies(0, count, topologies.data());
    return hair;
}

// Our curve behind a type of its own: operators work in place only for curves of ours, so this one
// makes them take the copying pass with the same values.
struct ForwardingCurve final : Tavrin::Kavrilon::IFunction<float, float> {
    explicit ForwardingCurve(const CurveDiagramData& curve) : curve(curve) {}
    float Evaluate(float t) const override { return curve.Evaluate(t); }
    const CurveDiagramData& curve;
};

inline std::vector<Vector3> GetPoints(const IHair& hair, int32_t strand, CoordinateSpace space = CoordinateSpace::Strand)
{
    int32_t count = 0;
    hair.GetStrandPointCounts(strand, 1, &count);
    std::vector<Vector3> points(static_cast<size_t>(count));
    if (count > 0)
        hair.GetStrandPoints(strand, 0, count, points.data(), space);
    return points;
}

inline std::vector<Vector3> GetAllVertices(const IHair& hair, CoordinateSpace space = CoordinateSpace::Object)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    if (!points.empty())
        hair.GetVertices(0, hair.GetVertexCount(), points.data(), space);
    return points;
}

inline void ExpectPointsNear(const std::vector<Vector3>& actual, const std::vector<Vector3>& expected,
                             float tolerance = 1e-5f)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[i][c], expected[i][c], tolerance) << "point " << i << " axis " << c;
}

inline void ExpectPointsEqual(const std::vector<Vector3>& actual, const std::vector<Vector3>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(actual[i][c], expected[i][c]) << "point " << i << " axis " << c;
}

struct ExpectedParameter {
    std::string name;
    Core::ParameterType type;
};

inline void ExpectDefinition(const Core::OperatorDefinition& definition, const char* name, int16_t type,
                             const std::vector<ExpectedParameter>& parameters)
{
    EXPECT_EQ(std::string(definition.GetName()), name);
    EXPECT_EQ(definition.type, type);
    ASSERT_EQ(definition.GetParameterCount(), static_cast<int32_t>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Core::ParameterDefinition& parameter = definition.GetParameterDefinition(static_cast<int32_t>(i));
        EXPECT_EQ(std::string(parameter.name), parameters[i].name) << "parameter " << i;
        EXPECT_EQ(parameter.type, parameters[i].type) << "parameter " << i;
    }
}

class ConstantCurve : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    explicit ConstantCurve(float value) : value_(value) {}
    float Evaluate(float) const override { return value_; }

private:
    float value_;
};

class LinearCurve : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    float Evaluate(float t) const override { return t; }
};

// From start at the root to end at the tip.
class RampCurve : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    RampCurve(float start, float end) : start_(start), end_(end) {}
    float Evaluate(float t) const override { return start_ + (end_ - start_) * t; }

private:
    float start_, end_;
};

// Fails like an assertion after a number of evaluations, from whichever worker gets there.
class ThrowingCurve : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    explicit ThrowingCurve(int32_t goodCalls) : remaining_(goodCalls) {}
    float Evaluate(float) const override
    {
        if (remaining_.fetch_sub(1) <= 0)
            throw std::logic_error("Assert failed");
        return 1.0f;
    }

private:
    mutable std::atomic<int32_t> remaining_;
};

// Fails like an assertion at every parameter above a bound (at all of them by default).
class ThrowingAboveCurve : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    explicit ThrowingAboveCurve(float bound = -std::numeric_limits<float>::infinity()) : bound_(bound) {}
    float Evaluate(float t) const override
    {
        if (t > bound_)
            throw std::logic_error("Assert failed");
        return 1.0f;
    }

private:
    float bound_;
};

// n strands whose shape, point count and id depend only on the id; order[i] is the id slot placed at
// strand index i, so a permuted order holds the same strands under the same ids elsewhere.
inline std::unique_ptr<Hair> MakeIdentifiedHair(const std::vector<int32_t>& order)
{
    std::vector<std::vector<Vector3>> strands;
    std::vector<int32_t> ids;
    for (int32_t slot : order) {
        const int32_t id = 1000 + slot * 7919;
        const int32_t count = 2 + slot % 9;
        std::vector<Vector3> points;
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(0.1f * static_cast<float>(slot % 5) + 0.05f * static_cast<float>(i * i),
                                0.2f * static_cast<float>(slot % 3), 0.5f * static_cast<float>(i));
        strands.push_back(points);
        ids.push_back(id);
    }
    auto hair = MakeHair(strands);
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    return hair;
}

inline std::vector<int32_t> IdentityOrder(int32_t n)
{
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    return order;
}

// A fixed shuffle of 0 .. n - 1.
inline std::vector<int32_t> PermutedOrder(int32_t n)
{
    std::vector<int32_t> order = IdentityOrder(n);
    for (int32_t i = n - 1; i > 0; --i)
        std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>((i * 37 + 11) % (i + 1))]);
    return order;
}

// Restores the parallel switch when a test ends.
class ParallelSwitch {
public:
    explicit ParallelSwitch(bool enabled) : previous_(ParallelForEnabled) { ParallelForEnabled = enabled; }
    ~ParallelSwitch() { ParallelForEnabled = previous_; }

private:
    bool previous_;
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing
