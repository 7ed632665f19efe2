/*
 * Follows SurfaceComber from editing its sinks, through the direction field it builds per mesh
 * vertex, to the strands it bends, and compares each stage with values worked out here. CombScene
 * supplies a flat grid with 25 leaning strands and hands mesh and hair to a comber. Apply then
 * does the work, and its flag reports whether the field was rebuilt. Field tests turn the stored
 * directions back into object space with FieldAt; bending tests read the strand points and compare
 * lengths or segment angles. The comber works on the hair in place, so each run that is compared
 * gets a new one.
 */
#include "operators/shaping/surfacecomb.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <gtest/gtest.h>

#include "geometry/native/linestrip.h"
#include "nativetools/parallel.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetAllVertices;
using Testing::GetPoints;
using Testing::MakeGrid;
using Testing::MakeStandingHair;
using Testing::MakeStrand;
using Testing::Object;

// Compares the whole message. Exceptions derived from std::logic_error, such as std::out_of_range,
// are caught too, so the text is what tells the checks apart; any other type escapes and fails the
// test.
void ExpectLogicError(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST(SurfaceCombSinks, AddSetAndDelete)
{
    SurfaceComber comb;
    EXPECT_EQ(comb.GetSinkCount(), 0);
    EXPECT_EQ(comb.AddSink(), 0);
    // A new sink repels, sits at the origin on face 0, has length 1 and mirrors nothing.
    EXPECT_EQ(comb.GetSinkType(0), Repel);
    EXPECT_EQ(comb.GetSinkPosition(0), Vector3(0.0f));
    int32_t face = -1;
    Vector3 coordinate;
    comb.GetSinkSurfacePosition(0, face, coordinate);
    EXPECT_EQ(face, 0);
    EXPECT_EQ(comb.GetSinkLength(0), 1.0f);
    EXPECT_FALSE(comb.IsMirroredSink(0));
    // These two getters have an answer for mirrored sinks only and refuse a plain one.
    ExpectLogicError([&] { comb.GetSinkMirrorType(0); }, "IsMirroredSink( index )");
    ExpectLogicError([&] { comb.GetMirroredSinkSourceIndex(0); }, "IsMirroredSink( index )");
    EXPECT_THROW(comb.GetSinkType(5), std::out_of_range);

    // Lengths that were never set come into being, one per sink, before the write.
    SurfaceComber fresh;
    // Four integers make two sinks here, two values for each.
    std::vector<int32_t> integers{1, 0, 0, 0};
    fresh.SetValue(SurfaceComber::IntegerSinkData, Span<const int32_t>(integers.data(), 4));
    EXPECT_TRUE(fresh.GetSinkLengths().empty());
    // Writing sink 1 first fills the list with the default, which is why sink 0 then reads 1
    // although it was never set.
    fresh.SetSinkLength(1, 2.0f);
    EXPECT_EQ(fresh.GetSinkLengths(), (std::vector<float>{1.0f, 2.0f}));
    // With two sinks, index 2 is one past the end. The setter reports this as
    // std::invalid_argument, whereas the type getter above throws std::out_of_range.
    EXPECT_THROW(fresh.SetSinkLength(2, 1.0f), std::invalid_argument);
    // The value hook made one unmirrored entry per sink.
    EXPECT_EQ(fresh.GetSinkMirrorTypes(), (std::vector<int32_t>{0, 0}));
}

TEST(SurfaceCombSinks, MirroredSinksFollowTheirSources)
{
    SurfaceComber comb;
    comb.AddSink();
    comb.AddSink();
    comb.SetSinkType(1, Attract);
    // Mirrors sink 1 with mirror type 1. The mirror is appended as sink 2 and reads its type from
    // the source.
    const int32_t mirror = comb.AddMirroredSink(1, 1);
    EXPECT_EQ(mirror, 2);
    EXPECT_EQ(comb.GetSinkType(2), Attract);
    EXPECT_EQ(comb.GetSinkMirrorType(2), 1);
    EXPECT_EQ(comb.GetMirroredSinkSourceIndex(2), 1);
    // The lookup works from the source's side as well, with -1 for a sink that has no mirror.
    EXPECT_EQ(comb.GetMirroredSinkIndex(1), 2);
    EXPECT_EQ(comb.GetMirroredSinkIndex(0), -1);
    // Mirrors do not chain: sink 2 is one already and cannot serve as a source.
    ExpectLogicError([&] { comb.AddMirroredSink(1, 2); }, "!IsMirroredSink( sourceIndex )");
    // A mirror takes its type from the source, so it cannot be given one of its own.
    ExpectLogicError([&] { comb.SetSinkType(2, Repel); }, "!IsMirroredSink( index )");
    const std::string typeCheck = "value == SinkMirrorType::X || value == SinkMirrorType::Y || value == SinkMirrorType::Z";
    // 0 stands for an unmirrored sink and the axes are 1 to 3, so both neighbours of that range
    // are refused.
    ExpectLogicError([&] { comb.SetSinkMirrorType(2, 0); }, typeCheck);
    ExpectLogicError([&] { comb.SetSinkMirrorType(2, 4); }, typeCheck);
    // A mirror without a valid axis is refused before anything is added.
    ExpectLogicError([&] { comb.AddMirroredSink(-1, 0); }, typeCheck);
    EXPECT_EQ(comb.GetSinkCount(), 3);

    // Marked valid first, so that the false below can only come from the change to the source.
    comb.MarkMirroredSinksValid();
    comb.SetSinkType(1, Directional);
    EXPECT_EQ(comb.GetSinkType(2), Directional);
    EXPECT_FALSE(comb.AreMirroredSinksValid());

    // Deleting below a mirror's source renumbers it; deleting the source deletes the mirror.
    comb.DeleteSink(0);
    EXPECT_EQ(comb.GetSinkCount(), 2);
    // With sink 0 gone, source 1 has become 0 and mirror 2 has become 1; the stored source index
    // has to move along.
    EXPECT_EQ(comb.GetMirroredSinkSourceIndex(1), 0);
    // Sink 0 is now the source, so this one call removes both remaining sinks.
    comb.DeleteSink(0);
    EXPECT_EQ(comb.GetSinkCount(), 0);
    EXPECT_TRUE(comb.GetSinkMirrorTypes().empty());
    // Indices outside the list are ignored rather than reported, on an empty list and for negative
    // values alike.
    comb.DeleteSink(0);
    comb.DeleteSink(-3);
    EXPECT_EQ(comb.GetSinkCount(), 0);
}

TEST(SurfaceCombSinks, StoredMirrorDataIsChecked)
{
    SurfaceComber comb;
    for (int32_t i = 0; i < 4; ++i)
        comb.AddSink();
    // Sink 1 is a proper mirror of sink 0. Sink 2 has type 5, which is no axis, and sink 3 names
    // source 9 of only 4 sinks; both fall back to type 0 and source -1.
    comb.SetSinkMirrorData({0, 2, 5, 1}, {-1, 0, 0, 9});
    EXPECT_EQ(comb.GetSinkMirrorTypes(), (std::vector<int32_t>{0, 2, 0, 0}));
    EXPECT_EQ(comb.GetSinkMirrorSourceIndices(), (std::vector<int32_t>{-1, 0, -1, -1}));
    // A mirror of a mirror is not kept either.
    comb.SetSinkMirrorData({0, 1, 3, 0}, {-1, 0, 1, -1});
    // Sink 1 mirrors sink 0 and stays; sink 2 names sink 1, itself a mirror, and becomes a plain
    // sink.
    EXPECT_EQ(comb.GetSinkMirrorTypes(), (std::vector<int32_t>{0, 1, 0, 0}));
}

// The comber is handed the address of handle, so a scene has to outlive the combers attached to
// it. The handle is built from grid and must be declared after it.
struct CombScene {
    std::shared_ptr<TriangleMesh> grid = MakeGrid(2.0f, 8, 0.0f);
    TriangleMeshAccessHandle handle{grid};

    std::vector<std::vector<Vector3>> Strands() const
    {
        std::vector<std::vector<Vector3>> strands;
        for (int32_t i = 0; i < 25; ++i) {
            // Five by five roots, 0.8 apart. The small offsets keep them off the grid lines and
            // the origin: strand 12, the middle one, stands at (0.05, 0.03).
            const float x = -1.6f + 3.2f * static_cast<float>(i % 5) / 4.0f + 0.05f;
            const float y = -1.6f + 3.2f * static_cast<float>(i / 5) / 4.0f + 0.03f;
            // Five segments of 0.2 make each strand 1 long. The lean gives every segment a
            // definite azimuth to begin with.
            strands.push_back(MakeStrand(Vector3(x, y, 0.0f), Geometry::Normalized(Vector3(0.2f, 0.1f, 1.0f)), 6, 0.2f));
        }
        return strands;
    }

    void Attach(SurfaceComber& comb, IHair& hair) const
    {
        // Marks the mirrors as up to date, so a test that wants Apply to recompute them has to
        // invalidate them after this call.
        comb.SetDistributionMesh(&handle);
        comb.SetHair(&hair);
        comb.MarkMirroredSinksValid();
    }

    // Adds an attached sink at a surface point with an object-space direction.
    int32_t AddSink(SurfaceComber& comb, int32_t type, const Vector3& position, const Vector3& direction) const
    {
        const int32_t index = comb.AddSink();
        comb.SetSinkType(index, type);
        comb.SetSinkPosition(index, position);
        comb.SetSinkDirection(index, direction);
        comb.SetDistributionMesh(&handle);
        // Projects every sink of the comber and not just the new one, taking directions from
        // object space into surface frames. A second call would convert the first sink's direction
        // again, so several sinks of differing directions are set up by hand and projected once.
        comb.ProjectSinksToMesh();
        return index;
    }
};

// Object-space direction of the field at a vertex.
Vector3 FieldAt(const SurfaceComber& comb, const TriangleMeshAccessHandle& mesh, int32_t vertex)
{
    // The field is stored in the surface frame of the face recorded for the vertex, so that same
    // face has to supply the frame for the way back.
    const Matrix34 frame = GetSurfaceTransform(mesh, comb.GetPerVertexFaceIndices()[static_cast<size_t>(vertex)], Vector3(1.0f / 3.0f));
    return Geometry::TransformVector(frame, comb.GetPerVertexSinkDirections()[static_cast<size_t>(vertex)]);
}

TEST(SurfaceCombField, WithoutSinksEveryVertexPointsAwayFromTheOrigin)
{
    CombScene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands());
    SurfaceComber comb;
    scene.Attach(comb, *hair);
    // Starts as false, so a true afterwards must have been written by Apply.
    bool rebuilt = false;
    comb.Apply(rebuilt);
    EXPECT_TRUE(rebuilt);
    for (int32_t v = 0; v < scene.grid->GetVertexCount(); ++v) {
        const Vector3 p = scene.grid->GetVertex(v);
        // The vertex at the origin has no direction away from it.
        if (p.Length() < 1e-6f)
            continue;
        EXPECT_GT(Geometry::Dot(Geometry::Normalized(FieldAt(comb, scene.handle, v)), Geometry::Normalized(p)), 0.9999f) << v;
        // One source: the second index repeats the first, at distance 0.
        EXPECT_EQ(comb.GetPerVertexClosestSinkIndices()[2 * static_cast<size_t>(v) + 1], 0);
        // Two entries per vertex: the nearest source at 2v and the second nearest at 2v + 1.
        EXPECT_EQ(comb.GetPerVertexClosestSinkDistances()[2 * static_cast<size_t>(v) + 1], 0.0f);
    }
    // Nothing changed: the field is reused.
    comb.Apply(rebuilt);
    EXPECT_FALSE(rebuilt);
    // Dropping the field is enough to force a rebuild, with no sink or mesh changed.
    comb.ClearPerVertexDirections();
    comb.Apply(rebuilt);
    EXPECT_TRUE(rebuilt);
}

// Caches read from a file comb as they are while they fit the mesh: a copy made without the mark
// rebuilds them, one with it uses them (and so combs by the stored, not the recomputed, field); a
// re-attach clears the mark, and caches that do not fit the mesh are rebuilt whatever the mark.
TEST(SurfaceCombField, CachesMarkedAsReadFromAFileAreUsedWhileTheyFit)
{
    CombScene scene;
    const auto strands = scene.Strands();
    auto first = MakeStandingHair(scene.grid, strands);
    SurfaceComber comb;
    scene.AddSink(comb, Repel, Vector3(0.0f), Vector3(0.0f));
    scene.Attach(comb, *first);
    // Without chaos the strands depend on the field alone, so equal points mean equal fields.
    comb.SetValue(SurfaceComber::Chaos, 0.0f);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    ASSERT_TRUE(rebuilt);
    // A stored field that points every vertex along +Y, unlike the repel sink's.
    std::vector<Vector3> stored(comb.GetPerVertexSinkDirections().size(), Vector3(0.0f, 1.0f, 0.0f));

    // fits is false when the stored directions are one short of the vertex count; expectRebuilt is
    // what Apply should then report.
    struct Case {
        const char* name;
        bool marked;
        bool reattached;
        bool fits;
        bool expectRebuilt;
    };
    const Case cases[] = {{"unmarked", false, false, true, true},
                          {"marked", true, false, true, false},
                          {"marked, then re-attached", true, true, true, true},
                          {"marked, one vertex short", true, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceComber loaded;
        loaded.SetValue(SurfaceComber::Chaos, 0.0f);
        std::vector<Vector3> vectors;
        std::vector<int32_t> integers;
        // The sinks travel through the value interface, so the copy has the same ones and a
        // rebuild reproduces the first comber's field.
        comb.GetValue(SurfaceComber::Vector3SinkData, vectors);
        comb.GetValue(SurfaceComber::IntegerSinkData, integers);
        loaded.SetValue(SurfaceComber::Vector3SinkData, Span<const Vector3>(vectors));
        loaded.SetValue(SurfaceComber::IntegerSinkData, Span<const int32_t>(integers));
        std::vector<Vector3> directions = stored;
        if (!c.fits)
            directions.pop_back();
        // Like the computed ones, these directions are in the frame of each vertex's face, so
        // their +Y is a surface axis and not the object-space one.
        loaded.SetPerVertexSinkDirections(directions);
        loaded.SetPerVertexFaceIndices(comb.GetPerVertexFaceIndices());
        if (c.marked)
            loaded.SetLoadedFromFile();
        // Each case starts from unbent strands; the previous case has already combed its own.
        auto hair = MakeStandingHair(scene.grid, strands);
        loaded.SetDistributionMesh(&scene.handle);
        loaded.SetHair(hair.get());
        // Projecting the sinks is the re-attach that clears the mark.
        if (c.reattached)
            loaded.ProjectSinksToMesh();
        bool again = false;
        loaded.Apply(again);
        EXPECT_EQ(again, c.expectRebuilt);
        // Using the caches clears the mark and so does a re-attach. It survives only in the last
        // case, where the caches did not fit and were rebuilt without being used.
        EXPECT_EQ(loaded.IsLoadedFromFile(), c.marked && !c.reattached && !c.fits) << "used once, or cleared by a re-attach";
        const auto points = GetPoints(*hair, 12, Object);
        const auto expected = GetPoints(*first, 12, Object);
        bool same = points.size() == expected.size();
        // The size check comes first and stops the loop before it could index past the shorter
        // list.
        for (size_t i = 0; same && i < points.size(); ++i)
            same = (points[i] - expected[i]).Length() < 1e-4f;
        EXPECT_EQ(same, c.expectRebuilt) << "the stored field combs only when it is used";
    }
}

TEST(SurfaceCombField, TwoSinksBlendAndMirrorsCopyAcrossTheAxis)
{
    CombScene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands());
    SurfaceComber comb;
    scene.AddSink(comb, Directional, Vector3(1.0f, 0.5f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    // Mirror type 1 negates x, so the sink at (1, 0.5) should appear again at (-1, 0.5).
    const int32_t mirror = comb.AddMirroredSink(1, 0);
    scene.Attach(comb, *hair);
    // Attach has just marked the mirrors as valid; without this line Apply would have no reason to
    // compute the mirror's position and direction.
    comb.InvalidateMirroredSinks();
    bool rebuilt = false;
    comb.Apply(rebuilt);
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(comb.AreMirroredSinksValid());
    const Vector3 mirroredPosition = comb.GetSinkPosition(mirror);
    EXPECT_NEAR(mirroredPosition.x(), -1.0f, 1e-5f);
    EXPECT_NEAR(mirroredPosition.y(), 0.5f, 1e-5f);
    // The source points along +Y, which a flip of x leaves unchanged.
    const Vector3 mirroredDirection = comb.TransformSinkDirection(mirror, false);
    EXPECT_NEAR(mirroredDirection.y(), 1.0f, 1e-5f);
    // Both sinks point along +Y: so does the field everywhere.
    for (int32_t v = 0; v < scene.grid->GetVertexCount(); ++v) {
        const Vector3 d = FieldAt(comb, scene.handle, v);
        // Both sinks sit on grid vertices. There the field shrinks to zero, because a direction is
        // scaled by the distance to its sink, so it cannot be normalised.
        if (d.Length() > 1e-4f) {
            EXPECT_GT(Geometry::Normalized(d).y(), 0.999f) << v;
        }
    }
}

// Between two directional sinks a vertex at squared distances da, db blends their directions, each
// scaled by its distance to the vertex, with weight db / (da + db) on the nearer sink.
TEST(SurfaceCombField, TwoSinksOfDifferentDirectionsBlendByDistance)
{
    CombScene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands());
    SurfaceComber comb;
    const Vector3 positions[2] = {Vector3(1.2f, 0.4f, 0.0f), Vector3(-0.8f, -0.6f, 0.0f)};
    const Vector3 directions[2] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)};
    // Attached together: attaching takes every direction from object space into its surface frame.
    for (int32_t i = 0; i < 2; ++i) {
        comb.AddSink();
        comb.SetSinkType(i, Directional);
        comb.SetSinkPosition(i, positions[i]);
        comb.SetSinkDirection(i, directions[i]);
    }
    comb.SetDistributionMesh(&scene.handle);
    comb.ProjectSinksToMesh();
    scene.Attach(comb, *hair);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    ASSERT_TRUE(rebuilt);
    int32_t checked = 0;
    for (int32_t v = 0; v < scene.grid->GetVertexCount(); ++v) {
        const Vector3 p = scene.grid->GetVertex(v);
        float squared[2];
        for (int32_t i = 0; i < 2; ++i)
            squared[i] = (p - positions[i]).LengthSquared();
        // a is the nearer sink; a tie goes to sink 0, with the same result either way.
        const int32_t a = squared[0] <= squared[1] ? 0 : 1, b = 1 - a;
        // The weight of the farther sink. At the origin the squared distances are 1.6 and 1.0, so
        // sink 1 is nearer and w = 1 / 2.6 = 0.385. The field is then 0.615 along +Y from sink 1
        // and 1.265 * 0.385 = 0.486 along +X from sink 0. The sum cannot be zero, as the sinks lie
        // apart.
        const float w = squared[a] / (squared[a] + squared[b]);
        const Vector3 expected = directions[a] * (std::sqrt(squared[a]) * (1.0f - w)) + directions[b] * (std::sqrt(squared[b]) * w);
        const Vector3 field = FieldAt(comb, scene.handle, v);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(field[c], expected[c], 1e-4f) << "vertex " << v << " axis " << c;
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

TEST(SurfaceCombField, SinksOnInvalidFacesAreNotAttached)
{
    CombScene scene;
    SurfaceComber comb;
    comb.AddSink();
    // A negative face cannot give a surface frame. The update must leave the far-off position as
    // it is, and the direction reads as zero.
    comb.SetSinkSurfacePosition(0, -4, Vector3(0.3f));
    comb.SetSinkPosition(0, Vector3(7.0f));
    comb.SetDistributionMesh(&scene.handle);
    comb.UpdateSinkSurfaceTransforms(3);
    EXPECT_EQ(comb.GetSinkPosition(0), Vector3(7.0f));
    EXPECT_EQ(comb.TransformSinkDirection(0, true), Vector3(0.0f));
}

// Angle from +Z of each segment, so n points give n - 1 values. A single point gives none.
std::vector<float> PolarAngles(const std::vector<Vector3>& points)
{
    std::vector<float> angles;
    for (size_t i = 1; i < points.size(); ++i)
        angles.push_back(GetSphericalAngles(points[i] - points[i - 1]).y());
    return angles;
}

// At full slope every segment ends at a right angle to the surface, which puts all points of a
// strand at the grid's height of zero.
TEST(SurfaceCombBending, FullSlopeLaysStrandsOnTheSurfaceAwayFromARepelSink)
{
    CombScene scene;
    const auto strands = scene.Strands();
    auto hair = MakeStandingHair(scene.grid, strands);
    SurfaceComber comb;
    scene.AddSink(comb, Repel, Vector3(0.0f), Vector3(0.0f));
    scene.Attach(comb, *hair);
    comb.SetValue(SurfaceComber::Chaos, 0.0f);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    for (int32_t s = 0; s < 25; ++s) {
        const auto points = GetPoints(*hair, s, Object);
        // Compared exactly: bending turns the segments about a root that stays where it is.
        EXPECT_EQ(points[0], strands[static_cast<size_t>(s)][0]);
        for (const Vector3& p : points)
            EXPECT_NEAR(p.z(), 0.0f, 1e-5f);
        // The sink is at the origin, so the root's own position gives the direction away from it.
        const Vector3 away = Geometry::Normalized(Vector3(points[0].x(), points[0].y(), 0.0f));
        // 0.95 allows about 18 degrees, since the field under a root is taken from the surrounding
        // vertices.
        EXPECT_GT(Geometry::Dot(Geometry::Normalized(points.back() - points.front()), away), 0.95f) << s;
        // Turning keeps segment lengths: five of 0.2 still add up to 1.
        EXPECT_NEAR(Geometry::GetPolylineLength(points), 1.0f, 1e-4f);
    }
}

TEST(SurfaceCombBending, WithoutShapeOnlyTheAzimuthChanges)
{
    CombScene scene;
    const auto strands = scene.Strands();
    auto hair = MakeStandingHair(scene.grid, strands);
    SurfaceComber comb;
    scene.Attach(comb, *hair);
    comb.SetValue(SurfaceComber::ApplyToShape, false);
    comb.SetValue(SurfaceComber::Chaos, 0.0f);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    int32_t turned = 0;
    for (int32_t s = 0; s < 25; ++s) {
        const auto points = GetPoints(*hair, s, Object);
        // One value per segment before and after. They must match, because without the shape only
        // the heading may change.
        const auto before = PolarAngles(strands[static_cast<size_t>(s)]), after = PolarAngles(points);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR(after[i], before[i], 1e-4f);
        // Without sinks the field points away from the origin; every segment turns to it.
        const Vector3 root = points[0];
        // Close to the origin the field turns sharply from vertex to vertex. Only the middle
        // strand is that near, which leaves 24 to be checked.
        if (Vector3(root.x(), root.y(), 0.0f).Length() < 0.5f)
            continue;
        const Vector3 away = Geometry::Normalized(Vector3(root.x(), root.y(), 0.0f));
        for (size_t i = 1; i < points.size(); ++i) {
            // Flattened to the plane, so that only the heading is compared and not the slope kept
            // above.
            const Vector3 g = points[i] - points[i - 1];
            EXPECT_GT(Geometry::Dot(Geometry::Normalized(Vector3(g.x(), g.y(), 0.0f)), away), 0.98f) << s << " " << i;
        }
        ++turned;
    }
    EXPECT_GT(turned, 15);
}

TEST(SurfaceCombBending, SinkLengthTwoDoublesSegments)
{
    CombScene scene;
    const auto strands = scene.Strands();
    auto hair = MakeStandingHair(scene.grid, strands);
    SurfaceComber comb;
    // As the only sink it sets the length for the whole grid, so every strand should grow from 1
    // to 2 wherever it stands.
    scene.AddSink(comb, Attract, Vector3(0.3f, 0.2f, 0.0f), Vector3(0.0f));
    comb.SetSinkLength(0, 2.0f);
    scene.Attach(comb, *hair);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    for (int32_t s = 0; s < 25; ++s)
        EXPECT_NEAR(Geometry::GetPolylineLength(GetPoints(*hair, s, Object)), 2.0f, 1e-4f);
}

TEST(SurfaceCombBending, ChaosDependsOnTheIdOnlyAndNotOnThreadsOrOrder)
{
    CombScene scene;
    const auto strands = scene.Strands();
    std::vector<std::vector<Vector3>> results[3];
    for (int32_t pass = 0; pass < 3; ++pass) {
        // The second pass runs serially, the other two with the parallel loop. The switch is a
        // global and is turned on again after the passes.
        ParallelForEnabled = pass != 1;
        // The third pass has the strands in reverse order with the same ids.
        std::vector<std::vector<Vector3>> input = strands;
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < 25; ++i)
            ids.push_back(100 + i);
        if (pass == 2) {
            std::reverse(input.begin(), input.end());
            // Reversing the ids along with the strands keeps each id with its own strand; only the
            // position in the hair changes.
            std::reverse(ids.begin(), ids.end());
        }
        auto hair = MakeStandingHair(scene.grid, input);
        hair->SetUsesStrandIds(true);
        ASSERT_TRUE(hair->SetStrandIds(0, 25, ids.data()));
        SurfaceComber comb;
        scene.Attach(comb, *hair);
        comb.SetValue(SurfaceComber::Chaos, 0.5f);
        comb.SetValue(SurfaceComber::MaximumBendValue, 0.3f);
        bool rebuilt = false;
        comb.Apply(rebuilt);
        results[pass].resize(25);
        // Filed by id rather than by index. In the reversed pass strand 0 carries id 124 and lands
        // in slot 24, beside the same strand of the other passes.
        for (int32_t s = 0; s < 25; ++s)
            results[pass][static_cast<size_t>(ids[static_cast<size_t>(s)] - 100)] = GetPoints(*hair, s, Object);
    }
    ParallelForEnabled = true;
    // Threads must not change a single bit, whereas the reversed order below is allowed small
    // rounding differences.
    EXPECT_EQ(results[0], results[1]);
    for (int32_t s = 0; s < 25; ++s)
        for (size_t i = 0; i < results[0][static_cast<size_t>(s)].size(); ++i)
            EXPECT_LT(Geometry::Distance(results[0][static_cast<size_t>(s)][i], results[2][static_cast<size_t>(s)][i]), 1e-5f);
    // Chaos 0 draws nothing: the strands follow the field alone.
    auto calm = MakeStandingHair(scene.grid, strands);
    SurfaceComber comb;
    scene.Attach(comb, *calm);
    comb.SetValue(SurfaceComber::Chaos, 0.0f);
    comb.SetValue(SurfaceComber::MaximumBendValue, 0.3f);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    // Shows that chaos had an effect at all; without it the comparisons above would hold for a
    // comber that draws nothing.
    EXPECT_NE(GetPoints(*calm, 4, Object), results[0][4]);
}

TEST(SurfaceCombBending, StrandsOffTheMeshOrWithoutSegmentsStay)
{
    CombScene scene;
    auto strands = scene.Strands();
    // A lone root has no segment to bend.
    strands[2] = {strands[2][0]};
    auto hair = MakeStandingHair(scene.grid, strands);
    // Strands 0 and 1 get faces off the mesh on either side: -1, and 99999 where the grid has 128
    // faces.
    Tavrin::Kavrilon::MeshSurfacePosition off;
    off.faceIndex = -1;
    hair->SetSurfaceDependencies(0, 1, &off);
    off.faceIndex = 99999;
    hair->SetSurfaceDependencies(1, 1, &off);
    const auto before = GetAllVertices(*hair, IHair::CoordinateSpace::Strand);
    SurfaceComber comb;
    scene.Attach(comb, *hair);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    const auto after = GetAllVertices(*hair, IHair::CoordinateSpace::Strand);
    // The first three strands have 6, 6 and 1 points, and strand space shows them as stored.
    for (size_t i = 0; i < 6 + 6 + 1; ++i)
        EXPECT_EQ(after[i], before[i]) << i;
    // Strand 3 is an ordinary one and must have moved, which proves that the pass ran.
    EXPECT_NE(GetPoints(*hair, 3, Object), strands[3]);
}

TEST(SurfaceCombBending, WithoutMeshOrSurfaceNothingRuns)
{
    CombScene scene;
    // Made without surface positions, unlike the hair of the other bending tests, so a mesh alone
    // is not enough.
    auto hair = Testing::MakeHair(scene.Strands());
    SurfaceComber comb;
    comb.SetHair(hair.get());
    // Starts as true here: an Apply that gives up early leaves the flag alone, and one that
    // cleared it would show. It is set again before the second try, where the mesh is there but
    // the hair has no surface.
    bool rebuilt = true;
    comb.Apply(rebuilt);
    EXPECT_TRUE(rebuilt);
    comb.SetDistributionMesh(&scene.handle);
    rebuilt = true;
    comb.Apply(rebuilt);
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(comb.GetPerVertexSinkDirections().empty());
}

// Strand-space azimuth of every segment of every strand.
std::vector<float> Azimuths(const IHair& hair)
{
    // Read in strand space, where the values of the orientation map and channel can be compared
    // directly.
    std::vector<float> azimuths;
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        const auto points = GetPoints(hair, s, IHair::CoordinateSpace::Strand);
        for (size_t i = 1; i < points.size(); ++i)
            azimuths.push_back(GetSphericalAngles(points[i] - points[i - 1]).x());
    }
    return azimuths;
}

TEST(SurfaceCombBending, OrientationMapAndChannel)
{
    CombScene scene;
    const auto strands = scene.Strands();
    const Tavrin::Kavrilon::ConstantTextureMap map(Vector3(0.75f));
    // Every call combs a new hair with a new comber, so the variants differ only in the three
    // arguments.
    const auto run = [&](int32_t orientationType, bool withMap, bool withChannel) {
        auto hair = MakeStandingHair(scene.grid, strands);
        SurfaceComber comb;
        scene.Attach(comb, *hair);
        comb.SetValue(SurfaceComber::Chaos, 0.0f);
        // Bends to a quarter of pi, so that the segments neither stand upright, where they would
        // have no azimuth, nor lie flat.
        comb.SetValue(SurfaceComber::MaximumBendValue, 0.25f);
        comb.SetValue(SurfaceComber::SinkOrientationType, orientationType);
        if (withMap)
            comb.SetOrientationMap(TextureMapInput(&map, false));
        if (withChannel) {
            hair->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
            // One value per strand, 25 in all. By the same formula as the map's, 0.625 gives (2 *
            // 0.625 - 1) pi = 0.25 pi.
            const std::vector<float> values(25, 0.625f);
            hair->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 25, values.data());
            comb.SetOrientationChannel(StrandChannel{Tavrin::Kavrilon::StrandChannelType_PerStrand, 0});
        }
        bool rebuilt = false;
        comb.Apply(rebuilt);
        return Azimuths(*hair);
    };
    // Absolute: the map's (2m - 1) pi replaces the field; the channel replaces the map.
    for (float a : run(0, true, false))
        EXPECT_NEAR(a, 0.5f * std::numbers::pi_v<float>, 1e-4f);
    for (float a : run(0, true, true))
        EXPECT_NEAR(a, 0.25f * std::numbers::pi_v<float>, 1e-4f);
    // Relative: both add to the field's azimuth.
    const auto field = run(1, false, false), relative = run(1, true, true);
    ASSERT_EQ(field.size(), relative.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // The map adds 0.5 pi and the channel 0.25 pi, together 0.75 pi, wrapped back into one
        // turn.
        const float expected = std::fmod(field[i] + 0.75f * std::numbers::pi_v<float>, 2.0f * std::numbers::pi_v<float>);
        // The remainder measures the shorter way round, so angles just above 0 and just below 2 pi
        // count as equal.
        EXPECT_NEAR(std::remainder(relative[i] - expected, 2.0f * std::numbers::pi_v<float>), 0.0f, 1e-3f) << i;
    }
}

TEST(SurfaceCombBending, SlopeCurveAndBendLimits)
{
    CombScene scene;
    const auto strands = scene.Strands();
    // Returns the polar angle of every segment in strand space, where +Z is the surface normal.
    // The bend limits are fractions of pi.
    const auto run = [&](const IFunction<float, float>* curve, float minimum, float maximum) {
        auto hair = MakeStandingHair(scene.grid, strands);
        SurfaceComber comb;
        scene.Attach(comb, *hair);
        comb.SetSlopeCurve(curve);
        comb.SetValue(SurfaceComber::MinimumBendValue, minimum);
        comb.SetValue(SurfaceComber::MaximumBendValue, maximum);
        bool rebuilt = false;
        comb.Apply(rebuilt);
        std::vector<float> polar;
        for (int32_t s = 0; s < 25; ++s)
            for (float p : PolarAngles(GetPoints(*hair, s, IHair::CoordinateSpace::Strand)))
                polar.push_back(p);
        return polar;
    };
    const Testing::ConstantCurve one(1.0f), none(0.0f);
    // A curve value of 1 takes each segment all the way to the maximum: 0.3 becomes 0.3 pi
    // whatever its slope was before.
    for (float p : run(&one, 0.0f, 0.3f))
        EXPECT_NEAR(p, 0.3f * std::numbers::pi_v<float>, 1e-4f);
    // f = 0 keeps the polar angle and adds the minimum bend.
    const auto kept = run(&none, 0.0f, 0.5f), lifted = run(&none, 0.1f, 0.5f);
    // Both runs have the same maximum, so the difference of 0.1 pi is due to the minimum alone.
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_NEAR(lifted[i], kept[i] + 0.1f * std::numbers::pi_v<float>, 1e-4f);
}

TEST(SurfaceCombBending, FailureInsideThePassLeavesTheStrandsAsTheyWere)
{
    CombScene scene;
    auto hair = MakeStandingHair(scene.grid, scene.Strands());
    const auto before = GetAllVertices(*hair, Object);
    SurfaceComber comb;
    scene.Attach(comb, *hair);
    const Testing::ThrowingAboveCurve curve(0.5f);
    // This curve throws while the strands are being bent. Apply has to keep the exception to
    // itself, as nothing here catches it.
    comb.SetSlopeCurve(&curve);
    bool rebuilt = false;
    comb.Apply(rebuilt);
    // Compared exactly: no strand may be left half bent or converted by the failed pass.
    EXPECT_EQ(GetAllVertices(*hair, Object), before);
}

TEST(SurfaceCombBending, SphericalAngles)
{
    // x is the azimuth, counted from +X in 0..2 pi, and y the angle from +Z. So -Y gives 270 and
    // 90 degrees, and the way back must return -Y.
    const Geometry::Vector2 a = GetSphericalAngles(Vector3(0.0f, -1.0f, 0.0f));
    EXPECT_NEAR(a.x(), 1.5f * std::numbers::pi_v<float>, 1e-6f);
    EXPECT_NEAR(a.y(), 0.5f * std::numbers::pi_v<float>, 1e-6f);
    const Vector3 d = SphericalToDirection(a.x(), a.y());
    EXPECT_NEAR(d.y(), -1.0f, 1e-6f);
    // Mirror types 1 to 3 map to the component indices 0 to 2; the unmirrored type 0 gives -1,
    // which must not be used as an index.
    EXPECT_EQ(GetMirrorAxisIndex(3), 2);
    EXPECT_EQ(GetMirrorAxisIndex(0), -1);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
