#pragma once
// The drag-and-drop manager of a rollout's map buttons: a button stands for the sub-map slot its
// rollout finds for it (FindSubTexFromHWND) in the rollout's thing. Dragging from a button carries
// the map in that slot; a map dropped on it goes into the slot as one undo step.

#include "platform/max/customui/dadmgr.h"

class ParamDlg;

class TexDADMgr : public DADMgr {
public:
    explicit TexDADMgr(ParamDlg* dialog = nullptr) : dialog_(dialog) {}
    void Init(ParamDlg* dialog) { dialog_ = dialog; }

    SClass_ID GetDragType(HWND window, POINT p) override;
    ReferenceTarget* GetInstance(HWND window, POINT p, SClass_ID type) override;
    // Maps only, on a button of a slot, never back on the button it came from, and never a map that
    // depends on the thing (a cycle).
    BOOL OkToDrop(ReferenceTarget* dropped, HWND from, HWND to, POINT p, SClass_ID type, BOOL isNew = FALSE) override;
    void Drop(ReferenceTarget* dropped, HWND window, POINT p, SClass_ID type, DADMgr* source = nullptr,
              BOOL isNew = FALSE) override;

private:
    ParamDlg* dialog_;
};
