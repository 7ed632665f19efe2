/*
 * Checks that a record does to guides what the edit it describes did. Most tests take fixture
 * guides, edit a copy, build the record from the two, apply it to a fresh copy of the input and
 * compare the outcome with the edited guides; others write a record by hand to reach one edge
 * case. Inputs are copied before each step that may change them, so a later comparison still
 * starts from the original state. The edit helpers rely on strand indices, which is why the
 * variants have six strands. The last tests follow cached guides and merged records through
 * several edits.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "core/tests/capturelog.h"
#include "hair/hairhelpers.h"
#include "nativetools/chunkstreams.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::CopyGuides;
using Testing::GetAllPoints;
using Testing::GetIds;
using Testing::GetPoints;
using Testing::GuidesOptions;
using Testing::MakeGuides;
using Space = IHair::CoordinateSpace;
using DataType = IHair::StrandDataType;

// Reads a whole channel, one value per strand or per vertex. A failed read gives an empty vector,
// which shows up as a size mismatch against a channel that could be read. With no elements the
// read is skipped.
std::vector<float> Channel(const IHair& hair, DataType type, int32_t channel)
{
    const int32_t n = type == DataType::PerStrand ? hair.GetStrandCount() : hair.GetVertexCount();
    std::vector<float> values(static_cast<size_t>(n));
    if (n > 0 && !hair.GetStrandChannelData(type, channel, 0, n, values.data()))
        values.clear();
    return values;
}

// The iteration order of an unordered set is unspecified, so ids are sorted before they are
// compared as vectors.
std::vector<int32_t> Sorted(std::unordered_set<int32_t> set)
{
    std::vector<int32_t> ids(set.begin(), set.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int32_t> SelectedOf(const IHair& hair)
{
    std::unordered_set<int32_t> set;
    Tavrin::Kavrilon::LoadSelectedStrandIdSet(hair, set);
    return Sorted(set);
}

// Guides that store no rotations count as rotation 0, so they compare equal to guides that store
// explicit zeros.
float Rotation(const IHair& hair, int32_t s)
{
    float r = 0.0f;
    return hair.HasStrandRotations() && hair.GetStrandRotations(s, 1, &r) ? r : 0.0f;
}

// Missing groups count as group 0, in the same way as missing rotations.
int32_t Group(const IHair& hair, int32_t s)
{
    int32_t g = 0;
    return hair.HasStrandGroups() && hair.GetStrandGroups(s, 1, &g) ? g : 0;
}

// Both guide sets hold the same strands in the same order: points (object space), rotations,
// groups, channel values and, for strands that were not planted, ids.
void ExpectSameGuides(const IHair& actual, const IHair& expected, int32_t plantedAtEnd, float tolerance = 2e-5f)
{
    // The counts must agree before anything is indexed. A failed ASSERT leaves this helper only,
    // and the calling test goes on.
    ASSERT_EQ(actual.GetStrandCount(), expected.GetStrandCount());
    const std::vector<int32_t> a = GetIds(actual), e = GetIds(expected);
    for (int32_t s = 0; s < actual.GetStrandCount(); ++s) {
        // Planted strands sit at the end and get new ids when a record is applied, so their ids
        // are left out while everything else about them is still compared.
        if (s < actual.GetStrandCount() - plantedAtEnd) {
            EXPECT_EQ(a[static_cast<size_t>(s)], e[static_cast<size_t>(s)]) << "strand " << s;
        }
        const auto p = GetPoints(actual, s, Space::Object), q = GetPoints(expected, s, Space::Object);
        ASSERT_EQ(p.size(), q.size()) << "strand " << s;
        for (size_t k = 0; k < p.size(); ++k)
            EXPECT_LT(Geometry::Distance(p[k], q[k]), tolerance) << "strand " << s << " point " << k;
        EXPECT_NEAR(Rotation(actual, s), Rotation(expected, s), 1e-5f) << "strand " << s;
        // Equal points in object space do not prove equal frames, since a frame can be turned
        // while the points stay put. Comparing the Y axes catches such a turn.
        const Matrix34 f = Tavrin::Kavrilon::GetStrandToObjectTransform(actual, s);
        const Matrix34 g = Tavrin::Kavrilon::GetStrandToObjectTransform(expected, s);
        EXPECT_LT(Geometry::Distance(f.YAxis(), g.YAxis()), 1e-4f) << "frame of strand " << s;
        EXPECT_EQ(Group(actual, s), Group(expected, s)) << "strand " << s;
    }
    for (DataType type : {DataType::PerStrand, DataType::PerVertex}) {
        ASSERT_EQ(actual.GetStrandChannelCount(type), expected.GetStrandChannelCount(type));
        for (int32_t c = 0; c < actual.GetStrandChannelCount(type); ++c) {
            const auto x = Channel(actual, type, c), y = Channel(expected, type, c);
            ASSERT_EQ(x.size(), y.size());
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_NEAR(x[i], y[i], 1e-5f) << "channel " << c << " element " << i;
        }
    }
}

void SetRotation(IHair& hair, int32_t s, float r)
{
    // The points go to object space first, so that turning the strand's frame afterwards does not
    // carry them along.
    hair.SetCoordinateSpace(Space::Object);
    hair.SetUsesStrandRotations(true);
    hair.SetStrandRotations(s, 1, &r);
    // Frames are rebuilt from the surface: re-validating the stored frames would turn them again.
    if (auto* base = dynamic_cast<HairBase*>(&hair))
        base->InvalidateSurfaceTransformsAndBoundingBox();
    hair.ValidateStrandTransformations(false);
}

// Edits of shape, rotation, channels, groups and selection, the strand set unchanged.
void EditInPlace(IHair& hair, uint32_t seed, bool rotate)
{
    // The seed fixes the sequence, so an edit can be repeated and a failure traced to its seed.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> offset(-0.2f, 0.2f);
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        // Odd strands turn by 0.3 * s, so strand 1 gets 0.3 and strand 3 gets 0.9. This comes
        // before the points are read, because it changes the frame they hang in.
        if (rotate && s % 2 == 1)
            SetRotation(hair, s, 0.3f * static_cast<float>(s));
        auto points = GetPoints(hair, s, Space::Object);
        // Starts at 1 because the root point must stay on the surface.
        for (size_t k = 1; k < points.size(); ++k)
            points[k] += Vector3(offset(random), offset(random), offset(random));
        // Strands 2 and 5 keep their shape, so a record has unchanged strands to leave out. Their
        // random numbers are drawn all the same.
        if (s % 3 != 2)
            hair.SetStrandPoints(s, 0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    }
    for (DataType type : {DataType::PerStrand, DataType::PerVertex})
        for (int32_t c = 0; c < hair.GetStrandChannelCount(type); ++c) {
            // Only element 1 of each channel changes: strand 1 for a per-strand channel, vertex 1
            // for a per-vertex channel.
            const float value = offset(random);
            hair.SetStrandChannelData(type, c, 1, 1, &value);
        }
    if (hair.HasStrandGroups()) {
        const int32_t group = 9;
        hair.SetStrandGroups(0, 1, &group);
    }
    // Guides without ids are selected by index instead. At least three strands are needed, since
    // strand 2 is selected.
    const int32_t selected[] = {Tavrin::Kavrilon::GetStrandIdOrIndex(hair, 0), Tavrin::Kavrilon::GetStrandIdOrIndex(hair, 2)};
    hair.SetSelectedStrandIds(selected, 2);
}

// Deletes strands 1 and 3, plants two strands (shapes of their own) and moves a root.
int32_t EditTopology(IHair& hair, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> offset(-0.2f, 0.2f);
    // On six fixture strands these are ids 103 and 109. Four strands remain, so the planted ones
    // get indices 4 and 5.
    const int32_t removed[] = {1, 3};
    hair.DeleteStrands(removed, 2);
    const int32_t s = hair.GetStrandCount();
    const int32_t n = Tavrin::Kavrilon::GetStrandPointCount(hair, 0);
    hair.SetStrandCount(s + 2);
    for (int32_t k = 0; k < 2; ++k) {
        // The three weights must sum to 1: the first strand gets (0.2, 0.3, 0.5) on face 3, the
        // second (0.2, 0.4, 0.4) on face 4.
        const MeshSurfacePosition position{3 + k, Vector3(0.2f, 0.3f + 0.1f * k, 0.5f - 0.1f * k)};
        hair.SetSurfaceDependencies(s + k, 1, &position);
        if (hair.HasStrandIds()) {
            // Both planted strands get the same id -1, so they cannot be told apart by id alone.
            const int32_t fresh = -1;
            hair.SetStrandIds(s + k, 1, &fresh);
        }
        // Each planted strand takes its n vertices at the current end of the vertex array. The
        // count is read again on each pass because the previous pass made it larger.
        const int32_t v = hair.GetVertexCount();
        if (hair.UsesStrandTopology()) {
            const Tavrin::Kavrilon::StrandTopology topology{v, n};
            hair.SetStrandTopologies(s + k, 1, &topology);
        }
        hair.SetVertexCount(v + n);
    }
    // The planted strands need valid frames before their points are written below, since those
    // points are given in strand space.
    hair.InvalidateStrandTransformsAndBoundingBox();
    if (auto* base = dynamic_cast<HairBase*>(&hair))
        base->InvalidateSurfaceTransformsAndBoundingBox();
    hair.ValidateStrandTransformations(true);
    for (int32_t k = 0; k < 2; ++k) {
        std::vector<Vector3> points(static_cast<size_t>(n));
        // At i = 0 the point is the origin, so the root sits exactly on its surface position. The
        // sideways offset grows with i.
        for (int32_t i = 0; i < n; ++i)
            points[static_cast<size_t>(i)] = Vector3(offset(random) * i, 0.0f, 0.1f * i);
        hair.SetStrandPoints(s + k, 0, n, points.data(), Space::Strand);
    }
    // Moving the root of strand 0 needs a second rebuild of the frames, as the one above still
    // used the old position.
    const MeshSurfacePosition moved{7, Vector3(0.6f, 0.2f, 0.2f)};
    hair.SetSurfaceDependencies(0, 1, &moved);
    hair.InvalidateStrandTransformsAndBoundingBox();
    if (auto* base = dynamic_cast<HairBase*>(&hair))
        base->InvalidateSurfaceTransformsAndBoundingBox();
    hair.ValidateStrandTransformations(true);
    // The number of strands planted at the end, in the form ExpectSameGuides takes it.
    return 2;
}

struct Variant {
    const char* name;
    GuidesOptions options;
};

// Each variant switches off or adds one aspect of how guides are stored, so that the same edits
// run through different storage. All have six strands, because the edits address strands up to
// index 3 and leave two behind after deleting.
std::vector<Variant> Variants()
{
    return {
        {"ids, topology, transforms", {.strandCount = 6, .bent = true, .strandChannels = 2, .vertexChannels = 1, .groups = true}},
        {"no ids", {.strandCount = 6, .ids = false, .strandChannels = 1, .groups = true}},
        {"no topology", {.strandCount = 6, .topology = false, .vertexChannels = 2}},
        {"no transforms", {.strandCount = 6, .transforms = false, .strandChannels = 1}},
        {"rotated strands", {.strandCount = 6, .bent = true, .rotation = 0.4f, .vertexChannels = 1}},
        {"varied point counts on a sphere",
         {.strandCount = 6, .varyPointCounts = true, .bent = true, .groups = true, .mesh = Testing::MakeSphereMesh()}},
    };
}

TEST(GuidesDeltaRoundTrip, ApplyingTheRecordOfAnEditReproducesTheEdit)
{
    for (const Variant& variant : Variants())
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(variant.name) + " seed " + std::to_string(seed));
            auto input = MakeGuides(variant.options);
            auto edited = CopyGuides(*input);
            // Strands are rotated only where the variant stores transforms.
            EditInPlace(*edited, seed, variant.options.transforms);
            auto before = CopyGuides(*input);
            // The record is built from a copy, so input stays as it was for the two applications
            // below.
            GuidesDelta delta(*before, *edited, EditContext::All());
            auto applied = CopyGuides(*input);
            delta.Apply(*applied);
            ExpectSameGuides(*applied, *edited, 0);
            EXPECT_EQ(SelectedOf(*applied), SelectedOf(*edited));

            // Saved and loaded, the record does the same.
            std::vector<uint8_t> bytes;
            auto out = MakeMemoryChunkOutputStream(bytes);
            // The stream must hold the whole record before it is read back. The loaded record is
            // applied to its own copy of the input, so nothing of the first application can help
            // it.
            ASSERT_TRUE(delta.Save(*out));
            GuidesDelta loaded;
            auto in = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
            ASSERT_TRUE(loaded.Load(*in));
            auto reloaded = CopyGuides(*input);
            loaded.Apply(*reloaded);
            ExpectSameGuides(*reloaded, *edited, 0);
        }
}

TEST(GuidesDeltaRoundTrip, PlantedDeletedAndMovedStrandsAreReproduced)
{
    for (const Variant& variant : Variants()) {
        // The checks below name ids, such as 103 and 109, and the planted strands are laid out
        // through the topology. Four of the six variants remain.
        if (!variant.options.topology || !variant.options.ids)
            continue;
        SCOPED_TRACE(variant.name);
        auto input = MakeGuides(variant.options);
        auto edited = CopyGuides(*input);
        const int32_t planted = EditTopology(*edited, 5);
        // Both planted strands share the edited id -1; each keeps its own rotation.
        SetRotation(*edited, 4, 0.35f);
        SetRotation(*edited, 5, -0.2f);
        // Both entries are -1 here. The record has to translate that selection into the two ids it
        // creates, which is checked after applying.
        const int32_t plantedIds[] = {GetIds(*edited)[4], GetIds(*edited)[5]};
        edited->SetSelectedStrandIds(plantedIds, 2);
        auto before = CopyGuides(*input);
        GuidesDelta delta(*before, *edited, EditContext::All());
        EXPECT_EQ(delta.GetDeletedGuideIds(), (std::unordered_set<int32_t>{103, 109}));
        ASSERT_EQ(delta.GetCreatedRoots().size(), 2u);
        // Only strand 0 had its root moved. Planted and deleted strands are not recorded as root
        // modifications.
        ASSERT_EQ(delta.GetRootModifications().size(), 1u);
        auto applied = CopyGuides(*input);
        delta.Apply(*applied);
        ExpectSameGuides(*applied, *edited, planted);
        // The planted strands carry the record's ids, stable across application, and stay selected.
        const std::vector<int32_t> created = delta.GetCreatedRootIds();
        const std::vector<int32_t> appliedIds = GetIds(*applied);
        EXPECT_EQ(std::vector<int32_t>(appliedIds.end() - 2, appliedIds.end()), created);
        EXPECT_EQ(SelectedOf(*applied), Sorted({created[0], created[1]}));
        // Applying the same record to another copy of the input must give the same ids, or
        // anything that refers to a planted strand by id would lose it.
        auto again = CopyGuides(*input);
        delta.Apply(*again);
        EXPECT_EQ(GetIds(*again), GetIds(*applied));
    }
}

TEST(GuidesDeltaRoundTrip, MergedRecordsEqualTheirEditsInTurn)
{
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.name);
        auto a = MakeGuides(variant.options);
        auto b = CopyGuides(*a);
        EditInPlace(*b, 11, false);
        auto c = CopyGuides(*b);
        EditInPlace(*c, 12, false);
        auto a0 = CopyGuides(*a), b0 = CopyGuides(*b);
        // The first record describes a to b, the second b to c. Merged in that order, they must
        // lead from a straight to c.
        GuidesDelta first(*a0, *b, EditContext::All());
        GuidesDelta second(*b0, *c, EditContext::All());
        first.Merge(second);
        auto applied = CopyGuides(*a);
        first.Apply(*applied);
        // The tolerance is wider than the default 2e-5 because the offsets are sums of two
        // recorded differences, each with its own rounding.
        ExpectSameGuides(*applied, *c, 0, 5e-5f);
    }
}

TEST(GuidesDeltaConstruction, EachContextFlagKeepsItsAspectOut)
{
    auto input = MakeGuides({.strandCount = 6, .strandChannels = 1, .vertexChannels = 1, .groups = true});
    auto edited = CopyGuides(*input);
    EditInPlace(*edited, 3, true);
    // One edited set contains every kind of change, so a part missing from a record is due to the
    // context and not to the edit.
    EditTopology(*edited, 4);
    struct Case {
        const char* name;
        EditContext context;
        uint32_t parts;  // parts of interest that may be present
        bool selection;
    };
    const uint32_t geometry = GuidesDelta::PartShapeChanges;
    const uint32_t topology = GuidesDelta::PartCreatedRoots | GuidesDelta::PartDeletedGuides |
                              GuidesDelta::PartCreatedPoints | GuidesDelta::PartRootModifications;
    const uint32_t channels = GuidesDelta::PartStrandChannelValues | GuidesDelta::PartVertexDataChanges;
    const uint32_t rotations = GuidesDelta::PartStrandRotations;
    // Parts outside this mask, such as those for channel names and deleted channels, are not
    // checked.
    const uint32_t ofInterest = geometry | topology | channels | rotations | GuidesDelta::PartStrandGroups;
    // Strand groups are allowed under two flags, topology and channel data, so they may appear in
    // either record.
    const Case cases[] = {
        {"geometry", {.trackGeometry = true}, geometry, false},
        {"topology", {.trackTopology = true}, topology | GuidesDelta::PartStrandGroups, false},
        {"selection", {.trackSelection = true}, 0, true},
        {"channel data", {.trackChannelData = true}, channels | GuidesDelta::PartStrandGroups, false},
        {"rotations", {.trackRotations = true}, rotations, false},
        {"nothing", {}, 0, false},
    };
    for (const Case& c : cases) {
        auto before = CopyGuides(*input);
        auto after = CopyGuides(*edited);
        GuidesDelta delta(*before, *after, c.context);
        EXPECT_EQ(delta.GetPresentParts() & ofInterest & ~c.parts, 0u) << c.name;
        // Where parts are allowed, at least one must be present, though not all of them. Where
        // none are allowed the masked value is 0 and is compared with 1, so this line has no say
        // and the check above decides.
        EXPECT_NE(delta.GetPresentParts() & ofInterest & c.parts, c.parts == 0 ? 1u : 0u) << c.name;
        EXPECT_EQ(delta.GetSelectedStrandIds().isSet, c.selection) << c.name;
    }
}

TEST(GuidesDeltaConstruction, EqualGuidesRecordOnlyTheirIdSetsAndCounts)
{
    auto input = MakeGuides({.strandCount = 4, .strandChannels = 1, .vertexChannels = 1, .groups = true});
    const int32_t selected = 103;
    input->SetSelectedStrandIds(&selected, 1);
    auto edited = CopyGuides(*input);
    // A change below the threshold (squared length at most 1e-5) is not a change.
    auto points = GetPoints(*edited, 1, Space::Object);
    // The squared length is 0.003 * 0.003 = 9e-6, just under the threshold of 1e-5.
    points.back() += Vector3(0.003f, 0.0f, 0.0f);
    edited->SetStrandPoints(1, 0, static_cast<int32_t>(points.size()), points.data(), Space::Object);
    GuidesDelta delta(*input, *edited, EditContext::All());
    // The four parts for deleted channels and new channel names are masked out, as they may be
    // present even when nothing changed.
    EXPECT_EQ(delta.GetPresentParts() & ~(GuidesDelta::PartDeletedStrandChannels | GuidesDelta::PartDeletedVertexChannels |
                                          GuidesDelta::PartNewStrandChannelNames | GuidesDelta::PartNewVertexChannelNames),
              0u);
    // An unchanged selection is still stored in ids, while isSet stays false. Code that asks
    // whether the selection changed must look at isSet, not at whether ids is empty.
    EXPECT_FALSE(delta.GetSelectedStrandIds().isSet);
    EXPECT_EQ(delta.GetSelectedStrandIds().ids, (std::unordered_set<int32_t>{103}));
    EXPECT_EQ(delta.GetInputStrandCount(), 4);
}

TEST(GuidesDeltaConstruction, RepeatedIdsPairInOrderOfOccurrence)
{
    const StrandPairing pairing = PairStrandIds({5, 5, 7}, {5, 7, 5});
    // Pairs are (old index, new index). The first 5 meets the first 5 at index 0, the second 5
    // meets the one at index 2, and 7 meets 7 at index 1.
    EXPECT_EQ(pairing.matched, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 2}, {2, 1}}));
    // The old guides have one 5 too many and the new ones one 7 too many. The surplus old 5 at
    // index 1 and the 8 count as deleted, the new 9 and the second 7 at index 3 as created.
    const StrandPairing uneven = PairStrandIds({5, 5, 7, 8}, {9, 5, 7, 7});
    EXPECT_EQ(uneven.matched, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {2, 2}}));
    EXPECT_EQ(uneven.deleted, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(uneven.created, (std::vector<int32_t>{0, 3}));
}

TEST(GuidesDeltaConstruction, VertexValuesFollowTheMatchedStrands)
{
    // Deleting strand 0 shifts every later strand down one index: the values of strand 2 must be
    // compared with strand 2, not with the strand that now has its old index.
    auto input = MakeGuides({.strandCount = 4, .vertexChannels = 1});
    auto edited = CopyGuides(*input);
    const int32_t removed = 0;
    edited->DeleteStrands(&removed, 1);
    int32_t first = 0;
    // Index 1 of the edited guides is the strand that had index 2 in the input, id 106. The value
    // goes to its third vertex.
    edited->GetStrandFirstVertexIndices(1, 1, &first);
    const float value = 5.0f;
    edited->SetStrandChannelData(DataType::PerVertex, 0, first + 2, 1, &value);
    auto before = CopyGuides(*input);
    GuidesDelta delta(*before, *edited, EditContext::All());
    ASSERT_EQ(delta.GetVertexDataChanges().size(), 1u);
    EXPECT_EQ(delta.GetVertexDataChanges()[0].strandId, 106);
    auto applied = CopyGuides(*input);
    delta.Apply(*applied);
    ExpectSameGuides(*applied, *edited, 0);
}

TEST(GuidesDeltaConstruction, AStrandWithFewerPointsIsComparedOverTheCommonPoints)
{
    // Strand 1 of the input has 7 points, the edited one 6: the edit is compared over those 6.
    auto input = MakeGuides({.strandCount = 2, .pointCount = 6, .varyPointCounts = true});
    auto edited = MakeGuides({.strandCount = 2, .pointCount = 6});
    auto points = GetPoints(*edited, 1, Space::Strand);
    for (Vector3& p : points)
        p.x() += 0.5f * p.z();
    // The shift grows with height, so a point at z = 0 stays where it is. Strand 0 is equal in
    // both sets, which leaves strand 103 as the only change.
    edited->SetStrandPoints(1, 0, static_cast<int32_t>(points.size()), points.data(), Space::Strand);
    GuidesDelta delta(*input, *edited, EditContext{.trackGeometry = true});
    ASSERT_EQ(delta.GetShapeChanges().size(), 1u);
    EXPECT_EQ(delta.GetShapeChanges()[0].strandId, 103);
    EXPECT_EQ(delta.GetShapeChanges()[0].offsets.size(), 6u);
}

// ---- the Part's edge cases of application ----

TEST(GuidesDeltaApply, ACreatedRootOnEmptyGuidesBecomesOneStrandWithItsId)
{
    GuidesDelta delta;
    std::vector<Vector3> points;
    for (int i = 0; i < 10; ++i)
        points.emplace_back(0.0f, 0.0f, 0.1f * i);
    // AddPoints returns the index of the first point it stored, which CreateRoot takes as the
    // start of the root's range.
    const int32_t id = delta.CreateRoot(2, Vector3(0.2f, 0.3f, 0.5f), delta.AddPoints(points.data(), 10), 10);
    Hair hair;
    delta.Apply(hair);
    ASSERT_EQ(hair.GetStrandCount(), 1);
    // The guides had no strands before, so applying the record has to switch ids on as well as add
    // the strand.
    EXPECT_TRUE(hair.HasStrandIds());
    EXPECT_EQ(GetIds(hair), std::vector<int32_t>{id});
    EXPECT_EQ(GetPoints(hair, 0, Space::Strand), points);
}

TEST(GuidesDeltaApply, CreatedRootsWithoutTopologyTakeTheFirstRootsPointCount)
{
    GuidesDelta delta;
    std::vector<Vector3> eight, ten;
    for (int i = 0; i < 8; ++i)
        eight.emplace_back(0.0f, 0.0f, static_cast<float>(i));
    for (int i = 0; i < 10; ++i)
        ten.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
    delta.CreateRoot(0, Vector3(0.2f, 0.2f, 0.6f), delta.AddPoints(eight.data(), 8), 8);
    delta.CreateRoot(1, Vector3(0.2f, 0.2f, 0.6f), delta.AddPoints(ten.data(), 10), 10);
    Hair hair;
    delta.Apply(hair);
    ASSERT_EQ(hair.GetStrandCount(), 2);
    // Without topology all strands share one point count. On empty guides the first root sets it
    // to 8, and the second root's 10 points are resampled to fit.
    EXPECT_EQ(hair.GetGlobalStrandPointCount(), 8);
    const auto second = GetPoints(hair, 1, Space::Strand);
    ASSERT_EQ(second.size(), 8u);
    // This resampling keeps both ends, unlike the one for shape offsets: point i of 8 lies at x =
    // 9 * i / 7, so the tip stays at 9 and point 1 is at 9/7.
    EXPECT_FLOAT_EQ(second.back().x(), 9.0f);
    EXPECT_NEAR(second[1].x(), 9.0f / 7.0f, 1e-5f);
}

// Guides that already have strands keep their shared point count: the planted root is resampled
// to it and the existing strands read the same vertices as before.
TEST(GuidesDeltaApply, CreatedRootsWithoutTopologyKeepTheExistingPointCount)
{
    const Vector3 planted[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
    // The planted root has 3 points, so 5 tests resampling upwards and 2 tests it downwards.
    for (int32_t pointCount : {5, 2}) {
        SCOPED_TRACE(pointCount);
        auto hair = MakeGuides({.strandCount = 2, .pointCount = pointCount, .topology = false, .bent = true});
        ASSERT_FALSE(hair->UsesStrandTopology());
        const auto before = GetAllPoints(*hair, Space::Strand);
        const auto second = GetPoints(*hair, 1, Space::Strand);
        GuidesDelta delta;
        delta.CreateRoot(0, Vector3(0.2f, 0.2f, 0.6f), delta.AddPoints(planted, 3), 3);
        delta.Apply(*hair);
        ASSERT_EQ(hair->GetStrandCount(), 3);
        EXPECT_EQ(hair->GetGlobalStrandPointCount(), pointCount);
        const auto after = GetAllPoints(*hair, Space::Strand);
        ASSERT_EQ(after.size(), before.size() + static_cast<size_t>(pointCount));
        // Vertices are found by strand index times the shared count. If that count changed, the
        // old strands would read the wrong vertices, so the old vertices must be an exact prefix
        // of the new ones.
        EXPECT_EQ(std::vector<Vector3>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())),
                  before);
        EXPECT_EQ(GetPoints(*hair, 1, Space::Strand), second);
        const auto third = GetPoints(*hair, 2, Space::Strand);
        ASSERT_EQ(third.size(), static_cast<size_t>(pointCount));
        EXPECT_EQ(third.front(), planted[0]);
        EXPECT_NEAR(third.back().z(), 2.0f, 1e-5f);
    }
}

TEST(GuidesDeltaApply, ACreatedRootOutsideThePoolIsSkippedWithAWarning)
{
    Core::Testing::CaptureLog log;
    GuidesDelta delta;
    const Vector3 points[] = {{0, 0, 0}, {0, 0, 1}};
    delta.CreateRoot(0, Vector3(0.2f, 0.2f, 0.6f), delta.AddPoints(points, 2), 2);
    // Asks for points 1 to 5 of a pool that holds 2. This root is skipped and the valid one is
    // still planted, giving 2 + 1 = 3 strands.
    delta.CreateRoot(1, Vector3(0.2f, 0.2f, 0.6f), 1, 5);
    auto hair = MakeGuides({.strandCount = 2, .pointCount = 2});
    delta.Apply(*hair);
    EXPECT_EQ(hair->GetStrandCount(), 3);
    EXPECT_TRUE(log.Logged(L"outside the 2 stored points"));
}

TEST(GuidesDeltaApply, ShapesAmountsRotationsAndDeletions)
{
    auto hair = MakeGuides({.strandCount = 3, .pointCount = 5});
    const auto original = GetPoints(*hair, 0, Space::Strand);
    std::vector<Vector3> offsets(5, Vector3(0.0f));
    for (int k = 1; k < 5; ++k)
        offsets[static_cast<size_t>(k)] = Vector3(0.2f * k, 0.0f, 0.0f);
    GuidesDelta delta;
    delta.SetGuideShape(100, offsets.data(), 5);
    // Strand 103 is both reshaped and deleted. The deletion wins and the shape has no effect on
    // the strands that stay.
    delta.SetGuideShape(103, offsets.data(), 5);
    const int32_t deleted = 103;
    delta.DeleteGuides(*hair, Span<const int32_t>(&deleted, 1));
    delta.SetRootModification(106, std::nullopt, std::nullopt, 0.2f);
    // The amount scales the shape offsets, so 0.2 * k is added as 0.1 * k. The rotation of 0.2
    // arrives in full, as the last check shows.
    delta.SetAmount(0.5f);
    delta.Apply(*hair);
    ASSERT_EQ(hair->GetStrandCount(), 2);
    EXPECT_EQ(GetIds(*hair), (std::vector<int32_t>{100, 106}));
    const auto moved = GetPoints(*hair, 0, Space::Strand);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(moved[static_cast<size_t>(k)].x(), original[static_cast<size_t>(k)].x() + 0.1f * k, 1e-6f) << k;
    EXPECT_TRUE(hair->HasStrandRotations());
    // Strand 106 is at index 1 here, because strand 103 before it was deleted.
    EXPECT_FLOAT_EQ(Rotation(*hair, 1), 0.2f);
}

TEST(GuidesDeltaApply, OffsetsBendARotatedStrandTheSameWayInItsFrame)
{
    auto plain = MakeGuides({.strandCount = 1});
    auto rotated = MakeGuides({.strandCount = 1, .rotation = 0.3f});
    std::vector<Vector3> offsets(5, Vector3(0.0f));
    offsets[4] = Vector3(0.5f, 0.0f, 0.0f);
    GuidesDelta delta;
    delta.SetGuideShape(100, offsets.data(), 5);
    delta.Apply(*plain);
    delta.Apply(*rotated);
    const Matrix34 plainFrame = Tavrin::Kavrilon::GetStrandToObjectTransform(*plain, 0);
    const Matrix34 rotatedFrame = Tavrin::Kavrilon::GetStrandToObjectTransform(*rotated, 0);
    // Subtracting the frame's origin leaves the tip relative to the root, without undoing the
    // frame's rotation.
    const Vector3 plainTip = GetPoints(*plain, 0, Space::Object)[4] - plainFrame.GetTranslation();
    const Vector3 rotatedTip = GetPoints(*rotated, 0, Space::Object)[4] - rotatedFrame.GetTranslation();
    // The offset sits in the frame without the strand's own rotation: the tips agree in object space.
    EXPECT_LT(Geometry::Distance(plainTip, rotatedTip), 1e-5f);
}

TEST(GuidesDeltaApply, DeletingAChannelThatIsNotThereIsReported)
{
    Core::Testing::CaptureLog log;
    auto hair = MakeGuides({.strandCount = 2, .strandChannels = 3});
    GuidesDelta delta(*hair);
    // Claims six input channels, so that index 5 counts as one of the input's channels and not as
    // a created one. The guides really have three, so the mismatch comes to light on applying and
    // no channel is removed.
    delta.SetInputStrandChannelCount(6);
    delta.DeleteStrandChannels({false, false, false, false, false, true}, true);
    delta.Apply(*hair);
    EXPECT_TRUE(log.Logged(L"Cannot delete per-strand channel 5, it does not exist (3 channels)"));
    EXPECT_EQ(hair->GetStrandChannelCount(DataType::PerStrand), 3);
}

TEST(GuidesDeltaPositions, TheUpdateRebuildsShapesOnRegeneratedGuides)
{
    auto input = MakeGuides({.strandCount = 5, .bent = true, .groups = true});
    auto edited = CopyGuides(*input);
    EditInPlace(*edited, 21, false);
    GuidesDelta delta(*CopyGuides(*input), *edited, EditContext::All());
    auto current = CopyGuides(*input);
    delta.Apply(*current);
    // The cache is taken after applying, so it holds the edited shapes. These are the positions
    // the update later tries to restore.
    delta.CacheGuidePositions(*current);
    EXPECT_FALSE(delta.IsGuidePositionCacheStale(*current));

    {
        SCOPED_TRACE("identical guides");
        GuidesDelta same = delta;
        same.CopyFrom(delta, GuidesDelta::AllParts);
        auto copy = CopyGuides(*current);
        // The guides already have the cached positions and groups, so nothing is left to record
        // and the old shape changes are dropped.
        same.UpdateShapeChangesFromStrandObjectPositions(*copy);
        EXPECT_TRUE(same.GetShapeChanges().empty());
        EXPECT_TRUE(same.GetStrandGroups().empty());
    }
    {
        SCOPED_TRACE("regenerated guides with new ids and straight shapes");
        // These guides have no ids, bends or groups, so strands can be matched only by their
        // order.
        auto regenerated = MakeGuides({.strandCount = 5, .ids = false});
        GuidesDelta update = delta;
        update.CopyFrom(delta, GuidesDelta::AllParts);
        update.UpdateShapeChangesFromStrandObjectPositions(*regenerated);
        auto result = MakeGuides({.strandCount = 5, .ids = false});
        // Applies the shapes alone to a second set of regenerated guides, equal to the one the
        // update was computed from.
        update.ApplyShapeChanges(*result);
        // Strand 2 was not reshaped by the edit: it keeps the regenerated shape.
        for (int32_t s : {0, 1, 3, 4}) {
            // Points are compared relative to their root, so the test is about shape and not about
            // where the strand stands.
            const auto got = GetPoints(*result, s, Space::Object), want = GetPoints(*current, s, Space::Object);
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_LT(Geometry::Distance(got[k] - got[0], want[k] - want[0]), 1e-4f) << s << " " << k;
        }
        // The regenerated guides have no groups, so the cached ones now differ and must be
        // recorded.
        EXPECT_FALSE(update.GetStrandGroups().empty());
    }
    Core::Testing::CaptureLog log;
    GuidesDelta uncached;
    uncached.UpdateShapeChangesFromStrandObjectPositions(*current);
    EXPECT_TRUE(log.Logged(L"Guide positions were not cached, cannot update shape changes"));
}

// Two edits plant a root at the same surface position, each recorded by itself and then merged into
// the node's record, as the editor does: the second root gets an id of its own, keeps the records
// made for it, and the cached guides (the second edit applied to the first's result) agree with a
// full replay of the merged record.
TEST(GuidesDeltaCreatedRoots, ARootPlantedWhereAnEarlierEditPlantedOneKeepsItsOwnIdAndRecords)
{
    std::vector<Vector3> points;
    for (int i = 0; i < 4; ++i)
        points.emplace_back(0.0f, 0.0f, 0.2f * i);
    const Vector3 at(0.2f, 0.3f, 0.5f);
    auto hiddenOf = [](const IHair& hair) {
        std::vector<int32_t> ids(static_cast<size_t>(hair.GetHiddenStrandIdCount()));
        if (!ids.empty())
            hair.GetHiddenStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
        return ids;
    };
    for (const bool firstDeleted : {false, true}) {
        SCOPED_TRACE(firstDeleted ? "the first root deleted before" : "both roots kept");
        const std::unique_ptr<Hair> input = MakeGuides();
        std::unique_ptr<Hair> cache = CopyGuides(*input);
        // Three things are kept in step: record gathers all edits, cache holds the guides after
        // them, and each edit gets a record of its own built on the current cache.
        GuidesDelta record(*cache);
        GuidesDelta first(*cache);
        const int32_t firstId = first.CreateRoot(1, at, first.AddPoints(points.data(), 4), 4);
        record.Merge(first);
        first.Apply(*cache);
        if (firstDeleted) {
            GuidesDelta removal(*cache);
            removal.DeleteGuides(*cache, Span<const int32_t>(&firstId, 1));
            record.Merge(removal);
            removal.Apply(*cache);
        }
        // Built on the cache, so the record knows the ids in use there. While the first root still
        // exists, the second must get a different id at the same position.
        GuidesDelta second(*cache);
        const int32_t secondId = second.CreateRoot(1, at, second.AddPoints(points.data(), 4), 4);
        second.AddHiddenStrands(Span<const int32_t>(&secondId, 1));
        // Has to be asked before the merge, as it tells which ids the roots of this edit will have
        // afterwards.
        const std::vector<int32_t> merged = record.CreatedRootIdsAfterMerging(second);
        const bool renamed = merged != second.GetCreatedRootIds();
        record.Merge(second);
        // If the merge renames the root, this record still carries the old id, and applying it
        // would make the cache disagree with the merged record. It is therefore applied only when
        // the ids are the same.
        if (!renamed)
            second.Apply(*cache);

        std::unique_ptr<Hair> replayed = CopyGuides(*input);
        record.Apply(*replayed);
        std::vector<int32_t> ids = GetIds(*replayed);
        ASSERT_EQ(ids.size(), static_cast<size_t>(input->GetStrandCount() + (firstDeleted ? 1 : 2)));
        std::vector<int32_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        // In a sorted list equal ids are neighbours, so finding no equal pair proves that no id
        // occurs twice.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "every strand its own id";
        const int32_t planted = ids.back();
        // The hidden id was recorded under the id the edit reported. It must follow the root if
        // the merge gives that root another one.
        EXPECT_EQ(hiddenOf(*replayed), std::vector<int32_t>{planted}) << "the second root keeps its record";
        if (!firstDeleted) {
            EXPECT_NE(secondId, firstId);
            EXPECT_EQ(planted, secondId) << "the id the edit reported";
            EXPECT_EQ(GetIds(*cache), ids) << "the cached guides agree with the replay";
            EXPECT_EQ(hiddenOf(*cache), hiddenOf(*replayed));
        }
    }
}

// A record that plants two roots at one position still gives them the ids it always gave.
TEST(GuidesDeltaCreatedRoots, OneRecordsCollidingRootsKeepTheirStoredIds)
{
    GuidesDelta delta;
    const int32_t a = delta.CreateRoot(3, Vector3(0.333333f, 0.333333f, 0.333334f), 0, 0);
    // The same face and position hash to the same value, so the second root takes the next id,
    // 1606204867.
    const int32_t b = delta.CreateRoot(3, Vector3(0.333333f, 0.333333f, 0.333334f), 0, 0);
    EXPECT_EQ(a, 1606204866);
    EXPECT_EQ(b, 1606204867);
    GuidesDelta merged;
    // Merging into an empty record must not give the roots new ids, even though the two collide
    // with each other.
    merged.Merge(delta);
    EXPECT_EQ(merged.GetCreatedRootIds(), (std::vector<int32_t>{a, b}));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
