// Inside, distance and normal queries of the data generator over placed closed meshes.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "geometry/tests/testshapes.h"
#include "nativetools/parallel.h"
#include "python/simulation/zelkdatagenerator.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Method = ZelkDataGenerator::GenerationMethod;

// The corners are in the mesh's own coordinates, and the placement goes into objectToWorld alone.
// The worldToObject member is left as constructed, which the test of the unknown method relies on.
ZelkDataGenerator::WorldSpacePolygonMesh PlacedCube(const Vector3& lo, const Vector3& hi, const Matrix34& placement)
{
    ZelkDataGenerator::WorldSpacePolygonMesh placed;
    placed.mesh = Tavrin::Testing::Cuboid(lo, hi).Build();
    placed.objectToWorld = placement;
    return placed;
}

// The translation column is written after the scaling, so the offset itself is not scaled. With an
// offset of (0, 10, 0) and scale 2, local (x, y, z) lands at (2x, 2y + 10, 2z).
Matrix34 Moved(const Vector3& by, float scale = 1.0f)
{
    Matrix34 m = Matrix34::Identity() * scale;
    m.Column(3) = by;
    return m;
}

TEST(ZelkDataGenerator, AMovedCubeAnswersAtItsPlacedCentre)
{
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes = {
        PlacedCube(Vector3(-0.5f), Vector3(0.5f), Moved(Vector3(10, 0, 0)))};
    ZelkDataGenerator generator;
    generator.SetMeshes(meshes);
    // The second point lies inside the cube's own bounds but outside the placed cube, so it would
    // answer 1 if the placement were ignored. The third is local (0.4, 0.3, -0.4), just within the
    // half size of 0.5.
    const std::vector<Vector3> points = {Vector3(10, 0, 0), Vector3(0, 0, 0), Vector3(10.4f, 0.3f, -0.4f)};
    EXPECT_EQ(generator.Evaluate(points, Method::IsInsideAny), (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(generator.Evaluate(points, Method::IsInsideEach), (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(generator.GetObjectCount(), 1);
}

TEST(ZelkDataGenerator, OverlappingMeshesAnswerEachInOrder)
{
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes = {
        PlacedCube(Vector3(0.0f), Vector3(2.0f), Matrix34::Identity()),
        PlacedCube(Vector3(1.0f), Vector3(4.0f), Matrix34::Identity())};
    ZelkDataGenerator generator;
    generator.SetMeshes(meshes);
    // Inside the second only, inside both, inside the first only, inside neither.
    const std::vector<Vector3> points = {Vector3(3.0f), Vector3(1.5f), Vector3(0.5f), Vector3(5.0f)};
    EXPECT_EQ(generator.Evaluate(points, Method::IsInsideAny), (std::vector<float>{1, 1, 1, 0}));
    // The values are grouped by point, with one flag per mesh in list order: (0, 1), (1, 1), (1,
    // 0), (0, 0). Grouped by mesh they would read 0, 1, 1, 0, 1, 1, 0, 0 instead.
    EXPECT_EQ(generator.Evaluate(points, Method::IsInsideEach), (std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}));
}

TEST(ZelkDataGenerator, DistanceAndNormalAreThoseOfTheMeshsOwnCoordinates)
{
    // Scaled by 2 in the world: the distance stays the local one.
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes = {
        PlacedCube(Vector3(-1.0f), Vector3(1.0f), Moved(Vector3(0, 10, 0), 2.0f))};
    ZelkDataGenerator generator;
    generator.SetMeshes(meshes);
    // Local y 0.5 and -2.5 (outside, below the cube).
    const std::vector<float> out = generator.Evaluate(
        std::vector<Vector3>{Vector3(0, 11, 0), Vector3(0, 5, 0), Vector3(50, 50, 50)}, Method::IsInsideDistanceAndNormal);
    // Each point takes five floats: the inside flag, the distance and the three components of the
    // normal.
    ASSERT_EQ(out.size(), 15u);
    // Distances are unsigned; the normal is the outward one of the face crossed first along the
    // grid's axis, the top face from inside and the bottom one from below.
    const float expected[10] = {1, 0.5f, 0, 1, 0, 0, 1.5f, 0, -1, 0};
    // Local y 0.5 is (11 - 10) / 2, which is 0.5 below the top face at 1; local y -2.5 is 1.5
    // below the bottom face at -1. World distances would be 1 and 3.
    for (size_t k = 0; k < 10; ++k)
        EXPECT_NEAR(out[k], expected[k], 1e-5f) << k;
    // Nothing hit: the starting values.
    EXPECT_EQ(std::vector<float>(out.begin() + 10, out.end()), (std::vector<float>{0, 0, 0, 0, 1}));
}

TEST(ZelkDataGenerator, EmptyInputsGiveTheirLayouts)
{
    ZelkDataGenerator generator;
    const std::vector<Vector3> points = {Vector3(0.0f), Vector3(1.0f)};
    EXPECT_EQ(generator.Evaluate(points, Method::IsInsideAny), (std::vector<float>{0, 0}));
    // This layout has points times meshes values, so without meshes it is empty, while the other
    // two methods still give a full row for each point.
    EXPECT_TRUE(generator.Evaluate(points, Method::IsInsideEach).empty());
    EXPECT_EQ(generator.Evaluate(points, Method::IsInsideDistanceAndNormal),
              (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes = {
        PlacedCube(Vector3(-1.0f), Vector3(1.0f), Moved(Vector3(3, 0, 0)))};
    generator.SetMeshes(meshes);
    // With no points there is nothing to return, but the call still matters: the query below finds
    // the cube only because this call built its grid.
    EXPECT_TRUE(generator.Evaluate(std::vector<Vector3>{}, Method::IsInsideDistanceAndNormal).empty());
    // The grids were built all the same.
    EXPECT_TRUE(generator.IsInsideAny(Vector3(3, 0, 0)));
}

TEST(ZelkDataGenerator, AnUnknownMethodFailsBeforeAnyOutput)
{
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes = {
        PlacedCube(Vector3(-1.0f), Vector3(1.0f), Moved(Vector3(3, 0, 0)))};
    ZelkDataGenerator generator;
    generator.SetMeshes(meshes);
    try {
        generator.Evaluate(std::vector<Vector3>{Vector3(3, 0, 0)}, static_cast<Method>(3));
        // Reached only if Evaluate returns. An exception of another type passes the handler and
        // fails the test as well.
        ADD_FAILURE();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Assert failed");
    }
    // No grid was built: nothing is inside yet.
    EXPECT_FALSE(generator.IsInsideAny(Vector3(3, 0, 0)));
    // An inverse computed from this placement would have a translation of -3 along x, so zero
    // shows that the meshes were not prepared either.
    EXPECT_EQ(meshes[0].worldToObject.GetTranslation(), Vector3(0.0f));
}

TEST(ZelkDataGenerator, ParallelAndSerialPassesAgree)
{
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes = {
        PlacedCube(Vector3(-1.0f), Vector3(1.0f), Moved(Vector3(0.5f, 0, 0))),
        PlacedCube(Vector3(-0.5f), Vector3(1.5f), Moved(Vector3(-0.5f, 0.2f, 0)))};
    // The fixed seed gives the same points on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2.5f, 2.5f);
    std::vector<Vector3> points(100000);
    for (Vector3& p : points)
        p = Vector3(coordinate(random), coordinate(random), coordinate(random));
    ZelkDataGenerator generator;
    generator.SetMeshes(meshes);
    for (const Method method : {Method::IsInsideAny, Method::IsInsideDistanceAndNormal, Method::IsInsideEach}) {
        // The switch is shared by the whole program, so its value is put back before the
        // comparison.
        const bool saved = ParallelForEnabled;
        ParallelForEnabled = false;
        const std::vector<float> serial = generator.Evaluate(points, method);
        ParallelForEnabled = true;
        const std::vector<float> parallel = generator.Evaluate(points, method);
        ParallelForEnabled = saved;
        EXPECT_EQ(serial, parallel) << static_cast<int>(method);
        float inside = 0.0f;
        // The index picks the first float of each point's row, whatever the row width: i, 5i or 2i
        // for the three methods. That float is an inside flag, so the sum shows that the two
        // passes did not merely agree on zeros. The first cube fills 8 of the 125 units of volume,
        // so about 6400 of the points fall inside it.
        for (size_t i = 0; i < points.size(); ++i)
            inside += serial[i * serial.size() / points.size()];
        EXPECT_GT(inside, 1000.0f);
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
