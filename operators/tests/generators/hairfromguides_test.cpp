/*
 * Checks how hair is grown between guides: roots are scattered on a mesh, each is bound to a few
 * guides with weights, and its points are blended from theirs. Scene owns mesh, guides, roots and
 * output; Prepare connects them to a generator, and Run calls GenRoots for roots and bindings and
 * then UpdateState for the strands, in that order. Bindings name guides by id, and the ids of the
 * test guides start at 100, so the checks subtract 100 to get an index. Tests of the bindings read
 * the roots, and tests of shapes and channels read the output.
 */
#include "operators/generators/hairfromguides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "geometry/native/polygonmesh.h"
#include "hair/hair.h"
#include "hair/iguides.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/hairfromguidestestdata.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetAllVertices;

using Tavrin::Kavrilon::Testing::HairCaptureLog;
using namespace Testing;
using CoordinateSpace = IHair::CoordinateSpace;
using GuideArea = HairFromGuidesGenerator::GuideArea;
using Method = HairFromGuidesGenerator::InterpolationMethod;

// Sets the global switch for one scope. The destructor puts the old value back even when a failed
// ASSERT returns from the test early, so later tests do not inherit the setting.
struct ParallelSwitch {
    // previous is initialised before the body writes the switch, so it holds the old value.
    explicit ParallelSwitch(bool on) : previous(ParallelForEnabled) { ParallelForEnabled = on; }
    ~ParallelSwitch() { ParallelForEnabled = previous; }
    bool previous;
};

// Reads one strand's guide list in two calls: the first asks for the number of entries, the second
// fills a buffer of exactly that size. The stored order is kept, and the tests rely on it by
// taking entry 0 as the main guide.
std::vector<GuideDependencyEntry> Entries(const IHair& hair, int32_t strand)
{
    int32_t count = 0;
    hair.GetStrandData(IHair::StrandDataKind::GuideDependencyEntryCount, strand, 1, &count);
    std::vector<GuideDependencyEntry> entries(static_cast<size_t>(count));
    // One offset is enough because only one strand is asked for.
    int32_t offset = 0;
    VariableGuideDependenciesOutput out{&offset, count, entries.data()};
    hair.GetStrandData(IHair::StrandDataKind::VariableGuideDependencies, strand, 1, &out);
    return entries;
}

// Rebuilds each root from its face and barycentric coordinates by adding up the weighted corners;
// (0.5, 0.5, 0) gives the midpoint of an edge. It needs no strand points, so it also works on
// roots, which have none, and before UpdateState has run.
std::vector<Vector3> RootPoints(const IHostTriangleMesh& mesh, const IHair& hair)
{
    const int32_t n = hair.GetStrandCount();
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(n));
    // The data pointer of an empty vector may be null, so nothing is read when there are no
    // strands.
    if (n > 0)
        hair.GetSurfaceDependencies(0, n, positions.data());
    std::vector<Vector3> points;
    for (const MeshSurfacePosition& p : positions) {
        Vector3 q(0.0f);
        for (int32_t c = 0; c < 3; ++c)
            q += mesh.GetVertex(mesh.GetFaceVertexIndex(p.faceIndex, c)) * p.barycentricCoordinate[c];
        points.push_back(q);
    }
    return points;
}

// A 10 x 10 grid of size 10 with guides of 5 points and length 2.
struct Scene {
    // Members are built in the order of their declaration: the mesh, the handle to it, the guides
    // on that handle, then the view of the guides. Moving a member up among the declarations could
    // make it read one that is not built yet.
    explicit Scene(std::vector<MeshSurfacePosition> guidePositions, int32_t points = 5)
        : mesh(MakeGrid(10, 10.0f)), handle(mesh), guides(MakeStraightGuides(handle, guidePositions, points, 2.0f)),
          view(*guides)
    {
        // These switches are set before any strand exists. Strand topology lets each hair have a
        // point count of its own; tests in which the hairs share one count switch it off again
        // after building the scene.
        output.SetUsesGuideDependency(true);
        output.SetUsesPerStrandTransformations(true);
        output.SetUsesSurfaceDependency(true);
        output.SetUsesStrandTopology(true);
        roots.SetDistributionMesh(handle);
    }
    // Sets a common starting point, so a test has to change fields after this call, not before.
    // Automatic parting is switched off because it may drop guides from the bindings, which would
    // blur tests about something else.
    void Prepare(HairFromGuidesGenerator& generator, int32_t count = 400)
    {
        generator.SetInputs(&view, &output, &roots);
        generator.SetDistributionMesh(handle);
        generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
        generator.count = static_cast<uint32_t>(count);
        generator.autoParting = false;
    }
    // Returns before UpdateState when GenRoots fails, so the output then stays as it was. True
    // says only that GenRoots succeeded; the outcome of UpdateState has to be judged from the
    // output.
    bool Run(HairFromGuidesGenerator& generator)
    {
        if (!generator.GenRoots(false))
            return false;
        generator.UpdateState();
        return true;
    }

    // The view reads through to the guides, so changes made to the guides in place are seen by the
    // generator. A test that replaces the guides object has to assign a new view as well, or the
    // view would still refer to the old one.
    std::shared_ptr<DistributionTriangleMesh> mesh;
    TriangleMeshAccessHandle handle;
    std::unique_ptr<Hair> guides;
    HairGuides view;
    Hair roots;
    Hair output;
};

// Three guides, just as many as the closest guides area needs at its default count. They lie on
// faces 22, 36 and 170 and get the ids 100, 101 and 102 in this order.
std::vector<MeshSurfacePosition> Corners()
{
    // Near (1, 1), (9, 1) and (5, 9) of the 10 x 10 grid: faces 2 * (row * 10 + column).
    return {At(2 * (1 * 10 + 1), 0.3f, 0.3f), At(2 * (1 * 10 + 8), 0.3f, 0.3f), At(2 * (8 * 10 + 5), 0.3f, 0.3f)};
}

TEST(HairFromGuides, DefinitionAndDefaults)
{
    HairFromGuidesGenerator generator;
    EXPECT_EQ(&generator.GetOperatorDefinition(), &GetHairFromGuidesOperatorDefinition());
    EXPECT_EQ(generator.guideArea, GuideArea::Circle);
    EXPECT_EQ(generator.interpolationMethod, Method::Affine);
    EXPECT_EQ(generator.guideCount_, 3);
    // Circles ask for two guides whatever guideCount_ says, while the closest guides area asks for
    // guideCount_ itself, which is 3 here.
    EXPECT_EQ(generator.GetRequiredGuideCount(), 2);
    generator.guideArea = GuideArea::NClosestGuides;
    EXPECT_EQ(generator.GetRequiredGuideCount(), 3);
}

TEST(HairFromGuides, LegacyInterpolationSetting)
{
    struct Case {
        int32_t value;
        GuideArea area;
        Method method;
    };
    // Old value 2 chose the barycentric area; the other three chose the closest guides and
    // differed only in the method.
    for (const Case& c : {Case{0, GuideArea::NClosestGuides, Method::Polar}, Case{1, GuideArea::NClosestGuides, Method::Affine},
                          Case{2, GuideArea::Barycentric, Method::Affine}, Case{3, GuideArea::NClosestGuides, Method::Segment}}) {
        HairFromGuidesGenerator generator;
        generator.SetOldInterpolationMethod(c.value);
        EXPECT_EQ(generator.guideArea, c.area) << c.value;
        EXPECT_EQ(generator.interpolationMethod, c.method) << c.value;
    }
    HairCaptureLog log;
    HairFromGuidesGenerator generator;
    // 4 lies past the last old value. The throw has to come before either field is written, so
    // both must still hold their defaults afterwards.
    EXPECT_THROW(generator.SetOldInterpolationMethod(4), std::logic_error);
    EXPECT_EQ(generator.guideArea, GuideArea::Circle);
    EXPECT_EQ(generator.interpolationMethod, Method::Affine);
}

// Every binding method gives hairs whose shapes are the guides' straight shape at their own roots.
TEST(HairFromGuides, EveryAreaAndMethodGrowsStraightHair)
{
    for (GuideArea area : {GuideArea::NClosestGuides, GuideArea::Barycentric, GuideArea::Circle})
        for (Method method : {Method::Polar, Method::Affine, Method::Segment}) {
            // A new scene and generator for each of the nine pairs, so no binding or buffer of one
            // pair can help the next.
            Scene scene(EveryFace(200, 7));
            HairFromGuidesGenerator generator;
            scene.Prepare(generator);
            generator.guideArea = area;
            generator.interpolationMethod = method;
            ASSERT_TRUE(scene.Run(generator));
            const int32_t n = scene.output.GetStrandCount();
            // Prepare asks for 400 roots, but the circle area may drop roots that lie in no
            // circle, so only a lower bound can hold for all three areas.
            ASSERT_GT(n, 100) << static_cast<int>(area);
            ASSERT_EQ(scene.output.GetVertexCount(), n * 5);
            const std::vector<Vector3> points = GetAllVertices(scene.output);
            for (int32_t s = 0; s < n; ++s)
                for (int32_t k = 0; k < 5; ++k) {
                    const Vector3& p = points[static_cast<size_t>(s * 5 + k)];
                    const Vector3& root = points[static_cast<size_t>(s * 5)];
                    // Guides 2 long with 5 points have segments of 0.5, so point k stands at 0.5 *
                    // k. Weights that did not add up to 1 would scale this height, and a wrong
                    // root would show in x or y.
                    ASSERT_NEAR(p.z(), 0.5f * static_cast<float>(k), 1e-3f) << static_cast<int>(area) << " " << static_cast<int>(method);
                    ASSERT_NEAR(p.x(), root.x(), 1e-3f);
                    ASSERT_NEAR(p.y(), root.y(), 1e-3f);
                }
        }
}

TEST(HairFromGuides, ResultDoesNotDependOnTheParallelSwitch)
{
    for (GuideArea area : {GuideArea::NClosestGuides, GuideArea::Barycentric, GuideArea::Circle}) {
        std::vector<Vector3> results[2];
        std::vector<int32_t> ids[2];
        for (int32_t run = 0; run < 2; ++run) {
            // Run 0 has the switch on and run 1 has it off. Each builds its own scene, so nothing
            // carries over between them.
            ParallelSwitch parallel(run == 0);
            Scene scene(EveryFace(200, 3));
            // Bend the guides differently so that weights matter.
            scene.guides = MakeGuides(scene.handle, EveryFace(200, 3), 5, [](int32_t g, int32_t k) {
                // Point k of guide g is moved sideways by 0.1 * (g % 5) * k: guide 3 is 1.2 off at
                // its last point, guide 5 stands straight. With equal guides, wrong weights would
                // still give the right shape.
                return Vector3(0.1f * static_cast<float>(g % 5) * static_cast<float>(k), 0.0f, 0.5f * static_cast<float>(k));
            });
            scene.view = HairGuides(*scene.guides);
            HairFromGuidesGenerator generator;
            scene.Prepare(generator, 3000);
            generator.guideArea = area;
            ASSERT_TRUE(scene.Run(generator));
            results[run] = GetAllVertices(scene.output);
            ids[run].resize(static_cast<size_t>(scene.output.GetStrandCount()));
            scene.output.GetStrandIds(0, scene.output.GetStrandCount(), ids[run].data());
        }
        ASSERT_FALSE(results[0].empty());
        // The comparison is exact on purpose. A float sum depends on the order of its terms, so
        // both runs have to add the guides of a strand in the same order.
        EXPECT_EQ(results[0], results[1]) << static_cast<int>(area);
        EXPECT_EQ(ids[0], ids[1]);
    }
}

// FNV-1a over raw bytes.
struct ByteHash {
    template <class T>
    void Add(const std::vector<T>& values)
    {
        // Reads the memory of the values as it lies, so T must not have padding bytes, whose
        // content is not fixed. Later calls go on from the value reached so far, which makes the
        // order of the calls part of the hash.
        const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
        for (size_t i = 0; i < values.size() * sizeof(T); ++i)
            value = (value ^ bytes[i]) * 1099511628211ull;
    }
    uint64_t value = 14695981039346656037ull;
};

// Ids, surface positions and guide bindings of the roots, bit for bit.
uint64_t BindingHash(const IHair& roots, bool variable)
{
    const int32_t n = roots.GetStrandCount();
    std::vector<int32_t> ids(static_cast<size_t>(n));
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(n));
    if (n > 0) {
        roots.GetStrandIds(0, n, ids.data());
        roots.GetSurfaceDependencies(0, n, positions.data());
    }
    ByteHash hash;
    hash.Add(std::vector<int32_t>{n});
    hash.Add(ids);
    hash.Add(positions);
    // Circles bind a root to a list of any length, the other areas to a record of three guides,
    // and the two are read through different calls. The caller has to say which one applies.
    if (variable) {
        for (int32_t s = 0; s < n; ++s) {
            const std::vector<GuideDependencyEntry> entries = Entries(roots, s);
            // The length goes in before the entries. Without it, the lists {a, b}, {c} and {a},
            // {b, c} would feed the same bytes and a guide that moved to the next strand would go
            // unnoticed.
            hash.Add(std::vector<int32_t>{static_cast<int32_t>(entries.size())});
            hash.Add(entries);
        }
    } else {
        std::vector<GuideDependency> records(static_cast<size_t>(n));
        if (n > 0)
            roots.GetGuideDependencies(0, n, records.data());
        hash.Add(records);
    }
    return hash.value;
}

// The bindings of a fixed groom (ties among grid-aligned guides, removed roots, partings or
// none) are the same serially, at any worker count, and as they were before the binding pass was
// made fast.
TEST(HairFromGuides, BindingsAreTheSameAtAnyThreadCount)
{
    // Rippled, so that every coordinate counts in the distances.
    auto mesh = MakeGrid(40, 40.0f);
    // Cells are 1 wide, so the vertices have whole coordinates and the cast loses nothing. The
    // vertex (2, 1) gets (14 + 3) % 11 = 6 and is raised by 0.3; no vertex rises more than 0.5.
    for (Vector3& v : mesh->triangles.vertices)
        v = Vector3(v.x(), v.y(), 0.05f * static_cast<float>((static_cast<int32_t>(v.x()) * 7 + static_cast<int32_t>(v.y()) * 3) % 11));
    TriangleMeshAccessHandle handle(mesh);
    std::vector<MeshSurfacePosition> positions = EveryFace(mesh->GetFaceCount(), 7);
    // A few guides on grid vertices, equally far from many points.
    for (int32_t f = 1; f < mesh->GetFaceCount(); f += 97)
        positions.push_back(At(f, 1.0f, 0.0f));
    auto guides = MakeGuides(handle, positions, 4, [](int32_t g, int32_t k) {
        // Guides lean to -x, not at all, or to +x in turn, by 0.2 per point: guide 0 ends at x =
        // -0.6 and guide 2 at x = 0.6. This gives automatic parting different directions to
        // compare.
        return Vector3(0.2f * static_cast<float>(g % 3 - 1) * static_cast<float>(k), 0.0f, 0.5f * static_cast<float>(k));
    });
    HairGuides view(*guides);
    struct Case {
        GuideArea area;
        bool proximity;
        bool parting;
        uint64_t expected;
    };
    // The numbers are recorded results, one for each setting. Anything that changes a single bit
    // of a binding changes them, even a different choice between two equally far guides.
    const Case cases[] = {
        {GuideArea::NClosestGuides, false, false, 18293150125108899302ull},
        {GuideArea::NClosestGuides, true, true, 2319557021158523783ull},
        {GuideArea::Barycentric, true, false, 2208525566257648844ull},
        {GuideArea::Circle, false, true, 4392773182356998925ull},
        {GuideArea::Circle, false, false, 16094299528533235800ull},
    };
    for (const Case& c : cases) {
        uint64_t hashes[4] = {};
        for (int32_t run = 0; run < 4; ++run) {
            // Run 0 is serial and serves as the reference; its thread limit does not matter. Runs
            // 1 to 3 take the parallel path with limits of 1 and 3 threads and with 0, the value
            // that is also set after the loop to lift the limit.
            const unsigned threads[4] = {0, 1, 3, 0};
            ParallelSwitch parallel(run != 0);
            LimitParallelThreads(threads[run]);
            Hair roots, output;
            // Only the binding switch is needed on the output, because UpdateState is not called
            // in this test.
            output.SetUsesGuideDependency(true);
            roots.SetDistributionMesh(handle);
            HairFromGuidesGenerator generator;
            generator.SetInputs(&view, &output, &roots);
            generator.SetDistributionMesh(handle);
            generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
            generator.count = 20000;
            generator.guideArea = c.area;
            generator.autoParting = c.parting;
            generator.autoPartingDistanceThreshold = 1.0f;
            generator.useGuideProximity = c.proximity;
            generator.guideProximityDistance = 1.2f;
            if (c.parting)
                generator.partings.push_back({Vector3(20.5f, -100.0f, 0.0f), Vector3(20.5f, 100.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 1000.0f});
            ASSERT_TRUE(generator.GenRoots(false));
            // Without this check, runs that had removed nearly every root could still agree with
            // each other.
            ASSERT_GT(roots.GetStrandCount(), 1000);
            hashes[run] = BindingHash(roots, c.area == GuideArea::Circle);
        }
        // The limit is global and outlives the loop, so it is taken back here for the tests that
        // follow.
        LimitParallelThreads(0);
        for (int32_t run = 1; run < 4; ++run)
            EXPECT_EQ(hashes[run], hashes[0]) << static_cast<int>(c.area) << " run " << run;
        EXPECT_EQ(hashes[0], c.expected) << static_cast<int>(c.area) << " " << c.proximity;
    }
}

TEST(HairFromGuides, TooFewGuidesAndGuidesWithoutPoints)
{
    {
        // Two guides are one fewer than the closest guides area asks for by default.
        Scene scene({At(0, 0.3f, 0.3f), At(50, 0.3f, 0.3f)});
        HairFromGuidesGenerator generator;
        scene.Prepare(generator);
        generator.guideArea = GuideArea::NClosestGuides;
        // Five leftover strands make the zero counts below meaningful: UpdateState has to empty
        // the output, not just leave it empty.
        scene.output.SetStrandCount(5);
        HairCaptureLog log;
        EXPECT_FALSE(generator.GenRoots(false));
        EXPECT_EQ(scene.roots.GetStrandCount(), 0);
        // Called although GenRoots has failed. It must find the lack of guides itself, report it
        // and clear the output, because a caller may not have looked at the first answer.
        generator.UpdateState();
        EXPECT_TRUE(log.Logged(L"I need at least 3 sparse roots to work with."));
        EXPECT_EQ(scene.output.GetStrandCount(), 0);
        EXPECT_EQ(scene.output.GetVertexCount(), 0);
        // Two guides are enough for circles, whatever the guide count.
        generator.guideArea = GuideArea::Circle;
        EXPECT_TRUE(scene.Run(generator));
        EXPECT_GT(scene.output.GetStrandCount(), 0);
    }
    {
        Scene scene(Corners());
        HairFromGuidesGenerator generator;
        scene.Prepare(generator);
        generator.guideArea = GuideArea::NClosestGuides;
        ASSERT_TRUE(generator.GenRoots(false));
        // The guides lose their points between the two calls. GenRoots needed only their places,
        // so it has succeeded, and it is left to UpdateState to notice that there is no shape to
        // blend.
        scene.guides->SetGlobalStrandPointCount(0);
        HairCaptureLog log;
        scene.output.SetStrandCount(5);
        generator.UpdateState();
        EXPECT_TRUE(log.Logged(L"Incoming guides contain no vertex information."));
        EXPECT_EQ(scene.output.GetStrandCount(), 0);
    }
}

// With fewer guides than neighbours asked for, the missing entries are none rather than garbage.
TEST(HairFromGuides, ClosestGuidesWithFewerGuidesThanThree)
{
    for (int32_t guideCount : {1, 2}) {
        const std::vector<MeshSurfacePosition> corners = Corners();
        std::vector<MeshSurfacePosition> positions(corners.begin(), corners.begin() + guideCount);
        Scene scene(positions);
        HairFromGuidesGenerator generator;
        scene.Prepare(generator, 100);
        generator.guideArea = GuideArea::NClosestGuides;
        // The count is lowered to the number of guides there are; left at 3, GenRoots would refuse
        // the scene.
        generator.guideCount_ = guideCount;
        ASSERT_TRUE(scene.Run(generator));
        ASSERT_GT(scene.roots.GetStrandCount(), 0);
        for (int32_t r = 0; r < scene.roots.GetStrandCount(); ++r) {
            GuideDependency d;
            ASSERT_TRUE(scene.roots.GetGuideDependencies(r, 1, &d));
            float sum = 0.0f;
            // A record has room for three guides whatever the count. With one guide, entries 1 and
            // 2 are -1, and since their weights go into the sum as well, the total over the three
            // still has to be 1.
            for (int32_t k = 0; k < 3; ++k) {
                if (k < guideCount) {
                    EXPECT_GE(d.guideIndex[k], 100);
                    EXPECT_LT(d.guideIndex[k], 100 + guideCount);
                } else {
                    EXPECT_EQ(d.guideIndex[k], -1);
                }
                sum += d.weight[k];
            }
            EXPECT_NEAR(sum, 1.0f, 1e-5f);
        }
        EXPECT_GT(scene.output.GetStrandCount(), 0);
    }
}

TEST(HairFromGuides, ClosestGuidesWeightsAreNormalisedInverseDistances)
{
    Scene scene(Corners());
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 200);
    generator.guideArea = GuideArea::NClosestGuides;
    ASSERT_TRUE(generator.GenRoots(false));
    const std::vector<Vector3> guideRoots = RootPoints(*scene.mesh, *scene.guides);
    const std::vector<Vector3> rootPoints = RootPoints(*scene.mesh, scene.roots);
    for (int32_t r = 0; r < scene.roots.GetStrandCount(); ++r) {
        GuideDependency d;
        ASSERT_TRUE(scene.roots.GetGuideDependencies(r, 1, &d));
        float inverse[3], sum = 0.0f;
        for (int32_t k = 0; k < 3; ++k) {
            // A weight is the inverse distance divided by the sum of the inverse distances.
            // Distances of 1, 2 and 4 give 1, 0.5 and 0.25 over 1.75, so about 0.571, 0.286 and
            // 0.143.
            inverse[k] = 1.0f / (rootPoints[static_cast<size_t>(r)] - guideRoots[static_cast<size_t>(d.guideIndex[k] - 100)]).Length();
            sum += inverse[k];
        }
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(d.weight[k], inverse[k] / sum, 1e-4f);
        // Nearer guides weigh more, so this pins the order of the record: the nearest guide comes
        // first and is the main guide.
        EXPECT_GE(d.weight[0], d.weight[1]);
        EXPECT_GE(d.weight[1], d.weight[2]);
    }
}

// Guides on grid vertices (several on one point) and roots on edge midpoints, centres and corners,
// as far from one guide as from another: where the tree's visiting order picks between equally far
// guides, the bindings are still the tree's own.
TEST(HairFromGuides, ClosestGuidesOfEquallyFarGuidesAreTheTreesOwn)
{
    auto mesh = MakeGrid(10, 10.0f);
    TriangleMeshAccessHandle handle(mesh);
    std::vector<MeshSurfacePosition> guidePositions;
    // Each face puts its guide on one of its three corners, chosen by f % 3. The grid has 200
    // faces but only 11 * 11 = 121 vertices, so some points must hold more than one guide.
    for (int32_t f = 0; f < mesh->GetFaceCount(); ++f)
        guidePositions.push_back(At(f, f % 3 == 0 ? 1.0f : 0.0f, f % 3 == 1 ? 1.0f : 0.0f));
    auto guides = MakeStraightGuides(handle, guidePositions, 3, 1.0f);
    HairGuides view(*guides);
    std::vector<MeshSurfacePosition> rootPositions;
    // Six roots per face, 1200 in all. Most of these spots are equally far from two or more
    // vertices, so ties are the rule here and not a rare accident.
    const float spots[][2] = {{0.5f, 0.5f}, {0.5f, 0.0f}, {0.0f, 0.5f}, {1.0f / 3.0f, 1.0f / 3.0f}, {1.0f, 0.0f}, {0.25f, 0.25f}};
    for (int32_t f = 0; f < mesh->GetFaceCount(); ++f)
        for (const auto& spot : spots)
            rootPositions.push_back(At(f, spot[0], spot[1]));
    const int32_t n = static_cast<int32_t>(rootPositions.size());
    const std::vector<Vector3> guideRoots = RootPoints(*mesh, *guides);

    Hair roots, output;
    output.SetUsesGuideDependency(true);
    roots.SetDistributionMesh(handle);
    // The roots are placed by hand instead of by GenRoots, so the storage for positions, bindings
    // and ids is switched on here, before the positions are written.
    roots.SetUsesSurfaceDependency(true);
    roots.SetUsesGuideDependency(true);
    roots.SetUsesStrandIds(true);
    roots.SetStrandCount(n);
    ASSERT_TRUE(roots.SetSurfaceDependencies(0, n, rootPositions.data()));
    HairFromGuidesGenerator generator;
    generator.SetInputs(&view, &output, &roots);
    generator.SetDistributionMesh(handle);
    generator.guideArea = GuideArea::NClosestGuides;
    generator.autoParting = false;
    // Runs only the binding pass on the roots as they are. With parting off no guide is replaced,
    // so the records show what the search itself found.
    ASSERT_TRUE(generator.GenerateHairGuideDependencies());
    ASSERT_EQ(roots.GetStrandCount(), n);

    // The cloud only points at guideRoots and the tree refers to the cloud, so both have to
    // outlive the searches below.
    const Geometry::PointCloudAdaptor cloud{&guideRoots};
    // Leaves hold at most 10 points. The leaf size shapes the tree and with it the order in which
    // points are visited, so another number could settle ties differently from the generator.
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    const std::vector<Vector3> rootPoints = RootPoints(*mesh, roots);
    // Mismatches are counted and checked once, so a broken tie order gives one failure with a
    // number instead of up to 3600 lines.
    int32_t differing = 0;
    for (int32_t r = 0; r < n; ++r) {
        uint32_t index[3];
        float distance[3];
        ASSERT_EQ(tree.knnSearch(rootPoints[static_cast<size_t>(r)].data(), 3, index, distance), 3u);
        GuideDependency d;
        ASSERT_TRUE(roots.GetGuideDependencies(r, 1, &d));
        for (int32_t k = 0; k < 3; ++k)
            differing += d.guideIndex[k] != 100 + static_cast<int32_t>(index[k]);
    }
    EXPECT_EQ(differing, 0);
}

TEST(HairFromGuides, BarycentricAreaUsesTheNearestGuideOfEachCorner)
{
    // A guide at every grid vertex (as a corner of a face): each corner's nearest guide is its own.
    auto mesh = MakeGrid(4, 4.0f);
    TriangleMeshAccessHandle handle(mesh);
    std::vector<MeshSurfacePosition> positions;
    // For vertex v the first face that touches it gets the guide, with a barycentric coordinate of
    // 1 at the matching corner. The break allows one guide per vertex, so the index of a guide is
    // the index of its vertex, which the checks below depend on.
    for (int32_t v = 0; v < mesh->GetVertexCount(); ++v)
        for (int32_t f = 0; f < mesh->GetFaceCount(); ++f) {
            int32_t corner = -1;
            for (int32_t c = 0; c < 3; ++c)
                if (mesh->GetFaceVertexIndex(f, c) == v)
                    corner = c;
            if (corner >= 0) {
                Vector3 b(0.0f);
                b[corner] = 1.0f;
                positions.push_back({f, b});
                break;
            }
        }
    auto guides = MakeStraightGuides(handle, positions, 3, 1.0f);
    HairGuides view(*guides);
    Hair roots, output;
    output.SetUsesGuideDependency(true);
    HairFromGuidesGenerator generator;
    generator.SetInputs(&view, &output, &roots);
    generator.SetDistributionMesh(handle);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    generator.count = 100;
    generator.guideArea = GuideArea::Barycentric;
    generator.autoParting = false;
    ASSERT_TRUE(generator.GenRoots(false));
    std::vector<MeshSurfacePosition> rootPositions(static_cast<size_t>(roots.GetStrandCount()));
    roots.GetSurfaceDependencies(0, roots.GetStrandCount(), rootPositions.data());
    ASSERT_FALSE(rootPositions.empty());
    for (int32_t r = 0; r < roots.GetStrandCount(); ++r) {
        GuideDependency d;
        ASSERT_TRUE(roots.GetGuideDependencies(r, 1, &d));
        const MeshSurfacePosition& p = rootPositions[static_cast<size_t>(r)];
        for (int32_t k = 0; k < 3; ++k) {
            // Guide g sits on vertex g (ids 100 + g).
            const int32_t vertex = d.guideIndex[k] - 100;
            // The record is sorted by weight and not by corner, so the corner has to be looked up
            // from the guide's vertex. If none matches, a guide from outside the root's own face
            // was bound.
            int32_t corner = -1;
            for (int32_t c = 0; c < 3; ++c)
                if (mesh->GetFaceVertexIndex(p.faceIndex, c) == vertex)
                    corner = c;
            ASSERT_GE(corner, 0);
            // A root at (0.2, 0.5, 0.3) must list the guides of corners 1, 2 and 0 with the
            // weights 0.5, 0.3 and 0.2.
            EXPECT_FLOAT_EQ(d.weight[k], p.barycentricCoordinate[corner]);
        }
        EXPECT_GE(d.weight[0], d.weight[1]);
        EXPECT_GE(d.weight[1], d.weight[2]);
    }
}

TEST(HairFromGuides, CircleAreaRemovesRootsOutsideEveryCircle)
{
    // Two guides 2 apart near one corner: circles of radius 2 cover only part of the grid.
    Scene scene({At(0, 0.3f, 0.3f), At(4, 0.3f, 0.3f)});
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 1000);
    generator.guideArea = GuideArea::Circle;
    ASSERT_TRUE(generator.GenRoots(false));
    const int32_t kept = scene.roots.GetStrandCount();
    EXPECT_GT(kept, 0);
    // Even whole, two circles of radius 2 cover at most 2 * 12.6 = 25.2 of the grid's area of 100,
    // so about 250 of the 1000 roots at most. The bound of 300 leaves room for chance.
    EXPECT_LT(kept, 300);
    const std::vector<Vector3> guideRoots = RootPoints(*scene.mesh, *scene.guides);
    const std::vector<Vector3> rootPoints = RootPoints(*scene.mesh, scene.roots);
    // Each circle passes through the nearest other guide. With only two guides, both have the
    // distance between them as their radius.
    const float radius = (guideRoots[0] - guideRoots[1]).Length();
    for (int32_t r = 0; r < kept; ++r) {
        const std::vector<GuideDependencyEntry> entries = Entries(scene.roots, r);
        // A kept root lies in at least one circle; one with an empty list should have been
        // removed.
        ASSERT_FALSE(entries.empty());
        float sum = 0.0f;
        for (const GuideDependencyEntry& e : entries) {
            EXPECT_LT((rootPoints[static_cast<size_t>(r)] - guideRoots[static_cast<size_t>(e.guideIndex - 100)]).Length(), radius + 1e-4f);
            sum += e.weight;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        // A root inside one circle has a single entry, and only where the circles overlap is there
        // an order to check: the heavier guide comes first.
        if (entries.size() == 2) {
            EXPECT_GE(entries[0].weight, entries[1].weight);
        }
    }
    // A fixed huge radius covers everything, but the proximity distance still removes roots.
    generator.circleThroughNearest = false;
    generator.circleRadius = 1000.0f;
    generator.guideProximityDistance = 3.0f;
    // Removal happens in GenRoots, so the new settings need another call. It starts from newly
    // scattered roots, not from those the first call left.
    ASSERT_TRUE(generator.GenRoots(false));
    const int32_t near = scene.roots.GetStrandCount();
    EXPECT_GT(near, 0);
    EXPECT_LT(near, 300);
    generator.UpdateState();
    // UpdateState makes one strand for each remaining root; the removal must not be done a second
    // time there.
    EXPECT_EQ(scene.output.GetStrandCount(), near);
}

TEST(HairFromGuides, ProximityRemovesFarRootsAndKeepsIds)
{
    Scene scene(Corners());
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 500);
    generator.guideArea = GuideArea::NClosestGuides;
    ASSERT_TRUE(generator.GenRoots(false));
    const int32_t all = scene.roots.GetStrandCount();
    std::vector<int32_t> allIds(static_cast<size_t>(all));
    scene.roots.GetStrandIds(0, all, allIds.data());
    generator.useGuideProximity = true;
    generator.guideProximityDistance = 2.0f;
    // The seed and the count are unchanged, so this run scatters the same roots as the first
    // before the filter acts. Without that, the ids of the two runs could not be compared.
    ASSERT_TRUE(generator.GenRoots(false));
    const int32_t kept = scene.roots.GetStrandCount();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, all);
    std::vector<int32_t> keptIds(static_cast<size_t>(kept));
    scene.roots.GetStrandIds(0, kept, keptIds.data());
    // The kept ids are a subsequence of the first run's ids.
    size_t k = 0;
    // k moves on only at a match, so it reaches the end only if the kept ids occur in the first
    // list in the same order: [4, 9] in [2, 4, 7, 9] ends at 2.
    for (int32_t id : allIds)
        if (k < keptIds.size() && keptIds[k] == id)
            ++k;
    EXPECT_EQ(k, keptIds.size());
}

TEST(HairFromGuides, PartingPlaneReplacesTheCutGuide)
{
    Scene scene(Corners());
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 300);
    generator.guideArea = GuideArea::NClosestGuides;
    // A wall at x = 5 across the whole grid.
    generator.partings.push_back({Vector3(5.0f, -100.0f, 0.0f), Vector3(5.0f, 100.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 10.0f});
    ASSERT_TRUE(generator.GenRoots(false));
    const std::vector<Vector3> guideRoots = RootPoints(*scene.mesh, *scene.guides);
    const std::vector<Vector3> rootPoints = RootPoints(*scene.mesh, scene.roots);
    int32_t checked = 0;
    for (int32_t r = 0; r < scene.roots.GetStrandCount(); ++r) {
        const float x = rootPoints[static_cast<size_t>(r)].x();
        // So close to the wall, rounding in the rebuilt root could put it on the other side from
        // the one the generator saw, so these roots are left out.
        if (std::fabs(x - 5.0f) < 0.1f)
            continue;
        GuideDependency d;
        ASSERT_TRUE(scene.roots.GetGuideDependencies(r, 1, &d));
        // Every entry is on the root's side, or repeats the first uncut guide.
        bool anyOnSide = false;
        for (int32_t k = 0; k < 3; ++k)
            anyOnSide = anyOnSide || (guideRoots[static_cast<size_t>(d.guideIndex[k] - 100)].x() < 5.0f) == (x < 5.0f);
        if (!anyOnSide)
            continue;  // every guide is cut: the record stays as found
        // Guide 0 stands left of the wall and guides 1 and 2 stand right of it. A root on the left
        // must therefore end up with guide 0 in all three entries.
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ((guideRoots[static_cast<size_t>(d.guideIndex[k] - 100)].x() < 5.0f), (x < 5.0f)) << r;
        ++checked;
    }
    // Makes sure the two continue statements above have not skipped nearly everything.
    EXPECT_GT(checked, 50);
}

TEST(HairFromGuides, AutoPartingDropsGuidesPointingElsewhere)
{
    Scene scene(Corners());
    // Guide 1 leans far over (about 63 degrees).
    scene.guides = MakeGuides(scene.handle, Corners(), 3, [](int32_t g, int32_t k) {
        // The direction comes from the points, so the guides have to be replaced before GenRoots
        // makes the bindings. Guide 1 moves 1 sideways for each 0.5 it rises.
        return g == 1 ? Vector3(static_cast<float>(k), 0.0f, 0.5f * static_cast<float>(k)) : Vector3(0.0f, 0.0f, static_cast<float>(k));
    });
    scene.view = HairGuides(*scene.guides);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 300);
    generator.guideArea = GuideArea::NClosestGuides;
    // Set after Prepare, which switches it off.
    generator.autoParting = true;
    ASSERT_TRUE(generator.GenRoots(false));
    for (int32_t r = 0; r < scene.roots.GetStrandCount(); ++r) {
        GuideDependency d;
        ASSERT_TRUE(scene.roots.GetGuideDependencies(r, 1, &d));
        // Here the leaning guide is itself the main guide, so the question is which upright guides
        // it drops, and that is not tested. For the other roots the two further entries must not
        // name it.
        if (d.guideIndex[0] == 101)
            continue;
        for (int32_t k = 1; k < 3; ++k)
            EXPECT_NE(d.guideIndex[k], 101);
    }
}

TEST(HairFromGuides, CircleListsKeepTheirWholeWeightWhenPartedGuidesAreDropped)
{
    // Guides 0 and 2 stand straight up, 2 long; guide 1 leans far over. Where guide 1 is dropped
    // from a circle list the others must carry the whole weight, or the hair comes out short.
    Scene scene(Corners());
    scene.guides = MakeGuides(scene.handle, Corners(), 3, [](int32_t g, int32_t k) {
        return g == 1 ? Vector3(static_cast<float>(k), 0.0f, 0.5f * static_cast<float>(k)) : Vector3(0.0f, 0.0f, static_cast<float>(k));
    });
    scene.view = HairGuides(*scene.guides);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 400);
    generator.guideArea = GuideArea::Circle;
    generator.autoParting = true;
    ASSERT_TRUE(scene.Run(generator));
    // No distribution channel is set, so no root is thinned out and strand r of the output belongs
    // to root r. The loop reads bindings and points by the same index because of this.
    ASSERT_EQ(scene.output.GetStrandCount(), scene.roots.GetStrandCount());
    int32_t parted = 0;
    for (int32_t r = 0; r < scene.roots.GetStrandCount(); ++r) {
        const std::vector<GuideDependencyEntry> entries = Entries(scene.roots, r);
        ASSERT_FALSE(entries.empty());
        float sum = 0.0f;
        bool leaning = false;
        for (const GuideDependencyEntry& e : entries) {
            sum += e.weight;
            leaning = leaning || e.guideIndex == 101;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << r;
        // A hair that still blends in the leaning guide has another length than 2, so only its
        // weights are checked.
        if (leaning)
            continue;
        int32_t n = 0;
        ASSERT_TRUE(scene.output.GetStrandPointCounts(r, 1, &n));
        std::vector<Vector3> points(static_cast<size_t>(n));
        ASSERT_TRUE(scene.output.GetStrandPoints(r, 0, n, points.data(), CoordinateSpace::Object));
        // The length is summed over the segments, two of length 1 here. Weights that added up to
        // only 0.7 would shrink the hair to 1.4.
        float length = 0.0f;
        for (size_t i = 1; i < points.size(); ++i)
            length += (points[i] - points[i - 1]).Length();
        EXPECT_NEAR(length, 2.0f, 1e-4f) << r;
        ++parted;
    }
    // Roots bound to an upright guide whose circle also held the leaning one.
    EXPECT_GT(parted, 20);
}

TEST(HairFromGuides, PartingChannelSeparatesGroups)
{
    Scene scene(Corners());
    scene.guides->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    // Guides 0 and 2 share a value, and guide 1, with the id 101, is alone with its own.
    const float groups[3] = {1.0f, 2.0f, 1.0f};
    scene.guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, groups);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 300);
    generator.guideArea = GuideArea::NClosestGuides;
    generator.partingChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    ASSERT_TRUE(generator.GenRoots(false));
    for (int32_t r = 0; r < scene.roots.GetStrandCount(); ++r) {
        GuideDependency d;
        ASSERT_TRUE(scene.roots.GetGuideDependencies(r, 1, &d));
        const bool mainIsTwo = d.guideIndex[0] == 101;
        // If the main guide is 101 the other entries must be 101 as well; if it is not, none may
        // be. Both directions matter, as a root of group 1 has two guides to choose from and a
        // root of group 2 only one.
        for (int32_t k = 1; k < 3; ++k)
            EXPECT_EQ(d.guideIndex[k] == 101, mainIsTwo);
    }
}

TEST(HairFromGuides, GuideFacesRestrictRoots)
{
    for (int32_t iterations : {1, 2}) {
        Scene scene({At(88, 0.3f, 0.3f), At(90, 0.3f, 0.3f), At(110, 0.3f, 0.3f)});
        HairFromGuidesGenerator generator;
        scene.Prepare(generator, 2000);
        generator.SetValue(HairFromGuidesGenerator::ParameterUseGuideFaces, true);
        // With one iteration only the faces that hold guides take roots. A second iteration adds
        // the faces next to them.
        generator.SetValue(HairFromGuidesGenerator::ParameterGuideFacesIterationCount, iterations);
        ASSERT_TRUE(generator.GenRoots(false));
        std::vector<MeshSurfacePosition> positions(static_cast<size_t>(scene.roots.GetStrandCount()));
        ASSERT_FALSE(positions.empty());
        scene.roots.GetSurfaceDependencies(0, scene.roots.GetStrandCount(), positions.data());
        std::set<int32_t> faces;
        for (const MeshSurfacePosition& p : positions)
            faces.insert(p.faceIndex);
        if (iterations == 1) {
            EXPECT_EQ(faces, (std::set<int32_t>{88, 90, 110}));
        } else {
            EXPECT_GT(faces.size(), 3u);
            // A triangle has at most three neighbours across its edges, so one step from three
            // faces gives at most 3 + 3 * 3 = 12.
            EXPECT_LE(faces.size(), 12u);
            // The mask is written by the generator itself from the guides' faces; the test did not
            // set it.
            for (int32_t f : faces)
                EXPECT_TRUE(generator.faceMask[static_cast<size_t>(f)]);
        }
    }
    // A guide on a face the mesh no longer has is skipped.
    Scene scene({At(5000, 0.3f, 0.3f), At(90, 0.3f, 0.3f), At(-4, 0.3f, 0.3f)});
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 500);
    generator.SetValue(HairFromGuidesGenerator::ParameterUseGuideFaces, true);
    generator.SetValue(HairFromGuidesGenerator::ParameterGuideFacesIterationCount, 3);
    // Face 5000 is past the grid's 200 faces and -4 is before the first, so marking either in the
    // mask would write outside it. The guide on face 90 is enough for the call to succeed.
    EXPECT_TRUE(generator.GenRoots(false));
}

TEST(HairFromGuides, CopyInputMakesNoRoots)
{
    Scene scene(Corners());
    HairFromGuidesGenerator generator;
    scene.Prepare(generator);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::Unused);
    // No roots and still true: choosing to scatter none is a valid setting, unlike a missing mesh,
    // for which GenRoots answers false.
    EXPECT_TRUE(generator.GenRoots(false));
    EXPECT_EQ(scene.roots.GetStrandCount(), 0);
}

TEST(HairFromGuides, KeptRootsSurviveAGuideChange)
{
    Scene scene(EveryFace(200, 9));
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 500);
    ASSERT_TRUE(generator.GenRoots(false));
    const int32_t n = scene.roots.GetStrandCount();
    std::vector<int32_t> before(static_cast<size_t>(n)), after(static_cast<size_t>(n));
    scene.roots.GetStrandIds(0, n, before.data());
    // True asks for the roots already there to be kept. Neither their number nor the order of
    // their ids may change, since per-root data held elsewhere would no longer match.
    ASSERT_TRUE(generator.GenRoots(true));
    ASSERT_EQ(scene.roots.GetStrandCount(), n);
    scene.roots.GetStrandIds(0, n, after.data());
    EXPECT_EQ(before, after);
}

// ---- interpolation ----

TEST(HairFromGuides, InterpolateStrandMethods)
{
    auto mesh = MakeGrid(2, 2.0f);
    TriangleMeshAccessHandle handle(mesh);
    // Three bent guides of the same shape.
    auto bent = [](int32_t, int32_t k) {
        // Point k lies at (0.2 * k * k, 0, k), so the last one is at (1.8, 0, 3). Since the three
        // guides share this shape, any weights that add up to 1 must give it back, whatever the
        // method.
        return Vector3(0.2f * static_cast<float>(k * k), 0.0f, static_cast<float>(k));
    };
    auto guides = MakeGuides(handle, {At(0, 0.3f, 0.3f), At(2, 0.3f, 0.3f), At(5, 0.3f, 0.3f)}, 4, bent);
    Matrix34 frames[3];
    guides->GetStrandToObjectTransforms(0, 3, frames);
    HairFromGuidesGenerator generator;
    const int32_t indices[3] = {0, 1, 2};
    const float weights[3] = {0.5f, 0.25f, 0.25f};
    // The hair's frame is moved but not turned. Its strand space therefore has the axes of object
    // space, and the results can be compared with object space directions.
    Matrix34 hair = Matrix34::Identity();
    hair.SetTranslation(Vector3(1.0f, 1.0f, 0.0f));
    for (Method method : {Method::Polar, Method::Affine, Method::Segment}) {
        generator.interpolationMethod = method;
        Vector3 out[4];
        generator.InterpolateStrand(*guides, 3, indices, weights, hair, out, 4);
        for (int32_t k = 0; k < 4; ++k) {
            // The guide's shape in object space, at the hair's root.
            Matrix34 rotation = frames[0];
            // Without its translation the frame only turns the shape. The output is measured from
            // the hair's own root, so the guide's place on the mesh must not show in it.
            rotation.SetTranslation(Vector3(0.0f));
            const Vector3 expected = TransformPoint(rotation, bent(0, k));
            EXPECT_NEAR(out[k].x(), expected.x(), 1e-4f) << static_cast<int>(method) << " " << k;
            EXPECT_NEAR(out[k].y(), expected.y(), 1e-4f);
            EXPECT_NEAR(out[k].z(), expected.z(), 1e-4f);
        }
    }
    // Polar turns a tilted guide onto the hair's own normal.
    Hair tilted;
    tilted.SetStrandCount(1);
    tilted.SetGlobalStrandPointCount(3);
    tilted.SetVertexCount(3);
    tilted.SetUsesPerStrandTransformations(true);
    // The guide's frame is turned by 0.5 radians about x. Its third column, (0, -s, c), is where
    // the guide's own z axis points in object space.
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    Matrix34 frame = Matrix34::Identity();
    frame.Column(1) = Vector3(0.0f, c, s);
    frame.Column(2) = Vector3(0.0f, -s, c);
    tilted.SetStrandToObjectTransforms(0, 1, &frame);
    const Vector3 straight[3] = {Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, 0.0f, 2.0f)};
    tilted.SetVertices(0, 3, straight, IHair::CoordinateSpace::Strand);
    const int32_t one = 0;
    const float full = 1.0f;
    Vector3 out[3];
    generator.interpolationMethod = Method::Polar;
    // Polar carries the shape from the guide's frame into the hair's, so the tilt is gone and the
    // tip stands straight up at (0, 0, 2).
    generator.InterpolateStrand(tilted, 1, &one, &full, Matrix34::Identity(), out, 3);
    EXPECT_NEAR(out[2].x(), 0.0f, 1e-4f);
    EXPECT_NEAR(out[2].y(), 0.0f, 1e-4f);
    EXPECT_NEAR(out[2].z(), 2.0f, 1e-4f);
    generator.interpolationMethod = Method::Affine;
    // Affine keeps the direction the guide has in object space. The tip stays tilted at 2 * (0,
    // -s, c), about (0, -0.959, 1.755).
    generator.InterpolateStrand(tilted, 1, &one, &full, Matrix34::Identity(), out, 3);
    EXPECT_NEAR(out[2].y(), -2.0f * s, 1e-4f);
    EXPECT_NEAR(out[2].z(), 2.0f * c, 1e-4f);
}

// Hairs longer than their guides repeat guide points; the reads never leave the guide.
TEST(HairFromGuides, ShortGuidesAreReadWithinTheirPoints)
{
    Hair guide;
    guide.SetStrandCount(1);
    // Two points are the shortest guide that still has a segment, while ten are asked for below.
    guide.SetGlobalStrandPointCount(2);
    guide.SetVertexCount(2);
    const Vector3 two[2] = {Vector3(0.0f), Vector3(0.0f, 0.0f, 1.0f)};
    guide.SetVertices(0, 2, two, IHair::CoordinateSpace::Strand);
    HairFromGuidesGenerator generator;
    const int32_t index = 0;
    const float weight = 1.0f;
    for (Method method : {Method::Polar, Method::Affine, Method::Segment}) {
        generator.interpolationMethod = method;
        // A point that was not written would still be (-7, -7, -7), which is about 12.1 long and
        // fails the length check below, so the fill value also catches gaps in the output.
        std::vector<Vector3> out(10, Vector3(-7.0f));
        generator.InterpolateStrand(guide, 1, &index, &weight, Matrix34::Identity(), out.data(), 10);
        for (const Vector3& p : out) {
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
            EXPECT_LE(p.Length(), 10.0f);
        }
        // Segment is left out of the exact checks, as it is not held to repeating guide points.
        // For the other two, the tenth hair point comes to 9 * 0.2 + 0.5 = 2.3, past the guide's
        // last index 1, which is why the index has to be clamped.
        if (method != Method::Segment) {
            EXPECT_EQ(out[1], Vector3(0.0f));      // 0.5 + 0.2 -> guide point 0
            EXPECT_EQ(out[9], two[1]);              // clamped to the last point
        }
    }
}

TEST(HairFromGuides, InterpolateLengthKeepsSegmentLengths)
{
    auto mesh = MakeGrid(2, 2.0f);
    TriangleMeshAccessHandle handle(mesh);
    // Two guides bending opposite ways: their plain blend is shorter than either.
    auto guides = MakeGuides(handle, {At(0, 0.3f, 0.3f), At(2, 0.3f, 0.3f)}, 5, [](int32_t g, int32_t k) {
        // The guides mirror each other in x. At k = 4 the angle is 1.2, which puts the tips at x =
        // 3.73 and -3.73 with z = 1.45. In an even blend x cancels out, leaving the tip only 1.45
        // from the root instead of 4.
        const float a = 0.3f * static_cast<float>(k) * (g == 0 ? 1.0f : -1.0f);
        return Vector3(std::sin(a) * static_cast<float>(k), 0.0f, std::cos(a) * static_cast<float>(k));
    });
    HairFromGuidesGenerator generator;
    generator.interpolationMethod = Method::Affine;
    const int32_t indices[2] = {0, 1};
    const float weights[2] = {0.5f, 0.5f};
    Vector3 plain[5], kept[5];
    // The plain blend is taken before interpolateLength is switched on, because the check at the
    // end measures from its points.
    generator.InterpolateStrand(*guides, 2, indices, weights, Matrix34::Identity(), plain, 5);
    generator.interpolateLength = true;
    generator.InterpolateStrand(*guides, 2, indices, weights, Matrix34::Identity(), kept, 5);
    // One guide is enough to get the segment lengths, since the other is its mirror image and has
    // the same ones.
    std::vector<Vector3> g0(5);
    guides->GetStrandPoints(0, 0, 5, g0.data(), IHair::CoordinateSpace::Strand);
    for (int32_t k = 1; k < 5; ++k) {
        const float guideSegment = (g0[static_cast<size_t>(k)] - g0[static_cast<size_t>(k - 1)]).Length();
        // Measured from the previous unadjusted point.
        EXPECT_NEAR((kept[k] - plain[k - 1]).Length(), guideSegment, 1e-4f) << k;
    }
}

TEST(HairFromGuides, ChannelsAndGroupsComeFromTheGuides)
{
    Scene scene(Corners());
    Hair& guides = *scene.guides;
    guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    guides.SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
    const StrandChannelName strandName(L"thick"), vertexName(L"wet");
    guides.SetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &strandName);
    guides.SetStrandChannelNames(IHair::StrandDataType::PerVertex, 0, 1, &vertexName);
    const float strandValues[3] = {10.0f, 20.0f, 30.0f};
    guides.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, strandValues);
    // One value for each vertex of the 3 guides with 5 points.
    std::vector<float> vertexValues(15);
    for (int32_t v = 0; v < 15; ++v)
        vertexValues[static_cast<size_t>(v)] = static_cast<float>(v % 5);  // the point index
    guides.SetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 0, 15, vertexValues.data());
    guides.SetUsesStrandGroups(true);
    const int32_t groups[3] = {7, 8, 9};
    guides.SetStrandGroups(0, 3, groups);

    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 200);
    generator.guideArea = GuideArea::NClosestGuides;
    // Per-vertex channels are asked for separately, through this parameter.
    generator.SetValue(HairFromGuidesGenerator::ParameterGeneratePerVertexData, true);
    ASSERT_TRUE(scene.Run(generator));
    Hair& output = scene.output;
    const int32_t n = output.GetStrandCount();
    ASSERT_GT(n, 0);
    ASSERT_EQ(output.GetStrandChannelCount(IHair::StrandDataType::PerStrand), 1);
    ASSERT_EQ(output.GetStrandChannelCount(IHair::StrandDataType::PerVertex), 1);
    StrandChannelName name;
    output.GetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &name);
    EXPECT_EQ(name, strandName);
    ASSERT_TRUE(output.HasStrandGroups());
    std::vector<float> perStrand(static_cast<size_t>(n)), perVertex(static_cast<size_t>(n) * 5);
    std::vector<int32_t> outGroups(static_cast<size_t>(n));
    output.GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, n, perStrand.data());
    output.GetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 0, n * 5, perVertex.data());
    output.GetStrandGroups(0, n, outGroups.data());
    for (int32_t s = 0; s < n; ++s) {
        const std::vector<GuideDependencyEntry> entries = Entries(output, s);
        ASSERT_FALSE(entries.empty());
        // Per-strand values and groups are taken from the main guide alone and not blended. A hair
        // between guides 0 and 1 gets 10 or 20, never 15, and a group number could not be averaged
        // anyway.
        const int32_t mainGuide = entries[0].guideIndex - 100;
        EXPECT_EQ(perStrand[static_cast<size_t>(s)], strandValues[mainGuide]);
        EXPECT_EQ(outGroups[static_cast<size_t>(s)], groups[mainGuide]);
        // Per-vertex values are blended. Every guide holds k at its point k, so any weights that
        // add up to 1 must give k again.
        for (int32_t k = 0; k < 5; ++k)
            EXPECT_NEAR(perVertex[static_cast<size_t>(s * 5 + k)], static_cast<float>(k), 1e-4f);
    }
}

// One generator evaluated over guides that change between evaluations (shapes of the same sizes,
// other point counts, channels and groups coming and going) gives what a fresh generator gives.
TEST(HairFromGuides, EvaluationsOverChangingGuidesMatchAFreshGenerator)
{
    struct GuideState {
        int32_t points;
        float bend;
        bool channels;
    };
    // The second state keeps the sizes of the first and changes only shapes and values, so a
    // buffer reused because its size still fits would show. The third has more points and no
    // channels, the fourth has fewer points and brings channels back, and the last repeats the
    // first.
    const GuideState states[] = {{5, 0.1f, true}, {5, -0.3f, true}, {8, 0.2f, false}, {3, 0.4f, true}, {5, 0.1f, true}};
    const std::vector<MeshSurfacePosition> positions = EveryFace(200, 9);
    const int32_t guideCount = static_cast<int32_t>(positions.size());
    Scene scene(positions);
    auto prepare = [&](HairFromGuidesGenerator& generator) {
        scene.Prepare(generator, 600);
        generator.guideArea = GuideArea::NClosestGuides;
        generator.SetValue(HairFromGuidesGenerator::ParameterGeneratePerVertexData, true);
    };
    HairFromGuidesGenerator reused;
    prepare(reused);
    // Called only once. The guides keep their places and ids through all states, so the bindings
    // stay valid and only UpdateState is repeated.
    ASSERT_TRUE(reused.GenRoots(false));
    for (const GuideState& state : states) {
        scene.guides = MakeGuides(scene.handle, positions, state.points, [&](int32_t g, int32_t k) {
            const float kf = static_cast<float>(k);
            return Vector3(state.bend * static_cast<float>(g % 4) * kf * kf, 0.1f * static_cast<float>(g % 3) * kf, 0.5f * kf);
        });
        // Assigned in place, because the generator holds a pointer to this view and so follows the
        // change without another SetInputs.
        scene.view = HairGuides(*scene.guides);
        if (state.channels) {
            Hair& guides = *scene.guides;
            guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
            guides.SetStrandChannelCount(IHair::StrandDataType::PerVertex, 1);
            std::vector<float> strandValues(static_cast<size_t>(guideCount)), vertexValues(static_cast<size_t>(guideCount * state.points));
            std::vector<int32_t> groups(static_cast<size_t>(guideCount));
            for (int32_t g = 0; g < guideCount; ++g) {
                strandValues[static_cast<size_t>(g)] = state.bend * static_cast<float>(g);
                // The bend goes into the group numbers as well, so groups left over from an
                // earlier state would differ from the right ones.
                groups[static_cast<size_t>(g)] = g % 5 + static_cast<int32_t>(state.bend * 10.0f);
            }
            for (size_t v = 0; v < vertexValues.size(); ++v)
                vertexValues[v] = state.bend + static_cast<float>(v % 7);
            guides.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, guideCount, strandValues.data());
            guides.SetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 0, static_cast<int32_t>(vertexValues.size()), vertexValues.data());
            guides.SetUsesStrandGroups(true);
            guides.SetStrandGroups(0, guideCount, groups.data());
        }
        reused.UpdateState();

        Hair fresh;
        // The output needs the same switches as the scene's, or the two results would differ in
        // their storage and not because of the generator.
        fresh.SetUsesGuideDependency(true);
        fresh.SetUsesPerStrandTransformations(true);
        fresh.SetUsesSurfaceDependency(true);
        fresh.SetUsesStrandTopology(true);
        HairFromGuidesGenerator generator;
        prepare(generator);
        // prepare has just connected the new generator to scene.output, so it is given its own
        // output here; otherwise it would overwrite the result it is to be compared with. It
        // shares the roots and needs no GenRoots, as the bindings are stored there.
        generator.SetInputs(&scene.view, &fresh, &scene.roots);
        generator.UpdateState();

        const int32_t n = fresh.GetStrandCount();
        ASSERT_GT(n, 0);
        ASSERT_EQ(scene.output.GetStrandCount(), n);
        EXPECT_EQ(GetAllVertices(scene.output), GetAllVertices(fresh)) << state.points << " " << state.bend;
        // Groups left from the state before must go away when the guides have none. A fresh output
        // could not show this, so the reused one is checked directly against the state.
        ASSERT_EQ(scene.output.HasStrandGroups(), state.channels);
        if (!state.channels)
            continue;
        const int32_t vertices = fresh.GetVertexCount();
        std::vector<float> strandValues[2] = {std::vector<float>(static_cast<size_t>(n)), std::vector<float>(static_cast<size_t>(n))};
        std::vector<float> vertexValues[2] = {std::vector<float>(static_cast<size_t>(vertices)),
                                              std::vector<float>(static_cast<size_t>(vertices))};
        std::vector<int32_t> groups[2] = {std::vector<int32_t>(static_cast<size_t>(n)), std::vector<int32_t>(static_cast<size_t>(n))};
        const Hair* outputs[2] = {&scene.output, &fresh};
        for (int32_t k = 0; k < 2; ++k) {
            ASSERT_TRUE(outputs[k]->GetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, n, strandValues[k].data()));
            ASSERT_TRUE(outputs[k]->GetStrandChannelData(IHair::StrandDataType::PerVertex, 0, 0, vertices, vertexValues[k].data()));
            ASSERT_TRUE(outputs[k]->GetStrandGroups(0, n, groups[k].data()));
        }
        EXPECT_EQ(strandValues[0], strandValues[1]);
        EXPECT_EQ(vertexValues[0], vertexValues[1]);
        EXPECT_EQ(groups[0], groups[1]);
    }
}

TEST(HairFromGuides, GuideWeightsChannelMovesWeight)
{
    Scene scene(Corners());
    scene.guides = MakeGuides(scene.handle, Corners(), 3, [](int32_t g, int32_t k) {
        // Guide g leans by g per point: the tips of the three guides end at x = 0, 2 and 4, all at
        // z = 2. The x of a hair's tip therefore tells which guides went into it.
        return Vector3(static_cast<float>(g) * static_cast<float>(k), 0.0f, static_cast<float>(k));
    });
    scene.view = HairGuides(*scene.guides);
    scene.guides->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    // The channel scales the influence of a guide. At 0 for all three, the further guides give up
    // their weight, and it has to go to the main guide and not get lost.
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    scene.guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, zero);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 100);
    generator.guideArea = GuideArea::NClosestGuides;
    generator.guideWeightsChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    ASSERT_TRUE(scene.Run(generator));
    const int32_t n = scene.output.GetStrandCount();
    ASSERT_GT(n, 0);
    const std::vector<Vector3> points = GetAllVertices(scene.output, CoordinateSpace::Strand);
    for (int32_t s = 0; s < n; ++s) {
        // All weight on the main guide: the hair is the main guide's shape.
        const int32_t mainGuide = Entries(scene.output, s)[0].guideIndex - 100;
        // z would fall below 2 if the weight taken from the other guides were dropped instead of
        // moved.
        EXPECT_NEAR(points[static_cast<size_t>(s * 3 + 2)].z(), 2.0f, 1e-4f);
        EXPECT_NEAR(points[static_cast<size_t>(s * 3 + 2)].x(), 2.0f * static_cast<float>(mainGuide), 1e-4f) << s;
    }
}

TEST(HairFromGuides, DeletedGuideCollapsesOnlyItsStrands)
{
    Scene scene(Corners());
    scene.guides->SetUsesStrandGroups(true);
    const int32_t groups[3] = {4, 5, 6};
    scene.guides->SetStrandGroups(0, 3, groups);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 200);
    generator.guideArea = GuideArea::NClosestGuides;
    // With one guide per hair, losing a guide concerns only the hairs bound to it, and the others
    // must come out untouched.
    generator.guideCount_ = 1;
    // The strands then share one point count, so a collapsed strand still has 5 points and s * 5 +
    // 4 finds the tip of any strand.
    scene.output.SetUsesStrandTopology(false);
    ASSERT_TRUE(generator.GenRoots(false));
    const int32_t gone = 1;
    // Deleted after the bindings were made, so some roots still name the id 101. Guide 102 now
    // sits at index 1, which means that UpdateState has to look guides up by id; counting from 100
    // would pick the wrong one.
    ASSERT_TRUE(scene.guides->DeleteStrands(&gone, 1));
    HairCaptureLog log;
    generator.UpdateState();
    EXPECT_TRUE(log.Logged(L"because it has a non-existing guide dependency"));
    const int32_t n = scene.output.GetStrandCount();
    ASSERT_GT(n, 0);
    const std::vector<Vector3> points = GetAllVertices(scene.output, CoordinateSpace::Strand);
    std::vector<int32_t> outGroups(static_cast<size_t>(n));
    scene.output.GetStrandGroups(0, n, outGroups.data());
    int32_t collapsed = 0;
    for (int32_t s = 0; s < n; ++s) {
        // This holds the id itself, without subtracting 100, because after the deletion ids and
        // indices no longer run in step.
        const int32_t mainGuide = Entries(scene.output, s)[0].guideIndex;
        const Vector3& tip = points[static_cast<size_t>(s * 5 + 4)];
        if (mainGuide == 101) {
            EXPECT_EQ(tip, Vector3(0.0f));
            // A strand without a guide gets group 0, which none of the guides uses.
            EXPECT_EQ(outGroups[static_cast<size_t>(s)], 0);
            ++collapsed;
        } else {
            EXPECT_NEAR(tip.z(), 2.0f, 1e-4f);
            EXPECT_EQ(outGroups[static_cast<size_t>(s)], mainGuide == 100 ? 4 : 6);
        }
    }
    EXPECT_GT(collapsed, 0);
    // Both bounds are needed: some strands must have collapsed, or nothing was tested, and not all
    // of them, or one lost guide would have taken the whole hair.
    EXPECT_LT(collapsed, n);
}

// A failure inside the strand pass reaches neither the caller nor the output.
TEST(HairFromGuides, FailureInsideThePassEmptiesTheOutput)
{
    struct ThrowingHair : Hair {
        // UpdateState writes the finished points through this call, so the throw comes from within
        // the strand pass. GenRoots writes to the roots and is not affected.
        bool SetVertices(int32_t, int32_t, const Vector3*, CoordinateSpace) override
        {
            throw std::logic_error("Assert failed");
        }
    };
    // In a parallel pass the exception starts in a worker and has to be carried over to the
    // calling thread; in a serial one it rises directly. Both have to end in the same way.
    for (bool parallel : {true, false}) {
        ParallelSwitch on(parallel);
        Scene scene(Corners());
        ThrowingHair output;
        output.SetUsesGuideDependency(true);
        output.SetUsesPerStrandTransformations(true);
        output.SetUsesSurfaceDependency(true);
        output.SetUsesStrandTopology(true);
        HairFromGuidesGenerator generator;
        scene.Prepare(generator, 3000);
        // Prepare connects scene.output, so the throwing hair has to be put in its place
        // afterwards.
        generator.SetInputs(&scene.view, &output, &scene.roots);
        generator.guideArea = GuideArea::NClosestGuides;
        ASSERT_TRUE(generator.GenRoots(false));
        HairCaptureLog log;
        EXPECT_NO_THROW(generator.UpdateState());
        EXPECT_TRUE(log.Logged(L"the strands could not be generated"));
        // Strands were already counted and some may have been filled when the pass failed. An
        // empty output keeps the caller from using a half-made hair.
        EXPECT_EQ(output.GetStrandCount(), 0);
        EXPECT_EQ(output.GetVertexCount(), 0);
    }
}

TEST(HairFromGuides, HairTakesItsMainGuidesPointCount)
{
    Scene scene(Corners());
    // Guides of 3, 4 and 6 points.
    Hair& guides = *scene.guides;
    guides.SetUsesStrandTopology(true);
    // Each entry holds the first vertex and the number of points: vertices 0 to 2, 3 to 6 and 7 to
    // 12, which makes 13 without gaps.
    const StrandTopology topologies[3] = {{0, 3}, {3, 4}, {7, 6}};
    guides.SetStrandTopologies(0, 3, topologies);
    guides.SetVertexCount(13);
    std::vector<Vector3> points(13);
    for (int32_t v = 0; v < 13; ++v)
        points[static_cast<size_t>(v)] = Vector3(0.0f, 0.0f, static_cast<float>(v));
    guides.SetVertices(0, 13, points.data(), CoordinateSpace::Strand);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 200);
    generator.guideArea = GuideArea::NClosestGuides;
    ASSERT_TRUE(scene.Run(generator));
    const int32_t n = scene.output.GetStrandCount();
    ASSERT_GT(n, 0);
    std::vector<int32_t> counts(static_cast<size_t>(n));
    scene.output.GetStrandPointCounts(0, n, counts.data());
    int32_t total = 0;
    for (int32_t s = 0; s < n; ++s) {
        const int32_t mainGuide = Entries(scene.output, s)[0].guideIndex - 100;
        // Point counts are not blended either. A hair between guides of 3 and 6 points gets 3 or
        // 6, depending on which guide is the nearer.
        EXPECT_EQ(counts[static_cast<size_t>(s)], topologies[mainGuide].pointCount);
        total += counts[static_cast<size_t>(s)];
    }
    // The vertices are packed as well, with no room left between strands of different lengths.
    EXPECT_EQ(scene.output.GetVertexCount(), total);
}

TEST(HairFromGuides, DistributionChannelKeepsAShareOfTheRoots)
{
    Scene scene(Corners());
    scene.guides->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float share[3] = {0.5f, 0.5f, 0.5f};
    scene.guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, share);
    std::vector<int32_t> ids[2];
    for (int32_t run = 0; run < 2; ++run) {
        HairFromGuidesGenerator generator;
        scene.Prepare(generator, 2000);
        generator.guideArea = GuideArea::NClosestGuides;
        // The channel is read from the guides, so the share of a root comes from the guides it is
        // bound to, not from a map on the mesh.
        generator.distributionChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
        ASSERT_TRUE(scene.Run(generator));
        const int32_t n = scene.output.GetStrandCount();
        // The thinning happens in UpdateState: the roots stay complete and only the output has
        // fewer strands. For 2000 roots a chance of one half strays by about 0.011, so 0.06 is a
        // wide margin.
        EXPECT_NEAR(static_cast<float>(n) / static_cast<float>(scene.roots.GetStrandCount()), 0.5f, 0.06f);
        ids[run].resize(static_cast<size_t>(n));
        scene.output.GetStrandIds(0, n, ids[run].data());
    }
    // Which roots are kept may not change from one evaluation to the next, or hairs would flicker.
    // Two separate generators must choose the same ids.
    EXPECT_EQ(ids[0], ids[1]);
}

// A guide whose channel value is 0 keeps none of its roots; every strand kept is the root of its id.
TEST(HairFromGuides, DistributionChannelKeepsOnlyTheRootsItAllows)
{
    Scene scene(Corners());
    scene.guides->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float allowed[3] = {1.0f, 0.0f, 1.0f};
    scene.guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, allowed);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 2000);
    generator.guideArea = GuideArea::NClosestGuides;
    generator.distributionChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    ASSERT_TRUE(scene.Run(generator));
    const int32_t n = scene.output.GetStrandCount(), rootCount = scene.roots.GetStrandCount();
    ASSERT_GT(n, 0);
    // Some roots must have been dropped, since otherwise strand and root indices would still agree
    // and the check by id below would prove little.
    ASSERT_LT(n, rootCount);
    std::vector<int32_t> ids(static_cast<size_t>(n)), rootIds(static_cast<size_t>(rootCount));
    scene.output.GetStrandIds(0, n, ids.data());
    scene.roots.GetStrandIds(0, rootCount, rootIds.data());
    const std::vector<Vector3> points = RootPoints(*scene.mesh, scene.output), rootPoints = RootPoints(*scene.mesh, scene.roots);
    for (int32_t s = 0; s < n; ++s) {
        EXPECT_NE(Entries(scene.output, s)[0].guideIndex, 101) << s;
        // After thinning, strand s is no longer root s, so its root is found by id. Comparing the
        // places then shows that ids and surface positions were moved together.
        const auto root = std::find(rootIds.begin(), rootIds.end(), ids[static_cast<size_t>(s)]);
        ASSERT_NE(root, rootIds.end()) << s;
        EXPECT_EQ(points[static_cast<size_t>(s)], rootPoints[static_cast<size_t>(root - rootIds.begin())]) << s;
    }
}

TEST(HairFromGuides, ThinnedRootsKeepTheirPerVertexTextureCoordinates)
{
    Scene scene(Corners());
    scene.guides->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    const float share[3] = {0.5f, 0.5f, 0.5f};
    scene.guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, share);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 400);
    generator.guideArea = GuideArea::NClosestGuides;
    generator.distributionChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    ASSERT_TRUE(generator.GenRoots(false));
    // Per-vertex root coordinates (root index, point), as a host or the roots cache may give them.
    Hair& roots = scene.roots;
    const int32_t rootCount = roots.GetStrandCount();
    ASSERT_GT(rootCount, 0);
    // The roots get a layout of 5 points each, as many as the guides have, because per-vertex
    // coordinates need vertices to belong to.
    roots.SetUsesStrandTopology(true);
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> coordinates;
    for (int32_t r = 0; r < rootCount; ++r) {
        topologies.push_back({5 * r, 5});
        // The value tells where it came from: x is the root and y the point. Any mix-up between
        // strands or points can be read off the result.
        for (int32_t p = 0; p < 5; ++p)
            coordinates.emplace_back(static_cast<float>(r), static_cast<float>(p), 0.0f);
    }
    roots.SetStrandTopologies(0, rootCount, topologies.data());
    roots.SetVertexCount(5 * rootCount);
    // The new channel goes behind those the roots already have, so their coordinates are not
    // overwritten.
    const int32_t channel = roots.GetTextureCoordinateChannelCount();
    roots.SetTextureCoordinateChannelCount(channel + 1);
    roots.SetTextureCoordinates(channel, 0, 5 * rootCount, coordinates.data(), IHair::StrandDataType::PerVertex);
    std::vector<int32_t> rootIds(static_cast<size_t>(rootCount));
    roots.GetStrandIds(0, rootCount, rootIds.data());

    generator.UpdateState();
    Hair& output = scene.output;
    const int32_t n = output.GetStrandCount();
    ASSERT_GT(n, 0);
    ASSERT_LT(n, rootCount);
    ASSERT_EQ(output.GetTextureCoordinateChannelCount(), channel + 1);
    EXPECT_EQ(output.GetTextureCoordinateDataType(channel), IHair::StrandDataType::PerVertex);
    std::vector<Vector3> written(static_cast<size_t>(output.GetVertexCount()));
    ASSERT_TRUE(output.GetTextureCoordinates(channel, 0, output.GetVertexCount(), written.data(),
                                             IHair::StrandDataType::PerVertex));
    std::vector<int32_t> ids(static_cast<size_t>(n)), firsts(static_cast<size_t>(n));
    output.GetStrandIds(0, n, ids.data());
    output.GetStrandFirstVertexIndices(0, n, firsts.data());
    for (int32_t e = 0; e < n; ++e) {
        // Finds the root's old index from the id. A copy that used the strand's own index would go
        // wrong from the first dropped root on: if root 0 is dropped, strand 0 must show an x of
        // at least 1.
        const auto root = std::find(rootIds.begin(), rootIds.end(), ids[static_cast<size_t>(e)]) - rootIds.begin();
        for (int32_t p = 0; p < 5; ++p) {
            // Read at the strand's own first vertex in the output, while the value must still name
            // the root's place before thinning.
            const Vector3& value = written[static_cast<size_t>(firsts[static_cast<size_t>(e)] + p)];
            EXPECT_EQ(value.x(), static_cast<float>(root));
            EXPECT_EQ(value.y(), static_cast<float>(p));
        }
    }
}

TEST(HairFromGuides, UvSpaceNeedsTextureCoordinates)
{
    for (bool uvs : {true, false}) {
        auto mesh = MakeGrid(10, 10.0f, uvs);
        TriangleMeshAccessHandle handle(mesh);
        auto guides = MakeStraightGuides(handle, Corners(), 3, 1.0f);
        HairGuides view(*guides);
        Hair roots, output;
        roots.SetDistributionMesh(handle);
        output.SetUsesGuideDependency(true);
        HairFromGuidesGenerator generator;
        generator.SetInputs(&view, &output, &roots);
        generator.SetDistributionMesh(handle);
        // This distribution needs no texture coordinates itself, so a refusal can only come from
        // the request to interpolate in UV space.
        generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
        generator.count = 200;
        generator.guideArea = GuideArea::NClosestGuides;
        generator.autoParting = false;
        generator.SetValue(HairFromGuidesGenerator::ParameterInterpolateGuidesInUvSpace, true);
        HairCaptureLog log;
        // Both rounds use the same settings and only the mesh differs, so the answer, the roots
        // and the message must follow uvs.
        EXPECT_EQ(generator.GenRoots(false), uvs);
        EXPECT_EQ(roots.GetStrandCount() > 0, uvs);
        EXPECT_EQ(log.Logged(L"Cannot interpolate in UV space because mesh does not contain texture coordinates."), !uvs);
    }
}

TEST(HairFromGuides, RootsAreNotReportedFreshWithoutAUsableMesh)
{
    struct Case {
        const char* name;
        RootDistribution method;
        bool mesh;
        bool uvs;
    };
    const Case cases[] = {
        {"no mesh", RootDistribution::RandomArea, false, true},
        {"uniform without a UV channel", RootDistribution::Uniform, true, false},
        {"random UV without a UV channel", RootDistribution::RandomUV, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(Corners());
        HairFromGuidesGenerator generator;
        scene.Prepare(generator, 50);
        // A good run comes first, so there are roots that a failed run could wrongly pass off as
        // its own.
        ASSERT_TRUE(generator.GenRoots(false));
        const int32_t kept = scene.roots.GetStrandCount();
        ASSERT_GT(kept, 0);
        // The roots of that evaluation must not pass for fresh ones of this one.
        generator.SetDistributionMesh(c.mesh ? TriangleMeshAccessHandle(MakeGrid(10, 10.0f, c.uvs))
                                             : TriangleMeshAccessHandle());
        generator.distributionMethod = static_cast<int32_t>(c.method);
        // Both forms of the call have to refuse: scattering new roots needs the mesh, and so does
        // binding the ones that are kept.
        EXPECT_FALSE(generator.GenRoots(false));
        EXPECT_FALSE(generator.GenRoots(true));
        // A refused call leaves the old roots in place. The answer false is the only sign that
        // they are out of date, so a caller must not go by the strand count.
        EXPECT_EQ(scene.roots.GetStrandCount(), kept);
    }
}

TEST(HairFromGuides, InstanceModeRepeatsTheMainGuide)
{
    Scene scene(Corners());
    scene.guides = MakeGuides(scene.handle, Corners(), 3, [](int32_t g, int32_t k) {
        return Vector3(static_cast<float>(g) * static_cast<float>(k), 0.0f, static_cast<float>(k));
    });
    scene.view = HairGuides(*scene.guides);
    // In this mode strands repeat a guide's points, and with topology off one point count serves
    // all of them.
    scene.output.SetUsesStrandTopology(false);
    HairFromGuidesGenerator generator;
    scene.Prepare(generator, 100);
    generator.guideArea = GuideArea::NClosestGuides;
    generator.instanceGuides = true;
    EXPECT_FALSE(scene.output.GetInstanceFlag());
    ASSERT_TRUE(scene.Run(generator));
    // 3 guides of 3 points give 9 vertices however many hairs there are. Without instancing it
    // would be 3 for each strand.
    EXPECT_EQ(scene.output.GetVertexCount(), 9);
    EXPECT_EQ(scene.output.GetGlobalStrandPointCount(), 3);
    // The flag was false before the run, so it is the generator that tells readers of the output
    // that the vertices are the guides' own.
    EXPECT_TRUE(scene.output.GetInstanceFlag());
}

TEST(HairFromGuides, PlainEntryOverAPolygonMesh)
{
    // A 4 x 4 plane of quads, guides grown at some of its triangles.
    Geometry::PolygonMesh plane;
    auto grid = MakeGrid(4, 4.0f);
    std::vector<int32_t> counts(16, 4), indices;
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i) {
            // A row of 4 cells has 5 vertices, so the one above a is a + 5. The quad a, a + 1, a +
            // 6, a + 5 goes once around its cell, and the first cell is 0, 1, 6, 5.
            const int32_t a = j * 5 + i;
            for (int32_t v : {a, a + 1, a + 6, a + 5})
                indices.push_back(v);
        }
    ASSERT_TRUE(plane.Set(grid->triangles.vertices.data(), 25, counts.data(), 16, indices.data(), nullptr, 0, nullptr));
    // The guides store face indices, so they need the triangles made from this very plane: 16
    // quads give the 32 faces used below.
    auto triangles = DistributionTriangleMesh::FromPolygonMesh(plane);
    TriangleMeshAccessHandle handle(triangles);
    auto guides = MakeStraightGuides(handle, EveryFace(32, 3), 6, 1.0f);
    Hair output;
    ASSERT_TRUE(InterpolateHairFromGuides(*guides, plane, 500, output));
    const int32_t n = output.GetStrandCount();
    // 500 roots are asked for, but with the default area those outside every circle are dropped,
    // so only a lower bound is checked.
    EXPECT_GT(n, 250);
    EXPECT_EQ(output.GetVertexCount(), n * 6);
    const Geometry::Box<3, float> box = output.GetBoundingBox();
    EXPECT_GE(box.min().x(), -1e-4f);
    // The guides stand straight up, so their hairs do not lean out over the edge of the plane,
    // which is 4 wide.
    EXPECT_LE(box.max().x(), 4.0f + 1e-4f);
    EXPECT_NEAR(box.max().z(), 1.0f, 1e-3f);
    // Too few guides for the chosen area empties the output.
    Core::ParameterContainer parameters(GetHairFromGuidesOperatorDefinition());
    parameters.SetValue(parameters.GetParameterIndex("guideArea"), 0);
    auto one = MakeStraightGuides(handle, EveryFace(2, 3), 6, 1.0f);
    EXPECT_FALSE(InterpolateHairFromGuides(*one, plane, 500, parameters, output));
    EXPECT_EQ(output.GetStrandCount(), 0);
    // A count no memory could hold (a settings file's 2e9) answers false with the reason.
    ASSERT_TRUE(InterpolateHairFromGuides(*guides, plane, 500, output));
    HairCaptureLog log;
    EXPECT_FALSE(InterpolateHairFromGuides(*guides, plane, 2000000000, output));
    // The output was filled again just before, so these zeros show that the refused request
    // cleared it.
    EXPECT_EQ(output.GetStrandCount(), 0);
    EXPECT_EQ(output.GetVertexCount(), 0);
    EXPECT_TRUE(log.Logged(L"requested count of 2000000000 roots"));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
