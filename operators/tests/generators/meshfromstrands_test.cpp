/*
 * Checks that the strand mesher turns hairs with known points into tubes and ribbons whose
 * vertices, triangles, material ids and texture channels can be worked out by hand. A typical test
 * builds a hair, gets a prepared generator from MakeGenerator, changes public settings on it and
 * then lets GenerateMesh fill a StrandMesh. The generator reads the hair through a pointer, so the
 * hair has to outlive it, and point edits made after Prepare reach the next pass. Later tests
 * compare different ways to the same mesh: parallel against serial, copied state against prepared
 * state, and separately drawn chunks against one whole pass. The last ones go through the plain
 * MeshFromStrands entry, including a read that throws halfway.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/polygonmesh.h"
#include "nativetools/parallel.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"
#include "operators/tests/generators/objwriter.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::MakeStrandHair;
using Testing::QuadCorner;
using Testing::StraightStrandAt;

// Returns a generator that has already gone through Prepare, with one texture channel mapped per
// vertex. The caller keeps ownership of the hair. A failed Prepare is recorded but does not end
// the test, so tests that expect failure set up their generator by hand.
MeshFromHairGenerator MakeGenerator(IHair& hair, MeshType type, int32_t sides)
{
    MeshFromHairGenerator generator;
    generator.SetMeshType(type);
    generator.SetSideCount(sides);
    generator.SetHair(&hair);
    generator.MapChannelTypes({MappingMethod_PerVertex});
    EXPECT_TRUE(generator.Prepare());
    return generator;
}

TEST(MeshFromStrands, DefinitionIsTheRegisteredOne)
{
    const Core::OperatorDefinition& definition = GetMeshFromStrandsDefinition();
    // Compares addresses, not contents: both functions have to hand out the same object, and an
    // equal copy would fail.
    EXPECT_EQ(&definition, &GetMeshFromStrandsOperatorDefinition());
}

TEST(MeshFromStrands, TubeSidesAndQuadCounts)
{
    // The side count asked for and the number of vertices expected around each point.
    struct Case {
        int32_t sides;
        int32_t around;
    };
    // One side cannot enclose a tube, so a request for 1 is raised to 3; from 3 upward the request
    // is taken as it is.
    for (const Case& c : {Case{1, 3}, Case{3, 3}, Case{4, 4}, Case{8, 8}}) {
        SCOPED_TRACE(c.sides);
        // Strands of 4 and 2 points give 6 rings and 3 + 1 segments. With 4 sides that is 24
        // vertices and 2 x 4 x 4 = 32 triangles.
        auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 4), StraightStrandAt(Vector3(5, 0, 0), 2)});
        MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Cylindrical, c.sides);
        StrandMesh mesh;
        generator.GenerateMesh(mesh, nullptr, nullptr);
        EXPECT_EQ(generator.GetVerticesPerPoint(), c.around);
        EXPECT_EQ(mesh.GetVertexCount(), 6 * c.around);
        // (n - 1) x F quads per strand, two triangles each.
        EXPECT_EQ(mesh.GetTriangleCount(), 2 * (3 + 1) * c.around);
        // Without widths every tube has radius 0.5 around its strand.
        for (int32_t v = 0; v < 4 * c.around; ++v) {
            // Covers the first strand only, whose axis is the Z axis, so the distance from the
            // axis is simply the length of (x, y). Vertices are stored ring by ring and points are
            // one unit apart, so the integer division v / around is both the point index and the
            // expected height: with 4 sides, vertex 6 belongs to point 1 at z = 1.
            const Vector3& p = mesh.vertices[static_cast<size_t>(v)];
            EXPECT_NEAR(std::hypot(p.x(), p.y()), 0.5f, 1e-5f);
            EXPECT_NEAR(p.z(), static_cast<float>(v / c.around), 1e-5f);
        }
        // Every triangle uses vertices of the mesh.
        for (int32_t index : mesh.triangles)
            EXPECT_TRUE(index >= 0 && index < mesh.GetVertexCount());
        // Quad k between points i - 1 and i of the first strand: corners (i, k + 1), (i, k),
        // (i - 1, k), (i - 1, k + 1), as the triangles (c0, c1, c2) and (c2, c3, c0).
        const int32_t p = c.around;
        // Starts at 1 because each quad joins a point to the one before it; the root has no quad
        // of its own.
        for (int32_t i = 1; i < 4; ++i)
            for (int32_t k = 0; k < p; ++k) {
                // The modulo joins the last side to the first vertex of the ring. With p = 4, i =
                // 1 and k = 3 the corners are 4, 7, 3 and 0; without it c0 would be 8, a vertex of
                // the next ring.
                const int32_t c0 = i * p + (k + 1) % p, c1 = i * p + k, c2 = (i - 1) * p + k, c3 = (i - 1) * p + (k + 1) % p;
                // Six indices per quad, with all sides of one segment stored before the next
                // segment. For p = 4, i = 2, k = 1 this is 6 x (4 + 1) = 30.
                const size_t first = static_cast<size_t>(6 * ((i - 1) * p + k));
                EXPECT_EQ(std::vector<int32_t>(mesh.triangles.begin() + first, mesh.triangles.begin() + first + 6),
                          (std::vector<int32_t>{c0, c1, c2, c2, c3, c0}))
                    << "point " << i << " side " << k;
            }
    }
}

TEST(MeshFromStrands, RibbonFollowsWidthsAndDefaultCrossSection)
{
    // The widths cover growth, the largest value and a tip of zero. The zero width puts both tip
    // vertices in the same place, yet they and their triangles still count, which keeps the layout
    // independent of the widths.
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3)});
    hair->SetUsesWidths(true);
    const float widths[3] = {2.0f, 4.0f, 0.0f};
    hair->SetWidths(0, 3, widths);
    MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Ribbon, 1);
    // One side needs two profile points. They sit at +1 and -1 across, in units of half the width,
    // so scaling by the half width gives edges exactly one width apart: 4.0 at the second point
    // means offsets of 2.0 to either side.
    ASSERT_EQ(generator.crossSection.size(), 2u);
    EXPECT_NEAR(generator.crossSection[0].y(), 1.0f, 1e-5f);
    EXPECT_NEAR(generator.crossSection[1].y(), -1.0f, 1e-5f);
    EXPECT_NEAR(generator.crossSection[0].x(), 0.0f, 1e-5f);
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, nullptr);
    ASSERT_EQ(mesh.GetVertexCount(), 6);
    // Two segments with one quad each, two triangles per quad.
    EXPECT_EQ(mesh.GetTriangleCount(), 4);
    for (int32_t j = 0; j < 3; ++j)
        EXPECT_NEAR(Geometry::Distance(mesh.vertices[static_cast<size_t>(2 * j)], mesh.vertices[static_cast<size_t>(2 * j + 1)]),
                    widths[j], 1e-5f);
    EXPECT_FLOAT_EQ(generator.halfWidths[1], 2.0f);
}

TEST(MeshFromStrands, RibbonProfileBendsAcross)
{
    // The profile pushes the middle of the ribbon off its plane.
    struct Arch final : Tavrin::Kavrilon::IFunction<float, float> {
        // Gives 0.5 at t = 0 and t = 1 and -0.5 at t = 0.5. The checks below show that 0.5 stands
        // for no offset, since the first profile point stays at x = 0, while the middle one moves
        // out to x = 0.5.
        float Evaluate(float t) const override { return 0.5f - (1.0f - std::fabs(2.0f * t - 1.0f)); }
    } arch;
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 2)});
    // Set up by hand because MakeGenerator has no way to pass a profile. The profile goes in by
    // pointer and is declared first, so it outlives the generator.
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_Ribbon);
    generator.SetSideCount(2, &arch);
    generator.SetHair(hair.get());
    ASSERT_TRUE(generator.Prepare());
    // Two sides give three profile points, evenly spaced across at y = 1, 0 and -1; the bend
    // changes x only.
    ASSERT_EQ(generator.crossSection.size(), 3u);
    EXPECT_NEAR(generator.crossSection[0].x(), 0.0f, 1e-6f);
    EXPECT_NEAR(generator.crossSection[1].x(), 0.5f, 1e-6f);
    EXPECT_NEAR(generator.crossSection[1].y(), 0.0f, 1e-6f);
    EXPECT_NEAR(generator.crossSection[2].y(), -1.0f, 1e-6f);
}

TEST(MeshFromStrands, LeftOutStrandsCloseTheGapAndNormalsFollowTheLayout)
{
    // Ids 4, 5, 6: the strand with id 5 is left out, the third strand's vertices move up.
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3, Vector3(1, 0, 0)),
                                StraightStrandAt(Vector3(0, 5, 0), 4, Vector3(0, 0, 1)),
                                StraightStrandAt(Vector3(0, 9, 0), 3, Vector3(0, 1, 0))},
                               {4, 5, 6});
    MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Ribbon, 1);
    // Takes effect although Prepare has already run: the setting is read while the mesh is
    // generated.
    generator.tangentNormals = true;
    // Holds strand ids, not indices. Index 5 does not exist in this hair, so a mix-up of the two
    // would leave out nothing and give 20 vertices instead of 12.
    const std::unordered_set<int32_t> leaveOut = {5};
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, &leaveOut);
    ASSERT_EQ(mesh.GetVertexCount(), 12);
    EXPECT_EQ(mesh.GetTriangleCount(), 8);
    // Indexed by the strand's place in the hair, left-out strands included. The first strand takes
    // 3 x 2 = 6 vertices and the second none, so the third starts at 6 and not at (3 + 4) x 2 =
    // 14.
    EXPECT_EQ(generator.strandFirstVertices[2], 6);
    // The two root vertices lie at equal distances on either side of the strand, so their offsets
    // cancel in the sum: 2 x 9 = 18, whichever way the ribbon is turned.
    EXPECT_NEAR(mesh.vertices[6].y() + mesh.vertices[7].y(), 18.0f, 1e-4f);
    ASSERT_EQ(mesh.normals.size(), 12u);
    // The third strand runs along Y and its first two points carry that direction; its tip gets none.
    for (int32_t v : {6, 7, 8, 9}) {
        EXPECT_TRUE(mesh.normalSpecified[static_cast<size_t>(v)]);
        EXPECT_NEAR(mesh.normals[static_cast<size_t>(v)].y(), 1.0f, 1e-5f);
    }
    for (int32_t v : {0, 1, 2, 3})
        EXPECT_NEAR(mesh.normals[static_cast<size_t>(v)].x(), 1.0f, 1e-5f);
    // Vertices 10 and 11 belong to the last point of the third strand. No segment starts there, so
    // there is no direction to store and the flag stays off.
    EXPECT_FALSE(mesh.normalSpecified[10]);
    for (int32_t index : mesh.triangles)
        EXPECT_TRUE(index >= 0 && index < 12);
}

TEST(MeshFromStrands, StrandGroupPatternSelectsStrands)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 2), StraightStrandAt(Vector3(1, 0, 0), 2),
                                StraightStrandAt(Vector3(2, 0, 0), 2)});
    hair->SetUsesStrandGroups(true);
    // Groups 1, 2, 1 against the pattern "1" keep strands 0 and 2, giving 2 strands x 2 points x 2
    // vertices = 8.
    const int32_t groups[3] = {1, 2, 1};
    hair->SetStrandGroups(0, 3, groups);
    MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Ribbon, 1);
    generator.strandGroupPattern = "1";
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, nullptr);
    ASSERT_EQ(mesh.GetVertexCount(), 8);
    // Vertex 4 is the first one after the four of strand 0. Had the skipped strand kept its place,
    // x would be 1 here.
    EXPECT_NEAR(mesh.vertices[4].x(), 2.0f, 1e-5f);
}

TEST(MeshFromStrands, MaterialIdRules)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 2), StraightStrandAt(Vector3(1, 0, 0), 2),
                                StraightStrandAt(Vector3(2, 0, 0), 2)},
                               {10, 11, 12});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[3] = {3, 4, 5};
    hair->SetStrandGroups(0, 3, groups);
    hair->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    // Chosen for the conversion from float to id: 2.4 goes down to 2, 2.5 goes up to 3, and -3 is
    // clamped to 0 rather than wrapping around in the unsigned id.
    const float values[3] = {2.4f, 2.5f, -3.0f};
    hair->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 3, values);

    // Builds a new mesh for each rule and returns one id per strand. The hair is captured by
    // reference, so the hair assigned further down is the one used by the calls after it. The
    // configure step runs after Prepare.
    const auto idsOf = [&](const std::function<void(MeshFromHairGenerator&)>& configure) {
        MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Ribbon, 1);
        configure(generator);
        StrandMesh mesh;
        generator.GenerateMesh(mesh, nullptr, nullptr);
        std::vector<int32_t> ids;
        // Works because all three strands have the same point count; here each has one quad, hence
        // 2 triangles.
        const size_t perStrand = mesh.materialIds.size() / 3;
        for (size_t s = 0; s < 3; ++s) {
            ids.push_back(mesh.materialIds[perStrand * s]);
            // Both triangles of every quad carry the strand's id.
            for (size_t t = perStrand * s; t < perStrand * (s + 1); ++t)
                EXPECT_EQ(mesh.materialIds[t], mesh.materialIds[perStrand * s]) << "triangle " << t;
        }
        return ids;
    };
    // With no rule set, each strand gets id 1.
    EXPECT_EQ(idsOf([](MeshFromHairGenerator&) {}), (std::vector<int32_t>{1, 1, 1}));
    // A count of 1 leaves id 0; a count of 0 is taken as 1 rather than failing the draw.
    for (int32_t count : {1, 0}) {
        EXPECT_EQ(idsOf([&](MeshFromHairGenerator& g) {
                      g.materialIDs.scatterRandomly = true;
                      g.materialIDs.count = count;
                  }),
                  (std::vector<int32_t>{0, 0, 0}));
    }
    EXPECT_EQ(idsOf([](MeshFromHairGenerator& g) {
                  // Channel 0 of the per-strand data supplies the ids, rounded and clamped as
                  // described at the values.
                  g.materialIDs.channelOrNull = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
              }),
              (std::vector<int32_t>{2, 3, 0}));
    EXPECT_EQ(idsOf([](MeshFromHairGenerator& g) { g.materialIDs.useStrandGroupAsID = true; }),
              (std::vector<int32_t>{3, 4, 5}));
    // Random ids follow the strand id, not the index: a permuted hair gives the same id per strand.
    const auto scatter = [](MeshFromHairGenerator& g) {
        g.materialIDs.scatterRandomly = true;
        // A wide range makes it unlikely that different strands draw the same id, which would hide
        // a wrong order.
        g.materialIDs.count = 1000;
    };
    const std::vector<int32_t> random = idsOf(scatter);
    // The same three strands in the order 12, 10, 11. Ids drawn from the strand index would come
    // out as before; ids drawn from the strand id move along with their strands, hence random[2],
    // random[0], random[1].
    hair = MakeStrandHair({StraightStrandAt(Vector3(2, 0, 0), 2), StraightStrandAt(Vector3(0.0f), 2),
                           StraightStrandAt(Vector3(1, 0, 0), 2)},
                          {12, 10, 11});
    const std::vector<int32_t> permuted = idsOf(scatter);
    EXPECT_EQ(permuted, (std::vector<int32_t>{random[2], random[0], random[1]}));
    // Guards the comparison above, which a constant id for all strands would also pass.
    EXPECT_FALSE(random[0] == random[1] && random[1] == random[2]);
}

TEST(MeshFromStrands, MaterialIdFromMap)
{
    // The same value everywhere, so the expected id does not depend on the texture coordinate
    // given to the root.
    Tavrin::Kavrilon::ConstantTextureMap map(Vector3(0.5f));
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 2)});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 root(0.2f, 0.3f, 0.0f);
    hair->SetTextureCoordinates(0, 0, 1, &root, IHair::StrandDataType::PerStrand);
    MeshFromHairGenerator generator;
    generator.SetHair(hair.get());
    generator.materialIDs.mapOrNull = TextureMapInput(&map, false);
    generator.materialIDs.count = 5;
    // GetMaterialId is asked directly, without generating a mesh, but Prepare still has to come
    // first.
    ASSERT_TRUE(generator.Prepare());
    // 0.5 x (5 - 1) = 2.
    EXPECT_EQ(generator.GetMaterialId(0, 0), std::make_pair(uint16_t(2), true));
}

TEST(MeshFromStrands, MappingMethodsOutOfRangeBecomePerVertex)
{
    MeshFromHairGenerator generator;
    // Needs neither a hair nor Prepare. Each entry yields one channel in the same position; 3 is a
    // valid method and is kept, while 7 and -1 lie outside the range on either side and fall back.
    generator.MapChannelTypes({7, 3, -1});
    ASSERT_EQ(generator.mappingChannels.size(), 3u);
    EXPECT_EQ(generator.mappingChannels[0].method, MappingMethod_PerVertex);
    EXPECT_EQ(generator.mappingChannels[1].method, MappingMethod_PerStrand);
    EXPECT_EQ(generator.mappingChannels[2].method, MappingMethod_PerVertex);
}

TEST(MeshFromStrands, FailedPrepareLeavesTheMeshAlone)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3)});
    MeshFromHairGenerator generator;
    // Without a hair there is nothing to prepare.
    EXPECT_FALSE(generator.Prepare());
    generator.SetHair(hair.get());
    // A seed of zero is refused, so Prepare fails again even though the hair is now set.
    generator.proxyMesh.randomSeed = 0;
    EXPECT_FALSE(generator.Prepare());
    StrandMesh mesh;
    // Five vertices are a marker: no pass in this test would produce that count, so any resize
    // shows.
    mesh.SetVertexCount(5);
    generator.GenerateMesh(mesh, nullptr, nullptr);
    EXPECT_EQ(mesh.GetVertexCount(), 5);
    EXPECT_EQ(mesh.GetTriangleCount(), 0);
    // One-point strands give no triangles: the mesh stays as it was.
    auto single = MakeStrandHair({{Vector3(0.0f)}});
    // Here Prepare succeeds, unlike above. The mesh is left alone because the triangle count comes
    // to zero, and that has to be known before the vertex count is set.
    MeshFromHairGenerator other = MakeGenerator(*single, MeshType_Cylindrical, 4);
    other.GenerateMesh(mesh, nullptr, nullptr);
    EXPECT_EQ(mesh.GetVertexCount(), 5);
}

TEST(MeshFromStrands, CameraFacingRibbonsTurnToTheViewPoint)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3)});
    MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Ribbon, 1);
    StrandMesh mesh;
    // Level with the second point, so the line of sight differs from point to point and each
    // ribbon edge pair has to be turned separately.
    const Vector3 eye(10.0f, 0.0f, 1.0f);
    generator.GenerateMesh(mesh, &eye, nullptr);
    for (int32_t j = 0; j < 3; ++j) {
        // The vector from one ribbon edge to the other. It has to be perpendicular to the line of
        // sight at its own point, and one unit long because without widths each edge lies 0.5 from
        // the strand.
        const Vector3 across = mesh.vertices[static_cast<size_t>(2 * j + 1)] - mesh.vertices[static_cast<size_t>(2 * j)];
        const Vector3 sight = eye - Vector3(0.0f, 0.0f, static_cast<float>(j));
        EXPECT_NEAR(Geometry::Dot(across, sight), 0.0f, 1e-4f);
        EXPECT_NEAR(across.Length(), 1.0f, 1e-5f);
    }
    // Seen along the strand the frame falls back and stays finite.
    const Vector3 above(0.0f, 0.0f, 50.0f);
    // The eye is now on the strand's own line, so sight and strand direction are parallel and do
    // not determine a direction across. A normalised zero vector would show up here as NaN.
    generator.UpdateVertices(mesh, &above, nullptr);
    for (const Vector3& v : mesh.vertices)
        EXPECT_TRUE(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
}

TEST(MeshFromStrands, SameMeshOnAnyThreadCount)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < 300; ++s) {
        std::vector<Vector3> strand;
        // Between 2 and 8 points per strand, so strands start at uneven vertex offsets and a wrong
        // offset cannot go unnoticed.
        for (int32_t j = 0; j < 2 + s % 7; ++j)
            strand.push_back(Vector3(static_cast<float>(s), std::sin(0.3f * static_cast<float>(j * s)), static_cast<float>(j)));
        strands.push_back(strand);
    }
    auto hair = MakeStrandHair(strands);
    const auto build = [&](bool parallel) {
        // The switch is global to the process; it is put back so that later tests run as before.
        // Prepare runs inside the switched part as well.
        const bool saved = ParallelForEnabled;
        ParallelForEnabled = parallel;
        MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Cylindrical, 5);
        generator.materialIDs.scatterRandomly = true;
        generator.materialIDs.count = 7;
        StrandMesh mesh;
        generator.GenerateMesh(mesh, nullptr, nullptr);
        ParallelForEnabled = saved;
        return mesh;
    };
    const StrandMesh a = build(true), b = build(false);
    // Compared bit for bit, without a tolerance: the result of a strand may not depend on which
    // thread handles it or in what order.
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.materialIds, b.materialIds);
    EXPECT_EQ(a.channels[0].vertices, b.channels[0].vertices);
}

TEST(MeshFromStrands, UpdateVerticesMovesTheExistingMesh)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 3)});
    MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Cylindrical, 4);
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, nullptr);
    const std::vector<int32_t> triangles = mesh.triangles;
    const std::vector<Vector3> moved = StraightStrandAt(Vector3(0, 0, 10), 3);
    // Same strand, same point count, ten units higher. The generator is not prepared again and
    // picks the new points up through its hair pointer.
    hair->SetStrandPoints(0, 0, 3, moved.data(), IHair::CoordinateSpace::Object);
    // The condition for UpdateVertices: it only rewrites positions in a mesh that already has the
    // right size, so a changed layout calls for GenerateMesh instead.
    EXPECT_TRUE(generator.HasSameVertexCount());
    generator.UpdateVertices(mesh, nullptr, nullptr);
    EXPECT_EQ(mesh.triangles, triangles);
    // The root ring is perpendicular to a strand along Z, so each of its vertices lies at the
    // height of the root.
    EXPECT_NEAR(mesh.vertices[0].z(), 10.0f, 1e-5f);
}

TEST(MeshFromStrands, RootsConformToTheSurfaceNormal)
{
    // A strand leaning over the grid: with the surface normal its root ring lies flat on the surface.
    auto hair = MakeStrandHair({{Vector3(1, 1, 0), Vector3(2, 1, 1), Vector3(3, 1, 2)}});
    hair->SetDistributionMesh(Testing::Handle(Testing::MakeGrid(2, 4.0f)));
    hair->SetUsesSurfaceDependency(true);
    // Ties the root to face 0; the weights add up to 1.
    const Tavrin::Kavrilon::MeshSurfacePosition root{0, Vector3(0.5f, 0.25f, 0.25f)};
    hair->SetSurfaceDependencies(0, 1, &root);
    for (ConformToSurface conform : {ConformToSurface_IgnoreSurface, ConformToSurface_SurfaceNormal}) {
        MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Cylindrical, 4);
        // Set after Prepare and still honoured by GenerateMesh.
        generator.SetConformToSurface(conform);
        StrandMesh mesh;
        generator.GenerateMesh(mesh, nullptr, nullptr);
        // The largest height of a root ring vertex above or below z = 0. The strand leans by 45
        // degrees, so a ring perpendicular to it is tilted as well: with radius 0.5 and four
        // vertices a quarter turn apart, at least one is 0.25 or more off the surface, well over
        // the limit of 0.1.
        float spread = 0.0f;
        for (int32_t k = 0; k < 4; ++k)
            spread = std::max(spread, std::fabs(mesh.vertices[static_cast<size_t>(k)].z()));
        if (conform == ConformToSurface_SurfaceNormal)
            EXPECT_LT(spread, 1e-5f);
        else
            EXPECT_GT(spread, 0.1f);
    }
}

TEST(MeshFromStrands, CopiedPreparedStateBuildsTheSameMesh)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 4), StraightStrandAt(Vector3(3, 0, 0), 3)});
    MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Cylindrical, 5);
    // Changed after Prepare, so the copy has to carry the current channel settings; the comparison
    // of channel 0 at the end depends on it.
    generator.mappingChannels[0].perStrandUVCoordinates = true;
    StrandMesh original, copied;
    generator.GenerateMesh(original, nullptr, nullptr);
    MeshFromHairGenerator other;
    other.SetMeshType(MeshType_Cylindrical);
    other.SetSideCount(5);
    // Stands in for Prepare, which is not called on this generator. Mesh type and side count are
    // set beforehand, and the hair is passed again, as a pointer the caller keeps alive.
    other.CopyPreparedState(generator, hair.get());
    other.GenerateMesh(copied, nullptr, nullptr);
    EXPECT_EQ(copied.vertices, original.vertices);
    EXPECT_EQ(copied.channels[0].vertices, original.channels[0].vertices);
}

// The writes of the passes, in the numbering they are given.
class RecordingWriter final : public StrandMeshWriter {
public:
    int32_t GetVertexCount() const override { return static_cast<int32_t>(vertices.size()); }
    // The value -1 marks vertices that are never written, so the tests can tell them apart from
    // written ones.
    void SetVertexCount(int32_t count) override { vertices.assign(static_cast<size_t>(count), Vector3(-1.0f)); }
    void SetTriangleCount(int32_t count) override
    {
        // Unwritten corners stay at -1 and unwritten ids at 0xFFFF, so a gap left by a pass shows
        // in a comparison.
        corners.assign(static_cast<size_t>(count) * 3, -1);
        materialIds.assign(static_cast<size_t>(count), 0xFFFF);
    }
    void WriteVertices(int32_t first, int32_t count, const Vector3* positions) override
    {
        // A failed ASSERT returns from this method only: the copy that would run past the end is
        // skipped, the failure is recorded and the pass goes on.
        ASSERT_LE(static_cast<size_t>(first + count), vertices.size());
        std::copy(positions, positions + count, vertices.begin() + first);
    }
    void WriteTriangles(int32_t first, int32_t count, const int32_t* written, uint16_t materialId) override
    {
        ASSERT_LE(static_cast<size_t>(first + count), materialIds.size());
        // Ranges count triangles, so corner offsets are three times as large; one id covers the
        // whole run.
        std::copy(written, written + 3 * count, corners.begin() + 3 * first);
        std::fill_n(materialIds.begin() + first, count, materialId);
    }
    std::vector<Vector3> vertices;
    std::vector<int32_t> corners;
    std::vector<uint16_t> materialIds;
};

TEST(MeshFromStrands, ChunksPutTogetherAreTheWholeMesh)
{
    // More strands than a plan reads at a time, of 0 to 6 points, with ids, groups and widths.
    std::vector<std::vector<Vector3>> strands;
    std::vector<int32_t> ids, groups;
    for (int32_t s = 0; s < 9000; ++s) {
        std::vector<Vector3> strand;
        // Gives 0 to 6 points: s = 1 gives 7 % 11 % 7 = 0, s = 2 gives 3 and s = 8 gives 1.
        // Strands of 0 or 1 point yield no faces and test how the chunks step over them.
        for (int32_t j = 0; j < (s * 7) % 11 % 7; ++j)
            strand.push_back(Vector3(static_cast<float>(s % 97), std::sin(0.3f * static_cast<float>(j * s)), static_cast<float>(j)));
        strands.push_back(strand);
        // Ids differ from indices (index 3 has id 10), so confusing the two changes the result.
        ids.push_back(3 * s + 1);
        groups.push_back(s % 5);
    }
    auto hair = MakeStrandHair(strands, ids);
    hair->SetUsesStrandGroups(true);
    hair->SetStrandGroups(0, static_cast<int32_t>(groups.size()), groups.data());
    hair->SetUsesWidths(true);
    std::vector<float> widths(static_cast<size_t>(hair->GetVertexCount()));
    for (size_t v = 0; v < widths.size(); ++v)
        widths[v] = 0.1f + static_cast<float>(v % 13) * 0.05f;
    hair->SetWidths(0, static_cast<int32_t>(widths.size()), widths.data());
    std::unordered_set<int32_t> leaveOut;
    // Leaves out every third strand, 3000 in all, spread over the whole hair.
    for (int32_t s = 0; s < 9000; s += 3)
        leaveOut.insert(ids[static_cast<size_t>(s)]);
    const Vector3 viewPoint(40.0f, -30.0f, 20.0f);

    for (const char* pattern : {"", "1-3"})
        for (int32_t perChunk : {1, 37, 5000, 1 << 30}) {
            SCOPED_TRACE(std::string(pattern) + " / " + std::to_string(perChunk));
            // The whole pass and the plan each start from a fresh generator with equal settings,
            // so neither can lean on state left by the other.
            const auto configured = [&] {
                MeshFromHairGenerator generator = MakeGenerator(*hair, MeshType_Ribbon, 2);
                generator.strandGroupPattern = pattern;
                generator.materialIDs.scatterRandomly = true;
                generator.materialIDs.count = 9;
                return generator;
            };
            MeshFromHairGenerator whole = configured();
            RecordingWriter expected;
            whole.GenerateMesh(expected, &viewPoint, &leaveOut);
            // Stops early if nothing was meshed, as empty results would agree with each other.
            ASSERT_GT(expected.materialIds.size(), 0u);

            MeshFromHairGenerator planner = configured();
            std::vector<StrandMeshChunk> chunks;
            {
                // The plan keeps its own copy of the strands left out.
                const std::unordered_set<int32_t> gone = leaveOut;
                chunks = planner.PlanMeshChunks(&viewPoint, &gone, perChunk);
            }
            EXPECT_EQ(planner.meshVertexCount, whole.meshVertexCount);
            EXPECT_EQ(planner.meshedStrandCount, whole.meshedStrandCount);
            // The plan leaves no per-strand offsets behind; what the drawing needs about positions
            // has to come with the chunks.
            EXPECT_TRUE(planner.strandFirstVertices.empty());
            // The copy is taken before the planner lets go of its layout and has to work without
            // it from then on.
            const std::unique_ptr<MeshFromHairGenerator> drawer = planner.CopyForChunks();
            planner.ReleaseLayout();
            RecordingWriter placed;
            // Starts from the same -1 marks as the expected mesh, so vertices that neither way
            // writes still compare equal.
            placed.SetVertexCount(static_cast<int32_t>(expected.vertices.size()));
            placed.SetTriangleCount(static_cast<int32_t>(expected.materialIds.size()));
            // Written last to first, each into a mesh of its own, then set in place.
            for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
                // A strand is not split between chunks, so a small limit may be exceeded by one
                // strand: 5 segments x 2 sides x 2 triangles = 20.
                EXPECT_LE(chunk->triangleCount, std::max(perChunk, 2 * 5 * 2));
                RecordingWriter own;
                drawer->GenerateMeshChunk(*chunk, own);
                ASSERT_EQ(own.vertices.size(), static_cast<size_t>(chunk->vertexCount));
                RecordingWriter vertices;
                // Draws positions only, into a writer it has to size itself, and must agree with
                // the full pass including the places left unwritten.
                drawer->GenerateMeshChunkVertices(*chunk, vertices);
                for (int32_t v = 0; v < chunk->vertexCount; ++v) {
                    // Vertices of strands that give no faces are not written.
                    if (own.vertices[static_cast<size_t>(v)] != Vector3(-1.0f))
                        placed.vertices[static_cast<size_t>(chunk->firstVertex + v)] = own.vertices[static_cast<size_t>(v)];
                    EXPECT_EQ(vertices.vertices[static_cast<size_t>(v)], own.vertices[static_cast<size_t>(v)]);
                }
                for (int32_t t = 0; t < chunk->triangleCount; ++t) {
                    // Corners inside a chunk count from its own first vertex, so the chunk's place
                    // in the whole mesh is added here: corner 3 of a chunk starting at vertex 120
                    // becomes 123.
                    for (int32_t k = 0; k < 3; ++k)
                        placed.corners[static_cast<size_t>(3 * (chunk->firstTriangle + t) + k)] =
                            own.corners[static_cast<size_t>(3 * t + k)] + chunk->firstVertex;
                    placed.materialIds[static_cast<size_t>(chunk->firstTriangle + t)] = own.materialIds[static_cast<size_t>(t)];
                }
            }
            EXPECT_EQ(placed.vertices, expected.vertices);
            EXPECT_EQ(placed.corners, expected.corners);
            EXPECT_EQ(placed.materialIds, expected.materialIds);
        }
}

// A hair whose reads fail a check for one strand, as a corrupt container would.
class FailingHair final : public Hair {
public:
    bool GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                         CoordinateSpace space) const override
    {
        // Strand 37 lies in the middle of the 100 strands used below, so other strands are read
        // normally around the failing one.
        if (strandIndex == 37)
            throw std::logic_error("Assert failed");
        return Hair::GetStrandPoints(strandIndex, firstPoint, count, out, space);
    }
};

TEST(MeshFromStrands, PlainEntryBuildsTubesAndRibbonsAndWritesObj)
{
    auto hair = MakeStrandHair({StraightStrandAt(Vector3(0.0f), 5), StraightStrandAt(Vector3(2, 0, 0), 4)});
    Geometry::PolygonMesh tubes, ribbons;
    ASSERT_TRUE(MeshFromStrands(*hair, MeshType_Cylindrical, 6, tubes));
    // 5 + 4 = 9 points with 6 vertices each; the strands have 4 + 3 = 7 segments, hence 2 x 7 x 6
    // = 84 faces. The ribbons below have 2 vertices per point and one quad per segment: 18 and 14.
    EXPECT_EQ(tubes.GetVertexCount(), 9u * 6u);
    EXPECT_EQ(tubes.GetFaceCount(), 2u * 7u * 6u);
    ASSERT_TRUE(tubes.HasTextureFaces());
    ASSERT_TRUE(MeshFromStrands(*hair, MeshType_Ribbon, 1, ribbons));
    EXPECT_EQ(ribbons.GetVertexCount(), 18u);
    EXPECT_EQ(ribbons.GetFaceCount(), 14u);
    const std::string path = ::testing::TempDir() + "strand_tubes.obj";
    // The output stream closes when WriteObj returns, so the file read next is complete.
    ASSERT_TRUE(Testing::WriteObj(tubes, path));
    std::ifstream file(path);
    int32_t vertexLines = 0, faceLines = 0;
    for (std::string line; std::getline(file, line);) {
        // rfind with position 0 tests for a prefix. The space after the letter keeps the "vt"
        // lines out of the vertex count.
        vertexLines += line.rfind("v ", 0) == 0;
        faceLines += line.rfind("f ", 0) == 0;
    }
    EXPECT_EQ(vertexLines, 54);
    EXPECT_EQ(faceLines, 84);
}

TEST(MeshFromStrands, FailureInsideTheParallelPassLeavesTheOutputUntouched)
{
    auto hair = std::make_unique<FailingHair>();
    hair->SetStrandCount(100);
    // No strand topology is set here: each of the 100 strands has 3 points, which makes the 300
    // vertices.
    hair->SetGlobalStrandPointCount(3);
    hair->SetVertexCount(300);
    Geometry::PolygonMesh out;
    // Gives the output recognisable contents of 4 vertices and 1 face, so a partial write or a
    // clear would be seen.
    CreatePlane(1.0f, 1.0f, out);
    // The exception must not leave the call; it is turned into a false return, and the output may
    // only be replaced once the whole mesh has been built.
    EXPECT_FALSE(MeshFromStrands(*hair, MeshType_Cylindrical, 6, out));
    EXPECT_EQ(out.GetVertexCount(), 4u);
    EXPECT_EQ(out.GetFaceCount(), 1u);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
