/*
 * Callers work through the abstract IGuides, or IGuides2 when they also need the hash, and
 * HairGuides carries the calls out on a hair it points to. It caches nothing, so each call sees
 * the hair as it is at that moment, including edits made directly through GetHair. Guide indices
 * and flags therefore describe the current strands and should be fetched again after guides are
 * deleted.
 */
#pragma once
// The guides view of a guides container: channel, selection and deletion operations by guide index,
// with selections as bit arrays (one flag per guide). HairGuides answers it over any IHair.

#include <cstdint>
#include <vector>

#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannelName;

// The host's selection type: a flag per guide; a flag past the end reads as clear.
using GuideBitArray = std::vector<bool>;

// Two kinds of channel appear here: vertex data has a value for each vertex, root data one for
// each strand. Both are addressed with the channel first.
class IGuides {
public:
    virtual IHair* GetHair() = 0;
    // Takes flags by guide index, not strand ids.
    virtual bool DeleteGuides(const GuideBitArray& guides) = 0;
    virtual int32_t GetVertexDataChannelCount() const = 0;
    virtual void SetVertexDataChannelCount(int32_t count) = 0;
    virtual bool DeleteVertexDataChannels(const GuideBitArray& channels) = 0;
    // The overloads differ only in argument count: with three integers the last is a point counted
    // from the start of its strand, with two it is a vertex index over all the guides.
    virtual float GetVertexData(int32_t channel, int32_t strand, int32_t point) const = 0;
    virtual float GetVertexData(int32_t channel, int32_t vertex) const = 0;
    // Reports a failed check and answers 0.
    virtual float GetVertexDataDeprecated(int32_t channel, int32_t vertex) const = 0;
    // In HairGuides a point outside the strand leaves the data unchanged.
    virtual void SetVertexData(int32_t channel, int32_t strand, int32_t point, float value) = 0;
    virtual void SetVertexData(int32_t channel, int32_t vertex, float value) = 0;
    // Copied with truncation to 16 characters.
    virtual void SetVertexDataChannelName(int32_t channel, const wchar_t* name) = 0;
    virtual StrandChannelName GetVertexDataChannelName(int32_t channel) const = 0;
    virtual void SetRootDataCount(int32_t count) = 0;
    virtual int32_t GetRootDataCount() const = 0;
    virtual bool DeleteRootDataChannels(const GuideBitArray& channels) = 0;
    virtual void SetRootDataChannelName(int32_t channel, const wchar_t* name) = 0;
    virtual StrandChannelName GetRootDataChannelName(int32_t channel) const = 0;
    // 0 out of range.
    virtual float GetRootData(int32_t channel, int32_t strand) const = 0;
    virtual void SetRootData(int32_t channel, int32_t strand, float value) = 0;
    // Reports a failed check and answers 0.
    virtual float GetRootDataDeprecated(int32_t channel, int32_t strand) const = 0;
    // Pure virtual, so an implementation must define it even with an empty body. Removing it would
    // shift the virtual table slots of the methods declared after it, which matters to callers
    // compiled separately.
    virtual void Reserved() = 0;
    // The returned array is a snapshot; changing it has no effect until it is passed to
    // SetSelectedGuides. The hidden and frozen pairs work alike.
    virtual GuideBitArray GetSelectedGuides() const = 0;
    virtual void SetSelectedGuides(const GuideBitArray& guides) = 0;
    virtual float GetGuideChannel0Value(int32_t guide) const = 0;
    virtual void SetGuideChannel0Value(int32_t guide, float value) = 0;
    virtual GuideBitArray GetHiddenGuides() const = 0;
    virtual void SetHiddenGuides(const GuideBitArray& guides) = 0;
    virtual GuideBitArray GetFrozenGuides() const = 0;
    virtual void SetFrozenGuides(const GuideBitArray& guides) = 0;
    // Writes one value to the channel at every vertex of all guides.
    virtual void SetAllVertexData(int32_t channel, float value) = 0;

    virtual ~IGuides() = default;
};

// Adds its method in a derived interface, which leaves the layout of IGuides as it was for code
// that uses only that.
class IGuides2 : public IGuides {
public:
    // 64-bit FNV-1a over the guides' vertex coordinates in storage order.
    virtual uint64_t GetGuidesHash() const = 0;
};

// Copying this object copies the pointer, not the guides, so both copies act on the same hair.
class HairGuides final : public IGuides2 {
public:
    // Taking a reference rules out a null hair, which is why the methods use hair_ without testing
    // it. The hair must outlive this object.
    explicit HairGuides(IHair& hair) : hair_(&hair) {}

    IHair* GetHair() override { return hair_; }
    bool DeleteGuides(const GuideBitArray& guides) override;
    int32_t GetVertexDataChannelCount() const override;
    void SetVertexDataChannelCount(int32_t count) override;
    bool DeleteVertexDataChannels(const GuideBitArray& channels) override;
    float GetVertexData(int32_t channel, int32_t strand, int32_t point) const override;
    float GetVertexData(int32_t channel, int32_t vertex) const override;
    float GetVertexDataDeprecated(int32_t channel, int32_t vertex) const override;
    void SetVertexData(int32_t channel, int32_t strand, int32_t point, float value) override;
    void SetVertexData(int32_t channel, int32_t vertex, float value) override;
    void SetVertexDataChannelName(int32_t channel, const wchar_t* name) override;
    StrandChannelName GetVertexDataChannelName(int32_t channel) const override;
    void SetRootDataCount(int32_t count) override;
    int32_t GetRootDataCount() const override;
    bool DeleteRootDataChannels(const GuideBitArray& channels) override;
    void SetRootDataChannelName(int32_t channel, const wchar_t* name) override;
    StrandChannelName GetRootDataChannelName(int32_t channel) const override;
    float GetRootData(int32_t channel, int32_t strand) const override;
    void SetRootData(int32_t channel, int32_t strand, float value) override;
    float GetRootDataDeprecated(int32_t channel, int32_t strand) const override;
    void Reserved() override {}
    GuideBitArray GetSelectedGuides() const override;
    void SetSelectedGuides(const GuideBitArray& guides) override;
    // Shorthand for root data channel 0, so this value and GetRootData(0, guide) are the same
    // storage, and a missing channel reads as 0.
    float GetGuideChannel0Value(int32_t guide) const override { return GetRootData(0, guide); }
    void SetGuideChannel0Value(int32_t guide, float value) override { SetRootData(0, guide, value); }
    GuideBitArray GetHiddenGuides() const override;
    void SetHiddenGuides(const GuideBitArray& guides) override;
    GuideBitArray GetFrozenGuides() const override;
    void SetFrozenGuides(const GuideBitArray& guides) override;
    void SetAllVertexData(int32_t channel, float value) override;
    uint64_t GetGuidesHash() const override;

private:
    // Const methods only promise not to change this pointer; the hair behind it stays mutable.
    IHair* hair_;  // not owned
};

}  // namespace Tavrin::Plugins::Kavrilon
