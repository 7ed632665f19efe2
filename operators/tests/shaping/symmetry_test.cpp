/*
 * Checks the symmetry operator, which copies a source hair into a target and appends reflected
 * copies of the selected strands. Most tests build the same small source, call Apply on a target
 * and compare the result by index: source strands keep their places at the front and the copies
 * follow in source order. The source data is numbered so that a value read from the target reveals
 * the strand or vertex it came from. Other tests cover the parameter definition and copying
 * parameters out of a container. Expected indices depend on the shared source, so changing its
 * strands, groups or ids means changing the tests too.
 */
#include "operators/shaping/symmetry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "hair/strandids.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;

// Three strands of different lengths with ids, groups, widths, channels and texture coordinates.
std::unique_ptr<Hair> MakeSourceHair()
{
    // The strands have 2, 3 and 4 vertices, 9 in total, so they start at vertices 0, 2 and 5. The
    // per-vertex arrays below must therefore hold 9 entries. Unequal lengths make a mix-up between
    // strand and vertex offsets show.
    auto hair = MakeHair({{{0, 0, 0.5f}, {0, 0, 1.5f}},
                          {{1, 0, 1.0f}, {1, 0, 2.0f}, {1, 1, 3.0f}},
                          {{2, 0, 1.5f}, {2, 0, 2.5f}, {2, 0, 3.5f}, {2, 1, 4.0f}}});
    hair->SetUsesStrandIds(true);
    // Strand i has id 11 * (i + 1); the tests rebuild the expected ids from this formula.
    const int32_t ids[3] = {11, 22, 33};
    hair->SetStrandIds(0, 3, ids);
    hair->SetUsesStrandGroups(true);
    const int32_t groups[3] = {1, 2, 1};
    hair->SetStrandGroups(0, 3, groups);
    hair->SetUsesWidths(true);
    std::vector<float> widths;
    for (int32_t i = 0; i < 9; ++i)
        widths.push_back(0.1f * static_cast<float>(i + 1));
    hair->SetWidths(0, 9, widths.data());
    hair->SetUsesSurfaceDependency(true);
    // Strand i sits on face 3 + i. These indices differ from -1, which marks a strand without a
    // position, and from faces 0 and 1 of the mesh in the grounding test.
    const MeshSurfacePosition positions[3] = {{3, Vector3(0.2f, 0.3f, 0.5f)}, {4, Vector3(1, 0, 0)}, {5, Vector3(0, 1, 0)}};
    hair->SetSurfaceDependencies(0, 3, positions);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const Tavrin::Kavrilon::StrandChannelName strandName(L"s"), vertexName(L"v");
    hair->SetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &strandName);
    hair->SetStrandChannelNames(StrandDataType::PerVertex, 0, 1, &vertexName);
    const float strandValues[3] = {5, 6, 7};
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, strandValues);
    // Vertex i holds 100 + i, so a value in the target names its source vertex: 105 is the root of
    // strand 2.
    std::vector<float> vertexValues;
    for (int32_t i = 0; i < 9; ++i)
        vertexValues.push_back(100.0f + static_cast<float>(i));
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 9, vertexValues.data());
    // Channel 0 is stored per strand and channel 1 per vertex, so both layouts go through the
    // operator. Readers must ask for the matching type.
    hair->SetTextureCoordinateChannelCount(2);
    const Vector3 perStrand[3] = {{0.1f, 0.2f, 0}, {0.3f, 0.4f, 0}, {0.5f, 0.6f, 0}};
    hair->SetTextureCoordinates(0, 0, 3, perStrand, StrandDataType::PerStrand);
    std::vector<Vector3> perVertex;
    for (int32_t i = 0; i < 9; ++i)
        perVertex.emplace_back(0.01f * static_cast<float>(i), 0.5f, 0.0f);
    hair->SetTextureCoordinates(1, 0, 9, perVertex.data(), StrandDataType::PerVertex);
    return hair;
}

// Switches on strand topology and surface dependency before Apply runs, so that strands of unequal
// length fit and surface positions can be read back.
std::unique_ptr<Hair> MakeTarget()
{
    auto target = std::make_unique<Hair>();
    target->SetUsesStrandTopology(true);
    target->SetUsesSurfaceDependency(true);
    return target;
}

// Takes the getter as a member pointer, so one helper serves ids, groups, widths and surface
// positions. A failing getter is recorded as a test failure, but the vector is still returned at
// full size, so callers can index it.
template <class T>
std::vector<T> Read(bool (IHair::*get)(int32_t, int32_t, T*) const, const IHair& hair, int32_t count)
{
    std::vector<T> values(static_cast<size_t>(count));
    EXPECT_TRUE((hair.*get)(0, count, values.data()));
    return values;
}

// Reads from channel 0 only, the single channel the source defines for each type. The count is in
// strands or vertices, depending on the type.
std::vector<float> Channel(const IHair& hair, StrandDataType type, int32_t count)
{
    std::vector<float> values(static_cast<size_t>(count));
    EXPECT_TRUE(hair.GetStrandChannelData(type, 0, 0, count, values.data()));
    return values;
}

std::vector<Vector3> Texture(const IHair& hair, int32_t channel, int32_t count, StrandDataType type)
{
    std::vector<Vector3> values(static_cast<size_t>(count));
    EXPECT_TRUE(hair.GetTextureCoordinates(channel, 0, count, values.data(), type));
    return values;
}

TEST(Symmetry, Definition)
{
    ExpectDefinition(Symmetry::GetOperatorDefinition(), "Symmetry", 18,
                     {{"useIgnoreDistance", Core::ParameterType::Bool},
                      {"ignoreDistance", Core::ParameterType::Float},
                      {"strandGroupPattern", Core::ParameterType::String}});
}

// With default settings there is no selection, so 3 strands with 9 vertices become 6 strands with
// 18. Source strand i is copied to strand 3 + i, and source vertex i to vertex 9 + i.
TEST(Symmetry, EveryStrandMirroredAcrossTheXyPlane)
{
    auto source = MakeSourceHair();
    const auto attachment = std::make_shared<int>(5);
    source->SetSharedAttachment(attachment);
    auto target = MakeTarget();
    Symmetry symmetry;
    symmetry.Apply(*source, *target);
    // Compares the pointers, not the integers, so the target has to share the same object; an
    // equal copy would fail.
    EXPECT_EQ(target->GetSharedAttachment(), attachment);
    ASSERT_EQ(target->GetStrandCount(), 6);
    ASSERT_EQ(target->GetVertexCount(), 18);
    for (int32_t i = 0; i < 3; ++i) {
        const std::vector<Vector3> original = GetPoints(*source, i);
        std::vector<Vector3> mirrored = original;
        for (Vector3& p : mirrored)
            p[2] = -p[2];
        ExpectPointsEqual(GetPoints(*target, i), original);
        // Only z changes sign. Originals must match exactly, while the copies are allowed a small
        // tolerance.
        ExpectPointsNear(GetPoints(*target, 3 + i), mirrored);
    }
    const std::vector<int32_t> ids = Read(&IHair::GetStrandIds, *target, 6);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[static_cast<size_t>(i)], 11 * (i + 1));
        // A copy cannot reuse its source's id, so it gets the hash of that id. The same source id
        // therefore leads to the same mirrored id on every run. The cast lets the signed stored id
        // be compared with an unsigned value.
        EXPECT_EQ(static_cast<uint32_t>(ids[static_cast<size_t>(3 + i)]),
                  Tavrin::Kavrilon::HashStrandId(static_cast<uint32_t>(11 * (i + 1))));
    }
    EXPECT_EQ(Read(&IHair::GetStrandGroups, *target, 6), (std::vector<int32_t>{1, 2, 1, 1, 2, 1}));
    const std::vector<float> widths = Read(&IHair::GetWidths, *target, 18);
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(widths[static_cast<size_t>(9 + i)], widths[static_cast<size_t>(i)]);
    // On the all-at-once path the mirrored strands carry no surface position.
    const std::vector<MeshSurfacePosition> positions = Read(&IHair::GetSurfaceDependencies, *target, 6);
    EXPECT_EQ(positions[0].faceIndex, 3);
    for (int32_t i = 3; i < 6; ++i)
        EXPECT_EQ(positions[static_cast<size_t>(i)].faceIndex, -1);
    EXPECT_EQ(Channel(*target, StrandDataType::PerStrand, 6), (std::vector<float>{5, 6, 7, 5, 6, 7}));
    const std::vector<float> vertexValues = Channel(*target, StrandDataType::PerVertex, 18);
    const std::vector<Vector3> strandCoordinates = Texture(*target, 0, 6, StrandDataType::PerStrand);
    const std::vector<Vector3> vertexCoordinates = Texture(*target, 1, 18, StrandDataType::PerVertex);
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(vertexValues[static_cast<size_t>(9 + i)], 100.0f + static_cast<float>(i));
        EXPECT_EQ(vertexCoordinates[static_cast<size_t>(9 + i)][0], 0.01f * static_cast<float>(i));
    }
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(strandCoordinates[static_cast<size_t>(3 + i)][1], strandCoordinates[static_cast<size_t>(i)][1]);
}

// When strands carry their own transforms, the reflection goes into the transform and the
// strand-space points stay as they are. Reflecting both would cancel out in object space.
TEST(Symmetry, PerStrandTransformsAreMirroredInsteadOfPoints)
{
    auto source = MakeSourceHair();
    source->SetUsesPerStrandTransformations(true);
    std::vector<Matrix34> transforms(3, Matrix34::Identity());
    for (int32_t i = 0; i < 3; ++i)
        transforms[static_cast<size_t>(i)].SetTranslation(Vector3(static_cast<float>(i), 2.0f, 3.0f));
    source->SetStrandToObjectTransforms(0, 3, transforms.data());
    auto target = MakeTarget();
    Symmetry symmetry;
    symmetry.Apply(*source, *target);
    ASSERT_EQ(target->GetStrandCount(), 6);
    for (int32_t i = 0; i < 3; ++i) {
        ExpectPointsEqual(GetPoints(*target, 3 + i), GetPoints(*source, i));
        Matrix34 mirrored;
        ASSERT_TRUE(target->GetStrandToObjectTransforms(3 + i, 1, &mirrored));
        // This triple product is the determinant of the axes. It is 1 for the identity axes of the
        // source and turns negative after a reflection, which a plain rotation could not achieve.
        EXPECT_LT(Geometry::Dot(Geometry::Cross(mirrored.XAxis(), mirrored.YAxis()), mirrored.ZAxis()), 0.0f);
        EXPECT_NEAR(mirrored.GetTranslation()[2], -3.0f, 1e-6f);
        const std::vector<Vector3> object = GetPoints(*target, 3 + i, CoordinateSpace::Object);
        const std::vector<Vector3> sourceObject = GetPoints(*source, i, CoordinateSpace::Object);
        // The root of strand 0 has z = 0.5 and its transform adds 3, giving 3.5 in object space,
        // so the copy's root must come out at -3.5.
        for (size_t p = 0; p < object.size(); ++p)
            EXPECT_NEAR(object[p][2], -sourceObject[p][2], 1e-5f);
    }
}

TEST(Symmetry, IgnoreDistanceAndPatternSelectTheMirroredStrands)
{
    // Roots lie at z = 0.5, 1.0 and 1.5 (groups 1, 2, 1).
    struct Case {
        const char* name;
        bool useIgnore;
        float distance;
        // Length of the plane's z axis. It scales the measured distance, but not the reflected
        // positions.
        float zAxisLength;
        const char* pattern;
        // Source strand indices in ascending order; entry k is expected at target strand 3 + k.
        std::vector<int32_t> mirrored;
    };
    // A root must lie strictly farther than the ignore distance: at 1.0 the root at z = 1.0 is
    // skipped, at 0.999 it is mirrored. With the axis doubled, the roots measure 1, 2 and 3, so
    // only strand 0 is skipped. Pattern and distance must both accept a strand: pattern 1 admits
    // strands 0 and 2, then distance 1.0 removes strand 0.
    const std::vector<Case> cases = {
        {"ignore 1", true, 1.0f, 1.0f, "", {2}},
        {"ignore just below the root", true, 0.999f, 1.0f, "", {1, 2}},
        {"doubled axis doubles distances", true, 1.0f, 2.0f, "", {1, 2}},
        {"distance 0 turns the test off", true, 0.0f, 1.0f, "", {0, 1, 2}},
        {"switch off", false, 1.0f, 1.0f, "", {0, 1, 2}},
        {"pattern", false, 1.0f, 1.0f, "1", {0, 2}},
        {"pattern and ignore", true, 1.0f, 1.0f, "1", {2}},
        {"pattern matching nothing", false, 1.0f, 1.0f, "9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeSourceHair();
        auto target = MakeTarget();
        Symmetry symmetry;
        symmetry.useIgnoreDistance = c.useIgnore;
        symmetry.ignoreDistance = c.distance;
        symmetry.planeTransform.ZAxis() = Vector3(0.0f, 0.0f, c.zAxisLength);
        symmetry.strandGroupPattern = c.pattern;
        symmetry.Apply(*source, *target);
        const int32_t m = static_cast<int32_t>(c.mirrored.size());
        // Must stop the test on a mismatch, because the reads and indexing below rely on this
        // strand count.
        ASSERT_EQ(target->GetStrandCount(), 3 + m);
        const std::vector<int32_t> ids = Read(&IHair::GetStrandIds, *target, 3 + m);
        const std::vector<MeshSurfacePosition> positions = Read(&IHair::GetSurfaceDependencies, *target, 3 + m);
        const std::vector<float> vertexValues = Channel(*target, StrandDataType::PerVertex, target->GetVertexCount());
        const std::vector<Vector3> vertexCoordinates =
            Texture(*target, 1, target->GetVertexCount(), StrandDataType::PerVertex);
        for (int32_t k = 0; k < m; ++k) {
            const int32_t s = c.mirrored[static_cast<size_t>(k)];
            EXPECT_EQ(static_cast<uint32_t>(ids[static_cast<size_t>(3 + k)]),
                      Tavrin::Kavrilon::HashStrandId(static_cast<uint32_t>(11 * (s + 1))));
            // With a selection the mirrored strand keeps its source's surface position; without one
            // it has none.
            const bool selection = *c.pattern != 0 || (c.useIgnore && c.distance > 0.0f);
            EXPECT_EQ(positions[static_cast<size_t>(3 + k)].faceIndex, selection ? 3 + s : -1);
            std::vector<Vector3> expected = GetPoints(*source, s);
            for (Vector3& p : expected)
                p[2] = -p[2];
            // The tolerance grows with the axis length: 4e-5 for length 1 and 8e-5 for length 2.
            ExpectPointsNear(GetPoints(*target, 3 + k), expected, 1e-5f * c.zAxisLength * 4);
            // Skipped strands break the fixed offset of 9 between a vertex and its copy, so both
            // start indices are looked up. When only strand 2 is mirrored, its copy starts at
            // vertex 9 while the source starts at 5, so vertex 9 must hold 105.
            int32_t first = 0, sourceFirst = 0;
            target->GetStrandFirstVertexIndices(3 + k, 1, &first);
            source->GetStrandFirstVertexIndices(s, 1, &sourceFirst);
            for (size_t p = 0; p < expected.size(); ++p) {
                EXPECT_EQ(vertexValues[first + p], 100.0f + static_cast<float>(sourceFirst + static_cast<int32_t>(p)));
                EXPECT_EQ(vertexCoordinates[first + p][0], 0.01f * static_cast<float>(sourceFirst + static_cast<int32_t>(p)));
            }
        }
    }
}

TEST(Symmetry, GroundingAttachesOnlyTheMirroredStrands)
{
    // A square at z = -1, on the far side of the mirror plane from the source roots, split into
    // faces 0 and 1. It spans -10 to 10 in x and y, which covers the mirrored roots.
    auto mesh = std::make_shared<TriangleMesh>(
        std::vector<Vector3>{{-10, -10, -1}, {10, -10, -1}, {10, 10, -1}, {-10, 10, -1}}, std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    auto source = MakeSourceHair();
    // The test hands the mesh to the source only, so grounding has to obtain it from there.
    source->SetDistributionMesh(TriangleMeshAccessHandle(mesh));
    auto target = MakeTarget();
    Symmetry symmetry;
    symmetry.groundMirroredStrands = true;
    symmetry.strandGroupPattern = "1";
    symmetry.Apply(*source, *target);
    ASSERT_EQ(target->GetStrandCount(), 5);
    const std::vector<MeshSurfacePosition> positions = Read(&IHair::GetSurfaceDependencies, *target, 5);
    // The originals keep faces 3, 4 and 5, which this two-face mesh does not have, so attaching
    // them again would be noticed.
    EXPECT_EQ(positions[0].faceIndex, 3);
    EXPECT_EQ(positions[1].faceIndex, 4);
    EXPECT_EQ(positions[2].faceIndex, 5);
    for (int32_t k = 3; k < 5; ++k) {
        // Either face is accepted because the root of strand 0, at x = y = 0, lies on the diagonal
        // shared by both triangles.
        EXPECT_TRUE(positions[static_cast<size_t>(k)].faceIndex == 0 || positions[static_cast<size_t>(k)].faceIndex == 1);
        // Pattern 1 picks source strands 0 and 2, which become target strands 3 and 4. Comparing
        // in object space shows that grounding attaches the copies without moving them.
        std::vector<Vector3> expected = GetPoints(*source, k == 3 ? 0 : 2, CoordinateSpace::Object);
        for (Vector3& p : expected)
            p[2] = -p[2];
        ExpectPointsNear(GetPoints(*target, k, CoordinateSpace::Object), expected, 1e-4f);
    }
}

TEST(Symmetry, EmptySourceGivesOnlyTheSwitches)
{
    auto source = std::make_unique<Hair>();
    source->SetUsesStrandIds(true);
    source->SetUsesWidths(true);
    auto target = MakeTarget();
    // Starts in object space so that the last check proves Apply sets strand space even when there
    // are no strands to copy.
    target->SetCoordinateSpace(CoordinateSpace::Object);
    Symmetry symmetry;
    symmetry.Apply(*source, *target);
    EXPECT_EQ(target->GetStrandCount(), 0);
    EXPECT_TRUE(target->HasStrandIds());
    EXPECT_TRUE(target->HasWidths());
    EXPECT_EQ(target->GetCoordinateSpace(), CoordinateSpace::Strand);
}

TEST(Symmetry, TargetWithoutTopologyStillHoldsStrandsOfDifferentLengths)
{
    auto source = MakeSourceHair();
    // Deliberately bypasses MakeTarget, leaving strand topology off, yet the strands of 2, 3 and 4
    // vertices must arrive intact.
    Hair target;
    Symmetry symmetry;
    symmetry.Apply(*source, target);
    ASSERT_EQ(target.GetStrandCount(), 6);
    for (int32_t i = 0; i < 3; ++i)
        ExpectPointsEqual(GetPoints(target, i), GetPoints(*source, i));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(Symmetry, ParametersByName)
{
    Core::ParameterContainer container(Symmetry::GetOperatorDefinition());
    // Values are set by index, which follows the order in the operator definition: the switch, the
    // distance, then the pattern. Reordering the definition would break these calls.
    container.SetValue(0, true);
    container.SetValue(1, 2.5f);
    // The container takes a wide string while the operator's field is compared with a narrow one,
    // so CopyParameters must also convert the text.
    container.SetValue(2, L"1,3");
    Symmetry symmetry;
    symmetry.CopyParameters(container);
    EXPECT_TRUE(symmetry.useIgnoreDistance);
    EXPECT_EQ(symmetry.ignoreDistance, 2.5f);
    EXPECT_EQ(symmetry.strandGroupPattern, "1,3");
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon
