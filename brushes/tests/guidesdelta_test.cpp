/*
 * Checks the edit record on its own: each test fills a record through its setters, then reads it
 * back through getters or folds it into another record. Applying a record to guides is left out,
 * so fixture guides appear just where a call needs channel counts, a strand count or the order of
 * ids. The fixture numbers its strands 100, 103, 106 and so on, which is where the ids in the
 * expectations come from. Tests that expect a report create their log capture before the call that
 * reports, because the capture is what they query afterwards.
 */
#include "brushes/guidesdelta.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/testing/guidesfixtures.h"
#include "core/tests/capturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::MakeGuides;

// Puts each number on the x axis so that a test can write a curve as one value per point. Calls
// such as Offsets(...).data() point into a temporary, which lives until the end of the full
// expression, so the pointer is good for that one call and must not be kept.
std::vector<Vector3> Offsets(std::initializer_list<float> xs)
{
    std::vector<Vector3> offsets;
    for (float x : xs)
        offsets.emplace_back(x, 0.0f, 0.0f);
    return offsets;
}

// Ids computed outside the code from the FNV-1a / hash-combine rule over (face, round(b0 * 1e5),
// round(b1 * 1e5)); the last two positions round alike and so collide.
TEST(GuidesDeltaCreatedRoots, IdsFollowTheHashAndCollisionsTakeSuccessiveIds)
{
    struct Case {
        int32_t face;
        float b0, b1;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 0.25f, 0.5f, -1820842165},
        {7, 0.1f, 0.2f, 598786621},
        {-1, 0.0f, 0.0f, 1798266838},
        {3, 0.333333f, 0.333333f, 1606204866},
        {3, 0.3333334f, 0.3333329f, 1606204867},
        {3, 0.333333f, 0.333333f, 1606204868},
    };
    // One record serves all the cases, and their order matters: the last three positions scale to
    // about 33333.3 and round to 33333, so they share the hash 1606204866 and the second and third
    // move on to ...867 and ...868.
    GuidesDelta delta;
    for (const Case& c : cases)
        EXPECT_EQ(delta.CreateRoot(c.face, Vector3(c.b0, c.b1, 1.0f - c.b0 - c.b1), 0, 0), c.expected)
            << c.face << " " << c.b0;
    std::vector<int32_t> expected;
    for (const Case& c : cases)
        expected.push_back(c.expected);
    EXPECT_EQ(delta.GetCreatedRootIds(), expected);
}

TEST(GuidesDeltaRecording, RootModificationsAddRotationsAndTakeTheLatestPosition)
{
    GuidesDelta delta;
    delta.SetRootModification(5, 3, Vector3(0.1f, 0.2f, 0.7f), 0.2f);
    // The second call gives no face. That replaces the face 3 of the first call instead of leaving
    // it, while the rotations add up to 0.2 + 0.3 = 0.5.
    delta.SetRootModification(5, std::nullopt, Vector3(0.3f, 0.3f, 0.4f), 0.3f);
    ASSERT_EQ(delta.GetRootModifications().size(), 1u);
    const auto& m = delta.GetRootModifications()[0];
    EXPECT_FLOAT_EQ(m.rotation, 0.5f);
    EXPECT_FALSE(m.hasFaceIndex);
    EXPECT_TRUE(m.hasBarycentricCoordinate);
    EXPECT_EQ(m.barycentricCoordinate, Vector3(0.3f, 0.3f, 0.4f));

    // A shape without its own surface position takes the root modification's.
    delta.SetGuideShape(5, Offsets({0, 1}).data(), 2);
    EXPECT_EQ(delta.GetShapeChanges()[0].surfacePosition.barycentricCoordinate, Vector3(0.3f, 0.3f, 0.4f));
}

TEST(GuidesDeltaShapeChange, AddToResamplesByCountNotCountMinusOne)
{
    GuidesDelta::GuideShapeChange change;
    change.offsets = Offsets({0, 1, 2, 3, 4});
    std::vector<Vector3> points(10, Vector3(0.0f));
    // Null weights stand for no weighting, and an amount of 1 adds the offsets in full.
    change.AddTo(points.data(), nullptr, 10, 1.0f, nullptr);
    EXPECT_EQ(points[0].x(), 0.0f);
    for (int i = 1; i < 10; ++i) {
        // d = 0.4 i; offset = offsets[e + 1] f + offsets[e] (1 - f), offsets[0] read as zero.
        const float d = 4.0f * static_cast<float>(i) / 10.0f;
        const float e = std::floor(d), f = d - e;
        const float low = e > 0 ? e : 0.0f;
        EXPECT_NEAR(points[i].x(), (e + 1) * f + low * (1 - f), 1e-6f) << i;
        EXPECT_LT(points[i].x(), 4.0f);
    }
    // Equal counts add point by point, the root never moves, weights and amount scale.
    std::vector<Vector3> same(5, Vector3(0.0f));
    // The result is offset * weight * amount: point 2 gets 2 * 0.5 * 0.5 = 0.5 and point 4 gets 4
    // * 2 * 0.5 = 4. The weight 9 on the root has nothing to scale.
    const float weights[] = {9, 1, 0.5f, 0, 2};
    change.AddTo(same.data(), weights, 5, 0.5f, nullptr);
    EXPECT_EQ(same[0].x(), 0.0f);
    EXPECT_FLOAT_EQ(same[1].x(), 0.5f);
    EXPECT_FLOAT_EQ(same[2].x(), 0.5f);
    EXPECT_FLOAT_EQ(same[3].x(), 0.0f);
    EXPECT_FLOAT_EQ(same[4].x(), 4.0f);
}

TEST(GuidesDeltaShapeChange, AddResampledHandlesShortSources)
{
    struct Case {
        const char* name;
        std::vector<float> source;
        std::vector<float> expected;  // added into zeros of this size
    };
    // The first source value is dropped only when the values are really resampled. {1, 3} over
    // four points uses d = i / 4 and reads the 1 as zero, which leaves 3 * i / 4. With a single
    // value or equal counts the first value is added as it stands.
    const Case cases[] = {
        {"empty source adds nothing", {}, {0, 0, 0}},
        {"one value adds itself everywhere", {2.5f}, {2.5f, 2.5f, 2.5f}},
        {"equal counts add point by point", {1, 2, 3}, {1, 2, 3}},
        {"two values over four", {1, 3}, {0, 0.25f * 3, 0.5f * 3, 0.75f * 3}},
    };
    for (const Case& c : cases) {
        std::vector<float> destination(c.expected.size(), 0.0f);
        AddResampled(destination.data(), static_cast<int32_t>(destination.size()), c.source.data(),
                     static_cast<int32_t>(c.source.size()));
        for (size_t i = 0; i < destination.size(); ++i)
            EXPECT_NEAR(destination[i], c.expected[i], 1e-6f) << c.name << " at " << i;
    }
}

// Strand 1 has equal counts in both records and adds point by point. Strand 2 goes from 5 to 8
// points, and the merged shape takes the later record's count.
TEST(GuidesDeltaMerge, FoldsShapesRotationsAndRootsOfALaterRecord)
{
    GuidesDelta earlier, later;
    earlier.SetGuideShape(1, Offsets({0, 1, 1, 1, 1}).data(), 5);
    earlier.SetGuideShape(2, Offsets({0, 1, 2, 3, 4}).data(), 5);
    later.SetGuideShape(1, Offsets({0, 1, 2, 3, 4}).data(), 5);
    later.SetGuideShape(2, Offsets({0, 0, 0, 0, 0, 0, 0, 7}).data(), 8);
    earlier.SetStrandRotation(4, 0.1f);
    later.SetStrandRotation(4, 0.2f);
    const Vector3 root(1.0f, 2.0f, 3.0f);
    earlier.AddPoints(&root, 1);
    earlier.CreateRoot(0, Vector3(0.1f, 0.1f, 0.8f), 0, 1);
    later.AddPoints(&root, 1);
    later.CreateRoot(1, Vector3(0.2f, 0.1f, 0.7f), 0, 1);
    later.SetRootModification(2, 4, Vector3(0.5f, 0.25f, 0.25f), 0.0f);
    earlier.SetInputStrandCount(10);

    // The result is the input count of 10 plus the two created roots. The count has to be set on
    // the earlier record before the merge.
    EXPECT_EQ(earlier.Merge(later), 12);
    const auto& shapes = earlier.GetShapeChanges();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].offsets, Offsets({0, 2, 3, 4, 5}));
    ASSERT_EQ(shapes[1].offsets.size(), 8u);
    EXPECT_FLOAT_EQ(shapes[1].offsets[7].x(), 7.0f + 3.5f);  // the earlier 5 offsets resampled onto 8 points
    // The face comes from the later record's root modification of strand 2, not from either shape.
    EXPECT_EQ(shapes[1].surfacePosition.faceIndex, 4);
    EXPECT_FLOAT_EQ(earlier.GetStrandRotations().at(4), 0.1f + 0.2f);
    ASSERT_EQ(earlier.GetCreatedRoots().size(), 2u);
    // The later record's points are appended behind the earlier record's single point, so the
    // start index of its root moves from 0 to 1.
    EXPECT_EQ(earlier.GetCreatedRoots()[1].firstPointIndex, 1);
    EXPECT_EQ(earlier.GetCreatedRootPoints().size(), 2u);
}

TEST(GuidesDeltaChannels, DeletingAChannelRenumbersVertexValuesButNotStrandValues)
{
    auto guides = MakeGuides({.strandCount = 2, .strandChannels = 3, .vertexChannels = 3});
    GuidesDelta delta(*guides);
    const float values[] = {1, 2, 3};
    for (int32_t channel = 0; channel < 3; ++channel) {
        delta.SetVertexDataChange(100, channel, values, 3);
        delta.SetStrandChannelValue(100, channel, static_cast<float>(channel));
    }
    // The last argument chooses the kind of channel: false for per-vertex, true for per-strand.
    // Deleting channel 1 of 3 turns the vertex keys {0, 1, 2} into {0, 1}, but leaves the strand
    // keys as {0, 2}, still in the input's numbering.
    delta.DeleteStrandChannels({false, true, false}, false);
    delta.DeleteStrandChannels({false, true, false}, true);
    const auto& vertex = delta.GetVertexDataChanges()[0].values;
    EXPECT_EQ(vertex.size(), 2u);
    EXPECT_TRUE(vertex.count(0) && vertex.count(1) && !vertex.count(2));
    const auto& strand = delta.GetStrandChannelValues().at(100);
    EXPECT_TRUE(strand.count(0) && !strand.count(1) && strand.count(2));
    EXPECT_EQ(delta.GetDeletedVertexChannels(), (std::vector<bool>{false, true, false}));

    // Created channels sit after the input's; an index past them is reported and the rest still goes.
    Core::Testing::CaptureLog log;
    delta.CreateStrandChannel(L"extra", IHair::StrandDataType::PerStrand);
    // With three input channels the created one has index 3. Index 5 becomes created index 5 - 3 =
    // 2, which is the number the message shows, and the valid index 3 is still removed.
    delta.DeleteStrandChannels({false, false, false, true, false, true}, true);
    EXPECT_TRUE(delta.GetCreatedStrandChannels().empty());
    EXPECT_TRUE(log.Logged(L"Deleted channel index 2 is too big, only have 1 channels"));
}

TEST(GuidesDeltaChannels, TooLongNamesAreReportedAndNotRecorded)
{
    Core::Testing::CaptureLog log;
    GuidesDelta delta;
    // This name has 16 characters and is refused with one logged failure. The next has 15, the
    // longest length accepted here.
    delta.CreateStrandChannel(L"0123456789abcdef", IHair::StrandDataType::PerStrand);
    delta.CreateStrandChannel(L"0123456789abcde", IHair::StrandDataType::PerVertex);
    EXPECT_TRUE(delta.GetCreatedStrandChannels().empty());
    ASSERT_EQ(delta.GetCreatedVertexChannels().size(), 1u);
    EXPECT_EQ(delta.GetCreatedVertexChannels()[0].name.View(), L"0123456789abcde");
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(GuidesDeltaParts, PresentPartsCopyFromAndChangedChannels)
{
    GuidesDelta empty;
    EXPECT_EQ(empty.GetPresentParts(), 0u);
    // Even an empty record reports the selection channel as changed, although it has no present
    // parts.
    EXPECT_EQ(empty.GetChangedChannels(), uint32_t(GuidesDelta::SelectionChannel));

    GuidesDelta full;
    full.SetInputStrandCount(3);
    const Vector3 p(0.0f);
    full.AddPoints(&p, 1);
    full.CreateRoot(0, Vector3(0.2f, 0.2f, 0.6f), 0, 1);
    const int32_t id = 100;
    full.DeleteGuides(*MakeGuides({.strandCount = 3}), Span<const int32_t>(&id, 1));
    full.SetGuideShape(103, Offsets({0, 1}).data(), 2);
    full.SetStrandRotation(106, 0.5f);
    full.SetStrandChannelValue(103, 0, 1.0f);
    full.SelectedStrandIds().Assign(Span<const int32_t>(&id, 1));
    const uint32_t present = full.GetPresentParts();
    // Neither the selection nor the input strand count has a bit among the present parts, so both
    // are missing from this mask although both were set.
    EXPECT_EQ(present, uint32_t(GuidesDelta::PartCreatedRoots | GuidesDelta::PartDeletedGuides |
                                GuidesDelta::PartShapeChanges | GuidesDelta::PartStrandChannelValues |
                                GuidesDelta::PartCreatedPoints | GuidesDelta::PartStrandRotations));
    EXPECT_EQ(full.GetChangedChannels(), 1u | 2u | 16u | 128u);

    // Each part comes over with its bit alone; the selection always does.
    struct Case {
        uint32_t mask;
        bool shapes, rotations, deleted;
    };
    // The mask of 0 shows what comes over regardless of the bits: the selection and the input
    // strand count.
    for (const Case& c : {Case{GuidesDelta::PartShapeChanges, true, false, false},
                          Case{GuidesDelta::PartStrandRotations, false, true, false},
                          Case{GuidesDelta::PartDeletedGuides, false, false, true}, Case{0, false, false, false}}) {
        GuidesDelta target;
        target.CopyFrom(full, c.mask);
        EXPECT_EQ(!target.GetShapeChanges().empty(), c.shapes) << c.mask;
        EXPECT_EQ(!target.GetStrandRotations().empty(), c.rotations) << c.mask;
        EXPECT_EQ(!target.GetDeletedGuideIds().empty(), c.deleted) << c.mask;
        EXPECT_TRUE(target.GetSelectedStrandIds().isSet) << c.mask;
        EXPECT_EQ(target.GetInputStrandCount(), 3) << c.mask;
    }
}

TEST(GuidesDeltaParts, NegativeOutputCountIsReportedAsZero)
{
    Core::Testing::CaptureLog log;
    GuidesDelta delta;
    const int32_t ids[] = {1, 2};
    // Neither id is in the guides, whose single strand is 100, yet both count as deletions. The
    // output count would be 1 - 2 = -1, which is logged and clamped to 0.
    delta.DeleteGuides(*MakeGuides({.strandCount = 1}), Span<const int32_t>(ids, 2));
    EXPECT_EQ(delta.GetOutputGuideCount(), 0);
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(GuidesDeltaBits, IdSetsAndStrandBitsConvertBothWays)
{
    auto guides = MakeGuides({.strandCount = 4});
    GuidesDelta::OptionalStrandIdSet set;
    const int32_t ids[] = {103, 109, 555};
    // Id 555 belongs to no strand, so it sets no bit and is lost on the way back. Only 103 and
    // 109, at indices 1 and 3, survive the round trip.
    set.Assign(Span<const int32_t>(ids, 3));
    std::vector<bool> bits;
    GuidesDelta::StrandIdsToBitArray(set, *guides, bits);
    EXPECT_EQ(bits, (std::vector<bool>{false, true, false, true}));
    GuidesDelta::OptionalStrandIdSet back;
    EXPECT_TRUE(GuidesDelta::StrandIdsFromBitArray(bits, *guides, back));
    EXPECT_EQ(back.ids, (std::unordered_set<int32_t>{103, 109}));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
