#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "hair/hair.h"
#include "operators/generators/guidesfromguidemesh.h"
#include "operators/generators/meshfromstrands.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/hairfromguidestestdata.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::MeshSurfacePosition;

// The guide mesh that mesh from strands exports for the hair, as a host mesh.
TriangleMeshAccessHandle ExportGuideMesh(IHair& hair, MeshType type = MeshType_Cylindrical)
{
    MeshFromHairGenerator generator;
    generator.SetMeshType(type);
    generator.SetSideCount(6);
    generator.exportGuideMeshData = true;
    generator.SetHair(&hair);
    EXPECT_TRUE(generator.Prepare());
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, nullptr);
    return TriangleMeshAccessHandle(std::make_shared<TriangleMesh>(ToTriangleMesh(mesh)));
}

void ExpectSameStrands(const IHair& expected, const IHair& actual)
{
    ASSERT_EQ(actual.GetStrandCount(), expected.GetStrandCount());
    ASSERT_EQ(actual.GetVertexCount(), expected.GetVertexCount());
    const int32_t n = expected.GetStrandCount(), v = expected.GetVertexCount();
    std::vector<int32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    expected.GetStrandPointCounts(0, n, a.data());
    actual.GetStrandPointCounts(0, n, b.data());
    EXPECT_EQ(a, b);
    std::vector<Vector3> p(static_cast<size_t>(v)), q(static_cast<size_t>(v));
    expected.GetVertices(0, v, p.data(), IHair::CoordinateSpace::Object);
    actual.GetVertices(0, v, q.data(), IHair::CoordinateSpace::Object);
    for (size_t k = 0; k < p.size(); ++k)
        EXPECT_LT(Geometry::Distance(p[k], q[k]), 1e-5f) << k;
}

TEST(GuidesFromGuideMesh, RoundTripWithoutDistributionMesh)
{
    for (MeshType type : {MeshType_Cylindrical, MeshType_Ribbon}) {
        auto original = Testing::MakeStrandHair({{Vector3(0.0f), Vector3(0.1f, 0, 1), Vector3(0.5f, 0.2f, 1.8f)},
                                                 Testing::StraightStrandAt(Vector3(3, 1, 0), 5, Vector3(0.2f, 0.1f, 0.5f)),
                                                 {Vector3(-1, 0, 0), Vector3(-1, 0, 0.5f)}});
        const TriangleMeshAccessHandle mesh = ExportGuideMesh(*original, type);
        GuidesFromGuideMeshGenerator generator;
        Hair guides;
        ASSERT_TRUE(generator.Apply(mesh, TriangleMeshAccessHandle(), guides));
        EXPECT_EQ(generator.GetCrossSectionVertexCount(), 2);
        ExpectSameStrands(*original, guides);
        // Each root frame sits at the root and looks at the second point.
        Matrix34 frame;
        ASSERT_TRUE(guides.GetStrandToObjectTransforms(1, 1, &frame));
        EXPECT_LT(Geometry::Distance(frame.GetTranslation(), Vector3(3, 1, 0)), 1e-5f);
        EXPECT_LT(Geometry::Distance(frame.ZAxis(), Geometry::Normalized(Vector3(0.2f, 0.1f, 0.5f))), 1e-5f);
    }
}

TEST(GuidesFromGuideMesh, RoundTripOnADistributionMesh)
{
    const auto grid = Testing::MakeGrid(4, 4.0f);
    const TriangleMeshAccessHandle surface = Testing::Handle(grid);
    const std::vector<MeshSurfacePosition> roots = {Testing::At(0, 0.2f, 0.3f), Testing::At(9, 0.5f, 0.25f),
                                                    Testing::At(31, 0.1f, 0.1f)};
    auto original = Testing::MakeGuides(surface, roots, 4, [](int32_t g, int32_t k) {
        return Vector3(0.1f * static_cast<float>(g * k), 0.0f, 0.5f * static_cast<float>(k));
    });
    const TriangleMeshAccessHandle mesh = ExportGuideMesh(*original);
    GuidesFromGuideMeshGenerator generator;
    Hair guides;
    ASSERT_TRUE(generator.Apply(mesh, surface, guides));
    ExpectSameStrands(*original, guides);
    std::vector<MeshSurfacePosition> read(3);
    ASSERT_TRUE(guides.GetSurfaceDependencies(0, 3, read.data()));
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(read[s].faceIndex, roots[s].faceIndex);
        EXPECT_LT(Geometry::Distance(read[s].barycentricCoordinate, roots[s].barycentricCoordinate), 1e-6f);
    }
}

TEST(GuidesFromGuideMesh, InvalidMeshesAreRefused)
{
    Hair guides;
    GuidesFromGuideMeshGenerator generator;
    EXPECT_FALSE(generator.Apply(TriangleMeshAccessHandle(), TriangleMeshAccessHandle(), guides));

    // Ordinary texture coordinates: the decoded point counts do not add up.
    auto hair = Testing::MakeStrandHair({Testing::StraightStrandAt(Vector3(0.0f), 3), Testing::StraightStrandAt(Vector3(1, 0, 0), 3)});
    MeshFromHairGenerator plain;
    plain.SetSideCount(1);
    plain.SetHair(hair.get());
    plain.MapChannelTypes({MappingMethod_PerVertex});
    plain.mappingChannels[0].perStrandUVCoordinates = true;
    ASSERT_TRUE(plain.Prepare());
    StrandMesh strandMesh;
    plain.GenerateMesh(strandMesh, nullptr, nullptr);
    EXPECT_FALSE(generator.Apply(TriangleMeshAccessHandle(std::make_shared<TriangleMesh>(ToTriangleMesh(strandMesh))),
                                 TriangleMeshAccessHandle(), guides));
    EXPECT_EQ(guides.GetStrandCount(), 0);

    // Counts of 4 and -1 add up to the three rings, but a negative count is no strand.
    TriangleMesh forged = ToTriangleMesh(strandMesh);
    forged.vertices.resize(6);
    forged.mapChannels[0].vertices = {Vector3(4, 0, 0), Vector3(0.0f), Vector3(-1, 0, 0), Vector3(0.0f)};
    GuidesFromGuideMeshGenerator fresh;
    EXPECT_FALSE(fresh.Apply(TriangleMeshAccessHandle(std::make_shared<TriangleMesh>(forged)), TriangleMeshAccessHandle(), guides));
    EXPECT_EQ(guides.GetStrandCount(), 0);
}

TEST(GuidesFromGuideMesh, CrossSectionSizeFromTheFaces)
{
    // A tube of 6 vertices per ring: face 0 is not a ribbon face, the fan around vertex 0 tells the size.
    auto hair = Testing::MakeStrandHair({Testing::StraightStrandAt(Vector3(0.0f), 3)});
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_Cylindrical);
    generator.SetSideCount(6);
    generator.SetHair(hair.get());
    ASSERT_TRUE(generator.Prepare());
    StrandMesh mesh;
    generator.GenerateMesh(mesh, nullptr, nullptr);
    EXPECT_EQ(GuidesFromGuideMeshGenerator::FindCrossSectionVertexCount(ToTriangleMesh(mesh)), 6);
    // A ribbon is known from face 0.
    MeshFromHairGenerator ribbon;
    ribbon.SetSideCount(1);
    ribbon.SetHair(hair.get());
    ASSERT_TRUE(ribbon.Prepare());
    StrandMesh ribbonMesh;
    ribbon.GenerateMesh(ribbonMesh, nullptr, nullptr);
    EXPECT_EQ(GuidesFromGuideMeshGenerator::FindCrossSectionVertexCount(ToTriangleMesh(ribbonMesh)), 2);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
