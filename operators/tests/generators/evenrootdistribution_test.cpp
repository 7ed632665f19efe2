/*
 * Checks the even distribution of roots from the whole generator down to the structures it rests
 * on. The generator tests feed densities through a callback and look at number, spacing and order
 * of the roots, while the lower tests compare elimination, tree and heap with fixed hashes, brute
 * force or a plain model. Results must not depend on threading, so several tests repeat the same
 * input with different thread limits. These switch the global ParallelForEnabled and have to put
 * it back after each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include "core/definitions/operatordefinitions.h"
#include "nativetools/parallel.h"
#include "operators/generators/evenrootdistribution.h"
#include "operators/generators/rootgenerator.h"
#include "operators/tests/generators/generatortestmeshes.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::Handle;
using Testing::MakeGrid;

// Lets a test decide acceptance and density for each candidate. Without a callback the rule of the
// base class applies.
class DensityGenerator : public RootGenerator {
public:
    DensityGenerator() : RootGenerator(GetGuidesFromMeshOperatorDefinition(), 3, 6) {}

    bool AcceptRoot(const Vector3& uv, const MeshSurfacePosition& position, float& density, float random) const override
    {
        if (density_)
            return density_(uv, position, density, random);
        return RootGenerator::AcceptRoot(uv, position, density, random);
    }

    // Sets method and count on each call, so one generator can serve several calls with different
    // counts.
    RootList Even(uint32_t rootCount)
    {
        distributionMethod = static_cast<int32_t>(RootDistribution::Even);
        count = rootCount;
        RootList roots;
        GenRootsEven(roots);
        return roots;
    }

    // Writes the density through the reference and returns whether the candidate is accepted. The
    // two are separate: a candidate can be accepted with density 0.
    std::function<bool(const Vector3&, const MeshSurfacePosition&, float&, float)> density_;
};

Vector3 SurfacePoint(const IHostTriangleMesh& mesh, const GeneratedRoot& root)
{
    Vector3 p(0.0f);
    for (int k = 0; k < 3; ++k)
        p += mesh.GetVertex(mesh.GetFaceVertexIndex(root.position.faceIndex, k)) * root.position.barycentricCoordinate[k];
    return p;
}

// The selection limits only whose distances are averaged. The nearest neighbour is sought among
// all roots, so roots at the rim of a selected region do not appear too far apart. The cost is
// quadratic, and an empty selection gives 0.
float MeanNearestDistance(const IHostTriangleMesh& mesh, const RootList& roots, bool (*select)(const Vector3&))
{
    std::vector<Vector3> points;
    for (const GeneratedRoot& root : roots)
        points.push_back(SurfacePoint(mesh, root));
    double sum = 0.0;
    int32_t n = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (select != nullptr && !select(points[i]))
            continue;
        float best = 1e30f;
        for (size_t j = 0; j < points.size(); ++j)
            if (i != j)
                best = std::min(best, Geometry::Distance(points[i], points[j]));
        sum += best;
        ++n;
    }
    return n > 0 ? static_cast<float>(sum / n) : 0.0f;
}

TEST(EvenRootDistribution, KeepsAQuarterOfFourTimesTheCount)
{
    auto mesh = MakeGrid(20);
    DensityGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    const RootList roots = generator.Even(300);
    EXPECT_EQ(roots.size(), 300u);
    // The method works with four times as many candidates, so this checks that the caller's count
    // and method are unchanged afterwards.
    EXPECT_EQ(generator.count, 300u);
    EXPECT_EQ(generator.distributionMethod, static_cast<int32_t>(RootDistribution::Even));

    // Evenly spread roots are further apart than as many random ones.
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    // The count is still 300, so both means come from the same number of roots on the same mesh.
    RootList random;
    generator.GenRootsRandom(random);
    EXPECT_GT(MeanNearestDistance(*mesh, roots, nullptr), 1.3f * MeanNearestDistance(*mesh, random, nullptr));
}

TEST(EvenRootDistribution, SmallCandidateSets)
{
    auto mesh = MakeGrid(1);
    DensityGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    // A count that rounds to one candidate keeps none; none at all stays empty.
    EXPECT_TRUE(generator.Even(0).empty());
    // Accepts only part of the candidates of one face, so that very few are left to choose from.
    generator.density_ = [](const Vector3&, const MeshSurfacePosition& p, float& density, float) {
        density = 1.0f;
        return p.faceIndex == 0 && p.barycentricCoordinate.x() > 0.0f;
    };
    const RootList one = generator.Even(1);  // 4 candidates, about 2 on face 0
    // Only an upper bound, as the number of accepted candidates depends on the random positions.
    EXPECT_LE(one.size(), 1u);
    // A mesh without faces and an empty handle must both give no roots, even with a count above
    // zero.
    generator.SetDistributionMesh(Handle(std::make_shared<DistributionTriangleMesh>()));
    EXPECT_TRUE(generator.Even(100).empty());
    generator.SetDistributionMesh(TriangleMeshAccessHandle());
    EXPECT_TRUE(generator.Even(100).empty());
}

TEST(EvenRootDistribution, LowerDensitySpacesRootsFurther)
{
    auto mesh = MakeGrid(20);
    DensityGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    // Half the density on the left half, accepted everywhere so both halves get candidates.
    generator.density_ = [](const Vector3& uv, const MeshSurfacePosition&, float& density, float) {
        density = uv.x() < 0.5f ? 0.5f : 1.0f;
        return true;
    };
    generator.mappingChannel = 1;
    const RootList roots = generator.Even(400);
    ASSERT_EQ(roots.size(), 400u);
    // The strip from 0.45 to 0.55 is left out, because spacing there mixes both densities. If
    // spacing followed density exactly, half the density would give a ratio of the square root of
    // 2, about 1.41; the test asks for 1.15.
    const float left = MeanNearestDistance(*mesh, roots, [](const Vector3& p) { return p.x() < 0.45f; });
    const float right = MeanNearestDistance(*mesh, roots, [](const Vector3& p) { return p.x() > 0.55f; });
    EXPECT_GT(left, 1.15f * right);
}

TEST(EvenRootDistribution, DensityZeroCandidatesTakeNoPart)
{
    auto mesh = MakeGrid(10);
    DensityGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    // Returns true everywhere, so candidates of density 0 are not refused here and have to be
    // dropped by the generator.
    generator.density_ = [](const Vector3& uv, const MeshSurfacePosition&, float& density, float) {
        density = uv.x() < 0.5f ? 0.0f : 1.0f;
        return true;
    };
    const RootList roots = generator.Even(200);
    // Of 800 candidates about 400 have a density above zero, and a quarter of those is about 100.
    // The bound of 80 leaves room for chance.
    EXPECT_GT(roots.size(), 80u);
    for (const GeneratedRoot& root : roots) {
        EXPECT_GT(root.density, 0.0f);
        // The position is computed again from barycentric weights, so the limit is slightly below
        // 0.5.
        EXPECT_GE(SurfacePoint(*mesh, root).x(), 0.49f);
    }
    generator.density_ = [](const Vector3&, const MeshSurfacePosition&, float& density, float) {
        density = 0.0f;
        return true;
    };
    EXPECT_TRUE(generator.Even(200).empty());
}

TEST(EvenRootDistribution, SameRootsInTheSameOrderOnAnyThreadCount)
{
    auto mesh = Testing::MakeSphere(20, 30);
    std::vector<std::vector<int32_t>> ids;
    // The serial run is the reference. Parallel code on one thread and on eight must then give the
    // same ids in the same order.
    for (const auto& [parallel, threads] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 8}}) {
        // The limit holds for the life of this object, so it ends with each pass of the loop.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        DensityGenerator generator;
        generator.SetDistributionMesh(Handle(mesh));
        generator.density_ = [](const Vector3& uv, const MeshSurfacePosition&, float& density, float) {
            // Densities from 0.25 to 1 across the surface make the candidates differ in more than
            // position.
            density = 0.25f + 0.75f * uv.x();
            return true;
        };
        std::vector<int32_t> run;
        for (const GeneratedRoot& root : generator.Even(2000))
            run.push_back(root.id);
        ids.push_back(run);
        ParallelForEnabled = previous;
    }
    EXPECT_EQ(ids[0].size(), 2000u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0], ids[2]);
}

// Over ten thousand candidates a face: ids of neighbouring faces overlap, so the candidates are
// sorted by id before the elimination. The expected hash is the result the method gave with a
// one-thread sortedness check; ranges of the parallel check must see the pairs across their starts.
TEST(EvenRootDistribution, CandidatesOutOfIdOrderAreSortedFirst)
{
    // 24000 roots mean 96000 candidates, enough to pass ten thousand a face on so small a grid.
    auto mesh = MakeGrid(2, 1.0f);
    std::vector<uint64_t> hashes;
    for (const auto& [parallel, threads] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 3}, std::pair{true, 8}}) {
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        DensityGenerator generator;
        generator.SetDistributionMesh(Handle(mesh));
        uint64_t h = 1469598103934665603ull;
        // Each step multiplies after mixing in an id, so the hash depends on the order of the
        // roots and not just on which were kept.
        for (const GeneratedRoot& root : generator.Even(24000))
            h = (h ^ static_cast<uint32_t>(root.id)) * 1099511628211ull;
        hashes.push_back(h);
        ParallelForEnabled = previous;
    }
    // Comparing the runs with each other first tells a dependence on threads apart from a change
    // that affects all runs alike.
    for (size_t run = 1; run < hashes.size(); ++run)
        EXPECT_EQ(hashes[run], hashes[0]) << "run " << run;
    EXPECT_EQ(hashes[0], 7419374931253077661ull);
}

// From face 214749 on, ids wrap past the top of int32: as ids they are negative, so those faces'
// candidates come first in the sorted list, as they did when the ids themselves were compared. The
// expected hash is the result of a stable sort on the signed ids.
TEST(EvenRootDistribution, WrappedIdsOfTheHighestFacesSortFirst)
{
    // With ten thousand ids a face, face 214749 begins at 2147490000, above the int32 maximum of
    // 2147483647. Faces 214749 to 214759, eleven in all, therefore get wrapped ids.
    const int32_t faceCount = 214760;
    auto mesh = std::make_shared<DistributionTriangleMesh>();
    mesh->triangles.vertices = {Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)};
    mesh->triangles.faces.reserve(static_cast<size_t>(faceCount) * 3);
    // All faces reuse the same three vertices, so they have equal areas and equal shares of the
    // candidates.
    for (int32_t f = 0; f < faceCount; ++f)
        mesh->triangles.faces.insert(mesh->triangles.faces.end(), {0, 1, 2});
    DensityGenerator generator;
    generator.SetDistributionMesh(Handle(mesh));
    // Keeps the first and the last hundred faces. Candidates with small ids thus meet wrapped
    // ones, while the number to eliminate stays small.
    generator.useFaceMask = true;
    generator.faceMask.assign(static_cast<size_t>(faceCount), false);
    for (int32_t f = 0; f < 100; ++f) {
        generator.faceMask[static_cast<size_t>(f)] = true;
        generator.faceMask[static_cast<size_t>(faceCount - 1 - f)] = true;
    }
    const RootList roots = generator.Even(static_cast<uint32_t>(faceCount));
    // The count equals the number of faces, which gives four candidates a face: 800 on the 200
    // unmasked faces, of which a quarter is 200.
    ASSERT_EQ(roots.size(), 200u);
    uint64_t h = 1469598103934665603ull;
    // The cast to unsigned keeps a negative id from filling the upper half of the 64-bit value
    // with ones.
    for (const GeneratedRoot& root : roots)
        h = (h ^ static_cast<uint32_t>(root.id)) * 1099511628211ull;
    EXPECT_EQ(h, 15768773459758218512ull);
}

// Large enough that the tree splits its upper levels in parallel. The expected hashes are the
// survivors of the serial elimination the method first had (recursive tree, heap reading the weight
// array): the survivors and their order stay those on any thread count.
TEST(RootSampleEliminator, SameSurvivorsAsTheSerialEliminationOnAnyThreadCount)
{
    // The fixed seed and the order of the draws determine the points and scales, so changing
    // either also changes the expected hashes.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int32_t n = 120000;
    std::vector<Vector3> points;
    std::vector<float> scales;
    for (int32_t i = 0; i < n; ++i) {
        points.emplace_back(200.0f * unit(random), 100.0f * unit(random), 2.0f * unit(random));
        scales.push_back(0.8f + 0.4f * unit(random));
    }
    // Each sample's share of the 200 by 100 area is about 0.167. A hexagon of that area has an
    // inner radius of about 0.219, and three times that gives a dmax of about 0.658.
    const float dmax = 3.0f * std::sqrt(200.0f * 100.0f / static_cast<float>(n) / (2.0f * std::sqrt(3.0f)));
    auto hash = [](const std::vector<int32_t>& survivors) {
        uint64_t h = 1469598103934665603ull;
        for (int32_t index : survivors)
            h = (h ^ static_cast<uint32_t>(index)) * 1099511628211ull;
        return h;
    };
    // For the samples whose neighbour lists are past its budget (some of them, or all) the uniform
    // removal loop queries the tree instead.
    struct Mode {
        bool variable;
        uint64_t budget;
        uint64_t expected;
    };
    // The four uniform modes share one hash, since the budget may change how neighbours are found
    // but not who survives. Budget 0 leaves no room for lists, so all samples query the tree.
    for (const auto& [variable, budget, expected] :
         {Mode{false, 32u << 20, 3895313862587738556ull}, Mode{false, 150000, 3895313862587738556ull},
          Mode{false, 20000, 3895313862587738556ull}, Mode{false, 0, 3895313862587738556ull},
          Mode{true, 32u << 20, 12810227249958757884ull}}) {
        for (const auto& [parallel, threads] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 8}}) {
            tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
            const bool previous = ParallelForEnabled;
            ParallelForEnabled = parallel;
            // A new eliminator for each run, so that nothing carries over. Its radius scales stay
            // unset in the uniform modes.
            RootSampleEliminator eliminator;
            if (variable)
                eliminator.radiusScales = scales;
            eliminator.neighbourBudget = budget;
            std::vector<int32_t> survivors;
            eliminator.Eliminate(points.data(), n, survivors, n / 4, dmax);
            // Put back before the assertion, which leaves the test on failure and would otherwise
            // pass the changed setting to later tests.
            ParallelForEnabled = previous;
            ASSERT_EQ(survivors.size(), static_cast<size_t>(n / 4));
            EXPECT_EQ(hash(survivors), expected) << "variable " << variable << ", budget " << budget << ", threads " << threads << ", parallel " << parallel;
        }
    }
}

TEST(ImplicitKdTree, RadiusQueriesMatchBruteForce)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Covers a single point, sizes at and next to full tree levels such as 7 and 8, and 257, one
    // more than a power of two.
    for (int32_t n : {1, 2, 3, 4, 7, 8, 100, 257}) {
        std::vector<Vector3> points;
        for (int32_t i = 0; i < n; ++i)
            points.emplace_back(unit(random), unit(random), unit(random) * 0.3f);
        ImplicitKdTree tree;
        tree.Build(n, points.data());
        for (int32_t q = 0; q < 20; ++q) {
            const Vector3 p(unit(random), unit(random), unit(random) * 0.3f);
            const float radius = 0.05f + 0.3f * unit(random);
            std::vector<int32_t> found;
            tree.QueryRadius(p, radius, [&](int32_t index, float d2) {
                found.push_back(index);
                // The callback receives the squared distance, compared with a tolerance for
                // rounding.
                EXPECT_NEAR(d2, (points[static_cast<size_t>(index)] - p).LengthSquared(), 1e-6f);
            });
            std::vector<int32_t> expected;
            // The comparison is strict: a point exactly at the radius does not count.
            for (int32_t i = 0; i < n; ++i)
                if ((points[static_cast<size_t>(i)] - p).LengthSquared() < radius * radius)
                    expected.push_back(i);
            // The order in which the tree reports points is not part of the check. The brute-force
            // list is already ascending.
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, expected) << n;
        }
    }
}

TEST(SampleWeightHeap, PopsInDecreasingWeightAndFollowsDecreases)
{
    std::vector<float> weights = {3.0f, 9.0f, 1.0f, 7.0f, 5.0f, 8.0f};
    SampleWeightHeap heap;
    heap.Build(weights.data(), 6);
    EXPECT_EQ(heap.Pop(), 1);
    // The weight is changed in the caller's array and the heap is then told which position to
    // repair. Weights 3, 1, 7, 5 and 0.5 remain for samples 0, 2, 3, 4 and 5, which gives the
    // order 3, 4, 0, 2, 5.
    weights[5] = 0.5f;  // 8 -> 0.5
    heap.MoveDown(heap.GetPosition(5));
    std::vector<int32_t> order;
    while (heap.GetSize() > 0)
        order.push_back(heap.Pop());
    EXPECT_EQ(order, (std::vector<int32_t>{3, 4, 0, 2, 5}));
}

// The heap kept as a plain 1-based array, moving exactly as the eliminator's heap must.
struct PlainHeap {
    std::vector<std::pair<float, int32_t>> a;  // {weight, sample}; a[0] unused
    // The 1-based position of each sample in a. It has one slot per sample, so the samples must be
    // the numbers 0 to n - 1 in some order.
    std::vector<int32_t> at;
    int32_t size = 0;

    // Writes entry and position together, so that the two arrays cannot disagree.
    void Place(int32_t c, std::pair<float, int32_t> e)
    {
        a[static_cast<size_t>(c)] = e;
        at[static_cast<size_t>(e.second)] = c;
    }
    // Moves an entry down by pulling heavier children up and writes the entry itself once, at its
    // final place.
    void Sift(int32_t c)
    {
        const auto moving = a[static_cast<size_t>(c)];
        while (2 * c + 1 <= size) {
            // Equal children favour the left one, and a child of equal weight does not move up.
            // Both choices decide the order among ties, so the heap under test must make the same
            // ones.
            const int32_t child = 2 * c + (a[2 * c + 1].first > a[2 * c].first ? 1 : 0);
            if (!(a[child].first > moving.first))
                break;
            Place(c, a[child]);
            c = child;
        }
        // The last parent may have only a left child, which the loop above does not handle. With
        // size 6 that is position 3, whose only child is 6.
        if (2 * c == size && moving.first < a[2 * c].first) {
            Place(c, a[2 * c]);
            c = 2 * c;
        }
        Place(c, moving);
    }
    void Build(const std::vector<float>& weights, const std::vector<int32_t>& samples)
    {
        size = static_cast<int32_t>(samples.size());
        a.assign(samples.size() + 1, {0.0f, 0});
        at.assign(samples.size(), 0);
        for (int32_t i = 0; i < size; ++i)
            Place(i + 1, {weights[static_cast<size_t>(samples[i])], samples[i]});
        // Starts at the last position that has a child and works up to the root, so both subtrees
        // are heaps before their parent is sifted.
        for (int32_t c = size / 2; c >= 1; --c)
            Sift(c);
    }
    // Needs at least one entry. The popped entry moves to the slot just past the new end, so its
    // recorded position is then greater than size.
    int32_t Pop()
    {
        const auto top = a[1];
        Place(1, a[static_cast<size_t>(size)]);
        Place(size, top);
        if (--size >= 1)
            Sift(1);
        return top.second;
    }
    // The amount must not be negative, because the entry is only ever moved down.
    void Decrease(int32_t sample, float amount)
    {
        const int32_t c = at[static_cast<size_t>(sample)];
        // The sample has already been popped, so its weight no longer matters.
        if (c > size)
            return;
        a[static_cast<size_t>(c)].first -= amount;
        Sift(c);
    }
};

// Small sizes and sizes around the edges of the heap's levels, with weights full of ties: every
// entry and position must match the plain heap after every step (the sift's prefetches and the
// writes it leaves out must not change a move).
TEST(SampleWeightHeap, MovesExactlyAsAPlainArrayHeap)
{
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 70; ++n)
        sizes.push_back(n);
    // Adds 126 to 130, 254 to 258 and so on up to 16382 to 16386, where the last level is almost
    // full, full or just begun.
    for (int32_t level = 7; level <= 14; ++level)
        for (int32_t d = -2; d <= 2; ++d)
            sizes.push_back((1 << level) + d);
    std::mt19937 random(7);
    for (int32_t n : sizes) {
        for (const bool shuffled : {false, true}) {
            std::vector<float> weights(static_cast<size_t>(n));
            // Only six different weights, so even small heaps contain many ties.
            for (float& w : weights)
                w = static_cast<float>(random() % 6);
            std::vector<int32_t> samples(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                samples[static_cast<size_t>(i)] = i;
            if (shuffled)
                std::shuffle(samples.begin(), samples.end(), random);
            SampleWeightHeap heap;
            // Without a sample list the heap takes the samples in the order 0 to n - 1, which is
            // what the plain heap is given here.
            heap.Build(weights.data(), n, shuffled ? samples.data() : nullptr);
            PlainHeap plain;
            plain.Build(weights, samples);
            auto same = [&](const char* step) {
                ASSERT_EQ(heap.GetSize(), plain.size);
                // Runs to n and not to the current size, so the popped entries behind the end are
                // compared as well.
                for (int32_t c = 1; c <= n; ++c)
                    ASSERT_EQ(heap.GetEntry(c), plain.a[static_cast<size_t>(c)].second) << step << " n " << n << " at " << c;
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(heap.GetPosition(i), plain.at[static_cast<size_t>(i)]) << step << " n " << n;
            };
            same("build");
            while (plain.size > 0) {
                ASSERT_EQ(heap.Pop(), plain.Pop()) << n;
                // The sample may already be popped and the amount may be 0; both heaps have to
                // treat these cases alike.
                for (int k = 0; k < 3; ++k) {
                    const int32_t sample = static_cast<int32_t>(random() % static_cast<uint32_t>(n));
                    const float amount = static_cast<float>(random() % 3);
                    heap.Decrease(sample, amount);
                    plain.Decrease(sample, amount);
                }
                // A full comparison is linear in n, so larger heaps get one only when the
                // remaining size is a multiple of 97. The popped samples are compared at each step
                // regardless.
                if (n <= 70 || plain.size % 97 == 0)
                    same("step");
            }
            same("end");
        }
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
