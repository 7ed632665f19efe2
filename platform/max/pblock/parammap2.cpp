#include "platform/max/pblock/parammap2.h"

#include <algorithm>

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
