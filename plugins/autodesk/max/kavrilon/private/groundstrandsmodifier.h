#pragma once
// The modifier that roots the guides reaching it on a base surface: it freezes its input once per
// node, remembers where each guide sits on the surface, and from then on moves and turns the live
// input with the surface as it deforms.

#include "platform/max/fp/interface.h"
#include "platform/max/pipeline/modifier.h"
#include "plugins/autodesk/max/kavrilon/private/groundstrandsbase.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/groundguidesparams.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GroundStrandsModifierClassId(0x66B57E5A, 0x7EA5E6E2);
constexpr Interface_ID GroundStrandsModifierInterfaceId(0x64E15816, 0x06CD7B13);

// The scripting mix-in "GroundStrandsModifier": one function, "Ground".
class GroundStrandsModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return GroundStrandsModifierInterfaceId; }
    virtual bool Ground() = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class GroundStrandsModifier : public GroundStrandsBase<DefaultModifier>,
                              public MaxParameterContainer,
                              public GroundStrandsModifierFPInterface,
                              public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                                  Tavrin::Plugins::Kavrilon::Standalone::Operators::GroundGuidesParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Surface = 0,
        Parameter_GdataFace = 1,
        Parameter_GdataBary = 2,
        Parameter_ReOrient = 3,
        Parameter_Otm = 4,
        Parameter_Flip = 5,
        Parameter_TopoOrient = 6,
        Parameter_RootMatrix = 7,
        Parameter_ClosestEnd = 8,
        Parameter_FirstSegmentDirections = 9,
        Parameter_SetStrandPositions = 10,
        Parameter_SetStrandRotations = 11,
        Parameter_DetachRoots = 12,
        Parameter_Version = 13,
        Parameter_InitialRootOffsetsInFaceSpace = 14,
        Parameter_StrandIds = 15,
        Parameter_PositionBlendCurveData = 16,
        Parameter_SetTextureCoordinates = 18,
    };

    // What the modifier keeps per node: its frozen copy of the input guides.
    class Data : public LocalModData {
    public:
        Data();
        LocalModData* Clone() override;
        // Captures the input afresh and grounds it on the current surface; true unless it has no owner.
        bool Ground();
        void Apply(TimeValue t, ObjectState* os);

        GroundStrandsModifier* owner_ = nullptr;
        Guides captured;
    };

    explicit GroundStrandsModifier(bool loading = false);
    ~GroundStrandsModifier() override;

    Class_ID ClassID() override { return GroundStrandsModifierClassId; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    Class_ID InputType() override { return GuidesObjectClassId; }
    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL; }
    ChannelMask ChannelsChanged() override { return TOPO_CHANNEL | GEOM_CHANNEL; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    BaseInterface* GetInterface(Interface_ID id) override;
    void* GetInterface(ULONG id) override { return DefaultModifier::GetInterface(id); }

    // Grounds afresh on every node the modifier is applied to; false at the first that cannot.
    bool Ground() override;
    // Parameter container of the groom and record access.
    IParamBlock2* GetParamBlock() const override { return parameterBlock; }
    using GroundStrandsBase<DefaultModifier>::GetParamBlock;
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    // The grounding as recorded: surface mesh and frames at the current time, then the remembered
    // roots, with their strand ids and initial offsets when the block keeps them.
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::GroundGuidesParams& params) override;

    // Called by the surface accessor when a node is set.
    void SurfacePicked() { grounding.surfaceMeshValid = false; }

    bool inputCaptured = false;
    bool groundingRequested = false;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
