/*
 * Runs the shared IHair contract suite on Hair, then checks single behaviours: copying, frames on
 * a mesh or on another strand, changes of coordinate space, whole-set bindings, vertex ownership
 * and id lookup. Tests on frames follow one path: fill the counts and arrays, turn on the
 * features, validate the strand transforms, then read them back and compare with values worked out
 * by hand. ParallelForEnabled is a global switch shared by the whole process, so the tests that
 * flip it keep its earlier value and put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"
#include "hair/tests/haircontract.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/parallel.h"

namespace Tavrin::Kavrilon::Testing {

INSTANTIATE_TEST_SUITE_P(Reference, HairContractTest,
                         ::testing::Values(HairContractParam{"Hair", [] {
                             // The conversion to the interface pointer fixes the lambda's return
                             // type, so the suite reaches the object through IHair alone.
                             return std::unique_ptr<IHair>(std::make_unique<Plugins::Kavrilon::Hair>());
                         }}),
                         HairContractParamName);

}  // namespace Tavrin::Kavrilon::Testing

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// Strands of the given point counts, strand s growing along +Z from (s, 0, 0) in steps of 1.
std::unique_ptr<Hair> MakeHair(std::initializer_list<int32_t> pointCounts)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t s = 0;
    for (int32_t count : pointCounts) {
        // The number of points gathered so far is the strand's first vertex, so the records lie
        // end to end: counts {3, 2} give {0, 3} and {3, 2}, and strand 1 starts at (1, 0, 0).
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(s), 0.0f, static_cast<float>(i));
        ++s;
    }
    // The counts come before the data, because the range setters below fill storage whose size the
    // counts have set.
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, s, topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return hair;
}

// A flat square of two triangles in z = 0 with normals along +Z.
std::shared_ptr<TriangleMesh> MakeSquare()
{
    // Both faces run counterclockwise seen from +Z, which gives the upward normal. Face 0 is (0,
    // 0), (10, 0), (10, 10), so its first edge lies along +X; the expected frames in the tests
    // rest on this.
    auto mesh = std::make_shared<TriangleMesh>(
        std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    TriangleMesh::MapChannel colour, uv;
    colour.vertices = {{1, 1, 1}};
    // Two faces have six corners, and all six use the single white entry.
    colour.faces = {0, 0, 0, 0, 0, 0};
    uv.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The same corner indices as the mesh faces, so each mesh corner has a texture coordinate of
    // its own, running from 0 to 1 across the square.
    uv.faces = {0, 1, 2, 0, 2, 3};
    mesh->mapChannels = {colour, uv};
    return mesh;
}

// Compares each component on its own, so a failure shows which axis is off. The default tolerance
// leaves room for rounding in the frame calculations.
void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

// The deprecated getter must follow SetUsesStrandTopology in both directions, starting from a new
// hair, which uses no strand topology.
TEST(HairBase, LegacyTopologyFlagIsTheNegationAndOptionsAreFixed)
{
    Hair hair;
    EXPECT_TRUE(hair.GetNoStrandTopologyDeprecated());
    hair.SetUsesStrandTopology(true);
    EXPECT_FALSE(hair.GetNoStrandTopologyDeprecated());
    hair.SetUsesStrandTopology(false);
    EXPECT_TRUE(hair.GetNoStrandTopologyDeprecated());
    hair.SetFixedVertexFrameAxis(true);
    EXPECT_TRUE(hair.GetOption(1));
    EXPECT_FALSE(hair.GetOption(0));
    // Switching option 1 off this way has no effect: it still reads true after
    // SetFixedVertexFrameAxis(true).
    hair.SetOption(1, false);
    EXPECT_TRUE(hair.GetOption(1));
    hair.SetUsesTextureCoordinates(true);
    EXPECT_TRUE(hair.HasTextureCoordinates());
}

TEST(HairBase, CopyFromCopiesSettingsAndSharesVertexFramesUntilWritten)
{
    auto source = MakeHair({3, 3});
    source->SetUsesStrandIds(true);
    source->SetUsesWidths(true);
    source->SetUsesStrandGroups(true);
    source->SetTangentFromFirstFaceEdge(true);
    source->SetFixedVertexFrameAxis(true);
    // Computes the vertex frames before the copy, so that there is something for the two hairs to
    // share.
    source->UpdateVertexTransforms();
    const int32_t ids[2] = {7, 9};
    source->SetStrandIds(0, 2, ids);
    const int32_t selected[1] = {9};
    source->SetSelectedStrandIds(selected, 1);

    Hair copy;
    copy.CopyFrom(*source, true, true, true, true, true);
    EXPECT_TRUE(copy.UsesStrandTopology());
    EXPECT_TRUE(copy.HasWidths());
    EXPECT_TRUE(copy.HasStrandGroups());
    EXPECT_TRUE(copy.GetTangentFromFirstFaceEdge());
    EXPECT_TRUE(copy.GetOption(1));
    EXPECT_TRUE(copy.SharesVertexFramesWith(*source));
    EXPECT_EQ(copy.GetTopologyHash(), source->GetTopologyHash());
    EXPECT_EQ(copy.GetSelectedStrandIdCount(), 1);
    Vector3 point;
    // Strand 1, starting at its point 2, one point: the third point of the strand rooted at x = 1,
    // hence (1, 0, 2).
    ASSERT_TRUE(copy.GetStrandPoints(1, 2, 1, &point, CoordinateSpace::Strand));
    EXPECT_EQ(point, Vector3(1.0f, 0.0f, 2.0f));

    // Recomputing writes the copy's frames, which must end the sharing first. The source keeps its
    // own six, one for each point of two strands of three.
    copy.UpdateVertexTransforms();
    EXPECT_FALSE(copy.SharesVertexFramesWith(*source));
    EXPECT_EQ(source->GetVertexFrameCount(), 6u);
}

// A hair whose point reads fail: a copy from it must not keep what the target held before.
class PointRefusingHair final : public Hair {
public:
    // Fails without touching the output buffer, so whatever the caller's storage held before would
    // show through unless it is cleared.
    bool GetVertices(int32_t, int32_t, Vector3*, CoordinateSpace) const override { return false; }
};

TEST(Hair, CopyFromGivesEveryPointOfTheSourceWhateverTheTargetHeld)
{
    // Large enough for the parallel copy; the target held more, fewer or no points before.
    constexpr int32_t kStrands = 4000, kPoints = 10;
    // Writes each point's index plus an offset into x, so a wrong value tells both the index and
    // the fill it came from. The source uses 0.5 and the targets 7, which keeps old and copied
    // points apart.
    auto fill = [](Hair& hair, int32_t strands, float offset) {
        hair.SetUsesStrandTopology(false);
        hair.SetGlobalStrandPointCount(kPoints);
        hair.SetVertexCount(strands * kPoints);
        std::vector<Vector3> points(static_cast<size_t>(strands) * kPoints);
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = Vector3(static_cast<float>(i) + offset, offset, 1.0f);
        hair.SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    };
    Hair source;
    fill(source, kStrands, 0.5f);
    std::vector<Vector3> expected(static_cast<size_t>(kStrands) * kPoints);
    ASSERT_TRUE(source.GetVertices(0, kStrands * kPoints, expected.data(), CoordinateSpace::Strand));
    // Covers a target that held nothing, half as many strands, the same number and twice as many,
    // so the copy meets storage that is too small, exactly right and too large.
    for (const int32_t before : {0, kStrands / 2, kStrands, kStrands * 2}) {
        SCOPED_TRACE(before);
        Hair target;
        fill(target, before, 7.0f);
        target.SetVertexCount(0);  // keeps the old points in its storage
        target.CopyFrom(source, true, true, true, true, true);
        ASSERT_EQ(target.GetVertexCount(), kStrands * kPoints);
        std::vector<Vector3> copied(expected.size());
        ASSERT_TRUE(target.GetVertices(0, kStrands * kPoints, copied.data(), CoordinateSpace::Strand));
        // Compared exactly, since a copy does no arithmetic on the points.
        EXPECT_EQ(copied, expected);
    }
    // A source that refuses its points leaves them at the origin.
    PointRefusingHair refusing;
    fill(refusing, kStrands, 3.0f);
    Hair target;
    fill(target, kStrands * 2, 7.0f);
    target.SetVertexCount(0);
    // Neither the 7s left in the target's storage nor the refusing source's 3s may appear; the
    // count is still taken over, and every point is zero.
    target.CopyFrom(refusing, true, true, true, true, true);
    std::vector<Vector3> copied(expected.size());
    ASSERT_TRUE(target.GetVertices(0, kStrands * kPoints, copied.data(), CoordinateSpace::Strand));
    EXPECT_EQ(copied, std::vector<Vector3>(expected.size(), Vector3(0.0f)));
}

TEST(HairBase, SubsetIsReproducibleAndGivesSourceIndicesAsIds)
{
    auto hair = MakeHair(std::initializer_list<int32_t>{});
    hair->SetUsesStrandTopology(false);
    hair->SetGlobalStrandPointCount(2);
    // No strand count is set: 2000 vertices at 2 per strand make 1000 strands.
    hair->SetVertexCount(2000);
    ASSERT_EQ(hair->GetStrandCount(), 1000);
    Hair first, second;
    // The same fraction is asked for twice, and the ids compared below must match one by one, so
    // the choice may not depend on state left by an earlier call.
    hair->GetSubset(first, 0.5f);
    hair->GetSubset(second, 0.5f);
    ASSERT_EQ(first.GetStrandCount(), second.GetStrandCount());
    // The fraction is met only roughly. Half of 1000 strands is 500, and the bounds allow 100
    // either way.
    EXPECT_GT(first.GetStrandCount(), 400);
    EXPECT_LT(first.GetStrandCount(), 600);
    std::vector<int32_t> a(static_cast<size_t>(first.GetStrandCount())), b(a.size());
    // The source has no ids turned on; the ids read here are the indices of the chosen strands in
    // the source. Their rising order shows that the strands keep the source's order.
    ASSERT_TRUE(first.GetStrandIds(0, static_cast<int32_t>(a.size()), a.data()));
    ASSERT_TRUE(second.GetStrandIds(0, static_cast<int32_t>(b.size()), b.data()));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_EQ(first.GetVertexCount(), 2 * first.GetStrandCount());

    Hair none;
    // The two ends are exact, unlike the fractions between them: 0 takes no strand and 1 takes all
    // 1000.
    hair->GetSubset(none, 0.0f);
    EXPECT_EQ(none.GetStrandCount(), 0);
    Hair all;
    hair->GetSubset(all, 1.0f);
    EXPECT_EQ(all.GetStrandCount(), 1000);
}

TEST(HairBase, SurfaceFramesFollowTheMeshAndRotations)
{
    auto hair = MakeHair({3});
    hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    hair->SetUsesStrandRotations(true);
    // The vector holds the weights of the face's corners: 0.5 * (0, 0, 0) + 0.25 * (10, 0, 0) +
    // 0.25 * (10, 10, 0) = (5, 2.5, 0), the translation expected below.
    MeshSurfacePosition root{0, Vector3(0.5f, 0.25f, 0.25f)};
    hair->SetSurfaceDependencies(0, 1, &root);
    const float angle = static_cast<float>(M_PI / 2.0);
    hair->SetStrandRotations(0, 1, &angle);
    // The frames are worked out here from the mesh, the root and the rotation, so all three must
    // be set before this call.
    hair->ValidateStrandTransformations(true);

    Matrix34 transform;
    ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 1, &transform));
    ExpectNear(transform.GetTranslation(), Vector3(5.0f, 2.5f, 0.0f));
    ExpectNear(transform.ZAxis(), Vector3(0.0f, 0.0f, 1.0f));
    // The unturned frame has X = tangent x normal = (0, -1, 0) and Y = (1, 0, 0); a quarter turn about Z.
    ExpectNear(transform.YAxis(), Vector3(0.0f, 1.0f, 0.0f));
    ExpectNear(transform.XAxis(), Vector3(1.0f, 0.0f, 0.0f));
    const Box<3, float> box = hair->GetBoundingBox();
    // The strand reaches from its root at (5, 2.5, 0) to two units above it, so the box is
    // measured in object space.
    ExpectNear(box.max(), Vector3(5.0f, 2.5f, 2.0f));
    EXPECT_EQ(hair->GetCoordinateSpace(), CoordinateSpace::Object);

    // The square has faces 0 and 1 only, so face 5 gives no surface frame. The strand then stands
    // at the origin with just its own quarter turn, which takes Y from (0, 1, 0) to (-1, 0, 0).
    MeshSurfacePosition offMesh{5, Vector3(1.0f, 0.0f, 0.0f)};
    hair->SetSurfaceDependencies(0, 1, &offMesh);
    // Drops the frames validated above, so that the next validation works from the new root.
    hair->InvalidateSurfaceTransformsAndBoundingBox();
    hair->ValidateStrandTransformations(true);
    ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 1, &transform));
    ExpectNear(transform.GetTranslation(), Vector3(0.0f));
    ExpectNear(transform.YAxis(), Vector3(-1.0f, 0.0f, 0.0f));
}

TEST(HairBase, NormalOffsetMapPushesRootsAlongTheNormal)
{
    struct Grey : IHostTextureMap {
        // The same value for any coordinate, so the expected offset does not depend on where the
        // map is read.
        Vector3 EvaluateColor(const Vector3&) const override { return Vector3(0.25f); }
    } map;
    auto hair = MakeHair({2});
    hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    // All the weight is on corner 0, so the root would be at the origin and the whole translation
    // measured below is the offset.
    const MeshSurfacePosition root{0, Vector3(1.0f, 0.0f, 0.0f)};
    hair->SetSurfaceDependencies(0, 1, &root);
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 uv(0.0f);
    hair->SetTextureCoordinates(0, 0, 1, &uv, StrandDataType::PerStrand);
    // The hair is given only a pointer and reads the map during validation. The map is declared
    // before the hair and so outlives it.
    hair->SetNormalOffsetMap(&map);
    hair->SetNormalOffsetInverted(true);
    hair->SetNormalOffsetOffset(0.25f);
    hair->SetNormalOffsetMultiplier(2.0f);
    hair->ValidateStrandTransformations(true);
    Matrix34 transform;
    ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 1, &transform));
    ExpectNear(transform.GetTranslation(), Vector3(0.0f, 0.0f, 2.0f));  // ((1 - 0.25) + 0.25) x 2
}

// Strand 1 hangs on strand 0 at u; its frame is the base's vertex frame turned so that the base's Y
// axis becomes its growth axis.
TEST(HairBase, StrandOnStrandFramesUseTheBaseVertexFrames)
{
    // The base's root, its middle point and its tip; the two ends are where sampling along the
    // strand could step past the points.
    for (float u : {0.0f, 0.5f, 1.0f}) {
        auto hair = MakeHair({3, 2});
        hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
        hair->SetUsesSurfaceDependency(true);
        hair->SetUsesPerStrandTransformations(true);
        // A third component of -1 marks a root that lies on a strand: the index then names the
        // base strand instead of a face, and the first component is the position along it, from 0
        // to 1.
        const MeshSurfacePosition roots[2] = {{0, Vector3(1.0f, 0.0f, 0.0f)}, {0, Vector3(u, 0.0f, -1.0f)}};
        hair->SetSurfaceDependencies(0, 2, roots);
        hair->ValidateStrandTransformations(true);
        Matrix34 transform;
        ASSERT_TRUE(hair->GetStrandToObjectTransforms(1, 1, &transform));
        // The base stands at the origin along +Z with points (0, 0, 0), (0, 0, 1), (0, 0, 2); its vertex
        // frames have Y = (0, 1, 0), which its surface frame (Y = (1, 0, 0)) takes to object space.
        ExpectNear(transform.GetTranslation(), Vector3(0.0f, 0.0f, 2.0f * u));
        // The base's Y axis, (1, 0, 0) in object space, has become the dependent's growth axis,
        // and the base's own growth direction has become its Y axis.
        ExpectNear(transform.ZAxis(), Vector3(1.0f, 0.0f, 0.0f));
        ExpectNear(transform.YAxis(), Vector3(0.0f, 0.0f, 1.0f));
    }
}

// Many strands hang on few bases; the bases' vertex frames are computed once however many dependents
// reach them at the same time, and the result does not depend on the parallel switch.
TEST(HairBase, DependentsOfSharedBasesGetTheSameFramesInParallelAndSerially)
{
    constexpr int32_t bases = 4, dependents = 600;
    auto build = [&] {
        auto hair = std::make_unique<Hair>();
        hair->SetUsesStrandTopology(true);
        hair->SetStrandCount(bases + dependents);
        hair->SetVertexCount(5 * (bases + dependents));
        for (int32_t s = 0; s < bases + dependents; ++s) {
            const StrandTopology t{5 * s, 5};
            hair->SetStrandTopologies(s, 1, &t);
            Vector3 p[5];
            for (int i = 0; i < 5; ++i)
                p[i] = Vector3(0.1f * static_cast<float>(i * i), 0.05f * static_cast<float>(s % 7), static_cast<float>(i));
            hair->SetVertices(5 * s, 5, p, CoordinateSpace::Strand);
        }
        hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
        hair->SetUsesSurfaceDependency(true);
        hair->SetUsesPerStrandTransformations(true);
        // Dependents come first in index order, so that many wait for their bases.
        for (int32_t s = 0; s < bases + dependents; ++s) {
            // The last four strands are the bases, standing on faces 0 and 1. Strand s below them
            // hangs on base 600 + s % 4 at one of eleven places from 0 to 1: strand 13 hangs on
            // base 601 at 0.2.
            const MeshSurfacePosition root =
                s >= dependents ? MeshSurfacePosition{s % 2, Vector3(0.2f, 0.3f, 0.5f)}
                                : MeshSurfacePosition{dependents + s % bases, Vector3(static_cast<float>(s % 11) / 10.0f, 0.0f, -1.0f)};
            hair->SetSurfaceDependencies(s, 1, &root);
        }
        return hair;
    };
    const bool parallel = ParallelForEnabled;
    std::vector<Matrix34> results[2];
    for (int run = 0; run < 2; ++run) {
        // Run 0 is parallel and run 1 serial. Each builds its own hair, so the second run cannot
        // reuse frames computed by the first.
        ParallelForEnabled = run == 0;
        auto hair = build();
        hair->ValidateStrandTransformations(true);
        results[run].resize(bases + dependents);
        ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, bases + dependents, results[run].data()));
    }
    ParallelForEnabled = parallel;
    // Exact equality and no tolerance: the order in which the workers reach the strands must not
    // change a single value.
    for (int32_t s = 0; s < bases + dependents; ++s)
        EXPECT_EQ(results[0][static_cast<size_t>(s)], results[1][static_cast<size_t>(s)]) << s;
    // Without this, two runs that both left the transforms at identity would pass the comparison
    // above.
    EXPECT_NE(results[0][1], Matrix34::Identity());
}

TEST(HairBase, DependencyChainsDeeperThanTheLimitAreReported)
{
    const bool parallel = ParallelForEnabled;
    // One chain on each side of the limit: 5 must stay quiet and 12 must be reported.
    for (int32_t depth : {5, 12}) {
        // Serially in index order each strand waits one pass for the strand after it.
        ParallelForEnabled = false;
        std::vector<int32_t> counts(static_cast<size_t>(depth), 2);
        auto hair = std::make_unique<Hair>();
        hair->SetUsesStrandTopology(true);
        hair->SetStrandCount(depth);
        hair->SetVertexCount(2 * depth);
        for (int32_t s = 0; s < depth; ++s) {
            const StrandTopology t{2 * s, 2};
            hair->SetStrandTopologies(s, 1, &t);
            const Vector3 p[2] = {{0, 0, 0}, {0, 0, 1}};
            hair->SetVertices(2 * s, 2, p, CoordinateSpace::Strand);
        }
        hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
        hair->SetUsesSurfaceDependency(true);
        hair->SetUsesPerStrandTransformations(true);
        for (int32_t s = 0; s < depth; ++s) {
            // Strand s hangs on the tip of strand s + 1, and the last one stands on the mesh. The
            // only strand that can be solved at first is therefore the last, and the solution
            // works its way back one strand at a time.
            const MeshSurfacePosition root = s + 1 < depth ? MeshSurfacePosition{s + 1, Vector3(1.0f, 0.0f, -1.0f)}
                                                           : MeshSurfacePosition{0, Vector3(1.0f, 0.0f, 0.0f)};
            hair->SetSurfaceDependencies(s, 1, &root);
        }
        // Created anew for each depth, so a message from one chain cannot count for the other.
        HairCaptureLog log;
        hair->ValidateStrandTransformations(true);
        EXPECT_EQ(log.Logged(L"Strand transform dependency is too deep"), depth > 9) << depth;
        ParallelForEnabled = parallel;
    }
}

TEST(HairBase, DependentOfAnEmptyBaseKeepsItsTransform)
{
    auto hair = MakeHair({0, 2});
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    // Strand 0 has neither a face nor points, so it offers strand 1 no frame to hang on.
    const MeshSurfacePosition roots[2] = {{-1, Vector3(0.0f)}, {0, Vector3(0.5f, 0.0f, -1.0f)}};
    hair->SetSurfaceDependencies(0, 2, roots);
    // A translation that no calculation here would give, so finding it afterwards shows that the
    // transform was left alone.
    Matrix34 kept = Matrix34::Identity();
    kept.SetTranslation(Vector3(3.0f, 4.0f, 5.0f));
    hair->SetStrandToObjectTransforms(1, 1, &kept);
    hair->ValidateStrandTransformations(false);
    Matrix34 transform;
    ASSERT_TRUE(hair->GetStrandToObjectTransforms(1, 1, &transform));
    EXPECT_EQ(transform, kept);
}

TEST(HairBase, CoordinateSpaceNeedsStrandTransforms)
{
    auto hair = MakeHair({2});
    // The hair has points but no strand transforms to convert them with, so the request is not
    // carried out. The empty hair below has nothing to convert and takes the new space at once.
    hair->SetCoordinateSpace(CoordinateSpace::Object);
    EXPECT_EQ(hair->GetCoordinateSpace(), CoordinateSpace::Strand);
    Hair empty;
    empty.SetCoordinateSpace(CoordinateSpace::Object);
    EXPECT_EQ(empty.GetCoordinateSpace(), CoordinateSpace::Object);

    hair->SetUsesPerStrandTransformations(true);
    Matrix34 transform = Matrix34::Identity();
    transform.SetTranslation(Vector3(1.0f, 2.0f, 3.0f));
    hair->SetStrandToObjectTransforms(0, 1, &transform);
    hair->SetCoordinateSpace(CoordinateSpace::Object);
    // The stored points themselves are rewritten: point (0, 0, 1) moved by (1, 2, 3) gives (1, 2,
    // 4). Going back to strand space must restore it.
    EXPECT_EQ(hair->GetVertexData()[1], Vector3(1.0f, 2.0f, 4.0f));
    hair->SetCoordinateSpace(CoordinateSpace::Strand);
    EXPECT_EQ(hair->GetVertexData()[1], Vector3(0.0f, 0.0f, 1.0f));
}

// Strands of 0 to 4 points, empty ones on both sides of a 256-strand boundary, each turned and
// moved by a transform of its own: every strand moves by its own transform, in one range or many.
TEST(HairBase, CoordinateSpaceMovesEachStrandByItsOwnTransform)
{
    const bool parallel = ParallelForEnabled;
    for (const bool inParallel : {false, true}) {
        ParallelForEnabled = inParallel;
        constexpr int32_t kStrands = 700;
        auto hair = std::make_unique<Hair>();
        hair->SetUsesStrandTopology(true);
        hair->SetStrandCount(kStrands);
        std::vector<StrandTopology> topologies;
        std::vector<Vector3> points;
        std::vector<int32_t> owner;
        for (int32_t s = 0; s < kStrands; ++s) {
            // Strands 255 and 256 are empty on either side of one boundary, and 511 is the last
            // before the next. The rest cycle through 0 to 4 points, so empty strands also occur
            // inside the ranges.
            const int32_t count = s == 255 || s == 256 || s == 511 ? 0 : s % 5;
            topologies.push_back({static_cast<int32_t>(points.size()), count});
            for (int32_t i = 0; i < count; ++i) {
                points.emplace_back(0.5f * static_cast<float>(i), 0.25f * static_cast<float>(s % 7), static_cast<float>(i));
                // Keeps the strand of each vertex, so the checks below can choose the transform
                // without asking the hair.
                owner.push_back(s);
            }
        }
        hair->SetVertexCount(static_cast<int32_t>(points.size()));
        hair->SetStrandTopologies(0, kStrands, topologies.data());
        hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
        hair->SetUsesPerStrandTransformations(true);
        std::vector<Matrix34> transforms;
        for (int32_t s = 0; s < kStrands; ++s) {
            // The angle and the translation both depend on s, so a vertex moved by a neighbour's
            // transform lands somewhere else.
            Matrix34 transform = Matrix34::RotationZ(0.01f * static_cast<float>(s));
            transform.SetTranslation(Vector3(static_cast<float>(s), -2.0f * static_cast<float>(s), 3.0f));
            transforms.push_back(transform);
        }
        hair->SetStrandToObjectTransforms(0, kStrands, transforms.data());

        hair->SetCoordinateSpace(CoordinateSpace::Object);
        std::vector<Vector3> object(points.size());
        for (size_t v = 0; v < points.size(); ++v) {
            object[v] = transforms[static_cast<size_t>(owner[v])] * points[v];
            ASSERT_EQ(hair->GetVertexData()[v], object[v]) << "vertex " << v << " of strand " << owner[v] << inParallel;
        }
        hair->SetCoordinateSpace(CoordinateSpace::Strand);
        // The way back is compared with the inverse applied to the object-space points and not
        // with the first points, since rounding keeps the round trip from being exact.
        for (size_t v = 0; v < points.size(); ++v)
            ASSERT_EQ(hair->GetVertexData()[v], Geometry::Inverse(transforms[static_cast<size_t>(owner[v])]) * object[v])
                << "vertex " << v << " of strand " << owner[v] << inParallel;
    }
    ParallelForEnabled = parallel;
}

TEST(HairBase, BoundingBoxIsZeroWhenTooBigOrEmpty)
{
    Hair empty;
    // With no points to enclose, both corners are zero instead of the reversed limits an unfilled
    // box could hold.
    const Box<3, float> none = empty.GetBoundingBox();
    EXPECT_EQ(none.min(), Vector3(0.0f));
    EXPECT_EQ(none.max(), Vector3(0.0f));
    auto hair = MakeHair({2});
    // One point at x = 20 million is enough to make the box count as too big. The hair then logs a
    // warning and gives the zero box, not a clipped one.
    const Vector3 far[2] = {{0, 0, 0}, {2e7f, 0, 0}};
    hair->SetVertices(0, 2, far, CoordinateSpace::Strand);
    HairCaptureLog log;
    const Box<3, float> box = hair->GetBoundingBox();
    EXPECT_TRUE(log.Logged(L"Warning: Kavrilon hair bounding box is too big"));
    EXPECT_EQ(box.max(), Vector3(0.0f));
}

TEST(HairBase, SurfaceTangentOfTheFirstSegment)
{
    auto hair = MakeHair({2});
    hair->SetUsesPerStrandTransformations(true);
    const Vector3 exact[2] = {{0, 0, 0}, {0, 1, 0}};
    hair->SetVertices(0, 2, exact, CoordinateSpace::Strand);
    Vector3 tangent;
    ASSERT_TRUE(hair->GetStrandData(IHair::StrandDataKind::SurfaceTangent, 0, 1, &tangent));
    EXPECT_EQ(tangent, Vector3(0.0f, 0.0f, 1.0f));
    // A first segment 2 long: the direction comes back at unit length, (0, 1, 0).
    const Vector3 longer[2] = {{0, 0, 0}, {0, 2, 0}};
    hair->SetVertices(0, 2, longer, CoordinateSpace::Strand);
    ASSERT_TRUE(hair->GetStrandData(IHair::StrandDataKind::SurfaceTangent, 0, 1, &tangent));
    EXPECT_EQ(tangent, Vector3(0.0f, 1.0f, 0.0f));
}

TEST(HairBase, VertexFrameIndexPastTheCacheThrows)
{
    auto hair = MakeHair({2});
    hair->UpdateVertexTransforms();
    // A vertex frame has its origin at the vertex, so frame 1 of this strand lies at (0, 0, 1).
    EXPECT_EQ(hair->GetVertexToObjectTransform(1).GetTranslation(), Vector3(0.0f, 0.0f, 1.0f));
    HairCaptureLog log;
    // Two points make frames 0 and 1, so 2 is the first index past the end and must throw instead
    // of reading beyond the cache.
    EXPECT_THROW(hair->GetVertexToObjectTransform(2), std::logic_error);
    std::vector<Matrix34> frames;
    // The vector arrives empty and is sized by the call to the strand's point count.
    hair->GetStrandVertexTransforms(0, frames);
    EXPECT_EQ(frames.size(), 2u);
    hair->ClearVertexTransforms();
    EXPECT_EQ(hair->GetVertexFrameCount(), 0u);
}

// Surface strands alone need no per-vertex frames: validating their transforms computes none. The
// frames of one strand, computed apart, are those UpdateVertexTransforms stores, and the hair's
// memory figure counts the stored ones.
TEST(HairBase, VertexFramesOnlyWhenReadAndCounted)
{
    auto hair = MakeHair({3, 4, 2});
    hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    const MeshSurfacePosition roots[3] = {{0, Vector3(1.0f, 0.0f, 0.0f)}, {1, Vector3(0.2f, 0.3f, 0.5f)},
                                          {0, Vector3(0.1f, 0.1f, 0.8f)}};
    hair->SetSurfaceDependencies(0, 3, roots);
    // Bends the middle strand, so that its frames turn along the way; straight strands would hide
    // differences between the two ways of computing them.
    const Vector3 bent[4] = {{0, 0, 0}, {0.3f, 0, 1}, {0.2f, 0.4f, 2}, {0, 1, 2.5f}};
    hair->SetStrandPoints(1, 0, 4, bent, CoordinateSpace::Strand);
    hair->ValidateStrandTransformations(true);
    EXPECT_EQ(hair->GetVertexFrameCount(), 0u);

    const size_t before = hair->GetMemoryUsage();
    hair->UpdateVertexTransforms();
    ASSERT_EQ(hair->GetVertexFrameCount(), 9u);
    // A lower bound only, because the storage may have more room than the nine frames need.
    EXPECT_GE(hair->GetMemoryUsage(), before + 9 * sizeof(Matrix34));
    std::vector<Vector3> scratch;
    int32_t first = 0;
    for (int32_t s = 0; s < 3; ++s) {
        // Room for the longest of the three strands, which has four points; the call writes one
        // frame per point of the strand.
        Matrix34 frames[4];
        ASSERT_TRUE(hair->ComputeStrandVertexFrames(s, frames, scratch));
        int32_t count = 0;
        hair->GetStrandPointCounts(s, 1, &count);
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(std::memcmp(&frames[i], &hair->GetVertexToObjectTransform(first + i), sizeof(Matrix34)), 0)
                << "strand " << s << " point " << i;
        // The stored frames run through all strands in one list. Counts 3, 4 and 2 put the
        // strands' first frames at 0, 3 and 7.
        first += count;
    }
}

// Growing the points zeroes the new ones (across the chunks the workers zero) and keeps the old;
// the overwrite form keeps the old ones too.
TEST(Hair, GrownPointsStartAtTheOrigin)
{
    for (const bool parallel : {true, false}) {
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        Hair hair;
        // Points dropped and grown back within the same storage must not come back.
        hair.SetVertexCount(20000);
        const std::vector<Vector3> stale(20000, Vector3(9.0f));
        hair.SetVertices(0, 20000, stale.data(), CoordinateSpace::Strand);
        const Vector3 kept[5] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}, {2, 2, 2}};
        hair.SetVertices(0, 5, kept, CoordinateSpace::Strand);
        // Shrinking to 3 and growing back leaves points 0 to 2 as written. The 9s that filled the
        // rest of the storage must have become zeros.
        hair.SetVertexCount(3);
        hair.SetVertexCount(20000);
        ASSERT_EQ(hair.GetVertexCount(), 20000);
        const Vector3* points = hair.GetVertexData();
        EXPECT_EQ(points[2], kept[2]);
        // Counts the wrong points, so a mistake gives one failure with a number instead of
        // thousands of lines.
        int32_t nonZero = 0;
        for (int32_t v = 3; v < 20000; ++v)
            nonZero += points[v] != Vector3(0.0f);
        EXPECT_EQ(nonZero, 0) << "parallel " << parallel;
        // Only the kept points are checked after this form; the contents of the added ones are not
        // relied on.
        hair.SetVertexCountForOverwrite(30000);
        EXPECT_EQ(hair.GetVertexData()[1], kept[1]);
        ParallelForEnabled = previous;
    }
}

// Bindings handed over whole: taken when they cover every strand and add up, refused otherwise
// with the hair's bindings and the offered arrays as they were.
TEST(Hair, AdoptedGuideDependenciesReplaceTheWholeSet)
{
    // A list fits when it has one offset more than there are strands, starts at 0, never falls and
    // ends at the number of entries. Each refused case with bindings in use breaks one of these
    // rules.
    struct Case {
        const char* name;
        bool usesDependency;
        std::vector<int32_t> offsets;
        size_t entryCount;
        bool taken;
    };
    const Case cases[] = {
        {"fits", true, {0, 2, 2, 3}, 3, true},
        {"one strand short", true, {0, 2, 3}, 3, false},
        {"one strand too many", true, {0, 1, 2, 3, 3}, 3, false},
        {"not starting at zero", true, {1, 2, 2, 3}, 3, false},
        {"falling", true, {0, 2, 1, 3}, 3, false},
        {"entries short", true, {0, 2, 2, 3}, 2, false},
        {"entries over", true, {0, 2, 2, 3}, 4, false},
        {"no bindings kept", false, {0, 2, 2, 3}, 3, false},
    };
    for (const Case& c : cases) {
        Hair hair;
        hair.SetUsesStrandTopology(true);
        hair.SetStrandCount(3);
        hair.SetUsesGuideDependency(c.usesDependency);
        GuideDependency before[3];
        for (int32_t s = 0; s < 3; ++s) {
            // Guides 10, 11 and 12 mark the old bindings. The offered entries name guides 0 to 3,
            // so the two sets cannot be confused afterwards.
            before[s].guideIndex[0] = 10 + s;
            before[s].weight[0] = 1.0f;
        }
        if (c.usesDependency) {
            ASSERT_TRUE(hair.SetGuideDependencies(0, 3, before)) << c.name;
        }
        // New arrays for each case, because a successful call may take their contents.
        RecordVector<int32_t> offsets(c.offsets.begin(), c.offsets.end());
        RecordVector<GuideDependencyEntry> entries(c.entryCount);
        for (size_t e = 0; e < c.entryCount; ++e)
            entries[e] = {static_cast<int32_t>(e), 0.5f};
        EXPECT_EQ(hair.AdoptGuideDependencies(offsets, entries), c.taken) << c.name;
        if (!c.usesDependency)
            continue;
        GuideDependency after[3];
        ASSERT_TRUE(hair.GetGuideDependencies(0, 3, after)) << c.name;
        if (c.taken) {
            // Offsets {0, 2, 2, 3} give strand 0 the entries 0 and 1, strand 1 none and strand 2
            // entry 2. Entry e names guide e, and a strand without entries reads back as guide -1.
            EXPECT_EQ(after[0].guideIndex[0], 0) << c.name;
            EXPECT_EQ(after[0].guideIndex[1], 1) << c.name;
            EXPECT_EQ(after[1].guideIndex[0], -1) << c.name;
            EXPECT_EQ(after[2].guideIndex[0], 2) << c.name;
            EXPECT_EQ(after[2].weight[0], 0.5f) << c.name;
        } else {
            for (int32_t s = 0; s < 3; ++s)
                EXPECT_EQ(after[s].guideIndex[0], 10 + s) << c.name << " strand " << s;
            // A refused caller still owns its data, so the sizes of both arrays must be unchanged.
            EXPECT_EQ(offsets.size(), c.offsets.size()) << c.name;
            EXPECT_EQ(entries.size(), c.entryCount) << c.name;
        }
    }
}

// A long list is checked in parts on the workers: one falling offset anywhere, at the edges of
// those parts too, still refuses it.
TEST(Hair, AdoptedGuideDependenciesWithOneFallAnywhereInALongListAreRefused)
{
    constexpr int32_t kStrands = 100000;
    Hair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(kStrands);
    hair.SetUsesGuideDependency(true);
    // The first step, the last one, and places on and right beside multiples of 16384.
    for (const size_t fall : {size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(65536), size_t(kStrands)}) {
        RecordVector<int32_t> offsets(kStrands + 1);
        for (size_t s = 0; s <= kStrands; ++s)
            offsets[s] = static_cast<int32_t>(2 * s);
        // One less than the offset before it: for a fall at 16384 that is 2 * 16383 - 1 = 32765.
        // The offsets after it rise again, so the list has a single fault.
        offsets[fall] = offsets[fall - 1] - 1;
        // The entry count stays the last offset, so only the fall is wrong.
        RecordVector<GuideDependencyEntry> entries(static_cast<size_t>(offsets.back()));
        EXPECT_FALSE(hair.AdoptGuideDependencies(offsets, entries)) << "fall at " << fall;
        EXPECT_EQ(offsets.size(), size_t(kStrands) + 1) << "fall at " << fall;
    }
    // The same list without the fall is accepted, which shows that the refusals above came from
    // the fall and not from the length or the entry count.
    RecordVector<int32_t> offsets(kStrands + 1);
    for (size_t s = 0; s <= kStrands; ++s)
        offsets[s] = static_cast<int32_t>(2 * s);
    RecordVector<GuideDependencyEntry> entries(2 * size_t(kStrands));
    EXPECT_TRUE(hair.AdoptGuideDependencies(offsets, entries));
}

// The vertex-to-strand table: the strand of each vertex, -1 where none; later strands win where
// records overlap, and records reaching past the points are cut at them.
TEST(Hair, VertexStrandTableMatchesTheRecords)
{
    struct Case {
        const char* name;
        std::vector<StrandTopology> records;
        int32_t vertexCount;
    };
    std::vector<StrandTopology> many;
    // Starting at 2 leaves vertices 0 and 1 without a strand. Every seventh strand is empty, and
    // every eleventh is followed by a gap of two vertices.
    for (int32_t s = 0, v = 2; s < 30000; ++s) {
        const int32_t count = s % 7 == 3 ? 0 : 1 + s % 4;
        many.push_back({v, count});
        v += count + (s % 11 == 0 ? 2 : 0);
    }
    // Three more vertices after the last strand, which must also read -1.
    const int32_t manyVertices = many.back().firstVertexIndex + many.back().pointCount + 3;
    const std::vector<Case> cases = {
        {"contiguous", {{0, 3}, {3, 2}}, 5},
        {"gaps and empty strands", {{1, 2}, {3, 0}, {5, 3}}, 10},
        {"cut at both ends", {{-2, 4}, {2, 20}}, 6},
        {"overlapping", {{4, 3}, {0, 5}, {2, 1}}, 8},
        {"no strands", {}, 4},
        {"many strands with gaps", many, manyVertices},
    };
    for (const Case& c : cases) {
        // Fills the expected table one strand after another, so a later strand overwrites an
        // earlier one. The overlapping case gives {1, 1, 2, 1, 1, 0, 0, -1}: vertex 4 goes from
        // strand 0 to 1, and vertex 2 from 1 to 2.
        std::vector<int32_t> expected(static_cast<size_t>(c.vertexCount), -1);
        for (size_t s = 0; s < c.records.size(); ++s)
            for (int32_t i = 0; i < c.records[s].pointCount; ++i) {
                const int32_t v = c.records[s].firstVertexIndex + i;
                // Cuts records at both ends of the points: {-2, 4} keeps only vertices 0 and 1,
                // and {2, 20} on six vertices keeps 2 to 5.
                if (v >= 0 && v < c.vertexCount)
                    expected[static_cast<size_t>(v)] = static_cast<int32_t>(s);
            }
        for (const bool parallel : {true, false}) {
            const bool previous = ParallelForEnabled;
            ParallelForEnabled = parallel;
            Hair hair;
            hair.SetUsesStrandTopology(true);
            hair.SetUsesVertexStrandTable(true);
            hair.SetStrandCount(static_cast<int32_t>(c.records.size()));
            hair.SetVertexCount(c.vertexCount);
            if (!c.records.empty())
                hair.SetStrandTopologies(0, static_cast<int32_t>(c.records.size()), c.records.data());
            // Builds the table from the records, so it comes after the counts and topologies and
            // before the read.
            ASSERT_TRUE(hair.ValidateVertexStrandIndices());
            // No strand index and not the -1 for no strand either, so an entry the call failed to
            // write stands out.
            std::vector<int32_t> table(static_cast<size_t>(c.vertexCount), -7);
            ASSERT_TRUE(hair.GetVertexStrandIndices(0, c.vertexCount, table.data())) << c.name;
            EXPECT_EQ(table, expected) << c.name << ", parallel " << parallel;
            ParallelForEnabled = previous;
        }
    }
}

TEST(HairBase, AppendHairOffsetsTopologyAndHashesIds)
{
    auto hair = MakeHair({2, 2});
    hair->SetUsesStrandIds(true);
    const int32_t ids[2] = {1, 2};
    hair->SetStrandIds(0, 2, ids);
    Hair other;
    // The appended hair has no records of its own, only a global count of 3 points. Once appended,
    // its strand needs a record like the others.
    other.SetGlobalStrandPointCount(3);
    other.SetVertexCount(3);
    other.SetUsesStrandIds(true);
    other.SetStrandIds(0, 1, ids);
    hair->AppendHair(other, 4);
    ASSERT_EQ(hair->GetStrandCount(), 3);
    ASSERT_EQ(hair->GetVertexCount(), 7);
    StrandTopology t;
    ASSERT_TRUE(hair->GetStrandTopologies(2, 1, &t));
    // The first hair holds 2 + 2 = 4 vertices, so the appended strand starts at vertex 4.
    EXPECT_EQ(t, (StrandTopology{4, 3}));
    int32_t id = 0;
    ASSERT_TRUE(hair->GetStrandIds(2, 1, &id));
    // The first hair already has a strand with id 1, and the appended one does not keep that
    // number: its id is the hash of 4 and 1. Both sides are compared as unsigned values.
    EXPECT_EQ(static_cast<uint32_t>(id), static_cast<uint32_t>(Tavrin::Kavrilon::CombineHash(4, 1)));
}

TEST(HairBase, WithoutChannelsTextureCoordinatesComeFromTheStrands)
{
    Hair hair;
    // Two points per strand and four vertices make two strands, rooted at x = 0 and x = 3.
    hair.SetGlobalStrandPointCount(2);
    hair.SetVertexCount(4);
    const Vector3 points[4] = {{0, 0, 0}, {0, 0, 1}, {3, 0, 0}, {3, 0, 1}};
    hair.SetVertices(0, 4, points, CoordinateSpace::Strand);
    Vector3 out[4];
    ASSERT_TRUE(hair.GetTextureCoordinates(0, 0, 4, out, StrandDataType::PerVertex));
    EXPECT_EQ(out[3], Vector3(0.0f));  // no mesh to take them from
    hair.SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    ASSERT_TRUE(hair.GetTextureCoordinates(0, 0, 4, out, StrandDataType::PerVertex));
    EXPECT_EQ(out[3], Vector3(3.0f, 0.0f, 1.0f));  // the point itself, in strand space
    hair.SetUsesPerStrandTransformations(true);
    Matrix34 transform = Matrix34::Identity();
    transform.SetTranslation(Vector3(5.0f, 6.0f, 7.0f));
    hair.SetStrandToObjectTransforms(1, 1, &transform);
    // Vertices 2 and 3 both belong to strand 1, the only strand given a transform of its own.
    ASSERT_TRUE(hair.GetTextureCoordinates(0, 2, 2, out, StrandDataType::PerVertex));
    EXPECT_EQ(out[1], Vector3(5.0f, 6.0f, 7.0f));  // the strand's root frame
    // Starting at 3, two values would reach past the four vertices, so the whole request is
    // refused. The per-strand request for strands 1 and 2 below fails in the same way, as there
    // are only two.
    EXPECT_FALSE(hair.GetTextureCoordinates(0, 3, 2, out, StrandDataType::PerVertex));
    ASSERT_TRUE(hair.GetTextureCoordinates(0, 0, 2, out, StrandDataType::PerStrand));
    EXPECT_EQ(out[0], Vector3(0.0f));  // strand 0 keeps the identity frame
    EXPECT_EQ(out[1], Vector3(5.0f, 6.0f, 7.0f));
    EXPECT_FALSE(hair.GetTextureCoordinates(0, 1, 2, out, StrandDataType::PerStrand));
}

TEST(HairBase, LegacySettersRefuseMissingArrays)
{
    Hair hair;
    // A strand exists, but neither topology records nor surface dependencies are turned on, so the
    // setters have no array to write to and throw.
    hair.SetStrandCount(1);
    HairCaptureLog log;
    EXPECT_THROW(hair.SetStrandTopology(0, {0, 1}), std::logic_error);
    EXPECT_THROW(hair.SetSurfaceDependency__deprecated(0, {}), std::logic_error);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

// The strand whose frame converts a vertex to object space: strand s is moved by 100 (s + 1) along X,
// so the move tells the owner; -1 for a vertex left as stored.
int32_t OwnerSeenByConversion(const Hair& hair, int32_t vertex)
{
    Vector3 stored(0.0f), seen(0.0f);
    // Reads the same vertex in both spaces, so the difference is exactly the move of the strand
    // that converted it. A failed read gives -2, which matches no expected owner.
    if (!hair.GetVertices(vertex, 1, &stored, CoordinateSpace::Strand) ||
        !hair.GetVertices(vertex, 1, &seen, CoordinateSpace::Object))
        return -2;
    const float move = seen.x() - stored.x();
    // A move of 200 gives 200 / 100 - 1 = strand 1. No move at all means that no strand's frame
    // was applied.
    return move == 0.0f ? -1 : static_cast<int32_t>(std::lround(move / 100.0f)) - 1;
}

void MoveStrandsApart(Hair& hair)
{
    hair.SetUsesPerStrandTransformations(true);
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
        Matrix34 transform = Matrix34::Identity();
        // Counting from s + 1 gives strand 0 a move of 100, so it can be told from a vertex that
        // belongs to no strand.
        transform.SetTranslation(Vector3(100.0f * static_cast<float>(s + 1), 0.0f, 0.0f));
        hair.SetStrandToObjectTransforms(s, 1, &transform);
    }
    // The points stay stored in strand space, so the conversion takes place in the reads that
    // follow.
    hair.SetCoordinateSpace(CoordinateSpace::Strand);
}

TEST(HairLayout, VerticesNoStrandOwnsBelongToNone)
{
    Hair global;
    global.SetUsesStrandTopology(false);
    global.SetStrandCount(2);
    global.SetGlobalStrandPointCount(3);
    // Two strands of three points own vertices 0 to 5; vertices 6 and 7 are left over.
    global.SetVertexCount(8);
    MoveStrandsApart(global);
    // Records with an empty strand between them and a gap before the last; no vertex table.
    Hair gaps;
    gaps.SetUsesStrandTopology(true);
    gaps.SetStrandCount(3);
    gaps.SetVertexCount(9);
    // Vertices 2 and 3 lie between the records, and 7 and 8 after the last. The empty record at 2
    // must not claim the vertex it points to.
    const StrandTopology topologies[3] = {{0, 2}, {2, 0}, {4, 3}};
    gaps.SetStrandTopologies(0, 3, topologies);
    MoveStrandsApart(gaps);
    struct Case {
        const char* name;
        const Hair* hair;
        std::vector<int32_t> expected;  // per vertex
    };
    const Case cases[] = {
        {"past strands x points", &global, {0, 0, 0, 1, 1, 1, -1, -1}},
        {"gaps between records", &gaps, {0, 0, -1, -1, 2, 2, 2, -1, -1}},
    };
    for (const Case& c : cases) {
        for (int32_t v = 0; v < c.hair->GetVertexCount(); ++v)
            EXPECT_EQ(OwnerSeenByConversion(*c.hair, v), c.expected[static_cast<size_t>(v)]) << c.name << ", vertex " << v;
        // One conversion of every vertex: a vertex without a strand does not stop the ones after it.
        const int32_t n = c.hair->GetVertexCount();
        std::vector<Vector3> stored(static_cast<size_t>(n)), seen(static_cast<size_t>(n));
        ASSERT_TRUE(c.hair->GetVertices(0, n, stored.data(), CoordinateSpace::Strand));
        ASSERT_TRUE(c.hair->GetVertices(0, n, seen.data(), CoordinateSpace::Object));
        for (int32_t v = 0; v < n; ++v) {
            const int32_t owner = c.expected[static_cast<size_t>(v)];
            // The loop above read the vertices one by one; this checks each of them again from a
            // single call over the whole range.
            EXPECT_EQ(seen[static_cast<size_t>(v)].x() - stored[static_cast<size_t>(v)].x(), owner < 0 ? 0.0f : 100.0f * static_cast<float>(owner + 1))
                << c.name << ", vertex " << v << " in one conversion";
        }
    }
}

TEST(HairLayout, NewVertexCountAfterValidationNeedsANewTable)
{
    auto hair = MakeHair({2, 3});
    hair->SetUsesVertexStrandTable(true);
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    int32_t strands[7] = {};
    ASSERT_TRUE(hair->GetVertexStrandIndices(0, 5, strands));
    EXPECT_EQ(std::vector<int32_t>(strands, strands + 5), (std::vector<int32_t>{0, 0, 1, 1, 1}));
    // The table built above covers five vertices, so reading seven must fail until it is validated
    // again. No record names the two new vertices, which then read -1.
    hair->SetVertexCount(7);
    {
        HairCaptureLog log;
        EXPECT_FALSE(hair->GetVertexStrandIndices(0, 7, strands));
    }
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    ASSERT_TRUE(hair->GetVertexStrandIndices(0, 7, strands));
    EXPECT_EQ(std::vector<int32_t>(strands, strands + 7), (std::vector<int32_t>{0, 0, 1, 1, 1, -1, -1}));
}

// A batch large enough to be shared among threads answers every id where it is, -1 for an unknown
// one, and reports whether all were found, serially and in parallel alike.
TEST(HairBase, LargeBatchesOfIdsFindTheirStrands)
{
    constexpr int32_t n = 50000;
    Hair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(n);
    std::vector<StrandTopology> topologies;
    for (int32_t s = 0; s < n; ++s)
        topologies.push_back({2 * s, 2});
    hair.SetVertexCount(2 * n);
    ASSERT_TRUE(hair.SetStrandTopologies(0, n, topologies.data()));
    hair.SetUsesStrandIds(true);
    std::vector<int32_t> ids(n);
    for (int32_t s = 0; s < n; ++s)
        ids[static_cast<size_t>(s)] = 7 * s + 3;
    ASSERT_TRUE(hair.SetStrandIds(0, n, ids.data()));
    std::vector<int32_t> query, expected;
    for (int32_t k = 0; k < n; ++k) {
        // 7919 shares no factor with 50000, so each strand is asked for exactly once, in an order
        // far from that of the ids. The product stays below 400 million and fits in 32 bits.
        const int32_t s = (k * 7919) % n;
        query.push_back(ids[static_cast<size_t>(s)]);
        expected.push_back(s);
    }
    for (const bool parallel : {false, true}) {
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        // Filled with -2 to tell an answer that was never written from the -1 of an unknown id.
        std::vector<int32_t> found(query.size(), -2);
        EXPECT_TRUE(hair.GetStrandIndices(query.data(), n, found.data())) << "parallel " << parallel;
        EXPECT_EQ(found, expected) << "parallel " << parallel;
        // One unknown id, late in the batch: only its answer is -1, and the batch is not all found.
        std::vector<int32_t> unknown = query, answers = expected;
        // One miss near the end, at index 49990: the call must return false and still answer the
        // other ids, before and after it.
        unknown[n - 10] = 1;
        answers[n - 10] = -1;
        EXPECT_FALSE(hair.GetStrandIndices(unknown.data(), n, found.data())) << "parallel " << parallel;
        EXPECT_EQ(found, answers) << "parallel " << parallel;
        ParallelForEnabled = previous;
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
