/*
 * Builds the inputs of the simulator tests and records what reaches the solver. Hairs are made
 * from plain point lists, and boxes are posed by a transform that a test may change between two
 * simulator calls. FakeSolverMeshes puts its own answers into the fake function table, so meshes
 * created through that table land in its map, where vertices, triangles and numbers of sends can
 * be checked. It must therefore exist before the first mesh call and outlive the last one.
 */
#pragma once
// Hairs, collision objects, force fields and a solver-mesh store over the fake table, shared by the
// simulator tests.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "geometry/tests/testshapes.h"
#include "hair/hair.h"
#include "python/simulation/hairsimulatorbase.h"
#include "python/testing/zelkfaketable.h"

namespace Tavrin::Plugins::Kavrilon::SimulationTesting {

using HairSpace = IHair::CoordinateSpace;

// Strands given point by point in object space.
inline std::unique_ptr<Hair> MakeStrands(const std::vector<std::vector<Vector3>>& strands)
{
    auto hair = std::make_unique<Hair>();
    // Lets strands differ in their number of points, as in a one-point strand next to one of
    // three.
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(static_cast<int32_t>(strands.size()));
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
    std::vector<Vector3> points;
    for (const std::vector<Vector3>& strand : strands) {
        // First vertex and point count; the first vertex is the size before this strand's points
        // are added. Strands of 1 and 3 points give {0, 1} and {1, 3}.
        topologies.push_back({static_cast<int32_t>(points.size()), static_cast<int32_t>(strand.size())});
        points.insert(points.end(), strand.begin(), strand.end());
    }
    // The vertices must exist before the topologies refer to them and before their positions are
    // set.
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    if (!topologies.empty())
        hair->SetStrandTopologies(0, static_cast<int32_t>(topologies.size()), topologies.data());
    if (!points.empty())
        hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), HairSpace::Object);
    return hair;
}

// count points from base along direction, spacing apart.
inline std::vector<Vector3> StraightLine(const Vector3& base, const Vector3& direction, int32_t count,
                                         float spacing = 1.0f)
{
    std::vector<Vector3> points;
    // The direction is used as given, not normalized: a length other than 1 stretches the spacing.
    // A count of 0 gives an empty strand.
    for (int32_t i = 0; i < count; ++i)
        points.push_back(base + direction * (spacing * static_cast<float>(i)));
    return points;
}

// A hair that keeps strands but refuses every per-strand query.
class RefusingHair final : public Hair {
public:
    // Like the overrides below, it returns false and leaves the output buffer as it was, so a
    // caller must not use it.
    bool GetStrandPointCounts(int32_t, int32_t, int32_t*) const override { return false; }
    bool GetStrandFirstVertexIndices(int32_t, int32_t, int32_t*) const override { return false; }
    bool GetStrandRotations(int32_t, int32_t, float*) const override { return false; }
    bool GetStrandGroups(int32_t, int32_t, int32_t*) const override { return false; }
    bool GetSurfaceDependencies(int32_t, int32_t, MeshSurfacePosition*) const override { return false; }
    bool GetStrandToObjectTransforms(int32_t, int32_t, Matrix34*) const override { return false; }
    bool GetStrandIds(int32_t, int32_t, int32_t*) const override { return false; }
};

class TestAnimatedMesh final : public IAnimatedPolygonMesh {
public:
    TestAnimatedMesh(Geometry::PolygonMesh polygons, const Matrix34& pose, int32_t meshKind)
        : mesh(std::move(polygons)), transform(pose), kind(meshKind)
    {
    }
    bool GetPolygonMesh(Geometry::PolygonMesh& out) override
    {
        // Counted before the refusal, so that failed reads show up in the count as well.
        ++meshReads;
        if (!fills)
            return false;
        out = mesh;
        return true;
    }
    Matrix34 GetTransform() override { return transform; }
    int32_t GetKind() override { return kind; }

    // Public, like the pose and the kind, so a test can change them while the simulator holds the
    // same object.
    Geometry::PolygonMesh mesh;
    Matrix34 transform;
    int32_t kind;
    bool fills = true;
    int32_t meshReads = 0;
};

inline std::shared_ptr<TestAnimatedMesh> MakeBox(const Matrix34& pose, int32_t kind)
{
    // Edges of length 2 around the origin before the pose: moved to y 2, the box spans y 1 to 3.
    return std::make_shared<TestAnimatedMesh>(
        Tavrin::Testing::Cuboid(Vector3(-1.0f), Vector3(1.0f)).Build(), pose, kind);
}

// Solver meshes kept by the fake table: what each received.
struct FakeSolverMeshes {
    struct Mesh {
        std::vector<Zelk_Vector3> vertices;
        std::vector<int32_t> triangles;
        int32_t triangleSends = 0;
        int32_t vertexSends = 0;
    };
    std::map<Zelk_PolygonMesh*, std::unique_ptr<Mesh>> live;
    int32_t deleted = 0;

    // The answers capture this, so the object must stay at the same address while the fake may
    // still call them.
    explicit FakeSolverMeshes(Zelk::Testing::FakeZelkTable& fake)
    {
        fake.Zelk_Version.answer = [] { return 10000; };
        fake.Zelk_CreateMesh.answer = [this] {
            auto mesh = std::make_unique<Mesh>();
            // The address of the record serves as the handle. It is unique while the mesh lives
            // and stays the same when the pointer moves into the map.
            auto* raw = reinterpret_cast<Zelk_PolygonMesh*>(mesh.get());
            live[raw] = std::move(mesh);
            return raw;
        };
        fake.Zelk_DeleteMesh.answer = [this](Zelk_PolygonMesh* mesh) {
            // Counts each call, even for a handle that is not in the map, for which erase does
            // nothing.
            ++deleted;
            live.erase(mesh);
        };
        fake.Zelk_Mesh_SetVertices.answer = [this](Zelk_PolygonMesh* mesh, const Zelk_Vector3* v, int32_t count) {
            // at() throws for a handle that was never created or is already deleted, so using a
            // mesh too late fails the test.
            Mesh& m = *live.at(mesh);
            m.vertices.assign(v, v + count);
            ++m.vertexSends;
            return 0;
        };
        fake.Zelk_Mesh_GetVertexCount.answer = [this](Zelk_PolygonMesh* mesh) {
            return static_cast<int32_t>(live.at(mesh)->vertices.size());
        };
        fake.Zelk_Mesh_SetTriangles.answer = [this](Zelk_PolygonMesh* mesh, int32_t count, const int32_t* indices) {
            Mesh& m = *live.at(mesh);
            // count is in triangles: 12 of them bring 36 indices. assign replaces the earlier
            // ones.
            m.triangles.assign(indices, indices + 3 * count);
            ++m.triangleSends;
            return 0;
        };
    }
    Mesh& Of(Zelk_PolygonMesh* mesh) { return *live.at(mesh); }
};

inline Vector3 FromZelk(const Zelk_Vector3& v) { return Vector3(v[0], v[1], v[2]); }

inline void ExpectNearVector(const Vector3& a, const Vector3& b, float tolerance = 1e-5f)
{
    Tavrin::Testing::ExpectNear(a, b, tolerance);
}

// A transform: axes scaled and turned by angle about Z, then moved.
inline Matrix34 Pose(const Vector3& translation, float angleZ = 0.0f, const Vector3& scale = Vector3(1.0f))
{
    const float c = std::cos(angleZ), s = std::sin(angleZ);
    Matrix34 m = Matrix34::Identity();
    // The scale acts along the box's own axes, before the turn: with scale (2, 1, 1) and a quarter
    // turn, the x axis becomes (0, 2, 0).
    m.Column(0) = Vector3(c, s, 0.0f) * scale.x();
    m.Column(1) = Vector3(-s, c, 0.0f) * scale.y();
    m.Column(2) = Vector3(0.0f, 0.0f, 1.0f) * scale.z();
    m.Column(3) = translation;
    return m;
}

}  // namespace Tavrin::Plugins::Kavrilon::SimulationTesting
