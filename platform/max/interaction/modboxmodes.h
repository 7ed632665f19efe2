#pragma once
// The modify panel's command modes over an object's or modifier's sub-object selection: select
// (a click picks through the object's hit test), and move, rotate, uniform and non-uniform scale
// and squash (a drag in the active viewport). A drag is one undo step: it begins a hold, tells the
// object that it starts, applies the transform in steps as the mouse moves and accepts the hold
// on release; a right click cancels it. As the host does, every mouse move restores what the hold
// recorded so far and applies the whole transform since the press again. The transform's axis
// system sits at the centre of the selection (GetSubObjectCenters) with the world's axes, or, in the
// local reference coordinate system, is the selection's first frame (GetSubObjectTMs) without its
// scale.

#include "platform/max/interaction/commandmode.h"
#include "platform/max/pipeline/baseobject.h"

// Command ids (ID()) of the sub-object move and rotate modes; the other modes answer their class.
constexpr int CID_SUBOBJMOVE = 7;
constexpr int CID_SUBOBJROTATE = 8;

class Interface;
using IObjParam = Interface;
class ViewExp;

class ModBoxCMode : public CommandMode, protected MouseCallBack {
public:
    ModBoxCMode(BaseObject* object, IObjParam* ip) : object_(object), ip_(ip) {}
    int ID() override { return Class(); }
    ChangeForegroundCallback* ChangeFGProc() override { return &foreground_; }
    BOOL ChangeFG(CommandMode* oldMode) override { return oldMode == nullptr || oldMode->ChangeFGProc() != &foreground_; }
    void ExitMode() override;

protected:
    // The parent transform of the first application of the object, and its node and context.
    bool FirstPart(TimeValue t, Matrix3& partm, INode*& node, ModContext*& mc) const;

    BaseObject* object_;
    IObjParam* ip_;

private:
    ChangeFGObject foreground_{CHANGE_FG_SELECTED};
};

class SelectModBoxCMode : public ModBoxCMode {
public:
    using ModBoxCMode::ModBoxCMode;
    int Class() override { return SELECT_COMMAND; }
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 1;
        return this;
    }

protected:
    // A click selects what the object's hit test finds (ctrl adds, alt removes), or clears the
    // selection of the current level when it finds nothing.
    int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;
};

// The common drag of the transform modes; Apply turns a mouse step into the object's transform.
class TransformModBoxCMode : public ModBoxCMode {
public:
    using ModBoxCMode::ModBoxCMode;
    MouseCallBack* MouseProc(int* numPoints) override
    {
        *numPoints = 2;
        return this;
    }
    void ExitMode() override;

protected:
    int proc(HWND hwnd, int msg, int point, int flags, IPoint2 m) override;
    virtual void Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to) = 0;
    virtual const MCHAR* UndoName() const = 0;

private:
    void Cancel(TimeValue t);

    bool dragging_ = false;
    IPoint2 start_;
    IPoint2 last_;
    Matrix3 partm_;
    Matrix3 axis_;
};

// Moves in the plane through the selection's centre that faces the viewer.
class MoveModBoxCMode : public TransformModBoxCMode {
public:
    using TransformModBoxCMode::TransformModBoxCMode;
    int Class() override { return MOVE_COMMAND; }
    int ID() override { return CID_SUBOBJMOVE; }

protected:
    void Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to) override;
    const MCHAR* UndoName() const override { return "Move"; }
};

// Turns about the line of sight through the centre, a degree per pixel of vertical movement (up
// turns counter-clockwise as seen).
class RotateModBoxCMode : public TransformModBoxCMode {
public:
    using TransformModBoxCMode::TransformModBoxCMode;
    int Class() override { return ROTATE_COMMAND; }
    int ID() override { return CID_SUBOBJROTATE; }

protected:
    void Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to) override;
    const MCHAR* UndoName() const override { return "Rotate"; }
};

// Scales by 1% per pixel of upward movement (downward shrinks), at least to 1%.
class UScaleModBoxCMode : public TransformModBoxCMode {
public:
    using TransformModBoxCMode::TransformModBoxCMode;
    int Class() override { return USCALE_COMMAND; }

protected:
    void Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to) override;
    const MCHAR* UndoName() const override { return "Uniform Scale"; }
};

// Scales x by the horizontal and y by the vertical movement, z unchanged.
class NUScaleModBoxCMode : public TransformModBoxCMode {
public:
    using TransformModBoxCMode::TransformModBoxCMode;
    int Class() override { return SCALE_COMMAND; }

protected:
    void Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to) override;
    const MCHAR* UndoName() const override { return "Scale"; }
};

// Scales z as the uniform mode does and x and y the other way, keeping the volume.
class SquashModBoxCMode : public TransformModBoxCMode {
public:
    using TransformModBoxCMode::TransformModBoxCMode;
    int Class() override { return SQUASH_COMMAND; }

protected:
    void Apply(TimeValue t, ViewExp& view, Matrix3& partm, Matrix3& axis, IPoint2 from, IPoint2 to) override;
    const MCHAR* UndoName() const override { return "Squash"; }
};
