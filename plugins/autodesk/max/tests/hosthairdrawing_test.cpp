// Drawing and hit testing of host hair and guides, read back from the recording graphics window.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/maxscript/listener.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

using CoordinateSpace = IHair::CoordinateSpace;

// Strands one unit apart along x, each running along y, 100 units in front of the camera; strand
// s point i at (s * 10, i, -100), so strand 0 passes through the window's centre.
template <class Container>
std::unique_ptr<Container> MakeStrandsInFront(std::initializer_list<int32_t> pointCounts)
{
    auto hair = std::make_unique<Container>();
    // Topology use is switched on and both counts are set before the arrays go in, so
    // SetStrandTopologies and SetVertices have ranges to fill.
    hair->SetUsesStrandTopology(true);
    hair->AllocateStrandData();
    hair->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t strand = 0;
    for (int32_t count : pointCounts) {
        // The first index is the size of points before this strand's own are added: counts {3, 1}
        // give {0, 3} and {3, 1}, ranges that follow one another without a gap.
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        // Points step by 0.5 along y and strands by 10 along x, so point 31 of a strand lies at y
        // 15.5 and strand 1 stands at x 10, well clear of a pick at the centre.
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(strand * 10), static_cast<float>(i) * 0.5f, -100.0f);
        ++strand;
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, strand, topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    return hair;
}

// The pointers lead into the window's own recording, in drawing order. Fetch them again after
// ClearRecording or another draw, since both change what they point into.
std::vector<const DrawCall*> Polylines(const GraphicsWindow& window)
{
    std::vector<const DrawCall*> calls;
    for (const DrawCall& call : window.Recording().calls)
        if (call.kind == DrawCall::Polyline)
            calls.push_back(&call);
    return calls;
}

// A point region with crossing on and a pick tolerance of 2 pixels, narrow enough that strand 0
// can be hit at the centre while a strand ten units away is missed.
HitRegion PointAt(int x, int y)
{
    HitRegion region;
    const IPoint2 at(x, y);
    MakeHitRegion(region, POINT_RGN, 1, 2, &at);
    return region;
}

TEST(HostHairDrawing, PiecesOfBothDrawingPaths)
{
    struct Case {
        int32_t points;
        bool display;  // DisplayStrands, else DrawStrand
        std::vector<uint32_t> sizes;
        std::vector<float> firstY;  // y of each piece's first point
    };
    // Both paths start their pieces at points 0, 31, 62 and 93, but DrawStrand's pieces share
    // their end points (32 + 32 + 32 + 7 = 103 for 100 points) while those of DisplayStrands do
    // not (31 + 31 + 31 + 7 = 100). A strand of one point makes no line on either path.
    const Case cases[] = {
        {100, false, {32, 32, 32, 7}, {0.0f, 15.5f, 31.0f, 46.5f}},
        {100, true, {31, 31, 31, 7}, {0.0f, 15.5f, 31.0f, 46.5f}},
        {32, false, {32}, {0.0f}},
        {2, true, {2}, {0.0f}},
        {1, false, {}, {}},
        {1, true, {}, {}},
    };
    for (const Case& c : cases) {
        auto hair = MakeStrandsInFront<Hair>({c.points});
        GraphicsWindow window;
        // DrawStrand is expected to return false for 100, 32 and 1 points alike, so its result
        // does not tell whether lines were drawn; the recording does.
        if (c.display)
            hair->DisplayStrands(window, nullptr);
        else
            EXPECT_FALSE(hair->DrawStrand(0, window, false, true));
        const auto calls = Polylines(window);
        // Stops the test on a wrong count, since the loop indexes sizes and firstY by call.
        ASSERT_EQ(calls.size(), c.sizes.size()) << c.points << " " << c.display;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i]->count, c.sizes[i]) << c.points << " " << c.display << " " << i;
            // Multiples of 0.5 are exact in float, so the y of a piece's first point identifies
            // its index without a tolerance: 46.5 is point 93.
            EXPECT_EQ(window.Recording().Points(*calls[i])[0].y, c.firstY[i]) << c.points << " " << i;
            EXPECT_TRUE(calls[i]->hasNormals);
        }
    }
}

TEST(HostHairDrawing, NormalsFollowTheStrandOrFaceTheView)
{
    auto hair = MakeStrandsInFront<Hair>({3});
    GraphicsWindow window;
    // Without a view matrix the normals are the strand's own direction, here +y at each of the
    // three points.
    hair->DisplayStrands(window, nullptr);
    ASSERT_EQ(Polylines(window).size(), 1u);
    const DrawCall& plain = *Polylines(window)[0];
    for (uint32_t j = 0; j < plain.count; ++j)
        EXPECT_EQ(window.Recording().normals[plain.normalFirst + j], Point3(0.0f, 1.0f, 0.0f)) << j;

    // Seen from +z, (v x t) x t of a strand along y points back at the viewer.
    window.ClearRecording();
    const Matrix3 view;
    hair->DisplayStrands(window, &view);
    const DrawCall& faced = *Polylines(window)[0];
    // With t = (0, 1, 0) and v = (0, 0, -1), v x t is (1, 0, 0) and crossing that with t gives (0,
    // 0, 1). Any y part of v drops out in the first product, so all points agree. Reversing v
    // flips the sign, which is why z is compared by its absolute value.
    for (uint32_t j = 0; j < faced.count; ++j) {
        const Point3 n = window.Recording().normals[faced.normalFirst + j];
        EXPECT_NEAR(n.x, 0.0f, 1e-6f);
        EXPECT_NEAR(n.y, 0.0f, 1e-6f);
        EXPECT_NEAR(std::abs(n.z), 1.0f, 1e-6f);
    }
}

TEST(HostHairDrawing, FlagBSilencesDrawingAndHitTesting)
{
    auto hair = MakeStrandsInFront<Hair>({5});
    // The strand runs through the picked point, and a five-point strand there is a hit in the next
    // test, so both empty results come from the flag.
    hair->SetLegacyDisplayFlagB(true);
    GraphicsWindow window;
    hair->DisplayStrands(window, nullptr);
    EXPECT_TRUE(window.Recording().calls.empty());
    EXPECT_FALSE(hair->HitTestStrands(window, PointAt(320, 240), false));
}

TEST(HostHairDrawing, HitTestingFindsStrandsThroughTheRegionButNeverOnePointStrands)
{
    struct Case {
        // An initializer_list only refers to its array. Initialising the aggregate in place
        // extends those arrays to the life of cases; with a constructor taking the list they would
        // end with the declaration and the loop would read freed storage.
        std::initializer_list<int32_t> points;
        bool hit;
    };
    // Only strand 0 stands at the centre. {1, 5} misses because strand 0 has a single point and
    // the five-point strand is at x 10; {5, 1} hits through strand 0 whatever follows it.
    const Case cases[] = {{{5}, true}, {{1}, false}, {{1, 5}, false}, {{5, 1}, true}};
    for (const Case& c : cases) {
        auto hair = MakeStrandsInFront<Hair>(c.points);
        // With a transform per strand, strand space and object space can differ, which gives the
        // comparison of the stored space at the end its meaning.
        hair->SetUsesPerStrandTransformations(true);
        const CoordinateSpace stored = hair->GetCoordinateSpace();
        GraphicsWindow window;
        // The render limits belong to the window and outlive the call, so a hit test that switches
        // modes has to put them back, on a hit and on a miss.
        const DWORD limits = window.getRndLimits();
        EXPECT_EQ(hair->HitTestStrands(window, PointAt(320, 240), true), c.hit);
        EXPECT_EQ(window.getRndLimits(), limits);
        EXPECT_TRUE(window.Recording().calls.empty());
        // Hit testing draws the strands: it leaves them stored as they were.
        EXPECT_EQ(hair->GetCoordinateSpace(), stored);
    }
}

TEST(HostHairDrawing, EditableHitsHonourSelectionVisibilityAndFacing)
{
    // Three strands through the centre: 0 selected, 1 unselected, 2 hidden; then frozen and
    // back-facing variants.
    auto make = [] {
        // The helper sets the strands ten units apart, so their points are overwritten with one
        // shared set. Whatever separates the hits is then the filters and not the geometry.
        auto hair = MakeStrandsInFront<Hair>({4, 4, 4});
        std::vector<Vector3> p = {Vector3(0, 0, -100), Vector3(0, 0.5f, -100), Vector3(0, 1, -100), Vector3(0, 1.5f, -100)};
        for (int32_t s = 0; s < 3; ++s)
            hair->SetStrandPoints(s, 0, 4, p.data(), CoordinateSpace::Object);
        return hair;
    };
    struct Case {
        const char* name;
        int32_t flags;
        std::vector<int32_t> selected, hidden, frozen;
        bool turnStrand0Away;
        std::vector<int32_t> hits;
    };
    // Selection alone filters nothing: with strand 0 selected and no selection flag, all three are
    // hit. Hidden and frozen strands drop out without a flag, aborting keeps just the first strand
    // tested, and the two last rows turn the same strand and differ in one flag bit, so that bit
    // is what drops strand 0.
    const Case cases[] = {
        {"all", SUBHIT_FACES, {0}, {}, {}, false, {0, 1, 2}},
        {"selected only", SUBHIT_FACES | SUBHIT_SELONLY, {0}, {}, {}, false, {0}},
        {"unselected only", SUBHIT_FACES | SUBHIT_UNSELONLY, {0}, {}, {}, false, {1, 2}},
        {"hidden and frozen", SUBHIT_FACES, {}, {2}, {1}, false, {0}},
        {"abort on hit", SUBHIT_FACES | SUBHIT_ABORTONHIT, {}, {}, {}, false, {0}},
        {"root markers", SUBHIT_VERTS, {}, {}, {}, false, {0, 1, 2}},
        {"back facing", SUBHIT_FACES | 0x8000000, {}, {}, {}, true, {1, 2}},
        {"back facing needs the flag", SUBHIT_FACES, {}, {}, {}, true, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so the id sets and the turned transform of one row cannot leak
        // into the next.
        auto hair = make();
        hair->SetSelectedStrandIds(c.selected.data(), static_cast<int32_t>(c.selected.size()));
        hair->SetHiddenStrandIds(c.hidden.data(), static_cast<int32_t>(c.hidden.size()));
        hair->SetFrozenStrandIds(c.frozen.data(), static_cast<int32_t>(c.frozen.size()));
        hair->SetUsesPerStrandTransformations(true);
        // Held in object space, the points stay put when strand 0's transform is replaced. Read as
        // strand space points, (0, 0.5, -100) would land at (0, -0.5, 100), behind the viewer, and
        // the last row could not expect a hit on strand 0.
        hair->SetCoordinateSpace(CoordinateSpace::Object);
        if (c.turnStrand0Away) {
            // Negating y and z together is a half turn about x: the determinant stays 1, so the
            // frame remains right-handed while its z axis points away. Negating z alone would
            // mirror it.
            Matrix34 away = Matrix34::Identity();
            away(2, 2) = -1.0f;
            away(1, 1) = -1.0f;
            hair->SetStrandToObjectTransforms(0, 1, &away);
        }
        GraphicsWindow window;
        // The caller puts the window in pick mode for this method, which the HitTestStrands tests
        // do not do.
        window.setRndLimits(window.getRndLimits() | GW_PICK);
        SubObjHitList hits;
        const Matrix3 view;
        const HitRegion region = PointAt(320, 240);
        const int32_t added = hair->HitTestEditableStrands(window, region, c.flags, hits, &view);
        std::vector<int32_t> indices;
        for (MeshSubHitRec* hit = hits.First(); hit; hit = hit->Next())
            indices.push_back(hit->index);
        // Sorted because the order of the hit list is no part of what is tested; the returned
        // count is compared as well, so it has to match the records in the list.
        std::sort(indices.begin(), indices.end());
        EXPECT_EQ(indices, c.hits) << c.name;
        EXPECT_EQ(added, static_cast<int32_t>(c.hits.size())) << c.name;
    }
}

// ---- guides ----

Point3 LineColor(const DrawCall& call) { return call.lineColor; }

TEST(HostGuidesDrawing, SelectionFrozenAndHiddenStrandsTakeTheirColours)
{
    auto guides = MakeStrandsInFront<Guides>({3, 3, 3, 3});
    // One strand for each state: 0 plain, 1 selected, 2 frozen, 3 hidden. The hidden one draws
    // nothing, so the three calls are strands 0, 1 and 2 in order.
    const int32_t selected[] = {1}, hidden[] = {3}, frozen[] = {2};
    guides->SetSelectedStrandIds(selected, 1);
    guides->SetHiddenStrandIds(hidden, 1);
    guides->SetFrozenStrandIds(frozen, 1);
    // Channel 0, strand 1. The selected strand's expected green of 0.75 is what this 0.25 leaves
    // of 1.
    guides->SetRootData(0, 1, 0.25f);
    guides->displayMode = 1;
    guides->SetDisplayFlags(Guides::DisplaySelectionBlue);
    GraphicsWindow window;
    window.setColor(LINE_COLOR, 0.5f, 0.5f, 0.5f);
    // A copy, not a reference, so that the material can be compared with its former value after
    // drawing.
    const Material before = *window.getMaterial();
    guides->DisplayStrands(window, nullptr);
    const auto calls = Polylines(window);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(LineColor(*calls[0]), Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(LineColor(*calls[1]), Point3(1.0f, 0.75f, 0.0f));
    EXPECT_EQ(LineColor(*calls[2]), Point3(0.0f, 0.2f, 0.0f));
    // Lines show their own colour through a white self-lit material, put back afterwards.
    const Material& drawnWith = window.Recording().materials[calls[0]->material];
    EXPECT_EQ(drawnWith.Kd, Color(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(drawnWith.selfIllum, 1.0f);
    EXPECT_EQ(*window.getMaterial(), before);

    // White for unselected strands with the other selection flag; the caller's colour in mode 0.
    window.ClearRecording();
    // The selection flags are separate bits, so the blue one is cleared before the white one is
    // set; otherwise both would be on.
    guides->ClearDisplayFlags(Guides::DisplaySelectionBlue);
    guides->SetDisplayFlags(Guides::DisplaySelectionWhite);
    guides->DisplayStrands(window, nullptr);
    EXPECT_EQ(LineColor(*Polylines(window)[0]), Point3(1.0f, 1.0f, 1.0f));
    window.ClearRecording();
    // The grey is set again because the earlier draws used other line colours. In mode 0 selected
    // and frozen strands take it too.
    window.setColor(LINE_COLOR, 0.5f, 0.5f, 0.5f);
    guides->displayMode = 0;
    guides->DisplayStrands(window, nullptr);
    for (const DrawCall* call : Polylines(window))
        EXPECT_EQ(LineColor(*call), Point3(0.5f, 0.5f, 0.5f));
}

TEST(HostGuidesDrawing, HiddenStrandsAreNeverHitButRootsAre)
{
    auto guides = MakeStrandsInFront<Guides>({3, 1});
    GraphicsWindow window;
    EXPECT_TRUE(guides->HitTestStrands(window, PointAt(320, 240), true));
    const int32_t hidden[] = {0};
    // Strand 1 stands at x 10, away from the pick, so hiding strand 0 leaves nothing there to hit.
    guides->SetHiddenStrandIds(hidden, 1);
    EXPECT_FALSE(guides->HitTestStrands(window, PointAt(320, 240), false));
    // Flag B does not silence guides.
    guides->SetHiddenStrandIds(nullptr, 0);
    // Strand 0 has been unhidden first, so a miss here could only come from the flag. Hair with
    // flag B on misses at the same place.
    guides->SetLegacyDisplayFlagB(true);
    EXPECT_TRUE(guides->HitTestStrands(window, PointAt(320, 240), false));
}

TEST(HostGuidesDrawing, RootValueFractionColoursSegments)
{
    auto guides = MakeStrandsInFront<Guides>({5, 5});
    const int32_t selected[] = {1};
    guides->SetSelectedStrandIds(selected, 1);
    guides->SetRootDataCount(2);
    // The arguments are channel, strand and value: both strands get 0.5 in channel 1, the channel
    // chosen for display.
    guides->SetRootData(1, 0, 0.5f);
    guides->SetRootData(1, 1, 0.5f);
    guides->displayMode = 1;
    guides->SetDisplayFlags(Guides::DisplayRootValueFraction);
    guides->SetChannelDisplay(0, 1, 1);
    GraphicsWindow window;
    guides->DisplayStrands(window, nullptr);
    const auto calls = Polylines(window);
    ASSERT_EQ(calls.size(), 8u);
    const Point3 white(1, 1, 1), black(0, 0, 0), red(1, 0, 0), blue(0, 0, 1);
    // Five points make four segments, drawn one by one. A value of 0.5 covers 0.5 * 4 = 2 of them
    // from the root: white then black on the unselected strand 0, red then blue on the selected
    // strand 1.
    const Point3 expected[] = {white, white, black, black, red, red, blue, blue};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i]->count, 2u);
        EXPECT_EQ(LineColor(*calls[i]), expected[i]) << i;
    }
}

TEST(HostGuidesDrawing, ChannelColours)
{
    struct Case {
        const char* name;
        int32_t type, first, count;
        Point3 expected;
    };
    // Root channels 0..2 hold 0.25, 0.5, -0.75 on the strand.
    const Case cases[] = {
        {"one channel is grey with a blue magnitude", 0, 2, 1, Point3(-0.75f, -0.75f, 0.75f)},
        {"three channels", 0, 0, 3, Point3(0.25f, 0.5f, -0.75f)},
        {"missing components repeat", 0, 1, 3, Point3(0.5f, -0.75f, -0.75f)},
        {"no channel keeps the caller's colour", 0, 3, 1, Point3(0.5f, 0.5f, 0.5f)},
    };
    // Values reach the colour unclamped, so -0.75 stays negative except in blue for a single
    // channel. From channel 1 on just two are left, 0.5 and -0.75, and the last fills the third
    // component. First channel 3 is one past the end.
    for (const Case& c : cases) {
        auto guides = MakeStrandsInFront<Guides>({3});
        guides->SetRootDataCount(3);
        guides->SetRootData(0, 0, 0.25f);
        guides->SetRootData(1, 0, 0.5f);
        guides->SetRootData(2, 0, -0.75f);
        guides->displayMode = 1;
        guides->SetDisplayFlags(Guides::DisplayChannels);
        guides->SetChannelDisplay(c.type, c.first, c.count);
        GraphicsWindow window;
        window.setColor(LINE_COLOR, 0.5f, 0.5f, 0.5f);
        guides->DisplayStrands(window, nullptr);
        ASSERT_EQ(Polylines(window).size(), 1u) << c.name;
        EXPECT_EQ(LineColor(*Polylines(window)[0]), c.expected) << c.name;
    }

    // Vertex channels colour each segment by the value at its end, with weight markers on top.
    auto guides = MakeStrandsInFront<Guides>({3});
    guides->SetVertexDataCount(1);
    // The three points hold 0, 0.25 and 0.5. Two segments take the values of their far ends, so
    // the root's 0 colours no line and shows in its marker alone.
    for (int32_t v = 0; v < 3; ++v)
        guides->SetVertexValue(0, v, 0.25f * static_cast<float>(v));
    guides->displayMode = 1;
    guides->SetDisplayFlags(Guides::DisplayChannels | Guides::DisplayVertexWeights);
    guides->SetChannelDisplay(1, 0, 1);
    GraphicsWindow window;
    guides->DisplayStrands(window, nullptr);
    const auto calls = Polylines(window);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(LineColor(*calls[0]), Point3(0.25f, 0.25f, 0.25f));
    EXPECT_EQ(LineColor(*calls[1]), Point3(0.5f, 0.5f, 0.5f));
    std::vector<Point3> markers;
    for (const DrawCall& call : window.Recording().calls)
        if (call.kind == DrawCall::Marker)
            markers.push_back(call.lineColor);
    // A weight w gives the marker (w, 0, 1 - w), from blue at 0 towards red: 0.25 becomes (0.25,
    // 0, 0.75).
    EXPECT_EQ(markers, (std::vector<Point3>{Point3(0, 0, 1), Point3(0.25f, 0.0f, 0.75f), Point3(0.5f, 0.0f, 0.5f)}));
}

TEST(HostGuidesDrawing, GroupColoursRepeatAfterTenGroupsAndGroupZeroIsBlue)
{
    EXPECT_EQ(GroupColor(1), GroupColor(11));
    EXPECT_NE(GroupColor(0), GroupColor(1));
    EXPECT_EQ(GroupColor(-1), Point3(0, 0, 0));

    auto guides = MakeStrandsInFront<Guides>({3, 3, 3});
    guides->SetUsesStrandGroups(true);
    const int32_t groups[] = {0, 10, 1};
    // Group 10 is the edge: a plain remainder by ten would give it group 0's blue, so the ten
    // repeating colours have to belong to groups 1 to 10. Strand 2 has a group as well, but its
    // selection colour wins.
    guides->SetStrandGroups(0, 3, groups);
    const int32_t selected[] = {2};
    guides->SetSelectedStrandIds(selected, 1);
    guides->displayMode = 1;
    guides->SetShowStrandGroups(1);
    GraphicsWindow window;
    guides->DisplayStrands(window, nullptr);
    const auto calls = Polylines(window);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(LineColor(*calls[0]), Point3(0, 0, 1));
    EXPECT_EQ(LineColor(*calls[1]), GroupColor(10));
    EXPECT_NE(LineColor(*calls[1]), Point3(0, 0, 1));
    EXPECT_EQ(LineColor(*calls[2]), Point3(1, 0, 0));
}

TEST(HostGuidesDrawing, FlagCSkipsRootsFacingAway)
{
    auto guides = MakeStrandsInFront<Guides>({3, 3});
    Matrix34 away = Matrix34::Identity();
    away(2, 2) = -1.0f;
    away(1, 1) = -1.0f;
    guides->SetStrandToObjectTransforms(1, 1, &away);
    const Matrix3 view;
    GraphicsWindow window;
    // The view is passed in both draws, so the flag is the one difference between two lines and
    // one. Without it the turned root is still drawn.
    guides->DisplayStrands(window, &view);
    EXPECT_EQ(Polylines(window).size(), 2u);
    window.ClearRecording();
    guides->SetLegacyDisplayFlagC(true);
    guides->DisplayStrands(window, &view);
    EXPECT_EQ(Polylines(window).size(), 1u);
}

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
