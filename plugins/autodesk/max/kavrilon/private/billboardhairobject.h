#pragma once
// What Mesh from Strands hands a renderer for camera-facing ribbons: a copy of the strands and the
// prepared mesh settings, turned into a mesh once per render view so every ribbon faces that
// view's camera. A pipeline object only: no descriptor, never saved.

#include <memory>

#include "platform/max/pipeline/object.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID BillboardHairObjectClassId(0x3C071391, 0x41D070F0);

class MeshFromStrandsModifier::BillboardHairObject : public GeomObject {
public:
    BillboardHairObject();
    // Owns strandsCopy; the settings are copied, their texture maps with them.
    BillboardHairObject(Object* strandsCopy, const Tavrin::Plugins::Kavrilon::MeshFromHairGenerator& settings,
                        Interval validity);
    ~BillboardHairObject() override;

    Class_ID ClassID() override { return BillboardHairObjectClassId; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    void InitNodeName(MSTR& name) override { name = "BillboardHairObject"; }
    void DeleteThis() override { delete this; }

    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override;
    int IsInstanceDependent() override { return 1; }
    int IsRenderable() override { return 1; }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    Interval ObjectValidity(TimeValue) override { return validity_; }
    Interval ChannelValidity(TimeValue, int) override { return validity_; }
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }

    // A clone renders the same hair: its own strands copy, the same settings and validity.
    ReferenceTarget* Clone(RemapDir& remap) override;
    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    void NewAndCopyChannels(ChannelMask channels) override;
    void FreeChannels(ChannelMask channels) override;

    Object* GetStrandsCopy() const { return strandsCopy_; }
    const Tavrin::Plugins::Kavrilon::MeshFromHairGenerator& GetSettings() const { return *settings_; }

private:
    void AssignSettings(const Tavrin::Plugins::Kavrilon::MeshFromHairGenerator& settings);

    // Shared with shallow copies that hold the topology channel locked.
    Object* strandsCopy_ = nullptr;
    std::unique_ptr<Tavrin::Plugins::Kavrilon::MeshFromHairGenerator> settings_;
    // The settings' own texture maps, so they outlive the modifier's next evaluation.
    std::unique_ptr<HostTextureMap> scatterMap_;
    std::unique_ptr<HostTextureMap> proxyMap_;
    Interval validity_ = NEVER;
};

using BillboardHairObject = MeshFromStrandsModifier::BillboardHairObject;

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
