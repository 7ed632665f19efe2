/*
 * Checks ComputeStrandVertexFrames, which writes one frame per strand point, on short point lists
 * whose axes can be worked out by hand. Where points differ, Z is expected to run towards the next
 * point, and the last argument chooses between a fixed up vector and carrying the root frame
 * along. Strands along a main axis are compared exactly, while the bent one allows 1e-5 for
 * rounding.
 */
#include <gtest/gtest.h>

#include "hair/strandvertexframes.h"

namespace Tavrin::Kavrilon {
namespace {

using Geometry::Matrix34;
using Geometry::Vector3;

TEST(StrandVertexFrames, StraightStrandKeepsOneFrameWithOrWithoutFixedUp)
{
    const Vector3 points[4] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    for (bool fixedUp : {false, true}) {
        Matrix34 frames[4];
        ComputeStrandVertexFrames(points, 4, frames, Vector3(0.0f, 1.0f, 0.0f), fixedUp);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(frames[i].ZAxis(), Vector3(0.0f, 0.0f, 1.0f));
            EXPECT_EQ(frames[i].XAxis(), frames[0].XAxis());
            EXPECT_EQ(frames[i].GetTranslation(), points[i]);
        }
        // Up crossed with the strand direction gives X: (0, 1, 0) x (0, 0, 1) = (1, 0, 0).
        EXPECT_EQ(frames[0].XAxis(), Vector3(1.0f, 0.0f, 0.0f));
    }
}

// Zero-length segments have no direction to normalize, so +Z is expected in its place.
TEST(StrandVertexFrames, CoincidentPointsPointUp)
{
    const Vector3 points[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    Matrix34 frames[3];
    ComputeStrandVertexFrames(points, 3, frames, Vector3(0.0f, 1.0f, 0.0f), false);
    for (const Matrix34& frame : frames)
        EXPECT_EQ(frame.ZAxis(), Vector3(0.0f, 0.0f, 1.0f));
}

TEST(StrandVertexFrames, FixedUpIgnoresTheInitialUpAfterTheRoot)
{
    const Vector3 points[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    Matrix34 fixed[3], transported[3];
    ComputeStrandVertexFrames(points, 3, fixed, Vector3(0.0f, 0.0f, 1.0f), true);
    ComputeStrandVertexFrames(points, 3, transported, Vector3(0.0f, 0.0f, 1.0f), false);
    // Built with up (0, 1, 0), not the (0, 0, 1) passed in, so a match shows that the argument no
    // longer matters past the root.
    const Matrix34 expected = Matrix34::LookAt(points[1], Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(fixed[1].XAxis(), expected.XAxis());
    EXPECT_EQ(fixed[1].YAxis(), expected.YAxis());
    // Parallel transport carries the root frame, which the initial up vector oriented differently.
    EXPECT_EQ(transported[1].XAxis(), transported[0].XAxis());
    EXPECT_NE(transported[1].XAxis(), fixed[1].XAxis());
}

TEST(StrandVertexFrames, BentStrandFramesStayOrthonormalAndFollowTheStrand)
{
    const Vector3 points[4] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 2}, {1, 2, 2}};
    Matrix34 frames[4];
    ComputeStrandVertexFrames(points, 4, frames, Vector3(0.0f, 1.0f, 0.0f), false);
    for (int i = 0; i < 4; ++i) {
        const Matrix34& f = frames[i];
        EXPECT_NEAR(f.XAxis().Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(f.YAxis().Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(Geometry::Dot(f.XAxis(), f.ZAxis()), 0.0f, 1e-5f);
        EXPECT_NEAR(Geometry::Dot(f.YAxis(), f.ZAxis()), 0.0f, 1e-5f);
        // The last point has no successor, so its incoming segment is extended: 2 * (1, 2, 2) -
        // (0, 1, 2) = (2, 3, 2), which gives (1, 1, 0) before normalizing.
        const Vector3 next = i + 1 < 4 ? points[i + 1] : 2.0f * points[i] - points[i - 1];
        const Vector3 direction = Geometry::Normalized(next - points[i]);
        EXPECT_NEAR(Geometry::Dot(f.ZAxis(), direction), 1.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace Tavrin::Kavrilon
