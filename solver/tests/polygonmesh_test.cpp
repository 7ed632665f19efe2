// Collision meshes: counts and copies, faces and their adjacency, refusals that leave the mesh as it
// was, the point query with its normal and sign rules, velocities from moves, and the model behind
// the query.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "geometry/native/boundingspheretree.h"
#include "solver/PolygonMesh.h"
#include "solver/PolygonMeshCollisionModel.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/zelkclient.h"

namespace Tavrin::Zelk::Testing {
namespace {

// The client's hold on a mesh, released at the end of the test.
struct ClientMesh {
    ClientMesh() : mesh(PolygonMesh::Create()) {}
    // Gives up the client's hold by handle, as Zelk_DeleteMesh's callers do, even when an
    // assertion returns early from the test.
    ~ClientMesh() { PolygonMesh::Delete(mesh->Handle()); }
    PolygonMesh* operator->() const { return mesh; }
    // A plain pointer that stays usable because the client's hold lasts as long as this object.
    // Copying the struct would release the same hold twice.
    PolygonMesh* mesh;
};

// Unit square in the z = 0 plane. Triangles 0 1 2 and 2 1 3 cover it and run along the shared edge
// 1-2 in opposite directions.
const std::vector<Zelk_Vector3> kQuadVertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{1, 1, 0}}};

// Outward-facing tetrahedron around the origin's corner.
const std::vector<Zelk_Vector3> kTetraVertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}};
// Face 0 looks along -z, face 1 along -y, face 2 along -x, and face 3 is the slanted one facing
// away from the origin. Later checks rely on this order.
const std::vector<int32_t> kTetraFaces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

// The exported mesh functions, reached as a client reaches them.
ZelkClient& MeshClient()
{
    // Created on the first call and shared by the tests that use it, which check ok() before
    // calling through it.
    static ZelkClient client(SolverLibraryPath());
    return client;
}

// An empty result means that nothing was thrown. Exceptions that are not runtime errors pass
// through and fail the test.
std::string FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(SolverPolygonMesh, CountsCopiesAndAVertexCountChangeDroppingTheFaces)
{
    ZelkClient& zelk = MeshClient();
    ASSERT_TRUE(zelk.ok()) << zelk.error();
    Zelk_PolygonMesh* h = zelk.Zelk_CreateMesh();
    zelk.Zelk_Mesh_SetVertices(h, kQuadVertices.data(), 4);
    const int32_t triangles[] = {0, 1, 2, 2, 1, 3};
    zelk.Zelk_Mesh_SetTriangles(h, 2, triangles);
    EXPECT_EQ(zelk.Zelk_Mesh_GetVertexCount(h), 4);
    EXPECT_EQ(zelk.Zelk_Mesh_GetFaceCount(h), 2);

    // For triangles, max counts triangles while the returned and copied values count indices; for
    // vertices all three count vertices.
    struct Case {
        int32_t max, returned, copied;
    };
    // Two triangles are stored, so max 10 gives 2 * 3 = 6 and max 1 gives 3. A max of -1 returns
    // -3 and must write nothing.
    for (const Case c : {Case{10, 6, 6}, Case{1, 3, 3}, Case{0, 0, 0}, Case{-1, -3, 0}}) {
        // The buffer is longer than the data and filled with -7, so a write past the reported
        // amount is seen.
        std::vector<int32_t> out(8, -7);
        EXPECT_EQ(zelk.Zelk_Mesh_GetTriangles(h, out.data(), c.max), c.returned) << c.max;
        for (int32_t k = 0; k < 8; ++k)
            EXPECT_EQ(out[k], k < c.copied ? triangles[k] : -7) << c.max << " " << k;
    }
    for (const Case c : {Case{10, 4, 4}, Case{2, 2, 2}, Case{0, 0, 0}}) {
        std::vector<Zelk_Vector3> out(6, Zelk_Vector3{{-7, -7, -7}});
        EXPECT_EQ(zelk.Zelk_Mesh_GetVertices(h, out.data(), c.max), c.returned);
        for (int32_t k = 0; k < 6; ++k)
            EXPECT_EQ(out[k], (k < c.copied ? kQuadVertices[k] : Zelk_Vector3{{-7, -7, -7}})) << c.max << " " << k;
    }

    // The same count animates the mesh and keeps its faces; another count drops them.
    std::vector<Zelk_Vector3> moved = kQuadVertices;
    // Moves one corner but keeps four vertices, so the stored indices still fit and the faces
    // stay.
    moved[3] = {{2, 2, 0}};
    zelk.Zelk_Mesh_SetVertices(h, moved.data(), 4);
    EXPECT_EQ(zelk.Zelk_Mesh_GetFaceCount(h), 2);
    // A fifth vertex changes the count, and faces made for the old vertex list must not survive
    // it.
    moved.push_back({{5, 5, 5}});
    zelk.Zelk_Mesh_SetVertices(h, moved.data(), 5);
    EXPECT_EQ(zelk.Zelk_Mesh_GetFaceCount(h), 0);
    zelk.Zelk_DeleteMesh(h);
}

TEST(SolverPolygonMesh, RefusedCallsKeepTheMeshAsItWas)
{
    LogCapture log;
    ClientMesh mesh;
    mesh->SetVertices(kTetraVertices.data(), 4);
    mesh->SetTriangles(4, kTetraFaces.data());
    const Zelk_Vector3 inside{{0.1f, 0.1f, 0.1f}};
    // This query builds the collision model, so the checks below can tell whether a refused call
    // has discarded it.
    const CollisionTestResult before = mesh->CollisionTest(inside, 0.0f);
    ASSERT_TRUE(mesh->IsCollisionModelBuilt());
    log.Clear();

    // SetFaces takes a vertex count per face, and this one asks for a face with four.
    const int32_t quad[] = {4};
    // With four vertices the last valid index is 3, so 4 is the first one that must be refused.
    // The first triangle is good, which shows that a partly valid list is not applied.
    const int32_t pastTheEnd[] = {0, 1, 2, 0, 1, 4};
    // Signed input: -1 must be refused by the same rule as an index that is too large, with the
    // same message.
    const int32_t negative[] = {0, 1, 2, 0, -1, 3};
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"quad", [&] { mesh->SetFaces(quad, 1, kTetraFaces.data()); },
         "Non-triangle mesh faces are not supported yet.", "Non-triangle mesh faces are not supported"},
        {"index equal to the count", [&] { mesh->SetTriangles(2, pastTheEnd); },
         "Face vertex index larger than vertex count.", "Mesh face vertex index larger than vertex count"},
        {"negative index", [&] { mesh->SetTriangles(2, negative); },
         "Face vertex index larger than vertex count.", "Mesh face vertex index larger than vertex count"},
        {"negative triangle count", [&] { mesh->SetTriangles(-1, negative); },
         "Negative mesh triangle count.", "Negative mesh triangle count"},
        {"negative face count", [&] { mesh->SetFaces(quad, -2, negative); }, "Negative mesh face count.",
         "Negative mesh face count"},
        {"negative vertex count", [&] { mesh->SetVertices(kTetraVertices.data(), -4); },
         "Negative mesh vertex count.", "Negative mesh vertex count"},
    };
    // A refusal has to come before any change to the mesh, so each case is followed by a look at
    // the faces, edges, closedness and built model left from before.
    for (const Case& c : cases) {
        EXPECT_EQ(FailureOf(c.call), c.error) << c.name;
        // Compares the whole log, so a second record or another severity fails as well.
        EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{{Log::Error, c.logged}})) << c.name;
        log.Clear();
        EXPECT_EQ(mesh->GetFaceCount(), 4u) << c.name;
        EXPECT_EQ(mesh->GetVertexCount(), 4u) << c.name;
        EXPECT_EQ(mesh->GetEdges().size(), 6u) << c.name;
        EXPECT_TRUE(mesh->GetTopology().IsClosed()) << c.name;
        EXPECT_TRUE(mesh->IsCollisionModelBuilt()) << c.name;
        // Exact equality is right here: the same query on an untouched model has no reason to
        // round differently.
        const CollisionTestResult after = mesh->CollisionTest(inside, 0.0f);
        EXPECT_EQ(after.closestPoint, before.closestPoint) << c.name;
        EXPECT_EQ(after.signedDistance, before.signedDistance) << c.name;
        EXPECT_TRUE(after.hit) << c.name;
    }
}

TEST(SolverPolygonMesh, NullAndDeletedHandlesAnswerZeroAndChangeNothing)
{
    ZelkClient& zelk = MeshClient();
    ASSERT_TRUE(zelk.ok()) << zelk.error();
    // The handle is kept after its delete on purpose, so the loop can offer it to the calls again.
    Zelk_PolygonMesh* gone = zelk.Zelk_CreateMesh();
    zelk.Zelk_Mesh_SetVertices(gone, kTetraVertices.data(), 4);
    zelk.Zelk_DeleteMesh(gone);
    for (Zelk_PolygonMesh* h : {static_cast<Zelk_PolygonMesh*>(nullptr), gone}) {
        Zelk_Vector3 v{};
        int32_t i = 0;
        // Setters answer 0 for such a handle and getters report nothing, so a client sees an empty
        // result instead of a failure.
        EXPECT_EQ(zelk.Zelk_Mesh_SetVertices(h, kTetraVertices.data(), 4), 0);
        EXPECT_EQ(zelk.Zelk_Mesh_SetTriangles(h, 4, kTetraFaces.data()), 0);
        EXPECT_EQ(zelk.Zelk_Mesh_GetVertexCount(h), 0);
        EXPECT_EQ(zelk.Zelk_Mesh_GetFaceCount(h), 0);
        EXPECT_EQ(zelk.Zelk_Mesh_GetVertices(h, &v, 1), 0);
        EXPECT_EQ(zelk.Zelk_Mesh_GetTriangles(h, &i, 1), 0);
        // For the deleted handle this is a second delete, and for null a delete of nothing; both
        // must be harmless.
        zelk.Zelk_DeleteMesh(h);
    }
}

TEST(SolverPolygonMesh, SharedHoldersKeepADeletedMeshAliveAndGoneMeshesAreNotFound)
{
    PolygonMesh* created = PolygonMesh::Create();
    Zelk_PolygonMesh* h = created->Handle();
    // FindLive hands out a shared hold, separate from the one the client releases through Delete.
    std::shared_ptr<PolygonMesh> user = PolygonMesh::FindLive(h);
    ASSERT_EQ(user.get(), created);
    PolygonMesh::Delete(h);
    // The handle still resolves because the mesh is alive, not because the client still holds it.
    EXPECT_EQ(PolygonMesh::FindLive(h), user) << "a user keeps the mesh after the client's delete";
    // The last hold goes here, so the lookup after it must come back empty and a further Delete
    // must do nothing.
    user.reset();
    EXPECT_EQ(PolygonMesh::FindLive(h), nullptr);
    PolygonMesh::Delete(h);
}

TEST(SolverPolygonMesh, EdgesClosedAndOneSidedFaces)
{
    LogCapture log;
    ClientMesh mesh;
    mesh->SetVertices(kQuadVertices.data(), 4);
    const uint32_t single[] = {0, 1, 2};
    mesh->SetTriangles(1, single);
    ASSERT_EQ(mesh->GetEdges().size(), 3u);
    // A boundary edge has its one face in face0 and -1 in face1.
    for (const MeshTopology::Edge& e : mesh->GetEdges()) {
        EXPECT_EQ(e.face0, 0);
        EXPECT_EQ(e.face1, -1);
    }
    // Edges follow the corner order of the triangle, so the second one runs from vertex 1 to
    // vertex 2.
    EXPECT_EQ(mesh->GetEdges()[1].vertex0, 1u);
    EXPECT_EQ(mesh->GetEdges()[1].vertex1, 2u);
    // A closed mesh needs two faces on its edges, and a single triangle has one on each.
    EXPECT_FALSE(mesh->GetTopology().IsClosed());
    EXPECT_TRUE(mesh->IsOneSided());

    const std::string warning =
        "Mesh is broken (face normals are not one-sided), this will lead to unpredictable collision results.";
    struct Case {
        std::vector<uint32_t> faces;
        bool oneSided;
    };
    // Two faces agree when they run along their shared edge in opposite directions. 0 1 2 with 0 1
    // 3 both go 0 to 1 and so disagree; 0 1 2 with 1 0 3 go 0 to 1 and 1 to 0 and so agree.
    for (const Case& c : {Case{{0, 1, 2, 0, 1, 3}, false}, Case{{0, 1, 2, 1, 0, 3}, true},
                          Case{{0, 1, 2, 2, 1, 3}, true}, Case{{0, 1, 2, 1, 2, 3}, false}}) {
        log.Clear();
        mesh->SetTriangles(2, c.faces.data());
        EXPECT_EQ(mesh->IsOneSided(), c.oneSided) << c.faces[3] << c.faces[4] << c.faces[5];
        EXPECT_EQ(log.Count(Log::Warning, warning), c.oneSided ? 0 : 1);
        // Six triangle sides with one shared leave 5 edges.
        EXPECT_EQ(mesh->GetEdges().size(), 5u);
        const std::array<uint32_t, 3>& sides = mesh->GetTopology().faceEdges[1];
        // Counts the sides of face 1 that also belong to face 0. One match shows that the shared
        // edge was found and not stored twice.
        int shared = 0;
        for (uint32_t e : sides)
            shared += mesh->GetEdges()[e].face1 == 1 && mesh->GetEdges()[e].face0 == 0;
        EXPECT_EQ(shared, 1);
    }

    // The vertices are still the flat square: closedness and one-sidedness come from the indices,
    // not from the positions. Four faces with three sides, each side shared by two, give 6 edges.
    std::vector<uint32_t> tetra(kTetraFaces.begin(), kTetraFaces.end());
    mesh->SetTriangles(4, tetra.data());
    EXPECT_TRUE(mesh->GetTopology().IsClosed());
    EXPECT_TRUE(mesh->IsOneSided());
    EXPECT_EQ(mesh->GetEdges().size(), 6u);
}

// The nearest point by its definition: the plane projection when it falls inside, else the nearest
// of the three edges' nearest points.
Geometry::Vector3 NearestOnTriangleByDefinition(const Geometry::Vector3* v, const Geometry::Vector3& p)
{
    using Geometry::Vector3;
    // The normal is left unnormalised and its squared length divides in the next step, so no
    // square root is needed. The triangle must have some area, or that division is by zero.
    const Vector3 n = Cross(v[1] - v[0], v[2] - v[0]);
    const Vector3 projected = p - n * (Dot(p - v[0], n) / n.LengthSquared());
    bool inside = true;
    // The projected point is inside when it lies on the inner side of all three edges, that is,
    // when each cross product points the same way as the normal.
    for (int k = 0; k < 3; ++k)
        inside = inside && Dot(Cross(v[(k + 1) % 3] - v[k], projected - v[k]), n) >= 0.0f;
    if (inside)
        return projected;
    // Starting from a corner is sound because the corner belongs to the triangle; the edges can
    // only bring a nearer point.
    Vector3 best = v[0];
    for (int k = 0; k < 3; ++k) {
        const Vector3 e = v[(k + 1) % 3] - v[k];
        // Clamping to 0..1 keeps the point on the edge, so the corners need no case of their own.
        const float s = std::clamp(Dot(p - v[k], e) / e.LengthSquared(), 0.0f, 1.0f);
        const Vector3 q = v[k] + e * s;
        if ((q - p).LengthSquared() < (best - p).LengthSquared())
            best = q;
    }
    return best;
}

TEST(SolverPolygonMesh, TheClosestPointIsTheNearestPointOfTheTriangle)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    ClientMesh mesh;
    const uint32_t face[] = {0, 1, 2};
    const auto g = [](const Zelk_Vector3& x) { return Geometry::Vector3(x[0], x[1], x[2]); };
    for (int trial = 0; trial < 4000; ++trial) {
        const std::vector<Zelk_Vector3> v = {{{coordinate(random), coordinate(random), coordinate(random)}},
                                             {{coordinate(random), coordinate(random), coordinate(random)}},
                                             {{coordinate(random), coordinate(random), coordinate(random)}}};
        mesh->SetVertices(v.data(), 3);
        mesh->SetTriangles(1, face);
        // Query points reach twice as far as the triangle's corners, so the regions beyond edges
        // and corners are met as well as the one over the face.
        const Zelk_Vector3 p{{coordinate(random) * 2, coordinate(random) * 2, coordinate(random) * 2}};
        const CollisionTestResult r = mesh->CollisionTest(p, 0.0f);
        const Geometry::Vector3 corners[3] = {g(v[0]), g(v[1]), g(v[2])};
        const Geometry::Vector3 want = NearestOnTriangleByDefinition(corners, g(p));
        const float d = (want - g(p)).Length();
        // The tolerance grows with the distance, as the rounding error of the float arithmetic
        // does.
        for (int i = 0; i < 3; ++i)
            ASSERT_NEAR(r.closestPoint[i], want[i], 2e-3f * (1 + d)) << trial;
        // A lone triangle is an open mesh whose distance is signed by the side, while the
        // definition gives a length.
        ASSERT_NEAR(std::fabs(r.signedDistance), d, 2e-3f * (1 + d)) << trial;
    }
}

// Whole soups of obtuse and sliver triangles, some sharing corners: the query's tree walk and its
// answer give the distance of the nearest triangle of all, found by trying every one, within the
// walk's acceptance.
TEST(SolverPolygonMesh, TheQueryFindsTheNearestTriangleOfObtuseAndSliverSoups)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto g = [](const Zelk_Vector3& x) { return Geometry::Vector3(x[0], x[1], x[2]); };
    for (int soup = 0; soup < 8; ++soup) {
        std::vector<Zelk_Vector3> v;
        std::vector<uint32_t> f;
        for (int t = 0; t < 150; ++t) {
            const Zelk_Vector3 a{{4 * unit(random) - 2, 4 * unit(random) - 2, 4 * unit(random) - 2}};
            // Scales the random direction, so the long side varies in length from triangle to
            // triangle.
            const float along = 0.3f + unit(random);
            const Zelk_Vector3 dir{{unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f}};
            const Zelk_Vector3 b{{a[0] + along * dir[0], a[1] + along * dir[1], a[2] + along * dir[2]}};
            // Obtuse: the third corner near the middle of ab, lifted a little; sliver: lifted almost nothing.
            const float lift = t % 3 == 0 ? 1e-3f : 0.05f + 0.1f * unit(random);
            // Keeps the third corner's foot between 20% and 80% of the way from a to b, which
            // makes the angle there wide.
            const float at = 0.2f + 0.6f * unit(random);
            const Zelk_Vector3 c{{a[0] + at * (b[0] - a[0]) + lift * (unit(random) - 0.5f),
                                  a[1] + at * (b[1] - a[1]) + lift * (unit(random) - 0.5f),
                                  a[2] + at * (b[2] - a[2]) + lift * (unit(random) - 0.5f)}};
            // Index of this triangle's first corner. In the index list below, base - 2 is corner b
            // of the triangle before.
            const uint32_t base = static_cast<uint32_t>(v.size());
            v.insert(v.end(), {a, b, c});
            // Every fifth triangle reuses a corner of the one before.
            f.insert(f.end(), {base, t % 5 == 4 ? base - 2 : base + 1, base + 2});
        }
        ClientMesh mesh;
        mesh->SetVertices(v.data(), static_cast<int32_t>(v.size()));
        mesh->SetTriangles(static_cast<int32_t>(f.size() / 3), f.data());
        for (int query = 0; query < 120; ++query) {
            const Zelk_Vector3 p{{5 * unit(random) - 2.5f, 5 * unit(random) - 2.5f, 5 * unit(random) - 2.5f}};
            // Tries all the triangles without the tree, which gives the reference the tree walk is
            // held to.
            float best = std::numeric_limits<float>::infinity();
            for (size_t t = 0; t < f.size(); t += 3) {
                const Geometry::Vector3 corners[3] = {g(v[f[t]]), g(v[f[t + 1]]), g(v[f[t + 2]])};
                best = std::min(best, (NearestOnTriangleByDefinition(corners, g(p)) - g(p)).Length());
            }
            const CollisionTestResult r = mesh->CollisionTest(p, 10.0f);
            // The walk takes a later triangle only when it is 1% or 1 mm nearer than the one it has.
            const float slack = std::max(best / 0.990099f, best + 0.001f) + 1e-5f;
            // The soup is open, so the sign says which side of the nearest triangle the point is
            // on and is dropped for the comparison.
            const float d = std::fabs(r.signedDistance);
            SCOPED_TRACE(::testing::Message() << "soup " << soup << " query " << query);
            // Lower bound: no triangle is nearer than best, so a smaller answer would be a wrong
            // distance. The slack above is the upper bound; for best = 2 it is about 2.02, for
            // best = 0.05 about 0.051.
            ASSERT_GE(d, best - 1e-4f * (1 + best));
            ASSERT_LE(d, slack);
            // The returned point has to belong to the returned distance, which a mix-up between
            // two candidate triangles would break.
            ASSERT_NEAR((g(r.closestPoint) - g(p)).Length(), d, 1e-4f * (1 + d)) << "the point at that distance";
        }
    }
}

TEST(SolverPolygonMesh, NormalsSignsAndHitsOfThePointQuery)
{
    ClientMesh tetra;
    tetra->SetVertices(kTetraVertices.data(), 4);
    tetra->SetTriangles(4, kTetraFaces.data());
    // Closed: inside is negative and hits at any margin; outside hits only within the margin.
    const CollisionTestResult inside = tetra->CollisionTest({{0.1f, 0.2f, 0.15f}}, 0.0f);
    // The point is 0.1 from the x = 0 face, 0.2 and 0.15 from the other two axis faces and about
    // 0.32 from the slanted one, so the x = 0 face decides both the distance and the normal.
    EXPECT_NEAR(inside.signedDistance, -0.1f, 1e-6f);
    EXPECT_TRUE(inside.hit);
    EXPECT_EQ(inside.normal, (Zelk_Vector3{{-1, 0, 0}}));
    const Zelk_Vector3 below{{0.2f, 0.2f, -0.5f}};
    EXPECT_NEAR(tetra->CollisionTest(below, 0.0f).signedDistance, 0.5f, 1e-6f);
    // The margin is inclusive: at distance 0.5 a margin of 0.49 misses and exactly 0.5 hits.
    EXPECT_FALSE(tetra->CollisionTest(below, 0.49f).hit);
    EXPECT_TRUE(tetra->CollisionTest(below, 0.5f).hit);

    // Open: the face normal over the face, the direction to the point beyond a boundary edge, and
    // the unnormalised mean of the two faces on a shared edge.
    ClientMesh open;
    // The second face folds down from edge 0-1, so its unit normal is (0, -h, h) with h the square
    // root of 0.5, while the first face's is (0, 0, 1).
    const std::vector<Zelk_Vector3> bent = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0.5f, -1, -1}}};
    open->SetVertices(bent.data(), 4);
    const uint32_t faces[] = {0, 1, 2, 1, 0, 3};
    open->SetTriangles(2, faces);
    struct Case {
        Zelk_Vector3 point, normal;
        float signedDistance;
    };
    const float h = std::sqrt(0.5f);
    // The mean of (0, 0, 1) and (0, -h, h) is (0, -h/2, (1 + h)/2), which is (0, -m, 0.5 + m). Its
    // length is about 0.92, so callers cannot take this normal for a unit vector.
    const float m = 0.5f * h;
    // The second point lies beyond the slanted boundary edge, nearest to (0.5, 0.5, 0). The third
    // is nearest to (0.5, 0, 0) on the fold, at the root of 0.04 + 0.09. The last is below the
    // first face, so the distance turns negative while the normal stays up.
    for (const Case& c : {Case{{{0.2f, 0.3f, 0.5f}}, {{0, 0, 1}}, 0.5f},
                          Case{{{1.0f, 1.0f, 0.0f}}, {{h, h, 0}}, h},
                          Case{{{0.5f, -0.2f, 0.3f}}, {{0, -m, 0.5f + m}}, std::sqrt(0.13f)},
                          Case{{{0.2f, 0.3f, -0.5f}}, {{0, 0, 1}}, -0.5f}}) {
        const CollisionTestResult r = open->CollisionTest(c.point, 0.0f);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.normal[i], c.normal[i], 1e-5f) << c.point[0] << " " << c.point[1] << " " << c.point[2];
        EXPECT_NEAR(r.signedDistance, c.signedDistance, 1e-5f);
        // Open meshes hit by the unsigned distance, on either side.
        EXPECT_TRUE(open->CollisionTest(c.point, std::fabs(c.signedDistance) + 1e-4f).hit);
        // Together with the check before it this brackets the threshold between 1e-3 below and
        // 1e-4 above the unsigned distance.
        EXPECT_FALSE(open->CollisionTest(c.point, std::fabs(c.signedDistance) - 1e-3f).hit);
    }
}

TEST(SolverPolygonMesh, QueriesBeforeFacesWarnAndTheModelIsBuiltOnTheNextQuery)
{
    LogCapture log;
    ClientMesh mesh;
    mesh->SetVertices(kTetraVertices.data(), 4);
    // Asks twice, because the warning is expected for each such query and not just for the first.
    for (int i = 0; i < 2; ++i) {
        const CollisionTestResult r = mesh->CollisionTest({{0, 0, 0}}, 1.0f);
        EXPECT_FALSE(r.hit);
        EXPECT_EQ(r.signedDistance, 0.0f);
    }
    EXPECT_EQ(log.Count(Log::Warning, "Mesh collision test called before setting mesh faces"), 2);
    EXPECT_FALSE(mesh->IsCollisionModelBuilt());
    mesh->SetTriangles(4, kTetraFaces.data());
    // Setting faces does not build the model; that cost falls on the first query that needs it.
    EXPECT_FALSE(mesh->IsCollisionModelBuilt());
    EXPECT_TRUE(mesh->CollisionTest({{0.1f, 0.1f, 0.1f}}, 0.0f).hit);
    EXPECT_TRUE(mesh->IsCollisionModelBuilt());
    // New positions discard the model and the next query sees them.
    std::vector<Zelk_Vector3> shifted = kTetraVertices;
    for (Zelk_Vector3& v : shifted)
        v[0] += 10.0f;
    // The vertex count is the same, so the faces remain and the model is all that has to be built
    // again.
    mesh->SetVertices(shifted.data(), 4);
    EXPECT_FALSE(mesh->IsCollisionModelBuilt());
    // The old spot is now almost 10 units outside the mesh. A hit here would mean that the query
    // still used the old positions.
    EXPECT_FALSE(mesh->CollisionTest({{0.1f, 0.1f, 0.1f}}, 0.0f).hit);
    EXPECT_TRUE(mesh->CollisionTest({{10.1f, 0.1f, 0.1f}}, 0.0f).hit);
}

TEST(SolverPolygonMesh, VelocitiesBoxAndNormalsFollowTheVertices)
{
    LogCapture log;
    ClientMesh mesh;
    mesh->SetVertices(kTetraVertices.data(), 4);
    mesh->SetTriangles(4, kTetraFaces.data());
    // A shift by 1 along x gives all vertices the same displacement, so one expected velocity fits
    // them all.
    std::vector<Zelk_Vector3> moved = kTetraVertices;
    for (Zelk_Vector3& v : moved)
        v[0] += 1.0f;
    mesh->SetVertices(moved.data(), 4);
    // A refused time step keeps velocities and the previous positions.
    for (const float dt : {0.0f, -0.5f, std::nanf(""), INFINITY}) {
        mesh->UpdateVertexVelocities(dt);
        for (const Zelk_Vector3& v : mesh->GetVertexVelocities())
            EXPECT_EQ(v, Zelk_Vector3{});
    }
    // The text names the refused value, so this matches the first of the four refusals.
    EXPECT_EQ(log.Count(Log::Warning, "Mesh velocity update ignored: the time step 0 is not a positive finite number"),
              1);
    // The move was 1 in 0.5, so the velocity is 2. This holds only if the refused steps left the
    // previous positions at the original vertices.
    mesh->UpdateVertexVelocities(0.5f);
    for (const Zelk_Vector3& v : mesh->GetVertexVelocities())
        EXPECT_EQ(v, (Zelk_Vector3{{2, 0, 0}}));
    // No vertices were set in between, so there is no displacement left to measure.
    mesh->UpdateVertexVelocities(0.5f);
    for (const Zelk_Vector3& v : mesh->GetVertexVelocities())
        EXPECT_EQ(v, Zelk_Vector3{}) << "the previous positions are the current ones after an update";
    // Velocity at the closest point is the weighted corner velocity.
    mesh->SetVertices(kTetraVertices.data(), 4);
    mesh->UpdateVertexVelocities(0.5f);
    // Nearest is face 0, whose corners all move at -1 / 0.5 = -2 along x. Any weights that add up
    // to 1 give -2 again, so a wrong sum of weights would show.
    const CollisionTestResult r = mesh->CollisionTest({{0.2f, 0.2f, -1.0f}}, 0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(r.velocity[i], i == 0 ? -2.0f : 0.0f, 1e-5f);

    // The vertices span 0 to 1 on each axis, and the margin widens that by 0.5 at both ends.
    mesh->UpdateBoundingBox(0.5f);
    Zelk_Vector3 low, high;
    mesh->GetBoundingBox(low, high);
    EXPECT_EQ(low, (Zelk_Vector3{{-0.5f, -0.5f, -0.5f}}));
    EXPECT_EQ(high, (Zelk_Vector3{{1.5f, 1.5f, 1.5f}}));
    // The larger margin has no effect because the vertices have not changed since the last update.
    mesh->UpdateBoundingBox(2.0f);
    mesh->GetBoundingBox(low, high);
    EXPECT_EQ(low[0], -0.5f) << "the box is kept until the vertices change";
    mesh->UpdateFaceNormals();
    // The slanted face leans equally towards the three axes, so each component of its unit normal
    // is one over the root of 3.
    const float third = 1.0f / std::sqrt(3.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(mesh->GetFaceNormal(3)[i], third, 1e-6f);
    EXPECT_EQ(mesh->GetFaceNormal(0), (Zelk_Vector3{{0, 0, -1}}));
}

TEST(SolverPolygonMesh, SixteenThreadsQueryingANewMeshShareOneModel)
{
    // No query is made before the threads start, so they can all find the model missing and must
    // end up using one build.
    ClientMesh mesh;
    std::vector<Zelk_Vector3> vertices;
    std::vector<uint32_t> faces;
    const int n = 40;
    // A grid of 41 by 41 vertices with uneven heights from 0 to 0.6, large enough for the build to
    // take some time.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            vertices.push_back({{float(i), float(j), 0.1f * float((i * j) % 7)}});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Vertices were added row by row with n + 1 to a row, so a + n + 1 is the neighbour in
            // the next row. The two triangles of a cell run along their common diagonal in
            // opposite directions.
            const uint32_t a = i * (n + 1) + j;
            faces.insert(faces.end(), {a, a + n + 1, a + 1, a + 1, a + n + 1, a + n + 2});
        }
    mesh->SetVertices(vertices.data(), static_cast<int32_t>(vertices.size()));
    mesh->SetTriangles(static_cast<int32_t>(faces.size() / 3), faces.data());
    // Each thread writes its own run of 64 entries, so the results need no lock.
    std::vector<float> distances(16 * 64);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 64; ++k)
                distances[t * 64 + k] = mesh->CollisionTest({{0.5f * k, 0.25f * k, 3.0f}}, 0.0f).signedDistance;
        });
    for (std::thread& thread : threads)
        thread.join();
    // Thread 0 is the reference. Exact equality is expected, as the same queries on one model must
    // give the same bits.
    for (int t = 1; t < 16; ++t)
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(distances[t * 64 + k], distances[k]);
    EXPECT_TRUE(mesh->IsCollisionModelBuilt());
}

TEST(SolverMeshCollisionModel, NearestTriangleWithinTheAcceptanceMargin)
{
    PolygonMeshCollisionModel model;
    // A small triangle straight above the query point and a large one below it whose bounding
    // sphere lies far off, so the small one is met first.
    const auto scene = [&](float above, float below) {
        const std::vector<Zelk_Vector3> v = {{{-0.1f, -0.1f, above}}, {{0.1f, -0.1f, above}}, {{0.0f, 0.1f, above}},
                                             {{-0.5f, -0.5f, -below}}, {{100, -0.5f, -below}},
                                             {{-0.5f, 100, -below}}};
        const std::vector<uint32_t> f = {0, 1, 2, 3, 4, 5};
        EXPECT_TRUE(model.Build(v, f));
        return model.Distance({{0, 0, 0}}, 0.0f);
    };
    struct Case {
        float above, below;
        int32_t face;
    };
    // The later triangle must win by both 1% and 0.001. 0.995 against 1 is 0.005 nearer but only
    // 0.5%, and 0.0495 against 0.05 is 1% but only 0.0005, so both keep face 0; 0.98 and 0.048
    // pass both limits.
    for (const Case c : {Case{1.0f, 0.995f, 0}, Case{1.0f, 0.98f, 1}, Case{0.05f, 0.0495f, 0},
                         Case{0.05f, 0.048f, 1}}) {
        const MeshQueryResult r = scene(c.above, c.below);
        EXPECT_EQ(r.faceIndex, c.face) << c.above << " " << c.below;
        EXPECT_FLOAT_EQ(r.distance, c.face == 0 ? c.above : c.below);
        // The sign of z tells which triangle the point lies on, so it has to agree with the face
        // index.
        EXPECT_FLOAT_EQ(r.point[2], c.face == 0 ? c.above : -c.below);
    }

    // A second build replaces the geometry entirely.
    const std::vector<Zelk_Vector3> far = {{{10, 0, 0}}, {{11, 0, 0}}, {{10, 1, 0}}};
    const std::vector<uint32_t> one = {0, 1, 2};
    // Face 0 now means the new triangle. A remnant of the last scene near the origin would give
    // another point than the one expected below.
    model.Build(far, one);
    const MeshQueryResult r = model.Distance({{10.25f, 0.25f, 2.0f}}, 0.0f);
    EXPECT_EQ(r.faceIndex, 0);
    EXPECT_FLOAT_EQ(r.distance, 2.0f);
    EXPECT_EQ(r.point, (Zelk_Vector3{{10.25f, 0.25f, 0.0f}}));
    // A NaN coordinate makes no triangle the nearest, and the answer is face -1 instead of an
    // arbitrary one.
    EXPECT_EQ(model.Distance({{std::nanf(""), 0, 0}}, 0.0f).faceIndex, -1);

    try {
        model.Intersect({{0, 0, 0}}, {{1, 1, 1}}, 1.0f);
        ADD_FAILURE() << "intersections are not offered";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Not implemented");
    }
    // Two indices do not make a triangle. The list is refused before the stored geometry is
    // touched, so the query after it still finds the old face.
    EXPECT_THROW(model.Build(far, std::vector<uint32_t>{0, 1}), std::logic_error);
    EXPECT_EQ(model.Distance({{10.25f, 0.25f, 2.0f}}, 0.0f).faceIndex, 0) << "a refused build keeps the model";
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing
