/*
 * Checks the generator that grows straight guides on a mesh, first through its own fields and
 * calls, then through the plain entry that takes a polygon mesh and named parameters. A run has
 * two steps: GenRoots places the roots by the chosen distribution and UpdateState gives them their
 * points. The generator writes into a hair it does not own, so the tests read results from that
 * hair, and strand ids tie a guide to its root across runs. Refused runs must answer false and
 * leave earlier guides in place, and the last test compares serial and threaded runs bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <tbb/global_control.h>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/polygonmesh.h"
#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/stringtools.h"
#include "nativetools/parallel.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetAllVertices;

using Testing::Handle;
using Testing::MakeGrid;

// A hair prepared for the generator: it carries the mesh, and the transformation per strand is
// switched on before any root is made, so that points can be read both in strand space and in
// object space.
struct Guides {
    explicit Guides(std::shared_ptr<const IHostTriangleMesh> mesh)
    {
        hair.SetDistributionMesh(Handle(std::move(mesh)));
        hair.SetUsesPerStrandTransformations(true);
    }
    Hair hair;
};

// Takes the distance of the last point from the strand's origin as its length, which is right only
// for straight guides that start at the origin of strand space. Keying by id instead of index lets
// two runs with different numbers of guides be compared.
std::map<int32_t, float> LengthsById(const IHair& hair)
{
    std::map<int32_t, float> lengths;
    const int32_t n = hair.GetStrandCount();
    std::vector<int32_t> ids(static_cast<size_t>(n));
    hair.GetStrandIds(0, n, ids.data());
    for (int32_t s = 0; s < n; ++s) {
        // One point count for the whole hair: this helper does not serve hairs whose strands
        // differ in their number of points.
        const int32_t count = hair.GetGlobalStrandPointCount();
        Vector3 tip;
        hair.GetStrandPoints(s, count - 1, 1, &tip, IHair::CoordinateSpace::Strand);
        lengths[ids[static_cast<size_t>(s)]] = tip.Length();
    }
    return lengths;
}

TEST(GuidesFromMesh, NullGuidesThrow)
{
    EXPECT_THROW(GuidesFromMeshGenerator(nullptr), std::invalid_argument);
}

TEST(GuidesFromMesh, GrowsStraightGuidesOnTheSurface)
{
    Guides guides(MakeGrid(4, 10.0f));
    GuidesFromMeshGenerator generator(&guides.hair);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    generator.count = 50;
    generator.length = 50.0f;
    generator.lengthRandomness = 0.0f;
    EXPECT_TRUE(generator.GenRoots());
    EXPECT_TRUE(generator.UpdateState());
    ASSERT_EQ(guides.hair.GetStrandCount(), 50);
    // 50 guides of 10 points; pointCount is not set here, so this also pins its default.
    EXPECT_EQ(guides.hair.GetVertexCount(), 500);
    EXPECT_TRUE(guides.hair.HasStrandIds());
    const std::vector<Vector3> strand = GetAllVertices(guides.hair, IHair::CoordinateSpace::Strand);
    // Only the first guide is looked at here. Its 10 points make 9 equal segments, so point 3
    // stands at 50 * 3 / 9, about 16.67.
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_NEAR(strand[static_cast<size_t>(i)].z(), 50.0f * static_cast<float>(i) / 9.0f, 1e-4f);
    // In object space the roots lie on the plane and the guides stand along its normal.
    const std::vector<Vector3> object = GetAllVertices(guides.hair, IHair::CoordinateSpace::Object);
    // Guide s owns the points from s * 10 to s * 10 + 9, the first being its root and the last its
    // tip.
    for (int32_t s = 0; s < 50; ++s) {
        const Vector3& root = object[static_cast<size_t>(s) * 10];
        const Vector3& tip = object[static_cast<size_t>(s) * 10 + 9];
        EXPECT_NEAR(root.z(), 0.0f, 1e-4f);
        EXPECT_GE(root.x(), -1e-4f);
        EXPECT_LE(root.x(), 10.0001f);
        EXPECT_NEAR(tip.z(), 50.0f, 1e-3f);
    }
}

TEST(GuidesFromMesh, LengthRandomnessIsFixedPerId)
{
    Guides guides(MakeGrid(6));
    GuidesFromMeshGenerator generator(&guides.hair);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::Vertex);
    generator.length = 50.0f;
    generator.lengthRandomness = 0.2f;
    generator.GenRoots();
    generator.UpdateState();
    const std::map<int32_t, float> all = LengthsById(guides.hair);
    // A grid of 6 by 6 cells has 7 * 7 = 49 vertices, and the Vertex distribution puts one guide
    // on each. Equal ids would merge in the map and lower this count, so it also shows that the
    // ids are distinct.
    ASSERT_EQ(all.size(), 49u);
    float shortest = 50.0f;
    for (const auto& [id, length] : all) {
        // Randomness only shortens: 0.2 allows lengths from 0.8 * 50 = 40 up to the full 50.
        EXPECT_GT(length, 0.8f * 50.0f - 1e-4f);
        EXPECT_LE(length, 50.0f + 1e-4f);
        shortest = std::min(shortest, length);
    }
    // If the randomness were not applied, every length would be 50 and the range check above would
    // still pass; this line would not.
    EXPECT_LT(shortest, 48.0f);
    // With half the faces masked out, the remaining guides keep the lengths of their ids.
    generator.useFaceMask = true;
    generator.faceMask.assign(36, false);
    for (int32_t f = 0; f < 36; f += 2)
        generator.faceMask[static_cast<size_t>(f)] = true;
    generator.GenRoots();
    generator.UpdateState();
    const std::map<int32_t, float> some = LengthsById(guides.hair);
    EXPECT_LT(some.size(), all.size());
    // at() throws for an id that the first run did not have, so the second run may not invent ids
    // either.
    for (const auto& [id, length] : some)
        EXPECT_FLOAT_EQ(length, all.at(id));
}

TEST(GuidesFromMesh, FailuresAnswerFalseAndKeepTheGuides)
{
    Guides guides(MakeGrid(2, 1.0f, false));
    GuidesFromMeshGenerator generator(&guides.hair);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::Vertex);
    ASSERT_TRUE(generator.GenRoots());
    generator.UpdateState();
    // A grid of 2 by 2 cells has 9 vertices. The same 9 guides must still be there after each
    // refused run below.
    ASSERT_EQ(guides.hair.GetStrandCount(), 9);
    // Uniform and RandomUV need texture coordinates.
    for (int32_t method : {0, 1}) {
        generator.distributionMethod = method;
        EXPECT_FALSE(generator.GenRoots()) << method;
        EXPECT_EQ(guides.hair.GetStrandCount(), 9);
    }
    // A mesh without faces.
    generator.SetDistributionMesh(Handle(std::make_shared<DistributionTriangleMesh>()));
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    EXPECT_FALSE(generator.GenRoots());
    EXPECT_EQ(guides.hair.GetStrandCount(), 9);
    // An empty handle, meaning no mesh at all, is refused in the same way as a mesh without faces.
    generator.SetDistributionMesh(TriangleMeshAccessHandle());
    EXPECT_FALSE(generator.GenRoots());
    EXPECT_EQ(guides.hair.GetStrandCount(), 9);
}

TEST(GuidesFromMesh, PointCountsBelowTwoAreRaisedToTwo)
{
    // Straight guides space their points by i / (pointCount - 1), which would divide by zero for a
    // single point, hence the check below that the coordinates are finite.
    for (int32_t points : {1, 0, -3}) {
        Guides guides(MakeGrid(2));
        GuidesFromMeshGenerator generator(&guides.hair);
        generator.distributionMethod = static_cast<int32_t>(RootDistribution::FaceCenter);
        generator.pointCount = points;
        generator.GenRoots();
        EXPECT_TRUE(generator.UpdateState());
        EXPECT_EQ(guides.hair.GetGlobalStrandPointCount(), 2);
        for (const Vector3& p : GetAllVertices(guides.hair, IHair::CoordinateSpace::Strand))
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(std::isfinite(p[i]));
    }
}

TEST(GuidesFromMesh, DistributionMapThinsTheRoots)
{
    Guides guides(MakeGrid(4));
    GuidesFromMeshGenerator generator(&guides.hair);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomUV);
    generator.count = 200;
    // The map is 0 everywhere, so no root is kept; inverted it counts as 1 and the 200 roots asked
    // for stay, give or take one.
    Tavrin::Kavrilon::ConstantTextureMap black(Vector3(0.0f));
    generator.distributionMap = TextureMapInput(&black, false);
    generator.GenRoots();
    EXPECT_EQ(guides.hair.GetStrandCount(), 0);
    generator.invertDistributionMap = true;
    generator.GenRoots();
    EXPECT_NEAR(static_cast<double>(guides.hair.GetStrandCount()), 200.0, 1.0);
    // A ramp along u keeps more roots where the map is bright.
    Tavrin::Kavrilon::UvRampTextureMap ramp(0, 0.0f, 1.0f);
    generator.distributionMap = TextureMapInput(&ramp, false);
    generator.invertDistributionMap = false;
    generator.count = 2000;
    generator.GenRoots();
    generator.UpdateState();
    int32_t left = 0, right = 0;
    // The mesh is flat at z = 0 and guides rise from it, so a z of exactly 0 picks out the roots.
    // The grid is 1 wide, which puts its middle at x = 0.5.
    for (const Vector3& p : GetAllVertices(guides.hair, IHair::CoordinateSpace::Object))
        if (p.z() == 0.0f)
            (p.x() < 0.5f ? left : right) += 1;
    // Kept in proportion to a ramp from 0 to 1, about a quarter of the left half's roots and three
    // quarters of the right half's remain. That is a ratio near 3, so asking for more than 2
    // leaves room for chance.
    EXPECT_GT(right, 2 * left);
}

TEST(GuidesFromMesh, UnusedClearsTheGuides)
{
    Guides guides(MakeGrid(2));
    GuidesFromMeshGenerator generator(&guides.hair);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::Vertex);
    // Roots have to exist first; otherwise the zero counts at the end would not show that anything
    // was cleared.
    generator.GenRoots();
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::Unused);
    EXPECT_TRUE(generator.GenRoots());
    EXPECT_TRUE(generator.UpdateState());
    EXPECT_EQ(guides.hair.GetStrandCount(), 0);
    EXPECT_EQ(guides.hair.GetVertexCount(), 0);
}

TEST(GuidesFromMesh, ParametersByNameThroughThePlainEntry)
{
    // A cube of six quads.
    Geometry::PolygonMesh cube;
    const Vector3 vertices[] = {Vector3(-1, -1, -1), Vector3(1, -1, -1), Vector3(1, 1, -1), Vector3(-1, 1, -1),
                                Vector3(-1, -1, 1),  Vector3(1, -1, 1),  Vector3(1, 1, 1),  Vector3(-1, 1, 1)};
    const int32_t counts[] = {4, 4, 4, 4, 4, 4};
    const int32_t indices[] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    ASSERT_TRUE(cube.Set(vertices, 8, counts, 6, indices, nullptr, 0, nullptr));
    // A new container holds the definition's defaults, and whatever is not set below keeps them.
    // Values are set by index, so each name is looked up first.
    Core::ParameterContainer parameters(GetGuidesFromMeshOperatorDefinition());
    parameters.SetValue(parameters.GetParameterIndex("distribution"), 2);
    parameters.SetValue(parameters.GetParameterIndex("count"), 120);
    parameters.SetValue(parameters.GetParameterIndex("length"), 3.0f);
    parameters.SetValue(parameters.GetParameterIndex("pointCount"), 5);
    parameters.SetValue(parameters.GetParameterIndex("randomSeed"), 4);
    Hair guides;
    EXPECT_TRUE(GrowGuidesOnPolygonMesh(cube, parameters, guides));
    EXPECT_NEAR(static_cast<double>(guides.GetStrandCount()), 120.0, 1.0);
    EXPECT_EQ(guides.GetGlobalStrandPointCount(), 5);
    const Geometry::Box<3, float> box = guides.GetBoundingBox();
    // The cube ends at 1 on each axis and its guides are at most 3 long, so no point can lie
    // beyond 1 + 3 = 4, while guides on the side faces have to reach well past 1.
    EXPECT_GT(box.max().x(), 1.5f);
    EXPECT_LT(box.min().x(), -1.5f);
    EXPECT_LE(box.max().x(), 4.0001f);
    // The default "Even" distribution also works through the entry.
    Core::ParameterContainer defaults(GetGuidesFromMeshOperatorDefinition());
    Hair even;
    EXPECT_TRUE(GrowGuidesOnPolygonMesh(cube, defaults, even));
    EXPECT_EQ(even.GetStrandCount(), 300);
}

// firstVertex takes the place of the corner (-1, -1, -1) before scaling, so a test can put one bad
// coordinate into an otherwise good cube. A scale of 0 moves the eight corners onto one point,
// which leaves the faces without area.
Geometry::PolygonMesh MakeCube(float scale, const Vector3& firstVertex)
{
    Geometry::PolygonMesh cube;
    const Vector3 vertices[] = {firstVertex * scale,         Vector3(1, -1, -1) * scale, Vector3(1, 1, -1) * scale,
                                Vector3(-1, 1, -1) * scale,  Vector3(-1, -1, 1) * scale, Vector3(1, -1, 1) * scale,
                                Vector3(1, 1, 1) * scale,    Vector3(-1, 1, 1) * scale};
    const int32_t counts[] = {4, 4, 4, 4, 4, 4};
    const int32_t indices[] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    EXPECT_TRUE(cube.Set(vertices, 8, counts, 6, indices, nullptr, 0, nullptr));
    return cube;
}

// Settings that are not numbers are refused before the guides are touched; a mesh with a point that
// is not a number, or without area, makes no guides and says so.
TEST(GuidesFromMesh, NotNumbersAndFlatMeshesMakeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Geometry::PolygonMesh cube = MakeCube(1.0f, Vector3(-1, -1, -1));
    Core::ParameterContainer defaults(GetGuidesFromMeshOperatorDefinition());
    Hair guides;
    // Good guides are made first, so that the refused runs below have something they could damage.
    ASSERT_TRUE(GrowGuidesOnPolygonMesh(cube, defaults, guides));
    const std::vector<Vector3> before = GetAllVertices(guides, IHair::CoordinateSpace::Object);
    for (const auto& [name, value] : {std::pair{"length", nan}, {"length", inf}, {"lengthRandomness", -inf}}) {
        // A new container for each round keeps the bad value of one round out of the next, so the
        // log message can only be about the setting named here.
        Core::ParameterContainer parameters(GetGuidesFromMeshOperatorDefinition());
        parameters.SetValue(parameters.GetParameterIndex(name), value);
        Tavrin::Kavrilon::Testing::HairCaptureLog log;
        EXPECT_FALSE(GrowGuidesOnPolygonMesh(cube, parameters, guides)) << name << " " << value;
        EXPECT_TRUE(log.Logged(L"parameter " + Utf8ToUtf16(name) + L" is not a finite number")) << name;
        // Comparing floats for equality works because the good run gave only numbers; a NaN among
        // them would make the list differ even from itself.
        EXPECT_EQ(GetAllVertices(guides, IHair::CoordinateSpace::Object), before) << name;
    }
    const std::pair<Geometry::PolygonMesh, const wchar_t*> meshes[] = {
        {MakeCube(1.0f, Vector3(nan, -1, -1)), L"not a finite point"},
        {MakeCube(1.0f, Vector3(-1, inf, -1)), L"not a finite point"},
        {MakeCube(0.0f, Vector3(-1, -1, -1)), L"no guides were made"},
    };
    for (const auto& [mesh, message] : meshes) {
        // Starts empty, so the strand count of 0 below means that the bad mesh added nothing.
        Hair made;
        Tavrin::Kavrilon::Testing::HairCaptureLog log;
        EXPECT_FALSE(GrowGuidesOnPolygonMesh(mesh, defaults, made)) << Utf16ToUtf8(message);
        EXPECT_EQ(made.GetStrandCount(), 0);
        EXPECT_TRUE(log.Logged(message)) << Utf16ToUtf8(message);
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Guides, their ids, roots and shapes, are the same with the switch on or off and on any thread count.
TEST(GuidesFromMesh, GuidesDoNotDependOnThreads)
{
    auto mesh = Testing::MakeSphere(24, 32, 5.0f);
    std::vector<std::vector<Vector3>> points;
    std::vector<std::vector<int32_t>> ids;
    // Three rounds: the switch off, the switch on with one thread, and the switch on with up to 8
    // threads.
    for (const auto& [parallel, threads] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 8}}) {
        // The limit holds only while this object lives, so it ends with the round.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        // The switch is global to the program, so its old value is put back at the end of the
        // round for the tests that run later.
        const bool previous = ParallelForEnabled;
        ParallelForEnabled = parallel;
        for (int32_t method : {0, 2, 7}) {
            Guides guides(mesh);
            GuidesFromMeshGenerator generator(&guides.hair);
            generator.distributionMethod = method;
            generator.count = 2000;
            generator.SetRandomSeed(3);
            generator.GenRoots();
            generator.UpdateState();
            points.push_back(GetAllVertices(guides.hair, IHair::CoordinateSpace::Object));
            std::vector<int32_t> strandIds(static_cast<size_t>(guides.hair.GetStrandCount()));
            guides.hair.GetStrandIds(0, guides.hair.GetStrandCount(), strandIds.data());
            ids.push_back(strandIds);
        }
        ParallelForEnabled = previous;
    }
    // Three methods per round fill the lists in order, so entries 0 to 2 are the serial results
    // and entry k is compared with entry k % 3. Entry 7, method 2 of the third round, is held
    // against entry 1.
    for (size_t k = 3; k < points.size(); ++k) {
        // Two empty lists would be equal too, so a run that made no guides must not pass for a
        // match.
        EXPECT_FALSE(ids[k].empty());
        EXPECT_EQ(ids[k], ids[k % 3]) << k;
        EXPECT_EQ(points[k], points[k % 3]) << k;
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
