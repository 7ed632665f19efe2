/*
 * Exercises InternalHairGrounder, which attaches strand roots to the nearest point of a mesh by
 * rewriting their surface dependency and strand frame. The expected rule is that points stay where
 * they are in object space while the frame beneath them moves; only the root point may shift, when
 * moveRootsToSurface is set. The hairs are therefore built with a distribution mesh, surface
 * dependencies and per-strand transforms first, and are moved off the mesh afterwards. One group
 * of tests checks positions on a simple square, another compares two hair classes bit by bit, and
 * the rest cover refused inputs and the barycentric helper.
 */
#include "operators/shaping/hairgrounder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/hairfromguidestestdata.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;

// The diagonal from (0, 0) to (10, 10) splits the square: face 0 holds the points with x above y
// and face 1 those with y above x. The single map channel has one vertex that all six face corners
// refer to.
std::shared_ptr<TriangleMesh> MakeSquare()
{
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    TriangleMesh::MapChannel colour;
    colour.vertices = {{1, 1, 1}};
    colour.faces = {0, 0, 0, 0, 0, 0};
    mesh->mapChannels = {colour};
    return mesh;
}

// Two strands standing on the square, then moved off it in object space.
std::unique_ptr<Hair> MakeMovedHair(const TriangleMeshAccessHandle& mesh)
{
    auto hair = MakeHair({StraightStrand(3), StraightStrand(3)});
    hair->SetDistributionMesh(mesh);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    // Weight 1 on the first corner puts both roots at the origin, since corner 0 is shared by the
    // two faces. The real roots set below lie elsewhere, so attaching them has to change the
    // weights.
    const MeshSurfacePosition roots[2] = {{0, Vector3(1.0f, 0.0f, 0.0f)}, {1, Vector3(1.0f, 0.0f, 0.0f)}};
    hair->SetSurfaceDependencies(0, 2, roots);
    // Brings the strand transforms in line with the new dependencies before the object-space
    // writes below, which depend on them.
    hair->ValidateStrandTransformations(true);
    const std::vector<Vector3> moved0 = {{2, 3, 1}, {2, 3, 2}, {2, 3, 3}};
    // Both roots have y above x, so their nearest points lie on face 1. Strand 0 hovers 1 unit
    // over (2, 3) and strand 1 half a unit over (7, 8).
    const std::vector<Vector3> moved1 = {{7, 8, 0.5f}, {7, 8, 1.5f}, {7, 9, 2}};
    hair->SetStrandPoints(0, 0, 3, moved0.data(), CoordinateSpace::Object);
    hair->SetStrandPoints(1, 0, 3, moved1.data(), CoordinateSpace::Object);
    return hair;
}

MeshSurfacePosition Dependency(const IHair& hair, int32_t strand)
{
    MeshSurfacePosition position;
    hair.GetSurfaceDependencies(strand, 1, &position);
    return position;
}

TEST(InternalHairGrounder, RootsFindTheirNearestSurfacePointAndStrandsKeepTheirShape)
{
    const TriangleMeshAccessHandle mesh(MakeSquare());
    for (bool moveRoots : {false, true}) {
        SCOPED_TRACE(moveRoots);
        auto hair = MakeMovedHair(mesh);
        const std::vector<Vector3> before0 = GetPoints(*hair, 0, CoordinateSpace::Object);
        InternalHairGrounder::Parameters params;
        params.moveRootsToSurface = moveRoots;
        InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, params);
        Matrix34 frame;
        ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 1, &frame));
        // The frame goes to the foot of the root on the surface whether or not the root point
        // itself is moved there.
        ExpectPointsNear({frame.GetTranslation()}, {Vector3(2, 3, 0)});
        const MeshSurfacePosition root = Dependency(*hair, 0);
        EXPECT_EQ(root.faceIndex, 1);
        // Face 1 has corners (0, 0), (10, 10) and (0, 10). For (2, 3), x gives 10 * b1 = 2 and y
        // gives 10 * (b1 + b2) = 3, hence weights 0.7, 0.2 and 0.1.
        ExpectPointsNear({root.barycentricCoordinate}, {Vector3(0.7f, 0.2f, 0.1f)});
        std::vector<Vector3> after0 = GetPoints(*hair, 0, CoordinateSpace::Object);
        if (moveRoots) {
            ExpectPointsNear({after0[0]}, {Vector3(2, 3, 0)});
            // The root is the one point allowed to differ. Once it is checked, the old value is
            // put back so that a single comparison covers the rest of the strand in both modes.
            after0[0] = before0[0];
        }
        ExpectPointsNear(after0, before0);
    }
}

TEST(InternalHairGrounder, OnlyChosenOrAppendedStrandsAreAttached)
{
    const TriangleMeshAccessHandle mesh(MakeSquare());
    struct Case {
        const char* name;
        int32_t first;
        std::vector<bool> flags;
        bool strand0Changes;
        bool strand1Changes;
    };
    // The flags are indexed by strand, and an empty list selects every strand from the first index
    // on. A first index of 2 equals the strand count, which is a valid empty range and not an
    // error.
    for (const Case& c : {Case{"appended strands only", 1, {}, false, true},
                          Case{"flag clear keeps the dependency", 0, {false, true}, false, true},
                          Case{"past the end", 2, {}, false, false}}) {
        SCOPED_TRACE(c.name);
        auto hair = MakeMovedHair(mesh);
        const MeshSurfacePosition old0 = Dependency(*hair, 0), old1 = Dependency(*hair, 1);
        const std::vector<Vector3> before = GetAllVertices(*hair);
        InternalHairGrounder::Parameters params;
        params.firstStrandIndex = c.first;
        params.applyToRoot = c.flags;
        InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, params);
        // The weights are compared and not the face, because strand 1 is on face 1 before and
        // after. Its weights go from (1, 0, 0) to (0.2, 0.7, 0.1).
        EXPECT_EQ(Dependency(*hair, 0).barycentricCoordinate != old0.barycentricCoordinate, c.strand0Changes);
        EXPECT_EQ(Dependency(*hair, 1).barycentricCoordinate != old1.barycentricCoordinate, c.strand1Changes);
        ExpectPointsNear(GetAllVertices(*hair), before, 1e-5f);
    }
}

// A hair of another class keeps its strands' shapes through the whole-range read and write.
class WholeRangeGroundedHair final : public Hair {};

// Strands of the given point counts on a flat grid, rooted on shared corners and edges (where faces
// tie) and inside faces, their roots then moved by small and large steps, some into the surface.
template <class HairType>
std::unique_ptr<Hair> MakeTiedGridHair(const TriangleMeshAccessHandle& grid, int32_t faceCount,
                                       const std::vector<int32_t>& counts)
{
    auto hair = std::make_unique<HairType>();
    hair->SetUsesStrandTopology(true);
    hair->SetDistributionMesh(grid);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    const int32_t n = static_cast<int32_t>(counts.size());
    hair->SetStrandCount(n);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    int32_t vertices = 0;
    // Each strand starts where the previous one ended. Counts 2, 0 and 3 give the pairs (0, 2),
    // (2, 0) and (2, 3), with 5 vertices in total, so a strand without points still has a valid
    // start.
    for (const int32_t k : counts) {
        topologies.push_back({vertices, k});
        vertices += k;
    }
    hair->SetVertexCount(vertices);
    hair->SetStrandTopologies(0, n, topologies.data());
    const MeshSurfacePosition ties[] = {At(0, 1.0f, 0.0f), At(0, 0.0f, 1.0f), At(0, 0.5f, 0.5f),
                                        At(0, 0.5f, 0.0f), At(0, 0.0f, 0.0f), At(0, 0.3f, 0.3f)};
    const Vector3 moves[] = {{0.0f, 0.0f, 0.0f},     {0.0005f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0005f},
                             {0.0f, 0.0f, 0.002f},   {0.3f, 0.2f, 0.1f},    {0.5f, 0.5f, 0.0f},
                             {0.25f, -0.25f, -0.7f}};
    std::vector<MeshSurfacePosition> positions;
    for (int32_t s = 0; s < n; ++s) {
        // The face stored in the table is only a placeholder and is replaced on the next line. Six
        // ties and seven moves have no common factor, so their pairing repeats only after 42
        // strands, and 60 strands meet every pair.
        MeshSurfacePosition position = ties[s % 6];
        position.faceIndex = (7 * s) % faceCount;
        positions.push_back(position);
    }
    hair->SetSurfaceDependencies(0, n, positions.data());
    hair->ValidateStrandTransformations(true);
    for (int32_t s = 0; s < n; ++s) {
        std::vector<Vector3> points = BentStrand(counts[static_cast<size_t>(s)], 0.01f * static_cast<float>(s % 5));
        // A strand without points has no root, and indexing its empty list would be undefined.
        if (!points.empty())
            points[0] += moves[s % 7];
        hair->SetStrandPoints(s, 0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    }
    return hair;
}

// Comparing memory is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but differ
// here. Vertices are read in strand space, as they are relative to the frame, and the frames are
// then compared on their own.
void ExpectSameBits(const IHair& actual, const IHair& expected)
{
    const std::vector<Vector3> a = GetAllVertices(actual, CoordinateSpace::Strand);
    const std::vector<Vector3> b = GetAllVertices(expected, CoordinateSpace::Strand);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(Vector3)), 0) << "vertex " << i;
    const int32_t n = actual.GetStrandCount();
    ASSERT_EQ(n, expected.GetStrandCount());
    for (int32_t s = 0; s < n; ++s) {
        MeshSurfacePosition pa, pb;
        Matrix34 ta, tb;
        ASSERT_TRUE(actual.GetSurfaceDependencies(s, 1, &pa) && expected.GetSurfaceDependencies(s, 1, &pb));
        ASSERT_TRUE(actual.GetStrandToObjectTransforms(s, 1, &ta) && expected.GetStrandToObjectTransforms(s, 1, &tb));
        EXPECT_EQ(pa.faceIndex, pb.faceIndex) << "strand " << s;
        EXPECT_EQ(std::memcmp(&pa.barycentricCoordinate, &pb.barycentricCoordinate, sizeof(Vector3)), 0) << "strand " << s;
        EXPECT_EQ(std::memcmp(&ta, &tb, sizeof(Matrix34)), 0) << "strand " << s;
    }
}

TEST(InternalHairGrounder, StrandByStrandAndWholeRangeKeepingGiveTheSameBits)
{
    auto gridMesh = MakeGrid(4, 4.0f);
    const int32_t faceCount = gridMesh->GetFaceCount();
    const TriangleMeshAccessHandle grid(gridMesh);
    // Short and long strands (past the on-stack buffer), single points and strands without points.
    std::vector<int32_t> counts;
    // The tests apply from left to right. Strand 13 gets 300 points, strands 4, 15, 26 and so on
    // get none, strands 2, 11, 20 and so on get one, and the others get 2 to 7.
    for (int32_t s = 0; s < 60; ++s)
        counts.push_back(s == 13 ? 300 : s % 11 == 4 ? 0 : s % 9 == 2 ? 1 : 2 + s % 6);
    std::vector<bool> everyThirdClear(counts.size());
    for (size_t s = 0; s < counts.size(); ++s)
        everyThirdClear[s] = s % 3 != 1;
    struct Case {
        const char* name;
        int32_t first;
        bool moveRoots;
        std::vector<bool> flags;
    };
    // The starts at 20 and 4 fall on a strand with one point and on a strand with none. Strand 27,
    // used for the final check, is attached in each case: it lies past both starts, and 27 % 3 is
    // 0, so its flag is set.
    for (const Case& c : {Case{"every strand", 0, false, {}}, Case{"every strand, roots to the surface", 0, true, {}},
                          Case{"chosen strands", 0, true, everyThirdClear}, Case{"appended strands", 20, true, {}},
                          Case{"appended after a strand without points", 4, true, {}}}) {
        for (bool parallel : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (parallel ? ", parallel" : ", serial"));
            // The switch is global to the process, so its old value is kept and put back once both
            // hairs are grounded.
            const bool previous = Tavrin::ParallelForEnabled;
            Tavrin::ParallelForEnabled = parallel;
            auto plain = MakeTiedGridHair<Hair>(grid, faceCount, counts);
            auto wholeRange = MakeTiedGridHair<WholeRangeGroundedHair>(grid, faceCount, counts);
            // Confirms that the two hairs start out identical, so a difference found later comes
            // from the grounding and not from the setup.
            ExpectSameBits(*plain, *wholeRange);
            InternalHairGrounder::Parameters params;
            params.firstStrandIndex = c.first;
            params.moveRootsToSurface = c.moveRoots;
            params.applyToRoot = c.flags;
            InternalHairGrounder::UpdateSurfaceDependencies(*plain, grid, params);
            InternalHairGrounder::UpdateSurfaceDependencies(*wholeRange, grid, params);
            Tavrin::ParallelForEnabled = previous;
            ExpectSameBits(*plain, *wholeRange);
            // The strands did change: the test would pass on a grounder that did nothing otherwise.
            EXPECT_NE(Dependency(*plain, 27).barycentricCoordinate, Dependency(*MakeTiedGridHair<Hair>(grid, faceCount, counts), 27).barycentricCoordinate);
        }
    }
}

TEST(InternalHairGrounder, BadInputsThrowBeforeAnythingChanges)
{
    const TriangleMeshAccessHandle mesh(MakeSquare());
    auto hair = MakeMovedHair(mesh);
    // Strand space is the telling one here. Attaching a strand again keeps its object-space
    // points, so only the points relative to the frame would reveal a change made before the
    // throw.
    const std::vector<Vector3> before = GetAllVertices(*hair, CoordinateSpace::Strand);
    InternalHairGrounder::Parameters wrongSize;
    // One flag for two strands: a list that is not empty must have an entry for each strand.
    wrongSize.applyToRoot = {true};
    EXPECT_THROW(InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, wrongSize), std::logic_error);
    // A handle to a mesh without faces is an error, whereas the handle without a mesh used below
    // is quietly accepted.
    const TriangleMeshAccessHandle empty(std::make_shared<TriangleMesh>());
    EXPECT_THROW(InternalHairGrounder::UpdateSurfaceDependencies(*hair, empty, {}), std::logic_error);
    ExpectPointsEqual(GetAllVertices(*hair, CoordinateSpace::Strand), before);
    // No live mesh, or no surface dependency: nothing to do.
    InternalHairGrounder::UpdateSurfaceDependencies(*hair, TriangleMeshAccessHandle(), {});
    hair->SetUsesSurfaceDependency(false);
    InternalHairGrounder::UpdateSurfaceDependencies(*hair, mesh, {});
    ExpectPointsEqual(GetAllVertices(*hair, CoordinateSpace::Strand), before);
}

TEST(InternalHairGrounder, AreaCoordinatesAndTheZeroAreaFace)
{
    struct Case {
        Vector3 point;
        Vector3 c0, c1, c2;
        Vector3 expected;
    };
    // The second row has weights 1 - 0.25 - 0.25, 0.25 and 0.25. The last two faces have zero
    // area, so area ratios would divide by zero, and the whole weight goes to the nearest corner
    // instead: 0.9 is closest to the corner at 1, and with three coincident corners the first one
    // is taken.
    const std::vector<Case> cases = {
        {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {{0.25f, 0.25f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.25f, 0.25f}},
        {{0.9f, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
        {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {1, 0, 0}},
    };
    for (const Case& c : cases)
        ExpectPointsNear({GetAreaBarycentricCoordinate(c.point, c.c0, c.c1, c.c2)}, {c.expected});
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
