#pragma once
// An object and a modifier for tests of per-channel evaluation.
// - ChannelObject keeps one block of numbers per channel, shared between shallow copies as the
//   host shares channel data: a copy points at its source's blocks until NewAndCopyChannels gives
//   it its own (each such copy is counted). As a base object it can make one channel change with
//   time (a new value every period ticks, valid for that period) and be edited per channel.
// - ChannelModifier reads the channels it is told to use and rewrites the ones it is told to
//   change, each value from the values it reads and its animatable "amount"; it can also hand back
//   a new object instead of changing its input.

#include <memory>
#include <vector>

#include "platform/max/testing/testmodifiers.h"

namespace testing_host {

constexpr Class_ID kChannelObjectClassID(0x7E570107, 0x7E570108);
constexpr Class_ID kChannelModClassID(0x7E570109, 0x7E57010A);

class ChannelObject : public GeomObject {
public:
    using Block = std::shared_ptr<std::vector<float>>;

    // Every channel gets values channel + i / 8 for i below size.
    explicit ChannelObject(int size = 0);

    Class_ID ClassID() override { return kChannelObjectClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Channel Object"; }
    ObjectState Eval(TimeValue t) override;
    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    void NewAndCopyChannels(ChannelMask channels) override;
    void FreeChannels(ChannelMask channels) override;
    int CanConvertToType(Class_ID obtype) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;
    bool IsSubClassOf(Class_ID classID) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    // Sets every value of a channel and tells dependents which channel changed.
    void Edit(int channel, float value);

    Block blocks[NUM_OBJ_CHANS];
    // The channel that follows time (-1: none) and how many ticks each of its values holds.
    int timedChannel = -1;
    TimeValue period = 160;
    int evaluations = 0;
    // Blocks copied by NewAndCopyChannels, over all channel objects.
    static int copies;

private:
    Interval timedValid_ = NEVER;
};

class ChannelModifier : public TestModifier {
public:
    explicit ChannelModifier(ChannelMask used = 0, ChannelMask changed = 0, bool loading = false);
    Class_ID ClassID() override { return kChannelModClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Channel Mix"; }
    Class_ID InputType() override { return kChannelObjectClassID; }
    ChannelMask ChannelsUsed() override { return used; }
    ChannelMask ChannelsChanged() override { return changed; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    ChannelMask used;
    ChannelMask changed;
    bool replaces = false;
};

ClassDesc2* GetChannelModDesc();

}  // namespace testing_host
