#pragma once
// "Kv Mesh From Strands": the last modifier of a groom stack, through which renderers receive
// hair. It replaces the strands below by a triangle mesh of tubes, ribbons or instanced proxies;
// while rendering camera-facing ribbons it hands on a billboard object that builds one mesh per
// render view instead. Nothing is cached between evaluations.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/max/fp/interface.h"
#include "platform/max/pblock/validator.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/generatorparams.h"

class ParamBlockDesc2;
class Mesh;

namespace Tavrin::Plugins::Kavrilon {
class MeshFromHairGenerator;
class StrandMesh;
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID MeshFromStrandsModifierClassId(0x66B5F5BC, 0x0A6E9575);
constexpr Interface_ID MeshFromStrandsModifierInterfaceId(0x61E00C1E, 0x774E1AB5);

// The scripting mix-in "MeshFromStrandsModifier": "AddProxyObject" and "RemoveProxyObject".
class MeshFromStrandsModifierFPInterface : public FPMixinInterface {
public:
    FPInterfaceDesc* GetDescByID(Interface_ID id) override;
    Interface_ID GetMixinID() override { return MeshFromStrandsModifierInterfaceId; }
    // False, with a logged reason, when the node may not be a proxy.
    virtual bool AddProxyObject(INode* node) = 0;
    virtual bool RemoveProxyObject(INode* node) = 0;

protected:
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class MeshFromStrandsModifier : public GenerationModifier,
                                public KavrChanUserMod,
                                public MeshFromStrandsModifierFPInterface,
                                public MaxParameterContainer,
                                public CurveDiagramUser,
                                public Tavrin::Plugins::Kavrilon::IGroomOperator,
                                public Tavrin::Plugins::Kavrilon::Standalone::Host::ITypedParamStructMapableSerializableOperator<
                                    Tavrin::Plugins::Kavrilon::Standalone::Operators::MeshFromHairParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Type = 0,
        Parameter_ProxyMesh = 3,
        Parameter_Seed = 4,
        Parameter_InheritRot = 5,
        Parameter_InheritShape = 6,
        Parameter_InheritWidth = 7,
        Parameter_InheritUV = 8,
        Parameter_DiagData = 9,
        Parameter_PstrUV = 10,
        Parameter_FaceCam = 11,
        Parameter_TwistDir = 12,
        Parameter_TwistChaos = 13,
        Parameter_SeedDeprecated = 14,
        Parameter_TwistMap = 15,
        Parameter_NumSides = 16,
        Parameter_TangNorm = 17,
        Parameter_UniScale = 18,
        Parameter_TwistChan = 19,
        Parameter_StrOrient = 20,
        Parameter_MapType = 21,
        Parameter_NumChans = 22,
        Parameter_CoordStretch = 23,
        Parameter_NumMatIds = 24,
        Parameter_ScatRand = 25,
        Parameter_ScatMap = 26,
        Parameter_ScatChan = 27,
        Parameter_GuideMeshExp = 28,
        Parameter_MapIdStrGroup = 29,
        Parameter_Camera = 30,
        Parameter_BaseChannel = 31,
        Parameter_ProxyDistributionMap = 32,
        Parameter_ProxyDistributionChannel = 33,
        Parameter_CrossSectionDiagramData = 34,
        Parameter_StrandGroup = 35,
        Parameter_CreateTextureAtlas = 36,
        Parameter_OneTextureIslandPerStrandGroup = 37,
        Parameter_StrandGroupPattern = 38,
        Parameter_ConformToSurface = 39,
    };
    static constexpr int ClassRow = 7;
    static constexpr int CrossSectionControlId = 1489;

    class BillboardHairObject;

    // One application; it only knows its modifier, since every evaluation starts afresh.
    class Data : public LocalModData {
    public:
        explicit Data(MeshFromStrandsModifier* owner) : modifier(owner) {}
        LocalModData* Clone() override { return new Data(modifier); }
        static void Apply(TimeValue t, ObjectState* os, MeshFromStrandsModifier* mod);

        MeshFromStrandsModifier* modifier = nullptr;
    };

    // The node-list validator: no duplicates, not the modifier's own node, only what becomes a
    // triangle mesh.
    class ProxyValidator : public PBValidator {
    public:
        BOOL Validate(PB2Value& v) override;
        BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override;
    };

    explicit MeshFromStrandsModifier(bool loading = false);
    ~MeshFromStrandsModifier() override;

    Class_ID InputType() override { return StrandsInputClassId(); }
    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL | VERTCOLOR_CHANNEL; }
    ChannelMask ChannelsChanged() override { return ALL_CHANNELS; }
    int HasUVW() override { return 1; }
    int RenderBegin(TimeValue t, ULONG flags = 0) override;
    int RenderEnd(TimeValue t) override;
    IOResult Load(ILoad* load) override;
    void* GetInterface(ULONG id) override { return GenerationModifier::GetInterface(id); }
    BaseInterface* GetInterface(Interface_ID id) override;

    // Scripting.
    bool AddProxyObject(INode* node) override;
    bool RemoveProxyObject(INode* node) override;
    // Why a node may not be a proxy; empty when it may.
    std::string ProxyRefusal(INode* node);

    void RefreshViews(TimeValue t) override;

    // Groom access.
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return pblock; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using GenerationModifier::GetParamBlock;

    // The curve diagram.
    IParamBlock2* GetParamBlock() override { return pblock; }
    int GetCurveDiagramCount() override { return 1; }
    MaxCurveDiagramData* GetCurveDiagram(int) override { return &crossSectionCurve; }

    // The five per-channel tables at count entries; new entries get the new-channel values.
    void ResizeChannelTables(int count);
    // After a load: the tables older scenes lack, and every table at numChans entries.
    void RepairChannelTables();

    // The operator record of the block, for operator-stack records and grooms.
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::MeshFromHairParams& params) override;

    // Settings of a generator as an evaluation at t sets them (without hair or proxies).
    void SetGeneratorParameters(TimeValue t, Tavrin::Plugins::Kavrilon::MeshFromHairGenerator& generator,
                                Interval& validity);

    static ParamBlockDesc2& BlockDescription();
    static Class_ID StrandsInputClassId();

    bool isRendering = false;
    int currentMappingChannel = 0;
    MaxCurveDiagramData crossSectionCurve;

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID changed, PartID part, RefMessage message) override;
    void CopyInto(GenerationModifier& clone, RemapDir& remap) override;
    void OnBeginEdit(IObjParam* ip) override;
    void OnEndEdit(IObjParam* ip) override;

private:
    // Kept for the generator while it runs.
    std::unique_ptr<HostTextureMap> scatterMap_;
    std::unique_ptr<HostTextureMap> proxyDistributionMap_;
};

// The strand mesh of the generator as a host mesh, and a host mesh as the generator's proxy form.
void CopyStrandMeshToMesh(const Tavrin::Plugins::Kavrilon::StrandMesh& from, Mesh& to);
void CopyMeshToStrandMesh(const Mesh& from, Tavrin::Plugins::Kavrilon::StrandMesh& to);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
