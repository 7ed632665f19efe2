/*
 * Checks how strands are gathered into clumps: how clumps are created, deleted, kept within
 * regions, assigned to strands and split by patterns. The builders make grid hairs, guides and
 * patterns whose positions can be worked out by hand. A clump-generating call stores a list of
 * strand roots with a clump index for each, -1 meaning unclumped, plus one root position per
 * clump. Apply then takes a hair, looks up a clump for its strands, records it in a
 * TargetHairContext and moves the points. Because Apply changes the hair in place, tests that
 * compare shapes keep an identical second hair or read what they need beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <set>

#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"
#include "operators/shaping/clumper.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;
using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// The square [0, 10] x [0, 10] in z = 0 as two triangles, texture coordinates = position / 10.
std::shared_ptr<TriangleMesh> MakeSquare()
{
    // The triangles 0-1-2 and 0-2-3 share the diagonal y = x, which is the line OnSquare uses to
    // pick a face.
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    // Channel 0 is a constant colour and channel 1 the texture coordinates, which is why tests
    // that need the latter set UvMappingChannel to 1. Faces index the channel's own vertices, one
    // entry per triangle corner, so a single colour vertex serves all six corners.
    TriangleMesh::MapChannel colour, uv;
    colour.vertices = {{1, 1, 1}};
    colour.faces = {0, 0, 0, 0, 0, 0};
    uv.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    uv.faces = {0, 1, 2, 0, 2, 3};
    mesh->mapChannels = {colour, uv};
    return mesh;
}

// Turns a point of the square into a face and its barycentric weights. On face 0 the corners are
// (0, 0), (10, 0) and (10, 10), so y / 10 is the weight of the last and (x - y) / 10 that of the
// second: (4, 2.5) gives (0.6, 0.15, 0.25), and 10 x (0.15 + 0.25) = 4 leads back to x. Points on
// the diagonal go to face 0.
MeshSurfacePosition OnSquare(float x, float y)
{
    if (y <= x)
        return {0, Vector3(1.0f - x / 10.0f, (x - y) / 10.0f, y / 10.0f)};
    return {1, Vector3(1.0f - y / 10.0f, x / 10.0f, (y - x) / 10.0f)};
}

// Settings for MakeHair. The setters return the object itself so that they can be chained on a
// temporary, which lives until the call it is passed to has returned. The defaults give 36 strands
// with roots from 1 to 8.5 in x and y, inside the square.
struct HairOptions {
    int32_t width = 6;
    int32_t height = 6;
    int32_t pointCount = 4;
    float spacing = 1.5f;
    bool onSurface = false;
    bool ids = false;
    std::vector<int32_t> order;  // stored position of grid strand k

    HairOptions& Size(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        return *this;
    }
    HairOptions& Spacing(float value)
    {
        spacing = value;
        return *this;
    }
    HairOptions& Surface()
    {
        onSurface = true;
        return *this;
    }
    // The order only matters when two hairs are to hold the same strands in different places; the
    // ids then tell which strand is which.
    HairOptions& Ids(const std::vector<int32_t>& storedOrder = {})
    {
        ids = true;
        order = storedOrder;
        return *this;
    }
};

// Strands on a grid starting at (1, 1), growing along +Z, optionally rooted on the square.
std::unique_ptr<Hair> MakeHair(const HairOptions& options)
{
    const int32_t count = options.width * options.height;
    std::vector<int32_t> order = options.order;
    // An empty order stands for grid order. Any other must hold each number from 0 to count - 1
    // once, because its entries are used as indices just below.
    if (order.empty()) {
        order.resize(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
    }
    // The inverse of order: which grid strand sits at a stored position. With the 36 strands
    // reversed, grid strand 0 is stored at 35, so gridOf[35] is 0.
    std::vector<int32_t> gridOf(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        gridOf[static_cast<size_t>(order[static_cast<size_t>(k)])] = k;
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    if (options.onSurface)
        hair->SetUsesSurfaceDependency(true);
    hair->SetStrandCount(count);
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    std::vector<MeshSurfacePosition> surface;
    for (int32_t stored = 0; stored < count; ++stored) {
        // Everything below is derived from the grid number and not from the stored position, so
        // reordering moves strands about in storage without changing their shapes. With width 6,
        // grid strand 8 is in column 2, row 1 and has its root at (4, 2.5).
        const int32_t g = gridOf[static_cast<size_t>(stored)];
        const float x = 1.0f + static_cast<float>(g % options.width) * options.spacing;
        const float y = 1.0f + static_cast<float>(g / options.width) * options.spacing;
        topologies.push_back({static_cast<int32_t>(points.size()), options.pointCount});
        // The small sideways shift, at most 0.06, makes the strands differ in shape. It is 0 for i
        // = 0, so roots stay exactly on the grid and can be compared without a tolerance.
        for (int32_t i = 0; i < options.pointCount; ++i)
            points.emplace_back(x + 0.01f * static_cast<float>(i * g % 7), y, static_cast<float>(i));
        surface.push_back(OnSquare(x, y));
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, count, topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    if (options.onSurface) {
        hair->SetSurfaceDependencies(0, count, surface.data());
        hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    }
    // The id is the grid number, so the same id means the same strand in two hairs of different
    // order.
    if (options.ids) {
        hair->SetUsesStrandIds(true);
        std::vector<int32_t> ids(gridOf.begin(), gridOf.end());
        hair->SetStrandIds(0, count, ids.data());
    }
    return hair;
}

Vector3 Root(const IHair& hair, int32_t s)
{
    Vector3 p(0.0f);
    hair.GetStrandPoints(s, 0, 1, &p, CoordinateSpace::Object);
    return p;
}

// Copies a strand's points in object space. The copy stays as it is when Apply later moves the
// hair.
std::vector<Vector3> Points(const IHair& hair, int32_t s)
{
    int32_t n = 0;
    hair.GetStrandPointCounts(s, 1, &n);
    std::vector<Vector3> p(static_cast<size_t>(n));
    hair.GetStrandPoints(s, 0, n, p.data(), CoordinateSpace::Object);
    return p;
}

// The object-space point of every clump root, in a comparable order.
std::vector<std::array<float, 3>> ClumpRootPoints(const Clumper& clumper, const IHair& hair)
{
    // Goes through surface positions because a clump root is a face with weights on a mesh, or a
    // bare point without one. Sorting removes the clump numbering from the comparison: two
    // clumpers agree when they chose the same roots, in whatever order.
    std::vector<std::array<float, 3>> out;
    std::vector<Vector3> points;
    EXPECT_TRUE(ClumpDetail::ComputeSurfacePositions(clumper.GetClumpRootPositions(), ClumpDetail::GetDistributionMesh(hair),
                                                     points));
    for (const Vector3& p : points)
        out.push_back({p.x(), p.y(), p.z()});
    std::sort(out.begin(), out.end());
    return out;
}

// Two hairs hold the same strands in opposite storage order. For one seed the random choice has to
// land on the same strands, both over the whole hair and within a selection, so it must depend on
// the ids and not on indices.
TEST(ClumpCreation, RandomClumpsAreTheSameForTheSameIdsInAnyOrder)
{
    std::vector<int32_t> reversed(36);
    // Filling through the reverse iterators gives 35 down to 0.
    std::iota(reversed.rbegin(), reversed.rend(), 0);
    for (bool onSurface : {false, true}) {
        auto a = MakeHair(onSurface ? HairOptions().Surface().Ids() : HairOptions().Ids());
        auto b = MakeHair(onSurface ? HairOptions().Surface().Ids(reversed) : HairOptions().Ids(reversed));
        Clumper ca, cb;
        ca.GenerateClumpsRandomly(*a, 5, 9, nullptr, ClumpDetail::GetDistributionMesh(*a));
        cb.GenerateClumpsRandomly(*b, 5, 9, nullptr, ClumpDetail::GetDistributionMesh(*b));
        ASSERT_EQ(ca.GetClumpCount(), 5);
        EXPECT_EQ(ClumpRootPoints(ca, *a), ClumpRootPoints(cb, *b));
        // The same selected ids, listed by the indices of each order.
        std::vector<int32_t> selectionA, selectionB;
        // The selection is made by id, leaving out those with remainder 1, which keeps 24 of the
        // 36 strands. The two index lists differ although they name the same strands.
        for (int32_t s = 0; s < 36; ++s) {
            int32_t id = 0;
            a->GetStrandIds(s, 1, &id);
            if (id % 3 != 1)
                selectionA.push_back(s);
            b->GetStrandIds(s, 1, &id);
            if (id % 3 != 1)
                selectionB.push_back(s);
        }
        Clumper sa, sb;
        sa.GenerateClumpsRandomly(*a, 4, 9, &selectionA, ClumpDetail::GetDistributionMesh(*a));
        sb.GenerateClumpsRandomly(*b, 4, 9, &selectionB, ClumpDetail::GetDistributionMesh(*b));
        ASSERT_EQ(sa.GetClumpCount(), 4);
        EXPECT_EQ(ClumpRootPoints(sa, *a), ClumpRootPoints(sb, *b));
        // Changing only the seed from 9 to 10 must change the choice; otherwise the equalities
        // above could hold because the seed is ignored.
        Clumper other;
        other.GenerateClumpsRandomly(*a, 5, 10, nullptr, ClumpDetail::GetDistributionMesh(*a));
        EXPECT_NE(ClumpRootPoints(other, *a), ClumpRootPoints(ca, *a));
        // Every stored root has a clump, and its own strand's root lies nearest to that clump's root.
        EXPECT_EQ(ca.GetRootPositions().size(), 36u);
        for (int32_t c : ca.GetRootClosestClumpIndices())
            EXPECT_TRUE(c >= 0 && c < 5);
    }
}

// Asking for 50 clumps among 6 strands gives 6. Six distinct clump indices over the stored roots
// mean that no two strands share one.
TEST(ClumpCreation, CountAtLeastTheCandidatesClumpsEveryCandidateOnce)
{
    auto hair = MakeHair(HairOptions().Size(3, 2));
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 50, 1, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 6);
    const std::set<int32_t> clumps(clumper.GetRootClosestClumpIndices().begin(), clumper.GetRootClosestClumpIndices().end());
    EXPECT_EQ(clumps.size(), 6u);
}

// A request for a single clump takes the strand nearest the mean root. On the 3 x 3 grid the mean
// is (2.5, 2.5), which is the root of strand 4, in column 1 and row 1.
TEST(ClumpCreation, OneClumpAtTheStrandNearestTheCentroid)
{
    auto hair = MakeHair(HairOptions().Size(3, 3));
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 1, 1, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 1);
    // Without a mesh the position carries the object-space point itself in barycentricCoordinate,
    // so it equals the strand's root.
    EXPECT_EQ(clumper.GetClumpRootPositions()[0].barycentricCoordinate, Root(*hair, 4));
}

// Clumps already exist when a selection of 3 strands asks for 5 more. The request shrinks to one
// clump per selected strand, and those clumps come after the ones that remain from the first call.
TEST(ClumpCreation, ASmallSelectionStillGetsItsClumps)
{
    auto hair = MakeHair({});
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 4, 1, nullptr, {});
    const std::vector<int32_t> selection = {0, 17, 35};
    clumper.GenerateClumpsRandomly(*hair, 5, 1, &selection, {});
    // The request adds one clump per selected strand instead of nothing.
    const int32_t count = clumper.GetClumpCount();
    // No exact count is expected, only that the three new clumps are there.
    ASSERT_GE(count, 3);
    std::set<int32_t> seen;
    for (int32_t s : selection) {
        // The stored roots are searched by position, since after the second call their order need
        // not be that of the strands.
        const auto& roots = clumper.GetRootPositions();
        const auto found = std::find_if(roots.begin(), roots.end(),
                                        [&](const MeshSurfacePosition& r) { return r.barycentricCoordinate == Root(*hair, s); });
        ASSERT_NE(found, roots.end());
        const int32_t c = clumper.GetRootClosestClumpIndices()[static_cast<size_t>(found - roots.begin())];
        // New clumps take the last three numbers, whatever number of older ones is left before
        // them.
        EXPECT_GE(c, count - 3);
        EXPECT_EQ(clumper.GetClumpRootPositions()[static_cast<size_t>(c)].barycentricCoordinate, Root(*hair, s));
        seen.insert(c);
    }
    // Three different numbers show that the selected strands did not end up sharing a clump.
    EXPECT_EQ(seen.size(), 3u);
}

// An empty selection means no strands, unlike a null one, which means the whole hair. Both that
// and a hair without strands must end with a log message and no clumps instead of an exception.
TEST(ClumpCreation, NothingToCreateAtCreatesNothing)
{
    HairCaptureLog log;
    auto hair = MakeHair({});
    Clumper clumper;
    const std::vector<int32_t> none;
    EXPECT_NO_THROW(clumper.GenerateClumpsRandomly(*hair, 5, 1, &none, {}));
    EXPECT_EQ(clumper.GetClumpCount(), 0);
    // A count of 1 is tried on its own because the single clump is placed by the centroid, and an
    // empty selection has none.
    EXPECT_NO_THROW(clumper.GenerateClumpsRandomly(*hair, 1, 1, &none, {}));
    EXPECT_EQ(clumper.GetClumpCount(), 0);
    for (int32_t c : clumper.GetRootClosestClumpIndices())
        EXPECT_EQ(c, -1);
    EXPECT_TRUE(log.Logged(L"no strands"));

    Hair empty;
    clumper.GenerateClumpsRandomly(empty, 5, 1, nullptr, {});
    EXPECT_TRUE(log.Logged(L"Cannot generate clumps because there are no strands"));
    EXPECT_TRUE(clumper.HasNoClumps());
}

// Only the first three rows are selected. The other strands must come out with index -1 and with
// exactly the points of the untouched twin hair, which is needed because Apply overwrites the hair
// it gets.
TEST(ClumpCreation, UnselectedStrandsStayOutOfClumps)
{
    auto hair = MakeHair({});
    const auto original = MakeHair({});
    Clumper clumper;
    clumper.SetValue(Clumper::FlyawayFraction, 0.0f);
    std::vector<int32_t> selection;
    for (int32_t s = 0; s < 18; ++s)
        selection.push_back(s);
    clumper.GenerateClumpsRandomly(*hair, 3, 1, &selection, {});
    // The unselected roots are stored too, marked -1. They are what keeps their strands unclumped
    // in Apply, where the nearest stored root decides.
    ASSERT_EQ(clumper.GetRootPositions().size(), 36u);
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
    for (int32_t s = 18; s < 36; ++s) {
        EXPECT_EQ(context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex, -1);
        EXPECT_EQ(Points(*hair, s), Points(*original, s));
    }
    for (int32_t s = 0; s < 18; ++s)
        EXPECT_NE(context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex, -1);
}

// Deleting clump 1 of 3 has to keep several lists in step: clump roots, the guide ids and the
// clump index of each stored root all close the gap.
TEST(ClumpDeletion, DeletingAClumpRenumbersTheLaterOnes)
{
    auto hair = MakeHair({});
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 3, 1, nullptr, {});
    clumper.SetClumpCenterGuideIds({10, 11, 12});
    clumper.GetPerClumpParameters(2, true)->amount = 0.3f;
    // Copies, because the deletion rewrites the lists that they come from.
    const std::vector<int32_t> before = clumper.GetRootClosestClumpIndices();
    const MeshSurfacePosition third = clumper.GetClumpRootPositions()[2];
    clumper.DeleteClumps({1});
    ASSERT_EQ(clumper.GetClumpCount(), 2);
    EXPECT_EQ(clumper.GetClumpRootPositions()[1].barycentricCoordinate, third.barycentricCoordinate);
    for (size_t r = 0; r < before.size(); ++r) {
        // Roots of the deleted clump become unclumped, those of clump 2 now belong to clump 1, and
        // those of clump 0 stay.
        const int32_t expected = before[r] == 1 ? -1 : before[r] == 2 ? 1 : before[r];
        EXPECT_EQ(clumper.GetRootClosestClumpIndices()[r], expected);
    }
    EXPECT_EQ(clumper.GetIntArray(Clumper::ClumpCenterGuideIds), (std::vector<int32_t>{10, 12}));
    // Unlike the guide ids, the per-clump parameters are expected under the number they were set
    // for, 2, and not under the new number 1.
    EXPECT_NE(clumper.FindPerClumpParameters(2), nullptr);
    EXPECT_EQ(clumper.FindPerClumpParameters(1), nullptr);
    // An empty list stands for all clumps here, not for none.
    clumper.DeleteClumps({});
    EXPECT_TRUE(clumper.HasNoClumps());
}

// Each of the 6 strands has a clump of its own, so taking out a root empties its clump, and the
// clump goes with it. The steps lead from 6 clumps to 4, then to 2, and a null selection removes
// the rest.
TEST(ClumpDeletion, RemovingStrandRootsDropsEmptiedClumps)
{
    auto hair = MakeHair(HairOptions().Size(3, 2));
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 6, 1, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 6);
    const std::vector<int32_t> strands = {0, 1};
    clumper.RemoveStrandRoots(*hair, &strands, false);
    EXPECT_EQ(clumper.GetClumpCount(), 4);
    EXPECT_EQ(clumper.GetRootPositions().size(), 4u);
    // Again: the roots nearest to those strands now are two others, which go; the strands come
    // back unclumped.
    clumper.RemoveStrandRoots(*hair, &strands, true);
    EXPECT_EQ(clumper.GetClumpCount(), 2);
    // Two roots were removed and two were added again, so the size stays 4. The added ones come
    // last, at 2 and 3.
    ASSERT_EQ(clumper.GetRootPositions().size(), 4u);
    EXPECT_EQ(clumper.GetRootClosestClumpIndices()[2], -1);
    EXPECT_EQ(clumper.GetRootClosestClumpIndices()[3], -1);
    clumper.RemoveStrandRoots(*hair, nullptr, false);
    EXPECT_TRUE(clumper.HasNoClumps());
}

// Guides: one per column of the grid, each strand depending on its column's guide first.
std::unique_ptr<Hair> MakeGuides(int32_t columns, float spacing, bool ids)
{
    auto guides = std::make_unique<Hair>();
    guides->SetUsesStrandTopology(true);
    guides->SetStrandCount(columns);
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    for (int32_t g = 0; g < columns; ++g) {
        topologies.push_back({static_cast<int32_t>(points.size()), 3});
        // Each guide leans by 0.2 in x and climbs by 2 per point, so it differs clearly from the
        // hair strands, which climb by 1 and hardly lean. A strand that follows its guide can thus
        // be told from one that was left alone.
        for (int32_t i = 0; i < 3; ++i)
            points.emplace_back(1.0f + static_cast<float>(g) * spacing + 0.2f * static_cast<float>(i), 4.0f, 2.0f * static_cast<float>(i));
    }
    guides->SetVertexCount(static_cast<int32_t>(points.size()));
    guides->SetStrandTopologies(0, columns, topologies.data());
    guides->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    if (ids) {
        // The ids start at 50 so that they cannot be mistaken for guide indices, which start at 0.
        guides->SetUsesStrandIds(true);
        std::vector<int32_t> guideIds(static_cast<size_t>(columns));
        for (int32_t g = 0; g < columns; ++g)
            guideIds[static_cast<size_t>(g)] = 50 + g;
        guides->SetStrandIds(0, columns, guideIds.data());
    }
    return guides;
}

// Makes each strand depend, with full weight, on the guide of its grid column. The dependency
// holds the guide's id when guides have ids and its index otherwise, so the ids flag must match
// the one given to MakeGuides. A shift moves the choice to a later column and wraps: in a grid of
// width 6, shift 1 sends column 5 to guide 0.
void SetColumnGuides(Hair& hair, int32_t width, bool ids, int32_t shift = 0)
{
    hair.SetUsesGuideDependency(true);
    std::vector<GuideDependency> dependencies(static_cast<size_t>(hair.GetStrandCount()));
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        const int32_t column = (s % width + shift) % width;
        dependencies[static_cast<size_t>(s)].guideIndex[0] = ids ? 50 + column : column;
        dependencies[static_cast<size_t>(s)].weight[0] = 1.0f;
    }
    hair.SetGuideDependencies(0, hair.GetStrandCount(), dependencies.data());
}

// Neither way of clumping to other strands works on a hair without guide dependencies. The two
// random clumps made first show that a refused request leaves the existing clumps in place.
TEST(ClumpCreation, FromGuidesNeedsGuideDependencies)
{
    HairCaptureLog log;
    auto hair = MakeHair({});
    auto guides = MakeGuides(6, 1.5f, false);
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 2, 1, nullptr, {});
    clumper.GenerateClumpsFromGuides(*hair, *guides, nullptr, {});
    clumper.GenerateClumpsFromExternalStrands(*hair, *guides, nullptr, {});
    EXPECT_TRUE(log.Logged(L"Hair does not keep guide dependencies, cannot clump it to guides"));
    EXPECT_EQ(clumper.GetClumpCount(), 2);
}

// Runs once with guide indices and once with guide ids. Either way there is one clump per guide,
// in guide order, so a strand in column c belongs to clump c; only the recorded centre ids differ,
// 0 to 5 against 50 to 55.
TEST(ClumpCreation, FromGuidesMakesOneClumpPerGuideAndFollowsTheirShapes)
{
    for (bool ids : {false, true}) {
        SCOPED_TRACE(ids);
        auto hair = MakeHair({});
        SetColumnGuides(*hair, 6, ids);
        auto guides = MakeGuides(6, 1.5f, ids);
        Clumper clumper;
        clumper.SetValue(Clumper::ClumpCreateMethod, Clumper::CreateFromGuides);
        clumper.SetValue(Clumper::FlyawayFraction, 0.0f);
        clumper.GenerateClumpsFromGuides(*hair, *guides, nullptr, {});
        ASSERT_EQ(clumper.GetClumpCount(), 6);
        std::vector<int32_t> expectedIds = {0, 1, 2, 3, 4, 5};
        if (ids)
            for (int32_t& id : expectedIds)
                id += 50;
        EXPECT_EQ(clumper.GetIntArray(Clumper::ClumpCenterGuideIds), expectedIds);
        // The clump roots are the guides' roots.
        for (int32_t c = 0; c < 6; ++c)
            EXPECT_EQ(clumper.GetClumpRootPositions()[static_cast<size_t>(c)].barycentricCoordinate, Root(*guides, c));

        TargetHairContext context;
        ASSERT_TRUE(clumper.Apply(*hair, guides.get(), context));
        for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
            ASSERT_EQ(context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex, s % 6);
            const std::vector<Vector3> points = Points(*hair, s);
            const std::vector<Vector3> guide = Points(*guides, s % 6);
            ASSERT_EQ(points.size(), 4u);
            // Amount 1 along a three-point guide shape.
            for (size_t k = 0; k < points.size(); ++k) {
                // Places the 4 strand points evenly along the 3 guide points. For k = 2, t is 4/3,
                // which is one third of the way from guide point 1 to point 2.
                const float t = static_cast<float>(k) / 3.0f * 2.0f;
                // At the tip t is 2, and without the limit of 1 the next line would read guide[3],
                // past the end of the three points.
                const size_t j = std::min<size_t>(static_cast<size_t>(t), 1);
                const Vector3 want = guide[j] + (guide[j + 1] - guide[j]) * (t - static_cast<float>(j));
                EXPECT_NEAR(Geometry::Distance(points[k], want), 0.0f, 1e-4f);
            }
        }
    }
}

// The clumps are created while strands name their own column's guide, and applied after the names
// have moved on by one. Each strand still stands nearest to the stored roots of its old clump, so
// the expected index shows that guide mode goes by the guide and not by distance.
TEST(ClumpAssignment, GuideModeFollowsTheFirstGuideOverDistance)
{
    auto hair = MakeHair({});
    auto guides = MakeGuides(6, 1.5f, false);
    SetColumnGuides(*hair, 6, false);
    Clumper clumper;
    clumper.SetValue(Clumper::ClumpCreateMethod, Clumper::CreateFromGuides);
    clumper.GenerateClumpsFromGuides(*hair, *guides, nullptr, {});
    // The strands now name the guide of the next column: guide mode takes them there.
    SetColumnGuides(*hair, 6, false, 1);
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, guides.get(), context));
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
        EXPECT_EQ(context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex, (s % 6 + 1) % 6);
}

// Clumps are made for 6 guides, but Apply gets only 4. Clumps 4 and 5 have no guide to follow, so
// the strands of columns 4 and 5 must keep their points while Apply as a whole still succeeds.
TEST(ClumpCreation, TooManyClumpsForTheGuidesAreLeftAlone)
{
    HairCaptureLog log;
    auto hair = MakeHair({});
    SetColumnGuides(*hair, 6, false);
    auto guides = MakeGuides(6, 1.5f, false);
    auto fewer = MakeGuides(4, 1.5f, false);
    const auto original = MakeHair({});
    Clumper clumper;
    clumper.SetValue(Clumper::ClumpCreateMethod, Clumper::CreateFromGuides);
    clumper.SetValue(Clumper::FlyawayFraction, 0.0f);
    clumper.GenerateClumpsFromGuides(*hair, *guides, nullptr, {});
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, fewer.get(), context));
    EXPECT_TRUE(log.Logged(L"Too many clumps, there are only 4 guides"));
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
        if (s % 6 >= 4) {
            EXPECT_EQ(Points(*hair, s), Points(*original, s));
        }
}

// Clumping to external strands goes by distance, although the hair needs guide dependencies for
// the call to be accepted. The ids of the external strands end up as the clumps' centre ids.
TEST(ClumpCreation, FromExternalStrandsGroupsByNearestStrand)
{
    auto hair = MakeHair({});
    SetColumnGuides(*hair, 6, false);
    // Three external strands near columns 0, 2 and 4, with ids.
    auto external = MakeGuides(3, 3.0f, true);
    Clumper clumper;
    clumper.GenerateClumpsFromExternalStrands(*hair, *external, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 3);
    EXPECT_EQ(clumper.GetIntArray(Clumper::ClumpCenterGuideIds), (std::vector<int32_t>{50, 51, 52}));
    const auto& roots = clumper.GetRootClosestClumpIndices();
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        const float x = Root(*hair, s).x();
        // Ties are real here: the external roots are at x = 1, 4 and 7, and column 1 at 2.5 is 1.5
        // away from the first two. The strict comparison keeps the lower index, which is the
        // choice expected of the clumper too.
        int32_t nearest = 0;
        for (int32_t e = 1; e < 3; ++e)
            if (std::fabs(Root(*external, e).x() - x) < std::fabs(Root(*external, nearest).x() - x))
                nearest = e;
        EXPECT_EQ(roots[static_cast<size_t>(s)], nearest) << s;
    }
}

// Clumping by group makes one clump per distinct group number, and membership follows the group
// even for a strand that stands among another group's strands.
TEST(ClumpCreation, FromStrandGroupsOneClumpPerGroup)
{
    auto hair = MakeHair({});
    hair->SetUsesStrandGroups(true);
    std::vector<int32_t> groups(36);
    for (int32_t s = 0; s < 36; ++s)
        groups[static_cast<size_t>(s)] = (s % 6) < 2 ? 3 : (s % 6) < 4 ? 1 : 7;
    // Interleave one strand into a far group so that proximity alone would put it elsewhere.
    groups[0] = 7;
    hair->SetStrandGroups(0, 36, groups.data());
    Clumper clumper;
    clumper.GenerateClumpsFromStrandGroups(*hair, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 3);
    // Clumps are numbered by ascending group number and not by first appearance: group 7 comes
    // first in the list, at strand 0, yet gets clump 2.
    const std::map<int32_t, int32_t> clumpOfGroup = {{1, 0}, {3, 1}, {7, 2}};
    for (int32_t s = 0; s < 36; ++s)
        EXPECT_EQ(clumper.GetRootClosestClumpIndices()[static_cast<size_t>(s)], clumpOfGroup.at(groups[static_cast<size_t>(s)]));
}

TEST(ClumpRegions, RegionIdsOfOffSurfaceRoots)
{
    // The second coordinate is cut to a whole number towards zero, multiplied by 1000000 and added
    // to the face: 2.9 gives 2 and -2.9 gives -2, not -3.
    EXPECT_EQ(ClumpDetail::GetRegionId({7, Vector3(0.5f, 2.9f, -1.0f)}), 2 * 1000000 + 7);
    EXPECT_EQ(ClumpDetail::GetRegionId({7, Vector3(0.5f, -2.9f, -1.0f)}), -2 * 1000000 + 7);
    // Past the int32 range the id wraps instead of overflowing.
    EXPECT_EQ(ClumpDetail::GetRegionId({7, Vector3(0.0f, 5000.0f, -1.0f)}),
              static_cast<int32_t>(5000u * 1000000u + 7u));
    // The sign of the third coordinate is what tells a root off the surface from ordinary weights.
    EXPECT_TRUE(ClumpDetail::IsOffSurfaceDependency({3, Vector3(0.1f, 0.2f, -1.0f)}));
    EXPECT_FALSE(ClumpDetail::IsOffSurfaceDependency({3, Vector3(0.1f, 0.2f, 0.7f)}));
    // The tolerance holds per component and includes its limit: 0.05 still matches and a single
    // 0.06 does not.
    EXPECT_TRUE(RegionValuesMatch(Vector3(0.0f), Vector3(0.04f, 0.05f, 0.05f), 0.05f));
    EXPECT_FALSE(RegionValuesMatch(Vector3(0.0f), Vector3(0.06f, 0.05f, 0.05f), 0.05f));
    // Guide 1 counts as shared although it stands in different slots. An entry of -1 means no
    // guide, so two of them do not make a match.
    EXPECT_TRUE(SharesGuide({1, -1, -1}, {4, 1, -1}));
    EXPECT_FALSE(SharesGuide({-1, -1, -1}, {-1, 2, 3}));
}

// A per-strand channel 0 on the left half of the grid and 1 on the right.
void SetRegionChannel(Hair& hair, int32_t width)
{
    // Splits the grid by column: with width 6, columns 0 to 2 get 0 and columns 3 to 5 get 1.
    hair.SetStrandChannelCount(StrandDataType::PerStrand, 1);
    std::vector<float> values(static_cast<size_t>(hair.GetStrandCount()));
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s)
        values[static_cast<size_t>(s)] = (s % width) < width / 2 ? 0.0f : 1.0f;
    hair.SetStrandChannelData(StrandDataType::PerStrand, 0, 0, hair.GetStrandCount(), values.data());
}

// A root must join a clump whose own root lies in the same half, even if one across the border is
// nearer. This needs a clump in each half among the 8, since roots without a match would join the
// nearest clump instead.
TEST(ClumpRegions, RegionChannelKeepsRootsInClumpsOfTheirRegion)
{
    auto hair = MakeHair({});
    SetRegionChannel(*hair, 6);
    Clumper clumper;
    clumper.regionChannel_ = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    clumper.GenerateClumpsRandomly(*hair, 8, 3, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 8);
    std::vector<float> clumpRegion(8);
    // The two halves can be told apart by position: the left columns have roots at x = 1, 2.5 and
    // 4, the right ones from 5.5 on.
    for (int32_t c = 0; c < 8; ++c)
        clumpRegion[static_cast<size_t>(c)] = clumper.GetClumpRootPositions()[static_cast<size_t>(c)].barycentricCoordinate.x() < 5.0f ? 0.0f : 1.0f;
    int32_t crossing = 0;
    for (int32_t s = 0; s < 36; ++s) {
        const int32_t c = clumper.GetRootClosestClumpIndices()[static_cast<size_t>(s)];
        ASSERT_GE(c, 0);
        crossing += clumpRegion[static_cast<size_t>(c)] != ((s % 6) < 3 ? 0.0f : 1.0f);
    }
    EXPECT_EQ(crossing, 0);

    // The pass keeps the regions too.
    TargetHairContext context;
    // The stored roots were checked above; this checks the separate lookup that Apply makes for
    // the strands it is given.
    clumper.SetValue(Clumper::FlyawayFraction, 0.0f);
    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
    for (int32_t s = 0; s < 36; ++s) {
        const int32_t c = context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex;
        EXPECT_EQ(clumpRegion[static_cast<size_t>(c)], (s % 6) < 3 ? 0.0f : 1.0f);
    }
}

// Black on the left half of texture space, white on the right.
struct HalfMap final : IHostTextureMap {
    Vector3 EvaluateColor(const Vector3& uvw) const override { return Vector3(uvw.x() < 0.5f ? 0.0f : 1.0f); }
};

// The same rule with the region read from a texture map. The map changes at 0.5 in texture space,
// and since the coordinates are position / 10, that is x = 5 on the square.
TEST(ClumpRegions, RegionMapKeepsRootsInClumpsOfTheirRegion)
{
    auto hair = MakeHair(HairOptions().Surface());
    const HalfMap map;
    Clumper clumper;
    clumper.regionMap_ = TextureMapInput(&map, false);
    // Channel 1 holds the square's texture coordinates. The constant channel 0 would put the whole
    // hair into one region.
    clumper.SetValue(Clumper::UvMappingChannel, 1);
    clumper.GenerateClumpsRandomly(*hair, 8, 3, nullptr, ClumpDetail::GetDistributionMesh(*hair));
    ASSERT_EQ(clumper.GetClumpCount(), 8);
    std::vector<Vector3> clumpPoints;
    // With a mesh a clump root is stored as a face and weights, so it has to be turned into a
    // point before its x can be compared.
    ASSERT_TRUE(ClumpDetail::ComputeSurfacePositions(clumper.GetClumpRootPositions(), ClumpDetail::GetDistributionMesh(*hair),
                                                     clumpPoints));
    for (int32_t s = 0; s < 36; ++s) {
        const int32_t c = clumper.GetRootClosestClumpIndices()[static_cast<size_t>(s)];
        ASSERT_GE(c, 0);
        EXPECT_EQ(clumpPoints[static_cast<size_t>(c)].x() < 5.0f, Root(*hair, s).x() < 5.0f) << s;
    }
}

// The hair keeps surface dependencies, but all of them are marked as off the surface by a third
// coordinate of -1. The region then comes from the dependency: face 0 with 1 or 2 as second
// coordinate gives 1000000 or 2000000.
TEST(ClumpRegions, RegionIdsOfOffSurfaceRootsSeparateClumps)
{
    auto hair = MakeHair({});
    hair->SetUsesSurfaceDependency(true);
    std::vector<MeshSurfacePosition> dependencies(36);
    for (int32_t s = 0; s < 36; ++s)
        dependencies[static_cast<size_t>(s)] = {0, Vector3(0.5f, (s % 6) < 3 ? 1.0f : 2.0f, -1.0f)};
    hair->SetSurfaceDependencies(0, 36, dependencies.data());
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 8, 3, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 8);
    ASSERT_EQ(clumper.GetClumpRegionIds().size(), 8u);
    // Off-surface roots are stored as direct positions, so the region can no longer be read from
    // them and is kept in a list of its own, one id per clump.
    for (const MeshSurfacePosition& root : clumper.GetRootPositions())
        EXPECT_EQ(root.faceIndex, DirectSurfacePositionFace);
    for (int32_t s = 0; s < 36; ++s) {
        const int32_t c = clumper.GetRootClosestClumpIndices()[static_cast<size_t>(s)];
        ASSERT_GE(c, 0);
        EXPECT_EQ(clumper.GetClumpRegionIds()[static_cast<size_t>(c)], (s % 6) < 3 ? 1000000 : 2000000) << s;
    }
    // A root of a region no clump has stays unclumped.
    HairCaptureLog log;
    // One clump covers one region only, which leaves the 18 roots of the other half at -1. Regions
    // from a channel behave otherwise: there, roots without a match join the nearest clump.
    Clumper single;
    single.GenerateClumpsRandomly(*hair, 1, 3, nullptr, {});
    int32_t unclumped = 0;
    for (int32_t c : single.GetRootClosestClumpIndices())
        unclumped += c == -1;
    EXPECT_EQ(unclumped, 18);
    EXPECT_TRUE(log.Logged(L"matching sub-clump for 18 clumps"));
}

// Here a region mismatch is only a preference that can be given up: all roots join the single
// clump, and the log tells how many did so without a match.
TEST(ClumpRegions, NoMatchingRegionJoinsTheNearestAndWarns)
{
    HairCaptureLog log;
    auto hair = MakeHair({});
    SetRegionChannel(*hair, 6);
    Clumper clumper;
    clumper.regionChannel_ = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    // A single clump lies in one region: the 18 roots of the other region find no match.
    clumper.GenerateClumpsRandomly(*hair, 1, 3, nullptr, {});
    ASSERT_EQ(clumper.GetClumpCount(), 1);
    for (int32_t c : clumper.GetRootClosestClumpIndices())
        EXPECT_EQ(c, 0);
    EXPECT_TRUE(log.Logged(L"Could not find result[0] matching sub-clump for 18 clumps"));
}

// The strand takes over the index of the nearest stored root, including -1. Strands 2 and 3 stand
// at x = 4 and 5.5, exactly on roots stored as unclumped, so they stay out.
TEST(ClumpAssignment, NearestStoredRootDecidesAndUnclumpedRootsStayUnclumped)
{
    auto hair = MakeHair(HairOptions().Size(4, 1));
    Clumper clumper;
    std::vector<int32_t> selection = {0, 1};
    clumper.GenerateClumpsRandomly(*hair, 1, 1, &selection, {});
    // Strands 2 and 3 are stored unclumped; a target strand next to them stays unclumped even
    // though the clump's roots are not far.
    auto moved = MakeHair(HairOptions().Size(4, 1).Spacing(1.5f));
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*moved, nullptr, context));
    EXPECT_EQ(context.targetHairClumpIndices_[0].clumpIndex, 0);
    EXPECT_EQ(context.targetHairClumpIndices_[1].clumpIndex, 0);
    EXPECT_EQ(context.targetHairClumpIndices_[2].clumpIndex, -1);
    EXPECT_EQ(context.targetHairClumpIndices_[3].clumpIndex, -1);
}

// Recomputes by hand the box in x and y around the roots of each clump and compares it with the
// footprint that Apply leaves behind.
TEST(ClumpAssignment, FootprintsCoverEveryClumpedRootPastTheFirstBlock)
{
    // More strands than one working block: the footprints must take every block's roots.
    auto hair = MakeHair(HairOptions().Size(300, 300).Spacing(0.01f));
    // Strand 70000 of 90000 is put far outside the grid, which spans only about 1 to 4. If its
    // part of the strands were left out of the footprints, the box of its clump would be visibly
    // too small.
    hair->SetStrandPoints(70000, 0, 1, std::array{Vector3(50.0f, -40.0f, 0.0f)}.data(), CoordinateSpace::Object);
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 4, 1, nullptr, {});
    // The roots are read before Apply, which may move them; the footprints describe where they
    // stood.
    std::vector<Vector3> roots;
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
        roots.push_back(Root(*hair, s));
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
    const int32_t clumpCount = clumper.GetClumpCount();
    ASSERT_EQ(clumper.GetClumpFootprints().size(), static_cast<size_t>(clumpCount));
    std::vector<Geometry::Box<2, float>> expected(static_cast<size_t>(clumpCount));
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        const int32_t c = context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex;
        if (c >= 0 && c < clumpCount)
            expected[static_cast<size_t>(c)].extend(Vector2(roots[static_cast<size_t>(s)].x(), roots[static_cast<size_t>(s)].y()));
    }
    for (int32_t c = 0; c < clumpCount; ++c) {
        const auto& footprint = clumper.GetClumpFootprints()[static_cast<size_t>(c)];
        const auto& want = expected[static_cast<size_t>(c)];
        // A clump that no strand joined has an empty box on both sides, and an empty box has no
        // corners worth comparing.
        ASSERT_EQ(footprint.empty(), want.empty()) << c;
        if (want.empty())
            continue;
        EXPECT_EQ(footprint.min(), want.min()) << c;
        EXPECT_EQ(footprint.max(), want.max()) << c;
    }
}

// The root turns into NaN only after the clumps were made, so the stored data is fine and the
// assignment has to cope. The strand must get -1 for both clump and stem, and the list must still
// hold an entry for each strand.
TEST(ClumpAssignment, NonFiniteRootsAreUnclumped)
{
    auto hair = MakeHair(HairOptions().Size(3, 1));
    Clumper clumper;
    clumper.GenerateClumpsRandomly(*hair, 1, 1, nullptr, {});
    Vector3 bad(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    hair->SetStrandPoints(2, 0, 1, &bad, CoordinateSpace::Object);
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
    ASSERT_EQ(context.targetHairClumpIndices_.size(), 3u);
    EXPECT_EQ(context.targetHairClumpIndices_[2], (TargetHairClumpIndex{-1, -1}));
}

// The clumps stand on strands 0 and 5, at x = 1 and 8.5. Strand 2 at x = 4 is 3 away from the left
// one and 4.5 from the right one, so by distance alone it would go left.
TEST(ClumpAssignment, HairPartsPreferClumpsSharingAGuide)
{
    auto hair = MakeHair(HairOptions().Size(6, 1));
    Clumper clumper;
    clumper.SetValue(Clumper::RespectHairParts, true);
    std::vector<int32_t> selection = {0, 5};
    clumper.GenerateClumpsRandomly(*hair, 2, 1, &selection, {});
    ASSERT_EQ(clumper.GetClumpCount(), 2);
    // Strands 0-1 and 5 on guide 1, strands 2-4 on guide 2: strand 2 is nearer the left clump's
    // root but shares no guide with it.
    hair->SetUsesGuideDependency(true);
    std::vector<GuideDependency> dependencies(6);
    for (int32_t s = 0; s < 6; ++s)
        dependencies[static_cast<size_t>(s)].guideIndex[0] = (s >= 2 && s <= 4) ? 2 : 1;
    // Gives strand 5 guide 2 as a second guide, so that the right clump shares a guide with
    // strands 2 to 4.
    dependencies[5].guideIndex[1] = 2;
    hair->SetGuideDependencies(0, 6, dependencies.data());
    TargetHairContext context;
    ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
    const int32_t left = context.targetHairClumpIndices_[0].clumpIndex;
    const int32_t right = context.targetHairClumpIndices_[5].clumpIndex;
    ASSERT_NE(left, right);
    EXPECT_EQ(context.targetHairClumpIndices_[1].clumpIndex, left);
    EXPECT_EQ(context.targetHairClumpIndices_[2].clumpIndex, right);
}

// Apply has to pick the clump that is nearest in texture coordinates. To prove that this makes a
// difference, the test also counts strands for which some other clump would have been nearer in
// object space.
TEST(ClumpAssignment, UvSpaceUsesTextureCoordinates)
{
    // Texture space squeezes x ten times: clumps gather rows rather than round patches.
    auto hair = MakeHair(HairOptions().Surface());
    auto mesh = MakeSquare();
    // The first texture coordinate now runs only to 0.1 over the square's 10 units, so a step in x
    // counts a tenth of the same step in y.
    mesh->mapChannels[1].vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0.1f, 1, 0}, {0, 1, 0}};
    hair->SetDistributionMesh(TriangleMeshAccessHandle(mesh));
    // The same mapping as the changed mesh, x / 100 and y / 10, for working out expected distances
    // from object-space points.
    auto uvOf = [](const Vector3& p) { return Vector3(p.x() / 100.0f, p.y() / 10.0f, 0.0f); };
    hair->SetTextureCoordinateChannelCount(2);
    std::vector<Vector3> uv(36);
    for (int32_t s = 0; s < 36; ++s)
        uv[static_cast<size_t>(s)] = uvOf(Root(*hair, s));
    hair->SetTextureCoordinates(1, 0, 36, uv.data(), StrandDataType::PerStrand);
    int32_t differsFromObjectSpace = 0;
    // One placement of three clumps might give the same assignment in both spaces, so eight seeds
    // are tried and the count is checked over all of them.
    for (int32_t seed = 1; seed <= 8; ++seed) {
        Clumper clumper;
        clumper.SetValue(Clumper::UseUvSpace, true);
        clumper.SetValue(Clumper::UvMappingChannel, 1);
        // Only the assignment matters here: the strands stay where they are.
        clumper.SetValue(Clumper::Amount, 0.0f);
        clumper.GenerateClumpsRandomly(*hair, 3, seed, nullptr, ClumpDetail::GetDistributionMesh(*hair));
        ASSERT_EQ(clumper.GetClumpCount(), 3);
        std::vector<Vector3> clumpPoints;
        ASSERT_TRUE(ClumpDetail::ComputeSurfacePositions(clumper.GetClumpRootPositions(), ClumpDetail::GetDistributionMesh(*hair),
                                                         clumpPoints));
        TargetHairContext context;
        ASSERT_TRUE(clumper.Apply(*hair, nullptr, context));
        for (int32_t s = 0; s < 36; ++s) {
            const Vector3 root = Root(*hair, s);
            const int32_t chosen = context.targetHairClumpIndices_[static_cast<size_t>(s)].clumpIndex;
            ASSERT_GE(chosen, 0);
            const float chosenUv = (uvOf(clumpPoints[static_cast<size_t>(chosen)]) - uvOf(root)).LengthSquared();
            bool objectNearer = false;
            for (int32_t c = 0; c < 3; ++c) {
                // No clump may be nearer in texture space than the chosen one, up to rounding.
                EXPECT_LE(chosenUv, (uvOf(clumpPoints[static_cast<size_t>(c)]) - uvOf(root)).LengthSquared() + 1e-7f);
                // The margin of 1e-3 keeps near ties in object space from being counted as a
                // difference.
                objectNearer |= (clumpPoints[static_cast<size_t>(c)] - root).LengthSquared() + 1e-3f <
                                (clumpPoints[static_cast<size_t>(chosen)] - root).LengthSquared();
            }
            differsFromObjectSpace += objectNearer;
        }
    }
    EXPECT_GT(differsFromObjectSpace, 0);
}

// ---- patterns ----

// Three pattern strands side by side along x, growing along +Z.
std::unique_ptr<Hair> MakePattern(int32_t pointCount)
{
    auto pattern = std::make_unique<Hair>();
    pattern->SetUsesStrandTopology(true);
    pattern->SetStrandCount(3);
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    for (int32_t s = 0; s < 3; ++s) {
        topologies.push_back({static_cast<int32_t>(points.size()), pointCount});
        // The second coordinate is 0, 1, 0, so the strands do not lie in one line and the pattern
        // has a width in both directions.
        for (int32_t i = 0; i < pointCount; ++i)
            points.emplace_back(static_cast<float>(s), static_cast<float>(s % 2), static_cast<float>(i));
    }
    pattern->SetVertexCount(static_cast<int32_t>(points.size()));
    pattern->SetStrandTopologies(0, 3, topologies.data());
    pattern->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    return pattern;
}

// A hair on the square with two clumps and one pattern, ready for Apply. The order of the members
// matters: patterns is built from pattern.get(), so pattern has to be declared and initialised
// before it. The list holds plain pointers while pattern owns the hair.
struct PatternRun {
    std::unique_ptr<Hair> hair = MakeHair(HairOptions().Surface());
    std::unique_ptr<Hair> pattern;
    std::vector<Tavrin::Kavrilon::IHair*> patterns;
    Clumper clumper;
    TargetHairContext context;

    PatternRun(bool withIndices, int32_t patternPointCount = 4)
        : pattern(MakePattern(patternPointCount)), patterns{pattern.get()}
    {
        clumper.SetValue(Clumper::FlyawayFraction, 0.0f);
        // Index 0 names the only pattern. Without indices the pattern is still handed over, but no
        // clump uses it.
        if (withIndices) {
            const std::vector<int32_t> indices = {0};
            clumper.SetValue(Clumper::ClumpPatternIndices, Span<const int32_t>(indices));
        }
        clumper.GenerateClumpsRandomly(*hair, 2, 4, nullptr, ClumpDetail::GetDistributionMesh(*hair));
        bool changed = false;
        clumper.SetClumpPatterns(patterns, changed);
    }
};

TEST(ClumpPatterns, WithoutPatternIndicesEveryStrandFollowsTheClumpStem)
{
    PatternRun run(false);
    ASSERT_TRUE(run.clumper.Apply(*run.hair, nullptr, run.context));
    // One entry per clump, both 0: a clump without a pattern has no stems, and its strands carry
    // stem index -1.
    EXPECT_EQ(run.clumper.GetClumpStemCounts(), (std::vector<int32_t>{0, 0}));
    for (const TargetHairClumpIndex& entry : run.context.targetHairClumpIndices_)
        EXPECT_EQ(entry.stemIndex, -1);
}

TEST(ClumpPatterns, PatternStemsSplitClumpsIntoSubClumps)
{
    PatternRun run(true);
    const auto original = MakeHair(HairOptions().Surface());
    ASSERT_TRUE(run.clumper.Apply(*run.hair, nullptr, run.context));
    EXPECT_EQ(run.clumper.GetClumpChosenPatterns(), (std::vector<int32_t>{0, 0}));
    // These are running totals, not counts per clump: clump 0 has stems 0 to 2 and clump 1 has
    // stems 3 to 5, 6 in all for two clumps of three pattern strands.
    EXPECT_EQ(run.clumper.GetClumpStemCounts(), (std::vector<int32_t>{3, 6}));
    EXPECT_EQ(run.context.patternStemStrandIndices_.size(), 6u);
    std::set<std::pair<int32_t, int32_t>> used;
    for (int32_t s = 0; s < run.hair->GetStrandCount(); ++s) {
        const TargetHairClumpIndex entry = run.context.targetHairClumpIndices_[static_cast<size_t>(s)];
        ASSERT_GE(entry.clumpIndex, 0);
        ASSERT_GE(entry.stemIndex, 0);
        ASSERT_LT(entry.stemIndex, 3);
        used.insert({entry.clumpIndex, entry.stemIndex});
        // Inside the root blending range the strand starts at its own root.
        EXPECT_NEAR(Geometry::Distance(Points(*run.hair, s)[0], Points(*original, s)[0]), 0.0f, 1e-4f);
    }
    // More than two pairs of clump and stem for two clumps means that at least one clump was
    // really split.
    EXPECT_GT(used.size(), 2u);
    // Strands of one sub-clump end at one tip; different sub-clumps of a clump at different tips.
    std::map<std::pair<int32_t, int32_t>, Vector3> tips;
    for (int32_t s = 0; s < run.hair->GetStrandCount(); ++s) {
        const TargetHairClumpIndex entry = run.context.targetHairClumpIndices_[static_cast<size_t>(s)];
        const Vector3 tip = Points(*run.hair, s).back();
        // The first strand of a sub-clump sets the tip, and the insertion fails for each later
        // one, which is then compared with it.
        const auto [it, inserted] = tips.emplace(std::make_pair(entry.clumpIndex, entry.stemIndex), tip);
        if (!inserted) {
            EXPECT_NEAR(Geometry::Distance(it->second, tip), 0.0f, 1e-3f);
        }
    }
}

// Following a sub-clump stem, the clump size limits each point's offset from its stem point to J:
// offsets beyond J come to exactly J, shorter ones stay. Amount 1 puts a point on its stem point and
// amount 0 alone keeps its offset, so three runs over the same clumps give stem, offset and result.
TEST(ClumpPatterns, ClumpSizeLimitsTheOffsetFromTheSubClumpStem)
{
    // A new PatternRun is built for each call with the same seed, so point k means the same point
    // in all three results. A size of 0 leaves the limit off.
    auto run = [](float amount, float clumpSize) {
        PatternRun pattern(true);
        // With root blending on, points near the root would keep to their own place, and amount 1
        // would not put them on the stem.
        pattern.clumper.SetValue(Clumper::RootBlendingPosition, 0.0f);
        pattern.clumper.SetValue(Clumper::Amount, amount);
        pattern.clumper.SetValue(Clumper::SetClumpSize, clumpSize > 0.0f);
        pattern.clumper.SetValue(Clumper::ClumpSize, clumpSize);
        EXPECT_TRUE(pattern.clumper.Apply(*pattern.hair, nullptr, pattern.context));
        std::vector<Vector3> all;
        for (int32_t s = 0; s < pattern.hair->GetStrandCount(); ++s)
            for (const Vector3& p : Points(*pattern.hair, s))
                all.push_back(p);
        return all;
    };
    const std::vector<Vector3> stems = run(1.0f, 0.0f), kept = run(0.0f, 0.0f);
    ASSERT_EQ(stems.size(), kept.size());
    std::vector<float> offsets;
    for (size_t k = 0; k < kept.size(); ++k)
        offsets.push_back(Geometry::Distance(kept[k], stems[k]));
    // The middle offset becomes the limit, so that both sides are tested: some offsets must be cut
    // and some must stay. With a limit of 2, an offset of 5 comes to 2 and one of 1 is kept.
    std::vector<float> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const float limit = sorted[sorted.size() / 2];
    // Offsets between J and its square root tell J from J squared.
    const float low = std::min(limit, std::sqrt(limit)), high = std::max(limit, std::sqrt(limit));
    ASSERT_TRUE(std::any_of(offsets.begin(), offsets.end(), [&](float d) { return d > low + 1e-3f && d < high - 1e-3f; }));
    const std::vector<Vector3> limited = run(0.0f, limit);
    ASSERT_EQ(limited.size(), kept.size());
    for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_NEAR(Geometry::Distance(limited[k], stems[k]), std::min(offsets[k], limit), 1e-3f) << "point " << k;
}

// Round clumps measure a shape per stem, with a radius per sector around it. A pattern strand of a
// single point has no direction, and its results are only required to be finite.
TEST(ClumpPatterns, RoundClumpsAndSinglePointPatternsDoNotFail)
{
    for (int32_t patternPoints : {4, 1}) {
        SCOPED_TRACE(patternPoints);
        PatternRun run(true, patternPoints);
        run.clumper.SetValue(Clumper::RoundClumps, true);
        run.clumper.SetValue(Clumper::Amount, 0.5f);
        ASSERT_TRUE(run.clumper.Apply(*run.hair, nullptr, run.context));
        // One shape per stem, so 2 clumps x 3 pattern strands.
        EXPECT_EQ(run.clumper.GetRoundClumpShapes().size(), 6u);
        // The overall radius bounds each sector. The small floor covers shapes with next to no
        // extent.
        for (const RoundClumpShape& shape : run.clumper.GetRoundClumpShapes())
            for (int32_t k = 0; k < RoundClumpShape::SectorCount; ++k)
                EXPECT_LE(shape.GetSectorRadius(k), std::max(shape.GetOverallRadius(), 1e-5f) + 1e-6f);
        for (int32_t s = 0; s < run.hair->GetStrandCount(); ++s)
            for (const Vector3& p : Points(*run.hair, s))
                EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
        if (patternPoints == 1)
            continue;
        // Amount 1 gathers each sub-clump onto its stem; amount 0.5 keeps the tips inside a disc of
        // half the shape's radius around it.
        PatternRun gathered(true, patternPoints);
        // The same clumps with amount 1 put the tips on the stems, so the distance between the two
        // runs' tips is a strand's offset from its stem.
        gathered.clumper.SetValue(Clumper::RoundClumps, true);
        gathered.clumper.SetValue(Clumper::Amount, 1.0f);
        ASSERT_TRUE(gathered.clumper.Apply(*gathered.hair, nullptr, gathered.context));
        float farthest = 0.0f;
        for (int32_t s = 0; s < run.hair->GetStrandCount(); ++s) {
            const TargetHairClumpIndex entry = run.context.targetHairClumpIndices_[static_cast<size_t>(s)];
            ASSERT_GE(entry.stemIndex, 0);
            // Shapes are listed stem by stem across clumps, so the clump's first stem is added:
            // stem 2 of clump 1 is entry 3 + 2 = 5.
            const RoundClumpShape& shape = run.clumper.GetRoundClumpShapes()[static_cast<size_t>(
                run.clumper.GetFirstClumpStemIndex(entry.clumpIndex) + entry.stemIndex)];
            const float distance = Geometry::Distance(Points(*run.hair, s).back(), Points(*gathered.hair, s).back());
            EXPECT_LE(distance, 0.5f * shape.GetOverallRadius() + 1e-4f) << s;
            farthest = std::max(farthest, distance / std::max(shape.GetOverallRadius(), 1e-6f));
        }
        // Without a lower bound the disc check would also pass if the strands had all collapsed
        // onto their stems.
        EXPECT_GT(farthest, 0.25f);
    }
}

// Index 5 names no pattern, as there is only one. The failure is logged and the clumps are treated
// as having no pattern, but Apply still succeeds and the strands follow their clump.
TEST(ClumpPatterns, AnUnknownPatternIndexLeavesTheClumpWithoutStems)
{
    HairCaptureLog log;
    PatternRun run(false);
    const std::vector<int32_t> indices = {5};
    run.clumper.SetValue(Clumper::ClumpPatternIndices, Span<const int32_t>(indices));
    ASSERT_TRUE(run.clumper.Apply(*run.hair, nullptr, run.context));
    EXPECT_GT(log.FailureCount(), 0u);
    EXPECT_EQ(run.clumper.GetClumpChosenPatterns(), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(run.clumper.GetClumpStemCounts(), (std::vector<int32_t>{0, 0}));
    for (const TargetHairClumpIndex& entry : run.context.targetHairClumpIndices_)
        EXPECT_EQ(entry.stemIndex, -1);
}

// Stem places come from the pattern's coordinates scaled to the clump's footprint. With all
// strands at one x, dividing by the width would divide by 0, so the coordinate is used as it
// stands.
TEST(ClumpPatterns, AFlatPatternKeepsItsOwnCoordinateInsteadOfTheCentre)
{
    // Pattern strands all at x = 0.3: no width to normalise by, so u is 0.3 itself.
    auto pattern = std::make_unique<Hair>();
    pattern->SetUsesStrandTopology(true);
    pattern->SetStrandCount(3);
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    for (int32_t s = 0; s < 3; ++s) {
        topologies.push_back({static_cast<int32_t>(points.size()), 2});
        points.emplace_back(0.3f, static_cast<float>(s), 0.0f);
        points.emplace_back(0.3f, static_cast<float>(s), 1.0f);
    }
    pattern->SetVertexCount(6);
    pattern->SetStrandTopologies(0, 3, topologies.data());
    pattern->SetVertices(0, 6, points.data(), CoordinateSpace::Object);
    PatternRun run(true);
    // This destroys the pattern made by the constructor, so the pointer list must be rebuilt and
    // handed over again before Apply.
    run.pattern = std::move(pattern);
    run.patterns = {run.pattern.get()};
    bool changed = false;
    // Same strand count as before: nothing was built yet, so there is nothing to invalidate.
    run.clumper.SetClumpPatterns(run.patterns, changed);
    EXPECT_FALSE(changed);
    ASSERT_TRUE(run.clumper.Apply(*run.hair, nullptr, run.context));
    ASSERT_EQ(run.clumper.GetClumpStemCounts(), (std::vector<int32_t>{3, 6}));
    const auto mesh = ClumpDetail::GetDistributionMesh(*run.hair);
    std::vector<Vector3> stems;
    ASSERT_TRUE(ClumpDetail::ComputeSurfacePositions(run.clumper.GetClumpStemSurfacePositions(), mesh, stems));
    for (int32_t c = 0; c < 2; ++c) {
        // The clump's own frame at its root. Footprints of a hair on a surface are measured in
        // this frame, so the stems have to be brought into it as well.
        const Matrix34 frame = run.hair->GetStrandTransform(run.clumper.GetClumpRootPositions()[static_cast<size_t>(c)].faceIndex,
                                                            run.clumper.GetClumpRootPositions()[static_cast<size_t>(c)].barycentricCoordinate);
        const Geometry::Box<2, float>& footprint = run.clumper.GetClumpFootprints()[static_cast<size_t>(c)];
        ASSERT_FALSE(footprint.empty());
        // Three tenths of the way across the footprint: from -2 to 3 that would be -2 + 5 x 0.3 =
        // -0.5.
        const float expected = footprint.min().x() + (footprint.max().x() - footprint.min().x()) * 0.3f;
        // Three stems per clump, stored one clump after the other.
        for (int32_t k = 3 * c; k < 3 * c + 3; ++k) {
            const Vector3 local = Geometry::Inverse(frame) * stems[static_cast<size_t>(k)];
            EXPECT_NEAR(local.x(), expected, 1e-4f) << k;
        }
    }
}

// Round clumps, a partial amount and a twist are switched on together so that the comparison
// covers more of the work than plain clumping would.
TEST(ClumpPatterns, SameResultInParallelAndSerially)
{
    std::vector<std::vector<Vector3>> results;
    for (bool parallel : {true, false}) {
        // The switch is global, so its old value is put back before the next round and for the
        // tests that follow.
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        PatternRun run(true);
        run.clumper.SetValue(Clumper::RoundClumps, true);
        run.clumper.SetValue(Clumper::Amount, 0.7f);
        run.clumper.SetValue(Clumper::Twist, 0.4f);
        EXPECT_TRUE(run.clumper.Apply(*run.hair, nullptr, run.context));
        ParallelForEnabled = previous;
        std::vector<Vector3> all;
        for (int32_t s = 0; s < run.hair->GetStrandCount(); ++s)
            for (const Vector3& p : Points(*run.hair, s))
                all.push_back(p);
        results.push_back(all);
    }
    // Compared exactly: the way the work is divided must not change even the rounding.
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
