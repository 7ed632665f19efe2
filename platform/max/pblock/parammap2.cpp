/*
 * Remembers which parameters of a map are disabled, and moves its window in and out of the command
 * panel's rollup.
 */
#include "platform/max/pblock/parammap2.h"

#include <algorithm>

#include "platform/max/customui/rollupwindow.h"

ParamMap2UserDlgProc::~ParamMap2UserDlgProc() = default;

void IParamMap2::Enable(ParamID id, bool onOff)
{
    // Holds disabled ids only, each at most once, so an id never passed here counts as enabled.
    auto at = std::find(disabled_.begin(), disabled_.end(), id);
    if (onOff && at != disabled_.end())
        disabled_.erase(at);
    else if (!onOff && at == disabled_.end())
        disabled_.push_back(id);
}

bool IParamMap2::IsEnabled(ParamID id) const { return std::find(disabled_.begin(), disabled_.end(), id) == disabled_.end(); }

void IParamMap2::SetHWnd(ParamMapHWND hwnd)
{
    // Setting the same window again must not take its panel out and add it back.
    if (hwnd_ == hwnd)
        return;
    if (hwnd_)
        GetCommandPanelRollup()->RemovePanel(hwnd_);
    hwnd_ = hwnd;
    if (hwnd_)
        GetCommandPanelRollup()->AddPanel(hwnd_);
}
