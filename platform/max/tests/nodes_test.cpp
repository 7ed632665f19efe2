/*
 * Exercises scene nodes through the core interface: how transforms compose along a parent chain,
 * what attaching does to them, how keys interpolate, and which node state survives a save and
 * load. Each test builds a small tree, sets transforms or flags, then compares the results with
 * values worked out by hand. Points are row vectors, so in a matrix product the leftmost factor
 * acts first. The tests share one scene, which the fixture empties before and after each of them.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/scenefile/scenefile.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;

// The tolerance is absolute, per coordinate. The largest coordinate compared here is 25, where
// neighbouring floats lie about 2e-6 apart, so 1e-5 leaves room for a few rounding steps.
void ExpectNear(const Point3& a, const Point3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Resetting on both sides matters because several tests use the name "Child" and the file tests
// find nodes by name. Node pointers must not be kept from one test to the next.
class Nodes : public ::testing::Test {
protected:
    void SetUp() override { core->ResetScene(); }
    void TearDown() override { core->ResetScene(); }
    Interface* core = GetCOREInterface();
};

TEST_F(Nodes, TransformsComposeDownTheParentChain)
{
    INode* parent = core->CreateNode("Parent");
    INode* child = core->CreateNode("Child", parent);
    INode* grandchild = core->CreateNode("Grandchild", child);
    Matrix3 turn = RotateZMatrix(kHalfPi);
    turn.SetTrans(Point3(10, 0, 0));
    parent->SetNodeTM(0, turn);
    child->SetNodeTM(0, TransMatrix(Point3(10, 1, 0)));
    // Set in world space, kept relative to the parent: (10, 1) is one unit along the parent's x.
    ExpectNear(child->GetLocalTM().GetTrans(), Point3(1, 0, 0));
    // The child's world frame is unrotated; the grandchild sits two units along its x.
    grandchild->SetLocalTM(TransMatrix(Point3(2, 0, 0)));
    ExpectNear(grandchild->GetNodeTM(0).GetTrans(), Point3(12, 1, 0));

    // Moving (and unrotating) the parent carries the subtree: the child keeps its turn of -90 degrees.
    parent->SetNodeTM(0, TransMatrix(Point3(0, 0, 5)));
    // The child's local position is still (1, 0, 0); under an unrotated parent at (0, 0, 5) it is
    // simply added.
    ExpectNear(child->GetNodeTM(0).GetTrans(), Point3(1, 0, 5));
    // The grandchild's (2, 0, 0) is turned by -90 degrees to (0, -2, 0) before the child's (1, 0,
    // 5) is added.
    ExpectNear(grandchild->GetNodeTM(0).GetTrans(), Point3(1, -2, 5));

    // The object offset sits in front of the node transform.
    grandchild->SetObjOffsetPos(Point3(0, 0, 1));
    grandchild->SetObjOffsetScale(ScaleValue(Point3(2, 2, 2)));
    const Matrix3 object = grandchild->GetObjectTM(0);
    // Scale comes first, then the offset, then the node: (1, 0, 0) becomes (2, 0, 0), then (2, 0,
    // 1), turns to (0, -2, 1) and lands at (1, -4, 6). Were the offset scaled as well, z would be
    // 7.
    ExpectNear(Point3(1, 0, 0) * object, Point3(1, -4, 6));
    ExpectNear(grandchild->GetNodeTM(0).GetTrans(), Point3(1, -2, 5));
}

TEST_F(Nodes, AttachingKeepsTheWorldTransformOnlyWhenAsked)
{
    INode* a = core->CreateNode("A");
    INode* b = core->CreateNode("B");
    INode* c = core->CreateNode("C");
    a->SetNodeTM(0, TransMatrix(Point3(5, 0, 0)));
    b->SetNodeTM(0, TransMatrix(Point3(0, 7, 0)));
    c->SetNodeTM(0, TransMatrix(Point3(0, 7, 0)));
    // With 1 the world position is kept, so b's local position has to become (-5, 7, 0).
    a->AttachChild(b, 1);
    ExpectNear(b->GetNodeTM(0).GetTrans(), Point3(0, 7, 0));
    // With 0 the local (0, 7, 0) is kept and read under a, which moves c in the world.
    a->AttachChild(c, 0);
    ExpectNear(c->GetNodeTM(0).GetTrans(), Point3(5, 7, 0));
    EXPECT_EQ(a->NumberOfChildren(), 2);
    EXPECT_EQ(b->GetParentNode(), a);
    // A node cannot go under its own subtree.
    b->AttachChild(a, 1);
    // The call leaves a where it was. Had it been accepted, a and b would be each other's parent
    // and a walk up to the root would never end.
    EXPECT_EQ(a->GetParentNode(), core->GetRootNode());
}

TEST_F(Nodes, WorldStateOfHiddenNodesOnlyWhenAsked)
{
    INode* node = core->CreateObjectNode(new BoxObject(), "Box");
    EXPECT_NE(node->EvalWorldState(0).obj, nullptr);
    node->Hide(true);
    // Hiding does not drop the object: the second argument alone decides whether the same hidden
    // node yields it.
    EXPECT_EQ(node->EvalWorldState(0, FALSE).obj, nullptr);
    EXPECT_NE(node->EvalWorldState(0, TRUE).obj, nullptr);
}

TEST_F(Nodes, SceneFilesKeepEveryNodeState)
{
    INode* parent = core->CreateObjectNode(new BoxObject(), "Parent");
    INode* child = core->CreateNode("Child", parent);
    Matrix3 tm = RotateYMatrix(0.5f);
    tm.SetTrans(Point3(1, 2, 3));
    parent->SetNodeTM(0, tm);
    child->SetLocalTM(TransMatrix(Point3(4, 5, 6)));
    child->SetObjOffsetPos(Point3(0.5f, 0.0f, 0.0f));
    // A quaternion holds half the angle, so 0.25 here means a turn of 0.5 radians about z.
    child->SetObjOffsetRot(Quat(0, 0, std::sin(0.25f), std::cos(0.25f)));
    child->SetWireColor(0x00123456);
    child->Hide(true);
    child->Freeze(true);
    child->SetRenderable(false);
    child->SetCastShadows(false);
    child->SetPrimaryVisibility(false);
    child->SetCVertMode(true);
    child->SetVertexColorType(nvpDispMapChannel);
    child->SetVertexColorMapChannel(3);
    child->SetUserPropString("KvSurfaceOverride", "$'Head'");
    child->SetUserPropString("note", "two words");
    // Any object with a recognisable class id will do for this slot; the check after loading
    // compares just that id.
    auto* material = new SphereObject();
    child->SetMtl(material);
    // Taken before the load, since the old node pointers are not used after it. The value combines
    // the parent's turn, the child's local position and the object offset, so losing one of them
    // shows.
    const Matrix3 world = child->GetObjectTM(0);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    INode* loaded = core->GetINodeByName("Child");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetParentNode(), core->GetINodeByName("Parent"));
    EXPECT_TRUE(loaded->GetObjectTM(0).Equals(world, 1e-5f));
    EXPECT_EQ(loaded->GetWireColor(), 0x00123456u);
    EXPECT_TRUE(loaded->IsHidden());
    EXPECT_TRUE(loaded->IsFrozen());
    EXPECT_FALSE(loaded->Renderable());
    EXPECT_FALSE(loaded->CastShadows());
    // Not set above, as with secondary visibility below: switching off one flag of a pair must not
    // spill over to the other.
    EXPECT_TRUE(loaded->RcvShadows());
    EXPECT_FALSE(loaded->GetPrimaryVisibility());
    EXPECT_TRUE(loaded->GetSecondaryVisibility());
    EXPECT_TRUE(loaded->GetCVertMode());
    EXPECT_EQ(loaded->GetVertexColorType(), nvpDispMapChannel);
    EXPECT_EQ(loaded->GetVertexColorMapChannel(), 3);
    MSTR value;
    ASSERT_TRUE(loaded->GetUserPropString("note", value));
    EXPECT_EQ(value, "two words");
    ASSERT_TRUE(loaded->GetUserPropString("KvSurfaceOverride", value));
    EXPECT_EQ(value, "$'Head'");
    ASSERT_NE(loaded->GetMtlRef(), nullptr);
    EXPECT_EQ(loaded->GetMtlRef()->ClassID(), sphereClassID);
}

TEST_F(Nodes, AnimatedTransformsInterpolateBetweenTheirKeys)
{
    INode* node = core->CreateNode("Animated");
    INode* child = core->CreateNode("Child", node);
    child->SetLocalTM(TransMatrix(Point3(0, 0, 1)));
    AnimateOn();
    node->SetNodeTM(0, TransMatrix(Point3(0, 0, 0)));
    // Scale, then turn, then move, so the position (10, 0, 0) is neither scaled nor turned.
    node->SetNodeTM(4800, ScaleMatrix(Point3(3, 3, 3)) * RotateZMatrix(kHalfPi) * TransMatrix(Point3(10, 0, 0)));
    AnimateOff();
    ASSERT_TRUE(node->IsTMAnimated());
    // The child has no keys of its own, even though its world transform moves with the parent.
    EXPECT_FALSE(child->IsTMAnimated());

    struct Case {
        TimeValue t;
        Point3 position;
        Point3 xAxis;  // where the frame takes (1, 0, 0), less the position
        Interval validity;
    };
    // Scale and turn are interpolated separately. Averaging the end frames entry by entry would
    // give (0.5, 1.5, 0) instead of about (1.414, 1.414, 0).
    const float d = std::sqrt(0.5f) * 2.0f;  // half way: scale 2, turned 45 degrees
    // Outside the keys the nearest key's pose holds, so validity runs to infinity; between them
    // the pose changes with time, so the answer is good for that instant alone.
    for (const Case& c : {Case{-100, Point3(0, 0, 0), Point3(1, 0, 0), Interval(TIME_NegInfinity, 0)},
                          Case{0, Point3(0, 0, 0), Point3(1, 0, 0), Interval(0, 0)},
                          Case{2400, Point3(5, 0, 0), Point3(d, d, 0.0f), Interval(2400, 2400)},
                          Case{4800, Point3(10, 0, 0), Point3(0, 3, 0), Interval(4800, TIME_PosInfinity)},
                          Case{9600, Point3(10, 0, 0), Point3(0, 3, 0), Interval(4800, TIME_PosInfinity)}}) {
        SCOPED_TRACE(c.t);
        // Starts at the widest interval, which the call narrows to the span where its answer
        // holds.
        Interval valid = FOREVER;
        const Matrix3 tm = node->GetNodeTM(c.t, &valid);
        ExpectNear(tm.GetTrans(), c.position);
        ExpectNear(Point3(1, 0, 0) * tm - tm.GetTrans(), c.xAxis);
        EXPECT_EQ(valid, c.validity);
        // Children follow their parent's keys.
        Interval childValid = FOREVER;
        ExpectNear(child->GetObjectTM(c.t, &childValid).GetTrans(), Point3(0, 0, 1) * tm);
        EXPECT_EQ(childValid, c.validity);
    }

    // Once keyed, a set outside animate mode keys its time too.
    node->SetNodeTM(2400, TransMatrix(Point3(0, 50, 0)));
    EXPECT_EQ(node->LocalTMKeys().size(), 3u);
    // 1200 is half way between (0, 0, 0) at 0 and the new key's (0, 50, 0) at 2400.
    ExpectNear(node->GetNodeTM(1200).GetTrans(), Point3(0, 25, 0));

    // Unlinking keeps the child where it was at every key.
    AnimateOn();
    child->SetLocalTM(4800, TransMatrix(Point3(0, 0, 2)));
    AnimateOff();
    // The node scales by 3 at this key, so the local (0, 0, 2) lands at (10, 0, 6).
    const Point3 worldAtKey = child->GetNodeTM(4800).GetTrans();
    core->GetRootNode()->AttachChild(child, 1);
    ExpectNear(child->GetNodeTM(4800).GetTrans(), worldAtKey);
    node->AttachChild(child, 1);
    ExpectNear(child->GetNodeTM(4800).GetTrans(), worldAtKey);
    // Linking back divides the scale out again: 6 / 3 is 2.
    ExpectNear(child->GetLocalTM(4800).GetTrans(), Point3(0, 0, 2));
}

TEST_F(Nodes, SceneFilesKeepTransformKeys)
{
    INode* node = core->CreateNode("Keyed");
    AnimateOn();
    node->SetNodeTM(0, TransMatrix(Point3(1, 2, 3)));
    node->SetNodeTM(960, RotateXMatrix(0.5f) * TransMatrix(Point3(4, 5, 6)));
    AnimateOff();
    // A copy, not a reference, so it can be compared once the scene has been loaded again.
    const auto keys = node->LocalTMKeys();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    INode* loaded = core->GetINodeByName("Keyed");
    ASSERT_NE(loaded, nullptr);
    // With equal counts, finding each saved key below also rules out extra ones.
    ASSERT_EQ(loaded->LocalTMKeys().size(), keys.size());
    for (const auto& [t, tm] : keys)
        EXPECT_EQ(loaded->LocalTMKeys().at(t), tm);
    // 480 lies half way between the two keys, so the loaded keys must interpolate as well as
    // compare equal.
    ExpectNear(loaded->GetNodeTM(480).GetTrans(), Point3(2.5f, 3.5f, 4.5f));
}

}  // namespace
