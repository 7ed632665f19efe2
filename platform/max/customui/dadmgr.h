#pragma once
// Drag and drop between custom controls: a control given a manager asks it what a drag from the
// control carries and whether, and how, a thing dropped on it is taken.

#include "platform/max/classes/classid.h"
#include "platform/win32/windef.h"

class ReferenceTarget;

class DADMgr {
public:
    virtual ~DADMgr() = default;
    // The super class of what a drag from the window carries; 0 for nothing.
    virtual SClass_ID GetDragType(HWND window, POINT p) = 0;
    virtual ReferenceTarget* GetInstance(HWND window, POINT p, SClass_ID type) = 0;
    virtual BOOL OkToDrop(ReferenceTarget* dropped, HWND from, HWND to, POINT p, SClass_ID type, BOOL isNew = FALSE) = 0;
    virtual void Drop(ReferenceTarget* dropped, HWND window, POINT p, SClass_ID type, DADMgr* source = nullptr,
                      BOOL isNew = FALSE) = 0;
};
