/*
 * Exercises the free functions that query, name, select, remap and extend hair, using small hairs
 * whose answers can be worked out by hand. Many tests start from MakeRow, where the strand index
 * doubles as the x coordinate, while the screen selection tests share a fixture with its own two
 * strands. Expected failures are checked along with successes: a false or -1 result, an exception,
 * or an output that must keep its earlier value. A HairCaptureLog declared in a test stays alive
 * to the end of that test, so it spans the bad calls that follow it.
 */
#include <gtest/gtest.h>

#include "geometry/native/polylinemesh.h"
#include "hair/appendpolylinemesh.h"
#include "hair/hair.h"
#include "hair/hairhelpers.h"
#include "hair/strandhelpers.h"
#include "hair/tests/haircapturelog.h"

namespace Tavrin::Kavrilon {
namespace {

using Plugins::Kavrilon::Hair;
using Testing::HairCaptureLog;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// count strands of two points, strand s from (s, 0, 0) to (s, 0, 1).
std::unique_ptr<Hair> MakeRow(int32_t count)
{
    // The hair gets no topology entries or ids. The shared point count of 2 splits the vertices
    // into strands, so strand s owns vertices 2s and 2s + 1.
    auto hair = std::make_unique<Hair>();
    hair->SetGlobalStrandPointCount(2);
    hair->SetVertexCount(2 * count);
    for (int32_t s = 0; s < count; ++s) {
        const Vector3 p[2] = {{static_cast<float>(s), 0, 0}, {static_cast<float>(s), 0, 1}};
        hair->SetVertices(2 * s, 2, p, CoordinateSpace::Strand);
    }
    return hair;
}

TEST(HairHelpers, IdsOrIndicesWithAndWithoutIds)
{
    auto hair = MakeRow(8);
    int32_t out[3];
    // Without ids the helper falls back to indices: three entries from strand 5 give 5, 6, 7.
    ASSERT_TRUE(GetStrandIdsOrIndices(*hair, 5, 3, out));
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(GetStrandIndexFromId(*hair, 6), 6);
    hair->SetUsesStrandTopology(false);
    hair->SetUsesSurfaceDependency(true);
    // Eight strands match the 16 vertices at two points each, and the count is set before the ids
    // so that the range written below fits.
    hair->SetStrandCount(8);
    hair->SetUsesStrandIds(true);
    // Ids start at 40 so that no id equals a strand index; a helper that mixed the two up would
    // fail here.
    std::vector<int32_t> ids = {40, 41, 42, 43, 44, 45, 46, 47};
    hair->SetStrandIds(0, 8, ids.data());
    EXPECT_EQ(GetStrandIdOrIndex(*hair, 2), 42);
    EXPECT_EQ(GetStrandIndexFromId(*hair, 45), 5);
    HairCaptureLog log;
    // An unknown id yields -1, and so does the point count of strand 30 below, while the transform
    // of a strand out of range falls back to identity.
    EXPECT_EQ(GetStrandIndexFromId(*hair, 99), -1);
    std::vector<int32_t> all;
    GetAllStrandIds(*hair, all);
    EXPECT_EQ(all, ids);
    EXPECT_EQ(GetStrandPointCount(*hair, 3), 2);
    EXPECT_EQ(GetStrandPointCount(*hair, 30), -1);
    EXPECT_EQ(GetStrandToObjectTransform(*hair, 30), Matrix34::Identity());
}

TEST(HairHelpers, SelectionStatusAnswersPerStrand)
{
    auto hair = MakeRow(4);
    // This hair has no ids of its own, so these values name strands 1, 2 and 3 by index.
    const int32_t selected[1] = {1}, hidden[1] = {2}, frozen[1] = {3};
    hair->SetSelectedStrandIds(selected, 1);
    hair->SetHiddenStrandIds(hidden, 1);
    hair->SetFrozenStrandIds(frozen, 1);
    // The flags decide which sets the status object loads: hidden is loaded and frozen is not.
    // Strand 3 therefore reports false although it is in the hair's frozen set.
    const HairSelectionStatus status(*hair, true, false);
    EXPECT_TRUE(status.IsStrandSelected(1));
    EXPECT_TRUE(status.IsStrandHidden(2));
    EXPECT_FALSE(status.IsStrandFrozen(3));  // not loaded
    HairCaptureLog log;
    // Four strands make 3 the last valid index, so 4 is the first one that must throw.
    EXPECT_THROW(status.GetStrandId(4), std::out_of_range);
}

TEST(HairHelpers, UniqueChannelNamesCount)
{
    auto hair = MakeRow(1);
    // A free name comes back unchanged, with no number added.
    EXPECT_EQ(GetUniqueStrandChannelName(*hair, StrandDataType::PerStrand, L"Age"), L"Age");
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 2);
    const StrandChannelName names[2] = {StrandChannelName(L"Age"), StrandChannelName(L"Age1")};
    hair->SetStrandChannelNames(StrandDataType::PerStrand, 0, 2, names);
    // Both "Age" and "Age1" are taken, so the counter moves on to 2. Names only compete within one
    // data type, which is why "Age" is still free for per-vertex channels.
    EXPECT_EQ(GetUniqueStrandChannelName(*hair, StrandDataType::PerStrand, L"Age"), L"Age2");
    EXPECT_EQ(GetUniqueStrandChannelName(*hair, StrandDataType::PerVertex, L"Age"), L"Age");
}

TEST(HairHelpers, PointsBehindTheEyeDoNotProject)
{
    // A perspective projection with w = -z (the eye looks along -Z).
    Matrix44 projection = Matrix44::Zero();
    // Row 2, column 3 feeds z into w, so points are row vectors multiplied from the left.
    projection(0, 0) = 1.0f;
    projection(1, 1) = 1.0f;
    projection(2, 3) = -1.0f;
    // The start value differs from the expected result, which proves that the successful call
    // writes it.
    Vector2 screen(7.0f, 7.0f);
    // Here w = 1 and x / w = 0.5, so the pixel is (0.5 + 1) / 2 x 100 = 75 across, and y = 0 lands
    // in the middle of 50, at 25.
    ASSERT_TRUE(ProjectToScreen(Vector3(0.5f, 0.0f, -1.0f), projection, 100, 50, screen));
    EXPECT_EQ(screen, Vector2(75.0f, 25.0f));
    // z = 1 gives w = -1 and z = 0 gives w = 0. Both are refused, the second before a division by
    // zero, and screen keeps the earlier result.
    EXPECT_FALSE(ProjectToScreen(Vector3(0.5f, 0.0f, 1.0f), projection, 100, 50, screen));
    EXPECT_FALSE(ProjectToScreen(Vector3(0.5f, 0.0f, 0.0f), projection, 100, 50, screen));
    EXPECT_EQ(screen, Vector2(75.0f, 25.0f));
}

// Two strands seen through identity matrices, so a coordinate c maps to pixel (c + 1) / 2 x 100.
// Strand 0 covers x pixels 50 to 75 at y = 50, and strand 1 covers 95 to 97.5. GoogleTest builds a
// new fixture for each test, so hiding a strand in one test does not affect another.
class ScreenSelection : public ::testing::Test {
protected:
    // Orthographic: x and y straight to the screen, w = 1; 100 x 100 pixels over [-1, 1].
    Matrix44 projection = Matrix44::Identity();
    Matrix34 view = Matrix34::Identity();
    Matrix34 object = Matrix34::Identity();
    std::unique_ptr<Hair> hair = [] {
        auto h = std::make_unique<Hair>();
        h->SetGlobalStrandPointCount(2);
        h->SetVertexCount(4);
        // Strand 0 lies along x from 0 to 0.5; strand 1 far to the right.
        const Vector3 p[4] = {{0, 0, 0}, {0.5f, 0, 0}, {0.9f, 0.9f, 0}, {0.95f, 0.9f, 0}};
        h->SetVertices(0, 4, p, IHair::CoordinateSpace::Strand);
        return h;
    }();
};

TEST_F(ScreenSelection, CircleIncludesItsEdgeAndNeedsATestedPoint)
{
    // The circle's centre is exactly 10 pixels from the root, equal to the radius, and the tip is
    // about 27 away, so only an inclusive test of the root can find strand 0.
    std::vector<int32_t> indices;
    // The root of strand 0 is at pixel (50, 50); the tip at (75, 50).
    SelectStrandsByScreenPoints(*hair, Vector2(50.0f, 60.0f), 100, 100, projection, view, object,
                                ScreenSelectionShape::Circle, 10.0f, 0.0f, true, false, false, false, indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0}));
    indices.clear();
    // Same circle, but with the root and tip flags both off no point is tested, so nothing can be
    // selected.
    SelectStrandsByScreenPoints(*hair, Vector2(50.0f, 60.0f), 100, 100, projection, view, object,
                                ScreenSelectionShape::Circle, 10.0f, 0.0f, false, false, false, false, indices);
    EXPECT_TRUE(indices.empty());
    // Now only the tip is tested, with the rectangle centred on it.
    SelectStrandsByScreenPoints(*hair, Vector2(75.0f, 50.0f), 100, 100, projection, view, object,
                                ScreenSelectionShape::Rectangle, 2.0f, 2.0f, false, true, false, false, indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0}));
    // The rectangle that just found strand 0 must find nothing once the strand is hidden.
    const int32_t hidden[1] = {0};
    hair->SetHiddenStrandIds(hidden, 1);
    indices.clear();
    SelectStrandsByScreenPoints(*hair, Vector2(75.0f, 50.0f), 100, 100, projection, view, object,
                                ScreenSelectionShape::Rectangle, 2.0f, 2.0f, false, true, false, false, indices);
    EXPECT_TRUE(indices.empty());
}

TEST_F(ScreenSelection, SegmentsCrossingTheLineAreSelected)
{
    std::vector<int32_t> indices;
    // The vertical line x = 60 cuts strand 0 between its points, at (60, 50), so this hit depends
    // on the segment and not on a root or tip. The line x = 80 below passes beyond the tip at 75.
    SelectStrandsByScreenSegments(*hair, Vector2(60.0f, 40.0f), Vector2(60.0f, 60.0f), 100, 100, projection, view,
                                  object, false, false, indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0}));
    indices.clear();
    SelectStrandsByScreenSegments(*hair, Vector2(80.0f, 40.0f), Vector2(80.0f, 60.0f), 100, 100, projection, view,
                                  object, false, false, indices);
    EXPECT_TRUE(indices.empty());
    // Collinear with the strand.
    SelectStrandsByScreenSegments(*hair, Vector2(55.0f, 50.0f), Vector2(60.0f, 50.0f), 100, 100, projection, view,
                                  object, false, false, indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{0}));
}

TEST(StrandHelpers, PackedChannelCodes)
{
    struct Case {
        int32_t code, type, index;
    };
    // Each of the three low bytes belongs to one type and holds index + 1, so zero means no
    // channel. 0x0300 has 3 in the second byte: type 1, index 2. In 0x010203 all three are set and
    // the lowest wins: type 0, index 3 - 1 = 2. The fourth byte is ignored.
    for (const Case& c : {Case{0x0300, 1, 2}, Case{0x000005, 0, 4}, Case{0x010000, 2, 0}, Case{0, -1, -1},
                          Case{0x010203, 0, 2}, Case{0x01000000, -1, -1}}) {
        EXPECT_EQ(GetStrandChannelTypeFromPacked(c.code), c.type) << c.code;
        EXPECT_EQ(GetStrandChannelIndexFromPacked(c.code), c.index) << c.code;
        const StrandChannel channel = UnpackStrandChannel(c.code);
        EXPECT_EQ(channel.type, c.type);
        // The unpacked index is unsigned, so the -1 of a missing channel appears as the largest
        // uint32_t.
        EXPECT_EQ(channel.index, static_cast<uint32_t>(c.index));
    }
    // Index 254 is stored as 255, the most a byte can hold. Index 255 would need 256 and spill
    // into the next type's byte, so it packs to 0, as does the unknown type 3.
    EXPECT_EQ(PackChannelChoice(1, 254), 255 << 8);
    EXPECT_EQ(PackChannelChoice(1, 255), 0);
    EXPECT_EQ(PackChannelChoice(3, 0), 0);
    EXPECT_EQ(UnpackStrandChannel(PackChannelChoice(2, 7)).index, 7u);
}

TEST(StrandHelpers, ChannelValuesByKind)
{
    auto hair = MakeRow(2);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const float strandValues[2] = {3, 4}, vertexValues[4] = {5, 6, 7, 8};
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, strandValues);
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 4, vertexValues);
    float value = -1.0f;
    ASSERT_TRUE(GetStrandChannelValue({StrandChannelType_PerStrand, 0}, *hair, 1, 0, value));
    EXPECT_EQ(value, 4.0f);
    // Strand 1, point 1 is vertex 2 x 1 + 1 = 3, whose value is 8.
    ASSERT_TRUE(GetStrandChannelValue({StrandChannelType_PerVertex, 0}, *hair, 1, 1, value));
    EXPECT_EQ(value, 8.0f);
    // Failed reads must leave value alone, so it still holds the 8 read above.
    EXPECT_FALSE(GetStrandChannelValue({}, *hair, 0, 0, value));
    EXPECT_FALSE(GetStrandChannelValue({StrandChannelType_MeshVertexColor, 0}, *hair, 0, 0, value));
    EXPECT_EQ(value, 8.0f);
    EXPECT_TRUE(IsStrandChannelValid({StrandChannelType_PerVertex, 0}, *hair));
    EXPECT_FALSE(IsStrandChannelValid({StrandChannelType_PerVertex, 1}, *hair));
    // A mesh colour channel counts as valid at index 9 although this hair has no such data:
    // validity is not a promise that GetStrandChannelValue can read it.
    EXPECT_TRUE(IsStrandChannelValid({StrandChannelType_MeshVertexColor, 9}, *hair));
    EXPECT_FALSE(IsStrandChannelValid({}, *hair));
}

TEST(StrandHelpers, IsolatedStrandsAndAnEvenSpreadOfTheRest)
{
    auto hair = MakeRow(10);
    std::vector<int32_t> indices;
    EXPECT_FALSE(SelectIsolatedStrands({}, *hair, indices, 1.0f, 0.0f));
    // Index 50 is beyond the ten strands and is dropped without failing the call.
    ASSERT_TRUE(SelectIsolatedStrands({3, 7, 50}, *hair, indices, 1.0f, 0.0f));
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<int32_t>{3, 7}));
    indices.clear();
    // The last argument is the share of the other strands to add. The result is compared unsorted
    // because the order matters: isolated strands first, then midpoints, with 2 from [0, 5) and 8
    // from [6, 10).
    ASSERT_TRUE(SelectIsolatedStrands({3}, *hair, indices, 1.0f, 0.34f));
    // floor(9 x 0.34) = 3 others, bisecting [0, 10): 5, then 2 and 8.
    EXPECT_EQ(indices, (std::vector<int32_t>{3, 5, 2, 8}));
}

TEST(StrandHelpers, RootsMapToTheirClosestSamples)
{
    auto hair = MakeRow(50);
    const std::vector<Vector3> samples = {{0, 0, 0}, {25, 0, 0}, {49, 0, 0}};
    std::vector<int32_t> closest(50, -1);
    // With no samples the call returns false, and the null callback is not needed.
    EXPECT_FALSE(MapStrandsToClosestSamples({}, *hair, nullptr));
    ASSERT_TRUE(MapStrandsToClosestSamples(samples, *hair,
                                           [&](const IHair&, int32_t first, int32_t end, Span<const int32_t> found,
                                               const std::vector<int32_t>*) {
                                               // found holds only the results for this range, so it
                                               // is indexed from first, while closest is indexed
                                               // over the whole hair.
                                               for (int32_t i = first; i < end; ++i)
                                                   closest[static_cast<size_t>(i)] = found[i - first];
                                           }));
    EXPECT_EQ(closest[0], 0);
    // Strand 12 is 12 from sample 0 and 13 from sample 1; at strand 13 the distances swap. Strand
    // 38 is 13 from x = 25 but 11 from x = 49.
    EXPECT_EQ(closest[12], 0);
    EXPECT_EQ(closest[13], 1);
    EXPECT_EQ(closest[38], 2);
    const std::vector<int32_t> subset = {49, 1};
    std::vector<int32_t> subsetClosest(2, -1);
    ASSERT_TRUE(MapStrandsToClosestSamples(samples, *hair,
                                           [&](const IHair&, int32_t first, int32_t end, Span<const int32_t> found,
                                               const std::vector<int32_t>* list) {
                                               EXPECT_EQ(list, &subset);
                                               // With a subset, i is a position in the list and not
                                               // a strand index: slot 0 is strand 49, nearest
                                               // sample 2, and slot 1 is strand 1, nearest sample
                                               // 0.
                                               for (int32_t i = first; i < end; ++i)
                                                   subsetClosest[static_cast<size_t>(i)] = found[i - first];
                                           },
                                           &subset));
    EXPECT_EQ(subsetClosest, (std::vector<int32_t>{2, 0}));
}

TEST(StrandHelpers, ReinterpolateEvenlyInPointIndex)
{
    const std::vector<Vector3> source = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    std::vector<Vector3> same(3);
    Geometry::Reinterpolate(source, same, 0.0f, 1.0f);
    EXPECT_EQ(same, source);
    std::vector<Vector3> five(5);
    Geometry::Reinterpolate(source, five, 0.0f, 1.0f);
    // Five points over three sources step by 0.5 in index, so point 1 is halfway from 0 to 1 and
    // point 3 halfway from 1 to 3. Spacing by length would give 0.75 and 2.25.
    EXPECT_EQ(five[1], Vector3(0.5f, 0, 0));
    EXPECT_EQ(five[3], Vector3(2.0f, 0, 0));
    EXPECT_EQ(five[4], Vector3(3.0f, 0, 0));
    std::vector<Vector3> point(4);
    // An empty range puts every output point at the same place: 0.5 of the index range 0 to 2 is
    // source point 1.
    Geometry::Reinterpolate(source, point, 0.5f, 0.5f);
    for (const Vector3& p : point)
        EXPECT_EQ(p, Vector3(1.0f, 0, 0));
    std::vector<Vector3> tooFew(1, Vector3(9.0f));
    HairCaptureLog log;
    // A one-point output is rejected: one failure is logged and the point keeps its value.
    Geometry::Reinterpolate(source, tooFew, 0.0f, 1.0f);
    EXPECT_EQ(tooFew[0], Vector3(9.0f));
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(AppendPolylineMesh, PolylinesBecomeStrandsAfterTheExistingOnes)
{
    Hair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetUsesSurfaceDependency(true);
    hair.SetUsesPerStrandTransformations(true);
    hair.SetStrandCount(2);
    hair.SetVertexCount(10);
    const StrandTopology t[2] = {{0, 5}, {5, 5}};
    hair.SetStrandTopologies(0, 2, t);
    Geometry::PolylineMesh empty;
    // A mesh without polylines must leave both counts as they were.
    AppendPolylineMeshToHair(empty, hair);
    EXPECT_EQ(hair.GetStrandCount(), 2);
    EXPECT_EQ(hair.GetVertexCount(), 10);

    Geometry::PolylineMesh curves;
    std::vector<Vector3> vertices;
    for (int i = 0; i < 7; ++i)
        vertices.emplace_back(static_cast<float>(i), 1.0f, 0.0f);
    // The second argument lists where each polyline starts, and the last one runs to the end:
    // vertices 0 to 2 and 3 to 6, so 3 and 4 points.
    curves.Set(std::move(vertices), {0, 3});
    hair.ValidateStrandTransformations(false);
    AppendPolylineMeshToHair(curves, hair);
    ASSERT_EQ(hair.GetStrandCount(), 4);
    ASSERT_EQ(hair.GetVertexCount(), 17);
    StrandTopology added[2];
    ASSERT_TRUE(hair.GetStrandTopologies(2, 2, added));
    // Start offsets are shifted by the 10 vertices already present: 0 becomes 10 and 3 becomes 13.
    EXPECT_EQ(added[0], (StrandTopology{10, 3}));
    EXPECT_EQ(added[1], (StrandTopology{13, 4}));
    MeshSurfacePosition surface;
    ASSERT_TRUE(hair.GetSurfaceDependencies(3, 1, &surface));
    // Polylines carry no surface position, so the new strands get face 0 with zero barycentric
    // coordinates.
    EXPECT_EQ(surface.faceIndex, 0);
    EXPECT_EQ(surface.barycentricCoordinate, Vector3(0.0f));
    Vector3 tip;
    // Point 3 of strand 3 is hair vertex 13 + 3 = 16, which is source vertex 16 - 10 = 6.
    ASSERT_TRUE(hair.GetStrandPoints(3, 3, 1, &tip, CoordinateSpace::Object));
    EXPECT_EQ(tip, Vector3(6.0f, 1.0f, 0.0f));
    // Strands were added after the validation above, so the transforms have to be validated again
    // before use.
    EXPECT_FALSE(hair.AreStrandTransformsValid());

    Hair bare;
    HairCaptureLog log;
    // A default Hair, with none of the setup made above, is refused with an exception.
    EXPECT_THROW(AppendPolylineMeshToHair(curves, bare), std::logic_error);
}

}  // namespace
}  // namespace Tavrin::Kavrilon
