#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"
#include "operators/generators/guidesfromcurves.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Geometry::Vector3;

// A straight line from a to b.
class Line final : public IHostCurve {
public:
    Line(const Vector3& a, const Vector3& b) : a_(a), b_(b) {}
    Vector3 Evaluate(float t, bool) const override { return a_ + (b_ - a_) * t; }

private:
    Vector3 a_, b_;
};

// A quarter circle of radius 1 in the xy plane; by parameter its speed varies unless normalized.
class Arc final : public IHostCurve {
public:
    Vector3 Evaluate(float t, bool normalized) const override
    {
        const float angle = 1.5707963f * (normalized ? t : t * t);
        return Vector3(std::cos(angle), std::sin(angle), 0.0f);
    }
};

TEST(GuidesFromCurves, NullGuidesThrowAndMissingCurvesFail)
{
    EXPECT_THROW(GuidesFromCurvesGenerator(nullptr, 10), std::invalid_argument);
    Hair guides;
    GuidesFromCurvesGenerator generator(&guides, 10);
    EXPECT_FALSE(generator.UpdateState());
}

TEST(GuidesFromCurves, EmptyListGivesNoStrands)
{
    Hair guides;
    GuidesFromCurvesGenerator generator(&guides, 10);
    const std::vector<const IHostCurve*> curves;
    generator.SetCurves(&curves);
    EXPECT_TRUE(generator.UpdateState());
    EXPECT_EQ(guides.GetStrandCount(), 0);
    EXPECT_EQ(guides.GetVertexCount(), 0);
}

// A point count from settings whose vertices overflow a hair's count answers false, with no guides.
TEST(GuidesFromCurves, PointCountsPastTheVertexLimitFail)
{
    Line line(Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f));
    const std::vector<const IHostCurve*> curves = {&line, &line};
    Hair guides;
    GuidesFromCurvesGenerator generator(&guides, 2000000000);
    generator.SetCurves(&curves);
    Tavrin::Kavrilon::Testing::HairCaptureLog log;
    EXPECT_FALSE(generator.UpdateState());
    EXPECT_EQ(guides.GetVertexCount(), 0);
    EXPECT_TRUE(log.Logged(L"more points than a hair can hold"));
}

// The same strands whichever space the guides keep: guides that a reader switched to object space
// (as a modifier reading them as control strands does) get the curves where they lie.
TEST(GuidesFromCurves, OneStrandPerCurveInItsRootFrame)
{
    for (const IHair::CoordinateSpace space : {IHair::CoordinateSpace::Strand, IHair::CoordinateSpace::Object}) {
        SCOPED_TRACE(static_cast<int>(space));
        Hair guides;
        guides.SetCoordinateSpace(space);
        guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
        Line line(Vector3(1.0f, 2.0f, 3.0f), Vector3(5.0f, 2.0f, 3.0f));
        Arc arc;
        const std::vector<const IHostCurve*> curves = {&line, &arc};
        const std::vector<Matrix34> transforms = {Matrix34::Identity(),
                                                  Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10})};
        GuidesFromCurvesGenerator generator(&guides, 5);
        generator.SetCurves(&curves);
        generator.SetCurveTransforms(&transforms);
        ASSERT_TRUE(generator.UpdateState());
        ASSERT_EQ(guides.GetStrandCount(), 2);
        EXPECT_EQ(guides.GetVertexCount(), 10);
        std::vector<Vector3> strand(10), object(10);
        guides.GetVertices(0, 10, strand.data(), IHair::CoordinateSpace::Strand);
        guides.GetVertices(0, 10, object.data(), IHair::CoordinateSpace::Object);
        // Every strand starts at its frame's origin and the straight one runs along its Z axis.
        for (int32_t s = 0; s < 2; ++s)
            EXPECT_NEAR(strand[static_cast<size_t>(s) * 5].Length(), 0.0f, 1e-5f);
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(strand[static_cast<size_t>(i)].z(), static_cast<float>(i), 1e-5f);
            EXPECT_NEAR(object[static_cast<size_t>(i)].x(), 1.0f + static_cast<float>(i), 1e-5f);
            EXPECT_NEAR(object[static_cast<size_t>(i)].y(), 2.0f, 1e-5f);
        }
        // The arc's points, moved by its curve transform.
        for (int32_t i = 0; i < 5; ++i) {
            const float t = static_cast<float>(i) / 4.0f;
            const Vector3 expected = arc.Evaluate(t, false) + Vector3(0.0f, 0.0f, 10.0f);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(object[5 + static_cast<size_t>(i)][k], expected[k], 1e-5f);
        }
        int32_t ids[2];
        guides.GetStrandIds(0, 2, ids);
        EXPECT_EQ(ids[0], 0);
        EXPECT_EQ(ids[1], 1);
    }
}

TEST(GuidesFromCurves, ChannelZeroIsResetAndPointCountsBelowTwoAreRaised)
{
    Hair guides;
    guides.SetStrandCount(2);
    guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float ones[2] = {1.0f, 1.0f};
    guides.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 2, ones);
    Line line(Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f));
    const std::vector<const IHostCurve*> curves = {&line, &line};
    GuidesFromCurvesGenerator generator(&guides, 1);
    generator.SetCurves(&curves);
    ASSERT_TRUE(generator.UpdateState());
    float values[2] = {9.0f, 9.0f};
    guides.GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 2, values);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(guides.GetGlobalStrandPointCount(), 2);
    std::vector<Vector3> points(4);
    guides.GetVertices(0, 4, points.data(), IHair::CoordinateSpace::Strand);
    for (const Vector3& p : points)
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    EXPECT_NEAR(points[1].z(), 1.0f, 1e-6f);
}

TEST(GuidesFromCurves, SamplingByLengthSpacesPointsEvenly)
{
    Hair guides;
    Arc arc;
    const std::vector<const IHostCurve*> curves = {&arc};
    GuidesFromCurvesGenerator generator(&guides, 5);
    generator.SetCurves(&curves);
    generator.SetSampleByLength(true);
    ASSERT_TRUE(generator.UpdateState());
    std::vector<Vector3> points(5);
    guides.GetVertices(0, 5, points.data(), IHair::CoordinateSpace::Object);
    const float first = Geometry::Distance(points[0], points[1]);
    for (int32_t i = 1; i < 4; ++i)
        EXPECT_NEAR(Geometry::Distance(points[static_cast<size_t>(i)], points[static_cast<size_t>(i) + 1]), first, 1e-4f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
