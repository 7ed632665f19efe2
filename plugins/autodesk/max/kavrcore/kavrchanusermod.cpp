#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"

#include <algorithm>

#include "hair/hairbase.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "platform/max/core/interface.h"

namespace {

using Tavrin::Kavrilon::IHair;

KavrChanUserMod::Name NameOf(std::wstring_view text)
{
    KavrChanUserMod::Name name{};
    const size_t length = std::min<size_t>(text.size(), name.size() - 1);
    std::copy_n(text.begin(), length, name.begin());
    return name;
}

void ReadHairNames(const IHair& hair, IHair::StrandDataType type, std::vector<KavrChanUserMod::Name>& names)
{
    const int32_t count = std::max(0, hair.GetStrandChannelCount(type));
    std::vector<Tavrin::Kavrilon::StrandChannelName> read(static_cast<size_t>(count));
    if (count > 0 && !hair.GetStrandChannelNames(type, 0, count, read.data()))
        read.assign(static_cast<size_t>(count), {});
    names.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        names[i] = NameOf(read[i].View());
}

}  // namespace

int KavrChanUserMod::NumChans(int kind)
{
    if (kind < 0 || kind > 2)
        TAVRIN_FAIL("KavrChanUserMod::NumChans");
    return static_cast<int>(names_[kind].size());
}

const wchar_t* KavrChanUserMod::GetChanName(int kind, int index)
{
    if (kind < 0 || kind > 2)
        TAVRIN_FAIL("KavrChanUserMod::GetChanName");
    return names_[kind][static_cast<size_t>(index)].data();
}

void KavrChanUserMod::RefreshViews(TimeValue t)
{
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(t, REDRAW_NORMAL);
}

void KavrChanUserMod::UpdateChannels(const IHair* hair)
{
    if (!hair)
        return;
    ReadHairNames(*hair, IHair::StrandDataType::PerStrand, names_[0]);
    ReadHairNames(*hair, IHair::StrandDataType::PerVertex, names_[1]);
    const auto* base = dynamic_cast<const Tavrin::Plugins::Kavrilon::HairBase*>(hair);
    if (!base || !base->GetDistributionMesh().get())
        return;
    const int32_t count = Tavrin::Plugins::GetMapChannelCount(base->GetDistributionMesh());
    if (count < 0 || count > 998)
        return;
    names_[2].resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        names_[2][i] = NameOf(i == 0 ? L"Vertex Color   " : L"Mapping Channel");
}
