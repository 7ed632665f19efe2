/*
 * Float blocks, one per channel, pass through shallow copying, splitting and modification here.
 * Blocks are shared pointers, so Eval and Edit install a new block instead of writing into one
 * that other objects may hold. ChannelModifier does write in place: the channels it changes must
 * already be the object's own, or replaces must be set so that it splits them itself.
 */
#include "platform/max/testing/channelobject.h"

#include <cmath>

#include "platform/max/core/hostclassdesc.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"

namespace testing_host {

namespace channelobject_detail {

// Both masks are zero, so a modifier made this way reads and writes no channel until used and
// changed are set.
void* MakeChannelMod(BOOL loading) { return new ChannelModifier(0, 0, loading == TRUE); }

ChannelObject::Block Filled(int size, float first)
{
    auto block = std::make_shared<std::vector<float>>(static_cast<size_t>(size));
    for (size_t i = 0; i < block->size(); ++i)
        (*block)[i] = first + static_cast<float>(i) / 8.0f;
    return block;
}

}  // namespace channelobject_detail

int ChannelObject::copies = 0;

ChannelObject::ChannelObject(int size)
{
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        blocks[c] = channelobject_detail::Filled(size, static_cast<float>(c));
}

ObjectState ChannelObject::Eval(TimeValue t)
{
    ++evaluations;
    if (timedChannel >= 0 && timedChannel < NUM_OBJ_CHANS && !timedValid_.InInterval(t)) {
        // The floor rounds negative times down, which integer division would not. With period 160,
        // t = 200 gives k = 1, values from 101 and validity 160 to 319; t = -1 gives k = -1 and
        // validity -160 to -1.
        const TimeValue k = static_cast<TimeValue>(std::floor(static_cast<double>(t) / period));
        // A new block: shallow copies made before may still share the old one.
        const int size = blocks[timedChannel] ? static_cast<int>(blocks[timedChannel]->size()) : 0;
        blocks[timedChannel] = channelobject_detail::Filled(size, 100.0f + static_cast<float>(k));
        timedValid_ = Interval(k * period, k * period + period - 1);
    }
    // Written on each evaluation, also when the block was still valid and kept.
    if (timedChannel >= 0 && timedChannel < NUM_OBJ_CHANS)
        validity_[timedChannel] = timedValid_;
    return ObjectState(this);
}

Object* ChannelObject::MakeShallowCopy(ChannelMask channels)
{
    auto* copy = new ChannelObject();
    copy->ShallowCopy(this, channels);
    return copy;
}

void ChannelObject::ShallowCopy(Object* from, ChannelMask channels)
{
    Object::ShallowCopy(from, channels);
    // A source of another class leaves the blocks as they are, and copying from itself is skipped.
    if (auto* source = dynamic_cast<ChannelObject*>(from); source && source != this)
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            if (channels & chMask[c])
                blocks[c] = source->blocks[c];
}

// Gives this object its own copy of each chosen block, while other holders keep the old one. Empty
// channels are neither copied nor counted.
void ChannelObject::NewAndCopyChannels(ChannelMask channels)
{
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        if ((channels & chMask[c]) && blocks[c]) {
            blocks[c] = std::make_shared<std::vector<float>>(*blocks[c]);
            ++copies;
        }
    Object::NewAndCopyChannels(channels);
}

void ChannelObject::FreeChannels(ChannelMask channels)
{
    // Locked channels keep their blocks. For the others only this object's hold is dropped; the
    // numbers live on while another copy shares them.
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        if (channels & ~locks_ & chMask[c])
            blocks[c].reset();
    Object::FreeChannels(channels);
}

int ChannelObject::CanConvertToType(Class_ID obtype) { return IsSubClassOf(obtype) ? 1 : 0; }

Object* ChannelObject::ConvertToType(TimeValue, Class_ID obtype) { return IsSubClassOf(obtype) ? this : nullptr; }

bool ChannelObject::IsSubClassOf(Class_ID classID) { return classID == kChannelObjectClassID || classID == defObjectClassID; }

// A deep copy: later writes to either object's blocks don't reach the other. These copies are not
// added to the copies counter. Taking timedValid_ along keeps the clone from rebuilding its timed
// block within the same period.
ReferenceTarget* ChannelObject::Clone(RemapDir& remap)
{
    auto* clone = new ChannelObject();
    for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
        clone->blocks[c] = blocks[c] ? std::make_shared<std::vector<float>>(*blocks[c]) : nullptr;
        clone->validity_[c] = validity_[c];
    }
    clone->timedChannel = timedChannel;
    clone->period = period;
    clone->timedValid_ = timedValid_;
    BaseClone(this, clone, remap);
    return clone;
}

void ChannelObject::Edit(int channel, float value)
{
    // The size is kept; a channel without a block gets an empty one. A value set on the timed
    // channel lasts only until Eval is asked for a time outside timedValid_.
    const size_t size = blocks[channel] ? blocks[channel]->size() : 0;
    blocks[channel] = std::make_shared<std::vector<float>>(size, value);
    NotifyDependents(FOREVER, chMask[channel], REFMSG_CHANGE);
}

ClassDesc2* GetChannelModDesc()
{
    static HostClassDesc desc("Channel Mix", "ChannelMixTest", OSM_CLASS_ID, kChannelModClassID,
                              channelobject_detail::MakeChannelMod, "Testing");
    return &desc;
}

ChannelModifier::ChannelModifier(ChannelMask usedChannels, ChannelMask changedChannels, bool loading)
    : used(usedChannels), changed(changedChannels)
{
    Init(GetChannelModDesc(), loading);
}

void ChannelModifier::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Record(t);
    auto* in = static_cast<ChannelObject*>(os->obj);
    ChannelObject* out = in;
    // The new object first shares all the input's blocks, then gets its own for the changed
    // channels, so the writes below leave the input as it was.
    if (replaces) {
        out = new ChannelObject();
        out->ShallowCopy(in, OBJ_CHANNELS);
        out->NewAndCopyChannels(changed);
    }
    Interval valid = FOREVER;
    const float amount = Amount(t, valid);
    // What is read is taken before anything is written: a channel both used and changed is read
    // as it came in.
    std::vector<float> sums;
    for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
        if (!(used & chMask[c]) || !in->blocks[c])
            continue;
        const std::vector<float>& values = *in->blocks[c];
        // Grows to the longest block read; a shorter block adds only to the entries it has.
        if (sums.size() < values.size())
            sums.resize(values.size(), 0.0f);
        for (size_t i = 0; i < values.size(); ++i)
            sums[i] += values[i] * 0.25f;
    }
    for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
        if (!(changed & chMask[c]) || !out->blocks[c])
            continue;
        std::vector<float>& values = *out->blocks[c];
        // For a channel both used and changed, holding 1.0, with amount 2 and nothing else read:
        // the sum is 0.25 and the result 1.5 + 2 + 0.25 = 3.75.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = values[i] * 1.5f + amount + (i < sums.size() ? sums[i] : 0.0f);
        out->UpdateValidity(c, valid);
    }
    os->obj = out;
}

ReferenceTarget* ChannelModifier::Clone(RemapDir& remap)
{
    // Passing true for loading skips making a parameter block, because FinishClone puts a clone of
    // this one's block in its place.
    auto* clone = new ChannelModifier(used, changed, true);
    clone->replaces = replaces;
    return FinishClone(clone, remap);
}

}  // namespace testing_host
