#pragma once
// Host modifiers the plug-in creates by class id, as far as it uses them: Vertex Paint with its
// paint interface (options read, changed and written back), and an Edit Guides stand-in that
// passes its input through until the real modifier is built.

#include "platform/max/pipeline/modifier.h"

constexpr Class_ID vertexPaintClassID(0x7EBB4645, 0x7BE2044B);
constexpr Class_ID editGuidesStandInClassID(0x67530274, 0x622AA5B5);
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

class EditGuidesStandIn : public Modifier {
public:
    Class_ID ClassID() override { return editGuidesStandInClassID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "Edit Guides"; }
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
};
