// Collision surfaces as kinematic spheres near the hair, on the recording engine.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/physics/physicsworld.h"
#include "plugins/autodesk/max/dynamics/collisionapproximation.h"

namespace {

using Tavrin::Plugins::Autodesk::Max::Kavrilon::CollisionAproximation;
namespace Physics = Tavrin::Platform::Physics;

// The fixture holds the recording world and the hair actors. An approximation is a local of its
// test body, so it is destroyed before TearDown resets the scene and before the world member goes.
class CollisionApproximation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listener text and scene nodes outlive a test, so both are cleared here. Tests that
        // compare the whole listener text rely on starting from an empty one.
        GetCOREInterface()->ResetScene();
        MaxScript::ClearListener();
    }
    void TearDown() override { GetCOREInterface()->ResetScene(); }

    // A square of side 10 (area 100) in the XY plane, as two triangles.
    static INode* Square(const char* name)
    {
        TriObject* object = CreateNewTriObject();
        Mesh& mesh = object->GetMesh();
        mesh.setNumVerts(4);
        mesh.setVert(0, 0, 0, 0);
        mesh.setVert(1, 10, 0, 0);
        mesh.setVert(2, 10, 10, 0);
        mesh.setVert(3, 0, 10, 0);
        mesh.setNumFaces(2);
        // The faces share the diagonal from vertex 0 to vertex 2 and cover 50 each, which the
        // topology test uses when it drops the second one.
        mesh.faces[0].setVerts(0, 1, 2);
        mesh.faces[1].setVerts(0, 2, 3);
        return GetCOREInterface()->CreateObjectNode(object, name);
    }

    // Makes a dynamic capsule actor to stand in for one hair segment. The descriptor holds
    // pointers to the local shape and body, so the actor has to be created before this function
    // returns.
    NxActor* Capsule(NxVec3 at)
    {
        NxCapsuleShapeDesc capsule;
        capsule.radius = 0.5f;
        NxBodyDesc body;
        NxActorDesc desc;
        desc.shapes.push_back(&capsule);
        desc.body = &body;
        desc.density = 1;
        desc.globalPose.t = at;
        return world->createActor(desc);
    }

    // Counts the non-null entries. The sphere list has null slots for sites without a sphere, so
    // its size would not give the number of spheres.
    static size_t Live(const CollisionAproximation& a)
    {
        size_t n = 0;
        for (NxActor* s : a.GetSpheres())
            n += s != nullptr;
        return n;
    }

    // Tests an axis-aligned box, not a distance: each axis is compared on its own and the limit
    // itself counts as inside.
    static bool Within(Point3 q, Point3 p, float margin)
    {
        const Point3 d = q - p;
        return std::fabs(d.x) <= margin && std::fabs(d.y) <= margin && std::fabs(d.z) <= margin;
    }

    // The sites in world space at the node's transform now.
    static std::vector<Point3> SitePositions(const CollisionAproximation& a, INode* node)
    {
        TriObject* object = static_cast<TriObject*>(node->GetObjectRef());
        const Matrix3 tm = node->GetObjectTM(0);
        std::vector<Point3> positions;
        for (size_t i = 0; i < a.GetSiteCount(); ++i) {
            Point3 site;
            // EXPECT is used because ASSERT needs a void function. A failed lookup still pushes a
            // point, so index i stays the same site in two lists taken before and after a move.
            EXPECT_TRUE(a.GetPoint(object->GetMesh(), i, site));
            // GetPoint answers in the mesh's own space; the point goes on the left of the matrix,
            // as Max multiplies row vectors.
            positions.push_back(site * tm);
        }
        return positions;
    }

    // How many sites lie inside the box around p.
    static size_t SitesNear(const CollisionAproximation& a, INode* node, Point3 p, float margin)
    {
        TriObject* object = static_cast<TriObject*>(node->GetObjectRef());
        const Matrix3 tm = node->GetObjectTM(0);
        size_t n = 0;
        for (size_t i = 0; i < a.GetSiteCount(); ++i) {
            Point3 site;
            if (!a.GetPoint(object->GetMesh(), i, site))
                continue;
            const Point3 d = site * tm - p;
            n += std::fabs(d.x) <= margin && std::fabs(d.y) <= margin && std::fabs(d.z) <= margin;
        }
        return n;
    }

    std::unique_ptr<Physics::PhysicsWorld> world = Physics::CreateRecordingWorld(Physics::PhysicsSettings());
    std::vector<NxActor*> hair;
};

TEST_F(CollisionApproximation, SphereCountAndRadiusFollowAreaSizeAndDensity)
{
    // Inputs in the order Init takes them, then the expected site count, sphere radius and
    // listener text.
    struct Case {
        float size, density, wisp;
        size_t sites;
        float radius;
        const wchar_t* listener;
    };
    // The radius is size times wisp, and the count is area * density / (pi * radius^2), rounded
    // down. With 1.5 and 2 that is 200 / (pi * 2.25) = 28.3, so 28. Size 30 is cut to 20, giving
    // radius 2 and 100 / (4 pi) = 7.96, so 7. Density 50 is cut to 10, giving 1000 / (4 pi) =
    // 79.6, so 79. Zero and negative inputs take the defaults.
    const Case cases[] = {
        {1, 1, 1, 31, 1, L""},  // 100 / pi
        {0, 0, 1, 28, 1.5f, L""},  // the defaults: 1.5 and 2
        {-3, -1, 0, 28, 1.5f, L""},
        {2, 1, 0.5f, 31, 1, L""},
        {30, 1, 0.1f, 7, 2, L"CollisionAproximation: Limit radius scale from 30.000000 to 20.000000!\n"},
        {1, 50, 2, 79, 2, L"CollisionAproximation: Limit approximation density from 50.000000 to 10.000000!\n"},
        {1, 1, 0.001f, 100000, 0.001f,
         L"CollisionAproximation: Limit spheres count from 31830985 to 100000! Please increase appoximation size or decrease density\n"},
    };
    INode* square = Square("square");
    for (const Case& c : cases) {
        // Each row compares the complete text, so a message from the row before must not remain.
        MaxScript::ClearListener();
        CollisionAproximation approximation(square, world.get(), hair);
        approximation.Init(0, c.size, c.density, c.wisp, 1);
        EXPECT_FALSE(approximation.Failed());
        EXPECT_EQ(approximation.GetSiteCount(), c.sites) << c.size << " " << c.density;
        EXPECT_FLOAT_EQ(approximation.GetSphereRadius(), c.radius) << c.size << " " << c.density;
        EXPECT_EQ(MaxScript::GetListenerText(), c.listener);
        EXPECT_EQ(Live(approximation), 0u) << "spheres are made near the hair only, at updates";
    }
}

TEST_F(CollisionApproximation, SpheresComeNearTheHairFollowItAndGoWhenItLeaves)
{
    INode* square = Square("square");
    // The null entries on both sides check that gaps in the hair list are skipped and do not end
    // the search.
    hair = {nullptr, Capsule({5, 5, 1}), nullptr};
    CollisionAproximation approximation(square, world.get(), hair);
    approximation.Init(0, 1, 1, 1, 1);
    approximation.Update(0);
    // Inner box: wisp 1 + half a segment 0.5 + sphere 1 around the capsule.
    const size_t near = SitesNear(approximation, square, {5, 5, 1}, 2.5f);
    // Some sites must be near and some not, otherwise making a sphere for every site, or for none,
    // could pass.
    ASSERT_GT(near, 0u);
    ASSERT_LT(near, approximation.GetSiteCount());
    EXPECT_EQ(Live(approximation), near);
    // The extra actor is the hair capsule itself.
    EXPECT_EQ(world->getNbActors(), 1 + near);
    for (NxActor* sphere : approximation.GetSpheres())
        if (sphere != nullptr) {
            EXPECT_TRUE(sphere->isKinematic());
            EXPECT_FLOAT_EQ(sphere->getShapes()[0]->isSphere()->getRadius(), 1);
        }

    // A step's move of the surface: a sphere that leaves the inner box follows while it stays within
    // the outer one (a further wisp and sphere radius); new ones come only inside the inner box.
    const std::vector<Point3> before = SitePositions(approximation, square);
    Matrix3 moved;
    // A site at x = 6 starts 1 from the capsule and lands at x = 8, which is 3 away: outside the
    // inner 2.5 but inside the outer 4.5, so its sphere is kept and moved.
    moved.SetTrans(Point3(2.0f, 0.0f, 0.0f));
    square->SetNodeTM(0, moved);
    const std::vector<Point3> after = SitePositions(approximation, square);
    size_t expected = 0, following = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        const bool wasNear = Within(before[i], {5, 5, 1}, 2.5f);
        const bool inner = Within(after[i], {5, 5, 1}, 2.5f), outer = Within(after[i], {5, 5, 1}, 4.5f);
        // A site between the boxes counts only if it had a sphere before the move; one that
        // arrives there without a sphere gets none.
        expected += inner || (wasNear && outer);
        following += !inner && wasNear && outer;
    }
    ASSERT_GT(following, 0u) << "the move should leave some spheres between the boxes";
    approximation.Update(0);
    EXPECT_EQ(Live(approximation), expected);
    bool followed = false;
    // rfind with position 0 matches only at the start of the line, so this looks for calls that
    // begin with that name.
    for (const std::string& line : world->CallLog())
        followed |= line.rfind("moveGlobalPosition", 0) == 0;
    EXPECT_TRUE(followed);

    // Far away: every sphere leaves the outer box and is released.
    Matrix3 far;
    // The capsule is at z = 1, so the surface is now 99 away on that axis alone.
    far.SetTrans(Point3(0.0f, 0.0f, 100.0f));
    square->SetNodeTM(0, far);
    approximation.Update(0);
    EXPECT_EQ(Live(approximation), 0u);
    EXPECT_EQ(world->getNbActors(), 1u);

    // Back next to the hair: made again.
    square->SetNodeTM(0, Matrix3());
    approximation.Update(0);
    // The sites are fixed to the mesh, so the original transform gives the original count again.
    EXPECT_EQ(Live(approximation), near);
    approximation.Release();
    EXPECT_EQ(world->getNbActors(), 1u) << "release frees every sphere";
    EXPECT_EQ(approximation.GetSiteCount(), 0u);
}

TEST_F(CollisionApproximation, WithoutHairCapsulesNoSphereIsMade)
{
    INode* square = Square("square");
    // The list is not empty but has no actor in it, so there is nothing to be near and the world
    // stays without actors.
    hair = {nullptr, nullptr};
    CollisionAproximation approximation(square, world.get(), hair);
    approximation.Init(0, 1, 1, 1, 1);
    approximation.Update(0);
    EXPECT_EQ(Live(approximation), 0u);
    EXPECT_EQ(world->getNbActors(), 0u);
}

TEST_F(CollisionApproximation, ATopologyChangeStopsItWithOneLine)
{
    INode* square = Square("square");
    hair = {Capsule({5, 5, 1})};
    CollisionAproximation approximation(square, world.get(), hair);
    approximation.Init(0, 1, 1, 1, 1);
    approximation.Update(0);
    const size_t live = Live(approximation);
    ASSERT_GT(live, 0u);

    Mesh& mesh = static_cast<TriObject*>(square->GetObjectRef())->GetMesh();
    // Passing true keeps the remaining face, leaving one triangle of area 50 under the same node.
    mesh.setNumFaces(1, true);
    approximation.Update(0);
    // The second update must add no further message; the comparison below expects the line exactly
    // once.
    approximation.Update(0);
    EXPECT_TRUE(approximation.Failed());
    EXPECT_EQ(MaxScript::GetListenerText(), L"CollisionAproximation: Unexpected topology change!\n");
    EXPECT_EQ(Live(approximation), live) << "the spheres made stay until released";

    // A new start rebuilds it.
    approximation.Release();
    approximation.Init(0, 1, 1, 1, 1);
    EXPECT_FALSE(approximation.Failed());
    // Half the area gives 50 / pi = 15.9, so 15 sites.
    EXPECT_EQ(approximation.GetSiteCount(), 15u);
}

TEST_F(CollisionApproximation, ASurfaceThatIsNoMeshIsGivenUp)
{
    INode* spline = GetCOREInterface()->CreateObjectNode(new SplineShape(), "spline");
    hair = {Capsule({5, 5, 1})};
    // The cast gives both list elements the type INode*; a bare nullptr would stop the list's type
    // from being deduced.
    for (INode* node : {spline, static_cast<INode*>(nullptr)}) {
        MaxScript::ClearListener();
        CollisionAproximation approximation(node, world.get(), hair);
        approximation.Init(0, 1, 1, 1, 1);
        EXPECT_TRUE(approximation.Failed());
        EXPECT_EQ(MaxScript::GetListenerText(), L"CollisionAproximation: Convert to tri-mesh failed\n");
        // An update after a failed Init has to be harmless, with the null node as well.
        approximation.Update(0);
        EXPECT_EQ(approximation.GetSiteCount(), 0u);
    }
}

}  // namespace
