/*
 * Checks how a regularized Kelvinlet brush turns one load into displacements for the points of a
 * strand, in 3D and 2D, with and without a mirrored second load. Expected values are mostly
 * rebuilt from the class's own point formulas, so what is tested is the layer above them: load
 * scaling, falloff from the root, pinning, mirroring and integration. The formulas themselves are
 * taken as given. Pinned grabs are checked by their constraints instead, namely a still root and a
 * known movement at the centre.
 */
#include "brushes/regularizedkelvinlet.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Tavrin::Plugins::Kavrilon {
namespace {

using K = RegularizedKelvinlet;
using Type = K::Type;
using V2 = K::Vector2;
using V3 = K::Vector3;
using M22 = K::Matrix22;
using M33 = K::Matrix33;
using M34 = K::Matrix34;

// The quadratic y bends the strand, so its points don't lie on one line. Point 0 is the root at
// (0, 0.3, 0), and point 2 is (0.2, 0.5, 0.4).
std::vector<V3> Strand(int n)
{
    std::vector<V3> points;
    for (int i = 0; i < n; ++i)
        points.emplace_back(0.1f * float(i), 0.3f + 0.05f * float(i * i), 0.2f * float(i));
    return points;
}

std::vector<V2> Strand2d(int n)
{
    // Dropping z gives the 2D tests the same strand, so 2D and 3D cases can share their other
    // parameters.
    std::vector<V2> points;
    for (const V3& p : Strand(n))
        points.emplace_back(p.x(), p.y());
    return points;
}

// Sets the loads of every type at once, so a test can switch type without further setup. Load sign
// and integration mode keep their defaults unless a test changes them.
K Configured(Type type, bool pinRoot = false)
{
    K k;
    k.SetType(type);
    k.SetPinRoot(pinRoot);
    k.SetRadius(0.7f);
    k.SetStrength(1.3f);
    k.SetTwistAxis(V3(0.2f, 0.5f, 1.0f));
    // Both load matrices have a zero trace (0.4 - 0.4 and 0.5 - 0.5) but are not symmetric: (2, 0)
    // is 0.3 while (0, 2) is 0. Passing on a transposed affine load would therefore give a
    // different field.
    M33 f(0.0f);
    f(0, 0) = 0.4f, f(1, 1) = -0.4f, f(0, 1) = 0.2f, f(1, 0) = 0.2f, f(2, 0) = 0.3f;
    k.SetLoadMatrix(f);
    M22 f2(0.0f);
    f2(0, 0) = 0.5f, f2(1, 1) = -0.5f, f2(0, 1) = 0.1f;
    k.SetLoadMatrix2d(f2);
    return k;
}

const V3 kCentre(0.15f, 0.4f, 0.35f);
const V3 kGrab(0.3f, -0.2f, 0.1f);
// The 2D centre and grab are the x and y of the 3D ones. The centre matches no generated strand
// point, so tests that need a point there put it in themselves.
const V2 kCentre2(0.15f, 0.4f);
const V2 kGrab2(0.3f, -0.2f);
// Grab is left out because, unpinned, it ignores amount and sign and so doesn't follow the scaling
// rule tested with this list.
constexpr Type kFieldTypes[] = {Type::Twist, Type::Scale, Type::Pinch, Type::Affine};

// Direct loads are the point formula with the load times strength * c * radius * sign * amount,
// weighted by sqrt(i / (n - 1)) along the strand.
TEST(KelvinletDisplacements, DirectLoadsScaleAndFallOffAlongTheStrand)
{
    const std::vector<V3> points = Strand(5);
    const std::vector<V2> points2 = Strand2d(5);
    const float amount = 0.6f;
    for (Type type : kFieldTypes) {
        for (float sign : {1.0f, -1.0f}) {
            K k = Configured(type);
            k.SetLoadSign(sign);
            // The sign and amount go into the load itself. This matches the direct mode, where the
            // displacement is linear in the load; the integrated mode uses the amount as a step
            // length instead.
            const float factor = k.GetStrength() * k.GetC() * k.GetRadius() * sign * amount;
            const std::vector<V3> d = k.GetDisplacements(kCentre, kGrab, amount, points);
            const std::vector<V2> d2 = k.GetDisplacements2d(kCentre2, kGrab2, amount, points2);
            ASSERT_EQ(d.size(), points.size());
            ASSERT_EQ(d2.size(), points2.size());
            for (size_t i = 0; i < points.size(); ++i) {
                const V3 r = points[i] - kCentre;
                const V2 r2 = points2[i] - kCentre2;
                V3 u;
                V2 u2;
                switch (type) {
                case Type::Twist:
                    u = k.EvaluateTwist(r, k.GetTwistAxis() * factor);
                    u2 = k.EvaluateTwist2d(r2, factor);
                    break;
                case Type::Scale:
                    u = k.EvaluateScale(r, factor);
                    u2 = k.EvaluateScale2d(r2, factor);
                    break;
                case Type::Pinch:
                    u = k.EvaluatePinch(r, k.GetLoadMatrix() * factor);
                    u2 = k.EvaluatePinch2d(r2, k.GetLoadMatrix2d() * factor);
                    break;
                default:
                    u = k.EvaluateAffine(r, k.GetLoadMatrix() * factor);
                    u2 = k.EvaluateAffine2d(r2, k.GetLoadMatrix2d() * factor);
                }
                // With five points the weights are 0, 0.5, 0.71, 0.87 and 1, so the root stays put
                // and the tip gets the full displacement.
                const float w = std::sqrt(float(i) / 4.0f);
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(d[i][j], u[j] * w, 1e-6f + 1e-5f * std::fabs(u[j])) << int(type) << " point " << i;
                for (int j = 0; j < 2; ++j)
                    EXPECT_NEAR(d2[i][j], u2[j] * w, 1e-6f + 1e-5f * std::fabs(u2[j])) << int(type) << " point " << i;
            }
            EXPECT_EQ(d.front().LengthSquared(), 0.0f);
            EXPECT_GT(d.back().LengthSquared(), 0.0f);
            // Nothing moves for a zero amount, in either evaluation mode.
            for (int integration : {0, 1}) {
                // The mode stays at 1 after this loop; the next sign starts from a newly
                // configured object.
                k.SetIntegration(integration);
                for (const V3& z : k.GetDisplacements(kCentre, kGrab, 0.0f, points))
                    EXPECT_EQ(z.LengthSquared(), 0.0f);
                for (const V2& z : k.GetDisplacements2d(kCentre2, kGrab2, 0.0f, points2))
                    EXPECT_EQ(z.LengthSquared(), 0.0f);
            }
        }
    }
}

TEST(KelvinletDisplacements, UnpinnedGrabIgnoresAmountAndSign)
{
    K k = Configured(Type::Grab);
    // Two points give the falloff weights 0 and 1, so the second displacement can be compared with
    // the bare formula.
    const std::vector<V3> points = {V3(0.0f, 0.0f, 0.0f), V3(0.1f, 0.5f, 0.2f)};
    const std::vector<V3> d = k.GetDisplacements(kCentre, kGrab, 0.25f, points);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].LengthSquared(), 0.0f);
    // An unpinned grab scales with strength alone. Radius and c are not factors here, unlike in
    // its mirrored form.
    const V3 expected = k.EvaluateGrabKernel(points[1] - kCentre) * (kGrab * k.GetStrength());
    for (int j = 0; j < 3; ++j)
        EXPECT_FLOAT_EQ(d[1][j], expected[j]);
    k.SetLoadSign(-1.0f);
    k.SetIntegration(1);
    // The amount goes from 0.25 to 7, the sign is flipped and integration is switched on, all at
    // once. An equal result shows that none of the three reaches this path.
    const std::vector<V3> same = k.GetDisplacements(kCentre, kGrab, 7.0f, points);
    for (int j = 0; j < 3; ++j)
        EXPECT_FLOAT_EQ(same[1][j], d[1][j]);
}

TEST(KelvinletDisplacements, PinnedGrabKeepsTheRootAndMovesTheCentreByHalfTheTarget)
{
    for (bool multiscale : {false, true}) {
        K k = Configured(Type::Grab, true);
        k.SetUseMultiscale(multiscale);
        std::vector<V3> points = Strand(6);
        // Placing a strand point exactly on the centre lets the displacement there be read
        // directly. The root at index 0 must stay as generated, since it is the pinned point.
        points[3] = kCentre;
        const std::vector<V3> d = k.GetDisplacements(kCentre, kGrab, 0.0f, points);
        ASSERT_EQ(d.size(), points.size());
        EXPECT_LT(d[0].Length(), 1e-5f);
        // Half of strength times grab: 1.3 * 0.5 * (0.3, -0.2, 0.1) = (0.195, -0.13, 0.065). The
        // amount passed is 0, so a pinned grab doesn't depend on it either.
        const V3 target = kGrab * (k.GetStrength() * 0.5f);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(d[3][j], target[j], 1e-4f);
        // No falloff: the point after the root already moves.
        EXPECT_GT(d[1].Length(), 1e-4f);

        std::vector<V2> points2 = Strand2d(6);
        points2[2] = kCentre2;
        const std::vector<V2> d2 = k.GetDisplacements2d(kCentre2, kGrab2, 0.0f, points2);
        EXPECT_LT(d2[0].Length(), 1e-5f);
        const V2 target2 = kGrab2 * (k.GetStrength() * 0.5f);
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(d2[2][j], target2[j], 1e-4f);

        // Mirrored: the root stays, the centre and its image reach their own targets.
        M34 mirror = M34::Identity();
        mirror(0, 0) = -1.0f;
        mirror(0, 3) = 1.0f;  // x -> 1 - x
        // The centre's image is (0.85, 0.4, 0.35). The pinned solve now has three conditions to
        // meet together: a still root, and a target at each of the two load points.
        const V3 image = Geometry::TransformPoint(mirror, kCentre);
        points[4] = image;
        const std::vector<V3> dm = k.GetDisplacementsMirror(kCentre, kGrab, 0.0f, points, mirror);
        EXPECT_LT(dm[0].Length(), 1e-5f);
        // The grab is a direction, so it is transformed without the mirror's translation and
        // becomes (-0.3, -0.2, 0.1).
        const V3 imageTarget = Geometry::TransformVector(mirror, kGrab) * (k.GetStrength() * 0.5f);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(dm[3][j], target[j], 1e-4f);
            EXPECT_NEAR(dm[4][j], imageTarget[j], 1e-4f);
        }
        // The 2D call takes the second load point and its grab directly instead of a matrix, so
        // the caller does the mirroring by hand.
        const V2 image2(1.0f - kCentre2.x(), kCentre2.y());
        const V2 imageGrab2(-kGrab2.x(), kGrab2.y());
        points2[4] = image2;
        const std::vector<V2> dm2 =
            k.GetDisplacements2dMirror(kCentre2, kGrab2, image2, imageGrab2, 0.0f, points2);
        EXPECT_LT(dm2[0].Length(), 1e-5f);
        for (int j = 0; j < 2; ++j) {
            EXPECT_NEAR(dm2[2][j], target2[j], 1e-4f);
            EXPECT_NEAR(dm2[4][j], imageGrab2[j] * k.GetStrength() * 0.5f, 1e-4f);
        }
    }
}

// Two coinciding load points make the pinned system singular; the result stays finite with the
// root still.
TEST(KelvinletDisplacements, SingularPinnedSystemsStayFinite)
{
    K k = Configured(Type::Grab, true);
    std::vector<V3> points = Strand(4);
    M34 onPlane = M34::Identity();
    onPlane(0, 0) = -1.0f;
    onPlane(0, 3) = 2.0f * kCentre.x();  // the centre lies on the mirror plane
    // Three ways for load points to coincide: the centre on the pinned root; the same with an
    // identity mirror, which puts the image there as well; and a centre that x -> 0.3 - x maps
    // onto itself. Equal points give equal rows in the system, so it has no unique solution.
    const std::vector<std::vector<V3>> results = {
        k.GetDisplacements(points[0], kGrab, 0.0f, points),
        k.GetDisplacementsMirror(points[0], kGrab, 0.0f, points, M34::Identity()),
        k.GetDisplacementsMirror(kCentre, kGrab, 0.0f, points, onPlane),
    };
    for (const std::vector<V3>& d : results) {
        ASSERT_EQ(d.size(), points.size());
        EXPECT_LT(d[0].Length(), 1e-5f);
        for (const V3& v : d)
            for (int j = 0; j < 3; ++j)
                EXPECT_TRUE(std::isfinite(v[j]));
    }
    const std::vector<V2> points2 = Strand2d(4);
    // The same in 2D: first the centre on the root, then two loads at one point.
    for (const std::vector<V2>& d : {k.GetDisplacements2d(points2[0], kGrab2, 0.0f, points2),
                                     k.GetDisplacements2dMirror(kCentre2, kGrab2, kCentre2, kGrab2, 0.0f, points2)}) {
        EXPECT_LT(d[0].Length(), 1e-5f);
        for (const V2& v : d)
            EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]));
    }
}

TEST(KelvinletDisplacements, MirrorThroughTheCentreCancelsTwistAndDoublesScaleAndPinch)
{
    // A mirror plane through the centre maps the centre onto itself.
    M34 mirror = M34::Identity();
    // Maps y to 0.8 - y, which leaves the centre's y of 0.4 unchanged, so both loads act from the
    // same point.
    mirror(1, 1) = -1.0f;
    mirror(1, 3) = 2.0f * kCentre.y();
    const std::vector<V3> points = Strand(5);
    for (Type type : {Type::Twist, Type::Scale, Type::Pinch}) {
        const K k = Configured(type);
        const std::vector<V3> single = k.GetDisplacements(kCentre, kGrab, 0.5f, points);
        // Twist cancels only if the image uses the whole axis negated. Mirroring the axis as a
        // rotation vector would turn (0.2, 0.5, 1) into (-0.2, 0.5, -1) and leave a sum of (0, 1,
        // 0). Pinch doubles only if the image keeps the load matrix as it is, although this mirror
        // would flip the sign of its (0, 1) entry.
        const std::vector<V3> mirrored = k.GetDisplacementsMirror(kCentre, kGrab, 0.5f, points, mirror);
        for (size_t i = 0; i < points.size(); ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(mirrored[i][j], type == Type::Twist ? 0.0f : 2.0f * single[i][j], 1e-6f)
                    << int(type) << " point " << i;
    }
    const std::vector<V2> points2 = Strand2d(5);
    for (Type type : {Type::Twist, Type::Scale, Type::Pinch}) {
        const K k = Configured(type);
        const std::vector<V2> single = k.GetDisplacements2d(kCentre2, kGrab2, 0.5f, points2);
        // Passing the same centre twice stands for a mirror through it. Twist must still cancel,
        // so the sign change of the second load comes from the mirrored call and not from its
        // arguments.
        const std::vector<V2> mirrored = k.GetDisplacements2dMirror(kCentre2, kGrab2, kCentre2, kGrab2, 0.5f, points2);
        for (size_t i = 0; i < points2.size(); ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_NEAR(mirrored[i][j], type == Type::Twist ? 0.0f : 2.0f * single[i][j], 1e-6f);
    }
    // The unpinned mirrored grab carries radius * c * strength on both loads.
    K grab = Configured(Type::Grab);
    const std::vector<V3> d = grab.GetDisplacementsMirror(kCentre, kGrab, 0.0f, points, mirror);
    const float scale = grab.GetRadius() * grab.GetC() * grab.GetStrength();
    const V3 p = points.back();
    // The last point has falloff weight 1, so no weight appears here. Both loads share one kernel,
    // as their centres coincide, and the y parts of the grabs cancel: (0.3, -0.2, 0.1) + (0.3,
    // 0.2, 0.1) = (0.6, 0, 0.2).
    const V3 expected = grab.EvaluateGrabKernel(p - kCentre) * (kGrab * scale) +
                        grab.EvaluateGrabKernel(p - kCentre) * (Geometry::TransformVector(mirror, kGrab) * scale);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(d.back()[j], expected[j], 1e-5f);
}

TEST(KelvinletDisplacements, RungeKuttaIsSecondOrderCloseToDirect)
{
    const std::vector<V3> points = Strand(4);
    for (Type type : kFieldTypes) {
        K k = Configured(type);
        // Zero marks the first pass, which has no earlier difference to compare with. The ratio is
        // checked only at the second amount.
        float previous = 0.0f;
        for (float amount : {0.02f, 0.01f}) {
            k.SetIntegration(0);
            const std::vector<V3> direct = k.GetDisplacements(kCentre, kGrab, amount, points);
            k.SetIntegration(1);
            const std::vector<V3> integrated = k.GetDisplacements(kCentre, kGrab, amount, points);
            // The direct result is a single straight step along the velocity at the start, so the
            // two modes differ from the square of the amount onwards. The last point is used
            // because its falloff weight is 1.
            const float difference = (integrated.back() - direct.back()).Length();
            const float size = direct.back().Length();
            EXPECT_GT(size, 0.0f);
            EXPECT_LT(difference, 0.05f * size) << int(type);
            if (previous > 0.0f) {  // halving the step divides a second-order difference by four
                EXPECT_NEAR(difference / previous, 0.25f, 0.08f) << int(type);
            }
            previous = difference;
        }
    }
}

// One fourth-order step of the load's velocity field, written out here from the point formula.
TEST(KelvinletDisplacements, RungeKuttaTakesOneClassicalStep)
{
    const std::vector<V3> points = Strand(3);
    K k = Configured(Type::Twist);
    k.SetIntegration(1);
    const float h = 0.4f;
    // No amount in the factor here: it is the step length h instead. Multiplying it in as well
    // would count it twice.
    const float factor = k.GetStrength() * k.GetC() * k.GetRadius() * k.GetLoadSign();
    auto v = [&](const V3& x) { return k.EvaluateTwist(x - kCentre, k.GetTwistAxis() * factor); };
    const V3 p = points.back();
    const V3 k1 = v(p);
    // The field is sampled again at displaced positions, which is what separates this from the
    // direct mode; the centre stays fixed during the step.
    const V3 k2 = v(p + k1 * (0.5f * h));
    const V3 k3 = v(p + k2 * (0.5f * h));
    const V3 k4 = v(p + k3 * h);
    const V3 expected = (k1 + k2 * 2.0f + k3 * 2.0f + k4) * (h / 6.0f);
    // Only the last point is compared, since its weight of 1 leaves the step unscaled.
    const V3 actual = k.GetDisplacements(kCentre, kGrab, h, points).back();
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(actual[j], expected[j], 1e-5f * expected.Length());
}

TEST(KelvinletDisplacements, ShortListsAndRefusals)
{
    const std::vector<V3> none;
    const std::vector<V2> none2;
    const std::vector<V3> one = {V3(0.5f, 0.5f, 0.5f)};
    const std::vector<V2> one2 = {V2(0.5f, 0.5f)};
    for (Type type : {Type::Grab, Type::Twist, Type::Scale, Type::Pinch, Type::Affine}) {
        const K k = Configured(type);
        // An unpinned load needs no root, so an empty list is a valid input and gives an empty
        // result.
        EXPECT_TRUE(k.GetDisplacements(kCentre, kGrab, 1.0f, none).empty());
        EXPECT_TRUE(k.GetDisplacements2d(kCentre2, kGrab2, 1.0f, none2).empty());
        // A single point under falloff is its own root and stays.
        const std::vector<V3> d = k.GetDisplacements(kCentre, kGrab, 1.0f, one);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].LengthSquared(), 0.0f) << int(type);
        EXPECT_EQ(k.GetDisplacements2d(kCentre2, kGrab2, 1.0f, one2)[0].LengthSquared(), 0.0f);
    }
    const K pinned = Configured(Type::Grab, true);
    // A pinned grab has to read the root to hold it still, so an empty list throws instead of
    // returning an empty result.
    EXPECT_THROW(pinned.GetDisplacements(kCentre, kGrab, 1.0f, none), std::out_of_range);
    EXPECT_THROW(pinned.GetDisplacements2d(kCentre2, kGrab2, 1.0f, none2), std::out_of_range);

    // Each refusal throws the fixed text and reports its own message.
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::logic_error& e) {
            const AssertFailure* failure = AssertManagerInstance()->GetLatestFailure();
            if (std::string(e.what()) != "Assert failed" || failure == nullptr || !failure->message)
                return "unexpected failure";
            return failure->message.get();
        }
        return "no failure";
    };
    K unknown;
    // The value 5 must not belong to a type. Adding an enumerator with that value would make the
    // four checks on this object fail.
    unknown.SetType(static_cast<Type>(5));
    const std::string unknown3 = "Unknown Kelvinlet type";
    const std::string unknown2 = "Unknown Kelvinlet brush type";
    const std::string mirrorAffine = "Kelvinlet mirorring not supported for general affine loads";
    EXPECT_EQ(message([&] { unknown.GetDisplacements(kCentre, kGrab, 1.0f, one); }), unknown3);
    EXPECT_EQ(message([&] { unknown.GetDisplacementsMirror(kCentre, kGrab, 1.0f, one, M34::Identity()); }),
              unknown3);
    EXPECT_EQ(message([&] { unknown.GetDisplacements2d(kCentre2, kGrab2, 1.0f, one2); }), unknown2);
    EXPECT_EQ(message([&] { unknown.GetDisplacements2dMirror(kCentre2, kGrab2, kCentre2, kGrab2, 1.0f, one2); }),
              unknown2);
    const K affine = Configured(Type::Affine);
    // The point list is empty on purpose: the refusal has to come before any early return for
    // empty input. Plain affine displacements accept an empty list, so only the mirrored calls
    // refuse.
    EXPECT_EQ(message([&] { affine.GetDisplacementsMirror(kCentre, kGrab, 1.0f, none, M34::Identity()); }),
              mirrorAffine);
    EXPECT_EQ(message([&] { affine.GetDisplacements2dMirror(kCentre2, kGrab2, kCentre2, kGrab2, 1.0f, none2); }),
              mirrorAffine);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
