#pragma once
// Drives mouse procedures the way a viewport does, from screen positions, buttons and key flags
// that tests give: presses and releases are the points of a sequence (point 0, 1, ...), moves in
// between are MOUSE_MOVE with the point being placed, moves outside a sequence MOUSE_FREEMOVE, a
// right click ends a sequence with MOUSE_ABORT or, outside one, is MOUSE_PROPCLICK.

#include "platform/max/interaction/commandmode.h"
#include "platform/max/interaction/mouse.h"

class ViewExp;

// Feeds the mouse procedure of the core interface's current command mode.
class CommandModeDriver {
public:
    explicit CommandModeDriver(HWND viewportWindow = nullptr) : hwnd_(viewportWindow) {}

    void Move(IPoint2 m, int flags = 0);
    void Press(IPoint2 m, int flags = MOUSE_LBUTTON);
    void Release(IPoint2 m, int flags = 0);
    void Click(IPoint2 m, int flags = 0)
    {
        Press(m, flags | MOUSE_LBUTTON);
        Release(m, flags);
    }
    void DoubleClick(IPoint2 m, int flags = 0);
    void RightClick(IPoint2 m, int flags = 0);
    // The point the next press or release defines; 0 outside a sequence.
    int Point() const { return point_; }

private:
    MouseCallBack* Proc(int& points) const;
    void Send(int msg, IPoint2 m, int flags);

    HWND hwnd_;
    int point_ = 0;
};

// Feeds one creation callback until it stops or aborts.
class CreationDriver {
public:
    CreationDriver(ViewExp& view, CreateMouseCallBack& callback) : view_(view), callback_(callback) {}

    int Move(IPoint2 m, int flags = 0);
    int Press(IPoint2 m, int flags = MOUSE_LBUTTON);
    int Release(IPoint2 m, int flags = 0);
    int Click(IPoint2 m, int flags = 0);
    int RightClick(IPoint2 m, int flags = 0);

    // CREATE_CONTINUE while creating, then CREATE_STOP or CREATE_ABORT; nothing more is sent after.
    int Result() const { return result_; }
    bool Finished() const { return result_ != CREATE_CONTINUE; }
    int Point() const { return point_; }
    // The object's transform as the callback left it.
    Matrix3 mat;

private:
    int Send(int msg, int point, IPoint2 m, int flags);

    ViewExp& view_;
    CreateMouseCallBack& callback_;
    int point_ = 0;
    bool started_ = false;
    int result_ = CREATE_CONTINUE;
};
