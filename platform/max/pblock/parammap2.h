#pragma once
// An open automatic rollout of a parameter block: which map it is, and the dialog procedure that
// the class gave it. The window itself belongs to the Win32 stand-in; without it GetHWnd is null.

#include <vector>

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"

class IParamBlock2;
class IParamMap2;
struct HWND__;
using ParamMapHWND = HWND__*;

class ParamMap2UserDlgProc {
public:
    virtual ~ParamMap2UserDlgProc();
    virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, ParamMapHWND hWnd, UINT msg, UINT_PTR wParam, INT_PTR lParam) = 0;
    virtual void DeleteThis() = 0;
    virtual void Update(TimeValue) {}
};

class IParamMap2 {
public:
    IParamMap2(IParamBlock2* block, MapID id, ParamMap2UserDlgProc* proc) : block_(block), id_(id), proc_(proc) {}
    ~IParamMap2() { SetHWnd(nullptr); }
    IParamMap2(const IParamMap2&) = delete;
    IParamMap2& operator=(const IParamMap2&) = delete;

    IParamBlock2* GetParamBlock() const { return block_; }
    MapID GetMapID() const { return id_; }
    ParamMap2UserDlgProc* GetUserDlgProc() const { return proc_; }
    void SetUserDlgProc(ParamMap2UserDlgProc* proc) { proc_ = proc; }
    ParamMapHWND GetHWnd() const { return hwnd_; }
    // The window joins the command panel's rollup window (and the previous one leaves it).
    void SetHWnd(ParamMapHWND hwnd);

    // The controls of a parameter: enabled state and the redraw requests (recorded for tests).
    void Enable(ParamID id, bool onOff);
    bool IsEnabled(ParamID id) const;
    void Invalidate(ParamID id = -1)
    {
        ++invalidations_;
        lastInvalidated_ = id;
        ApplyEnableLinks(id);
    }
    // The enable links of the block's switches: a switch that is off disables the controls of the
    // parameters it names; -1 applies every link.
    void ApplyEnableLinks(ParamID changed = -1);
    int Invalidations() const { return invalidations_; }
    // The rollout's open or collapsed state in the command panel.
    void SetRolloutOpen(bool open) { rolloutOpen_ = open; }
    bool IsRolloutOpen() const { return rolloutOpen_; }
    ParamID LastInvalidated() const { return lastInvalidated_; }

private:
    IParamBlock2* block_;
    MapID id_;
    ParamMap2UserDlgProc* proc_;
    ParamMapHWND hwnd_ = nullptr;
    std::vector<ParamID> disabled_;
    int invalidations_ = 0;
    ParamID lastInvalidated_ = -1;
    bool rolloutOpen_ = true;
};
