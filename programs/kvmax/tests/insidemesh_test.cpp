#include "programs/kvmax/tests/insidemesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/max/meshes/mesh.h"
#include "programs/kvmax/objfile.h"

namespace kvmax::testing {
namespace {

const std::string kHeadObj = KAVRILON_SOURCE_DIR "/examples/head/head.obj";

// The winding number by solid angles, face by face: slow, but blind to how faces meet.
double SolidAngleWinding(const Mesh& mesh, const Point& p)
{
    double total = 0.0;
    for (const Face& f : mesh.faces) {
        double v[3][3], length[3];
        for (int k = 0; k < 3; ++k) {
            const Point3& c = mesh.verts[f.v[k]];
            v[k][0] = c.x - p[0];
            v[k][1] = c.y - p[1];
            v[k][2] = c.z - p[2];
            length[k] = std::sqrt(v[k][0] * v[k][0] + v[k][1] * v[k][1] + v[k][2] * v[k][2]);
        }
        const double det = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) - v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                           v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
        const auto dot = [&](int a, int b) { return v[a][0] * v[b][0] + v[a][1] * v[b][1] + v[a][2] * v[b][2]; };
        const double divisor = length[0] * length[1] * length[2] + dot(0, 1) * length[2] + dot(0, 2) * length[1] + dot(1, 2) * length[0];
        total += 2.0 * std::atan2(det, divisor);
    }
    return total / (4.0 * std::numbers::pi);
}

class InsideHead : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(ReadObjFile(kHeadObj, mesh, error)) << error;
        ASSERT_TRUE(inside.ReadObj(kHeadObj, error)) << error;
    }
    Mesh mesh;
    InsideMesh inside;
};

// Points anywhere about the head agree with the solid-angle count; those within a hair of the
// surface, where either could be off, are left out.
TEST_F(InsideHead, AgreesWithTheSolidAngleCountAroundTheHead)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> x(-10.0f, 10.0f), y(-12.0f, 12.0f), z(-12.0f, 13.0f);
    int32_t insideCount = 0, compared = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        const Point p{x(random), y(random), z(random)};
        const double reference = SolidAngleWinding(mesh, p);
        if (std::fabs(reference - std::round(reference)) > 0.05)
            continue;
        ++compared;
        insideCount += std::lround(reference) != 0 ? 1 : 0;
        EXPECT_EQ(inside.WindingNumber(p), std::lround(reference)) << p[0] << " " << p[1] << " " << p[2];
    }
    EXPECT_GT(compared, 2900);
    EXPECT_GT(insideCount, 500);
}

// Upward rays that run exactly through the crown's ring of coincident vertices, through vertices
// and along edges: each face is counted once there, no more, no less.
TEST_F(InsideHead, RaysThroughThePoleVerticesAndEdgesCountOnce)
{
    // The crown's vertices meet in one point; under the chin the ring's vertices stand on the axis
    // at different heights, so the axis between them lies on the surface and is not asked.
    float top = -HUGE_VALF, chinLow = HUGE_VALF, chinHigh = -HUGE_VALF;
    for (const Point3& v : mesh.verts) {
        if (v.x == 0.0f && v.y == 0.0f) {
            if (v.z > 0.0f) {
                top = std::max(top, v.z);
            } else {
                chinLow = std::min(chinLow, v.z);
                chinHigh = std::max(chinHigh, v.z);
            }
        }
    }
    ASSERT_GT(top, 5.0f);
    ASSERT_LT(chinHigh, -5.0f);
    int32_t onAxis = 0;
    for (float z = chinLow - 1.0f; z < top + 1.0f; z += 0.25f) {
        if (z >= chinLow - 1e-3f && z <= chinHigh + 1e-3f)
            continue;
        ++onAxis;
        const bool within = z > chinHigh && z < top;
        EXPECT_EQ(inside.WindingNumber({0.0f, 0.0f, z}), within ? 1 : 0) << z;
    }
    EXPECT_GT(onAxis, 70);
    // Just under and just over every vertex and every edge's midpoint where the surface faces up
    // steeply enough that a step of 1e-3 up or down leaves it.
    int32_t tested = 0;
    for (const Face& f : mesh.faces) {
        const Point3 a = mesh.verts[f.v[0]], b = mesh.verts[f.v[1]], c = mesh.verts[f.v[2]];
        const Point3 n = (b - a) ^ (c - a);
        const float length = n.Length();
        if (!(length > 0.0f) || n.z < 0.5f * length)
            continue;
        for (const Point3& q : {a, (a + b) * 0.5f, (b + c) * 0.5f, (c + a) * 0.5f}) {
            if (q.x == 0.0f && q.y == 0.0f)
                continue;
            ++tested;
            EXPECT_EQ(inside.WindingNumber({q.x, q.y, q.z - 1e-3f}), 1) << q.x << " " << q.y << " " << q.z;
            EXPECT_EQ(inside.WindingNumber({q.x, q.y, q.z + 1e-3f}), 0) << q.x << " " << q.y << " " << q.z;
        }
    }
    EXPECT_GT(tested, 1000);
}

TEST(InsideMesh, FilesThatCannotBeReadSayWhy)
{
    InsideMesh mesh;
    std::string error;
    EXPECT_FALSE(mesh.ReadObj("/nonexistent/head.obj", error));
    EXPECT_NE(error.find("/nonexistent/head.obj"), std::string::npos) << error;
    Strands strands;
    error.clear();
    EXPECT_FALSE(ReadAbcStrands(kHeadObj, "Head", 0, strands, error));
    EXPECT_NE(error.find("head.obj"), std::string::npos) << error;
}

}  // namespace
}  // namespace kvmax::testing
