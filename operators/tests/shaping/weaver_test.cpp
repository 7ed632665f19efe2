/*
 * Checks how a weaver lays the curves of pattern cells over the faces of a target's texture
 * layout, links neighbouring cells, traces curves from cell to cell and writes the result as hair
 * strands. Most tests build a small plane, hand it over through PrepareTarget, set patterns and
 * edge counts, then run a Validate step or GenerateStrands and compare with positions worked out
 * by hand. The order matters: edge settings are keyed by the layout mesh, so the target has to be
 * in place before SetEdge is called. Settings, layout, instances and paths are cached in the
 * weaver, and several tests check which of them a change discards.
 */
#include "operators/shaping/weaver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "geometry/native/renderdynamicpolygonmesh.h"
#include "hair/hair.h"
#include "operators/tests/shaping/weavetesting.h"
#include "nativetools/parallel.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Geometry::PolygonMesh;
using Geometry::PolylineMesh;
using Testing::LineCurve;
using Testing::MakeCurves;
using CoordinateSpace = IHair::CoordinateSpace;

// nx by ny quads over [0, size * nx] x [0, size * ny] with texture coordinates spanning the unit square.
PolygonMesh MakePlane(int32_t nx, int32_t ny, float size, bool withNormals = true, bool withTexture = true)
{
    // Positions and texture coordinates are filled in the same loop, so both lists share one
    // numbering and the face indices below can serve for both.
    std::vector<Vector3> vertices, uvs;
    // The bounds are inclusive because nx quads need nx + 1 vertices per row. MakePlane(2, 1,
    // 1.0f) gives six vertices, numbered along x first.
    for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
            vertices.emplace_back(size * static_cast<float>(i), size * static_cast<float>(j), 0.0f);
            uvs.emplace_back(static_cast<float>(i) / static_cast<float>(nx), static_cast<float>(j) / static_cast<float>(ny), 0.0f);
        }
    std::vector<int32_t> counts, indices;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            // The first corner of a quad; a row holds nx + 1 vertices, so that is the step to the
            // row above. With nx = 2, quad 1 has v = 1 and corners 1, 2, 5, 4. Corners therefore
            // run lower left, lower right, upper right, upper left, and the tests rely on this:
            // edge 0 is the bottom, 1 the right, 2 the top and 3 the left.
            const int32_t v = i + j * (nx + 1);
            counts.push_back(4);
            indices.insert(indices.end(), {v, v + 1, v + 1 + nx + 1, v + nx + 1});
        }
    PolygonMesh mesh;
    // Without texture the three texture arguments are null, zero and null, which yields a target
    // whose layout has no faces.
    EXPECT_TRUE(mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
                         static_cast<uint32_t>(counts.size()), indices.data(), withTexture ? uvs.data() : nullptr,
                         withTexture ? static_cast<uint32_t>(uvs.size()) : 0u, withTexture ? indices.data() : nullptr));
    // One normal per vertex, all along +z, so that a height in layout space shows up as a plain z
    // offset in the mapped point.
    if (withNormals)
        mesh.GetVertexNormals().assign(vertices.size(), Vector3(0.0f, 0.0f, 1.0f));
    return mesh;
}

// Five points from the middle of cell side 3 to the middle of cell side 1.
PolylineMesh CrossingCurve()
{
    // Cell y runs along u on the planes used here, so in a single cell over the unit square this
    // curve goes from u = 0 to u = 1 at v = 0.5. Each traced cell contributes its five points, and
    // two cells that follow each other share the point on their common side: two cells give 9
    // strand points, four give 17.
    return MakeCurves({{{0.5f, 0.0f, 0}, {0.5f, 0.25f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.75f, 0}, {0.5f, 1.0f, 0}}});
}

// Open edges of these small planes lie within the default threshold of each other; tests link them
// only where they mean to.
void PrepareTarget(Weaver& weaver, const PolygonMesh& target, bool connectOpenEdges = false)
{
    // The same mesh is both the target and, with false as second argument, the ordinary mesh
    // rather than a reference one. Call this before SetEdge, EdgeKeyOf or EdgeIndexOf, which read
    // the layout mesh.
    weaver.SetValue(Weaver::ConnectNearbyBoundaryEdges, connectOpenEdges);
    weaver.SetTargetMesh(target);
    weaver.SetMesh(target, false);
    // Brings the layout up to date at once, since some tests go straight on to MapUvPoint. A test
    // that changes UvSpaceScale afterwards calls it again.
    weaver.ValidateUvMesh();
}

// The layout edge of a face corner as the per-edge settings key it.
Weaver::EdgeKey EdgeKeyOf(const Weaver& weaver, int32_t face, int32_t corner)
{
    // A temporary topology is built from the layout mesh, not from the target, because the keys
    // are vertex pairs in the layout's numbering. Where a seam splits the texture, the two sides
    // of one target edge have different keys.
    Geometry::RenderDynamicPolygonMesh topology;
    topology.Set(weaver.GetLayoutMesh());
    return topology.GetEdge(topology.GetFaceEdges(face)[static_cast<size_t>(corner)]);
}

// Gives the position of an edge in the per-edge pattern counts. It depends on a topology built
// afresh from the layout mesh numbering its edges as the weaver's own does.
int32_t EdgeIndexOf(const Weaver& weaver, int32_t face, int32_t corner)
{
    // Rebuilt on each call, which is affordable on these meshes of a few faces and avoids holding
    // a topology that a later SetMesh would outdate.
    Geometry::RenderDynamicPolygonMesh topology;
    topology.Set(weaver.GetLayoutMesh());
    return topology.GetFaceEdges(face)[static_cast<size_t>(corner)];
}

// Note the two orders: the arguments are method, count, length, while the stored record is method,
// length, count. An edge shared by two faces has a single record, so setting it from either face
// sets it for both.
void SetEdge(Weaver& weaver, int32_t face, int32_t corner, int32_t method, int32_t count, float length = 10.0f)
{
    *weaver.GetPerEdgeData(EdgeKeyOf(weaver, face, corner)) = {method, length, count};
    // The record is written through a pointer, so the cached instances and counts derived from the
    // old value are cleared here by hand. Without this a second SetEdge after a validation, as in
    // the grid test, could be answered from the old counts.
    weaver.ClearPatternInstances();
    weaver.ClearPerEdgePatternCounts();
}

// Turns a corner of an instance, kept as a triangle index with barycentric weights, back into a
// layout point so that it can be compared with plain coordinates.
Vector2 CornerUv(const Weaver& weaver, const Weaver::PatternInstance& instance, int32_t corner)
{
    const auto& p = instance.cornerPositions[static_cast<size_t>(corner)];
    // Filled by the call below along with the point; the corner checks need only the point.
    Vector3 direction;
    const Vector3 uv = weaver.GetUvTrianglePoint(p.triangleIndex, p.weights, direction);
    return Vector2(uv.x(), uv.y());
}

// Both options are switched on before any weaving, and the generating tests in this file all start
// from a hair made here.
std::unique_ptr<Hair> MakeOutputHair()
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetUsesSurfaceDependency(true);
    return hair;
}

// Copies the points strand by strand in object space, so that results can be compared after the
// hair itself is gone, as the parallel and serial runs are.
std::vector<std::vector<Vector3>> StrandsOf(const Hair& hair)
{
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < hair.GetStrandCount(); ++s)
        strands.push_back(Testing::GetPoints(hair, s, CoordinateSpace::Object));
    return strands;
}

// With no source curves the woven strands are the whole output and strand s comes from tracing
// path s. The loop test uses a path index as a strand index on that basis; a source curve would
// come first and shift the numbers.
const std::vector<const Tavrin::Kavrilon::IHostCurve*> kNoCurves;
const std::vector<Geometry::Matrix34> kNoTransforms;

// ---------------------------------------------------------------- definition and settings

TEST(Weaver, DefinitionIdAndParameterOrder)
{
    using Core::ParameterType;
    // The list order is the parameter index order. The last eight entries, from the face indices
    // to the division counts, must stay together because the round trip test walks them as one
    // index range.
    Testing::ExpectDefinition(Weaver::GetOperatorDefinition(), "Weaver", 34,
                              {{"curveSampleCount", ParameterType::Int},
                               {"uvSpaceScale", ParameterType::Float},
                               {"putIntoTargetSpace", ParameterType::Bool},
                               {"usePatternSmoothing", ParameterType::Bool},
                               {"connectNearbyBoundaryEdges", ParameterType::Bool},
                               {"boundaryEdgesSampleCount", ParameterType::Int},
                               {"boundaryEdgesDistanceThreshold", ParameterType::Float},
                               {"perFaceDataFaceIndices", ParameterType::IntArray},
                               {"perFaceDataBoundaryRotations", ParameterType::IntArray},
                               {"perFaceDataPatternIndicesOffsets", ParameterType::IntArray},
                               {"perFaceDataPatternIndices", ParameterType::IntArray},
                               {"perEdgeDataVertexIndices", ParameterType::IntArray},
                               {"perEdgeDataDivisionMethods", ParameterType::IntArray},
                               {"perEdgeDataDivisionLengths", ParameterType::FloatArray},
                               {"perEdgeDataDivisionCounts", ParameterType::IntArray}});
}

// Find only looks up and gives null for a face or edge without a record, while Get creates one.
// The defaults live under the keys -1 and (-1, -1) and are there from the start.
TEST(Weaver, DefaultSettingsAndSettingsCreatedOnDemand)
{
    Weaver weaver;
    EXPECT_EQ(*weaver.FindPerFaceData(-1), (Weaver::PerFaceData{0, {}}));
    EXPECT_EQ(weaver.FindPerFaceData(3), nullptr);
    EXPECT_EQ(*weaver.GetPerFaceData(3, true), (Weaver::PerFaceData{0, {}}));
    EXPECT_NE(weaver.FindPerFaceData(3), nullptr);
    EXPECT_EQ(*weaver.FindPerEdgeData({-1, -1}), (Weaver::PerEdgeData{1, 10.0f, 1}));
    EXPECT_EQ(weaver.FindPerEdgeData({2, 5}), nullptr);
    // A record created on demand starts with method 0, whereas the default record above has method
    // 1. Merely asking for an edge's record therefore adds an entry that differs from the default
    // settings.
    EXPECT_EQ(*weaver.GetPerEdgeData({2, 5}), (Weaver::PerEdgeData{0, 10.0f, 1}));
}

TEST(Weaver, SettingsRoundTripThroughParameters)
{
    Weaver weaver;
    // The records are chosen to differ from the defaults in each field, and face 7 has an empty
    // pattern list, so two neighbouring records share the same offset.
    weaver.GetPerFaceData(-1, false)->boundaryRotation = 2;
    *weaver.GetPerFaceData(4, true) = {1, {0, 2}};
    *weaver.GetPerFaceData(7, true) = {-3, {}};
    *weaver.GetPerFaceData(9, true) = {0, {1}};
    *weaver.GetPerEdgeData({-1, -1}) = {3, 2.5f, 4};
    *weaver.GetPerEdgeData({1, 2}) = {2, 10.0f, 6};
    *weaver.GetPerEdgeData({5, 3}) = {3, 0.5f, 1};
    // Plain auto makes copies here, so these are snapshots that later changes to the weaver do not
    // touch.
    const auto faces = weaver.GetPerFaceDataMap();
    const auto edges = weaver.GetPerEdgeDataMap();
    weaver.SetDataToParameters();

    std::vector<int32_t> faceIndices, vertexIndices, offsets;
    weaver.GetValue(Weaver::PerFaceDataFaceIndices, faceIndices);
    weaver.GetValue(Weaver::PerEdgeDataVertexIndices, vertexIndices);
    weaver.GetValue(Weaver::PerFaceDataPatternIndicesOffsets, offsets);
    // Four face records are the default and faces 4, 7 and 9; three edge records give six vertex
    // indices, two per edge. Offsets mark where each face's list starts: records in the order -1,
    // 4, 7, 9 have starts 0, 0, 2, 2 over the joined indices 0, 2, 1.
    ASSERT_EQ(faceIndices.size(), 4u);
    EXPECT_EQ(faceIndices[0], -1);
    ASSERT_EQ(vertexIndices.size(), 6u);
    EXPECT_EQ(vertexIndices[0], -1);
    EXPECT_EQ(vertexIndices[1], -1);
    EXPECT_EQ(offsets[0], 0);

    // Clearing the maps and reading back restores them.
    *weaver.GetPerFaceData(-1, false) = {};
    *weaver.GetPerEdgeData({-1, -1}) = {1, 10.0f, 1};
    // Despite its name this call reads the edge records back as well, as the edge comparisons
    // below show.
    weaver.GetPerFaceDataFromParameters();
    EXPECT_EQ(weaver.GetPerFaceDataMap(), faces);
    EXPECT_EQ(weaver.GetPerEdgeDataMap(), edges);
    EXPECT_EQ(*weaver.FindPerFaceData(-1), (Weaver::PerFaceData{2, {}}));
    EXPECT_EQ(*weaver.FindPerEdgeData({-1, -1}), (Weaver::PerEdgeData{3, 2.5f, 4}));
    // Reading consumes the stored arrays: once the maps are filled, each of the eight parameters
    // is empty. A second read would have to be preceded by another SetDataToParameters.
    for (int32_t index = Weaver::PerFaceDataFaceIndices; index <= Weaver::PerEdgeDataDivisionCounts; ++index) {
        // The lengths are the one float array in the range, so they are read into a vector of
        // another type.
        if (index == Weaver::PerEdgeDataDivisionLengths) {
            std::vector<float> values;
            weaver.GetValue(index, values);
            EXPECT_TRUE(values.empty()) << index;
        } else {
            std::vector<int32_t> values;
            weaver.GetValue(index, values);
            EXPECT_TRUE(values.empty()) << index;
        }
    }
}

TEST(Weaver, StoredOffsetsOutsideTheIndexArrayAreClamped)
{
    struct Case {
        const char* name;
        std::vector<int32_t> offsets;
        std::vector<std::vector<int32_t>> expected;  // faces 0, 1, 2
    };
    // A face's list runs from its offset to that of the next record, the last one to the end of
    // the array, and a position is kept between the previous one and the array size of 4. For 2,
    // 1, 3 the second offset is raised to 2: face 0 gets nothing, face 1 the range 2 to 3, which
    // is index 7, and face 2 gets 8. For 0, 9, 99 both later offsets become 4, so face 0 takes all
    // four.
    const std::vector<Case> cases = {
        {"in order", {0, 1, 3}, {{5}, {6, 7}, {8}}},
        {"decreasing", {2, 1, 3}, {{}, {7}, {8}}},
        {"past the end", {0, 9, 99}, {{5, 6, 7, 8}, {}, {}}},
        {"negative", {-4, -1, 2}, {{}, {5, 6}, {7, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Weaver weaver;
        const std::vector<int32_t> faces = {0, 1, 2}, rotations = {0, 1, 2}, indices = {5, 6, 7, 8};
        weaver.SetValue(Weaver::PerFaceDataFaceIndices, Span<const int32_t>(faces));
        weaver.SetValue(Weaver::PerFaceDataBoundaryRotations, Span<const int32_t>(rotations));
        weaver.SetValue(Weaver::PerFaceDataPatternIndicesOffsets, Span<const int32_t>(c.offsets));
        weaver.SetValue(Weaver::PerFaceDataPatternIndices, Span<const int32_t>(indices));
        weaver.GetPerFaceDataFromParameters();
        for (int32_t f = 0; f < 3; ++f) {
            ASSERT_NE(weaver.FindPerFaceData(f), nullptr);
            EXPECT_EQ(weaver.FindPerFaceData(f)->patternIndices, c.expected[static_cast<size_t>(f)]) << f;
            // The rotations are 0, 1, 2 for faces 0, 1, 2, so comparing with f shows that odd
            // offsets leave the other fields of a record untouched.
            EXPECT_EQ(weaver.FindPerFaceData(f)->boundaryRotation, f);
        }
    }
}

TEST(Weaver, EdgeRecordWithoutVertexPairRaisesRangeError)
{
    Weaver weaver;
    // Four vertex indices make two pairs, but there are three methods, lengths and counts, so the
    // third record has no edge to belong to.
    const std::vector<int32_t> vertices = {-1, -1, 3, 4}, methods = {1, 2, 3}, counts = {1, 2, 3};
    const std::vector<float> lengths = {10, 10, 10};
    weaver.SetValue(Weaver::PerEdgeDataVertexIndices, Span<const int32_t>(vertices));
    weaver.SetValue(Weaver::PerEdgeDataDivisionMethods, Span<const int32_t>(methods));
    weaver.SetValue(Weaver::PerEdgeDataDivisionLengths, Span<const float>(lengths));
    weaver.SetValue(Weaver::PerEdgeDataDivisionCounts, Span<const int32_t>(counts));
    EXPECT_THROW(weaver.GetPerFaceDataFromParameters(), std::out_of_range);
    // The exception does not undo earlier work: the records before the bad one, (-1, -1) and (3,
    // 4), have been stored by then. The count of 2 is the second entry, which belongs to the pair
    // (3, 4).
    ASSERT_NE(weaver.FindPerEdgeData({3, 4}), nullptr);
    EXPECT_EQ(weaver.FindPerEdgeData({3, 4})->divisionCount, 2);
}

// ---------------------------------------------------------------- surface mapping

TEST(Weaver, UnitSquareLayoutMapsOntoTheTarget)
{
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(1, 1, 2.0f));
    EXPECT_EQ(weaver.GetGridResolution(), 1);
    struct Case {
        Vector3 uv;
        bool wrap;
        Vector3 expected;
    };
    // The square is 2 wide over a texture width of 1, so coordinates and heights double. The
    // values just outside, -0.00005 and 1.00005, count as the border. The wrapped expectations fit
    // a period of 1.0002: 1.25 - 1.0002 = 0.2498, doubled 0.4996, and -0.25 + 1.0002 = 0.7502,
    // doubled 1.5004.
    const Case cases[] = {
        {{0.25f, 0.75f, 0.0f}, false, {0.5f, 1.5f, 0.0f}},
        {{0.5f, 0.5f, 0.1f}, false, {1.0f, 1.0f, 0.2f}},  // heights scale with the world size
        {{-0.00005f, 1.00005f, 0.0f}, false, {0.0f, 2.0f, 0.0f}},
        {{1.5f, 0.5f, 0.0f}, false, {2.0f, 1.0f, 0.0f}},  // clamped onto the border
        {{1.25f, 0.5f, 0.0f}, true, {0.4996f, 1.0f, 0.0f}},
        {{-0.25f, 0.5f, 0.0f}, true, {1.5004f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uv.x() << " " << c.uv.y() << " wrap " << c.wrap);
        Vector3 result;
        ASSERT_TRUE(weaver.MapUvPoint(c.uv, result, c.wrap, false));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(result[k], c.expected[k], 1e-3f) << k;
    }
    // One non-finite component is enough to refuse a point, the height included, and neither
    // wrapping nor clamping may turn it into a valid position.
    for (const Vector3& bad : {Vector3(std::nanf(""), 0.5f, 0.0f), Vector3(0.5f, INFINITY, 0.0f),
                               Vector3(0.5f, 0.5f, -INFINITY)}) {
        Vector3 result;
        EXPECT_FALSE(weaver.MapUvPoint(bad, result, true, true));
        EXPECT_FALSE(weaver.MapUvPoint(bad, result, false, false));
    }
}

TEST(Weaver, ScaleTransformAndMissingNormals)
{
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(1, 1, 2.0f));
    // The last argument of MapUvPoint says whether the input is in scaled units. With a scale of
    // 10, (5, 5, 1) is divided down to (0.5, 0.5, 0.1), so both calls below must meet at (1, 1,
    // 0.2).
    weaver.SetValue(Weaver::UvSpaceScale, 10.0f);
    weaver.ValidateUvMesh();
    Vector3 scaled, plain;
    ASSERT_TRUE(weaver.MapUvPoint({5.0f, 5.0f, 1.0f}, scaled, false, true));
    ASSERT_TRUE(weaver.MapUvPoint({0.5f, 0.5f, 0.1f}, plain, false, false));
    EXPECT_NEAR((scaled - plain).Length(), 0.0f, 1e-5f);

    Geometry::Matrix34 transform = Geometry::Matrix34::Identity() * 2.0f;
    // Element 9 is the x translation. The untransformed point (1, 1, 0.2) is doubled and then
    // moved by 10 in x, giving (12, 2, 0.4).
    transform[9] = 10.0f;
    weaver.SetTargetTransform(transform);
    Vector3 moved;
    ASSERT_TRUE(weaver.MapUvPoint({0.5f, 0.5f, 0.1f}, moved, false, false));
    EXPECT_NEAR((moved - Vector3(12.0f, 2.0f, 0.4f)).Length(), 0.0f, 1e-4f);
    // With this setting off the target transform is ignored and the point is the one found before
    // the transform was set.
    weaver.SetValue(Weaver::PutIntoTargetSpace, false);
    ASSERT_TRUE(weaver.MapUvPoint({0.5f, 0.5f, 0.1f}, moved, false, false));
    EXPECT_NEAR((moved - plain).Length(), 0.0f, 1e-5f);

    // A target without normals keeps heights without effect instead of reading past its normals.
    Weaver bare;
    PrepareTarget(bare, MakePlane(1, 1, 2.0f, false));
    Vector3 flat;
    ASSERT_TRUE(bare.MapUvPoint({0.5f, 0.5f, 3.0f}, flat, false, false));
    EXPECT_NEAR((flat - Vector3(1.0f, 1.0f, 0.0f)).Length(), 0.0f, 1e-5f);
}

// Two unit quads side by side whose texture layout is two separate islands of other sizes, with
// tilted normals: a height above the first triangle (corners 0, 1, 4) goes along the blend of the
// three corner normals, each scaled by worldScale / uvScale, the mean length of the distinct
// triangle edges at the vertex in the target and at its texture vertex in the layout.
TEST(Weaver, HeightsFollowTheCornerNormalsScaledByMeanEdgeLengths)
{
    const std::vector<Vector3> vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    const std::vector<Vector3> uvs = {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0},
                                      {0.6f, 0, 0}, {1, 0, 0}, {1, 0.8f, 0}, {0.6f, 0.8f, 0}};
    // The quads share target vertices 1 and 4 but have eight separate texture vertices. Edge
    // lengths at a vertex are thus averaged over both quads in the target and over one island in
    // the layout.
    const std::vector<int32_t> counts = {4, 4};
    const std::vector<int32_t> indices = {0, 1, 4, 3, 1, 2, 5, 4};
    const std::vector<int32_t> uvIndices = {0, 1, 2, 3, 4, 5, 6, 7};
    PolygonMesh target;
    ASSERT_TRUE(target.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(), 2, indices.data(),
                           uvs.data(), static_cast<uint32_t>(uvs.size()), uvIndices.data()));
    const std::vector<Vector3> normals = {Geometry::Normalized(Vector3(0.0f, 0.0f, 1.0f)),
                                          Geometry::Normalized(Vector3(0.5f, 0.0f, 1.0f)),
                                          Geometry::Normalized(Vector3(0.0f, 0.0f, 1.0f)),
                                          Geometry::Normalized(Vector3(0.0f, 0.3f, 1.0f)),
                                          Geometry::Normalized(Vector3(0.0f, -0.5f, 1.0f)),
                                          Geometry::Normalized(Vector3(0.0f, 0.0f, 1.0f))};
    target.GetVertexNormals() = normals;
    Weaver weaver;
    PrepareTarget(weaver, target);

    const float r2 = std::sqrt(2.0f);
    // Target: vertex 0 meets edges 0-1, 0-4 (diagonal) and 0-3; vertex 1 meets 0-1, 1-4, 1-2 and 1-5;
    // vertex 4 meets 1-4, 0-4, 4-3 and 4-5. Layout island one: 0-1, 0-2 and 0-3 at texture vertex 0,
    // 0-1 and 1-2 at 1, 1-2, 0-2 and 2-3 at 2.
    const float world[3] = {(2.0f + r2) / 3.0f, (3.0f + r2) / 4.0f, (3.0f + r2) / 4.0f};
    // The ratios of world to layout come to 2, about 2.207 and about 1.939 for the three corners.
    // They differ, so a single scale for the whole triangle would miss the expected point.
    const float layout[3] = {(1.0f + 0.5f * r2) / 3.0f, 0.5f, (1.0f + 0.5f * r2) / 3.0f};
    const int32_t corners[3] = {0, 1, 4};
    const float height = 0.1f;
    // The point queried below, (1/3, 1/6), is the centroid of the layout triangle (0, 0), (0.5,
    // 0), (0.5, 0.5). All weights are then 1/3, which is why both the base point and each normal's
    // share are divided by 3.
    Vector3 expected = (vertices[0] + vertices[1] + vertices[4]) / 3.0f;
    for (int32_t k = 0; k < 3; ++k)
        expected += normals[static_cast<size_t>(corners[k])] * (height * world[k] / layout[k] / 3.0f);
    Vector3 result;
    ASSERT_TRUE(weaver.MapUvPoint(Vector3(1.0f / 3.0f, 1.0f / 6.0f, height), result, false, false));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(result[k], expected[k], 1e-5f) << k;
}

TEST(Weaver, ResultCurvesRepeatEarlierPointsWhereTheLayoutHasHoles)
{
    // Two texture islands, [0, 0.4] and [0.6, 1] in u, with the target equal to its layout.
    std::vector<Vector3> vertices = {{0, 0, 0}, {0.4f, 0, 0}, {0.4f, 1, 0}, {0, 1, 0},
                                     {0.6f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.6f, 1, 0}};
    const std::vector<int32_t> counts = {4, 4}, indices = {0, 1, 2, 3, 4, 5, 6, 7};
    PolygonMesh target;
    ASSERT_TRUE(target.Set(vertices.data(), 8, counts.data(), 2, indices.data(), vertices.data(), 8, indices.data()));
    target.GetVertexNormals().assign(8, Vector3(0, 0, 1));
    Weaver weaver;
    PrepareTarget(weaver, target);
    // Points with u = 0.5 fall in the gap between the islands and cannot be mapped. They are
    // filled rather than dropped, so both strips keep their lengths.
    weaver.SetSourceCurves(MakeCurves({{{0.5f, 0.5f, 0}, {0.2f, 0.5f, 0}, {0.5f, 0.5f, 0}}, {{0.8f, 0.5f, 0}, {0.5f, 0.2f, 0}}}));
    const PolylineMesh& result = weaver.GetResultCurves();
    ASSERT_EQ(result.GetVertexCount(), 5u);
    ASSERT_EQ(result.GetStripCount(), 2u);
    // A point in the gap takes the previous mapped point of its strip, and the leading one, which
    // has none before it, takes the first that maps. The second strip does not borrow from the
    // first: its last point repeats (0.8, 0.5).
    const Vector3 expected[5] = {{0.2f, 0.5f, 0}, {0.2f, 0.5f, 0}, {0.2f, 0.5f, 0}, {0.8f, 0.5f, 0}, {0.8f, 0.5f, 0}};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_NEAR((result.GetVertex(i) - expected[i]).Length(), 0.0f, 1e-5f) << i;

    // A target without texture faces has no layout: nothing maps and every point stays at the origin.
    Weaver untextured;
    PrepareTarget(untextured, MakePlane(1, 1, 1.0f, true, false));
    EXPECT_EQ(untextured.ValidateUvMesh().GetFaceCount(), 0u);
    untextured.SetSourceCurves(MakeCurves({{{0.5f, 0.5f, 0}, {0.2f, 0.5f, 0}}}));
    const PolylineMesh& none = untextured.GetResultCurves();
    ASSERT_EQ(none.GetVertexCount(), 2u);
    EXPECT_EQ(none.GetVertex(0), Vector3(0.0f));
    EXPECT_EQ(none.GetVertex(1), Vector3(0.0f));
}

// ---------------------------------------------------------------- pattern instances

TEST(Weaver, InstanceGridOfOneFace)
{
    // The weaver is given pointers to patterns, and the tests declare the patterns first so that
    // they are destroyed after it.
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(1, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    for (int32_t k = 0; k < 4; ++k)
        SetEdge(weaver, 0, k, Weaver::DivisionMethod_Constant, 2);
    weaver.ValidatePatternInstances();
    const auto& instances = weaver.GetPatternInstances();
    // Two divisions along each edge give a grid of two columns and two rows, numbered along edge 0
    // first: instances 0 and 1 form the lower row, 2 and 3 the upper.
    ASSERT_EQ(instances.size(), 4u);
    const Vector2 corners[4] = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}};
    for (int32_t k = 0; k < 4; ++k) {
        const Vector2 uv = CornerUv(weaver, instances[0], k);
        EXPECT_NEAR((uv - corners[k]).Length(), 0.0f, 1e-5f) << k;
    }
    // Each link stores the neighbouring instance and the side of it that is touched. Instance 0
    // meets instance 1 across its right side 1, which is side 3 of instance 1; its bottom side
    // lies on the open border and holds -1.
    EXPECT_EQ(instances[0].neighborPatternInstances[1].instance, 1);
    EXPECT_EQ(instances[0].neighborPatternInstances[1].side, 3);
    EXPECT_EQ(instances[0].neighborPatternInstances[2].instance, 2);
    EXPECT_EQ(instances[0].neighborPatternInstances[2].side, 0);
    EXPECT_EQ(instances[0].neighborPatternInstances[0].instance, -1);
    EXPECT_EQ(instances[3].neighborPatternInstances[0].instance, 1);
    EXPECT_EQ(instances[3].neighborPatternInstances[3].instance, 2);
    for (const auto& instance : instances) {
        EXPECT_EQ(instance.pattern, &pattern);
        EXPECT_EQ(instance.faceIndex, 0);
        EXPECT_TRUE(instance.cornerUvs.empty());
        for (float s : instance.cornerScales)
            EXPECT_NEAR(s, 0.5f, 1e-6f);
    }

    // Counts 2 on e0 and 3 on e2 give three columns; e0 snaps its boundaries to halves.
    SetEdge(weaver, 0, 2, Weaver::DivisionMethod_Constant, 3);
    weaver.ValidatePatternInstances();
    ASSERT_EQ(weaver.GetPatternInstances().size(), 6u);
    // The larger count of the two opposite edges sets the columns, three here. The thirds of e2 at
    // 1/3 and 2/3 both snap to 1/2 on e0. Halfway up, a corner is the mean of both edges: (1/2 +
    // 1/3) / 2 = 5/12 and (1/2 + 2/3) / 2 = 7/12. The middle column therefore has no width along
    // e0.
    const float x[3] = {5.0f / 12.0f, 7.0f / 12.0f, 1.0f};
    for (int32_t m = 0; m < 3; ++m) {
        const Vector2 uv = CornerUv(weaver, weaver.GetPatternInstances()[static_cast<size_t>(m)], 2);
        EXPECT_NEAR(uv.x(), x[m], 1e-5f) << m;
        EXPECT_NEAR(uv.y(), 0.5f, 1e-5f) << m;
    }
}

TEST(Weaver, EdgeCountsByMethodAreClamped)
{
    struct Case {
        const char* name;
        int32_t method, count;
        float length;
        // The opposite edge has no setting of its own and takes over the count of the edge that
        // was set, even when that is 0. The two edges beside them stay independent and end up at
        // 1.
        int32_t expected, expectedOpposite;
    };
    // The default edge settings are "Automatic"; edges without a count become 1.
    const std::vector<Case> cases = {
        {"constant", 2, 5, 10.0f, 5, 5},
        {"negative constant", 2, -7, 10.0f, 0, 0},
        {"constant above the cap", 2, 5000, 10.0f, 1000, 1000},
        {"length", 3, 1, 0.25f, 8, 8},
        {"length of zero", 3, 1, 0.0f, 1000, 1000},
        {"unknown method inherits", 9, 5, 10.0f, 1, 1},
        {"negative method inherits", -2, 5, 10.0f, 1, 1},
    };
    // Counts are kept from 0 to 1000, so -7 becomes 0 and 5000 becomes 1000. By length, the edge
    // is measured on the target: 2 / 0.25 = 8, and a length of zero runs into the cap. Methods 9
    // and -2 fall back to the default settings, so the count of 5 stored beside them is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Weaver weaver;
        weaver.SetValue(Weaver::ConnectNearbyBoundaryEdges, false);
        PrepareTarget(weaver, MakePlane(1, 1, 2.0f));
        SetEdge(weaver, 0, 0, c.method, c.count, c.length);
        weaver.ValidatePerEdgePatternCounts();
        const auto& counts = weaver.GetPerEdgePatternCounts();
        ASSERT_EQ(counts.size(), 4u);
        EXPECT_EQ(counts[static_cast<size_t>(EdgeIndexOf(weaver, 0, 0))], c.expected);
        EXPECT_EQ(counts[static_cast<size_t>(EdgeIndexOf(weaver, 0, 2))], c.expectedOpposite);
        EXPECT_EQ(counts[static_cast<size_t>(EdgeIndexOf(weaver, 0, 1))], 1);
    }
}

TEST(Weaver, FaceWithAnEmptyEdgeKeepsUngeneratedSlots)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(1, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    SetEdge(weaver, 0, 0, Weaver::DivisionMethod_Constant, 0);
    // The opposite edge needs a count of its own, or it would take over the 0. With 0 and 1 the
    // larger count still reserves one column, so the face owns a slot although nothing can be laid
    // out in it.
    SetEdge(weaver, 0, 2, Weaver::DivisionMethod_Constant, 1);
    weaver.ValidatePatternInstances();
    ASSERT_EQ(weaver.GetPatternInstances().size(), 1u);
    // An ungenerated slot is recognised by its empty corner and neighbour lists. Code that walks
    // the instances must test for that before indexing them.
    EXPECT_TRUE(weaver.GetPatternInstances()[0].cornerPositions.empty());
    EXPECT_TRUE(weaver.GetPatternInstances()[0].neighborPatternInstances.empty());
    weaver.ValidateTracingPaths();
    EXPECT_TRUE(weaver.GetTracingPaths().empty());
}

TEST(Weaver, PatternIndicesThatNameNoPatternAreDropped)
{
    WeavePattern first, second;
    first.SetCellCurves(CrossingCurve());
    second.SetCellCurves(CrossingCurve());
    struct Case {
        std::vector<int32_t> indices;
        bool onlySecond;
    };
    // With two patterns only 0 and 1 are valid. The first list keeps just its 1, so all cells use
    // the second pattern. The list holding only 7 has nothing left and behaves like an empty one,
    // choosing among all patterns.
    for (const Case& c : {Case{{5, -1, 1}, true}, Case{{7}, false}, Case{{}, false}}) {
        Weaver weaver;
        PrepareTarget(weaver, MakePlane(1, 1, 1.0f));
        weaver.SetPatterns({&first, &second});
        for (int32_t k = 0; k < 4; ++k)
            SetEdge(weaver, 0, k, Weaver::DivisionMethod_Constant, 4);
        weaver.GetPerFaceData(0, true)->patternIndices = c.indices;
        weaver.ValidatePatternInstances();
        ASSERT_EQ(weaver.GetPatternInstances().size(), 16u);
        int32_t seconds = 0;
        for (const auto& instance : weaver.GetPatternInstances()) {
            ASSERT_TRUE(instance.pattern == &first || instance.pattern == &second);
            seconds += instance.pattern == &second ? 1 : 0;
        }
        if (c.onlySecond) {
            EXPECT_EQ(seconds, 16);
        } else {
            // Without a usable list both patterns must turn up among the 16 cells. The exact mix
            // is left open, so a change in how the choice is made does not break the test as long
            // as neither pattern is left out.
            EXPECT_TRUE(seconds > 0 && seconds < 16) << seconds;
        }
    }
}

TEST(Weaver, FacesSharingAnEdgeLinkTheirInstances)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(2, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    weaver.ValidatePatternInstances();
    const auto& instances = weaver.GetPatternInstances();
    ASSERT_EQ(instances.size(), 2u);
    // This list gives the index of the first instance of each face; with one cell per face these
    // are 0 and 1.
    EXPECT_EQ(weaver.GetFaceFirstPatternInstances(), (std::vector<int32_t>{0, 1}));
    // Linking nearby open edges is off in PrepareTarget, so this link can only come from the edge
    // the faces share in the layout. It is checked from both sides because tracing may arrive from
    // either.
    EXPECT_EQ(instances[0].neighborPatternInstances[1].instance, 1);
    EXPECT_EQ(instances[0].neighborPatternInstances[1].side, 3);
    EXPECT_EQ(instances[1].neighborPatternInstances[3].instance, 0);
    EXPECT_EQ(instances[1].neighborPatternInstances[3].side, 1);
}

// ---------------------------------------------------------------- tracing and strands

TEST(Weaver, CrossingCurveOnTwoByTwoInstancesGivesTwoPaths)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(1, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    for (int32_t k = 0; k < 4; ++k)
        SetEdge(weaver, 0, k, Weaver::DivisionMethod_Constant, 2);
    auto hair = MakeOutputHair();
    ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
    const auto& paths = weaver.GetTracingPaths();
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& path : paths) {
        ASSERT_EQ(path.size(), 2u);
        EXPECT_TRUE(path[0].isForward && path[1].isForward);
    }
    // Path offsets count the points of the elements before joints are merged: two elements of five
    // points make 10 per path and 20 in all. The strands below have 9 points, since the point at
    // the joint is written once.
    EXPECT_EQ(weaver.GetTracingPathFirstPoints(), (std::vector<int32_t>{0, 10}));
    EXPECT_EQ(weaver.GetTracingPointCount(), 20);
    const auto strands = StrandsOf(*hair);
    ASSERT_EQ(strands.size(), 2u);
    for (size_t s = 0; s < 2; ++s) {
        ASSERT_EQ(strands[s].size(), 9u);
        // The rows are centred at v = 0.25 and 0.75, and eight segments of 0.125 run across the
        // square in u.
        const float v = s == 0 ? 0.25f : 0.75f;
        for (size_t i = 0; i < 9; ++i)
            EXPECT_NEAR((strands[s][i] - Vector3(0.125f * static_cast<float>(i), v, 0.0f)).Length(), 0.0f, 1e-5f)
                << s << " " << i;
    }
}

TEST(Weaver, InteriorCurveBecomesOneBackwardStrandPerInstance)
{
    WeavePattern pattern;
    pattern.SetCellCurves(MakeCurves({{{0.25f, 0.25f, 0}, {0.5f, 0.5f, 0}, {0.75f, 0.5f, 0}}}));
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(1, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    for (int32_t k = 0; k < 4; ++k)
        SetEdge(weaver, 0, k, Weaver::DivisionMethod_Constant, 2);
    auto hair = MakeOutputHair();
    ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
    ASSERT_EQ(weaver.GetTracingPaths().size(), 4u);
    for (const auto& path : weaver.GetTracingPaths()) {
        ASSERT_EQ(path.size(), 1u);
        // Neither end of the curve lies on a cell side, so there is nothing to link to and each
        // copy is a path of its own. Such a path is traced backward, and the strand begins with
        // the last point of the curve.
        EXPECT_FALSE(path[0].isForward);
    }
    const auto strands = StrandsOf(*hair);
    ASSERT_EQ(strands.size(), 4u);
    // Cell (x, y) sits at instance corner weights: x along corner 0 to 3 (v), y along 0 to 1 (u).
    EXPECT_NEAR((strands[0].front() - Vector3(0.25f, 0.375f, 0.0f)).Length(), 0.0f, 1e-5f);
    // Cells are half a unit wide and cell x becomes v. The last curve point (0.75, 0.5) lands at u
    // = 0.25, v = 0.375 and comes first; the first one, (0.25, 0.25), lands at (0.125, 0.125) and
    // comes last.
    EXPECT_NEAR((strands[0].back() - Vector3(0.125f, 0.125f, 0.0f)).Length(), 0.0f, 1e-5f);
}

TEST(Weaver, WovenPlaneIsTheSameWithAndWithoutParallelLoops)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    std::vector<std::vector<Vector3>> results[2];
    for (int run = 0; run < 2; ++run) {
        // The switch is global to the process, so its value is saved here and put back before the
        // first fatal assertion, which would otherwise leave the test with the switch changed for
        // those that follow.
        const bool saved = ParallelForEnabled;
        ParallelForEnabled = run == 0;
        Weaver weaver;
        PrepareTarget(weaver, MakePlane(2, 2, 1.0f));
        weaver.SetPatterns({&pattern});
        auto hair = MakeOutputHair();
        const bool ok = weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, false);
        ParallelForEnabled = saved;
        ASSERT_TRUE(ok);
        EXPECT_EQ(weaver.GetPatternInstances().size(), 4u);
        ASSERT_EQ(weaver.GetTracingPaths().size(), 2u);
        for (const auto& path : weaver.GetTracingPaths())
            EXPECT_EQ(path.size(), 2u);
        results[run] = StrandsOf(*hair);
        ASSERT_EQ(results[run].size(), 2u);
        for (size_t s = 0; s < 2; ++s) {
            ASSERT_EQ(results[run][s].size(), 9u);
            EXPECT_NEAR((results[run][s].front() - Vector3(0.0f, 0.5f + 1.0f * static_cast<float>(s), 0.0f)).Length(), 0.0f, 1e-5f);
            EXPECT_NEAR((results[run][s].back() - Vector3(2.0f, 0.5f + 1.0f * static_cast<float>(s), 0.0f)).Length(), 0.0f, 1e-5f);
        }
    }
    // Compared for exact equality, without a tolerance: the order in which the loops run must not
    // affect either the numbering of strands or the arithmetic of their points.
    EXPECT_EQ(results[0], results[1]);
}

TEST(Weaver, EmptyInstanceDoesNotEndTheSearch)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    weaver.SetValue(Weaver::ConnectNearbyBoundaryEdges, false);
    PrepareTarget(weaver, MakePlane(2, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    // Edges 0 and 2 of face 0 are not shared, so only that face loses its cell. Its empty slot is
    // instance 0, which the search for path starts meets first and has to step over to reach
    // instance 1.
    SetEdge(weaver, 0, 0, Weaver::DivisionMethod_Constant, 0);
    SetEdge(weaver, 0, 2, Weaver::DivisionMethod_Constant, 1);
    auto hair = MakeOutputHair();
    ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
    ASSERT_EQ(weaver.GetPatternInstances().size(), 2u);
    EXPECT_TRUE(weaver.GetPatternInstances()[0].neighborPatternInstances.empty());
    ASSERT_EQ(weaver.GetTracingPaths().size(), 1u);
    EXPECT_EQ(weaver.GetTracingPaths()[0][0].patternInstance, 1);
    EXPECT_EQ(hair->GetStrandCount(), 1);
}

TEST(Weaver, InstancesAcrossASharedEdgeLinkInListOrder)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(2, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    for (int32_t f = 0; f < 2; ++f)
        for (int32_t k = 0; k < 4; ++k)
            SetEdge(weaver, f, k, Weaver::DivisionMethod_Constant, 2);
    auto hair = MakeOutputHair();
    ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
    // Two faces of two by two cells give 0 to 3 in face 0 and 4 to 7 in face 1.
    ASSERT_EQ(weaver.GetPatternInstances().size(), 8u);
    const auto& instances = weaver.GetPatternInstances();
    // Row 0 of face 0 ends in instance 1, row 1 in instance 3; face 1 starts its rows at 4 and 6.
    EXPECT_EQ(instances[1].neighborPatternInstances[1].instance, 4);
    EXPECT_EQ(instances[3].neighborPatternInstances[1].instance, 6);
    ASSERT_EQ(weaver.GetTracingPaths().size(), 2u);
    for (const auto& path : weaver.GetTracingPaths())
        EXPECT_EQ(path.size(), 4u);
    const auto strands = StrandsOf(*hair);
    ASSERT_EQ(strands.size(), 2u);
    EXPECT_EQ(strands[0].size(), 17u);
    // The strand ends at x = 1 although the plane is 2 wide: with true as the last argument of
    // GenerateStrands the points stay in texture coordinates. The test comparing parallel and
    // serial loops passes false and its strands end at 2 on the target. On the unit square the two
    // cannot be told apart.
    EXPECT_NEAR((strands[0].back() - Vector3(1.0f, 0.25f, 0.0f)).Length(), 0.0f, 1e-5f);
}

TEST(Weaver, PathRunningIntoATracedCurveEndsInAJoin)
{
    // Two U-shaped curves that open to opposite cell sides: across the shared edge of two faces
    // they close into a loop, which is traced from the middle and joins its own start.
    WeavePattern pattern;
    pattern.SetCellCurves(MakeCurves({
        {{0.25f, 1.0f, 0}, {0.25f, 0.7f, 0}, {0.75f, 0.7f, 0}, {0.75f, 1.0f, 0}},
        {{0.25f, 0.0f, 0}, {0.25f, 0.3f, 0}, {0.75f, 0.3f, 0}, {0.75f, 0.0f, 0}},
    }));
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(2, 1, 1.0f));
    weaver.SetPatterns({&pattern});
    auto hair = MakeOutputHair();
    ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
    const auto& paths = weaver.GetTracingPaths();
    // Four curve copies become three paths. The copies opening towards the shared edge form the
    // loop; the other two open to the outer left and right borders and remain single.
    ASSERT_EQ(paths.size(), 3u);
    int32_t loop = -1;
    for (int32_t p = 0; p < 3; ++p)
        if (paths[static_cast<size_t>(p)].size() == 2)
            loop = p;
    ASSERT_NE(loop, -1);
    // The join names a path and an element within it. Here the last element runs into element 0 of
    // its own path, which is what stops the trace from going round again.
    EXPECT_EQ(paths[static_cast<size_t>(loop)].back().joinPath, loop);
    EXPECT_EQ(paths[static_cast<size_t>(loop)].back().joinElement, 0);
    const auto strands = StrandsOf(*hair);
    ASSERT_EQ(strands.size(), 3u);
    const auto& closed = strands[static_cast<size_t>(loop)];
    // Two curves of four points share the point where they first meet, so 4 + 4 - 1 = 7. The last
    // point is the start once more, and it is compared exactly so that the loop closes without a
    // gap.
    ASSERT_EQ(closed.size(), 7u);
    EXPECT_EQ(closed.front(), closed.back());
}

TEST(Weaver, SmoothingBendsTheStartOfEveryJoinedPiece)
{
    WeavePattern pattern;
    pattern.SetCellCurves(MakeCurves({{{0.5f, 0.0f, 0}, {0.5f, 0.25f, 0}, {0.7f, 0.5f, 0}, {0.5f, 0.75f, 0}, {0.5f, 1.0f, 0}}}));
    const Testing::ConstantCurve one(1.0f);
    struct Case {
        const char* name;
        bool smoothing;
        const Tavrin::Kavrilon::IFunction<float, float>* curve;
        bool secondOnLine;
    };
    // The case with smoothing off has to come first, because it stores the points the other two
    // are compared with. The curve object lives outside the loop, so the pointer held by each
    // weaver stays valid.
    const Case cases[] = {{"off", false, nullptr, false}, {"default weights", true, nullptr, false}, {"curve of 1", true, &one, true}};
    std::vector<Vector3> unsmoothed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Weaver weaver;
        PrepareTarget(weaver, MakePlane(2, 1, 1.0f));
        weaver.SetPatterns({&pattern});
        weaver.SetValue(Weaver::UsePatternSmoothing, c.smoothing);
        // With null the default weights apply, and they move point 6 not at all. A constant weight
        // of 1 pulls it fully onto the line.
        weaver.smoothingCurve_ = c.curve;
        auto hair = MakeOutputHair();
        ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
        const auto strands = StrandsOf(*hair);
        ASSERT_EQ(strands.size(), 1u);
        const auto& points = strands[0];
        ASSERT_EQ(points.size(), 9u);
        if (!c.smoothing) {
            unsmoothed = points;
            continue;
        }
        // The first element is never smoothed; the second starts on the line of the first's last segment.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(points[i], unsmoothed[i]) << i;
        // Nine points cover two elements of five with point 4 as the joint. The line is that of
        // the last segment before the joint, from point 3 to point 4.
        const Vector3 prev = points[4], dir = Normalized(points[4] - points[3]);
        // As dir has unit length, the length of the cross product is the distance from the line.
        auto offLine = [&](const Vector3& p) { return Cross(p - prev, dir).Length(); };
        EXPECT_NEAR(offLine(points[5]), 0.0f, 1e-5f);
        // Guards the test itself: the curve bulges to 0.7 in the middle of the cell, so point 6
        // starts well off the line, and finding it there later proves that smoothing moved it.
        EXPECT_GT(offLine(unsmoothed[6]), 0.01f);
        if (c.secondOnLine) {
            EXPECT_NEAR(offLine(points[6]), 0.0f, 1e-5f);
        } else {
            EXPECT_EQ(points[6], unsmoothed[6]);
        }
        for (size_t i = 7; i < 9; ++i)
            EXPECT_EQ(points[i], unsmoothed[i]) << i;
    }
}

TEST(Weaver, CloseOpenEdgesOfSeparatePiecesAreLinked)
{
    // Two texture islands whose facing edges meet on the target, as at a seam.
    const std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                            {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
    const std::vector<Vector3> uvs = {{0, 0, 0}, {0.4f, 0, 0}, {0.4f, 1, 0}, {0, 1, 0},
                                      {0.6f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.6f, 1, 0}};
    const std::vector<int32_t> counts = {4, 4}, indices = {0, 1, 2, 3, 4, 5, 6, 7};
    PolygonMesh target;
    ASSERT_TRUE(target.Set(positions.data(), 8, counts.data(), 2, indices.data(), uvs.data(), 8, indices.data()));
    target.GetVertexNormals().assign(8, Vector3(0, 0, 1));
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, target, true);
    // The threshold is a distance on the target. The facing edges coincide there, although a gap
    // of 0.2 separates them in the layout.
    weaver.SetValue(Weaver::BoundaryEdgesDistanceThreshold, 0.1f);
    weaver.SetPatterns({&pattern});
    for (int32_t k = 0; k < 4; ++k)
        SetEdge(weaver, 0, k, Weaver::DivisionMethod_Constant, 3);
    weaver.ValidatePatternInstances();
    const auto& connections = weaver.GetBoundaryEdgeConnections();
    ASSERT_EQ(connections.size(), 1u);
    ASSERT_EQ(connections.begin()->second.size(), 1u);
    const auto& overlap = connections.begin()->second[0];
    // The two edges may run in opposite directions, in which case the end parameter is the smaller
    // one. Only the size of the overlap is checked, which is the whole edge.
    EXPECT_NEAR(std::fabs(overlap.endParameter - overlap.startParameter), 1.0f, 1e-4f);
    const auto& instances = weaver.GetPatternInstances();
    int32_t links = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(instances.size()); ++i) {
        // Ungenerated slots have no neighbour list, so they are passed over before side 1, the
        // side of face 0 at the seam, is read.
        if (instances[static_cast<size_t>(i)].faceIndex != 0 || instances[static_cast<size_t>(i)].neighborPatternInstances.empty())
            continue;
        const auto& across = instances[static_cast<size_t>(i)].neighborPatternInstances[1];
        if (across.instance == -1 || instances[static_cast<size_t>(across.instance)].faceIndex != 1)
            continue;
        ++links;
        // A link has to be mutual: the side recorded for the neighbour must lead back to this
        // instance, or a trace could cross the seam and not find its way back.
        EXPECT_EQ(instances[static_cast<size_t>(across.instance)].neighborPatternInstances[static_cast<size_t>(across.side)].instance, i);
    }
    EXPECT_GE(links, 1);
    // Every curve is traced once, and a path crosses the seam.
    weaver.ValidateTracingPaths();
    size_t elements = 0;
    bool crosses = false;
    for (const auto& path : weaver.GetTracingPaths()) {
        elements += path.size();
        for (size_t e = 1; e < path.size(); ++e)
            crosses = crosses || instances[static_cast<size_t>(path[e].patternInstance)].faceIndex !=
                                     instances[static_cast<size_t>(path[e - 1].patternInstance)].faceIndex;
    }
    // The pattern has one curve per cell, so as many elements as instances means that no curve was
    // left out or traced twice.
    EXPECT_EQ(elements, instances.size());
    EXPECT_TRUE(crosses);
}

TEST(Weaver, ReferenceLayoutIsMeasuredInUvSpaceUnits)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    const PolygonMesh target = MakePlane(1, 1, 1.0f);
    std::vector<Vector3> scaled;
    for (uint32_t i = 0; i < target.GetVertexCount(); ++i)
        scaled.push_back(target.GetVertex(i) * 10.0f);
    PolygonMesh reference = target;
    for (uint32_t i = 0; i < reference.GetVertexCount(); ++i)
        reference.SetVertex(i, scaled[i]);
    // The first result, without a reference, is the yardstick for the second.
    std::vector<std::vector<Vector3>> results;
    for (bool useReference : {false, true}) {
        Weaver weaver;
        PrepareTarget(weaver, target);
        if (useReference) {
            // The reference is ten times larger than the layout, and a scale of 10 brings it back
            // to the same size. The scale is set and the layout validated before the reference is
            // handed over, and SetEdge follows later because its keys come from the layout mesh in
            // use at that time.
            weaver.SetValue(Weaver::UvSpaceScale, 10.0f);
            weaver.ValidateUvMesh();
            weaver.SetMesh(reference, true);
        }
        weaver.SetPatterns({&pattern});
        for (int32_t k = 0; k < 4; ++k)
            SetEdge(weaver, 0, k, Weaver::DivisionMethod_Constant, 2);
        auto hair = MakeOutputHair();
        ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, false));
        ASSERT_EQ(hair->GetStrandCount(), 2);
        results.push_back(Testing::GetAllVertices(*hair));
    }
    // The sizes are compared first, as the loop below indexes both results by the length of the
    // first.
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i)
        EXPECT_NEAR((results[0][i] - results[1][i]).Length(), 0.0f, 1e-5f) << i;
}

TEST(Weaver, PatternsWithOtherSideCountsReadOnlyTheFourCorners)
{
    for (int32_t sides : {2, 3, 5, 6}) {
        SCOPED_TRACE(sides);
        WeavePattern pattern;
        // The faces are quads whatever the pattern says, so an instance has four corners while a
        // cell with five or six sides names corners beyond them.
        pattern.SetValue(WeavePattern::BoundaryCount, sides);
        pattern.SetCellCurves(MakeCurves({{{0.5f, 0.0f, 0}, {0.45f, 0.5f, 0.2f}, {0.5f, 1.0f, 0}},
                                          {{0.2f, 0.2f, 0}, {0.8f, 0.8f, 0}}}));
        Weaver weaver;
        PrepareTarget(weaver, MakePlane(2, 2, 1.0f));
        weaver.SetPatterns({&pattern});
        auto hair = MakeOutputHair();
        ASSERT_TRUE(weaver.GenerateStrands(kNoCurves, kNoTransforms, *hair, true));
        // Cells of other shapes extend their curves with negative weights, but only over the four corners.
        for (const Vector3& p : Testing::GetAllVertices(*hair))
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
        // A pattern with fewer than three sides has no boundary and no mapped curves, so it adds
        // no strands. Weaving still counts as a success.
        if (sides == 2) {
            EXPECT_EQ(hair->GetStrandCount(), 0);
        }
    }
}

TEST(Weaver, FailureInsideTheParallelBuildLeavesTheHairUnchanged)
{
    WeavePattern pattern;
    pattern.SetCellCurves(CrossingCurve());
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(2, 2, 1.0f));
    weaver.SetPatterns({&pattern});
    const Testing::ThrowingAboveCurve throwing;
    // The smoothing curve is evaluated while the strands are being built, which needs a joint: the
    // two by two plane gives paths of two cells, so there is one to smooth.
    weaver.smoothingCurve_ = &throwing;
    const LineCurve line(Vector3(0.2f, 0.5f, 0.0f), Vector3(0.7f, 0.5f, 0.0f));
    const std::vector<const Tavrin::Kavrilon::IHostCurve*> curves = {&line};
    const std::vector<Geometry::Matrix34> transforms = {Geometry::Matrix34::Identity()};
    auto hair = MakeOutputHair();
    // The exception is turned into a false result and not passed on. The hair stays empty, without
    // even the strand of the source curve, so a caller never sees a half written result.
    EXPECT_FALSE(weaver.GenerateStrands(curves, transforms, *hair, false));
    EXPECT_EQ(hair->GetStrandCount(), 0);
    EXPECT_EQ(hair->GetVertexCount(), 0);

    // The same weaver and hair are used again, which shows that a failed run leaves nothing behind
    // that would spoil the next.
    weaver.smoothingCurve_ = nullptr;
    ASSERT_TRUE(weaver.GenerateStrands(curves, transforms, *hair, false));
    ASSERT_EQ(hair->GetStrandCount(), 3);  // the mapped source curve, then two woven strands
    // The source line is sampled at 50 points with the default settings, and the two woven strands
    // have 9 points each.
    EXPECT_EQ(hair->GetVertexCount(), 50 + 18);
}

TEST(Weaver, PatternChangesClearOnlyWhatDependsOnThem)
{
    WeavePattern a, b;
    a.SetCellCurves(CrossingCurve());
    b.SetCellCurves(MakeCurves({{{0.3f, 0.0f, 0}, {0.3f, 1.0f, 0}}, {{0.7f, 0.0f, 0}, {0.7f, 1.0f, 0}}}));
    Weaver weaver;
    PrepareTarget(weaver, MakePlane(2, 1, 1.0f));
    weaver.SetPatterns({&a});
    weaver.ValidateTracingPaths();
    ASSERT_FALSE(weaver.GetTracingPaths().empty());

    // Same pointers, new shape, same topology: instances and paths stay.
    a.SetCellCurves(MakeCurves({{{0.4f, 0.0f, 0}, {0.6f, 1.0f, 0}}}));
    // The pattern has changed in place and the weaver learns of it through this call. It compares
    // pointers and topology hashes, and this curve still runs from side 3 to side 1.
    weaver.SetPatterns({&a});
    EXPECT_FALSE(weaver.GetTracingPaths().empty());
    // Smoothing only affects the points written later, not which curves follow each other, so
    // switching it off need not discard the paths.
    weaver.SetValue(Weaver::UsePatternSmoothing, false);
    EXPECT_FALSE(weaver.GetTracingPaths().empty());

    // Same pointers, new topology: the paths go, the instances stay.
    a.SetCellCurves(MakeCurves({{{0.4f, 1.0f, 0}, {0.6f, 0.0f, 0}}}));
    // The curve now runs from side 1 to side 3. Start and end have changed places, which alters
    // the hash and makes the old path directions invalid, while the cells themselves stay where
    // they are.
    weaver.SetPatterns({&a});
    EXPECT_TRUE(weaver.GetTracingPaths().empty());
    EXPECT_FALSE(weaver.GetPatternInstances().empty());

    // New pointers clear the instances and store their hashes, so that a later topology change of
    // the new pattern is seen even when it matches the hash of the pattern it replaced.
    weaver.SetPatterns({&b});
    EXPECT_TRUE(weaver.GetPatternInstances().empty());
    weaver.ValidateTracingPaths();
    ASSERT_FALSE(weaver.GetTracingPaths().empty());
    b.SetCellCurves(MakeCurves({{{0.4f, 1.0f, 0}, {0.6f, 0.0f, 0}}}));
    // Makes sure the case is the intended one: the new shape of b has the hash last stored for a.
    // Had the weaver kept that old hash when the pointers changed, the call below would see no
    // difference and keep outdated paths.
    ASSERT_EQ(b.GetTopologyHash(), a.GetTopologyHash());
    weaver.SetPatterns({&b});
    EXPECT_TRUE(weaver.GetTracingPaths().empty());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
