#pragma once
// "Kv Guides from Guide Mesh": a guide mesh (tubes or ribbons exported with guide data, the strand
// layout kept in its texture coordinates) goes on as the guides it was made from, optionally
// grounded on a picked base surface. The ring size found on the mesh is kept per application until
// the mesh below changes.

#include <memory>

#include "operators/generators/guidesfromguidemesh.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuidesFromGuideMeshModifierClassId(0x744F06B7, 0x05F22A61);

class GuidesFromGuideMeshModifier : public GenerationModifier {
public:
    enum ParameterId : ParamID { Parameter_Surface = 0 };
    enum : int { IDD_GUIDES_FROM_GUIDE_MESH = 192, IDC_BASE_SURFACE = 1386 };
    static constexpr int ClassRow = 1;

    class Data : public LocalModData {
    public:
        explicit Data(GuidesFromGuideMeshModifier* owner) : modifier(owner) {}
        LocalModData* Clone() override { return new Data(*this); }
        void Apply(TimeValue t, ObjectState* os, GuidesFromGuideMeshModifier* mod);

        GuidesFromGuideMeshModifier* modifier = nullptr;
        // The base surface in its own space; replaced, never changed, so guides made from an
        // earlier copy keep theirs.
        std::shared_ptr<Mesh> surfaceMesh = std::make_shared<Mesh>();
        Tavrin::Plugins::Kavrilon::GuidesFromGuideMeshGenerator generator;
    };

    explicit GuidesFromGuideMeshModifier(bool loading = false);
    ~GuidesFromGuideMeshModifier() override;

    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL; }
    ChannelMask ChannelsChanged() override { return OBJ_CHANNELS; }
    Class_ID InputType() override;

    static ParamBlockDesc2& BlockDescription();

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnInputChanged(const Interval& changeInterval, PartID part, RefMessage message, ModContext* mc) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
