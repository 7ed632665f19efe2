// The older host hair interface over the host container: resampling, strand data from legacy
// tables, the scratch values of its pointer accessors, and its hard failures.

#include <cfloat>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hair/tests/haircapturelog.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/values/outofrange.h"
#include "platform/max/values/tab.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

using CoordinateSpace = IHair::CoordinateSpace;
using Tavrin::Kavrilon::Testing::HairCaptureLog;

// Strand topology; strand s point i at (i, s, 0) in strand space, whatever the strands before it.
std::unique_ptr<Hair> MakeRowStrands(std::initializer_list<int32_t> pointCounts)
{
    auto hair = std::make_unique<Hair>();
    hair->SetStrandTopologyUsed(true);
    hair->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t strand = 0;
    for (int32_t count : pointCounts) {
        // Taken before the strand's points are added: counts {5, 3} give {0, 5} and {5, 3}. Vertex
        // 6 is then strand 1's point 1, at (1, 1, 0).
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(i), static_cast<float>(strand), 0.0f);
        ++strand;
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, strand, topologies.data());
    // Written as strand space, so the values are relative to each strand's own frame and read back
    // unchanged when asked for in that space.
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return hair;
}

// Compares by component within 1e-5, as blended and transformed points carry rounding; the label
// tells which point failed.
void ExpectNear(const Point3& a, const Point3& b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(HostHairLegacy, ResampleCopiesOrBlendsTheStrandIntoTheTargetSpace)
{
    auto hair = MakeRowStrands({5});
    Matrix3 target;
    target.SetTrans(Point3(0.0f, 0.0f, 10.0f));  // points come out 10 below, in the target's space

    // Filled with -1 so that an entry the call leaves alone can be told from one it writes. The
    // first entry has to keep the fill, which is why the comparison loop starts at 1.
    std::vector<Point3> same(5, Point3(-1.0f, -1.0f, -1.0f));
    ASSERT_TRUE(hair->ResampleStrand(0, 5, same.data(), 5, target, 0));
    ExpectNear(same[0], Point3(-1.0f, -1.0f, -1.0f), "the first point stays");
    for (int i = 1; i < 5; ++i)
        ExpectNear(same[static_cast<size_t>(i)], Point3(static_cast<float>(i), 0.0f, -10.0f), std::to_string(i));

    // Three points over five: s = i / 3 * 4, blended between neighbours, the root taken as the origin.
    std::vector<Point3> fewer(3);
    // The step divides by the number of points asked for, not by that number less one. Point 1
    // falls at 4/3, a third of the way from point 1 to point 2, and point 2 at 8/3, so the last
    // result stops short of the strand's end at 4.
    ASSERT_TRUE(hair->ResampleStrand(0, 5, fewer.data(), 3, Matrix3(), 0));
    ExpectNear(fewer[1], Point3(4.0f / 3.0f, 0.0f, 0.0f), "blend 1");
    ExpectNear(fewer[2], Point3(8.0f / 3.0f, 0.0f, 0.0f), "blend 2");

    // A single point leaves nothing to fill beyond the root, and the call answers false.
    std::vector<Point3> one(1);
    EXPECT_FALSE(hair->ResampleStrand(0, 5, one.data(), 1, Matrix3(), 0));
}

TEST(HostHairLegacy, TransferredShapesTakeTheTargetsPointCounts)
{
    auto source = MakeRowStrands({5, 5});
    // Strand 0 matches in count, strand 1 has fewer points than its source, and strand 2 has no
    // source.
    auto target = MakeRowStrands({5, 3, 4});
    ASSERT_TRUE(source->TransferStrandShapes(*target, 0));
    // Strand 0 keeps its shape; strand 1 becomes three points of the source's strand 1; strand 2 is
    // beyond the source and stays.
    Vector3 p[5];
    // The target's own point 1 had x = 1, so 4/3 shows that the source's five points were
    // resampled to three. The y of 1 is the same in both strands.
    ASSERT_TRUE(target->GetStrandPoints(1, 0, 3, p, CoordinateSpace::Strand));
    EXPECT_NEAR(p[1].x(), 4.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(p[1].y(), 1.0f, 1e-5f);
    // Point 3 of strand 2 was built as (3, 2, 0) and is compared exactly, since an untouched
    // strand has no rounding.
    ASSERT_TRUE(target->GetStrandPoints(2, 0, 4, p, CoordinateSpace::Strand));
    EXPECT_EQ(p[3], Vector3(3.0f, 2.0f, 0.0f));
}

TEST(HostHairLegacy, StrandDataFromLegacyRecords)
{
    Hair hair;
    // The four kinds of per-strand data are switched on before SetStrandData, which is then handed
    // one array for each of them.
    hair.SetStrandTopologyUsed(true);
    hair.SetUsesPerStrandTransformations(true);
    hair.SetUsesSurfaceDependency(true);
    hair.SetUsesGuideDependency(true);
    const StrandTopology topology[2] = {{0, 3}, {3, 2}};
    Matrix3 moved;
    moved.SetTrans(Point3(1.0f, 2.0f, 3.0f));
    const Matrix3 transforms[2] = {Matrix3(), moved};
    // The face index is the second member and the barycentric weights the third, as the checks on
    // strand 0 show: 4 and, for weight 1, 0.25.
    const LegacySurfaceRecord surface[2] = {{0, 4, {0.5f, 0.25f, 0.25f}}, {0, 9, {1.0f, 0.0f, 0.0f}}};
    GuideDependency guide;
    guide.guideIndex[0] = 7;
    guide.weight[0] = 1.0f;
    // Strand 1 gets a default dependency, whose guide index reads back as -1.
    const GuideDependency guides[2] = {guide, GuideDependency()};
    hair.SetStrandData(2, topology, transforms, surface, guides);

    EXPECT_EQ(hair.GetStrandCount(), 2);
    EXPECT_EQ(*hair.GetStrandTopology(1), topology[1]);
    EXPECT_EQ(hair.StrandTransform(1).GetTrans(), Point3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(hair.GetSurfaceDependency__deprecated(0)->faceIndex, 4);
    EXPECT_EQ(hair.GetSurfaceDependency__deprecated(0)->barycentricCoordinate[1], 0.25f);
    EXPECT_EQ(hair.GetGuideDependency__deprecated(0)->guideIndex[0], 7);
    EXPECT_EQ(hair.GetGuideDependency__deprecated(1)->guideIndex[0], -1);

    // The same through host tables; a given but empty table is the host's table error.
    Hair fromTables;
    fromTables.SetStrandTopologyUsed(true);
    Tab<StrandTopology> topologyTable;
    topologyTable.Append(2, topology);
    // A null table means there is none of that data and is accepted; the topology table's length
    // sets the strand count.
    fromTables.SetStrandDataFromTables(&topologyTable, nullptr, nullptr, nullptr);
    EXPECT_EQ(fromTables.GetStrandCount(), 2);
    const Tab<Matrix3> empty;
    // Written out instead of EXPECT_THROW because the message is compared too. ADD_FAILURE is
    // reached only if the call returns without throwing.
    try {
        fromTables.SetStrandDataFromTables(&topologyTable, &empty, nullptr, nullptr);
        ADD_FAILURE() << "no table error";
    } catch (const MaxSDK::OutOfRangeException& error) {
        EXPECT_STREQ(error.what(), "Invalid index passed into a Max SDK Tab::Addr(const INT_PTR i)");
    }

    // Copying strand data takes only the flagged arrays.
    Hair copy;
    copy.SetStrandTopologyUsed(true);
    copy.SetUsesSurfaceDependency(true);
    // The first flag takes the topology and with it the count of two strands. The surface array is
    // not filled by this, so reading strand 1's record is out of range although the strand exists.
    copy.CopyStrandData(hair, true, false, false, false);
    EXPECT_EQ(copy.GetStrandCount(), 2);
    {
        HairCaptureLog log;
        EXPECT_THROW(copy.GetSurfaceDependency__deprecated(1), std::out_of_range);
    }
    // The third flag takes the surface records alone, after which the same read gives face 9.
    copy.CopyStrandData(hair, false, false, true, false);
    EXPECT_EQ(copy.GetSurfaceDependency__deprecated(1)->faceIndex, 9);
}

TEST(HostHairLegacy, ALentSurfaceArrayIsReadAndNeverWritten)
{
    Hair hair;
    hair.SetUsesSurfaceDependency(true);
    hair.SetStrandCount(2);
    LegacySurfaceRecord lent[2] = {{0, 11, {1, 0, 0}}, {0, 12, {0, 1, 0}}};
    // The container keeps the caller's pointer and copies nothing: the getter returns the address
    // of lent[1] itself. The array must therefore stay alive until another pointer, or null, is
    // installed.
    hair.InstallLegacySurfaceArray(lent);
    EXPECT_TRUE(hair.HasStoredSurfaceDependency());
    EXPECT_EQ(hair.GetSurfaceDependency__deprecated(1), &lent[1]);
    LegacySurfaceDependency position;
    position.faceIndex = 3;
    // Writing throws before the lent array is touched, so face 11 is still there afterwards.
    EXPECT_THROW(hair.SetSurfaceDependency__deprecated(0, position), std::logic_error);
    EXPECT_EQ(lent[0].faceIndex, 11);

    // Without it, the record is a scratch copy: writing through it changes nothing stored.
    hair.InstallLegacySurfaceArray(nullptr);
    // The 99 goes into the scratch record. The next call fills that record again from what is
    // stored, which is still -1.
    hair.GetSurfaceDependency__deprecated(0)->faceIndex = 99;
    EXPECT_EQ(hair.GetSurfaceDependency__deprecated(0)->faceIndex, -1);
}

TEST(HostHairLegacy, ScratchValuesBelongToTheirThread)
{
    auto hair = MakeRowStrands({4, 4});
    // Read through later, after the other thread has asked for a different vertex, but before this
    // thread makes its next accessor call, which may reuse the same scratch value.
    Point3* mine = hair->Vertex(1);
    Point3 theirs;
    const Point3* theirAddress = nullptr;
    // The value is copied inside the thread, because its scratch storage ends with it. Joining
    // first makes both results visible here. Vertex 6 is point 2 of strand 1, whose points start
    // at vertex 4, hence (2, 1, 0).
    std::thread([&] {
        theirAddress = hair->Vertex(6);
        theirs = *theirAddress;
    }).join();
    EXPECT_NE(mine, theirAddress);
    EXPECT_EQ(*mine, Point3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(theirs, Point3(2.0f, 1.0f, 0.0f));
    EXPECT_EQ(*hair->GetStrandPointReference(1, 3), Point3(3.0f, 1.0f, 0.0f));
    EXPECT_EQ(*hair->LastFrameStrandPoint(1, 2), Point3(2.0f, 1.0f, 0.0f));

    Hair empty;
    HairCaptureLog log;
    // An index outside an empty container does not throw here: the answer is a point of FLT_MAX in
    // all components, and one failure is logged.
    EXPECT_EQ(*empty.GetStrandPointReference(0, 0), Point3(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(HostHairLegacy, RemovedAndStoragelessAccessorsFailHard)
{
    Hair hair;
    // No strands and none of the optional data, so the topology, surface and guide accessors have
    // nothing to answer from.
    hair.SetStrandCount(0);
    HairCaptureLog log;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"polar get", [&] { hair.UsesPolarInterpolation__deprecated(); }},
        {"polar set", [&] { hair.SetUsesPolarInterpolation__deprecated(true); }},
        {"strand points", [&] { hair.GetStrandPointsDeprecated(); }},
        {"guides", [&] { hair.GuidesDeprecated(); }},
        {"root from vertex", [&] { hair.RootFromVert(0); }},
        {"topology", [&] { hair.GetStrandTopology(0); }},
        {"surface", [&] { hair.GetSurfaceDependency__deprecated(0); }},
        {"guide dependency", [&] { hair.GetGuideDependency__deprecated(0); }},
    };
    // std::out_of_range derives from std::logic_error, so either passes. The name is streamed to
    // tell which accessor did not throw.
    for (const auto& [name, call] : calls)
        EXPECT_THROW(call(), std::logic_error) << name;
    // The logged text is the failed condition itself, so renaming that variable in the container
    // changes what this line has to look for.
    EXPECT_TRUE(log.Logged(L"guideDepImpl != nullptr"));
}

TEST(HostHairLegacy, FlagsCopyAndClearTogether)
{
    Hair source;
    source.SetStrandTopologyUsed(true);
    source.SetMaintainsVertexStrandTable(true);
    source.SetLegacyDisplayFlagA(true);
    source.SetUsesPerStrandTransformations(true);
    source.SetUsesSurfaceDependency(true);
    source.SetGuideDependencyFlag(true);
    source.SetTopologyOrientationFlag(true);
    source.SetLegacyDisplayFlagB(true);
    source.SetLegacyDisplayFlagC(true);
    Hair target;
    target.CopyFlags(source);
    // Ten flags in a fixed order, so two containers can be compared at once. The shared point
    // count is entry 7.
    const auto flags = [](const Hair& h) {
        return std::vector<bool>{h.UsesStrandTopology(),       h.MaintainsVertexStrandTable(),
                                 h.GetLegacyDisplayFlagA(),    h.UsesPerStrandTransformations(),
                                 h.HasSurfaceDependency(),     h.GetGuideDependencyFlag(),
                                 h.GetTopologyOrientationFlag(), h.AllStrandsShareGlobalPointCount(),
                                 h.GetLegacyDisplayFlagB(),    h.GetLegacyDisplayFlagC()};
    };
    EXPECT_EQ(flags(target), flags(source));
    // This flag is not among the ten, so its clearing is checked by itself.
    target.SetUsesTextureCoordinatesLegacy(true);
    target.ClearFlags();
    // The shared point count has to be off too, although a new Hair starts with it on.
    EXPECT_EQ(flags(target), std::vector<bool>(10, false));
    EXPECT_FALSE(target.UsesTextureCoordinatesLegacy());
}

// New containers and a copy onto itself.
TEST(HostHairLegacy, FlagEdgesOfNewContainersAndSelfCopies)
{
    const auto flags = [](const Hair& h) {
        return std::vector<bool>{h.UsesStrandTopology(),       h.MaintainsVertexStrandTable(),
                                 h.GetLegacyDisplayFlagA(),    h.UsesPerStrandTransformations(),
                                 h.HasSurfaceDependency(),     h.GetGuideDependencyFlag(),
                                 h.GetTopologyOrientationFlag(), h.AllStrandsShareGlobalPointCount(),
                                 h.GetLegacyDisplayFlagB(),    h.GetLegacyDisplayFlagC()};
    };
    Hair hair;
    // Entry 7, the shared point count, is the one flag on in new hair.
    EXPECT_EQ(flags(hair), (std::vector<bool>{false, false, false, false, false, false, false, true, false, false}));
    EXPECT_FALSE(hair.HasStoredSurfaceDependency());
    EXPECT_FALSE(hair.HasStoredGuideDependency());
    // The topology setter turns the shared point count on before flag 8 is cleared in turn.
    hair.ClearFlags();
    EXPECT_FALSE(hair.AllStrandsShareGlobalPointCount());

    Guides guides;
    // New guides start with topology, the vertex strand table, per-strand transforms and the
    // surface dependency on, and the shared point count off.
    EXPECT_EQ(flags(guides), (std::vector<bool>{true, true, false, true, true, false, false, false, false, false}));

    // Onto itself every flag stays but the shared point count, which ends opposite to flag 1.
    for (bool topology : {false, true}) {
        Hair self;
        self.SetStrandTopologyUsed(topology);
        self.SetLegacyDisplayFlagB(true);
        // Set equal to the topology flag on purpose, so the copy has to change it: with topology
        // on it goes from true to false, with topology off from false to true.
        self.SetAllStrandsShareGlobalPointCount(topology);
        std::vector<bool> expected = flags(self);
        expected[7] = !topology;
        self.CopyFlags(self);
        EXPECT_EQ(flags(self), expected) << topology;
    }
}

TEST(HostHairLegacy, TheContainersAnswerTheirLegacyViews)
{
    Hair hair;
    EXPECT_EQ(hair.GetMaxGuidesInterface(), nullptr);
    Guides guides;
    // The expected side is cast because a base within a class of several bases can lie at another
    // address than the object.
    EXPECT_EQ(guides.GetMaxGuidesInterface(), static_cast<IGuides*>(&guides));
    EXPECT_EQ(guides.AsHair(), static_cast<IHair3Max__deprecated*>(&guides));
    // The guides' strand count setter follows the root data and bit arrays.
    IHair3Max__deprecated& legacy = guides;
    // Called through the older interface to show that it reaches the guides' own setter: the
    // visible strands grow to 3, and the root data keeps its one channel.
    legacy.SetStrandCount(3);
    EXPECT_EQ(guides.GetVisibleStrands().GetSize(), 3);
    EXPECT_EQ(guides.RootDataCount(), 1);
}

TEST(HostHairLegacy, CornerNormalsFollowTheSmoothingGroupsOfAHostMesh)
{
    // Two triangles folded along their shared edge 1-2.
    auto fold = [](DWORD groupA, DWORD groupB) {
        auto mesh = std::make_unique<Mesh>();
        mesh->setNumVerts(4);
        mesh->setNumFaces(2);
        mesh->setVert(0, 0.0f, 0.0f, 0.0f);
        mesh->setVert(1, 1.0f, 0.0f, 0.0f);
        mesh->setVert(2, 0.0f, 1.0f, 0.0f);
        mesh->setVert(3, 1.0f, 1.0f, 1.0f);
        mesh->faces[0].setVerts(0, 1, 2);
        // Face 0 runs along the shared edge from 1 to 2 and face 1 from 2 to 1, so both wind the
        // same way. Their normals are (0, 0, 1) and, before scaling, (-1, -1, 1).
        mesh->faces[1].setVerts(1, 3, 2);
        // Smoothing groups are bit masks: 1 and 2 share no bit and keep the edge hard, 1 and 1
        // share one and smooth it.
        mesh->faces[0].setSmGroup(groupA);
        mesh->faces[1].setSmGroup(groupB);
        return mesh;
    };
    auto near = [](const Vector3& a, const Vector3& b) { return (a - b).Length() < 1e-5f; };
    const Vector3 up(0.0f, 0.0f, 1.0f);

    Hair hair;
    auto apart = fold(1, 2);
    // The hair gets a plain pointer while the unique_ptr keeps ownership, so the mesh must outlive
    // its use by the hair.
    hair.SetDistributionMesh(apart.get());
    EXPECT_EQ(hair.GetDistributionHostMesh(), apart.get());
    EXPECT_TRUE(near(hair.GetDistributionMeshCornerNormal(hair.GetDistributionMesh(), 0, 1), up));

    auto smooth = fold(1, 1);
    hair.SetDistributionMesh(smooth.get());
    // Corner 1 of face 0 and corner 0 of face 1 are both vertex 1. Once smoothed they have to give
    // one unit normal that differs from face 0's own.
    const Vector3 shared = hair.GetDistributionMeshCornerNormal(hair.GetDistributionMesh(), 0, 1);
    EXPECT_FALSE(near(shared, up));
    EXPECT_TRUE(near(shared, hair.GetDistributionMeshCornerNormal(hair.GetDistributionMesh(), 1, 0)));
    EXPECT_NEAR(shared.Length(), 1.0f, 1e-5f);
    // A corner only one face reaches keeps that face's normal.
    EXPECT_TRUE(near(hair.GetDistributionMeshCornerNormal(hair.GetDistributionMesh(), 0, 0), up));

    // A mesh without vertex normals answers the face's normal.
    auto plain = std::make_shared<Tavrin::Plugins::TriangleMesh>(
        std::vector<Vector3>{Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}, std::vector<int32_t>{0, 1, 2});
    const TriangleMeshAccessHandle handle(plain);
    EXPECT_TRUE(near(hair.GetDistributionMeshCornerNormal(handle, 0, 2), up));
    // The hair is declared before the meshes and so destroyed after them; clearing the pointer
    // keeps it from holding a mesh that is already gone.
    hair.SetDistributionMesh(static_cast<Mesh*>(nullptr));
    EXPECT_EQ(hair.GetDistributionHostMesh(), nullptr);
}

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
