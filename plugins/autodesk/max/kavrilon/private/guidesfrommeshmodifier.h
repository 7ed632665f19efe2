#pragma once
// "Kv Guides from Surface": the first modifier of a groom stack. It takes any object that converts
// to a triangle mesh and hands a new guides object, with guides grown on that mesh, up the stack.
// Roots persist per application between evaluations and move only when a parameter that decides
// where they lie changes.

#include <cstdint>
#include <memory>

#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrcore/kavrchanusermod.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshbase.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "standalone/host/serializableoperator.h"
#include "standalone/operators/generatorparams.h"

class ParamBlockDesc2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

constexpr Class_ID GuidesFromMeshModifierClassId(0x3F0D7D07, 0x55B2FEFD);

class GuidesFromMeshModifier : public GenerationModifier,
                               public KavrChanUserMod,
                               public MaxParameterContainer,
                               public Tavrin::Plugins::Kavrilon::IGroomOperator,
                               public Tavrin::Plugins::Kavrilon::Standalone::Host::
                                   ITypedParamStructMapableSerializableOperator<
                                       Tavrin::Plugins::Kavrilon::Standalone::Operators::GuidesFromMeshParams> {
public:
    enum ParameterId : ParamID {
        Parameter_Method = 0,
        Parameter_Count = 1,
        Parameter_UseMatId = 2,
        Parameter_MatId = 3,
        Parameter_UseSubSel = 4,
        Parameter_GuideLength = 5,
        Parameter_RandSeed = 6,
        Parameter_NumSegs = 7,
        Parameter_Randomness = 8,
        Parameter_DistrMap = 9,
        Parameter_TopoOrient = 10,
        Parameter_DistrChan = 11,
        Parameter_UvChannel = 12,
        Parameter_RememberPositions = 13,
        Parameter_CacheBarycentricCoordinates = 14,
        Parameter_CacheFaces = 15,
        Parameter_DisplacementMap = 16,
        Parameter_DisplacementOffset = 17,
        Parameter_DistrMapInvert = 18,
        Parameter_DisplacementMapInvert = 19,
        Parameter_DetachRoots = 20,
        Parameter_DetachedRootPositions = 21,
        Parameter_DetachedRootDirections = 22,
        Parameter_CachedRootRotations = 23,
        Parameter_CachedStrandIds = 24,
        Parameter_ForceSequentialStrandIds = 25,
        Parameter_Version = 26,
        Parameter_DisplacementMapMinimumValue = 27,
        Parameter_GlobalSegmentOrientations = 28,
    };
    static constexpr int ClassRow = 0;

    // What one application keeps between evaluations.
    class Data : public LocalModData, public GuidesFromMeshBase {
    public:
        explicit Data(GuidesFromMeshModifier* owner) : modifier(owner) {}
        // The copy keeps only the back link and the mark: it grows (or restores) its roots afresh.
        LocalModData* Clone() override;

        IParamBlock2* GetOwnerParamBlock() override { return modifier ? modifier->pblock : nullptr; }
        const RootCacheParameterIds& GetParameterIds() override;
        void SetGeneratorParameters(TimeValue t, Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator& generator,
                                    Guides& guides, Interval& validity) override;
        void ApplyModifier(TimeValue t, ObjectState* os, GuidesFromMeshModifier* mod);

        GuidesFromMeshModifier* modifier = nullptr;
        std::shared_ptr<TriObject> meshObject;
        std::shared_ptr<Mesh> mesh;
        Guides guides;
        bool regenerationMark = false;

    private:
        // Kept for the generator while it runs.
        std::unique_ptr<HostTextureMap> distributionMap_;
    };

    explicit GuidesFromMeshModifier(bool loading = false);
    ~GuidesFromMeshModifier() override;

    ChannelMask ChannelsUsed() override { return OBJ_CHANNELS; }
    ChannelMask ChannelsChanged() override { return OBJ_CHANNELS; }
    Class_ID InputType() override { return defObjectClassID; }
    BOOL ChangeTopology() override { return TRUE; }
    void NotifyPostCollapse(INode* node, Object* collapsed, IDerivedObject* derived, int index) override;
    IOResult Load(ILoad* load) override;

    // Every application of the modifier open in the panel grows fresh roots at its next evaluation.
    void ForceRootRegeneration();
    void RefreshViews(TimeValue t) override;

    // Groom access.
    Tavrin::Core::IParameterContainer* GetParameterContainer() override { return this; }
    IParamBlock2* GetParamBlock() const override { return pblock; }
    const std::map<std::string, int32_t>& GetParameterNameMap() const override;
    using GenerationModifier::GetParamBlock;

    // The record of the operator stack: every field from its block parameter.
    void MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                        Tavrin::Plugins::Kavrilon::Standalone::Operators::GuidesFromMeshParams& params) override;

    // The description of the block, built once.
    static ParamBlockDesc2& BlockDescription();

    bool isUpToDate = false;
    bool rememberRootsChangePending = false;

protected:
    void Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    void OnBlockChanged(ParamID changed, PartID part, RefMessage message) override;
    void OnInputChanged(const Interval& changeInterval, PartID part, RefMessage message, ModContext* mc) override;
    void OnBeginEdit(IObjParam* ip) override;
    void OnEndEdit(IObjParam* ip) override;
};

// The interface while a Guides from Surface modifier is open in the panel; null otherwise.
IObjParam* GuidesFromMeshEditedInterface();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon
