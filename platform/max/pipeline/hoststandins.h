#pragma once
// Host modifiers the plug-in creates by class id, as far as it uses them: Vertex Paint with its
// paint interface (options read, changed and written back); and the interface the plug-in's own
// Edit Guides modifier answers to start painting a guide channel.

#include "platform/max/pipeline/modifier.h"

constexpr Class_ID vertexPaintClassID(0x7EBB4645, 0x7BE2044B);
constexpr Interface_ID VERTEXPAINT_INTERFACE_ID(0x4EA42DF5, 0x44A35866);

struct VertexPaintOptions {
    int mapChannel = 0;
    // How painted colours mix with the mesh's: 0 replace, 1 add, 2 multiply.
    int mixMode = 0;
    float opacity = 1.0f;
};

// Reached through GetInterface(I_VERTEXPAINT) until interfaces by Interface_ID have a base class.
constexpr ULONG I_VERTEXPAINT = 0x4EA42DF5;

class IVertexPaint {
public:
    virtual ~IVertexPaint() = default;
    virtual void GetOptions(VertexPaintOptions& options) = 0;
    virtual void SetOptions(const VertexPaintOptions& options) = 0;
};

class VertexPaintModifier : public Modifier, public IVertexPaint {
public:
    Class_ID ClassID() override { return vertexPaintClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "VertexPaint"; }
    ChannelMask ChannelsUsed() override { return VERTCOLOR_CHANNEL; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    void* GetInterface(ULONG id) override;
    using Modifier::GetInterface;
    void GetOptions(VertexPaintOptions& options) override { options = options_; }
    void SetOptions(const VertexPaintOptions& options) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

private:
    VertexPaintOptions options_;
};

// What a caller asks of the Edit Guides modifier to start painting a new guide channel.
constexpr ULONG I_EDITGUIDESPAINT = 0x67530274;

class IEditGuidesPaintSetup {
public:
    virtual ~IEditGuidesPaintSetup() = default;
    // The index of the new per-strand channel.
    virtual int AddPerStrandChannel() = 0;
    virtual void SetSubObjectLevel(int level) = 0;
    virtual void EnterCommandMode(int mode) = 0;
    virtual void SelectBrush(int brush) = 0;
    virtual void SetPaintedChannel(int channel) = 0;
};

