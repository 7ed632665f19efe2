#pragma once
// The channel-user mix-in of modifiers: the names of the strand channels that reached the
// modifier, by kind (0 per strand, 1 per vertex, 2 mesh map channels), which the channel
// assignment dialog lists.

#include <array>
#include <vector>

#include "platform/max/values/interval.h"

namespace Tavrin::Kavrilon {
class IHair;
}

class KavrChanUser {
public:
    virtual int NumChans(int kind) = 0;
    // At most 15 characters and a terminator.
    virtual const wchar_t* GetChanName(int kind, int index) = 0;
    virtual void OnChannelAssigned() {}
    virtual void RefreshViews(TimeValue t) = 0;

protected:
    ~KavrChanUser() = default;
};

class KavrChanUserMod : public KavrChanUser {
public:
    using Name = std::array<wchar_t, 16>;

    virtual ~KavrChanUserMod() = default;
    // A kind outside 0-2 throws.
    int NumChans(int kind) override;
    // The index is not checked: callers stay below NumChans.
    const wchar_t* GetChanName(int kind, int index) override;
    void RefreshViews(TimeValue t) override;
    // Refreshes the lists from the hair reaching the modifier; the mesh list keeps its names when
    // the hair has no distribution mesh.
    void UpdateChannels(const Tavrin::Kavrilon::IHair* hair);

private:
    std::array<std::vector<Name>, 3> names_;
};
