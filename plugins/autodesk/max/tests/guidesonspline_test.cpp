// Guides on Spline: roots along the splines of a shape, checked against an independent replay of
// the random draws (stream key, per-spline restart, five draws per root in a fixed order), and the
// modifier as the host uses it.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "nativetools/random.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/testshapes.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesonsplinemodifier.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace guidesonspline_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kv::GuidesOnSplineModifier;
using Kv::GuidesOnSplineSettings;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using testing_host::KnotList;
using Gos = GuidesOnSplineModifier;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// Ignores the position along the spline, so a build with it scales a whole set of strands alike.
// The default 1 leaves the lengths as the settings give them, and a negative value makes strands
// grow backwards.
class ConstantCurve : public Kv::ICurve {
public:
    explicit ConstantCurve(float value = 1.0f) : value_(value) {}
    float Evaluate(float) const override { return value_; }

private:
    float value_;
};

// Runs from 0.5 at the start of a spline to 1.5 at its end. No two positions share a value, so a
// root whose curve is read at another root's position shows up as a wrong length.
class RampCurve : public Kv::ICurve {
public:
    float Evaluate(float s) const override { return 0.5f + s; }
};

// The splines of a fresh editable shape, kept alive with it.
struct SplineSet {
    // The pointers collected here lead into the shape's own splines, so they hold only while this
    // set lives. The destructor deletes the shape, so a set must not be copied: two copies would
    // delete it twice.
    explicit SplineSet(const std::vector<KnotList>& knots) : shape(testing_host::NewSplineShape(knots))
    {
        for (int i = 0; i < shape->shape.splineCount; ++i)
            splines.push_back(shape->shape.GetSpline(i));
    }
    ~SplineSet() { shape->DeleteThis(); }
    SplineShape* shape;
    std::vector<Spline3D*> splines;
};

struct Strand {
    Matrix3 frame;
    std::vector<Vector3> points;  // object space
};

// Reads the strands back one at a time: the topology gives the first vertex and the point count,
// which then select the range to fetch. The result is a copy in object space, so it can outlive
// the guides and be compared directly with spline positions.
std::vector<Strand> StrandsOf(const Kv::Guides& guides)
{
    std::vector<Strand> strands(static_cast<size_t>(guides.GetStrandCount()));
    for (int32_t s = 0; s < guides.GetStrandCount(); ++s) {
        Tavrin::Kavrilon::StrandTopology topology;
        guides.GetStrandTopologies(s, 1, &topology);
        Matrix34 m;
        guides.GetStrandToObjectTransforms(s, 1, &m);
        strands[s].frame = Tavrin::Plugins::ToMatrix3(m);
        strands[s].points.resize(static_cast<size_t>(topology.pointCount));
        guides.GetVertices(topology.firstVertexIndex, topology.pointCount, strands[s].points.data(), CoordinateSpace::Object);
    }
    return strands;
}

// Runs the generator without a modifier or scene. The shape and the guides both die on return,
// which works because StrandsOf has copied the frames and points out by then. A default curve
// argument lives until the calling expression ends.
std::vector<Strand> Build(const std::vector<KnotList>& knots, const GuidesOnSplineSettings& settings,
                          const Kv::ICurve& curve = ConstantCurve())
{
    SplineSet set(knots);
    Kv::Guides guides;
    Kv::BuildGuidesOnSplines(set.splines, settings, curve, guides);
    return StrandsOf(guides);
}

// Measures straight from root to tip, which equals the strand's length because the points lie
// evenly along a line. The sign is lost, so a strand grown backwards has to be checked against its
// Z axis instead.
float StrandLength(const Strand& strand) { return (strand.points.back() - strand.points.front()).Length(); }

// Covers the three axis rows and the translation in row 3, since a zero-length direction that gets
// normalized could spoil one and leave the others sound.
bool Finite(const Matrix3& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m[r][c]))
                return false;
    return true;
}

const KnotList kAlongX = {Point3(0, 0, 0), Point3(10, 0, 0), Point3(20, 0, 0)};
const KnotList kBent = {Point3(0, 0, 5), Point3(10, 0, 5), Point3(10, 10, 5), Point3(20, 10, 5)};

// The draws of one spline, replayed from the stream key alone: five numbers per root.
struct RootDraws {
    // The fields stand in the order in which the numbers are drawn, and ReplayDraws fills them in
    // that order.
    float position, x, y, z, length;
};

// The seed goes into the key and the spline's index picks the stream, so each call starts afresh
// whatever the earlier splines used. With six roots, root 2 of a spline takes numbers 10 to 14 of
// its stream, counted from 0.
std::vector<RootDraws> ReplayDraws(int seed, uint32_t splineIndex, int roots)
{
    Tavrin::RandomGenerator stream(Tavrin::RandomKey(4, 2, 0, static_cast<uint32_t>(seed)), splineIndex);
    std::vector<RootDraws> draws(static_cast<size_t>(roots));
    for (RootDraws& d : draws) {
        // Each draw is a statement of its own to fix the order. As arguments of one function call
        // they could be evaluated in a different order and land in the wrong fields.
        d.position = stream.NextUnitFloat();
        d.x = stream.NextUnitFloat();
        d.y = stream.NextUnitFloat();
        d.z = stream.NextUnitFloat();
        d.length = stream.NextUnitFloat();
    }
    return draws;
}

// A point through rotations about X, then Y, then Z in double precision, and the root frame.
Point3 TipOf(const RootDraws& d, const GuidesOnSplineSettings& s, double length, const Matrix3& rootFrame)
{
    // The draw is added on top of the fixed twist rather than centred on it: a twist of 0.3 with a
    // randomize of 1.0 and a draw of 0.5 gives an angle of 0.8 radians.
    const double ax = s.twist[0] + d.x * s.randomize[0];
    const double ay = s.twist[1] + d.y * s.randomize[1];
    const double az = s.twist[2] + d.z * s.randomize[2];
    // Row vectors: (0, 0, L) turned about Z, then Y, then X, then into the root frame.
    double v[3] = {0.0, 0.0, length};
    // Turns v in the plane of axes a and b, carrying a towards b for a positive angle. Both new
    // values are computed before either is stored, because each needs the two old ones.
    auto turn = [&](int a, int b, double angle) {
        const double c = std::cos(angle), sn = std::sin(angle);
        const double va = v[a] * c - v[b] * sn;
        const double vb = v[a] * sn + v[b] * c;
        v[a] = va;
        v[b] = vb;
    };
    // This turn leaves (0, 0, L) as it is, because x and y are both still 0. The tip therefore
    // depends on the Y and X angles, and on the order of those two turns.
    turn(0, 1, az);
    // The axes are passed as (2, 0), not (0, 2), so that a positive angle about Y carries Z
    // towards X; swapping them would reverse the turn.
    turn(2, 0, ay);
    turn(1, 2, ax);
    // A row vector times the frame is the sum of its rows weighted by x, y and z, plus the
    // translation row, which is the root itself.
    Point3 out = rootFrame.GetTrans();
    for (int r = 0; r < 3; ++r)
        out += rootFrame.GetRow(r) * static_cast<float>(v[r]);
    return out;
}

// Uniform roots include both ends, so three roots on a spline from 0 to 20 stand at 0, 10 and 20.
// The count applies to each spline, giving 2 + 2 roots for two splines. At the knots it plays no
// part: four knots and two knots give six roots although the count is 7.
TEST(GuidesOnSpline, RootsFollowTheMethod)
{
    struct Case {
        const char* name;
        int method;
        int count;
        std::vector<KnotList> splines;
        std::vector<Point3> roots;
    };
    const std::vector<Case> cases = {
        {"uniform, three roots", 0, 3, {kAlongX}, {Point3(0, 0, 0), Point3(10, 0, 0), Point3(20, 0, 0)}},
        {"uniform on two splines", 0, 2, {kAlongX, {Point3(0, 5, 0), Point3(0, 5, 8)}},
         {Point3(0, 0, 0), Point3(20, 0, 0), Point3(0, 5, 0), Point3(0, 5, 8)}},
        {"at the knots, the count ignored", 2, 7, {kBent, {Point3(1, 1, 1), Point3(2, 2, 2)}},
         {Point3(0, 0, 5), Point3(10, 0, 5), Point3(10, 10, 5), Point3(20, 10, 5), Point3(1, 1, 1), Point3(2, 2, 2)}},
        {"one root sits at the start", 0, 1, {kAlongX}, {Point3(0, 0, 0)}},
        {"a method outside the range gives none", 3, 5, {kAlongX}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuidesOnSplineSettings settings;
        settings.method = c.method;
        settings.count = c.count;
        const std::vector<Strand> strands = Build(c.splines, settings);
        // Must stop the test on a mismatch, since the loop below uses the strand index to read the
        // expected roots.
        ASSERT_EQ(strands.size(), c.roots.size());
        for (size_t i = 0; i < strands.size(); ++i) {
            EXPECT_NEAR((strands[i].frame.GetTrans() - c.roots[i]).Length(), 0.0f, 1e-4f) << i;
            // No case sets a point count, so this also pins the default of ten points per strand.
            EXPECT_EQ(strands[i].points.size(), 10u);
        }
    }
}

// Rebuilds position, length and tip of twelve random roots from the seed alone. A draw added,
// dropped or reordered in the generator shifts the later numbers and fails here, which matters
// because the same seed would then no longer give the same hair.
TEST(GuidesOnSpline, DrawsMatchAnIndependentReplayOfTheStreams)
{
    GuidesOnSplineSettings settings;
    settings.method = 1;
    settings.count = 6;
    settings.randomSeed = 77;
    settings.twist[0] = 0.3f;
    settings.twist[2] = -0.2f;
    settings.randomize[0] = 1.0f;
    settings.randomize[1] = 2.0f;
    settings.randomize[2] = 3.0f;
    settings.length = 40.0f;
    settings.lengthRandomness = 0.5f;
    const std::vector<KnotList> knots = {kAlongX, kBent};
    SplineSet set(knots);
    // The curve is read at each root's own position along its spline.
    Kv::Guides guides;
    Kv::BuildGuidesOnSplines(set.splines, settings, RampCurve(), guides);
    const std::vector<Strand> strands = StrandsOf(guides);
    ASSERT_EQ(strands.size(), 12u);

    // The same roots with every rotation off give each root's own frame.
    GuidesOnSplineSettings plain = settings;
    // Turning the angles off must not change how many numbers a root draws, or the plain roots
    // would land elsewhere and their frames would not belong to the strands under test. The
    // different curve does no harm, as only the frames are used.
    plain.twist[0] = plain.twist[2] = 0.0f;
    plain.randomize[0] = plain.randomize[1] = plain.randomize[2] = 0.0f;
    Kv::Guides plainGuides;
    Kv::BuildGuidesOnSplines(set.splines, plain, ConstantCurve(), plainGuides);
    const std::vector<Strand> frames = StrandsOf(plainGuides);

    for (uint32_t i = 0; i < 2; ++i) {
        const std::vector<RootDraws> draws = ReplayDraws(77, i, 6);
        for (int k = 0; k < 6; ++k) {
            // Strands are stored spline by spline, six to each, so root k of the second spline is
            // strand 6 + k.
            const Strand& strand = strands[i * 6 + static_cast<size_t>(k)];
            const RootDraws& d = draws[static_cast<size_t>(k)];
            const Point3 root = set.splines[i]->InterpCurve3D(d.position, PARAM_SIMPLE);
            EXPECT_NEAR((strand.frame.GetTrans() - root).Length(), 0.0f, 1e-4f) << i << " " << k;
            // Randomness shortens the strand and the curve then scales it. A length draw of 0.5 at
            // position 0.25 gives 40 * 0.75 * 0.75 = 22.5.
            const double length = 40.0 * (1.0 - d.length * 0.5) * (0.5 + d.position);
            EXPECT_NEAR(StrandLength(strand), length, 1e-3) << i << " " << k;
            const Point3 tip = TipOf(d, settings, length, frames[i * 6 + static_cast<size_t>(k)].frame);
            const Vector3 got = strand.points.back();
            EXPECT_NEAR((Point3(got.x(), got.y(), got.z()) - tip).Length(), 0.0f, 2e-3f) << i << " " << k;
        }
    }
}

// Lengthening the first spline from three knots to six must leave the second spline's strands
// alone. With one stream shared by all splines, the three extra roots would use up fifteen numbers
// and turn every later strand.
TEST(GuidesOnSpline, ASplinesStrandsDoNotDependOnTheOtherSplines)
{
    GuidesOnSplineSettings settings;
    settings.method = 2;
    settings.randomize[0] = settings.randomize[1] = settings.randomize[2] = 2.0f;
    const KnotList shortA = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)};
    const KnotList longA = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(3, 0, 0), Point3(4, 0, 0),
                            Point3(5, 0, 0)};
    const std::vector<Strand> first = Build({shortA, kBent}, settings);
    const std::vector<Strand> second = Build({longA, kBent}, settings);
    ASSERT_EQ(first.size(), 7u);
    ASSERT_EQ(second.size(), 10u);
    for (size_t k = 0; k < 4; ++k) {
        // The bent spline starts after three roots in one build and after six in the other. The
        // comparison is exact, because equal draws and equal knots must go through the same
        // arithmetic.
        EXPECT_TRUE(first[3 + k].frame == second[6 + k].frame) << k;
        EXPECT_EQ(first[3 + k].points, second[6 + k].points) << k;
    }
    // Another seed turns every strand.
    settings.randomSeed = 3;
    const std::vector<Strand> reseeded = Build({shortA, kBent}, settings);
    for (size_t k = 0; k < first.size(); ++k)
        EXPECT_FALSE(first[k].frame.Equals(reseeded[k].frame, 1e-4f)) << k;
}

// A curl of 1 turns each root 0.01 radians further than the one before, so the fifth root of a
// spline stands at 0.04. The second line has the same direction as the first, so its frames must
// match root for root if the sum starts again at zero.
TEST(GuidesOnSpline, CurlAccumulatesAlongEachSplineAndRestartsOnTheNext)
{
    GuidesOnSplineSettings settings;
    settings.method = 0;
    settings.count = 5;
    settings.curl[0] = 1.0f;
    const KnotList secondLine = {Point3(0, 0, 30), Point3(10, 0, 30), Point3(20, 0, 30)};
    const std::vector<Strand> strands = Build({kAlongX, secondLine}, settings);
    ASSERT_EQ(strands.size(), 10u);
    for (int k = 0; k < 5; ++k) {
        const Point3 y0 = strands[0].frame.GetRow(1);
        const Point3 yk = strands[static_cast<size_t>(k)].frame.GetRow(1);
        // The clamp keeps the dot product in the domain of acos: rounding can push the product of
        // two unit vectors slightly above 1, which would give NaN even at k = 0, where the angle
        // is 0.
        EXPECT_NEAR(std::acos(std::clamp(DotProd(y0, yk), -1.0f, 1.0f)), 0.01f * static_cast<float>(k), 1e-4f) << k;
        // The X axis is the axis of the turn.
        EXPECT_NEAR((strands[0].frame.GetRow(0) - strands[static_cast<size_t>(k)].frame.GetRow(0)).Length(), 0.0f, 1e-5f);
        const Matrix3& other = strands[5 + static_cast<size_t>(k)].frame;
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR((other.GetRow(r) - strands[static_cast<size_t>(k)].frame.GetRow(r)).Length(), 0.0f, 1e-3f)
                << "the second spline starts its curl afresh";
    }
}

// A side vector derived from the tangent alone would flip where the spline turns back, and the
// hair would jump to the other side. Each root's Z axis must therefore stay within 90 degrees of
// the first one's.
TEST(GuidesOnSpline, SideVectorsKeepTheFirstRootsOrientation)
{
    // Out along X and back again: the tangent reverses half way.
    const KnotList hairpin = {Point3(0, 0, 0), Point3(10, 0, 0), Point3(10, 0, 2), Point3(0, 0, 2)};
    GuidesOnSplineSettings settings;
    settings.method = 0;
    settings.count = 9;
    const std::vector<Strand> strands = Build({hairpin}, settings);
    ASSERT_EQ(strands.size(), 9u);
    // Z is the opposite of the side vector.
    const Point3 first = strands[0].frame.GetRow(2);
    // Guards the test itself: if no tangent on this spline were reversed, the check on the Z axes
    // would pass without proving anything. The Y row carries the tangent.
    bool reversedTangent = false;
    for (const Strand& strand : strands) {
        EXPECT_GE(DotProd(strand.frame.GetRow(2), first), -1e-6f);
        reversedTangent = reversedTangent || DotProd(strand.frame.GetRow(1), strands[0].frame.GetRow(1)) < 0.0f;
    }
    EXPECT_TRUE(reversedTangent) << "the spline does turn back";
}

// These inputs leave a root without a usable direction or neighbour, as with a single knot or
// coincident knots, where a difference of positions is missing or zero. The frame must still have
// finite, unit-length axes.
TEST(GuidesOnSpline, DegenerateRootsGetFiniteOrthonormalFrames)
{
    struct Case {
        const char* name;
        int method;
        int count;
        KnotList knots;
    };
    const std::vector<Case> cases = {
        {"one root", 0, 1, kAlongX},
        {"one knot", 2, 1, {Point3(3, 4, 5)}},
        {"one knot at the origin", 2, 1, {Point3(0, 0, 0)}},
        {"along the Y axis", 0, 4, {Point3(0, 0, 0), Point3(0, 10, 0)}},
        {"coincident knots", 2, 3, {Point3(1, 1, 1), Point3(1, 1, 1), Point3(1, 1, 1)}},
        {"the spline's end", 0, 2, {Point3(0, 0, 0), Point3(0, 0, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuidesOnSplineSettings settings;
        settings.method = c.method;
        settings.count = c.count;
        // A random turn about Y is switched on so that the frames are checked after rotation and
        // not just as first built.
        settings.randomize[1] = 1.0f;
        const std::vector<Strand> strands = Build({c.knots}, settings);
        ASSERT_FALSE(strands.empty());
        for (const Strand& strand : strands) {
            ASSERT_TRUE(Finite(strand.frame));
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(strand.frame.GetRow(r).Length(), 1.0f, 1e-5f);
            EXPECT_NEAR(DotProd(strand.frame.GetRow(0), strand.frame.GetRow(1)), 0.0f, 1e-5f);
            EXPECT_NEAR(DotProd(strand.frame.GetRow(0), strand.frame.GetRow(2)), 0.0f, 1e-5f);
            for (const Vector3& p : strand.points)
                EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
        }
    }
    // At the end of a bent spline the last root takes the last piece's direction, not the one
    // of the root before it.
    GuidesOnSplineSettings settings;
    // The second of the three roots falls on the middle piece, which runs along Y, while the last
    // stands at the end of a piece along X. Its Z axis must be perpendicular to X.
    settings.method = 0;
    settings.count = 3;
    const std::vector<Strand> bent = Build({{Point3(0, 0, 0), Point3(10, 0, 0), Point3(10, 10, 0), Point3(20, 10, 0)}}, settings);
    EXPECT_NEAR(DotProd(bent.back().frame.GetRow(2), Point3(1, 0, 0)), 0.0f, 1e-5f);
    // At the end of a straight spline the last root keeps the spline's direction.
    settings.method = 0;
    // The two roots are the two ends of one line, so the last, which has no root after it, must
    // get the same axes as the first.
    settings.count = 2;
    const std::vector<Strand> ends = Build({{Point3(0, 0, 0), Point3(0, 0, 10)}}, settings);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR((ends[0].frame.GetRow(r) - ends[1].frame.GetRow(r)).Length(), 0.0f, 1e-5f) << r;
}

// Ten points make nine steps, so a length of 12 gives steps of 12 / 9, about 1.33. With the ramp,
// roots at 0, 0.25, 0.5, 0.75 and 1 get lengths 6, 9, 12, 15 and 18.
TEST(GuidesOnSpline, LengthsFollowTheRandomnessAndTheCurve)
{
    GuidesOnSplineSettings settings;
    settings.method = 0;
    settings.count = 5;
    settings.lengthRandomness = 0.0f;
    settings.length = 12.0f;
    for (const Strand& strand : Build({kAlongX}, settings)) {
        EXPECT_FLOAT_EQ(StrandLength(strand), 12.0f);
        // Evenly spaced points from the root.
        for (size_t l = 1; l < strand.points.size(); ++l)
            EXPECT_NEAR((strand.points[l] - strand.points[l - 1]).Length(), 12.0f / 9.0f, 1e-4f);
    }
    const std::vector<Strand> ramp = Build({kAlongX}, settings, RampCurve());
    for (size_t k = 0; k < ramp.size(); ++k)
        EXPECT_NEAR(StrandLength(ramp[k]), 12.0f * (0.5f + 0.25f * static_cast<float>(k)), 1e-4f) << k;
    // A curve below 0 turns the strand the other way along its Z axis.
    const std::vector<Strand> negative = Build({kAlongX}, settings, ConstantCurve(-1.0f));
    // Projects the strand onto its root's Z axis to keep the sign: the result is -12, where
    // StrandLength would report 12.
    const Point3 z = negative[0].frame.GetRow(2);
    const Vector3 step = negative[0].points.back() - negative[0].points.front();
    EXPECT_NEAR(step.x() * z.x + step.y() * z.y + step.z() * z.z, -12.0f, 1e-4f);
}

// 999999999 roots of ten points come to nearly ten thousand million, beyond a 32-bit index. The
// total has to be checked before the buffers are sized, or the call would try to reserve memory
// for all of them first.
TEST(GuidesOnSpline, TooManyPointsAreRefusedBeforeAnythingIsAllocated)
{
    GuidesOnSplineSettings settings;
    settings.method = 0;
    settings.count = 999999999;
    settings.pointCount = 10;
    SplineSet set({kAlongX});
    Kv::Guides guides;
    EXPECT_THROW(Kv::BuildGuidesOnSplines(set.splines, settings, ConstantCurve(), guides), std::length_error);
}

// ---- the modifier in the host ----

using strandobjects_testing::PluginSession;

// CreateInstance returns an untyped pointer, so it is cast to Modifier first and then down to the
// class. A null result stays null, which the callers can test.
Gos* NewGuidesOnSpline(Interface* core)
{
    return static_cast<Gos*>(static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, Kv::GuidesOnSplineModifierClassId)));
}

// Gives null when the stack yields no object or one of another class, such as the original shape
// after a failed build. The object belongs to the pipeline, so results to be kept across
// evaluations have to be copied out with StrandsOf.
Kv::GuidesObject* EvaluatedGuides(INode* node, TimeValue t)
{
    Object* obj = node->EvalWorldState(t).obj;
    return obj && obj->ClassID() == Kv::GuidesObjectClassId ? static_cast<Kv::GuidesObject*>(obj) : nullptr;
}

// The node carries two splines, so a count of n gives 2n strands. Once added, the modifier belongs
// to the node's stack, and the caller must not delete it through mod.
INode* SplineNodeWithModifier(Interface* core, Gos*& mod, const char* name = "Path")
{
    INode* node = core->CreateObjectNode(testing_host::NewSplineShape({kAlongX, kBent}), name);
    mod = NewGuidesOnSpline(core);
    GetOrCreateDerivedObject(node)->AddModifier(mod);
    return node;
}

TEST(GuidesOnSplineModifier, ReplacesTheShapeWithGuidesThatDrawHitTestAndReload)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    Gos* mod = nullptr;
    INode* node = SplineNodeWithModifier(session.core, mod);
    ASSERT_NE(mod, nullptr);
    // A new modifier's length curve is the constant 1, kept in its knot table.
    EXPECT_EQ(mod->GetParamBlock()->Count(Gos::Parameter_LengthDiagData), 8);
    IParamBlock2* block = mod->GetParamBlock();
    block->SetValue(Gos::Parameter_Count, 0, 4);
    block->SetValue(Gos::Parameter_LenRand, 0, 0.0f);
    {
        // With animation on, the two SetValue calls set keys at times 0 and 100. Without it the
        // second would replace the first, and the length would not change over time.
        AnimateOn();
        block->SetValue(Gos::Parameter_Length, 0, 50.0f);
        block->SetValue(Gos::Parameter_Length, 100, 20.0f);
        AnimateOff();
    }
    std::vector<std::vector<Strand>> evaluated;
    for (TimeValue t : {0, 50, 100}) {
        Kv::GuidesObject* guides = EvaluatedGuides(node, t);
        ASSERT_NE(guides, nullptr) << t;
        evaluated.push_back(StrandsOf(guides->GetOwnGuides()));
        ASSERT_EQ(evaluated.back().size(), 8u);
        if (t == 50) {
            // Time 50 lies between the keys, so the result may not be valid at 51; a wider
            // interval would let the pipeline reuse stale strands while the length moves.
            EXPECT_FALSE(guides->ChannelValidity(t, GEOM_CHAN_NUM).InInterval(t + 1)) << "an animated length narrows it";
        }
    }
    EXPECT_GT(StrandLength(evaluated[0][0]), StrandLength(evaluated[2][0]));
    EXPECT_NEAR(StrandLength(evaluated[2][0]), 20.0f, 1e-4f);

    Kv::GuidesObject* guides = EvaluatedGuides(node, 0);
    ViewExp view;
    guides->Display(0, node, &view, 0);
    EXPECT_FALSE(view.getGW()->Recording().calls.empty());
    IPoint2 away(2, 2);
    EXPECT_EQ(guides->HitTest(0, node, POINT_RGN, 1, 0, &away, &view), 0);

    std::vector<uint8_t> scene;
    ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);
    const std::vector<Strand> before = evaluated[0];
    // The reset removes the node with its modifier, so node, mod and block must not be used from
    // here on. The comparison works on the copied strands.
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
    INode* loaded = session.core->GetINodeByName("Path");
    ASSERT_NE(loaded, nullptr);
    Kv::GuidesObject* reloaded = EvaluatedGuides(loaded, 0);
    ASSERT_NE(reloaded, nullptr);
    const std::vector<Strand> after = StrandsOf(reloaded->GetOwnGuides());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].points, before[i].points) << i;
}

// Three uniform roots read the curve at 0, 0.5 and 1. With the default length of 50, the first
// strand is 50 long and the third about 25, so the bound of 30 tells the edited curve from the
// constant one.
TEST(GuidesOnSplineModifier, KnotEditsAndClonesCarryTheLengthCurve)
{
    PluginSession session;
    Gos* mod = nullptr;
    INode* node = SplineNodeWithModifier(session.core, mod);
    IParamBlock2* block = mod->GetParamBlock();
    block->SetValue(Gos::Parameter_Method, 0, 0);
    block->SetValue(Gos::Parameter_Count, 0, 3);
    block->SetValue(Gos::Parameter_LenRand, 0, 0.0f);
    // (position, value) pairs: the curve falls from 1 to 0.5 along the spline.
    const float knots[] = {-0.5f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5f, 1.5f, 0.5f};
    // The table is sized first so that each indexed SetValue below has a slot to write to.
    block->SetCount(Gos::Parameter_LengthDiagData, 8);
    for (int i = 0; i < 8; ++i)
        block->SetValue(Gos::Parameter_LengthDiagData, 0, knots[i], i);
    const std::vector<Strand> strands = StrandsOf(EvaluatedGuides(node, 0)->GetOwnGuides());
    ASSERT_EQ(strands.size(), 6u);
    EXPECT_NEAR(StrandLength(strands[0]), 50.0f, 1e-3f);
    EXPECT_LT(StrandLength(strands[2]), 30.0f);

    RemapDir remap;
    auto* clone = static_cast<Gos*>(mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_NEAR(clone->GetCurveDiagram(0)->Evaluate(1.0f), mod->GetCurveDiagram(5)->Evaluate(1.0f), 1e-6f)
        << "the clone reads its curve from its own block";
    EXPECT_NEAR(clone->GetCurveDiagram(0)->Evaluate(1.0f), 0.5f, 1e-3f);
    // The clone was never put into a stack, so the test owns it and deletes it.
    clone->DeleteThis();
}

TEST(GuidesOnSplineModifier, FailuresAreLoggedAndTheStackKeepsItsInput)
{
    PluginSession session;
    Gos* mod = NewGuidesOnSpline(session.core);
    ASSERT_NE(mod, nullptr);
    // No object at all.
    ObjectState empty;
    ModContext mc;
    EXPECT_NO_THROW(mod->ModifyObject(0, mc, &empty, nullptr));
    EXPECT_EQ(empty.obj, nullptr);
    // More points than one guides object holds.
    Gos* big = nullptr;
    INode* node = SplineNodeWithModifier(session.core, big);
    // The generator throws for this count. The modifier must catch that itself, because an
    // exception leaving ModifyObject would break the evaluation of the whole stack.
    big->GetParamBlock()->SetValue(Gos::Parameter_Count, 0, 999999999);
    Object* result = nullptr;
    EXPECT_NO_THROW(result = node->EvalWorldState(0).obj);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ClassID(), splineShapeClassID) << "the shape stays in the stack";
    mod->DeleteThis();
}

// A rollout of the modifier's block made from the plug-in's template, its messages going to the
// map's procedure.
class SplineRollout {
public:
    // The map travels as the dialog's creation parameter because WM_INITDIALOG arrives inside
    // CreateDialogParamW, before the dialog field has been set.
    SplineRollout(IParamBlock2* block, MapID id, int templateId) : map_(block->GetMap(id))
    {
        Kv::GetResourceTable();
        dialog = CreateDialogParamW(Kv::ModuleHandle(), MAKEINTRESOURCEW(templateId), nullptr, Forward,
                                    reinterpret_cast<LPARAM>(map_));
    }
    ~SplineRollout() { Close(); }
    // The window is destroyed while its entry in maps still exists, so that the messages of its
    // destruction reach the map's procedure. Erasing first would cut them off. A second call, as
    // from the destructor after an explicit Close, finds no dialog left to destroy.
    void Close()
    {
        if (dialog)
            DestroyWindow(dialog);
        if (map_)
            map_->SetHWnd(nullptr);
        maps.erase(dialog);
        dialog = nullptr;
    }
    HWND dialog = nullptr;

private:
    // A window procedure has no object to work on, so the window's handle finds its map. The entry
    // is made on WM_INITDIALOG before that message is passed on; messages that come earlier find
    // no entry and are dropped.
    static INT_PTR CALLBACK Forward(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG && lParam) {
            maps[window] = reinterpret_cast<IParamMap2*>(lParam);
            maps[window]->SetHWnd(window);
        }
        const auto found = maps.find(window);
        if (found != maps.end() && found->second && found->second->GetUserDlgProc())
            found->second->GetUserDlgProc()->DlgProc(0, found->second, window, message, wParam, lParam);
        return message == WM_INITDIALOG;
    }
    // Shared by all rollouts, as two of them can be open at once, each under its own window
    // handle.
    static inline std::map<HWND, IParamMap2*> maps;
    IParamMap2* map_;
};

TEST(GuidesOnSplineModifier, TheToolbarSetsTheMethodAndTheFloatButtonOpensTheCurve)
{
    PluginSession session;
    Gos* mod = nullptr;
    SplineNodeWithModifier(session.core, mod);
    // Must come before the rollouts are made, since they fetch their maps from the block, and the
    // block has maps while the modifier is being edited.
    session.core->SetCurEditObject(mod);
    IParamBlock2* block = mod->GetParamBlock();
    {
        SplineRollout distribution(block, 0, 147);
        ASSERT_NE(distribution.dialog, nullptr);
        HWND toolbarWindow = GetDlgItem(distribution.dialog, 1170);
        ICustToolbar* toolbar = GetICustToolbar(toolbarWindow);
        ASSERT_NE(toolbar, nullptr);
        struct Button {
            int id;
            int method;
            const wchar_t* tooltip;
        };
        const Button buttons[] = {{17760, 0, L"Uniform Distribution"},
                                  {17761, 1, L"Random Distribution"},
                                  {17762, 2, L"Hair at Knots/Vertices"}};
        // Collects the checked buttons into a list, so that comparing with a single ID proves both
        // that this button is down and that the others are up. Each button fetched is released
        // again.
        auto pressed = [&] {
            std::vector<int> ids;
            for (const Button& b : buttons)
                if (ICustButton* button = toolbar->GetICustButton(b.id)) {
                    if (button->IsChecked())
                        ids.push_back(b.id);
                    ReleaseICustButton(button);
                }
            return ids;
        };
        EXPECT_EQ(pressed(), std::vector<int>{17761}) << "a new modifier places roots at random";
        for (const Button& button : buttons) {
            // Sent to the dialog as a click on the tool would be; Forward hands it to the map's
            // procedure, which has to update both the parameter and the buttons.
            SendMessageW(distribution.dialog, WM_COMMAND, static_cast<WPARAM>(button.id), 0);
            EXPECT_EQ(block->GetInt(Gos::Parameter_Method, 0), button.method);
            EXPECT_EQ(pressed(), std::vector<int>{button.id});
            EXPECT_EQ(MaxSDK::Testing::HoverTool(toolbarWindow, button.id), button.tooltip);
        }
        ReleaseICustToolbar(toolbar);
    }
    {
        SplineRollout guides(block, 1, 185);
        SplineRollout curve(block, 2, 508);
        HWND diagramControl = GetDlgItem(curve.dialog, 1141);
        ASSERT_NE(diagramControl, nullptr);
        ASSERT_NE(GetDlgItem(curve.dialog, 1421), nullptr);
        // The length curve shows in the rollout's diagram control, and an edit there reaches the
        // next evaluation.
        mod->AttachDiagramWindows();
        ASSERT_NE(mod->GetCurveDiagram(0)->GetHelper(), nullptr);
        SendMessageW(diagramControl, WM_PAINT, 0, 0);
        EXPECT_FALSE(Win32::GetDrawing(diagramControl).empty());
        RECT size;
        GetClientRect(diagramControl, &size);
        // The click lands at half the width, close to the bottom edge, so it adds a knot with a
        // low value near position 0.5 and pulls the curve there below 1.
        SendMessageW(diagramControl, WM_LBUTTONDOWN, 0, MAKELPARAM(size.right / 2, size.bottom - 2));
        SendMessageW(diagramControl, WM_LBUTTONUP, 0, MAKELPARAM(size.right / 2, size.bottom - 2));
        EXPECT_GT(block->Count(Gos::Parameter_LengthDiagData), 8) << "a knot was added";
        EXPECT_LT(mod->GetCurveDiagram(0)->Evaluate(0.5f), 1.0f);
        SendMessageW(curve.dialog, WM_COMMAND, static_cast<WPARAM>(1421), 0);
        EXPECT_EQ(mod->GetCurveWindows().size(), 1u) << "the floating curve editor";
        guides.Close();
        EXPECT_TRUE(mod->GetCurveWindows().empty()) << "closing the generation rollout closes it";
        // Opens the editor again with the generation rollout already closed, so that the end of
        // this block tests the closing of the curve rollout alone.
        SendMessageW(curve.dialog, WM_COMMAND, static_cast<WPARAM>(1421), 0);
        EXPECT_EQ(mod->GetCurveWindows().size(), 1u);
    }
    EXPECT_TRUE(mod->GetCurveWindows().empty()) << "and so does closing the curve rollout";
    session.core->SetCurEditObject(nullptr);
}

}  // namespace guidesonspline_test
