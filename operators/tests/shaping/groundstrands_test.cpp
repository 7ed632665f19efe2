/*
 * Tests binding strands to a triangle mesh and carrying them along when the mesh moves. Ground
 * remembers in the HairGrounder where strands sit on a grid, then writes those bindings into a
 * separate reference hair. Apply takes the reference, a target hair and a possibly moved mesh, and
 * updates the target. Results are read back in object space, so they include the strand
 * transforms. Grounding has to come first, and a target that Apply has changed is no longer at
 * identity.
 */
#include "operators/shaping/groundstrands.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetPoints;
using Testing::MakeGrid;
using Testing::MakeStrand;
constexpr auto Object = IHair::CoordinateSpace::Object;

// Strands placed by their strand transforms, identity until grounded.
std::unique_ptr<Hair> MakeHair(const std::vector<std::vector<Vector3>>& strands)
{
    // Qualified because this function hides the shared helper of the same name; without the prefix
    // the call would recurse.
    auto hair = Testing::MakeHair(strands);
    hair->SetUsesPerStrandTransformations(true);
    return hair;
}

// Works on a copy, so the caller's grid stays the surface that grounding used. Only vertices
// change, so a remembered face number still names the same triangle.
std::shared_ptr<TriangleMesh> Transformed(const TriangleMesh& mesh, const Matrix34& transform)
{
    auto copy = std::make_shared<TriangleMesh>(mesh);
    for (Vector3& v : copy->vertices)
        v = transform * v;
    return copy;
}

// Roots lie on a 9 by 9 lattice from -1.5 to 1.5 in steps of 0.375: strand 10 has i % 9 = 1 and i
// / 9 = 1, which gives (-1.125, -1.125, 0). A strand depends only on its index, so a shorter list
// is the start of a longer one; the tests with regrown or added strands rely on that.
std::vector<std::vector<Vector3>> LeaningStrands(int32_t count)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t i = 0; i < count; ++i) {
        const float x = -1.5f + 3.0f * static_cast<float>(i % 9) / 8.0f;
        const float y = -1.5f + 3.0f * static_cast<float>((i / 9) % 9) / 8.0f;
        strands.push_back(MakeStrand(Vector3(x, y, 0.0f), Geometry::Normalized(Vector3(0.3f, -0.2f, 1.0f)), 6, 0.2f));
    }
    return strands;
}

// As a macro it can put the text of its first argument into the failure trace. The do-while makes
// it one statement, so it can be the body of a for loop without braces.
#define ExpectNear(a, b, tolerance) \
    do {                                \
        SCOPED_TRACE(#a);               \
        ExpectNearPoints(a, b, tolerance); \
    } while (false)

// A size mismatch ends this helper before an index can run past the shorter list, but the calling
// test goes on. The bound is strict, so a NaN distance fails too.
void ExpectNearPoints(const std::vector<Vector3>& a, const std::vector<Vector3>& b, float tolerance)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_LT(Geometry::Distance(a[i], b[i]), tolerance) << i;
}

struct Grounded {
    std::shared_ptr<TriangleMesh> grid = MakeGrid(2.0f, 8, 0.0f);
    HairGrounder grounder;
    Hair reference;
};

// The order matters: SetHairSurfaceDependencies hands over what GroundHair has just remembered and
// returns false if that is nothing. With closestEnd a strand may be bound by its tip. Identity
// transforms put hair and mesh in one space.
void Ground(Grounded& g, const IHair& hair, bool closestEnd)
{
    g.grounder.GroundHair(hair, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid), Matrix34::Identity(), closestEnd);
    ASSERT_TRUE(g.grounder.SetHairSurfaceDependencies(g.reference));
}

TEST(GroundStrands, StrandsFollowTheMovedSurface)
{
    for (const bool rotations : {true, false}) {
        Grounded g;
        const auto strands = LeaningStrands(40);
        auto hair = MakeHair(strands);
        Ground(g, *hair, false);
        g.grounder.SetValue(HairGrounder::SetRotations, rotations);

        // Unmoved surface: the strands stay where they are.
        ASSERT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid)));
        for (int32_t s = 0; s < 40; ++s)
            ExpectNear(GetPoints(*hair, s, Object), strands[static_cast<size_t>(s)], 1e-5f);

        // The surface turns a quarter about Z and rises: so do the strands.
        Matrix34 move = Matrix34::RotationZ(std::numbers::pi_v<float> / 2.0f);
        move.SetTranslation(Vector3(0.0f, 0.0f, 1.0f));
        // The first Apply has already written to hair, so the move needs a hair whose transforms
        // are still identity.
        auto fresh = MakeHair(strands);
        ASSERT_TRUE(g.grounder.Apply(g.reference, *fresh, Matrix34::Identity(), TriangleMeshAccessHandle(Transformed(*g.grid, move))));
        for (int32_t s = 0; s < 40; ++s) {
            std::vector<Vector3> expected = strands[static_cast<size_t>(s)];
            if (rotations) {
                for (Vector3& p : expected)
                    p = move * p;
            } else {
                // Placed only: the strand keeps its direction and moves with its root.
                const Vector3 shift = move * expected[0] - expected[0];
                // The shift is taken before this loop because the loop overwrites expected[0], the
                // root it comes from.
                for (Vector3& p : expected)
                    p += shift;
            }
            ExpectNear(GetPoints(*fresh, s, Object), expected, 1e-4f);
        }
    }
}

// The second strand is bound by its last point: five points 0.2 apart, going down from z = 0.8,
// end at 0.8 - 4 * 0.2 = 0. Apply has to reverse its point order so that the root is on the
// surface, while its ends keep their places in space.
TEST(GroundStrands, StrandGroundedByItsTipIsFlipped)
{
    Grounded g;
    // The second strand hangs down onto the surface from above.
    const std::vector<std::vector<Vector3>> strands{
        MakeStrand(Vector3(0.1f, 0.1f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), 5, 0.2f),
        MakeStrand(Vector3(0.5f, 0.5f, 0.8f), Vector3(0.0f, 0.0f, -1.0f), 5, 0.2f),
    };
    auto hair = MakeHair(strands);
    Ground(g, *hair, true);
    std::vector<Vector3> unused;
    ASSERT_EQ(g.grounder.GetParameterIndex("flipStrands"), HairGrounder::FlipStrands);
    ASSERT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid)));
    const auto flipped = GetPoints(*hair, 1, Object);
    EXPECT_LT(Geometry::Distance(flipped.front(), strands[1].back()), 1e-5f);
    EXPECT_LT(Geometry::Distance(flipped.back(), strands[1].front()), 1e-5f);
    ExpectNear(GetPoints(*hair, 0, Object), strands[0], 1e-5f);
}

// Matching by id has to see through the new order: regrown strand 0 has id 53 and so needs the
// binding remembered at index 3, not index 0. Ids 90 and 91 did not exist at grounding and have no
// binding to find.
TEST(GroundStrands, RegrownHairMatchesByIdAndBindsNewStrandsToFaceZero)
{
    Grounded g;
    const auto strands = LeaningStrands(5);
    auto hair = MakeHair(strands);
    hair->SetUsesStrandIds(true);
    const int32_t ids[] = {50, 51, 52, 53, 54};
    hair->SetStrandIds(0, 5, ids);
    Ground(g, *hair, false);

    // Regrown: the strands come in another order and two are new.
    const std::vector<std::vector<Vector3>> regrown{strands[3], strands[0], strands[4], LeaningStrands(7)[5],
                                                    strands[1], strands[2], LeaningStrands(7)[6]};
    auto next = MakeHair(regrown);
    next->SetUsesStrandIds(true);
    const int32_t nextIds[] = {53, 50, 54, 90, 51, 52, 91};
    next->SetStrandIds(0, 7, nextIds);
    ASSERT_TRUE(g.grounder.Apply(g.reference, *next, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid)));
    for (int32_t s : {0, 1, 2, 4, 5})
        ExpectNear(GetPoints(*next, s, Object), regrown[static_cast<size_t>(s)], 1e-5f);
    Tavrin::Kavrilon::MeshSurfacePosition position;
    // Apply also writes bindings into the hair it changes; this reads the one given to id 90.
    ASSERT_TRUE(next->GetSurfaceDependencies(3, 1, &position));
    EXPECT_EQ(position.faceIndex, 0);
    EXPECT_EQ(position.barycentricCoordinate, Vector3(0.0f));
    // Barycentric weights of zero describe no real point of the face, yet the strand placed from
    // them must stay finite.
    for (const Vector3& p : GetPoints(*next, 3, Object))
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
}

TEST(GroundStrands, MoreStrandsThanRememberedWithoutIds)
{
    Grounded g;
    const auto strands = LeaningStrands(4);
    Ground(g, *MakeHair(strands), false);
    // Matching by index; the remembered arrays are shorter than the hair.
    g.grounder.ClearStrandIdIndexMap();
    // The id list goes along with the map, so strand i takes binding i.
    g.grounder.SetValue(HairGrounder::StrandIds, Span<const int32_t>());
    const auto more = LeaningStrands(9);
    auto hair = MakeHair(more);
    ASSERT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid)));
    // Strands 4 to 8 lie past the end of the remembered arrays; they only have to leave the pass
    // and the first four strands undisturbed.
    for (int32_t s = 0; s < 4; ++s)
        ExpectNear(GetPoints(*hair, s, Object), more[static_cast<size_t>(s)], 1e-5f);
}

// Runs the same bindings in parallel and then serially. Strands 7 and 8 get a face number past the
// end and one below zero; neither may keep the other 28 strands from rising 0.5 with the surface.
TEST(GroundStrands, FaceBeyondTheMeshSkipsOnlyThatStrand)
{
    std::vector<std::vector<Vector3>> results[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
        ParallelForEnabled = pass == 0;
        Grounded g;
        const auto strands = LeaningStrands(30);
        Ground(g, *MakeHair(strands), false);
        Tavrin::Kavrilon::MeshSurfacePosition bad{100000, Vector3(0.3f)};
        g.reference.SetSurfaceDependencies(7, 1, &bad);
        bad.faceIndex = -5;
        g.reference.SetSurfaceDependencies(8, 1, &bad);
        Matrix34 move = Matrix34::Identity();
        move.SetTranslation(Vector3(0.0f, 0.0f, 0.5f));
        auto hair = MakeHair(strands);
        ASSERT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(Transformed(*g.grid, move))));
        for (int32_t s = 0; s < 30; ++s) {
            results[pass].push_back(GetPoints(*hair, s, Object));
            // No place is expected for these two, but they are already in results and so must
            // still agree between the passes.
            if (s == 7 || s == 8)
                continue;
            std::vector<Vector3> expected = strands[static_cast<size_t>(s)];
            for (Vector3& p : expected)
                p = move * p;
            ExpectNear(results[pass].back(), expected, 1e-4f);
        }
    }
    ParallelForEnabled = true;
    // Compared exactly, so a strand's result may not depend on the thread or the order of work.
    EXPECT_EQ(results[0], results[1]);
}

// An empty strand and a single point have no segment to give a direction. The pass must get past
// them and still handle the third strand. The single point is compared exactly, so it may not even
// pick up a rounding error.
TEST(GroundStrands, StrandsWithoutSegmentsAreLeftAlone)
{
    Grounded g;
    const std::vector<std::vector<Vector3>> strands{{}, {Vector3(0.3f, 0.2f, 0.1f)},
                                                    MakeStrand(Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f), 3, 0.5f)};
    auto hair = MakeHair(strands);
    Ground(g, *hair, true);
    ASSERT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid)));
    EXPECT_TRUE(GetPoints(*hair, 0, Object).empty());
    EXPECT_EQ(GetPoints(*hair, 1, Object), strands[1]);
    ExpectNear(GetPoints(*hair, 2, Object), strands[2], 1e-5f);
}

// Having nothing remembered is no error for Apply, which returns true and gives the hair no
// surface dependency, but SetHairSurfaceDependencies reports it by returning false.
TEST(GroundStrands, WithoutDataOrPositionsAndRotations)
{
    Grounded g;
    const auto strands = LeaningStrands(6);
    auto hair = MakeHair(strands);
    EXPECT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(g.grid)));
    EXPECT_FALSE(g.grounder.SetHairSurfaceDependencies(g.reference));
    EXPECT_FALSE(hair->HasSurfaceDependency());
    // A mesh without triangles remembers nothing.
    g.grounder.GroundHair(*hair, Matrix34::Identity(), TriangleMeshAccessHandle(std::make_shared<TriangleMesh>()),
                          Matrix34::Identity(), false);
    std::vector<int32_t> faces;
    g.grounder.GetValue(HairGrounder::StrandFaceIndices, faces);
    EXPECT_TRUE(faces.empty());

    Ground(g, *hair, false);
    // With both switches off the strands must stay put, although the surface rises by 2.
    g.grounder.SetValue(HairGrounder::SetPositions, false);
    g.grounder.SetValue(HairGrounder::SetRotations, false);
    Matrix34 move = Matrix34::Identity();
    move.SetTranslation(Vector3(0.0f, 0.0f, 2.0f));
    ASSERT_TRUE(g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(Transformed(*g.grid, move))));
    for (int32_t s = 0; s < 6; ++s)
        ExpectNear(GetPoints(*hair, s, Object), strands[static_cast<size_t>(s)], 1e-5f);

    g.grounder.ClearGroundingData();
    g.grounder.GetValue(HairGrounder::StrandFaceIndices, faces);
    EXPECT_TRUE(faces.empty());
}

// The curve gives 1 up to 0.5 and throws above it. It is attached after Ground, so the failure
// falls inside Apply, when some strands may already be worked out. The exact comparison shows that
// no partial result reached the hair.
TEST(GroundStrands, FailureInsideThePassLeavesTheHairAsItWas)
{
    Grounded g;
    const auto strands = LeaningStrands(20);
    auto hair = MakeHair(strands);
    Ground(g, *hair, false);
    const Testing::ThrowingAboveCurve curve(0.5f);
    g.grounder.positionBlendCurve = &curve;
    Matrix34 move = Matrix34::Identity();
    move.SetTranslation(Vector3(0.0f, 0.0f, 1.0f));
    g.grounder.Apply(g.reference, *hair, Matrix34::Identity(), TriangleMeshAccessHandle(Transformed(*g.grid, move)));
    for (int32_t s = 0; s < 20; ++s)
        EXPECT_EQ(GetPoints(*hair, s, Object), strands[static_cast<size_t>(s)]);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
