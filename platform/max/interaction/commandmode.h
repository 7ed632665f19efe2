#pragma once
// Command modes: what the mouse does in the viewports. The core interface keeps them on a stack;
// the top one's mouse procedure receives the viewport's mouse events.

#include "platform/max/interaction/mouse.h"
#include "platform/max/values/maxtypes.h"

constexpr int VIEWPORT_COMMAND = 1;
constexpr int SELECT_COMMAND = 2;
constexpr int MOVE_COMMAND = 3;
constexpr int ROTATE_COMMAND = 4;
constexpr int SCALE_COMMAND = 5;
constexpr int USCALE_COMMAND = 6;
constexpr int SQUASH_COMMAND = 7;
constexpr int CREATE_COMMAND = 8;
constexpr int MODIFY_COMMAND = 9;
constexpr int MOTION_COMMAND = 10;
constexpr int ANIMATION_COMMAND = 11;
constexpr int CAMERA_COMMAND = 12;
constexpr int NULL_COMMAND = 13;
constexpr int DISPLAY_COMMAND = 14;
constexpr int SPOTLIGHT_COMMAND = 15;
constexpr int PICK_COMMAND = 17;
constexpr int PICK_EX_COMMAND = 19;

constexpr int CHANGE_FG_SELECTED = 1;
constexpr int CHANGE_FG_ANIMATED = 2;

// Runs when a mode comes to the foreground, when the mode asks for it.
class ChangeForegroundCallback {
public:
    virtual ~ChangeForegroundCallback() = default;
    virtual BOOL IsValid() { return valid_ ? TRUE : FALSE; }
    virtual void Invalidate() { valid_ = false; }
    virtual void Validate() { valid_ = true; }
    virtual void callback() = 0;

private:
    bool valid_ = true;
};

class ChangeFGObject : public ChangeForegroundCallback {
public:
    explicit ChangeFGObject(int which = CHANGE_FG_SELECTED) : which_(which) {}
    int Which() const { return which_; }
    void callback() override { ++calls; }
    int calls = 0;

private:
    int which_;
};

class CommandMode {
public:
    virtual ~CommandMode() = default;
    virtual int Class() = 0;
    virtual int SuperClass() { return 0; }
    virtual int ID() = 0;
    // The mouse procedure and how many points make one sequence.
    virtual MouseCallBack* MouseProc(int* numPoints) = 0;
    virtual ChangeForegroundCallback* ChangeFGProc() { return nullptr; }
    // Whether coming after oldMode runs the foreground callback.
    virtual BOOL ChangeFG(CommandMode* /*oldMode*/) { return TRUE; }
    virtual void EnterMode() {}
    virtual void ExitMode() {}
};
