/*
 * Drives the sub-object select, move, rotate and scale modes with simulated mouse input and checks
 * what reaches the edited modifier. The fixture puts a modifier on a turned and shifted node and
 * enters its level 1, which hands its modes to the interface. A mouse action goes to the pushed
 * command mode, which calls back into the modifier's hit test, selection or transform methods. The
 * modifier changes its three points and records what it was given, and the tests compare both with
 * positions worked out by hand. The interface and the undo hold are global, so the fixture resets
 * the scene around each test.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"

namespace {

// A modifier with three handles in object space that its level 1 selects and transforms, the way
// gizmo and sub-object modifiers do: M = partm x inverse(axis) takes object points to the axis
// system, where the transform applies.
class HandlesModifier : public Modifier {
public:
    // The modes are members and get the modifier's own address, so they are valid just as long as
    // it is. Any of them on the command stack has to be popped before the modifier goes.
    HandlesModifier()
        : select(this, GetCOREInterface()), move(this, GetCOREInterface()), rotate(this, GetCOREInterface()),
          nuscale(this, GetCOREInterface()), uscale(this, GetCOREInterface()), squash(this, GetCOREInterface())
    {
    }
    // The handles never deform the object beneath, so the modifier uses and changes no channels.
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }

    void ActivateSubobjSel(int level, XFormModes& modes) override
    {
        // Each entered level is logged, whichever it is. For a level other than 1 the modes
        // argument is left as it came in.
        levels.push_back(level);
        if (level == 1)
            modes = XFormModes(&move, &rotate, &nuscale, &uscale, &squash, &select);
    }
    int HitTest(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p, ViewExp* vpt, ModContext* mc) override
    {
        // Each handle is drawn as a marker in pick mode and counts as a hit when the region
        // catches it. The index goes along as the hit's info, which SelectSubComponent uses to
        // find the handle again.
        HitRegion region;
        MakeHitRegion(region, type, crossing, 4, p);
        GraphicsWindow* gw = vpt->getGW();
        const DWORD limits = gw->getRndLimits();
        // GW_PICK is added to the limits in force, so markers are tested against the region. The
        // old limits are put back at the end, or later drawing would still be picking.
        gw->setRndLimits(limits | GW_PICK);
        gw->setHitRegion(&region);
        // The points are in object space, so the window needs the node's object transform to place
        // them.
        gw->setTransform(node->GetObjectTM(t));
        int hits = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            // The hit code is cleared before each marker. Otherwise a hit on handle 0 would still
            // be set when handle 1 is checked.
            gw->clearHitCode();
            gw->marker(&points[i], POINT_MRKR);
            if (gw->checkHitCode()) {
                vpt->LogHit(node, mc, gw->getHitDistance(), static_cast<ULONG>(i));
                ++hits;
            }
        }
        gw->setRndLimits(limits);
        return hits;
    }
    // hitInfo is the index HitTest logged. The last two flags are ignored, and just the given
    // record is applied.
    void SelectSubComponent(HitRecord* hit, BOOL on, BOOL, BOOL) override { selected[hit->hitInfo] = on != FALSE; }
    void ClearSelection(int level) override
    {
        cleared.push_back(level);
        // Assigning from the point count keeps selected parallel to points, which the loops that
        // index both depend on.
        selected.assign(points.size(), false);
    }
    void GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext*) override
    {
        // Centres are reported in world space and all under id 0, so the selected handles share
        // one centre. With handles 0 and 1 selected it is the midpoint between them.
        for (size_t i = 0; i < points.size(); ++i)
            if (selected[i])
                cb->Center(points[i] * node->GetObjectTM(t), 0);
    }

    // Further frames to report after axisTM, in this order. The first frame reported is the one
    // the local coordinate system takes.
    std::vector<Matrix3> frames;
    // Each drag puts the handles as they were into the hold once.
    struct HandlesRestore : RestoreObj {
        // The copy is taken at construction, so the record has to be made before the drag changes
        // a point. It covers all the points, selected or not.
        explicit HandlesRestore(HandlesModifier* m) : mod(m), before(m->points) {}
        void Restore(int) override
        {
            // The current points are saved just before going back, so Redo has something to return
            // to only after a Restore. A drag restores at each step, and the last Restore decides
            // what Redo brings back.
            after = mod->points;
            mod->points = before;
        }
        void Redo() override { mod->points = after; }
        // Not owned: the modifier has to outlive any undo step that holds this record.
        HandlesModifier* mod;
        std::vector<Point3> before, after;
    };
    void TransformStart(TimeValue) override
    {
        calls.push_back("start");
        // Locked here and unlocked in TransformFinish, so a Move in between can observe the lock.
        if (lockTripods)
            GetCOREInterface()->LockAxisTripods(TRUE);
    }
    void TransformHoldingStart(TimeValue) override
    {
        calls.push_back("holding start");
        // A record is made only while the hold is open, since the hold takes it over. This runs
        // before the first Move, so the record sees the points as they were at the press.
        if (theHold.Holding())
            theHold.Put(new HandlesRestore(this));
    }
    void TransformHoldingFinish(TimeValue) override { calls.push_back("holding finish"); }
    void TransformFinish(TimeValue) override
    {
        calls.push_back("finish");
        if (lockTripods)
            GetCOREInterface()->LockAxisTripods(FALSE);
    }
    void TransformCancel(TimeValue) override { calls.push_back("cancel"); }

    void Move(TimeValue, Matrix3& partm, Matrix3& axis, Point3& val, BOOL) override
    {
        moves.push_back(val);
        lastAxis = axis;
        lastMove = val;
        // Sampled during the call, because the lock is gone again once the drag has finished.
        tripodsLockedDuringMove = GetCOREInterface()->AxisTripodLocked() != FALSE;
        Transform(partm, axis, TransMatrix(val));
    }
    // The selection's own frames, in world space, as the local coordinate system asks for them.
    void GetSubObjectTMs(SubObjAxisCallback* cb, TimeValue, INode*, ModContext*) override
    {
        ++tmRequests;
        // axisTM goes first when it is switched on, ahead of the listed frames, so it is then the
        // frame that counts.
        if (reportTM)
            cb->TM(axisTM, 0);
        for (const Matrix3& frame : frames)
            cb->TM(frame, 0);
    }
    void TransformStartLocking(bool on) { lockTripods = on; }
    void Rotate(TimeValue, Matrix3& partm, Matrix3& axis, Quat& val, BOOL) override
    {
        lastAxis = axis;
        Matrix3 r;
        // The quaternion becomes a matrix so that a rotation takes the same route through
        // Transform as a move or a scale.
        val.MakeMatrix(r);
        Transform(partm, axis, r);
    }
    // Uniform, non-uniform and squash scaling all arrive here as three factors along the axes of
    // the axis system. Unlike Move and Rotate, this leaves lastAxis alone.
    void Scale(TimeValue, Matrix3& partm, Matrix3& axis, Point3& val, BOOL) override { Transform(partm, axis, ScaleMatrix(val)); }

    std::vector<Point3> points{Point3(0, 0, 0), Point3(10, 0, 0), Point3(0, 20, 0)};
    // One flag per point. Tests may set it directly, but it has to keep the length of points.
    std::vector<bool> selected = std::vector<bool>(3, false);
    std::vector<int> levels, cleared;
    Matrix3 lastAxis;
    Point3 lastMove;
    std::vector<std::string> calls;
    std::vector<Point3> moves;
    int tmRequests = 0;
    bool reportTM = false;
    bool lockTripods = false;
    bool tripodsLockedDuringMove = false;
    Matrix3 axisTM;
    SelectModBoxCMode select;
    MoveModBoxCMode move;
    RotateModBoxCMode rotate;
    NUScaleModBoxCMode nuscale;
    UScaleModBoxCMode uscale;
    SquashModBoxCMode squash;

private:
    // Points are row vectors, so matrices apply from left to right: into the axis system, the
    // change, then back. Take partm as the fixture's node transform and axis as world axes at (50,
    // 40, 0). Object point (10, 0, 0) lands on the axis origin, a move of (30, 20, 0) takes it to
    // world (80, 60, 0), and the way back gives object point (30, -30, 0).
    void Transform(const Matrix3& partm, const Matrix3& axis, const Matrix3& change)
    {
        const Matrix3 toAxis = partm * Inverse(axis);
        const Matrix3 m = toAxis * change * Inverse(toAxis);
        for (size_t i = 0; i < points.size(); ++i)
            if (selected[i])
                points[i] = points[i] * m;
    }
};

// An orthographic top view of one world unit per pixel: world (x, y) is at pixel
// (320 + x, 240 - y).
IPoint2 Pixel(const Point3& world) { return IPoint2(320 + int(std::lround(world.x)), 240 - int(std::lround(world.y))); }

// Sets up one node whose object axes differ from the world's, so a mix-up of object, axis and
// world space shows as a wrong position. By default handles 0, 1 and 2 stand at world (50, 30, 0),
// (50, 40, 0) and (30, 30, 0).
class ModBoxModes : public testing::Test {
protected:
    void SetUp() override
    {
        Interface* core = GetCOREInterface();
        core->ResetScene();
        ViewCamera camera;
        camera.perspective = false;
        // 640 units across a view 640 pixels wide make one unit per pixel. Pixel() relies on this
        // and on the 640 by 480 size below.
        camera.orthoWidth = 640.0f;
        camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
        core->GetActiveViewExp().SetSize(640, 480);
        core->GetActiveViewExp().SetCamera(camera);
        node = core->CreateNode("handles");
        TriObject* tri = CreateNewTriObject();
        node->SetObjectRef(tri);
        // The node turned a quarter about z and moved: object x is world y.
        node->SetNodeTM(0, RotateZMatrix(1.5707963f) * TransMatrix(Point3(50.0f, 30.0f, 0.0f)));
        mod = new HandlesModifier();
        GetOrCreateDerivedObject(node)->AddModifier(mod);
        // The edit object has to be set before the level, because the level is entered on that
        // object and fills the transform modes from ActivateSubobjSel.
        core->SetCurEditObject(mod);
        core->SetSubObjectLevel(1);
    }
    void TearDown() override
    {
        Interface* core = GetCOREInterface();
        // The modes belong to the modifier, so they come off the stack before the scene that holds
        // it is reset.
        while (core->GetCommandStackSize() > 0)
            core->PopCommandMode();
        core->ResetScene();
    }
    // Computed afresh from the current points, so a value taken before a drag has to be kept in a
    // variable to be compared later.
    Point3 World(int i) { return mod->points[static_cast<size_t>(i)] * node->GetObjectTM(0); }
    void Use(CommandMode* mode) { GetCOREInterface()->PushCommandMode(mode); }
    // Compares by distance with a small tolerance, as the positions pass through several float
    // matrices and inverses.
    void ExpectAt(int i, const Point3& world)
    {
        EXPECT_NEAR((World(i) - world).Length(), 0.0f, 1e-3f)
            << "handle " << i << " at " << World(i).x << ", " << World(i).y << ", " << World(i).z;
    }

    INode* node = nullptr;
    HandlesModifier* mod = nullptr;
    CommandModeDriver mouse;
};

TEST_F(ModBoxModes, TheLevelTheObjectEntersNamesItsModes)
{
    Interface* core = GetCOREInterface();
    // A single entry shows that SetUp entered level 1 once and no other level was passed to the
    // modifier.
    EXPECT_EQ(mod->levels, std::vector<int>{1});
    EXPECT_EQ(core->GetSubObjectLevel(), 1);
    const XFormModes& modes = core->GetTransformModes();
    EXPECT_EQ(modes.move, &mod->move);
    EXPECT_EQ(modes.select, &mod->select);
    EXPECT_EQ(mod->move.Class(), MOVE_COMMAND);
    EXPECT_EQ(mod->rotate.Class(), ROTATE_COMMAND);
    EXPECT_EQ(mod->uscale.Class(), USCALE_COMMAND);
    core->SetSubObjectLevel(0);
    EXPECT_EQ(core->GetTransformModes().move, nullptr);
    core->SetSubObjectLevel(1);
    // Done from level 1 on purpose: dropping the edit object has to bring the level back to 0 and
    // empty the modes.
    core->SetCurEditObject(nullptr);
    EXPECT_EQ(core->GetSubObjectLevel(), 0);
    EXPECT_EQ(core->GetTransformModes().select, nullptr) << "another object's modes are not kept";
}

TEST_F(ModBoxModes, BackAtTheObjectLevelTheSubObjectModesLeave)
{
    Interface* core = GetCOREInterface();
    // The object-level id finds the modifier's own mode, because level 1 is active and the modes
    // come from there.
    ASSERT_TRUE(core->SetStdCommandMode(CID_OBJMOVE));
    EXPECT_EQ(core->GetCommandMode(), &mod->move);
    ASSERT_TRUE(core->SetStdCommandMode(CID_OBJSQUASH));
    EXPECT_EQ(core->GetCommandMode(), &mod->squash) << "the tool replaces the mode";
    // An id that names no tool is refused, and the current mode is then set again by the next
    // call.
    EXPECT_FALSE(core->SetStdCommandMode(99));
    ASSERT_TRUE(core->SetStdCommandMode(CID_OBJMOVE));
    core->SetSubObjectLevel(0);
    EXPECT_NE(core->GetCommandMode(), &mod->move);
    EXPECT_FALSE(core->SetStdCommandMode(CID_OBJMOVE)) << "no sub-object tools at the object level";
}

TEST_F(ModBoxModes, ClicksSelectWhatTheHitTestFinds)
{
    // The handles are at pixels (370, 210), (370, 200) and (350, 210), so the nearest two are 10
    // pixels apart and a click has to pick just one.
    Use(&mod->select);
    mouse.Click(Pixel(World(1)));
    EXPECT_EQ(mod->selected, (std::vector<bool>{false, true, false}));
    mouse.Click(Pixel(World(2)), MOUSE_CTRL);
    EXPECT_EQ(mod->selected, (std::vector<bool>{false, true, true})) << "ctrl adds";
    mouse.Click(Pixel(World(1)), MOUSE_ALT);
    EXPECT_EQ(mod->selected, (std::vector<bool>{false, false, true})) << "alt removes";
    mouse.Click(Pixel(World(0)));
    EXPECT_EQ(mod->selected, (std::vector<bool>{true, false, false})) << "a plain click replaces";
    mouse.Click(IPoint2(5, 5));
    EXPECT_EQ(mod->selected, (std::vector<bool>{false, false, false})) << "a click on nothing clears";
    EXPECT_EQ(mod->cleared.back(), 1) << "the current level is cleared";
}

TEST_F(ModBoxModes, ADragMovesTheSelectionInTheViewPlaneAsOneUndoStep)
{
    // The selection is set directly, so this test does not depend on clicks. Handle 2 stays
    // unselected to show that it does not move.
    mod->selected = {false, true, false};
    const Point3 start = World(1);
    const Point3 other = World(2);
    Use(&mod->move);
    const IPoint2 from = Pixel(start);
    mouse.Press(from);
    mouse.Move(IPoint2(from.x + 10, from.y));
    mouse.Move(IPoint2(from.x + 25, from.y - 5));
    // Pixel y grows downwards, so 30 right and 20 up from the press is a world move of (30, 20,
    // 0).
    mouse.Release(IPoint2(from.x + 30, from.y - 20));
    ExpectAt(1, start + Point3(30.0f, 20.0f, 0.0f));
    ExpectAt(2, other);
    // Three mouse steps still give one start and one finish of each kind, with the holding pair
    // nested inside the outer pair.
    EXPECT_EQ(mod->calls, (std::vector<std::string>{"start", "holding start", "holding finish", "finish"}));
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Move");
    theHold.Undo();
    ExpectAt(1, start);
    theHold.Redo();
    ExpectAt(1, start + Point3(30.0f, 20.0f, 0.0f));

    // A right click during a drag puts everything back and leaves no step.
    mouse.Press(Pixel(World(1)));
    mouse.Move(IPoint2(0, 0));
    // The cancelled drag has already moved the handle, so the position check below proves that the
    // points were put back to where the first drag left them.
    mouse.RightClick(IPoint2(0, 0));
    ExpectAt(1, start + Point3(30.0f, 20.0f, 0.0f));
    EXPECT_EQ(mod->calls.back(), "cancel");
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
}

TEST_F(ModBoxModes, RotationsAndScalesActAboutTheSelectionsCentre)
{
    mod->selected = {true, true, false};
    // a, b and the centre are taken once, before the loop. They hold for each case because the
    // points are reset to the same values every time.
    const Point3 a = World(0);
    const Point3 b = World(1);
    const Point3 centre = (a + b) / 2.0f;
    struct Case {
        CommandMode* mode;
        IPoint2 drag;  // from the centre's pixel
        Point3 (*expect)(const Point3& p, const Point3& c);
    };
    // The centre is (50, 35, 0). The quarter turn takes handle 1 from offset (0, 5) to (-5, 0), so
    // it ends at (45, 35, 0). For uniform scale, 100 pixels up doubles the offsets and 50 down
    // halves them.
    const Case cases[] = {
        // Up 90 pixels turns a quarter counter-clockwise seen from above.
        {&mod->rotate, IPoint2(0, -90), [](const Point3& p, const Point3& c) { return c + Point3(-(p - c).y, (p - c).x, 0.0f); }},
        {&mod->uscale, IPoint2(0, -100), [](const Point3& p, const Point3& c) { return c + (p - c) * 2.0f; }},
        {&mod->uscale, IPoint2(0, 50), [](const Point3& p, const Point3& c) { return c + (p - c) * 0.5f; }},
        {&mod->nuscale, IPoint2(100, 0), [](const Point3& p, const Point3& c) { return c + Point3((p - c).x * 2.0f, (p - c).y, 0.0f); }},
        {&mod->squash, IPoint2(0, -300), [](const Point3& p, const Point3& c) { return c + Point3((p - c).x * 0.5f, (p - c).y * 0.5f, 0.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode->Class());
        mod->points = {Point3(0, 0, 0), Point3(10, 0, 0), Point3(0, 20, 0)};
        Use(c.mode);
        const IPoint2 from = Pixel(centre);
        mouse.Press(from);
        // No Move comes in between: the release alone has to apply the full drag.
        mouse.Release(IPoint2(from.x + c.drag.x, from.y + c.drag.y));
        ExpectAt(0, c.expect(a, centre));
        ExpectAt(1, c.expect(b, centre));
        // Popped in each pass so that the next case's mode is pushed on a clean stack.
        GetCOREInterface()->PopCommandMode();
    }
}

// As the host does, every step restores the hold and hands the object the whole drag since the
// press, expressed in the axis system: the world's at the centre, or in the local reference
// coordinate system the first one the object reports.
TEST_F(ModBoxModes, EachStepRestoresTheHoldAndPassesTheWholeDragInTheAxisSystem)
{
    Interface* core = GetCOREInterface();
    // Move and rotate answer with sub-object ids of their own, while the uniform scale mode's id
    // equals its command class.
    EXPECT_EQ(mod->move.ID(), CID_SUBOBJMOVE);
    EXPECT_EQ(mod->rotate.ID(), CID_SUBOBJROTATE);
    EXPECT_EQ(mod->uscale.ID(), USCALE_COMMAND);
    EXPECT_EQ(core->GetNumAxis(), NUMAXIS_ZERO);
    EXPECT_EQ(core->GetRefCoordSys(), COORDS_HYBRID);
    mod->selected = {false, true, false};
    mod->TransformStartLocking(true);
    const Point3 start = World(1);
    Use(&mod->move);
    const IPoint2 from = Pixel(start);
    mouse.Press(from);
    mouse.Move(IPoint2(from.x + 10, from.y));
    mouse.Move(IPoint2(from.x + 25, from.y - 5));
    mouse.Release(IPoint2(from.x + 30, from.y - 20));
    // Two moves and the release give three calls. The press itself passes no step.
    ASSERT_EQ(mod->moves.size(), 3u);
    const Point3 totals[] = {Point3(10, 0, 0), Point3(25, 5, 0), Point3(30, 20, 0)};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR((mod->moves[i] - totals[i]).Length(), 0.0f, 1e-3f) << i;
    }
    // The calls carry totals, so the points have to be restored between them. Added up without a
    // restore they would end at (65, 25, 0) from the start.
    ExpectAt(1, start + Point3(30.0f, 20.0f, 0.0f));
    EXPECT_TRUE(mod->tripodsLockedDuringMove);
    EXPECT_FALSE(core->AxisTripodLocked());
    EXPECT_EQ(mod->tmRequests, 0) << "only the local system asks for axis systems";

    // Local: the object's frame is turned a quarter about z, so a drag along world x is along its -y.
    core->SetRefCoordSys(COORDS_LOCAL);
    core->SetNumAxis(NUMAXIS_INDIVIDUAL);
    mod->reportTM = true;
    // The frame's x axis is world y and its y axis is world -x. A drag of 10 along world x
    // therefore reaches Move as (0, -10, 0).
    mod->axisTM = RotateZMatrix(1.5707963f) * TransMatrix(World(1));
    mod->moves.clear();
    const Point3 before = World(1);
    mouse.Press(Pixel(before));
    mouse.Release(IPoint2(Pixel(before).x + 10, Pixel(before).y));
    EXPECT_EQ(mod->tmRequests, 1);
    ASSERT_EQ(mod->moves.size(), 1u);
    EXPECT_NEAR((mod->moves[0] - Point3(0.0f, -10.0f, 0.0f)).Length(), 0.0f, 1e-3f);
    ExpectAt(1, before + Point3(10.0f, 0.0f, 0.0f));
    // The move mode has stayed on the stack through both drags and is popped before the scene is
    // reset.
    core->PopCommandMode();
    core->ResetScene();
    EXPECT_EQ(core->GetRefCoordSys(), COORDS_HYBRID) << "a new scene starts with the defaults";
    EXPECT_EQ(core->GetNumAxis(), NUMAXIS_ZERO);
}

// In the local system the transforms act in the selection's first frame, about its origin and
// along its axes; the world system keeps the world's axes at the centre whatever frames there are.
TEST_F(ModBoxModes, LocalAxesAreTheSelectionsOwnFrame)
{
    const Point3 origin(5.0f, 5.0f, 0.0f);
    const Matrix3 turned = RotateZMatrix(1.5707963f) * TransMatrix(origin);
    // Scaled before it is turned, so the rows of this frame are 3 long. The same step is expected
    // as for the plain frame, so the mode has to bring the axes to unit length; otherwise the 10
    // units would arrive as about 3.33.
    const Matrix3 stretched = ScaleMatrix(Point3(3.0f, 3.0f, 3.0f)) * turned;
    struct Case {
        const char* what;
        int system;
        std::vector<Matrix3> frames;
        bool rotate;
        Point3 axisOrigin;
        Point3 move;  // the step Move is given, for the 10-pixel drag right
    };
    // Handle 1's world position, (50, 40, 0). With one handle selected, that is also the
    // selection's centre.
    const Point3 centre = Point3(10, 0, 0) * RotateZMatrix(1.5707963f) * TransMatrix(Point3(50.0f, 30.0f, 0.0f));
    // The first case has two frames and expects the first. Without frames the local system falls
    // back to world axes at the centre, and the world system ignores a frame that is there.
    const Case cases[] = {
        {"local move", COORDS_LOCAL, {turned, TransMatrix(Point3(-7, 0, 0))}, false, origin, Point3(0, -10, 0)},
        {"local move, a scaled frame", COORDS_LOCAL, {stretched}, false, origin, Point3(0, -10, 0)},
        {"local without frames", COORDS_LOCAL, {}, false, centre, Point3(10, 0, 0)},
        {"world move", COORDS_WORLD, {turned}, false, centre, Point3(10, 0, 0)},
        {"local rotate", COORDS_LOCAL, {turned}, true, origin, Point3()},
        {"world rotate", COORDS_WORLD, {turned}, true, centre, Point3()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mod->points = {Point3(0, 0, 0), Point3(10, 0, 0), Point3(0, 20, 0)};
        mod->selected = {false, true, false};
        mod->frames = c.frames;
        GetCOREInterface()->SetRefCoordSys(c.system);
        const Point3 start = World(1);
        // The cast gives both branches of the conditional the same pointer type.
        Use(c.rotate ? static_cast<CommandMode*>(&mod->rotate) : &mod->move);
        const IPoint2 from = Pixel(start);
        mouse.Press(from);
        mouse.Release(c.rotate ? IPoint2(from.x, from.y - 90) : IPoint2(from.x + 10, from.y));
        GetCOREInterface()->PopCommandMode();
        GetCOREInterface()->SetRefCoordSys(COORDS_WORLD);
        EXPECT_NEAR(Length(mod->lastAxis.GetTrans() - c.axisOrigin), 0.0f, 1e-3f);
        for (int row = 0; row < 3; ++row) {
            EXPECT_NEAR(Length(mod->lastAxis.GetRow(row)), 1.0f, 1e-4f) << "an axis of unit length: " << row;
        }
        if (c.rotate) {
            // A quarter turn counter-clockwise seen from above, about the axis system's origin.
            const Point3 d = start - c.axisOrigin;
            // In the local case d is (45, 35), so the handle goes from (50, 40) to (-30, 50). In
            // the world case the handle is the centre itself, d is zero and it stays put.
            ExpectAt(1, c.axisOrigin + Point3(-d.y, d.x, 0.0f));
        } else {
            EXPECT_NEAR(Length(mod->lastMove - c.move), 0.0f, 1e-3f) << mod->lastMove.x << " " << mod->lastMove.y;
            // Whatever system the step was expressed in, the handle has to follow the mouse by 10
            // units in the world.
            ExpectAt(1, start + Point3(10.0f, 0.0f, 0.0f));
        }
    }
}

}  // namespace
