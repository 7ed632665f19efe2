#include "platform/max/interaction/eventdriver.h"

#include "platform/max/core/interface.h"

MouseCallBack* CommandModeDriver::Proc(int& points) const
{
    CommandMode* mode = GetCOREInterface()->GetCommandMode();
    points = 0;
    return mode != nullptr ? mode->MouseProc(&points) : nullptr;
}

void CommandModeDriver::Send(int msg, IPoint2 m, int flags)
{
    int points = 0;
    MouseCallBack* proc = Proc(points);
    if (proc == nullptr)
        return;
    const int point = point_;
    if (msg == MOUSE_POINT)
        ++point_;
    const int answer = proc->proc(hwnd_, msg, point, flags, m);
    // A sequence ends when the procedure says so or when its last point is placed.
    if ((msg == MOUSE_POINT || msg == MOUSE_MOVE) && (answer == FALSE || point_ >= points))
        point_ = 0;
}

void CommandModeDriver::Move(IPoint2 m, int flags) { Send(point_ > 0 ? MOUSE_MOVE : MOUSE_FREEMOVE, m, flags); }

void CommandModeDriver::Press(IPoint2 m, int flags) { Send(MOUSE_POINT, m, flags); }

void CommandModeDriver::Release(IPoint2 m, int flags)
{
    // A release outside a sequence (the press ended it) defines nothing.
    if (point_ > 0)
        Send(MOUSE_POINT, m, flags);
}

void CommandModeDriver::DoubleClick(IPoint2 m, int flags) { Send(MOUSE_DBLCLICK, m, flags); }

void CommandModeDriver::RightClick(IPoint2 m, int flags)
{
    if (point_ > 0) {
        int points = 0;
        if (MouseCallBack* proc = Proc(points))
            proc->proc(hwnd_, MOUSE_ABORT, point_, flags | MOUSE_RBUTTON, m);
        point_ = 0;
        return;
    }
    Send(MOUSE_PROPCLICK, m, flags | MOUSE_RBUTTON);
}

int CreationDriver::Send(int msg, int point, IPoint2 m, int flags)
{
    if (Finished())
        return result_;
    result_ = callback_.proc(&view_, msg, point, flags, m, mat);
    return result_;
}

int CreationDriver::Move(IPoint2 m, int flags)
{
    return Send(started_ ? MOUSE_MOVE : MOUSE_FREEMOVE, started_ ? point_ : 0, m, flags);
}

int CreationDriver::Press(IPoint2 m, int flags)
{
    started_ = true;
    const int answer = Send(MOUSE_POINT, point_, m, flags);
    ++point_;
    return answer;
}

int CreationDriver::Release(IPoint2 m, int flags)
{
    if (!started_)
        return result_;
    const int answer = Send(MOUSE_POINT, point_, m, flags);
    ++point_;
    return answer;
}

int CreationDriver::Click(IPoint2 m, int flags)
{
    Press(m, flags | MOUSE_LBUTTON);
    return Release(m, flags);
}

int CreationDriver::RightClick(IPoint2 m, int flags) { return Send(MOUSE_ABORT, point_, m, flags | MOUSE_RBUTTON); }
