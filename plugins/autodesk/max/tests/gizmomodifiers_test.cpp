// The gravity and symmetry modifiers on a stack of the loaded plug-in: the gizmo each shows at its
// sub-object level (drawing, picking, turning and moving it through the command modes), the pull
// aligned once with world down, the mirrored new object, clones, scenes and records.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "operators/shaping/gravity.h"
#include "operators/shaping/symmetry.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/scenedraw.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/symmetrymodifier.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace gizmomodifiers_test {

using generation_testing::StackParallelSwitch;
using namespace strandmodifier_testing;
using Gm = Kv::GravityModifier;
using Sm = Kv::SymmetryModifier;
namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;

constexpr float kQuarterTurn = 1.5707963f;

// An orthographic camera 100 units above the world's XY plane, a pixel per unit, looking down.
void LookDownAtTheOrigin(Interface* core)
{
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 640.0f;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    core->GetActiveViewExp().SetSize(640, 480);
    core->GetActiveViewExp().SetCamera(camera);
}

IPoint2 PixelOf(const Point3& world) { return IPoint2(320 + int(std::lround(world.x)), 240 - int(std::lround(world.y))); }

void ExpectPointNear(const Point3& actual, const Point3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The straight strands of the stack, pulled by the operator alone.
std::vector<Vector3> PullDirectly(const Point3& direction, float force, const Tavrin::Kavrilon::IFunction<float, float>* curve)
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    Tavrin::Plugins::Kavrilon::GravityApplier gravity(hair, curve);
    gravity.SetForce(force);
    gravity.SetDirection(Tavrin::Plugins::ToVector3(direction));
    EXPECT_TRUE(gravity.Apply());
    return PointsOf(hair);
}

// World down as the node's object space sees it.
Point3 WorldDownIn(INode* node, TimeValue t = 0)
{
    Matrix3 tm = node->GetObjectTM(t);
    tm.NoTrans();
    return VectorTransform(Point3(0.0f, 0.0f, -1.0f), Inverse(tm));
}

// The gizmo modifier open in the modify panel at a sub-object level.
struct Panel {
    Panel(Interface* core, Modifier* mod, int level) : core(core), mod(mod)
    {
        LookDownAtTheOrigin(core);
        core->SetCurEditObject(mod);
        core->SetSubObjectLevel(level);
    }
    ~Panel()
    {
        while (core->GetCommandStackSize() > 0)
            core->PopCommandMode();
        core->SetCurEditObject(nullptr);
    }
    Interface* core;
    Modifier* mod;
};

// The polylines a Display recorded, with their colour and transform.
struct Drawn {
    std::vector<std::vector<Point3>> lines;
    std::vector<bool> closed;
    std::vector<Point3> colors;
    Matrix3 transform;
};

Drawn DisplayOf(Modifier* mod, INode* node, ModContext* mc)
{
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();
    gw->ClearRecording();
    mod->Display(0, node, &view, 0, mc);
    Drawn drawn;
    const GraphicsRecording& recording = gw->Recording();
    for (const DrawCall& call : recording.calls) {
        drawn.lines.emplace_back(recording.Points(call), recording.Points(call) + call.count);
        drawn.closed.push_back(call.closed);
        drawn.colors.push_back(call.lineColor);
        drawn.transform = recording.transforms[call.transform];
    }
    return drawn;
}

int HitsAt(Modifier* mod, INode* node, ModContext* mc, IPoint2 at, int flags)
{
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
    view.ClearSubObjHitList();
    return mod->HitTest(0, node, POINT_RGN, TRUE, flags, &at, &view, mc);
}

ModContext* ContextOf(INode* node) { return GetOrCreateDerivedObject(node)->GetModContext(0); }

// ---- gravity ----

struct GravityStack : ModifierStack<Gm> {
    GravityStack() : ModifierStack(Kv::GravityModifierClassId) {}
    IParamBlock2* Block() { return mod->GetParamBlock(0); }
    Point3 Pull(TimeValue t = 0) { return Gm::DirectionOf(Block()->GetMatrix3(Gm::Parameter_GravDir, t)); }
};

TEST(GravityModifier, ANewModifierShowsItsDefaultCurveAndGizmo)
{
    GravityStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Knot> expected = {
        {-0.5f, 0.0f, 0, 3}, {0.0f, 0.8f, 0, 3}, {0.6f, 0.1f, 0, 3}, {1.0f, 0.2f, 0, 3}, {1.5f, 0.2f, 0, 3}};
    ExpectKnots(KnotsOf(stack.mod), expected);
    EXPECT_EQ(stack.Block()->Count(Gm::Parameter_DiagData), 10) << "the knots are in the block";
    EXPECT_EQ(stack.Block()->GetMatrix3(Gm::Parameter_GravDir, 0), Gm::DefaultGizmo());
    ExpectPointNear(Gm::DefaultGizmo().GetRow(2), Point3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(stack.Block()->GetInt(Gm::Parameter_WasInitialized, 0), 0);
}

// On a node turned a quarter about X the first evaluation points the pull at world down, once:
// in Auto Key mode inside a hold it leaves no key, no undo record and no change message. A later
// turn of the node turns the pull with it.
TEST(GravityModifier, TheFirstEvaluationAlignsThePullWithWorldDownOnce)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        GravityStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        stack.node->SetNodeTM(0, RotateXMatrix(kQuarterTurn));
        const Point3 down = WorldDownIn(stack.node);
        ChangeCounter counter;
        counter.ReplaceReference(0, stack.mod);
        theHold.ClearStack();
        AnimateOn();
        theHold.Begin();
        const std::vector<Vector3> points = stack.Points(160);
        theHold.Accept("Evaluate");
        AnimateOff();
        EXPECT_EQ(stack.Block()->GetInt(Gm::Parameter_WasInitialized, 0), 1);
        ExpectPointNear(stack.Pull(160), down);
        EXPECT_FALSE(stack.Block()->IsAnimated(Gm::Parameter_GravDir));
        EXPECT_FALSE(stack.Block()->IsAnimated(Gm::Parameter_WasInitialized));
        EXPECT_EQ(theHold.NumUndoSteps(), 0);
        EXPECT_EQ(counter.changes, 0) << "the stored values reach no dependent";
        ExpectNear(points, PullDirectly(down, 1.0f, CurveOf(stack.mod)));

        // Turned again: the gizmo stays in object space, so the pull turns with the node.
        stack.node->SetNodeTM(0, RotateYMatrix(kQuarterTurn));
        stack.Points(0);
        ExpectPointNear(stack.Pull(), down);
        counter.DeleteAllRefsFromMe();
    }
}

TEST(GravityModifier, TheGizmoIsDrawnAndPickedAtItsLevelHonouringTheSelectionFlags)
{
    GravityStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    ModContext* mc = ContextOf(stack.node);
    Panel panel(stack.session.core, stack.mod, 0);
    EXPECT_TRUE(DisplayOf(stack.mod, stack.node, mc).lines.empty()) << "nothing at the object level";
    EXPECT_EQ(HitsAt(stack.mod, stack.node, mc, PixelOf(Point3(50, 0, 0)), 0), 0);

    stack.session.core->SetSubObjectLevel(1);
    EXPECT_EQ(stack.session.core->GetTransformModes().move, nullptr);
    EXPECT_NE(stack.session.core->GetTransformModes().rotate, nullptr);
    EXPECT_NE(stack.session.core->GetTransformModes().select, nullptr);
    ISubObjType* type = stack.mod->GetSubObjType(-1);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->GetName(), "Gravity");

    const Drawn unselected = DisplayOf(stack.mod, stack.node, mc);
    ASSERT_EQ(unselected.lines.size(), 2u);
    const std::vector<Point3> square = {Point3(50, 50, 0), Point3(-50, 50, 0), Point3(-50, -50, 0), Point3(50, -50, 0)};
    const std::vector<Point3> arrow = {Point3(0, 0, -50), Point3(0, 10, -40), Point3(0, -10, -40), Point3(0, 0, -50),
                                       Point3(10, 0, -40), Point3(-10, 0, -40), Point3(0, 0, -50), Point3(0, 0, 0)};
    EXPECT_EQ(unselected.lines[0], square);
    EXPECT_EQ(unselected.lines[1], arrow);
    EXPECT_TRUE(unselected.closed[0]);
    EXPECT_FALSE(unselected.closed[1]);
    EXPECT_EQ(unselected.colors[0], GetUIColor(COLOR_GIZMOS));
    EXPECT_EQ(unselected.transform, stack.Block()->GetMatrix3(Gm::Parameter_GravDir, 0) * stack.node->GetObjectTM(0));

    // The square's right edge hits; inside it nothing does.
    const IPoint2 edge = PixelOf(Point3(50, 0, 0));
    EXPECT_EQ(HitsAt(stack.mod, stack.node, mc, PixelOf(Point3(25, 25, 0)), 0), 0);
    struct Pick {
        bool selected;
        int flags;
        int hits;
    };
    const Pick picks[] = {{false, 0, 1}, {false, HIT_SELONLY, 0}, {false, HIT_UNSELONLY, 1},
                          {true, 0, 1},  {true, HIT_SELONLY, 1},  {true, HIT_UNSELONLY, 0}};
    for (const Pick& pick : picks) {
        SCOPED_TRACE(testing::Message() << "selected " << pick.selected << ", flags " << pick.flags);
        if (pick.selected)
            stack.mod->SelectAll(1);
        else
            stack.mod->ClearSelection(1);
        EXPECT_EQ(HitsAt(stack.mod, stack.node, mc, edge, pick.flags), pick.hits);
        if (pick.hits) {
            ASSERT_NE(GetCOREInterface()->GetActiveViewExp().GetSubObjHitList().First(), nullptr);
            EXPECT_EQ(GetCOREInterface()->GetActiveViewExp().GetSubObjHitList().First()->hitInfo, 0u);
        }
    }
    EXPECT_EQ(DisplayOf(stack.mod, stack.node, mc).colors[0], Point3(1, 1, 0)) << "yellow when selected";
    stack.mod->InvertSelection(1);
    EXPECT_FALSE(stack.mod->GizmoSelected());
    stack.mod->SelectSubComponent(nullptr, FALSE, FALSE);
    EXPECT_TRUE(stack.mod->GizmoSelected()) << "a pick selects whatever the flags say";

    // A click of the select mode on the gizmo selects it; one on nothing clears it.
    stack.mod->ClearSelection(1);
    stack.session.core->PushCommandMode(stack.session.core->GetTransformModes().select);
    CommandModeDriver mouse;
    mouse.Click(edge);
    EXPECT_TRUE(stack.mod->GizmoSelected());
    mouse.Click(IPoint2(5, 5));
    EXPECT_FALSE(stack.mod->GizmoSelected());
}

// A drag of the rotate mode turns the gizmo about the line of sight as one undo step; the strands
// follow at the next evaluation.
TEST(GravityModifier, RotatingTheGizmoTurnsThePullUndoably)
{
    GravityStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    // A pull along world +X, which a turn about the view's line of sight moves.
    Matrix3 sideways;
    MatrixFromNormal(Point3(-1.0f, 0.0f, 0.0f), sideways);
    stack.Block()->SetValue(Gm::Parameter_GravDir, 0, sideways);
    ExpectPointNear(stack.Pull(), Point3(1, 0, 0));
    ModContext* mc = ContextOf(stack.node);
    Panel panel(stack.session.core, stack.mod, 1);
    stack.mod->SelectAll(1);
    theHold.ClearStack();
    stack.session.core->PushCommandMode(stack.session.core->GetTransformModes().rotate);
    CommandModeDriver mouse;
    const IPoint2 from = PixelOf(Point3(0, 0, 0));
    mouse.Press(from);
    mouse.Move(IPoint2(from.x, from.y - 45));
    mouse.Release(IPoint2(from.x, from.y - 90));
    const Point3 turned = stack.Pull();
    ExpectPointNear(turned, Point3(0, 1, 0), 1e-3f);
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Rotate");
    ExpectNear(stack.Points(0), PullDirectly(turned, 1.0f, CurveOf(stack.mod)));
    theHold.Undo();
    ExpectPointNear(stack.Pull(), Point3(1, 0, 0));
    theHold.Redo();
    ExpectPointNear(stack.Pull(), turned);
    (void)mc;
}

// Before any evaluation the record holds the pull the first evaluation would choose and stores
// nothing; without a node it cannot know it and says so.
TEST(GravityModifier, ItsRecordTakesEveryFieldAndThePullBeforeTheFirstEvaluation)
{
    GravityStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.node->SetNodeTM(0, RotateXMatrix(kQuarterTurn));
    IParamBlock2* block = stack.Block();
    block->SetValue(Gm::Parameter_GravForce, 0, 3.0f);
    block->SetValue(Gm::Parameter_GroupId, 0, 2);
    block->SetValue(Gm::Parameter_ForceChannel, 0, 0x3);
    recordmapping_testing::RecordMapping mapping;
    const Ops::GravityParams params = mapping.Map<Ops::GravityParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.strandGroupPattern, "2");
    EXPECT_FLOAT_EQ(params.force, 30.0f) << "a length";
    ExpectPointNear(Tavrin::Plugins::ToPoint3(params.forceDirection), WorldDownIn(stack.node));
    EXPECT_EQ(block->GetInt(Gm::Parameter_WasInitialized, 0), 0) << "nothing stored";
    EXPECT_EQ(params.mapAndChannel.mapOrNull.textureMap, nullptr);
    ASSERT_FALSE(params.mapAndChannel.channelOrNull.IsNull());
    EXPECT_EQ(params.mapAndChannel.channelOrNull.Get().index, 2);
    const std::vector<Ops::CurvePointParam> knots = {{0.0f, 0.8f}, {0.6f, 0.1f}, {1.0f, 0.2f}};
    EXPECT_EQ(params.curveData.controlPoints, knots);

    // Evaluated and the gizmo turned: the record follows the gizmo.
    stack.Points(0);
    Matrix3 sideways;
    MatrixFromNormal(Point3(0.0f, -1.0f, 0.0f), sideways);
    block->SetValue(Gm::Parameter_GravDir, 0, sideways);
    ExpectPointNear(Tavrin::Plugins::ToPoint3(mapping.Map<Ops::GravityParams>(*stack.mod).forceDirection), Point3(0, 1, 0));

    auto* alone = static_cast<Gm*>(static_cast<Modifier*>(stack.session.LibClassDesc(Gm::ClassRow)->Create(FALSE)));
    ASSERT_NE(alone, nullptr);
    recordmapping_testing::RecordMapping other;
    EXPECT_THROW(other.Map<Ops::GravityParams>(*alone), std::logic_error);
    alone->DeleteThis();
}

TEST(GravityModifier, ClonesAndScenesKeepTheGizmoAndTheCurve)
{
    GravityStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.node->SetNodeTM(0, RotateXMatrix(0.4f));
    stack.Points(0);
    const std::vector<Knot> edited = {{-0.5f, 0.5f, 0, 3}, {0.0f, 0.5f, 0, 3}, {1.0f, 0.9f, 0, 3}, {1.5f, 0.9f, 0, 3}};
    dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(edited, true);
    stack.Block()->SetValue(Gm::Parameter_GravForce, 0, 2.5f);
    const Matrix3 gizmo = stack.Block()->GetMatrix3(Gm::Parameter_GravDir, 0);

    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParamBlock(0)->GetMatrix3(Gm::Parameter_GravDir, 0), gizmo);
    EXPECT_EQ(clone->GetParamBlock(0)->GetInt(Gm::Parameter_WasInitialized, 0), 1);
    ExpectKnots(KnotsOf(clone), edited);
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    Modifier* reloaded = GetOrCreateDerivedObject(node)->GetModifier(0);
    ASSERT_EQ(reloaded->ClassID(), Kv::GravityModifierClassId);
    EXPECT_EQ(reloaded->GetParamBlock(0)->GetMatrix3(Gm::Parameter_GravDir, 0), gizmo);
    ExpectKnots(KnotsOf(reloaded), edited);
    EXPECT_EQ(reloaded->GetParamBlock(0)->GetInt(Gm::Parameter_WasInitialized, 0), 1) << "a loaded gizmo is not aligned again";
}

}  // namespace gizmomodifiers_test

namespace gizmomodifiers_test {

// ---- symmetry ----

struct SymmetryStack : ModifierStack<Sm> {
    SymmetryStack() : ModifierStack(Kv::SymmetryModifierClassId) {}
    IParamBlock2* Block() { return mod->GetParamBlock(0); }
    Matrix3 Plane(TimeValue t = 0) { return Block()->GetMatrix3(Sm::Parameter_PlaneTM, t); }
};

// The node's straight strands and their mirror images, made by the operator alone.
std::vector<Vector3> MirrorDirectly(const Matrix3& plane, bool ground, const std::string& pattern = "")
{
    Kv::Hair source;
    FillLikeTheNode(source);
    Kv::Hair target;
    Tavrin::Plugins::Kavrilon::Symmetry symmetry;
    symmetry.planeTransform = Tavrin::Plugins::ToMatrix34(plane);
    symmetry.groundMirroredStrands = ground;
    symmetry.strandGroupPattern = pattern;
    symmetry.Apply(source, target);
    return PointsOf(target);
}

// A new modifier mirrors across the XZ plane and grounds the copies; the axis buttons and "Flip"
// put the plane back through the object's origin, dropping a move.
TEST(SymmetryModifier, TheAxisAndFlipResetThePlane)
{
    SymmetryStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectPointNear(stack.Plane().GetRow(2), Point3(0, 1, 0));
    EXPECT_EQ(stack.Block()->GetInt(Sm::Parameter_GroundMirroredStrands, 0), 1);
    EXPECT_EQ(stack.Block()->GetInt(Sm::Parameter_MirrorAxis, 0), 1);
    struct Reset {
        int axis;
        int flip;
        Point3 normal;
    };
    const Reset resets[] = {{2, 0, Point3(0, 0, 1)}, {2, 1, Point3(0, 0, -1)}, {0, 1, Point3(-1, 0, 0)}, {1, 0, Point3(0, 1, 0)}};
    for (const Reset& reset : resets) {
        SCOPED_TRACE(testing::Message() << "axis " << reset.axis << ", flip " << reset.flip);
        Matrix3 moved = stack.Plane();
        moved.SetTrans(Point3(3, 4, 5));
        stack.Block()->SetValue(Sm::Parameter_PlaneTM, 0, moved);
        stack.Block()->SetValue(Sm::Parameter_FlipSymmetryAxis, 0, reset.flip);
        stack.Block()->SetValue(Sm::Parameter_MirrorAxis, 0, reset.axis);
        ExpectPointNear(stack.Plane().GetRow(2), reset.normal);
        ExpectPointNear(stack.Plane().GetTrans(), Point3(0, 0, 0));
    }
}

// Guides come out as a new guides object, hair as a new hair object, each with the incoming
// strands and their mirror images as the operator makes them, and the incoming object's render
// properties and display flags.
TEST(SymmetryModifier, TheOutputIsANewObjectOfTheIncomingClass)
{
    for (const bool guides : {true, false}) {
        SCOPED_TRACE(guides ? "guides" : "hair");
        SymmetryStack stack;
        ASSERT_NE(stack.mod, nullptr);
        Object* base = BaseOf(stack.node);
        if (!guides) {
            auto* hairObject = static_cast<Kv::HairObject*>(
                static_cast<Object*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId)));
            ASSERT_NE(hairObject, nullptr);
            FillLikeTheNode(*hairObject->GetHair(false));
            hairObject->SetViewportDisplayDisabled(true);
            GetOrCreateDerivedObject(stack.node)->ReferenceObject(hairObject);
            base = hairObject;
        } else {
            static_cast<Kv::GuidesObject*>(base)->GetOwnGuides().displayFlags = 0x5;
        }
        auto* strands = static_cast<Kv::StrandsObject*>(base);
        strands->defaultRenderingProperties.SetRadius(0.25f);
        strands->groupRenderingProperties.resize(2);
        strands->groupRenderingProperties[1].SetRadius(0.75f);
        Matrix3 plane;
        MatrixFromNormal(Point3(1, 0, 0), plane);
        plane.SetTrans(Point3(-2, 0, 0));
        stack.Block()->SetValue(Sm::Parameter_PlaneTM, 0, plane);

        const ObjectState os = stack.node->EvalWorldState(0);
        ASSERT_NE(os.obj, nullptr);
        EXPECT_NE(os.obj, base) << "a new object";
        EXPECT_EQ(os.obj->ClassID(), base->ClassID());
        Kv::Hair* result = StrandsOf(os.obj);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetStrandCount(), 2 * strandmodifier_testing::kStrands);
        ExpectNear(PointsOf(*result), MirrorDirectly(plane, true));
        auto* made = static_cast<Kv::StrandsObject*>(os.obj);
        EXPECT_FLOAT_EQ(made->defaultRenderingProperties.GetRadius(), 0.25f);
        ASSERT_EQ(made->groupRenderingProperties.size(), 2u);
        EXPECT_FLOAT_EQ(made->groupRenderingProperties[1].GetRadius(), 0.75f);
        if (guides) {
            EXPECT_EQ(static_cast<Kv::GuidesObject*>(os.obj)->GetOwnGuides().displayFlags, 0x5);
        } else {
            EXPECT_TRUE(static_cast<Kv::HairObject*>(os.obj)->IsViewportDisplayDisabled());
        }
        EXPECT_TRUE(os.obj->ChannelValidity(0, TOPO_CHAN_NUM).InInterval(0));
    }
}

// The operator's own name for the pattern reaches the block's "strandGroup"; the ignore distance
// and the pattern act with their values at time 0.
TEST(SymmetryModifier, ThePatternReachesTheOperatorByItsName)
{
    SymmetryStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Block()->SetValue(Sm::Parameter_StrandGroup, 0, "2");
    Tavrin::Plugins::Kavrilon::Symmetry copied;
    copied.CopyParameters(*stack.mod);
    EXPECT_EQ(copied.strandGroupPattern, "2");
    const ObjectState os = stack.node->EvalWorldState(0);
    ASSERT_NE(StrandsOf(os.obj), nullptr);
    EXPECT_EQ(StrandsOf(os.obj)->GetStrandCount(), strandmodifier_testing::kStrands + 2) << "the two strands of group 2 are mirrored";
    ExpectNear(PointsOf(*StrandsOf(os.obj)), MirrorDirectly(stack.Plane(), true, "2"));
}

TEST(SymmetryModifier, ThePlaneIsDrawnMovedAndTurnedAboutItsOrigin)
{
    SymmetryStack stack;
    ASSERT_NE(stack.mod, nullptr);
    // Object x is world y; the node stands at (20, 10, 0).
    stack.node->SetNodeTM(0, RotateZMatrix(kQuarterTurn) * TransMatrix(Point3(20, 10, 0)));
    stack.Block()->SetValue(Sm::Parameter_MirrorAxis, 0, 2);
    stack.Points(0);
    ModContext* mc = ContextOf(stack.node);
    Panel panel(stack.session.core, stack.mod, 1);
    ASSERT_NE(stack.session.core->GetTransformModes().move, nullptr);
    const Drawn drawn = DisplayOf(stack.mod, stack.node, mc);
    ASSERT_EQ(drawn.lines.size(), 2u);
    EXPECT_EQ(drawn.lines[0].size(), 4u);
    EXPECT_TRUE(drawn.closed[0]);
    const std::vector<Point3> arrow = {Point3(0, 0, 50), Point3(0, 10, 40), Point3(0, -10, 40), Point3(0, 0, 50),
                                       Point3(10, 0, 40), Point3(-10, 0, 40), Point3(0, 0, 50)};
    EXPECT_EQ(drawn.lines[1], arrow);
    EXPECT_EQ(drawn.transform, stack.Plane() * stack.node->GetObjectTM(0));
    EXPECT_EQ(HitsAt(stack.mod, stack.node, mc, PixelOf(Point3(70, 10, 0)), 0), 1) << "the square's edge in world space";

    theHold.ClearStack();
    CommandModeDriver mouse;
    stack.session.core->PushCommandMode(stack.session.core->GetTransformModes().move);
    const IPoint2 from = PixelOf(Point3(20, 10, 0));
    mouse.Press(from);
    mouse.Release(IPoint2(from.x + 30, from.y - 20));
    ExpectPointNear(stack.Plane().GetTrans() * stack.node->GetObjectTM(0), Point3(50, 30, 0), 1e-3f);
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Move");
    stack.session.core->PopCommandMode();

    // A quarter turn about the view's line of sight keeps the origin where it is in object space.
    const Point3 origin = stack.Plane().GetTrans();
    Matrix3 tilted;
    MatrixFromNormal(Point3(1, 0, 0), tilted);
    tilted.SetTrans(origin);
    stack.Block()->SetValue(Sm::Parameter_PlaneTM, 0, tilted);
    const Point3 worldNormal = VectorTransform(stack.Plane().GetRow(2), stack.node->GetObjectTM(0));
    stack.session.core->PushCommandMode(stack.session.core->GetTransformModes().rotate);
    const IPoint2 centre = PixelOf(origin * stack.node->GetObjectTM(0));
    mouse.Press(centre);
    mouse.Release(IPoint2(centre.x, centre.y - 90));
    ExpectPointNear(stack.Plane().GetTrans(), origin, 1e-3f);
    const Point3 turnedNormal = VectorTransform(stack.Plane().GetRow(2), stack.node->GetObjectTM(0));
    ExpectPointNear(turnedNormal, Point3(-worldNormal.y, worldNormal.x, worldNormal.z), 1e-3f);
    theHold.Undo();
    ExpectPointNear(stack.Plane().GetRow(2), Point3(1, 0, 0));
}

TEST(SymmetryModifier, ItsRecordAndRenderingAsTheBlockSays)
{
    SymmetryStack stack;
    ASSERT_NE(stack.mod, nullptr);
    recordmapping_testing::RecordMapping mapping;
    Ops::SymmetryParams params = mapping.Map<Ops::SymmetryParams>(*stack.mod, 10.0f);
    EXPECT_TRUE(params.ignoreDistance.IsNull());
    EXPECT_TRUE(params.groundMirroredStrands);
    EXPECT_FLOAT_EQ(params.planeTransform(1, 2), 1.0f) << "the normal +Y, the third column";
    stack.Block()->SetValue(Sm::Parameter_UseIgnoreDistance, 0, 1);
    stack.Block()->SetValue(Sm::Parameter_IgnoreDistance, 0, 5.0f);
    stack.Block()->SetValue(Sm::Parameter_GroundMirroredStrands, 0, 0);
    params = mapping.Map<Ops::SymmetryParams>(*stack.mod, 10.0f);
    ASSERT_FALSE(params.ignoreDistance.IsNull());
    EXPECT_FLOAT_EQ(params.ignoreDistance.Get(), 50.0f) << "a length";
    EXPECT_FALSE(params.groundMirroredStrands);

    ChangeCounter counter;
    counter.ReplaceReference(0, stack.mod);
    EXPECT_EQ(stack.mod->RenderBegin(0), 1);
    EXPECT_EQ(stack.mod->RenderEnd(0), 1);
    EXPECT_EQ(counter.changes, 2) << "the hair is rebuilt for the render and after it";
    counter.DeleteAllRefsFromMe();

    RemapDir remap;
    Matrix3 plane = stack.Plane();
    plane.SetTrans(Point3(1, 2, 3));
    stack.Block()->SetValue(Sm::Parameter_PlaneTM, 0, plane);
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParamBlock(0)->GetMatrix3(Sm::Parameter_PlaneTM, 0), plane) << "a clone keeps a moved plane";
    clone->DeleteThis();
}

}  // namespace gizmomodifiers_test

namespace gizmomodifiers_test {

// A picture of the scene shows the gizmo of the modifier open in the modify panel, as the viewport
// does, and only that modifier's.
TEST(GravityModifier, TheSceneDrawingShowsTheEditedGizmo)
{
    GravityStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    ViewExp& view = stack.session.core->GetActiveViewExp();
    const auto gizmoLines = [&] {
        view.getGW()->ClearRecording();
        DrawScene(view, 0);
        int found = 0;
        for (const DrawCall& call : view.getGW()->Recording().calls)
            found += call.lineColor == GetUIColor(COLOR_GIZMOS) && (call.count == 4 || call.count == 8) ? 1 : 0;
        return found;
    };
    EXPECT_EQ(gizmoLines(), 0) << "not being edited";
    {
        Panel panel(stack.session.core, stack.mod, 1);
        EXPECT_EQ(gizmoLines(), 2);
    }
    EXPECT_EQ(gizmoLines(), 0) << "closed again";
}

}  // namespace gizmomodifiers_test
