/*
 * Checks the signed distance of TriangleMeshQuery against two references computed here by other
 * means: a scan over all faces gives the magnitude, and counting ray crossings gives the sign.
 * Random points around a closed sphere and a closed box go through both. Further tests use box
 * points whose distance is known exactly, and meshes that offer no triangle to hit. The last test
 * checks the axes and the origin of the surface frame on a flat grid.
 */
#include "operators/shaping/signeddistance.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geometry/native/boundingspheretree.h"
#include "nativetools/random.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::MakeBox;
using Testing::MakeSphere;

// Inside by the parity of crossings of a ray in an odd direction (Moeller-Trumbore in double).
bool IsInsideByRayParity(const TriangleMesh& mesh, const Vector3d& p)
{
    // No component is zero and no two are equal, so the ray is neither parallel to the sides of an
    // axis-aligned box nor to the diagonals that split them.
    const Vector3d dir = Geometry::Normalized(Vector3d(0.5773, 0.5871, 0.5683));
    int32_t crossings = 0;
    for (int32_t t = 0; t < mesh.GetFaceCount(); ++t) {
        Vector3d v[3];
        for (int32_t k = 0; k < 3; ++k) {
            const Vector3 q = mesh.GetVertex(mesh.GetFaceVertexIndex(t, k));
            v[k] = Vector3d(q.x(), q.y(), q.z());
        }
        const Vector3d e1 = v[1] - v[0], e2 = v[2] - v[0];
        const Vector3d h = Geometry::Cross(dir, e2);
        const double a = Geometry::Dot(e1, h);
        // A determinant near zero means the ray runs parallel to the face; skipping it also keeps
        // the divisions below finite.
        if (std::fabs(a) < 1e-14)
            continue;
        const Vector3d s = p - v[0];
        // u and w are the weights of v[1] and v[2] at the hit, and 1 - u - w is that of v[0].
        const double u = Geometry::Dot(s, h) / a;
        const Vector3d q = Geometry::Cross(s, e1);
        const double w = Geometry::Dot(dir, q) / a;
        const double distance = Geometry::Dot(e2, q) / a;
        // Only hits ahead of p count. The borders are inclusive, so the parity relies on the ray
        // not running exactly through an edge shared by two faces.
        if (u >= 0.0 && w >= 0.0 && u + w <= 1.0 && distance > 0.0)
            ++crossings;
    }
    // Holds for closed meshes only: a ray from inside leaves once more than it enters.
    return crossings % 2 == 1;
}

// Unsigned, and infinite for a mesh without faces. The closest points are computed in float, which
// limits how tightly a caller can compare.
double BruteForceDistance(const TriangleMesh& mesh, const Vector3& p)
{
    double best = std::numeric_limits<double>::infinity();
    for (int32_t t = 0; t < mesh.GetFaceCount(); ++t) {
        const Vector3 c = Geometry::GetClosestPointOnTriangle(mesh.GetVertex(mesh.GetFaceVertexIndex(t, 0)),
                                                              mesh.GetVertex(mesh.GetFaceVertexIndex(t, 1)),
                                                              mesh.GetVertex(mesh.GetFaceVertexIndex(t, 2)), p);
        best = std::min(best, static_cast<double>(Geometry::Distance(c, p)));
    }
    return best;
}

TEST(SignedDistance, AgreesWithBruteForceAroundClosedMeshes)
{
    const std::shared_ptr<TriangleMesh> meshes[] = {
        MakeSphere(Vector3(0.2f, -0.1f, 0.3f), 1.3f, 3),
        MakeBox(Vector3(-1.0f, -0.5f, -0.7f), Vector3(0.8f, 1.1f, 0.6f)),
    };
    // One generator serves both meshes in turn, so the box is tested with other points than the
    // sphere.
    RandomGenerator random(RandomKey(9, 1, 0, 5));
    for (const auto& mesh : meshes) {
        const TriangleMeshQuery query(TriangleMeshAccessHandle(mesh), Matrix34::Identity());
        int32_t inside = 0;
        for (int32_t i = 0; i < 600; ++i) {
            const Vector3 p(random.NextSignedUnitFloat() * 2.0f, random.NextSignedUnitFloat() * 2.0f,
                            random.NextSignedUnitFloat() * 2.0f);
            ClosestPoint closest;
            const double sd = query.GetSignedDistance(Vector3d(p.x(), p.y(), p.z()), closest);
            const double reference = BruteForceDistance(*mesh, p);
            // The sign is dropped here because the reference has none; the tolerance allows for
            // its float arithmetic.
            ASSERT_NEAR(std::fabs(sd), reference, 1e-5) << p.x() << " " << p.y() << " " << p.z();
            const bool referenceInside = IsInsideByRayParity(*mesh, Vector3d(p.x(), p.y(), p.z()));
            // Closer to the surface than this, rounding may decide the side, so the signs are not
            // compared.
            if (reference > 1e-6) {
                ASSERT_EQ(sd < 0.0, referenceInside) << p.x() << " " << p.y() << " " << p.z();
            }
            inside += referenceInside ? 1 : 0;
            ASSERT_GE(closest.face, 0);
            ASSERT_NEAR(closest.barycentricCoordinate.x() + closest.barycentricCoordinate.y() +
                            closest.barycentricCoordinate.z(),
                        1.0, 1e-9);
        }
        // Keeps the sign check from being one-sided: of 600 points at least 21 must lie inside and
        // at least 51 outside.
        EXPECT_GT(inside, 20);
        EXPECT_LT(inside, 550);
    }
}

TEST(SignedDistance, SignAtVerticesAndEdgesOfABox)
{
    // Points whose closest feature is a corner or an edge: the pseudo-normals decide.
    const auto box = MakeBox(Vector3(-1.0f), Vector3(1.0f));
    const TriangleMeshQuery query(TriangleMeshAccessHandle(box), Matrix34::Identity());
    ClosestPoint closest;
    // The nearest feature is the corner (1, 1, 1), offset (1, 1, 1); in the next line it is the
    // edge x = y = 1, offset (1, 1, 0).
    EXPECT_NEAR(query.GetSignedDistance(Vector3d(2.0, 2.0, 2.0), closest), std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(query.GetSignedDistance(Vector3d(2.0, 2.0, 0.0), closest), std::sqrt(2.0), 1e-12);
    // Three sides are equally near at 0.1, and at the centre all six are at 1; such ties must
    // still give a negative sign.
    EXPECT_NEAR(query.GetSignedDistance(Vector3d(0.9, 0.9, 0.9), closest), -0.1, 1e-12);
    EXPECT_NEAR(query.GetSignedDistance(Vector3d(0.0, 0.0, 0.0), closest), -1.0, 1e-12);
}

TEST(SignedDistance, MeshWithoutUsableTrianglesFindsNothing)
{
    const TriangleMeshQuery empty(std::vector<Vector3d>{}, std::vector<int32_t>{});
    ClosestPoint closest;
    EXPECT_FALSE(empty.FindClosestPoint(Vector3d(0.0), closest));
    EXPECT_TRUE(std::isinf(empty.GetSignedDistance(Vector3d(0.0), closest)));
    EXPECT_EQ(closest.face, -1);
    // A degenerate triangle and one with a corner index past the vertices are left out.
    const TriangleMeshQuery degenerate({Vector3d(0.0), Vector3d(1.0, 0.0, 0.0), Vector3d(2.0, 0.0, 0.0)},
                                       {0, 1, 2, 0, 1, 7});
    // The first triangle has its corners on one line and so no area; the second asks for vertex 7
    // of 3. Had either been kept, a point would be found.
    EXPECT_FALSE(degenerate.FindClosestPoint(Vector3d(0.0), closest));
}

TEST(SurfaceTransform, FrameFollowsNormalAndFirstEdge)
{
    // Face 0 of the grid starts with an edge along +X, so the frame's Y axis is expected there and
    // its Z axis on the normal. Equal weights of 1/3 put the origin at the centre of the face, at
    // the grid's height of 0.5.
    const auto grid = Testing::MakeGrid(1.0f, 2, 0.5f);
    Vector3 normal;
    const Matrix34 frame = GetSurfaceTransform(TriangleMeshAccessHandle(grid), 0, Vector3(1.0f / 3.0f), &normal);
    EXPECT_NEAR(normal.z(), 1.0f, 1e-6f);
    EXPECT_NEAR(frame.ZAxis().z(), 1.0f, 1e-6f);
    EXPECT_NEAR(frame.YAxis().x(), 1.0f, 1e-6f);
    EXPECT_NEAR(frame.GetTranslation().z(), 0.5f, 1e-6f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
