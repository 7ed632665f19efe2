#include "plugins/surfacetransform.h"

#include <gtest/gtest.h>

#include "geometry/tests/checkrecorder.h"
#include "plugins/tests/meshtestutil.h"

namespace {

using namespace Tavrin::Plugins;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using Tavrin::Testing::MakeMesh;

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-6f)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST(SurfaceTransform, FrameOnAFlatTriangle)
{
    Mesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    Vector3 edge(0.0f);
    const float third = 1.0f / 3.0f;
    const Matrix34 frame = GetSurfaceTransform(handle, 0, Vector3(third, third, third), &edge, nullptr);
    ExpectNear(frame.GetTranslation(), Vector3(third, third, 0.0f));
    ExpectNear(frame.ZAxis(), Vector3(0.0f, 0.0f, 1.0f));
    ExpectNear(frame.XAxis(), Vector3(0.0f, -1.0f, 0.0f));
    ExpectNear(frame.YAxis(), Vector3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(edge, Vector3(1.0f, 0.0f, 0.0f));
}

TEST(SurfaceTransform, SmoothedNormalsAndTheSameFrameWithAnyTable)
{
    // A ridge: two faces folded along the edge 0-1, smoothed together.
    Mesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, -1, 1}}, {{0, 1, 2}, {1, 0, 3}});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    SmoothingGroupNormals prepared(&handle);
    SmoothingGroupNormalTable empty;
    const Vector3 corner0(1.0f, 0.0f, 0.0f);
    const Matrix34 atCorner = GetSurfaceTransform(handle, 0, corner0, nullptr, prepared.table.get());
    ExpectNear(atCorner.GetTranslation(), Vector3(0.0f, 0.0f, 0.0f));
    // Vertex 0 is shared by both faces, whose normals (0, -1, 1) and (0, 1, 1) average to +z.
    ExpectNear(atCorner.ZAxis(), Vector3(0.0f, 0.0f, 1.0f));

    const Vector3 b(0.2f, 0.5f, 0.3f);
    const Matrix34 withPrepared = GetSurfaceTransform(handle, 0, b, nullptr, prepared.table.get());
    const Matrix34 withEmpty = GetSurfaceTransform(handle, 0, b, nullptr, &empty);
    const Matrix34 withNone = GetSurfaceTransform(handle, 0, b, nullptr, nullptr);
    EXPECT_EQ(withPrepared, withEmpty);
    EXPECT_EQ(withPrepared, withNone);
    EXPECT_FALSE(empty.empty());
}

TEST(SurfaceTransform, DegenerateInputsGiveTheFallbackAxes)
{
    // Corner 0 equals corner 1: the first edge falls back to (1, 0, 0).
    Mesh mesh = MakeMesh({{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    Vector3 edge(0.0f);
    const Matrix34 frame = GetSurfaceTransform(handle, 0, Vector3(0.5f, 0.25f, 0.25f), &edge, nullptr);
    EXPECT_EQ(edge, Vector3(1.0f, 0.0f, 0.0f));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(std::isfinite(frame[i]));

    Tavrin::Testing::CheckRecorder checks;
    const MaxTriangleMeshAccess none;
    EXPECT_THROW(GetSurfaceTransform(none, 0, Vector3(1.0f, 0.0f, 0.0f), nullptr, nullptr), std::logic_error);
}

}  // namespace
