#pragma once
// Mouse procedures: the messages a viewport sends them, the key and button flags, and the creation
// callback through which an object is placed with the mouse.

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/win32/handles.h"

class ViewExp;

constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_IDLE = 0;
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
constexpr int MOUSE_DBLCLICK = 3;
constexpr int MOUSE_INIT = 4;
constexpr int MOUSE_UNINIT = 5;
constexpr int MOUSE_FREEMOVE = 6;
constexpr int MOUSE_KEYBOARD = 7;
constexpr int MOUSE_PROPCLICK = 8;
constexpr int MOUSE_SNAPCLICK = 9;

constexpr int MOUSE_SHIFT = 1 << 0;
constexpr int MOUSE_CTRL = 1 << 1;
constexpr int MOUSE_ALT = 1 << 2;
constexpr int MOUSE_LBUTTON = 1 << 3;
constexpr int MOUSE_MBUTTON = 1 << 4;
constexpr int MOUSE_RBUTTON = 1 << 5;

constexpr int CREATE_STOP = 0;
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_ABORT = -1;

// A command mode's mouse procedure. Answering FALSE ends the current point sequence.
class MouseCallBack {
public:
    virtual ~MouseCallBack() = default;
    virtual int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) = 0;
    virtual int override(int mode) { return mode; }
};

// Places a new object: each click defines the next point; the matrix is the object's transform on
// the construction plane.
class CreateMouseCallBack {
public:
    virtual ~CreateMouseCallBack() = default;
    virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
    virtual int override(int mode) { return mode; }
    virtual BOOL StartNewCreation() { return TRUE; }
    virtual BOOL TolerateOrthoMode() { return FALSE; }
};
