/*
 * Feeds simulated mouse input to command modes and to object creation, and compares the exact
 * messages the callbacks receive with written-out lists. The modes of a test append their enter
 * and exit calls to one shared log, while each mode's mouse procedure keeps its own events, so the
 * order across modes and the messages within a mode are checked apart. The mode stack belongs to
 * the global interface and holds modes that live in the test body, so a test empties the stack
 * before it returns.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/viewport/viewexp.h"

namespace {

struct Event {
    int msg;
    int point;
    int flags;
    IPoint2 m;
    friend bool operator==(const Event& a, const Event& b)
    {
        return a.msg == b.msg && a.point == b.point && a.flags == b.flags && a.m == b.m;
    }
    // Google Test prints events through this operator when two lists differ, so a failure shows
    // the message, point, flags and position.
    friend std::ostream& operator<<(std::ostream& os, const Event& e)
    {
        return os << "{msg " << e.msg << ", point " << e.point << ", flags " << e.flags << ", (" << e.m.x << ", " << e.m.y << ")}";
    }
};

class LoggingMouse : public MouseCallBack {
public:
    int proc(HWND, int msg, int point, int flags, IPoint2 m) override
    {
        events.push_back({msg, point, flags, m});
        // With the default of -1 this answers TRUE to everything. Set to 0, it answers FALSE to
        // the MOUSE_POINT numbered 0 and still TRUE to moves with that same number.
        return endAtPoint >= 0 && msg == MOUSE_POINT && point == endAtPoint ? FALSE : TRUE;
    }
    std::vector<Event> events;
    int endAtPoint = -1;
};

class LoggingMode : public CommandMode {
public:
    // The log is kept by reference, so it must outlive the mode; the fixture's log does. The
    // default of two points makes a press and its release one full sequence.
    LoggingMode(std::string name, std::vector<std::string>& log, int cls = SELECT_COMMAND, int points = 2)
        : name_(std::move(name)), log_(log), class_(cls), points_(points)
    {
    }
    int Class() override { return class_; }
    int ID() override { return 0x12001; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = points_;
        return &mouse;
    }
    ChangeForegroundCallback* ChangeFGProc() override { return &fg; }
    // Asks for the foreground callback when no mode was active before or when the class changes.
    // Going from one SELECT_COMMAND mode to another answers false, so fg.calls stays as it was.
    BOOL ChangeFG(CommandMode* old) override { return old == nullptr || old->Class() != class_; }
    void EnterMode() override { log_.push_back("enter " + name_); }
    void ExitMode() override { log_.push_back("exit " + name_); }

    LoggingMouse mouse;
    ChangeFGObject fg;

private:
    std::string name_;
    std::vector<std::string>& log_;
    int class_;
    int points_;
};

class CommandModes : public testing::Test {
protected:
    // Before the test's modes go out of scope.
    static void PopAll()
    {
        // Reads the size again after each pop, so it ends at once on an empty stack. The method is
        // static and therefore asks for the interface itself instead of using ip.
        while (GetCOREInterface()->GetCommandStackSize() > 0)
            GetCOREInterface()->PopCommandMode();
    }
    Interface& ip = *GetCOREInterface();
    std::vector<std::string> log;
};

TEST_F(CommandModes, TheStackEntersAndLeavesItsTop)
{
    LoggingMode select("select", log);
    LoggingMode pick("pick", log, PICK_COMMAND);
    LoggingMode move("move", log, MOVE_COMMAND);
    ip.PushCommandMode(&select);
    ip.PushCommandMode(&pick);
    EXPECT_EQ(ip.GetCommandMode(), &pick);
    ip.ClearPickMode();
    EXPECT_EQ(ip.GetCommandMode(), &select);
    ip.ClearPickMode();  // not a pick mode: stays
    EXPECT_EQ(ip.GetCommandMode(), &select);
    // Replaces the top instead of adding to it: select leaves the stack here, which is why one
    // mode, pick, remains once move is deleted from below it.
    ip.SetCommandMode(&move);
    ip.PushCommandMode(&pick);
    ip.DeleteMode(&move);  // below the top: no enter or exit
    EXPECT_EQ(ip.GetCommandStackSize(), 1);
    ip.DeleteMode(&pick);
    EXPECT_EQ(ip.GetCommandMode(), nullptr);
    const std::vector<std::string> expected = {"enter select", "exit select", "enter pick", "exit pick",
                                               "enter select", "exit select", "enter move", "exit move",
                                               "enter pick", "exit pick"};
    EXPECT_EQ(log, expected);
    // Every change here is between modes of different classes, so each entry ran the callback.
    EXPECT_EQ(select.fg.calls, 2);
    EXPECT_EQ(pick.fg.calls, 2);
    EXPECT_EQ(move.fg.calls, 1);
}

TEST_F(CommandModes, TheForegroundCallbackRunsOnlyWhenTheModeAsks)
{
    LoggingMode first("a", log, SELECT_COMMAND);
    LoggingMode second("b", log, SELECT_COMMAND);
    ip.PushCommandMode(&first);
    // The first mode was pushed on an empty stack, so its ChangeFG got a null old mode and its
    // callback ran once. This change stays within one class and adds no call to either mode.
    ip.SetCommandMode(&second);  // same class: ChangeFG answers false
    EXPECT_EQ(first.fg.calls, 1);
    EXPECT_EQ(second.fg.calls, 0);
    PopAll();
}

TEST_F(CommandModes, TheDriverNumbersThePointsOfEachSequence)
{
    LoggingMode mode("select", log, SELECT_COMMAND, 2);
    ip.PushCommandMode(&mode);
    CommandModeDriver driver;
    driver.Move(IPoint2(1, 1));
    driver.Press(IPoint2(2, 2), MOUSE_LBUTTON | MOUSE_ALT);
    driver.Move(IPoint2(3, 3), MOUSE_LBUTTON);
    driver.Release(IPoint2(4, 4));
    driver.Move(IPoint2(5, 5));  // the sequence of two points is over
    // No flags are passed, yet the expected event carries MOUSE_LBUTTON: the press supplies the
    // button by default. The right click that follows comes at point 1 of an open sequence and so
    // aborts it; the later one, outside a sequence, arrives as MOUSE_PROPCLICK.
    driver.Press(IPoint2(6, 6));
    driver.RightClick(IPoint2(7, 7));  // ends it
    driver.Release(IPoint2(7, 7));     // nothing to end
    driver.RightClick(IPoint2(8, 8), MOUSE_CTRL);
    driver.DoubleClick(IPoint2(9, 9));
    const std::vector<Event> expected = {
        {MOUSE_FREEMOVE, 0, 0, IPoint2(1, 1)},
        {MOUSE_POINT, 0, MOUSE_LBUTTON | MOUSE_ALT, IPoint2(2, 2)},
        {MOUSE_MOVE, 1, MOUSE_LBUTTON, IPoint2(3, 3)},
        {MOUSE_POINT, 1, 0, IPoint2(4, 4)},
        {MOUSE_FREEMOVE, 0, 0, IPoint2(5, 5)},
        {MOUSE_POINT, 0, MOUSE_LBUTTON, IPoint2(6, 6)},
        {MOUSE_ABORT, 1, MOUSE_RBUTTON, IPoint2(7, 7)},
        {MOUSE_PROPCLICK, 0, MOUSE_CTRL | MOUSE_RBUTTON, IPoint2(8, 8)},
        {MOUSE_DBLCLICK, 0, 0, IPoint2(9, 9)},
    };
    EXPECT_EQ(mode.mouse.events, expected);

    // A procedure that answers FALSE ends its sequence at once.
    mode.mouse.events.clear();
    // The press at point 0 now gets FALSE, so the next move is a MOUSE_FREEMOVE at point 0 and not
    // a MOUSE_MOVE at point 1.
    mode.mouse.endAtPoint = 0;
    driver.Press(IPoint2(1, 2));
    driver.Move(IPoint2(1, 3));
    ASSERT_EQ(mode.mouse.events.size(), 2u);
    EXPECT_EQ(mode.mouse.events[1].msg, MOUSE_FREEMOVE);
    EXPECT_EQ(driver.Point(), 0);
    PopAll();
}

// Three points: press at the first corner, drag to the second, release, move up to the height,
// click to finish. Each message sets the matrix's translation to where it was and logs it.
class BoxCreation : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override
    {
        events.push_back({msg, point, flags, m});
        // Aborts and free moves return before the matrix is touched, so the translation stays at
        // the last point or drag position.
        if (msg == MOUSE_ABORT)
            return CREATE_ABORT;
        if (msg == MOUSE_FREEMOVE)
            return CREATE_CONTINUE;
        IPoint2 out;
        mat.SetTrans(vpt->SnapPoint(m, out));
        return msg == MOUSE_POINT && point == 3 ? CREATE_STOP : CREATE_CONTINUE;
    }
    std::vector<Event> events;
};

TEST(Creation, TheDriverFeedsPointsUntilTheCallbackStops)
{
    ViewExp view;
    view.SetSize(400, 300);
    BoxCreation box;
    CreationDriver driver(view, box);
    driver.Move(IPoint2(10, 10));
    driver.Press(IPoint2(20, 20));
    driver.Move(IPoint2(30, 30), MOUSE_LBUTTON);
    driver.Release(IPoint2(40, 40));
    driver.Move(IPoint2(40, 30));
    EXPECT_FALSE(driver.Finished());
    // One click delivers two messages, point 2 on the press and point 3 on the release. The
    // callback stops at point 3, and that answer is what the click returns.
    EXPECT_EQ(driver.Click(IPoint2(200, 150)), CREATE_STOP);
    EXPECT_TRUE(driver.Finished());
    driver.Move(IPoint2(1, 1));  // nothing is sent after the end
    const std::vector<Event> expected = {
        {MOUSE_FREEMOVE, 0, 0, IPoint2(10, 10)},
        {MOUSE_POINT, 0, MOUSE_LBUTTON, IPoint2(20, 20)},
        {MOUSE_MOVE, 1, MOUSE_LBUTTON, IPoint2(30, 30)},
        {MOUSE_POINT, 1, 0, IPoint2(40, 40)},
        {MOUSE_MOVE, 2, 0, IPoint2(40, 30)},
        {MOUSE_POINT, 2, MOUSE_LBUTTON, IPoint2(200, 150)},
        {MOUSE_POINT, 3, 0, IPoint2(200, 150)},
    };
    EXPECT_EQ(box.events, expected);
    // The last point was the window centre, over the world origin.
    EXPECT_NEAR(driver.mat.GetTrans().Length(), 0.0f, 1e-3f);

    BoxCreation aborted;
    // A new driver is needed because the first has finished and sends nothing more. The view holds
    // no creation state that the test depends on, so it is used again.
    CreationDriver second(view, aborted);
    second.Press(IPoint2(20, 20));
    EXPECT_EQ(second.RightClick(IPoint2(20, 20)), CREATE_ABORT);
    EXPECT_TRUE(second.Finished());
    EXPECT_EQ(aborted.events.back().msg, MOUSE_ABORT);
}

}  // namespace
