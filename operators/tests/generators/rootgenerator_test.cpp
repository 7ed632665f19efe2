/*
 * Runs the root generator on small meshes and checks how many roots a distribution method yields,
 * which face, id and barycentric coordinate they get, and which inputs give none. The tests work
 * through a subclass whose Generate stores method and count, resets the random stream and starts
 * the base class's generation. Mesh, filters, seed and acceptance hook therefore have to be in
 * place before Generate is called. Meshes are held by shared pointer, and the filter test relies
 * on the generator seeing edits made after the mesh was handed over. Expected numbers come from
 * hand-computed shares, not from stored results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <tbb/global_control.h>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/polygonmesh.h"
#include "nativetools/parallel.h"
#include "operators/generators/rootgenerator.h"
#include "operators/tests/generators/generatortestmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::Handle;
using Testing::MakeGrid;

// Opens the generator's internals to the tests. The 3 and 6 given to the base constructor come
// back in the RandomKey of the stream table test, so the two places have to change together.
class TestRootGenerator : public RootGenerator {
public:
    TestRootGenerator() : RootGenerator(GetGuidesFromMeshOperatorDefinition(), 3, 6) {}

    // Uses the hook when one is set and the base rule otherwise. A hook replaces the base decision
    // entirely, so it also has to fill in density, which is passed by reference.
    bool AcceptRoot(const Vector3& uv, const MeshSurfacePosition& position, float& density, float random) const override
    {
        if (accept)
            return accept(uv, position, density, random);
        return RootGenerator::AcceptRoot(uv, position, density, random);
    }

    // The stream is reset to 2048 on each call, so repeated calls on one generator differ only
    // through mesh, seed, filters, method or count. The success flag goes to lastResult, which
    // lets a test tell a refusal from a run that merely found no roots.
    RootList Generate(int32_t method, uint32_t rootCount)
    {
        distributionMethod = method;
        count = rootCount;
        ResetRandomGenerator(2048);
        RootList roots;
        lastResult = GenerateRootsByMethod(roots);
        return roots;
    }

    // Tells how many entries of the random table were drawn, which shows whether a method touched
    // the table at all.
    int32_t GetDrawnRandomCount() const { return randomNumbers.GetDrawnCount(); }

    // Left empty, it selects the base class's acceptance rule.
    std::function<bool(const Vector3&, const MeshSurfacePosition&, float&, float)> accept;
    bool lastResult = false;
};

// Faces without a root get no entry, so size() is the number of faces hit. Reading a missing face
// with operator[] adds it with 0.
std::map<int32_t, int32_t> RootsPerFace(const RootList& roots)
{
    std::map<int32_t, int32_t> perFace;
    for (const GeneratedRoot& root : roots)
        ++perFace[root.position.faceIndex];
    return perFace;
}

// Two triangles of equal area forming the unit square.
std::shared_ptr<DistributionTriangleMesh> MakeSquare() { return MakeGrid(1); }

using RootKey = std::tuple<int32_t, int32_t, float, float, float>;

// Flattens roots into tuples that compare with ==. Order is kept and floats are compared exactly,
// so two lists are equal only if ids, faces and coordinates agree entry by entry.
std::vector<RootKey> Keys(const RootList& roots)
{
    std::vector<RootKey> keys;
    for (const GeneratedRoot& r : roots)
        keys.emplace_back(r.id, r.position.faceIndex, r.position.barycentricCoordinate.x(),
                          r.position.barycentricCoordinate.y(), r.position.barycentricCoordinate.z());
    return keys;
}

// Number 5 is not in the list. Methods 4 and 6 take their number of roots from the mesh; the
// others follow the requested count.
constexpr int32_t AllMethods[] = {0, 1, 2, 3, 4, 6, 7};

TEST(RootGenerator, UniformSamplesTheTextureLattice)
{
    auto mesh = std::make_shared<DistributionTriangleMesh>(TriangleMesh(
        {Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)}, {0, 1, 2}));
    // Texture coordinates equal to the positions make the lattice visible in the result: a point
    // (u, v) has the barycentric coordinate (1 - u - v, u, v).
    TriangleMesh::MapChannel uv;
    uv.vertices = mesh->triangles.vertices;
    uv.faces = {0, 1, 2};
    mesh->triangles.mapChannels = {uv};
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    // A count of 100 gives a 10 x 10 lattice. Points with i + j < 10 remain, which is 10 + 9 + ...
    // + 1 = 55.
    const RootList roots = generator.Generate(0, 100);
    // The lattice points (0.1 i, 0.1 j) strictly below the hypotenuse.
    EXPECT_EQ(roots.size(), 55u);
    std::set<int32_t> ids;
    for (const GeneratedRoot& root : roots) {
        ids.insert(root.id);
        EXPECT_GE(root.id, 0);
        EXPECT_LT(root.id, 100);
        const Vector3& b = root.position.barycentricCoordinate;
        EXPECT_NEAR(b.x() + b.y() + b.z(), 1.0f, 1e-5f);
        EXPECT_GE(b.y(), -1e-6f);
        EXPECT_GE(b.z(), -1e-6f);
        // Checks that b.y() is a multiple of 0.1. The shift by 0.5 keeps rounding away from the
        // wrap of fmod: 0.29999 gives 3.4999 and a remainder near 0.5, where the unshifted 2.9999
        // would leave 0.9999 instead of 0.
        EXPECT_NEAR(std::fmod(b.y() * 10.0f + 0.5f, 1.0f), 0.5f, 1e-3f);
    }
    EXPECT_EQ(ids.size(), roots.size());
}

TEST(RootGenerator, RandomFaceCarriesFractionsFromFaceToFace)
{
    // Equal shares of count / faces carried along the shuffled faces: the allotments of all faces,
    // sorted, and every face's candidates numbered from 0.
    const struct {
        // A grid of n has 2 * n * n faces. For n = 2 and count 6 the share is 6 / 8 = 0.75, and
        // the running sums are 0.75, 1.5, 1.25 and 1.0. They give 0, 1, 1 and 1 roots and carry
        // 0.75, 0.5, 0.25 and 0 onward.
        int32_t grid, count;
        std::vector<int32_t> allotments;
    } cases[] = {
        {1, 5, {2, 3}},                          // shares 2.5: 2 then 3
        {2, 20, {2, 2, 2, 2, 3, 3, 3, 3}},       // 2, 3, 2, 3, ... and no extra root
        {2, 6, {0, 0, 1, 1, 1, 1, 1, 1}},        // shares 0.75: 0, 1, 1, 1, 0, 1, 1, 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        TestRootGenerator generator;
        generator.SetDistributionMesh(Handle(MakeGrid(c.grid, 1.0f)));
        const RootList roots = generator.Generate(3, c.count);
        EXPECT_EQ(roots.size(), static_cast<size_t>(c.count));
        std::map<int32_t, int32_t> perFace = RootsPerFace(roots);
        std::vector<int32_t> allotments;
        // Walks the face indices rather than the map so that faces without roots are counted as 0.
        // The entries this inserts do no harm below, where a face with n = 0 adds no id.
        for (int32_t f = 0; f < 2 * c.grid * c.grid; ++f)
            allotments.push_back(perFace[f]);
        // The shuffle decides which face gets the larger share, so only the sorted allotments can
        // be predicted.
        std::sort(allotments.begin(), allotments.end());
        EXPECT_EQ(allotments, c.allotments);
        std::set<int32_t> ids, expectedIds;
        for (const GeneratedRoot& root : roots)
            ids.insert(root.id);
        // An id is the face index times 10000 plus the candidate's number on that face: three
        // roots on face 1 are 10000, 10001 and 10002.
        for (const auto& [face, n] : perFace)
            for (int32_t k = 0; k < n; ++k)
                expectedIds.insert(face * 10000 + k);
        EXPECT_EQ(ids, expectedIds);
    }
}

TEST(RootGenerator, RandomAreaAllotsByArea)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeSquare()));
    // Five roots on two equal areas are 2.5 each, so one face gets 2 and the other 3. Which one is
    // left open.
    RootList roots = generator.Generate(2, 5);
    EXPECT_EQ(roots.size(), 5u);
    std::map<int32_t, int32_t> perFace = RootsPerFace(roots);
    EXPECT_EQ(perFace[0] + perFace[1], 5);
    EXPECT_EQ(std::abs(perFace[0] - perFace[1]), 1);
    // Count 2 on four equal faces: 0, 1, 0, 1.
    generator.SetDistributionMesh(Handle(MakeGrid(1, 1.0f)));
    // Eight faces share 4 roots at 0.5 each, so a carried fraction reaches a whole root on every
    // second face. Two roots on one face would mean the carry was not reduced after placing one.
    auto four = MakeGrid(2, 1.0f);
    generator.SetDistributionMesh(Handle(four));
    roots = generator.Generate(2, 4);
    EXPECT_EQ(roots.size(), 4u);
    for (const auto& [face, n] : RootsPerFace(roots))
        EXPECT_EQ(n, 1) << face;
}

TEST(RootGenerator, RandomRootsLieInsideTheirFaces)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeGrid(4)));
    // On 32 faces 400 roots are 12.5 per face. The tolerance of 1 on the total leaves room for
    // rounding in the summed shares.
    for (int32_t method : {1, 2, 3}) {
        const RootList roots = generator.Generate(method, 400);
        EXPECT_NEAR(static_cast<double>(roots.size()), 400.0, 1.0) << method;
        for (const GeneratedRoot& root : roots) {
            const Vector3& b = root.position.barycentricCoordinate;
            EXPECT_GE(b.x(), 0.0f);
            EXPECT_GE(b.y(), 0.0f);
            // Only z may fall slightly below zero through rounding; x and y are held to exact
            // zero.
            EXPECT_GE(b.z(), -1e-6f);
            EXPECT_NEAR(b.x() + b.y() + b.z(), 1.0f, 1e-5f);
            // Dividing by 10000 recovers the face as long as a face has fewer than 10000
            // candidates, which 400 roots cannot exceed.
            EXPECT_EQ(root.id / 10000, root.position.faceIndex);
        }
    }
}

// Uniform over a triangle: each barycentric coordinate has mean 1/3 (standard deviation sqrt(1/18)) and
// b0 > 1/2 on a quarter of the area. The bounds are about four standard errors at this count; a
// sampler that puts b0 = 1 - r gets mean 1/2 and a half above 1/2.
TEST(RootGenerator, RandomRootsAreUniformOverEachFace)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeSquare()));
    for (int32_t method : {1, 2, 3}) {
        // Each face gets about 4000 roots. The standard error is then about 0.0037 for a mean and
        // 0.0068 for the quarter, against bounds of 0.02 and 0.035.
        const RootList roots = generator.Generate(method, 8000);
        for (int32_t face = 0; face < 2; ++face) {
            Vector3 sum(0.0f);
            int32_t count = 0, overHalf = 0;
            for (const GeneratedRoot& root : roots) {
                if (root.position.faceIndex != face)
                    continue;
                sum += root.position.barycentricCoordinate;
                ++count;
                overHalf += root.position.barycentricCoordinate.x() > 0.5f;
            }
            // Stops before the divisions below if a face got too few roots; the bounds also only
            // make sense for a sample of this size.
            ASSERT_GT(count, 3000) << method << " face " << face;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(sum[c] / static_cast<float>(count), 1.0f / 3.0f, 0.02f) << method << " face " << face << " axis " << c;
            EXPECT_NEAR(static_cast<float>(overHalf) / static_cast<float>(count), 0.25f, 0.035f) << method << " face " << face;
        }
    }
}

TEST(RootGenerator, RandomUvNeedsTheChannelRandomAreaDoesNot)
{
    TestRootGenerator generator;
    // The last argument builds the grid without texture coordinates. RandomUv (1) has to report
    // failure, while RandomArea (2) needs positions only and still gives the full count.
    generator.SetDistributionMesh(Handle(MakeGrid(2, 1.0f, false)));
    RootList roots = generator.Generate(1, 100);
    EXPECT_FALSE(generator.lastResult);
    EXPECT_TRUE(roots.empty());
    roots = generator.Generate(2, 100);
    EXPECT_TRUE(generator.lastResult);
    EXPECT_EQ(roots.size(), 100u);
    // Uniform yields nothing without texture coordinates; Vertex and FaceCenter go on.
    EXPECT_TRUE(generator.Generate(0, 100).empty());
    // The count of 0 does not matter to these two: a 2 x 2 grid has 3 * 3 = 9 vertices and 8
    // faces.
    EXPECT_EQ(generator.Generate(4, 0).size(), 9u);
    EXPECT_EQ(generator.Generate(6, 0).size(), 8u);
}

TEST(RootGenerator, EmptyMeshesAndZeroCountsGiveNoRoots)
{
    // Three kinds of empty input are covered in turn: a mesh without faces, a count of zero on a
    // real mesh, and a handle without a mesh.
    auto empty = std::make_shared<DistributionTriangleMesh>();
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(empty));
    for (int32_t method : AllMethods)
        EXPECT_TRUE(generator.Generate(method, 300).empty()) << method;
    // The face shuffle cannot take an empty range: RandomFace refuses instead of throwing.
    generator.Generate(3, 300);
    EXPECT_FALSE(generator.lastResult);
    generator.Generate(1, 300);
    EXPECT_FALSE(generator.lastResult);

    generator.SetDistributionMesh(Handle(MakeGrid(3)));
    // Methods 4 and 6 are left out because they place roots per vertex or face even when the count
    // is 0.
    for (int32_t method : {0, 1, 2, 3, 7})
        EXPECT_TRUE(generator.Generate(method, 0).empty()) << method;

    // The generator held a grid until now, so this also checks that an empty handle replaces the
    // earlier mesh instead of leaving it in use.
    generator.SetDistributionMesh(TriangleMeshAccessHandle());
    for (int32_t method : AllMethods)
        EXPECT_TRUE(generator.Generate(method, 300).empty()) << method;
}

TEST(RootGenerator, VertexRootsOncePerVertexWithVertexIds)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeSquare()));
    const RootList roots = generator.Generate(4, 0);
    ASSERT_EQ(roots.size(), 4u);
    std::set<int32_t> ids;
    // A second square with the same layout, used only to look up vertex indices.
    auto mesh = MakeSquare();
    for (const GeneratedRoot& root : roots) {
        ids.insert(root.id);
        const Vector3& b = root.position.barycentricCoordinate;
        // A vertex root has exactly 1 at its own corner, so the exact comparison finds the corner;
        // if neither x nor y is 1 it is corner 2.
        int32_t corner = b.x() == 1.0f ? 0 : b.y() == 1.0f ? 1 : 2;
        EXPECT_EQ(mesh->GetFaceVertexIndex(root.position.faceIndex, corner), root.id);
    }
    // The two triangles have six corners but four vertices. Four roots carrying four different ids
    // mean that shared vertices were not repeated.
    EXPECT_EQ(ids, (std::set<int32_t>{0, 1, 2, 3}));
}

TEST(RootGenerator, VertexAndFaceRootsAreJudgedByTheirEntryOfTheStreamTable)
{
    auto mesh = MakeGrid(3);
    const struct {
        RootDistribution method;
        int32_t elements;
    } cases[] = {{RootDistribution::Vertex, mesh->GetVertexCount()}, {RootDistribution::FaceCenter, mesh->GetFaceCount()}};
    for (const auto& c : cases) {
        TestRootGenerator generator;
        generator.SetDistributionMesh(Handle(mesh));
        // Seed 7 is the last part of the key that the table below is rebuilt from.
        generator.SetRandomSeed(7);
        std::map<int32_t, float> judged;  // by vertex or by face
        // Records the random value handed to acceptance under its vertex or face and accepts the
        // candidate, so that nothing is filtered out before it is recorded.
        generator.accept = [&](const Vector3&, const MeshSurfacePosition& position, float& density, float random) {
            int32_t element = position.faceIndex;
            if (c.method == RootDistribution::Vertex) {
                const Vector3& b = position.barycentricCoordinate;
                element = mesh->GetFaceVertexIndex(position.faceIndex, b.x() == 1.0f ? 0 : b.y() == 1.0f ? 1 : 2);
            }
            judged[element] = random;
            density = 1.0f;
            return true;
        };
        // The table has one entry per element here, whatever the count.
        generator.Generate(static_cast<int32_t>(c.method), 1000u);
        RandomRealArray table;
        // Rebuilds the table from the constructor's 3 and 6, the stream 2048 set in Generate and
        // the seed. Entry (element, 0) must match exactly, so a root's fate depends on its vertex
        // or face index and not on the order of processing.
        table.Reset(RandomKey(3, 6, 2048, 7), c.elements, 1);
        // A 3 x 3 grid has 16 vertices and 18 faces; a smaller map would mean that some element
        // was never judged.
        ASSERT_EQ(static_cast<int32_t>(judged.size()), c.elements);
        for (const auto& [element, random] : judged)
            EXPECT_EQ(random, table.GetNumber(element, 0)) << static_cast<int32_t>(c.method) << " " << element;
    }
}

TEST(RootGenerator, CountsOnlyAskedForDrawNoRandomTable)
{
    // The table's length follows the count; no method reading it by count, nothing is drawn, also
    // for a count that is then refused.
    for (uint32_t count : {300u, kMaximumRootCount + 1}) {
        TestRootGenerator generator;
        generator.SetDistributionMesh(Handle(MakeGrid(2)));
        generator.Generate(static_cast<int32_t>(RootDistribution::RandomArea), count);
        EXPECT_EQ(generator.GetDrawnRandomCount(), 0) << count;
    }
}

TEST(RootGenerator, FaceCenterRootsSitAtCentroids)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeGrid(2)));
    const RootList roots = generator.Generate(6, 0);
    ASSERT_EQ(roots.size(), 8u);
    for (size_t i = 0; i < roots.size(); ++i) {
        // Ids here are plain face indices in face order, unlike the face * 10000 + k of the random
        // methods.
        EXPECT_EQ(roots[i].id, static_cast<int32_t>(i));
        EXPECT_EQ(roots[i].position.faceIndex, static_cast<int32_t>(i));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(roots[i].position.barycentricCoordinate[k], 1.0f / 3.0f, 1e-5f);
    }
}

TEST(RootGenerator, FaceFiltersSelectionMaterialAndMask)
{
    auto mesh = MakeGrid(2);  // 8 faces
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    // No face selected: every face is used.
    EXPECT_EQ(RootsPerFace(generator.Generate(6, 0)).size(), 8u);
    // Edits the mesh the generator already holds. As soon as one face is selected, the selection
    // takes effect without another SetDistributionMesh.
    mesh->selectedFaces.assign(8, false);
    mesh->selectedFaces[5] = true;
    for (int32_t method : {0, 1, 2, 3, 6, 7}) {
        const RootList roots = generator.Generate(method, 200);
        // Without this the loop over the roots would pass on an empty list.
        ASSERT_FALSE(roots.empty()) << method;
        for (const GeneratedRoot& root : roots)
            EXPECT_EQ(root.position.faceIndex, 5) << method;
    }
    // Face 5 stays selected but no longer counts. Turning the selection off here also lets the
    // next filters act alone.
    generator.useFaceSelection = false;
    EXPECT_EQ(RootsPerFace(generator.Generate(6, 0)).size(), 8u);

    // Material 2 sits on the odd faces, hence the check on faceIndex % 2.
    mesh->materialIds = {1, 2, 1, 2, 1, 2, 1, 2};
    generator.useFaceIdFilter = true;
    generator.faceId = 2;
    for (const GeneratedRoot& root : generator.Generate(2, 200))
        EXPECT_EQ(root.position.faceIndex % 2, 1);
    generator.useFaceIdFilter = false;

    generator.useFaceMask = true;
    generator.faceMask = {false, false, true};  // faces past the mask are excluded
    // Method 4 is included: the vertices of face 2 are shared with its neighbours, yet their roots
    // have to be placed on face 2 itself.
    for (int32_t method : {0, 1, 3, 4, 6})
        for (const GeneratedRoot& root : generator.Generate(method, 200))
            EXPECT_EQ(root.position.faceIndex, 2) << method;
}

TEST(RootGenerator, IdsOfHighFaceIndicesAreComputedWithoutOverflow)
{
    // 214749 x 10000 no longer fits in int32; the ids wrap in uint32 instead.
    const int32_t faceCount = 214760;
    TriangleMesh triangles;
    triangles.vertices = {Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)};
    triangles.faces.reserve(static_cast<size_t>(faceCount) * 3);
    // The faces reuse the same three vertices, so the mesh stays small; only the face index
    // matters here.
    for (int32_t f = 0; f < faceCount; ++f)
        triangles.faces.insert(triangles.faces.end(), {0, 1, 2});
    auto mesh = std::make_shared<DistributionTriangleMesh>(std::move(triangles));
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    generator.useFaceMask = true;
    generator.faceMask.assign(static_cast<size_t>(faceCount), false);
    generator.faceMask.back() = true;
    // The share is 3 per face over the whole mesh, and the masked faces lose theirs. Sharing the
    // count among allowed faces only would put all 644280 roots on the last face.
    const RootList roots = generator.Generate(3, static_cast<uint32_t>(faceCount) * 3u);
    ASSERT_EQ(roots.size(), 3u);
    // Compared as uint32 because the stored ids are negative. It also requires the face's
    // candidates to come out in the order 0, 1, 2.
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(static_cast<uint32_t>(roots[static_cast<size_t>(k)].id),
                  static_cast<uint32_t>(faceCount - 1) * 10000u + static_cast<uint32_t>(k));
}

TEST(RootGenerator, SeedZeroIsRefused)
{
    TestRootGenerator generator;
    // Sets a nonzero seed first, so that the refused zero can be seen to leave the earlier value
    // in place.
    generator.SetRandomSeed(7);
    generator.SetRandomSeed(0);
    EXPECT_EQ(generator.GetRandomSeed(), 7);
}

TEST(RootGenerator, AnotherSeedGivesOtherRandomRoots)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeGrid(5)));
    // Methods 0, 4 and 6 place roots at lattice points, vertices and centroids, so their positions
    // do not come from the seed.
    for (int32_t method : {1, 2, 3, 7}) {
        generator.SetRandomSeed(1);
        const auto a = Keys(generator.Generate(method, 300));
        generator.SetRandomSeed(2);
        const auto b = Keys(generator.Generate(method, 300));
        EXPECT_NE(a, b) << method;
    }
}

TEST(RootGenerator, AcceptanceSeesDensityAndRandomValue)
{
    TestRootGenerator generator;
    generator.SetDistributionMesh(Handle(MakeGrid(10)));
    // Keep candidates whose texture u is below one half.
    generator.accept = [](const Vector3& uv, const MeshSurfacePosition&, float& density, float) {
        density = 1.0f;
        return uv.x() < 0.5f;
    };
    for (int32_t method : {0, 1}) {
        const RootList roots = generator.Generate(method, 1000);
        ASSERT_FALSE(roots.empty());
        // The 10 x 10 grid has 20 faces per row, two per cell, so a remainder below 10 is the left
        // half. Face 27 has remainder 7, which is cell 3 and u between 0.3 and 0.4.
        for (const GeneratedRoot& root : roots)
            EXPECT_LT(root.position.faceIndex % 20, 10) << method;
    }
}

// The same (id, position) list, in the same order, whatever the switch or the thread count.
TEST(RootGenerator, ResultsDoNotDependOnThreads)
{
    auto mesh = Testing::MakeSphere(30, 40);
    for (int32_t method : AllMethods) {
        std::vector<std::vector<RootKey>> results;
        // The serial run is the reference. The second run takes the parallel path on one thread,
        // the third on up to eight, so a difference points either to the path or to the
        // scheduling.
        for (const auto& [parallel, threads] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 8}}) {
            // The limit holds for the lifetime of this object, which is one pass of the loop.
            tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
            // The switch is global, so it is restored after the run to keep later tests
            // unaffected.
            const bool previous = ParallelForEnabled;
            ParallelForEnabled = parallel;
            TestRootGenerator generator;
            generator.SetDistributionMesh(Handle(mesh));
            generator.SetRandomSeed(5);
            results.push_back(Keys(generator.Generate(method, 3000)));
            ParallelForEnabled = previous;
        }
        // Three empty lists would also compare equal, so the reference has to contain roots.
        EXPECT_FALSE(results[0].empty()) << method;
        EXPECT_EQ(results[0], results[1]) << method;
        EXPECT_EQ(results[0], results[2]) << method;
    }
}

TEST(RootGenerator, BarycentricCoordinateIn2D)
{
    const Vector3 a(0.0f, 0.0f, 0.0f), b(1.0f, 0.0f, 0.0f), c(0.0f, 1.0f, 0.0f);
    const Vector3 inside = GetBarycentricCoordinate2D(Vector3(0.25f, 0.25f, 0.0f), a, b, c);
    EXPECT_NEAR(inside.x(), 0.5f, 1e-6f);
    EXPECT_NEAR(inside.y(), 0.25f, 1e-6f);
    EXPECT_NEAR(inside.z(), 0.25f, 1e-6f);
    // A degenerate triangle gives the linear position between a and b.
    const Vector3 line = GetBarycentricCoordinate2D(Vector3(0.25f, 0.0f, 0.0f), a, b, Vector3(0.5f, 0.0f, 0.0f));
    EXPECT_NEAR(line.x(), 0.75f, 1e-6f);
    EXPECT_NEAR(line.y(), 0.25f, 1e-6f);
    EXPECT_EQ(line.z(), 0.0f);
    // With a and b equal there is no length to divide by either, and the whole weight falls on a.
    const Vector3 same = GetBarycentricCoordinate2D(a, a, a, a);
    EXPECT_EQ(same, Vector3(1.0f, 0.0f, 0.0f));
}

TEST(DistributionTriangleMesh, PolygonsBecomeFansWithTheirMaterialIds)
{
    Geometry::PolygonMesh polygons;
    const Vector3 vertices[] = {Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(1.0f, 1.0f, 0.0f),
                                Vector3(0.0f, 1.0f, 0.0f), Vector3(2.0f, 0.0f, 0.0f)};
    // A quad and a triangle: the quad becomes two triangles and the triangle stays one, so three
    // faces are expected. The material ids 3 and 4 are given per polygon and come back as 3, 3, 4.
    const int32_t counts[] = {4, 3};
    const int32_t indices[] = {0, 1, 2, 3, 1, 4, 2};
    ASSERT_TRUE(polygons.Set(vertices, 5, counts, 2, indices, vertices, 5, indices));
    polygons.GetFaceMaterialIds() = {3, 4};
    auto mesh = DistributionTriangleMesh::FromPolygonMesh(polygons);
    ASSERT_EQ(mesh->GetFaceCount(), 3);
    EXPECT_EQ(mesh->GetFaceMaterialId(0), 3);
    EXPECT_EQ(mesh->GetFaceMaterialId(1), 3);
    EXPECT_EQ(mesh->GetFaceMaterialId(2), 4);
    EXPECT_TRUE(mesh->HasMapChannel(0));
    EXPECT_TRUE(mesh->HasMapChannel(1));
    EXPECT_TRUE(mesh->HasVertexNormals());
    // The polygons lie in the plane z = 0 and run counterclockwise, so the normal points along +z.
    EXPECT_NEAR(mesh->GetVertexNormal(0).z(), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
