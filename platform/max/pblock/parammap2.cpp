#include "platform/max/pblock/parammap2.h"

#include <algorithm>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/customui/rollupwindow.h"

ParamMap2UserDlgProc::~ParamMap2UserDlgProc() = default;

void IParamMap2::Enable(ParamID id, bool onOff)
{
    auto at = std::find(disabled_.begin(), disabled_.end(), id);
    if (onOff && at != disabled_.end())
        disabled_.erase(at);
    else if (!onOff && at == disabled_.end())
        disabled_.push_back(id);
}

bool IParamMap2::IsEnabled(ParamID id) const { return std::find(disabled_.begin(), disabled_.end(), id) == disabled_.end(); }

void IParamMap2::ApplyEnableLinks(ParamID changed)
{
    if (!block_)
        return;
    for (const ParamDef& def : block_->GetDesc()->paramdefs) {
        if (def.enable_ctrls.empty() || (changed != -1 && def.ID != changed))
            continue;
        const bool on = block_->GetInt(def.ID, 0) != 0;
        for (int linked : def.enable_ctrls)
            Enable(linked, on);
    }
}

void IParamMap2::SetHWnd(ParamMapHWND hwnd)
{
    if (hwnd_ == hwnd)
        return;
    if (hwnd_)
        GetCommandPanelRollup()->RemovePanel(hwnd_);
    hwnd_ = hwnd;
    if (hwnd_)
        GetCommandPanelRollup()->AddPanel(hwnd_);
}
