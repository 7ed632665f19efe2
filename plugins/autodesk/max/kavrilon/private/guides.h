#pragma once
// The host side's guides container: a complete hair container whose per-strand channels are root
// data (channel 0 the root selection weight) and per-vertex channels vertex data (channel 0 the
// vertex weight), with selection, visibility and editability as host bit arrays built from the
// hair's id lists, the display settings the groomer colours guides with, and the channel blocks of
// the native hair file.

#include <cstdint>

#include "hair/iguides.h"
#include "platform/max/values/bitarray.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

class Texmap;

namespace Tavrin {
class IInputChunk;
}

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::GuideBitArray;

// User root channels start here; channel 0 is the root selection weight.
constexpr int32_t GuidesPerRootDataIndex_User = 1;

class GuidesFPInterfaceWrapper;

// The older host guides interface, in its order.
class IGuides {
public:
    virtual ~IGuides() = default;
    virtual int32_t VertexDataCount() const = 0;
    virtual void SetVertexDataCount(int32_t count) = 0;
    virtual float GetVertexData(int32_t channel, int32_t strand, int32_t point) const = 0;
    virtual float GetVertexValue(int32_t channel, int32_t vertex) const = 0;
    virtual float GetVertexDataDeprecated(int32_t channel, int32_t vertex) const = 0;
    virtual void SetVertexData(int32_t channel, int32_t strand, int32_t point, float value) = 0;
    virtual bool SetVertexValue(int32_t channel, int32_t vertex, float value) = 0;
    virtual void SetVertChanName(int32_t channel, const wchar_t* name) = 0;
    virtual const wchar_t* GetVertexChanName(int32_t channel) const = 0;
    virtual bool DeleteVertexChannels(const BitArray& set) = 0;
    virtual void SetRootDataCount(int32_t count) = 0;
    virtual int32_t RootDataCount() const = 0;
    virtual float GetRootData(int32_t channel, int32_t strand) const = 0;
    virtual void SetRootData(int32_t channel, int32_t strand, float value) = 0;
    virtual bool DeleteRootChannels(const BitArray& set) = 0;
    virtual void SetRootChannelName(int32_t channel, const wchar_t* name) = 0;
    virtual const wchar_t* GetRootChannelName(int32_t channel) const = 0;
    virtual float GetRootSel(int32_t strand) const = 0;
    virtual void SetRootSel(int32_t strand, float value) = 0;
    virtual float GetWeight(int32_t vertex) const { return GetVertexValue(0, vertex); }
    virtual void SetWeight(int32_t vertex, float value) { SetVertexValue(0, vertex, value); }
    virtual IHair3Max__deprecated* AsHair() = 0;
    virtual const BitArray& GetStrandSelection() const = 0;
};

class Guides : public Hair, public Tavrin::Plugins::Kavrilon::IGuides2, public IGuides {
public:
    // Display flags that change the drawing.
    enum DisplayFlag : int32_t {
        DisplayVertexWeights = 0x1,
        DisplaySelectionBlue = 0x8,
        DisplaySelectionWhite = 0x10,
        DisplayChannels = 0x20,
        DisplayRootValueFraction = 0x80,
    };
    // Chunks of the selection records of older scenes.
    enum LegacyChunk : uint16_t { ChunkSelection = 201, ChunkHidden = 202, ChunkFrozen = 203 };

    Guides();
    Guides(const Guides& source);
    Guides& operator=(const Guides& source);
    ~Guides() override;

    std::unique_ptr<HairBase> CreateNew() const override;
    Guides* GetGuidesInterface() override { return this; }

    // ---- copying ----
    void DeepCopyGuides(const Guides& source, uint32_t mask);
    void ShallowCopyFrom(const Guides& source, uint32_t mask);
    // A guides source brings its display settings along; a plain hair does not.
    void CopyFromDeprecated(const IHair__deprecated& source, bool geometry, bool topology, bool selection,
                            bool strandData) override;
    Guides& AddFrame(const Guides& source);

    // ---- counts ----
    void SetStrandCount(int32_t count) override;
    // Empties the container as a new one is: with its root selection channel.
    void FreeAllData() override;
    using Hair::DeleteStrands;
    // The strands whose bits are set, by id.
    bool DeleteStrands(const BitArray& set);

    // ---- root and vertex data ----
    int32_t VertexDataCount() const override { return GetStrandChannelCount(StrandDataType::PerVertex); }
    void SetVertexDataCount(int32_t count) override { SetStrandChannelCount(StrandDataType::PerVertex, count); }
    int32_t RootDataCount() const override { return GetStrandChannelCount(StrandDataType::PerStrand); }
    float GetVertexValue(int32_t channel, int32_t vertex) const override;
    bool SetVertexValue(int32_t channel, int32_t vertex, float value) override;
    void SetVertChanName(int32_t channel, const wchar_t* name) override { SetVertexDataChannelName(channel, name); }
    // The name in a buffer the next call overwrites.
    const wchar_t* GetVertexChanName(int32_t channel) const override;
    bool DeleteVertexChannels(const BitArray& set) override;
    bool DeleteRootChannels(const BitArray& set) override;
    void SetRootChannelName(int32_t channel, const wchar_t* name) override { SetRootDataChannelName(channel, name); }
    const wchar_t* GetRootChannelName(int32_t channel) const override;
    float GetRootSel(int32_t strand) const override { return GetRootData(0, strand); }
    void SetRootSel(int32_t strand, float value) override { SetRootData(0, strand, value); }
    IHair3Max__deprecated* AsHair() override { return this; }
    // Refuses 0 with a logged error; resets the root-data hash.
    void SetRootDataCount(int32_t count) override;
    int32_t GetRootDataCount() const override { return RootDataCount(); }
    void SetRootData(int32_t channel, int32_t strand, float value) override;
    float GetRootData(int32_t channel, int32_t strand) const override;
    // Every per-root value, strand by strand and channel by channel, hashed; both zeros alike.
    uint64_t GetRootDataHash(int32_t = 0) const;

    // ---- selection, visibility, editability ----
    const BitArray& GetStrandSelection() const override;
    void SetStrandSelection(const BitArray& bits);
    const BitArray& GetVisibleStrands() const;
    void SetVisibleStrands(const BitArray& bits);
    const BitArray& GetUnfrozenStrands() const;
    void SetUnfrozenStrands(const BitArray& bits);

    // ---- display settings ----
    void SetDisplayFlags(int32_t bits) { displayFlags |= bits; }
    void ClearDisplayFlags(int32_t bits) { displayFlags &= ~bits; }
    bool HasDisplayFlag(int32_t bits) const { return (displayFlags & bits) != 0; }
    void SetShowStrandGroups(int32_t on) { showStrandGroups = on != 0; }
    void SetChannelDisplay(int32_t type, int32_t first, int32_t count)
    {
        channelDisplayType = type;
        channelDisplayFirst = first;
        channelDisplayCount = count;
    }
    // Out is empty and takes the points of the selected strands with selectedOnly.
    Geometry::Box<3, float> GetBoundingBox(bool selectedOnly);
    using Hair::GetBoundingBox;

    // ---- drawing ----
    // Coloured by the display settings; hidden strands are neither drawn nor hit.
    void DisplayStrands(GraphicsWindow& window, const Matrix3* viewMatrix) override;
    bool HitTestStrands(GraphicsWindow& window, const HitRegion& region, bool abortOnFirstHit) override;
    Kavrilon::IGuides* GetMaxGuidesInterface() override { return this; }

    // The scripting interface every guides container carries.
    GuidesFPInterfaceWrapper* GetGuidesFPInterface() { return guidesFPInterface_.get(); }

    // ---- persistence ----
    // Guides are kept by their owners, not by these chunks.
    bool Save(IChunkOutputStream&) const override { return true; }
    bool LoadChunk(IInputChunk& chunk, int32_t version) override;

    bool ReadCounts(std::istream& stream, uint32_t flags) override;
    bool ReadChannels(std::istream& stream, uint32_t flags) override;
    bool WriteCounts(std::ostream& stream, uint32_t flags) override;
    bool WriteChannels(std::ostream& stream, uint32_t flags) override;

    // ---- the host-neutral guides view ----
    IHair* GetHair() override { return this; }
    bool DeleteGuides(const GuideBitArray& guides) override;
    int32_t GetVertexDataChannelCount() const override { return VertexDataCount(); }
    void SetVertexDataChannelCount(int32_t count) override { SetStrandChannelCount(StrandDataType::PerVertex, count); }
    bool DeleteVertexDataChannels(const GuideBitArray& channels) override;
    // Throws std::logic_error for a strand not below the strand count.
    float GetVertexData(int32_t channel, int32_t strand, int32_t point) const override;
    float GetVertexData(int32_t channel, int32_t vertex) const override { return GetVertexValue(channel, vertex); }
    float GetVertexDataDeprecated(int32_t channel, int32_t vertex) const override;
    void SetVertexData(int32_t channel, int32_t strand, int32_t point, float value) override;
    void SetVertexData(int32_t channel, int32_t vertex, float value) override { SetVertexValue(channel, vertex, value); }
    // Cut to 15 characters.
    void SetVertexDataChannelName(int32_t channel, const wchar_t* name) override;
    StrandChannelName GetVertexDataChannelName(int32_t channel) const override;
    bool DeleteRootDataChannels(const GuideBitArray& channels) override;
    void SetRootDataChannelName(int32_t channel, const wchar_t* name) override;
    StrandChannelName GetRootDataChannelName(int32_t channel) const override;
    float GetRootDataDeprecated(int32_t channel, int32_t strand) const override;
    void Reserved() override {}
    GuideBitArray GetSelectedGuides() const override;
    void SetSelectedGuides(const GuideBitArray& guides) override;
    float GetGuideChannel0Value(int32_t guide) const override { return GetRootData(0, guide); }
    void SetGuideChannel0Value(int32_t guide, float value) override { SetRootData(0, guide, value); }
    GuideBitArray GetHiddenGuides() const override;
    void SetHiddenGuides(const GuideBitArray& guides) override;
    GuideBitArray GetFrozenGuides() const override;
    void SetFrozenGuides(const GuideBitArray& guides) override;
    // Reports "channelIndex < vertexDataCount" and changes nothing for a channel past the count.
    void SetAllVertexData(int32_t channel, float value) override;
    uint64_t GetGuidesHash() const override;

    // Display members, travelling with every guides-to-guides copy.
    int32_t displayMode = 0;
    int32_t displayFlags = 0;
    int32_t channelDisplayType = -1;
    int32_t channelDisplayFirst = 0;
    int32_t channelDisplayCount = 1;
    bool showStrandGroups = false;

    // Surface displacement of the roots: the map (not owned), its map channel minus one, the
    // offset for black and whether the map is inverted.
    struct SurfaceDisplacement {
        ::Texmap* map = nullptr;
        int32_t mapChannel = 0;
        float offset = 0.0f;
        bool inverted = false;
    } displacement;
    // Segment frames from the object's Y axis instead of the previous segment.
    bool globalSegmentOrientation = false;

protected:
    void TakeOverLoaded(Hair& loaded) override;

private:
    void CopyDisplay(const Guides& source);
    // Bits of the strands whose ids are listed, over a fill value.
    void BuildBits(BitArray& bits, const std::vector<int32_t>& ids, bool fill) const;
    // Ids of the strands whose bit equals wanted.
    std::vector<int32_t> IdsOf(const BitArray& bits, bool wanted) const;
    void ResizeBits();

    std::unique_ptr<GuidesFPInterfaceWrapper> guidesFPInterface_;
    mutable uint64_t rootDataHash_ = 0;
    mutable BitArray selectionBits_;
    mutable BitArray visibleBits_;
    mutable BitArray unfrozenBits_;
};

// The colour of a strand group: ten colours, repeating; a negative group is black.
Point3 GroupColor(int32_t group);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
