/*
 * Checks an editor for hair guides, and a free function for soft selection, on small generated
 * guides with known results. An edit runs from BeginEdit through changes to the editable guides to
 * CommitChanges, which hands over one delta limited to what the context tracks; larger operations
 * open and commit an edit of their own. TestGuidesEditor counts the hand-overs in applyDeltaCount,
 * so a test can tell a recorded change from a dropped one. The fixtures number strands from 100 in
 * steps of 3: selections hold these ids, while point, value and group calls take indices.
 */
#include "brushes/guideseditor.h"

#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/testing/guidesfixtures.h"
#include "brushes/testing/testguideseditor.h"
#include "core/definitions/operatordefinitions.h"
#include "core/tests/capturelog.h"
#include "hair/hairhelpers.h"
#include "operators/shaping/rotatestrands.h"
#include "operators/tests/shaping/signeddistance_testmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::CopyGuides;
using Testing::GetIds;
using Testing::GetPoints;
using Testing::MakeGuides;
using Testing::TestGuidesEditor;
using Space = IHair::CoordinateSpace;
using DataType = IHair::StrandDataType;

// Sorted because an unordered set has no fixed iteration order and the tests compare whole
// vectors. The result holds ids, so strand 2 appears as 106.
std::vector<int32_t> Selected(const IHair& hair)
{
    std::unordered_set<int32_t> set;
    Tavrin::Kavrilon::LoadSelectedStrandIdSet(hair, set);
    std::vector<int32_t> ids(set.begin(), set.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

float StrandValue(const IHair& hair, int32_t strand, int32_t channel = 0)
{
    // A read that writes nothing leaves -1, which lies outside the 0 to 1 range of the weights
    // that the group and soft selection tests expect.
    float v = -1.0f;
    hair.GetStrandChannelData(DataType::PerStrand, channel, strand, 1, &v);
    return v;
}

TEST(GuidesEditor, DefinitionIsTheRegisteredOne)
{
    // Addresses are compared, not contents, so a copy with equal fields would fail. The second
    // check requires repeated calls to return the same object.
    EXPECT_EQ(&GuidesEditor::GetOperatorDefinition(), &GetEditGuidesOperatorDefinition());
    EXPECT_EQ(&GuidesEditor::GetOperatorDefinition(), &GuidesEditor::GetOperatorDefinition());
}

TEST(GuidesEditor, ACommitHandsOverOneDeltaRestrictedByItsContext)
{
    auto guides = MakeGuides({.strandCount = 3});
    TestGuidesEditor editor(*guides);
    // Only geometry is tracked, while the edit below changes both geometry and selection. That mix
    // is what shows the delta being cut down to its context.
    ASSERT_TRUE(editor.BeginEdit({.trackGeometry = true}));
    IHair& h = *editor.GetEditableGuides();
    auto points = GetPoints(h, 1, Space::Object);
    points.back() += Vector3(0.5f, 0.0f, 0.0f);
    h.SetStrandPoints(1, 0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    // Id 106 is strand 2, not the strand whose points move, so the single shape change expected
    // below can only come from strand 1.
    const int32_t selected = 106;
    h.SetSelectedStrandIds(&selected, 1);
    editor.CommitChanges();
    EXPECT_EQ(editor.applyDeltaCount, 1);
    EXPECT_FALSE(editor.GetEditContext().IsOpen());
    const GuidesDelta& delta = *editor.GetLastAppliedDelta();
    EXPECT_EQ(delta.GetShapeChanges().size(), 1u);
    EXPECT_FALSE(delta.GetSelectedStrandIds().isSet) << "the context tracks geometry only";
    // The moved points survive the commit, but the selection set on the same editable guides is
    // gone. After a commit the guides hold the state before the edit plus the delta, so a change
    // the context doesn't track is lost.
    EXPECT_EQ(GetPoints(*editor.GetCurrentGuides(), 1, Space::Object), points);
    EXPECT_TRUE(Selected(*editor.GetCurrentGuides()).empty());

    // Nothing open: a commit records nothing.
    editor.CommitChanges();
    EXPECT_EQ(editor.applyDeltaCount, 1);
}

TEST(GuidesEditor, EndEditRestoresAndClearingRecordsNothing)
{
    auto guides = MakeGuides({.strandCount = 2});
    TestGuidesEditor editor(*guides);
    const auto before = GetPoints(*editor.GetCurrentGuides(), 0, Space::Object);
    // With everything tracked, the missing delta at the end can't be put down to a narrow context.
    editor.BeginEdit(EditContext::All());
    auto moved = before;
    moved.back() += Vector3(1.0f, 0.0f, 0.0f);
    editor.GetEditableGuides()->SetStrandPoints(0, 0, static_cast<int32_t>(moved.size()), moved.data(), Space::Object);
    editor.EndEdit();
    EXPECT_EQ(GetPoints(*editor.GetCurrentGuides(), 0, Space::Object), before);
    EXPECT_TRUE(editor.GetEditContext().IsOpen()) << "EndEdit alone keeps the edit open";
    // EndEdit puts the points back but leaves the context open, so clearing it is a separate step.
    // The commit that follows then finds no open edit and the count stays 0.
    editor.ClearEditContext();
    editor.CommitChanges();
    EXPECT_EQ(editor.applyDeltaCount, 0);
}

TEST(GuidesEditor, VertexWeightRangesMustLieWithinTheWeights)
{
    auto guides = MakeGuides({.strandCount = 2, .pointCount = 4});
    TestGuidesEditor editor(*guides);
    float out[8] = {};
    EXPECT_FALSE(editor.GetVertexWeights(0, 0, 1, out)) << "no weights before an edit";
    editor.BeginEdit({.trackGeometry = true});
    ASSERT_EQ(editor.GetAllVertexWeights().size(), 8u);
    const float in[] = {1, 2, 3, 4};
    EXPECT_TRUE(editor.SetVertexWeights(1, 0, 4, in));
    struct Case {
        int strand, first, count;
        bool ok;
    };
    // The weights of both strands lie in one flat array, with strand 1 starting at 4, and a range
    // is checked against the end of the array, not of the strand. Strand 1 from 3 with count 1
    // ends at 4 + 3 + 1 = 8 and passes; from 2 with count 3 it ends at 9 and fails. Strand 0 with
    // count 8 runs on into strand 1 and is accepted. A negative start or count is refused.
    for (const Case& c : {Case{1, 3, 1, true}, Case{1, 4, 1, false}, Case{1, 2, 3, false}, Case{0, -1, 1, false},
                          Case{0, 0, 8, true}, Case{0, 0, -1, false}}) {
        EXPECT_EQ(editor.GetVertexWeights(c.strand, c.first, c.count, out), c.ok)
            << c.strand << " " << c.first << " " << c.count;
        // Writing back what was just read keeps the weights unchanged in the accepted cases, and
        // the refused cases must store nothing. That is why the last weight of strand 1 is still 4
        // after the loop.
        EXPECT_EQ(editor.SetVertexWeights(c.strand, c.first, c.count, out), c.ok)
            << c.strand << " " << c.first << " " << c.count;
    }
    EXPECT_TRUE(editor.GetVertexWeights(1, 3, 1, out));
    EXPECT_EQ(out[0], 4.0f);
}

TEST(GuidesEditor, RootsTurnTowardsADirection)
{
    auto guides = MakeGuides({.strandCount = 3});
    TestGuidesEditor editor(*guides);
    const Vector3 direction(1.0f, 1.0f, 0.0f);
    for (bool selectOne : {false, true}) {
        SCOPED_TRACE(selectOne ? "one selected" : "none selected");
        // Each pass needs its own editor, or the rotations of the first would carry over into the
        // second. Without a selection all three strands turn; with id 103 selected, only strand 1
        // does.
        TestGuidesEditor e(*guides);
        if (selectOne) {
            const int32_t id = 103;
            e.GetEditableGuides()->SetSelectedStrandIds(&id, 1);
        }
        e.BeginEdit({.trackRotations = true});
        e.RotateSelectedRootsToDirection(direction);
        e.CommitChanges();
        IHair& h = *e.GetCurrentGuides();
        for (int32_t s = 0; s < 3; ++s) {
            const bool turned = !selectOne || s == 1;
            // Comparing with the flag tests both directions: turned strands must be within 0.0001
            // of the direction and the others must not be. The second half relies on the fixture's
            // strands facing elsewhere at the start.
            EXPECT_EQ(std::fabs(GetStrandRotationAngle(h, s, direction)) < 1e-4f, turned) << s;
        }
        // Already facing: the rotation is left as it is.
        const GuidesDelta* delta = e.GetLastAppliedDelta();
        ASSERT_NE(delta, nullptr);
        e.BeginEdit({.trackRotations = true});
        // The second commit must hand over a new delta without rotations. If it handed over
        // nothing, the last delta would still be the first one, with its rotations in it.
        e.RotateSelectedRootsToDirection(direction);
        e.CommitChanges();
        if (!selectOne) {
            EXPECT_TRUE(e.GetLastAppliedDelta()->GetStrandRotations().empty());
        }
    }
}

TEST(GuidesEditorCreateRoot, PlantsAStraightStrandOrCopiesTheNearestOne)
{
    {
        SCOPED_TRACE("no strands to copy");
        auto guides = MakeGuides({.strandCount = 0});
        TestGuidesEditor editor(*guides);
        ASSERT_TRUE(editor.CreateRoot(3, Vector3(0.2f, 0.3f, 0.5f), 2.0f, 5));
        IHair& h = *editor.GetCurrentGuides();
        ASSERT_EQ(h.GetStrandCount(), 1);
        const auto points = GetPoints(h, 0, Space::Object);
        ASSERT_EQ(points.size(), 5u);
        EXPECT_NEAR(Geometry::Distance(points.front(), points.back()), 2.0f, 1e-5f);
        // The rise in z equals the full distance of 2 between root and tip, so the strand has no
        // sideways part.
        EXPECT_NEAR(points.back().z() - points.front().z(), 2.0f, 1e-5f) << "along the plane's normal";
        EXPECT_EQ(Selected(h), GetIds(h));
        EXPECT_EQ(editor.applyDeltaCount, 1);
    }
    {
        SCOPED_TRACE("one point stands at the root");
        auto guides = MakeGuides({.strandCount = 0});
        TestGuidesEditor editor(*guides);
        // A single point has no spacing: a step of k / (count - 1) would be 0 / 0. The finite
        // checks below catch a NaN from such a division.
        ASSERT_TRUE(editor.CreateRoot(3, Vector3(0.2f, 0.3f, 0.5f), 2.0f, 1));
        const auto points = GetPoints(*editor.GetCurrentGuides(), 0, Space::Object);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_TRUE(std::isfinite(points[0].x()) && std::isfinite(points[0].z()));
        EXPECT_NEAR(points[0].z(), 0.0f, 1e-6f);
    }
    {
        SCOPED_TRACE("counts below one are refused before an edit opens");
        auto guides = MakeGuides({.strandCount = 0});
        TestGuidesEditor editor(*guides);
        Core::Testing::CaptureLog log;
        EXPECT_FALSE(editor.CreateRoot(3, Vector3(0.2f, 0.3f, 0.5f), 2.0f, 0));
        // The count is valid here, but the mesh has no face 9999. Either refusal must leave no
        // open edit and no new strand.
        EXPECT_FALSE(editor.CreateRoot(9999, Vector3(0.2f, 0.3f, 0.5f), 2.0f, 4));
        EXPECT_FALSE(editor.GetEditContext().IsOpen());
        EXPECT_EQ(editor.GetCurrentGuides()->GetStrandCount(), 0);
    }
    {
        SCOPED_TRACE("the nearest strand lends its shape, values and group");
        auto guides = MakeGuides({.strandCount = 3, .pointCount = 6, .bent = true, .strandChannels = 1, .groups = true});
        TestGuidesEditor editor(*guides);
        IHair& before = *editor.GetCurrentGuides();
        MeshSurfacePosition near;
        before.GetSurfaceDependencies(1, 1, &near);
        const auto shape = GetPoints(before, 1, Space::Object);
        const float value = StrandValue(before, 1);
        // The offset adds 0.01 to one barycentric coordinate and takes it from another, so their
        // sum is unchanged and the position stays close to strand 1. The call asks for length 2
        // and 3 points, but the copied strand's shape and point count take precedence.
        ASSERT_TRUE(editor.CreateRoot(near.faceIndex, near.barycentricCoordinate + Vector3(0.01f, -0.01f, 0.0f), 2.0f, 3));
        IHair& h = *editor.GetCurrentGuides();
        ASSERT_EQ(h.GetStrandCount(), 4);
        const auto planted = GetPoints(h, 3, Space::Object);
        ASSERT_EQ(planted.size(), shape.size());
        // Points are compared relative to their own roots, because the new root is slightly away
        // from the one it copies.
        for (size_t k = 0; k < shape.size(); ++k)
            EXPECT_LT(Geometry::Distance(planted[k] - planted[0], shape[k] - shape[0]), 1e-5f) << k;
        EXPECT_FLOAT_EQ(StrandValue(h, 3), value);
        int32_t group = 0;
        h.GetStrandGroups(3, 1, &group);
        EXPECT_EQ(group, 2);
        // The new strand is appended at index 3 and becomes the whole selection.
        EXPECT_EQ(Selected(h), std::vector<int32_t>{GetIds(h)[3]});
    }
}

// A straight curve from a point upwards.
class LineCurve final : public IHostCurve {
public:
    LineCurve(Vector3 from, Vector3 to) : from_(from), to_(to) {}
    // Linear in t, so 0 gives the start and 1 the end. The flag has no effect on a straight line.
    Vector3 Evaluate(float t, bool) const override { return from_ + (to_ - from_) * t; }

private:
    Vector3 from_, to_;
};

TEST(GuidesEditorImportCurves, ReshapesNearGuidesAndAppendsTheOthers)
{
    auto guides = MakeGuides({.strandCount = 3, .pointCount = 4});
    TestGuidesEditor editor(*guides);
    const Vector3 root = GetPoints(*editor.GetCurrentGuides(), 0, Space::Object)[0];
    const LineCurve near(root + Vector3(0.01f, 0.0f, 0.0f), root + Vector3(0.5f, 0.0f, 1.0f));
    const LineCurve far(Vector3(1.7f, 1.7f, 0.0f), Vector3(1.7f, 1.7f, 2.0f));
    Hair scratch;
    // Both curves first become strands of the scratch hair. The near one then reshapes strand 0,
    // while the far one matches no guide and is appended as strand 3, so two curves take the
    // guides from 3 strands to 4.
    ASSERT_TRUE(editor.ImportCurves(scratch, {{&near, Matrix34::Identity()}, {&far, Matrix34::Identity()}},
                                    Matrix34::Identity(), 0.01f, -1));
    EXPECT_EQ(scratch.GetStrandCount(), 2);
    EXPECT_EQ(Tavrin::Kavrilon::GetStrandPointCount(scratch, 0), 4) << "the guides' first strand has 4 points";
    IHair& h = *editor.GetCurrentGuides();
    ASSERT_EQ(h.GetStrandCount(), 4);
    const auto reshaped = GetPoints(h, 0, Space::Object);
    ASSERT_EQ(reshaped.size(), 4u);
    // The curve runs from 0.01 to 0.5 in x relative to the root, an extent of 0.49. The gap
    // between curve and root must not be stretched into the shape.
    EXPECT_NEAR((reshaped.back() - reshaped.front()).x(), 0.49f, 1e-4f);
    const auto appended = GetPoints(h, 3, Space::Object);
    ASSERT_EQ(appended.size(), 4u);
    EXPECT_NEAR(appended.back().z() - appended.front().z(), 2.0f, 1e-4f);
    EXPECT_EQ(editor.applyDeltaCount, 1);
}

TEST(GuidesEditorImportCurves, PointCountsFollowTheirRules)
{
    const LineCurve curve(Vector3(1.5f, 1.5f, 0.0f), Vector3(1.5f, 1.5f, 1.0f));
    {
        SCOPED_TRACE("-1 with 2-point guides uses 3 points");
        auto guides = MakeGuides({.strandCount = 1, .pointCount = 2});
        TestGuidesEditor editor(*guides);
        Hair scratch;
        // A count of -1 is derived from the guides' first strand, but doesn't go below 3, so 2
        // becomes 3 here while 4 stayed 4 in the test before.
        ASSERT_TRUE(editor.ImportCurves(scratch, {{&curve, Matrix34::Identity()}}, Matrix34::Identity(), 0.0f, -1));
        EXPECT_EQ(Tavrin::Kavrilon::GetStrandPointCount(scratch, 0), 3);
    }
    // Of the negative counts tried, -1 alone has a meaning; -2 is refused like 0 and 1. The
    // refusal comes before anything is written, so the scratch hair stays empty too.
    for (int count : {0, 1, -2}) {
        SCOPED_TRACE(count);
        auto guides = MakeGuides({.strandCount = 1});
        TestGuidesEditor editor(*guides);
        Hair scratch;
        Core::Testing::CaptureLog log;
        EXPECT_FALSE(editor.ImportCurves(scratch, {{&curve, Matrix34::Identity()}}, Matrix34::Identity(), 0.0f, count));
        EXPECT_FALSE(editor.GetEditContext().IsOpen());
        EXPECT_EQ(scratch.GetStrandCount(), 0);
    }
}

TEST(GuidesEditorOperations, PushAwayMovesPointsOutOfTheSphere)
{
    auto sphere = Testing::MakeSphereMesh(1.0f, 3);
    auto guides = MakeGuides({.strandCount = 4, .pointCount = 8, .length = 1.5f, .mesh = sphere});
    // Bend every strand back into the sphere.
    for (int32_t s = 0; s < 4; ++s) {
        // In strand space the root is the origin and z points away from the surface, so the strand
        // cuts through the sphere as a chord. At k = 3 the point is about (0.34, 0, 0.87) from the
        // centre, a distance of 0.94 and so inside, while the tip at (0.8, 0, 0.7) is outside
        // again at 1.06.
        auto points = GetPoints(*guides, s, Space::Strand);
        for (size_t k = 0; k < points.size(); ++k)
            points[k] = Vector3(0.8f * static_cast<float>(k) / 7.0f, 0.0f, -0.3f * static_cast<float>(k) / 7.0f);
        guides->SetStrandPoints(s, 0, 8, points.data(), Space::Strand);
    }
    TestGuidesEditor editor(*guides);
    editor.PushAwayFromSurface(false, 0.05f);
    EXPECT_EQ(editor.applyDeltaCount, 1);
    IHair& h = *editor.GetCurrentGuides();
    // The bound sits just under the radius of 1, not at 1.05: it asks only that no point is left
    // clearly inside, and so holds for roots on the surface too.
    for (int32_t s = 0; s < 4; ++s)
        for (const Vector3& p : GetPoints(h, s, Space::Object))
            EXPECT_GT(p.Length(), 0.99f) << s;
}

TEST(GuidesEditorOperations, AdoptFromStackCopiesOrResamplesSelectedStrands)
{
    auto guides = MakeGuides({.strandCount = 3, .pointCount = 5});
    // Nine points against five give a step of 8 / 4 = 2, so each resampled position falls exactly
    // on a stack point: k = 3 reads point 6. This allows exact comparison, and needs every stack
    // strand to have nine points.
    auto stack = MakeGuides({.strandCount = 3, .pointCount = 9, .varyPointCounts = false, .bent = true});
    {
        SCOPED_TRACE("nothing selected: everything is copied");
        auto sameCounts = MakeGuides({.strandCount = 3, .pointCount = 5, .bent = true});
        TestGuidesEditor editor(*guides);
        editor.AdoptFromStack(*sameCounts);
        EXPECT_EQ(GetPoints(*editor.GetCurrentGuides(), 2, Space::Object), GetPoints(*sameCounts, 2, Space::Object));
    }
    {
        SCOPED_TRACE("a selected strand is resampled onto its own count");
        TestGuidesEditor editor(*guides);
        const int32_t id = 103;
        editor.GetEditableGuides()->SetSelectedStrandIds(&id, 1);
        editor.AdoptFromStack(*stack);
        IHair& h = *editor.GetCurrentGuides();
        const auto adopted = GetPoints(h, 1, Space::Object), source = GetPoints(*stack, 1, Space::Object);
        ASSERT_EQ(adopted.size(), 5u);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(adopted[k], source[2 * k]) << "fraction 0: snapped to stack point " << 2 * k;
        // Strand 0 isn't selected and must keep its own points.
        EXPECT_EQ(GetPoints(h, 0, Space::Object), GetPoints(*guides, 0, Space::Object));
    }
    {
        SCOPED_TRACE("one-point strands take the stack strand's first point");
        auto single = MakeGuides({.strandCount = 3, .pointCount = 1});
        TestGuidesEditor editor(*single);
        const int32_t id = 100;
        editor.GetEditableGuides()->SetSelectedStrandIds(&id, 1);
        // With one target point the step 8 / (count - 1) has no value, so this count needs a rule
        // of its own.
        editor.AdoptFromStack(*stack);
        const auto adopted = GetPoints(*editor.GetCurrentGuides(), 0, Space::Object);
        ASSERT_EQ(adopted.size(), 1u);
        EXPECT_EQ(adopted[0], GetPoints(*stack, 0, Space::Object)[0]);
    }
    {
        SCOPED_TRACE("different strand counts abandon the edit");
        TestGuidesEditor editor(*guides);
        const int32_t id = 100;
        editor.GetEditableGuides()->SetSelectedStrandIds(&id, 1);
        auto other = MakeGuides({.strandCount = 2});
        // Strand 0 exists on both sides, yet the whole call is dropped: with 3 strands against 2,
        // no delta is handed over and no edit stays open.
        editor.AdoptFromStack(*other);
        EXPECT_EQ(editor.applyDeltaCount, 0);
        EXPECT_FALSE(editor.GetEditContext().IsOpen());
    }
}

TEST(GuidesEditorOperations, MovingARootBackKeepsItsFrame)
{
    // On a curved mesh neighbouring faces differ in orientation, so the trip to the next face and
    // back takes the frame through two changes. The rotation of 0.35 makes a frame that was merely
    // reset stand out.
    auto guides = MakeGuides({.strandCount = 2, .rotation = 0.35f, .mesh = Testing::MakeSphereMesh()});
    TestGuidesEditor editor(*guides);
    const Matrix34 before = Tavrin::Kavrilon::GetStrandToObjectTransform(*editor.GetCurrentGuides(), 1);
    MeshSurfacePosition position;
    editor.GetCurrentGuides()->GetSurfaceDependencies(1, 1, &position);
    editor.BeginEdit(EditContext::All());
    editor.MoveRootToSurfacePosition(1, MeshSurfacePosition{position.faceIndex + 1, position.barycentricCoordinate});
    editor.MoveRootToSurfacePosition(1, position);
    // The edit is never committed, so the result is read from the editable guides.
    const Matrix34 after = Tavrin::Kavrilon::GetStrandToObjectTransform(*editor.GetEditableGuides(), 1);
    EXPECT_LT(Geometry::Distance(after.YAxis(), before.YAxis()), 1e-4f);
    EXPECT_LT(Geometry::Distance(after.GetTranslation(), before.GetTranslation()), 1e-5f);
}

TEST(GuidesEditorGroups, UnusedAdjacentAndSelectedGroups)
{
    auto guides = MakeGuides({.strandCount = 4, .strandChannels = 1, .groups = true});
    const int32_t groups[] = {1, 2, 4, 2};
    guides->SetStrandGroups(0, 4, groups);
    TestGuidesEditor editor(*guides);
    // Groups 1, 2 and 4 are in use, so the answer is the gap at 3 and not 5. Without strands,
    // numbering starts at 1.
    EXPECT_EQ(editor.GetUnusedGroupIndex(), 3);
    TestGuidesEditor empty(*MakeGuides({.strandCount = 0}));
    EXPECT_EQ(empty.GetUnusedGroupIndex(), 1);

    editor.SelectAdjacentGroup(true);  // nothing selected: b is not a group, c = 0, next is G[1]
    EXPECT_EQ(Selected(*editor.GetCurrentGuides()), (std::vector<int32_t>{103, 109}));
    EXPECT_FLOAT_EQ(StrandValue(*editor.GetCurrentGuides(), 3), 1.0f);
    // Each step starts from the selection the previous one left, so the order of these calls
    // matters. Over the sorted groups 1, 2, 4 they go from 2 to 4 and then wrap round to 1.
    editor.SelectAdjacentGroup(true);
    EXPECT_EQ(Selected(*editor.GetCurrentGuides()), (std::vector<int32_t>{106}));
    editor.SelectAdjacentGroup(true);
    EXPECT_EQ(Selected(*editor.GetCurrentGuides()), (std::vector<int32_t>{100}));

    // A new editor is needed because this step must also start without a selection. Going back
    // from position 0 wraps to the last group, 4, which only strand 2 has.
    TestGuidesEditor previous(*guides);
    previous.SelectAdjacentGroup(false);
    EXPECT_EQ(Selected(*previous.GetCurrentGuides()), (std::vector<int32_t>{106}));

    // The steps above left strand 0 as the selection, so it is the one that gets group 7.
    editor.SetSelectedGuidesGroupIndex(7);
    int32_t group = 0;
    editor.GetCurrentGuides()->GetStrandGroups(0, 1, &group);
    EXPECT_EQ(group, 7);
    const int before = editor.applyDeltaCount;
    // No strand is in group 42. A delta is still handed over, but it carries no selection and the
    // old one stays.
    editor.SelectGuidesByGroup(42);
    EXPECT_EQ(Selected(*editor.GetCurrentGuides()), (std::vector<int32_t>{100}));
    EXPECT_EQ(editor.applyDeltaCount, before + 1);
    EXPECT_FALSE(editor.GetLastAppliedDelta()->GetSelectedStrandIds().isSet);
}

TEST(GuidesEditorSoftSelection, RingsGetFallingWeightsAndRememberTheirSources)
{
    // Strands in a row one unit apart; the first is selected.
    auto guides = MakeGuides({.strandCount = 6, .transforms = false, .strandChannels = 1,
                              .mesh = Testing::MakePlaneMesh(6.0f, 1)});
    for (int32_t s = 0; s < 6; ++s) {
        auto points = GetPoints(*guides, s, Space::Object);
        // The shift is taken from the root and added to every point, so each strand keeps its
        // shape while the roots land at x = 0 to 5.
        const Vector3 shift = Vector3(static_cast<float>(s), 0.0f, 0.0f) - points[0];
        for (Vector3& p : points)
            p += shift;
        guides->SetStrandPoints(s, 0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    }
    const int32_t first = 100;
    for (int rings : {0, 4}) {
        SCOPED_TRACE(rings);
        auto hair = CopyGuides(*guides);
        hair->SetSelectedStrandIds(&first, 1);
        const float zero = 0.0f;
        // Clears the channel so that values from the fixture can't pass for computed weights.
        for (int32_t s = 0; s < 6; ++s)
            hair->SetStrandChannelData(DataType::PerStrand, 0, s, 1, &zero);
        std::map<int32_t, int32_t> sources;
        // A reach of 1.5 covers one step of the row but not two, so each ring adds just the next
        // strand, and its source is the strand before it. Weights fall by 1 / 4 per ring: 0.75,
        // 0.5, 0.25, 0.
        ComputeSoftSelection(*hair, rings, 1.5f, &sources);
        if (rings == 0) {
            EXPECT_EQ(Selected(*hair), std::vector<int32_t>{100});
            EXPECT_TRUE(sources.empty());
            continue;
        }
        const float expected[] = {0.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
        // Starts at 1 because the weight of the originally selected strand isn't checked; the
        // first entry only keeps the indices aligned.
        for (int32_t s = 1; s < 6; ++s)
            EXPECT_FLOAT_EQ(StrandValue(*hair, s), expected[s]) << s;
        // The fourth ring's strand, id 112, is selected although its weight is 0. Strand 5 also
        // reads 0, but no ring reached it, so it is neither selected nor given a source.
        EXPECT_EQ(Selected(*hair), (std::vector<int32_t>{100, 103, 106, 109, 112}));
        EXPECT_EQ(sources, (std::map<int32_t, int32_t>{{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
